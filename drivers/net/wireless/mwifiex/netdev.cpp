/*
 * The network interface of each mwifiex virtual interface: four transmit
 * queues, one per WMM access category. Transmission only queues the frame
 * (the main process sends it); a queue stops at 100 pending frames and is
 * woken below 80 as the bus completes them.
 */
#include <qarno/mwifiex/main.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/jiffies.h>
#include <qarno/net.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>

namespace {

// The queue array exists only after registration. A call before that is reported with a warning
// and ignored instead of following a null pointer.
void stop_queue_checked(net_device *netdev, u16 q)
{
	if (!netdev->_tx) {
		pr_info("mwifiex: netif_stop_queue() cannot be called before register_netdev()\n");
		WARN_ON(1);
		return;
	}
	netif_tx_stop_queue(netdev_get_tx_queue(netdev, q));
}

int mwifiex_open(net_device *dev)
{
	netif_tx_start_all_queues(dev);
	return 0;
}

int mwifiex_close(net_device *dev)
{
	mwifiex_private *priv = mwifiex_netdev_get_priv(dev);
	// A scan still open is reported as aborted, and the pointer is cleared so that the same
	// request cannot be completed twice.
	if (priv->scan_request) {
		cfg80211_scan_done(priv->scan_request, true);
		priv->scan_request = nullptr;
	}
	return 0;
}

// Takes ownership of the frame on each path and returns 0 in all cases: a dropped frame is freed
// and counted, so the stack neither retries nor frees it.
int mwifiex_hard_start_xmit(skbuff *skb, net_device *dev)
{
	mwifiex_private *priv = mwifiex_netdev_get_priv(dev);
	mwifiex_adapter *adapter = priv->adapter;
	if (adapter->surprise_removed) {
		kfree_skb(skb);
		priv->stats.tx_dropped++;
		return 0;
	}
	if (!skb->len || skb->len > MWIFIEX_MAX_DATA_LEN) {
		dev_err(adapter->dev, "Tx: bad skb len %d\n", skb->len);
		kfree_skb(skb);
		priv->stats.tx_dropped++;
		return 0;
	}
	// May return a different buffer, after which the old pointer is invalid. On null the helper
	// has already freed the frame and counted the drop.
	skb = mwifiex_tx_headroom(priv, skb, "Tx: cannot alloca new_skb\n");
	if (!skb)
		return 0;
	// The control block is filled only now, on the buffer that will really be queued. It is
	// cleared first because earlier layers may have left their own data there.
	mwifiex_txinfo *info = MWIFIEX_SKB_TXCB(skb);
	memset(info, 0, sizeof(*info));
	info->bss_num = priv->bss_num;
	info->bss_type = priv->bss_type;
	skb->tstamp = ktime_get_real();
	mwifiex_queue_tx_pkt(priv, skb);
	return 0;
}

u16 mwifiex_netdev_select_wmm_queue(net_device *, skbuff *skb)
{
	skb->priority = cfg80211_classify8021d(skb);
	// mwifiex_queue_tx_pkt applies the same table to the same priority, so the queue chosen here
	// is also the one whose pending count is raised and which gets stopped. The mask keeps the
	// index within 0 to 7.
	return mwifiex_1d_to_wmm_queue[skb->priority & 7];
}

void mwifiex_set_multicast_list(net_device *dev)
{
	mwifiex_private *priv = mwifiex_netdev_get_priv(dev);
	mwifiex_multicast_list mlist;
	memset(&mlist, 0, sizeof(mlist));
	// Promiscuous mode wins over the rest. A list longer than the limit falls back to receiving
	// all multicast: exactly MWIFIEX_MAX_MULTICAST_LIST_SIZE addresses are still filtered one by
	// one, one more is not. In the first two modes the address count stays 0 from the memset.
	if (dev->flags & IFF_PROMISC) {
		mlist.mode = MWIFIEX_PROMISC_MODE;
	} else if ((dev->flags & IFF_ALLMULTI) || netdev_mc_count(dev) > MWIFIEX_MAX_MULTICAST_LIST_SIZE) {
		mlist.mode = MWIFIEX_ALL_MULTI_MODE;
	} else {
		mlist.mode = MWIFIEX_MULTICAST_MODE;
		mlist.num_multicast_addr = u32(mwifiex_copy_mcast_addr(&mlist, dev));
	}
	mwifiex_request_set_multicast_list(priv, &mlist);
}

int mwifiex_set_mac_address(net_device *dev, void *addr)
{
	mwifiex_private *priv = mwifiex_netdev_get_priv(dev);
	const auto *sa = static_cast<const sockaddr *>(addr);
	// Stored before the command is sent, because the command is handed a null data pointer and so
	// gets no address through its arguments.
	memcpy(priv->curr_addr, sa->sa_data, ETH_ALEN);
	int ret = mwifiex_send_cmd_sync(priv, MW_CMD_802_11_MAC_ADDRESS, MW_ACT_SET, 0, nullptr);
	if (ret)
		dev_err(priv->adapter->dev, "set mac address failed: ret=%d\n", ret);
	else if (priv->netdev)
		memcpy(priv->netdev->dev_addr, priv->curr_addr, ETH_ALEN);
	memcpy(dev->dev_addr, priv->curr_addr, ETH_ALEN);
	return ret;
}

// Only records and logs the timeout; nothing is reset or sent again. Renewing the start times at
// the end lets the watchdog count a full period before it reports again.
void mwifiex_tx_timeout(net_device *dev)
{
	mwifiex_private *priv = mwifiex_netdev_get_priv(dev);
	priv->num_tx_timeout++;
	/* The debug record reports it too (the timeout dump, the debug snapshot). */
	priv->adapter->dbg.num_tx_timeout++;
	dev_err(priv->adapter->dev, "%lu : Tx timeout, bss_type-num = %d-%d\n", jiffies, priv->bss_type,
		priv->bss_num);
	mwifiex_set_trans_start(dev);
}

// Hands out the live counters inside priv, not a snapshot, so they keep changing after the call.
net_device_stats *mwifiex_get_stats(net_device *dev) { return &mwifiex_netdev_get_priv(dev)->stats; }

} // namespace

