/*
 * Allocation failures: a BSS report, the SME's connect and the scan trigger
 * failed at each of their allocations in turn give every object back.
 */
#include <qarno/ktest.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/net/wireless/radio_rig.h"
#include "tests/net/wireless/wl_fixture.h"

using namespace wlmt;

namespace {

constexpr u8 X[ETH_ALEN] = { 0x02, 0x11, 0, 0, 0, 1 };

void empty_table(cfg80211_rdev *rdev)
{
	for (int pass = 0; pass < 3; pass++) {
		guard<bh_disabled> g;
		__cfg80211_bss_expire(rdev, jiffies + 1);
	}
}

int ok_auth(wiphy *, net_device *, auth_request *) { return 0; }
int ok_assoc(wiphy *w, net_device *, assoc_request *req)
{
	cfg80211_put_bss(w, req->bss);
	return 0;
}
int ok_deauth(wiphy *, net_device *, deauth_request *) { return 0; }

} // namespace

KTEST(wireless_fault, reports_failing_at_each_allocation_leave_nothing)
{
	rig r;
	KT_ASSERT_TRUE(r.ok());
	ies hidden, named;
	hidden.ssid("");
	named.ssid("net");
	int base = allocfault::settled_objects();
	for (int n = 1; n < 20; n++) {
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		frame b(IEEE80211_STYPE_BEACON, X, hidden.b, hidden.len), p(IEEE80211_STYPE_PROBE_RESP, X, named.b, named.len);
		cfg80211_bss *bb = cfg80211_inform_bss_frame(r.wiphy, r.ch(0), b.mgmt(), b.len, -5000, GFP_KERNEL);
		cfg80211_bss *pb = cfg80211_inform_bss_frame(r.wiphy, r.ch(0), p.mgmt(), p.len, -5000, GFP_KERNEL);
		allocfault::fail_at = 0;
		bool reached = allocfault::allocations >= n;
		KT_EXPECT_EQ(bb == nullptr || pb == nullptr, reached);
		cfg80211_put_bss(r.wiphy, bb);
		cfg80211_put_bss(r.wiphy, pb);
		empty_table(r.rdev);
		KT_EXPECT_EQ(allocfault::settled_objects(), base);
		if (!reached)
			break;
	}
}

KTEST(wireless_fault, a_connect_failing_at_each_allocation_leaves_nothing)
{
	rig r;
	KT_ASSERT_TRUE(r.ok());
	r.ops.auth = ok_auth;
	r.ops.assoc = ok_assoc;
	r.ops.deauth = ok_deauth;
	ies e;
	e.ssid("net");
	frame f(IEEE80211_STYPE_BEACON, X, e.b, e.len);
	cfg80211_put_bss(r.wiphy, cfg80211_inform_bss_frame(r.wiphy, r.ch(0), f.mgmt(), f.len, -5000, GFP_KERNEL));
	static const u8 extra[] = { 221, 4, 0x00, 0x50, 0xf2, 4 };
	int base = allocfault::settled_objects();
	for (int n = 1; n < 20; n++) {
		connect_params p = {};
		p.ssid = reinterpret_cast<const u8 *>("net");
		p.ssid_len = 3;
		p.ie = extra;
		p.ie_len = sizeof(extra);
		int err;
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		{
			guard<mutex_held> w(&r.wdev->mtx);
			err = __cfg80211_connect(r.rdev, r.dev, &p, nullptr, nullptr);
		}
		allocfault::fail_at = 0;
		bool reached = allocfault::allocations >= n;
		if (reached) {
			KT_EXPECT_EQ(err, -ENOMEM);
			KT_EXPECT_EQ(r.wdev->sme_state, CFG80211_SME_IDLE);
			KT_EXPECT_NULL(r.wdev->conn);
			KT_EXPECT_EQ(r.wdev->ssid_len, 0);
		} else {
			KT_EXPECT_EQ(err, 0);
			rtnl_lock();
			KT_EXPECT_EQ(cfg80211_disconnect(r.rdev, r.dev, 3, false), 0);
			rtnl_unlock();
		}
		flush_scheduled_work();
		KT_EXPECT_EQ(allocfault::settled_objects(), base);
		if (!reached)
			break;
	}
}

KTEST(wireless_fault, a_scan_trigger_failing_its_allocation_leaves_nothing)
{
	air a;
	wlradio::radio *r = a.radio();
	KT_ASSERT_NOT_NULL(r);
	int base = allocfault::settled_objects();
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	allocfault::fail_run = 100;
	int err = wext_scan(r);
	allocfault::fail_at = 0;
	allocfault::fail_run = 0;
	KT_EXPECT_EQ(err, -ENOMEM);
	KT_EXPECT_NULL(rdev_of(r)->scan_req);
	KT_EXPECT_EQ(r->scans, 0u);
	KT_EXPECT_EQ(allocfault::settled_objects(), base);
}
