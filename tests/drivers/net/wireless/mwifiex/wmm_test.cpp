/*
 * WMM transmit queues: the TID a frame is queued under for each priority
 * and downgrade the firmware's WMM status sets, the priority order from
 * the access point's parameters, the WMM status walk against hostile TLV
 * lengths, receivers, the block-ack threshold, A-MSDU packing and the
 * TxPD on the bus, and the network queues' stop and wake marks.
 */
#include "tests/drivers/net/wireless/mwifiex/data_fixture.h"
#include "tests/ktest/log_text.h"
#include <qarno/timekeeping.h>

using namespace mwdt;

namespace {

/* The TID list a frame of priority prio lands on. */
int queued_tid(mwifiex_private *priv, u32 prio)
{
	mwifiex_wmm_add_buf_txqueue(priv, tx_buf(priv, AP, 100, 0, prio));
	int found = -1;
	for (int t = 0; t < MAX_NUM_TID; t++) {
		mwifiex_ra_list *ra;
		list_for_each_entry(ra, &priv->wmm.tid_tbl_ptr[t].ra_list, list)
			if (!skb_queue_empty(&ra->skb_head)) {
				found = t;
				kfree_skb(__skb_dequeue(&ra->skb_head));
				ra->total_pkt_count = 0;
			}
	}
	priv->wmm.tx_pkts_queued = 0;
	return found;
}

/* A WMM status response: queue status TLVs for the four categories {disabled, flow required}, then extra bytes. */
unsigned wmm_status(u8 *buf, const u8 (*ac)[2], const u8 *extra = nullptr, unsigned extra_len = 0)
{
	memset(buf, 0, 512);
	buf[0] = 0x71;
	buf[1] = 0x80;
	unsigned pos = 8;
	for (int q = 0; ac && q < 4; q++) {
		u8 *t = buf + pos;
		t[0] = 0x10; /* 0x0110 */
		t[1] = 0x01;
		t[2] = 6;
		t[4] = u8(q);
		t[5] = ac[q][0];
		t[8] = ac[q][1];
		pos += 10;
	}
	if (extra) {
		memcpy(buf + pos, extra, extra_len);
		pos += extra_len;
	}
	buf[2] = u8(pos);
	buf[3] = u8(pos >> 8);
	return pos;
}

/* One station list per TID for the access point, as association makes them. */
void join(rig &r) { mwifiex_ralist_add(r.sta, AP); }

} // namespace

KTEST(mwifiex_wmm, queue_choice_per_access_category)
{
	/* Before any WMM set-up (a micro-AP has none) nothing is downgraded. */
	{
		rig r;
		r.uap->wmm_enabled = 1;
		memset(r.uap->wmm.ac_down_graded_vals, 0, sizeof(r.uap->wmm.ac_down_graded_vals));
		mwifiex_wmm_init(r.adapter);
		static constexpr int want[8] = { 0, 2, 1, 3, 4, 5, 6, 7 };
		for (u32 prio = 0; prio < 8; prio++) {
			mwifiex_wmm_add_buf_txqueue(r.uap, tx_buf(r.uap, STA1, 100, 0, prio));
			int tid = -1;
			for (int t = 0; t < MAX_NUM_TID; t++) {
				mwifiex_ra_list *ra;
				list_for_each_entry(ra, &r.uap->wmm.tid_tbl_ptr[t].ra_list, list)
					if (!skb_queue_empty(&ra->skb_head)) {
						tid = t;
						kfree_skb(__skb_dequeue(&ra->skb_head));
					}
			}
			KT_EXPECT_EQ(tid, want[prio]);
		}
		r.uap->wmm.tx_pkts_queued = 0;
	}
	struct {
		const char *name;
		u8 ac[4][2]; /* BK, BE, VI, VO: disabled, flow required */
		int tid[8];  /* by priority 0-7 */
	} rows[] = {
		{ "all allowed", {}, { 0, 2, 1, 3, 4, 5, 6, 7 } },
		{ "VI disabled, BE free", { {}, {}, { 1, 0 }, {} }, { 0, 2, 1, 3, 0, 3, 6, 7 } },
		{ "VI disabled, BE needs a flow", { {}, { 0, 1 }, { 1, 0 }, {} }, { 0, 2, 1, 3, 1, 2, 6, 7 } },
		{ "VO disabled, VI free", { {}, {}, {}, { 1, 0 } }, { 0, 2, 1, 3, 4, 5, 4, 5 } },
		{ "BE disabled", { {}, { 1, 0 }, {}, {} }, { 1, 2, 1, 2, 4, 5, 6, 7 } },
	};
	static u8 buf[512];
	for (auto &row : rows) {
		rig r;
		join(r);
		r.sta->wmm_enabled = 1;
		wmm_status(buf, row.ac);
		KT_EXPECT_EQ(mwifiex_ret_wmm_get_status(r.sta, reinterpret_cast<host_cmd *>(buf)), 0);
		for (u32 prio = 0; prio < 8; prio++) {
			int tid = queued_tid(r.sta, prio);
			if (tid != row.tid[prio])
				printk(KERN_ERR "row \"%s\", priority %u\n", row.name, prio);
			KT_EXPECT_EQ(tid, row.tid[prio]);
		}
	}
}

