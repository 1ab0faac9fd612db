/*
 * The station's management layer for drivers that leave authentication
 * and association to the host: requests built for one driver call, the
 * frames the driver reports back relayed to vo80211 and to the SME, the
 * sockets' registrations for received management frames and the checks
 * on frames they send, and the driver's pass-through reports with the DFS
 * timer that makes radar-blocked channels usable again.
 *
 * Frames come from the air: each report checks that the frame holds the
 * fixed part it reads before reading it.
 */
#include "core.h"
#include <net/iw_handler.h>

#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/* Header, then the fixed fields each report reads. */
constexpr size_t AUTH_FIXED = 30;   /* algorithm, transaction, status */
constexpr size_t ASSOC_FIXED = 30;  /* capability, status, association id */
constexpr size_t DEAUTH_FIXED = 26; /* reason */

constexpr unsigned DFS_NOP_MS = 1800000; /* non-occupancy period: 30 min */
constexpr unsigned DFS_MIN_CAC_MS = 60000;

bool current_is(const wireless_dev *wdev, const u8 *bssid)
{
	return wdev->current_bss && ether_addr_equal(wdev->current_bss->pub.bssid, bssid);
}

const u8 *own_addr(const wireless_dev *wdev) { return wdev->netdev ? wdev->netdev->dev_addr : wdev->address; }

} // namespace

void cfg80211_send_rx_auth(net_device *dev, const u8 *buf, size_t len)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (len < AUTH_FIXED)
		return;
	guard<mutex_held> g(&wdev->mtx);
	vo80211_send_rx_auth(wiphy_to_dev(wdev->wiphy), dev, buf, len, GFP_KERNEL);
	cfg80211_sme_rx_auth(dev, buf, len);
}

void cfg80211_send_rx_assoc(net_device *dev, cfg80211_bss *bss, const u8 *buf, size_t len)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	wiphy *wiphy = wdev->wiphy;
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	const ieee80211_mgmt *mgmt = reinterpret_cast<const ieee80211_mgmt *>(buf);
	if (len < ASSOC_FIXED) {
		cfg80211_put_bss(wiphy, bss);
		return;
	}
	u16 status = mgmt->u.assoc_resp.status_code;
	const u8 *ie = mgmt->u.assoc_resp.variable;
	size_t ielen = len - ASSOC_FIXED;
	guard<mutex_held> g(&wdev->mtx);
	if (status != WLAN_STATUS_SUCCESS && wdev->conn && cfg80211_sme_failed_reassoc(wdev)) {
		/* The SME tries a plain association next: nothing to report yet. */
		cfg80211_put_bss(wiphy, bss);
		return;
	}
	vo80211_send_rx_assoc(rdev, dev, buf, len, GFP_KERNEL);
	if (status != WLAN_STATUS_SUCCESS && wdev->conn) {
		cfg80211_sme_failed_assoc(wdev);
		cfg80211_put_bss(wiphy, bss);
		return;
	}
	if (!wdev->conn && wdev->sme_state == CFG80211_SME_IDLE)
		wdev->sme_state = CFG80211_SME_CONNECTING;
	__cfg80211_connect_result(dev, mgmt->bssid, nullptr, 0, ie, ielen, status, status == WLAN_STATUS_SUCCESS, bss);
}

void __cfg80211_send_deauth(net_device *dev, const u8 *buf, size_t len)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	const ieee80211_mgmt *mgmt = reinterpret_cast<const ieee80211_mgmt *>(buf);
	if (len < DEAUTH_FIXED)
		return;
	const u8 *bssid = mgmt->bssid;
	bool was_current = false;
	if (current_is(wdev, bssid)) {
		cfg80211_release_current_bss(wdev);
		was_current = true;
	}
	vo80211_send_deauth(rdev, dev, buf, len, GFP_KERNEL);
	if (wdev->sme_state == CFG80211_SME_CONNECTED && was_current) {
		u16 reason = mgmt->u.deauth.reason_code;
		bool from_ap = !ether_addr_equal(mgmt->sa, dev->dev_addr);
		__cfg80211_disconnected(dev, nullptr, 0, reason, from_ap);
	} else if (wdev->sme_state == CFG80211_SME_CONNECTING) {
		__cfg80211_connect_result(dev, mgmt->bssid, nullptr, 0, nullptr, 0, WLAN_STATUS_UNSPECIFIED_FAILURE,
					  false, nullptr);
	}
}

