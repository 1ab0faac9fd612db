/*
 * vo80211 connection commands: the step-by-step MLME requests
 * (authenticate, associate, deauthenticate, disassociate), the one-step
 * connect and disconnect, ad-hoc networks, the driver's PMKSA cache and
 * the report of an authentication user space ran for the driver. The
 * handlers only check and collect; the MLME, SME and IBSS code act. The
 * crypto settings parser here also serves start-ap.
 */
#include <net/genetlink.h>
#include <net/wireless.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vo80211.h>
#include "core.h"
#include "vo80211.h"
#include "vo80211_nlb.h"

namespace {

constexpr u16 ETH_P_PAE = 0x888e; /* EAPOL, the default control-port ethertype */

bool is_station(const wireless_dev *wdev)
{
	return wdev->iftype == VO80211_IFTYPE_STATION || wdev->iftype == VO80211_IFTYPE_P2P_CLIENT;
}

/* An array attribute of 32-bit selectors: its count, or -1 when it is not whole words. */
int selector_count(const nlattr *a)
{
	int len = nla_len(a);
	return len % 4 ? -1 : len / 4;
}

ieee80211_channel *usable_channel(cfg80211_rdev *rdev, const nlattr *freq)
{
	ieee80211_channel *c = ieee80211_get_channel(&rdev->wiphy, (int)nla_get_u32(freq));
	return c && !(c->flags & IEEE80211_CHAN_DISABLED) ? c : nullptr;
}

} // namespace

int vo80211_crypto_settings(cfg80211_rdev *rdev, genl_info *info, crypto_settings *s, int cipher_limit)
{
	nlattr **attrs = info->attrs;
	memset(s, 0, sizeof(*s));
	s->control_port = !!attrs[VO80211_ATTR_CONTROL_PORT];

	if (nlattr *a = attrs[VO80211_ATTR_CONTROL_PORT_ETHERTYPE]) {
		u16 proto = nla_get_u16(a);
		s->control_port_ethertype = htons(proto);
		if (!(rdev->wiphy.flags & WIPHY_FLAG_CONTROL_PORT_PROTOCOL) && proto != ETH_P_PAE)
			return -EINVAL;
		if (attrs[VO80211_ATTR_CONTROL_PORT_NO_ENCRYPT])
			s->control_port_no_encrypt = true;
	} else {
		s->control_port_ethertype = htons(ETH_P_PAE);
	}

	if (nlattr *a = attrs[VO80211_ATTR_PAIRWISE_CIPHERS]) {
		int n = selector_count(a);
		if (n < 0 || n > cipher_limit)
			return -EINVAL;
		memcpy(s->ciphers_pairwise, nla_data(a), (size_t)n * 4);
		s->n_ciphers_pairwise = n;
		for (int i = 0; i < n; i++)
			if (!cfg80211_supported_cipher_suite(&rdev->wiphy, s->ciphers_pairwise[i]))
				return -EINVAL;
	}
	if (nlattr *a = attrs[VO80211_ATTR_GROUP_CIPHER]) {
		s->cipher_group = nla_get_u32(a);
		if (!cfg80211_supported_cipher_suite(&rdev->wiphy, s->cipher_group))
			return -EINVAL;
	}
	if (nlattr *a = attrs[VO80211_ATTR_WPA_VERSIONS]) {
		s->wpa_versions = nla_get_u32(a);
		if (s->wpa_versions > 3)
			return -EINVAL;
	}
	if (nlattr *a = attrs[VO80211_ATTR_AKM_SUITES]) {
		int n = selector_count(a);
		if (n < 0 || n > VO80211_MAX_NR_AKM_SUITES)
			return -EINVAL;
		memcpy(s->akm_suites, nla_data(a), (size_t)n * 4);
		s->n_akm_suites = n;
	}
	return 0;
}

