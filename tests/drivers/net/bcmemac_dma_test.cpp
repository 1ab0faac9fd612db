/*
 * The MAC driver's rings on the MAC model with the in-process peer:
 * frames out padded and whole on the wire, the transmit queue stopped
 * and woken, raw fragments, frames in delivered at their length or
 * counted as errors (a length the engine reports is not trusted), the
 * poll's budget and completion, a full receive ring, and the peer's
 * loss, duplication, reordering and delay.
 */
#include "tests/drivers/net/bcmemac_fixture.h"
#include <qarno/jiffies.h>
#include "sim/sim.h"
#include "tests/ktest/log_text.h"

using namespace emactest;
using namespace bcmemac;

namespace {

int xmit(net_device *dev, skbuff *skb)
{
	local_irq_enable();
	local_bh_disable();
	int ret = dev->netdev_ops->ndo_start_xmit(skb, dev);
	local_bh_enable();
	local_irq_disable();
	return ret;
}

void send_from_peer(unsigned payload, u8 seq, const u8 *dst = OWN_MAC)
{
	u8 buf[1514];
	sim::emac_peer_send(buf, make_frame(buf, payload, seq, dst));
}

/* Word 0 of transmit descriptor i. */
u32 tx_w0(int i) { return sim::emac_peek(0x2b40 + 8 * i); }

} // namespace

KTEST(bcmemac_dma, a_short_frame_goes_out_padded_to_60_with_its_check_sequence)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(up(dev), 0);
	u64 bytes = dev->stats.tx_bytes;
	KT_EXPECT_EQ(xmit(dev, out_frame(dev, 28, 1)), NETDEV_TX_OK); /* 42 bytes */
	pass(5);
	KT_ASSERT_EQ(sim::emac_peer_seen.captured, 1u);
	unsigned len;
	const u8 *f = sim::emac_peer_frame(0, &len);
	KT_ASSERT_EQ(len, 64u);
	u8 want[60] = {};
	make_frame(want, 28, 1, PEER_MAC);
	memcpy(want + 6, OWN_MAC, 6);
	KT_EXPECT_MEMEQ(f, want, 60);
	u32 fcs;
	memcpy(&fcs, f + 60, 4);
	KT_EXPECT_EQ(fcs, sim::emac_fcs(want, 60));
	KT_EXPECT_EQ(dev->stats.tx_bytes - bytes, 64u);
	KT_EXPECT_EQ(sim::emac_seen.ownership_faults, 0u);
	/* The poll reclaimed it. */
	KT_EXPECT_EQ(bcmemac_get_free_txdesc(dev), 152);
	down(dev);
}

KTEST(bcmemac_dma, the_152nd_frame_stops_the_queue_and_the_first_reclaim_wakes_it)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(up(dev), 0);
	sim::emac_tx_stall(true);
	for (int i = 0; i < 151; i++)
		KT_ASSERT_EQ(xmit(dev, out_frame(dev, 100, (u8)i)), NETDEV_TX_OK);
	KT_EXPECT_FALSE(netif_queue_stopped(dev));
	KT_EXPECT_EQ(xmit(dev, out_frame(dev, 100, 151)), NETDEV_TX_OK);
	KT_EXPECT_TRUE(netif_queue_stopped(dev));
	KT_EXPECT_EQ(bcmemac_get_free_txdesc(dev), 0);
	skbuff *extra = out_frame(dev, 100, 152);
	KT_EXPECT_EQ(xmit(dev, extra), NETDEV_TX_BUSY);
	kfree_skb(extra);
	KT_EXPECT_EQ(sim::emac_peer_seen.captured, 0u);
	KT_EXPECT_EQ(bcmemac_xmit_check(dev), 0);
	sim::emac_tx_stall(false);
	KT_EXPECT_EQ(sim::emac_peer_seen.captured, 152u);
	KT_EXPECT_EQ(bcmemac_xmit_check(dev), 152);
	KT_EXPECT_FALSE(netif_queue_stopped(dev));
	KT_EXPECT_EQ(bcmemac_get_free_txdesc(dev), 152);
	KT_EXPECT_EQ(sim::emac_seen.ownership_faults, 0u);
	down(dev);
}

