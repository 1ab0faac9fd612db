/*
 * Networks the system forms itself: ad-hoc cells (joins, the driver's
 * joined report, the wireless-extensions setters), mesh joins and their
 * channel, and an access point on one radio serving a station on another,
 * its data path and its port, and the radio switches.
 */
#include <qarno/etherdevice.h>
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include <qarno/skbuff.h>
#include "tests/net/wireless/radio_rig.h"
#include "tests/net/wireless/wl_fixture.h"

using namespace wlradio;

namespace {

/* A radio's interface made ad-hoc (or another type), as changing the type does. */
void set_type(radio *r, u32 type)
{
	rtnl_lock();
	r->ndev->ieee80211_ptr->iftype = type;
	rtnl_unlock();
}

int join_ibss(radio *r, ibss_params *p)
{
	cfg80211_rdev *rdev = wlmt::rdev_of(r);
	rtnl_lock();
	mutex_lock(&rdev->mtx);
	int err = cfg80211_join_ibss(rdev, r->ndev, p, nullptr);
	mutex_unlock(&rdev->mtx);
	rtnl_unlock();
	return err;
}

int leave_ibss(radio *r)
{
	cfg80211_rdev *rdev = wlmt::rdev_of(r);
	rtnl_lock();
	int err = cfg80211_leave_ibss(rdev, r->ndev, false);
	rtnl_unlock();
	return err;
}

int wext_call(int (*h)(net_device *, wext_request_info *, wext_req_data *, char *), radio *r, wext_req_data *wrqu,
	      char *extra = nullptr)
{
	wext_request_info info = {};
	rtnl_lock();
	int err = h(r->ndev, &info, wrqu, extra);
	rtnl_unlock();
	return err;
}

} // namespace

KTEST(wireless_ibss, join_picks_mandatory_rates_and_the_joined_report_connects)
{
	wlmt::air a;
	radio *r = a.radio();
	KT_ASSERT_NOT_NULL(r);
	set_type(r, VO80211_IFTYPE_ADHOC);
	wireless_dev *wdev = r->ndev->ieee80211_ptr;
	ibss_params p = {};
	p.ssid = reinterpret_cast<const u8 *>("cell");
	p.ssid_len = 4;
	cfg80211_chandef_create(&p.chandef, &r->channels[5], VO80211_CHAN_NO_HT);
	KT_ASSERT_EQ(join_ibss(r, &p), 0);
	/* 1, 2, 5.5 and 11 Mbit/s: the band's rates flagged mandatory-B, and only those. */
	u32 want = 0;
	for (int i = 0; i < r->band.n_bitrates; i++)
		if (r->band.bitrates[i].flags & IEEE80211_RATE_MANDATORY_B)
			want |= 1u << i;
	KT_EXPECT_NE(want, 0u);
	KT_EXPECT_EQ(p.basic_rates, want);
	KT_EXPECT_EQ(p.basic_rates & ~0xfu, 0u);
	KT_EXPECT_EQ(wdev->ssid_len, 4);
	KT_EXPECT_EQ(join_ibss(r, &p), -EALREADY);
	KT_ASSERT_TRUE(a.quiet());
	KT_EXPECT_EQ(wdev->sme_state, CFG80211_SME_CONNECTED);
	KT_ASSERT_NOT_NULL(wdev->current_bss);
	KT_EXPECT_EQ(wdev->current_bss->pub.capability & WLAN_CAPABILITY_IBSS, WLAN_CAPABILITY_IBSS);
	KT_EXPECT_EQ(leave_ibss(r), 0);
	KT_EXPECT_EQ(wdev->sme_state, CFG80211_SME_IDLE);
	KT_EXPECT_NULL(wdev->current_bss);
	KT_EXPECT_EQ(leave_ibss(r), -ENOLINK);
}