KTEST(mwifiex_wmm, priority_order_from_the_parameters)
{
	rig r;
	static constexpr u8 dflt_tos[8] = { 1, 2, 0, 3, 4, 5, 6, 7 };
	/* WMM off: VO, VI, BE, BK, and the ranks stay. */
	mwifiex_wmm_setup_queue_priorities(r.sta, nullptr);
	static constexpr u8 vo_first[4] = { WMM_AC_VO, WMM_AC_VI, WMM_AC_BE, WMM_AC_BK };
	KT_EXPECT_MEMEQ(r.sta->wmm.queue_priority, vo_first, 4);
	KT_EXPECT_MEMEQ(tos_to_tid, dflt_tos, 8);

	/*
	 * The element as the firmware's WMM status carries it (TLV 0x00DD, 24 bytes): OUI 00:50:F2 type 2
	 * subtype 1, then per category ACI/AIFSN and ECW. Back-offs: BE 2+1 = 3, BK 7+7, VI 3+7, VO 3+7:
	 * BE first, VO before VI on the tie.
	 */
	static constexpr u8 tlv[28] = { 0xDD, 0x00, 24, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x00, 0x00,
					0x02, 0x42, 0, 0,  0x27, 0x44, 0, 0,  0x43, 0x44, 0, 0,  0x63, 0x44, 0, 0 };
	static u8 buf[512];
	r.sta->wmm_enabled = 1;
	wmm_status(buf, nullptr, tlv, sizeof(tlv));
	KT_EXPECT_EQ(mwifiex_ret_wmm_get_status(r.sta, reinterpret_cast<host_cmd *>(buf)), 0);
	static constexpr u8 order[4] = { WMM_AC_BE, WMM_AC_VO, WMM_AC_VI, WMM_AC_BK };
	KT_EXPECT_MEMEQ(r.sta->wmm.queue_priority, order, 4);
	static constexpr u8 tos[8] = { 1, 2, 4, 5, 6, 7, 0, 3 };
	KT_EXPECT_MEMEQ(tos_to_tid, tos, 8);
	for (int rank = 0; rank < 8; rank++)
		KT_EXPECT_EQ(tos_to_tid_inv[tos_to_tid[rank]], rank);
	const mwifiex_wmm_ie &ie = r.sta->curr_bss_params.bss_descriptor.wmm_ie;
	KT_EXPECT_EQ(ie.element_id, 0xDD);
	KT_EXPECT_EQ(ie.len, 24);
	KT_EXPECT_MEMEQ(ie.body, tlv + 4, 24);

	/* Equal back-off for BE and VI: VI goes first. */
	static u8 tie[28];
	memcpy(tie, tlv, sizeof(tie));
	tie[12] = 0x03; /* BE: AIFSN 3, ECWmin 4: 3 + 7 */
	tie[13] = 0x44;
	wmm_status(buf, nullptr, tie, sizeof(tie));
	mwifiex_ret_wmm_get_status(r.sta, reinterpret_cast<host_cmd *>(buf));
	static constexpr u8 order2[4] = { WMM_AC_VO, WMM_AC_VI, WMM_AC_BE, WMM_AC_BK };
	KT_EXPECT_MEMEQ(r.sta->wmm.queue_priority, order2, 4);
	mwifiex_clean_txrx(r.sta); /* puts the shared ranks back */
	KT_EXPECT_MEMEQ(tos_to_tid, dflt_tos, 8);
}

