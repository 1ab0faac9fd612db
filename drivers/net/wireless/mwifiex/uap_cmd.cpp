/*
 * Micro-AP commands: the BSS configuration record filled from the
 * access-point settings, and the system-configuration, BSS start and BSS
 * stop commands. Elements are taken from the beacon user space gave: a
 * fixed-size copy is made only from an element that long.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>

#include <qarno/mwifiex/main.h>

namespace {

// An access point's settings become a firmware command in two stages. The mwifiex_set_* functions
// first fill a mwifiex_uap_bss_param from the settings and the beacon's elements, then
// mwifiex_uap_prepare_cmd turns that record into TLVs. The two stages agree on marks: several
// fields hold a value outside the range the TLV stage accepts until a real one is set, and such a
// field is left out of the command. The out-of-range marks have to go in before the real values,
// or they would overwrite them. Some setters also update the interface's own 11n, WMM and security
// state.
constexpr unsigned BEACON_HEAD_FIXED = 24 + 12; /* 802.11 header, time stamp, interval, capability */
constexpr u8 WMM_OUI_TYPE = 2;
constexpr u16 HT_CAP_INFO_DEFAULT = 0x110c;
constexpr u8 AMPDU_PARAMS_DEFAULT = 3;

u8 *put_u8(u8 *&pos, u16 type, u8 v)
{
	mwifiex_put_tlv(pos, type, &v, 1);
	return pos;
}
// The value goes through mw_le16 so that its bytes are little-endian in the command whatever the
// host's order.
void put_le16(u8 *&pos, u16 type, u16 v)
{
	mw_le16 x;
	x.set(v);
	mwifiex_put_tlv(pos, type, &x, 2);
}
void put_le32(u8 *&pos, u16 type, u32 v)
{
	mw_le32 x;
	x.set(v);
	mwifiex_put_tlv(pos, type, &x, 4);
}

