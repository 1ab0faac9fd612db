/*
 * The registry of wireless devices. A driver allocates a wiphy with
 * wiphy_new (one zero-filled block: the registry record, the wiphy, the
 * driver's area), fills it and registers it; the registry names it phyN,
 * makes it a device of class "ieee80211", hooks it to an RF-kill switch,
 * tells the regulatory core, and lists it. The network-device notifier
 * gives each wireless net device its per-interface state and tears down
 * scans, connections, IBSS, mesh and AP operation as an interface goes
 * down. Driver events handled in process context run on the ordered
 * workqueue "cfg80211", one item at a time.
 *
 * Life of a device: allocated -> registered ("registered" set) ->
 * unregistered -> freed by the class release of its last reference. Life
 * of an interface: registered (5) -> up (1) -> going down (9) -> down (2,
 * cleanup pending) -> unregistered (6); a quick down/up pair cancels the
 * pending cleanup and does its accounting at once.
 */
#include "core.h"

#include <net/net_namespace.h>
#include <net/rfkill.h>
#include <qarno/etherdevice.h>
#include <qarno/ethtool.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/moduleparam.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/rtnetlink.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>

// Keeps the list of registered devices and turns network-device events into per-interface setup,
// teardown and counting. Locks nest as rtnl, cfg80211_mutex, the device's mtx, devlist_mtx,
// sched_scan_mtx, then the interface's mtx; a path may skip some but must keep the order. The
// field opencount ties the halves together: bringing an interface up raises it, the deferred
// cleanup after a down lowers it and wakes dev_wait, and wiphy_unregister sleeps there until it
// reaches zero. The device list changes only under cfg80211_mutex.
DEFINE_MUTEX(cfg80211_mutex);
LIST_HEAD(cfg80211_rdev_list);
// Moves on when a device is registered or unregistered, so a reader can compare values to learn
// that the list changed between two looks.
int cfg80211_rdev_list_generation;
workqueue *cfg80211_wq;

// Counts up under cfg80211_mutex; the index of a freed device is not handed out again.
static int wiphy_counter; /* [C] the next index */

/* Private flag of a wireless net device that may not be bridged, and of a bridge port. */
constexpr unsigned int IFF_DONT_BRIDGE = 0x800, IFF_BRIDGE_PORT = 0x4000;

device_type wiphy_type = { .name = "wlan" };

// Takes no lock and no reference: the caller holds cfg80211_mutex for the walk and for as long as
// it relies on the result.
cfg80211_rdev *cfg80211_rdev_by_wiphy_idx(int wiphy_idx)
{
	cfg80211_rdev *rdev;
	list_for_each_entry(rdev, &cfg80211_rdev_list, list)
		if (rdev->wiphy_idx == wiphy_idx)
			return rdev;
	return nullptr;
}

int get_wiphy_idx(wiphy *wiphy) { return wiphy_to_dev(wiphy)->wiphy_idx; }

wiphy *wiphy_idx_to_wiphy(int wiphy_idx)
{
	cfg80211_rdev *rdev = cfg80211_rdev_by_wiphy_idx(wiphy_idx);
	return rdev ? &rdev->wiphy : nullptr;
}

// Never returns null: failure is ERR_PTR(-ENODEV), both for an unknown index and for a device that
// is not wireless. On success rdev->mtx is held and the caller must release it.
cfg80211_rdev *cfg80211_get_dev_from_ifindex(net *net, int ifindex)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(ERR_PTR(-ENODEV));
	mutex_lock(&cfg80211_mutex);
	net_device *dev = dev_get_by_index(net, ifindex);
	if (dev) {
		if (dev->ieee80211_ptr) {
			rdev = wiphy_to_dev(dev->ieee80211_ptr->wiphy);
			// Taken before cfg80211_mutex is dropped. wiphy_unregister needs both to get through,
			// so the device cannot be unregistered between lookup and lock.
			mutex_lock(&rdev->mtx);
		}
		dev_put(dev);
	}
	mutex_unlock(&cfg80211_mutex);
	return rdev;
}

int cfg80211_dev_rename(cfg80211_rdev *rdev, const char *newname)
{
	// taken stays -1 unless the scan reaches %n, and -1 as a size_t matches no length, so a
	// partial match is not mistaken for a full one.
	int wiphy_idx, taken = -1;
	size_t len = strlen(newname);
	/* A name of the form phyN is the index's own: another index may not take it. */
	if (sscanf(newname, "phy%d%n", &wiphy_idx, &taken) == 1 && size_t(taken) == len &&
	    wiphy_idx != rdev->wiphy_idx) {
		int digits = 1;
		for (int n = wiphy_idx; n >= 10; n /= 10)
			digits++;
		// Only the canonical spelling is reserved. For device 3, "phy7" has length 4 = 3 + 1 digit
		// and is refused, while "phy07" has length 5 and passes this test.
		if (wiphy_idx >= 0 && len == size_t(3 + digits))
			return -EINVAL;
	}
	// Renaming to the current name succeeds without an event.
	if (strcmp(newname, dev_name(&rdev->wiphy.dev)) == 0)
		return 0;
	cfg80211_rdev *other;
	list_for_each_entry(other, &cfg80211_rdev_list, list)
		if (strcmp(newname, dev_name(&other->wiphy.dev)) == 0)
			return -EINVAL;
	int result = device_rename(&rdev->wiphy.dev, newname);
	if (result)
		return result;
	/* The switch is named after the device; short of memory it keeps the old name. */
	rfkill_set_name(rdev->rfkill, newname);
	// Sent after the rename, so the event is built from a record that already has the new name.
	vo80211_notify_dev_rename(rdev);
	return 0;
}

