/*
 * The adapter's life and its main process.
 *
 * A bus driver module calls mwifiex_add_card when it finds a chip: the
 * adapter and its three interface records are made, the firmware file is
 * requested without waiting, and its arrival (mwifiex_fw_dpc, in the
 * firmware loader's context) downloads it, runs the start-up commands,
 * registers the wireless device and creates "mlan%d", "uap%d" and "p2p%d".
 * mwifiex_remove_card shuts the firmware down and frees everything, also
 * after a firmware start that failed.
 *
 * The main process is the only sender of commands and data. It runs on
 * the adapter's one-at-a-time workqueue and directly from the bus driver;
 * the running flag (tested with interrupts masked) turns a second caller
 * away, and the running instance looks again before it stops.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>

#include <qarno/mwifiex/main.h>


// Carries an adapter from probe to removal and moves its traffic in between. hw_status records how
// far the firmware has come: fw_dpc and the main process raise it to ready, and the closing states
// end the main loop. fw_dpc signals the fw_load completion on success and on failure alike, and
// mwifiex_remove_card waits for it before touching anything. surprise_removed then turns queued
// work away while the adapter is taken apart. Lookups by number and type fall back to the first
// existing record, so a non-null result does not prove an exact match.
mwifiex_private *mwifiex_get_priv_by_id(mwifiex_adapter *adapter, u8 bss_num, u8 bss_type)
{
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *p = adapter->priv[i];
		if (p && p->bss_num == bss_num && p->bss_type == bss_type)
			return p;
	}
	return mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_ANY);
}

// Returns the first record that has the role; MWIFIEX_BSS_ROLE_ANY accepts the first one present.
// The result is null when none fits, so callers test it before use.
mwifiex_private *mwifiex_get_priv(mwifiex_adapter *adapter, u8 bss_role)
{
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *p = adapter->priv[i];
		if (!p)
			continue;
		if (bss_role == MWIFIEX_BSS_ROLE_ANY || GET_BSS_ROLE(p) == bss_role)
			return p;
	}
	return nullptr;
}

// Does nothing once destroy_wq has cleared the pointer. Queueing work that is already pending adds
// no second run, so callers may call this for each frame.
void mwifiex_queue_main_work(mwifiex_adapter *adapter)
{
	if (adapter->workqueue)
		queue_work(adapter->workqueue, &adapter->main_work);
}

namespace {

// USB hands received data over in a queue, the other buses through the data_received flag, so the
// interface type decides which one counts.
bool card_rx_rcvd(const mwifiex_adapter *a)
{
	return a->cmd_resp_received || a->event_received ||
	       (a->iface_type == MWIFIEX_USB ? !skb_queue_empty(&a->usb_rx_data_q) : a->data_received);
}

bool closing(const mwifiex_adapter *a)
{
	return a->hw_status == MWIFIEX_HW_STATUS_CLOSING || a->hw_status == MWIFIEX_HW_STATUS_NOT_READY;
}

// Both a failed start and mwifiex_remove_card come here. The flag is set before the callback, so a
// second or nested call returns at once and the bus sees one unregistration.
void unregister_bus(mwifiex_adapter *adapter)
{
	if (adapter->bus_unregistered)
		return;
	adapter->bus_unregistered = 1;
	adapter->if_ops.unregister_device(adapter);
}

void free_adapter(mwifiex_adapter *adapter)
{
	if (!adapter) {
		printk(KERN_ERR "mwifiex: %s: adapter is NULL\n", "mwifiex_free_adapter");
		return;
	}
	// The timer handlers receive raw pointers to the adapter and to each priv, so every timer is
	// stopped, and a running handler waited for, before the memory it uses is freed. The timers
	// must therefore have been set up before this function may be called.
	del_timer_sync(&adapter->cmd_timer);
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *priv = adapter->priv[i];
		if (!priv)
			continue;
		del_timer_sync(&priv->scan_delay_timer);
		mwifiex_free_curr_bcn(priv);
		kfree(priv->wps_ie);
		kfree(priv);
		adapter->priv[i] = nullptr;
	}
	mwifiex_free_cmd_buffer(adapter);
	if (adapter->sleep_cfm)
		kfree_skb(adapter->sleep_cfm);
	kfree(adapter);
}

void destroy_wq(mwifiex_adapter *adapter)
{
	if (!adapter->workqueue)
		return;
	flush_workqueue(adapter->workqueue);
	destroy_workqueue(adapter->workqueue);
	// A null pointer here makes later mwifiex_queue_main_work calls harmless.
	adapter->workqueue = nullptr;
}

/* Shuts the firmware down and waits for the main process to finish doing it. */
void shutdown_and_wait(mwifiex_adapter *adapter)
{
	// Cleared before the shutdown starts: if it were cleared afterwards, a wake-up arriving in
	// between would be wiped out and the wait would not end.
	adapter->init_wait_q_woken = 0;
	if (mwifiex_shutdown_drv(adapter) == MWIFIEX_EINPROGRESS)
		mwifiex_wait_flag(&adapter->init_wait_q, &adapter->init_wait_q_woken);
}