const net_device_ops mwifiex_netdev_ops = {
	.ndo_open = mwifiex_open,
	.ndo_stop = mwifiex_close,
	.ndo_start_xmit = mwifiex_hard_start_xmit,
	.ndo_select_queue = mwifiex_netdev_select_wmm_queue,
	.ndo_set_rx_mode = mwifiex_set_multicast_list,
	.ndo_set_mac_address = mwifiex_set_mac_address,
	.ndo_tx_timeout = mwifiex_tx_timeout,
	.ndo_get_stats = mwifiex_get_stats,
};

// Consumes the frame passed in. The result is the same buffer if it has room, a roomier copy with
// the original freed, or null after logging and counting the drop. Callers must go on with the
// returned pointer only.
skbuff *mwifiex_tx_headroom(mwifiex_private *priv, skbuff *skb, const char *fail_msg)
{
	if (skb_headroom(skb) >= MWIFIEX_MIN_DATA_HEADER_LEN)
		return skb;
	skbuff *bigger = skb_realloc_headroom(skb, MWIFIEX_MIN_DATA_HEADER_LEN);
	kfree_skb(skb);
	if (!bigger) {
		dev_err(priv->adapter->dev, "%s", fail_msg);
		priv->stats.tx_dropped++;
	}
	return bigger;
}

int mwifiex_queue_tx_pkt(mwifiex_private *priv, skbuff *skb)
{
	mwifiex_adapter *adapter = priv->adapter;
	u16 q = mwifiex_1d_to_wmm_queue[skb->priority & 7];
	// The count is raised and tested in one atomic step, so two senders cannot both miss the
	// limit. Going from 99 to 100 stops the queue, yet this frame is still accepted. Without a
	// netdev the frame is counted but there is no queue to stop.
	if (__atomic_add_fetch(&priv->wmm_tx_pending[q], 1, __ATOMIC_RELAXED) >= MAX_TX_PENDING && priv->netdev)
		stop_queue_checked(priv->netdev, q);
	__atomic_add_fetch(&adapter->tx_pending, 1, __ATOMIC_RELAXED);
	mwifiex_wmm_add_buf_txqueue(priv, skb);
	if (adapter->scan_delay_cnt)
		__atomic_store_n(&adapter->rx_pkts_queued_while_scan, 1, __ATOMIC_RELAXED);
	// Comes after the frame is on its list; woken earlier, the main process could find nothing to
	// send and stop.
	mwifiex_queue_main_work(adapter);
	return 0;
}

// priv->curr_addr must be set beforehand, as the device address is copied from it. With
// free_netdev as destructor the network core frees the device after unregistering, so the driver
// must not free it again.
void mwifiex_init_priv_params(mwifiex_private *priv, net_device *dev)
{
	dev->netdev_ops = &mwifiex_netdev_ops;
	dev->destructor = free_netdev;
	priv->wep_key_curr_index = 0;
	priv->media_connected = false;
	priv->beacon_idx = MWIFIEX_AUTO_IDX_MASK;
	priv->proberesp_idx = MWIFIEX_AUTO_IDX_MASK;
	priv->assocresp_idx = MWIFIEX_AUTO_IDX_MASK;
	priv->rsn_idx = MWIFIEX_AUTO_IDX_MASK;
	memset(priv->mgmt_ie, 0, sizeof(priv->mgmt_ie));
	priv->num_tx_timeout = 0;
	priv->tx_timeout_cnt = 0;
	memcpy(dev->dev_addr, priv->curr_addr, ETH_ALEN);
}

