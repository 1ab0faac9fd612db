/*
 * vo80211 events: for each sender, the command, the group (or the one
 * port it goes to) and the attributes in their order; the cases where an
 * attribute is left out; and the unicast reports with their conditions.
 */
#include <qarno/ktest.h>
#include "tests/net/wireless/vo80211_fixture.h"
#include "tests/ktest/exported.h"

using namespace vot;

namespace {

enum { CONFIG, SCAN, REGULATORY, MLME, UNICAST };

struct ctx {
	fake_wiphy *phy;
	fake_if *sta;
	fake_p2p *p2p;
	u32 port;
} e;

const u8 addr[ETH_ALEN] = { 2, 0, 0, 0, 0, 3 };
const u8 frame[24] = { 0xb0 };
const u8 ies[4] = { 0, 2, 'a', 'b' };
const u8 tsc[6] = { 1, 2, 3, 4, 5, 6 };

cfg80211_rdev *rdev() { return e.phy->rdev; }
net_device *dev() { return e.sta->dev; }
ieee80211_channel *chan() { return &e.phy->channels[0]; }
chan_def *cd()
{
	static chan_def d;
	d = { .chan = chan(), .width = VO80211_CHAN_WIDTH_20, .center_freq1 = 2412, .center_freq2 = 0 };
	return &d;
}
reg_request *reg(const char *a, int idx)
{
	static reg_request r;
	r = {};
	r.alpha2[0] = a[0];
	r.alpha2[1] = a[1];
	r.wiphy_idx = idx;
	r.initiator = idx == -1 ? REGDOM_SET_BY_CORE : REGDOM_SET_BY_DRIVER;
	return &r;
}
void scan_pending()
{
	static cfg80211_ssid ssids[2] = { { { 'x' }, 1 }, { {}, 0 } };
	alignas(8) static unsigned char buf[sizeof(scan_request) + sizeof(ieee80211_channel *)];
	auto *sr = reinterpret_cast<scan_request *>(buf);
	*sr = {};
	sr->ssids = ssids;
	sr->n_ssids = 2;
	sr->n_channels = 1;
	sr->channels[0] = chan();
	sr->ie = ies;
	sr->ie_len = sizeof(ies);
	sr->flags = VO80211_SCAN_FLAG_FLUSH;
	rdev()->scan_req = sr;
}
station_info *sinfo()
{
	static station_info s;
	s = {};
	s.filled = STATION_INFO_INACTIVE_TIME;
	return &s;
}

struct event_case {
	const char *what;
	void (*fire)();
	u8 cmd;
	int dest;
	u16 attrs[12];
};

const event_case cases[] = {
	{ "rename", [] { vo80211_notify_dev_rename(rdev()); }, 3, CONFIG, { 1, 2, 46, 61 } },
	{ "scan start, nothing pending", [] { vo80211_send_scan_start(rdev(), e.sta->wdev); }, 33, SCAN, { 1, 3, 153 } },
	{ "scan done",
	  [] {
		  scan_pending();
		  vo80211_send_scan_done(rdev(), e.sta->wdev);
		  rdev()->scan_req = nullptr;
	  },
	  34, SCAN, { 1, 3, 153, 45, 44, 42, 158 } },
	{ "scan aborted of a P2P device", [] { vo80211_send_scan_aborted(rdev(), &e.p2p->wdev_rec); }, 35, SCAN, { 1, 153 } },
	{ "scheduled scan started", [] { vo80211_send_sched_scan(rdev(), dev(), 75); }, 75, SCAN, { 1, 3 } },
	{ "scheduled scan results", [] { vo80211_send_sched_scan_results(rdev(), dev()); }, 77, SCAN, { 1, 3 } },
	{ "world domain", [] { vo80211_send_reg_change_event(reg("00", -1)); }, 36, REGULATORY, { 48, 49 } },
	{ "a country for a device", [] { vo80211_send_reg_change_event(reg("DE", 7)); }, 36, REGULATORY,
	  { 48, 49, 33, 1 } },
	{ "beacon hint", [] { vo80211_send_beacon_hint_event(e.phy->w(), chan(), chan()); }, 42, REGULATORY,
	  { 1, 58, 59 } },
	{ "authentication frame", [] { vo80211_send_rx_auth(rdev(), dev(), frame, 24, GFP_KERNEL); }, 37, MLME,
	  { 1, 3, 51 } },
	{ "association frame", [] { vo80211_send_rx_assoc(rdev(), dev(), frame, 24, GFP_KERNEL); }, 38, MLME,
	  { 1, 3, 51 } },
	{ "deauthentication", [] { vo80211_send_deauth(rdev(), dev(), frame, 24, GFP_KERNEL); }, 39, MLME, { 1, 3, 51 } },
	{ "disassociation", [] { vo80211_send_disassoc(rdev(), dev(), frame, 24, GFP_KERNEL); }, 40, MLME, { 1, 3, 51 } },
	{ "unprotected deauthentication", [] { vo80211_send_unprot_deauth(rdev(), dev(), frame, 24, GFP_KERNEL); }, 70,
	  MLME, { 1, 3, 51 } },
	{ "unprotected disassociation", [] { vo80211_send_unprot_disassoc(rdev(), dev(), frame, 24, GFP_KERNEL); }, 71,
	  MLME, { 1, 3, 51 } },
	{ "authentication timeout", [] { vo80211_send_auth_timeout(rdev(), dev(), addr, GFP_KERNEL); }, 37, MLME,
	  { 1, 3, 65, 6 } },
	{ "association timeout", [] { vo80211_send_assoc_timeout(rdev(), dev(), addr, GFP_KERNEL); }, 38, MLME,
	  { 1, 3, 65, 6 } },
	{ "connect result",
	  [] { vo80211_send_connect_result(rdev(), dev(), addr, ies, 4, nullptr, 0, 0, GFP_KERNEL); }, 46, MLME,
	  { 1, 3, 6, 72, 77 } },
	{ "roamed", [] { vo80211_send_roamed(rdev(), dev(), addr, nullptr, 0, ies, 4, GFP_KERNEL); }, 47, MLME,
	  { 1, 3, 6, 78 } },
	{ "disconnected here", [] { vo80211_send_disconnected(rdev(), dev(), 3, nullptr, 0, false); }, 48, MLME, { 1, 3 } },
	{ "disconnected by the AP", [] { vo80211_send_disconnected(rdev(), dev(), 3, ies, 4, true); }, 48, MLME,
	  { 1, 3, 54, 71, 42 } },
	{ "IBSS joined", [] { vo80211_send_ibss_bssid(rdev(), dev(), addr, GFP_KERNEL); }, 43, MLME, { 1, 3, 6 } },
	{ "peer candidate without elements",
	  [] { vo80211_send_new_peer_candidate(rdev(), dev(), addr, ies, 0, GFP_KERNEL); }, 72, MLME, { 1, 3, 6 } },
	{ "MIC failure of no key index",
	  [] { vo80211_michael_mic_failure(rdev(), dev(), addr, 0, -1, nullptr, GFP_KERNEL); }, 41, MLME,
	  { 1, 3, 6, 55 } },
	{ "MIC failure", [] { vo80211_michael_mic_failure(rdev(), dev(), addr, 1, 2, tsc, GFP_KERNEL); }, 41, MLME,
	  { 1, 3, 6, 55, 8, 10 } },
	{ "remain on channel of a P2P device",
	  [] { vo80211_send_remain_on_channel(rdev(), &e.p2p->wdev_rec, 9, chan(), 100, GFP_KERNEL); }, 55, MLME,
	  { 1, 153, 38, 39, 88, 87 } },
	{ "remain on channel cancelled",
	  [] { vo80211_send_remain_on_channel_cancel(rdev(), e.sta->wdev, 9, chan(), GFP_KERNEL); }, 56, MLME,
	  { 1, 3, 153, 38, 39, 88 } },
	{ "new station", [] { vo80211_send_sta_event(rdev(), dev(), addr, sinfo(), GFP_KERNEL); }, 19, MLME,
	  { 3, 6, 46, 21 } },
	{ "station removed", [] { vo80211_send_sta_del_event(rdev(), dev(), addr, GFP_KERNEL); }, 20, MLME, { 3, 6 } },
	{ "connection failed", [] { vo80211_send_conn_failed_event(rdev(), dev(), addr, 1, GFP_KERNEL); }, 91, MLME,
	  { 3, 6, 155 } },
	{ "frame status",
	  [] { vo80211_send_mgmt_tx_status(rdev(), e.sta->wdev, 5, frame, 24, true, GFP_KERNEL); }, 60, MLME,
	  { 1, 3, 51, 88, 92 } },
	{ "signal threshold", [] { vo80211_send_cqm_rssi_notify(rdev(), dev(), 1, GFP_KERNEL); }, 64, MLME, { 1, 3, 94 } },
	{ "transmit errors", [] { vo80211_send_cqm_txe_notify(rdev(), dev(), addr, 1, 2, 3, GFP_KERNEL); }, 64, MLME,
	  { 1, 3, 6, 94 } },
	{ "packet loss", [] { vo80211_send_cqm_pktloss_notify(rdev(), dev(), addr, 4, GFP_KERNEL); }, 64, MLME,
	  { 1, 3, 6, 94 } },
	{ "rekey", [] { vo80211_gtk_rekey_notify(rdev(), dev(), addr, tsc, GFP_KERNEL); }, 79, MLME, { 1, 3, 6, 122 } },
	{ "PMKSA candidate", [] { vo80211_pmksa_candidate_notify(rdev(), dev(), 1, addr, true, GFP_KERNEL); }, 80, MLME,
	  { 1, 3, 134 } },
	{ "channel switch", [] { vo80211_ch_switch_notify(rdev(), dev(), cd(), GFP_KERNEL); }, 88, MLME,
	  { 3, 38, 39, 159, 160 } },
	{ "radar", [] { vo80211_radar_notify(rdev(), cd(), RADAR_DETECTED, dev(), GFP_KERNEL); }, 94, MLME,
	  { 1, 3, 153, 168, 38, 39, 159, 160 } },
	{ "probe status", [] { cfg80211_probe_status(dev(), addr, 6, true, GFP_KERNEL); }, 84, MLME,
	  { 1, 3, 6, 88, 92 } },
	{ "TDLS request", [] { cfg80211_tdls_oper_request(dev(), addr, 1, 0, GFP_KERNEL); }, 81, MLME, { 1, 3, 138, 6 } },
	{ "frame to its registration",
	  [] { vo80211_send_mgmt(rdev(), e.sta->wdev, e.port, 2412, -50, frame, 24, GFP_KERNEL); }, 59, UNICAST,
	  { 1, 3, 38, 151, 51 } },
	{ "unexpected frame", [] { vo80211_unexpected_frame(dev(), addr, GFP_KERNEL); }, 83, UNICAST, { 1, 3, 6 } },
	{ "unexpected four-address frame", [] { vo80211_unexpected_4addr_frame(dev(), addr, GFP_KERNEL); }, 86, UNICAST,
	  { 1, 3, 6 } },
	{ "external authentication",
	  [] {
		  external_auth_params p = { .action = 1, .bssid = { 2 }, .ssid = { 's' }, .ssid_len = 1,
					     .key_mgmt_suite = 0x000fac08, .status = 0 };
		  cfg80211_external_auth_request(dev(), &p, GFP_KERNEL);
	  },
	  127, UNICAST, { 1, 3, 76, 260, 245, 52 } },
};

} // namespace

