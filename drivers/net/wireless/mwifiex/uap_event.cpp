/*
 * Micro-AP events and the list of associated stations. The station-
 * associated event may carry the station's association request; its
 * length is the firmware's and is cut to the event body the bus delivered.
 */
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/netdevice.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

#include <qarno/mwifiex/main.h>

namespace {

// Each firmware event is dispatched by its number, and its body is read from the adapter's event
// buffer after a check against the delivered length. Association and deauthentication events add
// and remove entries of the interface's station list, which the receive path and the queue set-up
// look up. BSS idle and active events switch media_connected, the carrier and the network queues.
// Changes to the list are made with interrupts masked, while removed entries are freed after
// unmasking.
constexpr unsigned ASSOC_EVT_FIX_SIZE = 2 + ETH_ALEN; /* 2 bytes, the station's address */
// Elements follow the 24-byte header and the fixed fields: capability and listen interval, 4
// bytes, and in a reassociation request 6 more for the current AP's address.
constexpr unsigned ASSOC_REQ_IE_OFF = 24 + 4, REASSOC_REQ_IE_OFF = 24 + 10;
// The mask drops the two protocol-version bits and keeps the frame's type and subtype.
constexpr u8 FC0_SUBTYPE_MASK = 0xfc, FC0_ASSOC_REQ = 0x00, FC0_REASSOC_REQ = 0x20;

// Does no bounds check; the caller must have made sure that off + 2 bytes arrived.
u16 body16(const mwifiex_adapter *a, unsigned off) { return reinterpret_cast<const mw_le16 *>(a->event_body + off)->get(); }

int sta_associated(mwifiex_private *priv, unsigned len)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (len < ASSOC_EVT_FIX_SIZE)
		return 0;
	const u8 *mac = adapter->event_body + 2;
	station_info sinfo = {};
	const u8 *ies = nullptr;
	unsigned ies_len = 0;
	// The TLV type is at byte 8, its length at byte 10 and the frame at byte 12, so a 100-byte
	// body leaves at most 88 bytes of frame.
	if (len >= ASSOC_EVT_FIX_SIZE + 4 && body16(adapter, ASSOC_EVT_FIX_SIZE) == MW_TLV_UAP_MGMT_FRAME) {
		const u8 *frame = adapter->event_body + ASSOC_EVT_FIX_SIZE + 4;
		/* The frame is what the firmware says, but never more than arrived. */
		unsigned frame_len = mw_min_t(unsigned, body16(adapter, ASSOC_EVT_FIX_SIZE + 2), len - ASSOC_EVT_FIX_SIZE - 4);
		// An empty frame yields 0xff, which matches neither request type, so off becomes 0 and no
		// elements are taken.
		u8 subtype = frame_len ? frame[0] & FC0_SUBTYPE_MASK : 0xff;
		unsigned off = subtype == FC0_ASSOC_REQ ? ASSOC_REQ_IE_OFF : subtype == FC0_REASSOC_REQ ? REASSOC_REQ_IE_OFF : 0;
		if (off && frame_len > off) {
			ies = frame + off;
			ies_len = frame_len - off;
			sinfo.filled = STATION_INFO_ASSOC_REQ_IES;
			// Points into the event buffer, not at a copy, so it holds only as long as that
			// event's body does.
			sinfo.assoc_req_ies = ies;
			sinfo.assoc_req_ies_len = ies_len;
		}
	}
	if (priv->netdev)
		cfg80211_new_sta(priv->netdev, mac, &sinfo, GFP_KERNEL);
	// A station that associates again gets its existing entry back; the loop at the end then
	// resets its sequence numbers.
	mwifiex_sta_node *node = mwifiex_add_sta_entry(priv, mac);
	if (!node) {
		dev_warn(adapter->dev, "could not create station entry!\n");
		return -1;
	}
	if (!priv->ap_11n_enabled)
		return 0;
	if (ies) {
		const u8 *ht = cfg80211_find_ie(WLAN_EID_HT_CAPABILITY, ies, int(ies_len));
		if (ht && ht[1] >= 2) {
			// The capability field is little-endian: bytes 0x0c, 0x08 give 0x080c, whose 0x0800
			// bit selects the 8192 limit.
			u16 cap = u16(ht[2] | ht[3] << 8);
			node->is_11n_enabled = 1;
			node->max_amsdu = (cap & 0x0800) ? 8192 : 4096;
		} else {
			node->is_11n_enabled = 0;
		}
	}
	for (int i = 0; i < MAX_NUM_TID; i++) {
		node->ampdu_sta[i] = node->is_11n_enabled ? priv->aggr_prio_tbl[i].ampdu_user : BA_STREAM_NOT_ALLOWED;
		node->rx_seq[i] = 0xffff;
	}
	return 0;
}

} // namespace

// Takes no lock itself; the add and delete functions call it inside their own guard.
mwifiex_sta_node *mwifiex_get_sta_entry(mwifiex_private *priv, const u8 *mac)
{
	if (!mac)
		return nullptr;
	mwifiex_sta_node *n;
	list_for_each_entry(n, &priv->sta_list, list)
		if (ether_addr_equal(n->mac_addr, mac))
			return n;
	return nullptr;
}