// Appends a TLV for the settings that pass their range test and moves pos past what was written;
// the caller gets the command size from pos. A value that fails its test is left out without an
// error.
void bss_param_tlvs(const mwifiex_uap_bss_param *c, u8 *&pos)
{
	// An empty SSID also suppresses the broadcast-SSID TLV, since both are sent together.
	if (c->ssid.ssid_len) {
		u16 n = u16(mw_min_t(u32, c->ssid.ssid_len, IEEE80211_MAX_SSID_LEN));
		mwifiex_put_tlv(pos, MW_TLV_SSID, c->ssid.ssid, n);
		put_u8(pos, MW_TLV_UAP_BCAST_SSID, c->bcast_ssid_ctl);
	}
	if (c->rates[0]) {
		u16 n = 0;
		// The rates end at the first zero byte or at the end of the array, so a partly filled
		// array must be zero behind its last rate.
		while (n < MWIFIEX_SUPPORTED_RATES && c->rates[n])
			n++;
		mwifiex_put_tlv(pos, MW_TLV_RATES, c->rates, n);
	}
	// The channel has to suit the band: channel 36 with BAND_CONFIG_BG sends no channel TLV, and
	// neither does channel 0.
	if (c->channel && ((c->band_cfg == BAND_CONFIG_BG && c->channel <= 14) ||
			   (c->band_cfg == BAND_CONFIG_A && c->channel <= 165))) {
		u8 v[2] = { c->band_cfg, c->channel };
		mwifiex_put_tlv(pos, MW_TLV_UAP_CHAN_BAND_CONFIG, v, 2);
	}
	if (c->beacon_period >= 50 && c->beacon_period <= 4000)
		put_le16(pos, MW_TLV_UAP_BEACON_PERIOD, c->beacon_period);
	if (c->dtim_period >= 1 && c->dtim_period <= 100)
		put_u8(pos, MW_TLV_UAP_DTIM_PERIOD, c->dtim_period);
	// There is no lower bound here or for the retry limit, so 0 is a real value and is sent.
	if (c->rts_threshold <= 2347)
		put_le16(pos, MW_TLV_UAP_RTS_THRESHOLD, c->rts_threshold);
	if (c->frag_threshold >= 256 && c->frag_threshold <= 2346)
		put_le16(pos, MW_TLV_UAP_FRAG_THRESHOLD, c->frag_threshold);
	if (c->retry_limit <= 14)
		put_u8(pos, MW_TLV_UAP_RETRY_LIMIT, c->retry_limit);
	// WEP keys and WPA settings exclude each other: one WPA, WPA2 or EAP bit in protocol selects
	// the other branch.
	if (!(c->protocol & (PROTOCOL_WPA | PROTOCOL_WPA2 | PROTOCOL_EAP))) {
		for (const auto &k : c->wep_cfg) {
			// Unused slots with length 0 are skipped here. The test also bounds the copy into v,
			// which has room for the longest accepted key behind the index and default bytes.
			if (k.length != 5 && k.length != WLAN_KEY_LEN_WEP104_MW)
				continue;
			u8 v[2 + WLAN_KEY_LEN_WEP104_MW];
			v[0] = k.key_index;
			v[1] = k.is_default;
			memcpy(v + 2, k.key, k.length);
			mwifiex_put_tlv(pos, MW_TLV_UAP_WEP_KEY, v, u16(k.length + 2));
		}
	} else {
		mw_le16 akmp[2];
		akmp[0].set(c->key_mgmt);
		akmp[1].set(c->key_mgmt_operation);
		mwifiex_put_tlv(pos, MW_TLV_UAP_AKMP, akmp, sizeof(akmp));
		const u8 wpa_ciphers[2] = { c->wpa_cfg.pairwise_cipher_wpa, c->wpa_cfg.pairwise_cipher_wpa2 };
		const u16 protos[2] = { PROTOCOL_WPA, PROTOCOL_WPA2 };
		// One TLV per protocol version, each naming its protocol, low byte first, and its pairwise
		// ciphers. A version without TKIP or CCMP gets none.
		for (int i = 0; i < 2; i++) {
			if (!(wpa_ciphers[i] & (CIPHER_TKIP | CIPHER_AES_CCMP)))
				continue;
			u8 v[4] = { u8(protos[i]), u8(protos[i] >> 8), wpa_ciphers[i], 0 };
			mwifiex_put_tlv(pos, MW_TLV_PWK_CIPHER, v, 4);
		}
		if (c->wpa_cfg.group_cipher & (CIPHER_TKIP | CIPHER_AES_CCMP)) {
			u8 v[2] = { c->wpa_cfg.group_cipher, 0 };
			mwifiex_put_tlv(pos, MW_TLV_GWK_CIPHER, v, 2);
		}
		if (c->wpa_cfg.length) {
			u16 n = u16(mw_min_t(u32, c->wpa_cfg.length, MWIFIEX_WPA_PASSHPHRASE_LEN));
			mwifiex_put_tlv(pos, MW_TLV_UAP_WPA_PASSPHRASE, c->wpa_cfg.passphrase, n);
		}
	}
	if (c->auth_mode == MWIFIEX_AUTH_MODE_OPEN || c->auth_mode == MWIFIEX_AUTH_MODE_SHARED ||
	    c->auth_mode == MWIFIEX_AUTH_MODE_AUTO)
		put_u8(pos, MW_TLV_AUTH_TYPE, u8(c->auth_mode));
	if (c->protocol)
		put_le16(pos, MW_TLV_UAP_ENCRY_PROTOCOL, c->protocol);
	// A zero cap_info stands for "not set". The default that mwifiex_set_ht_params fills in is
	// nonzero and is therefore sent.
	if (c->ht_cap.cap_info)
		mwifiex_put_tlv(pos, MW_TLV_HT_CAP, &c->ht_cap, sizeof(c->ht_cap));
	if (c->wmm_info.qos_info != 0xff)
		mwifiex_put_tlv(pos, MW_TLV_WMM, &c->wmm_info, sizeof(c->wmm_info));
	if (c->sta_ao_timer)
		put_le32(pos, MW_TLV_UAP_AO_TIMER, c->sta_ao_timer);
	if (c->ps_sta_ao_timer)
		put_le32(pos, MW_TLV_UAP_PS_AO_TIMER, c->ps_sta_ao_timer);
}

