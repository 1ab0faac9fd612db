/*
 * The BSS table and scans. A device keeps the BSSs its driver reported in
 * a list (oldest first) and a tree ordered by cmp_bss, both under the BSS
 * lock (bottom halves off). An entry lives while it is listed or
 * referenced; a listed one expires 30 s after its last update unless a
 * connection holds it. Probe responses of a network whose beacons hide the
 * SSID join the beacon entry's hidden group: they share its beacon element
 * set, so each new beacon reaches them all, and each member holds a
 * reference on the beacon entry. Element sets are shared by pointer and
 * freed after a grace period, since the scan result writer reads them
 * outside the lock.
 *
 * A device has one active scan and one scheduled scan at most, both under
 * sched_scan_mtx; the driver finishes a scan with cfg80211_scan_done and
 * the ordered "cfg80211" workqueue does the rest.
 */
#include "core.h"
#include "wext-compat.h"

#include <net/iw_handler.h>

#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

enum bss_compare_mode {
	BSS_CMP_REGULAR,
	BSS_CMP_HIDE_ZLEN, /* equal to a beacon entry whose SSID is empty */
	BSS_CMP_HIDE_NUL,  /* equal to a beacon entry whose SSID is all zero bytes */
};

void free_ies_later(const bss_element_set *ies)
{
	/* A callback below 4096 is the offset of the head in a block to free. */
	if (ies)
		call_rcu_sched(&const_cast<bss_element_set *>(ies)->rcu_head,
			       reinterpret_cast<void (*)(rcu_callback *)>(__builtin_offsetof(bss_element_set, rcu_head)));
}

void bss_free(cfg80211_internal_bss *bss)
{
	if (WARN_ON(bss->hold))
		return;
	/* A group member's beacon set is its beacon entry's. */
	if (!bss->pub.hidden_beacon_bss)
		free_ies_later(bss->pub.beacon_ies);
	free_ies_later(bss->pub.proberesp_ies);
	if (!list_empty(&bss->hidden_list))
		list_del(&bss->hidden_list);
	kfree(bss);
}

void bss_ref_get(cfg80211_internal_bss *bss)
{
	bss->refcount++;
	if (bss->pub.hidden_beacon_bss)
		bss_from_pub(bss->pub.hidden_beacon_bss)->refcount++;
}

void bss_ref_put(cfg80211_internal_bss *bss)
{
	if (bss->pub.hidden_beacon_bss) {
		cfg80211_internal_bss *hbss = bss_from_pub(bss->pub.hidden_beacon_bss);
		if (--hbss->refcount == 0)
			bss_free(hbss);
	}
	if (--bss->refcount == 0)
		bss_free(bss);
}

const u8 *find_ie_in(const bss_element_set *ies, u8 eid)
{
	return ies ? cfg80211_find_ie(eid, ies->data, ies->len) : nullptr;
}

/* An element's length byte, then body bytes: b's length minus a's, then the bytes. */
int cmp_ies(const u8 *a, const u8 *b)
{
	if (a[1] != b[1])
		return b[1] - a[1];
	return memcmp(a + 2, b + 2, a[1]);
}

int cmp_bss(const cfg80211_bss *a, const cfg80211_bss *b, bss_compare_mode mode)
{
	if (a->channel != b->channel)
		return b->channel->center_freq - a->channel->center_freq;
	const bss_element_set *a_ies = a->ies, *b_ies = b->ies;
	if (!a_ies)
		return -1;
	if (!b_ies)
		return 1;
	constexpr u16 sta_bss = WLAN_CAPABILITY_ESS | WLAN_CAPABILITY_IBSS;
	if (!(a->capability & sta_bss) && !(b->capability & sta_bss)) {
		const u8 *id_a = find_ie_in(a_ies, WLAN_EID_MESH_ID), *id_b = find_ie_in(b_ies, WLAN_EID_MESH_ID);
		const u8 *cfg_a = find_ie_in(a_ies, WLAN_EID_MESH_CONFIG),
			 *cfg_b = find_ie_in(b_ies, WLAN_EID_MESH_CONFIG);
		if (id_a && id_b && cfg_a && cfg_b) {
			int r = cmp_ies(id_a, id_b);
			return r ? r : cmp_ies(cfg_a, cfg_b);
		}
	}
	int r = memcmp(a->bssid, b->bssid, ETH_ALEN);
	if (r)
		return r;
	const u8 *ie1 = find_ie_in(a_ies, WLAN_EID_SSID), *ie2 = find_ie_in(b_ies, WLAN_EID_SSID);
	if (!ie1 && !ie2)
		return 0;
	if (!ie1)
		return -1;
	if (!ie2)
		return 1;
	switch (mode) {
	case BSS_CMP_HIDE_ZLEN:
		return ie2[1];
	case BSS_CMP_HIDE_NUL:
		if (ie1[1] != ie2[1])
			return ie2[1] - ie1[1];
		for (int i = 0; i < ie2[1]; i++)
			if (ie2[i + 2])
				return -1;
		return 0;
	default:
		return cmp_ies(ie1, ie2);
	}
}

