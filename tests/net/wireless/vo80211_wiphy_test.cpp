/*
 * vo80211 device and interface commands: the new-wiphy message in its
 * order with its band and command lists, the interface dump resumed over
 * buffers, device-wide radio settings, and creating and removing
 * interfaces without a net device.
 */
#include <qarno/ktest.h>
#include "tests/net/wireless/vo80211_fixture.h"

using namespace vot;

namespace {

int antenna_result;
int get_antenna(wiphy *, u32 *tx, u32 *rx)
{
	*tx = 1;
	*rx = 2;
	return antenna_result;
}
wireless_dev *add_intf(wiphy *, const char *, u32, u32 *, vif_params *) { return nullptr; }
int add_key(wiphy *, net_device *, u8, bool, const u8 *, key_params *) { return 0; }
int start_ap(wiphy *, net_device *, ap_settings *) { return 0; }
int roc(wiphy *, wireless_dev *, ieee80211_channel *, unsigned int, u64 *) { return 0; }
int connect(wiphy *, net_device *, connect_params *) { return 0; }

constexpr mgmt_stypes stypes[VO80211_IFTYPE_MAX + 1] = {
	{}, {}, { .tx = 0xffff, .rx = (1 << 0xd) | (1 << 0x4) }, {}, {}, {}, {}, {}, {}, {}, {},
};
constexpr iface_limit limits[] = { { .max = 1, .types = 1 << VO80211_IFTYPE_AP }, { .max = 2, .types = 1 << 2 } };
constexpr iface_combination combos[] = { { .limits = limits, .num_different_channels = 1, .max_interfaces = 3,
					   .n_limits = 2, .beacon_int_infra_match = true, .radar_detect_widths = 0 } };
constexpr u32 ciphers[] = { 0x000fac01, 0x000fac04 };
const ieee80211_ht_cap ht_mask = {};

void describe(fake_wiphy &p)
{
	wiphy &w = *p.w();
	w.flags = WIPHY_FLAG_IBSS_RSN | WIPHY_FLAG_SUPPORTS_TDLS | WIPHY_FLAG_CONTROL_PORT_PROTOCOL |
		  WIPHY_FLAG_HAVE_AP_SME | WIPHY_FLAG_HAS_REMAIN_ON_CHANNEL | WIPHY_FLAG_OFFCHAN_TX;
	w.features = 0x80;
	w.cipher_suites = ciphers;
	w.n_cipher_suites = 2;
	w.available_antennas_tx = 3;
	w.available_antennas_rx = 3;
	w.mgmt_stypes = stypes;
	w.software_iftypes = 1 << VO80211_IFTYPE_MONITOR;
	w.iface_combinations = combos;
	w.n_iface_combinations = 1;
	w.ht_capa_mod_mask = &ht_mask;
	w.max_acl_mac_addrs = 4;
	w.max_remain_on_channel_duration = 5000;
	p.ops.get_antenna = get_antenna;
	p.ops.add_virtual_intf = add_intf;
	p.ops.add_key = add_key;
	p.ops.start_ap = start_ap;
	p.ops.remain_on_channel = roc;
	p.ops.connect = connect;
}

int get_wiphy(client &c, int idx)
{
	c.begin(VO80211_CMD_GET_WIPHY);
	put_u32(VO80211_ATTR_WIPHY_INDEX, (u32)idx);
	return c.call();
}

} // namespace

