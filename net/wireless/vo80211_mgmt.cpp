/*
 * vo80211 commands through which user-space daemons take part in 802.11
 * management: management frames received for a registration and sent
 * (register-frame, frame, frame-wait-cancel), time on another channel,
 * power save, connection quality monitoring, transmit rates, TDLS, client
 * probes, reports of unexpected frames and of other BSSs' beacons, and
 * group-key rekeying in the device. What starts something asynchronous
 * answers with the cookie its later events carry.
 */
#include <net/genetlink.h>
#include <net/wireless.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/list.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vo80211.h>
#include "core.h"
#include "vo80211.h"
#include "vo80211_nlb.h"

namespace {

constexpr u16 ACTION_FRAME_TYPE = IEEE80211_FTYPE_MGMT | IEEE80211_STYPE_ACTION;

bool frame_iftype_ok(u32 iftype, bool mesh_ok)
{
	switch (iftype) {
	case VO80211_IFTYPE_ADHOC:
	case VO80211_IFTYPE_STATION:
	case VO80211_IFTYPE_AP:
	case VO80211_IFTYPE_AP_VLAN:
	case VO80211_IFTYPE_P2P_CLIENT:
	case VO80211_IFTYPE_P2P_GO:
	case VO80211_IFTYPE_P2P_DEVICE:
		return true;
	case VO80211_IFTYPE_MESH_POINT:
		return mesh_ok;
	default:
		return false;
	}
}

bool is_ap(const wireless_dev *wdev)
{
	return wdev->iftype == VO80211_IFTYPE_AP || wdev->iftype == VO80211_IFTYPE_P2P_GO;
}

/* A reply carrying only a cookie, sent; on failure the message is freed. */
int reply_cookie(skbuff *msg, void *hdr, genl_info *info, u64 cookie)
{
	if (nla_put_u64(msg, VO80211_ATTR_COOKIE, cookie)) {
		nlmsg_free(msg);
		return -ENOBUFS;
	}
	genlmsg_end(msg, hdr);
	return genlmsg_reply(msg, info);
}

} // namespace

int vo80211_register_mgmt(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *wdev = (wireless_dev *)info->user_ptr[1];
	nlattr **attrs = info->attrs;

	if (!attrs[VO80211_ATTR_FRAME_MATCH])
		return -EINVAL;
	u16 frame_type = attrs[VO80211_ATTR_FRAME_TYPE] ? nla_get_u16(attrs[VO80211_ATTR_FRAME_TYPE]) : ACTION_FRAME_TYPE;
	if (!frame_iftype_ok(wdev->iftype, true) || !rdev->ops->mgmt_tx)
		return -EOPNOTSUPP;
	return cfg80211_mlme_register_mgmt(wdev, info->snd_portid, frame_type,
					   (const u8 *)nla_data(attrs[VO80211_ATTR_FRAME_MATCH]),
					   nla_len(attrs[VO80211_ATTR_FRAME_MATCH]));
}

int vo80211_tx_mgmt(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *wdev = (wireless_dev *)info->user_ptr[1];
	nlattr **attrs = info->attrs;
	wiphy *w = &rdev->wiphy;

	if (!attrs[VO80211_ATTR_FRAME])
		return -EINVAL;
	if (!rdev->ops->mgmt_tx)
		return -EOPNOTSUPP;
	if (!frame_iftype_ok(wdev->iftype, true))
		return -EOPNOTSUPP;

	unsigned int wait = 0;
	if (nlattr *a = attrs[VO80211_ATTR_DURATION]) {
		if (!(w->flags & WIPHY_FLAG_OFFCHAN_TX))
			return -EINVAL;
		wait = nla_get_u32(a);
		if (wait < VO80211_MIN_REMAIN_ON_CHANNEL_TIME || wait > w->max_remain_on_channel_duration)
			return -EINVAL;
	}
	bool offchan = !!attrs[VO80211_ATTR_OFFCHANNEL_TX_OK];
	if (offchan && !(w->flags & WIPHY_FLAG_OFFCHAN_TX))
		return -EINVAL;
	bool no_cck = !!attrs[VO80211_ATTR_TX_NO_CCK_RATE];

	chan_def chandef;
	if (vo80211_parse_chandef(rdev, info, &chandef))
		return -EINVAL;

	bool dont_wait = !!attrs[VO80211_ATTR_NO_ACK_WAIT];
	skbuff *msg = nullptr;
	void *hdr = nullptr;
	if (!dont_wait) {
		msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
		if (!msg)
			return -ENOMEM;
		hdr = genlmsg_put_reply(msg, info, &vo80211_fam, 0, VO80211_CMD_FRAME);
		if (!hdr) {
			nlmsg_free(msg);
			return -ENOBUFS;
		}
	}

	u64 cookie = 0;
	int err = cfg80211_mlme_mgmt_tx(rdev, wdev, chandef.chan, offchan, wait,
					(const u8 *)nla_data(attrs[VO80211_ATTR_FRAME]),
					(size_t)nla_len(attrs[VO80211_ATTR_FRAME]), no_cck, dont_wait, &cookie);
	if (err) {
		if (msg)
			nlmsg_free(msg);
		return err;
	}
	if (!msg)
		return 0;
	return reply_cookie(msg, hdr, info, cookie);
}

