/*
 * vo80211 commands that run an access point or a mesh point: beaconing
 * (start-ap, set-beacon, stop-ap), the BSS parameters and MAC access list
 * of a running AP, the radar check of a channel, and the mesh parameters
 * and membership. Every handler runs in the request frame: RTNL and the
 * device's mtx are held, slot 0 is the device and slot 1 the net device.
 * Nothing is recorded in the interface before the driver accepted.
 */
#include <net/genetlink.h>
#include <net/wireless.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vo80211.h>
#include "core.h"
#include "vo80211.h"
#include "vo80211_nlb.h"

namespace {

bool is_ap(const wireless_dev *wdev)
{
	return wdev->iftype == VO80211_IFTYPE_AP || wdev->iftype == VO80211_IFTYPE_P2P_GO;
}

/* An attribute's bytes as a part of the beacon; an absent one leaves the part empty. */
void take(const nlattr *a, const u8 **data, size_t *len)
{
	if (a) {
		*data = (const u8 *)nla_data(a);
		*len = (size_t)nla_len(a);
	}
}

} // namespace

int vo80211_parse_beacon(nlattr **attrs, beacon_data *bcn)
{
	if (!vo80211_valid_ie_attr(attrs[VO80211_ATTR_BEACON_TAIL]) ||
	    !vo80211_valid_ie_attr(attrs[VO80211_ATTR_INFORMATION_ELEMENTS]) ||
	    !vo80211_valid_ie_attr(attrs[VO80211_ATTR_PROBE_RESPONSE_ELEMENTS]) ||
	    !vo80211_valid_ie_attr(attrs[VO80211_ATTR_ASSOCIATION_RESPONSE_ELEMENTS]))
		return -EINVAL;

	memset(bcn, 0, sizeof(*bcn));
	if (attrs[VO80211_ATTR_BEACON_HEAD]) {
		take(attrs[VO80211_ATTR_BEACON_HEAD], &bcn->head, &bcn->head_len);
		if (!bcn->head_len)
			return -EINVAL;
	} else if (!attrs[VO80211_ATTR_BEACON_TAIL]) {
		return -EINVAL;
	}
	take(attrs[VO80211_ATTR_BEACON_TAIL], &bcn->tail, &bcn->tail_len);
	take(attrs[VO80211_ATTR_INFORMATION_ELEMENTS], &bcn->beacon_ies, &bcn->beacon_ies_len);
	take(attrs[VO80211_ATTR_PROBE_RESPONSE_ELEMENTS], &bcn->proberesp_ies, &bcn->proberesp_ies_len);
	take(attrs[VO80211_ATTR_ASSOCIATION_RESPONSE_ELEMENTS], &bcn->assocresp_ies, &bcn->assocresp_ies_len);
	take(attrs[VO80211_ATTR_PROBE_RESPONSE], &bcn->probe_resp, &bcn->probe_resp_len);
	return 0;
}

mac_acl *parse_acl_data(int max_acl, genl_info *info)
{
	nlattr **attrs = info->attrs;
	if (!max_acl)
		return ERR_PTR<mac_acl>(-EOPNOTSUPP);
	if (!attrs[VO80211_ATTR_ACL_POLICY] || !attrs[VO80211_ATTR_MAC_ADDRESSES])
		return ERR_PTR<mac_acl>(-EINVAL);
	u32 policy = nla_get_u32(attrs[VO80211_ATTR_ACL_POLICY]);
	if (policy > 1)
		return ERR_PTR<mac_acl>(-EINVAL);

	int n = 0, rem;
	nlattr *a;
	nla_for_each_nested(a, attrs[VO80211_ATTR_MAC_ADDRESSES], rem) {
		if (nla_len(a) != ETH_ALEN)
			return ERR_PTR<mac_acl>(-EINVAL);
		n++;
	}
	if (n > max_acl)
		return ERR_PTR<mac_acl>(-ENOTSUPP);

	auto *acl = (mac_acl *)kmalloc(sizeof(mac_acl) + (size_t)n * sizeof(mac_address), GFP_KERNEL | __GFP_ZERO);
	if (!acl)
		return ERR_PTR<mac_acl>(-ENOMEM);
	acl->acl_policy = policy;
	acl->n_acl_entries = n;
	int i = 0;
	nla_for_each_nested(a, attrs[VO80211_ATTR_MAC_ADDRESSES], rem)
		memcpy(acl->mac_addrs[i++].addr, nla_data(a), ETH_ALEN);
	return acl;
}

