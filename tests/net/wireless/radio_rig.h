/*
 * A medium with the tests' radios, driven the way vo80211 and the wireless
 * extensions drive the core: under RTNL and the device's mtx. quiet()
 * waits until the air, the radios and the core's work are all done.
 */
#pragma once

#include <net/iw_handler.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/errno.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include "net/wireless/core.h"
#include "net/wireless/wext-compat.h"
#include "tests/net/test_nic.h"
#include "tests/net/wireless/radio/radio.h"


namespace wlmt {

struct air {
	testnic::irqs_on irqs;
	wlradio::medium *m = wlradio::medium_create();

	air(const air &) = delete;
	air() = default;
	~air()
	{
		if (m)
			wlradio::medium_destroy(m);
	}

	wlradio::radio *radio(wlradio::sme_kind sme = wlradio::sme_kind::connect, int dwell_ms = 0)
	{
		wlradio::radio_config cfg;
		cfg.sme = sme;
		cfg.up = true;
		cfg.scan_dwell_ms = dwell_ms;
		return m ? wlradio::add_radio(m, cfg) : nullptr;
	}

	/* Nothing in the air, no radio waiting, the core's queued work done. */
	bool quiet()
	{
		for (int i = 0; i < 20; i++) {
			if (!wlradio::settle(m))
				return false;
			flush_workqueue(cfg80211_wq);
			flush_scheduled_work();
			msleep(2);
		}
		return wlradio::settle(m);
	}
};

inline cfg80211_rdev *rdev_of(wlradio::radio *r) { return wiphy_to_dev(r->wiphy); }

/* SIOCSIWSCAN's handler as the ioctl runs it, with the request's flags: 0 or the error. */
inline int wext_scan(wlradio::radio *r, wext_scan_req *req = nullptr, u16 flags = 0)
{
	wext_request_info info = { SIOCSIWSCAN, 0 };
	wext_req_data wrqu = {};
	wrqu.data.length = req ? sizeof(*req) : 0;
	wrqu.data.flags = flags;
	rtnl_lock();
	int err = cfg80211_wext_siwscan(r->ndev, &info, &wrqu, reinterpret_cast<char *>(req));
	rtnl_unlock();
	return err;
}

/* SIOCGIWSCAN's handler into buf of size bytes: 0 or the error; *len the stream's length. */
inline int wext_results(wlradio::radio *r, char *buf, u16 size, u16 *len)
{
	wext_request_info info = { SIOCGIWSCAN, 0 };
	wext_req_data wrqu = {};
	wrqu.data.length = size;
	rtnl_lock();
	int err = cfg80211_wext_giwscan(r->ndev, &info, &wrqu, buf);
	rtnl_unlock();
	*len = wrqu.data.length;
	return err;
}

/* A connect request for ssid as vo80211 makes it. */
inline int connect(wlradio::radio *r, const char *ssid, u32 auth_type = VO80211_AUTHTYPE_AUTOMATIC,
		   cached_keys *keys = nullptr, const u8 *prev_bssid = nullptr)
{
	cfg80211_rdev *rdev = rdev_of(r);
	connect_params p = {};
	p.ssid = reinterpret_cast<const u8 *>(ssid);
	p.ssid_len = strlen(ssid);
	p.auth_type = auth_type;
	rtnl_lock();
	mutex_lock(&rdev->mtx);
	int err;
	{
		guard<mutex_held> d(&rdev->devlist_mtx);
		guard<mutex_held> s(&rdev->sched_scan_mtx);
		guard<mutex_held> w(&r->ndev->ieee80211_ptr->mtx);
		err = __cfg80211_connect(rdev, r->ndev, &p, keys, prev_bssid);
	}
	mutex_unlock(&rdev->mtx);
	rtnl_unlock();
	return err;
}

inline int disconnect(wlradio::radio *r, u16 reason = WLAN_REASON_DEAUTH_LEAVING)
{
	cfg80211_rdev *rdev = rdev_of(r);
	rtnl_lock();
	mutex_lock(&rdev->mtx);
	int err = cfg80211_disconnect(rdev, r->ndev, reason, true);
	mutex_unlock(&rdev->mtx);
	rtnl_unlock();
	return err;
}

inline u32 sme_state(wlradio::radio *r) { return r->ndev->ieee80211_ptr->sme_state; }

} // namespace wlmt
