/*
 * Data frames through the tests' mwifiex chip (bus driver and firmware
 * model) both ways: what the firmware gets for a frame the network stack
 * sends, what the network core gets for a frame the firmware hands up,
 * block-ack agreements the peer asks for (the ADDBA response command's
 * bytes and the reordering behind it) and the ones the scheduler asks for
 * (ADDBA and DELBA requests), and receive descriptors the firmware gets
 * wrong.
 */
#include <qarno/net.h>
#include "tests/drivers/net/wireless/mwifiex/data_chip_rig.h"

using namespace mwdt;

KTEST(mwifiex_chip_data, frames_both_ways)
{
	chip c;
	KT_ASSERT_TRUE(c.ready());
	mwifiex_private *sta = c.sta;
	sta->aggr_prio_tbl[0].amsdu = BA_STREAM_NOT_ALLOWED; /* one frame a send */
	/* Sent: the firmware gets a station TxPD and the frame as the stack gave it. */
	for (u16 n = 1; n <= 3; n++)
		KT_EXPECT_EQ(mwifiex_queue_tx_pkt(sta, tx_buf(sta, AP, 200, n)), 0);
	mwsim::settle(c.m);
	KT_ASSERT_EQ(c.m->tx_total, 3u);
	for (u16 n = 1; n <= 3; n++) {
		const mwsim::frame_rec *f = mwsim::tx_back(c.m, 3u - n);
		KT_ASSERT_NOT_NULL(f);
		unsigned off = le16_at(f->bytes + 4);
		KT_EXPECT_EQ(le16_at(f->bytes + 2), 200u);
		KT_EXPECT_EQ(f->len, off + 200u);
		KT_EXPECT_MEMEQ(f->bytes + off, AP, ETH_ALEN);
		KT_EXPECT_EQ(f->bytes[off + 14] << 8 | f->bytes[off + 15], n);
	}
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);
	KT_EXPECT_EQ(sta->stats.tx_packets, 3ul);
	KT_EXPECT_EQ(c.adapter()->tx_pending, 0);

	/* Received: an 802.3 frame with LLC/SNAP reaches the core as Ethernet II. */
	u8 frame[8 + 14 + 64];
	unsigned len = snap_frame(frame, c.own(), AP, 0x4242, 64);
	mwsim::rx_data(c.m, MWIFIEX_BSS_TYPE_STA, 0, frame, len);
	mwsim::settle(c.m);
	KT_ASSERT_EQ(rx.count, 1);
	KT_EXPECT_EQ(rx.num[0], 0x4242);
	KT_EXPECT_MEMEQ(rx.src, AP, ETH_ALEN);
	KT_EXPECT_EQ(rx.len, ETH_HLEN + 64u);
}