int vo80211_authenticate(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	nlattr **attrs = info->attrs;

	if (!vo80211_valid_ie_attr(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]))
		return -EINVAL;
	if (!attrs[VO80211_ATTR_MAC_ADDRESS] || !attrs[VO80211_ATTR_AUTH_TYPE] || !attrs[VO80211_ATTR_SSID] ||
	    !attrs[VO80211_ATTR_FREQUENCY])
		return -EINVAL;

	key_parse key;
	int err = vo80211_parse_key(info, &key);
	if (err)
		return err;
	if (key.idx >= 0) {
		if (key.type != -1 && key.type != VO80211_KEYTYPE_GROUP)
			return -EINVAL;
		if (!key.p.key || !key.p.key_len)
			return -EINVAL;
		if ((key.p.cipher != WLAN_CIPHER_SUITE_WEP40 || key.p.key_len != WLAN_KEY_LEN_WEP40) &&
		    (key.p.cipher != WLAN_CIPHER_SUITE_WEP104 || key.p.key_len != WLAN_KEY_LEN_WEP104))
			return -EINVAL;
		if (key.idx > 4)
			return -EINVAL;
		if (!cfg80211_supported_cipher_suite(&rdev->wiphy, key.p.cipher))
			return -EINVAL;
	} else {
		key.p.key_len = 0;
		key.p.key = nullptr;
	}

	if (!rdev->ops->auth || !is_station(dev->ieee80211_ptr))
		return -EOPNOTSUPP;
	ieee80211_channel *chan = usable_channel(rdev, attrs[VO80211_ATTR_FREQUENCY]);
	if (!chan)
		return -EINVAL;

	u32 auth_type = nla_get_u32(attrs[VO80211_ATTR_AUTH_TYPE]);
	if (auth_type > VO80211_AUTHTYPE_SAE ||
	    (auth_type == VO80211_AUTHTYPE_SAE && !(rdev->wiphy.features & WIPHY_FEATURE_SAE)))
		return -EINVAL;
	const u8 *sae = nullptr;
	int sae_len = 0;
	if (auth_type == VO80211_AUTHTYPE_SAE) {
		if (!attrs[VO80211_ATTR_SAE_DATA] || nla_len(attrs[VO80211_ATTR_SAE_DATA]) < 4)
			return -EINVAL;
		sae = (const u8 *)nla_data(attrs[VO80211_ATTR_SAE_DATA]);
		sae_len = nla_len(attrs[VO80211_ATTR_SAE_DATA]);
	} else if (attrs[VO80211_ATTR_SAE_DATA]) {
		return -EINVAL;
	}

	if (attrs[VO80211_ATTR_LOCAL_STATE_CHANGE])
		return 0;

	nlattr *ie = attrs[VO80211_ATTR_INFORMATION_ELEMENTS];
	return cfg80211_mlme_auth(rdev, dev, chan, auth_type,
				  (const u8 *)nla_data(attrs[VO80211_ATTR_MAC_ADDRESS]),
				  (const u8 *)nla_data(attrs[VO80211_ATTR_SSID]), nla_len(attrs[VO80211_ATTR_SSID]),
				  ie ? (const u8 *)nla_data(ie) : nullptr, ie ? nla_len(ie) : 0, key.p.key,
				  key.p.key_len, key.idx, sae, sae_len);
}

