/*
 * Command responses of every interface type: the interface and adapter
 * records updated from them, and the issuer's record filled where it gave
 * one. A response is the firmware's: every field is read only when the
 * response's size (clamped to the bytes received by the caller) covers it.
 */
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

#include <qarno/mwifiex/main.h>

namespace {

// The readers below do no bounds check of their own. Call has() with the end of the field first: a
// 16-bit field at offset 8 needs has(r, 10).
const u8 *at(const host_cmd *r, unsigned off) { return reinterpret_cast<const u8 *>(r) + off; }
u16 get16(const host_cmd *r, unsigned off) { return reinterpret_cast<const mw_le16 *>(at(r, off))->get(); }
u32 get32(const host_cmd *r, unsigned off) { return reinterpret_cast<const mw_le32 *>(at(r, off))->get(); }
/* Whether the response holds bytes [0, end). */
bool has(const host_cmd *r, unsigned end) { return r->size.get() >= end; }
int iabs(int v) { return v < 0 ? -v : v; }

// Hands the current command back to the free queue and clears the pointer, so a second call does
// nothing. The caller in this code holds interrupts off around it.
void free_curr(mwifiex_adapter *adapter)
{
	if (!adapter->curr_cmd)
		return;
	mwifiex_insert_cmd_to_free_q(adapter, adapter->curr_cmd);
	adapter->curr_cmd = nullptr;
}

// Undoes what the failed command left half done, then releases it. After this returns curr_cmd is
// null, so the issuer's data_buf must not be used any more.
void process_cmdresp_error(mwifiex_private *priv, host_cmd *resp)
{
	mwifiex_adapter *adapter = priv->adapter;
	u16 id = resp->command.get();
	dev_err(adapter->dev, "CMD_RESP: cmd %#x error, result=%#x\n", id, resp->result.get());
	// A waiting issuer learns of the failure from this status, which has to be set while curr_cmd
	// is still there to be asked.
	if (adapter->curr_cmd && adapter->curr_cmd->wait_q_enabled)
		adapter->cmd_wait_q.status = -1;
	switch (id) {
	case MW_CMD_802_11_SCAN:
		// The scan commands still queued belong to the same failed scan. They are dropped and the
		// flags cleared, or the adapter would go on counting as scanning.
		mwifiex_free_scan_pending(adapter);
		adapter->scan_processing = 0;
		priv->report_scan_result = 0;
		break;
	case MW_CMD_802_11_PS_MODE_ENH: {
		// An error response may be cut short; missing fields then read as 0 and no byte beyond the
		// response is touched.
		u16 action = has(resp, 10) ? get16(resp, 8) : 0;
		u16 bitmap = has(resp, 12) ? get16(resp, 10) : 0;
		dev_err(adapter->dev, "PS_MODE_ENH cmd failed: result=0x%x action=0x%X\n", resp->result.get(), action);
		if (action == MW_PS_EN_AUTO && (bitmap & MW_BITMAP_STA_PS) && priv->bss_mode == VO80211_IFTYPE_ADHOC)
			adapter->ps_mode = MWIFIEX_802_11_POWER_MODE_CAM;
		break;
	}
	case MW_CMD_802_11_AD_HOC_START:
	case MW_CMD_802_11_AD_HOC_JOIN:
		/* A start writes the cell into the current descriptor: left there, the cell would pass for joined. */
		mwifiex_ret_802_11_ad_hoc(priv, resp);
		break;
	default:
		break;
	}
	guard<irqsave> g;
	free_curr(adapter);
}

// Acts once after a low or high signal event and sets new thresholds around the current beacon
// average. In other states it returns without sending anything.
void rearm_rssi(mwifiex_private *priv)
{
	if (priv->subsc_evt_rssi_state != RSSI_LOW_RECVD && priv->subsc_evt_rssi_state != RSSI_HIGH_RECVD)
		return;
	mwifiex_ds_misc_subsc_evt ev = {};
	ev.action = HostCmd_ACT_BITWISE_SET;
	ev.events = BITMASK_BCN_RSSI_LOW | BITMASK_BCN_RSSI_HIGH;
	ev.bcn_l_rssi_cfg.evt_freq = 1;
	ev.bcn_h_rssi_cfg.evt_freq = 1;
	int avg = priv->bcn_rssi_avg, hyst = int(priv->cqm_rssi_hyst), thold = priv->cqm_rssi_thold;
	// Thresholds are sent as magnitudes of negative dBm values. After a low event with average
	// -70, hysteresis 5 and threshold -60, the low one becomes 75 and the high one 60. After a
	// high event with average -50 they become 60 and 45.
	if (priv->subsc_evt_rssi_state == RSSI_LOW_RECVD) {
		ev.bcn_l_rssi_cfg.abs_value = u8(iabs(avg - hyst));
		ev.bcn_h_rssi_cfg.abs_value = u8(iabs(thold));
	} else {
		ev.bcn_l_rssi_cfg.abs_value = u8(iabs(thold));
		ev.bcn_h_rssi_cfg.abs_value = u8(iabs(avg + hyst));
	}
	// Back to none, so later RSSI responses do not subscribe again until another event has come
	// in.
	priv->subsc_evt_rssi_state = RSSI_STATE_NONE;
	mwifiex_send_cmd_async(priv, MW_CMD_802_11_SUBSCRIBE_EVENT, 0, 0, &ev);
}

// Checks the answer and stores nothing from it; adapter->domain_reg stays as it was. A TLV length
// of 9 stands for the 3-byte country string and (9 - 3) / 3 = 2 triplets.
int ret_domain_info(mwifiex_private *priv, host_cmd *resp)
{
	mwifiex_adapter *adapter = priv->adapter;
	u16 action = has(resp, 10) ? get16(resp, 8) : 0;
	if (has(resp, 14)) {
		/* a TLV shorter than the country string gives a negative count, 255 as a byte */
		u8 n = u8((int(get16(resp, 12)) - 3) / 3);
		if (n > MWIFIEX_MAX_TRIPLET_802_11D) {
			dev_warn(adapter->dev, "11D: invalid number of triplets %d returned\n", n);
			return -1;
		}
	}
	if (action != MW_ACT_GET && action != MW_ACT_SET) {
		dev_err(adapter->dev, "11D: invalid action:%d\n", action);
		return -1;
	}
	return 0;
}

int ret_txpwr_cfg(mwifiex_private *priv, host_cmd *resp)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (!has(resp, 16))
		return 0;
	u16 action = get16(resp, 8);
	if (action == MW_ACT_GET) {
		// The power limits are taken from a get during initialisation alone; later gets leave them
		// unchanged.
		if (adapter->hw_status != MWIFIEX_HW_STATUS_INITIALIZING || !has(resp, 20))
			return 0;
		unsigned len = get16(resp, 18);
		/* Only groups wholly inside both the TLV and the response. */
		unsigned room = resp->size.get() - 20;
		// The check for 20 bytes above keeps room from wrapping below zero. The division drops a
		// trailing partial group.
		unsigned n = mw_min_t(unsigned, len, room) / sizeof(mwifiex_power_group);
		if (!n)
			return 0;
		auto *pg = reinterpret_cast<const mwifiex_power_group *>(at(resp, 20));
		// The limits span all groups, while the level comes from the first one. Groups with
		// minimum and maximum 5 and 18, then 8 and 20, give limits 5 and 20 and level 5.
		s8 max = pg[0].power_max, min = pg[0].power_min;
		for (unsigned i = 1; i < n; i++) {
			if (pg[i].power_max > max)
				max = pg[i].power_max;
			if (pg[i].power_min < min)
				min = pg[i].power_min;
		}
		priv->max_tx_power_level = u16(max);
		priv->min_tx_power_level = u16(min);
		priv->tx_power_level = u16(pg[0].power_min);
	} else if (action == MW_ACT_SET) {
		// A set changes the recorded level if the word at 12 is non-zero and the first group has
		// equal minimum and maximum, since a range does not name one level.
		if (!get32(resp, 12) || !has(resp, 28))
			return 0;
		auto *pg = reinterpret_cast<const mwifiex_power_group *>(at(resp, 20));
		if (get16(resp, 18) >= sizeof(*pg) && pg->power_max == pg->power_min)
			priv->tx_power_level = u16(pg->power_min);
	} else {
		dev_err(adapter->dev, "CMD_RESP: unknown cmd action %d\n", action);
	}
	return 0;
}