int vo80211_tx_mgmt_cancel_wait(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *wdev = (wireless_dev *)info->user_ptr[1];
	if (!info->attrs[VO80211_ATTR_COOKIE])
		return -EINVAL;
	if (!rdev->ops->mgmt_tx_cancel_wait)
		return -EOPNOTSUPP;
	if (!frame_iftype_ok(wdev->iftype, false))
		return -EOPNOTSUPP;
	return rdev->ops->mgmt_tx_cancel_wait(&rdev->wiphy, wdev, nla_get_u64(info->attrs[VO80211_ATTR_COOKIE]));
}

int vo80211_remain_on_channel(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *wdev = (wireless_dev *)info->user_ptr[1];
	nlattr **attrs = info->attrs;
	wiphy *w = &rdev->wiphy;

	if (!attrs[VO80211_ATTR_FREQUENCY] || !attrs[VO80211_ATTR_DURATION])
		return -EINVAL;
	if (!rdev->ops->remain_on_channel || !(w->flags & WIPHY_FLAG_HAS_REMAIN_ON_CHANNEL))
		return -EOPNOTSUPP;
	u32 duration = nla_get_u32(attrs[VO80211_ATTR_DURATION]);
	if (duration < VO80211_MIN_REMAIN_ON_CHANNEL_TIME || duration > w->max_remain_on_channel_duration)
		return -EINVAL;
	chan_def chandef;
	int err = vo80211_parse_chandef(rdev, info, &chandef);
	if (err)
		return err;

	skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	void *hdr = genlmsg_put_reply(msg, info, &vo80211_fam, 0, VO80211_CMD_REMAIN_ON_CHANNEL);
	if (!hdr) {
		nlmsg_free(msg);
		return -ENOBUFS;
	}
	u64 cookie = 0;
	err = rdev->ops->remain_on_channel(w, wdev, chandef.chan, duration, &cookie);
	if (err) {
		nlmsg_free(msg);
		return err;
	}
	return reply_cookie(msg, hdr, info, cookie);
}

int vo80211_cancel_remain_on_channel(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *wdev = (wireless_dev *)info->user_ptr[1];
	if (!info->attrs[VO80211_ATTR_COOKIE])
		return -EINVAL;
	if (!rdev->ops->cancel_remain_on_channel)
		return -EOPNOTSUPP;
	return rdev->ops->cancel_remain_on_channel(&rdev->wiphy, wdev, nla_get_u64(info->attrs[VO80211_ATTR_COOKIE]));
}

int vo80211_set_power_save(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	wireless_dev *wdev = dev->ieee80211_ptr;

	if (!info->attrs[VO80211_ATTR_POWER_SAVE_STATE])
		return -EINVAL;
	u8 state = (u8)nla_get_u32(info->attrs[VO80211_ATTR_POWER_SAVE_STATE]);
	if (state != VO80211_PS_DISABLED && state != VO80211_PS_ENABLED)
		return -EINVAL;
	if (!rdev->ops->set_power_mgmt)
		return -EOPNOTSUPP;
	bool enabled = state == VO80211_PS_ENABLED;
	if (wdev->ps == enabled)
		return 0;
	int err = rdev->ops->set_power_mgmt(&rdev->wiphy, dev, enabled, wdev->ps_timeout);
	if (!err)
		wdev->ps = enabled;
	return err;
}

