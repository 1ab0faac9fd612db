/* Socket buffers: layouts of new buffers, clones, fast-clone pairs, re-heading and copies. */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/netdevice.h>
#include <asm/page.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/arch/cpu/die_fixture.h"
#include "tests/ktest/console_text.h"
#include "skb_fixture.h"

namespace {

constexpr unsigned SHINFO = 192; /* the shared info, 184 bytes, on whole 64-byte lines */
constexpr unsigned HEAD = 192;   /* the descriptor, likewise */

bool zero_before_tail(const skbuff *skb)
{
	const u8 *p = reinterpret_cast<const u8 *>(skb);
	for (size_t i = 0; i < __builtin_offsetof(skbuff, tail); i++)
		if (p[i])
			return false;
	return true;
}

int fclone_count(skbuff *head) { return *reinterpret_cast<int *>(head + 2); }

int destructor_calls;
void count_destructor(skbuff *) { destructor_calls++; }

} // namespace

KTEST(net_skbuff, new_buffers_put_the_shared_info_at_the_real_end_of_their_block)
{
	static const unsigned sizes[] = { 0, 20, 100, 1500, 3000 };
	for (unsigned size : sizes) {
		skbuff *skb = alloc_skb(size, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(skb);
		size_t block = ksize(skb->head);
		KT_EXPECT_GE(block, ((size + 63) & ~63u) + SHINFO);
		KT_EXPECT_EQ(skb->end - skb->head, (long)(block - SHINFO));
		KT_EXPECT_TRUE(skb->head == skb->data && skb->data == skb->tail);
		KT_EXPECT_EQ(skb->mem_charge, block + HEAD);
		KT_EXPECT_EQ(skb->len, 0u);
		KT_EXPECT_EQ(skb->refcount, 1);
		KT_EXPECT_EQ(skb_shinfo(skb)->data_refs, 1);
		KT_EXPECT_EQ(skb_shinfo(skb)->frag_count, 0);
		KT_EXPECT_NULL(skb_shinfo(skb)->frag_list);
		KT_EXPECT_TRUE(zero_before_tail(skb));
		kfree_skb(skb);
	}
	kfree_skb(nullptr);
	consume_skb(nullptr);
}

KTEST(net_skbuff, device_buffers_come_from_the_fragment_cache_when_small_and_atomic)
{
	static net_device dev;
	struct {
		unsigned length;
		gfp_t gfp;
		bool head_frag;
		unsigned usable; /* end - head */
	} cases[] = {
		{ 1500, GFP_ATOMIC, true, 1600 },
		{ 1500, GFP_KERNEL, false, 0 },
		{ 3900, GFP_ATOMIC, false, 0 }, /* 3968 + 192 passes a page */
		{ 0, GFP_ATOMIC, true, 64 },
	};
	for (auto &c : cases) {
		skbuff *skb = __netdev_alloc_skb(&dev, c.length, c.gfp);
		KT_ASSERT_NOT_NULL(skb);
		KT_EXPECT_EQ(skb->head_frag, c.head_frag);
		KT_EXPECT_EQ(skb_headroom(skb), 64u);
		KT_EXPECT_TRUE(skb->dev == &dev);
		KT_EXPECT_GE(skb_tailroom(skb), (int)c.length);
		if (c.head_frag) {
			KT_EXPECT_EQ(skb->end - skb->head, (long)c.usable);
			KT_EXPECT_EQ(skb->mem_charge, c.usable + SHINFO + HEAD);
		}
		kfree_skb(skb);
	}

	void *block = kmalloc(500, GFP_KERNEL);
	skbuff *skb = build_skb(block, 0);
	KT_EXPECT_EQ(skb->end - skb->head, (long)(ksize(block) - SHINFO));
	KT_EXPECT_EQ(skb->mem_charge, ksize(block) + HEAD);
	KT_EXPECT_FALSE(skb->head_frag);
	kfree_skb(skb);
}

KTEST(net_skbuff, a_fast_clone_pair_lends_its_slot_once_and_lives_while_either_half_does)
{
	skbuff *head = alloc_skb_fclone(100, GFP_KERNEL);
	KT_EXPECT_EQ(head->fclone, SKB_FCLONE_ORIG);
	KT_EXPECT_EQ(fclone_count(head), 1);

	skbuff *c1 = skb_clone(head, GFP_KERNEL);
	KT_EXPECT_TRUE(c1 == head + 1);
	KT_EXPECT_EQ(c1->fclone, SKB_FCLONE_CLONE);
	KT_EXPECT_EQ(fclone_count(head), 2);
	skbuff *c2 = skb_clone(head, GFP_KERNEL);
	KT_EXPECT_TRUE(c2 != head + 1);
	KT_EXPECT_EQ(c2->fclone, SKB_FCLONE_UNAVAILABLE);
	KT_EXPECT_EQ(skb_shinfo(head)->data_refs, 3);

	kfree_skb(c1);
	KT_EXPECT_EQ(head[1].fclone, SKB_FCLONE_UNAVAILABLE);
	KT_EXPECT_EQ(fclone_count(head), 1);
	/* A slot clone whose data was stolen goes back to its pair, not to the plain cache. */
	skbuff *stolen = skb_clone(head, GFP_KERNEL);
	KT_EXPECT_TRUE(stolen == head + 1);
	skb_shinfo(head)->data_refs--;
	kfree_skb_partial(stolen, true);
	KT_EXPECT_EQ(head[1].fclone, SKB_FCLONE_UNAVAILABLE);
	KT_EXPECT_EQ(fclone_count(head), 1);
	skbuff *c3 = skb_clone(head, GFP_KERNEL);
	KT_EXPECT_TRUE(c3 == head + 1);

	/* The head goes first: its clone keeps the pair and the data. */
	memset(skb_put(head, 10), 'x', 10);
	kfree_skb(head);
	KT_EXPECT_EQ(fclone_count(c3 - 1), 1);
	KT_EXPECT_EQ(skb_shinfo(c3)->data_refs, 2);
	kfree_skb(c3);
	KT_EXPECT_EQ(skb_shinfo(c2)->data_refs, 1);
	kfree_skb(c2);
}

KTEST(net_skbuff, a_clone_shares_the_head_until_expanding_gives_the_writer_its_own)
{
	skbuff *skb = alloc_skb(64, GFP_KERNEL);
	skb_reserve(skb, 16);
	memcpy(skb_put(skb, 6), "abcdef", 6);
	skb->destructor = count_destructor;
	skbuff *n = skb_clone(skb, GFP_KERNEL);
	KT_EXPECT_TRUE(skb->cloned && n->cloned);
	KT_EXPECT_TRUE(skb_cloned(skb) && skb_cloned(n));
	KT_EXPECT_EQ(skb_shinfo(skb)->data_refs, 2);
	KT_EXPECT_TRUE(n->data == skb->data && n->len == 6 && n->destructor == nullptr);

	unsigned char *old_head = skb->head;
	KT_EXPECT_EQ(pskb_expand_head(n, 0, 0, GFP_KERNEL), 0);
	KT_EXPECT_TRUE(n->head != old_head);
	KT_EXPECT_EQ(skb_shinfo(n)->data_refs, 1);
	KT_EXPECT_FALSE(n->cloned);
	KT_EXPECT_EQ(skb_headroom(n), 16u);
	n->data[0] = 'Z';
	KT_EXPECT_MEMEQ(skb->data, "abcdef", 6);
	KT_EXPECT_MEMEQ(n->data, "Zbcdef", 6);
	KT_EXPECT_EQ(skb_shinfo(skb)->data_refs, 1);
	KT_EXPECT_FALSE(skb_cloned(skb)); /* still marked, but alone */

	/* A payload-only holder gives back its share of both halves. */
	skbuff *p = skb_clone(skb, GFP_KERNEL);
	p->payload_only = 1;
	skb_shinfo(skb)->data_refs += 1 << 16;
	kfree_skb(p);
	KT_EXPECT_EQ(skb_shinfo(skb)->data_refs, 1);

	/* skb_morph: a buffer released and remade as a clone of another. */
	skbuff *m = alloc_skb(10, GFP_KERNEL);
	skb_morph(m, skb);
	KT_EXPECT_TRUE(m->head == skb->head && m->len == 6 && m->cloned);
	KT_EXPECT_EQ(skb_shinfo(skb)->data_refs, 2);
	kfree_skb(m);
	kfree_skb(n);
	destructor_calls = 0;
	kfree_skb(skb);
	KT_EXPECT_EQ(destructor_calls, 1);
}

KTEST(net_skbuff, re_heading_keeps_the_header_marks_and_the_partial_checksum_target)
{
	skbuff *skb = alloc_skb(200, GFP_KERNEL);
	memset(skb->head, 0xee, 40);
	skb_reserve(skb, 40);
	u8 *p = skb_put(skb, 60);
	for (int i = 0; i < 60; i++)
		p[i] = skbt::pattern(i);
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, 14);
	KT_EXPECT_TRUE(skb_partial_csum_set(skb, 34, 16));
	const u8 *target = skb->head + skb->csum_start + skb->csum_offset;
	KT_EXPECT_EQ(*target, skbt::pattern(50));

	KT_EXPECT_EQ(pskb_expand_head(skb, 64, 32, GFP_KERNEL), 0);
	KT_EXPECT_EQ(skb_headroom(skb), 104u);
	KT_EXPECT_EQ(skb->mac_header, skb->data);
	KT_EXPECT_EQ(skb_network_offset(skb), 14);
	KT_EXPECT_EQ(skb->head[skb->csum_start + skb->csum_offset], skbt::pattern(50));
	KT_EXPECT_EQ(skb->head[64], 0xee); /* the old headroom came along */
	KT_EXPECT_GE(skb_tailroom(skb), 32);

	/* A smaller new headroom: only that much of the old one is copied, placed so the data lines up. */
	skbuff *n = skb_copy_expand(skb, 20, 10, GFP_KERNEL);
	KT_EXPECT_EQ(skb_headroom(n), 20u);
	KT_EXPECT_EQ(n->head[0], 0xee);
	KT_EXPECT_EQ(n->head[n->csum_start + n->csum_offset], skbt::pattern(50));
	KT_EXPECT_EQ(skb_network_offset(n), 14);
	KT_EXPECT_TRUE(skbt::holds_pattern(n, 0, 60, 0));
	kfree_skb(n);
	/* A larger one leaves the bytes before the old headroom as they were. */
	n = skb_copy_expand(skb, 200, 0, GFP_KERNEL);
	KT_EXPECT_EQ(skb_headroom(n), 200u);
	KT_EXPECT_EQ(n->head[200 - 104 + 64], 0xee);
	KT_EXPECT_EQ(n->head[n->csum_start + n->csum_offset], skbt::pattern(50));
	kfree_skb(n);
	kfree_skb(skb);
}