void cfg80211_send_deauth(net_device *dev, const u8 *buf, size_t len)
{
	guard<mutex_held> g(&dev->ieee80211_ptr->mtx);
	__cfg80211_send_deauth(dev, buf, len);
}

void __cfg80211_send_disassoc(net_device *dev, const u8 *buf, size_t len)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	const ieee80211_mgmt *mgmt = reinterpret_cast<const ieee80211_mgmt *>(buf);
	if (len < DEAUTH_FIXED)
		return;
	vo80211_send_disassoc(rdev, dev, buf, len, GFP_KERNEL);
	if (wdev->sme_state != CFG80211_SME_CONNECTED)
		return;
	const u8 *bssid = mgmt->bssid;
	if (current_is(wdev, bssid)) {
		cfg80211_sme_disassoc(dev, wdev->current_bss);
		cfg80211_release_current_bss(wdev);
	} else {
		WARN_ON(1);
	}
	u16 reason = mgmt->u.disassoc.reason_code;
	bool from_ap = !ether_addr_equal(mgmt->sa, dev->dev_addr);
	__cfg80211_disconnected(dev, nullptr, 0, reason, from_ap);
}

void cfg80211_send_disassoc(net_device *dev, const u8 *buf, size_t len)
{
	guard<mutex_held> g(&dev->ieee80211_ptr->mtx);
	__cfg80211_send_disassoc(dev, buf, len);
}

void cfg80211_send_unprot_deauth(net_device *dev, const u8 *buf, size_t len)
{
	if (len < DEAUTH_FIXED)
		return;
	vo80211_send_unprot_deauth(wiphy_to_dev(dev->ieee80211_ptr->wiphy), dev, buf, len, GFP_ATOMIC);
}

void cfg80211_send_unprot_disassoc(net_device *dev, const u8 *buf, size_t len)
{
	if (len < DEAUTH_FIXED)
		return;
	vo80211_send_unprot_disassoc(wiphy_to_dev(dev->ieee80211_ptr->wiphy), dev, buf, len, GFP_ATOMIC);
}

namespace {

/* The driver gave up waiting for an answer: a connecting attempt fails. */
void send_timeout(net_device *dev, const u8 *addr,
		  void (*event)(cfg80211_rdev *, net_device *, const u8 *, gfp_t))
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	guard<mutex_held> g(&wdev->mtx);
	event(wiphy_to_dev(wdev->wiphy), dev, addr, GFP_KERNEL);
	if (wdev->sme_state == CFG80211_SME_CONNECTING)
		__cfg80211_connect_result(dev, addr, nullptr, 0, nullptr, 0, WLAN_STATUS_UNSPECIFIED_FAILURE, false,
					  nullptr);
}

} // namespace

void cfg80211_send_auth_timeout(net_device *dev, const u8 *addr) { send_timeout(dev, addr, vo80211_send_auth_timeout); }

void cfg80211_send_assoc_timeout(net_device *dev, const u8 *addr) { send_timeout(dev, addr, vo80211_send_assoc_timeout); }

