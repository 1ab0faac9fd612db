/* ICMP for the tests: records each error asked for. */
#include "icmp.h"
#include <net/icmp.h>
#include <net/ip.h>
#include <qarno/string.h>

// Overwrites one record with each ICMP error asked for, counts it, and sends nothing.
icmp_record icmp_seen;

void icmp_send(skbuff *skb_in, int type, int code, __be32 info)
{
	icmp_seen.sent++;
	icmp_seen.type = type;
	icmp_seen.code = code;
	icmp_seen.info = info;
	const u8 *iph = skb_in->network_header;
	unsigned n = (unsigned)(skb_in->tail - iph);
	// Clearing first removes the previous quote: a 20-byte packet leaves the last 8 bytes zero.
	memset(icmp_seen.quoted, 0, sizeof(icmp_seen.quoted));
	memcpy(icmp_seen.quoted, iph, n < sizeof(icmp_seen.quoted) ? n : sizeof(icmp_seen.quoted));
}
