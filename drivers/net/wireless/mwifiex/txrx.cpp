/*
 * Where data buffers enter and leave the core: the bus hands received
 * buffers (RxPD first) to mwifiex_handle_rx_packet and gives transmitted
 * ones back through mwifiex_write_data_complete. The RxPD's offset and
 * length come from the firmware: they are checked here, in 32 bits,
 * against the bytes the buffer holds before any path reads the frame.
 */
#include <qarno/mwifiex/main.h>
#include <qarno/etherdevice.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {

// Received buffers are matched to an interface, tagged with it and sent to the station or micro-AP
// handler by role. The steps around that are kept here: the bounds check, the split by packet
// type, reordering, the change to an Ethernet frame and the final hand-over to the network stack.
// Ownership of the buffer moves along this path, so a step that consumed it tells its caller by
// its return value. On the transmit side, completion lowers the counters raised at queueing, wakes
// a stopped queue and frees the buffer.
constexpr unsigned SNAP_HDR_LEN = 6;
constexpr unsigned MGMT_LEN_FIELD = 2, MGMT_HDR_4ADDR = 30;

/* The interface the transmit record names; no fallback. */
mwifiex_private *priv_of_txinfo(mwifiex_adapter *adapter, const mwifiex_txinfo *info)
{
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *priv = adapter->priv[i];
		if (priv && priv->bss_num == info->bss_num && priv->bss_type == info->bss_type)
			return priv;
	}
	return nullptr;
}

} // namespace

// A bus that supplies data_complete gets its buffer back through it; otherwise the buffer is
// freed. Either way the caller must not touch skb afterwards.
void mwifiex_rx_drop(mwifiex_adapter *adapter, skbuff *skb)
{
	if (adapter->if_ops.data_complete)
		adapter->if_ops.data_complete(adapter, skb);
	else
		dev_kfree_skb_any(skb);
}

// Reads the RxPD without checking that the buffer holds one, so skb->len must already be at least
// sizeof(rxpd), as mwifiex_handle_rx_packet ensures. The minimum length then depends on what later
// code reads for that type: 2 + 30 = 32 bytes for a management frame, 12 for a BAR's two
// addresses.
bool mwifiex_rx_pkt_fits(const skbuff *skb)
{
	const auto *pd = reinterpret_cast<const rxpd *>(skb->data);
	u32 offset = pd->rx_pkt_offset.get(), length = pd->rx_pkt_length.get();
	if (offset < sizeof(rxpd) || offset + length > skb->len)
		return false;
	switch (pd->rx_pkt_type.get()) {
	case MW_PKT_TYPE_MGMT:
		return length >= MGMT_LEN_FIELD + MGMT_HDR_4ADDR;
	case MW_PKT_TYPE_AMSDU:
		return true;
	case MW_PKT_TYPE_BAR: /* its addresses are read */
		return length >= 2 * ETH_ALEN;
	default:
		return length >= ETH_HLEN;
	}
}

void mwifiex_rx_to_ethernet(skbuff *skb)
{
	const auto *pd = reinterpret_cast<const rxpd *>(skb->data);
	u32 offset = pd->rx_pkt_offset.get(), length = pd->rx_pkt_length.get();
	u8 *eth = skb->data + offset;
	skb_trim(skb, offset + length);
	// Counted from eth, the addresses fill bytes 0-11, the 802.3 length 12-13, the SNAP header
	// 14-19 and the EtherType 20-21. Moving the addresses to 8-19 and pulling 8 more bytes leaves
	// a plain Ethernet II header.
	if (length >= ETH_HLEN + SNAP_HDR_LEN && !memcmp(eth + ETH_HLEN, rfc1042_header, SNAP_HDR_LEN)) {
		/* The addresses move up to sit in front of the SNAP header's EtherType. */
		u8 addrs[2 * ETH_ALEN];
		// A stack copy is needed because the destination's new place, 8-13, overlaps the source
		// address at 6-11.
		memcpy(addrs, eth, sizeof(addrs));
		memcpy(eth + 8, addrs, ETH_ALEN);
		memcpy(eth + 14, addrs + ETH_ALEN, ETH_ALEN);
		skb_pull(skb, offset + 8);
	} else {
		skb_pull(skb, offset);
	}
}

