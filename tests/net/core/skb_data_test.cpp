/* Socket-buffer data operations: the window, copies across fragments and the list, trims, pulls and moves. */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/scatterlist.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"
#include "skb_fixture.h"

using skbt::holds_pattern;

namespace {

/* 10 linear, fragments of 7 and 5, and a member of 4 linear and 3 paged: 29 bytes. */
constexpr skbt::layout MIXED = { 32, 10, { 7, 5 }, 4, 3 };

} // namespace

KTEST(net_skb_data, the_window_moves_by_table)
{
	kt_expect_warning("include/qarno/skbuff");
	skbuff *skb = alloc_skb(100, GFP_KERNEL);
	long end = skb->end - skb->head;
	struct step {
		char op; /* r reserve, p put, u push, l pull, t trim */
		unsigned n;
		long data, tail; /* from head, after the step */
		unsigned len;
	} steps[] = {
		{ 'r', 40, 40, 40, 0 }, { 'p', 30, 40, 70, 30 }, { 'u', 14, 26, 70, 44 },
		{ 'l', 20, 46, 70, 24 }, { 't', 10, 46, 56, 10 }, { 't', 50, 46, 56, 10 },
	};
	for (auto &s : steps) {
		switch (s.op) {
		case 'r': skb_reserve(skb, (int)s.n); break;
		case 'p': KT_EXPECT_TRUE(skb_put(skb, s.n) == skb->tail - s.n); break;
		case 'u': KT_EXPECT_TRUE(skb_push(skb, s.n) == skb->data); break;
		case 'l': KT_EXPECT_TRUE(skb_pull(skb, s.n) == skb->data); break;
		case 't': skb_trim(skb, s.n); break;
		}
		KT_EXPECT_EQ(skb->data - skb->head, s.data);
		KT_EXPECT_EQ(skb->tail - skb->head, s.tail);
		KT_EXPECT_EQ(skb->len, s.len);
		KT_EXPECT_EQ(skb_headroom(skb), (unsigned)s.data);
		KT_EXPECT_EQ(skb_tailroom(skb), (int)(end - s.tail));
	}
	/* Pulling more than there is changes nothing. */
	KT_EXPECT_NULL(skb_pull(skb, 11));
	KT_EXPECT_EQ(skb->len, 10u);
	KT_EXPECT_EQ(skb->data - skb->head, 46);
	kfree_skb(skb);

	/* A nonlinear buffer is only warned about by skb_trim, and has no tail room. */
	skb = skbt::make(MIXED);
	KT_EXPECT_EQ(skb_tailroom(skb), 0);
	size_t mark = log_mark();
	skb_trim(skb, 5);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/include/qarno/skbuff:1767 "));
	KT_EXPECT_EQ(skb->len, 29u);
	kfree_skb(skb);
}

KTEST(net_skb_data, copies_reach_every_part_and_stop_at_the_end)
{
	skbuff *skb = skbt::make(MIXED);
	struct {
		int offset, len, result;
	} cases[] = {
		{ 0, 29, 0 },   { 3, 20, 0 },   { 9, 2, 0 },   { 16, 2, 0 },   { 22, 7, 0 }, { 26, 3, 0 },
		{ 0, 30, -EFAULT }, { 27, 3, -EFAULT }, { 29, 0, 0 }, { 30, 0, -EFAULT },
	};
	for (auto &c : cases) {
		u8 buf[32];
		KT_EXPECT_EQ(skb_copy_bits(skb, c.offset, buf, c.len), c.result);
		if (!c.result)
			KT_EXPECT_TRUE(holds_pattern(skb, c.offset, c.len, c.offset));
	}
	/* Storing and reading back across the linear part, both fragments and the member. */
	u8 in[20], out[20];
	for (int i = 0; i < 20; i++)
		in[i] = (u8)(0xa0 + i);
	KT_EXPECT_EQ(skb_store_bits(skb, 8, in, 20), 0);
	KT_EXPECT_EQ(skb_copy_bits(skb, 8, out, 20), 0);
	KT_EXPECT_MEMEQ(out, in, 20);
	KT_EXPECT_EQ(skb_store_bits(skb, 10, in, 20), -EFAULT);
	kfree_skb(skb);
}

