/*
 * Firmware download, the adapter's and interfaces' initial state, the
 * start-up commands' driver, and shutdown.
 *
 * hw_status: initialising -> (firmware ready, set by the bus) -> init done
 * (the response to the last start-up command) -> ready; closing -> not
 * ready during shutdown.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

#include <qarno/mwifiex/main.h>

namespace {

constexpr int MAX_FIRMWARE_POLL_TRIES = 100, MAX_MULTI_INTERFACE_POLL_TRIES = 1000;

int add_bss_prio_tbl(mwifiex_private *priv)
{
	mwifiex_adapter *adapter = priv->adapter;
	auto *node = static_cast<mwifiex_bss_prio_node *>(kmalloc(sizeof(mwifiex_bss_prio_node), GFP_KERNEL | __GFP_ZERO));
	if (!node)
		return -ENOMEM;
	node->priv = priv;
	INIT_LIST_HEAD(&node->list);
	mwifiex_bss_prio_tbl *tbl = &adapter->bss_prio_tbl[priv->bss_priority % MWIFIEX_MAX_BSS_NUM];
	guard<irqsave> g;
	if (!tbl->bss_prio_cur)
		tbl->bss_prio_cur = node;
	list_add_tail(&node->list, &tbl->bss_prio_head);
	return 0;
}

void init_adapter(mwifiex_adapter *adapter)
{
	adapter->cmd_sent = 0;
	adapter->data_sent = adapter->iface_type == MWIFIEX_SDIO;
	adapter->cmd_resp_received = 0;
	adapter->event_received = 0;
	adapter->data_received = 0;
	adapter->surprise_removed = 0;
	adapter->scan_mode = 3; /* any BSS */
	adapter->hw_status = MWIFIEX_HW_STATUS_INITIALIZING;
	adapter->ps_mode = MWIFIEX_802_11_POWER_MODE_CAM;
	adapter->ps_state = PS_STATE_AWAKE;
	adapter->need_to_wakeup = 0;
	adapter->specific_scan_time = 30;
	adapter->active_scan_time = 30;
	adapter->passive_scan_time = 110;
	adapter->scan_probes = 1;
	adapter->multiple_dtim = 1;
	adapter->local_listen_interval = 0;
	adapter->null_pkt_interval = 0;
	adapter->tx_buf_size = MWIFIEX_TX_DATA_BUF_SIZE_2K;
	adapter->curr_tx_buf_size = MWIFIEX_TX_DATA_BUF_SIZE_2K;
	adapter->pm_wakeup_card_req = 0;
	adapter->pm_wakeup_fw_try = 0;
	adapter->is_hs_configured = 0;
	adapter->hs_cfg.conditions = 0;
	adapter->hs_cfg.gpio = 0xff;
	adapter->hs_cfg.gap = 0;
	adapter->hs_activated = 0;
	memset(adapter->event_body, 0, sizeof(adapter->event_body));
	adapter->hw_dot_11n_dev_cap = 0;
	adapter->hw_dev_mcs_support = 0;
	adapter->adhoc_11n_enabled = 0;
	mwifiex_wmm_init(adapter);

	auto *cfm = reinterpret_cast<mwifiex_sleep_confirm *>(adapter->sleep_cfm->data);
	memset(cfm, 0, sizeof(*cfm));
	cfm->hdr.command.set(MW_CMD_802_11_PS_MODE_ENH);
	cfm->hdr.size.set(sizeof(*cfm));
	cfm->hdr.result.set(0);
	cfm->action.set(MW_PS_ACT_SLEEP_CONFIRM);
	cfm->resp_ctrl.set(1);

	memset(&adapter->sleep_params, 0, sizeof(adapter->sleep_params));
	memset(&adapter->sleep_period, 0, sizeof(adapter->sleep_period));
	adapter->tx_lock_flag = 0;
	adapter->delay_to_ps = 1000;
	adapter->enhanced_ps_mode = 1; /* automatic */
	adapter->is_deep_sleep = 0;
	adapter->delay_null_pkt = 0;
	adapter->fw_bands = 0;
	adapter->config_bands = 0;
	adapter->adhoc_start_band = 0;
	adapter->fw_release_number = 0;
	adapter->fw_cap_info = 0;
	memset(adapter->upld_buf, 0, sizeof(adapter->upld_buf));
	adapter->event_cause = 0;
	adapter->region_code = 0;
	adapter->bcn_miss_time_out = 5;
	memset(adapter->arp_filter, 0, sizeof(adapter->arp_filter));
	adapter->arp_filter_size = 0;
	adapter->max_mgmt_ie_index = MAX_MGMT_IE_INDEX;
	adapter->empty_tx_q_cnt = 0;
}

} // namespace

