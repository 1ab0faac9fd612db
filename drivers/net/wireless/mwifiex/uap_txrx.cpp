/*
 * The micro-AP's data path: its 20-byte TxPD, its receive path, and the
 * bridge that sends frames between associated stations back out without
 * handing them to the host (group frames go both ways).
 */
#include <qarno/mwifiex/main.h>
#include <qarno/etherdevice.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>

// Builds the micro-AP's transmit descriptor and decides where its received frames go. After the
// shared checks, a received frame enters the reorder code if its sender has an agreement, and
// otherwise goes straight to forwarding. Forwarding chooses by destination address between the
// host, the bridge or both. A bridged frame loses its RxPD, gets a fresh transmit record and joins
// the ordinary WMM queues, with a separate counter limiting how many are pending.
void *mwifiex_process_uap_txpd(mwifiex_private *priv, skbuff *skb)
{
	// mwifiex_push_txpd fills the shorter uap_txpd through a txpd pointer, so the shared fields
	// must sit at the same offsets.
	static_assert(__builtin_offsetof(uap_txpd, pkt_delay_2ms) == __builtin_offsetof(txpd, pkt_delay_2ms));
	mwifiex_push_txpd(priv, skb, sizeof(uap_txpd));
	return skb->data;
}

namespace {

/* A buffer the bus handed in goes back to it when dropped; a copy of one is the core's own. */
bool bridge_limit_reached(mwifiex_private *priv, skbuff *skb, bool from_bus)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (__atomic_load_n(&adapter->pending_bridged_pkts, __ATOMIC_RELAXED) < MWIFIEX_BRIDGED_PKTS_THR_HIGH)
		return false;
	dev_err(adapter->dev, "Tx: Bridge packet limit reached. Drop packet!\n");
	if (from_bus)
		mwifiex_rx_drop(adapter, skb);
	else
		kfree_skb(skb);
	return true;
}

} // namespace

void mwifiex_uap_queue_bridged_pkt(mwifiex_private *priv, skbuff *skb)
{
	mwifiex_adapter *adapter = priv->adapter;
	// On reaching the limit skb is released with kfree_skb. The unicast caller therefore tests the
	// limit beforehand, when the buffer can still go back to the bus.
	if (bridge_limit_reached(priv, skb, false))
		return;
	// Read first, because the conversion below pulls the RxPD off the front.
	u8 prio = reinterpret_cast<const rxpd *>(skb->data)->priority;
	mwifiex_rx_to_ethernet(skb);
	skb = mwifiex_tx_headroom(priv, skb, "Tx: cannot allocate new_skb\n");
	if (!skb)
		return;
	skb->priority = prio < MAX_NUM_TID ? prio : 0;
	mwifiex_txinfo *info = MWIFIEX_SKB_TXCB(skb);
	memset(info, 0, sizeof(*info));
	// The flag makes mwifiex_write_data_complete lower pending_bridged_pkts and leave the
	// per-queue count alone.
	info->flags = MWIFIEX_BUF_FLAG_BRIDGED_PKT;
	info->bss_num = priv->bss_num;
	info->bss_type = priv->bss_type;
	skb->tstamp = ktime_get_real();
	// Both counters go up before queueing, since the queue function may complete the frame at once
	// and lower them again.
	int pending = __atomic_add_fetch(&adapter->tx_pending, 1, __ATOMIC_RELAXED);
	__atomic_add_fetch(&adapter->pending_bridged_pkts, 1, __ATOMIC_RELAXED);
	mwifiex_wmm_add_buf_txqueue(priv, skb);
	if (pending >= MAX_TX_PENDING && priv->netdev) {
		mwifiex_set_trans_start(priv->netdev);
		mwifiex_stop_net_dev_queue(priv->netdev, adapter);
	}
}

int mwifiex_handle_uap_rx_forward(mwifiex_private *priv, skbuff *skb)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (!priv->media_connected) {
		dev_err(adapter->dev, "drop packet in disconnected state.\n");
		mwifiex_rx_drop(adapter, skb);
		return 0;
	}
	const auto *pd = reinterpret_cast<const rxpd *>(skb->data);
	const u8 *dst = skb->data + pd->rx_pkt_offset.get();
	if (is_multicast_ether_addr(dst)) {
		// If the copy fails, the bridged half is lost and the host still gets the frame.
		if (skbuff *copy = skb_copy(skb, GFP_ATOMIC))
			mwifiex_uap_queue_bridged_pkt(priv, copy);
		return mwifiex_process_rx_packet(priv, skb);
	}
	if (mwifiex_get_sta_entry(priv, dst)) {
		if (!bridge_limit_reached(priv, skb, true))
			mwifiex_uap_queue_bridged_pkt(priv, skb);
		return 0;
	}
	return mwifiex_process_rx_packet(priv, skb);
}

int mwifiex_process_uap_rx_packet(mwifiex_private *priv, skbuff *skb)
{
	int ret;
	if (mwifiex_rx_common(priv, skb, &ret))
		return ret;
	const auto *pd = reinterpret_cast<const rxpd *>(skb->data);
	u8 ta[ETH_ALEN];
	// The sender's address is copied out because skb may be consumed while ta is still in use.
	// mwifiex_rx_common has ensured that at least 12 bytes of frame are there.
	memcpy(ta, skb->data + pd->rx_pkt_offset.get() + ETH_ALEN, ETH_ALEN);
	u16 type = pd->rx_pkt_type.get();
	u8 prio = pd->priority;
	// The priority comes from the RxPD and indexes rx_seq, hence the bound.
	if (type != MW_PKT_TYPE_BAR && prio < MAX_NUM_TID)
		if (mwifiex_sta_node *node = mwifiex_get_sta_entry(priv, ta))
			node->rx_seq[prio] = pd->seq_num.get();
	if (priv->ap_11n_enabled && mwifiex_11n_get_rx_reorder_tbl(priv, prio, ta))
		return mwifiex_rx_reorder(priv, skb, ta);
	/* A block-ack request without an agreement carries nothing to deliver. */
	if (type == MW_PKT_TYPE_BAR) {
		mwifiex_rx_drop(priv->adapter, skb);
		return 0;
	}
	return mwifiex_handle_uap_rx_forward(priv, skb);
}