KTEST(vo80211_wiphy, the_device_message_carries_its_attributes_in_order)
{
	client c;
	fake_wiphy p(80);
	describe(p);
	antenna_result = 0;
	KT_ASSERT_EQ(get_wiphy(c, 80), 0);
	KT_EXPECT_EQ(c.ghdr()->cmd, VO80211_CMD_NEW_WIPHY);
	KT_EXPECT_EQ(c.hdr()->nlmsg_flags, 0);
	static const u16 want[] = {
		1, 2, 46, 61, 62, 63, 64, 89, 43, 123, 56, 124, 133, 104, 139, 57, 86, 102, 113, 114, 105, 106,
		32, 22, 50, 111, 108, 99, 100, 121, 120, 141, 143, 148, 167,
	};
	u16 got[64];
	int n = attr_order(rbuf, got, 64);
	KT_EXPECT_EQ(n, (int)(sizeof(want) / sizeof(want[0])));
	KT_EXPECT_MEMEQ(got, want, sizeof(want));
	nlattr *tb[VO80211_ATTR_MAX + 1];
	parse(tb);
	KT_EXPECT_STREQ(static_cast<char *>(nla_data(tb[VO80211_ATTR_WIPHY_NAME])), "phy80");
	KT_EXPECT_EQ(nla_get_u32(tb[VO80211_ATTR_ANTENNA_TX]), 1u);
	KT_EXPECT_EQ(nla_get_u32(tb[VO80211_ATTR_ANTENNA_RX]), 2u);
	KT_EXPECT_EQ(nla_len(tb[VO80211_ATTR_CIPHER_SUITES]), 8);
	KT_EXPECT_EQ(nla_get_u32(tb[VO80211_ATTR_MAX_REMAIN_ON_CHANNEL_DURATION]), 5000u);
	KT_EXPECT_EQ(nla_len(tb[VO80211_ATTR_HT_CAPABILITY_MASK]), 26);
	KT_EXPECT_EQ(nla_len(tb[VO80211_ATTR_CONTROL_PORT_ETHERTYPE]), 0);

	/* Supported commands: the table's order, numbered from 1. */
	static const u32 cmds[] = { 7, 11, 15, 55, 65, 46 };
	int i = 0;
	nlattr *a;
	int rem;
	nla_for_each_nested(a, tb[VO80211_ATTR_SUPPORTED_COMMANDS], rem)
	{
		KT_ASSERT_LT(i, 6);
		KT_EXPECT_EQ(nla_type(a), i + 1);
		KT_EXPECT_EQ(nla_get_u32(a), cmds[i]);
		i++;
	}
	KT_EXPECT_EQ(i, 6);

	/* The 2.4 GHz band: its channels in the frequency namespace, its rates. */
	nlattr *band0 = member(tb[VO80211_ATTR_WIPHY_BANDS], 0), *band[VO80211_BAND_MAX + 1];
	KT_ASSERT_NOT_NULL(band0);
	KT_EXPECT_NULL(member(tb[VO80211_ATTR_WIPHY_BANDS], 1));
	u16 border[8];
	KT_EXPECT_EQ(nested_order(band0, border, 8), 2);
	KT_EXPECT_EQ(border[0], VO80211_BAND_FREQUENCIES);
	nla_parse_nested(band, VO80211_BAND_MAX, band0, nullptr);
	nlattr *chan2 = member(band[VO80211_BAND_FREQUENCIES], 2), *f[VO80211_FREQUENCY_MAX + 1];
	KT_ASSERT_NOT_NULL(chan2);
	nla_parse_nested(f, VO80211_FREQUENCY_MAX, chan2, nullptr);
	KT_EXPECT_EQ(nla_get_u32(f[VO80211_FREQUENCY_MHZ]), 2484u);
	KT_EXPECT_NOT_NULL(f[VO80211_FREQUENCY_DISABLED]);
	KT_EXPECT_NULL(f[VO80211_FREQUENCY_RADAR]);
	KT_EXPECT_EQ(nla_get_u32(f[VO80211_FREQUENCY_MAX_POWER]), 2000u);
	nlattr *r[VO80211_BITRATE_MAX + 1];
	nla_parse_nested(r, VO80211_BITRATE_MAX, member(band[VO80211_BAND_RATES], 1), nullptr);
	KT_EXPECT_EQ(nla_get_u32(r[VO80211_BITRATE_RATE]), 540u);
	KT_EXPECT_NOT_NULL(r[VO80211_BITRATE_SHORT_PREAMBLE]);

	/* Frame types of the station type: subtype n as n << 4. */
	nlattr *rx[VO80211_IFTYPE_MAX + 1];
	nla_parse_nested(rx, VO80211_IFTYPE_MAX, tb[VO80211_ATTR_RX_FRAME_TYPES], nullptr);
	u16 ft[4];
	KT_ASSERT_EQ(nested_order(rx[2], ft, 4), 2);
	nlattr *first = static_cast<nlattr *>(nla_data(rx[2]));
	KT_EXPECT_EQ(nla_get_u16(first), 0x40);
	KT_EXPECT_EQ(nla_get_u16(nla_next(first, &rem)), 0xd0);

	/* A driver that cannot report its antennas still gets a whole message. */
	antenna_result = -EIO;
	KT_ASSERT_EQ(get_wiphy(c, 80), 0);
	parse(tb);
	KT_EXPECT_NULL(tb[VO80211_ATTR_ANTENNA_TX]);
	KT_EXPECT_NOT_NULL(tb[VO80211_ATTR_MAX_ACL_MAC_ADDRESSES]);
}

