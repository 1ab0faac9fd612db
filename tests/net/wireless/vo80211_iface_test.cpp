/*
 * vo80211 per-interface settings: channels of an AP, a monitor and a
 * station, interface changes refused before the core sees them, the
 * multicast rate looked up per band, mesh-path replies, and the device
 * dump.
 */
#include <qarno/ktest.h>
#include "tests/net/wireless/vo80211_fixture.h"

using namespace vot;

namespace {

chan_def monitor_chan;
int monitor_calls;
int set_monitor_channel(wiphy *, chan_def *cd)
{
	monitor_chan = *cd;
	monitor_calls++;
	return 0;
}

int set_channel(client &c, const fake_if &i, u32 freq, int chantype)
{
	c.begin(VO80211_CMD_SET_CHANNEL);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, i.ifindex());
	put_u32(VO80211_ATTR_FREQUENCY, freq);
	if (chantype >= 0)
		put_u32(VO80211_ATTR_CHANNEL_TYPE, (u32)chantype);
	return c.call();
}

int rates[3];
int rate_calls;
int set_mcast_rate(wiphy *, net_device *, int r[IEEE80211_NUM_BANDS])
{
	memcpy(rates, r, sizeof(rates));
	rate_calls++;
	return 0;
}

const u8 dst[ETH_ALEN] = { 2, 0, 0, 0, 0x55, 1 }, hop[ETH_ALEN] = { 2, 0, 0, 0, 0x55, 2 };
int get_mpath(wiphy *, net_device *, u8 *, u8 *next_hop, mpath_info *pi)
{
	memcpy(next_hop, hop, ETH_ALEN);
	pi->filled = MPATH_INFO_METRIC | MPATH_INFO_FLAGS | MPATH_INFO_FRAME_QLEN;
	pi->metric = 77;
	pi->flags = 1;
	pi->frame_qlen = 3;
	pi->generation = 9;
	return 0;
}

} // namespace

KTEST(vo80211_iface, set_channel_presets_an_ap_moves_a_monitor_and_refuses_others)
{
	client c;
	fake_wiphy p(40);
	p.ops.set_monitor_channel = set_monitor_channel;
	p.band.ht_cap.ht_supported = true;
	fake_if ap(p, VO80211_IFTYPE_AP), mon(p, VO80211_IFTYPE_MONITOR), sta(p, VO80211_IFTYPE_STATION);
	KT_EXPECT_EQ(set_channel(c, ap, 2437, VO80211_CHAN_HT20), 0);
	KT_EXPECT_TRUE(ap.wdev->preset_chandef.chan == &p.channels[1]);
	KT_EXPECT_EQ(ap.wdev->preset_chandef.width, (u32)VO80211_CHAN_WIDTH_20);
	KT_EXPECT_EQ(ap.wdev->preset_chandef.center_freq1, 2437u);
	/* 40 MHz needs a band that has it. */
	KT_EXPECT_EQ(set_channel(c, ap, 2437, VO80211_CHAN_HT40MINUS), -EINVAL);
	/* A running AP keeps its channel. */
	ap.wdev->beacon_interval = 100;
	KT_EXPECT_EQ(set_channel(c, ap, 2412, -1), -EBUSY);
	ap.wdev->beacon_interval = 0;
	/* Disabled, unknown, a channel type above 3. */
	KT_EXPECT_EQ(set_channel(c, ap, 2484, -1), -EINVAL);
	KT_EXPECT_EQ(set_channel(c, ap, 2400, -1), -EINVAL);
	KT_EXPECT_EQ(set_channel(c, ap, 2412, 4), -EINVAL);
	KT_EXPECT_EQ(set_channel(c, sta, 2412, -1), -EOPNOTSUPP);
	/* The device's channel moves while only monitors run. */
	p.rdev->num_running_ifaces = p.rdev->num_running_monitor_ifaces = 1;
	KT_EXPECT_EQ(set_channel(c, mon, 2412, -1), 0);
	KT_EXPECT_EQ(monitor_calls, 1);
	KT_EXPECT_EQ(monitor_chan.width, (u32)VO80211_CHAN_WIDTH_20_NOHT);
	KT_EXPECT_EQ(monitor_chan.center_freq1, 2412u);
}