KTEST(vo80211_events, each_event_has_its_command_destination_and_attribute_order)
{
	kt_expect_warning("send_scan_msg");
	client c;
	fake_wiphy p(50);
	fake_if sta(p, VO80211_IFTYPE_STATION);
	fake_p2p p2p(p);
	e = { &p, &sta, &p2p, c.portid() };
	sta.wdev->ap_unexpected_nlportid = e.port;
	p.rdev->ext_auth_owner_nlportid = e.port;
	p.rdev->ext_auth_owner_wdev = sta.wdev;
	for (u32 g : c.fam.groups) {
		KT_ASSERT_NE(g, 0u);
		c.join(g);
	}
	for (const auto &k : cases) {
		k.fire();
		sockaddr_nl from = {};
		long n = nl_recv(c.fd, rbuf, sizeof(rbuf), MSG_DONTWAIT, &from);
		if (n <= 0) {
			printk("event: %s\n", k.what);
			KT_EXPECT_GT(n, 0l);
			continue;
		}
		rlen = n;
		u16 got[16] = {};
		int len = 0;
		while (len < 12 && k.attrs[len])
			len++;
		int count = attr_order(rbuf, got, 16);
		bool ok = c.ghdr()->cmd == k.cmd && c.ghdr()->version == 1 && c.hdr()->nlmsg_seq == 0 &&
			  (k.dest == CONFIG ? count >= len : count == len) && !memcmp(got, k.attrs, (size_t)len * 2) &&
			  from.nl_groups == (k.dest == UNICAST ? 0 : 1u << (c.fam.groups[k.dest] - 1));
		if (!ok)
			printk("event: %s: cmd %u, %d attributes, first %u, groups %#x\n", k.what, c.ghdr()->cmd, count,
			       got[0], from.nl_groups);
		KT_EXPECT_TRUE(ok);
	}
	/* Nothing more than one message each. */
	KT_EXPECT_LT(nl_recv(c.fd, rbuf, sizeof(rbuf)), 0l);
}