cfg80211_internal_bss *rb_find_bss(cfg80211_rdev *rdev, const cfg80211_internal_bss *res,
				   bss_compare_mode mode)
{
	rb_node *n = rdev->bss_tree.node;
	while (n) {
		cfg80211_internal_bss *bss = rb_entry(n, cfg80211_internal_bss, rbn);
		int r = cmp_bss(&res->pub, &bss->pub, mode);
		if (r == 0)
			return bss;
		n = r < 0 ? n->left : n->right;
	}
	return nullptr;
}

void rb_insert_bss(cfg80211_rdev *rdev, cfg80211_internal_bss *bss)
{
	rb_node **p = &rdev->bss_tree.node, *parent = nullptr;
	while (*p) {
		parent = *p;
		cfg80211_internal_bss *tbss = rb_entry(parent, cfg80211_internal_bss, rbn);
		int cmp = cmp_bss(&bss->pub, &tbss->pub, BSS_CMP_REGULAR);
		if (WARN_ON(!cmp))
			return; /* the caller searched first: cannot be */
		p = cmp < 0 ? &(*p)->left : &(*p)->right;
	}
	rb_link_node(&bss->rbn, parent, p);
	rb_insert_color(&bss->rbn, &rdev->bss_tree);
}

bool bss_matches(const cfg80211_bss *a, const u8 *bssid, const u8 *ssid, size_t ssid_len)
{
	if (bssid && !ether_addr_equal(a->bssid, bssid))
		return false;
	if (!ssid)
		return true;
	const u8 *ie = find_ie_in(a->ies, WLAN_EID_SSID);
	return ie && ie[1] == ssid_len && memcmp(ie + 2, ssid, ssid_len) == 0;
}

/*
 * A beacon whose SSID is empty or all zero bytes hides the network: the
 * probe responses already listed for the same BSSID and channel whose SSID
 * has the hidden one's length (any length for an empty one) join its group.
 */
void combine_hidden(cfg80211_rdev *rdev, cfg80211_internal_bss *nbss)
{
	const u8 *ie = find_ie_in(nbss->pub.beacon_ies, WLAN_EID_SSID);
	if (!ie)
		return;
	int ssidlen = ie[1];
	for (int i = 0; i < ssidlen; i++)
		if (ie[i + 2])
			return;
	cfg80211_internal_bss *bss;
	list_for_each_entry(bss, &rdev->bss_list, list)
	{
		if (!ether_addr_equal(bss->pub.bssid, nbss->pub.bssid) || bss->pub.channel != nbss->pub.channel)
			continue;
		if (bss->pub.beacon_ies)
			continue;
		const u8 *sie = find_ie_in(bss->pub.ies, WLAN_EID_SSID);
		if (!sie || (ssidlen && sie[1] != ssidlen))
			continue;
		if (WARN_ON_ONCE(bss->pub.hidden_beacon_bss))
			continue;
		if (WARN_ON_ONCE(!list_empty(&bss->hidden_list)))
			list_del(&bss->hidden_list);
		list_add(&bss->hidden_list, &nbss->hidden_list);
		bss->pub.hidden_beacon_bss = &nbss->pub;
		nbss->refcount += bss->refcount;
		bss->pub.beacon_ies = nbss->pub.beacon_ies;
	}
}

/* A report's own sets, never published. */
void drop_report(cfg80211_internal_bss *tmp)
{
	kfree(tmp->pub.beacon_ies);
	kfree(tmp->pub.proberesp_ies);
}

