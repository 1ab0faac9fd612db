/*
 * The interface's transmit operation and its four queues: the frame
 * length limits, the stop at 100 pending frames of a queue and the wake
 * below 80 as the bus completes them, and queue selection.
 */
#include "tests/drivers/net/wireless/mwifiex/data_fixture.h"
#include "tests/ktest/log_text.h"

#include <qarno/jiffies.h>

using namespace mwdt;

KTEST(mwifiex_netdev, frame_length_limits)
{
	rig r;
	mwifiex_ralist_add(r.sta, AP);
	net_device *dev = r.sta->netdev;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(dev->netdev_ops, nullptr);
	mwifiex_init_priv_params(r.sta, dev);
	KT_ASSERT_EQ(dev->netdev_ops, &mwifiex_netdev_ops);
	KT_EXPECT_EQ(r.sta->media_connected, 0);
	r.sta->media_connected = 1;
	r.sta->aggr_prio_tbl[0].amsdu = BA_STREAM_NOT_ALLOWED; /* one frame a send */
	KT_EXPECT_EQ(dev->netdev_ops->ndo_start_xmit(tx_buf(r.sta, AP, 1514, 1), dev), 0);
	KT_EXPECT_EQ(r.sta->wmm.tx_pkts_queued, 1);
	KT_EXPECT_EQ(dev->netdev_ops->ndo_start_xmit(tx_buf(r.sta, AP, 1515, 2), dev), 0);
	KT_EXPECT_EQ(r.sta->wmm.tx_pkts_queued, 1);
	KT_EXPECT_EQ(r.sta->stats.tx_dropped, 1ul);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Tx: bad skb len 1515\n"));
	/* Less headroom than the TxPD, alignment and bus header need: the frame is moved, not refused. */
	skbuff *tight = alloc_skb(100, GFP_KERNEL);
	memset(skb_put(tight, 60), 0, 60);
	memcpy(tight->data, AP, ETH_ALEN);
	KT_EXPECT_EQ(dev->netdev_ops->ndo_start_xmit(tight, dev), 0);
	KT_EXPECT_EQ(r.sta->wmm.tx_pkts_queued, 2);
	mwifiex_wmm_process_tx(r.adapter);
	KT_EXPECT_EQ(bus.count, 2);
	KT_EXPECT_EQ(bus.frames[1].len, 4u + 16 + (le16_at(bus.frames[1].data + 8) - 16) + 60);
}

KTEST(mwifiex_netdev, queue_stops_at_100_and_wakes_below_80)
{
	rig r;
	mwifiex_ralist_add(r.sta, AP);
	net_device *dev = r.sta->netdev;
	mwifiex_init_priv_params(r.sta, dev);
	r.sta->media_connected = 1;
	netdev_queue *be = netdev_get_tx_queue(dev, 1);
	/* Priority 0 is best effort, the network core's queue 1. */
	KT_EXPECT_EQ(mwifiex_1d_to_wmm_queue[0], 1);
	r.adapter->data_sent = 1; /* the bus holds everything back */
	for (int i = 1; i <= 100; i++) {
		dev->netdev_ops->ndo_start_xmit(tx_buf(r.sta, AP, 60, u16(i), 0), dev);
		if (i == 99)
			KT_EXPECT_FALSE(netif_tx_queue_stopped(be));
	}
	KT_EXPECT_TRUE(netif_tx_queue_stopped(be));
	KT_EXPECT_FALSE(netif_tx_queue_stopped(netdev_get_tx_queue(dev, 0)));
	KT_EXPECT_EQ(r.sta->wmm_tx_pending[1], 100);
	r.adapter->data_sent = 0;
	/* Completions one at a time: the queue stays stopped down to 80 pending and wakes at 79. */
	for (int done = 1; done <= 21; done++) {
		bus.results[bus.count] = 0;
		mwifiex_ra_list *ra = list_first_entry(&r.sta->wmm.tid_tbl_ptr[0].ra_list, mwifiex_ra_list, list);
		unsigned long flags = local_irq_save();
		mwifiex_send_single_packet(r.sta, ra, 0, flags);
		if (done < 21)
			KT_EXPECT_TRUE(netif_tx_queue_stopped(be));
	}
	KT_EXPECT_EQ(r.sta->wmm_tx_pending[1], 79);
	KT_EXPECT_FALSE(netif_tx_queue_stopped(be));
}

