/*
 * vo80211 station and mesh-path commands: the station message and its
 * nests, the station dump over buffers, the checks of new-station and
 * set-station, and mesh paths with next hops too short to read.
 */
#include <qarno/ktest.h>
#include "tests/net/wireless/vo80211_fixture.h"

using namespace vot;

namespace {

const u8 peer[ETH_ALEN] = { 2, 0, 0, 0, 0, 5 };
// How many stations the fake driver has; the dump test sets it before each dump.
int n_stations;

// The values are picked to be told apart in the message. The byte count doesn't fit in 32 bits and
// its low half is 2, so the 32-bit and 64-bit attributes must differ. A legacy rate of 540 is 54
// Mbit/s.
void fill(station_info *s)
{
	s->filled = STATION_INFO_RX_BYTES64 | STATION_INFO_SIGNAL | STATION_INFO_TX_BITRATE | STATION_INFO_LLID;
	s->rx_bytes = 0x100000002ull;
	s->signal = -40;
	s->txrate.legacy = 540;
	s->llid = 9;
	s->generation = 3;
}
int get_station(wiphy *, net_device *, u8 *, station_info *s)
{
	fill(s);
	return 0;
}
// The index goes into the last address byte, so the test can tell which stations it received. An
// index past the last station gives -ENOENT, which ends the dump.
int dump_station(wiphy *, net_device *, int idx, u8 *mac, station_info *s)
{
	if (idx >= n_stations)
		return -ENOENT;
	memcpy(mac, peer, ETH_ALEN);
	mac[5] = (u8)idx;
	fill(s);
	/* Fat entries: the dump needs several buffers. */
	static u8 ies[400];
	s->filled |= STATION_INFO_ASSOC_REQ_IES;
	// The callback hands out a pointer, so the bytes must live on after it returns, hence the
	// static array. Twenty stations bring 8000 bytes of elements alone.
	s->assoc_req_ies = ies;
	s->assoc_req_ies_len = sizeof(ies);
	return 0;
}

// The parameters of the latest add or change call. The copy is shallow: the tests compare its
// pointer but don't follow it.
station_parameters sp;
// Counts add, change, delete and mesh path calls alike. A test sets it to 0 before each request,
// so 1 means the request reached the driver.
int sp_calls;
bool del_had_mac;
int change_station(wiphy *, net_device *, u8 *, station_parameters *p)
{
	sp = *p;
	sp_calls++;
	return 0;
}
int add_station(wiphy *, net_device *, u8 *, station_parameters *p)
{
	sp = *p;
	sp_calls++;
	return 0;
}
int del_station(wiphy *, net_device *, u8 *mac)
{
	del_had_mac = mac != nullptr;
	sp_calls++;
	return 0;
}
u8 hop[ETH_ALEN];
// Serves both new and set mesh path. It reads a full six bytes from next_hop, so a shorter
// attribute must be refused before this point.
int add_mpath(wiphy *, net_device *, u8 *, u8 *next_hop)
{
	memcpy(hop, next_hop, ETH_ALEN);
	sp_calls++;
	return 0;
}

void station_ops(fake_wiphy &p)
{
	p.ops.get_station = get_station;
	p.ops.dump_station = dump_station;
	p.ops.change_station = change_station;
	p.ops.add_station = add_station;
	p.ops.del_station = del_station;
	p.ops.add_mpath = add_mpath;
	p.ops.change_mpath = add_mpath;
}

// Returns the command's error. On success the reply is in rbuf for the caller to take apart.
int get_station_req(client &c, const fake_if &i)
{
	c.begin(VO80211_CMD_GET_STATION);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, i.ifindex());
	put_attr(VO80211_ATTR_MAC_ADDRESS, peer, ETH_ALEN);
	return c.call();
}

} // namespace