namespace {

int get_channel_40(wiphy *w, wireless_dev *, chan_def *cd)
{
	cd->chan = &w->bands[0]->channels[0];
	cd->width = VO80211_CHAN_WIDTH_40;
	cd->center_freq1 = 2422;
	return 0;
}

} // namespace

KTEST(vo80211_wiphy, an_interface_dump_over_several_buffers_lists_every_interface_once)
{
	client c;
	constexpr int per_phy = 16;
	fake_wiphy a(81), b(82);
	a.ops.get_channel = get_channel_40;
	b.ops.get_channel = get_channel_40;
	static fake_if *ifs[2 * per_phy];
	for (int i = 0; i < 2 * per_phy; i++) {
		ifs[i] = static_cast<fake_if *>(kmalloc(sizeof(fake_if), GFP_KERNEL));
		new (ifs[i]) fake_if(i < per_phy ? a : b, VO80211_IFTYPE_STATION);
		ifs[i]->wdev->ssid_len = 32;
		memset(ifs[i]->wdev->ssid, 'n', 32);
	}
	c.begin(VO80211_CMD_GET_INTERFACE, NLM_F_REQUEST | NLM_F_DUMP);
	KT_ASSERT_EQ(c.send(), (long)req.len);
	int seen[2 * per_phy] = {}, batches = 0, others = 0;
	bool done = false;
	while (!done && c.next() > 0) {
		batches++;
		nlmsg_header *h;
		int rem = (int)rlen;
		for (h = c.hdr(); nlmsg_ok(h, rem); h = nlmsg_next(h, &rem)) {
			if (h->nlmsg_type == NLMSG_DONE) {
				done = true;
				break;
			}
			KT_ASSERT_EQ(h->nlmsg_flags & NLM_F_MULTI, NLM_F_MULTI);
			nlattr *tb[VO80211_ATTR_MAX + 1];
			parse(tb, h);
			u32 ifindex = nla_get_u32(tb[VO80211_ATTR_INTERFACE_INDEX]);
			bool mine = false;
			for (int i = 0; i < 2 * per_phy; i++)
				if (ifs[i]->ifindex() == ifindex) {
					seen[i]++;
					mine = true;
					/* The 40 MHz channel above its control channel, the SSID, the XOR generation. */
					KT_EXPECT_EQ(nla_get_u32(tb[VO80211_ATTR_CHANNEL_TYPE]), 3u);
					KT_EXPECT_EQ(nla_len(tb[VO80211_ATTR_SSID]), 32);
					u32 gen = ifs[i]->phy.rdev->devlist_generation ^
						  ((u32)cfg80211_rdev_list_generation << 2);
					KT_EXPECT_EQ(nla_get_u32(tb[VO80211_ATTR_GENERATION]), gen);
				}
			if (!mine)
				others++;
		}
	}
	KT_EXPECT_TRUE(done);
	KT_EXPECT_GE(batches, 2);
	for (int i = 0; i < 2 * per_phy; i++)
		KT_EXPECT_EQ(seen[i], 1);
	for (int i = 2 * per_phy - 1; i >= 0; i--) {
		ifs[i]->~fake_if();
		kfree(ifs[i]);
	}
}

namespace {

u32 params_changed;
u8 seen_retry_short;
u32 seen_frag, seen_tx_ant, seen_rx_ant;
int params_result;
int set_params(wiphy *w, u32 changed)
{
	params_changed = changed;
	seen_retry_short = w->retry_short;
	seen_frag = w->frag_threshold;
	return params_result;
}
int set_antenna(wiphy *, u32 tx, u32 rx)
{
	seen_tx_ant = tx;
	seen_rx_ant = rx;
	return 0;
}

} // namespace

