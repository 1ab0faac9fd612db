/* The recording wrap of icmp_send: see icmp_recorder.h. */
#include <net/icmp.h>
#include <net/ip.h>
#include <qarno/string.h>
#include "icmp_recorder.h"

// Each wrapped call overwrites the previous record, while the count adds up, and then goes on to
// the real sender.
icmp_record icmp_seen;

void __real__Z9icmp_sendP6skbuffiij(skbuff *, int, int, __be32) asm("__real__Z9icmp_sendP6skbuffiij");

extern "C" void __wrap__Z9icmp_sendP6skbuffiij(skbuff *skb_in, int type, int code, __be32 info)
{
	icmp_seen.sent++;
	icmp_seen.type = type;
	icmp_seen.code = code;
	icmp_seen.info = info;
	const u8 *iph = skb_in->network_header;
	unsigned n = (unsigned)(skb_in->tail - iph);
	// Zeroing first keeps an earlier quote from showing through: with 20 bytes up to tail, the
	// last 8 read zero.
	memset(icmp_seen.quoted, 0, sizeof(icmp_seen.quoted));
	memcpy(icmp_seen.quoted, iph, n < sizeof(icmp_seen.quoted) ? n : sizeof(icmp_seen.quoted));
	__real__Z9icmp_sendP6skbuffiij(skb_in, type, code, info);
}