KTEST(vo80211_events, unicast_reports_need_their_registration)
{
	irqs_on on;
	client c;
	fake_wiphy p(51);
	fake_if ap(p, VO80211_IFTYPE_AP);
	/* No unexpected-frame port: not reported, nothing sent. */
	KT_EXPECT_FALSE(vo80211_unexpected_frame(ap.dev, addr, GFP_KERNEL));
	/* No owner: the request is refused. */
	external_auth_params params = {};
	KT_EXPECT_EQ(cfg80211_external_auth_request(ap.dev, &params, GFP_KERNEL), -EINVAL);
	/* An owner of another interface is no owner. */
	fake_if other(p, VO80211_IFTYPE_STATION);
	p.rdev->ext_auth_owner_nlportid = c.portid();
	p.rdev->ext_auth_owner_wdev = other.wdev;
	KT_EXPECT_EQ(cfg80211_external_auth_request(ap.dev, &params, GFP_KERNEL), -EINVAL);
	KT_EXPECT_LT(nl_recv(c.fd, rbuf, sizeof(rbuf)), 0l);

	/* Beacon reports: one message per registration. */
	client d;
	u32 ports[2] = { c.portid(), d.portid() };
	for (u32 port : ports) {
		auto *reg = static_cast<beacon_registration *>(kmalloc(sizeof(beacon_registration), GFP_KERNEL));
		reg->nlportid = port;
		list_add_tail(&reg->list, &p.rdev->beacon_registrations);
	}
	cfg80211_report_obss_beacon(p.w(), frame, sizeof(frame), 2437, 0);
	client *both[] = { &c, &d };
	for (client *to : both) {
		KT_ASSERT_GT(nl_recv(to->fd, rbuf, sizeof(rbuf)), 0l);
		KT_EXPECT_EQ(reinterpret_cast<genlmsghdr *>(rbuf + NLMSG_HDRLEN)->cmd, VO80211_CMD_FRAME);
		u16 got[8];
		static const u16 want[] = { VO80211_ATTR_WIPHY_INDEX, VO80211_ATTR_FREQUENCY, VO80211_ATTR_FRAME };
		KT_EXPECT_EQ(attr_order(rbuf, got, 8), 3);
		KT_EXPECT_MEMEQ(got, want, sizeof(want));
	}
}

