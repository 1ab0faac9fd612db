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

namespace {

constexpr u16 ETH_P_TEST = 0x88b5, ETH_P_OTHER = 0x88b6, ETH_P_ALL = 0x0003;

/* A handler that keeps what it was given, in arrival order. */
struct seen_rec {
	packet_type *pt;
	skbuff *skb;
	net_device *dev, *orig_dev;
	int refcount;
};
constexpr int SEEN = 16;
constinit seen_rec seen[SEEN];
constinit int nseen, ndelivered;

int keep(skbuff *skb, net_device *dev, packet_type *pt, net_device *orig_dev)
{
	if (nseen < SEEN)
		seen[nseen++] = {pt, skb, dev, orig_dev, skb->refcount};
	else
		kfree_skb(skb);
	return NET_RX_SUCCESS;
}

int count(skbuff *skb, net_device *, packet_type *, net_device *)
{
	ndelivered++;
	kfree_skb(skb);
	return NET_RX_SUCCESS;
}

void forget_seen()
{
	for (int i = 0; i < nseen; i++)
		kfree_skb(seen[i].skb);
	nseen = 0;
	ndelivered = 0;
}

struct pack_guard {
	packet_type *pts[4];
	int n = 0;
	void add(packet_type *pt)
	{
		rtnl_lock();
		dev_add_pack(pt);
		rtnl_unlock();
		pts[n++] = pt;
	}
	~pack_guard()
	{
		rtnl_lock();
		while (n)
			__dev_remove_pack(pts[--n]);
		rtnl_unlock();
		forget_seen();
	}
};

} // namespace

KTEST(net_rx, the_backlog_takes_1001_frames_and_a_run_delivers_its_budget)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	packet_type pt = {.type = htons(ETH_P_TEST), .func = count};
	pack_guard packs;
	packs.add(&pt);

	unsigned int dropped = softnet.dropped, squeeze = softnet.time_squeeze;
	int accepted = 0;
	for (int i = 0; i < 1001; i++)
		accepted += testnic::inject(n, testnic::rx_frame(n, ETH_P_TEST, 60)) == NET_RX_SUCCESS;
	KT_EXPECT_EQ(accepted, 1001);
	KT_EXPECT_EQ(testnic::inject(n, testnic::rx_frame(n, ETH_P_TEST, 60)), NET_RX_DROP);
	KT_EXPECT_EQ(softnet.dropped, dropped + 1);
	KT_EXPECT_EQ(n->dev->rx_dropped, 1);

	/* The backlog's weight of 64 divides the budget of 300 unevenly: a run stops after 320. */
	testnic::run_rx();
	KT_EXPECT_EQ(ndelivered, 320);
	KT_EXPECT_EQ(softnet.time_squeeze, squeeze + 1);
	while (!list_empty(&softnet.poll_list))
		testnic::run_rx();
	KT_EXPECT_EQ(ndelivered, 1001);
	KT_EXPECT_FALSE(test_bit(NAPI_STATE_SCHED, &softnet.backlog.state));
	KT_EXPECT_EQ(skb_queue_len(&softnet.input_pkt_queue), 0u);
	testnic::remove(n);
}

KTEST(net_rx, full_polls_take_turns_and_a_short_poll_completes)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	cfg.weight = 16;
	testnic::nic *a = testnic::add(cfg, true), *b = testnic::add(cfg, true);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	packet_type pt = {.type = htons(ETH_P_TEST), .func = count};
	pack_guard packs;
	packs.add(&pt);

	for (int i = 0; i < 40; i++)
		testnic::queue_rx(a, testnic::rx_frame(a, ETH_P_TEST, 60));
	for (int i = 0; i < 20; i++)
		testnic::queue_rx(b, testnic::rx_frame(b, ETH_P_TEST, 60));
	/* a 16, b 16, a 16, b 4 (done), a 8 (done). */
	testnic::run_rx();
	KT_EXPECT_EQ(ndelivered, 60);
	KT_EXPECT_EQ(a->polls, 3);
	KT_EXPECT_EQ(b->polls, 2);
	KT_EXPECT_TRUE(list_empty(&softnet.poll_list));
	KT_EXPECT_FALSE(test_bit(NAPI_STATE_SCHED, &a->napi.state));

	/* Enough to outlast the budget: each full poll moves behind the other. */
	unsigned int squeeze = softnet.time_squeeze;
	for (int i = 0; i < 400; i++) {
		testnic::queue_rx(a, testnic::rx_frame(a, ETH_P_TEST, 60));
		testnic::queue_rx(b, testnic::rx_frame(b, ETH_P_TEST, 60));
	}
	ndelivered = 0;
	testnic::run_rx();
	KT_EXPECT_EQ(ndelivered, 19 * 16);
	KT_EXPECT_EQ(softnet.time_squeeze, squeeze + 1);
	KT_EXPECT_EQ(a->polls - 3, 10);
	KT_EXPECT_EQ(b->polls - 2, 9);
	while (!list_empty(&softnet.poll_list))
		testnic::run_rx();
	testnic::remove(a);
	testnic::remove(b);
}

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
	KT_EXPECT_EQ(dev_forward_skb(n->dev, skb), NET_RX_SUCCESS);
	testnic::run_rx();
	KT_ASSERT_EQ(nseen, 1);
	KT_EXPECT_EQ(seen[0].skb->pkt_type, PACKET_HOST);
	KT_EXPECT_EQ(seen[0].skb->mark, 0u);
	KT_EXPECT_EQ(seen[0].skb->iif, n->dev->ifindex);
	KT_EXPECT_EQ(seen[0].skb->len, 1500u + 4);
	testnic::remove(n);
}