KTEST(mwifiex_chip_data, peer_agreement_reorders)
{
	chip c;
	KT_ASSERT_TRUE(c.ready());
	/* The peer asks for TID 2 from 0x1FF0 (an unreduced 16-bit start) with a window of 64. */
	mwsim::peer_addba(c.m, MWIFIEX_BSS_TYPE_STA, AP, 2, 0x1FF0, 64);
	mwsim::settle(c.m);
	const mwsim::cmd_rec *r = mwsim::last_cmd(c.m, MW_CMD_11N_ADDBA_RSP);
	KT_ASSERT_NOT_NULL(r);
	/* Size 24; status 0; parameters (0x1002 | 2 << 2) & 0x3E | 16 << 6; the start passed on as given. */
	KT_EXPECT_EQ(r->size, 24);
	KT_EXPECT_MEMEQ(r->bytes + 9, AP, ETH_ALEN);
	KT_EXPECT_EQ(le16_at(r->bytes + 16), 0);
	KT_EXPECT_EQ(le16_at(r->bytes + 18), 0x040A);
	KT_EXPECT_EQ(le16_at(r->bytes + 22), 0x1FF0);
	mwifiex_rx_reorder_table *tbl = mwifiex_11n_get_rx_reorder_tbl(c.sta, 2, AP);
	KT_ASSERT_NOT_NULL(tbl);
	KT_EXPECT_EQ(tbl->start_win, 0xFF0);
	KT_EXPECT_EQ(tbl->win_size, 16);

	/* 0xFF1 before 0xFF0: held, then both in order; across the wrap the same. */
	static constexpr u16 seqs[] = { 0xFF1, 0xFF0, 0x001, 0xFF2, 0xFFF, 0x000 };
	static constexpr u16 order[] = { 0xFF0, 0xFF1, 0xFF2 };
	u8 frame[8 + 14 + 32];
	for (u16 s : seqs) {
		unsigned len = snap_frame(frame, c.own(), AP, s, 32);
		mwsim::rx_data(c.m, MWIFIEX_BSS_TYPE_STA, 0, frame, len, 2, s);
	}
	mwsim::settle(c.m);
	KT_ASSERT_EQ(rx.count, 3);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(rx.num[i], order[i]);
	/* 0xFF3..0xFFE never came: the flush releases what is held, in order, 800 ms after the last frame. */
	c.pass(900);
	KT_ASSERT_EQ(rx.count, 6);
	KT_EXPECT_EQ(rx.num[3], 0xFFF);
	KT_EXPECT_EQ(rx.num[4], 0x000);
	KT_EXPECT_EQ(rx.num[5], 0x001);
	KT_EXPECT_EQ(tbl->start_win, 0x002);
}

KTEST(mwifiex_chip_data, scheduler_asks_for_streams)
{
	chip c;
	KT_ASSERT_TRUE(c.ready());
	mwifiex_private *sta = c.sta;
	mwifiex_ra_list *ra = list_first_entry(&sta->wmm.tid_tbl_ptr[5].ra_list, mwifiex_ra_list, list);
	KT_ASSERT_TRUE(ra->is_11n_enabled);
	unsigned thr = ra->ba_packet_thr;
	/* Priority 5 frames to the access point, one by one: the ADDBA goes out after the threshold's frame. */
	for (unsigned i = 1; i <= thr + 1; i++) {
		mwifiex_queue_tx_pkt(sta, tx_buf(sta, AP, 100, u16(i), 5));
		mwsim::settle(c.m);
		if (i == thr)
			KT_EXPECT_NULL(mwsim::last_cmd(c.m, MW_CMD_11N_ADDBA_REQ));
	}
	const mwsim::cmd_rec *r = mwsim::last_cmd(c.m, MW_CMD_11N_ADDBA_REQ);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->size, 22);
	KT_EXPECT_MEMEQ(r->bytes + 9, AP, ETH_ALEN);
	KT_EXPECT_EQ(le16_at(r->bytes + 16), 0x0816); /* window 32, TID 5, immediate */
	KT_EXPECT_EQ(le16_at(r->bytes + 18), 0xFFFF);
	u8 token = r->bytes[15];
	KT_EXPECT_NE(token, 0);

	/* Dialog tokens run on across requests and skip 0. */
	mwifiex_create_ba_tbl(sta, STA1, 6, BA_SETUP_INPROGRESS);
	for (int i = 0; i < 255; i++) {
		mwifiex_send_addba(sta, 6, STA1);
		mwsim::settle(c.m);
		u8 next = mwsim::last_cmd(c.m, MW_CMD_11N_ADDBA_REQ)->bytes[15];
		KT_EXPECT_EQ(next, token == 255 ? 1 : token + 1);
		token = next;
	}

	/* DELBA for TID 6: 0x6800 as initiator, 0x6000 as recipient. */
	mwifiex_send_delba(sta, 6, AP, 1);
	mwsim::settle(c.m);
	r = mwsim::last_cmd(c.m, MW_CMD_11N_DELBA);
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_EQ(r->size, 20);
	KT_EXPECT_EQ(le16_at(r->bytes + 15), 0x6800);
	mwifiex_send_delba(sta, 6, AP, 0);
	mwsim::settle(c.m);
	KT_EXPECT_EQ(le16_at(mwsim::last_cmd(c.m, MW_CMD_11N_DELBA)->bytes + 15), 0x6000);
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);
}