int cfg80211_switch_netns(cfg80211_rdev *rdev, net *net)
{
	if (!(rdev->wiphy.flags & WIPHY_FLAG_NETNS_OK))
		return -EOPNOTSUPP;
	wireless_dev *wdev;
	int err = 0;
	list_for_each_entry(wdev, &rdev->wdev_list, list) {
		// An interface without a net device has nothing to move.
		if (!wdev->netdev)
			continue;
		// The flag pins a net device to its namespace, so it is lifted just for the move.
		// wdev_on_register sets it so that interfaces move together with their wiphy.
		wdev->netdev->features &= ~NETIF_F_NETNS_LOCAL;
		err = dev_change_net_namespace(wdev->netdev, net, "wlan%d");
		if (err)
			break;
		wdev->netdev->features |= NETIF_F_NETNS_LOCAL;
	}
	if (err) {
		/* Back, newest move first, to the namespace they came from: this system has one. */
		for (wdev = list_entry(wdev->list.prev, wireless_dev, list); &wdev->list != &rdev->wdev_list;
		     wdev = list_entry(wdev->list.prev, wireless_dev, list)) {
			if (!wdev->netdev)
				continue;
			wdev->netdev->features &= ~NETIF_F_NETNS_LOCAL;
			WARN_ON(dev_change_net_namespace(wdev->netdev, &init_net, "wlan%d"));
			wdev->netdev->features |= NETIF_F_NETNS_LOCAL;
		}
		return err;
	}
	WARN_ON(device_rename(&rdev->wiphy.dev, dev_name(&rdev->wiphy.dev)));
	return 0;
}

// Needs no test for the driver's method: wiphy_rfkill_start_polling installs this callback only
// when the method exists.
static void cfg80211_rfkill_poll(rfkill *, void *data)
{
	auto *rdev = static_cast<cfg80211_rdev *>(data);
	rdev->ops->poll_rfkill(&rdev->wiphy);
}

// The caller holds devlist_mtx for opencount and sched_scan_mtx for scan_req. A repeated call is
// harmless to the count, as p2p_started is already false.
void cfg80211_stop_p2p_device(cfg80211_rdev *rdev, wireless_dev *wdev)
{
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_P2P_DEVICE))
		return;
	if (!wdev->p2p_started)
		return;
	rdev->ops->stop_p2p_device(&rdev->wiphy, wdev);
	wdev->p2p_started = false;
	rdev->opencount--;
	if (rdev->scan_req && rdev->scan_req->wdev == wdev) {
		bool busy = work_busy(&rdev->scan_done_wk);
		/* The record is freed only when the scan-done work will see it. */
		rdev->scan_req->aborted = true;
		___cfg80211_scan_done(rdev, !busy);
		// The driver is expected to have ended its scan inside stop_p2p_device, which would have
		// left the scan-done work busy; if it did not, the scan is finished here with a warning.
		WARN_ON(!busy);
	}
}

static void cfg80211_close_all(cfg80211_rdev *rdev)
{
	wireless_dev *wdev;
	rtnl_lock();
	list_for_each_entry(wdev, &rdev->wdev_list, list) {
		if (wdev->netdev) {
			// Closing raises the going-down and down events, whose handler takes sched_scan_mtx
			// itself, so neither mutex may be held here.
			dev_close(wdev->netdev);
			continue;
		}
		mutex_lock(&rdev->devlist_mtx);
		mutex_lock(&rdev->sched_scan_mtx);
		// A P2P device has no net device and gets no such events, so it is stopped directly.
		cfg80211_stop_p2p_device(rdev, wdev);
		mutex_unlock(&rdev->sched_scan_mtx);
		mutex_unlock(&rdev->devlist_mtx);
	}
	rtnl_unlock();
}

// Unblocking does nothing: interfaces closed by a block stay down until someone brings them up.
int cfg80211_rfkill_set_block(void *data, bool blocked)
{
	if (!blocked)
		return 0;
	cfg80211_close_all(static_cast<cfg80211_rdev *>(data));
	return 0;
}

static void cfg80211_rfkill_sync_work(work_item *work)
{
	cfg80211_rdev *rdev = container_of(work, cfg80211_rdev, rfkill_sync);
	// The switch is read again when the work runs, as it may have been unblocked since the report;
	// then the interfaces stay up.
	if (rfkill_blocked(rdev->rfkill))
		cfg80211_close_all(rdev);
}

