/*
 * The connection state machine of station interfaces. A driver with a
 * connect operation does the whole job and reports the outcome; for one
 * with only auth and assoc, the record `conn` is a small SME that scans
 * when the network is not in the table, then authenticates and associates
 * through the MLME layer, falling back from open system to shared key to
 * network EAP when the choice is automatic. Its steps run from the
 * connection work and from the MLME's reports, always under the wdev lock.
 *
 * Driver reports may come from atomic context: they are queued on the
 * interface's event list and processed by the device's event work.
 */
#include "core.h"
#include <net/iw_handler.h>

#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/printk.h>
#include <qarno/rtnetlink.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/* The wireless-extensions view of a connection: the access point (none: zero) and the elements exchanged. */
void wext_ap_event(net_device *dev, const u8 *bssid)
{
	// The zeroed address is itself meaningful: with a null bssid nothing is copied over it, and
	// the event then reports that there is no access point.
	wext_req_data wrqu = {};
	wrqu.ap_addr.sa_family = ARPHRD_ETHER;
	if (bssid)
		memcpy(wrqu.ap_addr.sa_data, bssid, ETH_ALEN);
	wireless_send_event(dev, SIOCGIWAP, &wrqu, nullptr);
}

void wext_ie_event(net_device *dev, unsigned int cmd, const u8 *ie, size_t len)
{
	// The elements travel as the event's extra data, with only their length in the request
	// structure. Callers skip absent blocks, because a call from here sends an event even for a
	// length of zero.
	wext_req_data wrqu = {};
	wrqu.data.length = u16(len);
	wireless_send_event(dev, cmd, &wrqu, reinterpret_cast<const char *>(ie));
}

// States ending in NEXT, together with SCAN_AGAIN and DEAUTH_ASSOC_FAIL, wait for conn_do_work to
// act. SCANNING, AUTHENTICATING and ASSOCIATING wait for a report from outside, so the work passes
// over them. Setting a waiting state without scheduling the work would stall the attempt.
enum conn_step {
	// Zero, so a freshly zeroed record starts here. It is also the state of a record kept after a
	// successful connection, which is how cfg80211_sme_disassoc tells an attempt from an
	// established link.
	CFG80211_CONN_IDLE,
	CFG80211_CONN_SCANNING,
	CFG80211_CONN_SCAN_AGAIN,
	CFG80211_CONN_AUTHENTICATE_NEXT,
	CFG80211_CONN_AUTHENTICATING,
	CFG80211_CONN_ASSOCIATE_NEXT,
	CFG80211_CONN_ASSOCIATING,
	CFG80211_CONN_DEAUTH_ASSOC_FAIL,
};

} // namespace

/* The SME record of one connecting interface. */
struct cfg80211_conn {
	// A shallow copy of the caller's parameters. __cfg80211_connect redirects bssid, ie and ssid
	// to storage that outlives the call, while key keeps pointing into the key set held in
	// wdev->connect_keys, which therefore has to stay until the attempt is over.
	connect_params params;
	int state; /* conn_step */
	// bssid is the backing store for params.bssid, which stays null until the caller or a table
	// lookup names an access point. prev_bssid counts only while prev_bssid_valid is set.
	u8 bssid[ETH_ALEN], prev_bssid[ETH_ALEN];
	// Owned by the record and freed with it; params.ie is a second pointer to the same block.
	const u8 *ie;
	// auto_auth permits cfg80211_sme_rx_auth to move on to another authentication type after a
	// refusal. With an explicitly chosen type it is false and the refusal ends the attempt.
	bool auto_auth, prev_bssid_valid;
};

namespace {

// Callable with no record present. Pointers into the record, such as params.bssid, are dead
// afterwards, so anything still needed has to be used or copied first.
void free_conn(wireless_dev *wdev)
{
	if (!wdev->conn)
		return;
	kfree(wdev->conn->ie);
	kfree(wdev->conn);
	wdev->conn = nullptr;
}

int conn_scan(wireless_dev *wdev)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	ASSERT_RTNL();
	// One scan at a time per device. This test comes before anything is allocated or changed, so
	// __cfg80211_connect can turn -EBUSY into the SCAN_AGAIN state and wait for the running scan
	// to end.
	if (rdev->scan_req)
		return -EBUSY;
	int n_channels = 0;
	if (wdev->conn->params.channel) {
		n_channels = 1;
	} else {
		// An upper bound that still counts disabled channels. It sizes the allocation; the number
		// really used is settled while filling the array.
		for (int band = 0; band < IEEE80211_NUM_BANDS; band++)
			if (wdev->wiphy->bands[band])
				n_channels += wdev->wiphy->bands[band]->n_channels;
	}
	// One block holds the request, the channel pointers and the single SSID, so one kfree releases
	// all of it. Zeroing leaves the fields not set below at zero.
	scan_request *request = static_cast<scan_request *>(
		kmalloc(sizeof(scan_request) + sizeof(ieee80211_channel *) * n_channels + sizeof(cfg80211_ssid),
			GFP_KERNEL | __GFP_ZERO));
	if (!request)
		return -ENOMEM;
	if (wdev->conn->params.channel) {
		request->channels[0] = wdev->conn->params.channel;
	} else {
		int i = 0;
		for (int band = 0; band < IEEE80211_NUM_BANDS; band++) {
			supported_band *bands = wdev->wiphy->bands[band];
			if (!bands)
				continue;
			for (int j = 0; j < bands->n_channels; j++) {
				ieee80211_channel *channel = &bands->channels[j];
				if (channel->flags & IEEE80211_CHAN_DISABLED)
					continue;
				request->channels[i++] = channel;
			}
			request->rates[band] = cfg80211_all_rates(bands);
		}
		// Drops the disabled channels from the count. With 38 channels counted and 3 disabled, the
		// block has room for 38 pointers, 35 are filled, and the SSID goes to channels[35], still
		// inside the block.
		n_channels = i;
	}
	request->n_channels = n_channels;
	request->ssids = reinterpret_cast<cfg80211_ssid *>(&request->channels[n_channels]);
	// Names the wanted network in the scan, so that access points hiding their SSID can answer as
	// well.
	request->n_ssids = 1;
	memcpy(request->ssids[0].ssid, wdev->conn->params.ssid, wdev->conn->params.ssid_len);
	request->ssids[0].ssid_len = wdev->conn->params.ssid_len;
	request->wdev = wdev;
	request->wiphy = &rdev->wiphy;
	request->scan_start = jiffies;
	// Registered before the driver is called, so the request is already in place if the driver
	// looks at it during the call. A refusal has to undo this, or every later scan would get
	// -EBUSY.
	rdev->scan_req = request;
	int err = rdev->ops->scan(wdev->wiphy, request);
	if (err) {
		rdev->scan_req = nullptr;
		kfree(request);
		return err;
	}
	wdev->conn->state = CFG80211_CONN_SCANNING;
	vo80211_send_scan_start(rdev, wdev);
	// Keeps the net device alive while the scan runs. The reference is taken only once the driver
	// has accepted the request, so the error path has none to drop.
	dev_hold(wdev->netdev);
	return 0;
}

