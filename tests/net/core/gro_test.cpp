/*
 * Generic receive offload through a polling context of the test card,
 * with a test protocol whose 4-byte header carries a flow number and an
 * end-of-flow flag: the held list and its limit, the link-layer
 * comparison, completion (and its failure), flushing by age, and the
 * fragment buffer drivers fill.
 */
#include <qarno/byteorder.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include "tests/ktest/log_text.h"
#include "tests/ktest/exported.h"
#include "tests/net/test_nic.h"

#include "tests/net/core/dev_rx_fixture.h"

using namespace rxt;

namespace {

constexpr unsigned TEST_HLEN = 4;
// Shared by the callbacks and the tests, and reset by each rig: how often tgro_complete ran, and
// what it returns, so that a test can make completion fail.
int completions, complete_result;

// Returns the link of a held buffer that must be completed now, or null when none has to be.
// Setting flush on skb keeps skb itself off the held list.
skbuff **tgro_receive(skbuff **head, skbuff *skb)
{
	unsigned int off = skb_gro_offset(skb);
	// The fast pointer serves only if the directly readable part reaches the end of the header.
	// Otherwise the slow call pulls the bytes in, and it may fail on a short frame.
	u8 *h = static_cast<u8 *>(skb_gro_header_fast(skb, off));
	if (skb_gro_header_hard(skb, off + TEST_HLEN)) {
		h = static_cast<u8 *>(skb_gro_header_slow(skb, off + TEST_HLEN, off));
		if (!h) {
			NAPI_GRO_CB(skb)->flush = 1;
			return nullptr;
		}
	}
	u8 flow = h[0], end = h[1];
	// Moves the offset past the header, so that skb_gro_receive appends the payload alone. The
	// flow and end bytes have been read by then.
	skb_gro_pull(skb, TEST_HLEN);
	// Walks the addresses of the links, not just the buffers, because both skb_gro_receive and the
	// return value need the link.
	for (skbuff **link = head; *link; link = &(*link)->next) {
		skbuff *p = *link;
		// A buffer whose link-layer header differs has already been ruled out before this callback
		// runs.
		if (!NAPI_GRO_CB(p)->same_flow)
			continue;
		if (p->network_header[0] != flow) {
			// Tells the caller that p is no match, although its link-layer header was the same.
			NAPI_GRO_CB(p)->same_flow = 0;
			continue;
		}
		// An end frame is never merged, as the test of end comes first. It takes the same way out
		// as a failed merge: the held buffer is completed and skb goes up by itself.
		if (end || skb_gro_receive(link, skb)) {
			NAPI_GRO_CB(skb)->flush = 1;
			return link;
		}
		// Merged: the held buffer stays on the list to take more.
		return nullptr;
	}
	// No held buffer matches. An end frame passes straight on, and any other may be held as the
	// first of its flow.
	NAPI_GRO_CB(skb)->flush = end;
	return nullptr;
}

int tgro_complete(skbuff *)
{
	completions++;
	return complete_result;
}

packet_offload test_offload = {
	.type = htons(ETH_P_TEST),
	.callbacks = { .gro_receive = tgro_receive, .gro_complete = tgro_complete },
};
/* Merges but cannot complete: its merged buffers are lost. */
packet_offload other_offload = {
	.type = htons(ETH_P_OTHER),
	.callbacks = { .gro_receive = tgro_receive },
};

// A test card with both offloads and a handler for ETH_P_TEST alone. Each test gets a fresh one,
// so held buffers and counters do not carry over.
struct rig {
	testnic::irqs_on irqs;
	testnic::nic *n;
	packet_type handler = { .type = htons(ETH_P_TEST), .func = keep };
	pack_guard packs;

