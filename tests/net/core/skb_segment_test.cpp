/*
 * Software segmentation and the buffer side of receive merging: segment
 * counts, sizes and bytes for each way the payload may lie, the merge
 * limits (65535 bytes, 17 fragments) and the three ways of merging.
 */
#include <net/netlink.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include <qarno/string.h>
#include "tests/net/core/skb_fixture.h"
#include "tests/ktest/exported.h"

namespace {

// The three headers fill bytes 0..13, 14..33 and 34..53, so HDRS is 54 and payload byte 0 of an
// unpulled buffer sits at offset 54. With MSS at 100, a payload of 3 * MSS + 1 = 301 bytes must
// cut into 100, 100, 100 and 1.
constexpr int MAC = 14, NET = 20, TRANS = 20, HDRS = MAC + NET + TRANS, MSS = 100;

// Across the 54 header bytes this runs from 0xa0 to 0xd5 without wrapping, so no two are equal and
// headers copied from a shifted offset fail the comparison.
u8 hdr_byte(int i) { return (u8)(0xa0 + i); }

/*
 * A segmentation buffer as the protocols hand it on: its headers from the
 * MAC header on (bytes hdr_byte), data at the payload (skbt::pattern
 * from 0), gso_size MSS. Payload: linear bytes, then page fragments,
 * then fragment-list members of member bytes each.
 */
skbuff *gso_buffer(int linear, const int *frags, int nfrags, int members, int member)
{
	skbuff *skb = alloc_skb(64 + HDRS + linear, GFP_KERNEL);
	skb_reserve(skb, 64);
	u8 *h = skb_put(skb, HDRS);
	for (int i = 0; i < HDRS; i++)
		h[i] = hdr_byte(i);
	u8 *p = skb_put(skb, linear);
	for (int i = 0; i < linear; i++)
		p[i] = skbt::pattern(i);
	// Counts payload bytes laid down so far. Fragments and members take their pattern base from
	// it, so the payload reads as one unbroken pattern wherever it is split.
	int at = linear;
	for (int i = 0; i < nfrags; i++) {
		skb_add_rx_frag(skb, i, skbt::frag_page(at, frags[i]), skbt::FRAG_PAGE_OFFSET, frags[i], frags[i]);
		at += frags[i];
	}
	// Points at the slot the next member goes into: first the list head, then each member's next.
	// With no members nothing is written through it.
	skbuff **link = &skb_shinfo(skb)->frag_list;
	for (int m = 0; m < members; m++) {
		skbuff *ms = skbt::build(0, member, nullptr, 0, at);
		*link = ms;
		link = &ms->next;
		// Linking a member by hand does not touch the parent's lengths, so both are raised here;
		// data_len too, because the bytes are outside the linear part.
		skb->len += ms->len;
		skb->data_len += ms->len;
		at += member;
	}
	// The header positions are taken while data still stands at the MAC header. After the pull
	// below, the same expressions would point into the payload.
	skb_reset_mac_header(skb);
	skb->network_header = skb->data + MAC;
	skb->transport_header = skb->data + MAC + NET;
	skb->mac_len = MAC;
	// Also recorded before the pull: the headroom is the 64 reserved bytes here, but would be 118
	// afterwards.
	SKB_GSO_CB(skb)->mac_offset = (int)skb_headroom(skb);
	skb_pull(skb, HDRS);
	skb_shinfo(skb)->gso_size = MSS;
	return skb;
}

// Reads the bytes through skb_copy_bits, so it works whether or not they are linear, then checks
// that the segment starts at its MAC header with the other two headers at their fixed distances.
bool headers_ok(skbuff *seg)
{
	u8 h[HDRS];
	if (skb_copy_bits(seg, 0, h, HDRS))
		return false;
	for (int i = 0; i < HDRS; i++)
		if (h[i] != hdr_byte(i))
			return false;
	return seg->mac_header == seg->data && seg->network_header == seg->data + MAC &&
	       seg->transport_header == seg->data + MAC + NET;
}

// The link is read before the segment is freed, since it lives in the segment. A null list is
// accepted.
void free_list(skbuff *segs)
{
	while (segs) {
		skbuff *next = segs->next;
		kfree_skb(segs);
		segs = next;
	}
}

} // namespace