/* Merges a report into the table; the result is referenced. BSS lock held. */
cfg80211_internal_bss *bss_update_locked(cfg80211_rdev *rdev, cfg80211_internal_bss *tmp)
{
	cfg80211_internal_bss *found = rb_find_bss(rdev, tmp, BSS_CMP_REGULAR);
	if (found) {
		if (tmp->pub.proberesp_ies) {
			const bss_element_set *old = found->pub.proberesp_ies;
			found->pub.proberesp_ies = tmp->pub.proberesp_ies;
			found->pub.ies = tmp->pub.proberesp_ies;
			free_ies_later(old);
		} else if (tmp->pub.beacon_ies) {
			if (found->pub.hidden_beacon_bss && !list_empty(&found->hidden_list)) {
				/* A member's beacon set is its group's: this beacon is not its own. */
				drop_report(tmp);
				return nullptr;
			}
			const bss_element_set *old = found->pub.beacon_ies;
			found->pub.beacon_ies = tmp->pub.beacon_ies;
			if (found->pub.ies == old)
				found->pub.ies = tmp->pub.beacon_ies;
			cfg80211_internal_bss *bss;
			list_for_each_entry(bss, &found->hidden_list, hidden_list)
			{
				WARN_ON(bss->pub.beacon_ies != old);
				bss->pub.beacon_ies = tmp->pub.beacon_ies;
			}
			free_ies_later(old);
		}
		found->pub.beacon_interval = tmp->pub.beacon_interval;
		found->pub.signal = tmp->pub.signal;
		found->pub.capability = tmp->pub.capability;
		found->ts = tmp->ts;
	} else {
		cfg80211_internal_bss *nbss = static_cast<cfg80211_internal_bss *>(
			kmalloc(sizeof(*nbss) + rdev->wiphy.bss_priv_size, GFP_ATOMIC | __GFP_ZERO));
		if (!nbss) {
			drop_report(tmp);
			return nullptr;
		}
		memcpy(nbss, tmp, sizeof(*nbss));
		nbss->refcount = 1;
		INIT_LIST_HEAD(&nbss->hidden_list);
		if (tmp->pub.proberesp_ies) {
			cfg80211_internal_bss *hidden = rb_find_bss(rdev, tmp, BSS_CMP_HIDE_ZLEN);
			if (!hidden)
				hidden = rb_find_bss(rdev, tmp, BSS_CMP_HIDE_NUL);
			if (hidden) {
				nbss->pub.hidden_beacon_bss = &hidden->pub;
				list_add(&nbss->hidden_list, &hidden->hidden_list);
				hidden->refcount++;
				nbss->pub.beacon_ies = hidden->pub.beacon_ies;
			}
		} else {
			if (WARN_ON(!tmp->pub.beacon_ies)) {
				kfree(nbss);
				return nullptr;
			}
			combine_hidden(rdev, nbss);
		}
		list_add_tail(&nbss->list, &rdev->bss_list);
		rb_insert_bss(rdev, nbss);
		found = nbss;
	}
	rdev->bss_generation++;
	bss_ref_get(found);
	return found;
}

cfg80211_internal_bss *cfg80211_bss_update(cfg80211_rdev *rdev, cfg80211_internal_bss *tmp)
{
	if (WARN_ON(!tmp->pub.channel) || WARN_ON(!tmp->pub.ies))
		return nullptr;
	tmp->ts = jiffies;
	guard<bh_disabled> g;
	return bss_update_locked(rdev, tmp);
}

/* The channel a report names in its elements, or the one it came in on; NULL drops it. */
ieee80211_channel *bss_channel(wiphy *wiphy, const u8 *ie, size_t ielen, ieee80211_channel *channel)
{
	int channel_number = -1;
	const u8 *tmp = cfg80211_find_ie(WLAN_EID_DS_PARAMS, ie, ielen);
	if (tmp && tmp[1] == 1) {
		channel_number = tmp[2];
	} else {
		tmp = cfg80211_find_ie(WLAN_EID_HT_OPERATION, ie, ielen);
		if (tmp && tmp[1] >= 22)
			channel_number = tmp[2];
	}
	if (channel_number < 0)
		return channel;
	int freq = ieee80211_channel_to_frequency(channel_number, channel->band);
	ieee80211_channel *alt = ieee80211_get_channel(wiphy, freq);
	if (!alt || (alt->flags & IEEE80211_CHAN_DISABLED))
		return nullptr;
	return alt;
}

bool signal_ok(wiphy *wiphy, s32 signal)
{
	return !(wiphy->signal_type == CFG80211_SIGNAL_TYPE_UNSPEC && (signal < 0 || signal > 100));
}

cfg80211_bss *inform_tmp(wiphy *wiphy, cfg80211_internal_bss *tmp, gfp_t gfp)
{
	cfg80211_internal_bss *res = cfg80211_bss_update(wiphy_to_dev(wiphy), tmp);
	if (!res)
		return nullptr;
	if (res->pub.capability & WLAN_CAPABILITY_ESS)
		regulatory_hint_found_beacon(wiphy, res->pub.channel, gfp);
	return &res->pub;
}

