/*
 * mwdt: an mwifiex adapter with a station and a micro-AP interface built by
 * hand (no firmware), a bus whose host_to_card keeps a copy of every
 * buffer it is given and answers as the test says, and a receive handler
 * for the test EtherType on the interfaces' network devices that keeps
 * what reached the network core. Frames carry their number in the first
 * two payload bytes (big-endian).
 */
#pragma once

#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <net/sch_generic.h>
#include <qarno/mwifiex/main.h>

namespace mwdt {

constexpr u16 TEST_PROTO = 0x88B5;
inline constexpr u8 OWN[ETH_ALEN] = { 0x02, 0x00, 0x00, 0x00, 0x00, 0x01 };
inline constexpr u8 AP[ETH_ALEN] = { 0x02, 0x00, 0x00, 0x00, 0x00, 0xAA };
inline constexpr u8 STA1[ETH_ALEN] = { 0x02, 0x00, 0x00, 0x00, 0x00, 0x11 };
inline constexpr u8 STA2[ETH_ALEN] = { 0x02, 0x00, 0x00, 0x00, 0x00, 0x22 };
inline constexpr u8 BCAST[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };

/* What the bus was given. */
struct sent_frame {
	u8 type;
	bool has_param;
	u32 next_pkt_len;
	bool txpd_aligned; /* the TxPD behind the 4-byte bus header starts on a 4-byte boundary */
	unsigned len;
	u8 data[4200];
};
struct bus_log {
	int count;
	int results[64]; /* host_to_card's answer to call n; 0 unless set */
	int data_completes;
	sent_frame frames[16]; /* the first 16 */
};
inline bus_log bus;

inline int bus_host_to_card(mwifiex_adapter *, u8 type, skbuff *skb, mwifiex_tx_param *param)
{
	int n = bus.count++;
	if (n < 16) {
		sent_frame &f = bus.frames[n];
		f.type = type;
		f.has_param = param != nullptr;
		f.next_pkt_len = param ? param->next_pkt_len : 0;
		f.txpd_aligned = ((unsigned long)skb->data + INTF_HEADER_LEN) % 4 == 0;
		f.len = skb->len < sizeof(f.data) ? skb->len : unsigned(sizeof(f.data));
		memcpy(f.data, skb->data, f.len);
	}
	return n < 64 ? bus.results[n] : 0;
}

inline int bus_data_complete(mwifiex_adapter *, skbuff *skb)
{
	bus.data_completes++;
	kfree_skb(skb);
	return 0;
}

/* What the network core was handed on the rig's devices. */
struct rx_log {
	int count;
	u16 num[128];
	u8 dst[ETH_ALEN], src[ETH_ALEN];
	unsigned len; /* of the last, from its Ethernet header */
	net_device *dev;
	void (*after)(); /* run once a frame is logged, as pending softirqs would; may be null */
};
inline rx_log rx;

inline int rx_func(skbuff *skb, net_device *dev, packet_type *, net_device *)
{
	const u8 *mac = skb_mac_header_was_set(skb) ? skb->mac_header : skb->data - ETH_HLEN;
	memcpy(rx.dst, mac, ETH_ALEN);
	memcpy(rx.src, mac + ETH_ALEN, ETH_ALEN);
	rx.len = skb->len + ETH_HLEN;
	rx.dev = dev;
	if (rx.count < 128)
		rx.num[rx.count] = skb->len >= 2 ? u16(skb->data[0] << 8 | skb->data[1]) : 0xFFFF;
	rx.count++;
	kfree_skb(skb);
	if (void (*after)() = rx.after) {
		rx.after = nullptr;
		after();
	}
	return 0;
}

/* The handler on dev's frames of TEST_PROTO, and away again. */
inline void listen(packet_type *pt, net_device *dev)
{
	*pt = {};
	pt->type = htons(TEST_PROTO);
	pt->dev = dev;
	pt->func = rx_func;
	rtnl_lock();
	dev_add_pack(pt);
	rtnl_unlock();
}
inline void unlisten(packet_type *pt)
{
	rtnl_lock();
	dev_remove_pack(pt);
	rtnl_unlock();
}

inline u8 ht_cap_elem[2 + 26] = { WLAN_EID_HT_CAPABILITY, 26 };

struct rig {
	mwifiex_adapter *adapter = nullptr;
	mwifiex_private *sta = nullptr, *uap = nullptr;
	mwifiex_bss_prio_node nodes[2];
	packet_type pt[2];