KTEST(vo80211_wiphy, set_wiphy_checks_radio_parameters_and_restores_them_when_the_driver_refuses)
{
	client c;
	fake_wiphy p(83);
	p.ops.set_wiphy_params = set_params;
	p.ops.set_antenna = set_antenna;
	p.w()->available_antennas_tx = 3;
	p.w()->available_antennas_rx = 3;
	static const struct {
		u16 attr;
		u32 value;
		int err;
		u32 driver_frag; /* what the driver sees, when it is called */
	} cases[] = {
		{ VO80211_ATTR_FRAGMENTATION_THRESHOLD, 257, 0, 256 },
		{ VO80211_ATTR_FRAGMENTATION_THRESHOLD, 255, -EINVAL, 0 },
		{ VO80211_ATTR_FRAGMENTATION_THRESHOLD, 0xffffffff, 0, 0xffffffff },
		{ VO80211_ATTR_RETRY_SHORT, 0, -EINVAL, 0 },
	};
	params_result = 0;
	for (const auto &k : cases) {
		params_changed = 0;
		c.begin(VO80211_CMD_SET_WIPHY);
		put_u32(VO80211_ATTR_WIPHY_INDEX, 83);
		if (k.attr == VO80211_ATTR_RETRY_SHORT)
			put_u8(k.attr, (u8)k.value);
		else
			put_u32(k.attr, k.value);
		KT_EXPECT_EQ(c.call(), k.err);
		if (!k.err) {
			KT_EXPECT_EQ(params_changed, WIPHY_PARAM_FRAG_THRESHOLD);
			KT_EXPECT_EQ(seen_frag, k.driver_frag);
		} else {
			KT_EXPECT_EQ(params_changed, 0u);
		}
	}
	/* Refused by the driver: all five values as they were. */
	params_result = -EBUSY;
	c.begin(VO80211_CMD_SET_WIPHY);
	put_u32(VO80211_ATTR_WIPHY_INDEX, 83);
	put_u8(VO80211_ATTR_RETRY_SHORT, 3);
	put_u32(VO80211_ATTR_FRAGMENTATION_THRESHOLD, 1000);
	KT_EXPECT_EQ(c.call(), -EBUSY);
	KT_EXPECT_EQ(seen_retry_short, 3);
	KT_EXPECT_EQ(p.w()->retry_short, 7);
	KT_EXPECT_EQ(p.w()->frag_threshold, 0xffffffffu);
	/* All ones is every antenna there is; another bit outside the mask is refused. */
	c.begin(VO80211_CMD_SET_WIPHY);
	put_u32(VO80211_ATTR_WIPHY_INDEX, 83);
	put_u32(VO80211_ATTR_ANTENNA_TX, 0xffffffff);
	put_u32(VO80211_ATTR_ANTENNA_RX, 1);
	KT_EXPECT_EQ(c.call(), 0);
	KT_EXPECT_EQ(seen_tx_ant, 3u);
	KT_EXPECT_EQ(seen_rx_ant, 1u);
	c.begin(VO80211_CMD_SET_WIPHY);
	put_u32(VO80211_ATTR_WIPHY_INDEX, 83);
	put_u32(VO80211_ATTR_ANTENNA_TX, 4);
	put_u32(VO80211_ATTR_ANTENNA_RX, 1);
	KT_EXPECT_EQ(c.call(), -EINVAL);
}

namespace {

int txq_calls;
txq_params seen_txq;
int set_txq(wiphy *, net_device *, txq_params *params)
{
	txq_calls++;
	seen_txq = *params;
	return 0;
}
int txp_calls;
wireless_dev *seen_txp_wdev;
u32 seen_txp_type;
int seen_txp_mbm;
int set_txp(wiphy *, wireless_dev *wdev, u32 type, int mbm)
{
	txp_calls++;
	seen_txp_wdev = wdev;
	seen_txp_type = type;
	seen_txp_mbm = mbm;
	return 0;
}

/* One tx-queue-params member; -1 leaves that attribute out. */
void put_txq(int ac, int txop, int cwmin, int cwmax, int aifs)
{
	nest_begin(1);
	if (ac >= 0)
		put_u8(VO80211_TXQ_AC, (u8)ac);
	if (txop >= 0)
		put_u16(VO80211_TXQ_TXOP, (u16)txop);
	if (cwmin >= 0)
		put_u16(VO80211_TXQ_CWMIN, (u16)cwmin);
	if (cwmax >= 0)
		put_u16(VO80211_TXQ_CWMAX, (u16)cwmax);
	if (aifs >= 0)
		put_u8(VO80211_TXQ_AIFS, (u8)aifs);
	nest_end();
}

} // namespace