KTEST(skb_segment, three_segments_and_one_byte_make_four_buffers_each_with_the_headers)
{
	// With 100 linear bytes these make 301. The first fragment covers payload 100..229 and the
	// second 230..300, so the third segment (200..299) takes 30 bytes from one and 70 from the
	// other.
	int frags[2] = { 130, 71 };
	struct {
		const char *what;
		int linear, nfrags, members;
		u64 features;
	} cases[] = {
		{ "linear, scatter-gather", 3 * MSS + 1, 0, 0, NETIF_F_SG },
		{ "linear, copied", 3 * MSS + 1, 0, 0, 0 },
		{ "linear and fragments", 100, 2, 0, NETIF_F_SG },
		{ "fragments, copied", 100, 2, 0, 0 },
		{ "fragment-list members", 0, 0, 3, NETIF_F_SG },
	};
	for (auto &c : cases) {
		printk("case %s\n", c.what);
		skbuff *skb = c.members ? gso_buffer(0, nullptr, 0, 3, MSS) : gso_buffer(c.linear, frags, c.nfrags, 0, 0);
		if (c.members) {
			/* The last byte lies in the linear part of a fourth member. */
			skbuff *last = skbt::build(0, 1, nullptr, 0, 3 * MSS);
			skb_shinfo(skb)->frag_list->next->next->next = last;
			skb->len += 1;
			skb->data_len += 1;
		}
		KT_ASSERT_EQ(skb->len, (unsigned)(3 * MSS + 1));
		skbuff *segs = skb_segment(skb, c.features);
		KT_ASSERT_FALSE(IS_ERR(segs));
		int n = 0;
		for (skbuff *s = segs; s; s = s->next, n++) {
			int payload = n < 3 ? MSS : 1;
			KT_EXPECT_EQ(s->len, (unsigned)(HDRS + payload));
			KT_EXPECT_TRUE(headers_ok(s));
			KT_EXPECT_TRUE(skbt::holds_pattern(s, HDRS, payload, n * MSS));
			// Without scatter-gather the payload is copied, so each segment must be wholly linear
			// and carry a software sum of its payload alone, starting past the headers.
			if (!(c.features & NETIF_F_SG)) {
				KT_EXPECT_EQ(s->ip_summed, CHECKSUM_NONE);
				KT_EXPECT_EQ(s->data_len, 0u);
				KT_EXPECT_EQ(s->csum, skb_checksum(s, HDRS, payload, 0));
			}
		}
		KT_EXPECT_EQ(n, 4);
		free_list(segs);
		kfree_skb(skb);
	}
}

KTEST(skb_segment, headers_without_payload_make_no_segment)
{
	const u64 features_cases[] = { NETIF_F_SG, 0 };
	for (u64 features : features_cases) {
		skbuff *skb = gso_buffer(0, nullptr, 0, 0, 0);
		skbuff *segs = skb_segment(skb, features);
		// An empty payload gives a null list rather than an error pointer.
		KT_EXPECT_EQ(segs, (skbuff *)nullptr);
		free_list(segs);
		kfree_skb(skb);
	}
}

KTEST(skb_segment, scatter_gather_segments_share_the_pages)
{
	int frags[1] = { 3 * MSS + 1 };
	skbuff *skb = gso_buffer(0, frags, 1, 0, 0);
	page *pg = skb_shinfo(skb)->frags[0].page;
	int before = pg->_count;
	skbuff *segs = skb_segment(skb, NETIF_F_SG);
	KT_ASSERT_FALSE(IS_ERR(segs));
	// The one fragment is cut into four, and each segment holds its own reference to the page.
	// Freeing the segments must return exactly those four while the original buffer keeps its own.
	KT_EXPECT_EQ(pg->_count, before + 4);
	int n = 0;
	for (skbuff *s = segs; s; s = s->next, n++) {
		KT_EXPECT_EQ(skb_shinfo(s)->frag_count, 1);
		KT_EXPECT_EQ(skb_shinfo(s)->frags[0].page, pg);
		KT_EXPECT_EQ(s->data_len, n < 3 ? (unsigned)MSS : 1u);
	}
	free_list(segs);
	KT_EXPECT_EQ(pg->_count, before);
	kfree_skb(skb);
}

