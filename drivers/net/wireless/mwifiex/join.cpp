/*
 * Association and ad-hoc networks: joining a station interface to an
 * infrastructure BSS, joining or starting an ad-hoc cell, and leaving
 * them. mwifiex_bss_start decides from the BSS entry the configuration
 * core found; the command writers and response handlers here are called by
 * the core's command preparation and response dispatch.
 *
 * The BSS being joined (attempted_bss_desc) is the descriptor the start
 * routine built; it lives until the start routine returns, so the
 * response handler copies it over the current descriptor and saves the
 * beacon before it goes. The start routine clears it before freeing it.
 */
#include <qarno/mwifiex/main.h>
#include <qarno/errno.h>
#include <net/sch_generic.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/netif.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

constexpr u16 CAPINFO_MASK = 0x25ff; /* bits 9, 11, 12, 14 and 15 cleared */
constexpr int MWIFIEX_MAX_TRIPLETS = MWIFIEX_MAX_TRIPLET_802_11D;
constexpr u16 MWIFIEX_TIMEOUT_FOR_AP_RESP = 0xfffc; /* the firmware's mark: the AP never answered */
constexpr u16 MWIFIEX_STATUS_CODE_AUTH_TIMEOUT = 2;
constexpr u8 HostCmd_BSS_MODE_IBSS = 2, FIRST_VALID_CHANNEL = 0xff;
constexpr u8 IEEE80211_HT_PARAM_CHAN_WIDTH_ANY = 0x04, WLAN_ERP_USE_PROTECTION = 0x02;
constexpr u16 IEEE80211_HT_OP_MODE_NON_GF_STA_PRSNT = 0x0004;
constexpr int IEEE80211_COUNTRY_IE_MIN_LEN = 6, HT_OPERATION_SIZE = 22;

bool mwifiex_multi_band(const mwifiex_adapter *a) { return a->fw_cap_info & FW_MULTI_BANDS_SUPPORT; }

/* The rates both the interface and the BSS have, with the BSS's basic-rate bits. */
int mwifiex_get_common_rates(mwifiex_private *priv, u8 *rate1, u32 rate1_size, const u8 *rate2, u32 rate2_size)
{
	u8 tmp[MWIFIEX_SUPPORTED_RATES];
	u32 n = 0;

	memset(tmp, 0, sizeof(tmp));
	for (u32 i = 0; i < rate2_size && rate2[i]; i++)
		for (u32 j = 0; j < rate1_size && rate1[j]; j++)
			if ((rate1[j] & 0x7f) == (rate2[i] & 0x7f)) {
				if (n < sizeof(tmp))
					tmp[n++] = rate1[j];
				break;
			}
	memset(rate1, 0, rate1_size);
	memcpy(rate1, tmp, n);

	if (!priv->is_data_rate_auto) {
		for (u32 i = 0; i < n; i++)
			if ((tmp[i] & 0x7f) == (priv->data_rate & 0x7f))
				return 0;
		dev_err(priv->adapter->dev, "previously set fixed data rate %#x is not compatible with the network\n",
			priv->data_rate);
		return -1;
	}
	return 0;
}

int mwifiex_setup_rates_from_bssdesc(mwifiex_private *priv, mwifiex_bss_desc *bss_desc, u8 *out_rates,
				     u32 *out_rates_size)
{
	u8 card_rates[MWIFIEX_SUPPORTED_RATES];
	memset(card_rates, 0, sizeof(card_rates));
	memcpy(out_rates, bss_desc->supported_rates, MWIFIEX_SUPPORTED_RATES);
	u32 card_rates_size = mwifiex_get_active_data_rates(priv, card_rates);
	if (mwifiex_get_common_rates(priv, out_rates, MWIFIEX_SUPPORTED_RATES, card_rates, card_rates_size)) {
		*out_rates_size = 0;
		dev_err(priv->adapter->dev, "%s: cannot get common rates\n", "mwifiex_setup_rates_from_bssdesc");
		return -1;
	}
	u32 n = 0;
	while (n < MWIFIEX_SUPPORTED_RATES && out_rates[n])
		n++;
	*out_rates_size = n;
	return 0;
}

u8 *put_tlv(u8 *pos, u16 type, const void *val, u16 len)
{
	mwifiex_put_tlv(pos, type, val, len);
	return pos;
}