void main_work_queue(work_item *work)
{
	mwifiex_adapter *adapter = container_of(work, mwifiex_adapter, main_work);
	if (adapter->surprise_removed)
		return;
	mwifiex_main_process(adapter);
}

void fw_dpc(const firmware *fw, void *context)
{
	auto *adapter = static_cast<mwifiex_adapter *>(context);
	mwifiex_fw_image img = {};
	int ret;
	if (!fw) {
		dev_err(adapter->dev, "Failed to get firmware %s\n", adapter->fw_name);
		goto done;
	}
	// Kept in the adapter so that the common exit can release it; when no firmware arrived the
	// field stays null and the release is skipped.
	adapter->firmware = fw;
	img.fw_buf = const_cast<u8 *>(fw->data);
	img.fw_len = u32(fw->size);
	ret = adapter->if_ops.download_fw ? adapter->if_ops.download_fw(adapter, &img)
					  : mwifiex_dnld_fw(adapter, &img);
	/* Any download error ends the start, not only -1. */
	if (ret)
		goto done;
	dev_notice(adapter->dev, "WLAN FW is active\n");
	adapter->init_wait_q_woken = 0;
	ret = mwifiex_init_fw(adapter);
	// Three outcomes: -1 ends the start as failed, 0 makes the adapter ready at once and leaves
	// without registering a wireless device, and other values mean that start-up commands are
	// still running and must be waited for.
	if (ret == -1)
		goto done;
	if (!ret) {
		adapter->hw_status = MWIFIEX_HW_STATUS_READY;
		goto done;
	}
	mwifiex_wait_flag(&adapter->init_wait_q, &adapter->init_wait_q_woken);
	// The end of the wait does not say how the start went. The main process moves INIT_DONE to
	// READY when the start-up commands succeed, so any other state is a failure.
	if (adapter->hw_status != MWIFIEX_HW_STATUS_READY)
		goto done;
	if (mwifiex_register_cfg80211(adapter)) {
		dev_err(adapter->dev, "cannot register with cfg80211\n");
		unregister_bus(adapter);
		goto done;
	}
	{
		static const struct {
			const char *name;
			u32 type;
			const char *fail;
		} defaults[] = {
			{ "mlan%d", VO80211_IFTYPE_STATION, "cannot create default STA interface\n" },
			{ "uap%d", VO80211_IFTYPE_AP, "cannot create default AP interface\n" },
			{ "p2p%d", VO80211_IFTYPE_P2P_CLIENT, "cannot create default P2P interface\n" },
		};
		// Held over all three creations. The failure branch inside the loop leaves by goto, so it
		// has to unlock for itself.
		rtnl_lock();
		for (const auto &d : defaults) {
			wireless_dev *wdev = mwifiex_add_virtual_intf(adapter->wiphy, d.name, d.type, nullptr, nullptr);
			if (IS_ERR_OR_NULL(wdev)) {
				dev_err(adapter->dev, "%s", d.fail);
				if (adapter->priv[0] && adapter->priv[0]->wdev)
					mwifiex_del_virtual_intf(adapter->wiphy, adapter->priv[0]->wdev);
				rtnl_unlock();
				unregister_bus(adapter);
				goto done;
			}
		}
		rtnl_unlock();
	}
	{
		char fmt[64];
		mwifiex_drv_get_driver_version(adapter, fmt, sizeof(fmt) - 1);
		dev_notice(adapter->dev, "driver_version = %s\n", fmt);
	}
done:
	if (adapter->firmware) {
		release_firmware(adapter->firmware);
		adapter->firmware = nullptr;
	}
	// Must stay the last use of the adapter: mwifiex_remove_card may be waiting for this and frees
	// the adapter afterwards.
	complete(&adapter->fw_load);
}

} // namespace