mwifiex_sta_node *mwifiex_add_sta_entry(mwifiex_private *priv, const u8 *mac)
{
	if (!mac)
		return nullptr;
	// Search and insertion share one guard, so two callers cannot both add the same address.
	// Interrupts are masked here, hence the GFP_ATOMIC allocation.
	guard<irqsave> g;
	if (mwifiex_sta_node *n = mwifiex_get_sta_entry(priv, mac))
		return n;
	auto *n = static_cast<mwifiex_sta_node *>(kmalloc(sizeof(mwifiex_sta_node), GFP_ATOMIC | __GFP_ZERO));
	if (!n)
		return nullptr;
	memcpy(n->mac_addr, mac, ETH_ALEN);
	list_add_tail(&n->list, &priv->sta_list);
	return n;
}

void mwifiex_del_sta_entry(mwifiex_private *priv, const u8 *mac)
{
	mwifiex_sta_node *n;
	{
		guard<irqsave> g;
		n = mwifiex_get_sta_entry(priv, mac);
		if (n)
			list_del(&n->list);
	}
	// n is null if the address was not listed, and kfree ignores null.
	kfree(n);
}

void mwifiex_del_all_sta_list(mwifiex_private *priv)
{
	for (;;) {
		mwifiex_sta_node *n;
		{
			// The guard is taken anew for each entry, so interrupts are not masked for the whole
			// list.
			guard<irqsave> g;
			if (list_empty(&priv->sta_list))
				return;
			n = list_first_entry(&priv->sta_list, mwifiex_sta_node, list);
			list_del(&n->list);
		}
		kfree(n);
	}
}

int mwifiex_process_uap_event(mwifiex_private *priv)
{
	mwifiex_adapter *adapter = priv->adapter;
	u16 id = u16(adapter->event_cause);
	unsigned len = mwifiex_event_body_len(adapter);
	switch (id) {
	case MW_EVT_UAP_STA_DEAUTH: {
		if (len < ASSOC_EVT_FIX_SIZE)
			break;
		const u8 *mac = adapter->event_body + 2;
		if (priv->netdev)
			cfg80211_del_sta(priv->netdev, mac, GFP_KERNEL);
		// The station's block-ack state in both directions is removed before its list entry.
		if (priv->ap_11n_enabled) {
			mwifiex_11n_del_rx_reorder_tbl_by_ta(priv, mac);
			mwifiex_del_tx_ba_stream_tbl_by_ra(priv, mac);
		}
		mwifiex_del_sta_entry(priv, mac);
		break;
	}
	case MW_EVT_UAP_STA_ASSOC:
		return sta_associated(priv, len);
	case MW_EVT_UAP_BSS_START:
		if (priv->netdev && len >= ASSOC_EVT_FIX_SIZE)
			memcpy(priv->netdev->dev_addr, adapter->event_body + 2, ETH_ALEN);
		break;
	case MW_EVT_ADDBA:
		// The whole body is passed on as a request structure, so it must be at least that long.
		if (priv->media_connected && len >= sizeof(mwifiex_addba_req))
			return mwifiex_send_cmd_async(priv, MW_CMD_11N_ADDBA_RSP, MW_ACT_SET, 0, adapter->event_body);
		break;
	case MW_EVT_DELBA:
		if (priv->media_connected && len >= sizeof(mwifiex_delba))
			mwifiex_11n_delete_ba_stream(priv, adapter->event_body);
		break;
	case MW_EVT_BA_STREAM_TIMEOUT:
		if (priv->media_connected && len >= sizeof(mwifiex_ba_timeout_event))
			mwifiex_11n_ba_stream_timeout(priv, reinterpret_cast<mwifiex_ba_timeout_event *>(adapter->event_body));
		break;
	case MW_EVT_AMSDU_AGGR_CTRL:
		if (priv->media_connected && len >= 2)
			adapter->tx_buf_size = mw_min_t(u16, body16(adapter, 0), adapter->curr_tx_buf_size);
		break;
	case MW_EVT_UAP_BSS_IDLE:
		// Cleared first: mwifiex_wmm_add_buf_txqueue then refuses new data frames while
		// mwifiex_clean_txrx empties the queues.
		priv->media_connected = 0;
		if (priv->netdev) {
			netif_carrier_off(priv->netdev);
			mwifiex_stop_net_dev_queue(priv->netdev, adapter);
		}
		mwifiex_clean_txrx(priv);
		mwifiex_del_all_sta_list(priv);
		break;
	case MW_EVT_UAP_BSS_ACTIVE:
		priv->media_connected = 1;
		if (priv->netdev) {
			netif_carrier_on(priv->netdev);
			mwifiex_wake_up_net_dev_queue(priv->netdev, adapter);
		}
		break;
	default:
		break;
	}
	return 0;
}