/* A channel-list TLV of one channel: radio type, channel, five zero bytes. */
u8 *put_chan_tlv(u8 *pos, u8 radio_type, u8 channel)
{
	mwifiex_chan_scan_param_set c;
	memset(&c, 0, sizeof(c));
	c.radio_type = radio_type;
	c.chan_number = channel;
	return put_tlv(pos, MW_TLV_CHANLIST, &c, sizeof(c));
}

/* The stored WPA or RSN element as a TLV of its own id; false for one too long to send. */
bool put_wpa_tlv(mwifiex_private *priv, u8 **pos)
{
	if (priv->wpa_ie_len == 255 || priv->wpa_ie_len < 2)
		return false;
	u8 len = priv->wpa_ie[1];
	if (len + 2 > priv->wpa_ie_len)
		len = u8(priv->wpa_ie_len - 2);
	*pos = put_tlv(*pos, priv->wpa_ie[0], priv->wpa_ie + 2, len);
	return true;
}

void set_cmd_header(host_cmd *cmd, u16 id, unsigned size)
{
	cmd->command.set(id);
	cmd->size.set(u16(size));
}

} // namespace

u8 mwifiex_band_to_radio_type(u8 band)
{
	switch (band) {
	case BAND_A:
	case BAND_AN:
	case BAND_A | BAND_AN:
	case BAND_A | BAND_AN | BAND_AAC:
		return HostCmd_SCAN_RADIO_TYPE_A;
	default:
		return HostCmd_SCAN_RADIO_TYPE_BG;
	}
}

int mwifiex_cmd_802_11_associate(mwifiex_private *priv, host_cmd *cmd, mwifiex_bss_desc *bss_desc)
{
	mwifiex_adapter *adapter = priv->adapter;
	u8 *base = reinterpret_cast<u8 *>(cmd);
	auto *assoc = reinterpret_cast<mwifiex_associate_cmd *>(base + MW_CMD_HDR_SIZE);
	u8 *pos = base + MW_CMD_HDR_SIZE + sizeof(*assoc);

	priv->attempted_bss_desc = bss_desc;

	memcpy(assoc->peer_sta_addr, bss_desc->mac_address, ETH_ALEN);
	assoc->listen_interval.set(priv->listen_interval);
	assoc->beacon_period.set(bss_desc->beacon_period);
	assoc->dtim_period = 0;

	pos = put_tlv(pos, MW_TLV_SSID, bss_desc->ssid.ssid, bss_desc->ssid.ssid_len);
	u8 ds_channel = bss_desc->phy_param_set[2];
	pos = put_tlv(pos, MW_TLV_PHY_DS, &ds_channel, 1);
	u8 zeros[6] = {};
	pos = put_tlv(pos, MW_TLV_CF, zeros, 6);

	u8 rates[MWIFIEX_SUPPORTED_RATES];
	u32 rates_size;
	if (mwifiex_setup_rates_from_bssdesc(priv, bss_desc, rates, &rates_size))
		return -1;
	priv->curr_bss_params.num_of_rates = rates_size;
	memcpy(priv->curr_bss_params.data_rates, rates, rates_size);
	pos = put_tlv(pos, MW_TLV_RATES, rates, u16(rates_size));

	u8 auth[2] = {u8(priv->sec_info.wep_enabled ? priv->sec_info.authentication_mode : 0), 0};
	pos = put_tlv(pos, MW_TLV_AUTH_TYPE, auth, 2);

	bool ht = ((adapter->fw_cap_info) & FW_CAP_11N) && !bss_desc->disable_11n &&
		  (adapter->config_bands & (BAND_GN | BAND_AN));
	if (mwifiex_multi_band(adapter) && !(ht && bss_desc->bcn_ht_cap))
		pos = put_chan_tlv(pos, mwifiex_band_to_radio_type(u8(bss_desc->bss_band)), ds_channel);

	if (!priv->wps_session && (priv->sec_info.wpa_enabled || priv->sec_info.wpa2_enabled) &&
	    !put_wpa_tlv(priv, &pos))
		return -1;

	if (ht)
		mwifiex_cmd_append_11n_tlv(priv, bss_desc, &pos);
	if (((adapter->fw_cap_info) & FW_CAP_11AC) && !bss_desc->disable_11n && !bss_desc->disable_11ac &&
	    (adapter->config_bands & (BAND_GAC | BAND_AAC)))
		mwifiex_cmd_append_11ac_tlv(priv, bss_desc, &pos);

	mwifiex_cmd_append_vsie_tlv_bounded(priv, MWIFIEX_VSIE_MASK_ASSOC, &pos,
				    MWIFIEX_SIZE_OF_CMD_BUFFER - size_t(pos - base) - 512);
	mwifiex_wmm_process_association_req(priv, &pos, reinterpret_cast<const u8 *>(&bss_desc->wmm_ie),
					    reinterpret_cast<ieee80211_ht_cap *>(bss_desc->bcn_ht_cap));

	if (priv->sec_info.wapi_enabled && priv->wapi_ie_len)
		pos = put_tlv(pos, MW_TLV_WAPI_IE, priv->wapi_ie, priv->wapi_ie_len);

	if (priv->wps_session && priv->wps_ie_len && priv->wps_ie) {
		pos = put_tlv(pos, MW_TLV_MGMT_IE, priv->wps_ie, priv->wps_ie_len);
		kfree(priv->wps_ie);
		priv->wps_ie = nullptr;
		priv->wps_ie_len = 0;
	}
	if (priv->gen_ie_buf_len) {
		pos = put_tlv(pos, MW_TLV_PASSTHROUGH, priv->gen_ie_buf, priv->gen_ie_buf_len);
		priv->gen_ie_buf_len = 0;
	}

	u8 tsf[16];
	mw_put_le64(tsf, bss_desc->fw_tsf);
	mw_put_le64(tsf + 8, bss_desc->timestamp);
	pos = put_tlv(pos, MW_TLV_TSFTIMESTAMP, tsf, 16);

	u16 cap = u16(bss_desc->cap_info_bitmap & CAPINFO_MASK);
	if (adapter->config_bands == BAND_B)
		cap &= u16(~WLAN_CAPABILITY_SHORT_SLOT_TIME);
	assoc->cap_info.set(cap);

	set_cmd_header(cmd, MW_CMD_802_11_ASSOCIATE, unsigned(pos - base));
	return 0;
}