void cfg80211_event_work(work_item *work)
{
	cfg80211_rdev *rdev = container_of(work, cfg80211_rdev, event_work);
	rtnl_lock();
	mutex_lock(&rdev->mtx);
	cfg80211_process_rdev_events(rdev);
	mutex_unlock(&rdev->mtx);
	rtnl_unlock();
}

// Returns null on failure. The caller gets the wiphy inside the record and still has to fill in
// bands and interface modes before wiphy_register.
wiphy *wiphy_new(const cfg80211_ops *ops, int sizeof_priv)
{
	// Each method that sets something up needs the one that undoes it, because teardown calls the
	// latter. A mismatch only warns; the allocation goes on.
	WARN_ON(ops->add_key && (!ops->del_key || !ops->set_default_key));
	WARN_ON(ops->auth && (!ops->assoc || !ops->deauth || !ops->disassoc));
	WARN_ON(ops->connect && !ops->disconnect);
	WARN_ON(ops->join_ibss && !ops->leave_ibss);
	WARN_ON(ops->add_virtual_intf && !ops->del_virtual_intf);
	WARN_ON(ops->add_station && !ops->del_station);
	WARN_ON(ops->add_mpath && !ops->del_mpath);
	WARN_ON(ops->join_mesh && !ops->leave_mesh);

	if (sizeof_priv < 0)
		return nullptr;
	// Zero filling matters: opencount, the running counts, scan_req and the registered flag all
	// start from it.
	auto *rdev = static_cast<cfg80211_rdev *>(kmalloc(sizeof(cfg80211_rdev) + sizeof_priv, GFP_KERNEL | __GFP_ZERO));
	if (!rdev)
		return nullptr;
	rdev->ops = ops;

	mutex_lock(&cfg80211_mutex);
	rdev->wiphy_idx = wiphy_counter++;
	if (rdev->wiphy_idx < 0) {
		// Undoing the step keeps the counter negative, so later calls are refused too.
		wiphy_counter--;
		mutex_unlock(&cfg80211_mutex);
		// Freed directly because the embedded device is not initialised yet; the failures further
		// down must use put_device instead.
		kfree(rdev);
		return nullptr;
	}
	mutex_unlock(&cfg80211_mutex);

	__mutex_init(&rdev->mtx, "&rdev->mtx", nullptr);
	__mutex_init(&rdev->devlist_mtx, "&rdev->devlist_mtx", nullptr);
	__mutex_init(&rdev->sched_scan_mtx, "&rdev->sched_scan_mtx", nullptr);
	INIT_LIST_HEAD(&rdev->list);
	INIT_LIST_HEAD(&rdev->wdev_list);
	INIT_LIST_HEAD(&rdev->beacon_registrations);
	INIT_LIST_HEAD(&rdev->bss_list);
	rdev->bss_tree = RB_ROOT;
	// Work items are set up now rather than at registration, since cfg80211_dev_free cancels
	// rfkill_sync even for a device that was never registered.
	INIT_WORK(&rdev->scan_done_wk, __cfg80211_scan_done);
	INIT_WORK(&rdev->sched_scan_results_wk, __cfg80211_sched_scan_results);
	INIT_WORK(&rdev->conn_work, cfg80211_conn_work);
	INIT_WORK(&rdev->event_work, cfg80211_event_work);
	INIT_WORK(&rdev->rfkill_sync, cfg80211_rfkill_sync_work);
	INIT_DELAYED_WORK(&rdev->dfs_update_channels_wk, cfg80211_dfs_channels_update_work);
	init_waitqueue_head(&rdev->dev_wait);

	rdev->wiphy.wext = &cfg80211_wext_handler;

	/* From here on the class release frees the record. */
	device_initialize(&rdev->wiphy.dev);
	rdev->wiphy.dev.cls = &ieee80211_class;
	if (dev_set_name(&rdev->wiphy.dev, "phy%d", rdev->wiphy_idx)) {
		// The record is released with rfkill still null, which cfg80211_dev_free allows for.
		put_device(&rdev->wiphy.dev);
		return nullptr;
	}

	rdev->rfkill_ops.set_block = cfg80211_rfkill_set_block;
	// The record is passed as the callback data, which is what set_block and the poll callback
	// cast back.
	rdev->rfkill = rfkill_alloc(dev_name(&rdev->wiphy.dev), &rdev->wiphy.dev, RFKILL_TYPE_WLAN,
				    &rdev->rfkill_ops, rdev);
	if (!rdev->rfkill) {
		put_device(&rdev->wiphy.dev);
		return nullptr;
	}

	rdev->wiphy.retry_short = 7;
	rdev->wiphy.retry_long = 4;
	// The largest u32 exceeds any frame length, so neither fragmentation nor RTS starts until a
	// threshold is set.
	rdev->wiphy.frag_threshold = ~0u;
	rdev->wiphy.rts_threshold = ~0u;
	rdev->wiphy.coverage_class = 0;
	rdev->wiphy.flags |= WIPHY_FLAG_PS_ON_BY_DEFAULT;
	rdev->wiphy.features = WIPHY_FEATURE_SCAN_FLUSH;
	return &rdev->wiphy;
}

