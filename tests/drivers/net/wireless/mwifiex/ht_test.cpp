/*
 * 802.11n and 802.11ac: the capability TLVs an association carries (from
 * the BSS's elements and the band), the VHT MCS map and rate, and the
 * transmit block-ack streams on the firmware's ADDBA and DELBA answers.
 */
#include "tests/drivers/net/wireless/mwifiex/data_fixture.h"
#include "tests/ktest/log_text.h"

using namespace mwdt;

namespace {

/* A wiphy record with one 2.4 GHz band, for the capability fill. */
struct band_rig {
	alignas(8) u8 wiphy_mem[sizeof(wiphy) + 16];
	supported_band band;
	band_rig(mwifiex_adapter *adapter)
	{
		memset(wiphy_mem, 0, sizeof(wiphy_mem));
		memset(&band, 0, sizeof(band));
		band.ht_cap.ht_supported = true;
		band.ht_cap.cap = 0x0162; /* 20/40, short GI 20 and 40, RX STBC 1 */
		band.ht_cap.ampdu_factor = 3;
		band.ht_cap.ampdu_density = 5;
		band.ht_cap.mcs.rx_mask[0] = 0xff;
		band.ht_cap.mcs.rx_mask[1] = 0xff;
		band.ht_cap.mcs.tx_params = 1;
		auto *w = reinterpret_cast<wiphy *>(wiphy_mem);
		w->bands[IEEE80211_BAND_2GHZ] = &band;
		adapter->wiphy = w;
	}
};

/* An element kept the way the BSS descriptor keeps references: the pointer at its body. */
struct elem {
	u8 b[64];
	u8 *body(u8 id, const u8 *v, u8 len)
	{
		b[0] = id;
		b[1] = len;
		memcpy(b + 2, v, len);
		return b + 2;
	}
};

} // namespace

KTEST(mwifiex_11n, ht_tlvs_from_the_bss_and_the_band)
{
	rig r;
	band_rig br(r.adapter);
	mwifiex_bss_desc *bss = static_cast<mwifiex_bss_desc *>(kmalloc(sizeof(*bss), GFP_KERNEL | __GFP_ZERO));
	bss->bss_band = BAND_G;
	u8 ht[26] = {};
	ht[0] = 0x6e;        /* capability word from the AP, replaced by the band's */
	ht[2] = 0x17;
	ht[3 + 0] = 0xff;    /* its MCS set, replaced */
	ht[19] = 0x00;       /* extended capabilities: bit 11 set, cleared in what we send */
	ht[20] = 0x08 | 0x01;
	elem e_ht, e_op, e_co, e_ext;
	bss->bcn_ht_cap = e_ht.body(WLAN_EID_HT_CAPABILITY, ht, 26);
	u8 op[22] = { 6, 0x05 }; /* primary channel 6, secondary above, any width */
	bss->bcn_ht_oper = e_op.body(WLAN_EID_HT_OPERATION, op, 22);
	u8 co = 0x01, ext[3] = { 0x04, 0x00, 0x08 };
	bss->bcn_bss_co_2040 = e_co.body(72, &co, 1);
	bss->bcn_ext_cap = e_ext.body(WLAN_EID_EXT_CAPABILITY, ext, 3);

	static u8 buf[256];
	memset(buf, 0xCC, sizeof(buf));
	u8 *pos = buf;
	int n = mwifiex_cmd_append_11n_tlv(r.sta, bss, &pos);
	KT_EXPECT_EQ(n, 30 + 11 + 5 + 5);
	KT_EXPECT_EQ(pos - buf, n);
	static constexpr u8 ht_tlv_head[4] = { 0x2D, 0x00, 26, 0x00 };
	KT_EXPECT_MEMEQ(buf, ht_tlv_head, 4);
	KT_EXPECT_EQ(le16_at(buf + 4), 0x0162);
	KT_EXPECT_EQ(buf[6], (5 << 2) | 3);
	static constexpr u8 mcs[16] = { 0xff, 0xff, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0 };
	KT_EXPECT_MEMEQ(buf + 7, mcs, 16); /* MCS 32 for a station */
	KT_EXPECT_EQ(le16_at(buf + 23), 0x0100);
	/* No HT operation TLV for a station; the channel TLV: radio 0 with the secondary offset, channel 6. */
	static constexpr u8 chan[11] = { 0x01, 0x01, 7, 0, 0x10, 6, 0, 0, 0, 0, 0 };
	KT_EXPECT_MEMEQ(buf + 30, chan, 11);
	static constexpr u8 rest[10] = { 0x48, 0x00, 1, 0, 0x01, 0x7F, 0x00, 1, 0, 0x04 };
	KT_EXPECT_MEMEQ(buf + 41, rest, 10);
	KT_EXPECT_EQ(buf[51], 0xCC);

	/* An ad-hoc interface also carries the HT operation, bits 0-2 of its parameter kept on a 20/40 band. */
	r.sta->bss_mode = VO80211_IFTYPE_ADHOC;
	pos = buf;
	n = mwifiex_cmd_append_11n_tlv(r.sta, bss, &pos);
	KT_EXPECT_EQ(n, 30 + 26 + 11 + 5 + 5);
	static constexpr u8 op_head[6] = { 0x3D, 0x00, 22, 0x00, 6, 0x05 };
	KT_EXPECT_MEMEQ(buf + 30, op_head, 6);

	/* Elements shorter than what is copied from them give no TLV. */
	bss->bcn_ht_cap = e_ht.body(WLAN_EID_HT_CAPABILITY, ht, 20);
	bss->bcn_ht_oper = e_op.body(WLAN_EID_HT_OPERATION, op, 1);
	bss->bcn_bss_co_2040 = nullptr;
	bss->bcn_ext_cap = nullptr;
	pos = buf;
	KT_EXPECT_EQ(mwifiex_cmd_append_11n_tlv(r.sta, bss, &pos), 0);
	kfree(bss);
}