int mwifiex_ret_802_11_associate(mwifiex_private *priv, host_cmd *resp)
{
	mwifiex_adapter *adapter = priv->adapter;
	const u8 *r = reinterpret_cast<const u8 *>(resp);
	int size = resp->size.get();
	int body = size - int(MW_CMD_HDR_SIZE);
	if (body < int(sizeof(mwifiex_assoc_rsp)))
		body = 0;
	if (body > int(MWIFIEX_ASSOC_RSP_BUF_SIZE))
		body = int(MWIFIEX_ASSOC_RSP_BUF_SIZE);
	priv->assoc_rsp_size = u32(body);
	memcpy(priv->assoc_rsp_buf, r + MW_CMD_HDR_SIZE, body);

	mwifiex_assoc_rsp rsp;
	memset(&rsp, 0, sizeof(rsp));
	memcpy(&rsp, r + MW_CMD_HDR_SIZE, body < int(sizeof(rsp)) ? body : sizeof(rsp));
	u16 status = body ? rsp.status_code.get() : WLAN_STATUS_UNSPECIFIED_FAILURE;
	u16 cap = rsp.cap_info.get();

	if (status) {
		adapter->dbg.num_cmd_assoc_failure++;
		dev_err(adapter->dev, "ASSOC_RESP: failed, status code=%d err=%#x a_id=%#x\n", status, cap,
			rsp.a_id.get());
		int ret = status;
		if (cap == MWIFIEX_TIMEOUT_FOR_AP_RESP)
			ret = status == MWIFIEX_STATUS_CODE_AUTH_TIMEOUT ? WLAN_STATUS_AUTH_TIMEOUT :
									   WLAN_STATUS_UNSPECIFIED_FAILURE;
		if (adapter->curr_cmd && adapter->curr_cmd->wait_q_enabled)
			adapter->cmd_wait_q.status = -1;
		return ret;
	}

	mwifiex_bss_desc *bss_desc = priv->attempted_bss_desc;
	if (!bss_desc) {
		dev_err(adapter->dev, "ASSOC_RESP: no association attempted\n");
		return -1;
	}
	priv->media_connected = true;
	adapter->ps_state = PS_STATE_AWAKE;
	adapter->pps_uapsd_mode = false;
	adapter->tx_lock_flag = false;

	memcpy(&priv->curr_bss_params.bss_descriptor, bss_desc, sizeof(*bss_desc));
	priv->curr_bss_params.bss_descriptor.channel = bss_desc->phy_param_set[2];
	priv->curr_bss_params.band = u8(bss_desc->bss_band);

	if (bss_desc->wmm_ie.element_id == WLAN_EID_VENDOR_SPECIFIC)
		priv->curr_bss_params.wmm_enabled = true;
	else
		priv->curr_bss_params.wmm_enabled = false;
	if ((priv->wmm_required || bss_desc->bcn_ht_cap) && priv->curr_bss_params.wmm_enabled)
		priv->wmm_enabled = true;
	else
		priv->wmm_enabled = false;
	priv->curr_bss_params.wmm_uapsd_enabled = false;
	if (priv->wmm_enabled)
		priv->curr_bss_params.wmm_uapsd_enabled = (bss_desc->wmm_ie.body[6] & 0x80) ? 1 : 0;
	if (!priv->curr_bss_params.wmm_enabled) {
		mwifiex_wmm_setup_queue_priorities(priv, nullptr);
		mwifiex_wmm_setup_ac_downgrade(priv);
	}

	if (priv->sec_info.wpa_enabled || priv->sec_info.wpa2_enabled)
		priv->wpa_is_gtk_set = false;

	priv->data_rssi_last = priv->data_nf_last = priv->data_rssi_avg = priv->data_nf_avg = 0;
	priv->bcn_rssi_last = priv->bcn_nf_last = priv->bcn_rssi_avg = priv->bcn_nf_avg = 0;
	priv->rxpd_rate = priv->rxpd_htinfo = 0;

	mwifiex_save_curr_bcn(priv);
	adapter->dbg.num_cmd_assoc_success++;
	mwifiex_ralist_add(priv, priv->curr_bss_params.bss_descriptor.mac_address);

	if (!netif_carrier_ok(priv->netdev))
		netif_carrier_on(priv->netdev);
	mwifiex_wake_up_net_dev_queue(priv->netdev, adapter);

	if (priv->sec_info.wpa_enabled || priv->sec_info.wpa2_enabled)
		priv->scan_block = true;
	if (adapter->curr_cmd && adapter->curr_cmd->wait_q_enabled)
		adapter->cmd_wait_q.status = 0;
	return 0;
}