KTEST(vo80211_wiphy, set_wiphy_sends_queue_parameters_of_an_up_ap_and_power_with_its_interface_only_when_asked)
{
	client c;
	fake_wiphy p(84);
	fake_if ap(p, VO80211_IFTYPE_AP), sta(p, VO80211_IFTYPE_STATION), down(p, VO80211_IFTYPE_AP, false);
	static const struct {
		const char *what;
		int build;
		int err;
	} txq_cases[] = {
		{ "no driver operation", 0, -EOPNOTSUPP },
		{ "no interface named", 1, -EINVAL },
		{ "a station", 2, -EINVAL },
		{ "an AP that is down", 3, -ENETDOWN },
		{ "a member without AIFS", 4, -EINVAL },
		{ "access category 4", 5, -EINVAL },
		{ "two whole members", 6, 0 },
	};
	for (const auto &k : txq_cases) {
		p.ops.set_txq_params = k.build ? set_txq : nullptr;
		txq_calls = 0;
		c.begin(VO80211_CMD_SET_WIPHY);
		if (k.build == 1)
			put_u32(VO80211_ATTR_WIPHY_INDEX, 84);
		else
			put_u32(VO80211_ATTR_INTERFACE_INDEX, k.build == 2 ? sta.ifindex()
								  : k.build == 3 ? down.ifindex()
										 : ap.ifindex());
		nest_begin(VO80211_ATTR_TX_QUEUE_PARAMS);
		if (k.build == 6)
			put_txq(0, 94, 7, 15, 2);
		put_txq(k.build == 5 ? 4 : 3, 47, 3, 7, k.build == 4 ? -1 : 1);
		nest_end();
		int err = c.call();
		if (err != k.err)
			printk("case: %s\n", k.what);
		KT_EXPECT_EQ(err, k.err);
		KT_EXPECT_EQ(txq_calls, k.err ? 0 : 2);
	}
	KT_EXPECT_EQ(seen_txq.ac, 3u);
	KT_EXPECT_EQ(seen_txq.txop, 47);
	KT_EXPECT_EQ(seen_txq.cwmin, 3);
	KT_EXPECT_EQ(seen_txq.cwmax, 7);
	KT_EXPECT_EQ(seen_txq.aifs, 1);

	p.ops.set_tx_power = set_txp;
	static const struct {
		const char *what;
		u32 features;
		u32 setting;
		int level; /* -1: left out */
		int err;
		bool with_wdev;
		int mbm;
	} txp_cases[] = {
		{ "a fixed power without its level", 0, VO80211_TX_POWER_FIXED, -1, -EINVAL, false, 0 },
		{ "a limit on a device without per-interface power", 0, VO80211_TX_POWER_LIMITED, 1500, 0, false, 1500 },
		{ "a limit with per-interface power", WIPHY_FEATURE_PER_IF_TX_POWER, VO80211_TX_POWER_LIMITED, 1500, 0,
		  true, 1500 },
		{ "automatic ignores a level", WIPHY_FEATURE_PER_IF_TX_POWER, VO80211_TX_POWER_AUTOMATIC, 1500, 0, true,
		  0 },
	};
	for (const auto &k : txp_cases) {
		p.w()->features = k.features;
		txp_calls = 0;
		seen_txp_wdev = nullptr;
		seen_txp_mbm = -1;
		c.begin(VO80211_CMD_SET_WIPHY);
		put_u32(VO80211_ATTR_INTERFACE_INDEX, ap.ifindex());
		put_u32(VO80211_ATTR_TX_POWER_SETTING, k.setting);
		if (k.level >= 0)
			put_u32(VO80211_ATTR_TX_POWER_LEVEL, (u32)k.level);
		int err = c.call();
		if (err != k.err)
			printk("case: %s\n", k.what);
		KT_EXPECT_EQ(err, k.err);
		KT_EXPECT_EQ(txp_calls, k.err ? 0 : 1);
		if (!k.err) {
			KT_EXPECT_EQ(seen_txp_wdev, k.with_wdev ? ap.wdev : nullptr);
			KT_EXPECT_EQ(seen_txp_type, k.setting);
			KT_EXPECT_EQ(seen_txp_mbm, k.mbm);
		}
	}
}