bss_element_set *new_ies(u64 tsf, const u8 *ie, size_t ielen, gfp_t gfp)
{
	auto *ies = static_cast<bss_element_set *>(kmalloc(sizeof(bss_element_set) + ielen, gfp));
	if (!ies)
		return nullptr;
	ies->tsf = tsf;
	ies->len = int(ielen);
	memcpy(ies->data, ie, ielen);
	return ies;
}

} // namespace

const u8 *cfg80211_find_ie(u8 eid, const u8 *ies, int len)
{
	/* An element needs its two header bytes; the one asked for, its whole body too. */
	while (len >= 2) {
		if (ies[0] == eid)
			return len >= 2 + ies[1] ? ies : nullptr;
		len -= ies[1] + 2;
		ies += ies[1] + 2;
	}
	return nullptr;
}

const u8 *cfg80211_find_vendor_ie(unsigned int oui, u8 oui_type, const u8 *ies, int len)
{
	const u8 *end = ies + len;
	while (ies < end) {
		const u8 *pos = cfg80211_find_ie(WLAN_EID_VENDOR_SPECIFIC, ies, int(end - ies));
		if (!pos)
			return nullptr;
		ies = pos + 2 + pos[1];
		if (pos[1] < 6)
			continue;
		if (oui == unsigned(pos[2] << 16 | pos[3] << 8 | pos[4]) && oui_type == pos[5])
			return pos;
	}
	return nullptr;
}

void __cfg80211_bss_expire(cfg80211_rdev *rdev, unsigned long expire_time)
{
	bool expired = false;
	cfg80211_internal_bss *bss, *tmp;
	list_for_each_entry_safe(bss, tmp, &rdev->bss_list, list)
	{
		if (bss->hold || !time_after(expire_time, bss->ts))
			continue;
		if (__cfg80211_unlink_bss(rdev, bss))
			expired = true;
	}
	if (expired)
		rdev->bss_generation++;
}

void cfg80211_bss_expire(cfg80211_rdev *rdev) { __cfg80211_bss_expire(rdev, jiffies - IEEE80211_SCAN_RESULT_EXPIRE); }

void cfg80211_bss_age(cfg80211_rdev *rdev, unsigned long age_secs)
{
	unsigned long age_jiffies = msecs_to_jiffies(age_secs * MSEC_PER_SEC);
	guard<bh_disabled> g;
	cfg80211_internal_bss *bss;
	list_for_each_entry(bss, &rdev->bss_list, list)
		bss->ts -= age_jiffies;
}

bool __cfg80211_unlink_bss(cfg80211_rdev *rdev, cfg80211_internal_bss *bss)
{
	if (!list_empty(&bss->hidden_list)) {
		/* A beacon entry with members stays while they do. */
		if (!bss->pub.hidden_beacon_bss)
			return false;
		list_del_init(&bss->hidden_list);
	}
	list_del_init(&bss->list);
	rb_erase(&bss->rbn, &rdev->bss_tree);
	bss_ref_put(bss);
	return true;
}

cfg80211_bss *cfg80211_inform_bss(wiphy *wiphy, ieee80211_channel *channel, const u8 *bssid, u64 tsf, u16 capability,
				  u16 beacon_interval, const u8 *ie, size_t ielen, s32 signal, gfp_t gfp)
{
	if (WARN_ON(!wiphy) || WARN_ON(!signal_ok(wiphy, signal)))
		return nullptr;
	channel = bss_channel(wiphy, ie, ielen, channel);
	if (!channel)
		return nullptr;
	cfg80211_internal_bss tmp = {};
	memcpy(tmp.pub.bssid, bssid, ETH_ALEN);
	tmp.pub.channel = channel;
	tmp.pub.signal = signal;
	tmp.pub.beacon_interval = beacon_interval;
	tmp.pub.capability = capability;
	bss_element_set *ies = new_ies(tsf, ie, ielen, gfp);
	if (!ies)
		return nullptr;
	/* A firmware report cannot tell a probe response from a beacon. */
	tmp.pub.beacon_ies = ies;
	tmp.pub.ies = ies;
	return inform_tmp(wiphy, &tmp, gfp);
}

