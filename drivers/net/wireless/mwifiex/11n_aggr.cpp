/*
 * A-MSDU aggregation: frames queued to one receiver packed into one
 * buffer of at most the transmit buffer size, behind a station TxPD of
 * packet type 0xE6. Each subframe is the destination and source address,
 * a big-endian length (payload + 8), the LLC/SNAP header with the
 * EtherType, and the payload; all but the last are padded to 4 bytes.
 */
#include <qarno/mwifiex/main.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {

constexpr u8 llc_snap[6] = { 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00 };
constexpr unsigned SUBFRAME_EXTRA = 8; /* LLC/SNAP and EtherType in place of the 2-byte type */

/* Appends skb (an Ethernet II frame) as a subframe; false when it is too short to be one. */
bool put_subframe(skbuff *aggr, const skbuff *skb)
{
	if (skb->len < ETH_HLEN)
		return false;
	unsigned payload = skb->len - ETH_HLEN;
	u8 *p = skb_put(aggr, skb->len + SUBFRAME_EXTRA);
	memcpy(p, skb->data, 2 * ETH_ALEN);
	u16 len = u16(payload + SUBFRAME_EXTRA);
	p[12] = u8(len >> 8);
	p[13] = u8(len);
	memcpy(p + 14, llc_snap, sizeof(llc_snap));
	memcpy(p + 20, skb->data + 2 * ETH_ALEN, 2); /* EtherType */
	memcpy(p + 22, skb->data + ETH_HLEN, payload);
	return true;
}

unsigned pad_to_4(unsigned len) { return (4 - (len & 3)) & 3; }

} // namespace

int mwifiex_11n_aggregate_pkt(mwifiex_private *priv, mwifiex_ra_list *ra, int headroom, int tid,
			      unsigned long flags)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (skb_queue_empty(&ra->skb_head)) {
		local_irq_restore(flags);
		return 0;
	}
	skbuff *aggr = alloc_skb(adapter->tx_buf_size, GFP_ATOMIC);
	if (!aggr) {
		dev_err(adapter->dev, "%s: alloc skb_aggr\n", "mwifiex_11n_aggregate_pkt");
		local_irq_restore(flags);
		return -1;
	}
	skb_reserve(aggr, headroom + int(sizeof(txpd)));
	skbuff *first = skb_peek(&ra->skb_head);
	mwifiex_txinfo *ainfo = MWIFIEX_SKB_TXCB(aggr);
	memset(ainfo, 0, sizeof(*ainfo));
	ainfo->bss_num = MWIFIEX_SKB_TXCB(first)->bss_num;
	ainfo->bss_type = MWIFIEX_SKB_TXCB(first)->bss_type;
	aggr->priority = first->priority;
	aggr->tstamp = first->tstamp;

	/* What the buffer may still take: the transmit buffer size less the headers in front. */
	auto room = [&] { return int(adapter->tx_buf_size) - headroom - int(sizeof(txpd)) - int(aggr->len); };
	unsigned pad = 0;
	while (skbuff *next = skb_peek(&ra->skb_head)) {
		if (int(next->len + SUBFRAME_EXTRA) > room())
			break;
		skbuff *skb = __skb_dequeue(&ra->skb_head);
		ra->total_pkt_count -= skb->len;
		priv->wmm.tx_pkts_queued--;
		local_irq_restore(flags);
		bool ok = put_subframe(aggr, skb);
		mwifiex_write_data_complete(adapter, skb, 0, ok ? 0 : -1);
		flags = local_irq_save();
		if (!mwifiex_is_ralist_valid(priv, ra, tid)) {
			local_irq_restore(flags);
			kfree_skb(aggr);
			return -1;
		}
		pad = pad_to_4(aggr->len);
		if (int(pad) > room()) {
			pad = 0;
			break;
		}
		memset(skb_put(aggr, pad), 0, pad);
	}
	local_irq_restore(flags);
	skb_trim(aggr, aggr->len - pad);

	auto *pd = reinterpret_cast<txpd *>(skb_push(aggr, sizeof(txpd)));
	memset(pd, 0, sizeof(*pd));
	pd->bss_type = priv->bss_type;
	pd->bss_num = priv->bss_num;
	pd->tx_pkt_length.set(u16(aggr->len - sizeof(txpd)));
	pd->tx_pkt_offset.set(sizeof(txpd));
	pd->tx_pkt_type.set(MW_PKT_TYPE_AMSDU);
	pd->priority = u8(aggr->priority);
	pd->pkt_delay_2ms = mwifiex_wmm_compute_drv_pkt_delay(priv, aggr);
	pd->tx_control.set(priv->pkt_tx_ctrl);
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_STA && adapter->pps_uapsd_mode &&
	    mwifiex_check_last_packet_indication(priv)) {
		adapter->tx_lock_flag = true;
		pd->flags = MW_TXPD_LAST_PACKET;
	}
	skb_push(aggr, unsigned(headroom));

	int ret;
	if (adapter->iface_type == MWIFIEX_USB) {
		adapter->data_sent = true;
		ret = adapter->if_ops.host_to_card(adapter, MWIFIEX_USB_EP_DATA, aggr, nullptr);
	} else {
		mwifiex_tx_param tx_param = { 0 };
		ret = adapter->if_ops.host_to_card(adapter, MWIFIEX_TYPE_DATA, aggr, &tx_param);
	}
	switch (ret) {
	case -EBUSY: {
		guard<irqsave> g;
		if (!mwifiex_is_ralist_valid(priv, ra, tid)) {
			mwifiex_write_data_complete(adapter, aggr, 1, -1);
			return -1;
		}
		if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_STA && adapter->pps_uapsd_mode && adapter->tx_lock_flag) {
			adapter->tx_lock_flag = false;
			pd->flags = 0;
		}
		__skb_queue_tail(&ra->skb_head, aggr);
		ra->total_pkt_count += aggr->len;
		MWIFIEX_SKB_TXCB(aggr)->flags |= MWIFIEX_BUF_FLAG_REQUEUED_PKT | MWIFIEX_BUF_FLAG_AGGR_PKT;
		priv->wmm.tx_pkts_queued++;
		return 0;
	}
	case -1:
		if (adapter->iface_type != MWIFIEX_PCIE)
			adapter->data_sent = false;
		dev_err(adapter->dev, "%s: host_to_card failed: %#x\n", "mwifiex_11n_aggregate_pkt", ret);
		adapter->dbg.num_tx_host_to_card_failure++;
		mwifiex_write_data_complete(adapter, aggr, 1, ret);
		break;
	case MWIFIEX_EINPROGRESS:
		if (adapter->iface_type != MWIFIEX_PCIE)
			adapter->data_sent = false;
		break;
	case 0:
		mwifiex_write_data_complete(adapter, aggr, 1, 0);
		break;
	default:
		break;
	}
	guard<irqsave> g;
	if (mwifiex_is_ralist_valid(priv, ra, tid)) {
		priv->wmm.packets_out[tid]++;
		priv->wmm.tid_tbl_ptr[tid].ra_list_curr = ra;
	}
	mwifiex_wmm_advance_bss_prio(adapter, priv);
	return 0;
}