int vo80211_associate(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	nlattr **attrs = info->attrs;

	if (!vo80211_valid_ie_attr(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]))
		return -EINVAL;
	if (!attrs[VO80211_ATTR_MAC_ADDRESS] || !attrs[VO80211_ATTR_SSID] || !attrs[VO80211_ATTR_FREQUENCY])
		return -EINVAL;
	if (!rdev->ops->assoc || !is_station(dev->ieee80211_ptr))
		return -EOPNOTSUPP;
	ieee80211_channel *chan = usable_channel(rdev, attrs[VO80211_ATTR_FREQUENCY]);
	if (!chan)
		return -EINVAL;

	bool use_mfp = false;
	if (nlattr *a = attrs[VO80211_ATTR_USE_MFP]) {
		u32 mfp = nla_get_u32(a);
		if (mfp > 1)
			return -EINVAL;
		use_mfp = mfp == 1;
	}
	const u8 *prev_bssid = attrs[VO80211_ATTR_PREVIOUS_BSSID] ? (const u8 *)nla_data(attrs[VO80211_ATTR_PREVIOUS_BSSID]) : nullptr;
	ieee80211_ht_cap *ht_capa = nullptr, *ht_capa_mask = nullptr;
	if (attrs[VO80211_ATTR_HT_CAPABILITY]) {
		if (!attrs[VO80211_ATTR_HT_CAPABILITY_MASK])
			return -EINVAL;
		ht_capa = (ieee80211_ht_cap *)nla_data(attrs[VO80211_ATTR_HT_CAPABILITY]);
	}
	if (attrs[VO80211_ATTR_HT_CAPABILITY_MASK])
		ht_capa_mask = (ieee80211_ht_cap *)nla_data(attrs[VO80211_ATTR_HT_CAPABILITY_MASK]);
	u32 flags = attrs[VO80211_ATTR_DISABLE_HT] ? ASSOC_REQ_DISABLE_HT : 0;

	crypto_settings crypto;
	if (vo80211_crypto_settings(rdev, info, &crypto, 1))
		return -EINVAL;

	nlattr *ie = attrs[VO80211_ATTR_INFORMATION_ELEMENTS];
	return cfg80211_mlme_assoc(rdev, dev, chan, (const u8 *)nla_data(attrs[VO80211_ATTR_MAC_ADDRESS]), prev_bssid,
				   (const u8 *)nla_data(attrs[VO80211_ATTR_SSID]), nla_len(attrs[VO80211_ATTR_SSID]),
				   ie ? (const u8 *)nla_data(ie) : nullptr, ie ? nla_len(ie) : 0, use_mfp, &crypto, flags,
				   ht_capa, ht_capa_mask);
}

namespace {

/* What deauthenticate and disassociate share, up to the call. */
int leave_request(net_device *dev, genl_info *info, bool has_op, u16 *reason)
{
	nlattr **attrs = info->attrs;
	if (!vo80211_valid_ie_attr(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]))
		return -EINVAL;
	if (!attrs[VO80211_ATTR_MAC_ADDRESS] || !attrs[VO80211_ATTR_REASON_CODE])
		return -EINVAL;
	if (!has_op || !is_station(dev->ieee80211_ptr))
		return -EOPNOTSUPP;
	*reason = nla_get_u16(attrs[VO80211_ATTR_REASON_CODE]);
	return *reason ? 0 : -EINVAL;
}

} // namespace

int vo80211_deauthenticate(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	nlattr **attrs = info->attrs;
	u16 reason;
	int err = leave_request(dev, info, rdev->ops->deauth, &reason);
	if (err)
		return err;
	nlattr *ie = attrs[VO80211_ATTR_INFORMATION_ELEMENTS];
	return cfg80211_mlme_deauth(rdev, dev, (const u8 *)nla_data(attrs[VO80211_ATTR_MAC_ADDRESS]),
				    ie ? (const u8 *)nla_data(ie) : nullptr, ie ? nla_len(ie) : 0, reason,
				    !!attrs[VO80211_ATTR_LOCAL_STATE_CHANGE]);
}

int vo80211_disassociate(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	nlattr **attrs = info->attrs;
	u16 reason;
	int err = leave_request(dev, info, rdev->ops->disassoc, &reason);
	if (err)
		return err;
	nlattr *ie = attrs[VO80211_ATTR_INFORMATION_ELEMENTS];
	return cfg80211_mlme_disassoc(rdev, dev, (const u8 *)nla_data(attrs[VO80211_ATTR_MAC_ADDRESS]),
				      ie ? (const u8 *)nla_data(ie) : nullptr, ie ? nla_len(ie) : 0, reason,
				      !!attrs[VO80211_ATTR_LOCAL_STATE_CHANGE]);
}

