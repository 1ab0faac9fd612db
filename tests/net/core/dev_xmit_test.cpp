/* The transmit path through pfifo_fast and queue-less test cards: requeues, stops, offloads, taps. */
#include <net/sch_generic.h>
#include <net/sock.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/net_utils.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include "tests/ktest/log_text.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/net/test_nic.h"
#include "tests/ktest/irqs_on.h"

namespace {

constexpr u16 ETH_P_TEST = 0x88b5, ETH_P_IP = 0x0800, ETH_P_IPV6 = 0x86dd;

// The tag lands in byte 14 of the sent frame, the first one behind the 14-byte Ethernet header, so
// a test can read the order of frames back from log[i].bytes[14]. The length counts that header.
// What comes back is the queueing verdict on a device with a discipline, and the direct transmit
// result on a queue-less one.
int send(testnic::nic *n, u8 tag, unsigned int len = 60)
{
	return dev_queue_xmit(testnic::frame(n, ETH_P_TEST, len, tag));
}

// Looked up afresh on each call, because closing and opening a device changes the discipline its
// queue points to. Queue 0 is the one these tests send on.
qdisc *root_of(testnic::nic *n) { return netdev_get_tx_queue(n->dev, 0)->qdisc; }

} // namespace

KTEST(net_xmit, a_busy_driver_keeps_one_frame_requeued_and_the_rest_wait_in_order)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	KT_ASSERT_STREQ(root_of(n)->ops->id, "pfifo_fast");

	KT_EXPECT_EQ(send(n, 1), NET_XMIT_SUCCESS);
	KT_ASSERT_EQ(n->xmits, 1);
	KT_EXPECT_EQ(n->log[0].bytes[14], 1);

	// The refusal has to outlast all three sends, so it is lifted by hand below; the segmentation
	// test uses 1 instead, for a single refusal.
	n->busy = -1;
	for (u8 tag = 2; tag <= 4; tag++)
		KT_EXPECT_EQ(send(n, tag), NET_XMIT_SUCCESS);
	KT_EXPECT_EQ(n->xmits, 1);
	KT_EXPECT_GE(n->refused, 1);
	// Frame 2 was taken off the discipline, refused and parked in gso_skb, while 3 and 4 never
	// left. The length of 3 therefore counts the parked frame as well as the two waiting ones.
	KT_EXPECT_NOT_NULL(root_of(n)->gso_skb);
	KT_EXPECT_EQ(qdisc_qlen(root_of(n)), 3u);

	/* The requeue asked NET_TX for another run; now the driver takes them all, in order. */
	n->busy = 0;
	// Runs until no discipline is scheduled any more, so that the check does not depend on how
	// many NET_TX passes the backlog takes.
	while (softnet.output_queue)
		testnic::run_tx();
	KT_ASSERT_EQ(n->xmits, 4);
	// Frame 1 is log[0], so entry i must carry tag i + 1. If the parked frame were put behind the
	// others, log[1] would show 3 instead of 2.
	for (int i = 1; i < 4; i++)
		KT_EXPECT_EQ(n->log[i].bytes[14], i + 1);
	KT_EXPECT_EQ(qdisc_qlen(root_of(n)), 0u);
	testnic::remove(n);
}

KTEST(net_xmit, a_stopped_queue_holds_frames_until_the_driver_wakes_it)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	netif_stop_queue(n->dev);
	// A stopped queue is no error for the sender: the discipline takes the frame and reports
	// success, and only the driver is left out.
	KT_EXPECT_EQ(send(n, 1), NET_XMIT_SUCCESS);
	KT_EXPECT_EQ(send(n, 2), NET_XMIT_SUCCESS);
	KT_EXPECT_EQ(n->xmits, 0);
	KT_EXPECT_EQ(qdisc_qlen(root_of(n)), 2u);

	// Waking only schedules the discipline; the frames reach the driver in the NET_TX runs that
	// follow.
	netif_wake_queue(n->dev);
	while (softnet.output_queue)
		testnic::run_tx();
	KT_ASSERT_EQ(n->xmits, 2);
	KT_EXPECT_EQ(n->log[1].bytes[14], 2);

	/* A driver stopping after each frame sends one per wake-up. */
	n->stop_each = true;
	// Frame 3 goes straight out and the driver then stops the queue, so frame 4 stays behind: two
	// earlier frames and this one make 3. The device is removed with frame 4 still waiting.
	KT_EXPECT_EQ(send(n, 3), NET_XMIT_SUCCESS);
	KT_EXPECT_EQ(send(n, 4), NET_XMIT_SUCCESS);
	KT_EXPECT_EQ(n->xmits, 3);
	testnic::remove(n);
}