/* Two streams run: a third, of higher priority, gets its ADDBA only once the firmware has torn the lowest down. */
KTEST(mwifiex_chip_data, third_stream_waits_for_the_tear_down)
{
	chip c;
	KT_ASSERT_TRUE(c.ready());
	mwifiex_private *sta = c.sta;
	mwifiex_create_ba_tbl(sta, AP, 1, BA_SETUP_COMPLETE); /* background: the lowest priority */
	mwifiex_create_ba_tbl(sta, AP, 0, BA_SETUP_COMPLETE);
	mwifiex_ra_list *ra = list_first_entry(&sta->wmm.tid_tbl_ptr[5].ra_list, mwifiex_ra_list, list);
	u32 first = c.m->cmd_total;
	for (unsigned i = 1; i <= ra->ba_packet_thr + 1u; i++) {
		mwifiex_queue_tx_pkt(sta, tx_buf(sta, AP, 100, u16(i), 5));
		mwsim::settle(c.m);
	}
	u16 ids[8];
	KT_ASSERT_EQ(mwsim::cmd_ids(c.m, first, ids, 8), 2);
	KT_EXPECT_EQ(ids[0], MW_CMD_11N_DELBA);
	KT_EXPECT_EQ(ids[1], MW_CMD_11N_ADDBA_REQ);
	const mwsim::cmd_rec *r = mwsim::last_cmd(c.m, MW_CMD_11N_DELBA);
	KT_EXPECT_MEMEQ(r->bytes + 9, AP, ETH_ALEN);
	KT_EXPECT_EQ(le16_at(r->bytes + 15), 0x1800); /* TID 1, as initiator */
	KT_EXPECT_EQ(le16_at(mwsim::last_cmd(c.m, MW_CMD_11N_ADDBA_REQ)->bytes + 16), 0x0816);
	KT_EXPECT_NULL(mwifiex_get_ba_tbl(sta, 1, AP));
	KT_ASSERT_NOT_NULL(mwifiex_get_ba_tbl(sta, 0, AP));
	mwifiex_tx_ba_stream *s = mwifiex_get_ba_tbl(sta, 5, AP);
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(s->ba_status, BA_SETUP_COMPLETE);
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);
}

/* The firmware's RxPD lengths used to be summed in 16 bits and trusted. */
KTEST(mwifiex_chip_data, bad_receive_descriptors_are_dropped)
{
	chip c;
	KT_ASSERT_TRUE(c.ready());
	u8 frame[8 + 14 + 40];
	unsigned len = snap_frame(frame, c.own(), AP, 7, 40);
	struct {
		int len_delta, offset_delta;
	} rows[] = {
		{ 1, 0 },                 /* one byte past the buffer */
		{ 0, -1 },                /* offset inside the descriptor */
		{ int(0xFFF0 - len), 0 }, /* 16 + 0xFFF0 wraps to 0 in 16 bits */
		{ 7 - int(len), 0 },      /* length 7: no Ethernet header */
		{ 0, 0xFFE0 },            /* offset 0xFFF0: 0xFFF0 + 62 wraps to 46 */
	};
	unsigned long dropped = c.sta->stats.rx_dropped;
	for (auto &row : rows) {
		c.m->sw.rx_len_delta = row.len_delta;
		c.m->sw.rx_offset_delta = row.offset_delta;
		mwsim::rx_data(c.m, MWIFIEX_BSS_TYPE_STA, 0, frame, len);
		mwsim::settle(c.m);
	}
	KT_EXPECT_EQ(rx.count, 0);
	KT_EXPECT_EQ(c.sta->stats.rx_dropped, dropped + 5);
	c.m->sw.rx_len_delta = 0;
	c.m->sw.rx_offset_delta = 0;
	mwsim::rx_data(c.m, MWIFIEX_BSS_TYPE_STA, 0, frame, len);
	mwsim::settle(c.m);
	KT_EXPECT_EQ(rx.count, 1);
}

