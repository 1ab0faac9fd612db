/*
 * The receive path from the bus: RxPD offsets and lengths from the
 * firmware (one table of hostile descriptors), the Ethernet II frame the
 * core is handed, A-MSDU splitting, and the micro-AP's bridge; the null
 * packet and the completion of bridged frames on the way out.
 */
#include "tests/drivers/net/wireless/mwifiex/data_fixture.h"
#include "tests/ktest/log_text.h"

using namespace mwdt;

namespace {

rxpd *pd_of(skbuff *skb) { return reinterpret_cast<rxpd *>(skb->data); }

} // namespace

/* The checks once added offset and length in 16 bits, and required no header behind the descriptor. */
KTEST(mwifiex_rx, hostile_descriptors_are_dropped)
{
	struct {
		const char *name;
		int offset;  /* -1: as built (16) */
		int length;  /* -1: as built; -2: one byte more than the buffer holds */
		u16 type;
		bool delivered;
	} rows[] = {
		{ "as built", -1, -1, 0, true },
		{ "one byte past the buffer", -1, -2, 0, false },
		{ "offset and length wrap in 16 bits", 0xFFF0, 0x0030, 0, false },
		{ "offset inside the descriptor", 0, 40, 0, false },
		{ "offset 7", 7, 40, 0, false },
		{ "length 0", -1, 0, 0, false },
		{ "length 7", -1, 7, 0, false },
		{ "management frame shorter than its header", -1, 31, MW_PKT_TYPE_MGMT, false },
		{ "block-ack request without addresses", -1, 11, MW_PKT_TYPE_BAR, false },
	};
	for (auto &row : rows) {
		rig r;
		rx_frame frame;
		skbuff *skb = rx_buf(frame);
		unsigned len = skb->len;
		if (row.offset >= 0)
			pd_of(skb)->rx_pkt_offset.set(u16(row.offset));
		if (row.length == -2)
			pd_of(skb)->rx_pkt_length.set(u16(len - sizeof(rxpd) + 1));
		else if (row.length >= 0)
			pd_of(skb)->rx_pkt_length.set(u16(row.length));
		pd_of(skb)->rx_pkt_type.set(row.type);
		char msg[96];
		snprintf(msg, sizeof(msg), "wrong rx packet: len=%u, rx_pkt_offset=%u, rx_pkt_length=%u\n", len,
			 pd_of(skb)->rx_pkt_offset.get(), pd_of(skb)->rx_pkt_length.get());
		u64 mark = ring_mark();
		KT_EXPECT_EQ(mwifiex_handle_rx_packet(r.adapter, skb), 0);
		if (rx.count != (row.delivered ? 1 : 0))
			printk(KERN_ERR "row \"%s\"\n", row.name);
		KT_EXPECT_EQ(rx.count, row.delivered ? 1 : 0);
		KT_EXPECT_EQ(r.sta->stats.rx_dropped, row.delivered ? 0ul : 1ul);
		if (!row.delivered) {
			KT_EXPECT_TRUE(ring_logged_since(mark, msg));
			KT_EXPECT_EQ(bus.data_completes, 1); /* the buffer went back to the bus */
		}
	}
	/* Shorter than a descriptor: no interface can be read from it. */
	rig r;
	skbuff *tiny = alloc_skb(16, GFP_KERNEL);
	memset(skb_put(tiny, 10), 0, 10);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(mwifiex_handle_rx_packet(r.adapter, tiny), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "data: priv not found. Drop RX packet\n"));
	KT_EXPECT_EQ(bus.data_completes, 1);
}