/* A WMM element TLV of 200 bytes would have been copied into the 26 bytes kept for it. */
KTEST(mwifiex_wmm, oversize_wmm_tlv_is_not_stored)
{
	rig r;
	r.sta->wmm_enabled = 1;
	mwifiex_bss_desc &bss = r.sta->curr_bss_params.bss_descriptor;
	memset(&bss.wmm_ie, 0x5A, sizeof(bss.wmm_ie));
	bss.disable_11n = 0x77;
	u8 *after = reinterpret_cast<u8 *>(&bss.wmm_ie) + sizeof(bss.wmm_ie);
	u8 guard[16];
	memcpy(guard, after, sizeof(guard));
	static u8 big[4 + 200];
	memset(big, 0xEE, sizeof(big));
	big[0] = 0xDD;
	big[1] = 0x00;
	big[2] = 200;
	big[3] = 0;
	static u8 buf[512];
	wmm_status(buf, nullptr, big, sizeof(big));
	KT_EXPECT_EQ(mwifiex_ret_wmm_get_status(r.sta, reinterpret_cast<host_cmd *>(buf)), 0);
	KT_EXPECT_EQ(bss.wmm_ie.element_id, 0x5A);
	KT_EXPECT_MEMEQ(after, guard, sizeof(guard));
	static constexpr u8 vo_first[4] = { WMM_AC_VO, WMM_AC_VI, WMM_AC_BE, WMM_AC_BK };
	KT_EXPECT_MEMEQ(r.sta->wmm.queue_priority, vo_first, 4);

	/* A 9-byte information element is kept, and gives the default order: it has no parameter records. */
	static constexpr u8 info[11] = { 0xDD, 0x00, 7, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x00 };
	wmm_status(buf, nullptr, info, sizeof(info));
	mwifiex_ret_wmm_get_status(r.sta, reinterpret_cast<host_cmd *>(buf));
	KT_EXPECT_EQ(bss.wmm_ie.len, 7);
	KT_EXPECT_MEMEQ(r.sta->wmm.queue_priority, vo_first, 4);

	/* A TLV whose length runs past the response ends the walk: the status it claims is not taken. */
	static u8 resp[512];
	u8 ac[4][2] = {};
	unsigned n = wmm_status(resp, ac);
	resp[8 + 2 * 10 + 2] = 0xFF; /* the VI status TLV's length */
	resp[8 + 2 * 10 + 5] = 1;    /* disabled, if it were read */
	resp[2] = u8(n);
	mwifiex_ret_wmm_get_status(r.sta, reinterpret_cast<host_cmd *>(resp));
	KT_EXPECT_EQ(r.sta->wmm.ac_status[WMM_AC_VI].disabled, 0);
	KT_EXPECT_EQ(r.sta->wmm.ac_down_graded_vals[WMM_AC_VI], WMM_AC_VI);
}