namespace {

constexpr int HOFF = 20; /* the headers merging has parsed past data */

/* A received segment: a MAC header before data, HOFF header bytes, then payload (linear, or in fragments). */
skbuff *segment(int payload, int nfrags, int frag_size, bool head_frag = false, int base = 0)
{
	skbuff *skb = head_frag ? __netdev_alloc_skb(nullptr, (unsigned)(MAC + HOFF + payload), GFP_ATOMIC)
				: alloc_skb((unsigned)(64 + MAC + HOFF + payload), GFP_KERNEL);
	if (!head_frag)
		skb_reserve(skb, 64);
	u8 *m = skb_put(skb, MAC + HOFF);
	memset(m, 0xee, MAC + HOFF);
	u8 *p = skb_put(skb, (unsigned)payload);
	for (int i = 0; i < payload; i++)
		p[i] = skbt::pattern(base + i);
	// The pattern carries on from base, so a segment built with the held packet's payload length
	// as base continues that packet's bytes.
	int at = base + payload;
	for (int i = 0; i < nfrags; i++) {
		skb_add_rx_frag(skb, i, skbt::frag_page(at, frag_size), skbt::FRAG_PAGE_OFFSET, frag_size, frag_size);
		at += frag_size;
	}
	skb_reset_mac_header(skb);
	// Only the MAC header is pulled. The HOFF bytes stay in len, and data_offset tells merging to
	// skip them.
	skb_pull(skb, MAC);
	memset(skb->cb, 0, sizeof(skb->cb));
	NAPI_GRO_CB(skb)->data_offset = HOFF;
	NAPI_GRO_CB(skb)->count = 1;
	return skb;
}

/* The held packet: a segment as dev_gro_receive holds it. */
skbuff *held(int payload, int nfrags = 0, int frag_size = 0)
{
	skbuff *p = segment(payload, nfrags, frag_size);
	// The segment size is the payload without the HOFF bytes, which relies on segment() having set
	// data_offset.
	skb_shinfo(p)->gso_size = (u16)skb_gro_len(p);
	return p;
}

void free_merged(skbuff *skb)
{
	// A zero mark means the segment was chained into the merged packet and goes with it. Otherwise
	// its contents have moved over and the shell is released here, leaving out the head if that
	// was taken too.
	if (NAPI_GRO_CB(skb)->free)
		kfree_skb_partial(skb, NAPI_GRO_CB(skb)->free == NAPI_GRO_FREE_STOLEN_HEAD);
}

} // namespace

KTEST(skb_gro_receive, fragments_move_over_up_to_seventeen)
{
	struct {
		int held_frags, new_frags;
		bool head_frag;
		int result;
	} cases[] = {
		{ 15, 2, false, 0 },
		{ 16, 2, false, -E2BIG },
		{ 15, 1, true, 0 },  /* the page-fragment head takes one more slot */
		{ 16, 1, true, -E2BIG },
	};
	for (auto &c : cases) {
		skbuff *p = held(0, c.held_frags, 50);
		int plen = (int)p->len;
		// The held fragments carry 50 bytes each, so 15 of them put the new segment's first
		// payload byte at pattern index 750.
		skbuff *skb = c.head_frag ? segment(30, c.new_frags, 40, true, c.held_frags * 50)
					  : segment(0, c.new_frags, 40, false, c.held_frags * 50);
		int slen = (int)skb_gro_len(skb);
		unsigned int skb_frags = skb_shinfo(skb)->frag_count;
		skbuff *head = p;
		KT_EXPECT_EQ(skb_gro_receive(&head, skb), c.result);
		KT_EXPECT_EQ(head, p);
		// A refusal must leave both buffers as they were, and the caller still owns the new one.
		if (c.result) {
			KT_EXPECT_EQ((int)p->len, plen);
			KT_EXPECT_EQ(skb_shinfo(skb)->frag_count, skb_frags);
			KT_EXPECT_EQ(NAPI_GRO_CB(skb)->same_flow, 0);
			kfree_skb(skb);
		} else {
			KT_EXPECT_EQ((int)p->len, plen + slen);
			KT_EXPECT_EQ(NAPI_GRO_CB(p)->count, 2);
			KT_EXPECT_EQ(NAPI_GRO_CB(skb)->same_flow, 1);
			KT_EXPECT_EQ(NAPI_GRO_CB(skb)->free, c.head_frag ? NAPI_GRO_FREE_STOLEN_HEAD : NAPI_GRO_FREE);
			// For 15 and 2 fragments, plen is 20 + 750 and slen is 80, so 830 payload bytes are
			// checked. The new segment's headers must not appear among them.
			KT_EXPECT_TRUE(skbt::holds_pattern(p, HOFF, plen + slen - HOFF, 0));
			free_merged(skb);
		}
		kfree_skb(p);
	}
}