void cfg80211_michael_mic_failure(net_device *dev, const u8 *addr, u32 key_type, int key_id,
				  const u8 *tsc, gfp_t gfp)
{
	wiphy *wiphy = dev->ieee80211_ptr->wiphy;
	char *buf = static_cast<char *>(kmalloc(128, gfp));
	if (buf) {
		snprintf(buf, 128, "MLME-MICHAELMICFAILURE.indication(keyid=%d %scast addr=%pM)", key_id,
			 key_type == VO80211_KEYTYPE_GROUP ? "broad" : "uni", addr);
		wext_req_data wrqu = {};
		wrqu.data.length = u16(strlen(buf));
		wireless_send_event(dev, IWEVCUSTOM, &wrqu, buf);
		kfree(buf);
	}
	vo80211_michael_mic_failure(wiphy_to_dev(wiphy), dev, addr, key_type, key_id, tsc, gfp);
}

/* Requests */

int __cfg80211_mlme_auth(cfg80211_rdev *rdev, net_device *dev, ieee80211_channel *chan,
			 u32 auth_type, const u8 *bssid, const u8 *ssid, int ssid_len, const u8 *ie,
			 int ie_len, const u8 *key, int key_len, int key_idx, const u8 *sae_data, int sae_data_len)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (auth_type == VO80211_AUTHTYPE_SHARED_KEY && (!key || !key_len || key_idx < 0 || key_idx > 4))
		return -EINVAL;
	if (current_is(wdev, bssid))
		return -EALREADY;
	auth_request req = {};
	req.ie = ie;
	req.ie_len = ie_len;
	req.sae_data = sae_data;
	req.sae_data_len = sae_data_len;
	req.auth_type = auth_type;
	req.key = key;
	req.key_len = u8(key_len);
	req.key_idx = s8(key_idx);
	req.bss = cfg80211_get_bss(&rdev->wiphy, chan, bssid, ssid, ssid_len, WLAN_CAPABILITY_ESS, WLAN_CAPABILITY_ESS);
	if (!req.bss)
		return -ENOENT;
	int err = cfg80211_can_use_iftype_chan(rdev, wdev, wdev->iftype, req.bss->channel, CHAN_MODE_SHARED, 0);
	if (!err)
		err = rdev->ops->auth(&rdev->wiphy, dev, &req);
	cfg80211_put_bss(&rdev->wiphy, req.bss);
	return err;
}

int cfg80211_mlme_auth(cfg80211_rdev *rdev, net_device *dev, ieee80211_channel *chan,
		       u32 auth_type, const u8 *bssid, const u8 *ssid, int ssid_len, const u8 *ie,
		       int ie_len, const u8 *key, int key_len, int key_idx, const u8 *sae_data, int sae_data_len)
{
	guard<mutex_held> d(&rdev->devlist_mtx);
	guard<mutex_held> w(&dev->ieee80211_ptr->mtx);
	return __cfg80211_mlme_auth(rdev, dev, chan, auth_type, bssid, ssid, ssid_len, ie, ie_len, key, key_len,
				    key_idx, sae_data, sae_data_len);
}

void cfg80211_oper_and_ht_capa(ieee80211_ht_cap *ht_capa, const ieee80211_ht_cap *ht_capa_mask)
{
	u8 *p1 = reinterpret_cast<u8 *>(ht_capa);
	if (!ht_capa_mask) {
		memset(ht_capa, 0, sizeof(*ht_capa));
		return;
	}
	const u8 *p2 = reinterpret_cast<const u8 *>(ht_capa_mask);
	for (size_t i = 0; i < sizeof(*ht_capa); i++)
		p1[i] &= p2[i];
}