/* The checks of one interface combination; false with a warning at the first that fails. */
static bool wiphy_combination_ok(const wiphy *wiphy, const iface_combination *c)
{
	// A limit on a single interface says nothing, unless the entry is there to declare radar
	// detection widths.
	if (WARN_ON(c->max_interfaces < 2 && !c->radar_detect_widths))
		return false;
	if (WARN_ON(!c->num_different_channels))
		return false;
	if (WARN_ON(c->num_different_channels > 10))
		return false;
	if (WARN_ON(c->radar_detect_widths && c->num_different_channels > 1))
		return false;
	if (WARN_ON(!c->n_limits))
		return false;
	u16 all_iftypes = 0;
	u32 cnt = 0;
	for (int j = 0; j < c->n_limits; j++) {
		u16 types = c->limits[j].types;
		// An interface type may appear in one limit only; in two, it would be unclear which
		// maximum applies.
		if (WARN_ON(all_iftypes & types))
			return false;
		all_iftypes |= types;
		if (WARN_ON(!c->limits[j].max))
			return false;
		if (WARN_ON(types & wiphy->software_iftypes))
			return false;
		if (WARN_ON((types & (1 << VO80211_IFTYPE_P2P_DEVICE)) && c->limits[j].max > 1))
			return false;
		cnt += c->limits[j].max;
		if (WARN_ON((wiphy->interface_modes & types) != types))
			return false;
	}
	// The limits together must allow the promised total: maxima of 1 and 2 give cnt 3, so
	// max_interfaces of 4 is refused.
	if (WARN_ON(cnt < c->max_interfaces))
		return false;
	return true;
}

// The checks come before device_add, so a refusal there has nothing to unregister, though some
// wiphy fields may already be adjusted. Once the device is added, each failure undoes the steps
// taken so far.
int wiphy_register(wiphy *wiphy)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);

	if (WARN_ON(wiphy->ap_sme_capa && !(wiphy->flags & WIPHY_FLAG_HAVE_AP_SME)))
		return -EINVAL;
	if (WARN_ON(wiphy->addresses && !wiphy->n_addresses))
		return -EINVAL;
	// A permanent address set by the driver must agree with the first list entry, which is then
	// copied over it.
	if (WARN_ON(wiphy->addresses && !is_zero_ether_addr(wiphy->perm_addr) &&
		    memcmp(wiphy->perm_addr, wiphy->addresses[0].addr, ETH_ALEN)))
		return -EINVAL;
	if (WARN_ON(wiphy->max_acl_mac_addrs &&
		    (!(wiphy->flags & WIPHY_FLAG_HAVE_AP_SME) || !rdev->ops->set_mac_acl)))
		return -EINVAL;
	if (wiphy->addresses)
		memcpy(wiphy->perm_addr, wiphy->addresses[0].addr, ETH_ALEN);

	WARN_ON(!wiphy->interface_modes);
	// Keeps bits 1 to 10; others are dropped with a warning instead of failing. This precedes the
	// combination checks, which compare their types with the result.
	u16 ifmodes = wiphy->interface_modes & 0x7fe;
	if (WARN_ON(ifmodes != wiphy->interface_modes))
		wiphy->interface_modes = ifmodes;

	for (int i = 0; i < wiphy->n_iface_combinations; i++)
		if (!wiphy_combination_ok(wiphy, &wiphy->iface_combinations[i]))
			return -EINVAL;

	bool have_band = false;
	for (int band = 0; band < IEEE80211_NUM_BANDS; band++) {
		supported_band *sband = wiphy->bands[band];
		if (!sband)
			continue;
		sband->band = ieee80211_band(band);
		if (WARN_ON(!sband->n_channels))
			return -EINVAL;
		// Only the 60 GHz band may come without a bitrate table.
		if (WARN_ON(band != IEEE80211_BAND_60GHZ && !sband->n_bitrates))
			return -EINVAL;
		// Clearing the width bit in the driver's own table makes cfg80211_chandef_usable refuse 40
		// MHz channels in this band.
		if (cfg80211_disable_40mhz_24ghz && band == IEEE80211_BAND_2GHZ && sband->ht_cap.ht_supported)
			sband->ht_cap.cap &= ~(IEEE80211_HT_CAP_SUP_WIDTH_20_40 | IEEE80211_HT_CAP_SGI_40);
		/* Rate masks are 32-bit words. */
		if (WARN_ON(sband->n_bitrates > 32))
			return -EINVAL;
		for (int i = 0; i < sband->n_channels; i++) {
			ieee80211_channel *ch = &sband->channels[i];
			// Keeps what the driver declared, since the working flags and power can be changed
			// later by regulatory rules.
			ch->orig_flags = ch->flags;
			ch->orig_mag = 0x7fffffff;
			ch->orig_mpwr = ch->max_power;
			ch->band = ieee80211_band(band);
		}
		have_band = true;
	}
	// A wiphy with no band at all could not use any channel.
	if (WARN_ON(!have_band))
		return -EINVAL;

	ieee80211_set_bitrate_flags(wiphy);

	// Held from device_add to the list insertion, so a lookup under this mutex finds the device
	// only when it is fully entered.
	mutex_lock(&cfg80211_mutex);
	int res = device_add(&rdev->wiphy.dev);
	if (res) {
		mutex_unlock(&cfg80211_mutex);
		return res;
	}
	wiphy_regulatory_register(wiphy);
	list_add(&rdev->list, &cfg80211_rdev_list);
	cfg80211_rdev_list_generation++;
	// A driver with its own rules announces them itself: the event names the driver as initiator
	// and carries "99" in place of a country code.
	if (wiphy->flags & WIPHY_FLAG_CUSTOM_REGULATORY) {
		reg_request request = {};
		request.wiphy_idx = get_wiphy_idx(wiphy);
		request.initiator = REGDOM_SET_BY_DRIVER;
		request.alpha2[0] = '9';
		request.alpha2[1] = '9';
		vo80211_send_reg_change_event(&request);
	}
	mutex_unlock(&cfg80211_mutex);

	// Called without cfg80211_mutex because the block callback takes the rtnl lock, and
	// cfg80211_pernet_exit takes that lock before this mutex.
	res = rfkill_register(rdev->rfkill);
	if (res) {
		device_del(&rdev->wiphy.dev);
		mutex_lock(&cfg80211_mutex);
		list_del(&rdev->list);
		wiphy_regulatory_deregister(wiphy);
		mutex_unlock(&cfg80211_mutex);
		return res;
	}

	rtnl_lock();
	// Set last, once every step that can fail has succeeded.
	rdev->wiphy.registered = true;
	rtnl_unlock();
	return 0;
}