// Performs the one step that is due and returns nonzero when the attempt has failed. It does not
// report the failure itself: cfg80211_conn_work sends a connect result, while __cfg80211_connect
// hands the error back to its caller.
int conn_do_work(wireless_dev *wdev)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	if (!wdev->conn)
		return 0;
	connect_params *params = &wdev->conn->params;
	int err;
	switch (wdev->conn->state) {
	case CFG80211_CONN_SCAN_AGAIN:
		return conn_scan(wdev);
	case CFG80211_CONN_AUTHENTICATE_NEXT:
		// The state moves on before the request goes out, so a reply is matched against
		// AUTHENTICATING, and a second run of the work finds nothing to do instead of
		// authenticating twice.
		wdev->conn->state = CFG80211_CONN_AUTHENTICATING;
		return __cfg80211_mlme_auth(rdev, wdev->netdev, params->channel, params->auth_type, params->bssid,
					    params->ssid, params->ssid_len, nullptr, 0, params->key, params->key_len,
					    params->key_idx, nullptr, 0);
	case CFG80211_CONN_ASSOCIATE_NEXT:
		wdev->conn->state = CFG80211_CONN_ASSOCIATING;
		// A valid prev_bssid makes this a reassociation. cfg80211_sme_failed_reassoc clears the
		// flag and returns to this step, which then passes null for a plain association.
		err = __cfg80211_mlme_assoc(rdev, wdev->netdev, params->channel, params->bssid,
					    wdev->conn->prev_bssid_valid ? wdev->conn->prev_bssid : nullptr, params->ssid,
					    params->ssid_len, params->ie, params->ie_len, params->mfp != 0,
					    &params->crypto, params->flags, &params->ht_capa, &params->ht_capa_mask);
		// Authentication has already succeeded at this point, so a request that cannot be sent is
		// followed by a deauthentication to avoid leaving that state behind at the access point.
		if (err)
			__cfg80211_mlme_deauth(rdev, wdev->netdev, params->bssid, nullptr, 0, WLAN_REASON_DEAUTH_LEAVING,
					       false);
		return err;
	case CFG80211_CONN_DEAUTH_ASSOC_FAIL:
		__cfg80211_mlme_deauth(rdev, wdev->netdev, params->bssid, nullptr, 0, WLAN_REASON_DEAUTH_LEAVING, false);
		/* Makes the caller report the failure. */
		return -EINVAL;
	// Covers the idle state and those waiting for a report. This matters because the work is
	// shared by the whole device and also visits interfaces with no step due.
	default:
		return 0;
	}
}

/* Looks the network up; when found the SME authenticates next. Referenced, or NULL. */
cfg80211_bss *get_conn_bss(wireless_dev *wdev)
{
	// The mask passed below holds both ESS and PRIVACY, so the privacy bit must match exactly:
	// without params.privacy the wanted value is ESS alone and a network announcing privacy is not
	// chosen.
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	u16 capa = WLAN_CAPABILITY_ESS;
	if (wdev->conn->params.privacy)
		capa |= WLAN_CAPABILITY_PRIVACY;
	cfg80211_bss *bss = cfg80211_get_bss(wdev->wiphy, wdev->conn->params.channel, wdev->conn->params.bssid,
					     wdev->conn->params.ssid, wdev->conn->params.ssid_len,
					     WLAN_CAPABILITY_ESS | WLAN_CAPABILITY_PRIVACY, capa);
	if (!bss)
		return nullptr;
	// Pins the attempt to the access point found. The address is copied into the record because
	// the caller drops its reference to the entry, and the later steps read only params.bssid and
	// params.channel.
	memcpy(wdev->conn->bssid, bss->bssid, ETH_ALEN);
	wdev->conn->params.bssid = wdev->conn->bssid;
	wdev->conn->params.channel = bss->channel;
	wdev->conn->state = CFG80211_CONN_AUTHENTICATE_NEXT;
	// The work cannot act until the caller releases the wdev lock. __cfg80211_connect has by then
	// run the authentication step itself, so the work finds AUTHENTICATING and does nothing; after
	// a scan it is the work that authenticates.
	schedule_work(&rdev->conn_work);
	return bss;
}