	explicit rig(netdev_features_t features = NETIF_F_GRO)
	{
		testnic::config cfg;
		cfg.features = features;
		n = testnic::add(cfg, true);
		/* Registration turns merging on wherever it is software's. */
		n->dev->features = (n->dev->features & ~NETIF_F_GRO) | (features & NETIF_F_GRO);
		packs.add(&handler);
		dev_add_offload(&test_offload);
		dev_add_offload(&other_offload);
		completions = 0;
		complete_result = 0;
	}
	~rig()
	{
		// Must come before the offloads go, because completing a held buffer looks up its offload
		// by protocol. It may still deliver buffers, so forget_seen has to follow it.
		napi_gro_flush(&n->napi, false);
		__dev_remove_offload(&other_offload);
		__dev_remove_offload(&test_offload);
		forget_seen();
		testnic::remove(n);
	}
	/* A received frame of the test protocol with payload bytes after its header. */
	skbuff *frame(u8 flow, unsigned payload, bool end = false, u16 proto = ETH_P_TEST)
	{
		// The length asked for includes the Ethernet header, but data already points past it, so
		// byte 0 is the flow number.
		skbuff *skb = testnic::rx_frame(n, proto, ETH_HLEN + TEST_HLEN + payload);
		skb->data[0] = flow;
		skb->data[1] = end;
		return skb;
	}
	gro_result rx(skbuff *skb) { return napi_gro_receive(&n->napi, skb); }
};

} // namespace

KTEST(gro, eight_flows_are_held_and_a_ninth_is_delivered_at_once)
{
	rig r;
	for (u8 f = 1; f <= 8; f++)
		KT_EXPECT_EQ(r.rx(r.frame(f, 100)), GRO_HELD);
	KT_EXPECT_EQ(r.n->napi.gro_count, 8u);
	// With eight buffers held the newcomer goes to the handler at once, and none of the held ones
	// is pushed out for it.
	KT_EXPECT_EQ(r.rx(r.frame(9, 100)), GRO_NORMAL);
	KT_ASSERT_EQ(nseen, 1);
	KT_EXPECT_EQ(seen[0].skb->data[0], 9);

	for (u8 f = 1; f <= 8; f++)
		KT_EXPECT_EQ(r.rx(r.frame(f, 50)), GRO_MERGED);
	KT_EXPECT_EQ(nseen, 1);
	// False flushes every held buffer whatever its age.
	napi_gro_flush(&r.n->napi, false);
	KT_EXPECT_NULL(r.n->napi.gro_list);
	KT_EXPECT_EQ(r.n->napi.gro_count, 0u);
	KT_EXPECT_EQ(completions, 8);
	KT_ASSERT_EQ(nseen, 9);
	/* Oldest first, each one buffer of both payloads. */
	for (int i = 1; i <= 8; i++) {
		KT_EXPECT_EQ(seen[i].skb->network_header[0], i);
		// One header and both payloads: 4 + 100 + 50. The segment size stays 100, that of the
		// first frame, and the shorter second frame is the last segment.
		KT_EXPECT_EQ(seen[i].skb->len, TEST_HLEN + 150);
		KT_EXPECT_EQ(skb_shinfo(seen[i].skb)->gso_size, 100);
	}
}

KTEST(gro, a_frame_is_merged_only_on_a_device_that_offers_merging_and_from_the_same_link_header)
{
	{
		rig r(0);
		KT_EXPECT_EQ(r.rx(r.frame(1, 100)), GRO_NORMAL);
		KT_EXPECT_EQ(nseen, 1);
		KT_EXPECT_NULL(r.n->napi.gro_list);
	}
	rig r;
	KT_EXPECT_EQ(r.rx(r.frame(1, 100)), GRO_HELD);
	skbuff *skb = r.frame(1, 100);
	// Offset 11 is the last byte of the source address, so the frame carries the same flow number
	// but a different link-layer header.
	skb->mac_header[ETH_ALEN + 5] ^= 1; /* another sender */
	KT_EXPECT_EQ(r.rx(skb), GRO_HELD);
	KT_EXPECT_EQ(r.n->napi.gro_count, 2u);
	/* A segmentation buffer is never merged. */
	skb = r.frame(1, 100);
	// A segment size already set marks the buffer as made of several frames, so it is delivered
	// instead of held.
	skb_shinfo(skb)->gso_size = 50;
	KT_EXPECT_EQ(r.rx(skb), GRO_NORMAL);
	KT_EXPECT_EQ(nseen, 1);
}

