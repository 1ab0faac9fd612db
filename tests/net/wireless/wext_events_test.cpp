/* The wireless-extensions events of scans, connections and MIC failures, as a routing-netlink listener reads them. */
#include <net/rtnetlink.h>
#include <qarno/ktest.h>
#include "tests/net/core/rtnl_socket.h"
#include "tests/net/wireless/radio_rig.h"

using namespace wlradio;

namespace {

constexpr u8 AP[ETH_ALEN] = { 0x02, 0x77, 0, 0, 0, 1 };

struct event {
	u16 cmd;
	u16 len; /* of the whole record */
	u8 body[160];
};

/* The wireless events for dev that arrived, up to max of them. */
int events_of(rtnlt::socket &s, net_device *dev, event *out, int max)
{
	flush_scheduled_work();
	int n = 0;
	while (const nlmsg_header *nlh = s.next()) {
		if (nlh->nlmsg_type != RTM_NEWLINK)
			continue;
		auto *ifi = static_cast<const ifinfomsg *>(nlmsg_data(nlh));
		if (ifi->ifi_index != dev->ifindex)
			continue;
		rtnlt::attrs<IFLA_WIRELESS> a(nlh, sizeof(ifinfomsg));
		if (!a[IFLA_WIRELESS] || n >= max)
			continue;
		const u8 *e = static_cast<const u8 *>(nla_data(a[IFLA_WIRELESS]));
		event &ev = out[n++];
		memcpy(&ev.len, e, 2);
		memcpy(&ev.cmd, e + 2, 2);
		u16 body = ev.len > 4 ? u16(ev.len - 4) : 0;
		memcpy(ev.body, e + 4, body < sizeof(ev.body) ? body : sizeof(ev.body));
	}
	return n;
}

} // namespace

KTEST(wireless_wext_events, scan_connect_and_disconnect)
{
	wlmt::air a;
	KT_ASSERT_NOT_NULL(a.m);
	add_source(a.m, AP, 2412, "net", -5000);
	radio *r = a.radio(sme_kind::mlme);
	KT_ASSERT_NOT_NULL(r);
	rtnlt::socket s(rtnlt::group_bit(RTNLGRP_LINK));
	static event ev[8];
	events_of(s, r->ndev, ev, 8);

	KT_ASSERT_EQ(wlmt::wext_scan(r), 0);
	KT_ASSERT_TRUE(a.quiet());
	KT_ASSERT_EQ(events_of(s, r->ndev, ev, 8), 1);
	/* The scan's event: a point header without data. */
	KT_EXPECT_EQ(ev[0].cmd, SIOCGIWSCAN);
	KT_EXPECT_EQ(ev[0].len, 8);

	KT_ASSERT_EQ(wlmt::connect(r, "net", VO80211_AUTHTYPE_OPEN_SYSTEM), 0);
	KT_ASSERT_TRUE(a.quiet());
	KT_ASSERT_EQ(events_of(s, r->ndev, ev, 8), 2);
	/* The association response's elements (its rates), then the access point. */
	KT_EXPECT_EQ(ev[0].cmd, IWEVASSOCRESPIE);
	static const u8 rates[] = { 10, 0, 0, 0, 1, 8, 0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24 };
	KT_EXPECT_EQ(ev[0].len, 4 + sizeof(rates));
	KT_EXPECT_MEMEQ(ev[0].body, rates, sizeof(rates));
	KT_EXPECT_EQ(ev[1].cmd, SIOCGIWAP);
	static const u8 ap[] = { 1, 0, 0x02, 0x77, 0, 0, 0, 1 };
	KT_EXPECT_EQ(ev[1].len, 20);
	KT_EXPECT_MEMEQ(ev[1].body, ap, sizeof(ap));

	/* A MIC failure of the group key. */
	static const u8 tsc[6] = {};
	cfg80211_michael_mic_failure(r->ndev, AP, VO80211_KEYTYPE_GROUP, 2, tsc, GFP_KERNEL);
	KT_ASSERT_EQ(events_of(s, r->ndev, ev, 8), 1);
	static const char text[] = "MLME-MICHAELMICFAILURE.indication(keyid=2 broadcast addr=02:77:00:00:00:01)";
	KT_EXPECT_EQ(ev[0].cmd, IWEVCUSTOM);
	u16 n;
	memcpy(&n, ev[0].body, 2);
	KT_EXPECT_EQ(n, u16(sizeof(text) - 1));
	KT_EXPECT_EQ(memcmp(ev[0].body + 4, text, sizeof(text) - 1), 0);

	/* A roam that brings no elements reports only the access point. */
	KT_ASSERT_NOT_NULL(r->ndev->ieee80211_ptr->current_bss);
	cfg80211_roamed(r->ndev, r->ndev->ieee80211_ptr->current_bss->pub.channel, AP, nullptr, 0, nullptr, 0,
			GFP_KERNEL);
	KT_ASSERT_TRUE(a.quiet());
	KT_ASSERT_EQ(events_of(s, r->ndev, ev, 8), 1);
	KT_EXPECT_EQ(ev[0].cmd, SIOCGIWAP);
	KT_EXPECT_MEMEQ(ev[0].body, ap, sizeof(ap));

	/* Disconnecting: the access point's address goes to zero. */
	KT_ASSERT_EQ(wlmt::disconnect(r), 0);
	KT_ASSERT_TRUE(a.quiet());
	KT_ASSERT_EQ(events_of(s, r->ndev, ev, 8), 1);
	static const u8 none[] = { 1, 0, 0, 0, 0, 0, 0, 0 };
	KT_EXPECT_EQ(ev[0].cmd, SIOCGIWAP);
	KT_EXPECT_MEMEQ(ev[0].body, none, sizeof(none));

	/* An association response (of a user-space SME) with no elements at all: only the access point. */
	static u8 resp[30];
	auto *m = reinterpret_cast<ieee80211_mgmt *>(resp);
	m->frame_control = IEEE80211_FTYPE_MGMT | IEEE80211_STYPE_ASSOC_RESP;
	memcpy(m->da, r->ndev->dev_addr, ETH_ALEN);
	memcpy(m->sa, AP, ETH_ALEN);
	memcpy(m->bssid, AP, ETH_ALEN);
	m->u.assoc_resp.status_code = WLAN_STATUS_SUCCESS;
	cfg80211_bss *bss = cfg80211_get_bss(r->wiphy, nullptr, AP, nullptr, 0, 0, 0);
	KT_ASSERT_NOT_NULL(bss);
	cfg80211_send_rx_assoc(r->ndev, bss, resp, sizeof(resp));
	KT_EXPECT_EQ(r->ndev->ieee80211_ptr->sme_state, CFG80211_SME_CONNECTED);
	KT_ASSERT_EQ(events_of(s, r->ndev, ev, 8), 1);
	KT_EXPECT_EQ(ev[0].cmd, SIOCGIWAP);
	KT_EXPECT_MEMEQ(ev[0].body, ap, sizeof(ap));
	KT_EXPECT_EQ(wlmt::disconnect(r), 0);
	KT_ASSERT_TRUE(a.quiet());
}
