/*
 * Station transmit descriptors: the TxPD in front of a data or management
 * frame, the last-packet indication of power save, and the null packet.
 * A TxPD starts on a 4-byte boundary, the bus's 4-byte header in front
 * of it; the alignment bytes sit between the TxPD and the frame.
 */
#include <qarno/mwifiex/main.h>
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {

constexpr unsigned MGMT_EXTRA_OFFSET = 8; /* the management path's mark and length in front of the frame */
constexpr unsigned NULL_PKT_SIZE = 64, NULL_PKT_RESERVE = 20;
constexpr u8 NULL_PKT_PRIORITY = 7;

} // namespace

txpd *mwifiex_push_txpd(mwifiex_private *priv, skbuff *skb, unsigned pd_size)
{
	mwifiex_adapter *adapter = priv->adapter;
	mwifiex_txinfo *info = MWIFIEX_SKB_TXCB(skb);
	/* The TxPD ends where the alignment bytes begin, on a 4-byte boundary. */
	unsigned pad = unsigned((unsigned long)skb->data & 3);
	if (!skb->len || skb_headroom(skb) < pad + pd_size + INTF_HEADER_LEN) {
		dev_err(adapter->dev, "Tx: bad packet length: %d\n", skb->len);
		info->status_code = -1;
		return nullptr;
	}
	bool mgmt = mwifiex_is_mgmt_frame(skb);
	auto *pd = reinterpret_cast<txpd *>(skb_push(skb, pd_size + pad));
	memset(pd, 0, pd_size);
	pd->bss_num = priv->bss_num;
	pd->bss_type = priv->bss_type;
	pd->tx_pkt_length.set(u16(skb->len - pd_size - pad));
	pd->priority = u8(skb->priority);
	pd->pkt_delay_2ms = mwifiex_wmm_compute_drv_pkt_delay(priv, skb);
	if (skb->priority < MAX_NUM_TID)
		pd->tx_control.set(priv->wmm.user_pri_pkt_tx_ctrl[skb->priority]);
	pd->tx_pkt_offset.set(u16(pd_size + pad));
	if (mgmt) {
		pd->tx_pkt_type.set(MW_PKT_TYPE_MGMT);
		pd->tx_pkt_offset.set(u16(pd_size + MGMT_EXTRA_OFFSET + pad));
	}
	skb_push(skb, INTF_HEADER_LEN);
	if (!pd->tx_control.get())
		pd->tx_control.set(priv->pkt_tx_ctrl);
	return pd;
}

void *mwifiex_process_sta_txpd(mwifiex_private *priv, skbuff *skb)
{
	mwifiex_adapter *adapter = priv->adapter;
	txpd *pd = mwifiex_push_txpd(priv, skb, sizeof(txpd));
	if (pd && adapter->pps_uapsd_mode && mwifiex_check_last_packet_indication(priv)) {
		adapter->tx_lock_flag = true;
		pd->flags = MW_TXPD_LAST_PACKET;
	}
	return skb->data;
}

u8 mwifiex_check_last_packet_indication(mwifiex_private *priv)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (!adapter->sleep_period.period)
		return 0;
	if (!mwifiex_wmm_lists_empty(adapter) || adapter->cmd_sent || adapter->curr_cmd || is_command_pending(adapter)) {
		adapter->delay_null_pkt = true;
		return 0;
	}
	adapter->delay_null_pkt = false;
	return 1;
}

int mwifiex_send_null_packet(mwifiex_private *priv, u8 flags)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (adapter->surprise_removed || !priv->media_connected || adapter->data_sent)
		return -1;
	skbuff *skb = alloc_skb(NULL_PKT_SIZE, GFP_ATOMIC);
	if (!skb)
		return -1;
	mwifiex_txinfo *info = MWIFIEX_SKB_TXCB(skb);
	memset(info, 0, sizeof(*info));
	info->bss_num = priv->bss_num;
	info->bss_type = priv->bss_type;
	skb_reserve(skb, NULL_PKT_RESERVE);
	auto *pd = reinterpret_cast<txpd *>(skb_push(skb, sizeof(txpd)));
	memset(pd, 0, sizeof(*pd));
	pd->bss_num = priv->bss_num;
	pd->bss_type = priv->bss_type;
	pd->tx_pkt_offset.set(sizeof(txpd));
	pd->tx_pkt_length.set(0);
	pd->priority = NULL_PKT_PRIORITY;
	pd->flags = flags;
	pd->tx_control.set(priv->pkt_tx_ctrl);

	int ret;
	if (adapter->iface_type == MWIFIEX_USB) {
		ret = adapter->if_ops.host_to_card(adapter, MWIFIEX_USB_EP_DATA, skb, nullptr);
	} else {
		skb_push(skb, INTF_HEADER_LEN);
		ret = adapter->if_ops.host_to_card(adapter, MWIFIEX_TYPE_DATA, skb, nullptr);
	}
	switch (ret) {
	case 0:
		kfree_skb(skb);
		adapter->tx_lock_flag = true;
		return 0;
	case -EBUSY:
		adapter->data_sent = true;
		[[fallthrough]];
	case -1:
		kfree_skb(skb);
		dev_err(adapter->dev, "%s: host_to_card failed: ret=%d\n", "mwifiex_send_null_packet", ret);
		adapter->dbg.num_tx_host_to_card_failure++;
		return ret;
	default:
		return ret;
	}
}