KTEST(mwifiex_wmm, receivers_of_the_micro_ap)
{
	rig r;
	/* The first frame for a station makes its 8 lists, one per TID; a group frame goes to the broadcast lists. */
	mwifiex_wmm_add_buf_txqueue(r.uap, tx_buf(r.uap, STA1, 100, 1));
	mwifiex_wmm_add_buf_txqueue(r.uap, tx_buf(r.uap, BCAST, 100, 2));
	u8 mcast[ETH_ALEN] = { 0x01, 0x00, 0x5e, 0x00, 0x00, 0x01 };
	mwifiex_wmm_add_buf_txqueue(r.uap, tx_buf(r.uap, mcast, 100, 3));
	for (int t = 0; t < MAX_NUM_TID; t++) {
		int lists = 0;
		mwifiex_ra_list *ra;
		list_for_each_entry(ra, &r.uap->wmm.tid_tbl_ptr[t].ra_list, list)
			lists++;
		KT_EXPECT_EQ(lists, 2);
	}
	mwifiex_ra_list *first = list_first_entry(&r.uap->wmm.tid_tbl_ptr[0].ra_list, mwifiex_ra_list, list);
	mwifiex_ra_list *second = list_entry(first->list.next, mwifiex_ra_list, list);
	KT_EXPECT_MEMEQ(first->ra, STA1, ETH_ALEN);
	KT_EXPECT_EQ(skb_queue_len(&first->skb_head), 1u);
	KT_EXPECT_MEMEQ(second->ra, BCAST, ETH_ALEN);
	KT_EXPECT_EQ(skb_queue_len(&second->skb_head), 2u);
	KT_EXPECT_EQ(r.uap->wmm.tx_pkts_queued, 3);
	KT_EXPECT_EQ(second->total_pkt_count, 200u);

	/* Not connected: a data frame is completed at once as failed. */
	r.uap->media_connected = 0;
	unsigned long errors = r.uap->stats.tx_errors;
	mwifiex_wmm_add_buf_txqueue(r.uap, tx_buf(r.uap, STA1, 100, 4));
	KT_EXPECT_EQ(r.uap->stats.tx_errors, errors + 1);
	KT_EXPECT_EQ(r.uap->wmm.tx_pkts_queued, 3);
}

KTEST(mwifiex_wmm, block_ack_asked_on_the_frame_after_the_threshold)
{
	rig r;
	join(r);
	mwifiex_ra_list *ra = list_first_entry(&r.sta->wmm.tid_tbl_ptr[0].ra_list, mwifiex_ra_list, list);
	KT_ASSERT_TRUE(ra->is_11n_enabled);
	KT_EXPECT_GE(ra->ba_packet_thr, 16);
	KT_EXPECT_LE(ra->ba_packet_thr, 31);
	ra->ba_packet_thr = 20;
	for (int i = 1; i <= 21; i++) {
		mwifiex_wmm_add_buf_txqueue(r.sta, tx_buf(r.sta, AP, 100, u16(i)));
		mwifiex_wmm_process_tx(r.adapter);
		mwifiex_tx_ba_stream *s = mwifiex_get_ba_tbl(r.sta, 0, AP);
		if (i < 21) {
			KT_EXPECT_NULL(s);
		} else {
			KT_ASSERT_NOT_NULL(s);
			KT_EXPECT_EQ(s->ba_status, BA_SETUP_INPROGRESS);
		}
	}
	/* Each frame went on its own (one TxPD each), the stream's set-up notwithstanding. */
	KT_EXPECT_EQ(bus.count, 21);
}

KTEST(mwifiex_wmm, two_frames_of_1500_form_one_amsdu)
{
	rig r;
	join(r);
	r.adapter->tx_buf_size = 4096;
	mwifiex_ra_list *ra = list_first_entry(&r.sta->wmm.tid_tbl_ptr[0].ra_list, mwifiex_ra_list, list);
	ra->ba_packet_thr = 31;
	for (int i = 0; i < 3; i++)
		mwifiex_wmm_add_buf_txqueue(r.sta, tx_buf(r.sta, AP, 1500, u16(0x100 + i)));
	mwifiex_wmm_process_tx(r.adapter);
	KT_ASSERT_EQ(bus.count, 2);
	const sent_frame &a = bus.frames[0];
	/* Bus header, TxPD of type 0xE6, two subframes of 6+6+2+8+1486 bytes, the first already aligned. */
	KT_EXPECT_EQ(a.type, MWIFIEX_TYPE_DATA);
	KT_EXPECT_EQ(a.len, 4u + 16 + 2 * 1508);
	const u8 *pd = a.data + 4;
	KT_EXPECT_EQ(le16_at(pd + 2), 2 * 1508);
	KT_EXPECT_EQ(le16_at(pd + 4), 16);
	KT_EXPECT_EQ(le16_at(pd + 6), 0xE6);
	for (int s = 0; s < 2; s++) {
		const u8 *sub = pd + 16 + s * 1508;
		KT_EXPECT_MEMEQ(sub, AP, 6);
		KT_EXPECT_MEMEQ(sub + 6, OWN, 6);
		KT_EXPECT_EQ(sub[12] << 8 | sub[13], 1486 + 8);
		static constexpr u8 snap[8] = { 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5 };
		KT_EXPECT_MEMEQ(sub + 14, snap, 8);
		KT_EXPECT_EQ(sub[22] << 8 | sub[23], 0x100 + s);
	}
	/* The third went alone: a station TxPD of type 0 with the frame as given. */
	const sent_frame &b = bus.frames[1];
	KT_EXPECT_EQ(le16_at(b.data + 4 + 6), 0);
	KT_EXPECT_EQ(le16_at(b.data + 4 + 2), 1500);
	KT_EXPECT_EQ(b.data[4 + 16 + 14] << 8 | b.data[4 + 16 + 15], 0x102);
	KT_EXPECT_EQ(r.sta->stats.tx_packets, 4ul); /* three frames and the A-MSDU */
	KT_EXPECT_EQ(r.sta->wmm.tx_pkts_queued, 0);
}