// Does nothing when the driver has no poll method.
void wiphy_rfkill_start_polling(wiphy *wiphy)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	if (!rdev->ops->poll_rfkill)
		return;
	rdev->rfkill_ops.poll = cfg80211_rfkill_poll;
	rfkill_resume_polling(rdev->rfkill);
}

void wiphy_rfkill_stop_polling(wiphy *wiphy) { rfkill_pause_polling(wiphy_to_dev(wiphy)->rfkill); }

// The condition wiphy_unregister waits for; the lock pairs with the changes made by the up and
// cleanup paths.
static bool rdev_all_closed(cfg80211_rdev *rdev)
{
	mutex_lock(&rdev->devlist_mtx);
	bool closed = rdev->opencount == 0;
	mutex_unlock(&rdev->devlist_mtx);
	return closed;
}

// Mask and pattern are freed as separate blocks, and the tcp part may be absent. The caller clears
// its pointer.
static void free_wowlan(cfg80211_wowlan *wow)
{
	for (int i = 0; i < wow->n_patterns; i++) {
		kfree(wow->patterns[i].mask);
		kfree(wow->patterns[i].pattern);
	}
	kfree(wow->patterns);
	if (wow->tcp && wow->tcp->sock)
		sock_release(wow->tcp->sock);
	kfree(wow->tcp);
	kfree(wow);
}

void wiphy_unregister(wiphy *wiphy)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);

	rtnl_lock();
	rdev->wiphy.registered = false;
	rtnl_unlock();

	// The switch goes before the wait, so it no longer asks for interfaces to be closed while the
	// device is being dismantled.
	rfkill_unregister(rdev->rfkill);

	mutex_lock(&cfg80211_mutex);
	DEFINE_WAIT(wait);
	for (;;) {
		// The task queues itself before testing, so a wake-up from wdev_cleanup_work that falls
		// between the test and schedule() is not lost. The cleanup does not take cfg80211_mutex,
		// so holding it here does not block the wake-up.
		prepare_to_wait(&rdev->dev_wait, &wait, TASK_UNINTERRUPTIBLE);
		if (rdev_all_closed(rdev))
			break;
		schedule();
	}
	finish_wait(&rdev->dev_wait, &wait);

	mutex_lock(&rdev->devlist_mtx);
	/* Drivers remove their interfaces first; one left here is the driver's bug. */
	WARN_ON(!list_empty(&rdev->wdev_list));
	mutex_unlock(&rdev->devlist_mtx);

	list_del(&rdev->list);
	// Waits for readers that walk with preemption off and may still be on the entry just removed.
	synchronize_sched();

	/* A configuration call in progress finishes first. */
	mutex_lock(&rdev->mtx);
	mutex_unlock(&rdev->mtx);

	wiphy_regulatory_deregister(wiphy);
	cfg80211_rdev_list_generation++;
	device_del(&rdev->wiphy.dev);
	mutex_unlock(&cfg80211_mutex);

	// Done after cfg80211_mutex is released: the event work takes the rtnl lock, whose holder may
	// itself be waiting for that mutex, so flushing under it could deadlock. A flush lets queued
	// work finish, while a cancel drops it.
	flush_work(&rdev->scan_done_wk);
	cancel_work_sync(&rdev->conn_work);
	flush_work(&rdev->event_work);
	cancel_delayed_work_sync(&rdev->dfs_update_channels_wk);

	if (rdev->wowlan) {
		// The driver stops using wake-up before the configuration is freed.
		if (rdev->ops->set_wakeup)
			rdev->ops->set_wakeup(&rdev->wiphy, false);
		free_wowlan(rdev->wowlan);
		rdev->wowlan = nullptr;
	}
}