KTEST(vo80211_sta, the_station_message_gives_both_byte_counts_and_signal_only_in_dbm)
{
	client c;
	fake_wiphy p(60);
	station_ops(p);
	// The signal is written as dBm for this type; the end of the test switches the type and asks
	// again.
	p.w()->signal_type = CFG80211_SIGNAL_TYPE_MBM;
	fake_if ap(p, VO80211_IFTYPE_AP);
	KT_ASSERT_EQ(get_station_req(c, ap), 0);
	KT_EXPECT_EQ(c.ghdr()->cmd, VO80211_CMD_NEW_STATION);
	u16 got[16];
	static const u16 top[] = { VO80211_ATTR_INTERFACE_INDEX, VO80211_ATTR_MAC_ADDRESS, VO80211_ATTR_GENERATION,
				   VO80211_ATTR_STATION_INFO };
	// The count is asserted first, as a shorter message would leave part of got unset for the
	// comparison.
	KT_ASSERT_EQ(attr_order(rbuf, got, 16), 4);
	KT_EXPECT_MEMEQ(got, top, sizeof(top));
	nlattr *tb[VO80211_ATTR_MAX + 1];
	parse(tb);
	KT_EXPECT_EQ(nla_get_u32(tb[VO80211_ATTR_GENERATION]), 3u);
	// The driver filled one byte counter, and the message gives it in two widths. The order is
	// that of the message and not that in which fill sets the fields.
	static const u16 info[] = { VO80211_STA_INFO_RX_BYTES, VO80211_STA_INFO_RX_BYTES64, VO80211_STA_INFO_LLID,
				    VO80211_STA_INFO_SIGNAL, VO80211_STA_INFO_TX_BITRATE };
	KT_ASSERT_EQ(nested_order(tb[VO80211_ATTR_STATION_INFO], got, 16), 5);
	KT_EXPECT_MEMEQ(got, info, sizeof(info));
	nlattr *si[VO80211_STA_INFO_MAX + 1], *rate[VO80211_RATE_INFO_MAX + 1];
	nla_parse_nested(si, VO80211_STA_INFO_MAX, tb[VO80211_ATTR_STATION_INFO], nullptr);
	// 0x100000002 cut to its low 32 bits is 2.
	KT_EXPECT_EQ(nla_get_u32(si[VO80211_STA_INFO_RX_BYTES]), 2u);
	KT_EXPECT_EQ(nla_get_u64(si[VO80211_STA_INFO_RX_BYTES64]), 0x100000002ull);
	KT_EXPECT_EQ((s8)nla_get_u8(si[VO80211_STA_INFO_SIGNAL]), -40);
	/* 54 Mbit/s: both bit-rate forms and nothing else. */
	static const u16 rate_order[] = { VO80211_RATE_INFO_BITRATE32, VO80211_RATE_INFO_BITRATE };
	KT_ASSERT_EQ(nested_order(si[VO80211_STA_INFO_TX_BITRATE], got, 16), 2);
	KT_EXPECT_MEMEQ(got, rate_order, sizeof(rate_order));
	nla_parse_nested(rate, VO80211_RATE_INFO_MAX, si[VO80211_STA_INFO_TX_BITRATE], nullptr);
	KT_EXPECT_EQ(nla_get_u32(rate[VO80211_RATE_INFO_BITRATE32]), 540u);
	KT_EXPECT_EQ(nla_get_u16(rate[VO80211_RATE_INFO_BITRATE]), 540);

	// The driver still marks the signal as filled. It is the signal type alone that now keeps it
	// out of the message.
	p.w()->signal_type = CFG80211_SIGNAL_TYPE_UNSPEC;
	KT_ASSERT_EQ(get_station_req(c, ap), 0);
	parse(tb);
	nla_parse_nested(si, VO80211_STA_INFO_MAX, tb[VO80211_ATTR_STATION_INFO], nullptr);
	KT_EXPECT_NULL(si[VO80211_STA_INFO_SIGNAL]);
}