KTEST(mwifiex_wmm, txpd_alignment_and_fields)
{
	rig r;
	join(r);
	r.sta->pkt_tx_ctrl = 0x11223344;
	r.sta->wmm.user_pri_pkt_tx_ctrl[5] = 0x55;
	for (unsigned mis = 0; mis < 4; mis++) {
		bus.count = 0;
		mwifiex_wmm_add_buf_txqueue(r.sta, tx_buf(r.sta, AP, 60, u16(mis), mis == 3 ? 5 : 0, mis));
		mwifiex_wmm_process_tx(r.adapter);
		KT_ASSERT_EQ(bus.count, 1);
		const sent_frame &f = bus.frames[0];
		KT_EXPECT_TRUE(f.txpd_aligned);
		unsigned pad = le16_at(f.data + 4 + 4) - 16;
		KT_EXPECT_LT(pad, 4u);
		KT_EXPECT_EQ(f.len, 4 + 16 + pad + 60);
		KT_EXPECT_EQ(le16_at(f.data + 4 + 2), 60);
		/* The frame follows the TxPD and its alignment bytes. */
		KT_EXPECT_EQ(f.data[4 + 16 + pad + 15], mis);
		KT_EXPECT_EQ(le32_at(f.data + 4 + 8), mis == 3 ? 0x55u : 0x11223344u);
		KT_EXPECT_EQ(f.data[4 + 12], mis == 3 ? 5 : 0);
	}
}

KTEST(mwifiex_wmm, busy_bus_gets_the_frame_back_requeued)
{
	rig r;
	join(r);
	r.sta->aggr_prio_tbl[0].amsdu = BA_STREAM_NOT_ALLOWED; /* one frame a send */
	bus.results[0] = -EBUSY;
	mwifiex_wmm_add_buf_txqueue(r.sta, tx_buf(r.sta, AP, 80, 1));
	mwifiex_wmm_add_buf_txqueue(r.sta, tx_buf(r.sta, AP, 80, 2));
	mwifiex_wmm_process_tx(r.adapter);
	/* The scheduler stops at a busy bus; the refused frame waits at the tail with its TxPD. */
	KT_ASSERT_EQ(bus.count, 1);
	KT_EXPECT_EQ(r.sta->wmm.tx_pkts_queued, 2);
	mwifiex_wmm_process_tx(r.adapter);
	/* The second went next, then the first as it was. */
	KT_ASSERT_EQ(bus.count, 3);
	KT_EXPECT_EQ(bus.frames[0].data[4 + 16 + 15], 1);
	KT_EXPECT_EQ(bus.frames[1].data[4 + 16 + 15], 2);
	KT_EXPECT_EQ(bus.frames[2].len, bus.frames[0].len);
	KT_EXPECT_MEMEQ(bus.frames[2].data, bus.frames[0].data, bus.frames[0].len);
	KT_EXPECT_EQ(r.sta->stats.tx_packets, 2ul);
	KT_EXPECT_EQ(r.sta->wmm.tx_pkts_queued, 0);
}