void schedule_conn_work(wireless_dev *wdev) { schedule_work(&wiphy_to_dev(wdev->wiphy)->conn_work); }

} // namespace

void cfg80211_conn_work(work_item *work)
{
	cfg80211_rdev *rdev = container_of(work, cfg80211_rdev, conn_work);
	// The SME steps need these locks: conn_scan asserts RTNL, and the wdev lock is taken
	// innermost. cfg80211_connect takes devlist_mtx, sched_scan_mtx and the wdev lock in the same
	// order; changing it in one place risks a deadlock.
	rtnl_lock();
	mutex_lock(&rdev->mtx);
	mutex_lock(&rdev->devlist_mtx);
	mutex_lock(&rdev->sched_scan_mtx);
	wireless_dev *wdev;
	list_for_each_entry(wdev, &rdev->wdev_list, list)
	{
		if (!wdev->netdev)
			continue;
		guard<mutex_held> g(&wdev->mtx);
		// Rechecked under the wdev lock, since the attempt may have ended between the scheduling
		// and this run. A driver with its own connect operation has no record and is passed over
		// too.
		if (!netif_running(wdev->netdev) || wdev->sme_state != CFG80211_SME_CONNECTING || !wdev->conn)
			continue;
		u8 bssid_buf[ETH_ALEN], *bssid = nullptr;
		if (wdev->conn->params.bssid) {
			// The address lives in the record, which __cfg80211_connect_result frees on failure.
			// The copy on the stack stays valid throughout that call.
			memcpy(bssid_buf, wdev->conn->params.bssid, ETH_ALEN);
			bssid = bssid_buf;
		}
		if (conn_do_work(wdev))
			__cfg80211_connect_result(wdev->netdev, bssid, nullptr, 0, nullptr, 0,
						  WLAN_STATUS_UNSPECIFIED_FAILURE, false, nullptr);
	}
	mutex_unlock(&rdev->sched_scan_mtx);
	mutex_unlock(&rdev->devlist_mtx);
	mutex_unlock(&rdev->mtx);
	rtnl_unlock();
}

void cfg80211_sme_scan_done(net_device *dev)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	guard<mutex_held> g(&wdev->mtx);
	if (wdev->sme_state != CFG80211_SME_CONNECTING || !wdev->conn)
		return;
	// SCAN_AGAIN is accepted as well: the scan that just ended was someone else's, yet it may have
	// put the wanted network in the table and make our own scan unnecessary.
	if (wdev->conn->state != CFG80211_CONN_SCANNING && wdev->conn->state != CFG80211_CONN_SCAN_AGAIN)
		return;
	cfg80211_bss *bss = get_conn_bss(wdev);
	if (bss) {
		/* The lookup scheduled the authentication. */
		cfg80211_put_bss(wdev->wiphy, bss);
		return;
	}
	// Only the foreign scan has finished, so our own gets its turn through the work. In SCANNING
	// our own scan has come up empty, and the attempt fails.
	if (wdev->conn->state == CFG80211_CONN_SCAN_AGAIN)
		schedule_conn_work(wdev);
	else
		__cfg80211_connect_result(dev, wdev->conn->params.bssid, nullptr, 0, nullptr, 0,
					  WLAN_STATUS_UNSPECIFIED_FAILURE, false, nullptr);
}

void cfg80211_sme_rx_auth(net_device *dev, const u8 *buf, size_t len)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	const ieee80211_mgmt *mgmt = reinterpret_cast<const ieee80211_mgmt *>(buf);
	/* The MLME checked the length; a user-space SME has no record here. */
	if (wdev->sme_state != CFG80211_SME_CONNECTING)
		return;
	if (WARN_ON(!wdev->conn))
		return;
	(void)len;
	u16 status_code = mgmt->u.auth.status_code;
	// Each refusal moves to another type until network EAP, which this condition excludes, so the
	// fallback ends. With keys the order is open system, shared key, network EAP; without keys
	// shared key is left out. A refusal of network EAP goes to the failure branch below.
	if (status_code == WLAN_STATUS_NOT_SUPPORTED_AUTH_ALG && wdev->conn->auto_auth &&
	    wdev->conn->params.auth_type != VO80211_AUTHTYPE_NETWORK_EAP) {
		switch (wdev->conn->params.auth_type) {
		case VO80211_AUTHTYPE_OPEN_SYSTEM:
			wdev->conn->params.auth_type =
				wdev->connect_keys ? VO80211_AUTHTYPE_SHARED_KEY : VO80211_AUTHTYPE_NETWORK_EAP;
			break;
		case VO80211_AUTHTYPE_SHARED_KEY:
			wdev->conn->params.auth_type = VO80211_AUTHTYPE_NETWORK_EAP;
			break;
		default:
			wdev->conn->params.auth_type = VO80211_AUTHTYPE_OPEN_SYSTEM;
			break;
		}
		wdev->conn->state = CFG80211_CONN_AUTHENTICATE_NEXT;
		schedule_conn_work(wdev);
	} else if (status_code != WLAN_STATUS_SUCCESS) {
		__cfg80211_connect_result(dev, mgmt->bssid, nullptr, 0, nullptr, 0, status_code, false, nullptr);
	} else if (wdev->conn->state == CFG80211_CONN_AUTHENTICATING) {
		wdev->conn->state = CFG80211_CONN_ASSOCIATE_NEXT;
		schedule_conn_work(wdev);
	}
}