	static void setup_priv(mwifiex_private *priv, mwifiex_adapter *adapter, u8 type, u8 num)
	{
		priv->adapter = adapter;
		priv->bss_type = type;
		priv->bss_role = type == MWIFIEX_BSS_TYPE_UAP ? MWIFIEX_BSS_ROLE_UAP : MWIFIEX_BSS_ROLE_STA;
		priv->bss_num = num;
		priv->bss_priority = num;
		priv->bss_mode = type == MWIFIEX_BSS_TYPE_UAP ? VO80211_IFTYPE_AP : VO80211_IFTYPE_STATION;
		priv->media_connected = 1;
		priv->is_data_rate_auto = 1;
		for (auto &t : priv->wmm.tid_tbl_ptr)
			INIT_LIST_HEAD(&t.ra_list);
		INIT_LIST_HEAD(&priv->sta_list);
		INIT_LIST_HEAD(&priv->tx_ba_stream_tbl_ptr);
		INIT_LIST_HEAD(&priv->rx_reorder_tbl_ptr);
		priv->netdev = alloc_netdev_mqs(sizeof(mwifiex_private *), type ? "uap%d" : "mlan%d", ether_setup, 4, 1);
		*static_cast<mwifiex_private **>(netdev_priv(priv->netdev)) = priv;
		memcpy(priv->netdev->dev_addr, OWN, ETH_ALEN);
		/* What an unregistered device's queues are attached to, so that waking one schedules nothing. */
		for (unsigned q = 0; q < priv->netdev->num_tx_queues; q++)
			priv->netdev->_tx[q].qdisc = &noop_qdisc;
	}

	rig()
	{
		bus = {};
		rx = {};
		adapter = static_cast<mwifiex_adapter *>(kmalloc(sizeof(*adapter), GFP_KERNEL | __GFP_ZERO));
		adapter->iface_type = MWIFIEX_SDIO;
		adapter->tx_buf_size = MWIFIEX_TX_DATA_BUF_SIZE_2K;
		adapter->curr_tx_buf_size = MWIFIEX_TX_DATA_BUF_SIZE_2K;
		adapter->if_ops.host_to_card = bus_host_to_card;
		adapter->if_ops.data_complete = bus_data_complete;
		adapter->config_bands = BAND_B | BAND_G | BAND_GN;
		/* No command slots: a command is refused ("no free cmd node"); the chip's tests see commands. */
		INIT_LIST_HEAD(&adapter->cmd_free_q);
		INIT_LIST_HEAD(&adapter->cmd_pending_q);
		INIT_LIST_HEAD(&adapter->scan_pending_q);
		sta = static_cast<mwifiex_private *>(kmalloc(sizeof(*sta), GFP_KERNEL | __GFP_ZERO));
		uap = static_cast<mwifiex_private *>(kmalloc(sizeof(*uap), GFP_KERNEL | __GFP_ZERO));
		setup_priv(sta, adapter, MWIFIEX_BSS_TYPE_STA, 0);
		setup_priv(uap, adapter, MWIFIEX_BSS_TYPE_UAP, 0);
		adapter->priv[0] = sta;
		adapter->priv[1] = uap;
		adapter->priv_num = 2;
		for (int i = 0; i < 2; i++) {
			mwifiex_bss_prio_tbl *t = &adapter->bss_prio_tbl[i];
			INIT_LIST_HEAD(&t->bss_prio_head);
			nodes[i].priv = adapter->priv[i];
			list_add_tail(&nodes[i].list, &t->bss_prio_head);
			t->bss_prio_cur = &nodes[i];
		}
		memcpy(sta->curr_addr, OWN, ETH_ALEN);
		memcpy(uap->curr_addr, OWN, ETH_ALEN);
		/* Joined to an 802.11n access point. */
		memcpy(sta->curr_bss_params.bss_descriptor.mac_address, AP, ETH_ALEN);
		sta->curr_bss_params.bss_descriptor.bcn_ht_cap = ht_cap_elem + 2;
		mwifiex_wmm_init(adapter);
		mwifiex_wmm_setup_queue_priorities(sta, nullptr);
		mwifiex_wmm_setup_ac_downgrade(sta);
		mwifiex_wmm_setup_queue_priorities(uap, nullptr);
		mwifiex_wmm_setup_ac_downgrade(uap);
		local_irq_enable();
		listen(&pt[0], sta->netdev);
		listen(&pt[1], uap->netdev);
		local_irq_disable();
	}

	~rig()
	{
		local_irq_enable();
		unlisten(&pt[0]);
		unlisten(&pt[1]);
		local_irq_disable();
		mwifiex_private *both[2] = { sta, uap };
		for (mwifiex_private *p : both) {
			mwifiex_clean_txrx(p);
			while (!list_empty(&p->sta_list)) {
				auto *n = list_first_entry(&p->sta_list, mwifiex_sta_node, list);
				list_del(&n->list);
				kfree(n);
			}
			free_netdev(p->netdev);
			kfree(p);
		}
		kfree(adapter);
	}