// True means the buffer is used up and the caller must return *ret at once; false leaves a checked
// frame with the caller. A dropped frame and a failed A-MSDU still give *ret = 0; a nonzero value
// comes from the management path.
bool mwifiex_rx_common(mwifiex_private *priv, skbuff *skb, int *ret)
{
	mwifiex_adapter *adapter = priv->adapter;
	bool uap = GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP;
	const auto *pd = reinterpret_cast<const rxpd *>(skb->data);
	*ret = 0;
	if (!mwifiex_rx_pkt_fits(skb)) {
		u32 offset = pd->rx_pkt_offset.get(), length = pd->rx_pkt_length.get();
		if (uap)
			dev_err(adapter->dev, "wrong rx packet: len=%d, offset=%d, length=%d\n", skb->len, offset, length);
		else
			dev_err(adapter->dev, "wrong rx packet: len=%d, rx_pkt_offset=%d, rx_pkt_length=%d\n", skb->len,
				offset, length);
		priv->stats.rx_dropped++;
		mwifiex_rx_drop(adapter, skb);
		return true;
	}
	switch (pd->rx_pkt_type.get()) {
	case MW_PKT_TYPE_AMSDU:
		if (mwifiex_rx_amsdu(priv, skb))
			dev_err(adapter->dev, uap ? "AP:Rx A-MSDU failed" : "Rx of A-MSDU failed");
		return true;
	case MW_PKT_TYPE_MGMT:
		*ret = mwifiex_process_mgmt_packet(priv, skb);
		if (*ret)
			dev_err(adapter->dev, "Rx of mgmt packet failed");
		dev_kfree_skb_any(skb);
		return true;
	default:
		return false;
	}
}

int mwifiex_rx_reorder(mwifiex_private *priv, skbuff *skb, const u8 *ta)
{
	const auto *pd = reinterpret_cast<const rxpd *>(skb->data);
	// Kept in a local because the buffer may be gone once the reorder call has succeeded.
	u16 type = pd->rx_pkt_type.get();
	int ret = mwifiex_11n_rx_reorder_pkt(priv, pd->seq_num.get(), pd->priority, ta, u8(type), skb);
	if (ret) {
		mwifiex_rx_drop(priv->adapter, skb);
		priv->stats.rx_dropped++;
		return ret;
	}
	// A BAR has no payload to deliver, so it is released here after the reorder code has acted on
	// it.
	if (type == MW_PKT_TYPE_BAR)
		mwifiex_rx_drop(priv->adapter, skb);
	return 0;
}

// Frees skb on each path, so callers give up the buffer. A nonzero aggr skips the tx_pending and
// per-queue counters.
int mwifiex_write_data_complete(mwifiex_adapter *adapter, skbuff *skb, int aggr, int status)
{
	if (!skb)
		return 0;
	mwifiex_txinfo *info = MWIFIEX_SKB_TXCB(skb);
	mwifiex_private *priv = priv_of_txinfo(adapter, info);
	if (!priv)
		goto done;
	if (adapter->iface_type == MWIFIEX_USB)
		adapter->data_sent = false;
	if (priv->netdev)
		mwifiex_set_trans_start(priv->netdev);
	if (!status) {
		priv->stats.tx_packets++;
		priv->stats.tx_bytes += skb->len;
	} else {
		priv->stats.tx_errors++;
	}
	if (info->flags & MWIFIEX_BUF_FLAG_BRIDGED_PKT)
		__atomic_sub_fetch(&adapter->pending_bridged_pkts, 1, __ATOMIC_RELAXED);
	if (!aggr) {
		__atomic_sub_fetch(&adapter->tx_pending, 1, __ATOMIC_RELAXED);
		/* A bridged frame never counted in its queue's pending frames. */
		if (!(info->flags & MWIFIEX_BUF_FLAG_BRIDGED_PKT)) {
			// Priority 5, for example, maps to queue 2. The queue is woken once its count, after
			// this frame is taken off, is below LOW_TX_PENDING.
			u16 q = mwifiex_1d_to_wmm_queue[skb->priority & 7];
			if (__atomic_sub_fetch(&priv->wmm_tx_pending[q], 1, __ATOMIC_RELAXED) < LOW_TX_PENDING && priv->netdev &&
			    priv->netdev->_tx) {
				netdev_queue *txq = netdev_get_tx_queue(priv->netdev, q);
				if (netif_tx_queue_stopped(txq))
					netif_tx_wake_queue(txq);
			}
		}
	}
done:
	dev_kfree_skb_any(skb);
	return 0;
}

