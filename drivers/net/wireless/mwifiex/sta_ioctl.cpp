/*
 * Station requests: each routine turns one request of the configuration
 * operations (a key, an information element, transmit power, power save,
 * host sleep, multicast filtering, a query) into firmware commands and the
 * matching changes of the interface and adapter records. Also the wait of
 * every synchronous command, and the host-sleep calls bus drivers make.
 */
#include <qarno/mwifiex/main.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/moduleparam.h>
#include <qarno/signal.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include <qarno/wait.h>

int disconnect_on_suspend = 1;
kernel_param_named("mwifiex.disconnect_on_suspend", disconnect_on_suspend, param_ops_int, 0644);

namespace {

constexpr u32 MWIFIEX_REG_MAC = 1, MWIFIEX_REG_BBP = 2, MWIFIEX_REG_RF = 3, MWIFIEX_REG_PMIC = 4, MWIFIEX_REG_CAU = 5;
constexpr u16 KEY_INFO_ENABLED = 0x04;
constexpr u32 OID_KEY_ENABLED = 1; /* the key-material command's object: install and enable */
constexpr u16 KEY_TYPE_ID_TKIP = 1;
constexpr u8 MOD_CLASS_HR_DSSS = 3, MOD_CLASS_OFDM = 7, MOD_CLASS_HT = 8;
constexpr u16 DEEP_SLEEP_OFF = 0;
constexpr int IEEE_MAX_IE_SIZE = 256;

/* Sleeps interruptibly on q until *flag is set: 0, or -ERESTARTSYS on a signal. */
int wait_for_flag(wait_queue_head *q, const volatile u8 *flag)
{
	int ret = 0;
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(q, &wait, TASK_INTERRUPTIBLE);
		if (*flag)
			break;
		if (signal_pending(get_current())) {
			ret = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(q, &wait);
	return ret;
}

} // namespace

int mwifiex_wait_queue_complete(mwifiex_adapter *adapter, mwifiex_cmd_node *cmd_queued, mwifiex_cmd_wait *wait)
{
	__atomic_add_fetch(&adapter->cmd_pending, 1, __ATOMIC_SEQ_CST);
	int status = wait_for_flag(&adapter->cmd_wait_q.wait, &wait->woken);
	if (status) {
		dev_err(adapter->dev, "cmd_wait_q terminated: %d\n", status);
		mwifiex_cancel_cmd_wait(adapter, cmd_queued, wait);
		return status;
	}
	adapter->cmd_wait_q.status = 0;
	return wait->status;
}

int mwifiex_copy_mcast_addr(mwifiex_multicast_list *mlist, net_device *dev)
{
	int i = 0;
	netdev_hw_addr *ha;
	netdev_for_each_mc_addr(ha, dev) {
		if (i == MWIFIEX_MAX_MULTICAST_LIST_SIZE)
			break;
		memcpy(&mlist->mac_list[i++], ha->addr, ETH_ALEN);
	}
	return i;
}

int mwifiex_request_set_multicast_list(mwifiex_private *priv, mwifiex_multicast_list *mcast_list)
{
	u16 old_pkt_filter = priv->curr_pkt_filter;
	int ret = 0;

	if (mcast_list->mode == MWIFIEX_PROMISC_MODE) {
		priv->curr_pkt_filter |= HostCmd_ACT_MAC_PROMISCUOUS_ENABLE;
		priv->curr_pkt_filter &= u16(~HostCmd_ACT_MAC_ALL_MULTICAST_ENABLE);
	} else if (mcast_list->mode == MWIFIEX_ALL_MULTI_MODE) {
		priv->curr_pkt_filter &= u16(~HostCmd_ACT_MAC_PROMISCUOUS_ENABLE);
		priv->curr_pkt_filter |= HostCmd_ACT_MAC_ALL_MULTICAST_ENABLE;
	} else {
		priv->curr_pkt_filter &= u16(~(HostCmd_ACT_MAC_PROMISCUOUS_ENABLE | HostCmd_ACT_MAC_ALL_MULTICAST_ENABLE));
		if (mcast_list->num_multicast_addr)
			ret = mwifiex_send_cmd_async(priv, MW_CMD_MAC_MULTICAST_ADR, MW_ACT_SET, 0, mcast_list);
	}
	if (old_pkt_filter != priv->curr_pkt_filter)
		ret = mwifiex_send_cmd_async(priv, MW_CMD_MAC_CONTROL, MW_ACT_SET, 0, &priv->curr_pkt_filter);
	return ret;
}

int mwifiex_get_bss_info(mwifiex_private *priv, mwifiex_bss_summary *info)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (!info)
		return -1;
	const mwifiex_bss_desc &bss = priv->curr_bss_params.bss_descriptor;
	info->bss_mode = priv->bss_mode;
	memcpy(&info->ssid, &bss.ssid, sizeof(cfg80211_ssid));
	memcpy(info->bssid, bss.mac_address, ETH_ALEN);
	info->bss_chan = bss.channel;
	memcpy(info->country_code, adapter->country_code, sizeof(info->country_code));
	info->media_connected = priv->media_connected;
	info->max_power_level = priv->max_tx_power_level;
	info->min_power_level = priv->min_tx_power_level;
	info->adhoc_state = priv->adhoc_state;
	info->bcn_nf_last = priv->bcn_nf_last;
	info->wep_status = priv->sec_info.wep_enabled ? 1 : 0;
	info->is_hs_configured = adapter->is_hs_configured;
	info->is_deep_sleep = adapter->is_deep_sleep;
	return 0;
}

