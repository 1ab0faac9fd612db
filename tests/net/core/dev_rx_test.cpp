/* The receive path through the test card: backlog, polling contexts, taps, handlers and hooks. */
#include <net/sock.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/kernel.h>
#include "tests/ktest/log_text.h"
#include "tests/net/test_nic.h"

#include "tests/mm/zone_fixture.h"
#include "tests/net/core/dev_rx_fixture.h"

using namespace rxt;

KTEST(net_rx, taps_share_the_buffer_newest_first_and_the_handler_gets_it_last)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true), *other = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	KT_ASSERT_NOT_NULL(other);
	/* No tap and no handler: dropped and counted. */
	int before = n->dev->rx_dropped;
	KT_EXPECT_EQ(netif_receive_skb(testnic::rx_frame(n, ETH_P_OTHER, 60)), NET_RX_DROP);
	KT_EXPECT_EQ(n->dev->rx_dropped, before + 1);

	packet_type tap1 = {.type = htons(ETH_P_ALL), .func = keep};
	packet_type tap2 = {.type = htons(ETH_P_ALL), .func = keep};
	packet_type elsewhere = {.type = htons(ETH_P_ALL), .dev = other->dev, .func = keep};
	packet_type handler = {.type = htons(ETH_P_TEST), .func = keep};
	pack_guard packs;
	packs.add(&tap1);
	packs.add(&elsewhere);
	packs.add(&tap2);
	packs.add(&handler);

	skbuff *skb = testnic::rx_frame(n, ETH_P_TEST, 60);
	unsigned int processed = softnet.processed;
	KT_EXPECT_EQ(netif_receive_skb(skb), NET_RX_SUCCESS);
	KT_EXPECT_EQ(softnet.processed, processed + 1);
	KT_ASSERT_EQ(nseen, 3);
	KT_EXPECT_EQ(seen[0].pt, &tap2);
	KT_EXPECT_EQ(seen[1].pt, &tap1);
	KT_EXPECT_EQ(seen[2].pt, &handler);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(seen[i].skb, skb);
	KT_EXPECT_EQ(seen[0].refcount, 2);
	KT_EXPECT_EQ(seen[2].refcount, 3);
	KT_EXPECT_EQ(seen[2].orig_dev, n->dev);

	/* A protocol nobody handles still reaches the taps, the last of them owning the buffer. */
	forget_seen();
	KT_EXPECT_EQ(netif_receive_skb(testnic::rx_frame(n, ETH_P_OTHER, 60)), NET_RX_SUCCESS);
	KT_EXPECT_EQ(nseen, 2);
	testnic::remove(n);
	testnic::remove(other);
}

namespace {

constinit net_device *hook_target;
constinit int hook_result, hook_calls;

int hook(skbuff **pskb)
{
	hook_calls++;
	if (hook_result == RX_HANDLER_CONSUMED) {
		kfree_skb(*pskb);
		return RX_HANDLER_CONSUMED;
	}
	if (hook_result == RX_HANDLER_ANOTHER) {
		(*pskb)->dev = hook_target;
	}
	return hook_result;
}

int other_hook(skbuff **) { return RX_HANDLER_PASS; }

} // namespace