KTEST(vo80211_events, a_scan_request_too_large_is_cut_inside_its_nest)
{
	client c;
	fake_wiphy p(52);
	fake_if sta(p, VO80211_IFTYPE_STATION);
	c.join(c.fam.groups[SCAN]);
	/* 120 SSIDs of 32 bytes: more than the 3,904-byte event holds. */
	static cfg80211_ssid ssids[120];
	for (auto &s : ssids) {
		memset(s.ssid, 's', sizeof(s.ssid));
		s.ssid_len = 32;
	}
	alignas(8) static unsigned char buf[sizeof(scan_request) + sizeof(ieee80211_channel *)];
	auto *sr = reinterpret_cast<scan_request *>(buf);
	*sr = {};
	sr->ssids = ssids;
	sr->n_ssids = 120;
	sr->n_channels = 1;
	sr->channels[0] = &p.channels[0];
	p.rdev->scan_req = sr;
	vo80211_send_scan_done(p.rdev, sta.wdev);
	p.rdev->scan_req = nullptr;
	long n = nl_recv(c.fd, rbuf, sizeof(rbuf), MSG_DONTWAIT);
	KT_ASSERT_GT(n, 0l);
	rlen = n;
	/* The SSIDs that fitted stay inside their nest; none reads as a top-level attribute. */
	u16 got[16] = {};
	static const u16 want[] = { VO80211_ATTR_WIPHY_INDEX, VO80211_ATTR_INTERFACE_INDEX, VO80211_ATTR_WDEV_ID,
				    VO80211_ATTR_SCAN_SSIDS };
	KT_EXPECT_EQ(attr_order(rbuf, got, 16), 4);
	KT_EXPECT_MEMEQ(got, want, sizeof(want));
}

KTEST_AT(KT_STAGE_MOUNTS, vo80211_events, the_senders_drivers_call_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(cfg80211_probe_status), OFFERED(cfg80211_tdls_oper_request),
		OFFERED(cfg80211_report_obss_beacon), OFFERED(cfg80211_external_auth_request),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