KTEST(net_xmit, the_watchdog_calls_tx_timeout_for_a_queue_stopped_too_long)
{
	kt_expect_warning("dev_watchdog");
	testnic::irqs_on irqs;
	testnic::config cfg;
	cfg.watchdog_timeo = 100;
	testnic::nic *n = testnic::add(cfg, true);
	KT_ASSERT_NOT_NULL(n);
	KT_EXPECT_EQ(send(n, 1), NET_XMIT_SUCCESS);
	netif_stop_queue(n->dev);
	u64 mark = ring_mark();
	// Waits far beyond the limit of 100 set above, since the watchdog finds the stopped queue only
	// when its own timer next runs. It may run more than once in that time, hence the checks for
	// at least one timeout.
	tickt::spin_until(get_jiffies_64() + 2 * HZ + 200);
	KT_EXPECT_GE(n->timeouts, 1);
	KT_EXPECT_GE(netdev_get_tx_queue(n->dev, 0)->trans_timeout, 1ul);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NETDEV WATCHDOG: tnic"));
	testnic::remove(n);
}

KTEST(net_xmit, queueless_devices_send_at_once_refuse_when_down_and_stop_dead_loops)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	cfg.queueless = true;
	// Long enough to pass the nesting limit by one: the sends on stack[0] to stack[10] are let
	// through, and the twelfth, on stack[11], is refused.
	constexpr int LEVELS = 12;
	testnic::nic *stack[LEVELS];
	for (auto &s : stack) {
		s = testnic::add(cfg, true);
		KT_ASSERT_NOT_NULL(s);
	}
	// A discipline without an enqueue function is what selects the direct path: the frame reaches
	// the driver inside dev_queue_xmit, with no NET_TX run needed before xmits is checked.
	KT_EXPECT_TRUE(root_of(stack[0])->enqueue == nullptr);
	KT_EXPECT_EQ(send(stack[0], 1), NETDEV_TX_OK);
	KT_EXPECT_EQ(stack[0]->xmits, 1);

	/* Closed, the device's queue has the noop discipline; the queue-less path itself refuses a device not up. */
	rtnl_lock();
	dev_close(stack[0]->dev);
	rtnl_unlock();
	KT_EXPECT_EQ(send(stack[0], 2), NET_XMIT_CN);
	rtnl_lock();
	dev_open(stack[0]->dev);
	rtnl_unlock();
	// Clearing only the flag leaves the queue-less discipline in place, so the frame gets as far
	// as that path's own check. dev_close would bring in the noop discipline and end in
	// NET_XMIT_CN again.
	stack[0]->dev->flags &= ~IFF_UP;
	KT_EXPECT_EQ(send(stack[0], 2), -ENETDOWN);
	stack[0]->dev->flags |= IFF_UP;
	KT_EXPECT_EQ(stack[0]->xmits, 1);

	/* Eleven transmissions nested in the first: the last is refused. */
	for (int i = 0; i + 1 < LEVELS; i++)
		stack[i]->lower = stack[i + 1]->dev;
	char text[80];
	snprintf(text, sizeof(text), "Dead loop on virtual device %s, fix it urgently!\n", stack[LEVELS - 1]->dev->name);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(send(stack[0], 3), NETDEV_TX_OK);
	// Each card keeps the result of its nested send in lower_result and does not pass it up. The
	// error thus shows on stack[10], which sent to the refused stack[11], while stack[9] and the
	// outermost caller see success.
	KT_EXPECT_EQ(stack[LEVELS - 2]->lower_result, -ENETDOWN);
	KT_EXPECT_EQ(stack[LEVELS - 3]->lower_result, NETDEV_TX_OK);
	KT_EXPECT_EQ(stack[LEVELS - 1]->xmits, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, text));
	// The depth count has to be unwound after a refusal too; anything left over would shorten the
	// nesting allowed to later sends.
	KT_EXPECT_EQ(xmit_recursion, 0);

	/* A device that sends to itself meets its own transmit lock. */
	stack[0]->lower = stack[0]->dev;
	// Here the nesting is only two deep, so the depth limit is not what stops it. The nested send
	// finds the queue's lock already owned by this CPU, and has to give up rather than wait for
	// itself.
	snprintf(text, sizeof(text), "Dead loop on virtual device %s, fix it urgently!\n", stack[0]->dev->name);
	mark = ring_mark();
	KT_EXPECT_EQ(send(stack[0], 4), NETDEV_TX_OK);
	KT_EXPECT_EQ(stack[0]->lower_result, -ENETDOWN);
	KT_EXPECT_TRUE(ring_logged_since(mark, text));
	// An owner of -1 means that nobody holds the lock. The outer send must have released it in
	// spite of the refusal inside.
	KT_EXPECT_EQ(netdev_get_tx_queue(stack[0]->dev, 0)->xmit_lock_owner, -1);
	for (auto s : stack)
		testnic::remove(s);
}