KTEST(net_skbuff, copies_are_linear_or_share_the_fragments_and_the_list)
{
	skbuff *skb = skbt::make({ 32, 10, { 7, 5 }, 4, 3 });
	KT_ASSERT_EQ(skb->len, 29u);
	KT_EXPECT_EQ(skb->data_len, 19u);
	page *f0 = skb_shinfo(skb)->frags[0].page;
	skbuff *member = skb_shinfo(skb)->frag_list;

	skbuff *c = skb_copy(skb, GFP_KERNEL);
	KT_EXPECT_EQ(c->data_len, 0u);
	KT_EXPECT_EQ(c->len, 29u);
	KT_EXPECT_EQ(skb_headroom(c), 32u);
	KT_EXPECT_TRUE(skbt::holds_pattern(c, 0, 29, 0));
	KT_EXPECT_EQ(f0->_count, 1);
	kfree_skb(c);

	c = __pskb_copy(skb, 8, GFP_KERNEL);
	KT_EXPECT_EQ(skb_headroom(c), 8u);
	KT_EXPECT_EQ(skb_headlen(c), 10u);
	KT_EXPECT_EQ(c->data_len, 19u);
	KT_EXPECT_TRUE(skb_shinfo(c)->frags[0].page == f0);
	KT_EXPECT_EQ(f0->_count, 2);
	KT_EXPECT_TRUE(skb_shinfo(c)->frag_list == member);
	KT_EXPECT_EQ(member->refcount, 2);
	KT_EXPECT_TRUE(skbt::holds_pattern(c, 0, 29, 0));
	kfree_skb(c);
	KT_EXPECT_EQ(f0->_count, 1);
	KT_EXPECT_EQ(member->refcount, 1);

	/* More headroom than there is: a clone with a new head; less: a copy of the linear part. */
	c = skb_realloc_headroom(skb, 100);
	KT_EXPECT_GE(skb_headroom(c), 100u);
	KT_EXPECT_TRUE(skbt::holds_pattern(c, 0, 29, 0));
	kfree_skb(c);
	c = skb_realloc_headroom(skb, 4);
	KT_EXPECT_EQ(skb_headroom(c), 32u);
	kfree_skb(c);
	kfree_skb(skb);
}

