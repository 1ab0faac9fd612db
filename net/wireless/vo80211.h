/*
 * The vo80211 family inside the wireless core: the request frame's flags,
 * the family and its groups, the attribute policies, and the builders and
 * parsers the command files share. User-visible numbers are in
 * <qarno/vo80211.h>.
 *
 * Locks: requests run under genl_mutex; the frame takes RTNL (needs-rtnl),
 * then cfg80211_mutex only for the lookup, then the device's mtx, which the
 * handler holds; handlers may take devlist_mtx, sched_scan_mtx and the wdev
 * lock in that order.
 */
#pragma once

#include <net/genetlink.h>
#include <net/wireless.h>
#include <qarno/vo80211.h>

struct cfg80211_rdev;
struct wireless_dev;
struct wiphy;
struct net_device;
struct chan_def;
struct ieee80211_channel;
struct station_info;

/* genl_ops::internal_flags. */
constexpr u8 VO80211_FLAG_NEED_WIPHY = 0x01, VO80211_FLAG_NEED_NETDEV = 0x02, VO80211_FLAG_NEED_RTNL = 0x04,
	     VO80211_FLAG_CHECK_NETDEV_UP = 0x08, VO80211_FLAG_NEED_WDEV = 0x10;
constexpr u8 VO80211_FLAG_NEED_NETDEV_UP = VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP;
constexpr u8 VO80211_FLAG_NEED_WDEV_UP = VO80211_FLAG_NEED_WDEV | VO80211_FLAG_CHECK_NETDEV_UP;

extern genl_family vo80211_fam;
extern genl_multicast_group vo80211_config_mcgrp, vo80211_scan_mcgrp, vo80211_regulatory_mcgrp, vo80211_mlme_mcgrp;

/* Validation of requests: the top level (maxattr 261) and the nested namespaces. */
extern const nla_policy *const vo80211_policy;
extern const nla_policy vo80211_key_policy[VO80211_KEY_MAX + 1];
extern const nla_policy vo80211_key_default_policy[VO80211_KEY_DEFAULT_TYPE_MAX + 1];
extern const nla_policy vo80211_rekey_policy[VO80211_REKEY_DATA_MAX + 1];
extern const nla_policy vo80211_match_policy[VO80211_SCHED_SCAN_MATCH_MAX + 1];
extern const nla_policy txq_params_policy[VO80211_TXQ_MAX + 1];
extern const nla_policy mntr_flags_policy[VO80211_MNTR_FLAG_MAX + 1];
extern const nla_policy sta_flags_policy[VO80211_STA_FLAG_MAX + 1];
extern const nla_policy reg_rule_policy[VO80211_REG_RULE_MAX + 1];
extern const nla_policy vo80211_meshconf_params_policy[VO80211_MESHCONF_MAX + 1];
extern const nla_policy vo80211_mesh_setup_params_policy[VO80211_MESH_SETUP_MAX + 1];
extern const nla_policy vo80211_txattr_policy[VO80211_TXRATE_MAX + 1];
extern const nla_policy vo80211_attr_cqm_policy[VO80211_CQM_MAX + 1];
extern const nla_policy vo80211_sta_wme_policy[VO80211_STA_WME_MAX + 1];

/*
 * Bytes a handler reads from attributes that validation lets through
 * shorter; vo80211_attr_short is true for a present attribute below that.
 */
constexpr int VO80211_MESH_NEXT_HOP_LEN = 6, VO80211_PMKID_LEN = 16, VO80211_BSSID_LEN = 6,
	      VO80211_STATUS_CODE_LEN = 2, VO80211_MESH_POWER_MODE_LEN = 4, VO80211_ALPHA2_LEN = 2;
inline bool vo80211_attr_short(const nlattr *a, int need) { return a && nla_len(a) < need; }

/* The wdev-id of an interface: wiphy index above, its identifier below. */
u64 vo80211_wdev_id(const wireless_dev *wdev);

/* What an internal error number becomes in a reply; every other value passes. */
int vo80211_user_errno(int err);

/* The device the attributes name, or an error pointer; cfg80211_mutex held. */
cfg80211_rdev *__cfg80211_rdev_from_attrs(net *netns, nlattr **attrs);

/*
 * The first step of an interface-based dump: *rdev with its mtx and RTNL
 * taken, *dev the net device (no reference). 0 or an error, nothing held.
 */
int vo80211_prepare_netdev_dump(skbuff *skb, netlink_callback *cb, cfg80211_rdev **rdev, net_device **dev);
void vo80211_finish_netdev_dump(cfg80211_rdev *rdev);

/* Starts a vo80211 message; its header or null. */
inline void *vo80211hdr_put(skbuff *skb, u32 portid, u32 seq, int flags, u8 cmd)
{
	return genlmsg_put(skb, portid, seq, &vo80211_fam, flags, cmd);
}

/* Interface and device messages, channels. */
int vo80211_send_wiphy(skbuff *msg, u32 portid, u32 seq, int flags, cfg80211_rdev *rdev);
int vo80211_send_iface(skbuff *msg, u32 portid, u32 seq, int flags, cfg80211_rdev *rdev, wireless_dev *wdev);
int vo80211_send_chandef(skbuff *msg, const chan_def *chandef);
int vo80211_msg_put_channel(skbuff *msg, const ieee80211_channel *chan);
int vo80211_put_iftypes(skbuff *msg, int attr, u16 ifmodes);
int vo80211_parse_chandef(cfg80211_rdev *rdev, genl_info *info, chan_def *chandef);
bool vo80211_parse_mcast_rate(cfg80211_rdev *rdev, int mcast_rate[3], int rateval);
int __vo80211_set_channel(cfg80211_rdev *rdev, wireless_dev *wdev, genl_info *info);