int vo80211_connect(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	nlattr **attrs = info->attrs;
	wiphy *w = &rdev->wiphy;

	if (!vo80211_valid_ie_attr(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]))
		return -EINVAL;
	if (!attrs[VO80211_ATTR_SSID] || !nla_len(attrs[VO80211_ATTR_SSID]))
		return -EINVAL;

	connect_params connect;
	memset(&connect, 0, sizeof(connect));
	if (nlattr *a = attrs[VO80211_ATTR_AUTH_TYPE]) {
		u32 t = nla_get_u32(a);
		if (t >= VO80211_AUTHTYPE_AUTOMATIC ||
		    (t == VO80211_AUTHTYPE_SAE && !(w->features & WIPHY_FEATURE_SAE)))
			return -EINVAL;
		connect.auth_type = t;
	} else {
		connect.auth_type = VO80211_AUTHTYPE_AUTOMATIC;
	}
	connect.privacy = !!attrs[VO80211_ATTR_PRIVACY];
	if (vo80211_crypto_settings(rdev, info, &connect.crypto, VO80211_MAX_NR_CIPHER_SUITES))
		return -EINVAL;
	if (!is_station(dev->ieee80211_ptr))
		return -EOPNOTSUPP;

	connect.bg_scan_period = -1;
	if (attrs[VO80211_ATTR_BACKGROUND_SCAN_PERIOD] && (w->flags & WIPHY_FLAG_SUPPORTS_FW_ROAM))
		connect.bg_scan_period = nla_get_u16(attrs[VO80211_ATTR_BACKGROUND_SCAN_PERIOD]);
	if (attrs[VO80211_ATTR_MAC_ADDRESS])
		connect.bssid = (const u8 *)nla_data(attrs[VO80211_ATTR_MAC_ADDRESS]);
	connect.ssid = (const u8 *)nla_data(attrs[VO80211_ATTR_SSID]);
	connect.ssid_len = (size_t)nla_len(attrs[VO80211_ATTR_SSID]);
	if (nlattr *ie = attrs[VO80211_ATTR_INFORMATION_ELEMENTS]) {
		connect.ie = (const u8 *)nla_data(ie);
		connect.ie_len = (size_t)nla_len(ie);
	}
	if (nlattr *a = attrs[VO80211_ATTR_USE_MFP]) {
		u32 mfp = nla_get_u32(a);
		if (mfp > 1)
			return -EINVAL;
		connect.mfp = mfp;
	}
	if (nlattr *a = attrs[VO80211_ATTR_FREQUENCY]) {
		connect.channel = usable_channel(rdev, a);
		if (!connect.channel)
			return -EINVAL;
	}

	cached_keys *keys = nullptr;
	if (connect.privacy && attrs[VO80211_ATTR_KEYS]) {
		keys = vo80211_parse_connkeys(rdev, attrs[VO80211_ATTR_KEYS], nullptr);
		if (IS_ERR(keys))
			return (int)PTR_ERR(keys);
	}
	if (attrs[VO80211_ATTR_DISABLE_HT])
		connect.flags |= ASSOC_REQ_DISABLE_HT;
	if (attrs[VO80211_ATTR_HT_CAPABILITY_MASK])
		memcpy(&connect.ht_capa_mask, nla_data(attrs[VO80211_ATTR_HT_CAPABILITY_MASK]),
		       sizeof(connect.ht_capa_mask));
	if (attrs[VO80211_ATTR_HT_CAPABILITY]) {
		if (!attrs[VO80211_ATTR_HT_CAPABILITY_MASK]) {
			kfree(keys);
			return -EINVAL;
		}
		memcpy(&connect.ht_capa, nla_data(attrs[VO80211_ATTR_HT_CAPABILITY]), sizeof(connect.ht_capa));
	}
	if (attrs[VO80211_ATTR_EXTERNAL_AUTH_SUPPORT]) {
		if (!attrs[VO80211_ATTR_SOCKET_OWNER]) {
			kfree(keys);
			return -EINVAL;
		}
		connect.flags |= CONNECT_REQ_EXTERNAL_AUTH_SUPPORT;
	}

	int err = cfg80211_connect(rdev, dev, &connect, keys);
	if (err) {
		kfree(keys);
		return err;
	}
	if (attrs[VO80211_ATTR_SOCKET_OWNER]) {
		rdev->ext_auth_owner_nlportid = info->snd_portid;
		rdev->ext_auth_owner_wdev = dev->ieee80211_ptr;
	}
	return 0;
}