KTEST(bcmemac_dma, raw_fragments_carry_their_packet_flags)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(up(dev), 0);
	static u8 hdr[14], body[100], tail[8];
	make_frame(hdr, 0, 0, PEER_MAC);
	memset(body, 0xb0, sizeof(body));
	memset(tail, 0x7a, sizeof(tail));
	sim::emac_tx_stall(true);
	int first = (int)(devctrl(dev)->tx_next - devctrl(dev)->tx_first);
	KT_EXPECT_EQ(bcmemac_xmit_multibuf(0, hdr, 14, nullptr, 0, nullptr, 0, dev), 0);
	KT_EXPECT_EQ(bcmemac_xmit_multibuf(0, hdr, 14, body, 100, tail, 8, dev), 0);
	KT_EXPECT_EQ(bcmemac_xmit_multibuf(0, nullptr, 0, body, 100, tail, 8, dev), 0); /* nothing */
	const u32 want[] = { 0xe100 | 14 << 16, 0xa100 | 14 << 16, 0x8100 | 100 << 16, 0xc100 | 8 << 16 };
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(tx_w0(first + i), want[i]);
	KT_EXPECT_EQ(tx_w0(first + 4) & 0x8000, 0u);
	sim::emac_tx_stall(false);
	KT_ASSERT_EQ(sim::emac_peer_seen.captured, 2u);
	unsigned len;
	const u8 *f = sim::emac_peer_frame(1, &len);
	KT_EXPECT_EQ(len, 14u + 100 + 8 + 4);
	KT_EXPECT_MEMEQ(f, hdr, 14);
	KT_EXPECT_MEMEQ(f + 14, body, 100);
	KT_EXPECT_MEMEQ(f + 114, tail, 8);
	KT_EXPECT_EQ(sim::emac_seen.ownership_faults, 0u);
	down(dev);
}

/* With the engine stopped and the ring full, the sender must get its answer instead of spinning for ever. */
KTEST(bcmemac_dma, multibuf_against_a_stopped_engine_returns_busy)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(up(dev), 0);
	sim::emac_tx_stall(true);
	for (int i = 0; i < 151; i++)
		KT_ASSERT_EQ(xmit(dev, out_frame(dev, 46, (u8)i)), NETDEV_TX_OK);
	static u8 hdr[14], body[50];
	u64 start = sim::clock_ns();
	KT_EXPECT_EQ(bcmemac_xmit_multibuf(0, hdr, 14, body, 50, nullptr, 0, dev), 1);
	KT_EXPECT_LT(sim::clock_ns() - start, 100ull * 1000 * 1000);
	KT_EXPECT_EQ(bcmemac_get_free_txdesc(dev), 1); /* nothing half queued */
	sim::emac_tx_stall(false);
	KT_EXPECT_EQ(bcmemac_xmit_multibuf(0, hdr, 14, body, 50, nullptr, 0, dev), 0);
	down(dev);
}

KTEST(bcmemac_dma, received_frames_arrive_whole_or_are_counted_as_errors)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	handler h;
	KT_ASSERT_EQ(up(dev), 0);
	net_device_stats before = dev->stats;
	send_from_peer(100, 7);
	pass(5);
	KT_ASSERT_EQ(rx.count, 1);
	u8 want[114];
	make_frame(want, 100, 7);
	KT_EXPECT_EQ(rx.last_len, 114u);
	KT_EXPECT_MEMEQ(rx.last, want, 114);
	KT_EXPECT_EQ(dev->stats.rx_packets - before.rx_packets, 1u);
	KT_EXPECT_EQ(dev->stats.rx_bytes - before.rx_bytes, 2u + 114 + 4);

	/* A corrupted frame: the CRC error counted everywhere, nothing delivered. */
	before = dev->stats;
	sim::emac_peer_sw.corrupt_next = 1;
	send_from_peer(100, 8);
	pass(5);
	KT_EXPECT_EQ(rx.count, 1);
	KT_EXPECT_EQ(dev->stats.rx_crc_errors - before.rx_crc_errors, 1u);
	KT_EXPECT_EQ(dev->stats.rx_errors - before.rx_errors, 1u);
	KT_EXPECT_EQ(dev->stats.rx_dropped - before.rx_dropped, 1u);
	KT_EXPECT_EQ(dev->stats.rx_packets - before.rx_packets, 1u);
	KT_EXPECT_EQ(dev->stats.rx_bytes - before.rx_bytes, 120u);

	/* Other error flags, and lengths from the engine that cannot be a frame in the buffer. */
	const struct {
		unsigned length;
		u32 flags;
		unsigned long net_device_stats::*counter;
	} faults[] = {
		{ 0, 0x0008, &net_device_stats::rx_frame_errors },
		{ 0, 0x0001, &net_device_stats::rx_over_errors },
		{ 0, 0x0010, &net_device_stats::rx_length_errors },
		{ 0, 0x0004, &net_device_stats::rx_errors },
		{ 5, 0, &net_device_stats::rx_length_errors },
		{ 19, 0, &net_device_stats::rx_length_errors },
		{ 0x603, 0, &net_device_stats::rx_length_errors },
		{ 0xfff, 0, &net_device_stats::rx_length_errors },
	};
	for (const auto &c : faults) {
		before = dev->stats;
		sim::emac_rx_fault_next(1, c.length, c.flags);
		send_from_peer(100, 9);
		pass(5);
		KT_EXPECT_EQ(dev->stats.*c.counter - before.*c.counter, 1u);
		KT_EXPECT_EQ(dev->stats.rx_dropped - before.rx_dropped, 1u);
	}
	/* The length 0 case: the flag alone. */
	before = dev->stats;
	sim::emac_rx_fault_next(1, 4096 + 0, 0);
	send_from_peer(46, 10);
	pass(5);
	KT_EXPECT_EQ(dev->stats.rx_length_errors - before.rx_length_errors, 1u);
	KT_EXPECT_EQ(rx.count, 1);
	/* Still working after all that. */
	send_from_peer(1500, 11);
	pass(5);
	KT_EXPECT_EQ(rx.count, 2);
	KT_EXPECT_EQ(rx.last_len, 1514u);
	down(dev);
}

