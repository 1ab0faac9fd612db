/*
 * The vo80211 family and the frame around its requests: what the
 * controller says of it, device and interface lookups, the up check, the
 * admin flags, the order of the frame's errors and the locks it leaves,
 * the clean-up of a released socket, and the errors a reply may carry.
 */
#include <qarno/ktest.h>
#include "tests/net/wireless/vo80211_fixture.h"

using namespace vot;

namespace {

int driver_result;
int get_station_result(wiphy *, net_device *, u8 *, station_info *) { return driver_result; }
int get_key_ok(wiphy *, net_device *, u8, bool, const u8 *, void *, void (*)(void *, key_params *)) { return 0; }

/* A request naming an interface by index and nothing else. */
int call_if(client &c, u8 cmd, u32 ifindex, bool admin = true)
{
	c.begin(cmd);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, ifindex);
	return admin ? c.call() : c.call_unprivileged();
}

} // namespace

KTEST(vo80211_frame, the_controller_names_the_family_with_its_version_operations_and_four_groups)
{
	client c;
	KT_ASSERT_NE(c.fam.id, 0);
	c.begin(CTRL_CMD_GETFAMILY, NLM_F_REQUEST, GENL_ID_CTRL);
	put_str(CTRL_ATTR_FAMILY_NAME, "vo80211");
	KT_ASSERT_EQ(c.call(), 0);
	nlattr *tb[CTRL_ATTR_MAX + 1];
	nla_parse(tb, CTRL_ATTR_MAX, first_attr(rbuf), attrs_len(rbuf), nullptr);
	KT_ASSERT_NOT_NULL(tb[CTRL_ATTR_OPS]);
	KT_EXPECT_EQ(nla_get_u32(tb[CTRL_ATTR_VERSION]), 1u);
	KT_EXPECT_EQ(nla_get_u32(tb[CTRL_ATTR_HDRSIZE]), 0u);
	KT_EXPECT_EQ(nla_get_u32(tb[CTRL_ATTR_MAXATTR]), 261u);
	/* Registration order, command numbers and flags (admin 0x1, do 0x2, dump 0x4, policy 0x8). */
	static const struct {
		int pos;
		u32 cmd, flags;
	} some[] = {
		{ 1, 1, 0xe }, { 2, 2, 0xb }, { 3, 5, 0xe }, { 14, 17, 0xe }, { 18, 21, 0xf }, { 23, 31, 0xa },
		{ 24, 26, 0xb }, { 29, 32, 0xc }, { 41, 50, 0xc }, { 52, 62, 0xa }, { 70, 127, 0xb },
	};
	u32 cmds[80] = {}, flags[80] = {};
	int n = 0;
	nlattr *op;
	int rem;
	nla_for_each_nested(op, tb[CTRL_ATTR_OPS], rem)
	{
		nlattr *ot[3];
		nla_parse_nested(ot, 2, op, nullptr);
		if (n < 80 && ot[1] && ot[2]) {
			cmds[n] = nla_get_u32(ot[1]);
			flags[n] = nla_get_u32(ot[2]);
		}
		n++;
	}
	KT_EXPECT_EQ(n, 70);
	for (const auto &s : some) {
		KT_EXPECT_EQ(cmds[s.pos - 1], s.cmd);
		KT_EXPECT_EQ(flags[s.pos - 1], s.flags);
	}
	/* The groups in registration order. */
	static const char *const names[] = { "config", "scan", "regulatory", "mlme" };
	KT_ASSERT_NOT_NULL(tb[CTRL_ATTR_MCAST_GROUPS]);
	int g = 0;
	nlattr *grp;
	nla_for_each_nested(grp, tb[CTRL_ATTR_MCAST_GROUPS], rem)
	{
		nlattr *gt[3];
		nla_parse_nested(gt, 2, grp, nullptr);
		KT_ASSERT_LT(g, 4);
		KT_EXPECT_STREQ(static_cast<char *>(nla_data(gt[CTRL_ATTR_MCAST_GRP_NAME])), names[g]);
		KT_EXPECT_EQ(nla_get_u32(gt[CTRL_ATTR_MCAST_GRP_ID]), c.fam.groups[g]);
		g++;
	}
	KT_EXPECT_EQ(g, 4);
}