// Each pass handles interrupts, received data, command responses and events first, then sends at
// most one new command and lets the WMM code send data. Returns -1 if a command could not be
// started, otherwise 0, also when another instance is already running.
int mwifiex_main_process(mwifiex_adapter *adapter)
{
	int ret = 0;
	{
		guard<irqsave> g;
		if (adapter->mwifiex_processing)
			goto exit_main_proc;
		adapter->mwifiex_processing = 1;
	}
process_start:
	for (;;) {
		if (closing(adapter))
			break;
		if (adapter->int_status) {
			if (adapter->hs_activated)
				mwifiex_process_hs_config(adapter);
			if (adapter->if_ops.process_interrupt_status)
				adapter->if_ops.process_interrupt_status(adapter);
		}
		// Work is waiting but the chip sleeps. The try flag is set first, so the next pass skips
		// this block and, with nothing received, leaves at the idle test; the chip is not asked
		// again until something received clears the flag.
		if (adapter->ps_state == PS_STATE_SLEEP && adapter->pm_wakeup_card_req && !adapter->pm_wakeup_fw_try &&
		    (is_command_pending(adapter) || !mwifiex_wmm_lists_empty(adapter))) {
			adapter->pm_wakeup_fw_try = 1;
			adapter->if_ops.wakeup(adapter);
			continue;
		}
		// Anything received proves that the chip is awake, so a sleeping state is corrected here
		// before the sending steps test it.
		if (card_rx_rcvd(adapter)) {
			adapter->pm_wakeup_fw_try = 0;
			if (adapter->ps_state == PS_STATE_SLEEP)
				adapter->ps_state = PS_STATE_AWAKE;
		} else {
			if (adapter->pm_wakeup_fw_try || adapter->ps_state != PS_STATE_AWAKE || adapter->tx_lock_flag)
				break;
			// A running scan holds data back unless scan_delay_cnt is set. With scan_processing 1
			// and scan_delay_cnt 0 this is true even if frames are queued; with scan_delay_cnt 1
			// it depends on data_sent and the queues.
			bool nothing_to_tx = (adapter->scan_processing && !adapter->scan_delay_cnt) || adapter->data_sent ||
					     mwifiex_wmm_lists_empty(adapter);
			// Only one command may be outstanding, so a pending one counts as work only when
			// cmd_sent and curr_cmd are both clear.
			bool no_cmd = adapter->cmd_sent || adapter->curr_cmd || !is_command_pending(adapter);
			if (nothing_to_tx && no_cmd)
				break;
		}
		if (adapter->iface_type == MWIFIEX_USB) {
			for (;;) {
				skbuff *skb;
				{
					// Interrupts are masked for the dequeue alone; the packet is handled with them
					// restored, so the bus can add frames meanwhile and the loop picks those up
					// too.
					guard<irqsave> g;
					skb = __skb_dequeue(&adapter->usb_rx_data_q);
				}
				if (!skb)
					break;
				mwifiex_handle_rx_packet(adapter, skb);
			}
		}
		if (adapter->cmd_resp_received) {
			// Cleared before the response is handled, so that one signalled during the handling
			// sets the flag again and gets its own pass. The event flag below follows the same
			// order.
			adapter->cmd_resp_received = 0;
			mwifiex_process_cmdresp(adapter);
			if (adapter->hw_status == MWIFIEX_HW_STATUS_INIT_DONE) {
				adapter->hw_status = MWIFIEX_HW_STATUS_READY;
				mwifiex_init_fw_complete(adapter);
			}
		}
		if (adapter->event_received) {
			adapter->event_received = 0;
			mwifiex_process_event(adapter);
		}
		if (adapter->ps_state == PS_STATE_PRE_SLEEP && !adapter->cmd_sent && !adapter->curr_cmd)
			mwifiex_check_ps_cond(adapter);
		// Nothing may be sent in these states. Going round again instead of leaving gives newly
		// received work a chance; without any, the idle test ends the loop.
		if (adapter->ps_state == PS_STATE_SLEEP || adapter->ps_state == PS_STATE_PRE_SLEEP ||
		    adapter->ps_state == PS_STATE_SLEEP_CFM || adapter->tx_lock_flag)
			continue;
		if (!adapter->cmd_sent && !adapter->curr_cmd && mwifiex_exec_next_cmd(adapter) == -1) {
			ret = -1;
			break;
		}
		// Tested afresh rather than reusing nothing_to_tx, because the responses, events and
		// command handled since then may have changed the scan, the queues or data_sent.
		if ((!adapter->scan_processing || adapter->scan_delay_cnt) && !adapter->data_sent &&
		    !mwifiex_wmm_lists_empty(adapter)) {
			mwifiex_wmm_process_tx(adapter);
			if (adapter->hs_activated) {
				adapter->is_hs_configured = 0;
				if (mwifiex_private *p = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_ANY))
					mwifiex_hs_activated_event(p, 0);
			}
		}
		// The null packet tells of an end to traffic, so it goes out only when no command and no
		// data are left. If sending fails, delay_null_pkt stays set and a later run tries again.
		if (adapter->delay_null_pkt && !adapter->cmd_sent && !adapter->curr_cmd && !is_command_pending(adapter)) {
			if (!mwifiex_wmm_lists_empty(adapter))
				continue;
			mwifiex_private *sta = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_STA);
			if (sta && !mwifiex_send_null_packet(sta, MW_TXPD_NULL_PACKET | MW_TXPD_LAST_PACKET)) {
				adapter->delay_null_pkt = 0;
				adapter->ps_state = PS_STATE_SLEEP;
			}
			break;
		}
	}
	{
		/* Looking again and stopping under one mask: work the bus signals meanwhile is never missed. */
		guard<irqsave> g;
		if (!closing(adapter) && (adapter->int_status || card_rx_rcvd(adapter)))
			goto process_start;
		adapter->mwifiex_processing = 0;
	}