int vo80211_disconnect(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	u16 reason = WLAN_REASON_DEAUTH_LEAVING;
	if (nlattr *a = info->attrs[VO80211_ATTR_REASON_CODE]) {
		reason = nla_get_u16(a);
		if (!reason)
			return -EINVAL;
	}
	if (!is_station(dev->ieee80211_ptr))
		return -EOPNOTSUPP;
	return cfg80211_disconnect(rdev, dev, reason, true);
}

int vo80211_join_ibss(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	nlattr **attrs = info->attrs;
	wiphy *w = &rdev->wiphy;

	ibss_params ibss;
	memset(&ibss, 0, sizeof(ibss));
	if (!vo80211_valid_ie_attr(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]))
		return -EINVAL;
	if (!attrs[VO80211_ATTR_SSID] || !nla_len(attrs[VO80211_ATTR_SSID]))
		return -EINVAL;

	ibss.beacon_interval = 100;
	/* Checked at full width: a value above 16 bits must not wrap into the range. */
	if (nlattr *a = attrs[VO80211_ATTR_BEACON_INTERVAL]) {
		u32 v = nla_get_u32(a);
		if (v < 1 || v > 10000)
			return -EINVAL;
		ibss.beacon_interval = (u16)v;
	}
	if (!rdev->ops->join_ibss || dev->ieee80211_ptr->iftype != VO80211_IFTYPE_ADHOC)
		return -EOPNOTSUPP;

	if (nlattr *a = attrs[VO80211_ATTR_MAC_ADDRESS]) {
		ibss.bssid = (const u8 *)nla_data(a);
		if (!is_valid_ether_addr(ibss.bssid))
			return -EINVAL;
	}
	ibss.ssid = (const u8 *)nla_data(attrs[VO80211_ATTR_SSID]);
	ibss.ssid_len = (u8)nla_len(attrs[VO80211_ATTR_SSID]);
	if (nlattr *ie = attrs[VO80211_ATTR_INFORMATION_ELEMENTS]) {
		ibss.ie = (const u8 *)nla_data(ie);
		ibss.ie_len = (size_t)nla_len(ie);
	}

	if (vo80211_parse_chandef(rdev, info, &ibss.chandef))
		return -EINVAL;
	if (!cfg80211_reg_can_beacon(w, &ibss.chandef))
		return -EINVAL;
	if (ibss.chandef.width > VO80211_CHAN_WIDTH_40)
		return -EINVAL;
	if (ibss.chandef.width != VO80211_CHAN_WIDTH_20_NOHT && !(w->features & WIPHY_FEATURE_HT_IBSS))
		return -EINVAL;

	ibss.channel_fixed = !!attrs[VO80211_ATTR_FREQUENCY_FIXED];
	ibss.privacy = !!attrs[VO80211_ATTR_PRIVACY];

	if (nlattr *a = attrs[VO80211_ATTR_BASIC_RATES]) {
		int err = ieee80211_get_ratemask(w->bands[ibss.chandef.chan->band], (const u8 *)nla_data(a), nla_len(a),
						 &ibss.basic_rates);
		if (err)
			return err;
	}
	if (nlattr *a = attrs[VO80211_ATTR_MULTICAST_RATE]) {
		if (!vo80211_parse_mcast_rate(rdev, ibss.mcast_rate, (int)nla_get_u32(a)))
			return -EINVAL;
	}

	cached_keys *keys = nullptr;
	if (ibss.privacy && attrs[VO80211_ATTR_KEYS]) {
		bool no_ht = false;
		keys = vo80211_parse_connkeys(rdev, attrs[VO80211_ATTR_KEYS], &no_ht);
		if (IS_ERR(keys))
			return (int)PTR_ERR(keys);
		if (no_ht && (ibss.chandef.width == VO80211_CHAN_WIDTH_20 || ibss.chandef.width == VO80211_CHAN_WIDTH_40)) {
			kfree(keys);
			return -EINVAL;
		}
	}
	ibss.control_port = !!attrs[VO80211_ATTR_CONTROL_PORT];

	int err = cfg80211_join_ibss(rdev, dev, &ibss, keys);
	if (err)
		kfree(keys);
	return err;
}

