/* Keyed numbers: the MD5 block from the tuple's state words, the 64 ns clock of sequence numbers. */
#include <net/secure_seq.h>
#include <qarno/delay.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/exported.h"

namespace {

/* The key for one test, the boot's key back afterwards. */
struct key_set {
	u32 saved[16];
	explicit key_set(const u32 *key)
	{
		memcpy(saved, net_secret, sizeof(saved));
		memcpy(net_secret, key, sizeof(saved));
	}
	~key_set() { memcpy(net_secret, saved, sizeof(saved)); }
};

} // namespace

KTEST(secure_seq, the_key_is_drawn_at_start_up)
{
	u32 zero[16] = {};
	KT_EXPECT_NE(memcmp(net_secret, zero, sizeof(zero)), 0);
}

/*
 * With MD5's initial words as the IPv6 destination and the padded empty
 * message as the key, the identifier is the first word of MD5("")
 * (RFC 1321: d41d8cd98f00b204e9800998ecf8427e).
 */
KTEST(secure_seq, an_ipv6_identifier_is_one_md5_block_over_the_key)
{
	u32 block[16] = { 0x80 };
	key_set k(block);
	const __be32 init[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
	KT_EXPECT_EQ(secure_ipv6_id(init), 0xd98c1dd4u);

	/* The 56-byte padding of "abc" gives MD5("abc") = 900150983cd24fb0...: words 14 and 15 count 24 bits. */
	u32 abc[16] = { 0x80636261 };
	abc[14] = 24;
	key_set k2(abc);
	KT_EXPECT_EQ(secure_ipv6_id(init), 0x98500190u);
}

KTEST(secure_seq, sequence_numbers_grow_by_the_64_ns_clock_and_depend_on_direction)
{
	const __be32 a = htonl(0x0a000001), b = htonl(0x0a000002);
	const __be16 p = htons(40000), q = htons(80);
	u32 s1 = secure_tcp_sequence_number(a, b, p, q);
	mdelay(1);
	u32 s2 = secure_tcp_sequence_number(a, b, p, q);
	/* About 1,000,000 ns / 64: the delay is the clock's, to a tick's rounding. */
	KT_EXPECT_GE(s2 - s1, 15400u);
	KT_EXPECT_LE(s2 - s1, 16500u);
	KT_EXPECT_NE(secure_tcp_sequence_number(b, a, q, p) - s2, secure_tcp_sequence_number(a, b, p, q) - s2);

	__be32 a6[4] = { htonl(0xfe800000), 0, 0, htonl(1) }, b6[4] = { htonl(0xfe800000), 0, 0, htonl(2) };
	u32 t1 = secure_tcpv6_sequence_number(a6, b6, p, q);
	mdelay(1);
	u32 t2 = secure_tcpv6_sequence_number(a6, b6, p, q);
	KT_EXPECT_GE(t2 - t1, 15400u);
	KT_EXPECT_LE(t2 - t1, 16500u);
}

KTEST(secure_seq, ephemeral_port_offsets_are_stable_and_keyed_by_destination)
{
	const __be32 a = htonl(0xc0a80001), b = htonl(0xc0a80002);
	u32 o = secure_ipv4_port_ephemeral(a, b, htons(80));
	mdelay(1);
	KT_EXPECT_EQ(secure_ipv4_port_ephemeral(a, b, htons(80)), o);
	KT_EXPECT_NE(secure_ipv4_port_ephemeral(a, b, htons(443)), o);
	__be32 a6[4] = { 1, 2, 3, 4 }, b6[4] = { 5, 6, 7, 8 };
	u32 o6 = secure_ipv6_port_ephemeral(a6, b6, htons(80));
	KT_EXPECT_EQ(secure_ipv6_port_ephemeral(a6, b6, htons(80)), o6);
	KT_EXPECT_NE(secure_ipv6_port_ephemeral(a6, b6, htons(81)), o6);
	KT_EXPECT_NE(secure_ip_id(a), secure_ip_id(b));
}

KTEST(secure_seq, the_ipv6_numbers_and_port_offsets_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(secure_ipv4_port_ephemeral),
		OFFERED(secure_ipv6_port_ephemeral),
		OFFERED(secure_tcpv6_sequence_number),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
