/*
 * Stand-ins for what the other wireless rows build, until their branches
 * are merged: the registry's globals and lookups, channel definitions,
 * the regulatory core's calls, the MLME's socket release and the command
 * handlers of the AP, scan, connection and frame files. Each is the
 * smallest that lets vo80211 run; the real definitions replace them.
 */
#include "vo80211.h"
#include "core.h"
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>

#define PENDING __attribute__((weak))

PENDING DEFINE_MUTEX(cfg80211_mutex);
PENDING LIST_HEAD(cfg80211_rdev_list);
PENDING int cfg80211_rdev_list_generation;
PENDING const ieee80211_regdomain *cfg80211_regdomain;

PENDING cfg80211_rdev *cfg80211_rdev_by_wiphy_idx(int wiphy_idx)
{
	for (list_head *l = cfg80211_rdev_list.next; l != &cfg80211_rdev_list; l = l->next) {
		cfg80211_rdev *rdev = container_of(l, cfg80211_rdev, list);
		if (rdev->wiphy_idx == wiphy_idx)
			return rdev;
	}
	return nullptr;
}

PENDING int get_wiphy_idx(wiphy *wiphy) { return wiphy_to_dev(wiphy)->wiphy_idx; }

PENDING cfg80211_rdev *cfg80211_get_dev_from_ifindex(net *net, int ifindex)
{
	mutex_lock(&cfg80211_mutex);
	net_device *dev = dev_get_by_index(net, ifindex);
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(ERR_PTR(-ENODEV));
	if (dev) {
		if (dev->ieee80211_ptr) {
			rdev = wiphy_to_dev(dev->ieee80211_ptr->wiphy);
			mutex_lock(&rdev->mtx);
		}
		dev_put(dev);
	}
	mutex_unlock(&cfg80211_mutex);
	return rdev;
}

PENDING int cfg80211_dev_rename(cfg80211_rdev *rdev, const char *newname)
{
	return strcmp(newname, wiphy_name(&rdev->wiphy)) ? -EOPNOTSUPP : 0;
}

PENDING void cfg80211_stop_p2p_device(cfg80211_rdev *rdev, wireless_dev *wdev)
{
	if (!wdev->p2p_started)
		return;
	rdev->ops->stop_p2p_device(&rdev->wiphy, wdev);
	wdev->p2p_started = false;
	rdev->opencount--;
}

PENDING int cfg80211_can_use_iftype_chan(cfg80211_rdev *, wireless_dev *, u32, ieee80211_channel *, chan_mode, u8)
{
	return 0;
}

PENDING int cfg80211_change_iface(cfg80211_rdev *rdev, net_device *dev, u32 ntype, u32 *flags, vif_params *params)
{
	if (!rdev->ops->change_virtual_intf)
		return -EOPNOTSUPP;
	int err = rdev->ops->change_virtual_intf(&rdev->wiphy, dev, ntype, flags, params);
	if (!err)
		dev->ieee80211_ptr->iftype = ntype;
	return err;
}

PENDING int cfg80211_validate_key_settings(cfg80211_rdev *, key_params *params, int key_idx, bool, const u8 *)
{
	return key_idx > 5 || !params->cipher ? -EINVAL : 0;
}

PENDING u32 cfg80211_calculate_bitrate(const rate_info *rate)
{
	return rate->flags & (RATE_INFO_FLAGS_MCS | RATE_INFO_FLAGS_VHT_MCS) ? 0 : rate->legacy;
}

PENDING void cfg80211_chandef_create(chan_def *chandef, ieee80211_channel *chan, u32 chan_type)
{
	chandef->chan = chan;
	chandef->center_freq1 = chan->center_freq;
	chandef->center_freq2 = 0;
	switch (chan_type) {
	case VO80211_CHAN_NO_HT:
		chandef->width = VO80211_CHAN_WIDTH_20_NOHT;
		break;
	case VO80211_CHAN_HT20:
		chandef->width = VO80211_CHAN_WIDTH_20;
		break;
	case VO80211_CHAN_HT40PLUS:
		chandef->width = VO80211_CHAN_WIDTH_40;
		chandef->center_freq1 += 10;
		break;
	default:
		chandef->width = VO80211_CHAN_WIDTH_40;
		chandef->center_freq1 -= 10;
		break;
	}
}

PENDING bool cfg80211_chandef_valid(const chan_def *chandef)
{
	return chandef->chan && chandef->width <= VO80211_CHAN_WIDTH_160 && chandef->center_freq1;
}

PENDING bool cfg80211_chandef_usable(wiphy *, const chan_def *chandef, u32 prohibited_flags)
{
	return !(chandef->chan->flags & prohibited_flags);
}