KTEST(net_rx, a_receive_hook_consumes_redirects_or_narrows_delivery)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true), *upper = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	KT_ASSERT_NOT_NULL(upper);
	hook_target = upper->dev;
	packet_type any = {.type = htons(ETH_P_TEST), .func = keep};
	packet_type on_n = {.type = htons(ETH_P_TEST), .dev = n->dev, .func = keep};
	packet_type on_upper = {.type = htons(ETH_P_TEST), .dev = upper->dev, .func = keep};
	pack_guard packs;
	packs.add(&any);
	packs.add(&on_n);
	packs.add(&on_upper);

	rtnl_lock();
	KT_EXPECT_EQ(netdev_rx_handler_register(n->dev, hook, nullptr), 0);
	KT_EXPECT_EQ(netdev_rx_handler_register(n->dev, other_hook, nullptr), -EBUSY);
	rtnl_unlock();
	KT_EXPECT_EQ(reinterpret_cast<void *>(n->dev->rx_handler), reinterpret_cast<void *>(hook));

	static constexpr struct {
		int result, ret, passes;
		bool any, on_n, on_upper;
	} cases[] = {
		{RX_HANDLER_CONSUMED, NET_RX_SUCCESS, 1, false, false, false},
		/* The new device's pass still offers the frame to handlers of the arrival device. */
		{RX_HANDLER_ANOTHER, NET_RX_SUCCESS, 2, true, true, true},
		{RX_HANDLER_EXACT, NET_RX_SUCCESS, 1, false, true, false},
		{RX_HANDLER_PASS, NET_RX_SUCCESS, 1, true, true, false},
	};
	for (const auto &c : cases) {
		hook_result = c.result;
		unsigned int processed = softnet.processed;
		KT_EXPECT_EQ(netif_receive_skb(testnic::rx_frame(n, ETH_P_TEST, 60)), c.ret);
		KT_EXPECT_EQ(softnet.processed - processed, unsigned(c.passes));
		bool got_any = false, got_n = false, got_upper = false;
		for (int i = 0; i < nseen; i++) {
			got_any |= seen[i].pt == &any;
			got_n |= seen[i].pt == &on_n;
			got_upper |= seen[i].pt == &on_upper;
		}
		KT_EXPECT_EQ(got_any, c.any);
		KT_EXPECT_EQ(got_n, c.on_n);
		KT_EXPECT_EQ(got_upper, c.on_upper);
		forget_seen();
	}

	rtnl_lock();
	netdev_rx_handler_unregister(n->dev);
	rtnl_unlock();
	KT_EXPECT_NULL(reinterpret_cast<void *>(n->dev->rx_handler));
	testnic::remove(n);
	testnic::remove(upper);
}

KTEST(net_rx, reserve_frames_skip_the_taps_and_carry_only_the_core_protocols)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	packet_type tap = {.type = htons(ETH_P_ALL), .func = keep};
	packet_type ipv6 = {.type = htons(0x86dd), .func = keep};
	packet_type test = {.type = htons(ETH_P_TEST), .func = keep};
	pack_guard packs;
	packs.add(&tap);
	packs.add(&ipv6);
	packs.add(&test);

	int saved = memalloc_socks;
	memalloc_socks = 1;
	skbuff *skb = testnic::rx_frame(n, 0x86dd, 60);
	skb->pfmemalloc = 1;
	KT_EXPECT_EQ(netif_receive_skb(skb), NET_RX_SUCCESS);
	KT_EXPECT_EQ(nseen, 1);
	KT_EXPECT_EQ(seen[0].pt, &ipv6);
	forget_seen();
	skb = testnic::rx_frame(n, ETH_P_TEST, 60);
	skb->pfmemalloc = 1;
	int dropped = n->dev->rx_dropped;
	KT_EXPECT_EQ(netif_receive_skb(skb), NET_RX_DROP);
	KT_EXPECT_EQ(nseen, 0);
	KT_EXPECT_EQ(n->dev->rx_dropped, dropped + 1);
	memalloc_socks = saved;

	/* The same frame from ordinary memory reaches the tap and the handler. */
	skb = testnic::rx_frame(n, ETH_P_TEST, 60);
	KT_EXPECT_EQ(netif_receive_skb(skb), NET_RX_SUCCESS);
	KT_EXPECT_EQ(nseen, 2);
	testnic::remove(n);
}

KTEST(net_rx, removing_a_handler_never_added_says_so)
{
	testnic::irqs_on irqs;
	packet_type pt = {.type = htons(ETH_P_TEST), .func = count};
	char text[64];
	snprintf(text, sizeof(text), "dev_remove_pack: %p not found\n", static_cast<void *>(&pt));
	u64 mark = ring_mark();
	rtnl_lock();
	dev_remove_pack(&pt);
	rtnl_unlock();
	KT_EXPECT_TRUE(ring_logged_since(mark, text));
	KT_EXPECT_EQ(newest_level(), 4u);
}