int mwifiex_drv_get_data_rate(mwifiex_private *priv, u32 *rate)
{
	int ret = mwifiex_send_cmd_sync(priv, MW_CMD_802_11_TX_RATE_QUERY, MW_ACT_GET, 0, nullptr);
	if (!ret) {
		if (priv->is_data_rate_auto)
			*rate = mwifiex_index_to_data_rate(priv, priv->tx_rate, priv->tx_htinfo);
		else
			*rate = priv->data_rate;
	}
	return ret;
}

int mwifiex_drv_get_driver_version(mwifiex_adapter *adapter, char *version, int max_len)
{
	union {
		u32 l;
		u8 c[4];
	} ver;
	char fw_ver[32];
	ver.l = adapter->fw_release_number;
	snprintf(fw_ver, sizeof(fw_ver), "%u.%u.%u.p%u", ver.c[2], ver.c[1], ver.c[0], ver.c[3]);
	snprintf(version, size_t(max_len), "mwifiex 1.0 (%s) ", fw_ver);
	return 0;
}

int mwifiex_get_ver_ext(mwifiex_private *priv)
{
	mwifiex_ver_ext ver_ext;
	memset(&ver_ext, 0, sizeof(ver_ext));
	if (mwifiex_send_cmd_sync(priv, MW_CMD_VERSION_EXT, MW_ACT_GET, 0, &ver_ext))
		return -1;
	return 0;
}

int mwifiex_remain_on_chan_cfg(mwifiex_private *priv, u16 action, ieee80211_channel *chan, unsigned int duration)
{
	mwifiex_remain_on_chan roc;
	memset(&roc, 0, sizeof(roc));
	roc.action.set(action);
	if (action == MW_ACT_SET) {
		roc.band_cfg = u8(chan->band);
		roc.channel = u8(ieee80211_frequency_to_channel(chan->center_freq));
		roc.duration.set(duration);
	}
	if (mwifiex_send_cmd_sync(priv, MW_CMD_REMAIN_ON_CHAN, action, 0, &roc)) {
		dev_err(priv->adapter->dev, "failed to remain on channel\n");
		return -1;
	}
	return roc.status;
}

int mwifiex_get_stats_info(mwifiex_private *priv, mwifiex_ds_get_stats *log)
{
	return mwifiex_send_cmd_sync(priv, MW_CMD_802_11_GET_LOG, MW_ACT_GET, 0, log);
}