namespace {

/* A segmentation handler for the test EtherType: SEGS pieces of the payload, or out of memory. */
constexpr int SEGS = 3;
// Makes test_segment fail on request. The test that sets it clears it again, as it outlives the
// test.
constinit bool segs_fail;

skbuff *test_segment(skbuff *skb, netdev_features_t)
{
	if (segs_fail)
		return ERR_PTR<skbuff>(-ENOMEM);
	/* skb->data is at the network header; each piece gets the MAC header again. */
	unsigned int mac = unsigned(skb->data - skb->mac_header);
	// The length no longer includes the MAC header, so gso_frame's 314 bytes give 300 / 3 = 100
	// for each piece. The payload must be a multiple of SEGS, as a remainder would not be copied.
	unsigned int payload = skb->len / SEGS;
	// The link always points at the slot the next piece goes into, first the head and then the
	// previous piece's next, which keeps the list in payload order without a special case for the
	// first piece.
	skbuff *first = nullptr, **link = &first;
	for (int i = 0; i < SEGS; i++) {
		skbuff *seg = alloc_skb(NET_SKB_PAD + mac + payload, GFP_ATOMIC);
		skb_reserve(seg, NET_SKB_PAD);
		memcpy(skb_put(seg, mac), skb->mac_header, mac);
		u8 *p = skb_put(seg, payload);
		memcpy(p, skb->data + i * payload, payload);
		// Marks the piece in its first payload byte, which is byte 14 of the frame, so the
		// driver's log shows 0x10, 0x11 and 0x12 in order.
		p[0] = u8(0x10 + i);
		seg->dev = skb->dev;
		seg->protocol = skb->protocol;
		*link = seg;
		link = &seg->next;
	}
	return first;
}

int test_send_check(skbuff *) { return 0; }

// Defining this registers nothing. The segmentation test links it into offload_base and takes it
// out again to show both outcomes.
packet_offload test_offload = {
	.type = htons(ETH_P_TEST),
	.callbacks = {.gso_segment = test_segment, .gso_send_check = test_send_check},
};

/* A segmentation frame on the lock-held path the discipline's drain uses. */
int hard_xmit(testnic::nic *n, skbuff *skb)
{
	netdev_queue *txq = netdev_get_tx_queue(n->dev, 0);
	local_bh_disable();
	// Only the owner field is written, which makes CPU 0 appear as the lock's holder for the call.
	// Bottom halves are off meanwhile, as they are on the drain path, so NET_TX cannot run here
	// and meet that owner.
	txq->xmit_lock_owner = 0;
	// With NETDEV_TX_BUSY the buffer stays the caller's, to be passed in again; with NETDEV_TX_OK
	// it is gone, whether sent or dropped.
	int rc = dev_hard_start_xmit(skb, n->dev, txq);
	txq->xmit_lock_owner = -1;
	local_bh_enable();
	return rc;
}

skbuff *gso_frame(testnic::nic *n)
{
	// The 14-byte header and three payloads of 100 bytes, matching gso_size and SEGS. There is no
	// IP header, so network and transport header both sit at 14.
	skbuff *skb = testnic::frame(n, ETH_P_TEST, 14 + 3 * 100);
	skb_set_network_header(skb, 14);
	skb_set_transport_header(skb, 14);
	skb->ip_summed = CHECKSUM_PARTIAL;
	// Counted from the start of the buffer and not from the frame's data, hence the headroom in
	// the sum.
	skb->csum_start = u16(skb_headroom(skb) + 14);
	skb_shinfo(skb)->gso_size = 100;
	skb_shinfo(skb)->gso_segs = SEGS;
	skb_shinfo(skb)->gso_type = 1; /* TCPv4 */
	return skb;
}

} // namespace