KTEST(wireless_ibss, wireless_extensions_setters)
{
	kt_expect_warning("net/wireless/ibss.cpp");
	wlmt::air a;
	radio *r = a.radio();
	KT_ASSERT_NOT_NULL(r);
	set_type(r, VO80211_IFTYPE_ADHOC);
	wireless_dev *wdev = r->ndev->ieee80211_ptr;
	/* A four-character SSID counted with its NUL: stored as four bytes, and joined (the interface is up). */
	char ssid[8] = "test";
	wext_req_data w = {};
	w.essid.length = 5;
	KT_ASSERT_EQ(wext_call(cfg80211_ibss_wext_siwessid, r, &w, ssid), 0);
	KT_EXPECT_EQ(wdev->wext.ibss.ssid_len, 4);
	KT_EXPECT_EQ(wdev->ssid_len, 4);
	KT_EXPECT_TRUE(r->ibss_joined);
	char got[33] = {};
	w = {};
	KT_ASSERT_EQ(wext_call(cfg80211_ibss_wext_giwessid, r, &w, got), 0);
	KT_EXPECT_EQ(w.essid.flags, 1);
	KT_EXPECT_EQ(w.essid.length, 4);
	KT_EXPECT_EQ(memcmp(got, "test", 4), 0);
	/* Channel 6 by MHz, twice: the second changes nothing, so the cell is not left. */
	w = {};
	w.freq.m = 2437;
	w.freq.e = 6;
	KT_ASSERT_EQ(wext_call(cfg80211_ibss_wext_siwfreq, r, &w), 0);
	KT_EXPECT_EQ(r->freq, 2437);
	KT_ASSERT_TRUE(a.quiet());
	KT_EXPECT_EQ(wdev->sme_state, CFG80211_SME_CONNECTED);
	KT_ASSERT_EQ(wext_call(cfg80211_ibss_wext_siwfreq, r, &w), 0);
	KT_EXPECT_EQ(wdev->sme_state, CFG80211_SME_CONNECTED);
	w = {};
	KT_ASSERT_EQ(wext_call(cfg80211_ibss_wext_giwfreq, r, &w), 0);
	KT_EXPECT_EQ(w.freq.m, 2437);
	KT_EXPECT_EQ(w.freq.e, 6);
	/* A frequency the device lacks is refused before anything is left. */
	w.freq.m = 5180;
	KT_EXPECT_EQ(wext_call(cfg80211_ibss_wext_siwfreq, r, &w), -EINVAL);
	KT_EXPECT_EQ(wdev->sme_state, CFG80211_SME_CONNECTED);
	/* The broadcast BSSID with none stored: nothing changes. */
	w = {};
	w.ap_addr.sa_family = ARPHRD_ETHER;
	memset(w.ap_addr.sa_data, 0xff, ETH_ALEN);
	KT_EXPECT_EQ(wext_call(cfg80211_ibss_wext_siwap, r, &w), 0);
	KT_EXPECT_EQ(wdev->sme_state, CFG80211_SME_CONNECTED);
	w.ap_addr.sa_family = 2;
	KT_EXPECT_EQ(wext_call(cfg80211_ibss_wext_siwap, r, &w), -EINVAL);
	/* The setters are for ad-hoc interfaces only. */
	set_type(r, VO80211_IFTYPE_STATION);
	w = {};
	w.essid.length = 2;
	KT_EXPECT_EQ(wext_call(cfg80211_ibss_wext_siwessid, r, &w, ssid), -EINVAL);
	set_type(r, VO80211_IFTYPE_ADHOC);
	KT_EXPECT_EQ(leave_ibss(r), 0);
}

namespace {

int mesh_joins;
int ok_join_mesh(wiphy *, net_device *, const mesh_config *, const mesh_setup *)
{
	mesh_joins++;
	return 0;
}
int ok_leave_mesh(wiphy *, net_device *) { return 0; }

int join_mesh(wlmt::rig &r, mesh_setup *setup)
{
	static const mesh_config conf = {};
	rtnl_lock();
	int err = cfg80211_join_mesh(r.rdev, r.dev, setup, &conf);
	rtnl_unlock();
	return err;
}

} // namespace