static int mwifiex_reg_cmd(u32 type)
{
	switch (type) {
	case MWIFIEX_REG_MAC: return MW_CMD_MAC_REG_ACCESS;
	case MWIFIEX_REG_BBP: return MW_CMD_BBP_REG_ACCESS;
	case MWIFIEX_REG_RF: return MW_CMD_RF_REG_ACCESS;
	case MWIFIEX_REG_PMIC: return MW_CMD_PMIC_REG_ACCESS;
	case MWIFIEX_REG_CAU: return MW_CMD_CAU_REG_ACCESS;
	default: return -1;
	}
}

int mwifiex_reg_write(mwifiex_private *priv, u32 reg_type, u32 reg_offset, u32 reg_value)
{
	int cmd = mwifiex_reg_cmd(reg_type);
	if (cmd < 0)
		return -1;
	mwifiex_ds_reg_rw reg = {reg_type, reg_offset, reg_value};
	return mwifiex_send_cmd_sync(priv, u16(cmd), MW_ACT_SET, 0, &reg);
}

int mwifiex_reg_read(mwifiex_private *priv, u32 reg_type, u32 reg_offset, u32 *value)
{
	int cmd = mwifiex_reg_cmd(reg_type);
	if (cmd < 0)
		return -1;
	mwifiex_ds_reg_rw reg = {reg_type, reg_offset, 0};
	int ret = mwifiex_send_cmd_sync(priv, u16(cmd), MW_ACT_GET, 0, &reg);
	if (!ret)
		*value = reg.value;
	return ret;
}

int mwifiex_eeprom_read(mwifiex_private *priv, u16 offset, u16 bytes, u8 *value)
{
	mwifiex_ds_read_eeprom rd;
	memset(&rd, 0, sizeof(rd));
	rd.offset = offset;
	rd.byte_count = bytes;
	int ret = mwifiex_send_cmd_sync(priv, MW_CMD_802_11_EEPROM_ACCESS, MW_ACT_GET, 0, &rd);
	if (!ret)
		memcpy(value, rd.value, MAX_EEPROM_DATA);
	return ret;
}

/* ------------------------------------------------------------------------
 * Keys.
 */

static int mwifiex_sec_ioctl_set_wep_key(mwifiex_private *priv, mwifiex_ds_encrypt_key *encrypt_key)
{
	mwifiex_adapter *adapter = priv->adapter;
	int ret;

	if (priv->wep_key_curr_index >= NUM_WEP_KEYS)
		priv->wep_key_curr_index = 0;
	mwifiex_wep_key *wep_key = &priv->wep_key[priv->wep_key_curr_index];
	u16 index = u16(encrypt_key->key_index);
	if (encrypt_key->key_disable)
		priv->sec_info.wep_enabled = 0;
	else if (!encrypt_key->key_len) {
		if (index >= NUM_WEP_KEYS)
			return -1;
		wep_key = &priv->wep_key[index];
		if (!wep_key->key_length) {
			dev_err(adapter->dev, "key not set, so cannot enable it\n");
			return -1;
		}
		priv->wep_key_curr_index = index;
		priv->sec_info.wep_enabled = 1;
	} else {
		if (index >= NUM_WEP_KEYS || encrypt_key->key_len > WLAN_KEY_LEN_WEP104)
			return -1;
		wep_key = &priv->wep_key[index];
		memset(wep_key, 0, sizeof(*wep_key));
		memcpy(wep_key->key_material, encrypt_key->key_material, encrypt_key->key_len);
		wep_key->key_index = index;
		wep_key->key_length = encrypt_key->key_len;
		priv->sec_info.wep_enabled = 1;
	}
	if (wep_key->key_length) {
		ret = mwifiex_send_cmd_async(priv, MW_CMD_802_11_KEY_MATERIAL, MW_ACT_SET, 0, nullptr);
		if (ret)
			return ret;
	}
	if (priv->sec_info.wep_enabled)
		priv->curr_pkt_filter |= HostCmd_ACT_MAC_WEP_ENABLE;
	else
		priv->curr_pkt_filter &= u16(~HostCmd_ACT_MAC_WEP_ENABLE);
	return mwifiex_send_cmd_sync(priv, MW_CMD_MAC_CONTROL, MW_ACT_SET, 0, &priv->curr_pkt_filter);
}