// Returns true when the failure is absorbed by a retry, in which case the caller has nothing to
// report. Clearing the flag limits this to one retry: a second failure finds it false and gets
// false back.
bool cfg80211_sme_failed_reassoc(wireless_dev *wdev)
{
	if (WARN_ON(!wdev->conn))
		return false;
	if (!wdev->conn->prev_bssid_valid)
		return false;
	/* A plain association next. */
	wdev->conn->prev_bssid_valid = false;
	wdev->conn->state = CFG80211_CONN_ASSOCIATE_NEXT;
	schedule_conn_work(wdev);
	return true;
}

void cfg80211_sme_failed_assoc(wireless_dev *wdev)
{
	// The deauthentication is left to the work. Its -EINVAL then makes cfg80211_conn_work report
	// the failed connection, so nothing is reported from here. A record must exist.
	wdev->conn->state = CFG80211_CONN_DEAUTH_ASSOC_FAIL;
	schedule_conn_work(wdev);
}

void cfg80211_sme_disassoc(net_device *dev, cfg80211_internal_bss *bss)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (!wdev->conn || wdev->conn->state == CFG80211_CONN_IDLE)
		return;
	// Losing the association leaves the authentication in place, so an attempt still under way
	// gives that up too.
	__cfg80211_mlme_deauth(wiphy_to_dev(wdev->wiphy), dev, bss->pub.bssid, nullptr, 0, WLAN_REASON_DEAUTH_LEAVING,
			       false);
}

// Called once the connection stands. A key that fails is logged and skipped while the others are
// still installed; the set is released in either case, so a second call does nothing.
void cfg80211_upload_connect_keys(wireless_dev *wdev)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	net_device *dev = wdev->netdev;
	if (!wdev->connect_keys)
		return;
	for (int i = 0; i < 6; i++) {
		// A zero cipher marks an unused slot.
		if (!wdev->connect_keys->params[i].cipher)
			continue;
		if (rdev->ops->add_key(wdev->wiphy, dev, u8(i), false, nullptr, &wdev->connect_keys->params[i])) {
			netdev_err(dev, "failed to set key %d\n", i);
			continue;
		}
		if (wdev->connect_keys->def == i &&
		    rdev->ops->set_default_key(wdev->wiphy, dev, u8(i), true, true)) {
			netdev_err(dev, "failed to set defkey %d\n", i);
			continue;
		}
		if (wdev->connect_keys->defmgmt == i && rdev->ops->set_default_mgmt_key(wdev->wiphy, dev, u8(i)))
			netdev_err(dev, "failed to set mgtdef %d\n", i);
	}
	kfree(wdev->connect_keys);
	wdev->connect_keys = nullptr;
}

void __cfg80211_connect_result(net_device *dev, const u8 *bssid, const u8 *req_ie, size_t req_ie_len,
			       const u8 *resp_ie, size_t resp_ie_len, u16 status, bool wextev, cfg80211_bss *bss)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	// A result is accepted only while connecting. For instance, one that arrives after the user
	// has disconnected ends here, with the reference to bss given back.
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_STATION && wdev->iftype != VO80211_IFTYPE_P2P_CLIENT) ||
	    wdev->sme_state != CFG80211_SME_CONNECTING) {
		cfg80211_put_bss(wdev->wiphy, bss);
		return;
	}
	vo80211_send_connect_result(wiphy_to_dev(wdev->wiphy), dev, bssid, req_ie, req_ie_len, resp_ie, resp_ie_len,
				    status, GFP_KERNEL);
	if (wextev) {
		/* An association response may carry no elements at all: no empty event then. */
		if (req_ie && req_ie_len && status == WLAN_STATUS_SUCCESS)
			wext_ie_event(dev, IWEVASSOCREQIE, req_ie, req_ie_len);
		if (resp_ie && resp_ie_len && status == WLAN_STATUS_SUCCESS)
			wext_ie_event(dev, IWEVASSOCRESPIE, resp_ie, resp_ie_len);
		if (bssid && status == WLAN_STATUS_SUCCESS) {
			// Remembers the access point for the wireless-extensions side, on success only.
			memcpy(wdev->wext.prev_bssid, bssid, ETH_ALEN);
			wdev->wext.prev_bssid_valid = true;
			wext_ap_event(dev, bssid);
		} else {
			wext_ap_event(dev, nullptr);
		}
	}
	// From here the old entry is no longer current, whatever the outcome. The success path below
	// installs the new one.
	cfg80211_release_current_bss(wdev);
	if (wdev->conn)
		wdev->conn->state = CFG80211_CONN_IDLE;
	// Returns the interface to idle with record, keys and SSID cleared, so that __cfg80211_connect
	// can start afresh. bssid may point into the record, which is why it is not used after this.
	if (status != WLAN_STATUS_SUCCESS) {
		wdev->sme_state = CFG80211_SME_IDLE;
		free_conn(wdev);
		kfree(wdev->connect_keys);
		wdev->connect_keys = nullptr;
		wdev->ssid_len = 0;
		cfg80211_put_bss(wdev->wiphy, bss);
		return;
	}
	// Reports that bring no entry, which includes every queued driver result, are resolved through
	// the scan table. The SSID stored by __cfg80211_connect is used, and privacy is not part of
	// the mask here.
	if (!bss)
		bss = cfg80211_get_bss(wdev->wiphy, wdev->conn ? wdev->conn->params.channel : nullptr, bssid, wdev->ssid,
				       wdev->ssid_len, WLAN_CAPABILITY_ESS, WLAN_CAPABILITY_ESS);
	if (WARN_ON(!bss))
		return;
	cfg80211_hold_bss(bss_from_pub(bss));
	// The reference held on bss now belongs to current_bss, so the success path does not put it.
	wdev->current_bss = bss_from_pub(bss);
	wdev->sme_state = CFG80211_SME_CONNECTED;
	cfg80211_upload_connect_keys(wdev);
	const u8 *country_ie;
	{
		// The element may be replaced once the read section ends, so it is copied inside, with
		// GFP_ATOMIC because sleeping is not allowed there. An element is two header bytes plus
		// its body: for a length byte of 6, 8 bytes are copied and the hint gets the last 6.
		rcu_read_lock();
		country_ie = ieee80211_bss_get_ie(bss, WLAN_EID_COUNTRY);
		u8 *copy = nullptr;
		if (country_ie)
			copy = static_cast<u8 *>(kmemdup(country_ie, 2 + country_ie[1], GFP_ATOMIC));
		rcu_read_unlock();
		if (copy) {
			/* Tells the regulatory core where the access point says it is. */
			regulatory_hint_11d(wdev->wiphy, bss->channel->band, copy + 2, copy[1]);
			kfree(copy);
		}
	}
}