KTEST(bcmemac_dma, the_poll_keeps_its_budget_and_completes_only_when_idle)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	handler h;
	KT_ASSERT_EQ(up(dev), 0);
	bcmemac_devctrl *p = devctrl(dev);
	/* Frames waiting in the ring with the DMA interrupt masked: the poll is ours to call. */
	local_irq_enable();
	local_bh_disable();
	wr(p->dmactl, DMA_INT_MASK, rd(p->dmactl, DMA_INT_MASK) & ~DMA_INT_CHANNELS);
	/* Scheduled as the interrupt would, the software interrupt held off. */
	KT_ASSERT_TRUE(napi_schedule_prep(&p->napi));
	__napi_schedule(&p->napi);
	for (int i = 0; i < 20; i++) {
		u8 buf[200];
		unsigned n = make_frame(buf, 100, (u8)i);
		u32 fcs = sim::emac_fcs(buf, n);
		memcpy(buf + n, &fcs, 4);
		KT_ASSERT_TRUE(sim::emac_receive(buf, n + 4));
	}
	KT_EXPECT_EQ(bcmemac_enet_poll(&p->napi, 0), 0);
	KT_EXPECT_EQ(rx.count, 0);
	KT_EXPECT_EQ(bcmemac_enet_poll(&p->napi, 16), 16);
	KT_EXPECT_EQ(rx.count, 16);
	/* Transmit work reclaimed in the same pass keeps the poll scheduled. */
	sim::emac_tx_stall(true);
	KT_EXPECT_EQ(dev->netdev_ops->ndo_start_xmit(out_frame(dev, 50, 0), dev), NETDEV_TX_OK);
	sim::emac_tx_stall(false);
	KT_EXPECT_EQ(bcmemac_enet_poll(&p->napi, 16), 4);
	KT_EXPECT_EQ(rd(p->dmactl, DMA_INT_MASK) & DMA_INT_CHANNELS, 0u);
	/* Idle: completes and unmasks. */
	KT_EXPECT_EQ(bcmemac_enet_poll(&p->napi, 16), 0);
	KT_EXPECT_EQ(rd(p->dmactl, DMA_INT_MASK) & DMA_INT_CHANNELS, DMA_INT_CHANNELS);
	KT_EXPECT_FALSE(test_bit(NAPI_STATE_SCHED, &p->napi.state));
	local_bh_enable();
	local_irq_disable();
	KT_EXPECT_EQ(rx.count, 20);
	down(dev);
}

KTEST(bcmemac_dma, a_full_receive_ring_drops_the_rest_and_recovers)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	handler h;
	KT_ASSERT_EQ(up(dev), 0);
	sim::emac_peer_sw.hold = true;
	for (int i = 0; i < 150; i++)
		send_from_peer(60, (u8)i);
	sim::emac_peer_release();
	KT_EXPECT_EQ(sim::emac_peer_seen.delivered, 104u);
	KT_EXPECT_EQ(sim::emac_peer_seen.refused, 46u);
	pass(5);
	KT_EXPECT_EQ(rx.count, 104);
	for (int i = 0; i < 104; i++)
		KT_EXPECT_EQ(rx.first[i], (u8)i);
	/* Refilled: the next frames get through. */
	for (int i = 0; i < 30; i++)
		send_from_peer(60, (u8)(200 + i));
	pass(5);
	KT_EXPECT_EQ(rx.count, 134);
	KT_EXPECT_EQ(sim::emac_seen.ownership_faults, 0u);
	down(dev);
}