KTEST(mwifiex_rx, snap_frame_becomes_ethernet_ii)
{
	rig r;
	rx_frame frame;
	frame.num = 0x1234;
	frame.payload = 100;
	skbuff *skb = rx_buf(frame);
	pd_of(skb)->rx_rate = 7;
	pd_of(skb)->ht_info = 3;
	/* Bytes behind the frame the descriptor does not count are not handed up. */
	memset(skb_put(skb, 9), 0xEE, 9);
	KT_EXPECT_EQ(mwifiex_handle_rx_packet(r.adapter, skb), 0);
	KT_ASSERT_EQ(rx.count, 1);
	KT_EXPECT_EQ(rx.num[0], 0x1234);
	KT_EXPECT_MEMEQ(rx.dst, OWN, ETH_ALEN);
	KT_EXPECT_MEMEQ(rx.src, AP, ETH_ALEN);
	KT_EXPECT_EQ(rx.len, ETH_HLEN + 100u);
	KT_EXPECT_EQ(rx.dev, r.sta->netdev);
	KT_EXPECT_EQ(r.sta->stats.rx_packets, 1ul);
	KT_EXPECT_EQ(r.sta->stats.rx_bytes, ETH_HLEN + 100ul);
	KT_EXPECT_EQ(r.sta->rxpd_rate, 7);
	KT_EXPECT_EQ(r.sta->rxpd_htinfo, 3);
}

KTEST(mwifiex_rx, amsdu_is_split)
{
	rig r;
	/* Two subframes: destination, source, big-endian length, LLC/SNAP with TEST_PROTO, payload; the first padded to 4. */
	static u8 body[256];
	unsigned pos = 0;
	for (u16 n = 1; n <= 2; n++) {
		u8 *s = body + pos;
		memcpy(s, OWN, 6);
		memcpy(s + 6, AP, 6);
		unsigned payload = n == 1 ? 29 : 40;
		s[12] = 0;
		s[13] = u8(8 + payload);
		static constexpr u8 snap[8] = { 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5 };
		memcpy(s + 14, snap, 8);
		s[22] = 0;
		s[23] = u8(n);
		pos += 22 + payload;
		if (n == 1)
			pos = (pos + 3) & ~3u;
	}
	skbuff *skb = alloc_skb(512, GFP_KERNEL);
	u8 *p = skb_put(skb, sizeof(rxpd) + pos);
	memset(p, 0, sizeof(rxpd));
	auto *pd = reinterpret_cast<rxpd *>(p);
	pd->rx_pkt_offset.set(sizeof(rxpd));
	pd->rx_pkt_length.set(u16(pos));
	pd->rx_pkt_type.set(MW_PKT_TYPE_AMSDU);
	memcpy(p + sizeof(rxpd), body, pos);
	KT_EXPECT_EQ(mwifiex_handle_rx_packet(r.adapter, skb), 0);
	KT_ASSERT_EQ(rx.count, 2);
	KT_EXPECT_EQ(rx.num[0], 1);
	KT_EXPECT_EQ(rx.num[1], 2);
	KT_EXPECT_EQ(rx.len, ETH_HLEN + 40u);
}