namespace {

/* Queues a report for the event work; any context. */
void queue_event(wireless_dev *wdev, wdev_event *ev)
{
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	{
		// Interrupts stay off while the entry is linked, so a report raised by an interrupt on
		// this CPU cannot meet a half-linked list.
		guard<irqsave> g;
		list_add_tail(&ev->list, &wdev->event_list);
	}
	queue_work(cfg80211_wq, &rdev->event_work);
}

/* The report's element blocks behind the event; a block not given stays absent (no empty element event). */
void copy_ies(wdev_event *ev, const u8 *req_ie, size_t req_ie_len, const u8 *resp_ie, size_t resp_ie_len,
	      const u8 **req, size_t *req_len, const u8 **resp, size_t *resp_len)
{
	// The caller must have allocated both lengths behind the event. With 40 request and 60
	// response bytes, the request starts at data and the response at data + 40. The event was
	// zeroed, so a block of length 0 keeps its null pointer.
	u8 *data = reinterpret_cast<u8 *>(ev + 1);
	if (req_ie_len) {
		*req = data;
		*req_len = req_ie_len;
		memcpy(data, req_ie, req_ie_len);
	}
	if (resp_ie_len) {
		*resp = data + req_ie_len;
		*resp_len = resp_ie_len;
		memcpy(data + req_ie_len, resp_ie, resp_ie_len);
	}
}

} // namespace

void cfg80211_connect_result(net_device *dev, const u8 *bssid, const u8 *req_ie, size_t req_ie_len, const u8 *resp_ie,
			     size_t resp_ie_len, u16 status, gfp_t gfp)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	// Everything is copied into the event, since the caller's buffers need not last until the
	// event work runs. Without memory the report is dropped.
	auto *ev = static_cast<wdev_event *>(kmalloc(sizeof(wdev_event) + req_ie_len + resp_ie_len, gfp | __GFP_ZERO));
	if (!ev)
		return;
	ev->type = EVENT_CONNECT_RESULT;
	// A missing address stays all zero, which cfg80211_process_wdev_events turns back into null.
	if (bssid)
		memcpy(ev->cr.bssid, bssid, ETH_ALEN);
	copy_ies(ev, req_ie, req_ie_len, resp_ie, resp_ie_len, &ev->cr.req_ie, &ev->cr.req_ie_len, &ev->cr.resp_ie,
		 &ev->cr.resp_ie_len);
	ev->cr.status = status;
	queue_event(wdev, ev);
}

// Takes over the caller's reference to bss: accepted, it passes to current_bss; refused, it is
// dropped at the end. The caller must not put it in either case.
void __cfg80211_roamed(wireless_dev *wdev, cfg80211_bss *bss, const u8 *req_ie, size_t req_ie_len, const u8 *resp_ie,
		       size_t resp_ie_len)
{
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_STATION && wdev->iftype != VO80211_IFTYPE_P2P_CLIENT))
		goto out;
	// The link may have ended while the report was queued; a roam then has nothing to update.
	if (wdev->sme_state != CFG80211_SME_CONNECTED)
		goto out;
	if (WARN_ON(!wdev->current_bss))
		goto out;
	{
		cfg80211_release_current_bss(wdev);
		cfg80211_hold_bss(bss_from_pub(bss));
		wdev->current_bss = bss_from_pub(bss);
		vo80211_send_roamed(wiphy_to_dev(wdev->wiphy), wdev->netdev, bss->bssid, req_ie, req_ie_len, resp_ie,
				    resp_ie_len, GFP_KERNEL);
		if (req_ie)
			wext_ie_event(wdev->netdev, IWEVASSOCREQIE, req_ie, req_ie_len);
		if (resp_ie)
			wext_ie_event(wdev->netdev, IWEVASSOCRESPIE, resp_ie, resp_ie_len);
		memcpy(wdev->wext.prev_bssid, bss->bssid, ETH_ALEN);
		wdev->wext.prev_bssid_valid = true;
		wext_ap_event(wdev->netdev, bss->bssid);
		return;
	}