KTEST(net_xmit, software_segments_go_out_in_order_and_a_busy_driver_keeps_the_rest)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	// Without NETIF_F_TSO a frame of TCPv4 segmentation type has to be cut up in software. Setting
	// that one bit later is enough to let it through whole.
	cfg.features = NETIF_F_SG | NETIF_F_HW_CSUM;
	testnic::nic *n = testnic::add(cfg, true);
	KT_ASSERT_NOT_NULL(n);
	list_add(&test_offload.list, &offload_base);

	KT_EXPECT_EQ(hard_xmit(n, gso_frame(n)), NETDEV_TX_OK);
	KT_ASSERT_EQ(n->xmits, 3);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(n->log[i].bytes[14], 0x10 + i);

	/* Busy on the second: the second and third stay on the buffer for the requeue. */
	skbuff *skb = gso_frame(n);
	// Together these let the first piece pass, refuse the second once and then accept again, so
	// the refusal falls in the middle of the list.
	n->busy = 1;
	n->accept_first = 1;
	KT_EXPECT_EQ(hard_xmit(n, skb), NETDEV_TX_BUSY);
	KT_EXPECT_EQ(n->xmits, 4);
	KT_ASSERT_NOT_NULL(skb->next);
	KT_EXPECT_EQ(skb->next->data[14], 0x11);
	KT_ASSERT_NOT_NULL(skb->next->next);
	KT_EXPECT_NULL(skb->next->next->next);
	// The same buffer goes in again with its two remaining pieces. They are sent as they are,
	// without cutting the frame anew: the count rises from 4 to 6, where a second segmentation
	// would give 7.
	KT_EXPECT_EQ(hard_xmit(n, skb), NETDEV_TX_OK);
	KT_ASSERT_EQ(n->xmits, 6);
	KT_EXPECT_EQ(n->log[4].bytes[14], 0x11);
	KT_EXPECT_EQ(n->log[5].bytes[14], 0x12);

	/* A device with the offload gets the frame whole. */
	n->dev->features |= NETIF_F_TSO;
	KT_EXPECT_EQ(hard_xmit(n, gso_frame(n)), NETDEV_TX_OK);
	KT_EXPECT_EQ(n->xmits, 7);
	KT_EXPECT_EQ(n->log[6].len, 314u);
	n->dev->features &= ~NETIF_F_TSO;

	/* Out of memory while segmenting: not sent, not retried, and counted as the device's drop. */
	segs_fail = true;
	unsigned long dropped = n->dev->stats.tx_dropped;
	// The result is NETDEV_TX_OK although nothing was sent, because NETDEV_TX_BUSY would make the
	// caller keep and requeue a buffer that has been dropped.
	KT_EXPECT_EQ(hard_xmit(n, gso_frame(n)), NETDEV_TX_OK);
	KT_EXPECT_EQ(n->xmits, 7);
	KT_EXPECT_EQ(n->dev->stats.tx_dropped, dropped + 1);
	segs_fail = false;

	/* Nobody to segment it: the same. */
	list_del(&test_offload.list);
	KT_EXPECT_EQ(hard_xmit(n, gso_frame(n)), NETDEV_TX_OK);
	KT_EXPECT_EQ(n->dev->stats.tx_dropped, dropped + 2);
	testnic::remove(n);
}

/*
 * The discipline counts the headers each segment repeats, but only from
 * headers it can read: a packet socket's segmentation frame comes with its
 * segments uncounted and no transport header.
 */