KTEST(wireless_mesh, join_leave_and_channel)
{
	wlmt::rig r(VO80211_IFTYPE_MESH_POINT);
	KT_ASSERT_TRUE(r.ok());
	mesh_joins = 0;
	r.ops.join_mesh = ok_join_mesh;
	r.ops.leave_mesh = ok_leave_mesh;
	mesh_setup setup = {};
	setup.mesh_id = reinterpret_cast<const u8 *>("mesh");
	/* An empty mesh ID; a secure mesh on a device without mesh authentication. */
	KT_EXPECT_EQ(join_mesh(r, &setup), -EINVAL);
	setup.mesh_id_len = 4;
	setup.is_secure = true;
	KT_EXPECT_EQ(join_mesh(r, &setup), -EOPNOTSUPP);
	setup.is_secure = false;
	/* Passive scanning on every enabled channel: none to pick. */
	r.channels[0].flags = r.channels[1].flags = IEEE80211_CHAN_PASSIVE_SCAN;
	KT_EXPECT_EQ(join_mesh(r, &setup), -EINVAL);
	KT_EXPECT_EQ(mesh_joins, 0);
	/* Channel 6 usable: picked at 20 MHz. */
	r.channels[1].flags = 0;
	setup.chandef = {};
	KT_ASSERT_EQ(join_mesh(r, &setup), 0);
	KT_EXPECT_EQ(setup.chandef.chan, r.ch(1));
	KT_EXPECT_EQ(setup.chandef.center_freq1, 2437u);
	KT_EXPECT_EQ(r.wdev->mesh_id_len, 4);
	KT_EXPECT_EQ(r.wdev->channel, r.ch(1));
	KT_EXPECT_EQ(join_mesh(r, &setup), -EALREADY);
	/* Without the driver's own channel setting: busy while joined, else a preset. */
	chan_def c;
	cfg80211_chandef_create(&c, r.ch(0), VO80211_CHAN_NO_HT);
	KT_EXPECT_EQ(cfg80211_set_mesh_channel(r.rdev, r.wdev, &c), -EBUSY);
	KT_EXPECT_EQ(cfg80211_leave_mesh(r.rdev, r.dev), 0);
	KT_EXPECT_EQ(r.wdev->mesh_id_len, 0);
	KT_EXPECT_NULL(r.wdev->channel);
	KT_EXPECT_EQ(cfg80211_leave_mesh(r.rdev, r.dev), -ENOTCONN);
	KT_EXPECT_EQ(cfg80211_set_mesh_channel(r.rdev, r.wdev, &c), 0);
	KT_EXPECT_EQ(r.wdev->preset_chandef.chan, r.ch(0));
	/* The preset is the next join's channel. */
	r.channels[0].flags = 0;
	setup.chandef = {};
	KT_ASSERT_EQ(join_mesh(r, &setup), 0);
	KT_EXPECT_EQ(r.wdev->channel, r.ch(0));
	r.wdev->iftype = VO80211_IFTYPE_STATION;
	KT_EXPECT_EQ(cfg80211_leave_mesh(r.rdev, r.dev), -EOPNOTSUPP);
	r.wdev->iftype = VO80211_IFTYPE_MESH_POINT;
}