KTEST(vo80211_frame, lookups_admin_flags_and_validation_fail_in_the_frame_s_order)
{
	client c;
	fake_wiphy a(90), b(91);
	a.ops.get_station = get_station_result;
	a.ops.get_key = get_key_ok;
	fake_if ia(a, VO80211_IFTYPE_STATION), ib(b, VO80211_IFTYPE_STATION);
	fake_p2p p2p(a);
	driver_result = 0;
	static const u8 peer[ETH_ALEN] = { 2, 0, 0, 0, 0, 9 };
	char long_name[21];
	memset(long_name, 'p', 20);
	long_name[20] = 0;
	static unsigned char big_frame[2305];
	static const struct {
		const char *what;
		int build;
		bool admin;
		int err;
	} cases[] = {
		{ "unused command 4", 0, true, -EOPNOTSUPP },
		{ "set-wiphy without CAP_NET_ADMIN", 1, false, -EPERM },
		{ "get-mesh-path without CAP_NET_ADMIN", 2, false, -EPERM },
		{ "get-key without CAP_NET_ADMIN", 3, false, -EPERM },
		{ "wiphy-name of 20 characters", 4, true, -EINVAL },
		{ "frame of 2305 bytes", 5, true, -ERANGE },
		{ "key-default with a byte", 6, true, -ERANGE },
		{ "get-interface naming nothing", 7, true, -EINVAL },
		{ "get-interface of no interface", 8, true, -ENODEV },
		{ "get-wiphy of A with an interface of B", 9, true, -EINVAL },
		{ "get-station of a P2P device", 10, true, -EINVAL },
		{ "get-station without CAP_NET_ADMIN", 11, false, 0 },
		{ "get-interface without CAP_NET_ADMIN", 12, false, 0 },
		{ "get-wiphy naming a net device that is not wireless", 13, true, -EINVAL },
	};
	for (const auto &k : cases) {
		switch (k.build) {
		case 0:
			c.begin(4);
			break;
		case 1:
			c.begin(VO80211_CMD_SET_WIPHY);
			put_u32(VO80211_ATTR_WIPHY_INDEX, 90);
			break;
		case 2:
			c.begin(VO80211_CMD_GET_MESH_PATH);
			put_u32(VO80211_ATTR_INTERFACE_INDEX, ia.ifindex());
			break;
		case 3:
			c.begin(VO80211_CMD_GET_KEY);
			put_u32(VO80211_ATTR_INTERFACE_INDEX, ia.ifindex());
			break;
		case 4:
			c.begin(VO80211_CMD_SET_WIPHY);
			put_str(VO80211_ATTR_WIPHY_NAME, long_name);
			break;
		case 5:
			c.begin(VO80211_CMD_FRAME);
			put_attr(VO80211_ATTR_FRAME, big_frame, sizeof(big_frame));
			break;
		case 6:
			c.begin(VO80211_CMD_NEW_KEY);
			put_u8(VO80211_ATTR_KEY_DEFAULT, 1);
			break;
		case 7:
			c.begin(VO80211_CMD_GET_INTERFACE);
			break;
		case 8:
			c.begin(VO80211_CMD_GET_INTERFACE);
			put_u32(VO80211_ATTR_INTERFACE_INDEX, 0x7fff);
			break;
		case 9:
			c.begin(VO80211_CMD_GET_WIPHY);
			put_u32(VO80211_ATTR_WIPHY_INDEX, 90);
			put_u32(VO80211_ATTR_INTERFACE_INDEX, ib.ifindex());
			break;
		case 10:
			c.begin(VO80211_CMD_GET_STATION);
			put_u64(VO80211_ATTR_WDEV_ID, p2p.wdev_id());
			put_attr(VO80211_ATTR_MAC_ADDRESS, peer, ETH_ALEN);
			break;
		case 11:
			c.begin(VO80211_CMD_GET_STATION);
			put_u32(VO80211_ATTR_INTERFACE_INDEX, ia.ifindex());
			put_attr(VO80211_ATTR_MAC_ADDRESS, peer, ETH_ALEN);
			break;
		case 12:
			c.begin(VO80211_CMD_GET_INTERFACE);
			put_u32(VO80211_ATTR_INTERFACE_INDEX, ia.ifindex());
			break;
		case 13:
			c.begin(VO80211_CMD_GET_WIPHY);
			put_u32(VO80211_ATTR_INTERFACE_INDEX, 1); /* the loopback device */
			break;
		}
		int err = k.admin ? c.call() : c.call_unprivileged();
		if (err != k.err)
			printk("case: %s\n", k.what);
		KT_EXPECT_EQ(err, k.err);
	}
}