/* Appends the rate bytes of the first element eid in ies to rates (at most 14 in all). */
void take_rates(u8 eid, const u8 *ies, size_t len, u8 *rates, unsigned &n)
{
	const u8 *e = ies && len ? cfg80211_find_ie(eid, ies, int(len)) : nullptr;
	if (!e)
		return;
	// The count n belongs to the caller and carries over between calls: 8 supported rates followed
	// by 8 extended ones store 14 and drop the last two.
	for (unsigned i = 0; i < e[1] && n < MWIFIEX_SUPPORTED_RATES; i++)
		rates[n++] = e[2 + i];
}

} // namespace

void mwifiex_set_sys_config_invalid_data(mwifiex_uap_bss_param *config)
{
	// These marks fail the range tests of bss_param_tlvs: 0x7fff is 32767, above the 4000 limit of
	// the beacon period, and 0x7f is 127, above the DTIM limit of 100 and the retry limit of 14.
	config->bcast_ssid_ctl = 0x7f;
	config->radio_ctl = 0x7f;
	config->dtim_period = 0x7f;
	config->beacon_period = 0x7fff;
	config->auth_mode = 0x7f;
	config->rts_threshold = 0x7fff;
	config->frag_threshold = 0x7fff;
	config->retry_limit = 0x7f;
	config->qos_info = 0xff;
}