/* Its frames were completed when it was built: sent later, the A-MSDU counts no pending frame again. */
KTEST(mwifiex_wmm, busy_bus_gets_the_amsdu_back_requeued)
{
	rig r;
	join(r);
	r.adapter->tx_buf_size = 4096;
	r.adapter->pps_uapsd_mode = 1;
	r.adapter->sleep_period.period = 20;
	mwifiex_ra_list *ra = list_first_entry(&r.sta->wmm.tid_tbl_ptr[0].ra_list, mwifiex_ra_list, list);
	ra->ba_packet_thr = 31;
	u16 q = mwifiex_1d_to_wmm_queue[0];
	int pending = r.adapter->tx_pending, q_pending = r.sta->wmm_tx_pending[q];
	bus.results[0] = -EBUSY;
	for (int i = 0; i < 2; i++)
		mwifiex_wmm_add_buf_txqueue(r.sta, tx_buf(r.sta, AP, 1500, u16(i)));
	mwifiex_wmm_process_tx(r.adapter);
	KT_ASSERT_EQ(bus.count, 1);
	/* The last packet before sleep, refused: the lock and the TxPD's flag undone, the A-MSDU queued as one frame. */
	KT_EXPECT_EQ(bus.frames[0].data[4 + 13], MW_TXPD_LAST_PACKET);
	KT_EXPECT_EQ(r.adapter->tx_lock_flag, 0);
	KT_EXPECT_EQ(r.sta->wmm.tx_pkts_queued, 1);
	KT_EXPECT_EQ(ra->total_pkt_count, bus.frames[0].len);
	mwifiex_wmm_process_tx(r.adapter);
	KT_ASSERT_EQ(bus.count, 2);
	KT_EXPECT_EQ(bus.frames[1].len, bus.frames[0].len);
	KT_EXPECT_EQ(bus.frames[1].data[4 + 13], 0);
	KT_EXPECT_MEMEQ(bus.frames[1].data + 4, bus.frames[0].data + 4, 13);
	KT_EXPECT_EQ(r.sta->wmm.tx_pkts_queued, 0);
	KT_EXPECT_EQ(ra->total_pkt_count, 0u);
	KT_EXPECT_EQ(r.adapter->tx_pending, pending - 2);
	KT_EXPECT_EQ(r.sta->wmm_tx_pending[q], q_pending - 2);
	/* Refused again and then dropped by the clean-up: the same. */
	bus.results[2] = -EBUSY;
	for (int i = 0; i < 2; i++)
		mwifiex_wmm_add_buf_txqueue(r.sta, tx_buf(r.sta, AP, 1500, u16(i)));
	mwifiex_wmm_process_tx(r.adapter);
	KT_ASSERT_EQ(bus.count, 3);
	mwifiex_clean_txrx(r.sta);
	KT_EXPECT_EQ(r.adapter->tx_pending, pending - 4);
	KT_EXPECT_EQ(r.sta->wmm_tx_pending[q], q_pending - 4);
}