out:
	cfg80211_put_bss(wdev->wiphy, bss);
}

void cfg80211_roamed_bss(net_device *dev, cfg80211_bss *bss, const u8 *req_ie, size_t req_ie_len, const u8 *resp_ie,
			 size_t resp_ie_len, gfp_t gfp)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (WARN_ON(!bss))
		return;
	auto *ev = static_cast<wdev_event *>(kmalloc(sizeof(wdev_event) + req_ie_len + resp_ie_len, gfp | __GFP_ZERO));
	if (!ev) {
		// The reference came with the call, so it is given back when no event can carry it onward.
		cfg80211_put_bss(wdev->wiphy, bss);
		return;
	}
	ev->type = EVENT_ROAMED;
	copy_ies(ev, req_ie, req_ie_len, resp_ie, resp_ie_len, &ev->rm.req_ie, &ev->rm.req_ie_len, &ev->rm.resp_ie,
		 &ev->rm.resp_ie_len);
	// The reference travels with the event until __cfg80211_roamed consumes it.
	ev->rm.bss = bss;
	queue_event(wdev, ev);
}

void cfg80211_roamed(net_device *dev, ieee80211_channel *channel, const u8 *bssid, const u8 *req_ie, size_t req_ie_len,
		     const u8 *resp_ie, size_t resp_ie_len, gfp_t gfp)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	// Looks the new access point up by the SSID of the current connection. The reference gained is
	// handed to cfg80211_roamed_bss, so it is not put here.
	cfg80211_bss *bss = cfg80211_get_bss(wdev->wiphy, channel, bssid, wdev->ssid, wdev->ssid_len,
					     WLAN_CAPABILITY_ESS, WLAN_CAPABILITY_ESS);
	if (WARN_ON(!bss))
		return;
	cfg80211_roamed_bss(dev, bss, req_ie, req_ie_len, resp_ie, resp_ie_len, gfp);
}

/* Once every interface is idle the regulatory core may restore its settings. */
namespace {

bool all_idle()
{
	// Locks nest from the global list to the device to the interface. The caller must hold none of
	// them, and for that reason the check runs from a work item: __cfg80211_disconnected is
	// entered with the wdev lock held.
	guard<mutex_held> g(&cfg80211_mutex);
	cfg80211_rdev *rdev;
	list_for_each_entry(rdev, &cfg80211_rdev_list, list)
	{
		guard<mutex_held> d(&rdev->mtx);
		wireless_dev *wdev;
		list_for_each_entry(wdev, &rdev->wdev_list, list)
		{
			guard<mutex_held> w(&wdev->mtx);
			if (wdev->sme_state != CFG80211_SME_IDLE)
				return false;
		}
	}
	return true;
}

/* The regulatory core takes RTNL: asked once no lock of ours is held. */
void disconnect_work_fn(work_item *)
{
	if (all_idle())
		regulatory_hint_disconnect();
}

DECLARE_WORK(cfg80211_disconnect_work, disconnect_work_fn);

} // namespace

void __cfg80211_disconnected(net_device *dev, const u8 *ie, size_t ie_len, u16 reason, bool from_ap)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	cfg80211_rdev *rdev = wiphy_to_dev(wdev->wiphy);
	if (WARN_ON(wdev->iftype != VO80211_IFTYPE_STATION && wdev->iftype != VO80211_IFTYPE_P2P_CLIENT))
		return;
	// Attempts that never got as far as connected end through __cfg80211_connect_result instead.
	if (wdev->sme_state != CFG80211_SME_CONNECTED)
		return;
	cfg80211_release_current_bss(wdev);
	// Cleared before the notification goes out. The work scheduled at the end also relies on it,
	// as all_idle looks for interfaces that are not idle.
	wdev->sme_state = CFG80211_SME_IDLE;
	wdev->ssid_len = 0;
	free_conn(wdev);
	vo80211_send_disconnected(rdev, dev, reason, ie, ie_len, from_ap);
	/* The keys of the connection go with it. */
	if (rdev->ops->del_key)
		for (int i = 0; i < 6; i++)
			rdev->ops->del_key(wdev->wiphy, dev, u8(i), false, nullptr);
	wext_ap_event(dev, nullptr);
	wdev->wext.connect.ssid_len = 0;
	schedule_work(&cfg80211_disconnect_work);
}

void cfg80211_disconnected(net_device *dev, u16 reason, const u8 *ie, size_t ie_len, gfp_t gfp)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	auto *ev = static_cast<wdev_event *>(kmalloc(sizeof(wdev_event) + ie_len, gfp | __GFP_ZERO));
	if (!ev)
		return;
	ev->type = EVENT_DISCONNECTED;
	// The copied elements lie directly behind the event and are freed with it.
	ev->dc.ie = reinterpret_cast<u8 *>(ev + 1);
	ev->dc.ie_len = ie_len;
	memcpy(ev + 1, ie, ie_len);
	ev->dc.reason = reason;
	queue_event(wdev, ev);
}