KTEST(vo80211_iface, interface_changes_and_settings_are_checked_before_the_core)
{
	client c;
	fake_wiphy p(41);
	fake_if sta(p, VO80211_IFTYPE_STATION), wds(p, VO80211_IFTYPE_WDS);
	static const struct {
		const char *what;
		int build;
		int err;
	} cases[] = {
		{ "a type above 10", 0, -EINVAL },
		{ "four addresses on a station without the device's flag", 1, -EOPNOTSUPP },
		{ "a mesh ID on a station", 2, -EINVAL },
		{ "monitor flags on a station", 3, -EINVAL },
		{ "nothing to change", 4, 0 },
		{ "a WDS peer while the interface is up", 5, -EBUSY },
		{ "a WDS peer without the driver's operation", 6, -EOPNOTSUPP },
		{ "a multicast rate on a station", 7, -EOPNOTSUPP },
	};
	static const u8 peer[ETH_ALEN] = { 2, 0, 0, 0, 0, 1 };
	for (const auto &k : cases) {
		c.begin(k.build >= 5 && k.build <= 6 ? VO80211_CMD_SET_WDS_PEER
			: k.build == 7		    ? VO80211_CMD_SET_MULTICAST_RATE
						    : VO80211_CMD_SET_INTERFACE);
		put_u32(VO80211_ATTR_INTERFACE_INDEX, k.build >= 5 && k.build <= 6 ? wds.ifindex() : sta.ifindex());
		switch (k.build) {
		case 0:
			put_u32(VO80211_ATTR_INTERFACE_TYPE, 11);
			break;
		case 1:
			put_u8(VO80211_ATTR_FOUR_ADDRESS, 1);
			break;
		case 2:
			put_attr(VO80211_ATTR_MESH_ID, "m", 1);
			break;
		case 3:
			nest_begin(VO80211_ATTR_MONITOR_FLAGS);
			nest_end();
			break;
		case 4:
			put_u32(VO80211_ATTR_INTERFACE_TYPE, VO80211_IFTYPE_STATION);
			break;
		case 5:
		case 6:
			put_attr(VO80211_ATTR_MAC_ADDRESS, peer, ETH_ALEN);
			if (k.build == 6)
				wds.set_up(false);
			break;
		case 7:
			put_u32(VO80211_ATTR_MULTICAST_RATE, 10);
			break;
		}
		int err = c.call();
		if (err != k.err)
			printk("case: %s\n", k.what);
		KT_EXPECT_EQ(err, k.err);
	}
	KT_EXPECT_EQ(sta.wdev->iftype, (u32)VO80211_IFTYPE_STATION);
}

KTEST(vo80211_iface, a_multicast_rate_is_found_per_band_by_position)
{
	client c;
	fake_wiphy p(42);
	p.ops.set_mcast_rate = set_mcast_rate;
	/* A 5 GHz band whose second rate exists only there. */
	static supported_rate rates5[2];
	rates5[0] = { .flags = 0, .bitrate = 60, .hw_value = 0, .hw_value_short = 0 };
	rates5[1] = { .flags = 0, .bitrate = 90, .hw_value = 0, .hw_value_short = 0 };
	static ieee80211_channel ch5;
	ch5.center_freq = 5180;
	static supported_band band5;
	band5 = { .channels = &ch5, .bitrates = rates5, .band = IEEE80211_BAND_5GHZ, .n_channels = 1,
		  .n_bitrates = 2, .ht_cap = {}, .vht_cap = {} };
	p.w()->bands[1] = &band5;
	fake_if ibss(p, VO80211_IFTYPE_ADHOC);
	c.begin(VO80211_CMD_SET_MULTICAST_RATE);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, ibss.ifindex());
	put_u32(VO80211_ATTR_MULTICAST_RATE, 90);
	KT_EXPECT_EQ(c.call(), 0);
	KT_EXPECT_EQ(rate_calls, 1);
	KT_EXPECT_EQ(rates[0], 0);
	KT_EXPECT_EQ(rates[1], 2);
	KT_EXPECT_EQ(rates[2], 0);
	/* A rate no band has. */
	c.begin(VO80211_CMD_SET_MULTICAST_RATE);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, ibss.ifindex());
	put_u32(VO80211_ATTR_MULTICAST_RATE, 55);
	KT_EXPECT_EQ(c.call(), -EINVAL);
	KT_EXPECT_EQ(rate_calls, 1);
}