/* A key as a request gives it (old or nested form); 0 or an error. */
struct key_parse {
	key_params p;
	int idx;  /* -1: not given */
	int type; /* -1: not given */
	bool def, defmgmt;
	bool def_uni, def_multi;
};
int vo80211_parse_key(genl_info *info, key_parse *k);

/* Static keys of join-ibss and connect: a cached_keys record or an error pointer. */
struct cached_keys;
cached_keys *vo80211_parse_connkeys(cfg80211_rdev *rdev, nlattr *keys, bool *no_ht);

/* The station message (also the new-station event). */
int vo80211_send_station(skbuff *msg, u32 portid, u32 seq, int flags, cfg80211_rdev *rdev, net_device *dev,
			 const u8 *mac_addr, station_info *sinfo);

/* The operations of the table, in its order. */
#define VO80211_HANDLER(name) int name(skbuff *skb, genl_info *info)
#define VO80211_DUMPER(name) int name(skbuff *skb, netlink_callback *cb)
VO80211_HANDLER(vo80211_get_wiphy);
VO80211_DUMPER(vo80211_dump_wiphy);
VO80211_HANDLER(vo80211_set_wiphy);
VO80211_HANDLER(vo80211_get_interface);
VO80211_DUMPER(vo80211_dump_interface);
VO80211_HANDLER(vo80211_set_interface);
VO80211_HANDLER(vo80211_new_interface);
VO80211_HANDLER(vo80211_del_interface);
VO80211_HANDLER(vo80211_get_key);
VO80211_HANDLER(vo80211_set_key);
VO80211_HANDLER(vo80211_new_key);
VO80211_HANDLER(vo80211_del_key);
VO80211_HANDLER(vo80211_set_beacon);
VO80211_HANDLER(vo80211_start_ap);
VO80211_HANDLER(vo80211_stop_ap);
VO80211_HANDLER(vo80211_get_station);
VO80211_DUMPER(vo80211_dump_station);
VO80211_HANDLER(vo80211_set_station);
VO80211_HANDLER(vo80211_new_station);
VO80211_HANDLER(vo80211_del_station);
VO80211_HANDLER(vo80211_get_mpath);
VO80211_DUMPER(vo80211_dump_mpath);
VO80211_HANDLER(vo80211_set_mpath);
VO80211_HANDLER(vo80211_new_mpath);
VO80211_HANDLER(vo80211_del_mpath);
VO80211_HANDLER(vo80211_set_bss);
VO80211_HANDLER(vo80211_get_reg);
VO80211_HANDLER(vo80211_set_reg);
VO80211_HANDLER(vo80211_req_set_reg);
VO80211_HANDLER(vo80211_get_mesh_config);
VO80211_HANDLER(vo80211_update_mesh_config);
VO80211_HANDLER(vo80211_trigger_scan);
VO80211_DUMPER(vo80211_dump_scan);
VO80211_HANDLER(vo80211_start_sched_scan);
VO80211_HANDLER(vo80211_stop_sched_scan);
VO80211_HANDLER(vo80211_authenticate);
VO80211_HANDLER(vo80211_associate);
VO80211_HANDLER(vo80211_deauthenticate);
VO80211_HANDLER(vo80211_disassociate);
VO80211_HANDLER(vo80211_join_ibss);
VO80211_HANDLER(vo80211_leave_ibss);
VO80211_HANDLER(vo80211_connect);
VO80211_HANDLER(vo80211_disconnect);
VO80211_HANDLER(vo80211_wiphy_netns);
VO80211_DUMPER(vo80211_dump_survey);
VO80211_HANDLER(vo80211_setdel_pmksa);
VO80211_HANDLER(vo80211_flush_pmksa);
VO80211_HANDLER(vo80211_remain_on_channel);
VO80211_HANDLER(vo80211_cancel_remain_on_channel);
VO80211_HANDLER(vo80211_set_tx_bitrate_mask);
VO80211_HANDLER(vo80211_register_mgmt);
VO80211_HANDLER(vo80211_tx_mgmt);
VO80211_HANDLER(vo80211_tx_mgmt_cancel_wait);
VO80211_HANDLER(vo80211_set_power_save);
VO80211_HANDLER(vo80211_get_power_save);
VO80211_HANDLER(vo80211_set_cqm);
VO80211_HANDLER(vo80211_set_channel);
VO80211_HANDLER(vo80211_set_wds_peer);
VO80211_HANDLER(vo80211_join_mesh);
VO80211_HANDLER(vo80211_leave_mesh);
VO80211_HANDLER(vo80211_set_rekey_data);
VO80211_HANDLER(vo80211_tdls_mgmt);
VO80211_HANDLER(vo80211_tdls_oper);
VO80211_HANDLER(vo80211_register_unexpected_frame);
VO80211_HANDLER(vo80211_probe_client);
VO80211_HANDLER(vo80211_register_beacons);
VO80211_HANDLER(vo80211_set_noack_map);
VO80211_HANDLER(vo80211_start_p2p_device);
VO80211_HANDLER(vo80211_stop_p2p_device);
VO80211_HANDLER(vo80211_set_mcast_rate);
VO80211_HANDLER(vo80211_set_mac_acl);
VO80211_HANDLER(vo80211_start_radar_detection);
VO80211_HANDLER(vo80211_external_auth);
#undef VO80211_HANDLER
#undef VO80211_DUMPER