KTEST(net_xmit, a_segmentation_frame_counts_its_repeated_headers_only_where_they_lie_in_the_data)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	// The segmentation bits, with the robust one for the SKB_GSO_DODGY cases, let every frame pass
	// whole. That is why each case adds exactly one transmission.
	cfg.features = NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_TSO | NETIF_F_UFO | netif_f(NETIF_F_GSO_ROBUST_BIT);
	testnic::nic *n = testnic::add(cfg, true);
	KT_ASSERT_NOT_NULL(n);
	constexpr int NONE = -1;
	static constexpr struct {
		u16 gso_type;
		// Zero stands for uncounted segments, and then nothing is added even where the transport
		// header is readable, as the fifth case shows.
		u16 segs;
		int transport; /* offset from the MAC header; NONE: never set */
		// Bytes charged on top of the frame's 100. The first segment's headers are already in the
		// frame, so three segments repeat them twice: 34 + 20 bytes of headers give 108, and 34 +
		// 8 give 84.
		unsigned int extra;
	} cases[] = {
		{SKB_GSO_TCPV4, 3, 34, 2 * (34 + 20)}, /* data offset 5 */
		{SKB_GSO_UDP, 3, 34, 2 * (34 + 8)},
		{SKB_GSO_TCPV4 | SKB_GSO_DODGY, 0, NONE, 0},
		{SKB_GSO_UDP | SKB_GSO_DODGY, 3, NONE, 0},
		{SKB_GSO_TCPV4 | SKB_GSO_DODGY, 0, 34, 0},
		{SKB_GSO_TCPV4 | SKB_GSO_DODGY, 3, 96, 0}, /* its data offset would lie past the data */
	};
	for (const auto &c : cases) {
		skbuff *skb = testnic::frame(n, ETH_P_TEST, 100);
		KT_ASSERT_NOT_NULL(skb);
		if (c.transport != NONE) {
			skb_set_transport_header(skb, c.transport);
			// The high half of byte 12 is the TCP data offset in 32-bit words, so 0x50 means a
			// header of 20 bytes.
			skb->transport_header[12] = 0x50;
		}
		KT_ASSERT_GE(skb_tailroom(skb), 9);
		// With the transport header at 96, its byte 12 is byte 108 of the frame, which is tail[8]
		// behind 100 bytes of data. This overwrites the 0x50 with a data offset of 15 words, so
		// code that read past the data would add 2 * (96 + 60) bytes.
		skb->tail[8] = 0xf0;
		skb->ip_summed = CHECKSUM_UNNECESSARY;
		skb_shinfo(skb)->gso_size = 40;
		skb_shinfo(skb)->gso_segs = c.segs;
		skb_shinfo(skb)->gso_type = c.gso_type;
		u64 bytes = root_of(n)->bstats.bytes;
		int xmits = n->xmits;
		KT_EXPECT_EQ(dev_queue_xmit(skb), NET_XMIT_SUCCESS);
		KT_EXPECT_EQ(n->xmits, xmits + 1);
		KT_EXPECT_EQ(root_of(n)->bstats.bytes - bytes, u64(100 + c.extra));
	}
	testnic::remove(n);
}

/* A segmentation buffer the software checksum cannot serve names the device's and its socket's capabilities. */
KTEST(net_xmit, a_bad_offload_warning_names_the_sockets_route_capabilities)
{
	kt_expect_warning("net/core/dev");
	testnic::irqs_on irqs;
	testnic::config cfg;
	cfg.features = NETIF_F_SG | NETIF_F_HW_CSUM;
	testnic::nic *n = testnic::add(cfg, true);
	KT_ASSERT_NOT_NULL(n);
	/* Only the capabilities are read of the owner. */
	alignas(8) static char owner_mem[sizeof(sock)];
	// Plain zeroed memory that was never set up as a socket, so nothing here may use it as more
	// than a place to read route_caps from.
	sock *owner = reinterpret_cast<sock *>(owner_mem);
	owner->route_caps = 0x12345;

	static constexpr struct {
		bool owned;
		unsigned long long sk_caps;
	} cases[] = {{true, 0x12345}, {false, 0}};
	for (const auto &c : cases) {
		skbuff *skb = gso_frame(n);
		if (c.owned)
			skb->sk = owner;
		char want[160];
		snprintf(want, sizeof(want),
			 ": caps=(0x%016llx, 0x%016llx) len=314 data_len=0 gso_size=100 gso_type=1 ip_summed=3\n",
			 (unsigned long long)n->dev->features, c.sk_caps);
		net_ratelimit_state.printed = 0; /* earlier messages of the suite leave the burst to this one */
		u64 mark = ring_mark();
		// A refused buffer is not consumed, so each round frees its own.
		KT_EXPECT_EQ(skb_checksum_help(skb), -EINVAL);
		KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/net/core/dev:2157 "));
		KT_EXPECT_TRUE(ring_logged_since(mark, want));
		// Detached before the free, so that releasing the buffer has no dealings with the memory
		// posing as its socket.
		skb->sk = nullptr;
		kfree_skb(skb);
	}
	testnic::remove(n);
}

