/*
 * Weak stand-ins for the functions of the other mwifiex files while they
 * are built on other branches; deleted when they are merged.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/skbuff.h>

#include "main.h"

// This marks every definition below as weak, so a strong definition of the same name elsewhere in
// the link takes its place without a duplicate-symbol error. Most command builders fail with -1,
// the response handlers report 0 as if the response had been dealt with, and the empty void
// functions change no state. The rest do a small amount of real work: they queue a command and
// wait for it, dispose of frame buffers, or fill short command bodies. Queueing and waiting are
// tied together by the command's condition pointer, which the first sets and the second sleeps on.
#define W __attribute__((weak))

// Yields 1 only for a mask that has BAND_A or BAND_AN and none of the B, G and GN bits: BAND_A |
// BAND_AN gives 1, BAND_A | BAND_G gives 0.
W u8 mwifiex_band_to_radio_type(u8 band) { return (band & (BAND_A | BAND_AN)) && !(band & (BAND_B | BAND_G | BAND_GN)) ? 1 : 0; }
W void mwifiex_queue_scan_cmd(mwifiex_private *priv, mwifiex_cmd_node *cmd_node)
{
	mwifiex_adapter *adapter = priv->adapter;
	cmd_node->wait_q_enabled = 1;
	// mwifiex_wait_queue_complete sleeps on this pointer, so it is set before the node can be
	// reached through the list.
	cmd_node->condition = &adapter->scan_wait_q_woken;
	guard<irqsave> g;
	list_add_tail(&cmd_node->list, &adapter->scan_pending_q);
}
W int mwifiex_wait_queue_complete(mwifiex_adapter *adapter, mwifiex_cmd_node *cmd_queued)
{
	__atomic_add_fetch(&adapter->cmd_pending, 1, __ATOMIC_RELAXED);
	if (mwifiex_wait_flag(&adapter->cmd_wait_q.wait, cmd_queued->condition)) {
		dev_err(adapter->dev, "cmd_wait_q terminated: %d\n", MWIFIEX_ERESTARTSYS);
		return MWIFIEX_ERESTARTSYS;
	}
	// The status is taken and reset to 0 together, so that the next waiter does not read the
	// result of this command.
	int status = adapter->cmd_wait_q.status;
	adapter->cmd_wait_q.status = 0;
	return status;
}
W void mwifiex_update_rxreor_flags(mwifiex_adapter *, u8) {}
W void mwifiex_wmm_init(mwifiex_adapter *) {}
W void mwifiex_clean_txrx(mwifiex_private *) {}
W void mwifiex_free_curr_bcn(mwifiex_private *priv)
{
	kfree(priv->curr_bcn_buf);
	// With the pointer cleared, a second call only passes null to kfree, which ignores it.
	priv->curr_bcn_buf = nullptr;
	priv->curr_bcn_size = 0;
}
// With 1 returned here, mwifiex_scan_next sees no waiting data and does not postpone a
// low-priority scan.
W int mwifiex_wmm_lists_empty(mwifiex_adapter *) { return 1; }
W void mwifiex_wmm_process_tx(mwifiex_adapter *) {}
W int mwifiex_handle_rx_packet(mwifiex_adapter *adapter, skbuff *skb)
{
	// The buffer goes to exactly one place, the bus's completion hook or kfree_skb, so the caller
	// must not touch it afterwards.
	if (adapter->if_ops.data_complete)
		adapter->if_ops.data_complete(adapter, skb);
	else
		kfree_skb(skb);
	return 0;
}
W int mwifiex_write_data_complete(mwifiex_adapter *, skbuff *skb, int, int)
{
	kfree_skb(skb);
	return 0;
}
W int mwifiex_send_null_packet(mwifiex_private *, u8) { return -1; }
W u8 mwifiex_check_last_packet_indication(mwifiex_private *) { return 0; }
W int mwifiex_register_cfg80211(mwifiex_adapter *) { return -ENOMEM; }
// The error is encoded in the pointer, so a caller has to test it with IS_ERR; a comparison with
// null would miss it.
W wireless_dev *mwifiex_add_virtual_intf(::wiphy *, const char *, u32, u32 *, vif_params *) { return static_cast<wireless_dev *>(ERR_PTR(-EINVAL)); }
W int mwifiex_del_virtual_intf(::wiphy *, wireless_dev *) { return 0; }
W int mwifiex_drv_get_driver_version(mwifiex_adapter *, char *version, int maxlen)
{
	// A maxlen of 0 leaves no room even for the terminator, so the buffer is not written then.
	if (maxlen > 0)
		version[0] = 0;
	return 0;
}
W void mwifiex_stop_net_dev_queue(net_device *, mwifiex_adapter *) {}
W void mwifiex_wake_up_net_dev_queue(net_device *, mwifiex_adapter *) {}
W int mwifiex_cmd_802_11_scan(host_cmd *, mwifiex_scan_cmd_cfg *) { return -1; }
W int mwifiex_cmd_802_11_bg_scan_query(host_cmd *cmd)
{
	cmd->size.set(9);
	return 0;
}
W int mwifiex_cmd_802_11_associate(mwifiex_private *, host_cmd *, mwifiex_bss_desc *) { return -1; }
W int mwifiex_cmd_802_11_ad_hoc_start(mwifiex_private *, host_cmd *, cfg80211_ssid *) { return -1; }
W int mwifiex_cmd_802_11_ad_hoc_join(mwifiex_private *, host_cmd *, mwifiex_bss_desc *) { return -1; }
W int mwifiex_cmd_11n_cfg(mwifiex_private *, host_cmd *cmd, u16 action, mwifiex_ds_11n_tx_cfg *txcfg)
{
	// The body starts right behind the host_cmd header. The size is the same with or without
	// txcfg.
	auto *p = reinterpret_cast<mwifiex_11n_cfg_cmd *>(cmd + 1);
	cmd->size.set(16);
	p->action.set(action);
	if (txcfg) {
		p->ht_tx_cap.set(txcfg->tx_htcap);
		p->ht_tx_info.set(txcfg->tx_htinfo);
	}
	return 0;
}
W int mwifiex_cmd_11n_addba_req(host_cmd *, void *) { return -1; }
W int mwifiex_cmd_11n_addba_rsp_gen(mwifiex_private *, host_cmd *, mwifiex_addba_req *) { return -1; }
W int mwifiex_cmd_11n_delba(host_cmd *, void *) { return -1; }
W int mwifiex_cmd_recfg_tx_buf(mwifiex_private *, host_cmd *cmd, int action, u16 *buf_size)
{
	auto *p = reinterpret_cast<mwifiex_tx_buf_cmd *>(cmd + 1);
	cmd->size.set(16);
	p->action.set(u16(action));
	// Only a set carries a value; for another action, or a null buf_size, the field is not
	// written.
	if (action == MW_ACT_SET && buf_size)
		p->buff_size.set(*buf_size);
	return 0;
}
W int mwifiex_cmd_amsdu_aggr_ctrl(host_cmd *cmd, int action, u16 *enable)
{
	auto *p = reinterpret_cast<mwifiex_amsdu_aggr_ctrl_cmd *>(cmd + 1);
	cmd->size.set(14);
	p->action.set(u16(action));
	if (action == MW_ACT_SET && enable)
		p->enable.set(*enable);
	return 0;
}
W int mwifiex_ret_802_11_scan(mwifiex_private *, host_cmd *) { return 0; }
W int mwifiex_ret_802_11_associate(mwifiex_private *, host_cmd *) { return 0; }
W int mwifiex_ret_802_11_ad_hoc(mwifiex_private *, host_cmd *) { return 0; }
W int mwifiex_ret_wmm_get_status(mwifiex_private *, host_cmd *) { return 0; }
W int mwifiex_ret_11n_addba_req(mwifiex_private *, host_cmd *) { return 0; }
W int mwifiex_ret_11n_addba_resp(mwifiex_private *, host_cmd *) { return 0; }
W int mwifiex_ret_11n_delba(mwifiex_private *, host_cmd *) { return 0; }
W void mwifiex_11n_delete_ba_stream(mwifiex_private *, u8 *) {}
W void mwifiex_11n_ba_stream_timeout(mwifiex_private *, mwifiex_ba_timeout_event *) {}
W void mwifiex_11n_del_rx_reorder_tbl_by_ta(mwifiex_private *, const u8 *) {}
W void mwifiex_del_tx_ba_stream_tbl_by_ra(mwifiex_private *, const u8 *) {}
W int disconnect_on_suspend = 1;