KTEST(vo80211_frame, wdev_id_of_no_device_leaves_the_interface_s_device_and_high_attributes_are_ignored)
{
	client c;
	fake_wiphy a(92);
	fake_if ia(a, VO80211_IFTYPE_STATION);
	c.begin(VO80211_CMD_GET_WIPHY);
	put_u64(VO80211_ATTR_WDEV_ID, (u64)77 << 32 | 1);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, ia.ifindex());
	put_u32(262, 5);
	put_u32(300, 6);
	KT_ASSERT_EQ(c.call(), 0);
	nlattr *tb[VO80211_ATTR_MAX + 1];
	parse(tb);
	KT_ASSERT_NOT_NULL(tb[VO80211_ATTR_WIPHY_INDEX]);
	KT_EXPECT_EQ(nla_get_u32(tb[VO80211_ATTR_WIPHY_INDEX]), 92u);
	KT_EXPECT_EQ(c.ghdr()->cmd, VO80211_CMD_NEW_WIPHY);
	KT_EXPECT_EQ(c.hdr()->nlmsg_seq, c.seq);
	/* A P2P device is found by its wdev-id alone. */
	fake_p2p p2p(a);
	c.begin(VO80211_CMD_GET_INTERFACE);
	put_u64(VO80211_ATTR_WDEV_ID, p2p.wdev_id());
	KT_ASSERT_EQ(c.call(), 0);
	parse(tb);
	KT_EXPECT_NULL(tb[VO80211_ATTR_INTERFACE_INDEX]);
	KT_ASSERT_NOT_NULL(tb[VO80211_ATTR_WDEV_ID]);
	KT_EXPECT_EQ(nla_get_u64(tb[VO80211_ATTR_WDEV_ID]), (u64)92 << 32 | p2p.wdev_rec.identifier);
}

KTEST(vo80211_frame, an_interface_that_is_down_fails_needs_up_and_leaves_no_lock_or_reference)
{
	client c;
	fake_wiphy a(93);
	a.ops.get_key = get_key_ok;
	fake_if ia(a, VO80211_IFTYPE_AP, false);
	fake_p2p p2p(a);
	int refs = netdev_refcnt_read(ia.dev);
	KT_EXPECT_EQ(call_if(c, VO80211_CMD_GET_KEY, ia.ifindex()), -ENETDOWN);
	KT_EXPECT_EQ(netdev_refcnt_read(ia.dev), refs);
	KT_EXPECT_FALSE(mutex_is_locked(&a.rdev->mtx));
	KT_EXPECT_FALSE(mutex_is_locked(&cfg80211_mutex));
	KT_EXPECT_FALSE(rtnl_is_locked());
	/* A P2P device that is not started is down for needs-up. */
	c.begin(VO80211_CMD_STOP_P2P_DEVICE);
	put_u64(VO80211_ATTR_WDEV_ID, p2p.wdev_id());
	KT_EXPECT_EQ(c.call(), -ENETDOWN);
	/* Up, the same request reaches the handler and everything is released after it. */
	ia.set_up(true);
	KT_EXPECT_EQ(call_if(c, VO80211_CMD_GET_KEY, ia.ifindex()), 0);
	KT_EXPECT_EQ(netdev_refcnt_read(ia.dev), refs);
	KT_EXPECT_FALSE(mutex_is_locked(&a.rdev->mtx));
	KT_EXPECT_FALSE(rtnl_is_locked());
}