int mwifiex_cmd_802_11_ad_hoc_start(mwifiex_private *priv, host_cmd *cmd, cfg80211_ssid *req_ssid)
{
	mwifiex_adapter *adapter = priv->adapter;
	u8 *base = reinterpret_cast<u8 *>(cmd);
	auto *start = reinterpret_cast<mwifiex_ad_hoc_start_cmd *>(base + MW_CMD_HDR_SIZE);
	u8 *pos = base + MW_CMD_HDR_SIZE + sizeof(*start);
	mwifiex_bss_desc *bss_desc = &priv->curr_bss_params.bss_descriptor;

	priv->attempted_bss_desc = bss_desc;
	u8 ssid_len = req_ssid->ssid_len > IEEE80211_MAX_SSID_LEN ? IEEE80211_MAX_SSID_LEN : req_ssid->ssid_len;
	memset(start->ssid, 0, sizeof(start->ssid));
	memcpy(start->ssid, req_ssid->ssid, ssid_len);
	memset(bss_desc->ssid.ssid, 0, IEEE80211_MAX_SSID_LEN);
	memcpy(bss_desc->ssid.ssid, req_ssid->ssid, ssid_len);
	bss_desc->ssid.ssid_len = ssid_len;

	start->bss_mode = HostCmd_BSS_MODE_IBSS;
	bss_desc->bss_mode = VO80211_IFTYPE_ADHOC;
	start->beacon_period.set(priv->beacon_period);
	bss_desc->beacon_period = priv->beacon_period;

	if (!mwifiex_get_cfp(priv, adapter->adhoc_start_band, priv->adhoc_channel, 0)) {
		const mwifiex_chan_freq_power *cfp = mwifiex_get_cfp(priv, adapter->adhoc_start_band, FIRST_VALID_CHANNEL, 0);
		if (cfp)
			priv->adhoc_channel = u8(cfp->channel);
	}
	if (!priv->adhoc_channel) {
		dev_err(adapter->dev, "ADHOC_S_CMD: adhoc_channel cannot be 0\n");
		return -1;
	}
	priv->curr_bss_params.bss_descriptor.channel = priv->adhoc_channel;
	priv->curr_bss_params.band = adapter->adhoc_start_band;
	bss_desc->bss_band = adapter->adhoc_start_band;

	u8 ds[3] = {WLAN_EID_DS_PARAMS, 1, priv->adhoc_channel};
	memset(start->phy_param_set, 0, sizeof(start->phy_param_set));
	memcpy(start->phy_param_set, ds, 3);
	memset(&bss_desc->phy_param_set, 0, sizeof(bss_desc->phy_param_set));
	memcpy(&bss_desc->phy_param_set, ds, 3);

	u8 ibss[4] = {WLAN_EID_IBSS_PARAMS, 2, u8(priv->atim_window), u8(priv->atim_window >> 8)};
	memset(start->ss_param_set, 0, sizeof(start->ss_param_set));
	memcpy(start->ss_param_set, ibss, 4);
	memset(&bss_desc->ss_param_set, 0, sizeof(bss_desc->ss_param_set));
	memcpy(&bss_desc->ss_param_set, ibss, 4);

	bss_desc->cap_info_bitmap |= WLAN_CAPABILITY_IBSS;
	u16 cap = u16((start->cap_info.get() & ~WLAN_CAPABILITY_ESS) | WLAN_CAPABILITY_IBSS);
	if (priv->sec_info.encryption_mode) {
		cap |= WLAN_CAPABILITY_PRIVACY;
		bss_desc->privacy = MWIFIEX_802_11_PRIV_FILTER_8021X_WEP;
	} else
		bss_desc->privacy = MWIFIEX_802_11_PRIV_FILTER_ACCEPT_ALL;

	memset(start->data_rate, 0, sizeof(start->data_rate));
	mwifiex_get_active_data_rates(priv, start->data_rate);
	if ((adapter->adhoc_start_band & BAND_G) && (priv->curr_pkt_filter & HostCmd_ACT_MAC_ADHOC_G_PROTECTION_ON)) {
		if (mwifiex_send_cmd_async(priv, MW_CMD_MAC_CONTROL, MW_ACT_SET, 0, &priv->curr_pkt_filter)) {
			dev_err(adapter->dev, "ADHOC_S_CMD: G Protection config failed\n");
			return -1;
		}
	}
	u32 n = 0;
	while (n < MWIFIEX_SUPPORTED_RATES && start->data_rate[n])
		n++;
	priv->curr_bss_params.num_of_rates = n;
	memcpy(priv->curr_bss_params.data_rates, start->data_rate, n);

	u8 radio = mwifiex_band_to_radio_type(priv->curr_bss_params.band);
	if ((adapter->adhoc_start_band & (BAND_GN | BAND_AN)) && adapter->sec_chan_offset == IEEE80211_HT_PARAM_CHA_SEC_ABOVE)
		radio |= IEEE80211_HT_PARAM_CHA_SEC_ABOVE << 4;
	if (mwifiex_multi_band(adapter))
		pos = put_chan_tlv(pos, radio, u8(priv->curr_bss_params.bss_descriptor.channel));
	mwifiex_cmd_append_vsie_tlv_bounded(priv, MWIFIEX_VSIE_MASK_ADHOC, &pos,
				    MWIFIEX_SIZE_OF_CMD_BUFFER - size_t(pos - base) - 512);
	if (priv->sec_info.wpa_enabled && !put_wpa_tlv(priv, &pos))
		return -1;

	if (adapter->adhoc_11n_enabled) {
		u8 *tlv = pos;
		memset(tlv, 0, 4 + sizeof(ieee80211_ht_cap));
		mwifiex_fill_cap_info(priv, mwifiex_band_to_radio_type(adapter->config_bands), tlv);
		if (!adapter->sec_chan_offset) {
			u16 c = u16(mw_get_le16(tlv + 4) & ~(IEEE80211_HT_CAP_SUP_WIDTH_20_40 | IEEE80211_HT_CAP_SGI_40));
			mw_put_le16(tlv + 4, c);
		}
		u8 body[sizeof(ieee80211_ht_cap)];
		memcpy(body, tlv + 4, sizeof(body));
		pos = put_tlv(pos, MW_TLV_HT_CAP, body, sizeof(body));

		u8 oper[HT_OPERATION_SIZE];
		memset(oper, 0, sizeof(oper));
		oper[0] = u8(priv->curr_bss_params.bss_descriptor.channel);
		if (adapter->sec_chan_offset)
			oper[1] = u8(adapter->sec_chan_offset | IEEE80211_HT_PARAM_CHAN_WIDTH_ANY);
		mw_put_le16(oper + 2, IEEE80211_HT_OP_MODE_NON_GF_STA_PRSNT);
		oper[6] = 0xff; /* first basic MCS byte */
		pos = put_tlv(pos, MW_TLV_HT_OPER, oper, sizeof(oper));
	}

	if (adapter->adhoc_start_band == BAND_B)
		cap &= u16(~WLAN_CAPABILITY_SHORT_SLOT_TIME);
	else
		cap |= WLAN_CAPABILITY_SHORT_SLOT_TIME;
	start->cap_info.set(cap);

	set_cmd_header(cmd, MW_CMD_802_11_AD_HOC_START, unsigned(pos - base));
	return 0;
}