// Translates privacy, authentication type, key management and ciphers into the record. Several
// fields are ORed into, so bits already in the record survive; start from a cleared one. It
// returns 0 on each path, and suites it does not know are skipped.
int mwifiex_set_secure_params(mwifiex_private *priv, mwifiex_uap_bss_param *bss_config, ap_settings *params)
{
	if (!params->privacy) {
		bss_config->protocol = PROTOCOL_NO_SECURITY;
		bss_config->key_mgmt = KEY_MGMT_NONE;
		bss_config->wpa_cfg.length = 0;
		priv->sec_info.wep_enabled = 0;
		priv->sec_info.wpa_enabled = 0;
		priv->sec_info.wpa2_enabled = 0;
		return 0;
	}
	switch (params->auth_type) {
	case VO80211_AUTHTYPE_OPEN_SYSTEM:
		bss_config->auth_mode = MWIFIEX_AUTH_MODE_OPEN;
		break;
	case VO80211_AUTHTYPE_SHARED_KEY:
		bss_config->auth_mode = MWIFIEX_AUTH_MODE_SHARED;
		break;
	case VO80211_AUTHTYPE_NETWORK_EAP:
		bss_config->auth_mode = MWIFIEX_AUTH_MODE_NETWORK_EAP;
		break;
	default:
		bss_config->auth_mode = MWIFIEX_AUTH_MODE_AUTO;
		break;
	}
	bss_config->key_mgmt_operation |= 0x03;
	const crypto_settings &cr = params->crypto;
	// Both limits are needed: the count comes with the settings, while the array has a fixed size.
	for (int i = 0; i < cr.n_akm_suites && i < VO80211_MAX_NR_AKM_SUITES; i++) {
		u16 km;
		if (cr.akm_suites[i] == WLAN_AKM_SUITE_8021X)
			km = KEY_MGMT_EAP;
		else if (cr.akm_suites[i] == WLAN_AKM_SUITE_PSK)
			km = KEY_MGMT_PSK;
		else
			continue;
		// With wpa_versions 3 the protocol is first set to WPA and then gains the WPA2 bit.
		// key_mgmt is overwritten each time, so the last recognised suite decides it.
		if (cr.wpa_versions & 0x1) {
			bss_config->protocol = PROTOCOL_WPA;
			bss_config->key_mgmt = km;
		}
		if (cr.wpa_versions & 0x2) {
			bss_config->key_mgmt = km;
			bss_config->protocol |= PROTOCOL_WPA2;
		}
	}
	for (int i = 0; i < cr.n_ciphers_pairwise && i < VO80211_MAX_NR_CIPHER_SUITES; i++) {
		u8 bit;
		if (cr.ciphers_pairwise[i] == WLAN_CIPHER_SUITE_TKIP)
			bit = CIPHER_TKIP;
		else if (cr.ciphers_pairwise[i] == WLAN_CIPHER_SUITE_CCMP)
			bit = CIPHER_AES_CCMP;
		else
			continue;
		// Ciphers add up: TKIP and CCMP with both versions enabled set two bits in each of the two
		// fields.
		if (cr.wpa_versions & 0x1)
			bss_config->wpa_cfg.pairwise_cipher_wpa |= bit;
		if (cr.wpa_versions & 0x2)
			bss_config->wpa_cfg.pairwise_cipher_wpa2 |= bit;
	}
	switch (cr.cipher_group) {
	case WLAN_CIPHER_SUITE_CCMP:
		bss_config->wpa_cfg.group_cipher = CIPHER_AES_CCMP;
		break;
	case WLAN_CIPHER_SUITE_TKIP:
		bss_config->wpa_cfg.group_cipher = CIPHER_TKIP;
		break;
	case WLAN_CIPHER_SUITE_WEP40:
	case WLAN_CIPHER_SUITE_WEP104:
		// The WEP group ciphers count only if the interface already has WEP enabled. The
		// assignments below then replace what the key-management loop chose.
		if (!priv->sec_info.wep_enabled)
			break;
		bss_config->protocol = PROTOCOL_STATIC_WEP;
		bss_config->key_mgmt = KEY_MGMT_NONE;
		bss_config->wpa_cfg.length = 0;
		for (int i = 0; i < NUM_WEP_KEYS; i++) {
			mwifiex_uap_wep_key &k = bss_config->wep_cfg[i];
			// Cut to the longest length a key slot takes, so the copy below stays within it.
			u32 len = mw_min_t(u32, priv->wep_key[i].key_length, WLAN_KEY_LEN_WEP104_MW);
			k.key_index = u8(priv->wep_key[i].key_index);
			k.is_default = i == priv->wep_key_curr_index;
			k.length = u16(len);
			memcpy(k.key, priv->wep_key[i].key_material, len);
		}
		break;
	default:
		break;
	}
	return 0;
}

void mwifiex_set_ht_params(mwifiex_private *priv, mwifiex_uap_bss_param *bss_cfg, ap_settings *params)
{
	if (!(priv->adapter->fw_cap_info & FW_CAP_11N))
		return;
	const beacon_data &b = params->beacon;
	const u8 *e = b.tail && b.tail_len ? cfg80211_find_ie(WLAN_EID_HT_CAPABILITY, b.tail, int(b.tail_len)) : nullptr;
	// The length byte is tested before the copy, which starts behind the two bytes of element ID
	// and length.
	if (e && e[1] >= sizeof(bss_cfg->ht_cap)) {
		memcpy(&bss_cfg->ht_cap, e + 2, sizeof(bss_cfg->ht_cap));
		priv->ap_11n_enabled = 1;
	} else {
		memset(&bss_cfg->ht_cap, 0, sizeof(bss_cfg->ht_cap));
		bss_cfg->ht_cap.cap_info = HT_CAP_INFO_DEFAULT;
		bss_cfg->ht_cap.ampdu_params_info = AMPDU_PARAMS_DEFAULT;
	}
}