int vo80211_start_ap(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	wireless_dev *wdev = dev->ieee80211_ptr;
	nlattr **attrs = info->attrs;

	if (!is_ap(wdev) || !rdev->ops->start_ap)
		return -EOPNOTSUPP;
	if (wdev->beacon_interval)
		return -EALREADY;

	ap_settings params;
	memset(&params, 0, sizeof(params));
	if (!attrs[VO80211_ATTR_BEACON_INTERVAL] || !attrs[VO80211_ATTR_DTIM_PERIOD] ||
	    !attrs[VO80211_ATTR_BEACON_HEAD])
		return -EINVAL;
	int err = vo80211_parse_beacon(attrs, &params.beacon);
	if (err)
		return err;
	params.beacon_interval = nla_get_u32(attrs[VO80211_ATTR_BEACON_INTERVAL]);
	params.dtim_period = nla_get_u32(attrs[VO80211_ATTR_DTIM_PERIOD]);
	err = cfg80211_validate_beacon_int(rdev, params.beacon_interval);
	if (err)
		return err;

	if (nlattr *a = attrs[VO80211_ATTR_SSID]) {
		params.ssid = (const u8 *)nla_data(a);
		params.ssid_len = (size_t)nla_len(a);
		if (params.ssid_len == 0 || params.ssid_len > IEEE80211_MAX_SSID_LEN)
			return -EINVAL;
	}
	if (nlattr *a = attrs[VO80211_ATTR_HIDDEN_SSID]) {
		params.hidden_ssid = nla_get_u32(a);
		if (params.hidden_ssid > 2)
			return -EINVAL;
	}
	params.privacy = !!attrs[VO80211_ATTR_PRIVACY];
	if (nlattr *a = attrs[VO80211_ATTR_AUTH_TYPE]) {
		params.auth_type = nla_get_u32(a);
		if (params.auth_type > VO80211_AUTHTYPE_NETWORK_EAP)
			return -EINVAL;
	} else {
		params.auth_type = VO80211_AUTHTYPE_AUTOMATIC;
	}
	if (vo80211_crypto_settings(rdev, info, &params.crypto, VO80211_MAX_NR_CIPHER_SUITES))
		return -EINVAL;

	if (nlattr *a = attrs[VO80211_ATTR_INACTIVITY_TIMEOUT]) {
		if (!(rdev->wiphy.features & WIPHY_FEATURE_INACTIVITY_TIMER))
			return -EOPNOTSUPP;
		params.inactivity_timeout = nla_get_u16(a);
	}
	if (nlattr *a = attrs[VO80211_ATTR_P2P_CTWINDOW]) {
		if (wdev->iftype != VO80211_IFTYPE_P2P_GO)
			return -EINVAL;
		params.p2p_ctwindow = nla_get_u8(a);
		if (params.p2p_ctwindow > 127)
			return -EINVAL;
		if (params.p2p_ctwindow && !(rdev->wiphy.features & WIPHY_FEATURE_P2P_GO_CTWIN))
			return -EINVAL;
	}
	if (nlattr *a = attrs[VO80211_ATTR_P2P_OPPORTUNISTIC_PS]) {
		if (wdev->iftype != VO80211_IFTYPE_P2P_GO)
			return -EINVAL;
		u8 ps = nla_get_u8(a);
		if (ps > 1)
			return -EINVAL;
		params.p2p_opp_ps = ps;
		if (ps && !(rdev->wiphy.features & WIPHY_FEATURE_P2P_GO_OPPPS))
			return -EINVAL;
	}

	if (attrs[VO80211_ATTR_FREQUENCY]) {
		if (vo80211_parse_chandef(rdev, info, &params.chandef))
			return -EINVAL;
	} else if (wdev->preset_chandef.chan) {
		params.chandef = wdev->preset_chandef;
	} else {
		/* Another AP of the device with a channel set beforehand lends it. */
		guard<mutex_held> g(&rdev->devlist_mtx);
		wireless_dev *other;
		list_for_each_entry(other, &rdev->wdev_list, list) {
			if (is_ap(other) && other->preset_chandef.chan) {
				params.chandef = other->preset_chandef;
				break;
			}
		}
		if (!params.chandef.chan)
			return -EINVAL;
	}
	if (!cfg80211_reg_can_beacon(&rdev->wiphy, &params.chandef))
		return -EINVAL;
	err = cfg80211_chandef_dfs_required(&rdev->wiphy, &params.chandef);
	if (err < 0)
		return err;
	u8 radar_width = 0;
	if (err > 0) {
		params.radar_required = true;
		radar_width = (u8)(1u << params.chandef.width);
	}
	{
		guard<mutex_held> g(&rdev->devlist_mtx);
		err = cfg80211_can_use_iftype_chan(rdev, wdev, wdev->iftype, params.chandef.chan, CHAN_MODE_SHARED,
						   radar_width);
	}
	if (err)
		return err;

	if (attrs[VO80211_ATTR_ACL_POLICY]) {
		params.acl = parse_acl_data(rdev->wiphy.max_acl_mac_addrs, info);
		if (IS_ERR(params.acl))
			return (int)PTR_ERR(params.acl);
	}

	err = rdev->ops->start_ap(&rdev->wiphy, dev, &params);
	if (!err) {
		guard<mutex_held> g(&wdev->mtx);
		wdev->preset_chandef = params.chandef;
		wdev->beacon_interval = params.beacon_interval;
		wdev->channel = params.chandef.chan;
		wdev->ssid_len = (u8)params.ssid_len;
		memcpy(wdev->ssid, params.ssid, params.ssid_len);
	}
	kfree(params.acl);
	return err;
}