KTEST(vo80211_sta, a_station_dump_resumes_where_its_buffer_filled_and_needs_an_interface)
{
	client c;
	fake_wiphy p(61);
	station_ops(p);
	fake_if ap(p, VO80211_IFTYPE_AP);
	// Twenty stations need several buffers, and none must still end in a proper done message.
	static const int counts[] = { 20, 0 };
	for (int n : counts) {
		n_stations = n;
		c.begin(VO80211_CMD_GET_STATION, NLM_F_REQUEST | NLM_F_DUMP);
		put_u32(VO80211_ATTR_INTERFACE_INDEX, ap.ifindex());
		KT_ASSERT_EQ(c.send(), (long)req.len);
		// seen is indexed by the last address byte, so it must have room for the largest entry of
		// counts.
		int seen[20] = {}, batches = 0, total = 0;
		bool done = false;
		// The loop also ends when nothing more can be read; done then stays false and the check
		// below fails.
		while (!done && c.next() > 0) {
			batches++;
			int rem = (int)rlen;
			// One buffer can hold several messages, and the done message may come after stations
			// in the same one.
			for (nlmsg_header *h = c.hdr(); nlmsg_ok(h, rem); h = nlmsg_next(h, &rem)) {
				if (h->nlmsg_type == NLMSG_DONE) {
					done = true;
					break;
				}
				nlattr *tb[VO80211_ATTR_MAX + 1];
				parse(tb, h);
				seen[static_cast<u8 *>(nla_data(tb[VO80211_ATTR_MAC_ADDRESS]))[5]]++;
				total++;
			}
		}
		KT_EXPECT_TRUE(done);
		KT_EXPECT_EQ(total, n);
		// Exactly one of each: a station that didn't fit in a full buffer must be neither lost nor
		// sent twice when the dump resumes.
		for (int i = 0; i < n; i++)
			KT_EXPECT_EQ(seen[i], 1);
		if (n)
			KT_EXPECT_GE(batches, 3);
	}
	/* Without interface-index the dump does not start. */
	c.begin(VO80211_CMD_GET_STATION, NLM_F_REQUEST | NLM_F_DUMP);
	KT_ASSERT_EQ(c.send(), (long)req.len);
	KT_ASSERT_GT(c.next(), 0l);
	// The failure may come as an error message or within the done message, and both are accepted.
	KT_ASSERT_TRUE(c.is_error() || c.hdr()->nlmsg_type == NLMSG_DONE);
	KT_EXPECT_EQ(c.error(), -EINVAL);
	// A refused start must release what it took; a lock left held would block the commands that
	// come after.
	KT_EXPECT_FALSE(rtnl_is_locked());
	KT_EXPECT_FALSE(mutex_is_locked(&p.rdev->mtx));
}