void mwifiex_stop_net_dev_queue(net_device *netdev, mwifiex_adapter *)
{
	guard<irqsave> g;
	for (u16 q = 0; q < netdev->num_tx_queues; q++)
		stop_queue_checked(netdev, q);
}

void mwifiex_wake_up_net_dev_queue(net_device *netdev, mwifiex_adapter *)
{
	guard<irqsave> g;
	// Unlike stopping, waking a device without queues is silently ignored.
	if (!netdev->_tx)
		return;
	for (u16 q = 0; q < netdev->num_tx_queues; q++) {
		netdev_queue *txq = netdev_get_tx_queue(netdev, q);
		if (netif_tx_queue_stopped(txq))
			netif_tx_wake_queue(txq);
	}
}

// Renews the per-queue times and the device's own one; before registration there are no queues and
// only the latter is set.
void mwifiex_set_trans_start(net_device *dev)
{
	if (dev->_tx)
		for (unsigned q = 0; q < dev->num_tx_queues; q++)
			netdev_get_tx_queue(dev, q)->trans_start = jiffies;
	dev->trans_start = jiffies;
}

// Copies the state without taking a lock, so fields may stem from slightly different moments while
// the main process runs. A null info is accepted and still returns 0.
int mwifiex_get_debug_info(mwifiex_private *priv, mwifiex_debug_info *info)
{
	if (!info)
		return 0;
	mwifiex_adapter *adapter = priv->adapter;
	memcpy(info->packets_out, priv->wmm.packets_out, sizeof(info->packets_out));
	info->tx_buf_size = adapter->tx_buf_size;
	info->curr_tx_buf_size = adapter->curr_tx_buf_size;
	info->tx_tbl_num = u32(mwifiex_get_tx_ba_stream_tbl(priv, info->tx_tbl));
	info->rx_tbl_num = u32(mwifiex_get_rx_reorder_tbl(priv, info->rx_tbl));
	info->ps_mode = adapter->ps_mode;
	info->ps_state = adapter->ps_state;
	info->is_deep_sleep = adapter->is_deep_sleep;
	info->pm_wakeup_card_req = adapter->pm_wakeup_card_req;
	info->pm_wakeup_fw_try = adapter->pm_wakeup_fw_try;
	info->is_hs_configured = adapter->is_hs_configured;
	info->hs_activated = adapter->hs_activated;
	const mwifiex_dbg &d = adapter->dbg;
	info->num_cmd_host_to_card_failure = d.num_cmd_host_to_card_failure;
	info->num_cmd_sleep_cfm_host_to_card_failure = d.num_cmd_sleep_cfm_host_to_card_failure;
	info->num_tx_host_to_card_failure = d.num_tx_host_to_card_failure;
	info->num_event_deauth = d.num_event_deauth;
	info->num_event_disassoc = d.num_event_disassoc;
	info->num_event_link_lost = d.num_event_link_lost;
	info->num_cmd_deauth = d.num_cmd_deauth;
	info->num_cmd_assoc_success = d.num_cmd_assoc_success;
	info->num_cmd_assoc_failure = d.num_cmd_assoc_failure;
	info->num_tx_timeout = d.num_tx_timeout;
	info->num_cmd_timeout = d.num_cmd_timeout;
	info->timeout_cmd_id = d.timeout_cmd_id;
	info->timeout_cmd_act = d.timeout_cmd_act;
	// These copies take their size from the source, so the arrays in mwifiex_debug_info must be at
	// least as large as those in mwifiex_dbg.
	memcpy(info->last_cmd_id, d.last_cmd_id, sizeof(d.last_cmd_id));
	memcpy(info->last_cmd_act, d.last_cmd_act, sizeof(d.last_cmd_act));
	info->last_cmd_index = d.last_cmd_index;
	memcpy(info->last_cmd_resp_id, d.last_cmd_resp_id, sizeof(d.last_cmd_resp_id));
	info->last_cmd_resp_index = d.last_cmd_resp_index;
	memcpy(info->last_event, d.last_event, sizeof(d.last_event));
	info->last_event_index = d.last_event_index;
	info->data_sent = adapter->data_sent;
	info->cmd_sent = adapter->cmd_sent;
	info->cmd_resp_received = adapter->cmd_resp_received;
	return 0;
}