int vo80211_set_beacon(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	wireless_dev *wdev = dev->ieee80211_ptr;

	if (!is_ap(wdev) || !rdev->ops->change_beacon)
		return -EOPNOTSUPP;
	if (!wdev->beacon_interval)
		return -EINVAL;
	beacon_data bcn;
	if (vo80211_parse_beacon(info->attrs, &bcn))
		return -EINVAL;
	return rdev->ops->change_beacon(&rdev->wiphy, dev, &bcn);
}

int vo80211_stop_ap(skbuff *, genl_info *info)
{
	return cfg80211_stop_ap((cfg80211_rdev *)info->user_ptr[0], (net_device *)info->user_ptr[1]);
}

int vo80211_set_bss(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	wireless_dev *wdev = dev->ieee80211_ptr;
	nlattr **attrs = info->attrs;

	bss_parameters params = {};
	params.use_cts_prot = -1;
	params.use_short_preamble = -1;
	params.use_short_slot_time = -1;
	params.ap_isolate = -1;
	params.ht_opmode = -1;
	params.p2p_ctwindow = -1;
	params.p2p_opp_ps = -1;

	if (nlattr *a = attrs[VO80211_ATTR_BSS_CTS_PROTECTION])
		params.use_cts_prot = nla_get_u8(a);
	if (nlattr *a = attrs[VO80211_ATTR_BSS_SHORT_PREAMBLE])
		params.use_short_preamble = nla_get_u8(a);
	if (nlattr *a = attrs[VO80211_ATTR_BSS_SHORT_SLOT_TIME])
		params.use_short_slot_time = nla_get_u8(a);
	if (nlattr *a = attrs[VO80211_ATTR_BASIC_RATES]) {
		params.basic_rates = (const u8 *)nla_data(a);
		params.basic_rates_len = (u8)nla_len(a);
	}
	if (nlattr *a = attrs[VO80211_ATTR_AP_ISOLATE])
		params.ap_isolate = !!nla_get_u8(a);
	if (nlattr *a = attrs[VO80211_ATTR_BSS_HT_OPMODE])
		params.ht_opmode = nla_get_u16(a);
	if (nlattr *a = attrs[VO80211_ATTR_P2P_CTWINDOW]) {
		if (wdev->iftype != VO80211_IFTYPE_P2P_GO)
			return -EINVAL;
		u8 ct = nla_get_u8(a);
		if (ct > 127)
			return -EINVAL;
		if (ct && !(rdev->wiphy.features & WIPHY_FEATURE_P2P_GO_CTWIN))
			return -EINVAL;
		params.p2p_ctwindow = (s8)ct;
	}
	if (nlattr *a = attrs[VO80211_ATTR_P2P_OPPORTUNISTIC_PS]) {
		if (wdev->iftype != VO80211_IFTYPE_P2P_GO)
			return -EINVAL;
		u8 ps = nla_get_u8(a);
		if (ps > 1)
			return -EINVAL;
		if (ps && !(rdev->wiphy.features & WIPHY_FEATURE_P2P_GO_OPPPS))
			return -EINVAL;
		params.p2p_opp_ps = (s8)ps;
	}
	if (!rdev->ops->change_bss || !is_ap(wdev))
		return -EOPNOTSUPP;
	return rdev->ops->change_bss(&rdev->wiphy, dev, &params);
}