KTEST(vo80211_sta, station_requests_are_judged_by_interface_type_before_the_driver)
{
	client c;
	fake_wiphy p(62);
	station_ops(p);
	fake_if ap(p, VO80211_IFTYPE_AP), mesh(p, VO80211_IFTYPE_MESH_POINT), sta(p, VO80211_IFTYPE_STATION);
	static const u8 rates[2] = { 2, 4 };
	// One byte more than an 8-bit length can count: 256 cut to 8 bits would be 0.
	static u8 ext_capab[256];
	const vo80211_sta_flag_update bad = { .mask = 1, .set = 0 };
	// The build value picks the request. 0, 2007 and 2008 are also the AID to send, 255 and 256
	// are also the length of the extended capabilities, and 1 to 6 are the remaining requests.
	static const struct {
		const char *what;
		int build;
		int err;
	} cases[] = {
		{ "new-station with AID 0", 0, -EINVAL },
		{ "new-station with AID 2008", 2008, -EINVAL },
		{ "new-station with AID 2007", 2007, 0 },
		{ "set-station with flag bit 0", 1, -EINVAL },
		{ "set-station on a mesh point, authorized and MFP", 2, 0 },
		{ "set-station with a two-byte local mesh power mode", 3, -EINVAL },
		{ "set-station on a mesh point with supported rates", 4, -EINVAL },
		{ "del-station on an AP without address", 5, 0 },
		/* Extended capabilities travel with an 8-bit length. */
		{ "new-station with 255 bytes of extended capabilities", 255, 0 },
		{ "new-station with 256 bytes of extended capabilities", 256, -EINVAL },
		{ "set-station on a station with 256 bytes of extended capabilities", 6, -EINVAL },
	};
	for (const auto &k : cases) {
		sp_calls = 0;
		switch (k.build) {
		case 0:
		case 2007:
		case 2008:
		case 255:
		case 256:
			c.begin(VO80211_CMD_NEW_STATION);
			put_u32(VO80211_ATTR_INTERFACE_INDEX, ap.ifindex());
			put_attr(VO80211_ATTR_MAC_ADDRESS, peer, ETH_ALEN);
			put_u16(VO80211_ATTR_STATION_LISTEN_INTERVAL, 10);
			put_attr(VO80211_ATTR_STATION_SUPPORTED_RATES, rates, 2);
			// Build 255 sends AID 1, and the others send their own number. For 256 that is AID
			// 256, which is below the accepted 2007, so its refusal comes from the length of the
			// capabilities and not from the AID.
			put_u16(VO80211_ATTR_STATION_AID, (u16)(k.build > 2008 || k.build == 255 ? 1 : k.build));
			if (k.build == 255 || k.build == 256)
				put_attr(VO80211_ATTR_STATION_EXT_CAPABILITY, ext_capab, k.build);
			break;
		case 6:
			c.begin(VO80211_CMD_SET_STATION);
			put_u32(VO80211_ATTR_INTERFACE_INDEX, sta.ifindex());
			put_attr(VO80211_ATTR_MAC_ADDRESS, peer, ETH_ALEN);
			put_attr(VO80211_ATTR_STATION_EXT_CAPABILITY, ext_capab, 256);
			break;
		case 1:
			c.begin(VO80211_CMD_SET_STATION);
			put_u32(VO80211_ATTR_INTERFACE_INDEX, ap.ifindex());
			put_attr(VO80211_ATTR_MAC_ADDRESS, peer, ETH_ALEN);
			put_attr(VO80211_ATTR_STATION_FLAGS_UPDATE, &bad, sizeof(bad));
			break;
		// These three share a request that is accepted as it stands, which build 2 shows. Builds 3
		// and 4 each add one attribute, so that attribute is what gets them refused.
		case 2:
		case 3:
		case 4:
			c.begin(VO80211_CMD_SET_STATION);
			put_u32(VO80211_ATTR_INTERFACE_INDEX, mesh.ifindex());
			put_attr(VO80211_ATTR_MAC_ADDRESS, peer, ETH_ALEN);
			nest_begin(VO80211_ATTR_STATION_FLAGS);
			put_flag(VO80211_STA_FLAG_AUTHORIZED);
			put_flag(VO80211_STA_FLAG_MFP);
			nest_end();
			// The attribute is sent with two bytes here; the VLAN test below sends it as a u32.
			if (k.build == 3)
				put_u16(VO80211_ATTR_LOCAL_MESH_POWER_MODE, 1);
			if (k.build == 4)
				put_attr(VO80211_ATTR_STATION_SUPPORTED_RATES, rates, 2);
			break;
		case 5:
			c.begin(VO80211_CMD_DEL_STATION);
			put_u32(VO80211_ATTR_INTERFACE_INDEX, ap.ifindex());
			// Starts as true, so the check at the end passes only if the driver was called and got
			// no address.
			del_had_mac = true;
			break;
		}
		int err = c.call();
		if (err != k.err)
			printk("case: %s\n", k.what);
		KT_EXPECT_EQ(err, k.err);
		// A refused request must not reach the driver, and an accepted one reaches it once.
		KT_EXPECT_EQ(sp_calls, k.err ? 0 : 1);
		if (k.build == 2) {
			// Two flags were sent but the mask has three bits. With the nested form a flag that is
			// left out is still in the mask and not in the set, so the driver is told to clear it.
			KT_EXPECT_EQ(sp.sta_flags_mask, (1u << 1) | (1u << 4) | (1u << 5));
			KT_EXPECT_EQ(sp.sta_flags_set, (1u << 1) | (1u << 4));
			// The request had neither a plink state nor a listen interval, and these are the
			// values that tell the driver so. Zero would look like a real value.
			KT_EXPECT_EQ(sp.plink_state, 0xff);
			KT_EXPECT_EQ(sp.listen_interval, -1);
		}
		if (k.build == 2007)
			KT_EXPECT_EQ(sp.aid, 2007);
		if (k.build == 255)
			KT_EXPECT_EQ(sp.ext_capab_len, 255);
		if (k.build == 5)
			KT_EXPECT_FALSE(del_had_mac);
	}
}

KTEST(vo80211_sta, a_mesh_path_next_hop_shorter_than_an_address_is_refused)
{
	client c;
	fake_wiphy p(63);
	station_ops(p);
	fake_if mesh(p, VO80211_IFTYPE_MESH_POINT), ap(p, VO80211_IFTYPE_AP);
	// Differs from peer, so a handler that passed on the wrong address would be noticed.
	static const u8 next[ETH_ALEN] = { 2, 0, 0, 0, 0x44, 1 };
	static const struct {
		u8 cmd;
		const fake_if *on;
		int hop_len;
		int err;
	} cases[] = {
		{ VO80211_CMD_NEW_MESH_PATH, &mesh, 4, -EINVAL }, { VO80211_CMD_SET_MESH_PATH, &mesh, 5, -EINVAL },
		{ VO80211_CMD_NEW_MESH_PATH, &mesh, 6, 0 },       { VO80211_CMD_SET_MESH_PATH, &mesh, 6, 0 },
		{ VO80211_CMD_NEW_MESH_PATH, &ap, 6, -EOPNOTSUPP },
	};
	for (const auto &k : cases) {
		sp_calls = 0;
		// Cleared so that the address copied for an earlier row can't satisfy the comparison.
		memset(hop, 0, sizeof(hop));
		c.begin(k.cmd);
		put_u32(VO80211_ATTR_INTERFACE_INDEX, k.on->ifindex());
		put_attr(VO80211_ATTR_MAC_ADDRESS, peer, ETH_ALEN);
		// The policy lets a short next hop through, so the -EINVAL for 4 and 5 bytes has to come
		// from the command's handler. The row on the AP has a full address and fails for the
		// interface type.
		put_attr(VO80211_ATTR_MESH_PATH_NEXT_HOP, next, (size_t)k.hop_len);
		KT_EXPECT_EQ(c.call(), k.err);
		KT_EXPECT_EQ(sp_calls, k.err ? 0 : 1);
		if (!k.err)
			KT_EXPECT_MEMEQ(hop, next, ETH_ALEN);
	}
}

