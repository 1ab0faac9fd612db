/*
 * Coalescing buffers of random shapes, the way a receive queue's tail
 * takes segment after segment: linear heads with and without tail room,
 * page-fragment heads, pulled headers, fragments, a tap's clone and
 * another holder. Every byte must stay where it was, a clone must keep
 * reading its own bytes, and every page reference must come back.
 */
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/skbuff.h>
#include "skb_fixture.h"

using skbt::holds_pattern;
using skbt::pattern;

namespace {

struct rng {
	u32 s;
	int below(int n)
	{
		s = s * 1103515245u + 12345u;
		return (int)((s >> 8) % (u32)n);
	}
};

/* Pages the fragments sit on; the test keeps one reference of each to count the rest. */
struct page_book {
	page *pages[64];
	int n;
	page *take(int base, int size)
	{
		page *pg = skbt::frag_page(base, size);
		get_page(pg);
		pages[n++] = pg;
		return pg;
	}
};

struct tally {
	int copied, stolen, frags_moved, refused;
};

/* A segment of len bytes whose first byte holds pattern(base). */
skbuff *segment(rng &r, page_book &book, int base, int len, int max_frags)
{
	int head = len, nfrags = 0, frag[4];
	if (max_frags > 0 && len > 1 && r.below(2)) {
		nfrags = 1 + r.below(max_frags < 4 ? max_frags : 4);
		if (nfrags > len)
			nfrags = len;
		head = r.below(2) ? 0 : r.below(len - nfrags + 1);
		int rest = len - head;
		for (int i = 0; i < nfrags; i++) {
			frag[i] = i == nfrags - 1 ? rest : 1 + r.below(rest - (nfrags - 1 - i));
			rest -= frag[i];
		}
	}
	/* A header the protocol pulls off before queueing. */
	int hdr = r.below(3) == 0 ? 20 + r.below(40) : 0;
	skbuff *skb;
	switch (r.below(3)) {
	case 0:
		skb = __netdev_alloc_skb(nullptr, (unsigned)(hdr + head), GFP_ATOMIC);
		break;
	case 1:
		skb = alloc_skb((unsigned)(hdr + head + r.below(600)), GFP_KERNEL);
		break;
	default:
		skb = alloc_skb((unsigned)(hdr + head), GFP_KERNEL);
		break;
	}
	u8 *p = skb_put(skb, (unsigned)(hdr + head));
	for (int i = 0; i < head; i++)
		p[hdr + i] = pattern(base + i);
	int at = base + head;
	for (int i = 0; i < nfrags; i++) {
		skb_add_rx_frag(skb, i, book.take(at, frag[i]), skbt::FRAG_PAGE_OFFSET, frag[i], (unsigned)frag[i]);
		at += frag[i];
	}
	skb_pull(skb, (unsigned)hdr);
	return skb;
}

/* A receive queue's tail, kept a while before it is read. */
struct held {
	skbuff *to;
	page_book book;
};

void one_queue(rng &r, tally &t, held &q)
{
	page_book &book = q.book;
	skbuff *to = segment(r, book, 0, 1 + r.below(1500), 4);
	skbuff *taps[4] = {};
	int tap_base[4], tap_len[4], ntaps = 0;
	int joins = 1 + r.below(4);
	for (int j = 0; j < joins; j++) {
		int base = (int)to->len, len = 1 + r.below(1500);
		skbuff *from = segment(r, book, base, len, 4);
		bool shared = r.below(8) == 0;
		if (r.below(4) == 0) {
			taps[ntaps] = skb_clone(from, GFP_ATOMIC);
			tap_base[ntaps] = base;
			tap_len[ntaps++] = len;
		}
		if (shared)
			skb_get(from);
		unsigned before = to->len;
		bool stolen = false;
		int delta = -1;
		bool head_was_frag = skb_headlen(from) && from->head_frag;
		if (skb_try_coalesce(to, from, &stolen, &delta)) {
			KT_EXPECT_EQ(to->len, before + (unsigned)len);
			KT_EXPECT_GE(delta, 0);
			if (stolen) {
				KT_EXPECT_TRUE(head_was_frag);
				t.stolen++;
			} else if (delta == 0) {
				t.copied++;
			} else {
				t.frags_moved++;
			}
			/* Another holder's buffer may only be read from, never emptied. */
			if (shared) {
				KT_EXPECT_FALSE(stolen || delta);
				KT_EXPECT_TRUE(holds_pattern(from, 0, len, base));
				kfree_skb(from);
			}
			kfree_skb_partial(from, stolen);
		} else {
			t.refused++;
			KT_EXPECT_EQ(to->len, before);
			KT_EXPECT_EQ(from->len, (unsigned)len);
			KT_EXPECT_TRUE(holds_pattern(from, 0, len, base));
			if (shared)
				kfree_skb(from);
			kfree_skb(from);
			break;
		}
	}
	for (int i = 0; i < ntaps; i++) {
		KT_EXPECT_TRUE(holds_pattern(taps[i], 0, tap_len[i], tap_base[i]));
		kfree_skb(taps[i]);
	}
	q.to = to;
}

/* Allocations made while the queue was held must not have reused a page it still reads. */
void release(held &q)
{
	KT_EXPECT_TRUE(holds_pattern(q.to, 0, (int)q.to->len, 0));
	kfree_skb(q.to);
	for (int i = 0; i < q.book.n; i++) {
		KT_EXPECT_EQ(q.book.pages[i]->_count, 1);
		put_page(q.book.pages[i]);
	}
	q = {};
}

} // namespace

KTEST(net_skb_data, random_segments_coalesce_with_their_bytes_clones_and_page_references_intact)
{
	rng r = { 0x5eed };
	tally t = {};
	static held queues[8];
	for (int i = 0; i < 2000; i++) {
		held &q = queues[i % 8];
		if (q.to)
			release(q);
		one_queue(r, t, q);
	}
	for (held &q : queues)
		release(q);
	/* Every way of joining was taken. */
	KT_EXPECT_GT(t.copied, 50);
	KT_EXPECT_GT(t.stolen, 50);
	KT_EXPECT_GT(t.frags_moved, 50);
	KT_EXPECT_GT(t.refused, 50);
}

KTEST(net_skb_data, a_page_fragment_head_still_held_survives_its_cache_moving_on)
{
	/* Fill the cache's page and more, keeping one piece: its page must not be handed out again. */
	skbuff *kept = nullptr;
	for (int i = 0; i < 200; i++) {
		skbuff *skb = __netdev_alloc_skb(nullptr, 1000, GFP_ATOMIC);
		KT_ASSERT_TRUE(skb && skb->head_frag);
		u8 *p = skb_put(skb, 1000);
		for (int j = 0; j < 1000; j++)
			p[j] = pattern(i == 5 ? j : j + 1);
		if (i == 5)
			kept = skb;
		else
			kfree_skb(skb);
	}
	KT_EXPECT_TRUE(holds_pattern(kept, 0, 1000, 0));
	kfree_skb(kept);
}