KTEST(gro, the_end_of_a_flow_completes_its_held_buffer_and_passes_unmerged)
{
	kt_expect_warning("napi_gro_complete");
	rig r;
	KT_EXPECT_EQ(r.rx(r.frame(1, 100)), GRO_HELD);
	KT_EXPECT_EQ(r.rx(r.frame(1, 100)), GRO_MERGED);
	// The end frame pushes out the held buffer first, so the handler sees 200 bytes of payload and
	// then 7.
	KT_EXPECT_EQ(r.rx(r.frame(1, 7, true)), GRO_NORMAL);
	KT_ASSERT_EQ(nseen, 2);
	KT_EXPECT_EQ(seen[0].skb->len, TEST_HLEN + 200);
	KT_EXPECT_EQ(seen[1].skb->len, TEST_HLEN + 7);
	KT_EXPECT_EQ(completions, 1);
	KT_EXPECT_NULL(r.n->napi.gro_list);

	/* A completion that fails frees the merged buffer, with a warning only when no handler completes. */
	complete_result = -EINVAL;
	KT_EXPECT_EQ(r.rx(r.frame(2, 100)), GRO_HELD);
	KT_EXPECT_EQ(r.rx(r.frame(2, 100)), GRO_MERGED);
	KT_EXPECT_EQ(r.rx(r.frame(3, 100, false, ETH_P_OTHER)), GRO_HELD);
	KT_EXPECT_EQ(r.rx(r.frame(3, 100, false, ETH_P_OTHER)), GRO_MERGED);
	u64 mark = ring_mark();
	// Neither buffer reaches the handler. Flow 2 fails in tgro_complete, which raises the count to
	// 2. Flow 3 has no completion callback, and that is the case that warns.
	napi_gro_flush(&r.n->napi, false);
	KT_EXPECT_EQ(nseen, 2);
	KT_EXPECT_EQ(completions, 2);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/net/core/dev:3628 "));
	size_t len;
	const char *text = ring_text_since(mark, &len);
	const char *once = strstr(text, "net/core/dev:3628");
	// Searches on from just behind the first match, so a second warning would be found.
	KT_EXPECT_NULL(once ? strstr(once + 1, "net/core/dev:3628") : nullptr);
}

KTEST(gro, an_old_flush_leaves_what_this_jiffy_started_and_a_lone_buffer_goes_up_as_it_came)
{
	rig r;
	KT_EXPECT_EQ(r.rx(r.frame(1, 100)), GRO_HELD);
	KT_EXPECT_EQ(skb_shinfo(r.n->napi.gro_list)->gso_size, 100);
	// Lets the jiffy counter move on, which makes the first buffer older than the second.
	msleep(2);
	// With interrupts off the tick cannot advance jiffies between holding flow 2 and the flush, so
	// that buffer still counts as new.
	local_irq_disable();
	KT_EXPECT_EQ(r.rx(r.frame(2, 100)), GRO_HELD);
	skbuff *newer = r.n->napi.gro_list;
	napi_gro_flush(&r.n->napi, true);
	local_irq_enable();
	KT_ASSERT_EQ(nseen, 1);
	KT_EXPECT_EQ(seen[0].skb->data[0], 1);
	// The size of 100 set while it was held is cleared again, since nothing was merged into it.
	// Completion is skipped for the same reason.
	KT_EXPECT_EQ(skb_shinfo(seen[0].skb)->gso_size, 0);
	KT_EXPECT_EQ(completions, 0);
	KT_EXPECT_EQ(r.n->napi.gro_list, newer);
	KT_EXPECT_NULL(newer->next);
	KT_EXPECT_EQ(r.n->napi.gro_count, 1u);
}