void cfg80211_dev_free(cfg80211_rdev *rdev)
{
	/* A switch report just before the driver let go still has the sync queued on the record. */
	cancel_work_sync(&rdev->rfkill_sync);
	if (rdev->rfkill)
		rfkill_destroy(rdev->rfkill);
	beacon_registration *reg, *treg;
	list_for_each_entry_safe(reg, treg, &rdev->beacon_registrations, list) {
		list_del(&reg->list);
		kfree(reg);
	}
	// Gives back the list's hold on each entry; the walk keeps the next one in hand because the
	// current one may be freed.
	cfg80211_internal_bss *scan, *tmp;
	list_for_each_entry_safe(scan, tmp, &rdev->bss_list, list)
		cfg80211_put_bss(&rdev->wiphy, &scan->pub);
	// Takes the wiphy and the driver's private area with it, as they share the block.
	kfree(rdev);
}

// Drops one reference; the record lives on while someone else holds another.
void wiphy_free(wiphy *wiphy) { put_device(&wiphy->dev); }

void wiphy_rfkill_set_hw_state(wiphy *wiphy, bool blocked)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	// Closing interfaces sleeps on the rtnl lock, so it is left to the work and the caller need
	// not be able to sleep.
	if (rfkill_set_hw_state(rdev->rfkill, blocked))
		schedule_work(&rdev->rfkill_sync);
}

// For interfaces without a net device; the others leave through the unregister event. Both mutexes
// are taken because cfg80211_stop_p2p_device relies on them.
void cfg80211_unregister_wdev(wireless_dev *wdev)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	ASSERT_RTNL();
	if (WARN_ON(wdev->netdev))
		return;
	mutex_lock(&rdev->devlist_mtx);
	mutex_lock(&rdev->sched_scan_mtx);
	list_del(&wdev->list);
	rdev->devlist_generation++;
	switch (wdev->iftype) {
	case VO80211_IFTYPE_P2P_DEVICE:
		cfg80211_stop_p2p_device(rdev, wdev);
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
	mutex_unlock(&rdev->sched_scan_mtx);
	mutex_unlock(&rdev->devlist_mtx);
}

// Takes +1 or -1. The type must be the same at up and down, or the monitor count drifts from the
// total that cfg80211_set_monitor_channel compares it with.
void cfg80211_update_iface_num(cfg80211_rdev *rdev, u32 iftype, int num)
{
	ASSERT_RTNL();
	rdev->num_running_ifaces += num;
	if (iftype == VO80211_IFTYPE_MONITOR)
		rdev->num_running_monitor_ifaces += num;
}

// Second half of a down, run on the workqueue. It drops the count and the device reference that
// NETDEV_DOWN left in its charge.
static void wdev_cleanup_work(work_item *work)
{
	wireless_dev *wdev = container_of(work, wireless_dev, cleanup_work);
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);

	mutex_lock(&rdev->sched_scan_mtx);
	// The scan should have ended when the interface closed; one still attached is reported as
	// aborted, so it does not keep pointing at this interface.
	if (WARN_ON(rdev->scan_req && rdev->scan_req->wdev == wdev)) {
		rdev->scan_req->aborted = true;
		___cfg80211_scan_done(rdev, true);
	}
	if (WARN_ON(rdev->sched_scan_req && rdev->sched_scan_req->dev == wdev->netdev))
		__cfg80211_stop_sched_scan(rdev, false);
	mutex_unlock(&rdev->sched_scan_mtx);

	mutex_lock(&rdev->devlist_mtx);
	rdev->opencount--;
	mutex_unlock(&rdev->devlist_mtx);
	wake_up(&rdev->dev_wait);
	// Comes last, because the net device may go away with this reference.
	dev_put(wdev->netdev);
}

static void wdev_on_register(cfg80211_rdev *rdev, wireless_dev *wdev, net_device *dev)
{
	__mutex_init(&wdev->mtx, "&wdev->mtx", nullptr);
	INIT_WORK(&wdev->cleanup_work, wdev_cleanup_work);
	INIT_LIST_HEAD(&wdev->event_list);
	INIT_LIST_HEAD(&wdev->mgmt_registrations);

	mutex_lock(&rdev->devlist_mtx);
	// Starts at 1, as the record was zero-filled, and is not reused when an interface goes.
	wdev->identifier = ++rdev->wdev_id;
	list_add(&wdev->list, &rdev->wdev_list);
	rdev->devlist_generation++;
	dev->features |= NETIF_F_NETNS_LOCAL;
	if (sysfs_create_link(&dev->dev.kobj, &rdev->wiphy.dev.kobj, "phy80211"))
		pr_err("cfg80211: failed to add phy80211 symlink to netdev!\n");
	wdev->netdev = dev;
	wdev->sme_state = CFG80211_SME_IDLE;
	mutex_unlock(&rdev->devlist_mtx);

	// Zero is a valid key index, so -1 stands for no default key.
	wdev->wext.default_key = -1;
	wdev->wext.default_mgmt_key = -1;
	wdev->wext.connect.auth_type = VO80211_AUTHTYPE_AUTOMATIC;
	wdev->ps = rdev->wiphy.flags & WIPHY_FLAG_PS_ON_BY_DEFAULT;
	wdev->ps_timeout = -1;
	netdev_set_default_ethtool_ops(dev, &cfg80211_ethtool_ops);
	// A station's ordinary three-address frames cannot carry a bridged host's address beside its
	// own, so bridging is barred unless four-address mode is on.
	if ((wdev->iftype == VO80211_IFTYPE_STATION || wdev->iftype == VO80211_IFTYPE_P2P_CLIENT ||
	     wdev->iftype == VO80211_IFTYPE_ADHOC) &&
	    !wdev->use_4addr)
		dev->priv_flags |= IFF_DONT_BRIDGE;
}