int ret_tx_rate_cfg(mwifiex_private *priv, host_cmd *resp)
{
	if (has(resp, 16 + 20) && get16(resp, 12) == MW_TLV_RATE_SCOPE && get16(resp, 14) >= 20)
		for (int i = 0; i < 10; i++)
			priv->rate_bitmap[i] = get16(resp, 16 + 2 * i);
	// Worked out from the rate words just stored, so it must come after the copy. A response too
	// short to hold them still gets here and uses the old words.
	priv->is_data_rate_auto = u8(mwifiex_is_rate_auto(priv));
	if (priv->is_data_rate_auto) {
		priv->data_rate = 0;
		return 0;
	}
	// With a fixed rate the bitmap does not give the rate itself, so a query is sent, and its
	// response fills data_rate.
	return mwifiex_send_cmd_async(priv, MW_CMD_802_11_TX_RATE_QUERY, MW_ACT_GET, 0, nullptr);
}

int ret_key_material(mwifiex_private *priv, host_cmd *resp)
{
	if (!has(resp, 10) || get16(resp, 8) != MW_ACT_SET)
		return 0;
	// Offset 16 is the key info field and 0x01 its multicast bit. With the group key in place,
	// scanning is allowed again.
	if (has(resp, 18) && (get16(resp, 16) & 0x01)) {
		priv->wpa_is_gtk_set = 1;
		priv->scan_block = 0;
	}
	// Cleared first, so that a shorter new key does not keep the tail of the old one.
	memset(priv->aes_key.key, 0, sizeof(priv->aes_key.key));
	if (!has(resp, 20))
		return 0;
	// The length is cut to the key buffer and then to the bytes the response holds. If 32 is
	// claimed in a response of 36 bytes, 16 are copied.
	unsigned len = mw_min_t(unsigned, get16(resp, 18), sizeof(priv->aes_key.key));
	len = mw_min_t(unsigned, len, resp->size.get() - 20u);
	priv->aes_key.key_len = u16(len);
	memcpy(priv->aes_key.key, at(resp, 20), len);
	return 0;
}