KTEST(mwifiex_11n, vht_map_and_rate)
{
	rig r;
	mwifiex_bss_desc *bss = static_cast<mwifiex_bss_desc *>(kmalloc(sizeof(*bss), GFP_KERNEL | __GFP_ZERO));
	bss->bss_band = BAND_G;
	r.adapter->usr_dot_11ac_dev_cap_bg = 0x03800032;
	/* The user: MCS 0-9 on two streams, both ways. */
	r.adapter->usr_dot_11ac_mcs_support = 0xFFFAFFFA;
	/* The BSS: MCS 0-7 on three streams. */
	u8 vc[12] = {};
	vc[4] = 0xC0;
	vc[5] = 0xFF;
	vc[8] = 0xC0;
	vc[9] = 0xFF;
	elem e_vc, e_vo, e_om;
	bss->bcn_vht_cap = e_vc.body(WLAN_EID_VHT_CAPABILITY, vc, 12);
	u8 vo[5] = { 1, 42, 0, 0, 0 };
	bss->bcn_vht_oper = e_vo.body(WLAN_EID_VHT_OPERATION, vo, 5);
	u8 om = 0x12;
	bss->oper_mode = e_om.body(199, &om, 1);
	static u8 buf[64];
	u8 *pos = buf;
	KT_EXPECT_EQ(mwifiex_cmd_append_11ac_tlv(r.sta, bss, &pos), 16 + 9 + 5);
	static constexpr u8 want[16] = { 0xBF, 0x00, 12, 0x00, 0x32, 0x00, 0x80, 0x03,
					 0xF0, 0xFF, 0x49, 0x02, 0xF0, 0xFF, 0x49, 0x02 }; /* 0xFFF0, 585 */
	KT_EXPECT_MEMEQ(buf, want, 16);
	/* Operation: the user's width field 0 with an 80 MHz BSS gives 1. */
	static constexpr u8 oper[9] = { 0xC0, 0x00, 5, 0x00, 1, 42, 0, 0, 0 };
	KT_EXPECT_MEMEQ(buf + 16, oper, 9);
	static constexpr u8 omn[5] = { 0xC7, 0x00, 1, 0x00, 0x12 };
	KT_EXPECT_MEMEQ(buf + 25, omn, 5);

	/* Rates: the table's 0 entries fall back to the MCS below; 160 MHz with a width field. */
	struct {
		u32 cap;
		u16 map;
		u32 rate;
	} rows[] = {
		{ 0, 0xFFFD, 351 },          /* 1 stream, MCS 0-8, 80 MHz */
		{ 0, 0xFFEA, 1170 },         /* 3 streams, MCS 0-9, 80 MHz */
		{ 0x4, 0xFFEA, 2106 },       /* the same at 160 MHz: 0 in the table, MCS 8 */
		{ 0, 0xFAAA, 2106 },         /* 6 streams, MCS 0-9, 80 MHz: 0, MCS 8 */
		{ 0x4, 0xFFFA, 1560 },       /* 2 streams, MCS 0-9, 160 MHz */
		{ 0x4, 0xAAAA, 6240 },       /* 8 streams, MCS 0-9, 160 MHz */
		{ 0, 0xFFFF, 0 },            /* nothing supported */
	};
	for (auto &row : rows) {
		r.adapter->usr_dot_11ac_dev_cap_a = row.cap;
		KT_EXPECT_EQ(mwifiex_convert_mcsmap_to_maxrate(r.adapter, BAND_AAC, row.map), row.rate);
	}
	kfree(bss);
}

