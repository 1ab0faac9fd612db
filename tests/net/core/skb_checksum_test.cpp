/*
 * Checksums over socket-buffer data. The expected sums were computed on
 * the host (python, big-endian 16-bit words) and are stored in memory
 * byte order, as the folded checksum field lies.
 */
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"
#include "skb_fixture.h"

KTEST(net_skb_csum, sums_match_rfc_1071_and_host_values_wherever_the_bytes_lie)
{
	/* RFC 1071, section 3: the sum of 0001 f203 f4f5 f6f7 is ddf2, the checksum 220d. */
	static const u8 rfc[] = { 0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7 };
	skbuff *skb = alloc_skb(sizeof(rfc), GFP_KERNEL);
	memcpy(skb_put(skb, sizeof(rfc)), rfc, sizeof(rfc));
	KT_EXPECT_EQ(csum_fold(skb_checksum(skb, 0, sizeof(rfc), 0)), htons(0x220d));
	kfree_skb(skb);

	/* The same pattern bytes laid out three ways; offset 3 starts a piece at an odd position. */
	static const skbt::layout layouts[] = {
		{ 0, 60, { 0 }, 0, 0 },
		{ 0, 10, { 7, 5 }, 4, 3 },
		{ 0, 1, { 9, 11 }, 5, 3 },
	};
	for (auto &l : layouts) {
		skb = skbt::make(l);
		KT_EXPECT_EQ(csum_fold(skb_checksum(skb, 0, 29, 0)), htons(0x0f74));
		KT_EXPECT_EQ(csum_fold(skb_checksum(skb, 3, 21, 0)), htons(0xf24f));
		u8 copy[29];
		KT_EXPECT_EQ(csum_fold(skb_copy_and_csum_bits(skb, 3, copy, 21, 0)), htons(0xf24f));
		KT_EXPECT_TRUE(skbt::holds_pattern(skb, 3, 21, 3));
		for (int i = 0; i < 21; i++)
			KT_EXPECT_EQ(copy[i], skbt::pattern(3 + i));
		kfree_skb(skb);
	}
}

KTEST(net_skb_csum, a_partial_checksum_is_declared_within_the_linear_part_and_completed_in_the_copy)
{
	skbuff *skb = skbt::make({ 20, 30, { 7 }, 0, 0 });
	KT_EXPECT_TRUE(skb_partial_csum_set(skb, 10, 18)); /* start + off = headlen - 2 */
	KT_EXPECT_EQ(skb->ip_summed, CHECKSUM_PARTIAL);
	KT_EXPECT_EQ(skb->csum_start, 30);
	KT_EXPECT_EQ(skb->csum_offset, 18);

	/* The copy carries the folded sum of bytes 10..36 at 10 + 18 (the field itself held 0 first). */
	static const u8 zero[2] = {};
	KT_EXPECT_EQ(skb_store_bits(skb, 28, zero, 2), 0);
	u8 flat[37];
	skb_copy_and_csum_dev(skb, flat);
	u16 field;
	memcpy(&field, flat + 28, 2);
	KT_EXPECT_EQ(field, csum_fold(skb_checksum(skb, 10, 27, 0)));
	KT_EXPECT_TRUE(skbt::holds_pattern(skb, 0, 28, 0));
	KT_EXPECT_EQ(flat[0], skbt::pattern(0));
	KT_EXPECT_EQ(flat[36], skbt::pattern(36));

	/* One byte further, or a start past the linear part, is refused with the warning. */
	unsigned long saved = jiffies;
	jiffies = jiffies + 100 * HZ; /* a fresh rate-limit interval */
	size_t mark = log_mark();
	KT_EXPECT_FALSE(skb_partial_csum_set(skb, 11, 18));
	KT_EXPECT_TRUE(logged_since(mark, "skbuff: bad partial csum: csum=11/18 len=30\n"));
	KT_EXPECT_FALSE(skb_partial_csum_set(skb, 31, 0));
	jiffies = saved;
	kfree_skb(skb);
}

KTEST(net_skb_csum, replacing_a_covered_word_updates_the_checksum_as_a_full_recount)
{
	/* A 20-byte record with its checksum at 16; changing bytes 12..15 must give the recount's field. */
	u8 rec[20];
	for (int i = 0; i < 20; i++)
		rec[i] = skbt::pattern(i);
	rec[16] = rec[17] = 0;
	u16 sum = csum_fold(csum_partial(rec, 20, 0));
	memcpy(rec + 16, &sum, 2);
	__be32 from, to = htonl(0xc0a80001);
	memcpy(&from, rec + 12, 4);
	skbuff *skb = alloc_skb(0, GFP_KERNEL);
	skb->ip_summed = CHECKSUM_NONE;
	u16 field;
	memcpy(&field, rec + 16, 2);
	inet_proto_csum_replace4(&field, skb, from, to, 1);
	memcpy(rec + 12, &to, 4);
	rec[16] = rec[17] = 0;
	KT_EXPECT_EQ(field, csum_fold(csum_partial(rec, 20, 0)));

	/* For a partial checksum only the pseudo-header seed follows, and only with pseudohdr. */
	skb->ip_summed = CHECKSUM_PARTIAL;
	u16 seed = 0x1234;
	inet_proto_csum_replace4(&seed, skb, from, to, 0);
	KT_EXPECT_EQ(seed, 0x1234);
	inet_proto_csum_replace4(&seed, skb, from, to, 1);
	KT_EXPECT_EQ(seed, (u16)~csum_fold(csum_add(csum_add(0x1234, ~from), to)));
	kfree_skb(skb);
}

KTEST(net_skb_csum, pulling_a_header_takes_its_bytes_out_of_a_complete_sum)
{
	skbuff *skb = skbt::make({ 0, 40, { 9 }, 0, 0 });
	skb->ip_summed = CHECKSUM_COMPLETE;
	skb->csum = skb_checksum(skb, 0, (int)skb->len, 0);
	KT_EXPECT_TRUE(skb_pull_rcsum(skb, 14) == skb->data);
	KT_EXPECT_EQ(skb->len, 35u);
	KT_EXPECT_EQ(csum_fold(skb->csum), csum_fold(skb_checksum(skb, 0, 35, 0)));
	/* Without a complete sum nothing is subtracted. */
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	u32 before = skb->csum;
	skb_pull_rcsum(skb, 6);
	KT_EXPECT_EQ(skb->csum, before);
	kfree_skb(skb);
}