void mwifiex_set_uap_rates(mwifiex_uap_bss_param *bss_cfg, ap_settings *params)
{
	const beacon_data &b = params->beacon;
	unsigned n = 0;
	// The supported rates are looked for behind the 36 fixed bytes of the beacon head and the
	// extended ones in its tail. This order puts the supported rates first.
	if (b.head && b.head_len > BEACON_HEAD_FIXED)
		take_rates(WLAN_EID_SUPP_RATES, b.head + BEACON_HEAD_FIXED, b.head_len - BEACON_HEAD_FIXED, bss_cfg->rates, n);
	take_rates(WLAN_EID_EXT_SUPP_RATES, b.tail, b.tail_len, bss_cfg->rates, n);
}

void mwifiex_set_wmm_params(mwifiex_private *priv, mwifiex_uap_bss_param *bss_cfg, ap_settings *params)
{
	const beacon_data &b = params->beacon;
	const u8 *e = b.tail && b.tail_len
			      ? cfg80211_find_vendor_ie(WLAN_OUI_MICROSOFT, WMM_OUI_TYPE, b.tail, int(b.tail_len))
			      : nullptr;
	if (e && e[1] >= sizeof(bss_cfg->wmm_info)) {
		memcpy(&bss_cfg->wmm_info, e + 2, sizeof(bss_cfg->wmm_info));
		priv->wmm_enabled = 1;
	} else {
		// Without a usable element a default one is built. Its zeroed qos_info differs from 0xff,
		// so bss_param_tlvs still sends the WMM TLV although wmm_enabled is 0.
		memset(&bss_cfg->wmm_info, 0, sizeof(bss_cfg->wmm_info));
		const u8 oui[4] = { 0x00, 0x50, 0xf2, WMM_OUI_TYPE };
		memcpy(bss_cfg->wmm_info.oui, oui, sizeof(oui));
		bss_cfg->wmm_info.subtype = 1;
		bss_cfg->wmm_info.version = 1;
		priv->wmm_enabled = 0;
	}
	bss_cfg->qos_info = 0;
}

// Returns 0 with the command number and size set, or -1 for an unknown command, an unknown cmd_oid
// or an oversized element list.
int mwifiex_uap_prepare_cmd(mwifiex_private *priv, u16 cmd_no, u16 cmd_action, u32 cmd_oid, void *data_buf,
			    host_cmd *cmd)
{
	cmd->command.set(cmd_no);
	switch (cmd_no) {
	case MW_CMD_UAP_BSS_START:
	case MW_CMD_UAP_BSS_STOP:
		cmd->size.set(MW_CMD_HDR_SIZE);
		return 0;
	case MW_CMD_UAP_SYS_CONFIG: {
		u8 *base = reinterpret_cast<u8 *>(cmd);
		// The action takes bytes 8 and 9, right behind the header, and the TLVs start at byte 10.
		// A null data_buf or an empty list thus gives a valid command of 10 bytes.
		reinterpret_cast<mw_le16 *>(base + 8)->set(cmd_action);
		u8 *pos = base + 10;
		if (cmd_oid == UAP_CUSTOM_IE_I) {
			auto *list = static_cast<const mwifiex_ie_list *>(data_buf);
			if (list && list->len) {
				/* The list must fit the slot behind the 14 bytes of header, action and TLV header. */
				if (list->len > MWIFIEX_SIZE_OF_CMD_BUFFER - 14 || list->len > sizeof(list->ie_list))
					return -1;
				mwifiex_put_tlv(pos, MW_TLV_MGMT_IE, list->ie_list, list->len);
			}
		} else if (cmd_oid == UAP_BSS_PARAMS_I) {
			if (data_buf)
				bss_param_tlvs(static_cast<const mwifiex_uap_bss_param *>(data_buf), pos);
		} else {
			return -1;
		}
		cmd->size.set(u16(pos - base));
		return 0;
	}
	default:
		dev_err(priv->adapter->dev, "PREP_CMD: unknown cmd %#x\n", cmd_no);
		return -1;
	}
}