KTEST(mwifiex_netdev, select_queue_by_priority)
{
	rig r;
	net_device *dev = r.sta->netdev;
	mwifiex_init_priv_params(r.sta, dev);
	/* An 802.1d priority set by the socket (256 + p) picks the queue of p. */
	static constexpr u16 queue_of[8] = { 1, 0, 0, 1, 2, 2, 3, 3 };
	for (u32 p = 0; p < 8; p++) {
		skbuff *skb = tx_buf(r.sta, AP, 60, 0, 256 + p);
		KT_EXPECT_EQ(dev->netdev_ops->ndo_select_queue(dev, skb), queue_of[p]);
		KT_EXPECT_EQ(skb->priority, p);
		kfree_skb(skb);
	}
}

KTEST(mwifiex_netdev, debug_snapshot)
{
	rig r;
	mwifiex_ralist_add(r.sta, AP);
	r.sta->aggr_prio_tbl[0].amsdu = BA_STREAM_NOT_ALLOWED;
	for (int i = 0; i < 3; i++)
		mwifiex_wmm_add_buf_txqueue(r.sta, tx_buf(r.sta, AP, 60, u16(i)));
	mwifiex_wmm_process_tx(r.adapter);
	mwifiex_create_ba_tbl(r.sta, AP, 4, BA_SETUP_COMPLETE);
	/* A receive agreement from 100 holding frame 102. */
	agree(r.sta, 0, 100);
	rx_frame frame;
	frame.seq = 102;
	mwifiex_handle_rx_packet(r.adapter, rx_buf(frame));
	r.adapter->dbg.num_tx_host_to_card_failure = 7;

	static mwifiex_debug_info info;
	memset(&info, 0xEE, sizeof(info));
	KT_EXPECT_EQ(mwifiex_get_debug_info(r.sta, &info), 0);
	KT_EXPECT_EQ(info.packets_out[0], 3u);
	KT_EXPECT_EQ(info.packets_out[1], 0u);
	KT_EXPECT_EQ(info.tx_buf_size, 2048u);
	KT_EXPECT_EQ(info.tx_tbl_num, 1u);
	KT_EXPECT_EQ(info.tx_tbl[0].tid, 4);
	KT_EXPECT_MEMEQ(info.tx_tbl[0].ra, AP, ETH_ALEN);
	KT_ASSERT_EQ(info.rx_tbl_num, 1u);
	KT_EXPECT_EQ(info.rx_tbl[0].start_win, 100u);
	KT_EXPECT_EQ(info.rx_tbl[0].win_size, 16u);
	KT_EXPECT_EQ(info.rx_tbl[0].buffer[1], 0u);
	KT_EXPECT_EQ(info.rx_tbl[0].buffer[2], 1u);
	KT_EXPECT_EQ(info.rx_tbl[0].buffer[16], 0u); /* past the window */
	KT_EXPECT_EQ(info.num_tx_host_to_card_failure, 7u);
	KT_EXPECT_EQ(mwifiex_get_debug_info(r.sta, nullptr), 0);
}

KTEST(mwifiex_netdev, tx_timeout_is_counted_and_reported)
{
	rig r;
	net_device *dev = r.sta->netdev;
	mwifiex_init_priv_params(r.sta, dev);
	dev->trans_start = jiffies - 5000;
	u64 mark = ring_mark();
	dev->netdev_ops->ndo_tx_timeout(dev);
	dev->netdev_ops->ndo_tx_timeout(dev);
	char text[64];
	snprintf(text, sizeof(text), "%lu : Tx timeout, bss_type-num = %d-%d\n", jiffies, r.sta->bss_type, r.sta->bss_num);
	KT_EXPECT_EQ(logged_times(mark, text), 2);
	KT_EXPECT_EQ(dev->trans_start, jiffies);
	KT_EXPECT_EQ(r.sta->num_tx_timeout, 2u);
	/* The debug snapshot's transmit timeouts are the ones that happened. */
	static mwifiex_debug_info info;
	KT_EXPECT_EQ(mwifiex_get_debug_info(r.sta, &info), 0);
	KT_EXPECT_EQ(info.num_tx_timeout, 2u);
	KT_EXPECT_EQ(r.adapter->dbg.num_tx_timeout, 2u);
}