int __cfg80211_mlme_assoc(cfg80211_rdev *rdev, net_device *dev, ieee80211_channel *chan, const u8 *bssid,
			  const u8 *prev_bssid, const u8 *ssid, int ssid_len, const u8 *ie, int ie_len, bool use_mfp,
			  crypto_settings *crypt, u32 assoc_flags, ieee80211_ht_cap *ht_capa,
			  ieee80211_ht_cap *ht_capa_mask)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	bool was_connected = false;
	if (wdev->current_bss && prev_bssid && ether_addr_equal(wdev->current_bss->pub.bssid, prev_bssid)) {
		/* A reassociation: connecting again for the attempt. */
		if (wdev->sme_state == CFG80211_SME_CONNECTED) {
			was_connected = true;
			wdev->sme_state = CFG80211_SME_CONNECTING;
		}
	} else if (wdev->current_bss) {
		return -EALREADY;
	}
	assoc_request req = {};
	req.ie = ie;
	req.ie_len = ie_len;
	memcpy(&req.crypto, crypt, sizeof(req.crypto));
	req.use_mfp = use_mfp;
	req.prev_bssid = prev_bssid;
	req.flags = assoc_flags;
	if (ht_capa)
		memcpy(&req.ht_capa, ht_capa, sizeof(req.ht_capa));
	if (ht_capa_mask)
		memcpy(&req.ht_capa_mask, ht_capa_mask, sizeof(req.ht_capa_mask));
	cfg80211_oper_and_ht_capa(&req.ht_capa_mask, rdev->wiphy.ht_capa_mod_mask);
	int err;
	req.bss = cfg80211_get_bss(&rdev->wiphy, chan, bssid, ssid, ssid_len, WLAN_CAPABILITY_ESS, WLAN_CAPABILITY_ESS);
	if (!req.bss) {
		err = -ENOENT;
	} else {
		err = cfg80211_can_use_iftype_chan(rdev, wdev, wdev->iftype, req.bss->channel, CHAN_MODE_SHARED, 0);
		if (!err)
			err = rdev->ops->assoc(&rdev->wiphy, dev, &req);
		/* On success the driver's association keeps the reference. */
		if (err)
			cfg80211_put_bss(&rdev->wiphy, req.bss);
	}
	if (err && was_connected)
		wdev->sme_state = CFG80211_SME_CONNECTED;
	return err;
}

int cfg80211_mlme_assoc(cfg80211_rdev *rdev, net_device *dev, ieee80211_channel *chan, const u8 *bssid,
			const u8 *prev_bssid, const u8 *ssid, int ssid_len, const u8 *ie, int ie_len, bool use_mfp,
			crypto_settings *crypt, u32 assoc_flags, ieee80211_ht_cap *ht_capa,
			ieee80211_ht_cap *ht_capa_mask)
{
	guard<mutex_held> d(&rdev->devlist_mtx);
	guard<mutex_held> w(&dev->ieee80211_ptr->mtx);
	return __cfg80211_mlme_assoc(rdev, dev, chan, bssid, prev_bssid, ssid, ssid_len, ie, ie_len, use_mfp, crypt,
				     assoc_flags, ht_capa, ht_capa_mask);
}

int __cfg80211_mlme_deauth(cfg80211_rdev *rdev, net_device *dev, const u8 *bssid, const u8 *ie,
			   int ie_len, u16 reason, bool local_state_change)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (local_state_change && !current_is(wdev, bssid))
		return 0;
	deauth_request req = {};
	req.bssid = bssid;
	req.reason_code = reason;
	req.ie = ie;
	req.ie_len = ie_len;
	req.local_state_change = local_state_change;
	return rdev->ops->deauth(&rdev->wiphy, dev, &req);
}

int cfg80211_mlme_deauth(cfg80211_rdev *rdev, net_device *dev, const u8 *bssid, const u8 *ie, int ie_len,
			 u16 reason, bool local_state_change)
{
	guard<mutex_held> w(&dev->ieee80211_ptr->mtx);
	return __cfg80211_mlme_deauth(rdev, dev, bssid, ie, ie_len, reason, local_state_change);
}