// Runs while the interface is still up, so the driver can still send its farewell frames. It must
// be entered without wdev->mtx, which cfg80211_stop_ap takes itself.
static void wdev_going_down(cfg80211_rdev *rdev, wireless_dev *wdev, net_device *dev)
{
	switch (wdev->iftype) {
	case VO80211_IFTYPE_ADHOC:
		cfg80211_leave_ibss(rdev, dev, true);
		break;
	case VO80211_IFTYPE_P2P_CLIENT:
	case VO80211_IFTYPE_STATION:
		mutex_lock(&rdev->sched_scan_mtx);
		__cfg80211_stop_sched_scan(rdev, false);
		mutex_unlock(&rdev->sched_scan_mtx);

		mutex_lock(&wdev->mtx);
		kfree(wdev->wext.ie);
		// Pointer and length are cleared together so that a later connect does not read the freed
		// element.
		wdev->wext.ie = nullptr;
		wdev->wext.ie_len = 0;
		wdev->wext.connect.auth_type = VO80211_AUTHTYPE_AUTOMATIC;
		__cfg80211_disconnect(rdev, dev, WLAN_REASON_DEAUTH_LEAVING, true);
		cfg80211_mlme_down(rdev, dev);
		mutex_unlock(&wdev->mtx);
		break;
	case VO80211_IFTYPE_AP:
	/* A group owner is an access point: left running, the driver would beacon for a closed interface. */
	case VO80211_IFTYPE_P2P_GO:
		cfg80211_stop_ap(rdev, dev);
		break;
	case VO80211_IFTYPE_MESH_POINT:
		cfg80211_leave_mesh(rdev, dev);
		break;
	default:
		break;
	}
	// Done for every type and whatever the driver returned, so cfg80211_get_chan_state stops
	// seeing a beaconing access point.
	wdev->beacon_interval = 0;
}

static void wdev_up(cfg80211_rdev *rdev, wireless_dev *wdev, net_device *dev)
{
	// Must precede the locks below, since a cleanup already running needs some of them and is
	// waited for. Cancelling pending work means doing its accounting: opencount 1 falls to 0 here
	// and returns to 1 below. If the work has already run, the count is already right.
	if (cancel_work_sync(&wdev->cleanup_work)) {
		mutex_lock(&rdev->devlist_mtx);
		rdev->opencount--;
		mutex_unlock(&rdev->devlist_mtx);
		dev_put(dev);
	}
	cfg80211_update_iface_num(rdev, wdev->iftype, 1);
	// Both legacy join and connect calls run with all four mutexes held, taken outermost first.
	mutex_lock(&rdev->mtx);
	mutex_lock(&rdev->devlist_mtx);
	mutex_lock(&rdev->sched_scan_mtx);
	mutex_lock(&wdev->mtx);
	switch (wdev->iftype) {
	case VO80211_IFTYPE_ADHOC:
		cfg80211_ibss_wext_join(rdev, wdev);
		break;
	case VO80211_IFTYPE_STATION:
		cfg80211_mgd_wext_connect(rdev, wdev);
		break;
	default:
		break;
	}
	mutex_unlock(&wdev->mtx);
	mutex_unlock(&rdev->sched_scan_mtx);
	rdev->opencount++;
	mutex_unlock(&rdev->devlist_mtx);
	mutex_unlock(&rdev->mtx);

	if ((wdev->iftype == VO80211_IFTYPE_STATION || wdev->iftype == VO80211_IFTYPE_P2P_CLIENT) &&
	    rdev->ops->set_power_mgmt &&
	    rdev->ops->set_power_mgmt(wdev->wiphy, dev, wdev->ps, wdev->ps_timeout))
		/* The driver cannot; the flag says what runs. */
		wdev->ps = false;
}

static void wdev_on_unregister(cfg80211_rdev *rdev, wireless_dev *wdev, net_device *dev)
{
	mutex_lock(&rdev->devlist_mtx);
	/* The event may come twice: only a listed interface is taken off. */
	if (!list_empty(&wdev->list)) {
		sysfs_remove_link(&dev->dev.kobj, "phy80211");
		list_del(&wdev->list);
		rdev->devlist_generation++;
		cfg80211_mlme_purge_registrations(wdev);
		kfree(wdev->wext.keys);
		wdev->wext.keys = nullptr;
	}
	mutex_unlock(&rdev->devlist_mtx);
	// Readers that may still stand on this entry finish before its links are rewritten.
	synchronize_sched();
	// An empty list head is what makes a second unregister event skip the removal above.
	INIT_LIST_HEAD(&wdev->list);
	// Events still queued for the interface are handled now, as it is about to go away.
	cfg80211_process_wdev_events(wdev);
}