KTEST(net_skbuff, a_fragment_page_is_reused_in_place_only_once_every_piece_came_back)
{
	constexpr unsigned PIECE = 1792; /* a 1500-byte frame's */
	/* Start at a page's first piece, whatever earlier tests left. */
	void *first;
	for (;;) {
		first = netdev_alloc_frag(PIECE);
		if (first == page_address(compound_head(virt_to_page(first))))
			break;
		put_page(compound_head(virt_to_page(first)));
	}
	page *pg = compound_head(virt_to_page(first));
	void *pieces[32] = { first };
	int n = 1;
	/* Holding every piece: the cache must move to a fresh page. */
	for (;;) {
		void *p = netdev_alloc_frag(PIECE);
		if (compound_head(virt_to_page(p)) != pg) {
			pieces[n++] = p;
			break;
		}
		pieces[n++] = p;
	}
	KT_EXPECT_EQ(n - 1, 32768 / (int)PIECE);
	void *fresh = pieces[n - 1];
	page *pg2 = compound_head(virt_to_page(fresh));
	for (int i = 0; i < n - 1; i++)
		put_page(compound_head(virt_to_page(pieces[i])));
	/* Now each piece of the second page comes back at once: the page is taken again from its start. */
	put_page(pg2);
	void *p = nullptr;
	for (int i = 0; i < 40 && p != fresh; i++) {
		p = netdev_alloc_frag(PIECE);
		put_page(compound_head(virt_to_page(p)));
	}
	KT_EXPECT_TRUE(p == fresh);
	KT_EXPECT_TRUE(compound_head(virt_to_page(p)) == pg2);
}