int cfg80211_mlme_disassoc(cfg80211_rdev *rdev, net_device *dev, const u8 *bssid, const u8 *ie,
			   int ie_len, u16 reason, bool local_state_change)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	guard<mutex_held> w(&wdev->mtx);
	if (wdev->sme_state != CFG80211_SME_CONNECTED)
		return -ENOTCONN;
	if (WARN(!wdev->current_bss, "sme_state=%d\n", wdev->sme_state))
		return -ENOTCONN;
	if (!ether_addr_equal(wdev->current_bss->pub.bssid, bssid))
		return -ENOTCONN;
	disassoc_request req = {};
	req.reason_code = reason;
	req.local_state_change = local_state_change;
	req.ie = ie;
	req.ie_len = ie_len;
	req.bss = &wdev->current_bss->pub;
	return rdev->ops->disassoc(&rdev->wiphy, dev, &req);
}

void cfg80211_mlme_down(cfg80211_rdev *rdev, net_device *dev)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (!rdev->ops->deauth || !wdev->current_bss)
		return;
	u8 bssid[ETH_ALEN];
	memcpy(bssid, wdev->current_bss->pub.bssid, ETH_ALEN);
	deauth_request req = {};
	req.bssid = bssid;
	req.reason_code = WLAN_REASON_DEAUTH_LEAVING;
	rdev->ops->deauth(&rdev->wiphy, dev, &req);
	if (wdev->current_bss)
		cfg80211_release_current_bss(wdev);
}

/* Registrations for received management frames */

int cfg80211_mlme_register_mgmt(wireless_dev *wdev, u32 snd_portid, u16 frame_type, const u8 *match_data,
				int match_len)
{
	wiphy *wiphy = wdev->wiphy;
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	if (!wiphy->mgmt_stypes)
		return -EOPNOTSUPP;
	if ((frame_type & IEEE80211_FCTL_FTYPE) != IEEE80211_FTYPE_MGMT)
		return -EINVAL;
	if (frame_type & ~(IEEE80211_FCTL_FTYPE | IEEE80211_FCTL_STYPE))
		return -EINVAL;
	u16 mgmt_type = (frame_type & IEEE80211_FCTL_STYPE) >> 4;
	if (!(wiphy->mgmt_stypes[wdev->iftype].rx & (1 << mgmt_type)))
		return -EINVAL;
	auto *nreg = static_cast<mgmt_registration *>(kmalloc(sizeof(mgmt_registration) + match_len, GFP_KERNEL | __GFP_ZERO));
	if (!nreg)
		return -ENOMEM;
	{
		guard<bh_disabled> g;
		mgmt_registration *reg;
		list_for_each_entry(reg, &wdev->mgmt_registrations, list)
		{
			int mlen = reg->match_len < match_len ? reg->match_len : match_len;
			if (frame_type != reg->frame_type)
				continue;
			if (memcmp(reg->match, match_data, mlen) == 0) {
				kfree(nreg);
				return -EALREADY;
			}
		}
		memcpy(nreg->match, match_data, match_len);
		nreg->match_len = match_len;
		nreg->nlportid = snd_portid;
		nreg->frame_type = frame_type;
		list_add(&nreg->list, &wdev->mgmt_registrations);
	}
	if (rdev->ops->mgmt_frame_register)
		rdev->ops->mgmt_frame_register(wiphy, wdev, frame_type, true);
	return 0;
}

void cfg80211_mlme_unregister_socket(wireless_dev *wdev, u32 nlportid)
{
	wiphy *wiphy = wdev->wiphy;
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	mgmt_registration *reg, *tmp;
	list_head gone;
	INIT_LIST_HEAD(&gone);
	{
		guard<bh_disabled> g;
		list_for_each_entry_safe(reg, tmp, &wdev->mgmt_registrations, list)
		{
			if (reg->nlportid != nlportid)
				continue;
			list_del(&reg->list);
			list_add_tail(&reg->list, &gone);
		}
	}
	list_for_each_entry_safe(reg, tmp, &gone, list)
	{
		if (rdev->ops->mgmt_frame_register)
			rdev->ops->mgmt_frame_register(wiphy, wdev, reg->frame_type, false);
		list_del(&reg->list);
		kfree(reg);
	}
	if (nlportid == wdev->ap_unexpected_nlportid)
		wdev->ap_unexpected_nlportid = 0;
	/* The external-authentication owner is the socket: it answers no more. */
	if (nlportid && rdev->ext_auth_owner_nlportid == nlportid) {
		rdev->ext_auth_owner_nlportid = 0;
		rdev->ext_auth_owner_wdev = nullptr;
	}
}