KTEST(vo80211_iface, a_mesh_path_reply_carries_its_next_hop_and_what_the_driver_filled)
{
	client c;
	fake_wiphy p(43);
	p.ops.get_mpath = get_mpath;
	fake_if mesh(p, VO80211_IFTYPE_MESH_POINT), ap(p, VO80211_IFTYPE_AP);
	c.begin(VO80211_CMD_GET_MESH_PATH);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, mesh.ifindex());
	put_attr(VO80211_ATTR_MAC_ADDRESS, dst, ETH_ALEN);
	KT_ASSERT_EQ(c.call(), 0);
	KT_EXPECT_EQ(c.ghdr()->cmd, VO80211_CMD_NEW_STATION);
	static const u16 top[] = { VO80211_ATTR_INTERFACE_INDEX, VO80211_ATTR_MAC_ADDRESS,
				   VO80211_ATTR_MESH_PATH_NEXT_HOP, VO80211_ATTR_GENERATION, VO80211_ATTR_MESH_PATH_INFO };
	static const u16 info[] = { VO80211_MPATH_INFO_QUEUE_LENGTH, VO80211_MPATH_INFO_METRIC, VO80211_MPATH_INFO_FLAGS };
	u16 got[8];
	KT_ASSERT_EQ(attr_order(rbuf, got, 8), 5);
	KT_EXPECT_MEMEQ(got, top, sizeof(top));
	nlattr *tb[VO80211_ATTR_MAX + 1];
	parse(tb);
	KT_EXPECT_EQ(nla_len(tb[VO80211_ATTR_MESH_PATH_NEXT_HOP]), ETH_ALEN);
	KT_EXPECT_MEMEQ(nla_data(tb[VO80211_ATTR_MESH_PATH_NEXT_HOP]), hop, ETH_ALEN);
	KT_EXPECT_EQ(nla_get_u32(tb[VO80211_ATTR_GENERATION]), 9u);
	KT_ASSERT_EQ(nested_order(tb[VO80211_ATTR_MESH_PATH_INFO], got, 8), 3);
	KT_EXPECT_MEMEQ(got, info, sizeof(info));
	/* Mesh paths belong to mesh points. */
	c.begin(VO80211_CMD_GET_MESH_PATH);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, ap.ifindex());
	put_attr(VO80211_ATTR_MAC_ADDRESS, dst, ETH_ALEN);
	KT_EXPECT_EQ(c.call(), -EOPNOTSUPP);
}

KTEST(vo80211_iface, the_device_dump_lists_each_device_once)
{
	client c;
	fake_wiphy a(44), b(45);
	c.begin(VO80211_CMD_GET_WIPHY, NLM_F_REQUEST | NLM_F_DUMP);
	KT_ASSERT_EQ(c.send(), (long)req.len);
	int seen_a = 0, seen_b = 0;
	bool done = false;
	while (!done && c.next() > 0) {
		int rem = (int)rlen;
		for (nlmsg_header *h = c.hdr(); nlmsg_ok(h, rem); h = nlmsg_next(h, &rem)) {
			if (h->nlmsg_type == NLMSG_DONE) {
				done = true;
				break;
			}
			KT_EXPECT_EQ(h->nlmsg_flags & NLM_F_MULTI, NLM_F_MULTI);
			nlattr *tb[VO80211_ATTR_MAX + 1];
			parse(tb, h);
			u32 idx = nla_get_u32(tb[VO80211_ATTR_WIPHY_INDEX]);
			seen_a += idx == 44;
			seen_b += idx == 45;
		}
	}
	KT_EXPECT_TRUE(done);
	KT_EXPECT_EQ(seen_a, 1);
	KT_EXPECT_EQ(seen_b, 1);
}