int mwifiex_init_priv(mwifiex_private *priv)
{
	priv->media_connected = 0;
	memset(priv->curr_addr, 0xff, ETH_ALEN);
	priv->pkt_tx_ctrl = 0;
	priv->bss_mode = 0;
	priv->data_rate = 0;
	priv->is_data_rate_auto = 1;
	priv->bcn_avg_factor = 8;
	priv->data_avg_factor = 8;
	priv->sec_info.wep_enabled = 0;
	priv->sec_info.authentication_mode = 0; /* open system */
	priv->sec_info.encryption_mode = 0;
	memset(priv->wep_key, 0, sizeof(priv->wep_key));
	priv->wep_key_curr_index = 0;
	priv->curr_pkt_filter = HostCmd_ACT_MAC_RX_ON | HostCmd_ACT_MAC_TX_ON | HostCmd_ACT_MAC_ETHERNETII_ENABLE;
	priv->beacon_period = 100;
	priv->attempted_bss_desc = nullptr;
	memset(&priv->curr_bss_params, 0, sizeof(priv->curr_bss_params));
	priv->listen_interval = 10;
	memset(&priv->prev_ssid, 0, sizeof(priv->prev_ssid));
	memset(priv->prev_bssid, 0, sizeof(priv->prev_bssid));
	memset(priv->assoc_rsp_buf, 0, sizeof(priv->assoc_rsp_buf));
	priv->assoc_rsp_size = 0;
	priv->adhoc_channel = 6;
	priv->atim_window = 0;
	priv->adhoc_state = ADHOC_IDLE;
	priv->tx_power_level = 0;
	priv->max_tx_power_level = 0;
	priv->min_tx_power_level = 0;
	priv->tx_rate = 0;
	priv->rxpd_htinfo = 0;
	priv->rxpd_rate = 0;
	memset(priv->rate_bitmap, 0, sizeof(priv->rate_bitmap));
	mwifiex_clear_rssi(priv);
	memset(priv->wpa_ie, 0, sizeof(priv->wpa_ie));
	memset(&priv->aes_key, 0, sizeof(priv->aes_key));
	priv->wpa_ie_len = 0;
	priv->wpa_is_gtk_set = 0;
	priv->gen_ie_buf_len = 0;
	memset(priv->vs_ie, 0, sizeof(priv->vs_ie));
	priv->wps_session = 0;
	priv->wps_ie_len = 0;
	priv->wmm_required = 1;
	priv->wmm_enabled = 0;
	priv->wmm_qosinfo = 0;
	priv->ap_11n_enabled = 0;
	memset(&priv->roc_cfg, 0, sizeof(priv->roc_cfg));
	priv->scan_block = 0;
	setup_timer(&priv->scan_delay_timer, scan_delay_timer_fn, reinterpret_cast<unsigned long>(priv));
	return add_bss_prio_tbl(priv);
}

