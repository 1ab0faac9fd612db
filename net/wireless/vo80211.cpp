/*
 * The vo80211 family: its registration with four groups and seventy
 * operations, the frame around every request (device and interface
 * lookup, locks, the up check), the first and last step of the
 * interface-based dumps, and the clean-up when a netlink socket goes.
 *
 * The frame runs under genl_mutex, so the family's one attribute table is
 * shared by all requests; dumps parse into it only in their first pass.
 */
#include "vo80211.h"
#include "core.h"
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/netdevice.h>
#include <qarno/netlink.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>

// Connects generic netlink to the configuration handlers. For a request, vo80211_pre_doit finds
// the device, takes the locks and leaves pointers in info->user_ptr; the handler runs with them,
// and vo80211_post_doit releases what was taken. Interface-based dumps bracket each pass with
// vo80211_prepare_netdev_dump and vo80211_finish_netdev_dump instead. vo80211_init completes the
// family and operation table before registering them, and a notifier drops registrations tied to a
// netlink port when its socket closes.
genl_family vo80211_fam = {
	.id = GENL_ID_GENERATE,
	.hdrsize = 0,
	.name = VO80211_GENL_NAME,
	.version = VO80211_GENL_VERSION,
	.maxattr = VO80211_ATTR_MAX,
	.netnsok = true,
	.pre_doit = nullptr,
	.post_doit = nullptr,
	.attrbuf = nullptr,
	.ops_list = {},
	.family_list = {},
	.mcast_groups = {},
};

// The family pointer and id stay empty here and are filled in when vo80211_init registers the
// group, so nothing can be multicast to it before then.
genl_multicast_group vo80211_config_mcgrp = { .family = nullptr, .list = {}, .name = VO80211_MCGRP_CONFIG, .id = 0 };
genl_multicast_group vo80211_scan_mcgrp = { .family = nullptr, .list = {}, .name = VO80211_MCGRP_SCAN, .id = 0 };
genl_multicast_group vo80211_regulatory_mcgrp = { .family = nullptr, .list = {}, .name = VO80211_MCGRP_REGULATORY,
						  .id = 0 };
genl_multicast_group vo80211_mlme_mcgrp = { .family = nullptr, .list = {}, .name = VO80211_MCGRP_MLME, .id = 0 };

// Maps kernel-internal error codes to ones user space has names for. Codes down to -511 pass
// unchanged, as do 0 and positive values, so a dump's byte count survives the mapping. -ENOTSUPP,
// for example, becomes -EOPNOTSUPP.
int vo80211_user_errno(int err)
{
	if (err >= -511)
		return err;
	switch (-err) {
	case 521: /* bad handle */
		return -ESTALE;
	case ENOTSUPP:
		return -EOPNOTSUPP;
	case ERESTARTSYS:
	case ERESTARTNOINTR:
	case ERESTARTNOHAND:
	case ERESTART_RESTARTBLOCK:
		/* -EINTR would read as a started dump and the request would go unanswered. */
		return -EAGAIN;
	// An internal code without a closer match still reaches the caller as a failure.
	default:
		return -EIO;
	}
}

// Packs the wiphy index into the high half and the interface identifier into the low half: wiphy 2
// with identifier 1 gives 0x200000001. The two attribute lookups in this file split it the same
// way, so the layout must change in all three places together.
u64 vo80211_wdev_id(const wireless_dev *wdev)
{
	return (u64)wdev->identifier | ((u64)wiphy_to_dev(wdev->wiphy)->wiphy_idx << 32);
}