KTEST(bcmemac_dma, the_peer_loses_duplicates_swaps_and_delays_frames)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	handler h;
	KT_ASSERT_EQ(up(dev), 0);
	/* Frames 0..7: every third lost, frame 3 doubled, frames 4 and 5 swapped. */
	sim::emac_peer_sw.lose_every = 3;
	for (int i = 0; i < 8; i++) {
		if (i == 3)
			sim::emac_peer_sw.duplicate_next = 1;
		if (i == 4)
			sim::emac_peer_sw.swap_next = 1;
		send_from_peer(50, (u8)i);
	}
	pass(5);
	/* Sent numbers 3 and 6 are lost (frames 2 and 5): frame 4 waits for 6 and follows it. */
	const u8 want[] = { 0, 1, 3, 3, 6, 4, 7 };
	KT_ASSERT_EQ(rx.count, (int)sizeof(want));
	for (unsigned i = 0; i < sizeof(want); i++)
		KT_EXPECT_EQ(rx.first[i], want[i]);

	/* A delay on the virtual clock. */
	sim::emac_peer_sw = {};
	sim::emac_peer_sw.delay_ns = 30ull * 1000 * 1000;
	rx.count = 0;
	send_from_peer(50, 42);
	pass(20);
	KT_EXPECT_EQ(rx.count, 0);
	pass(20);
	KT_EXPECT_EQ(rx.count, 1);
	down(dev);
}

/*
 * Stop freed the busy transmit buffers while the transmit channel still
 * held their descriptors: an engine that went on (here: one released
 * from a stall) sent them from freed memory, and they were still owned
 * when the interface came up again.
 */
KTEST(bcmemac_dma, stop_halts_the_transmit_channel_before_it_frees_its_buffers)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(up(dev), 0);
	sim::emac_tx_stall(true);
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(xmit(dev, out_frame(dev, 100, (u8)i)), NETDEV_TX_OK);
	down(dev);
	KT_EXPECT_EQ(sim::emac_peek(TXCHAN_WINDOW + CHAN_CONFIG) & CHAN_ENABLE, 0u);
	for (int i = 0; i < NR_TX_DESC; i++)
		KT_EXPECT_EQ(tx_w0(i) & DMA_OWN, 0u);
	sim::emac_tx_stall(false);
	KT_EXPECT_EQ(sim::emac_peer_seen.captured, 0u);
	KT_EXPECT_EQ(bcmemac_get_free_txdesc(dev), NR_TX_DESC);

	/* Up again, only what is sent then goes out. */
	KT_ASSERT_EQ(up(dev), 0);
	KT_EXPECT_EQ(xmit(dev, out_frame(dev, 100, 7)), NETDEV_TX_OK);
	pass(5);
	KT_ASSERT_EQ(sim::emac_peer_seen.captured, 1u);
	unsigned len;
	KT_EXPECT_EQ(sim::emac_peer_frame(0, &len)[14], 7);
	KT_EXPECT_EQ(sim::emac_seen.ownership_faults, 0u);
	down(dev);
}

/* A transmit channel that does not halt keeps its buffers: they go out whole once it runs, ahead of what follows. */
KTEST(bcmemac_dma, stop_keeps_the_buffers_of_a_channel_that_does_not_halt)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(up(dev), 0);
	sim::emac_tx_stall(true);
	sim::emac_tx_no_halt(true);
	for (int i = 0; i < 3; i++)
		KT_ASSERT_EQ(xmit(dev, out_frame(dev, 100, (u8)(0x40 + i))), NETDEV_TX_OK);
	u64 mark = ring_mark();
	down(dev);
	KT_EXPECT_TRUE(ring_logged_since(mark, "bcmemac: eth0 transmit channel did not stop\n"));
	KT_EXPECT_EQ(bcmemac_get_free_txdesc(dev), NR_TX_DESC - 3);
	sim::emac_tx_no_halt(false);
	KT_ASSERT_EQ(up(dev), 0);
	KT_EXPECT_EQ(sim::emac_peer_seen.captured, 0u);
	sim::emac_tx_stall(false);
	KT_ASSERT_EQ(sim::emac_peer_seen.captured, 3u);
	for (unsigned i = 0; i < 3; i++) {
		unsigned len;
		const u8 *f = sim::emac_peer_frame(i, &len);
		KT_EXPECT_EQ(len, 118u);
		KT_EXPECT_EQ(f[14], 0x40 + i);
		KT_EXPECT_EQ(f[14 + 99], (u8)(0x40 + i + 99));
	}
	KT_EXPECT_EQ(bcmemac_xmit_check(dev), 3);
	KT_EXPECT_EQ(bcmemac_get_free_txdesc(dev), NR_TX_DESC);
	KT_EXPECT_EQ(xmit(dev, out_frame(dev, 100, 7)), NETDEV_TX_OK);
	pass(5);
	KT_EXPECT_EQ(sim::emac_peer_seen.captured, 4u);
	KT_EXPECT_EQ(sim::emac_seen.ownership_faults, 0u);
	down(dev);
}