KTEST(mwifiex_rx, micro_ap_bridges_between_its_stations)
{
	rig r;
	r.add_station(STA1);
	r.add_station(STA2);
	auto from_sta1 = [&](const u8 *dst, u16 num) {
		rx_frame frame;
		frame.bss_type = MWIFIEX_BSS_TYPE_UAP;
		frame.dst = dst;
		frame.src = STA1;
		frame.num = num;
		return mwifiex_handle_rx_packet(r.adapter, rx_buf(frame));
	};
	/* A group frame goes up and back out to the stations. */
	KT_EXPECT_EQ(from_sta1(BCAST, 1), 0);
	KT_EXPECT_EQ(rx.count, 1);
	KT_EXPECT_EQ(rx.dev, r.uap->netdev);
	KT_EXPECT_EQ(r.adapter->pending_bridged_pkts, 1);
	/* A frame between two of its stations never reaches the host. */
	KT_EXPECT_EQ(from_sta1(STA2, 2), 0);
	KT_EXPECT_EQ(rx.count, 1);
	KT_EXPECT_EQ(r.adapter->pending_bridged_pkts, 2);
	/* One for the box itself only goes up. */
	KT_EXPECT_EQ(from_sta1(OWN, 3), 0);
	KT_EXPECT_EQ(rx.count, 2);
	KT_EXPECT_EQ(r.adapter->pending_bridged_pkts, 2);
	KT_EXPECT_EQ(r.uap->wmm.tx_pkts_queued, 2);

	mwifiex_wmm_process_tx(r.adapter);
	KT_ASSERT_EQ(bus.count, 2);
	for (int i = 0; i < 2; i++) {
		const sent_frame &f = bus.frames[i];
		const u8 *pd = f.data + 4;
		/* The micro-AP's 20-byte TxPD, then the frame as Ethernet II from STA1. */
		KT_EXPECT_EQ(pd[0], MWIFIEX_BSS_TYPE_UAP);
		unsigned off = le16_at(pd + 4);
		KT_EXPECT_GE(off, 20u);
		KT_EXPECT_LT(off, 24u);
		KT_EXPECT_EQ(le16_at(pd + 2), ETH_HLEN + 40u);
		const u8 *eth = pd + off;
		KT_EXPECT_MEMEQ(eth + 6, STA1, ETH_ALEN);
		KT_EXPECT_EQ(eth[12] << 8 | eth[13], TEST_PROTO);
	}
	/* Bridged frames are done with: none pending, and the network queues' counts untouched. */
	KT_EXPECT_EQ(r.adapter->pending_bridged_pkts, 0);
	for (int q = 0; q < 4; q++)
		KT_EXPECT_EQ(r.uap->wmm_tx_pending[q], 0);
	KT_EXPECT_EQ(r.uap->stats.tx_packets, 2ul);

	/* The limit of pending bridged frames, and a BSS that is not active: a dropped buffer of the bus's goes back
	 * to it, a group frame's copy is the core's own. */
	KT_EXPECT_EQ(bus.data_completes, 0);
	r.adapter->pending_bridged_pkts = MWIFIEX_BRIDGED_PKTS_THR_HIGH;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(from_sta1(STA2, 4), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Tx: Bridge packet limit reached. Drop packet!\n"));
	KT_EXPECT_EQ(r.uap->wmm.tx_pkts_queued, 0);
	KT_EXPECT_EQ(bus.data_completes, 1);
	KT_EXPECT_EQ(from_sta1(BCAST, 5), 0);
	KT_EXPECT_EQ(rx.count, 3);
	KT_EXPECT_EQ(bus.data_completes, 1);
	r.adapter->pending_bridged_pkts = 0;
	r.uap->media_connected = 0;
	mark = ring_mark();
	KT_EXPECT_EQ(from_sta1(BCAST, 6), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "drop packet in disconnected state.\n"));
	KT_EXPECT_EQ(rx.count, 3);
	KT_EXPECT_EQ(bus.data_completes, 2);
}

KTEST(mwifiex_rx, null_packet)
{
	rig r;
	r.sta->pkt_tx_ctrl = 0x0A0B0C0D;
	KT_EXPECT_EQ(mwifiex_send_null_packet(r.sta, MW_TXPD_NULL_PACKET | MW_TXPD_LAST_PACKET), 0);
	KT_ASSERT_EQ(bus.count, 1);
	const sent_frame &f = bus.frames[0];
	KT_EXPECT_EQ(f.type, MWIFIEX_TYPE_DATA);
	KT_EXPECT_FALSE(f.has_param);
	KT_ASSERT_EQ(f.len, 4u + 16);
	static constexpr u8 want[16] = { 0, 0, 0, 0, 16, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 7, 0x09, 0, 0 };
	KT_EXPECT_MEMEQ(f.data + 4, want, 16);
	KT_EXPECT_TRUE(r.adapter->tx_lock_flag);
	/* Not while a transfer is in progress, nor disconnected. */
	r.adapter->tx_lock_flag = 0;
	r.adapter->data_sent = 1;
	KT_EXPECT_EQ(mwifiex_send_null_packet(r.sta, 0x09), -1);
	r.adapter->data_sent = 0;
	r.sta->media_connected = 0;
	KT_EXPECT_EQ(mwifiex_send_null_packet(r.sta, 0x09), -1);
	KT_EXPECT_EQ(bus.count, 1);
}
