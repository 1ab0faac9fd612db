/*
 * The station receive path: an RxPD-first buffer is split (A-MSDU),
 * reported (management), reordered under a block-ack agreement, or
 * delivered, as an Ethernet II frame when the firmware left an LLC/SNAP
 * header in it.
 */
#include "main.h"
#include <qarno/etherdevice.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/string.h>

int mwifiex_process_rx_packet(mwifiex_private *priv, skbuff *skb)
{
	const auto *pd = reinterpret_cast<const rxpd *>(skb->data);
	priv->rxpd_rate = pd->rx_rate;
	priv->rxpd_htinfo = pd->ht_info;
	mwifiex_rx_to_ethernet(skb);
	int ret = mwifiex_recv_packet(priv, skb);
	if (ret == -1)
		dev_err(priv->adapter->dev, "recv packet failed\n");
	return ret;
}

/* Splits an A-MSDU the RxPD describes and hands up each subframe; the number that failed. */
int mwifiex_rx_amsdu(mwifiex_private *priv, skbuff *skb)
{
	const auto *pd = reinterpret_cast<const rxpd *>(skb->data);
	u32 offset = pd->rx_pkt_offset.get(), length = pd->rx_pkt_length.get();
	skb_pull(skb, offset);
	skb_trim(skb, length);
	skbuff_queue list;
	skb_queue_head_init(&list);
	ieee80211_amsdu_to_8023s(skb, &list, priv->curr_addr, priv->wdev ? priv->wdev->iftype : 0, 0, false);
	int failed = 0;
	while (skbuff *frame = __skb_dequeue(&list))
		if (mwifiex_recv_packet(priv, frame))
			failed++;
	return failed;
}

int mwifiex_process_sta_rx_packet(mwifiex_private *priv, skbuff *skb)
{
	mwifiex_adapter *adapter = priv->adapter;
	const auto *pd = reinterpret_cast<const rxpd *>(skb->data);
	u32 offset = pd->rx_pkt_offset.get(), length = pd->rx_pkt_length.get();
	if (!mwifiex_rx_pkt_fits(skb)) {
		dev_err(adapter->dev, "wrong rx packet: len=%d, rx_pkt_offset=%d, rx_pkt_length=%d\n", skb->len,
			offset, length);
		priv->stats.rx_dropped++;
		mwifiex_rx_drop(adapter, skb);
		return 0;
	}
	u16 type = pd->rx_pkt_type.get();
	if (type == MW_PKT_TYPE_AMSDU) {
		if (mwifiex_rx_amsdu(priv, skb))
			dev_err(adapter->dev, "Rx of A-MSDU failed");
		return 0;
	}
	if (type == MW_PKT_TYPE_MGMT) {
		int ret = mwifiex_process_mgmt_packet(priv, skb);
		if (ret)
			dev_err(adapter->dev, "Rx of mgmt packet failed");
		dev_kfree_skb_any(skb);
		return ret;
	}
	const u8 *eth = skb->data + offset;
	if (!(adapter->config_bands & (BAND_GN | BAND_AN)) || !priv->curr_bss_params.bss_descriptor.bcn_ht_cap ||
	    !ether_addr_equal(priv->curr_addr, eth)) {
		mwifiex_process_rx_packet(priv, skb);
		return 0;
	}
	u16 seq = pd->seq_num.get();
	u8 prio = pd->priority;
	const u8 *ta;
	u8 ta_buf[ETH_ALEN];
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_STA && priv->bss_mode == VO80211_IFTYPE_STATION) {
		ta = priv->curr_bss_params.bss_descriptor.mac_address;
		if (type != MW_PKT_TYPE_BAR && prio < MAX_NUM_TID)
			priv->rx_seq[prio] = seq;
	} else {
		memcpy(ta_buf, eth + ETH_ALEN, ETH_ALEN);
		ta = ta_buf;
	}
	int ret = mwifiex_11n_rx_reorder_pkt(priv, seq, prio, ta, u8(type), skb);
	if (ret) {
		mwifiex_rx_drop(adapter, skb);
		priv->stats.rx_dropped++;
		return ret;
	}
	if (type == MW_PKT_TYPE_BAR)
		mwifiex_rx_drop(adapter, skb);
	return 0;
}
