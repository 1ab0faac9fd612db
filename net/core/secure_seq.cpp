/*
 * Keyed numbers: each is the first state word after one MD5 block over
 * the boot's key, the state seeded with the tuple. Sequence numbers add a
 * clock ticking every 64 ns, so that a tuple used again gets a later one.
 */
#include <net/secure_seq.h>
#include <qarno/cryptohash.h>
#include <qarno/init.h>
#include <qarno/random.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>

constinit u32 net_secret[16] = {};

static int net_secret_init()
{
	get_random_bytes(net_secret, sizeof(net_secret));
	return 0;
}
late_initcall(net_secret_init, 012);

namespace {

u32 seq_clock() { return (u32)((u64)ktime_to_ns(ktime_get_real()) >> 6); }

u32 keyed(u32 a, u32 b, u32 c, u32 d, const u32 *block)
{
	u32 hash[4] = { a, b, c, d };
	md5_transform(hash, block);
	return hash[0];
}

/* The key with the destination folded into words 0-3 and extra into word 4. */
void v6_block(u32 block[16], const __be32 daddr[4], u32 extra)
{
	memcpy(block, net_secret, sizeof(net_secret));
	for (int i = 0; i < 4; i++)
		block[i] += (u32)daddr[i];
	block[4] += extra;
}

u32 ports(__be16 sport, __be16 dport) { return ((u32)sport << 16) + (u32)dport; }

} // namespace

u32 secure_tcp_sequence_number(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport)
{
	return keyed((u32)saddr, (u32)daddr, ports(sport, dport), net_secret[15], net_secret) + seq_clock();
}

u32 secure_ipv4_port_ephemeral(__be32 saddr, __be32 daddr, __be16 dport)
{
	return keyed((u32)saddr, (u32)daddr, (u32)dport ^ net_secret[14], net_secret[15], net_secret);
}

u32 secure_ip_id(__be32 daddr)
{
	return keyed((u32)daddr, net_secret[13], net_secret[14], net_secret[15], net_secret);
}

u32 secure_ipv6_id(const __be32 daddr[4])
{
	return keyed((u32)daddr[0], (u32)daddr[1], (u32)daddr[2], (u32)daddr[3], net_secret);
}

u32 secure_tcpv6_sequence_number(const __be32 saddr[4], const __be32 daddr[4], __be16 sport, __be16 dport)
{
	u32 block[16];
	v6_block(block, daddr, ports(sport, dport));
	return keyed((u32)saddr[0], (u32)saddr[1], (u32)saddr[2], (u32)saddr[3], block) + seq_clock();
}

u32 secure_ipv6_port_ephemeral(const __be32 saddr[4], const __be32 daddr[4], __be16 dport)
{
	u32 block[16];
	v6_block(block, daddr, (u32)dport);
	return keyed((u32)saddr[0], (u32)saddr[1], (u32)saddr[2], (u32)saddr[3], block);
}