cfg80211_bss *cfg80211_inform_bss_frame(wiphy *wiphy, ieee80211_channel *channel, ieee80211_mgmt *mgmt, size_t len,
					s32 signal, gfp_t gfp)
{
	constexpr size_t fixed = __builtin_offsetof(ieee80211_mgmt, u.probe_resp.variable);
	static_assert(fixed == 36, "beacon and probe response fixed part");
	if (WARN_ON(!mgmt) || WARN_ON(!wiphy) || WARN_ON(!signal_ok(wiphy, signal)) || WARN_ON(len < fixed))
		return nullptr;
	size_t ielen = len - fixed;
	channel = bss_channel(wiphy, mgmt->u.probe_resp.variable, ielen, channel);
	if (!channel)
		return nullptr;
	bss_element_set *ies = new_ies(mgmt->u.probe_resp.timestamp, mgmt->u.probe_resp.variable, ielen, gfp);
	if (!ies)
		return nullptr;
	cfg80211_internal_bss tmp = {};
	if (ieee80211_is_probe_resp(mgmt->frame_control))
		tmp.pub.proberesp_ies = ies;
	else
		tmp.pub.beacon_ies = ies;
	tmp.pub.ies = ies;
	memcpy(tmp.pub.bssid, mgmt->bssid, ETH_ALEN);
	tmp.pub.channel = channel;
	tmp.pub.signal = signal;
	tmp.pub.beacon_interval = mgmt->u.probe_resp.beacon_int;
	tmp.pub.capability = mgmt->u.probe_resp.capab_info;
	return inform_tmp(wiphy, &tmp, gfp);
}

cfg80211_bss *cfg80211_get_bss(wiphy *wiphy, ieee80211_channel *channel, const u8 *bssid, const u8 *ssid,
			       size_t ssid_len, u16 capa_mask, u16 capa_val)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	unsigned long now = jiffies;
	guard<bh_disabled> g;
	cfg80211_internal_bss *bss;
	list_for_each_entry(bss, &rdev->bss_list, list)
	{
		if ((bss->pub.capability & capa_mask) != capa_val)
			continue;
		if (channel && bss->pub.channel != channel)
			continue;
		/* An entry a connection does not hold is good for 30 s. */
		if (!bss->hold && time_after(now, bss->ts + IEEE80211_SCAN_RESULT_EXPIRE))
			continue;
		if (bss_matches(&bss->pub, bssid, ssid, ssid_len)) {
			bss_ref_get(bss);
			return &bss->pub;
		}
	}
	return nullptr;
}

void cfg80211_ref_bss(wiphy *, cfg80211_bss *pub)
{
	if (!pub)
		return;
	guard<bh_disabled> g;
	bss_ref_get(bss_from_pub(pub));
}

void cfg80211_put_bss(wiphy *, cfg80211_bss *pub)
{
	if (!pub)
		return;
	guard<bh_disabled> g;
	bss_ref_put(bss_from_pub(pub));
}

void cfg80211_unlink_bss(wiphy *wiphy, cfg80211_bss *pub)
{
	if (WARN_ON(!pub))
		return;
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	cfg80211_internal_bss *bss = bss_from_pub(pub);
	guard<bh_disabled> g;
	if (!list_empty(&bss->list) && __cfg80211_unlink_bss(rdev, bss))
		rdev->bss_generation++;
}

/* Connections hold their BSS so that it never expires while in use. */
void cfg80211_hold_bss(cfg80211_internal_bss *bss) { bss->hold++; }

void cfg80211_unhold_bss(cfg80211_internal_bss *bss)
{
	WARN_ON(bss->hold == 0);
	if (bss->hold)
		bss->hold--;
}

void cfg80211_release_current_bss(wireless_dev *wdev)
{
	if (!wdev->current_bss)
		return;
	cfg80211_unhold_bss(wdev->current_bss);
	cfg80211_put_bss(wdev->wiphy, &wdev->current_bss->pub);
	wdev->current_bss = nullptr;
}

/* Scans */

void ___cfg80211_scan_done(cfg80211_rdev *rdev, bool leak)
{
	scan_request *request = rdev->scan_req;
	if (!request)
		return;
	wireless_dev *wdev = request->wdev;
	if (wdev->netdev)
		cfg80211_sme_scan_done(wdev->netdev);
	if (request->aborted) {
		vo80211_send_scan_aborted(rdev, wdev);
	} else {
		if (request->flags & VO80211_SCAN_FLAG_FLUSH) {
			guard<bh_disabled> g;
			__cfg80211_bss_expire(rdev, request->scan_start);
		}
		vo80211_send_scan_done(rdev, wdev);
	}
	if (wdev->netdev && !request->aborted) {
		wext_req_data wrqu = {};
		wireless_send_event(wdev->netdev, SIOCGIWSCAN, &wrqu, nullptr);
	}
	if (wdev->netdev)
		dev_put(wdev->netdev);
	rdev->scan_req = nullptr;
	if (!leak)
		kfree(request);
}