KTEST(mwifiex_chip_data, refused_mac_address_still_changes_the_interface)
{
	chip c;
	KT_ASSERT_TRUE(c.ready());
	net_device *dev = c.sta->netdev;
	c.m->sw.reject_mac_address = true;
	sockaddr sa = {};
	static constexpr u8 want[ETH_ALEN] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
	memcpy(sa.sa_data, want, ETH_ALEN);
	KT_EXPECT_NE(mwifiex_netdev_ops.ndo_set_mac_address(dev, &sa), 0);
	KT_EXPECT_MEMEQ(dev->dev_addr, want, ETH_ALEN);
	KT_EXPECT_MEMEQ(c.sta->curr_addr, want, ETH_ALEN);
}

KTEST(mwifiex_chip_data, micro_ap_bridges_through_the_chip)
{
	chip c;
	KT_ASSERT_TRUE(c.ready());
	mwifiex_private *uap = mwsim::priv(c.m, MWIFIEX_BSS_ROLE_UAP);
	KT_ASSERT_NOT_NULL(uap);
	KT_ASSERT_NOT_NULL(uap->netdev);
	packet_type host;
	listen(&host, uap->netdev);
	/* The BSS runs; two stations join. */
	mwsim::event(c.m, MW_EVT_UAP_BSS_ACTIVE, uap->bss_num, uap->bss_type, nullptr, 0);
	mwsim::sta_join(c.m, STA1, nullptr, 0);
	mwsim::sta_join(c.m, STA2, nullptr, 0);
	mwsim::settle(c.m);
	KT_EXPECT_EQ(uap->media_connected, 1);
	KT_EXPECT_NOT_NULL(mwifiex_get_sta_entry(uap, STA2));
	u32 sent = c.m->tx_total;
	u8 frame[8 + 14 + 40];
	/* STA1 to STA2: back out to the firmware, never to the host. */
	unsigned len = snap_frame(frame, STA2, STA1, 0x0102, 40);
	mwsim::rx_data(c.m, uap->bss_type, uap->bss_num, frame, len);
	mwsim::settle(c.m);
	KT_EXPECT_EQ(rx.count, 0);
	KT_ASSERT_EQ(c.m->tx_total, sent + 1);
	const mwsim::frame_rec *f = mwsim::tx_back(c.m, 0);
	KT_EXPECT_EQ(f->bytes[0], MWIFIEX_BSS_TYPE_UAP);
	unsigned off = le16_at(f->bytes + 4);
	KT_EXPECT_GE(off, 20u);
	KT_EXPECT_EQ(le16_at(f->bytes + 2), ETH_HLEN + 40u);
	KT_EXPECT_MEMEQ(f->bytes + off, STA2, ETH_ALEN);
	KT_EXPECT_MEMEQ(f->bytes + off + 6, STA1, ETH_ALEN);
	KT_EXPECT_EQ(f->bytes[off + 12] << 8 | f->bytes[off + 13], TEST_PROTO);
	/* A broadcast from STA1: to the host and back out. */
	len = snap_frame(frame, BCAST, STA1, 0x0103, 40);
	mwsim::rx_data(c.m, uap->bss_type, uap->bss_num, frame, len);
	mwsim::settle(c.m);
	KT_EXPECT_EQ(rx.count, 1);
	KT_EXPECT_EQ(rx.dev, uap->netdev);
	KT_EXPECT_EQ(c.m->tx_total, sent + 2);
	KT_EXPECT_EQ(c.adapter()->pending_bridged_pkts, 0);
	KT_EXPECT_EQ(c.m->protocol_errors, 0u);
	unlisten(&host);
}