int vo80211_set_mac_acl(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	wireless_dev *wdev = dev->ieee80211_ptr;

	if (!is_ap(wdev))
		return -EOPNOTSUPP;
	if (!wdev->beacon_interval)
		return -EINVAL;
	mac_acl *acl = parse_acl_data(rdev->wiphy.max_acl_mac_addrs, info);
	if (IS_ERR(acl))
		return (int)PTR_ERR(acl);
	int err = rdev->ops->set_mac_acl(&rdev->wiphy, dev, acl);
	kfree(acl);
	return err;
}

int vo80211_start_radar_detection(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	wireless_dev *wdev = dev->ieee80211_ptr;

	chan_def chandef;
	if (vo80211_parse_chandef(rdev, info, &chandef))
		return -EINVAL;
	if (wdev->cac_started)
		return -EBUSY;
	int err = cfg80211_chandef_dfs_required(&rdev->wiphy, &chandef);
	if (err < 0)
		return err;
	if (err == 0)
		return -EINVAL;
	if (chandef.chan->dfs_state != DFS_USABLE)
		return -EINVAL;
	if (!rdev->ops->start_radar_detection)
		return -EOPNOTSUPP;

	guard<mutex_held> g(&rdev->devlist_mtx);
	err = cfg80211_can_use_iftype_chan(rdev, wdev, wdev->iftype, chandef.chan, CHAN_MODE_SHARED,
					   (u8)(1u << chandef.width));
	if (err)
		return err;
	err = rdev->ops->start_radar_detection(&rdev->wiphy, dev, &chandef);
	if (!err) {
		wdev->channel = chandef.chan;
		wdev->cac_started = true;
		wdev->cac_start_time = jiffies;
	}
	return err;
}

/* A mesh point's parameters and set-up when a join names none. */
const mesh_config default_mesh_config = {
	.dot11MeshRetryTimeout = 100,
	.dot11MeshConfirmTimeout = 100,
	.dot11MeshHoldingTimeout = 100,
	.dot11MeshMaxPeerLinks = 32,
	.dot11MeshMaxRetries = 3,
	.dot11MeshTTL = 31,
	.element_ttl = 31,
	.auto_open_plinks = true,
	.dot11MeshNbrOffsetMaxNeighbor = 50,
	.dot11MeshHWMPmaxPREQretries = 4,
	.path_refresh_time = 1000,
	.min_discovery_timeout = 100,
	.dot11MeshHWMPactivePathTimeout = 5000,
	.dot11MeshHWMPpreqMinInterval = 10,
	.dot11MeshHWMPperrMinInterval = 100,
	.dot11MeshHWMPnetDiameterTraversalTime = 50,
	.dot11MeshHWMPRootMode = 0,
	.dot11MeshHWMPRannInterval = 5000,
	.dot11MeshGateAnnouncementProtocol = false,
	.dot11MeshForwarding = true,
	.rssi_threshold = 0,
	.ht_opmode = 3,
	.dot11MeshHWMPactivePathToRootTimeout = 6000,
	.dot11MeshHWMProotInterval = 5000,
	.dot11MeshHWMPconfirmationInterval = 2000,
	.power_mode = 1,
	.dot11MeshAwakeWindowDuration = 10,
};
const mesh_setup default_mesh_setup = {
	.chandef = {},
	.mesh_id = nullptr,
	.mesh_id_len = 0,
	.sync_method = 1,
	.path_sel_proto = 1,
	.path_metric = 1,
	.ie = nullptr,
	.ie_len = 0,
	.is_authenticated = false,
	.is_secure = false,
	.dtim_period = 2,
	.beacon_interval = 1000,
	.mcast_rate = {},
};