KTEST(mwifiex_11n, streams_on_the_firmware_answers)
{
	rig r;
	static u8 buf[64];
	auto addba_resp = [&](u8 result, u16 status, int tid, u8 size = 8 + sizeof(mwifiex_addba_rsp)) {
		memset(buf, 0, sizeof(buf));
		auto *p = reinterpret_cast<mwifiex_addba_rsp *>(buf + 8);
		p->add_rsp_result = result;
		memcpy(p->peer_mac_addr, AP, ETH_ALEN);
		p->status_code.set(status);
		p->block_ack_param_set.set(u16(0x0802 | tid << 2));
		p->ssn.set(0x123F);
		buf[2] = size;
		return mwifiex_ret_11n_addba_req(r.sta, reinterpret_cast<host_cmd *>(buf));
	};
	mwifiex_create_ba_tbl(r.sta, AP, 5, BA_SETUP_INPROGRESS);
	mwifiex_create_ba_tbl(r.sta, AP, 5, BA_SETUP_INPROGRESS); /* one entry per TID and receiver */
	/* A response too short for its payload changes nothing. */
	KT_EXPECT_EQ(addba_resp(0, 0, 5, 8 + 10), 0);
	KT_EXPECT_EQ(mwifiex_get_ba_tbl(r.sta, 5, AP)->ba_status, BA_SETUP_INPROGRESS);
	KT_EXPECT_EQ(addba_resp(0, 0, 5), 0);
	mwifiex_tx_ba_stream *s = mwifiex_get_ba_tbl(r.sta, 5, AP);
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(s->ba_status, BA_SETUP_COMPLETE);
	KT_EXPECT_EQ(list_first_entry(&r.sta->tx_ba_stream_tbl_ptr, mwifiex_tx_ba_stream, list)->list.next,
		     &r.sta->tx_ba_stream_tbl_ptr);
	KT_EXPECT_EQ(reinterpret_cast<mwifiex_addba_rsp *>(buf + 8)->ssn.get(), 0x1230);
	/* A good answer for a stream never asked for. */
	u64 mark = ring_mark();
	addba_resp(0, 0, 3);
	KT_EXPECT_TRUE(ring_logged_since(mark, "BA stream not created\n"));

	/* Refused after a time-out (result 2): the stream goes, A-MPDU stays allowed; any other result forbids it. */
	u8 before = r.sta->aggr_prio_tbl[5].ampdu_ap;
	KT_EXPECT_NE(before, BA_STREAM_NOT_ALLOWED);
	addba_resp(2, 37, 5);
	KT_EXPECT_NULL(mwifiex_get_ba_tbl(r.sta, 5, AP));
	KT_EXPECT_EQ(r.sta->aggr_prio_tbl[5].ampdu_ap, before);
	mwifiex_create_ba_tbl(r.sta, AP, 5, BA_SETUP_INPROGRESS);
	addba_resp(1, 37, 5);
	KT_EXPECT_NULL(mwifiex_get_ba_tbl(r.sta, 5, AP));
	KT_EXPECT_EQ(r.sta->aggr_prio_tbl[5].ampdu_ap, BA_STREAM_NOT_ALLOWED);
	/* Clearing the streams allows it again. */
	mwifiex_11n_delete_all_tx_ba_stream_tbl(r.sta);
	KT_EXPECT_EQ(r.sta->aggr_prio_tbl[5].ampdu_ap, r.sta->aggr_prio_tbl[5].ampdu_user);

	/* The peer's DELBA for a stream we started (received, not initiator): the transmit stream goes. */
	mwifiex_create_ba_tbl(r.sta, AP, 6, BA_SETUP_COMPLETE);
	mwifiex_delba ev = {};
	memcpy(ev.peer_mac_addr, AP, ETH_ALEN);
	ev.del_ba_param_set.set(6 << 12);
	mwifiex_11n_delete_ba_stream(r.sta, reinterpret_cast<u8 *>(&ev));
	KT_EXPECT_NULL(mwifiex_get_ba_tbl(r.sta, 6, AP));
	/* The debug record lists at most two streams. */
	for (int t = 0; t < 4; t++)
		mwifiex_create_ba_tbl(r.sta, AP, t, BA_SETUP_COMPLETE);
	mwifiex_ds_tx_ba_stream_tbl tbl[MWIFIEX_MAX_TX_BASTREAM_SUPPORTED];
	KT_EXPECT_EQ(mwifiex_get_tx_ba_stream_tbl(r.sta, tbl), 2);
	KT_EXPECT_EQ(tbl[1].tid, 1);
	mwifiex_del_tx_ba_stream_tbl_by_ra(r.sta, AP);
	KT_EXPECT_TRUE(list_empty(&r.sta->tx_ba_stream_tbl_ptr));
}