KTEST(net_rx, a_forwarded_frame_enters_as_received_unless_the_device_cannot_take_it)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, false);
	KT_ASSERT_NOT_NULL(n);
	packet_type pt = {.type = htons(ETH_P_TEST), .func = keep};
	pack_guard packs;
	packs.add(&pt);

	/* Down, then too long for the MTU: dropped and counted. */
	KT_EXPECT_EQ(dev_forward_skb(n->dev, testnic::frame(n, ETH_P_TEST, 60)), NET_RX_DROP);
	rtnl_lock();
	dev_open(n->dev);
	rtnl_unlock();
	KT_EXPECT_EQ(dev_forward_skb(n->dev, testnic::frame(n, ETH_P_TEST, 1500 + 14 + 4 + 1)), NET_RX_DROP);
	KT_EXPECT_EQ(n->dev->rx_dropped, 2);

	skbuff *skb = testnic::frame(n, ETH_P_TEST, 1500 + 14 + 4);
	skb->iif = 9;
	skb->mark = 7;
	/* The reassembled original a tracked fragment points at, with a reference of the test's own. */
	skbuff *reasm = testnic::frame(n, ETH_P_TEST, 60);
	KT_ASSERT_NOT_NULL(reasm);
	atomic_add_return(1, &reasm->refcount);
	skb->conntrack_reasm = reasm;
	KT_EXPECT_EQ(dev_forward_skb(n->dev, skb), NET_RX_SUCCESS);
	testnic::run_rx();
	KT_ASSERT_EQ(nseen, 1);
	KT_EXPECT_EQ(seen[0].skb->pkt_type, PACKET_HOST);
	KT_EXPECT_EQ(seen[0].skb->mark, 0u);
	KT_EXPECT_EQ(seen[0].skb->iif, n->dev->ifindex);
	KT_EXPECT_EQ(seen[0].skb->len, 1500u + 4);
	KT_EXPECT_NULL(seen[0].skb->conntrack_reasm);
	KT_EXPECT_EQ(reasm->refcount, 1);
	kfree_skb(reasm);
	testnic::remove(n);
}

namespace {

/* A frame of 60 linear bytes and one page of 100 whose page a sender still owns. */
skbuff *with_user_page(skbuff *skb, ubuf_completion *uarg)
{
	page *pg = alloc_page(GFP_KERNEL);
	if (!pg)
		return skb;
	skb_fill_page_desc(skb, 0, pg, 0, 100);
	skb->len += 100;
	skb->data_len += 100;
	skb->mem_charge += 100;
	skb_shinfo(skb)->tx_flags |= TXF_ZEROCOPY;
	skb_shinfo(skb)->destructor_arg = uarg;
	return skb;
}

int forward(testnic::nic *n, skbuff *skb) { return dev_forward_skb(n->dev, skb); }
int receive(testnic::nic *, skbuff *skb) { return netif_receive_skb(skb); }

} // namespace

KTEST(net_rx, a_frame_whose_user_pages_cannot_be_copied_is_dropped_and_counted)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	packet_type pt = {.type = htons(ETH_P_TEST), .func = keep};
	pack_guard packs;
	packs.add(&pt);
	static ubuf_completion uarg = {nullptr};
	/* Forwarded, and at its last handler. */
	const struct {
		skbuff *(*make)(testnic::nic *, u16, unsigned int);
		int (*pass)(testnic::nic *, skbuff *);
	} cases[] = {
		{[](testnic::nic *c, u16 p, unsigned int l) { return testnic::frame(c, p, l); }, forward},
		{testnic::rx_frame, receive},
	};
	for (const auto &c : cases) {
		skbuff *skb = with_user_page(c.make(n, ETH_P_TEST, 60), &uarg);
		KT_ASSERT_EQ(skb_shinfo(skb)->frag_count, 1);
		int dropped = n->dev->rx_dropped;
		int rc;
		{
			/* No free page: the private copy cannot be made. */
			isolated_zone iz;
			rc = c.pass(n, skb);
		}
		KT_EXPECT_EQ(rc, NET_RX_DROP);
		KT_EXPECT_EQ(n->dev->rx_dropped, dropped + 1);
		testnic::run_rx();
		KT_EXPECT_EQ(nseen, 0);
	}
	testnic::remove(n);
}