namespace {

constexpr u16 ETH_P_IP_ = 0x0800, ETH_P_EAPOL_ = 0x888e;

/* An access point on ap, started as vo80211's start command does: beacon head and tail, channel 11. */
int start_ap(radio *ap, bool privacy)
{
	static u8 head[64];
	size_t n = 0;
	memset(head, 0, sizeof(head));
	head[0] = 0x80;                            /* beacon */
	memset(head + 4, 0xff, ETH_ALEN);
	memcpy(head + 10, ap->ndev->dev_addr, ETH_ALEN);
	memcpy(head + 16, ap->ndev->dev_addr, ETH_ALEN);
	n = 32;
	head[n++] = 100;                           /* beacon interval */
	head[n++] = 0;
	head[n++] = u8(WLAN_CAPABILITY_ESS | (privacy ? WLAN_CAPABILITY_PRIVACY : 0));
	head[n++] = 0;
	static const u8 ies[] = { 0, 4, 'h', 'o', 'm', 'e', 1, 1, 0x82, 3, 1, 11 };
	memcpy(head + n, ies, sizeof(ies));
	n += sizeof(ies);
	ap_settings s = {};
	cfg80211_chandef_create(&s.chandef, &ap->channels[10], VO80211_CHAN_NO_HT);
	s.beacon.head = head;
	s.beacon.head_len = n;
	s.beacon_interval = 100;
	s.ssid = reinterpret_cast<const u8 *>("home");
	s.ssid_len = 4;
	s.privacy = privacy;
	set_type(ap, VO80211_IFTYPE_AP);
	cfg80211_rdev *rdev = wlmt::rdev_of(ap);
	wireless_dev *wdev = ap->ndev->ieee80211_ptr;
	rtnl_lock();
	int err = rdev->ops->start_ap(ap->wiphy, ap->ndev, &s);
	if (!err) {
		guard<mutex_held> w(&wdev->mtx);
		wdev->beacon_interval = 100;
		wdev->channel = s.chandef.chan;
		memcpy(wdev->ssid, "home", 4);
		wdev->ssid_len = 4;
	}
	rtnl_unlock();
	return err;
}

/* A frame of ethertype from the station's interface to dst, through the stack's transmit path. */
int send(radio *from, const u8 *dst, u16 ethertype)
{
	skbuff *skb = alloc_skb(128, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	skb_reserve(skb, 32);
	u8 *p = skb_put(skb, 60);
	memset(p, 0x5a, 60);
	memcpy(p, dst, ETH_ALEN);
	memcpy(p + 6, from->ndev->dev_addr, ETH_ALEN);
	p[12] = u8(ethertype >> 8);
	p[13] = u8(ethertype);
	skb->dev = from->ndev;
	skb->protocol = __be16(p[12] | p[13] << 8);
	return dev_queue_xmit(skb);
}

void add_pairwise_key(radio *r, const u8 *peer)
{
	static u8 key[16];
	key_params k = {};
	k.key = key;
	k.key_len = 16;
	k.cipher = WLAN_CIPHER_SUITE_CCMP;
	rtnl_lock();
	wlmt::rdev_of(r)->ops->add_key(r->wiphy, r->ndev, 0, true, peer, &k);
	rtnl_unlock();
}

} // namespace

KTEST(wireless_ap, a_station_joins_the_access_point_and_data_waits_for_keys)
{
	wlmt::air a;
	radio *ap = a.radio(), *sta = a.radio();
	KT_ASSERT_NOT_NULL(ap);
	KT_ASSERT_NOT_NULL(sta);
	KT_ASSERT_EQ(start_ap(ap, true), 0);
	KT_ASSERT_EQ(wlmt::wext_scan(sta), 0);
	KT_ASSERT_TRUE(a.quiet());
	cfg80211_bss *bss = cfg80211_get_bss(sta->wiphy, nullptr, ap->ndev->dev_addr, reinterpret_cast<const u8 *>("home"),
					     4, WLAN_CAPABILITY_ESS | WLAN_CAPABILITY_PRIVACY,
					     WLAN_CAPABILITY_ESS | WLAN_CAPABILITY_PRIVACY);
	KT_ASSERT_NOT_NULL(bss);
	KT_EXPECT_EQ(bss->channel->center_freq, 2462);
	cfg80211_put_bss(sta->wiphy, bss);

	/* The radio connects by itself; a network with privacy waits for its keys. */
	cfg80211_rdev *rdev = wlmt::rdev_of(sta);
	connect_params p = {};
	p.ssid = reinterpret_cast<const u8 *>("home");
	p.ssid_len = 4;
	p.privacy = true;
	p.crypto.wpa_versions = 2;
	rtnl_lock();
	mutex_lock(&rdev->mtx);
	int err = cfg80211_connect(rdev, sta->ndev, &p, nullptr);
	mutex_unlock(&rdev->mtx);
	rtnl_unlock();
	KT_ASSERT_EQ(err, 0);
	KT_ASSERT_TRUE(a.quiet());
	KT_EXPECT_EQ(wlmt::sme_state(sta), u32(CFG80211_SME_CONNECTED));
	KT_EXPECT_TRUE(ap->stations[0].used && ap->stations[0].associated);
	KT_EXPECT_MEMEQ(ap->stations[0].addr, sta->ndev->dev_addr, ETH_ALEN);

	/* Before the keys only EAPOL passes, both ways. */
	u32 ap_rx = ap->rx_frames, sta_rx = sta->rx_frames;
	send(sta, ap->ndev->dev_addr, ETH_P_IP_);
	send(sta, ap->ndev->dev_addr, ETH_P_EAPOL_);
	send(ap, sta->ndev->dev_addr, ETH_P_IP_);
	send(ap, sta->ndev->dev_addr, ETH_P_EAPOL_);
	KT_ASSERT_TRUE(a.quiet());
	KT_EXPECT_EQ(ap->rx_frames, ap_rx + 1);
	KT_EXPECT_EQ(sta->rx_frames, sta_rx + 1);
	/* The pairwise keys open the port. */
	add_pairwise_key(sta, ap->ndev->dev_addr);
	add_pairwise_key(ap, sta->ndev->dev_addr);
	send(sta, ap->ndev->dev_addr, ETH_P_IP_);
	send(ap, sta->ndev->dev_addr, ETH_P_IP_);
	KT_ASSERT_TRUE(a.quiet());
	KT_EXPECT_EQ(ap->rx_frames, ap_rx + 2);
	KT_EXPECT_EQ(sta->rx_frames, sta_rx + 2);

	/* A full queue refuses the frame and stops the queue; emptied, it wakes. */
	set_queue_full(sta, true);
	send(sta, ap->ndev->dev_addr, ETH_P_IP_);
	KT_EXPECT_GT(sta->queue_refusals, 0u);
	KT_EXPECT_TRUE(netif_queue_stopped(sta->ndev));
	set_queue_full(sta, false);
	KT_EXPECT_FALSE(netif_queue_stopped(sta->ndev));
	KT_ASSERT_TRUE(a.quiet());

	/* The access point vanishes: its station loses it. */
	vanish(ap, true);
	KT_ASSERT_TRUE(a.quiet());
	KT_EXPECT_EQ(wlmt::sme_state(sta), u32(CFG80211_SME_IDLE));
	vanish(ap, false);

	/* Stopping: once, then there is nothing to stop. */
	rtnl_lock();
	KT_EXPECT_EQ(cfg80211_stop_ap(wlmt::rdev_of(ap), ap->ndev), 0);
	KT_EXPECT_EQ(ap->ndev->ieee80211_ptr->beacon_interval, 0);
	KT_EXPECT_EQ(cfg80211_stop_ap(wlmt::rdev_of(ap), ap->ndev), -ENOENT);
	KT_EXPECT_EQ(cfg80211_stop_ap(wlmt::rdev_of(sta), sta->ndev), -EOPNOTSUPP);
	rtnl_unlock();
}

KTEST(wireless_ap, reports_of_other_types_warn)
{
	kt_expect_warning("cfg80211_rx_spurious_frame");
	kt_expect_warning("cfg80211_rx_unexpected_4addr_frame");
	kt_expect_warning("cfg80211_ch_switch_notify");
	wlmt::rig r(VO80211_IFTYPE_STATION);
	KT_ASSERT_TRUE(r.ok());
	static const u8 addr[ETH_ALEN] = { 0x02, 0, 0, 0, 0, 9 };
	KT_EXPECT_FALSE(cfg80211_rx_spurious_frame(r.dev, addr, GFP_KERNEL));
	KT_EXPECT_FALSE(cfg80211_rx_unexpected_4addr_frame(r.dev, addr, GFP_KERNEL));
	chan_def c;
	cfg80211_chandef_create(&c, r.ch(1), VO80211_CHAN_NO_HT);
	cfg80211_ch_switch_notify(r.dev, &c);
	KT_EXPECT_NULL(r.wdev->channel);
	r.wdev->iftype = VO80211_IFTYPE_AP;
	cfg80211_ch_switch_notify(r.dev, &c);
	KT_EXPECT_EQ(r.wdev->channel, r.ch(1));
}

KTEST(wireless_ibss, two_radios_in_one_cell_carry_data)
{
	wlmt::air a;
	radio *one = a.radio(), *two = a.radio();
	KT_ASSERT_NOT_NULL(one);
	KT_ASSERT_NOT_NULL(two);
	radio *both[2] = { one, two };
	for (radio *r : both) {
		set_type(r, VO80211_IFTYPE_ADHOC);
		ibss_params p = {};
		p.ssid = reinterpret_cast<const u8 *>("cell");
		p.ssid_len = 4;
		cfg80211_chandef_create(&p.chandef, &r->channels[5], VO80211_CHAN_NO_HT);
		KT_ASSERT_EQ(join_ibss(r, &p), 0);
	}
	KT_ASSERT_TRUE(a.quiet());
	/* The second joined the first one's cell. */
	KT_EXPECT_MEMEQ(one->bssid, two->bssid, ETH_ALEN);
	u32 rx = two->rx_frames;
	send(one, two->ndev->dev_addr, ETH_P_IP_);
	KT_ASSERT_TRUE(a.quiet());
	KT_EXPECT_EQ(two->rx_frames, rx + 1);
	KT_EXPECT_EQ(leave_ibss(one), 0);
	KT_EXPECT_EQ(leave_ibss(two), 0);
}