int vo80211_get_power_save(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	if (!rdev->ops->set_power_mgmt)
		return -EOPNOTSUPP;
	skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	void *hdr = genlmsg_put_reply(msg, info, &vo80211_fam, 0, VO80211_CMD_GET_POWER_SAVE);
	if (!hdr ||
	    nla_put_u32(msg, VO80211_ATTR_POWER_SAVE_STATE, dev->ieee80211_ptr->ps ? VO80211_PS_ENABLED : VO80211_PS_DISABLED)) {
		nlmsg_free(msg);
		return -ENOBUFS;
	}
	genlmsg_end(msg, hdr);
	return genlmsg_reply(msg, info);
}

int vo80211_set_cqm(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	wireless_dev *wdev = dev->ieee80211_ptr;
	bool sta = wdev->iftype == VO80211_IFTYPE_STATION || wdev->iftype == VO80211_IFTYPE_P2P_CLIENT;

	if (!info->attrs[VO80211_ATTR_CQM])
		return -EINVAL;
	nlattr *tb[VO80211_CQM_MAX + 1];
	int err = nla_parse_nested(tb, VO80211_CQM_MAX, info->attrs[VO80211_ATTR_CQM], vo80211_attr_cqm_policy);
	if (err)
		return err;

	if (tb[VO80211_CQM_RSSI_THRESHOLD] && tb[VO80211_CQM_RSSI_HYSTERESIS]) {
		s32 thold = nla_get_s32(tb[VO80211_CQM_RSSI_THRESHOLD]);
		u32 hyst = nla_get_u32(tb[VO80211_CQM_RSSI_HYSTERESIS]);
		if (thold > 0)
			return -EINVAL;
		if (!rdev->ops->set_cqm_rssi_config || !sta)
			return -EOPNOTSUPP;
		return rdev->ops->set_cqm_rssi_config(&rdev->wiphy, dev, thold, hyst);
	}
	if (tb[VO80211_CQM_TXE_RATE] && tb[VO80211_CQM_TXE_PACKETS] && tb[VO80211_CQM_TXE_INTERVAL]) {
		u32 rate = nla_get_u32(tb[VO80211_CQM_TXE_RATE]);
		u32 pkts = nla_get_u32(tb[VO80211_CQM_TXE_PACKETS]);
		u32 intvl = nla_get_u32(tb[VO80211_CQM_TXE_INTERVAL]);
		if (rate > 100 || intvl > 1800)
			return -EINVAL;
		if (!rdev->ops->set_cqm_txe_config || !sta)
			return -EOPNOTSUPP;
		return rdev->ops->set_cqm_txe_config(&rdev->wiphy, dev, rate, pkts, intvl);
	}
	return -EINVAL;
}

namespace {

/* The legacy mask for rate bytes of 500 kbit/s units; 0 when one byte names no rate of the band. */
u32 rateset_to_mask(const supported_band *sband, const u8 *rates, int n)
{
	u32 mask = 0;
	for (int i = 0; i < n; i++) {
		int rate = (rates[i] & 0x7f) * 5;
		int j;
		for (j = 0; j < sband->n_bitrates; j++) {
			if (sband->bitrates[j].bitrate == rate) {
				mask |= 1u << j;
				break;
			}
		}
		if (j == sband->n_bitrates)
			return 0;
	}
	return mask;
}

bool ht_rateset_to_mask(const supported_band *sband, const u8 *rates, int n, u8 mcs[IEEE80211_HT_MCS_MASK_LEN])
{
	memset(mcs, 0, IEEE80211_HT_MCS_MASK_LEN);
	for (int i = 0; i < n; i++) {
		int ridx = rates[i] / 8, rbit = rates[i] % 8;
		if (ridx >= IEEE80211_HT_MCS_MASK_LEN)
			return false;
		if (!(sband->ht_cap.mcs.rx_mask[ridx] & (1 << rbit)))
			return false;
		mcs[ridx] |= (u8)(1 << rbit);
	}
	return true;
}

} // namespace