void cfg80211_mlme_purge_registrations(wireless_dev *wdev)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	/* The interface goes: so do the sockets' claims on it. */
	wdev->ap_unexpected_nlportid = 0;
	if (rdev->ext_auth_owner_wdev == wdev) {
		rdev->ext_auth_owner_nlportid = 0;
		rdev->ext_auth_owner_wdev = nullptr;
	}
	mgmt_registration *reg, *tmp;
	guard<bh_disabled> g;
	list_for_each_entry_safe(reg, tmp, &wdev->mgmt_registrations, list)
	{
		list_del(&reg->list);
		kfree(reg);
	}
}

bool cfg80211_rx_mgmt(wireless_dev *wdev, int freq, int sig_mbm, const u8 *buf, size_t len, gfp_t gfp)
{
	wiphy *wiphy = wdev->wiphy;
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	if (len < 2)
		return false;
	const ieee80211_mgmt *mgmt = reinterpret_cast<const ieee80211_mgmt *>(buf);
	u16 fc = mgmt->frame_control;
	u16 stype = (fc & IEEE80211_FCTL_STYPE) >> 4;
	if (!wiphy->mgmt_stypes || !(wiphy->mgmt_stypes[wdev->iftype].rx & (1 << stype)))
		return false;
	unsigned hdrlen = ieee80211_hdrlen(mgmt->frame_control);
	if (len < hdrlen)
		return false;
	const u8 *data = buf + hdrlen;
	int data_len = int(len - hdrlen);
	u16 ftype = fc & (IEEE80211_FCTL_FTYPE | IEEE80211_FCTL_STYPE);
	guard<bh_disabled> g;
	mgmt_registration *reg;
	list_for_each_entry(reg, &wdev->mgmt_registrations, list)
	{
		if (reg->frame_type != ftype)
			continue;
		if (reg->match_len > data_len)
			continue;
		if (memcmp(reg->match, data, reg->match_len))
			continue;
		/* The first socket that takes the frame has it. */
		if (!vo80211_send_mgmt(rdev, wdev, reg->nlportid, freq, sig_mbm, buf, len, gfp))
			return true;
	}
	return false;
}

int cfg80211_mlme_mgmt_tx(cfg80211_rdev *rdev, wireless_dev *wdev, ieee80211_channel *chan,
			  bool offchan, unsigned int wait, const u8 *buf, size_t len, bool no_cck, bool dont_wait_for_ack,
			  u64 *cookie)
{
	if (!wdev->wiphy->mgmt_stypes || !rdev->ops->mgmt_tx)
		return -EOPNOTSUPP;
	if (len < 24 + 1)
		return -EINVAL;
	const ieee80211_mgmt *mgmt = reinterpret_cast<const ieee80211_mgmt *>(buf);
	if (!ieee80211_is_mgmt(mgmt->frame_control))
		return -EINVAL;
	u16 stype = mgmt->frame_control & IEEE80211_FCTL_STYPE;
	if (!(wdev->wiphy->mgmt_stypes[wdev->iftype].tx & (1 << (stype >> 4))))
		return -EINVAL;
	if (ieee80211_is_action(mgmt->frame_control) && mgmt->u.action.category != 4 /* public */) {
		int err = 0;
		guard<mutex_held> g(&wdev->mtx);
		switch (wdev->iftype) {
		case VO80211_IFTYPE_ADHOC:
		case VO80211_IFTYPE_STATION:
		case VO80211_IFTYPE_P2P_CLIENT:
			if (!wdev->current_bss) {
				err = -ENOTCONN;
				break;
			}
			if (!ether_addr_equal(wdev->current_bss->pub.bssid, mgmt->bssid)) {
				err = -ENOTCONN;
				break;
			}
			if (wdev->iftype == VO80211_IFTYPE_ADHOC)
				break;
			if (!ether_addr_equal(wdev->current_bss->pub.bssid, mgmt->da))
				err = -ENOTCONN;
			break;
		case VO80211_IFTYPE_AP:
		case VO80211_IFTYPE_P2P_GO:
		case VO80211_IFTYPE_AP_VLAN:
			if (!ether_addr_equal(mgmt->bssid, own_addr(wdev)))
				err = -EINVAL;
			break;
		case VO80211_IFTYPE_MESH_POINT:
			if (!ether_addr_equal(mgmt->sa, mgmt->bssid))
				err = -EINVAL;
			break;
		default:
			err = -EOPNOTSUPP;
			break;
		}
		if (err)
			return err;
	}
	if (!ether_addr_equal(mgmt->sa, own_addr(wdev)))
		return -EINVAL;
	return rdev->ops->mgmt_tx(&rdev->wiphy, wdev, chan, offchan, wait, buf, len, no_cck, dont_wait_for_ack,
				  cookie);
}