int mwifiex_handle_rx_packet(mwifiex_adapter *adapter, skbuff *skb)
{
	if (!skb)
		return -1;
	mwifiex_private *priv = nullptr;
	// A buffer too short for an RxPD leaves priv null and so ends in the drop below, before a
	// field is read.
	if (skb->len >= sizeof(rxpd)) {
		const auto *pd = reinterpret_cast<const rxpd *>(skb->data);
		priv = mwifiex_get_priv_by_id(adapter, pd->bss_num & 0x0F, pd->bss_type);
		if (!priv)
			priv = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_ANY);
	}
	if (!priv) {
		dev_err(adapter->dev, "data: priv not found. Drop RX packet\n");
		mwifiex_rx_drop(adapter, skb);
		return -1;
	}
	mwifiex_rxinfo *rx_info = MWIFIEX_SKB_RXCB(skb);
	// Records the interface really chosen, which after the fallback can differ from the one the
	// RxPD names.
	rx_info->bss_num = priv->bss_num;
	rx_info->bss_type = priv->bss_type;
	if (GET_BSS_ROLE(priv) == MWIFIEX_BSS_ROLE_UAP)
		return mwifiex_process_uap_rx_packet(priv, skb);
	return mwifiex_process_sta_rx_packet(priv, skb);
}

int mwifiex_recv_packet(mwifiex_private *priv, skbuff *skb)
{
	if (!skb)
		return -1;
	mwifiex_adapter *adapter = priv->adapter;
	// Taken before eth_type_trans, which pulls the Ethernet header; rx_bytes therefore includes
	// those 14 bytes.
	unsigned len = skb->len;
	skb->dev = priv->netdev;
	skb->protocol = eth_type_trans(skb, priv->netdev);
	skb->ip_summed = CHECKSUM_NONE;
	if (adapter->iface_type == MWIFIEX_USB && skb->mem_charge > 4096)
		skb->mem_charge += len - 4096;
	priv->stats.rx_packets++;
	priv->stats.rx_bytes += len;
	if (in_interrupt())
		netif_rx(skb);
	else
		netif_rx_ni(skb);
	return 0;
}

int mwifiex_process_mgmt_packet(mwifiex_private *priv, skbuff *skb)
{
	if (!skb || !priv->wdev)
		return -1;
	auto *pd = reinterpret_cast<rxpd *>(skb->data);
	u32 offset = pd->rx_pkt_offset.get(), length = pd->rx_pkt_length.get();
	/* The receive paths let no management frame shorter than its length field and four-address header here. */
	if (length < MGMT_LEN_FIELD + MGMT_HDR_4ADDR || offset + length > skb->len)
		return -1;
	// The 30-byte header shrinks to 24 by moving the body down over the fourth address. With
	// length 132 the body is 100 bytes and flen becomes 124. The buffer is changed in place, which
	// is why the RxPD's length is rewritten too.
	u8 *frame = skb->data + offset + MGMT_LEN_FIELD;
	u32 body = length - MGMT_LEN_FIELD - MGMT_HDR_4ADDR;
	memmove(frame + MGMT_HDR_4ADDR - ETH_ALEN, frame + MGMT_HDR_4ADDR, body);
	u32 flen = length - MGMT_LEN_FIELD - ETH_ALEN;
	pd->rx_pkt_length.set(u16(flen));
	cfg80211_rx_mgmt(priv->wdev, int(priv->roc_cfg.chan.center_freq), pd->snr + pd->nf, frame, flen, GFP_ATOMIC);
	return 0;
}