namespace {

wireless_dev *made;
wireless_dev *add_p2p(wiphy *w, const char *, u32 type, u32 *, vif_params *params)
{
	made = static_cast<wireless_dev *>(kmalloc(sizeof(wireless_dev), GFP_KERNEL | __GFP_ZERO));
	made->wiphy = w;
	made->iftype = type;
	memcpy(made->address, params->macaddr, ETH_ALEN);
	return made;
}
int del_p2p(wiphy *w, wireless_dev *wdev)
{
	cfg80211_rdev *rdev = wiphy_to_dev(w);
	mutex_lock(&rdev->devlist_mtx);
	list_del(&wdev->list);
	mutex_unlock(&rdev->devlist_mtx);
	/* Whatever reads it after this finds garbage. */
	memset(static_cast<void *>(wdev), 0x6b, sizeof(*wdev));
	kfree(wdev);
	return -EALREADY;
}

} // namespace

KTEST(vo80211_wiphy, a_p2p_device_is_made_with_its_address_and_removed_without_being_touched_after)
{
	client c;
	fake_wiphy p(84);
	p.ops.add_virtual_intf = add_p2p;
	p.ops.del_virtual_intf = del_p2p;
	static const u8 mcast[ETH_ALEN] = { 1, 0, 0, 0, 0, 0 }, own[ETH_ALEN] = { 2, 0, 0, 0, 0x33, 4 };
	c.begin(VO80211_CMD_NEW_INTERFACE);
	put_u32(VO80211_ATTR_WIPHY_INDEX, 84);
	put_str(VO80211_ATTR_INTERFACE_NAME, "p2p0");
	put_u32(VO80211_ATTR_INTERFACE_TYPE, VO80211_IFTYPE_P2P_DEVICE);
	put_attr(VO80211_ATTR_MAC_ADDRESS, mcast, ETH_ALEN);
	KT_EXPECT_EQ(c.call(), -EADDRNOTAVAIL);

	c.begin(VO80211_CMD_NEW_INTERFACE);
	put_u32(VO80211_ATTR_WIPHY_INDEX, 84);
	put_str(VO80211_ATTR_INTERFACE_NAME, "p2p0");
	put_u32(VO80211_ATTR_INTERFACE_TYPE, VO80211_IFTYPE_P2P_DEVICE);
	put_attr(VO80211_ATTR_MAC_ADDRESS, own, ETH_ALEN);
	KT_ASSERT_EQ(c.call(), 0);
	nlattr *tb[VO80211_ATTR_MAX + 1];
	parse(tb);
	KT_EXPECT_EQ(c.ghdr()->cmd, VO80211_CMD_NEW_INTERFACE);
	KT_EXPECT_NULL(tb[VO80211_ATTR_INTERFACE_INDEX]);
	KT_EXPECT_MEMEQ(nla_data(tb[VO80211_ATTR_MAC_ADDRESS]), own, ETH_ALEN);
	KT_ASSERT_NOT_NULL(made);
	KT_EXPECT_EQ(made->identifier, p.rdev->wdev_id);
	KT_EXPECT_EQ(p.rdev->wdev_list.next, &made->list);
	u64 id = nla_get_u64(tb[VO80211_ATTR_WDEV_ID]);
	KT_EXPECT_EQ(id, (u64)84 << 32 | made->identifier);

	c.begin(VO80211_CMD_DEL_INTERFACE);
	put_u64(VO80211_ATTR_WDEV_ID, id);
	KT_EXPECT_EQ(c.call(), -EALREADY);
	KT_EXPECT_TRUE(list_empty(&p.rdev->wdev_list));
	KT_EXPECT_FALSE(mutex_is_locked(&p.rdev->mtx));
}