KTEST(net_skbuff, a_fragment_larger_than_a_page_comes_from_the_32k_page_or_is_refused)
{
	/* Pieces of more than a page fit the cache's 32 KB page, up to the whole of it. */
	static const unsigned sizes[] = { PAGE_SIZE + 1, 3 * PAGE_SIZE, PAGE_SIZE << 3 };
	for (unsigned size : sizes) {
		u8 *p = static_cast<u8 *>(netdev_alloc_frag(size));
		KT_ASSERT_NOT_NULL(p);
		page *pg = compound_head(virt_to_page(p));
		KT_EXPECT_LE(p + size, static_cast<u8 *>(page_address(pg)) + (PAGE_SIZE << compound_order(pg)));
		put_page(pg);
	}
	/* No page of the cache could hold these: refused, not retried page after page. */
	KT_EXPECT_NULL(netdev_alloc_frag((PAGE_SIZE << 3) + 1));
	KT_EXPECT_NULL(netdev_alloc_frag(~0u));
	void *p = netdev_alloc_frag(PAGE_SIZE);
	KT_ASSERT_NOT_NULL(p);
	put_page(compound_head(virt_to_page(p)));
}

namespace {

struct zc_record {
	ubuf_completion uarg;
	int calls;
	bool success;
};

void zc_done(ubuf_completion *uarg, bool success)
{
	zc_record *r = container_of(uarg, zc_record, uarg);
	r->calls++;
	r->success = success;
}

} // namespace