KTEST(net_skb_data, pulling_and_trimming_across_fragments_keep_the_bytes)
{
	struct {
		const char *what;
		bool pull;
		int n;
		unsigned headlen, frags;
		bool member;
	} cases[] = {
		{ "pull into the first fragment", true, 3, 13, 2, true },
		{ "pull the fragments whole", true, 12, 22, 0, true },
		{ "pull into the member", true, 14, 24, 0, true },
		{ "trim inside the second fragment", false, 20, 10, 2, false },
		{ "trim at a fragment's end", false, 17, 10, 1, false },
		{ "trim into the member", false, 25, 10, 2, true },
		{ "trim into the linear part", false, 6, 6, 0, false },
	};
	for (auto &c : cases) {
		skbuff *skb = skbt::make(MIXED);
		if (c.pull) {
			KT_EXPECT_TRUE(__pskb_pull_tail(skb, c.n) == skb->tail);
			KT_EXPECT_EQ(skb->len, 29u);
			KT_EXPECT_TRUE(holds_pattern(skb, 0, 29, 0));
		} else {
			KT_EXPECT_EQ(pskb_trim(skb, (unsigned)c.n), 0);
			KT_EXPECT_EQ(skb->len, (unsigned)c.n);
			KT_EXPECT_TRUE(holds_pattern(skb, 0, c.n, 0));
		}
		KT_EXPECT_EQ(skb_headlen(skb), c.headlen);
		KT_EXPECT_EQ(skb_shinfo(skb)->frag_count, c.frags);
		KT_EXPECT_EQ(skb_has_frag_list(skb), c.member);
		kfree_skb(skb);
	}
	/* A shared member is replaced by a clone before it is pulled from. */
	skbuff *skb = skbt::make(MIXED);
	skbuff *member = skb_get(skb_shinfo(skb)->frag_list);
	KT_EXPECT_TRUE(pskb_may_pull(skb, 25));
	KT_EXPECT_TRUE(skb_shinfo(skb)->frag_list != member);
	KT_EXPECT_EQ(member->len, 7u);
	KT_EXPECT_TRUE(holds_pattern(skb, 0, 29, 0));
	KT_EXPECT_FALSE(pskb_may_pull(skb, 30));
	kfree_skb(member);
	kfree_skb(skb);
}

KTEST(net_skb_data, padding_linearises_and_zero_fills)
{
	skbuff *skb = skbt::make(MIXED);
	KT_EXPECT_EQ(skb_pad(skb, 40), 0);
	KT_EXPECT_EQ(skb->data_len, 0u);
	KT_EXPECT_TRUE(holds_pattern(skb, 0, 29, 0));
	static const u8 zeros[40] = {};
	KT_EXPECT_MEMEQ(skb->data + 29, zeros, 40);
	kfree_skb(skb);
}

KTEST(net_skb_data, split_shift_and_coalesce_move_fragments_with_their_references)
{
	/* A cut inside a fragment: both buffers hold a part of the page and a reference each. */
	static const skbt::layout two = { 0, 10, { 7, 5 }, 0, 0 };
	skbuff *skb = skbt::make(two), *skb1 = alloc_skb(0, GFP_KERNEL);
	page *pg = skb_shinfo(skb)->frags[0].page;
	skb_split(skb, skb1, 13);
	KT_EXPECT_EQ(skb->len, 13u);
	KT_EXPECT_EQ(skb1->len, 9u);
	KT_EXPECT_TRUE(skb_shinfo(skb1)->frags[0].page == pg);
	KT_EXPECT_EQ(pg->_count, 2);
	KT_EXPECT_TRUE(holds_pattern(skb, 0, 13, 0));
	KT_EXPECT_TRUE(holds_pattern(skb1, 0, 9, 13));
	/* A cut inside the linear part moves every fragment over. */
	skbuff *skb2 = alloc_skb(16, GFP_KERNEL);
	skb_split(skb, skb2, 4);
	KT_EXPECT_EQ(skb2->len, 9u);
	KT_EXPECT_EQ(skb_headlen(skb2), 6u);
	KT_EXPECT_TRUE(holds_pattern(skb2, 0, 9, 4));
	KT_EXPECT_EQ(skb_shinfo(skb)->frag_count, 0);
	kfree_skb(skb);
	kfree_skb(skb1);
	kfree_skb(skb2);

	/* Shifting that would need an 18th slot leaves both as they were. */
	int sixteen[3] = { 1, 1, 1 };
	skbuff *tgt = skbt::make({ 0, 0, { sixteen[0], sixteen[1], sixteen[2] }, 0, 0 });
	while (skb_shinfo(tgt)->frag_count < 17)
		skb_add_rx_frag(tgt, skb_shinfo(tgt)->frag_count, skbt::frag_page(0, 1), skbt::FRAG_PAGE_OFFSET, 1, 1);
	skbuff *src = skbt::make({ 0, 0, { 2, 2 }, 0, 0 });
	KT_EXPECT_EQ(skb_shift(tgt, src, 4), 0);
	KT_EXPECT_EQ(tgt->len, 17u);
	KT_EXPECT_EQ(src->len, 4u);
	KT_EXPECT_EQ(skb_shinfo(src)->frag_count, 2);
	kfree_skb(tgt);
	/* With room it moves the fragments and the lengths. */
	tgt = skbt::make({ 0, 0, { 3 }, 0, 0 });
	KT_EXPECT_EQ(skb_shift(tgt, src, 3), 3);
	KT_EXPECT_EQ(tgt->len, 6u);
	KT_EXPECT_EQ(src->len, 1u);
	KT_EXPECT_EQ(skb_shinfo(tgt)->frag_count, 3);
	KT_EXPECT_EQ(tgt->ip_summed, CHECKSUM_PARTIAL);
	kfree_skb(tgt);
	kfree_skb(src);

	/* Coalescing: what fits in the tail room is copied. */
	skbuff *to = alloc_skb(200, GFP_KERNEL), *from = skbt::make({ 0, 9, { 0 }, 0, 0 });
	bool stolen = true;
	int delta = -1;
	KT_EXPECT_TRUE(skb_try_coalesce(to, from, &stolen, &delta));
	KT_EXPECT_FALSE(stolen);
	KT_EXPECT_EQ(delta, 0);
	KT_EXPECT_TRUE(holds_pattern(to, 0, 9, 0));
	kfree_skb_partial(from, stolen);
	/* 16 fragments and 1 more with linear data: stealing the head needs an 18th slot. */
	to = alloc_skb(0, GFP_KERNEL);
	for (int i = 0; i < 16; i++)
		skb_add_rx_frag(to, i, skbt::frag_page(0, 1), skbt::FRAG_PAGE_OFFSET, 1, 1);
	from = __netdev_alloc_skb(nullptr, 100, GFP_ATOMIC);
	skb_put(from, 100);
	skb_add_rx_frag(from, 0, skbt::frag_page(0, 1), skbt::FRAG_PAGE_OFFSET, 1, 1);
	KT_EXPECT_FALSE(skb_try_coalesce(to, from, &stolen, &delta));
	/* With one slot fewer the page-fragment head is taken as a fragment. */
	put_page(skb_shinfo(to)->frags[15].page);
	skb_shinfo(to)->frag_count = 15;
	to->len = to->data_len = 15;
	unsigned from_charge = from->mem_charge;
	KT_EXPECT_TRUE(skb_try_coalesce(to, from, &stolen, &delta));
	KT_EXPECT_TRUE(stolen);
	KT_EXPECT_EQ(delta, (int)from_charge - 192);
	KT_EXPECT_EQ(skb_shinfo(to)->frag_count, 17);
	KT_EXPECT_EQ(to->len, 15u + 101u);
	kfree_skb_partial(from, stolen);
	kfree_skb(to);
}