int mwifiex_cmd_802_11_ad_hoc_join(mwifiex_private *priv, host_cmd *cmd, mwifiex_bss_desc *bss_desc)
{
	mwifiex_adapter *adapter = priv->adapter;
	u8 *base = reinterpret_cast<u8 *>(cmd);
	auto *join = reinterpret_cast<mwifiex_ad_hoc_join_cmd *>(base + MW_CMD_HDR_SIZE);
	u8 *pos = base + MW_CMD_HDR_SIZE + sizeof(*join);

	if (bss_desc->erp_flags & WLAN_ERP_USE_PROTECTION) {
		u16 filter = u16(priv->curr_pkt_filter | HostCmd_ACT_MAC_ADHOC_G_PROTECTION_ON);
		if (mwifiex_send_cmd_async(priv, MW_CMD_MAC_CONTROL, MW_ACT_SET, 0, &filter)) {
			dev_err(adapter->dev, "ADHOC_J_CMD: G Protection config failed\n");
			return -1;
		}
	}

	priv->attempted_bss_desc = bss_desc;
	memcpy(join->bssid, bss_desc->mac_address, ETH_ALEN);
	memset(join->ssid, 0, sizeof(join->ssid));
	memcpy(join->ssid, bss_desc->ssid.ssid, bss_desc->ssid.ssid_len);
	join->bss_mode = HostCmd_BSS_MODE_IBSS;
	join->beacon_period.set(bss_desc->beacon_period);
	join->dtim_period = 0;
	memcpy(join->phy_param_set, &bss_desc->phy_param_set, sizeof(join->phy_param_set));
	memcpy(join->ss_param_set, &bss_desc->ss_param_set, sizeof(join->ss_param_set));

	u16 cap = u16(bss_desc->cap_info_bitmap & CAPINFO_MASK);
	if (priv->sec_info.wep_enabled || priv->sec_info.wpa_enabled)
		cap |= WLAN_CAPABILITY_PRIVACY;
	join->cap_info.set(cap);

	u32 n = 0;
	memset(join->data_rates, 0, sizeof(join->data_rates));
	while (n < MWIFIEX_SUPPORTED_RATES && bss_desc->supported_rates[n]) {
		join->data_rates[n] = bss_desc->supported_rates[n];
		n++;
	}
	priv->curr_bss_params.num_of_rates = n;
	memcpy(priv->curr_bss_params.data_rates, join->data_rates, n);
	priv->curr_bss_params.bss_descriptor.channel = bss_desc->channel;
	priv->curr_bss_params.band = u8(bss_desc->bss_band);

	if (mwifiex_multi_band(adapter))
		pos = put_chan_tlv(pos, mwifiex_band_to_radio_type(u8(bss_desc->bss_band)),
				   bss_desc->phy_param_set[2]);
	if (priv->sec_info.wpa_enabled && !put_wpa_tlv(priv, &pos))
		return -1;
	if (((adapter->fw_cap_info) & FW_CAP_11N))
		mwifiex_cmd_append_11n_tlv(priv, bss_desc, &pos);
	mwifiex_cmd_append_vsie_tlv_bounded(priv, MWIFIEX_VSIE_MASK_ADHOC, &pos,
				    MWIFIEX_SIZE_OF_CMD_BUFFER - size_t(pos - base) - 512);

	set_cmd_header(cmd, MW_CMD_802_11_AD_HOC_JOIN, unsigned(pos - base));
	return 0;
}