KTEST(net_xmit, a_vlan_tag_without_insertion_offload_is_written_after_the_addresses)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	skbuff *skb = testnic::frame(n, ETH_P_TEST, 60);
	skb->vlan_tci = 0x1000 | 0x0123;
	// The 12 bytes of the two addresses are saved now, because inserting the tag moves them and
	// the buffer is gone after the send.
	u8 head[12];
	memcpy(head, skb->data, 12);
	KT_EXPECT_EQ(hard_xmit(n, skb), NETDEV_TX_OK);
	KT_ASSERT_EQ(n->xmits, 1);
	KT_EXPECT_EQ(n->log[0].len, 64u);
	KT_EXPECT_EQ(n->log[0].protocol, htons(0x8100));
	KT_EXPECT_MEMEQ(n->log[0].bytes, head, 12);
	// The four tag bytes make the frame 64 long and push the old EtherType from offset 12 to 16.
	// The 0x1000 bit of vlan_tci does not go out: the tag reads 0x0123.
	static constexpr u8 tag[6] = {0x81, 0x00, 0x01, 0x23, 0x88, 0xb5};
	KT_EXPECT_MEMEQ(n->log[0].bytes + 12, tag, 6);
	testnic::remove(n);
}

namespace {

/* The one's-complement sum as RFC 1071 defines it, over big-endian 16-bit words. */
u16 rfc1071(const u8 *p, unsigned int len)
{
	u32 sum = 0;
	for (unsigned int i = 0; i + 1 < len; i += 2)
		sum += u32(p[i]) << 8 | p[i + 1];
	// An odd last byte counts as the high half of a word whose low half is zero.
	if (len & 1)
		sum += u32(p[len - 1]) << 8;
	// One fold can carry again, hence the loop: 0x1ffff becomes 0x10000, and only the second pass
	// gives 0x0001.
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return u16(~sum);
}

} // namespace

KTEST(net_xmit, a_partial_checksum_is_left_to_a_device_that_can_and_done_otherwise)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	// This bit covers IPv4 alone, so the same partial checksum is left to the device in the first
	// case and has to be computed before the driver sees the frame in the second.
	cfg.features = NETIF_F_IP_CSUM;
	testnic::nic *n = testnic::add(cfg, true);
	KT_ASSERT_NOT_NULL(n);
	static constexpr struct {
		u16 proto;
		u8 ip_summed; /* as the driver sees it */
	} cases[] = {{ETH_P_IP, CHECKSUM_PARTIAL}, {ETH_P_IPV6, CHECKSUM_NONE}};
	for (const auto &c : cases) {
		skbuff *skb = testnic::frame(n, c.proto, 14 + 40);
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum_start = u16(skb_headroom(skb) + 14 + 8);
		skb->csum_offset = 6;
		// The sum is taken over its own field, so that must start at zero. The range runs from
		// byte 22 to the end of the 54-byte frame, the 32 bytes summed again below.
		memset(skb->data + 14 + 8 + 6, 0, 2);
		int before = n->xmits;
		KT_EXPECT_EQ(hard_xmit(n, skb), NETDEV_TX_OK);
		KT_ASSERT_EQ(n->xmits, before + 1);
		const testnic::sent &s = n->log[before];
		KT_EXPECT_EQ(s.ip_summed, c.ip_summed);
		if (c.ip_summed == CHECKSUM_NONE) {
			/* Summing the covered bytes again, the stored sum included, gives zero. */
			KT_EXPECT_EQ(rfc1071(s.bytes + 14 + 8, 32), 0);
			// Makes sure that a checksum was really written into the field that was cleared above.
			KT_EXPECT_NE(s.bytes[14 + 8 + 6] | s.bytes[14 + 8 + 7], 0);
		}
	}
	testnic::remove(n);
}