int __cfg80211_connect(cfg80211_rdev *rdev, net_device *dev, connect_params *connect,
		       cached_keys *connkeys, const u8 *prev_bssid)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	// On success the interface takes over connkeys; on each error return they stay with the
	// caller, which is why the error paths below clear connect_keys without freeing it.
	if (wdev->sme_state != CFG80211_SME_IDLE)
		return -EALREADY;
	if (WARN_ON(wdev->connect_keys)) {
		kfree(wdev->connect_keys);
		wdev->connect_keys = nullptr;
	}
	// Done before the driver call and before the copy into the record, so both paths see the mask
	// this leaves in connect.
	cfg80211_oper_and_ht_capa(&connect->ht_capa_mask, rdev->wiphy.ht_capa_mod_mask);
	// A negative def means that the set has no default key.
	if (connkeys && connkeys->def >= 0) {
		int idx = connkeys->def;
		u32 cipher = connkeys->params[idx].cipher;
		/* A static WEP key: the connection uses it from the start. */
		if (cipher == WLAN_CIPHER_SUITE_WEP40 || cipher == WLAN_CIPHER_SUITE_WEP104) {
			connect->key_idx = s8(idx);
			connect->key = connkeys->params[idx].key;
			connect->key_len = u8(connkeys->params[idx].key_len);
			// Fills in only what the caller left open. A WEP40 default key in slot 2 with no
			// ciphers given yields key_idx 2, WEP40 as group cipher and WEP40 as the single
			// pairwise cipher.
			if (!connect->crypto.cipher_group)
				connect->crypto.cipher_group = cipher;
			if (!connect->crypto.n_ciphers_pairwise) {
				connect->crypto.n_ciphers_pairwise = 1;
				connect->crypto.ciphers_pairwise[0] = cipher;
			}
		}
	}
	if (rdev->ops->connect) {
		// Set before the driver is called, so that they are in place once it has started. A result
		// it reports during the call is queued and handled only after the wdev lock is free, by
		// which time the SSID below is stored too.
		wdev->connect_keys = connkeys;
		wdev->sme_state = CFG80211_SME_CONNECTING;
		int err = rdev->ops->connect(&rdev->wiphy, dev, connect);
		if (err) {
			wdev->connect_keys = nullptr;
			wdev->sme_state = CFG80211_SME_IDLE;
			return err;
		}
		memcpy(wdev->ssid, connect->ssid, connect->ssid_len);
		wdev->ssid_len = u8(connect->ssid_len);
		return 0;
	}
	if (!rdev->ops->auth || !rdev->ops->assoc)
		return -EOPNOTSUPP;
	if (WARN_ON(wdev->conn))
		return -EINPROGRESS;
	wdev->conn = static_cast<cfg80211_conn *>(kmalloc(sizeof(cfg80211_conn), GFP_KERNEL | __GFP_ZERO));
	if (!wdev->conn)
		return -ENOMEM;
	// Copies the pointers, not what they point to. The lines that follow replace bssid, ie and
	// ssid with copies that last; key still refers to connkeys, which the interface keeps for the
	// attempt.
	memcpy(&wdev->conn->params, connect, sizeof(*connect));
	if (connect->bssid) {
		wdev->conn->params.bssid = wdev->conn->bssid;
		memcpy(wdev->conn->bssid, connect->bssid, ETH_ALEN);
	}
	if (connect->ie) {
		wdev->conn->ie = static_cast<u8 *>(kmemdup(connect->ie, connect->ie_len, GFP_KERNEL));
		wdev->conn->params.ie = wdev->conn->ie;
		if (!wdev->conn->ie) {
			free_conn(wdev);
			return -ENOMEM;
		}
	}
	if (connect->auth_type == VO80211_AUTHTYPE_AUTOMATIC) {
		wdev->conn->auto_auth = true;
		// Automatic is not a type that can be sent. Open system is tried first, and auto_auth lets
		// cfg80211_sme_rx_auth choose the next one.
		wdev->conn->params.auth_type = VO80211_AUTHTYPE_OPEN_SYSTEM;
	} else {
		wdev->conn->auto_auth = false;
	}
	memcpy(wdev->ssid, connect->ssid, connect->ssid_len);
	wdev->ssid_len = u8(connect->ssid_len);
	wdev->conn->params.ssid = wdev->ssid;
	wdev->conn->params.ssid_len = connect->ssid_len;

	// Needs the SSID and the record's parameters set above. Without a match the channel and bssid
	// remain as the caller gave them, and conn_scan narrows the scan by the channel if there is
	// one.
	cfg80211_bss *bss = get_conn_bss(wdev);
	wdev->sme_state = CFG80211_SME_CONNECTING;
	wdev->connect_keys = connkeys;
	if (prev_bssid) {
		memcpy(wdev->conn->prev_bssid, prev_bssid, ETH_ALEN);
		wdev->conn->prev_bssid_valid = true;
	}
	int err;
	if (bss) {
		// The first authentication is sent right away, so an immediate error reaches the caller as
		// a return value instead of a later connect result.
		wdev->conn->state = CFG80211_CONN_AUTHENTICATE_NEXT;
		err = conn_do_work(wdev);
		cfg80211_put_bss(wdev->wiphy, bss);
	} else {
		err = conn_scan(wdev);
		/* Another scan runs: this one follows it. */
		if (err == -EBUSY) {
			err = 0;
			wdev->conn->state = CFG80211_CONN_SCAN_AGAIN;
		}
	}
	if (err) {
		// A work run already scheduled by the lookup is harmless: it finds the interface idle and
		// passes over it.
		free_conn(wdev);
		wdev->sme_state = CFG80211_SME_IDLE;
		wdev->connect_keys = nullptr;
		wdev->ssid_len = 0;
	}
	return err;
}