int mwifiex_ret_802_11_ad_hoc(mwifiex_private *priv, host_cmd *resp)
{
	mwifiex_adapter *adapter = priv->adapter;
	u16 cmd = u16(resp->command.get() & MW_CMD_ID_MASK);
	u16 result = resp->result.get();
	mwifiex_bss_desc *bss_desc = priv->attempted_bss_desc;

	if (result) {
		dev_err(adapter->dev, "ADHOC_RESP: failed\n");
		if (priv->media_connected)
			mwifiex_reset_connect_state(priv, result);
		memset(&priv->curr_bss_params.bss_descriptor, 0, sizeof(mwifiex_bss_desc));
		if (adapter->curr_cmd && adapter->curr_cmd->wait_q_enabled)
			adapter->cmd_wait_q.status = -1;
		return -1;
	}
	if (!bss_desc) {
		dev_err(adapter->dev, "ADHOC_RESP: no network attempted\n");
		return -1;
	}

	priv->media_connected = true;
	if (cmd == MW_CMD_802_11_AD_HOC_START) {
		int size = resp->size.get();
		if (size >= int(MW_CMD_HDR_SIZE) + 3 + ETH_ALEN)
			memcpy(bss_desc->mac_address, reinterpret_cast<const u8 *>(resp) + MW_CMD_HDR_SIZE + 3, ETH_ALEN);
		priv->adhoc_state = ADHOC_STARTED;
	} else {
		memcpy(&priv->curr_bss_params.bss_descriptor, bss_desc, sizeof(mwifiex_bss_desc));
		priv->adhoc_state = ADHOC_JOINED;
	}

	if (!netif_carrier_ok(priv->netdev))
		netif_carrier_on(priv->netdev);
	mwifiex_wake_up_net_dev_queue(priv->netdev, adapter);
	mwifiex_save_curr_bcn(priv);
	if (adapter->curr_cmd && adapter->curr_cmd->wait_q_enabled)
		adapter->cmd_wait_q.status = 0;
	return 0;
}