exit_main_proc:
	// Finishes a shutdown that shutdown_and_wait found still in progress. This comes after the
	// running flag has been cleared, and a caller that was turned away passes here too.
	if (adapter->hw_status == MWIFIEX_HW_STATUS_CLOSING)
		mwifiex_shutdown_drv(adapter);
	return ret;
}

// Returns 0 once the firmware request is accepted, which is before the firmware runs; later
// failures are visible only in the log and the adapter's state. On -1 the adapter is already
// freed. The semaphore is held throughout, so adding and removing cards exclude each other.
int mwifiex_add_card(void *card, semaphore *sem, const mwifiex_if_ops *if_ops, u8 iface_type)
{
	if (down_interruptible(sem))
		return -1;
	// Zeroed memory matters: the error path frees the whole priv array and relies on unfilled
	// entries being null.
	auto *adapter = static_cast<mwifiex_adapter *>(kmalloc(sizeof(mwifiex_adapter), GFP_KERNEL | __GFP_ZERO));
	if (!adapter)
		goto err_init_sw;
	adapter->card = card;
	adapter->if_ops = *if_ops;
	if (adapter->if_ops.init_interface && adapter->if_ops.init_interface(adapter))
		goto err_init_sw;
	for (int i = 0; i < MWIFIEX_MAX_BSS_NUM; i++) {
		auto *priv = static_cast<mwifiex_private *>(kmalloc(sizeof(mwifiex_private), GFP_KERNEL | __GFP_ZERO));
		if (!priv)
			goto err_init_sw;
		priv->adapter = adapter;
		adapter->priv[i] = priv;
		adapter->priv_num++;
	}
	INIT_LIST_HEAD(&adapter->cmd_free_q);
	INIT_LIST_HEAD(&adapter->cmd_pending_q);
	INIT_LIST_HEAD(&adapter->scan_pending_q);
	skb_queue_head_init(&adapter->usb_rx_data_q);
	for (auto &tbl : adapter->bss_prio_tbl) {
		INIT_LIST_HEAD(&tbl.bss_prio_head);
		tbl.bss_prio_cur = nullptr;
	}
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *priv = adapter->priv[i];
		for (auto &t : priv->wmm.tid_tbl_ptr)
			INIT_LIST_HEAD(&t.ra_list);
		INIT_LIST_HEAD(&priv->tx_ba_stream_tbl_ptr);
		INIT_LIST_HEAD(&priv->rx_reorder_tbl_ptr);
		INIT_LIST_HEAD(&priv->sta_list);
		// The lists and timers are ready before the first jump to err_kmalloc, because
		// free_adapter stops these timers. Earlier failures go to err_init_sw, which only frees
		// memory.
		setup_timer(&priv->scan_delay_timer, scan_delay_timer_fn, reinterpret_cast<unsigned long>(priv));
	}
	setup_timer(&adapter->cmd_timer, mwifiex_cmd_timeout_func, reinterpret_cast<unsigned long>(adapter));

	adapter->iface_type = iface_type;
	adapter->hw_status = MWIFIEX_HW_STATUS_INITIALIZING;
	adapter->surprise_removed = 0;
	init_waitqueue_head(&adapter->init_wait_q);
	adapter->is_suspended = 0;
	adapter->hs_activated = 0;
	init_waitqueue_head(&adapter->hs_activate_wait_q);
	adapter->cmd_wait_q_required = 0;
	init_waitqueue_head(&adapter->cmd_wait_q.wait);
	adapter->cmd_wait_q.status = 0;
	adapter->scan_wait = {};

	adapter->workqueue = alloc_workqueue("MWIFIEX_WORK_QUEUE", WQ_HIGHPRI | WQ_MEM_RECLAIM | WQ_UNBOUND, 1);
	if (!adapter->workqueue)
		goto err_kmalloc;
	INIT_WORK(&adapter->main_work, main_work_queue);

	if (adapter->if_ops.register_device(adapter)) {
		printk(KERN_ERR "mwifiex: %s: failed to register mwifiex device\n", "mwifiex_add_card");
		goto err_registerdev;
	}
	// Initialised before the request, since fw_dpc completes it and may run before the request
	// call has returned.
	init_completion(&adapter->fw_load);
	if (int err = request_firmware_nowait(THIS_MODULE, true, adapter->fw_name, adapter->dev, GFP_KERNEL, adapter,
					      fw_dpc);
	    err < 0) {
		dev_err(adapter->dev, "request_firmware_nowait() returned error %d\n", err);
		printk(KERN_ERR "mwifiex: %s: firmware init failed\n", "mwifiex_add_card");
		unregister_bus(adapter);
		goto err_registerdev;
	}
	up(sem);
	return 0;