int mwifiex_init_fw(mwifiex_adapter *adapter)
{
	adapter->hw_status = MWIFIEX_HW_STATUS_INITIALIZING;
	if (!adapter->cmd_pool && mwifiex_alloc_cmd_buffer(adapter)) {
		dev_err(adapter->dev, "%s: failed to alloc cmd buffer\n", "mwifiex_allocate_adapter");
		return -1;
	}
	if (!adapter->sleep_cfm) {
		adapter->sleep_cfm = alloc_skb(sizeof(mwifiex_sleep_confirm) + INTF_HEADER_LEN, GFP_KERNEL);
		if (!adapter->sleep_cfm) {
			dev_err(adapter->dev, "%s: failed to alloc sleep cfm cmd buffer\n", "mwifiex_allocate_adapter");
			return -1;
		}
		skb_reserve(adapter->sleep_cfm, INTF_HEADER_LEN);
		skb_put(adapter->sleep_cfm, sizeof(mwifiex_sleep_confirm));
	}
	init_adapter(adapter);
	for (int i = 0; i < adapter->priv_num; i++)
		if (adapter->priv[i] && mwifiex_init_priv(adapter->priv[i]))
			return -1;
	if (adapter->if_ops.init_fw_port && adapter->if_ops.init_fw_port(adapter))
		return -1;
	int ret = 0;
	bool first = true;
	for (int i = 0; i < adapter->priv_num; i++) {
		if (!adapter->priv[i])
			continue;
		ret = mwifiex_sta_init_cmd(adapter->priv[i], first);
		if (ret == -1)
			return -1;
		first = false;
	}
	if (is_command_pending(adapter)) {
		int r = mwifiex_main_process(adapter);
		return r == -1 ? -1 : MWIFIEX_EINPROGRESS;
	}
	adapter->hw_status = MWIFIEX_HW_STATUS_READY;
	return ret;
}

int mwifiex_dnld_fw(mwifiex_adapter *adapter, mwifiex_fw_image *pmfw)
{
	int poll_num = 1;
	if (adapter->if_ops.check_fw_status) {
		adapter->winner = 0;
		if (!adapter->if_ops.check_fw_status(adapter, poll_num)) {
			dev_notice(adapter->dev, "WLAN FW already running! Skip FW dnld\n");
			goto done;
		}
		poll_num = MAX_FIRMWARE_POLL_TRIES;
		if (!adapter->winner) {
			dev_notice(adapter->dev, "FW already running! Skip FW dnld\n");
			poll_num = MAX_MULTI_INTERFACE_POLL_TRIES;
			goto poll_fw;
		}
	}
	if (pmfw) {
		int ret = adapter->if_ops.prog_fw(adapter, pmfw);
		if (ret) {
			dev_err(adapter->dev, "prog_fw failed ret=%#x\n", ret);
			return ret;
		}
	}
poll_fw:
	if (adapter->if_ops.check_fw_status && adapter->if_ops.check_fw_status(adapter, poll_num)) {
		dev_err(adapter->dev, "FW failed to be active in time\n");
		return -1;
	}
done:
	if (adapter->if_ops.enable_interrupts)
		adapter->if_ops.enable_interrupts(adapter);
	return 0;
}

int mwifiex_init_shutdown_fw(mwifiex_private *priv, u32 func_init_shutdown)
{
	u16 cmd;
	if (func_init_shutdown == MWIFIEX_FUNC_INIT)
		cmd = MW_CMD_FUNC_INIT;
	else if (func_init_shutdown == MWIFIEX_FUNC_SHUTDOWN)
		cmd = MW_CMD_FUNC_SHUTDOWN;
	else {
		dev_err(priv->adapter->dev, "unsupported parameter\n");
		return -1;
	}
	return mwifiex_send_cmd_sync(priv, cmd, MW_ACT_SET, 0, nullptr);
}

int mwifiex_init_fw_complete(mwifiex_adapter *adapter)
{
	adapter->init_wait_q_woken = 1;
	wake_up_interruptible(&adapter->init_wait_q);
	return 0;
}

int mwifiex_shutdown_fw_complete(mwifiex_adapter *adapter)
{
	adapter->hw_status = MWIFIEX_HW_STATUS_NOT_READY;
	adapter->init_wait_q_woken = 1;
	wake_up_interruptible(&adapter->init_wait_q);
	return 0;
}