int mwifiex_associate(mwifiex_private *priv, mwifiex_bss_desc *bss_desc)
{
	if (priv->bss_mode != VO80211_IFTYPE_STATION || bss_desc->bss_mode != VO80211_IFTYPE_STATION)
		return -1;
	/* Clear any past association response stored for application retrieval. */
	priv->assoc_rsp_size = 0;
	return mwifiex_send_cmd_sync(priv, MW_CMD_802_11_ASSOCIATE, MW_ACT_SET, 0, bss_desc);
}

int mwifiex_adhoc_start(mwifiex_private *priv, cfg80211_ssid *adhoc_ssid)
{
	return mwifiex_send_cmd_sync(priv, MW_CMD_802_11_AD_HOC_START, MW_ACT_SET, 0, adhoc_ssid);
}

int mwifiex_adhoc_join(mwifiex_private *priv, mwifiex_bss_desc *bss_desc)
{
	const mwifiex_bss_desc &curr = priv->curr_bss_params.bss_descriptor;
	if (curr.ssid.ssid_len && !mwifiex_ssid_cmp(&curr.ssid, &bss_desc->ssid) &&
	    curr.bss_mode == VO80211_IFTYPE_ADHOC)
		return -1;
	return mwifiex_send_cmd_sync(priv, MW_CMD_802_11_AD_HOC_JOIN, MW_ACT_SET, 0, bss_desc);
}

int mwifiex_deauthenticate(mwifiex_private *priv, const u8 *mac)
{
	if (!priv->media_connected)
		return 0;
	switch (priv->bss_mode) {
	case VO80211_IFTYPE_STATION: {
		u8 addr[ETH_ALEN];
		if (!mac || is_zero_ether_addr(mac))
			memcpy(addr, priv->curr_bss_params.bss_descriptor.mac_address, ETH_ALEN);
		else
			memcpy(addr, mac, ETH_ALEN);
		return mwifiex_send_cmd_sync(priv, MW_CMD_802_11_DEAUTHENTICATE, MW_ACT_SET, 0, addr);
	}
	case VO80211_IFTYPE_ADHOC:
		return mwifiex_send_cmd_sync(priv, MW_CMD_802_11_AD_HOC_STOP, MW_ACT_SET, 0, nullptr);
	case VO80211_IFTYPE_AP:
		return mwifiex_send_cmd_sync(priv, MW_CMD_UAP_BSS_STOP, MW_ACT_SET, 0, nullptr);
	default:
		return 0;
	}
}

/*
 * The country element of a BSS becomes the adapter's 802.11d domain: at
 * most the triplets the domain record holds, each whole inside the element.
 */