/*
 * The mesh parameters in the record's field order, which is also the
 * order of the reply: attribute, width in bytes, accepted range, offset.
 */
namespace {

struct meshconf_param {
	u8 attr;
	u8 width;
	bool is_signed;
	s64 min, max;
	size_t offset;
};

#define MC(attr, field, lo, hi)                                                                            \
	{ VO80211_MESHCONF_##attr, (u8)sizeof(mesh_config::field), (decltype(mesh_config::field))-1 < 0, lo, hi, \
	  __builtin_offsetof(mesh_config, field) }

constexpr s64 ANY8 = 255, ANY16 = 65535;

constinit const meshconf_param meshconf_params[] = {
	MC(RETRY_TIMEOUT, dot11MeshRetryTimeout, 1, 255),
	MC(CONFIRM_TIMEOUT, dot11MeshConfirmTimeout, 1, 255),
	MC(HOLDING_TIMEOUT, dot11MeshHoldingTimeout, 1, 255),
	MC(MAX_PEER_LINKS, dot11MeshMaxPeerLinks, 0, 255),
	MC(MAX_RETRIES, dot11MeshMaxRetries, 0, 16),
	MC(TTL, dot11MeshTTL, 1, 255),
	MC(ELEMENT_TTL, element_ttl, 1, 255),
	MC(AUTO_OPEN_LINKS, auto_open_plinks, 0, 1),
	MC(SYNC_OFFSET_MAX_NEIGHBORS, dot11MeshNbrOffsetMaxNeighbor, 1, 255),
	MC(PATH_REQUEST_RETRIES, dot11MeshHWMPmaxPREQretries, 0, ANY8),
	MC(PATH_REFRESH_TIME, path_refresh_time, 1, 65535),
	MC(MIN_DISCOVERY_TIMEOUT, min_discovery_timeout, 1, 65535),
	MC(ACTIVE_PATH_TIMEOUT, dot11MeshHWMPactivePathTimeout, 1, 65535),
	MC(PATH_REQUEST_MIN_INTERVAL, dot11MeshHWMPpreqMinInterval, 1, 65535),
	MC(PATH_ERROR_MIN_INTERVAL, dot11MeshHWMPperrMinInterval, 1, 65535),
	MC(NET_DIAMETER_TRAVERSAL_TIME, dot11MeshHWMPnetDiameterTraversalTime, 1, 65535),
	MC(ROOT_MODE, dot11MeshHWMPRootMode, 0, 4),
	MC(ROOT_ANNOUNCEMENT_INTERVAL, dot11MeshHWMPRannInterval, 1, 65535),
	MC(GATE_ANNOUNCEMENTS, dot11MeshGateAnnouncementProtocol, 0, 1),
	MC(FORWARDING, dot11MeshForwarding, 0, 1),
	MC(RSSI_THRESHOLD, rssi_threshold, 1, 255),
	MC(HT_OPMODE, ht_opmode, 0, 16),
	MC(PATH_TO_ROOT_TIMEOUT, dot11MeshHWMPactivePathToRootTimeout, 1, 65535),
	MC(ROOT_INTERVAL, dot11MeshHWMProotInterval, 1, 65535),
	MC(CONFIRMATION_INTERVAL, dot11MeshHWMPconfirmationInterval, 1, 65535),
	MC(POWER_MODE, power_mode, 1, 3),
	MC(AWAKE_WINDOW, dot11MeshAwakeWindowDuration, 0, ANY16),
};
#undef MC
static_assert(sizeof(meshconf_params) / sizeof(meshconf_params[0]) == VO80211_MESHCONF_MAX);

s64 read_param(const meshconf_param &p, const nlattr *a)
{
	switch (p.width) {
	case 1:
		return nla_get_u8(a);
	case 2:
		return nla_get_u16(a);
	default:
		return p.is_signed ? (s64)nla_get_s32(a) : (s64)nla_get_u32(a);
	}
}

void store_param(const meshconf_param &p, mesh_config *cfg, s64 v)
{
	u8 *at = (u8 *)cfg + p.offset;
	if (p.width == 1)
		*at = (u8)v;
	else if (p.width == 2)
		*(u16 *)at = (u16)v;
	else
		*(u32 *)at = (u32)v;
}

s64 load_param(const meshconf_param &p, const mesh_config *cfg)
{
	const u8 *at = (const u8 *)cfg + p.offset;
	if (p.width == 1)
		return *at;
	if (p.width == 2)
		return *(const u16 *)at;
	return p.is_signed ? (s64) * (const s32 *)at : (s64) * (const u32 *)at;
}

} // namespace