void mwifiex_delete_bss_prio_tbl(mwifiex_private *priv)
{
	mwifiex_adapter *adapter = priv->adapter;
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_bss_prio_tbl *tbl = &adapter->bss_prio_tbl[i];
		if (!tbl->bss_prio_cur || list_empty(&tbl->bss_prio_head))
			continue;
		mwifiex_bss_prio_node *n, *tmp;
		list_for_each_entry_safe(n, tmp, &tbl->bss_prio_head, list) {
			if (n->priv != priv)
				continue;
			{
				guard<irqsave> g;
				list_del(&n->list);
			}
			kfree(n);
		}
		/* The current position goes back to the start: the head itself, or nothing left. */
		guard<irqsave> g;
		tbl->bss_prio_cur = list_empty(&tbl->bss_prio_head)
					    ? nullptr
					    : list_first_entry(&tbl->bss_prio_head, mwifiex_bss_prio_node, list);
	}
}

void mwifiex_free_priv(mwifiex_private *priv)
{
	mwifiex_clean_txrx(priv);
	mwifiex_delete_bss_prio_tbl(priv);
	mwifiex_free_curr_bcn(priv);
}

int mwifiex_shutdown_drv(mwifiex_adapter *adapter)
{
	if (adapter->hw_status == MWIFIEX_HW_STATUS_NOT_READY)
		return 0;
	adapter->hw_status = MWIFIEX_HW_STATUS_CLOSING;
	if (adapter->mwifiex_processing) {
		dev_warn(adapter->dev, "main process is still running\n");
		return MWIFIEX_EINPROGRESS;
	}
	if (adapter->curr_cmd) {
		dev_warn(adapter->dev, "curr_cmd is still in processing\n");
		del_timer(&adapter->cmd_timer);
		mwifiex_insert_cmd_to_free_q(adapter, adapter->curr_cmd);
		adapter->curr_cmd = nullptr;
	}
	for (int i = 0; i < adapter->priv_num; i++) {
		mwifiex_private *priv = adapter->priv[i];
		if (priv) {
			mwifiex_clean_txrx(priv);
			mwifiex_delete_bss_prio_tbl(priv);
		}
	}
	{
		guard<irqsave> g;
		if (adapter->if_ops.data_complete) {
			while (skbuff *skb = __skb_dequeue(&adapter->usb_rx_data_q)) {
				mwifiex_rxinfo *ri = MWIFIEX_SKB_RXCB(skb);
				if (mwifiex_private *p = mwifiex_get_priv_by_id(adapter, ri->bss_num, ri->bss_type))
					p->stats.rx_dropped++;
				adapter->if_ops.data_complete(adapter, skb);
			}
		}
	}
	mwifiex_cancel_all_pending_cmd(adapter);
	{
		guard<irqsave> g;
		INIT_LIST_HEAD(&adapter->cmd_free_q);
		INIT_LIST_HEAD(&adapter->cmd_pending_q);
		INIT_LIST_HEAD(&adapter->scan_pending_q);
		for (auto &tbl : adapter->bss_prio_tbl) {
			INIT_LIST_HEAD(&tbl.bss_prio_head);
			tbl.bss_prio_cur = nullptr;
		}
		for (int i = 0; i < adapter->priv_num; i++) {
			mwifiex_private *priv = adapter->priv[i];
			if (!priv)
				continue;
			for (auto &t : priv->wmm.tid_tbl_ptr) {
				INIT_LIST_HEAD(&t.ra_list);
				t.ra_list_curr = nullptr;
			}
			INIT_LIST_HEAD(&priv->tx_ba_stream_tbl_ptr);
			INIT_LIST_HEAD(&priv->rx_reorder_tbl_ptr);
		}
	}
	mwifiex_free_cmd_buffer(adapter);
	del_timer(&adapter->cmd_timer);
	if (adapter->if_ops.cleanup_interface)
		adapter->if_ops.cleanup_interface(adapter);
	if (adapter->sleep_cfm) {
		kfree_skb(adapter->sleep_cfm);
		adapter->sleep_cfm = nullptr;
	}
	adapter->hw_status = MWIFIEX_HW_STATUS_NOT_READY;
	adapter->init_wait_q_woken = 1;
	wake_up_interruptible(&adapter->init_wait_q);
	return 0;
}