static int mwifiex_sec_ioctl_set_wpa_key(mwifiex_private *priv, mwifiex_ds_encrypt_key *encrypt_key)
{
	if (encrypt_key->key_len > WLAN_MAX_KEY_LEN) {
		dev_err(priv->adapter->dev, "key length too long\n");
		return -1;
	}
	if (priv->bss_mode == VO80211_IFTYPE_ADHOC) {
		/* WPA-None: one key for all traffic, sent as the unicast key first. */
		encrypt_key->key_index = MWIFIEX_KEY_INDEX_UNICAST;
		int ret = mwifiex_send_cmd_async(priv, MW_CMD_802_11_KEY_MATERIAL, MW_ACT_SET, OID_KEY_ENABLED,
						 encrypt_key);
		if (ret)
			return ret;
		mwifiex_aes_key_store &k = priv->aes_key;
		memset(&k, 0, sizeof(k));
		k.key_type_id = KEY_TYPE_ID_TKIP;
		k.key_info = KEY_INFO_ENABLED;
		k.key_len = u16(encrypt_key->key_len);
		memcpy(k.key, encrypt_key->key_material, encrypt_key->key_len);
		encrypt_key->key_index = ~MWIFIEX_KEY_INDEX_UNICAST;
	} else if (!encrypt_key->key_index)
		encrypt_key->key_index = MWIFIEX_KEY_INDEX_UNICAST;
	return mwifiex_send_cmd_sync(priv, MW_CMD_802_11_KEY_MATERIAL, MW_ACT_SET, OID_KEY_ENABLED, encrypt_key);
}

int mwifiex_set_encode(mwifiex_private *priv, key_params *kp, const u8 *key, int key_len, u8 key_index,
		       const u8 *mac_addr, int disable)
{
	mwifiex_ds_encrypt_key encrypt_key;
	memset(&encrypt_key, 0, sizeof(encrypt_key));
	if (key_len < 0)
		return -1;
	if (key_len > int(sizeof(encrypt_key.key_material))) {
		/* Checked before the material is copied into its 32 bytes. */
		dev_err(priv->adapter->dev, "key length too long\n");
		return -1;
	}
	encrypt_key.key_len = u32(key_len);
	if (kp && kp->cipher == WLAN_CIPHER_SUITE_AES_CMAC)
		encrypt_key.is_igtk_key = true;

	if (!disable) {
		encrypt_key.key_index = key_index;
		if (key_len)
			memcpy(encrypt_key.key_material, key, key_len);
		if (mac_addr)
			memcpy(encrypt_key.mac_addr, mac_addr, ETH_ALEN);
		if (kp && kp->seq && kp->seq_len) {
			int n = kp->seq_len > int(sizeof(encrypt_key.pn)) ? int(sizeof(encrypt_key.pn)) : kp->seq_len;
			memcpy(encrypt_key.pn, kp->seq, n);
		}
	} else {
		encrypt_key.key_disable = true;
		if (mac_addr)
			memcpy(encrypt_key.mac_addr, mac_addr, ETH_ALEN);
	}

	if (encrypt_key.key_len > WLAN_KEY_LEN_WEP104)
		return mwifiex_sec_ioctl_set_wpa_key(priv, &encrypt_key);
	return mwifiex_sec_ioctl_set_wep_key(priv, &encrypt_key);
}

/* ------------------------------------------------------------------------
 * Information elements.
 */

static bool is_vendor_oui(const u8 *ie, int len, const u8 *oui4)
{
	return len >= 6 && ie[0] == WLAN_EID_VENDOR_SPECIFIC && !memcmp(ie + 2, oui4, 4);
}

static const u8 wpa_oui[4] = {0x00, 0x50, 0xf2, 0x01}, wps_oui[4] = {0x00, 0x50, 0xf2, 0x04};