namespace {

/* Replies carry only the errors user programs know, whatever the driver said. */
template <int (*fn)(skbuff *, genl_info *)>
int doit_mapped(skbuff *skb, genl_info *info)
{
	// The handler is a template argument, so each one gets its own function with the plain
	// signature that the operation table needs, and no handler has to map its errors itself.
	return vo80211_user_errno(fn(skb, info));
}
template <int (*fn)(skbuff *, netlink_callback *)>
int dumpit_mapped(skbuff *skb, netlink_callback *cb)
{
	// A dump returns a positive length while it has more to send and 0 at its end; both pass
	// through unmapped.
	return vo80211_user_errno(fn(skb, cb));
}

/* The interface named by interface-index or wdev-id; cfg80211_mutex held. */
wireless_dev *__cfg80211_wdev_from_attrs(net *, nlattr **attrs)
{
	// Interfaces without a net_device have no interface index, so a wdev-id is the way to name
	// them. The result carries no reference: it is covered by cfg80211_mutex until the caller has
	// taken the device's own lock. Failure comes back as an error pointer, so test it with IS_ERR,
	// not against null.
	nlattr *ifidx_attr = attrs[VO80211_ATTR_INTERFACE_INDEX], *wdev_attr = attrs[VO80211_ATTR_WDEV_ID];
	if (!ifidx_attr && !wdev_attr)
		return static_cast<wireless_dev *>(ERR_PTR(-EINVAL));
	// -1 is a placeholder; the comparison below is skipped when the attribute is absent.
	int ifidx = ifidx_attr ? (int)nla_get_u32(ifidx_attr) : -1;
	u64 wdev_id = wdev_attr ? nla_get_u64(wdev_attr) : 0;
	// Undoes vo80211_wdev_id: 0x200000001 gives wiphy 2 and identifier 1.
	int wiphy_idx = (int)(wdev_id >> 32);
	u32 id = (u32)wdev_id;

	for (list_head *l = cfg80211_rdev_list.next; l != &cfg80211_rdev_list; l = l->next) {
		cfg80211_rdev *rdev = container_of(l, cfg80211_rdev, list);
		// Identifiers are compared within one wiphy, so a wdev-id rules out the other devices,
		// even if an interface index came with it.
		if (wdev_attr && rdev->wiphy_idx != wiphy_idx)
			continue;
		wireless_dev *result = nullptr;
		// Guards wdev_list during the walk. It nests inside cfg80211_mutex, and is released before
		// returning on both outcomes.
		mutex_lock(&rdev->devlist_mtx);
		for (list_head *w = rdev->wdev_list.next; w != &rdev->wdev_list; w = w->next) {
			wireless_dev *wdev = container_of(w, wireless_dev, list);
			// Either attribute is enough for a match, so with both present the first interface
			// that fits one of them is taken. netdev is tested first because it can be null.
			if ((ifidx_attr && wdev->netdev && wdev->netdev->ifindex == ifidx) ||
			    (wdev_attr && wdev->identifier == id)) {
				result = wdev;
				break;
			}
		}
		mutex_unlock(&rdev->devlist_mtx);
		if (result)
			return result;
	}
	return static_cast<wireless_dev *>(ERR_PTR(-ENODEV));
}

// Prepares a request according to the operation's internal flags. Locks are taken in the order
// rtnl, cfg80211_mutex, rdev->mtx. On success rdev->mtx and, if asked for, rtnl stay held for the
// handler, and vo80211_post_doit releases them; on failure everything is released here, because
// generic netlink does not call post_doit after a failed pre_doit.
int vo80211_pre_doit(genl_ops *ops, skbuff *, genl_info *info)
{
	bool rtnl = ops->internal_flags & VO80211_FLAG_NEED_RTNL;
	if (rtnl)
		rtnl_lock();
	// Operations on a whole wiphy return from this branch, so user_ptr[1] is not set for them, and
	// the interface flags below are not looked at.
	if (ops->internal_flags & VO80211_FLAG_NEED_WIPHY) {
		mutex_lock(&cfg80211_mutex);
		cfg80211_rdev *rdev = __cfg80211_rdev_from_attrs(&init_net, info->attrs);
		if (IS_ERR(rdev)) {
			mutex_unlock(&cfg80211_mutex);
			if (rtnl)
				rtnl_unlock();
			return (int)PTR_ERR(rdev);
		}
		// The device's lock is taken before the global one is dropped. With the two lines swapped,
		// the device could be unregistered in between and rdev would dangle.
		mutex_lock(&rdev->mtx);
		mutex_unlock(&cfg80211_mutex);
		info->user_ptr[0] = rdev;
		return 0;
	}
	// Operations such as the regulatory ones work without a device. Both user_ptr slots stay as
	// they came, and vo80211_post_doit relies on them being null.
	if (!(ops->internal_flags & (VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_WDEV)))
		return 0;

	int err;
	mutex_lock(&cfg80211_mutex);
	wireless_dev *wdev = __cfg80211_wdev_from_attrs(&init_net, info->attrs);
	if (IS_ERR(wdev)) {
		err = (int)PTR_ERR(wdev);
		goto fail;
	}
	{
		net_device *dev = wdev->netdev;
		cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
		// The slot holds a net_device or a wireless_dev depending on this flag. The handler and
		// vo80211_post_doit must cast according to the same flag, so an operation's flags and its
		// handler have to change together.
		if (ops->internal_flags & VO80211_FLAG_NEED_NETDEV) {
			// The interface exists but has no net_device, which a handler written for one could
			// not use.
			if (!dev) {
				err = -EINVAL;
				goto fail;
			}
			info->user_ptr[1] = dev;
		} else {
			info->user_ptr[1] = wdev;
		}
		// With a net_device, up means IFF_UP. A failed check goes to fail_slot, since the slot is
		// filled by now.
		if (dev) {
			if ((ops->internal_flags & VO80211_FLAG_CHECK_NETDEV_UP) && !(dev->flags & IFF_UP)) {
				err = -ENETDOWN;
				goto fail_slot;
			}
			// Keeps the net_device alive while the handler runs; vo80211_post_doit gives the
			// reference back. It is taken after the up check, so the failure paths have no
			// reference to drop.
			dev_hold(dev);
		} else if ((ops->internal_flags & VO80211_FLAG_CHECK_NETDEV_UP) && !wdev->p2p_started) {
			err = -ENETDOWN;
			goto fail_slot;
		}
		// Same hand-over as in the wiphy branch: rdev->mtx first, then the global lock goes.
		mutex_lock(&rdev->mtx);
		mutex_unlock(&cfg80211_mutex);
		info->user_ptr[0] = rdev;
		return 0;
	}
fail_slot:
	// No reference was taken for this pointer, so it must not stay where later code would take it
	// for a held one.
	info->user_ptr[1] = nullptr;
fail:
	// Reached with cfg80211_mutex held and rdev->mtx not yet taken.
	mutex_unlock(&cfg80211_mutex);
	if (rtnl)
		rtnl_unlock();
	return err;
}

// Undoes a successful vo80211_pre_doit: device lock, interface reference, then rtnl. It runs after
// the handler whether that succeeded or not, and the slots and flags alone tell it what to
// release.
void vo80211_post_doit(genl_ops *ops, skbuff *, genl_info *info)
{
	// Null for operations that asked for no device, in which case no device lock was taken.
	if (info->user_ptr[0])
		mutex_unlock(&static_cast<cfg80211_rdev *>(info->user_ptr[0])->mtx);
	if (info->user_ptr[1]) {
		// The slot is a wireless_dev for these operations and a net_device for the others; reading
		// it as the wrong type would drop a reference through a bogus pointer.
		if (ops->internal_flags & VO80211_FLAG_NEED_WDEV) {
			// The wireless_dev is dereferenced after the handler has run, so a handler that frees
			// it has to clear user_ptr[1] first.
			wireless_dev *wdev = static_cast<wireless_dev *>(info->user_ptr[1]);
			// vo80211_pre_doit took a reference just in this case, so an interface without a
			// net_device has none to return.
			if (wdev->netdev)
				dev_put(wdev->netdev);
		} else {
			dev_put(static_cast<net_device *>(info->user_ptr[1]));
		}
	}
	// Released last, as it was taken first.
	if (ops->internal_flags & VO80211_FLAG_NEED_RTNL)
		rtnl_unlock();
}

// Handlers enter the table through these wrappers, so an internal error code cannot slip out to
// user space from a newly added operation that uses them.
#define DO(fn) doit_mapped<fn>
#define DUMP(fn) dumpit_mapped<fn>
// Arguments are command, doit, dumpit, generic netlink flags and internal flags. The internal
// flags are cast to u8, so a new flag has to fit in eight bits or it would be cut off silently. An
// operation with a null doit, such as GET_SCAN, can be used as a dump only.
#define VO80211_OP(c, d, u, f, i)                                                                                \
	{                                                                                                        \
		.cmd = c, .internal_flags = (u8)(i), .flags = f, .policy = nullptr, .doit = d, .dumpit = u,      \
		.done = nullptr, .ops_list = {}                                                                  \
	}

/* In registration order; the policy is filled in at registration. */
constinit genl_ops vo80211_ops[] = {
	VO80211_OP(VO80211_CMD_GET_WIPHY, DO(vo80211_get_wiphy), DUMP(vo80211_dump_wiphy), 0, VO80211_FLAG_NEED_WIPHY),
	VO80211_OP(VO80211_CMD_SET_WIPHY, DO(vo80211_set_wiphy), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_GET_INTERFACE, DO(vo80211_get_interface), DUMP(vo80211_dump_interface), 0, VO80211_FLAG_NEED_WDEV),
	VO80211_OP(VO80211_CMD_SET_INTERFACE, DO(vo80211_set_interface), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_NEW_INTERFACE, DO(vo80211_new_interface), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_WIPHY | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_DEL_INTERFACE, DO(vo80211_del_interface), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_WDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_GET_KEY, DO(vo80211_get_key), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_KEY, DO(vo80211_set_key), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_NEW_KEY, DO(vo80211_new_key), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_DEL_KEY, DO(vo80211_del_key), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_BEACON, DO(vo80211_set_beacon), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_START_AP, DO(vo80211_start_ap), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_STOP_AP, DO(vo80211_stop_ap), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_GET_STATION, DO(vo80211_get_station), DUMP(vo80211_dump_station), 0, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_STATION, DO(vo80211_set_station), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_NEW_STATION, DO(vo80211_new_station), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_DEL_STATION, DO(vo80211_del_station), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_GET_MESH_PATH, DO(vo80211_get_mpath), DUMP(vo80211_dump_mpath), GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_MESH_PATH, DO(vo80211_set_mpath), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_NEW_MESH_PATH, DO(vo80211_new_mpath), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_DEL_MESH_PATH, DO(vo80211_del_mpath), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_BSS, DO(vo80211_set_bss), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_GET_REGULATORY, DO(vo80211_get_reg), nullptr, 0, 0),
	VO80211_OP(VO80211_CMD_SET_REGULATORY, DO(vo80211_set_reg), nullptr, GENL_ADMIN_PERM, 0),
	VO80211_OP(VO80211_CMD_REQUEST_SET_REGULATORY, DO(vo80211_req_set_reg), nullptr, GENL_ADMIN_PERM, 0),
	VO80211_OP(VO80211_CMD_GET_MESH_CONFIG, DO(vo80211_get_mesh_config), nullptr, 0, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_MESH_CONFIG, DO(vo80211_update_mesh_config), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_TRIGGER_SCAN, DO(vo80211_trigger_scan), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_WDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_GET_SCAN, nullptr, DUMP(vo80211_dump_scan), 0, 0),
	VO80211_OP(VO80211_CMD_START_SCHED_SCAN, DO(vo80211_start_sched_scan), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_STOP_SCHED_SCAN, DO(vo80211_stop_sched_scan), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_AUTHENTICATE, DO(vo80211_authenticate), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_ASSOCIATE, DO(vo80211_associate), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_DEAUTHENTICATE, DO(vo80211_deauthenticate), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_DISASSOCIATE, DO(vo80211_disassociate), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_JOIN_IBSS, DO(vo80211_join_ibss), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_LEAVE_IBSS, DO(vo80211_leave_ibss), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_CONNECT, DO(vo80211_connect), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_DISCONNECT, DO(vo80211_disconnect), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_WIPHY_NETNS, DO(vo80211_wiphy_netns), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_WIPHY | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_GET_SURVEY, nullptr, DUMP(vo80211_dump_survey), 0, 0),
	VO80211_OP(VO80211_CMD_SET_PMKSA, DO(vo80211_setdel_pmksa), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_DEL_PMKSA, DO(vo80211_setdel_pmksa), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_FLUSH_PMKSA, DO(vo80211_flush_pmksa), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_REMAIN_ON_CHANNEL, DO(vo80211_remain_on_channel), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_WDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_CANCEL_REMAIN_ON_CHANNEL, DO(vo80211_cancel_remain_on_channel), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_WDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_TX_BITRATE_MASK, DO(vo80211_set_tx_bitrate_mask), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_REGISTER_FRAME, DO(vo80211_register_mgmt), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_WDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_FRAME, DO(vo80211_tx_mgmt), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_WDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_FRAME_WAIT_CANCEL, DO(vo80211_tx_mgmt_cancel_wait), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_WDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_POWER_SAVE, DO(vo80211_set_power_save), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_GET_POWER_SAVE, DO(vo80211_get_power_save), nullptr, 0, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_CQM, DO(vo80211_set_cqm), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_CHANNEL, DO(vo80211_set_channel), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_WDS_PEER, DO(vo80211_set_wds_peer), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_JOIN_MESH, DO(vo80211_join_mesh), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_LEAVE_MESH, DO(vo80211_leave_mesh), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_REKEY_OFFLOAD, DO(vo80211_set_rekey_data), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_TDLS_MGMT, DO(vo80211_tdls_mgmt), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_TDLS_OPER, DO(vo80211_tdls_oper), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_UNEXPECTED_FRAME, DO(vo80211_register_unexpected_frame), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_PROBE_CLIENT, DO(vo80211_probe_client), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_REGISTER_BEACONS, DO(vo80211_register_beacons), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_WIPHY | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_NOACK_MAP, DO(vo80211_set_noack_map), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_START_P2P_DEVICE, DO(vo80211_start_p2p_device), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_WDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_STOP_P2P_DEVICE, DO(vo80211_stop_p2p_device), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_WDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_MULTICAST_RATE, DO(vo80211_set_mcast_rate), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_SET_MAC_ACL, DO(vo80211_set_mac_acl), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_RADAR_DETECT, DO(vo80211_start_radar_detection), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
	VO80211_OP(VO80211_CMD_EXTERNAL_AUTH, DO(vo80211_external_auth), nullptr, GENL_ADMIN_PERM, VO80211_FLAG_NEED_NETDEV | VO80211_FLAG_CHECK_NETDEV_UP | VO80211_FLAG_NEED_RTNL),
};
#undef DO
#undef DUMP
#undef VO80211_OP
// Catches an entry lost or added by accident at build time; a deliberate change to the table must
// update this number too.
static_assert(sizeof(vo80211_ops) / sizeof(vo80211_ops[0]) == 70);

// Runs when a netlink socket is released and removes what its port had registered on each device:
// the management frame registrations of the interfaces and a beacon registration. Without this,
// events would still be addressed to a port that is gone or that another program has since been
// given.
int vo80211_netlink_notify(notifier_block *, unsigned long state, void *_notify)
{
	auto *notify = static_cast<netlink_notify *>(_notify);
	/* Ports are per protocol: another protocol's socket with this port is not one of ours. */
	if (state != NETLINK_URELEASE || notify->protocol != NETLINK_GENERIC)
		return NOTIFY_DONE;
	u32 portid = (u32)notify->portid;
	// Covers the walk over the device and interface lists; no mutex is taken in this callback.
	rcu_read_lock();
	for (list_head *l = cfg80211_rdev_list.next; l != &cfg80211_rdev_list; l = l->next) {
		cfg80211_rdev *rdev = container_of(l, cfg80211_rdev, list);
		for (list_head *w = rdev->wdev_list.next; w != &rdev->wdev_list; w = w->next)
			cfg80211_mlme_unregister_socket(container_of(w, wireless_dev, list), portid);
		// Declared inside the loop body, so bottom halves are enabled again at the end of each
		// device's turn, not at the end of the function.
		guard<bh_disabled> g;
		for (list_head *b = rdev->beacon_registrations.next; b != &rdev->beacon_registrations; b = b->next) {
			beacon_registration *reg = container_of(b, beacon_registration, list);
			// Removes at most one registration per device. The break is needed as well as
			// sufficient: reg has been freed, and the loop step would read b->next from it.
			if (reg->nlportid == portid) {
				list_del(&reg->list);
				kfree(reg);
				break;
			}
		}
	}
	rcu_read_unlock();
	return NOTIFY_DONE;
}

// Registered as the last step of vo80211_init and removed as the first step of vo80211_exit, so
// the callback runs while the family is in place.
constinit notifier_block vo80211_netlink_notifier = {
	.notifier_call = vo80211_netlink_notify,
	.next = nullptr,
	.priority = 0,
};

} // namespace

// Finds the device from up to three attributes, which must agree where they resolve: wiphy 0
// together with an interface of wiphy 1 gives -EINVAL. No attribute at all is also -EINVAL, while
// attributes that lead to nothing give -ENODEV. No reference or lock is taken on the result, so
// vo80211_pre_doit calls this with cfg80211_mutex held and keeps it until it has rdev->mtx.
cfg80211_rdev *__cfg80211_rdev_from_attrs(net *netns, nlattr **attrs)
{
	nlattr *wiphy_attr = attrs[VO80211_ATTR_WIPHY_INDEX], *ifidx_attr = attrs[VO80211_ATTR_INTERFACE_INDEX],
	       *wdev_attr = attrs[VO80211_ATTR_WDEV_ID];
	if (!wiphy_attr && !ifidx_attr && !wdev_attr)
		return static_cast<cfg80211_rdev *>(ERR_PTR(-EINVAL));
	cfg80211_rdev *rdev = nullptr;
	// An unknown index leaves rdev null, and another attribute may still supply the device.
	if (wiphy_attr)
		rdev = cfg80211_rdev_by_wiphy_idx((int)nla_get_u32(wiphy_attr));
	if (wdev_attr) {
		u64 wdev_id = nla_get_u64(wdev_attr);
		// The high half of the id is the wiphy index, the low half the identifier searched for
		// below.
		cfg80211_rdev *tmp = cfg80211_rdev_by_wiphy_idx((int)(wdev_id >> 32));
		if (tmp) {
			bool found = false;
			// Protects wdev_list while it is searched; the interface itself is not kept, so the
			// lock can go right after.
			mutex_lock(&tmp->devlist_mtx);
			for (list_head *w = tmp->wdev_list.next; w != &tmp->wdev_list; w = w->next)
				if (container_of(w, wireless_dev, list)->identifier == (u32)wdev_id) {
					found = true;
					break;
				}
			mutex_unlock(&tmp->devlist_mtx);
			// The wiphy exists but has no such interface. If a wiphy index had already picked a
			// device, the next test turns this into -EINVAL; otherwise rdev becomes null.
			if (!found)
				tmp = nullptr;
			if (rdev && tmp != rdev)
				return static_cast<cfg80211_rdev *>(ERR_PTR(-EINVAL));
			rdev = tmp;
		}
	}
	if (ifidx_attr) {
		// Takes a reference, which is dropped as soon as the owning device has been read from it.
		net_device *netdev = dev_get_by_index(netns, (int)nla_get_u32(ifidx_attr));
		if (netdev) {
			cfg80211_rdev *tmp = netdev->ieee80211_ptr ? wiphy_to_dev(netdev->ieee80211_ptr->wiphy) : nullptr;
			dev_put(netdev);
			// The first half refuses an interface that is not wireless, the second one that
			// belongs to a different device than the earlier attributes named.
			if (!tmp || (rdev && tmp != rdev))
				return static_cast<cfg80211_rdev *>(ERR_PTR(-EINVAL));
			rdev = tmp;
		}
	}
	if (!rdev)
		return static_cast<cfg80211_rdev *>(ERR_PTR(-ENODEV));
	return rdev;
}

// Starts a pass of a dump over one interface. On success it returns with rtnl and the device's
// lock held, and the caller must finish with vo80211_finish_netdev_dump; on error neither is held
// and finish must not be called. cb->args[0] keeps the interface index between passes, so a dump
// handler has to store its own position in other slots.
int vo80211_prepare_netdev_dump(skbuff *, netlink_callback *cb, cfg80211_rdev **rdev, net_device **dev)
{
	int ifidx = (int)cb->args[0];
	// Zero marks the first pass; later passes skip the parsing and use the stored index.
	if (!ifidx) {
		// The message must at least hold the generic netlink header, because the parser starts
		// reading attributes right behind it.
		if ((int)cb->nlh->nlmsg_len < nlmsg_msg_size(GENL_HDRLEN))
			return -EINVAL;
		int err = nlmsg_parse(cb->nlh, GENL_HDRLEN, vo80211_fam.attrbuf, (int)vo80211_fam.maxattr,
				      vo80211_policy);
		if (err)
			return err;
		if (!vo80211_fam.attrbuf[VO80211_ATTR_INTERFACE_INDEX])
			return -EINVAL;
		ifidx = (int)nla_get_u32(vo80211_fam.attrbuf[VO80211_ATTR_INTERFACE_INDEX]);
		// Index 0 could not be told apart from a first pass, so it is refused before it is stored.
		if (!ifidx)
			return -EINVAL;
		cb->args[0] = ifidx;
	}
	// The locks are dropped between passes, so the interface is looked up afresh and may have gone
	// since the last one. The lookup takes no reference: *dev stays valid because rtnl is held,
	// and must not be used after the finish call.
	rtnl_lock();
	*dev = __dev_get_by_index(&init_net, ifidx);
	if (!*dev) {
		rtnl_unlock();
		return -ENODEV;
	}
	*rdev = cfg80211_get_dev_from_ifindex(&init_net, ifidx);
	// On this path *rdev holds an error pointer, so callers must go by the return value before
	// touching it.
	if (IS_ERR(*rdev)) {
		rtnl_unlock();
		return (int)PTR_ERR(*rdev);
	}
	return 0;
}

// Releases in the reverse order of vo80211_prepare_netdev_dump, with the device's lock going
// before rtnl. Call it once for each successful prepare, also when the pass itself ran into an
// error.
void vo80211_finish_netdev_dump(cfg80211_rdev *rdev)
{
	cfg80211_unlock_rdev(rdev);
	rtnl_unlock();
}

// Brings the family up in the order hooks and policy, family with its operations, multicast
// groups, notifier. Returns 0 or the first error, with the earlier steps undone.
int vo80211_init()
{
	// Set before registration, because requests can arrive as soon as the family is known and
	// would otherwise reach handlers without a device or locks.
	vo80211_fam.pre_doit = vo80211_pre_doit;
	vo80211_fam.post_doit = vo80211_post_doit;
	for (auto &op : vo80211_ops)
		op.policy = vo80211_policy;
	// If this fails nothing has been registered yet, so there is nothing to undo.
	int err = genl_register_family_with_ops(&vo80211_fam, vo80211_ops, sizeof(vo80211_ops) / sizeof(vo80211_ops[0]));
	if (err)
		return err;
	genl_multicast_group *groups[] = { &vo80211_config_mcgrp, &vo80211_scan_mcgrp, &vo80211_regulatory_mcgrp,
					   &vo80211_mlme_mcgrp };
	for (genl_multicast_group *grp : groups) {
		// A group belongs to a registered family, so this cannot move ahead of the registration
		// above.
		err = genl_register_mc_group(&vo80211_fam, grp);
		if (err)
			goto err_out;
	}
	err = netlink_register_notifier(&vo80211_netlink_notifier);
	if (err)
		goto err_out;
	return 0;
err_out:
	// Unregistering the family also removes the groups registered so far, so the loop needs no
	// unwinding of its own. The notifier is not in place on either path that leads here.
	genl_unregister_family(&vo80211_fam);
	return err;
}

// Reverse of vo80211_init. The notifier goes first, so a socket closing during teardown no longer
// calls into this code.
void vo80211_exit()
{
	netlink_unregister_notifier(&vo80211_netlink_notifier);
	genl_unregister_family(&vo80211_fam);
}