// Takes over the cell reported after a merge. The answer to a set, a zero BSSID and the BSSID
// already in use leave the interface unchanged.
int ret_ibss_coalescing(mwifiex_private *priv, host_cmd *resp)
{
	if (!has(resp, 10) || get16(resp, 8) == MW_ACT_SET || !has(resp, 23))
		return 0;
	const u8 *bssid = at(resp, 12);
	if (is_zero_ether_addr(bssid)) {
		dev_warn(priv->adapter->dev, "new BSSID is NULL\n");
		return 0;
	}
	mwifiex_bss_desc &cur = priv->curr_bss_params.bss_descriptor;
	if (ether_addr_equal(cur.mac_address, bssid))
		return 0;
	memcpy(cur.mac_address, bssid, ETH_ALEN);
	cur.beacon_period = get16(resp, 18);
	cur.erp_flags = *at(resp, 22);
	priv->adhoc_state = ADHOC_COALESCED;
	return 0;
}

} // namespace

// Dispatches on cmdresp_no and returns 0 or the handler's error. A non-zero result from the
// firmware goes to the error path, which releases curr_cmd; on success this function does not
// release it.
int mwifiex_process_sta_cmdresp(mwifiex_private *priv, u16 cmdresp_no, host_cmd *resp)
{
	mwifiex_adapter *adapter = priv->adapter;
	// Null when there is no current command or the issuer gave no record. The cases that fill it
	// test for that, and still update priv where they have something to store.
	void *data_buf = adapter->curr_cmd ? adapter->curr_cmd->data_buf : nullptr;
	if (resp->result.get()) {
		process_cmdresp_error(priv, resp);
		return -1;
	}
	int ret = 0;
	switch (cmdresp_no) {
	case MW_CMD_GET_HW_SPEC:
		ret = mwifiex_ret_get_hw_spec(priv, resp);
		break;
	case MW_CMD_802_11_SCAN:
	case MW_CMD_802_11_BG_SCAN_QUERY:
		ret = mwifiex_ret_802_11_scan(priv, resp);
		/* The scan code completes its issuer; this response does not wake it. */
		if (cmdresp_no == MW_CMD_802_11_SCAN && adapter->curr_cmd)
			adapter->curr_cmd->wait_q_enabled = 0;
		break;
	case MW_CMD_802_11_GET_LOG:
		if (data_buf && has(resp, 8 + 64)) {
			auto *st = static_cast<u32 *>(data_buf);
			for (int i = 0; i < 16; i++)
				st[i] = get32(resp, 8 + 4 * i);
		}
		break;
	case MW_CMD_MAC_MULTICAST_ADR:
	case MW_CMD_RF_ANTENNA:
	case MW_CMD_MAC_CONTROL:
	case MW_CMD_802_11_SUBSCRIBE_EVENT:
	case MW_CMD_FUNC_INIT:
	case MW_CMD_FUNC_SHUTDOWN:
	case MW_CMD_UAP_SYS_CONFIG:
	case MW_CMD_11N_CFG:
	case MW_CMD_AMSDU_AGGR_CTRL:
	case MW_CMD_SET_BSS_MODE:
	case MW_CMD_PCIE_DESC_DETAILS:
	case MW_CMD_MGMT_FRAME_REG:
		break;
	case MW_CMD_802_11_ASSOCIATE:
		ret = mwifiex_ret_802_11_associate(priv, resp);
		break;
	case MW_CMD_802_11_SNMP_MIB:
		if (data_buf && has(resp, 16) && get16(resp, 8) == MW_ACT_GET)
			*static_cast<u16 *>(data_buf) = get16(resp, 14);
		break;
	case MW_CMD_MAC_REG_ACCESS:
	case MW_CMD_BBP_REG_ACCESS:
	case MW_CMD_RF_REG_ACCESS:
	case MW_CMD_PMIC_REG_ACCESS:
	case MW_CMD_CAU_REG_ACCESS:
		if (data_buf && has(resp, cmdresp_no == MW_CMD_MAC_REG_ACCESS ? 16 : 13)) {
			auto *rw = static_cast<mwifiex_ds_reg_rw *>(data_buf);
			rw->offset = get16(resp, 10);
			rw->value = cmdresp_no == MW_CMD_MAC_REG_ACCESS ? get32(resp, 12) : *at(resp, 12);
		}
		break;
	case MW_CMD_802_11_EEPROM_ACCESS:
		if (data_buf && has(resp, 14)) {
			auto *ee = static_cast<mwifiex_ds_read_eeprom *>(data_buf);
			u16 count = get16(resp, 12);
			// The count must fit the issuer's request, the value buffer and the response. If 16
			// bytes were asked for and 20 are reported, byte_count becomes 0 and the command
			// fails.
			if (ee->byte_count < count || count > MAX_EEPROM_DATA || !has(resp, 14u + count)) {
				ee->byte_count = 0;
				ret = -1;
				break;
			}
			ee->offset = get16(resp, 10);
			ee->byte_count = count;
			memcpy(ee->value, at(resp, 14), count);
		}
		break;
	case MW_CMD_RF_TX_PWR:
		if (has(resp, 12))
			priv->tx_power_level = get16(resp, 10);
		// The two limit bytes are read from a get; a set updates just the level.
		if (has(resp, 14) && get16(resp, 8) == MW_ACT_GET) {
			priv->max_tx_power_level = *at(resp, 12);
			priv->min_tx_power_level = *at(resp, 13);
		}
		break;
	case MW_CMD_802_11_DEAUTHENTICATE:
		adapter->dbg.num_cmd_deauth++;
		// The counter goes up for every response, but the connection is reset only if the address
		// is that of the current BSS.
		if (has(resp, 14) && ether_addr_equal(at(resp, 8), priv->curr_bss_params.bss_descriptor.mac_address))
			mwifiex_reset_connect_state(priv, 3);
		break;
	case MW_CMD_802_11_AD_HOC_START:
	case MW_CMD_802_11_AD_HOC_JOIN:
		ret = mwifiex_ret_802_11_ad_hoc(priv, resp);
		break;
	case MW_CMD_802_11_AD_HOC_STOP:
		mwifiex_reset_connect_state(priv, 3);
		break;
	case MW_CMD_802_11_MAC_ADDRESS:
		if (has(resp, 16))
			memcpy(priv->curr_addr, at(resp, 10), ETH_ALEN);
		break;
	case MW_CMD_802_11D_DOMAIN_INFO:
		ret = ret_domain_info(priv, resp);
		break;
	case MW_CMD_802_11_KEY_MATERIAL:
		ret = ret_key_material(priv, resp);
		break;
	case MW_CMD_WMM_GET_STATUS:
		ret = mwifiex_ret_wmm_get_status(priv, resp);
		break;
	case MW_CMD_802_11_TX_RATE_QUERY:
		if (has(resp, 10)) {
			priv->tx_rate = *at(resp, 8);
			priv->tx_htinfo = *at(resp, 9);
			// In automatic mode data_rate stays 0, and just the raw rate and its HT information
			// are kept.
			if (!priv->is_data_rate_auto)
				priv->data_rate = mwifiex_index_to_data_rate(priv, priv->tx_rate, priv->tx_htinfo);
		}
		break;
	case MW_CMD_802_11_IBSS_COALESCING_STATUS:
		ret = ret_ibss_coalescing(priv, resp);
		break;
	case MW_CMD_VERSION_EXT:
		if (has(resp, 8 + sizeof(mwifiex_ver_ext))) {
			if (data_buf) {
				auto *v = static_cast<mwifiex_ver_ext *>(data_buf);
				v->version_str_sel = *at(resp, 8);
				memcpy(v->version_str, at(resp, 9), sizeof(v->version_str));
			}
			// The interface keeps a copy of its own even if nobody asked for the string. Its last
			// byte is forced to zero because the firmware's text may fill the whole field.
			memcpy(priv->version_str, at(resp, 9), sizeof(priv->version_str));
			priv->version_str[sizeof(priv->version_str) - 1] = 0;
		}
		break;
	case MW_CMD_RSSI_INFO:
		if (has(resp, 30)) {
			priv->data_rssi_last = s16(get16(resp, 14));
			priv->data_nf_last = s16(get16(resp, 16));
			priv->data_rssi_avg = s16(get16(resp, 18));
			priv->data_nf_avg = s16(get16(resp, 20));
			priv->bcn_rssi_last = s16(get16(resp, 22));
			priv->bcn_nf_last = s16(get16(resp, 24));
			priv->bcn_rssi_avg = s16(get16(resp, 26));
			priv->bcn_nf_avg = s16(get16(resp, 28));
		}
		// Runs after the averages are stored, as the new thresholds are computed from
		// bcn_rssi_avg. With a short response it uses the previous average.
		rearm_rssi(priv);
		break;
	case MW_CMD_UAP_BSS_START:
		priv->bss_started = 1;
		break;
	case MW_CMD_UAP_BSS_STOP:
		priv->bss_started = 0;
		break;
	case MW_CMD_11N_ADDBA_REQ:
		ret = mwifiex_ret_11n_addba_req(priv, resp);
		break;
	case MW_CMD_11N_ADDBA_RSP:
		ret = mwifiex_ret_11n_addba_resp(priv, resp);
		break;
	case MW_CMD_11N_DELBA:
		ret = mwifiex_ret_11n_delba(priv, resp);
		break;
	case MW_CMD_TXPWR_CFG:
		ret = ret_txpwr_cfg(priv, resp);
		break;
	case MW_CMD_TX_RATE_CFG:
		ret = ret_tx_rate_cfg(priv, resp);
		break;
	case MW_CMD_RECONFIGURE_TX_BUFF:
		if (has(resp, 14)) {
			// Rounds the firmware's size down to a multiple of 256, so 2100 becomes 2048.
			u16 size = get16(resp, 10) & ~u16(0xff);
			adapter->tx_buf_size = size;
			adapter->curr_tx_buf_size = size;
			// The hook is optional: a bus without it needs no end port update.
			if (adapter->if_ops.update_end_port)
				adapter->if_ops.update_end_port(adapter, get16(resp, 12));
		}
		break;
	case MW_CMD_802_11_PS_MODE_ENH:
		ret = mwifiex_ret_enh_power_mode(priv, resp, static_cast<u32 *>(data_buf));
		break;
	case MW_CMD_802_11_HS_CFG_ENH:
		ret = mwifiex_ret_802_11_hs_cfg(priv, resp);
		break;
	case MW_CMD_P2P_MODE_CFG:
		if (data_buf && has(resp, 12))
			*static_cast<u16 *>(data_buf) = get16(resp, 10);
		break;
	case MW_CMD_REMAIN_ON_CHAN:
		if (data_buf && has(resp, 18))
			memcpy(data_buf, at(resp, 8), sizeof(mwifiex_remain_on_chan));
		break;
	// An unknown response is logged but not counted as a failure: ret is still 0.
	default:
		dev_err(adapter->dev, "CMD_RESP: unknown cmd response %#x\n", resp->command.get());
		break;
	}
	return ret;
}