int mwifiex_set_gen_ie(mwifiex_private *priv, const u8 *ie, int ie_len)
{
	if (ie_len > IEEE_MAX_IE_SIZE)
		return -EFAULT;
	if (!ie_len || !ie) {
		priv->gen_ie_buf_len = 0;
		priv->wps_session = false;
		return 0;
	}
	if (ie_len < 2)
		return 0;

	/* Kept whole; the length must fit the 8-bit field (255 makes the association refuse it). */
	int elem_len = ie_len > 255 ? 255 : ie_len;
	if (is_vendor_oui(ie, ie_len, wpa_oui) || ie[0] == WLAN_EID_RSN) {
		memcpy(priv->wpa_ie, ie, elem_len);
		priv->wpa_ie_len = u8(elem_len);
		if (ie[0] == WLAN_EID_VENDOR_SPECIFIC)
			priv->sec_info.wpa_enabled = true;
		else
			priv->sec_info.wpa2_enabled = true;
		priv->wps_session = false;
		return 0;
	}
	if (ie[0] == WLAN_EID_BSS_AC_ACCESS_DELAY_WAPI) {
		memcpy(priv->wapi_ie, ie, elem_len);
		priv->wapi_ie_len = u8(elem_len);
		priv->sec_info.wapi_enabled = true;
		return 0;
	}
	if (ie_len < IEEE_MAX_IE_SIZE - priv->gen_ie_buf_len) {
		if (is_vendor_oui(ie, ie_len, wps_oui)) {
			priv->wps_session = true;
			/* One WPS buffer per interface: a new element replaces the old one in place. */
			if (!priv->wps_ie)
				priv->wps_ie = static_cast<u8 *>(kmalloc(MWIFIEX_MAX_VSIE_LEN, GFP_KERNEL | __GFP_ZERO));
			if (priv->wps_ie) {
				memset(priv->wps_ie, 0, MWIFIEX_MAX_VSIE_LEN);
				memcpy(priv->wps_ie, ie, ie_len);
				priv->wps_ie_len = u8(ie_len);
			}
		}
		memcpy(priv->gen_ie_buf + priv->gen_ie_buf_len, ie, ie_len);
		priv->gen_ie_buf_len = u8(priv->gen_ie_buf_len + ie_len);
	}
	return 0;
}

/* ------------------------------------------------------------------------
 * Transmit power and power save.
 */

int mwifiex_set_tx_power(mwifiex_private *priv, mwifiex_power_cfg *power_cfg)
{
	u16 dbm = 0;
	if (!power_cfg->is_power_auto) {
		dbm = u16(power_cfg->power_level);
		if (s16(dbm) < priv->min_tx_power_level || s16(dbm) > priv->max_tx_power_level) {
			dev_err(priv->adapter->dev, "txpower value %d dBm is out of range (%d dBm-%d dBm)\n", dbm,
				priv->min_tx_power_level, priv->max_tx_power_level);
			return -1;
		}
	}
	u8 *buf = static_cast<u8 *>(kmalloc(MWIFIEX_SIZE_OF_CMD_BUFFER, GFP_KERNEL | __GFP_ZERO));
	if (!buf)
		return -ENOMEM;

	auto *txp = reinterpret_cast<mwifiex_txpwr_cfg *>(buf);
	txp->action.set(MW_ACT_SET);
	if (!power_cfg->is_power_auto) {
		txp->mode.set(1);
		u8 *p = buf + sizeof(*txp);
		auto *hdr = reinterpret_cast<mwifiex_tlv_hdr *>(p);
		hdr->type.set(MW_TLV_POWER_GROUP);
		hdr->len.set(4 * sizeof(mwifiex_power_group));
		auto *pg = reinterpret_cast<mwifiex_power_group *>(p + sizeof(*hdr));
		static const struct {
			u8 mod_class, first, last, bw;
		} groups[4] = {{MOD_CLASS_HR_DSSS, 0, 3, 0}, {MOD_CLASS_OFDM, 0, 7, 0}, {MOD_CLASS_HT, 0, 32, 0},
			       {MOD_CLASS_HT, 0, 32, 1}};
		for (int i = 0; i < 4; i++) {
			pg[i].modulation_class = groups[i].mod_class;
			pg[i].first_rate_code = groups[i].first;
			pg[i].last_rate_code = groups[i].last;
			pg[i].power_step = 0;
			pg[i].power_min = s8(dbm);
			pg[i].power_max = s8(dbm);
			pg[i].ht_bandwidth = groups[i].bw;
		}
	}
	int ret = mwifiex_send_cmd_sync(priv, MW_CMD_TXPWR_CFG, MW_ACT_SET, 0, buf);
	kfree(buf);
	return ret;
}