KTEST(gro, the_fragment_buffer_is_handed_out_until_consumed_and_comes_back_emptied)
{
	rig r;
	napi_context *napi = &r.n->napi;
	// Builds a frame that lies wholly in one page, Ethernet header included, with the buffer's
	// linear part left empty.
	auto fill = [&](u8 flow, unsigned payload) {
		skbuff *skb = napi_get_frags(napi);
		page *pg = alloc_page(GFP_ATOMIC);
		u8 *p = static_cast<u8 *>(page_address(pg));
		unsigned len = ETH_HLEN + TEST_HLEN + payload;
		memcpy(p, r.n->dev->dev_addr, ETH_ALEN);
		memset(p + ETH_ALEN, 0x22, ETH_ALEN);
		p[12] = ETH_P_TEST >> 8;
		p[13] = ETH_P_TEST & 0xff;
		p[14] = flow;
		p[15] = 0;
		// Each payload byte holds its own offset in the frame, so the merged data can be traced
		// back to its source.
		for (unsigned i = ETH_HLEN + TEST_HLEN; i < len; i++)
			p[i] = (u8)i;
		skb_fill_page_desc(skb, skb_shinfo(skb)->frag_count, pg, 0, (int)len);
		// skb_fill_page_desc only describes the fragment, so the lengths and the memory charge are
		// added by hand.
		skb->len += len;
		skb->data_len += len;
		skb->mem_charge += len;
		return skb;
	};

	skbuff *first = napi_get_frags(napi);
	KT_ASSERT_NOT_NULL(first);
	// Until the buffer is consumed, asking again returns the same one and allocates nothing.
	KT_EXPECT_EQ(napi_get_frags(napi), first);
	KT_EXPECT_EQ(skb_headroom(first), NET_SKB_PAD + NET_IP_ALIGN);

	fill(1, 200);
	KT_EXPECT_EQ(napi_gro_frags(napi), GRO_HELD);
	KT_EXPECT_NULL(napi->skb);
	KT_EXPECT_EQ(napi->gro_list, first);
	KT_EXPECT_EQ(first->protocol, htons(ETH_P_TEST));
	// The Ethernet header has been taken off the 218 bytes, which leaves 4 + 200.
	KT_EXPECT_EQ(first->len, TEST_HLEN + 200);

	skbuff *second = fill(1, 300);
	KT_EXPECT_NE(second, first);
	KT_EXPECT_EQ(napi_gro_frags(napi), GRO_MERGED_FREE);
	/* Its fragments went to the held buffer; the empty buffer is the context's again. */
	KT_EXPECT_EQ(napi_get_frags(napi), second);
	KT_EXPECT_EQ(skb_headroom(second), NET_SKB_PAD + NET_IP_ALIGN);
	KT_EXPECT_EQ(second->len, 0u);
	KT_EXPECT_EQ(skb_shinfo(second)->frag_count, 0);
	KT_EXPECT_EQ(first->len, TEST_HLEN + 500);

	napi_gro_flush(napi, false);
	KT_ASSERT_EQ(nseen, 1);
	KT_EXPECT_EQ(seen[0].skb, first);
	KT_EXPECT_EQ(completions, 1);
	u8 tail[4];
	KT_ASSERT_EQ(skb_copy_bits(first, (int)first->len - 4, tail, 4), 0);
	// The second frame is 14 + 4 + 300 = 318 bytes long, so its last offsets are 314 to 317,
	// stored as 58 to 61.
	static const u8 expect[4] = { (u8)314, (u8)315, (u8)316, (u8)317 };
	KT_EXPECT_MEMEQ(tail, expect, 4);

	/* Fewer bytes than an Ethernet header: dropped with its pages, and the empty buffer stays the context's. */
	skbuff *runt = napi_get_frags(napi);
	page *pg = alloc_page(GFP_ATOMIC);
	// A second reference keeps the page readable after the drop. The count going from 2 to 1 shows
	// that the buffer's own reference was released once.
	get_page(pg);
	skb_fill_page_desc(runt, 0, pg, 0, 10);
	runt->len += 10;
	runt->data_len += 10;
	KT_EXPECT_EQ(napi_gro_frags(napi), GRO_DROP);
	KT_EXPECT_EQ(napi->skb, runt);
	KT_EXPECT_EQ(skb_headroom(runt), NET_SKB_PAD + NET_IP_ALIGN);
	KT_EXPECT_EQ(runt->len, 0u);
	KT_EXPECT_EQ(runt->data_len, 0u);
	KT_EXPECT_EQ(skb_shinfo(runt)->frag_count, 0);
	KT_EXPECT_EQ(pg->_count, 1);
	put_page(pg);
	KT_EXPECT_EQ(nseen, 1);
}

/* Drivers that poll hand their frames here; protocols register their merging. */
KTEST(gro, what_drivers_and_protocols_call_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(napi_gro_receive), OFFERED(napi_get_frags),       OFFERED(napi_gro_frags),
		OFFERED(napi_gro_flush),   OFFERED(dev_add_offload),      OFFERED(__dev_remove_offload),
		OFFERED(dev_remove_offload),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