/* Pass-through reports */

void cfg80211_ready_on_channel(wireless_dev *wdev, u64 cookie, ieee80211_channel *chan, unsigned int duration,
			       gfp_t gfp)
{
	vo80211_send_remain_on_channel(wiphy_to_dev(wdev->wiphy), wdev, cookie, chan, duration, gfp);
}

void cfg80211_remain_on_channel_expired(wireless_dev *wdev, u64 cookie, ieee80211_channel *chan, gfp_t gfp)
{
	vo80211_send_remain_on_channel_cancel(wiphy_to_dev(wdev->wiphy), wdev, cookie, chan, gfp);
}

void cfg80211_mgmt_tx_status(wireless_dev *wdev, u64 cookie, const u8 *buf, size_t len, bool ack, gfp_t gfp)
{
	vo80211_send_mgmt_tx_status(wiphy_to_dev(wdev->wiphy), wdev, cookie, buf, len, ack, gfp);
}

void cfg80211_new_sta(net_device *dev, const u8 *mac_addr, station_info *sinfo, gfp_t gfp)
{
	vo80211_send_sta_event(wiphy_to_dev(dev->ieee80211_ptr->wiphy), dev, mac_addr, sinfo, gfp);
}

void cfg80211_del_sta(net_device *dev, const u8 *mac_addr, gfp_t gfp)
{
	vo80211_send_sta_del_event(wiphy_to_dev(dev->ieee80211_ptr->wiphy), dev, mac_addr, gfp);
}

void cfg80211_conn_failed(net_device *dev, const u8 *mac_addr, u32 reason, gfp_t gfp)
{
	vo80211_send_conn_failed_event(wiphy_to_dev(dev->ieee80211_ptr->wiphy), dev, mac_addr, reason, gfp);
}

void cfg80211_cqm_rssi_notify(net_device *dev, u32 rssi_event, gfp_t gfp)
{
	vo80211_send_cqm_rssi_notify(wiphy_to_dev(dev->ieee80211_ptr->wiphy), dev, rssi_event, gfp);
}

void cfg80211_cqm_pktloss_notify(net_device *dev, const u8 *peer, u32 num_packets, gfp_t gfp)
{
	vo80211_send_cqm_pktloss_notify(wiphy_to_dev(dev->ieee80211_ptr->wiphy), dev, peer, num_packets, gfp);
}

void cfg80211_cqm_txe_notify(net_device *dev, const u8 *peer, u32 num_packets, u32 rate, u32 intvl, gfp_t gfp)
{
	vo80211_send_cqm_txe_notify(wiphy_to_dev(dev->ieee80211_ptr->wiphy), dev, peer, num_packets, rate, intvl,
				    gfp);
}