KTEST(net_skb_data, a_scatter_list_has_an_entry_a_piece_and_ends_at_the_last)
{
	skbuff *skb = skbt::make(MIXED);
	scatterlist sg[8] = {};
	struct {
		int offset, len, entries;
	} cases[] = { { 0, 29, 5 }, { 12, 2, 1 }, { 9, 3, 2 } };
	for (auto &c : cases) {
		memset(sg, 0, sizeof(sg));
		KT_EXPECT_EQ(skb_to_sgvec(skb, sg, c.offset, c.len), c.entries);
		unsigned total = 0;
		for (int i = 0; i < c.entries; i++)
			total += sg[i].length;
		KT_EXPECT_EQ(total, (unsigned)c.len);
		KT_EXPECT_TRUE(sg_is_last(&sg[c.entries - 1]));
		KT_EXPECT_EQ(*(static_cast<u8 *>(page_address(sg_page(&sg[0]))) + sg[0].offset), skbt::pattern(c.offset));
	}
	/* No bytes at the end of the data use no entry and touch nothing before the list. */
	memset(sg, 0, sizeof(sg));
	KT_EXPECT_EQ(skb_to_sgvec(skb, &sg[1], (int)skb->len, 0), 0);
	static const scatterlist zero = {};
	KT_EXPECT_MEMEQ(&sg[0], &zero, sizeof(zero));
	kfree_skb(skb);
}

KTEST(net_skb_data, a_shared_buffer_is_never_coalesced_into_nor_stolen_from)
{
	bool stolen;
	int delta;
	/* Into: another holder would see its buffer grow under it. */
	skbuff *to = alloc_skb(200, GFP_KERNEL), *from = skbt::make({ 0, 9, { 0 }, 0, 0 });
	skb_get(to);
	KT_EXPECT_FALSE(skb_try_coalesce(to, from, &stolen, &delta));
	KT_EXPECT_EQ(to->len, 0u);
	kfree_skb(to);
	KT_EXPECT_TRUE(skb_try_coalesce(to, from, &stolen, &delta));
	kfree_skb_partial(from, stolen);
	kfree_skb(to);

	/* From: taking its head would free a buffer its other holder still uses. */
	to = alloc_skb(0, GFP_KERNEL);
	from = __netdev_alloc_skb(nullptr, 100, GFP_ATOMIC);
	skb_put(from, 100);
	skb_get(from);
	KT_EXPECT_FALSE(skb_try_coalesce(to, from, &stolen, &delta));
	KT_EXPECT_EQ(to->len, 0u);
	KT_EXPECT_EQ(from->len, 100u);
	kfree_skb(from);
	kfree_skb(from);
	/* Nor are its fragments taken. */
	from = alloc_skb(0, GFP_KERNEL);
	skb_add_rx_frag(from, 0, skbt::frag_page(0, 1), skbt::FRAG_PAGE_OFFSET, 1, 1);
	skb_get(from);
	KT_EXPECT_FALSE(skb_try_coalesce(to, from, &stolen, &delta));
	KT_EXPECT_EQ(skb_shinfo(from)->frag_count, 1);
	kfree_skb(from);
	kfree_skb(from);
	kfree_skb(to);
}