int vo80211_set_tx_bitrate_mask(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	wiphy *w = &rdev->wiphy;

	if (!info->attrs[VO80211_ATTR_TX_RATES])
		return -EINVAL;
	if (!rdev->ops->set_bitrate_mask)
		return -EOPNOTSUPP;

	bitrate_mask mask;
	memset(&mask, 0, sizeof(mask));
	for (int b = 0; b < IEEE80211_NUM_BANDS; b++) {
		supported_band *sband = w->bands[b];
		if (!sband)
			continue;
		mask.control[b].legacy = cfg80211_all_rates(sband);
		memcpy(mask.control[b].mcs, sband->ht_cap.mcs.rx_mask, sizeof(mask.control[b].mcs));
	}

	nlattr *band_attr;
	int rem;
	nla_for_each_nested(band_attr, info->attrs[VO80211_ATTR_TX_RATES], rem) {
		int band = nla_type(band_attr);
		if (band < 0 || band >= IEEE80211_NUM_BANDS)
			return -EINVAL;
		supported_band *sband = w->bands[band];
		if (!sband)
			return -EINVAL;
		nlattr *tb[VO80211_TXRATE_MAX + 1];
		/* A member that fails its table is taken for what it holds. */
		nla_parse_nested(tb, VO80211_TXRATE_MAX, band_attr, vo80211_txattr_policy);
		if (nlattr *a = tb[VO80211_TXRATE_LEGACY]) {
			mask.control[band].legacy = rateset_to_mask(sband, (const u8 *)nla_data(a), nla_len(a));
			if (!mask.control[band].legacy && nla_len(a))
				return -EINVAL;
		}
		if (nlattr *a = tb[VO80211_TXRATE_MCS]) {
			if (!ht_rateset_to_mask(sband, (const u8 *)nla_data(a), nla_len(a), mask.control[band].mcs))
				return -EINVAL;
		}
		if (!mask.control[band].legacy) {
			if (!sband->ht_cap.ht_supported)
				return -EINVAL;
			bool any = false;
			for (u8 m : mask.control[band].mcs)
				any |= m != 0;
			if (!any)
				return -EINVAL;
		}
	}
	return rdev->ops->set_bitrate_mask(w, dev, nullptr, &mask);
}

int vo80211_tdls_mgmt(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	nlattr **attrs = info->attrs;

	if (!(rdev->wiphy.flags & WIPHY_FLAG_SUPPORTS_TDLS) || !rdev->ops->tdls_mgmt)
		return -EOPNOTSUPP;
	if (!attrs[VO80211_ATTR_TDLS_ACTION] || !attrs[VO80211_ATTR_STATUS_CODE] ||
	    !attrs[VO80211_ATTR_TDLS_DIALOG_TOKEN] || !attrs[VO80211_ATTR_INFORMATION_ELEMENTS] ||
	    !attrs[VO80211_ATTR_MAC_ADDRESS])
		return -EINVAL;
	/* The status code is not validated: two bytes are read. */
	if (vo80211_attr_short(attrs[VO80211_ATTR_STATUS_CODE], VO80211_STATUS_CODE_LEN))
		return -EINVAL;
	return rdev->ops->tdls_mgmt(&rdev->wiphy, dev, (u8 *)nla_data(attrs[VO80211_ATTR_MAC_ADDRESS]),
				    nla_get_u8(attrs[VO80211_ATTR_TDLS_ACTION]),
				    nla_get_u8(attrs[VO80211_ATTR_TDLS_DIALOG_TOKEN]),
				    nla_get_u16(attrs[VO80211_ATTR_STATUS_CODE]),
				    (const u8 *)nla_data(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]),
				    (size_t)nla_len(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]));
}

int vo80211_tdls_oper(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	nlattr **attrs = info->attrs;
	if (!(rdev->wiphy.flags & WIPHY_FLAG_SUPPORTS_TDLS) || !rdev->ops->tdls_oper)
		return -EOPNOTSUPP;
	if (!attrs[VO80211_ATTR_TDLS_OPERATION] || !attrs[VO80211_ATTR_MAC_ADDRESS])
		return -EINVAL;
	return rdev->ops->tdls_oper(&rdev->wiphy, dev, (u8 *)nla_data(attrs[VO80211_ATTR_MAC_ADDRESS]),
				    nla_get_u8(attrs[VO80211_ATTR_TDLS_OPERATION]));
}

