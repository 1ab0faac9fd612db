/*
 * The station receive path: an RxPD-first buffer is split (A-MSDU),
 * reported (management), reordered under a block-ack agreement, or
 * delivered, as an Ethernet II frame when the firmware left an LLC/SNAP
 * header in it.
 */
#include <qarno/mwifiex/main.h>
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
	int ret;
	if (mwifiex_rx_common(priv, skb, &ret))
		return ret;
	mwifiex_adapter *adapter = priv->adapter;
	auto *pd = reinterpret_cast<const rxpd *>(skb->data);
	const u8 *eth = skb->data + pd->rx_pkt_offset.get();
	if (!(adapter->config_bands & (BAND_GN | BAND_AN)) || !priv->curr_bss_params.bss_descriptor.bcn_ht_cap ||
	    !ether_addr_equal(priv->curr_addr, eth)) {
		mwifiex_process_rx_packet(priv, skb);
		return 0;
	}
	u8 ta[ETH_ALEN];
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_STA && priv->bss_mode == VO80211_IFTYPE_STATION) {
		memcpy(ta, priv->curr_bss_params.bss_descriptor.mac_address, ETH_ALEN);
		if (pd->rx_pkt_type.get() != MW_PKT_TYPE_BAR && pd->priority < MAX_NUM_TID)
			priv->rx_seq[pd->priority] = pd->seq_num.get();
	} else {
		memcpy(ta, eth + ETH_ALEN, ETH_ALEN);
	}
	return mwifiex_rx_reorder(priv, skb, ta);
}