int cfg80211_connect(cfg80211_rdev *rdev, net_device *dev, connect_params *connect,
		     cached_keys *connkeys)
{
	// The caller brings RTNL, which conn_scan asserts when the network has to be searched for.
	guard<mutex_held> d(&rdev->devlist_mtx);
	guard<mutex_held> s(&rdev->sched_scan_mtx);
	guard<mutex_held> w(&dev->ieee80211_ptr->mtx);
	return __cfg80211_connect(rdev, dev, connect, connkeys, nullptr);
}

int __cfg80211_disconnect(cfg80211_rdev *rdev, net_device *dev, u16 reason, bool wextev)
{
	wireless_dev *wdev = dev->ieee80211_ptr;
	if (wdev->sme_state == CFG80211_SME_IDLE)
		return -EINVAL;
	auto drop_keys = [wdev] {
		kfree(wdev->connect_keys);
		wdev->connect_keys = nullptr;
	};
	int err;
	if (!rdev->ops->disconnect) {
		if (!rdev->ops->deauth) {
			drop_keys();
			return -EOPNOTSUPP;
		}
		// With no record the authentications and associations were requested from outside, so all
		// of them are taken down rather than a single one.
		if (!wdev->conn) {
			/* A user-space SME. */
			drop_keys();
			cfg80211_mlme_down(rdev, dev);
			return 0;
		}
		// Still searching, nothing has been sent to an access point and params.bssid may be null,
		// so the attempt is simply dropped. A scan under way runs on; its completion finds the
		// interface idle and returns.
		if (wdev->sme_state == CFG80211_SME_CONNECTING && (wdev->conn->state == CFG80211_CONN_SCANNING ||
								   wdev->conn->state == CFG80211_CONN_SCAN_AGAIN)) {
			drop_keys();
			wdev->sme_state = CFG80211_SME_IDLE;
			free_conn(wdev);
			wdev->ssid_len = 0;
			return 0;
		}
		err = __cfg80211_mlme_deauth(rdev, dev, wdev->conn->params.bssid, nullptr, 0, reason, false);
		/* A refused deauthentication keeps the attempt, whose key points into these keys. */
		if (err)
			return err;
		drop_keys();
	} else {
		drop_keys();
		err = rdev->ops->disconnect(&rdev->wiphy, dev, reason);
	}
	if (err)
		return err;
	// The state is read again after the request. If it is already idle, neither branch runs and
	// the end of the connection is not reported twice.
	if (wdev->sme_state == CFG80211_SME_CONNECTED)
		__cfg80211_disconnected(dev, nullptr, 0, 0, false);
	else if (wdev->sme_state == CFG80211_SME_CONNECTING)
		__cfg80211_connect_result(dev, nullptr, nullptr, 0, nullptr, 0, WLAN_STATUS_UNSPECIFIED_FAILURE, wextev,
					  nullptr);
	return 0;
}

int cfg80211_disconnect(cfg80211_rdev *rdev, net_device *dev, u16 reason, bool wextev)
{
	guard<mutex_held> w(&dev->ieee80211_ptr->mtx);
	return __cfg80211_disconnect(rdev, dev, reason, wextev);
}

// Handles the reports in the order they were queued until the list is empty. The wdev lock must
// not be held by the caller, as it is taken for each event.
void cfg80211_process_wdev_events(wireless_dev *wdev)
{
	for (;;) {
		wdev_event *ev;
		{
			// Only the unlinking runs with interrupts off. The handlers need a mutex, which may
			// sleep, so they run after this block.
			guard<irqsave> g;
			if (list_empty(&wdev->event_list))
				return;
			ev = list_first_entry(&wdev->event_list, wdev_event, list);
			list_del(&ev->list);
		}
		{
			guard<mutex_held> w(&wdev->mtx);
			switch (ev->type) {
			case EVENT_CONNECT_RESULT: {
				const u8 *bssid = is_zero_ether_addr(ev->cr.bssid) ? nullptr : ev->cr.bssid;
				// Wireless-extensions events are asked for on success only; a failure reported by
				// the driver sends none.
				__cfg80211_connect_result(wdev->netdev, bssid, ev->cr.req_ie, ev->cr.req_ie_len,
							  ev->cr.resp_ie, ev->cr.resp_ie_len, ev->cr.status,
							  ev->cr.status == WLAN_STATUS_SUCCESS, nullptr);
				break;
			}
			case EVENT_ROAMED:
				__cfg80211_roamed(wdev, ev->rm.bss, ev->rm.req_ie, ev->rm.req_ie_len, ev->rm.resp_ie,
						  ev->rm.resp_ie_len);
				break;
			case EVENT_DISCONNECTED:
				__cfg80211_disconnected(wdev->netdev, ev->dc.ie, ev->dc.ie_len, ev->dc.reason, true);
				break;
			case EVENT_IBSS_JOINED:
				__cfg80211_ibss_joined(wdev->netdev, ev->ij.bssid);
				break;
			}
		}
		// Only after the handler has returned, because the element pointers it was given lead into
		// this same block.
		kfree(ev);
	}
}

void cfg80211_process_rdev_events(cfg80211_rdev *rdev)
{
	ASSERT_RTNL();
	// Keeps the interface list stable during the walk, and is taken before the wdev lock as in
	// cfg80211_connect.
	guard<mutex_held> d(&rdev->devlist_mtx);
	wireless_dev *wdev;
	list_for_each_entry(wdev, &rdev->wdev_list, list)
		cfg80211_process_wdev_events(wdev);
}