int vo80211_register_unexpected_frame(skbuff *, genl_info *info)
{
	auto *dev = (net_device *)info->user_ptr[1];
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (!is_ap(wdev))
		return -EINVAL;
	if (wdev->ap_unexpected_nlportid)
		return -EBUSY;
	wdev->ap_unexpected_nlportid = info->snd_portid;
	return 0;
}

int vo80211_probe_client(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	if (!is_ap(dev->ieee80211_ptr))
		return -EOPNOTSUPP;
	if (!info->attrs[VO80211_ATTR_MAC_ADDRESS])
		return -EINVAL;
	if (!rdev->ops->probe_client)
		return -EOPNOTSUPP;

	skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	void *hdr = genlmsg_put_reply(msg, info, &vo80211_fam, 0, VO80211_CMD_PROBE_CLIENT);
	if (!hdr) {
		nlmsg_free(msg);
		return -ENOBUFS;
	}
	u64 cookie = 0;
	int err = rdev->ops->probe_client(&rdev->wiphy, dev, (const u8 *)nla_data(info->attrs[VO80211_ATTR_MAC_ADDRESS]),
					  &cookie);
	if (err) {
		nlmsg_free(msg);
		return err;
	}
	return reply_cookie(msg, hdr, info, cookie);
}

int vo80211_register_beacons(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	if (!(rdev->wiphy.flags & WIPHY_FLAG_REPORTS_OBSS))
		return -EOPNOTSUPP;
	auto *nreg = (beacon_registration *)kmalloc(sizeof(beacon_registration), GFP_KERNEL | __GFP_ZERO);
	if (!nreg)
		return -ENOMEM;
	nreg->nlportid = info->snd_portid;

	guard<bh_disabled> g;
	beacon_registration *reg;
	list_for_each_entry(reg, &rdev->beacon_registrations, list) {
		if (reg->nlportid == info->snd_portid) {
			kfree(nreg);
			return -EALREADY;
		}
	}
	list_add(&nreg->list, &rdev->beacon_registrations);
	return 0;
}

int vo80211_set_rekey_data(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	wireless_dev *wdev = dev->ieee80211_ptr;

	if (!info->attrs[VO80211_ATTR_REKEY_DATA])
		return -EINVAL;
	nlattr *tb[VO80211_REKEY_DATA_MAX + 1];
	int err = nla_parse_nested(tb, VO80211_REKEY_DATA_MAX, info->attrs[VO80211_ATTR_REKEY_DATA],
				   vo80211_rekey_policy);
	if (err)
		return err;
	if (!tb[VO80211_REKEY_DATA_REPLAY_CTR] || !tb[VO80211_REKEY_DATA_KEK] || !tb[VO80211_REKEY_DATA_KCK])
		return -EINVAL;
	if (nla_len(tb[VO80211_REKEY_DATA_REPLAY_CTR]) != VO80211_REPLAY_CTR_LEN ||
	    nla_len(tb[VO80211_REKEY_DATA_KEK]) != VO80211_KEK_LEN ||
	    nla_len(tb[VO80211_REKEY_DATA_KCK]) != nla_len(tb[VO80211_REKEY_DATA_KEK]))
		return -ERANGE;

	gtk_rekey_data rekey;
	memcpy(rekey.kek, nla_data(tb[VO80211_REKEY_DATA_KEK]), VO80211_KEK_LEN);
	memcpy(rekey.kck, nla_data(tb[VO80211_REKEY_DATA_KCK]), VO80211_KCK_LEN);
	memcpy(rekey.replay_ctr, nla_data(tb[VO80211_REKEY_DATA_REPLAY_CTR]), VO80211_REPLAY_CTR_LEN);

	guard<mutex_held> g(&wdev->mtx);
	if (!wdev->current_bss)
		return -ENOTCONN;
	if (!rdev->ops->set_rekey_data)
		return -EOPNOTSUPP;
	return rdev->ops->set_rekey_data(&rdev->wiphy, dev, &rekey);
}