void cfg80211_gtk_rekey_notify(net_device *dev, const u8 *bssid, const u8 *replay_ctr, gfp_t gfp)
{
	vo80211_gtk_rekey_notify(wiphy_to_dev(dev->ieee80211_ptr->wiphy), dev, bssid, replay_ctr, gfp);
}

void cfg80211_pmksa_candidate_notify(net_device *dev, int index, const u8 *bssid, bool preauth, gfp_t gfp)
{
	vo80211_pmksa_candidate_notify(wiphy_to_dev(dev->ieee80211_ptr->wiphy), dev, index, bssid, preauth, gfp);
}

/* Radar and channel availability */

void cfg80211_dfs_channels_update_work(work_item *work)
{
	delayed_work *delayed = to_delayed_work(work);
	cfg80211_rdev *rdev = container_of(delayed, cfg80211_rdev, dfs_update_channels_wk);
	wiphy *wiphy = &rdev->wiphy;
	bool check_again = false;
	unsigned long next_time = 0, timeout = msecs_to_jiffies(DFS_NOP_MS);
	guard<mutex_held> g(&cfg80211_mutex);
	for (int bandid = 0; bandid < IEEE80211_NUM_BANDS; bandid++) {
		supported_band *sband = wiphy->bands[bandid];
		if (!sband)
			continue;
		for (int i = 0; i < sband->n_channels; i++) {
			ieee80211_channel *c = &sband->channels[i];
			if (c->dfs_state != DFS_UNAVAILABLE)
				continue;
			unsigned long until = c->dfs_state_entered + timeout;
			if (time_after_eq(jiffies, until)) {
				c->dfs_state = DFS_USABLE;
				c->dfs_state_entered = jiffies;
				chan_def chandef;
				cfg80211_chandef_create(&chandef, c, VO80211_CHAN_NO_HT);
				vo80211_radar_notify(rdev, &chandef, RADAR_NOP_FINISHED, nullptr, GFP_ATOMIC);
				continue;
			}
			unsigned long left = until - jiffies;
			if (!check_again || left < next_time)
				next_time = left;
			check_again = true;
		}
	}
	if (check_again)
		queue_delayed_work(cfg80211_wq, &rdev->dfs_update_channels_wk, next_time);
}

void cfg80211_radar_event(wiphy *wiphy, chan_def *chandef, gfp_t gfp)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	cfg80211_set_dfs_state(wiphy, chandef, DFS_UNAVAILABLE);
	queue_delayed_work(cfg80211_wq, &rdev->dfs_update_channels_wk, msecs_to_jiffies(DFS_NOP_MS));
	vo80211_radar_notify(rdev, chandef, RADAR_DETECTED, nullptr, gfp);
}

void cfg80211_cac_event(net_device *netdev, radar_event event, gfp_t gfp)
{
	wireless_dev *wdev = netdev->ieee80211_ptr;
	wiphy *wiphy = wdev->wiphy;
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	if (WARN_ON(!wdev->cac_started))
		return;
	if (WARN_ON(!wdev->channel))
		return;
	chan_def chandef;
	cfg80211_chandef_create(&chandef, wdev->channel, VO80211_CHAN_NO_HT);
	switch (event) {
	case RADAR_CAC_FINISHED: {
		unsigned long timeout = wdev->cac_start_time + msecs_to_jiffies(DFS_MIN_CAC_MS);
		WARN_ON(!time_after_eq(jiffies, timeout));
		cfg80211_set_dfs_state(wiphy, &chandef, DFS_AVAILABLE);
		break;
	}
	case RADAR_CAC_ABORTED:
		break;
	default:
		WARN_ON(1);
		return;
	}
	wdev->cac_started = false;
	vo80211_radar_notify(rdev, &chandef, event, netdev, gfp);
}