int vo80211_parse_mesh_config(genl_info *info, mesh_config *cfg, u32 *mask_out)
{
	nlattr *tb[VO80211_MESHCONF_MAX + 1];
	if (!info->attrs[VO80211_ATTR_MESH_CONFIG] ||
	    nla_parse_nested(tb, VO80211_MESHCONF_MAX, info->attrs[VO80211_ATTR_MESH_CONFIG],
			     vo80211_meshconf_params_policy))
		return -EINVAL;

	u32 mask = 0;
	for (const meshconf_param &p : meshconf_params) {
		if (!tb[p.attr])
			continue;
		s64 v = read_param(p, tb[p.attr]);
		if (v < p.min || v > p.max)
			return -EINVAL;
		store_param(p, cfg, v);
		mask |= 1u << (p.attr - 1);
	}
	if (mask_out)
		*mask_out = mask;
	return 0;
}

int vo80211_get_mesh_config(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	wireless_dev *wdev = dev->ieee80211_ptr;

	if (wdev->iftype != VO80211_IFTYPE_MESH_POINT || !rdev->ops->get_mesh_config)
		return -EOPNOTSUPP;

	mesh_config cur;
	{
		guard<mutex_held> g(&wdev->mtx);
		if (wdev->mesh_id_len) {
			int err = rdev->ops->get_mesh_config(&rdev->wiphy, dev, &cur);
			if (err)
				return err;
		} else {
			cur = default_mesh_config;
		}
	}

	skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	void *hdr = genlmsg_put_reply(msg, info, &vo80211_fam, 0, VO80211_CMD_GET_MESH_CONFIG);
	if (!hdr)
		goto nobufs;
	if (nla_put_u32(msg, VO80211_ATTR_INTERFACE_INDEX, (u32)dev->ifindex))
		goto nobufs;
	{
		nlattr *nest = nla_nest_start(msg, VO80211_ATTR_MESH_CONFIG);
		if (!nest)
			goto nobufs;
		for (const meshconf_param &p : meshconf_params) {
			s64 v = load_param(p, &cur);
			int width = p.attr == VO80211_MESHCONF_HT_OPMODE ? 4 : p.width;
			u32 word = (u32)v;
			if (nla_put(msg, p.attr, width, &word))
				goto nobufs;
		}
		nla_nest_end(msg, nest);
	}
	genlmsg_end(msg, hdr);
	return genlmsg_reply(msg, info);
nobufs:
	nlmsg_free(msg);
	return -ENOBUFS;
}

int vo80211_update_mesh_config(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	wireless_dev *wdev = dev->ieee80211_ptr;

	if (wdev->iftype != VO80211_IFTYPE_MESH_POINT || !rdev->ops->update_mesh_config)
		return -EOPNOTSUPP;
	mesh_config cfg = {};
	u32 mask;
	if (vo80211_parse_mesh_config(info, &cfg, &mask))
		return -EINVAL;
	guard<mutex_held> g(&wdev->mtx);
	if (!wdev->mesh_id_len)
		return -ENOLINK;
	return rdev->ops->update_mesh_config(&rdev->wiphy, dev, mask, &cfg);
}