void __cfg80211_scan_done(work_item *wk)
{
	cfg80211_rdev *rdev = container_of(wk, cfg80211_rdev, scan_done_wk);
	guard<mutex_held> g(&rdev->sched_scan_mtx);
	___cfg80211_scan_done(rdev, false);
}

void cfg80211_scan_done(scan_request *request, bool aborted)
{
	WARN_ON(request != wiphy_to_dev(request->wiphy)->scan_req);
	request->aborted = aborted;
	queue_work(cfg80211_wq, &wiphy_to_dev(request->wiphy)->scan_done_wk);
}

void __cfg80211_sched_scan_results(work_item *wk)
{
	cfg80211_rdev *rdev = container_of(wk, cfg80211_rdev, sched_scan_results_wk);
	guard<mutex_held> g(&rdev->sched_scan_mtx);
	sched_scan_request *request = rdev->sched_scan_req;
	if (!request)
		return;
	if (request->flags & VO80211_SCAN_FLAG_FLUSH) {
		/* Results older than the previous round are gone. */
		{
			guard<bh_disabled> bh;
			__cfg80211_bss_expire(rdev, request->scan_start);
		}
		request->scan_start = jiffies + msecs_to_jiffies(request->interval);
	}
	vo80211_send_sched_scan_results(rdev, request->dev);
}

void cfg80211_sched_scan_results(wiphy *wiphy)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	if (rdev->sched_scan_req)
		queue_work(cfg80211_wq, &rdev->sched_scan_results_wk);
}

int __cfg80211_stop_sched_scan(cfg80211_rdev *rdev, bool driver_initiated)
{
	if (!rdev->sched_scan_req)
		return -ENOENT;
	net_device *dev = rdev->sched_scan_req->dev;
	if (!driver_initiated) {
		int err = rdev->ops->sched_scan_stop(&rdev->wiphy, dev);
		if (err)
			return err;
	}
	vo80211_send_sched_scan(rdev, dev, VO80211_CMD_SCHED_SCAN_STOPPED);
	kfree(rdev->sched_scan_req);
	rdev->sched_scan_req = nullptr;
	return 0;
}

void cfg80211_sched_scan_stopped(wiphy *wiphy)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wiphy);
	guard<mutex_held> g(&rdev->sched_scan_mtx);
	__cfg80211_stop_sched_scan(rdev, true);
}

/* Wireless extensions: the scan trigger and the scan results */