KTEST(vo80211_sta, peers_and_vlans_are_checked_per_interface_type_and_a_vlan_reference_is_always_dropped)
{
	client c;
	// The second device exists to own a VLAN that stations of the first must not use.
	fake_wiphy p(65), q(66);
	station_ops(p);
	fake_if ap(p, VO80211_IFTYPE_AP), sta(p, VO80211_IFTYPE_STATION), vlan(p, VO80211_IFTYPE_AP_VLAN),
		vlan_down(p, VO80211_IFTYPE_AP_VLAN, false), elsewhere(q, VO80211_IFTYPE_AP_VLAN);
	static const u8 rates[2] = { 2, 4 };
	constexpr u32 AUTH = 1u << VO80211_STA_FLAG_AUTHORIZED, MFP = 1u << VO80211_STA_FLAG_MFP,
		      TDLS = 1u << VO80211_STA_FLAG_TDLS_PEER, ASSOC = 1u << VO80211_STA_FLAG_ASSOCIATED;
	// Both flags are needed to add a TDLS peer from user space; with the first alone the row below
	// gets -EOPNOTSUPP.
	constexpr u32 TDLS_BY_USER = WIPHY_FLAG_SUPPORTS_TDLS | WIPHY_FLAG_TDLS_EXTERNAL_SETUP;
	enum { NO_VLAN, VLAN_UP, VLAN_DOWN, VLAN_ELSEWHERE, VLAN_MISSING };
	// driver_mask is the flag mask the driver should see, which can be smaller than the one sent:
	// set-station on a station sends AUTH and TDLS, and AUTH alone arrives. It is compared on
	// success only, so refused rows leave it at 0.
	static const struct {
		const char *what;
		u8 cmd;
		bool on_sta;
		u32 wiphy_flags;
		u32 mask, set;
		int vlan;
		bool power_mode;
		int err;
		u32 driver_mask;
	} cases[] = {
		{ "a VLAN that does not exist", VO80211_CMD_NEW_STATION, false, 0, 0, 0, VLAN_MISSING, false, -ENODEV, 0 },
		{ "a VLAN of another device", VO80211_CMD_NEW_STATION, false, 0, 0, 0, VLAN_ELSEWHERE, false, -EINVAL, 0 },
		{ "a VLAN that is down", VO80211_CMD_NEW_STATION, false, 0, 0, 0, VLAN_DOWN, false, -ENETDOWN, 0 },
		{ "a VLAN that is up", VO80211_CMD_NEW_STATION, false, 0, AUTH, AUTH, VLAN_UP, false, 0, AUTH },
		{ "associated without full AP client state", VO80211_CMD_NEW_STATION, false, 0, ASSOC, ASSOC, NO_VLAN,
		  false, -EINVAL, 0 },
		{ "a TDLS peer on an AP", VO80211_CMD_NEW_STATION, false, 0, TDLS, TDLS, NO_VLAN, false, -EINVAL, 0 },
		{ "a TDLS peer without TDLS set up by user space", VO80211_CMD_NEW_STATION, true,
		  WIPHY_FLAG_SUPPORTS_TDLS, TDLS, TDLS, NO_VLAN, false, -EOPNOTSUPP, 0 },
		{ "a TDLS peer set up by user space", VO80211_CMD_NEW_STATION, true, TDLS_BY_USER, TDLS, TDLS, NO_VLAN,
		  false, 0, TDLS },
		{ "a station peer that is not TDLS", VO80211_CMD_NEW_STATION, true, TDLS_BY_USER, AUTH, AUTH, NO_VLAN,
		  false, -EINVAL, 0 },
		{ "set-station: the TDLS bit leaves a station's mask", VO80211_CMD_SET_STATION, true, 0, AUTH | TDLS,
		  AUTH, NO_VLAN, false, 0, AUTH },
		{ "set-station: MFP on a station", VO80211_CMD_SET_STATION, true, 0, MFP, MFP, NO_VLAN, false, -EINVAL,
		  0 },
		{ "set-station: a mesh power mode on an AP", VO80211_CMD_SET_STATION, false, 0, 0, 0, NO_VLAN, true,
		  -EINVAL, 0 },
		{ "set-station: a VLAN that is up", VO80211_CMD_SET_STATION, false, 0, AUTH, AUTH, VLAN_UP, false, 0,
		  AUTH },
	};
	// The reference counts to return to, read once all the interfaces exist and before the first
	// request.
	const int vlan_refs = netdev_refcnt_read(vlan.dev), down_refs = netdev_refcnt_read(vlan_down.dev),
		  elsewhere_refs = netdev_refcnt_read(elsewhere.dev);
	for (const auto &k : cases) {
		sp_calls = 0;
		// Cleared so that a VLAN or mask from an earlier row isn't taken for this one's.
		sp = {};
		p.w()->flags = k.wiphy_flags;
		c.begin(k.cmd);
		put_u32(VO80211_ATTR_INTERFACE_INDEX, k.on_sta ? sta.ifindex() : ap.ifindex());
		put_attr(VO80211_ATTR_MAC_ADDRESS, peer, ETH_ALEN);
		// A new station needs these three. Set-station goes without them, so its rows are judged
		// by the attributes under test.
		if (k.cmd == VO80211_CMD_NEW_STATION) {
			put_u16(VO80211_ATTR_STATION_LISTEN_INTERVAL, 10);
			put_attr(VO80211_ATTR_STATION_SUPPORTED_RATES, rates, 2);
			put_u16(VO80211_ATTR_STATION_AID, 1);
		}
		const vo80211_sta_flag_update upd = { .mask = k.mask, .set = k.set };
		// A mask of 0 means that no flags attribute is sent at all.
		if (k.mask)
			put_attr(VO80211_ATTR_STATION_FLAGS_UPDATE, &upd, sizeof(upd));
		if (k.power_mode)
			put_u32(VO80211_ATTR_LOCAL_MESH_POWER_MODE, 1);
		// VLAN_MISSING falls through to 9999, an index that must not belong to any interface.
		if (k.vlan != NO_VLAN)
			put_u32(VO80211_ATTR_STATION_VLAN, k.vlan == VLAN_UP	     ? vlan.ifindex()
							   : k.vlan == VLAN_DOWN      ? vlan_down.ifindex()
							   : k.vlan == VLAN_ELSEWHERE ? elsewhere.ifindex()
										      : 9999u);
		int err = c.call();
		if (err != k.err)
			printk("case: %s\n", k.what);
		KT_EXPECT_EQ(err, k.err);
		KT_EXPECT_EQ(sp_calls, k.err ? 0 : 1);
		if (!k.err) {
			KT_EXPECT_EQ(sp.sta_flags_mask, k.driver_mask);
			// The driver gets the VLAN's own device, or null if the request named none.
			KT_EXPECT_EQ(sp.vlan, k.vlan == VLAN_UP ? vlan.dev : nullptr);
		}
		// Looking up the VLAN takes a reference, which the command must drop on success and on
		// each refusal. All three counts are checked after each row, so a leak shows up in the row
		// that caused it.
		KT_EXPECT_EQ(netdev_refcnt_read(vlan.dev), vlan_refs);
		KT_EXPECT_EQ(netdev_refcnt_read(vlan_down.dev), down_refs);
		KT_EXPECT_EQ(netdev_refcnt_read(elsewhere.dev), elsewhere_refs);
		/* A leaked reference would hold the teardown's unregister forever: report it, then give it back. */
		while (netdev_refcnt_read(vlan.dev) > vlan_refs)
			dev_put(vlan.dev);
		while (netdev_refcnt_read(vlan_down.dev) > down_refs)
			dev_put(vlan_down.dev);
		while (netdev_refcnt_read(elsewhere.dev) > elsewhere_refs)
			dev_put(elsewhere.dev);
	}
	p.w()->flags = 0;
}
