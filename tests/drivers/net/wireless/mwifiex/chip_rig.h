/*
 * The tests' mwifiex chip (bus driver and firmware model) added and
 * started, for the configuration tests that need the firmware: its
 * station interface up, requests through the configuration core as
 * vo80211 makes them, and the scan commands the firmware received.
 */
#pragma once

#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/mutex.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include "net/wireless/core.h"
#include "tests/drivers/net/wireless/mwifiex_sim/model.h"

namespace mwchip {

struct chip {
	struct irqs_on {
		irqs_on() { local_irq_enable(); }
		~irqs_on() { local_irq_disable(); }
	} on;
	mwsim::model *m;
	int err;
	chip(const mwsim::config &cfg = mwsim::config(), bool up = true)
	{
		m = mwsim::create(cfg);
		err = !m || mwsim::put_firmware_file(cfg.fw_name) || mwsim::add(m) || mwsim::wait_ready(m);
		if (!err && up) {
			rtnl_lock();
			err = dev_open(sta()->netdev);
			rtnl_unlock();
		}
	}
	~chip()
	{
		mwsim::destroy(m);
		flush_scheduled_work();
	}
	chip(const chip &) = delete;
	mwifiex_private *sta() { return m->adapter->priv[0]; }
	mwifiex_private *uap() { return m->adapter->priv[1]; }
	wiphy *w() { return m->adapter->wiphy; }
	net_device *dev() { return sta()->netdev; }
	bool settle() { return mwsim::settle(m, 2000); }

	/* A connect request for ssid through the configuration core. */
	int connect(connect_params *p)
	{
		cfg80211_rdev *rdev = wiphy_to_dev(w());
		rtnl_lock();
		mutex_lock(&rdev->mtx);
		int e;
		{
			guard<mutex_held> d(&rdev->devlist_mtx);
			guard<mutex_held> s(&rdev->sched_scan_mtx);
			guard<mutex_held> wl(&dev()->ieee80211_ptr->mtx);
			e = __cfg80211_connect(rdev, dev(), p, nullptr, nullptr);
		}
		mutex_unlock(&rdev->mtx);
		rtnl_unlock();
		settle();
		flush_workqueue(cfg80211_wq);
		return e;
	}
	int connect(const char *ssid, size_t len = 0)
	{
		connect_params p = {};
		p.ssid = reinterpret_cast<const u8 *>(ssid);
		p.ssid_len = len ? len : strlen(ssid);
		p.auth_type = VO80211_AUTHTYPE_OPEN_SYSTEM;
		return connect(&p);
	}
};

/* The channel numbers of a scan command's channel-list TLV, and its maximum scan times; their count. */
inline int scan_channels(const mwsim::cmd_rec *c, u8 *chans, u16 *times = nullptr, u8 *modes = nullptr)
{
	int n = 0;
	for (unsigned p = 8 + 7; p + 4 <= c->len;) {
		u16 t = mw_get_le16(c->bytes + p), l = mw_get_le16(c->bytes + p + 2);
		if (p + 4 + l > c->len)
			break;
		if (t == MW_TLV_CHANLIST)
			for (unsigned k = 0; k + 7 <= l; k += 7, n++) {
				chans[n] = c->bytes[p + 4 + k + 1];
				if (modes)
					modes[n] = c->bytes[p + 4 + k + 2];
				if (times)
					times[n] = mw_get_le16(c->bytes + p + 4 + k + 5);
			}
		p += 4 + l;
	}
	return n;
}

/* The scan commands the firmware received from command number first on (oldest first), at most max. */
inline int scan_cmds(const mwsim::model *m, u32 first, const mwsim::cmd_rec **out, int max)
{
	int n = 0;
	for (u32 i = first; i < m->cmd_total && n < max; i++) {
		const mwsim::cmd_rec *c = mwsim::cmd_back(m, m->cmd_total - 1 - i);
		if (c && c->id == MW_CMD_802_11_SCAN)
			out[n++] = c;
	}
	return n;
}

} // namespace mwchip