KTEST(skb_gro_receive, linear_segments_chain_behind_a_new_head)
{
	skbuff *p = held(100);
	skbuff *head = p;
	skbuff *s1 = segment(100, 0, 0, false, 100);
	KT_ASSERT_EQ(skb_gro_receive(&head, s1), 0);
	/* The first chaining puts a new head of p's headers in p's place. */
	KT_ASSERT_NE(head, p);
	KT_EXPECT_EQ(skb_shinfo(head)->frag_list, p);
	KT_EXPECT_EQ(p->next, s1);
	KT_EXPECT_EQ(NAPI_GRO_CB(head)->last, s1);
	KT_EXPECT_EQ(skb_shinfo(head)->gso_size, 100);
	KT_EXPECT_EQ(skb_shinfo(p)->gso_size, 0);
	KT_EXPECT_EQ(skb_headlen(head), (unsigned)HOFF);
	// The headers count once: 20 bytes in the new head, then 100 payload bytes from each of the
	// two members.
	KT_EXPECT_EQ(head->len, (unsigned)(HOFF + 200));
	KT_EXPECT_EQ(head->data - head->mac_header, MAC);

	skbuff *s2 = segment(100, 0, 0, false, 200);
	KT_ASSERT_EQ(skb_gro_receive(&head, s2), 0);
	KT_EXPECT_EQ(s1->next, s2);
	KT_EXPECT_EQ(NAPI_GRO_CB(head)->last, s2);
	KT_EXPECT_EQ(NAPI_GRO_CB(head)->count, 3);
	KT_EXPECT_EQ(head->len, (unsigned)(HOFF + 300));
	KT_EXPECT_TRUE(skbt::holds_pattern(head, HOFF, 300, 0));
	// The head owns the chain, so this one call also releases p, s1 and s2.
	kfree_skb(head);

	/* A held packet whose merged length is not its segment size takes no chain. */
	p = held(100);
	skb_shinfo(p)->gso_size = 60;
	head = p;
	skbuff *s = segment(100, 0, 0);
	KT_EXPECT_EQ(skb_gro_receive(&head, s), -E2BIG);
	KT_EXPECT_EQ(head, p);
	kfree_skb(s);
	kfree_skb(p);
}

KTEST(skb_gro_receive, a_merged_packet_may_reach_65535_bytes_but_no_more)
{
	constexpr int first = 32000;
	for (int extra = 0; extra <= 1; extra++) {
		skbuff *p = held(first);
		// For extra 0 this is 65535 - 32020 = 33515 bytes, which lands exactly on the limit; extra
		// 1 makes 65536.
		int payload = 65535 - (HOFF + first) + extra;
		skbuff *skb = segment(payload, 0, 0, false, first);
		skbuff *head = p;
		KT_EXPECT_EQ(skb_gro_receive(&head, skb), extra ? -E2BIG : 0);
		if (extra) {
			KT_EXPECT_EQ(head, p);
			KT_EXPECT_EQ(p->len, (unsigned)(HOFF + first));
			kfree_skb(skb);
		} else {
			KT_EXPECT_EQ(head->len, 65535u);
		}
		// After a refusal head is still p, and after a merge it is the packet that owns both
		// buffers, so freeing head is right either way.
		kfree_skb(head);
	}
}

KTEST(skb_segment, segmentation_merging_and_the_forwarding_warning_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(skb_segment),
		OFFERED(skb_gro_receive),
		OFFERED(__skb_warn_lro_forwarding),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