KTEST(net_skbuff, user_pages_are_replaced_before_a_shared_head_is_expanded)
{
	static zc_record rec;
	rec = { { zc_done }, 0, false };
	static const int frags[] = { 40 };
	skbuff *skb = skbt::make({ 16, 8, { frags[0] }, 0, 0 });
	page *user = skb_shinfo(skb)->frags[0].page;
	skb_shinfo(skb)->tx_flags |= TXF_ZEROCOPY;
	skb_shinfo(skb)->destructor_arg = &rec.uarg;
	skbuff *n = skb_clone(skb, GFP_KERNEL);
	/* Cloning already copied them out. */
	KT_EXPECT_EQ(rec.calls, 1);
	KT_EXPECT_FALSE(rec.success);
	KT_EXPECT_FALSE(skb_shinfo(skb)->tx_flags & TXF_ZEROCOPY);
	kfree_skb(n);

	/* A shared head marked zero-copy again: expanding must not carry the user page over. */
	skb_shinfo(skb)->tx_flags |= TXF_ZEROCOPY;
	user = skb_shinfo(skb)->frags[0].page;
	get_page(user);
	int user_refs = user->_count;
	skb_shinfo(skb)->data_refs++;
	skb->cloned = 1;
	KT_EXPECT_EQ(pskb_expand_head(skb, 0, 0, GFP_KERNEL), 0);
	KT_EXPECT_TRUE(skb_shinfo(skb)->frags[0].page != user);
	KT_EXPECT_EQ(rec.calls, 2);
	KT_EXPECT_EQ(user->_count, user_refs - 1);
	KT_EXPECT_TRUE(skbt::holds_pattern(skb, 0, 48, 0));
	put_page(user);
	kfree_skb(skb);
}

namespace {

void put_past_the_end(void *arg)
{
	skbuff *skb = static_cast<skbuff *>(arg);
	skb_put(skb, skb_tailroom(skb) + 1);
}

void push_below_the_head(void *arg)
{
	skbuff *skb = static_cast<skbuff *>(arg);
	skb_push(skb, skb_headroom(skb) + 1);
}

} // namespace

KTEST(net_skbuff, running_off_either_end_stops_with_the_panic_line)
{
	kt_expect_taint(TAINT_DIE);
	static net_device dev;
	strcpy(dev.name, "sim0");
	struct {
		void (*fn)(void *);
		const char *name;
		net_device *dev;
	} cases[] = { { put_past_the_end, "skb_over_panic", nullptr }, { push_below_the_head, "skb_under_panic", &dev } };
	for (auto &c : cases) {
		skbuff *skb = alloc_skb(100, GFP_KERNEL);
		skb_reserve(skb, 10);
		skb_put(skb, 5);
		skb->dev = c.dev;
		unsigned size = c.fn == put_past_the_end ? (unsigned)skb_tailroom(skb) + 1 : 11;
		unsigned char *tail = skb->tail + (c.fn == put_past_the_end ? size : 0);
		unsigned char *data = skb->data - (c.fn == put_past_the_end ? 0 : size);
		char want[160];
		snprintf(want, sizeof(want), " len:%d put:%d head:%p data:%p tail:%#lx end:%#lx dev:%s\n", 5 + size, size,
			 skb->head, data, (unsigned long)tail, (unsigned long)skb->end, c.dev ? "sim0" : "<NULL>");
		char prefix[40];
		snprintf(prefix, sizeof(prefix), "skbuff: %s: text:", c.name);
		size_t mark = log_mark();
		ends_in_kernel_bug(c.fn, skb, "net/core/skbuff.cpp");
		KT_EXPECT_TRUE(logged_since(mark, prefix));
		KT_EXPECT_TRUE(logged_since(mark, want));
	}
}