PENDING bool cfg80211_reg_can_beacon(wiphy *, chan_def *chandef)
{
	return !(chandef->chan->flags & (IEEE80211_CHAN_DISABLED | IEEE80211_CHAN_PASSIVE_SCAN));
}

PENDING int cfg80211_set_monitor_channel(cfg80211_rdev *rdev, chan_def *chandef)
{
	if (!rdev->ops->set_monitor_channel)
		return -EOPNOTSUPP;
	return rdev->ops->set_monitor_channel(&rdev->wiphy, chandef);
}

PENDING int cfg80211_set_mesh_channel(cfg80211_rdev *rdev, wireless_dev *wdev, chan_def *chandef)
{
	if (!rdev->ops->set_mesh_channel)
		return -EOPNOTSUPP;
	return rdev->ops->set_mesh_channel(&rdev->wiphy, wdev->netdev, chandef);
}

PENDING bool reg_last_request_cell_base() { return false; }
PENDING bool reg_supported_dfs_region(u8 dfs_region) { return dfs_region >= 1 && dfs_region <= 3; }
PENDING int regulatory_hint_user(const char *, u32) { return 0; }

/* Installs the answer as it comes; the domain it replaces is freed when it was one of these. */
PENDING int set_regdom(const ieee80211_regdomain *rd)
{
	static const ieee80211_regdomain *installed;
	if (cfg80211_regdomain == installed)
		kfree(installed);
	cfg80211_regdomain = installed = rd;
	return 0;
}

PENDING void cfg80211_mlme_unregister_socket(wireless_dev *wdev, u32 nlpid)
{
	if (wdev->ap_unexpected_nlportid == nlpid)
		wdev->ap_unexpected_nlportid = 0;
}

#define PENDING_DOIT(name)                                                 \
	PENDING int name(skbuff *, genl_info *) { return -EOPNOTSUPP; }
#define PENDING_DUMPIT(name)                                               \
	PENDING int name(skbuff *, netlink_callback *) { return -EOPNOTSUPP; }
PENDING_DOIT(vo80211_set_beacon)
PENDING_DOIT(vo80211_start_ap)
PENDING_DOIT(vo80211_stop_ap)
PENDING_DOIT(vo80211_set_bss)
PENDING_DOIT(vo80211_get_mesh_config)
PENDING_DOIT(vo80211_update_mesh_config)
PENDING_DOIT(vo80211_trigger_scan)
PENDING_DUMPIT(vo80211_dump_scan)
PENDING_DOIT(vo80211_start_sched_scan)
PENDING_DOIT(vo80211_stop_sched_scan)
PENDING_DOIT(vo80211_authenticate)
PENDING_DOIT(vo80211_associate)
PENDING_DOIT(vo80211_deauthenticate)
PENDING_DOIT(vo80211_disassociate)
PENDING_DOIT(vo80211_join_ibss)
PENDING_DOIT(vo80211_leave_ibss)
PENDING_DOIT(vo80211_connect)
PENDING_DOIT(vo80211_disconnect)
PENDING_DUMPIT(vo80211_dump_survey)
PENDING_DOIT(vo80211_setdel_pmksa)
PENDING_DOIT(vo80211_flush_pmksa)
PENDING_DOIT(vo80211_remain_on_channel)
PENDING_DOIT(vo80211_cancel_remain_on_channel)
PENDING_DOIT(vo80211_set_tx_bitrate_mask)
PENDING_DOIT(vo80211_register_mgmt)
PENDING_DOIT(vo80211_tx_mgmt)
PENDING_DOIT(vo80211_tx_mgmt_cancel_wait)
PENDING_DOIT(vo80211_set_power_save)
PENDING_DOIT(vo80211_get_power_save)
PENDING_DOIT(vo80211_set_cqm)
PENDING_DOIT(vo80211_join_mesh)
PENDING_DOIT(vo80211_leave_mesh)
PENDING_DOIT(vo80211_set_rekey_data)
PENDING_DOIT(vo80211_tdls_mgmt)
PENDING_DOIT(vo80211_tdls_oper)
PENDING_DOIT(vo80211_register_unexpected_frame)
PENDING_DOIT(vo80211_probe_client)
PENDING_DOIT(vo80211_register_beacons)
PENDING_DOIT(vo80211_set_mac_acl)
PENDING_DOIT(vo80211_start_radar_detection)
PENDING_DOIT(vo80211_external_auth)

namespace {

/* The core's start registers the family; without it, register it here, once. */
int pending_vo80211_start()
{
	return vo80211_fam.attrbuf ? 0 : vo80211_init();
}

} // namespace

device_initcall(pending_vo80211_start, 250);
