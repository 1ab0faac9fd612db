/*
 * Station events, and the disconnect routine shared with the command
 * responses. The event body is the firmware's: a field is read only when
 * the body the bus delivered holds it (mwifiex_event_body_len).
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/netdevice.h>
#include <qarno/printk.h>
#include <qarno/string.h>

#include <qarno/mwifiex/main.h>

namespace {

u16 body16(const mwifiex_adapter *a, unsigned off) { return reinterpret_cast<const mw_le16 *>(a->event_body + off)->get(); }

void ps_awake(mwifiex_private *priv)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (!adapter->pps_uapsd_mode) {
		if (priv->media_connected && adapter->sleep_period.period) {
			adapter->pps_uapsd_mode = 1;
		} else {
			adapter->tx_lock_flag = 0;
			adapter->ps_state = PS_STATE_AWAKE;
			adapter->pm_wakeup_card_req = 0;
			adapter->pm_wakeup_fw_try = 0;
			return;
		}
	}
	adapter->tx_lock_flag = 0;
	if (adapter->gen_null_pkt && mwifiex_check_last_packet_indication(priv) && !adapter->data_sent) {
		if (!mwifiex_send_null_packet(priv, MW_TXPD_NULL_PACKET | MW_TXPD_LAST_PACKET))
			adapter->ps_state = PS_STATE_SLEEP;
		return;
	}
	adapter->ps_state = PS_STATE_AWAKE;
	adapter->pm_wakeup_card_req = 0;
	adapter->pm_wakeup_fw_try = 0;
}

} // namespace

void mwifiex_reset_connect_state(mwifiex_private *priv, u16 reason_code)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (!priv->media_connected)
		return;
	priv->media_connected = 0;
	priv->scan_block = 0;
	mwifiex_clean_txrx(priv);
	mwifiex_clear_rssi(priv);
	priv->rxpd_rate = 0;
	priv->rxpd_htinfo = 0;
	priv->sec_info.wpa_enabled = 0;
	priv->sec_info.wpa2_enabled = 0;
	priv->wpa_ie_len = 0;
	priv->sec_info.wapi_enabled = 0;
	priv->wapi_ie_len = 0;
	priv->sec_info.encryption_mode = 0;
	priv->is_data_rate_auto = 1;
	priv->data_rate = 0;
	if (priv->bss_mode == VO80211_IFTYPE_ADHOC) {
		priv->adhoc_state = ADHOC_IDLE;
		priv->adhoc_is_link_sensed = 0;
	}
	priv->prev_ssid = priv->curr_bss_params.bss_descriptor.ssid;
	memcpy(priv->prev_bssid, priv->curr_bss_params.bss_descriptor.mac_address, ETH_ALEN);
	memset(&priv->curr_bss_params, 0, sizeof(priv->curr_bss_params));
	adapter->tx_lock_flag = 0;
	adapter->pps_uapsd_mode = 0;
	if (adapter->num_cmd_timeout && adapter->curr_cmd)
		return;
	if (priv->bss_mode == VO80211_IFTYPE_STATION && priv->netdev)
		cfg80211_disconnected(priv->netdev, reason_code, nullptr, 0, GFP_KERNEL);
	memset(priv->cfg_bssid, 0, ETH_ALEN);
	if (priv->netdev) {
		mwifiex_stop_net_dev_queue(priv->netdev, adapter);
		netif_carrier_off(priv->netdev);
	}
}

int mwifiex_process_sta_event(mwifiex_private *priv)
{
	mwifiex_adapter *adapter = priv->adapter;
	u16 id = u16(adapter->event_cause);
	unsigned len = mwifiex_event_body_len(adapter);
	int ret = 0;
	switch (id) {
	case MW_EVT_DUMMY_HOST_WAKEUP_SIGNAL:
		dev_err(adapter->dev, "invalid EVENT: DUMMY_HOST_WAKEUP_SIGNAL, ignore it\n");
		break;
	case MW_EVT_LINK_LOST:
	case MW_EVT_DEAUTHENTICATED:
	case MW_EVT_DISASSOCIATED:
		if (id == MW_EVT_LINK_LOST)
			adapter->dbg.num_event_link_lost++;
		else if (id == MW_EVT_DEAUTHENTICATED)
			adapter->dbg.num_event_deauth++;
		else
			adapter->dbg.num_event_disassoc++;
		if (priv->media_connected)
			mwifiex_reset_connect_state(priv, len >= 2 ? body16(adapter, 0) : 0);
		break;
	case MW_EVT_LINK_SENSED:
		if (priv->netdev) {
			if (!netif_carrier_ok(priv->netdev))
				netif_carrier_on(priv->netdev);
			mwifiex_wake_up_net_dev_queue(priv->netdev, adapter);
		}
		break;
	case MW_EVT_PS_AWAKE:
		ps_awake(priv);
		break;
	case MW_EVT_PS_SLEEP:
		adapter->ps_state = PS_STATE_PRE_SLEEP;
		mwifiex_check_ps_cond(adapter);
		break;
	case MW_EVT_MIC_ERR_MULTICAST:
	case MW_EVT_MIC_ERR_UNICAST:
		if (priv->netdev)
			cfg80211_michael_mic_failure(priv->netdev, priv->cfg_bssid, id == MW_EVT_MIC_ERR_MULTICAST ? 0 : 1,
						     -1, nullptr, GFP_KERNEL);
		break;
	case MW_EVT_DEEP_SLEEP_AWAKE:
		adapter->if_ops.wakeup_complete(adapter);
		adapter->is_deep_sleep = 0;
		break;
	case MW_EVT_ADHOC_BCN_LOST:
		priv->adhoc_is_link_sensed = 0;
		mwifiex_clean_txrx(priv);
		if (priv->netdev) {
			mwifiex_stop_net_dev_queue(priv->netdev, adapter);
			netif_carrier_off(priv->netdev);
		}
		break;
	case MW_EVT_WMM_STATUS_CHANGE:
		ret = mwifiex_send_cmd_async(priv, MW_CMD_WMM_GET_STATUS, MW_ACT_GET, 0, nullptr);
		break;
	case MW_EVT_BG_SCAN_REPORT:
		ret = mwifiex_send_cmd_async(priv, MW_CMD_802_11_BG_SCAN_QUERY, MW_ACT_GET, 0, nullptr);
		break;
	case MW_EVT_RSSI_LOW:
	case MW_EVT_RSSI_HIGH:
		if (priv->netdev)
			cfg80211_cqm_rssi_notify(priv->netdev, id == MW_EVT_RSSI_LOW ? 0 : 1, GFP_KERNEL);
		ret = mwifiex_send_cmd_async(priv, MW_CMD_RSSI_INFO, MW_ACT_GET, 0, nullptr);
		priv->subsc_evt_rssi_state = id == MW_EVT_RSSI_LOW ? RSSI_LOW_RECVD : RSSI_HIGH_RECVD;
		break;
	case MW_EVT_IBSS_COALESCED:
		ret = mwifiex_send_cmd_async(priv, MW_CMD_802_11_IBSS_COALESCING_STATUS, MW_ACT_GET, 0, nullptr);
		break;
	case MW_EVT_ADDBA:
		if (len >= sizeof(mwifiex_addba_req))
			ret = mwifiex_send_cmd_async(priv, MW_CMD_11N_ADDBA_RSP, MW_ACT_SET, 0, adapter->event_body);
		break;
	case MW_EVT_DELBA:
		if (len >= sizeof(mwifiex_delba))
			mwifiex_11n_delete_ba_stream(priv, adapter->event_body);
		break;
	case MW_EVT_BA_STREAM_TIMEOUT:
		if (len >= sizeof(mwifiex_ba_timeout_event))
			mwifiex_11n_ba_stream_timeout(priv, reinterpret_cast<mwifiex_ba_timeout_event *>(adapter->event_body));
		break;
	case MW_EVT_AMSDU_AGGR_CTRL:
		if (len >= 2)
			adapter->tx_buf_size = mw_min_t(u16, body16(adapter, 0), adapter->curr_tx_buf_size);
		break;
	case MW_EVT_HS_ACT_REQ:
		ret = mwifiex_send_cmd_async(priv, MW_CMD_802_11_HS_CFG_ENH, 0, 0, nullptr);
		break;
	case MW_EVT_REMAIN_ON_CHAN_EXPIRED:
		if (priv->wdev)
			cfg80211_remain_on_channel_expired(priv->wdev, priv->roc_cfg.cookie, &priv->roc_cfg.chan, GFP_ATOMIC);
		memset(&priv->roc_cfg, 0, sizeof(priv->roc_cfg));
		break;
	default:
		break;
	}
	return ret;
}