static int cfg80211_netdev_notifier_call(notifier_block *, unsigned long state, void *ptr)
{
	auto *dev = static_cast<net_device *>(ptr);
	wireless_dev *wdev = dev->ieee80211_ptr;
	// Net devices without wireless state pass through here too and are ignored.
	if (!wdev)
		return NOTIFY_DONE;
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	WARN_ON(wdev->iftype == VO80211_IFTYPE_UNSPECIFIED);

	switch (state) {
	case NETDEV_POST_INIT:
		dev->dev.type = &wiphy_type;
		break;
	case NETDEV_REGISTER:
		wdev_on_register(rdev, wdev, dev);
		break;
	case NETDEV_GOING_DOWN:
		wdev_going_down(rdev, wdev, dev);
		break;
	case NETDEV_DOWN:
		cfg80211_update_iface_num(rdev, wdev->iftype, -1);
		// Keeps the net device alive until the cleanup work, or wdev_up on cancelling it, gives
		// the reference back.
		dev_hold(dev);
		queue_work(cfg80211_wq, &wdev->cleanup_work);
		break;
	case NETDEV_UP:
		wdev_up(rdev, wdev, dev);
		break;
	case NETDEV_UNREGISTER:
		wdev_on_unregister(rdev, wdev, dev);
		break;
	// The one event that can refuse: the error is handed back through the notifier and the
	// interface stays down. Type, switch and interface combination are checked in that order.
	case NETDEV_PRE_UP: {
		if (!(wdev->wiphy->interface_modes & (1 << wdev->iftype)))
			return notifier_from_errno(-EOPNOTSUPP);
		if (rfkill_blocked(rdev->rfkill))
			return notifier_from_errno(-ERFKILL);
		mutex_lock(&rdev->devlist_mtx);
		int ret = cfg80211_can_add_interface(rdev, wdev->iftype);
		mutex_unlock(&rdev->devlist_mtx);
		if (ret)
			return notifier_from_errno(ret);
		break;
	}
	default:
		break;
	}
	return NOTIFY_DONE;
}

/* A namespace going away hands its devices back to the initial one; this system has only that one. */
void cfg80211_pernet_exit(net *)
{
	// The rtnl lock is needed to move net devices, and it goes outside cfg80211_mutex.
	rtnl_lock();
	mutex_lock(&cfg80211_mutex);
	cfg80211_rdev *rdev;
	list_for_each_entry(rdev, &cfg80211_rdev_list, list)
		if (rdev->wiphy.flags & WIPHY_FLAG_NETNS_OK)
			WARN_ON(cfg80211_switch_netns(rdev, &init_net));
	mutex_unlock(&cfg80211_mutex);
	rtnl_unlock();
}

static pernet_operations cfg80211_pernet_ops = { .list = LIST_HEAD_INIT(cfg80211_pernet_ops.list),
						  .init = nullptr, .exit = cfg80211_pernet_exit, .exit_batch = nullptr,
						  .id = nullptr, .size = 0 };

static notifier_block cfg80211_netdev_notifier = { .notifier_call = cfg80211_netdev_notifier_call, .next = nullptr,
						   .priority = 0 };

// Each step that fails jumps to the label that undoes the ones before it, newest first; a new step
// needs its label in the matching place.
static int cfg80211_init()
{
	int err = register_pernet_device(&cfg80211_pernet_ops);
	if (err)
		return err;
	err = wiphy_sysfs_init();
	if (err)
		goto out_fail_sysfs;
	err = register_netdevice_notifier(&cfg80211_netdev_notifier);
	if (err)
		goto out_fail_notifier;
	err = vo80211_init();
	if (err)
		goto out_fail_vo80211;
	err = regulatory_init();
	if (err)
		goto out_fail_reg;
	// The limit of one active item on an unbound queue is what makes the work run in order.
	cfg80211_wq = alloc_workqueue("cfg80211", WQ_UNBOUND | WQ_MEM_RECLAIM, 1);
	if (!cfg80211_wq) {
		err = -ENOMEM;
		goto out_fail_wq;
	}
	return 0;

out_fail_wq:
	regulatory_exit();
out_fail_reg:
	vo80211_exit();
out_fail_vo80211:
	unregister_netdevice_notifier(&cfg80211_netdev_notifier);
out_fail_notifier:
	wiphy_sysfs_exit();
out_fail_sysfs:
	unregister_pernet_device(&cfg80211_pernet_ops);
	return err;
}
subsys_initcall(cfg80211_init, 074);

void cfg80211_exit()
{
	vo80211_exit();
	unregister_netdevice_notifier(&cfg80211_netdev_notifier);
	wiphy_sysfs_exit();
	regulatory_exit();
	unregister_pernet_device(&cfg80211_pernet_ops);
	// Goes after the notifier, which queues cleanup work on it.
	destroy_workqueue(cfg80211_wq);
}