int mwifiex_drv_set_power(mwifiex_private *priv, u32 *ps_mode)
{
	mwifiex_adapter *adapter = priv->adapter;
	u16 sub_cmd;

	if (*ps_mode)
		adapter->ps_mode = MWIFIEX_802_11_POWER_MODE_PSP;
	else
		adapter->ps_mode = MWIFIEX_802_11_POWER_MODE_CAM;
	sub_cmd = *ps_mode ? MW_PS_EN_AUTO : MW_PS_DIS_AUTO;
	int ret = mwifiex_send_cmd_sync(priv, MW_CMD_802_11_PS_MODE_ENH, sub_cmd, MW_BITMAP_STA_PS, nullptr);
	if (!ret && sub_cmd == MW_PS_DIS_AUTO)
		ret = mwifiex_send_cmd_async(priv, MW_CMD_802_11_PS_MODE_ENH, MW_PS_GET, 0, nullptr);
	return ret;
}

int mwifiex_disable_auto_ds(mwifiex_private *priv)
{
	mwifiex_ds_auto_ds auto_ds;
	memset(&auto_ds, 0, sizeof(auto_ds));
	auto_ds.auto_ds = DEEP_SLEEP_OFF;
	return mwifiex_send_cmd_sync(priv, MW_CMD_802_11_PS_MODE_ENH, MW_PS_DIS_AUTO, MW_BITMAP_AUTO_DS, &auto_ds);
}

/* ------------------------------------------------------------------------
 * Host sleep.
 */

int mwifiex_cancel_hs(mwifiex_private *priv, int cmd_type)
{
	mwifiex_adapter *adapter = priv->adapter;
	if (adapter->pps_uapsd_mode)
		return -1;
	if (!adapter->is_hs_configured)
		return 0; /* already cancelled */

	u32 conditions = adapter->hs_cfg.conditions;
	adapter->hs_cfg.conditions = MW_HS_CFG_CANCEL;
	int ret;
	if (cmd_type == MWIFIEX_SYNC_CMD)
		ret = mwifiex_send_cmd_sync(priv, MW_CMD_802_11_HS_CFG_ENH, MW_ACT_SET, 0, &adapter->hs_cfg);
	else
		ret = mwifiex_send_cmd_async(priv, MW_CMD_802_11_HS_CFG_ENH, MW_ACT_SET, 0, &adapter->hs_cfg);
	adapter->hs_cfg.conditions = conditions;
	return ret;
}

int mwifiex_enable_hs(mwifiex_adapter *adapter)
{
	if (disconnect_on_suspend)
		for (int i = 0; i < adapter->priv_num; i++)
			if (adapter->priv[i])
				mwifiex_deauthenticate(adapter->priv[i], nullptr);

	if (adapter->hs_activated)
		return true;
	adapter->hs_activate_wait_q_woken = false;

	mwifiex_private *priv = mwifiex_get_priv(adapter, MWIFIEX_BSS_ROLE_STA);
	if (!priv || adapter->pps_uapsd_mode || adapter->hs_cfg.conditions == MW_HS_CFG_CANCEL ||
	    mwifiex_send_cmd_sync(priv, MW_CMD_802_11_HS_CFG_ENH, MW_ACT_SET, 0, &adapter->hs_cfg)) {
		dev_err(adapter->dev, "IOCTL request HS enable failed\n");
		return false;
	}
	if (wait_for_flag(&adapter->hs_activate_wait_q, reinterpret_cast<volatile u8 *>(&adapter->hs_activate_wait_q_woken))) {
		dev_err(adapter->dev, "hs_activate_wait_q terminated\n");
		return false;
	}
	return true;
}