/* TIDs 8-15 fit the parameter sets' four bits but name no priority: answers about them change nothing. */
KTEST(mwifiex_11n, answers_for_a_tid_past_the_priority_table_change_nothing)
{
	rig r;
	static u8 buf[64];
	static u8 before[sizeof(mwifiex_private)];
	for (int tid = 8; tid < 16; tid++) {
		memset(buf, 0, sizeof(buf));
		auto *p = reinterpret_cast<mwifiex_addba_rsp *>(buf + 8);
		p->add_rsp_result = 1;
		memcpy(p->peer_mac_addr, AP, ETH_ALEN);
		p->status_code.set(37);
		p->block_ack_param_set.set(u16(0x0802 | tid << 2));
		buf[2] = 8 + sizeof(mwifiex_addba_rsp);
		memcpy(before, r.sta, sizeof(before));
		KT_EXPECT_EQ(mwifiex_ret_11n_addba_req(r.sta, reinterpret_cast<host_cmd *>(buf)), 0);
		KT_EXPECT_MEMEQ(r.sta, before, sizeof(before));
	}
	/* A refused DELBA of ours for TID 9 makes no stream for it (the one in progress goes). */
	mwifiex_create_ba_tbl(r.sta, AP, 2, BA_SETUP_INPROGRESS);
	memset(buf, 0, sizeof(buf));
	auto *d = reinterpret_cast<mwifiex_delba *>(buf + 8);
	d->del_result = 1;
	memcpy(d->peer_mac_addr, AP, ETH_ALEN);
	d->del_ba_param_set.set(u16(9 << 12 | 0x0800)); /* initiator */
	buf[2] = 8 + sizeof(mwifiex_delba);
	KT_EXPECT_EQ(mwifiex_ret_11n_delba(r.sta, reinterpret_cast<host_cmd *>(buf)), 0);
	KT_EXPECT_NULL(mwifiex_get_ba_tbl(r.sta, 9, AP));
	KT_EXPECT_TRUE(list_empty(&r.sta->tx_ba_stream_tbl_ptr));
}