KTEST(mwifiex_wmm, association_tlv_and_driver_delay)
{
	rig r;
	/* The access point's WMM element: QoS info byte 8 with U-APSD (bit 7). */
	u8 ap_ie[26] = { 0xDD, 24, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x80 };
	static u8 buf[32];
	u8 *pos = buf;
	KT_EXPECT_EQ(mwifiex_wmm_process_association_req(r.sta, &pos, ap_ie, nullptr), 0u);
	r.sta->wmm_required = 1;
	r.sta->wmm_qosinfo = 0x0F;
	KT_EXPECT_EQ(mwifiex_wmm_process_association_req(r.sta, &pos, ap_ie, nullptr), 11u);
	KT_EXPECT_EQ(pos - buf, 11);
	static constexpr u8 want[11] = { 0xDD, 0x00, 7, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x0F };
	KT_EXPECT_MEMEQ(buf, want, 11);
	/* Without U-APSD the QoS info stays 0; an HT capability on an 802.11n band asks for it too. */
	r.sta->wmm_required = 0;
	ap_ie[8] = 0;
	ieee80211_ht_cap ht = {};
	pos = buf;
	KT_EXPECT_EQ(mwifiex_wmm_process_association_req(r.sta, &pos, ap_ie, &ht), 11u);
	KT_EXPECT_EQ(buf[10], 0);
	ap_ie[0] = 0x30; /* not a vendor element */
	KT_EXPECT_EQ(mwifiex_wmm_process_association_req(r.sta, &pos, ap_ie, &ht), 0u);

	/* The delay byte: milliseconds waited, limited to the maximum, in units of 2 ms. */
	skbuff *skb = tx_buf(r.sta, AP, 60, 0);
	skb->tstamp = ktime_sub(ktime_get_real(), ktime_set(0, 600 * 1000 * 1000));
	KT_EXPECT_EQ(mwifiex_wmm_compute_drv_pkt_delay(r.sta, skb), 0); /* no maximum set */
	r.sta->wmm.drv_pkt_delay_max = 510;
	KT_EXPECT_EQ(mwifiex_wmm_compute_drv_pkt_delay(r.sta, skb), 255);
	r.sta->wmm.drv_pkt_delay_max = 1000;
	KT_EXPECT_EQ(mwifiex_wmm_compute_drv_pkt_delay(r.sta, skb), 255); /* 300 does not fit the byte */
	kfree_skb(skb);
}

KTEST(mwifiex_wmm, usb_frames_carry_no_bus_header)
{
	rig r;
	join(r);
	r.adapter->iface_type = MWIFIEX_USB;
	r.adapter->tx_buf_size = 4096;
	mwifiex_ra_list *ra = list_first_entry(&r.sta->wmm.tid_tbl_ptr[0].ra_list, mwifiex_ra_list, list);
	ra->ba_packet_thr = 31;
	/* Two frames go as one A-MSDU, then one alone: both to the data endpoint, the TxPD first. */
	for (int i = 0; i < 3; i++)
		mwifiex_wmm_add_buf_txqueue(r.sta, tx_buf(r.sta, AP, 1500, u16(i)));
	mwifiex_wmm_process_tx(r.adapter);
	KT_ASSERT_EQ(bus.count, 2);
	for (int i = 0; i < 2; i++) {
		const sent_frame &f = bus.frames[i];
		KT_EXPECT_EQ(f.type, MWIFIEX_USB_EP_DATA);
		KT_EXPECT_FALSE(f.has_param);
		KT_EXPECT_EQ(f.data[0], MWIFIEX_BSS_TYPE_STA);
		KT_EXPECT_EQ(f.len, le16_at(f.data + 4) + u32(le16_at(f.data + 2)));
	}
	KT_EXPECT_EQ(le16_at(bus.frames[0].data + 6), 0xE6);
	KT_EXPECT_EQ(le16_at(bus.frames[0].data + 2), 2 * 1508);
	KT_EXPECT_EQ(le16_at(bus.frames[1].data + 6), 0);
	/* Each completion gave the endpoint back. */
	KT_EXPECT_EQ(r.adapter->data_sent, 0);
}

/* The main process runs the scheduler while the lists are not empty: a count that went wrong must not keep them so. */
KTEST(mwifiex_wmm, lists_with_nothing_in_them_are_empty)
{
	rig r;
	join(r);
	KT_EXPECT_EQ(mwifiex_wmm_lists_empty(r.adapter), 1);
	mwifiex_wmm_add_buf_txqueue(r.sta, tx_buf(r.sta, AP, 60, 1));
	KT_EXPECT_EQ(mwifiex_wmm_lists_empty(r.adapter), 0);
	mwifiex_wmm_process_tx(r.adapter);
	KT_EXPECT_EQ(mwifiex_wmm_lists_empty(r.adapter), 1);
	r.sta->wmm.tx_pkts_queued = 3;
	KT_EXPECT_EQ(mwifiex_wmm_lists_empty(r.adapter), 1);
	KT_EXPECT_EQ(r.sta->wmm.tx_pkts_queued, 0);
}