	/* An associated station of the micro-AP. */
	mwifiex_sta_node *add_station(const u8 *mac)
	{
		auto *n = static_cast<mwifiex_sta_node *>(kmalloc(sizeof(mwifiex_sta_node), GFP_KERNEL | __GFP_ZERO));
		memcpy(n->mac_addr, mac, ETH_ALEN);
		for (u16 &s : n->rx_seq)
			s = 0xFFFF;
		list_add_tail(&n->list, &uap->sta_list);
		return n;
	}
};

/*
 * The peer AP's ADDBA request (immediate policy, TID tid, the given start) answered by the
 * interface as the firmware's event makes it: mwifiex_cmd_11n_addba_rsp_gen's result; the
 * response command's first 24 bytes go to cmd_out when given.
 */
inline int agree(mwifiex_private *priv, u8 tid, u16 ssn, u8 *cmd_out = nullptr, u16 param_extra = 0)
{
	mwifiex_addba_req req = {};
	memcpy(req.peer_mac_addr, AP, ETH_ALEN);
	req.dialog_token = 7;
	req.block_ack_param_set.set(u16(0x0002 | tid << 2 | param_extra));
	req.block_ack_tmo.set(0xFFFF);
	req.ssn.set(ssn);
	static u8 buf[MWIFIEX_SIZE_OF_CMD_BUFFER];
	memset(buf, 0, sizeof(buf));
	int ret = mwifiex_cmd_11n_addba_rsp_gen(priv, reinterpret_cast<host_cmd *>(buf), &req);
	if (cmd_out)
		memcpy(cmd_out, buf, 24);
	return ret;
}

/*
 * A received buffer as the bus hands it up: RxPD, then at offset 16 an
 * 802.3 header (dst, src, length), the LLC/SNAP header and TEST_PROTO
 * (unless raw), and the payload: num big-endian, then filler.
 */
struct rx_frame {
	u8 bss_type = MWIFIEX_BSS_TYPE_STA;
	u16 pkt_type = 0;
	u16 seq = 0;
	u8 prio = 0;
	const u8 *dst = OWN;
	const u8 *src = AP;
	u16 num = 0;
	unsigned payload = 40;
	bool raw = false;
};
inline skbuff *rx_buf(const rx_frame &s)
{
	unsigned body = (s.raw ? 0 : 8) + s.payload;
	unsigned len = sizeof(rxpd) + ETH_HLEN + body;
	skbuff *skb = alloc_skb(len + 64, GFP_KERNEL);
	skb_reserve(skb, 32);
	u8 *p = skb_put(skb, len);
	memset(p, 0, len);
	auto *pd = reinterpret_cast<rxpd *>(p);
	pd->bss_type = s.bss_type;
	pd->bss_num = 0;
	pd->rx_pkt_offset.set(sizeof(rxpd));
	pd->rx_pkt_length.set(u16(ETH_HLEN + body));
	pd->rx_pkt_type.set(s.pkt_type);
	pd->seq_num.set(s.seq);
	pd->priority = s.prio;
	u8 *eth = p + sizeof(rxpd);
	memcpy(eth, s.dst, ETH_ALEN);
	memcpy(eth + 6, s.src, ETH_ALEN);
	eth[12] = u8(body >> 8);
	eth[13] = u8(body);
	u8 *q = eth + ETH_HLEN;
	if (!s.raw) {
		static constexpr u8 snap[8] = { 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, TEST_PROTO >> 8, TEST_PROTO & 0xff };
		memcpy(q, snap, 8);
		q += 8;
	}
	if (s.payload >= 2) {
		q[0] = u8(s.num >> 8);
		q[1] = u8(s.num);
		for (unsigned i = 2; i < s.payload; i++)
			q[i] = u8(i);
	}
	return skb;
}

/* A frame from the network stack to dst: Ethernet II, TEST_PROTO, payload bytes num (big-endian) then filler. */
inline skbuff *tx_buf(mwifiex_private *priv, const u8 *dst, unsigned len, u16 num, u32 prio = 0, unsigned misalign = 0)
{
	skbuff *skb = alloc_skb(len + 128, GFP_KERNEL);
	skb_reserve(skb, int(64 + misalign));
	u8 *p = skb_put(skb, len);
	memcpy(p, dst, ETH_ALEN);
	memcpy(p + 6, OWN, ETH_ALEN);
	p[12] = TEST_PROTO >> 8;
	p[13] = TEST_PROTO & 0xff;
	p[14] = u8(num >> 8);
	p[15] = u8(num);
	for (unsigned i = 16; i < len; i++)
		p[i] = u8(i);
	skb->priority = prio;
	skb->dev = priv->netdev;
	mwifiex_txinfo *info = MWIFIEX_SKB_TXCB(skb);
	memset(info, 0, sizeof(*info));
	info->bss_num = priv->bss_num;
	info->bss_type = priv->bss_type;
	return skb;
}

inline u16 le16_at(const u8 *p) { return u16(p[0] | p[1] << 8); }
inline u32 le32_at(const u8 *p) { return u32(p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24); }

} // namespace mwdt