int cfg80211_wext_siwscan(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *extra)
{
	if (!netif_running(dev))
		return -ENETDOWN;
	const wext_scan_req *wreq = nullptr;
	if (wrqu->data.length == sizeof(wext_scan_req)) {
		wreq = reinterpret_cast<const wext_scan_req *>(extra);
		/* The record holds 32 frequencies: a larger count would read past it. */
		if (wreq->num_channels > IW_MAX_FREQUENCIES)
			return -EINVAL;
	}
	cfg80211_rdev *rdev = cfg80211_get_dev_from_ifindex(dev_net(dev), dev->ifindex);
	if (IS_ERR(rdev))
		return int(PTR_ERR(rdev));
	wiphy *wiphy = &rdev->wiphy;
	int err = 0;
	scan_request *creq = nullptr;
	mutex_lock(&rdev->sched_scan_mtx);
	if (rdev->scan_req) {
		err = -EBUSY;
		goto out;
	}
	{
		u32 n_channels = 0;
		if (wreq && wreq->num_channels) {
			n_channels = wreq->num_channels;
		} else {
			for (int band = 0; band < IEEE80211_NUM_BANDS; band++)
				if (wiphy->bands[band])
					n_channels += wiphy->bands[band]->n_channels;
		}
		creq = static_cast<scan_request *>(kmalloc(sizeof(*creq) + sizeof(ieee80211_channel *) * n_channels +
							       sizeof(cfg80211_ssid),
						       GFP_ATOMIC | __GFP_ZERO));
		if (!creq) {
			err = -ENOMEM;
			goto out;
		}
		creq->wiphy = wiphy;
		creq->wdev = dev->ieee80211_ptr;
		creq->ssids = reinterpret_cast<cfg80211_ssid *>(&creq->channels[n_channels]);
		creq->n_ssids = 1;
		creq->scan_start = jiffies;
		u32 i = 0;
		for (int band = 0; band < IEEE80211_NUM_BANDS; band++) {
			supported_band *sband = wiphy->bands[band];
			if (!sband)
				continue;
			for (int j = 0; j < sband->n_channels && i < n_channels; j++) {
				ieee80211_channel *chan = &sband->channels[j];
				if (chan->flags & IEEE80211_CHAN_DISABLED)
					continue;
				if (wreq && wreq->num_channels) {
					bool wanted = false;
					for (int k = 0; k < wreq->num_channels && !wanted; k++)
						wanted = cfg80211_wext_freq(wiphy, const_cast<wext_freq *>(
											   &wreq->channel_list[k])) ==
							 chan->center_freq;
					if (!wanted)
						continue;
				}
				creq->channels[i++] = chan;
			}
		}
		if (!i) {
			err = -EINVAL;
			goto out;
		}
		creq->n_channels = i;
		if (wreq) {
			/* The record's own flags byte is padding: the request's flags direct the scan. */
			if (wrqu->data.flags & IW_SCAN_THIS_ESSID) {
				if (wreq->essid_len > IEEE80211_MAX_SSID_LEN) {
					err = -EINVAL;
					goto out;
				}
				memcpy(creq->ssids[0].ssid, wreq->essid, wreq->essid_len);
				creq->ssids[0].ssid_len = wreq->essid_len;
			}
			if (wreq->scan_type == IW_SCAN_TYPE_PASSIVE)
				creq->n_ssids = 0;
		}
		for (int band = 0; band < IEEE80211_NUM_BANDS; band++)
			if (wiphy->bands[band])
				creq->rates[band] = cfg80211_all_rates(wiphy->bands[band]);
		rdev->scan_req = creq;
		err = rdev->ops->scan(wiphy, creq);
		if (err) {
			rdev->scan_req = nullptr;
			goto out;
		}
		vo80211_send_scan_start(rdev, dev->ieee80211_ptr);
		/* The request is the driver's until it reports the scan done. */
		creq = nullptr;
		dev_hold(dev);
	}
out:
	kfree(creq);
	mutex_unlock(&rdev->sched_scan_mtx);
	cfg80211_unlock_rdev(rdev);
	return err;
}