static void mwifiex_update_domain_from_country(mwifiex_private *priv, cfg80211_bss *bss)
{
	mwifiex_adapter *adapter = priv->adapter;
	const u8 *country = ieee80211_bss_get_ie(bss, WLAN_EID_COUNTRY);
	if (!country || country[1] < IEEE80211_COUNTRY_IE_MIN_LEN)
		return;
	int triplets = (country[1] - 3) / 3;
	if (triplets > MWIFIEX_MAX_TRIPLETS)
		triplets = MWIFIEX_MAX_TRIPLETS;
	memcpy(adapter->domain_reg.country_code, country + 2, 2);
	adapter->domain_reg.country_code[2] = ' ';
	adapter->domain_reg.no_of_triplet = u8(triplets);
	memcpy(adapter->domain_reg.triplet, country + 5, size_t(triplets) * 3);
	if (mwifiex_send_cmd_async(priv, MW_CMD_802_11D_DOMAIN_INFO, MW_ACT_SET, 0, nullptr))
		dev_err(adapter->dev, "11D: setting domain info in FW\n");
}

int mwifiex_bss_start(mwifiex_private *priv, cfg80211_bss *bss, cfg80211_ssid *req_ssid)
{
	mwifiex_adapter *adapter = priv->adapter;
	mwifiex_bss_desc *bss_desc = nullptr;
	wiphy *w = priv->wdev ? priv->wdev->wiphy : adapter->wiphy;
	int ret;

	priv->scan_block = false;
	if (bss) {
		mwifiex_update_domain_from_country(priv, bss);
		bss_desc = static_cast<mwifiex_bss_desc *>(kmalloc(sizeof(mwifiex_bss_desc), GFP_KERNEL | __GFP_ZERO));
		if (!bss_desc) {
			ret = -ENOMEM;
			goto done;
		}
		ret = mwifiex_fill_new_bss_desc(priv, bss, bss_desc);
		if (ret)
			goto done;
	}

	if (priv->bss_mode == VO80211_IFTYPE_STATION) {
		ret = mwifiex_deauthenticate(priv, nullptr);
		if (ret)
			goto done;
		if (bss_desc) {
			u8 config_bands = mwifiex_band_to_radio_type(u8(bss_desc->bss_band)) == HostCmd_SCAN_RADIO_TYPE_BG ?
						  BAND_B | BAND_G | BAND_GN | BAND_GAC :
						  BAND_A | BAND_AN | BAND_AAC;
			if ((config_bands & adapter->fw_bands) == config_bands)
				adapter->config_bands = config_bands;
		}
		ret = mwifiex_check_network_compatibility(priv, bss_desc);
		if (ret)
			goto done;
		mwifiex_stop_net_dev_queue(priv->netdev, adapter);
		if (netif_carrier_ok(priv->netdev))
			netif_carrier_off(priv->netdev);
		priv->assoc_rsp_size = 0;
		ret = mwifiex_associate(priv, bss_desc);
		if (ret == WLAN_STATUS_NOT_SUPPORTED_AUTH_ALG && priv->sec_info.is_authtype_auto &&
		    priv->sec_info.wep_enabled) {
			priv->sec_info.authentication_mode = VO80211_AUTHTYPE_SHARED_KEY;
			ret = mwifiex_associate(priv, bss_desc);
		}
	} else {
		if (bss_desc && bss_desc->ssid.ssid_len &&
		    !mwifiex_ssid_cmp(&priv->curr_bss_params.bss_descriptor.ssid, &bss_desc->ssid)) {
			ret = 0;
			goto done;
		}
		ret = mwifiex_deauthenticate(priv, nullptr);
		if (ret)
			goto done;
		priv->adhoc_is_link_sensed = false;
		ret = mwifiex_check_network_compatibility(priv, bss_desc);
		mwifiex_stop_net_dev_queue(priv->netdev, adapter);
		if (netif_carrier_ok(priv->netdev))
			netif_carrier_off(priv->netdev);
		if (!ret)
			ret = mwifiex_adhoc_join(priv, bss_desc);
		else
			ret = mwifiex_adhoc_start(priv, req_ssid);
	}

done:
	if (bss)
		cfg80211_put_bss(w, bss);
	if (bss_desc) {
		/* A late answer to an abandoned attempt finds no descriptor rather than this freed one. */
		if (priv->attempted_bss_desc == bss_desc)
			priv->attempted_bss_desc = nullptr;
		/* The current descriptor never keeps references into this copy (mwifiex_save_curr_bcn). */
		kfree(bss_desc->beacon_buf);
		kfree(bss_desc);
	}
	return ret;
}