err_registerdev:
	// Makes main work that is still queued return early when destroy_wq flushes it.
	adapter->surprise_removed = 1;
	destroy_wq(adapter);
err_kmalloc:
	if (adapter->hw_status == MWIFIEX_HW_STATUS_READY || adapter->hw_status == MWIFIEX_HW_STATUS_FW_READY)
		shutdown_and_wait(adapter);
	free_adapter(adapter);
	up(sem);
	return -1;

err_init_sw:
	printk(KERN_ERR "mwifiex: %s: software init failed\n", "mwifiex_add_card");
	if (adapter) {
		// Covers the full array, not just priv_num entries. If the second allocation fails,
		// priv[0] is freed and the rest are null, which kfree accepts.
		for (auto *&p : adapter->priv) {
			kfree(p);
			p = nullptr;
		}
		kfree(adapter);
	}
	up(sem);
	return -1;
}

int mwifiex_remove_card(mwifiex_adapter *adapter, semaphore *sem)
{
	if (down_interruptible(sem))
		return 0;
	if (!adapter) {
		up(sem);
		return 0;
	}
	/* The firmware callback owns the adapter until it has signalled. */
	wait_for_completion(&adapter->fw_load);
	// From here on transmitted frames are dropped and queued main work returns early. The queues
	// are stopped next, so that no new traffic arrives while the firmware shuts down.
	adapter->surprise_removed = 1;
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *priv = adapter->priv[i];
		if (priv && priv->netdev) {
			mwifiex_stop_net_dev_queue(priv->netdev, adapter);
			netif_carrier_off(priv->netdev);
		}
	}
	shutdown_and_wait(adapter);
	int rx = __atomic_load_n(&adapter->rx_pending, __ATOMIC_RELAXED);
	int tx = __atomic_load_n(&adapter->tx_pending, __ATOMIC_RELAXED);
	int cmd = __atomic_load_n(&adapter->cmd_pending, __ATOMIC_RELAXED);
	// Leftover counts are only reported; removal goes on regardless.
	if (rx || tx || cmd)
		dev_err(adapter->dev, "rx_pending=%d, tx_pending=%d, cmd_pending=%d\n", rx, tx, cmd);
	// Interfaces go before the wiphy they belong to.
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *priv = adapter->priv[i];
		if (!priv)
			continue;
		rtnl_lock();
		if (priv->wdev && priv->netdev)
			mwifiex_del_virtual_intf(adapter->wiphy, priv->wdev);
		rtnl_unlock();
	}
	/* Also when the firmware never started (no wireless device): nothing stays behind. */
	if (adapter->priv[0] && adapter->priv[0]->wdev && adapter->wiphy) {
		wiphy_unregister(adapter->wiphy);
		wiphy_free(adapter->wiphy);
		adapter->wiphy = nullptr;
		for (int i = 0; i < adapter->priv_num; i++)
			if (adapter->priv[i]) {
				kfree(adapter->priv[i]->wdev);
				adapter->priv[i]->wdev = nullptr;
			}
	}
	// main_work lies inside the adapter, so the workqueue must be drained and gone before
	// free_adapter runs.
	destroy_wq(adapter);
	unregister_bus(adapter);
	free_adapter(adapter);
	up(sem);
	return 0;
}

// There is no module-wide state to prepare or undo; everything belongs to an adapter.
int __init mwifiex_init_module() { return 0; }
device_initcall(mwifiex_init_module, 550);

void mwifiex_cleanup_module() {}