namespace {

void scan_entry_events(iwe_stream *s, wiphy *wiphy, cfg80211_internal_bss *bss)
{
	sockaddr ap = {};
	ap.sa_family = ARPHRD_ETHER;
	memcpy(ap.sa_data, bss->pub.bssid, ETH_ALEN);
	s->add(SIOCGIWAP, &ap, sizeof(ap));

	wext_freq f = {};
	f.m = ieee80211_frequency_to_channel(bss->pub.channel->center_freq);
	s->add(SIOCGIWFREQ, &f, sizeof(f));
	f.m = bss->pub.channel->center_freq;
	f.e = 6;
	s->add(SIOCGIWFREQ, &f, sizeof(f));

	if (wiphy->signal_type != CFG80211_SIGNAL_TYPE_NONE) {
		wext_quality q = {};
		q.updated = IW_QUAL_LEVEL_UPDATED | IW_QUAL_QUAL_UPDATED | IW_QUAL_NOISE_INVALID;
		if (wiphy->signal_type == CFG80211_SIGNAL_TYPE_MBM) {
			int sig = bss->pub.signal / 100;
			q.level = u8(sig);
			q.updated |= IW_QUAL_DBM;
			if (sig < -110)
				sig = -110;
			else if (sig > -40)
				sig = -40;
			q.qual = u8(sig + 110);
		} else {
			q.level = u8(bss->pub.signal);
			q.qual = u8(bss->pub.signal);
		}
		s->add(IWEVQUAL, &q, sizeof(q));
	}

	s->add_point(SIOCGIWENCODE,
		     bss->pub.capability & WLAN_CAPABILITY_PRIVACY ? IW_ENCODE_ENABLED | IW_ENCODE_NOKEY
								   : IW_ENCODE_DISABLED,
		     nullptr, 0);

	rcu_read_lock();
	const bss_element_set *ies = bss->pub.ies;
	const u8 *ie = ies->data;
	int rem = ies->len;
	bool ismesh = false;
	while (rem >= 2) {
		if (ie[1] > rem - 2)
			break;
		switch (ie[0]) {
		case WLAN_EID_SSID:
		case WLAN_EID_MESH_ID:
			s->add_point(SIOCGIWESSID, 1, ie + 2, ie[1]);
			break;
		case WLAN_EID_MESH_CONFIG: {
			ismesh = true;
			if (ie[1] != 7)
				break;
			static const char *const fmt[7] = {
				"Mesh Network Path Selection Protocol ID: 0x%02X",
				"Path Selection Metric ID: 0x%02X",
				"Congestion Control Mode ID: 0x%02X",
				"Synchronization ID: 0x%02X",
				"Authentication ID: 0x%02X",
				"Formation Info: 0x%02X",
				"Capabilities: 0x%02X",
			};
			char *buf = static_cast<char *>(kmalloc(50, GFP_ATOMIC));
			if (!buf)
				break;
			for (int i = 0; i < 7; i++) {
				snprintf(buf, 50, fmt[i], ie[2 + i]);
				s->add_text(buf);
			}
			kfree(buf);
			break;
		}
		case WLAN_EID_SUPP_RATES:
		case WLAN_EID_EXT_SUPP_RATES: {
			/* One rate event holding each rate of the element. */
			unsigned len = IW_EV_LCP_LEN + 8u * ie[1];
			if (len > unsigned(s->end - s->pos))
				break;
			wext_event ev;
			ev.len = u16(IW_EV_LCP_LEN + sizeof(wext_param));
			ev.cmd = SIOCGIWRATE;
			char *p = s->pos;
			memcpy(p, &ev, IW_EV_LCP_LEN);
			p += IW_EV_LCP_LEN;
			for (int i = 0; i < ie[1]; i++) {
				wext_param v = {};
				v.value = s32(ie[2 + i] & 0x7f) * 500000;
				memcpy(p, &v, sizeof(v));
				p += sizeof(v);
			}
			u16 total = u16(p - s->pos);
			memcpy(s->pos, &total, 2);
			s->pos = p;
			break;
		}
		}
		rem -= ie[1] + 2;
		ie += ie[1] + 2;
	}

	if ((bss->pub.capability & (WLAN_CAPABILITY_ESS | WLAN_CAPABILITY_IBSS)) || ismesh) {
		u32 mode = ismesh ? IW_MODE_MESH : bss->pub.capability & WLAN_CAPABILITY_ESS ? IW_MODE_MASTER
											       : IW_MODE_ADHOC;
		s->add(SIOCGIWMODE, &mode, sizeof(mode));
	}

	char *buf = static_cast<char *>(kmalloc(30, GFP_ATOMIC));
	if (buf) {
		snprintf(buf, 30, "tsf=%016llx", (unsigned long long)ies->tsf);
		s->add_text(buf);
		snprintf(buf, 30, " Last beacon: %ums ago", jiffies_to_msecs(jiffies - bss->ts));
		s->add_text(buf);
		kfree(buf);
	}

	/* The raw elements, cut at element boundaries into events below 1024 bytes. */
	ie = ies->data;
	rem = ies->len;
	while (rem > int(IW_GENERIC_IE_MAX)) {
		int n = 0;
		while (n + 2 <= rem && n + 2 + ie[n + 1] < int(IW_GENERIC_IE_MAX))
			n += 2 + ie[n + 1];
		if (!n)
			n = rem < 2 + ie[1] ? rem : 2 + ie[1];
		s->add_point(IWEVGENIE, 0, ie, unsigned(n));
		ie += n;
		rem -= n;
	}
	s->add_point(IWEVGENIE, 0, ie, unsigned(rem));
	rcu_read_unlock();
}

} // namespace

int cfg80211_wext_giwscan(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *extra)
{
	if (!netif_running(dev))
		return -ENETDOWN;
	cfg80211_rdev *rdev = cfg80211_get_dev_from_ifindex(dev_net(dev), dev->ifindex);
	if (IS_ERR(rdev))
		return int(PTR_ERR(rdev));
	int res = 0;
	if (rdev->scan_req) {
		res = -EAGAIN;
	} else {
		iwe_stream s = { extra, extra + wrqu->data.length };
		guard<bh_disabled> g;
		cfg80211_bss_expire(rdev);
		cfg80211_internal_bss *bss;
		list_for_each_entry(bss, &rdev->bss_list, list)
		{
			/* Room for an address event at least, or the caller asks again with more. */
			if (s.end - s.pos <= int(IW_EV_LCP_LEN + sizeof(sockaddr))) {
				res = -E2BIG;
				break;
			}
			scan_entry_events(&s, &rdev->wiphy, bss);
		}
		if (res == 0)
			wrqu->data.length = u16(s.pos - extra);
		else
			wrqu->data.length = 0;
	}
	cfg80211_unlock_rdev(rdev);
	return res;
}