namespace {

int parse_mesh_setup(genl_info *info, mesh_setup *setup)
{
	nlattr *tb[VO80211_MESH_SETUP_MAX + 1];
	if (nla_parse_nested(tb, VO80211_MESH_SETUP_MAX, info->attrs[VO80211_ATTR_MESH_SETUP],
			     vo80211_mesh_setup_params_policy))
		return -EINVAL;
	/* A non-zero vendor choice names the vendor-specific method. */
	if (tb[VO80211_MESH_SETUP_VENDOR_SYNC])
		setup->sync_method = nla_get_u8(tb[VO80211_MESH_SETUP_VENDOR_SYNC]) ? 255 : 1;
	if (tb[VO80211_MESH_SETUP_VENDOR_PATH_SELECTION])
		setup->path_sel_proto = nla_get_u8(tb[VO80211_MESH_SETUP_VENDOR_PATH_SELECTION]) ? 255 : 1;
	if (tb[VO80211_MESH_SETUP_VENDOR_METRIC])
		setup->path_metric = nla_get_u8(tb[VO80211_MESH_SETUP_VENDOR_METRIC]) ? 255 : 1;
	if (nlattr *a = tb[VO80211_MESH_SETUP_ELEMENTS]) {
		/* The driver takes the elements with an 8-bit length. */
		if (!vo80211_valid_ie_attr(a) || nla_len(a) > 255)
			return -EINVAL;
		setup->ie = (const u8 *)nla_data(a);
		setup->ie_len = (u8)nla_len(a);
	}
	setup->is_authenticated = !!tb[VO80211_MESH_SETUP_USER_AUTH];
	setup->is_secure = !!tb[VO80211_MESH_SETUP_USER_AMPE];
	return 0;
}

} // namespace

int vo80211_join_mesh(skbuff *, genl_info *info)
{
	auto *rdev = (cfg80211_rdev *)info->user_ptr[0];
	auto *dev = (net_device *)info->user_ptr[1];
	nlattr **attrs = info->attrs;

	mesh_config cfg = default_mesh_config;
	mesh_setup setup = default_mesh_setup;

	if (attrs[VO80211_ATTR_MESH_CONFIG] && vo80211_parse_mesh_config(info, &cfg, nullptr))
		return -EINVAL;
	if (!attrs[VO80211_ATTR_MESH_ID] || !nla_len(attrs[VO80211_ATTR_MESH_ID]))
		return -EINVAL;
	setup.mesh_id = (const u8 *)nla_data(attrs[VO80211_ATTR_MESH_ID]);
	setup.mesh_id_len = (u8)nla_len(attrs[VO80211_ATTR_MESH_ID]);

	if (nlattr *a = attrs[VO80211_ATTR_MULTICAST_RATE]) {
		if (!vo80211_parse_mcast_rate(rdev, setup.mcast_rate, (int)nla_get_u32(a)))
			return -EINVAL;
	}
	/* Checked at full width: a value above the stored width must not wrap into the range. */
	if (nlattr *a = attrs[VO80211_ATTR_BEACON_INTERVAL]) {
		u32 v = nla_get_u32(a);
		if (v < 10 || v > 10000)
			return -EINVAL;
		setup.beacon_interval = (u16)v;
	}
	if (nlattr *a = attrs[VO80211_ATTR_DTIM_PERIOD]) {
		u32 v = nla_get_u32(a);
		if (v < 1 || v > 100)
			return -EINVAL;
		setup.dtim_period = (u8)v;
	}
	if (attrs[VO80211_ATTR_MESH_SETUP] && parse_mesh_setup(info, &setup))
		return -EINVAL;
	if (attrs[VO80211_ATTR_FREQUENCY]) {
		if (vo80211_parse_chandef(rdev, info, &setup.chandef))
			return -EINVAL;
	}
	return cfg80211_join_mesh(rdev, dev, &setup, &cfg);
}

int vo80211_leave_mesh(skbuff *, genl_info *info)
{
	return cfg80211_leave_mesh((cfg80211_rdev *)info->user_ptr[0], (net_device *)info->user_ptr[1]);
}