int vo80211_leave_ibss(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	if (!rdev->ops->leave_ibss || dev->ieee80211_ptr->iftype != VO80211_IFTYPE_ADHOC)
		return -EOPNOTSUPP;
	return cfg80211_leave_ibss(rdev, dev, false);
}

int vo80211_setdel_pmksa(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	nlattr **attrs = info->attrs;

	if (!attrs[VO80211_ATTR_MAC_ADDRESS] || !attrs[VO80211_ATTR_PMKID])
		return -EINVAL;
	/* Validation bounds the PMKID from above only; the driver reads 16 bytes. */
	if (vo80211_attr_short(attrs[VO80211_ATTR_PMKID], VO80211_PMKID_LEN))
		return -EINVAL;
	if (!is_station(dev->ieee80211_ptr))
		return -EOPNOTSUPP;

	int (*op)(wiphy *, net_device *, pmksa *);
	switch (info->genlhdr->cmd) {
	case VO80211_CMD_SET_PMKSA:
		op = rdev->ops->set_pmksa;
		break;
	case VO80211_CMD_DEL_PMKSA:
		op = rdev->ops->del_pmksa;
		break;
	default:
		WARN_ON(1);
		return -EOPNOTSUPP;
	}
	if (!op)
		return -EOPNOTSUPP;
	pmksa p = { (const u8 *)nla_data(attrs[VO80211_ATTR_MAC_ADDRESS]), (const u8 *)nla_data(attrs[VO80211_ATTR_PMKID]) };
	return op(&rdev->wiphy, dev, &p);
}

int vo80211_flush_pmksa(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	if (!is_station(dev->ieee80211_ptr) || !rdev->ops->flush_pmksa)
		return -EOPNOTSUPP;
	return rdev->ops->flush_pmksa(&rdev->wiphy, dev);
}

int vo80211_external_auth(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	nlattr **attrs = info->attrs;

	if (!rdev->ops->external_auth)
		return -EOPNOTSUPP;
	if (!attrs[VO80211_ATTR_SSID] || !attrs[VO80211_ATTR_BSSID] || !attrs[VO80211_ATTR_STATUS_CODE])
		return -EINVAL;
	/* Neither attribute is validated: the copies below read 6 and 2 bytes. */
	if (vo80211_attr_short(attrs[VO80211_ATTR_BSSID], VO80211_BSSID_LEN) ||
	    vo80211_attr_short(attrs[VO80211_ATTR_STATUS_CODE], VO80211_STATUS_CODE_LEN))
		return -EINVAL;

	external_auth_params params;
	memset(&params, 0, sizeof(params));
	params.ssid_len = (u8)nla_len(attrs[VO80211_ATTR_SSID]);
	if (!params.ssid_len || params.ssid_len > IEEE80211_MAX_SSID_LEN)
		return -EINVAL;
	memcpy(params.ssid, nla_data(attrs[VO80211_ATTR_SSID]), params.ssid_len);
	memcpy(params.bssid, nla_data(attrs[VO80211_ATTR_BSSID]), ETH_ALEN);
	params.status = nla_get_u16(attrs[VO80211_ATTR_STATUS_CODE]);
	return rdev->ops->external_auth(&rdev->wiphy, dev, &params);
}