KTEST(vo80211_frame, fault9_internal_error_numbers_from_the_driver_reach_the_reply_as_standard_ones)
{
	client c;
	fake_wiphy a(94);
	a.ops.get_station = get_station_result;
	fake_if ia(a, VO80211_IFTYPE_AP);
	static const u8 peer[ETH_ALEN] = { 2, 0, 0, 0, 0, 9 };
	static const struct {
		int driver, reply;
	} cases[] = {
		{ -524, -EOPNOTSUPP }, { -521, -ESTALE }, { -522, -EIO }, { -525, -EIO }, { -512, -EAGAIN },
		{ -ENOENT, -ENOENT }, { -511, -511 },
	};
	for (const auto &k : cases) {
		driver_result = k.driver;
		c.begin(VO80211_CMD_GET_STATION);
		put_u32(VO80211_ATTR_INTERFACE_INDEX, ia.ifindex());
		put_attr(VO80211_ATTR_MAC_ADDRESS, peer, ETH_ALEN);
		KT_EXPECT_EQ(c.call(), k.reply);
	}
}

KTEST(vo80211_frame, fault8_release_clears_the_socket_s_beacon_unexpected_frame_and_external_auth_registrations)
{
	irqs_on on;
	fake_wiphy a(95), b(96);
	fake_if ia(a, VO80211_IFTYPE_AP), ib(b, VO80211_IFTYPE_STATION);
	u32 port;
	{
		client c;
		port = c.portid();
		KT_ASSERT_NE(port, 0u);
		fake_wiphy *both[] = { &a, &b };
		for (fake_wiphy *p : both) {
			auto *reg = static_cast<beacon_registration *>(kmalloc(sizeof(beacon_registration), GFP_KERNEL));
			reg->nlportid = port;
			list_add_tail(&reg->list, &p->rdev->beacon_registrations);
		}
		ia.wdev->ap_unexpected_nlportid = port;
		a.rdev->ext_auth_owner_nlportid = port;
		a.rdev->ext_auth_owner_wdev = ia.wdev;
		fake_if *ifs[] = { &ia, &ib };
		for (fake_if *i : ifs) {
			auto *reg = static_cast<mgmt_registration *>(kmalloc(sizeof(mgmt_registration), GFP_KERNEL | __GFP_ZERO));
			reg->nlportid = port;
			reg->frame_type = 0x00d0;
			list_add(&reg->list, &i->wdev->mgmt_registrations);
		}
		/* Another port's registration stays. */
		b.rdev->ext_auth_owner_nlportid = port + 1;
		/* A socket of another protocol may hold the same port number: its release is not this one's. */
		int rt = (int)nl_socket(NETLINK_ROUTE);
		KT_ASSERT_GE(rt, 0);
		KT_EXPECT_EQ(nl_bind(rt, port), 0);
		nl_close(rt);
		KT_EXPECT_FALSE(list_empty(&a.rdev->beacon_registrations));
		KT_EXPECT_FALSE(list_empty(&ib.wdev->mgmt_registrations));
		KT_EXPECT_EQ(ia.wdev->ap_unexpected_nlportid, port);
		KT_EXPECT_EQ(a.rdev->ext_auth_owner_nlportid, port);
	}
	KT_EXPECT_TRUE(list_empty(&a.rdev->beacon_registrations));
	KT_EXPECT_TRUE(list_empty(&b.rdev->beacon_registrations));
	KT_EXPECT_TRUE(list_empty(&ia.wdev->mgmt_registrations));
	KT_EXPECT_TRUE(list_empty(&ib.wdev->mgmt_registrations));
	KT_EXPECT_EQ(ia.wdev->ap_unexpected_nlportid, 0u);
	KT_EXPECT_EQ(a.rdev->ext_auth_owner_nlportid, 0u);
	KT_EXPECT_NULL(a.rdev->ext_auth_owner_wdev);
	KT_EXPECT_EQ(b.rdev->ext_auth_owner_nlportid, port + 1);
	/* With the owner gone, an external-authentication request goes nowhere. */
	external_auth_params params = {};
	KT_EXPECT_EQ(cfg80211_external_auth_request(ia.dev, &params, GFP_KERNEL), -EINVAL);
}
