/*
 * The micro-AP's data path: its 20-byte TxPD, its receive path, and the
 * bridge that sends frames between associated stations back out without
 * handing them to the host (group frames go both ways).
 */
#include "main.h"
#include <qarno/etherdevice.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>

namespace {

constexpr u32 MGMT_FRAME_MARK = 0xE5;
constexpr unsigned MGMT_EXTRA_OFFSET = 8;

bool is_mgmt_frame(const skbuff *skb)
{
	u32 w;
	if (skb->len < sizeof(w))
		return false;
	memcpy(&w, skb->data, sizeof(w));
	return w == MGMT_FRAME_MARK;
}

} // namespace

void *mwifiex_process_uap_txpd(mwifiex_private *priv, skbuff *skb)
{
	mwifiex_adapter *adapter = priv->adapter;
	mwifiex_txinfo *info = MWIFIEX_SKB_TXCB(skb);
	if (!skb->len) {
		dev_err(adapter->dev, "Tx: bad packet length: %d\n", skb->len);
		info->status_code = -1;
		return skb->data;
	}
	bool mgmt = is_mgmt_frame(skb);
	unsigned pad = unsigned((unsigned long)skb->data & 3);
	if (skb_headroom(skb) < pad + sizeof(uap_txpd) + INTF_HEADER_LEN) {
		dev_err(adapter->dev, "Tx: bad packet length: %d\n", skb->len);
		info->status_code = -1;
		return skb->data;
	}
	auto *pd = reinterpret_cast<uap_txpd *>(skb_push(skb, unsigned(sizeof(uap_txpd) + pad)));
	memset(pd, 0, sizeof(*pd));
	pd->bss_num = priv->bss_num;
	pd->bss_type = priv->bss_type;
	pd->tx_pkt_length.set(u16(skb->len - sizeof(uap_txpd) - pad));
	pd->priority = u8(skb->priority);
	pd->pkt_delay_2ms = mwifiex_wmm_compute_drv_pkt_delay(priv, skb);
	if (skb->priority < MAX_NUM_TID)
		pd->tx_control.set(priv->wmm.user_pri_pkt_tx_ctrl[skb->priority]);
	pd->tx_pkt_offset.set(u16(sizeof(uap_txpd) + pad));
	if (mgmt) {
		pd->tx_pkt_type.set(MW_PKT_TYPE_MGMT);
		pd->tx_pkt_offset.set(u16(sizeof(uap_txpd) + MGMT_EXTRA_OFFSET + pad));
	}
	skb_push(skb, INTF_HEADER_LEN);
	if (!pd->tx_control.get())
		pd->tx_control.set(priv->pkt_tx_ctrl);
	return skb->data;
}

void mwifiex_uap_queue_bridged_pkt(mwifiex_private *priv, skbuff *skb)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (adapter->pending_bridged_pkts >= MWIFIEX_BRIDGED_PKTS_THR_HIGH) {
		dev_err(adapter->dev, "Tx: Bridge packet limit reached. Drop packet!\n");
		kfree_skb(skb);
		return;
	}
	u8 prio = reinterpret_cast<const rxpd *>(skb->data)->priority;
	mwifiex_rx_to_ethernet(skb);
	if (skb_headroom(skb) < MWIFIEX_MIN_DATA_HEADER_LEN) {
		skbuff *bigger = skb_realloc_headroom(skb, MWIFIEX_MIN_DATA_HEADER_LEN);
		kfree_skb(skb);
		if (!bigger) {
			dev_err(adapter->dev, "Tx: cannot allocate new_skb\n");
			priv->stats.tx_dropped++;
			return;
		}
		skb = bigger;
	}
	skb->priority = prio < MAX_NUM_TID ? prio : 0;
	mwifiex_txinfo *info = MWIFIEX_SKB_TXCB(skb);
	memset(info, 0, sizeof(*info));
	info->flags = MWIFIEX_BUF_FLAG_BRIDGED_PKT;
	info->bss_num = priv->bss_num;
	info->bss_type = priv->bss_type;
	skb->tstamp = ktime_get_real();
	adapter->tx_pending++;
	adapter->pending_bridged_pkts++;
	mwifiex_wmm_add_buf_txqueue(priv, skb);
	if (adapter->tx_pending >= MAX_TX_PENDING && priv->netdev) {
		mwifiex_set_trans_start(priv->netdev);
		mwifiex_stop_net_dev_queue(priv->netdev, adapter);
	}
}

int mwifiex_handle_uap_rx_forward(mwifiex_private *priv, skbuff *skb)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (!priv->media_connected) {
		dev_err(adapter->dev, "drop packet in disconnected state.\n");
		dev_kfree_skb_any(skb);
		return 0;
	}
	const auto *pd = reinterpret_cast<const rxpd *>(skb->data);
	const u8 *dst = skb->data + pd->rx_pkt_offset.get();
	if (is_multicast_ether_addr(dst)) {
		if (skbuff *copy = skb_copy(skb, GFP_ATOMIC))
			mwifiex_uap_queue_bridged_pkt(priv, copy);
		return mwifiex_process_rx_packet(priv, skb);
	}
	if (mwifiex_get_sta_entry(priv, dst)) {
		mwifiex_uap_queue_bridged_pkt(priv, skb);
		return 0;
	}
	return mwifiex_process_rx_packet(priv, skb);
}

int mwifiex_process_uap_rx_packet(mwifiex_private *priv, skbuff *skb)
{
	mwifiex_adapter *adapter = priv->adapter;
	const auto *pd = reinterpret_cast<const rxpd *>(skb->data);
	u32 offset = pd->rx_pkt_offset.get(), length = pd->rx_pkt_length.get();
	if (!mwifiex_rx_pkt_fits(skb)) {
		dev_err(adapter->dev, "wrong rx packet: len=%d, offset=%d, length=%d\n", skb->len, offset, length);
		priv->stats.rx_dropped++;
		mwifiex_rx_drop(adapter, skb);
		return 0;
	}
	u16 type = pd->rx_pkt_type.get();
	if (type == MW_PKT_TYPE_AMSDU) {
		if (mwifiex_rx_amsdu(priv, skb))
			dev_err(adapter->dev, "AP:Rx A-MSDU failed");
		return 0;
	}
	if (type == MW_PKT_TYPE_MGMT) {
		int ret = mwifiex_process_mgmt_packet(priv, skb);
		if (ret)
			dev_err(adapter->dev, "Rx of mgmt packet failed");
		dev_kfree_skb_any(skb);
		return ret;
	}
	u8 ta[ETH_ALEN];
	memcpy(ta, skb->data + offset + ETH_ALEN, ETH_ALEN);
	u16 seq = pd->seq_num.get();
	u8 prio = pd->priority;
	if (type != MW_PKT_TYPE_BAR && prio < MAX_NUM_TID)
		if (mwifiex_sta_node *node = mwifiex_get_sta_entry(priv, ta))
			node->rx_seq[prio] = seq;
	if (priv->ap_11n_enabled && mwifiex_11n_get_rx_reorder_tbl(priv, prio, ta)) {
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
	/* A block-ack request without an agreement carries nothing to deliver. */
	if (type == MW_PKT_TYPE_BAR) {
		mwifiex_rx_drop(adapter, skb);
		return 0;
	}
	return mwifiex_handle_uap_rx_forward(priv, skb);
}