namespace {

constinit int tap_got[2];
// Only its address matters: it is both the tap's private pointer and the sending buffer's socket,
// and their being equal marks the frame as the tap's own.
constinit char fake_socket[64];

int tap_count(skbuff *skb, net_device *, packet_type *pt, net_device *)
{
	tap_got[pt->af_packet_priv == fake_socket ? 0 : 1]++;
	KT_EXPECT_EQ(skb->pkt_type, PACKET_OUTGOING);
	// The handler is given the buffer with a reference of its own and has to drop it.
	kfree_skb(skb);
	return 0;
}

} // namespace

KTEST(net_xmit, taps_see_outgoing_frames_but_not_their_own_sockets)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, true);
	KT_ASSERT_NOT_NULL(n);
	static char other_socket[8];
	// Neither tap names ETH_P_TEST, yet frames of that type must reach them, so a missing count
	// can only come from the socket comparison.
	packet_type own = {.type = htons(0x0003), .func = tap_count, .af_packet_priv = fake_socket};
	packet_type other = {.type = htons(0x0003), .func = tap_count, .af_packet_priv = other_socket};
	rtnl_lock();
	dev_add_pack(&own);
	dev_add_pack(&other);
	rtnl_unlock();

	skbuff *skb = testnic::frame(n, ETH_P_TEST, 60);
	skb->sk = reinterpret_cast<sock *>(fake_socket);
	KT_EXPECT_EQ(hard_xmit(n, skb), NETDEV_TX_OK);
	KT_EXPECT_EQ(tap_got[0], 0);
	KT_EXPECT_EQ(tap_got[1], 1);
	// This frame has no socket, so it is nobody's own and both counts go up.
	KT_EXPECT_EQ(hard_xmit(n, testnic::frame(n, ETH_P_TEST, 60)), NETDEV_TX_OK);
	KT_EXPECT_EQ(tap_got[0], 1);
	KT_EXPECT_EQ(tap_got[1], 2);
	KT_EXPECT_EQ(n->xmits, 2);

	rtnl_lock();
	// Both entries live on this function's stack and must be off the list before it returns.
	__dev_remove_pack(&own);
	__dev_remove_pack(&other);
	rtnl_unlock();
	testnic::remove(n);
}

KTEST(net_xmit, queue_counts_outside_one_to_the_allocated_are_refused)
{
	testnic::irqs_on irqs;
	testnic::config cfg;
	cfg.txqs = 4;
	testnic::nic *n = testnic::add(cfg, false);
	KT_ASSERT_NOT_NULL(n);
	rtnl_lock();
	KT_EXPECT_EQ(netif_set_real_num_tx_queues(n->dev, 0), -EINVAL);
	// One more than the 4 queues allocated. Both refusals must leave the count at 4, before a
	// value inside the range is accepted.
	KT_EXPECT_EQ(netif_set_real_num_tx_queues(n->dev, 5), -EINVAL);
	KT_EXPECT_EQ(n->dev->real_num_tx_queues, 4u);
	KT_EXPECT_EQ(netif_set_real_num_tx_queues(n->dev, 2), 0);
	rtnl_unlock();
	KT_EXPECT_EQ(n->dev->real_num_tx_queues, 2u);
	testnic::remove(n);
}

KTEST(net_xmit, buffers_freed_in_interrupt_context_wait_for_net_tx)
{
	testnic::irqs_on irqs;
	testnic::nic *n = testnic::add({}, false);
	KT_ASSERT_NOT_NULL(n);
	skbuff *a = testnic::frame(n, ETH_P_TEST, 60), *b = testnic::frame(n, ETH_P_TEST, 60);
	// With a second reference, the free from interrupt context only lowers the count to 1 and must
	// not put the buffer on the list.
	skb_get(b);
	dev_kfree_skb_irq(a);
	dev_kfree_skb_irq(b); /* still referenced: not queued */
	KT_EXPECT_TRUE(softnet.completion_queue == a);
	// The list holds a alone, so b was not chained behind it. After run_tx a is freed and may not
	// be looked at again.
	KT_EXPECT_NULL(a->next);
	testnic::run_tx();
	KT_EXPECT_NULL(softnet.completion_queue);
	KT_EXPECT_EQ(b->refcount, 1);
	kfree_skb(b);
	testnic::remove(n);
}
