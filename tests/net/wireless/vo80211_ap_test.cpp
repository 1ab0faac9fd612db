/*
 * vo80211 AP, BSS and mesh commands through a socket of the family: what
 * start-ap checks and records, the access list, set-bss, the mesh
 * parameters with their ranges and defaults, join-mesh's beacon interval
 * and DTIM period, and radar-detect on a channel that needs no check.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/net/wireless/nlb_fixture.h"

using namespace wlnlt;

namespace {

// The start-ap tests need only a non-empty beacon head, so these ten bytes are enough; the same
// array sent with length 0 is refused with -EINVAL.
const u8 head[] = { 0x80, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };

/* A start-ap request with what it requires; callers add to it. */
req start_ap(const client &c, const iface &i, u32 interval = 100)
{
	// The frequency has to stay the last attribute added here. The disabled-channel case
	// overwrites the final four bytes of the request, and an attribute placed after the frequency
	// would be patched in its place.
	req r(c.family, VO80211_CMD_START_AP);
	r.ifindex(i).u32_(VO80211_ATTR_BEACON_INTERVAL, interval).u32_(VO80211_ATTR_DTIM_PERIOD, 2);
	r.put(VO80211_ATTR_BEACON_HEAD, head, sizeof(head)).u32_(VO80211_ATTR_FREQUENCY, 2437);
	return r;
}

} // namespace

KTEST(vo80211_ap, start_ap_refuses_what_it_must_and_records_the_running_ap)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface ap(rd, VO80211_IFTYPE_AP);
	KT_ASSERT_EQ(ap.err, 0);
	client c;
	KT_ASSERT_NE(c.family, 0);

	// 33 bytes is one more than the 32 an SSID may have. The array also serves the empty-SSID row,
	// where none of it is copied. The two rows expect different errors: -EINVAL for nothing at
	// all, -ERANGE for too much.
	static const u8 ssid33[33] = {};
	struct {
		const char *what;
		int attr, len;
		u32 value;
		long err;
	} cases[] = {
		{ "auth-type 4 (SAE)", VO80211_ATTR_AUTH_TYPE, 4, 4, -EINVAL },
		{ "hidden-ssid 3", VO80211_ATTR_HIDDEN_SSID, 4, 3, -EINVAL },
		{ "an empty ssid", VO80211_ATTR_SSID, 0, 0, -EINVAL },
		{ "a 33-byte ssid", VO80211_ATTR_SSID, 33, 0, -ERANGE },
		{ "a disabled channel", VO80211_ATTR_FREQUENCY, 4, 2484, -EINVAL },
	};
	// Each round starts from a request that would be accepted and spoils one thing, so the error
	// can be traced to that row's attribute.
	for (const auto &k : cases) {
		req r = start_ap(c, ap);
		// Only the SSID row uses k.len, since u32_ writes four bytes by itself. The frequency is
		// changed in place because start_ap has already put one in, and appending another would
		// leave two in the same request. The bytes of r are in req_buf, which is why the patch
		// goes there.
		if (k.attr == VO80211_ATTR_SSID)
			r.put(k.attr, ssid33, k.len);
		else if (k.attr == VO80211_ATTR_FREQUENCY)
			*(u32 *)(req_buf + r.len - 4) = k.value; /* the request's last attribute */
		else
			r.u32_(k.attr, k.value);
		KT_EXPECT_EQ(c.call(r), k.err);
	}
	/* Without a DTIM period, and with an empty head. */
	req r1(c.family, VO80211_CMD_START_AP);
	r1.ifindex(ap).u32_(VO80211_ATTR_BEACON_INTERVAL, 100).put(VO80211_ATTR_BEACON_HEAD, head, sizeof(head));
	KT_EXPECT_EQ(c.call(r1), (long)-EINVAL);
	// This request has its interval, DTIM period and frequency, so the zero-length head is the one
	// thing left to refuse.
	req r2(c.family, VO80211_CMD_START_AP);
	r2.ifindex(ap).u32_(VO80211_ATTR_BEACON_INTERVAL, 100).u32_(VO80211_ATTR_DTIM_PERIOD, 2);
	r2.put(VO80211_ATTR_BEACON_HEAD, head, 0).u32_(VO80211_ATTR_FREQUENCY, 2437);
	KT_EXPECT_EQ(c.call(r2), (long)-EINVAL);
	// Refused requests must leave no trace: the driver was not called, and the interface's beacon
	// interval is still 0.
	KT_EXPECT_EQ(rd.rec().start_ap, 0);
	KT_EXPECT_EQ(ap.wdev()->beacon_interval, 0);

	// The interval is 200 here because the refused requests used 100; a value left over from one
	// of them would show up in the checks below.
	req ok = start_ap(c, ap, 200);
	ok.put(VO80211_ATTR_SSID, "qarno", 5);
	KT_ASSERT_EQ(c.call(ok), 0l);
	KT_EXPECT_EQ(rd.rec().start_ap, 1);
	KT_EXPECT_EQ(rd.rec().beacon_interval, 200);
	KT_EXPECT_EQ(rd.rec().dtim_period, 2);
	// No auth type was sent, so the driver sees the automatic one as the default.
	KT_EXPECT_EQ(rd.rec().auth_type, (u32)VO80211_AUTHTYPE_AUTOMATIC);
	KT_EXPECT_EQ(rd.rec().ap_freq, 2437u);
	// The request carried no access list, and the record shows that as -1, not as a list of 0
	// entries.
	KT_EXPECT_EQ(rd.rec().n_acl, -1);
	KT_EXPECT_EQ(ap.wdev()->beacon_interval, 200);
	KT_EXPECT_EQ(ap.wdev()->ssid_len, 5);
	KT_EXPECT_MEMEQ(ap.wdev()->ssid, "qarno", 5);
	KT_EXPECT_EQ(ap.wdev()->channel->center_freq, 2437);

	// The interface is running now, so an otherwise valid request gets -EALREADY, and the driver's
	// count stays at 1.
	req again = start_ap(c, ap, 200);
	KT_EXPECT_EQ(c.call(again), (long)-EALREADY);
	KT_EXPECT_EQ(rd.rec().start_ap, 1);
}

KTEST(vo80211_ap, start_ap_without_a_frequency_takes_another_ap_interfaces_preset_channel)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface ap1(rd, VO80211_IFTYPE_AP), ap2(rd, VO80211_IFTYPE_AP);
	KT_ASSERT_EQ(ap2.err, 0);
	client c;
	// The same request is sent twice without a change. It fails while neither interface has a
	// preset channel and passes once ap1 has one, so the channel can only have come from ap1.
	req none(c.family, VO80211_CMD_START_AP);
	none.ifindex(ap2).u32_(VO80211_ATTR_BEACON_INTERVAL, 100).u32_(VO80211_ATTR_DTIM_PERIOD, 2);
	none.put(VO80211_ATTR_BEACON_HEAD, head, sizeof(head));
	KT_EXPECT_EQ(c.call(none), (long)-EINVAL);

	// The preset is written straight into ap1's wdev; ap1 itself is never started. Having a preset
	// is enough for ap2 to find the channel.
	ap1.wdev()->preset_chandef = { &rd.b->ch24[2], VO80211_CHAN_WIDTH_20_NOHT, 2462, 0 };
	KT_EXPECT_EQ(c.call(none), 0l);
	KT_EXPECT_EQ(rd.rec().ap_freq, 2462u);
	// The channel found through ap1 is also stored as ap2's own preset, as a pointer to the same
	// channel entry of the band.
	KT_EXPECT_EQ(ap2.wdev()->preset_chandef.chan, &rd.b->ch24[2]);
}

KTEST(vo80211_ap, fault9_set_mac_acl_one_address_too_many_is_eopnotsupp)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface ap(rd, VO80211_IFTYPE_AP);
	client c;
	static const u8 macs[3][6] = { { 2, 0, 0, 0, 0, 1 }, { 2, 0, 0, 0, 0, 2 }, { 2, 0, 0, 0, 0, 3 } };
	// Builds a list of n addresses in which only the last has length last_len, so one argument
	// tests the count and the other a short address. The entries are numbered from 1, and n may
	// not exceed the three addresses in macs.
	auto acl = [&](int n, int last_len) {
		req r(c.family, VO80211_CMD_SET_MAC_ACL);
		r.ifindex(ap).u32_(VO80211_ATTR_ACL_POLICY, 1).nest(VO80211_ATTR_MAC_ADDRESSES);
		for (int k = 0; k < n; k++)
			r.put(k + 1, macs[k], k == n - 1 ? last_len : 6);
		r.end();
		return c.call(r);
	};
	/* Not running yet. */
	KT_EXPECT_EQ(acl(2, 6), (long)-EINVAL);
	// The list of two refused above is accepted further down; what changes in between is that the
	// AP has been started.
	req start = start_ap(c, ap);
	KT_ASSERT_EQ(c.call(start), 0l);

	// Two addresses are the most this radio takes. A third gives -EOPNOTSUPP, while a last address
	// of 5 bytes in a list of allowed size gives -EINVAL. Neither reaches the driver.
	KT_EXPECT_EQ(acl(3, 6), (long)-EOPNOTSUPP);
	KT_EXPECT_EQ(acl(2, 5), (long)-EINVAL);
	KT_EXPECT_EQ(rd.rec().set_mac_acl, 0);
	KT_EXPECT_EQ(acl(2, 6), 0l);
	KT_EXPECT_EQ(rd.rec().set_mac_acl, 1);
	KT_EXPECT_EQ(rd.rec().n_acl, 2);
	KT_EXPECT_EQ(rd.rec().acl_policy, 1);
}

KTEST(vo80211_ap, set_bss_passes_what_was_given_and_keeps_the_rest_unchanged)
{
	// The radio has the CT window feature, and the P2P GO below gets a window of 127 accepted. The
	// refusals are therefore about the interface type in the first request and the value in the
	// second.
	radio rd(0, WIPHY_FEATURE_P2P_GO_CTWIN);
	KT_ASSERT_EQ(rd.err, 0);
	iface ap(rd, VO80211_IFTYPE_AP), go(rd, VO80211_IFTYPE_P2P_GO);
	client c;
	req ct_ap(c.family, VO80211_CMD_SET_BSS);
	ct_ap.ifindex(ap).u8_(VO80211_ATTR_P2P_CTWINDOW, 10);
	KT_EXPECT_EQ(c.call(ct_ap), (long)-EINVAL);
	req ct_big(c.family, VO80211_CMD_SET_BSS);
	// 128 is one past the largest window; 127 is accepted below.
	ct_big.ifindex(go).u8_(VO80211_ATTR_P2P_CTWINDOW, 128);
	KT_EXPECT_EQ(c.call(ct_big), (long)-EINVAL);
	KT_EXPECT_EQ(rd.rec().change_bss, 0);

	req ok(c.family, VO80211_CMD_SET_BSS);
	// The isolate value 7 is sent to show that any non-zero value reaches the driver as 1.
	ok.ifindex(go).u8_(VO80211_ATTR_BSS_CTS_PROTECTION, 1).u8_(VO80211_ATTR_AP_ISOLATE, 7);
	ok.u16_(VO80211_ATTR_BSS_HT_OPMODE, 0x13).u8_(VO80211_ATTR_P2P_CTWINDOW, 127);
	KT_ASSERT_EQ(c.call(ok), 0l);
	// Parameters not in the request arrive as -1, or as a null pointer for the basic rates, which
	// tells the driver to leave them alone. Zero could not serve for this, since it is a real
	// setting that turns a parameter off.
	const bss_parameters &p = rd.rec().bss;
	KT_EXPECT_EQ(p.use_cts_prot, 1);
	KT_EXPECT_EQ(p.use_short_preamble, -1);
	KT_EXPECT_EQ(p.use_short_slot_time, -1);
	KT_EXPECT_NULL(p.basic_rates);
	KT_EXPECT_EQ(p.ap_isolate, 1);
	KT_EXPECT_EQ(p.ht_opmode, 0x13);
	KT_EXPECT_EQ(p.p2p_ctwindow, 127);
	KT_EXPECT_EQ(p.p2p_opp_ps, -1);
}

KTEST(vo80211_ap, get_mesh_config_of_a_mesh_point_not_joined_is_the_default_table)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface mp(rd, VO80211_IFTYPE_MESH_POINT);
	client c;
	req r(c.family, VO80211_CMD_GET_MESH_CONFIG);
	r.ifindex(mp);
	KT_ASSERT_EQ(c.call(r), 0l);
	KT_ASSERT_EQ(c.cmd(), VO80211_CMD_GET_MESH_CONFIG);
	// The driver is not asked: for a mesh point that has not joined, the reply is filled from the
	// defaults.
	KT_EXPECT_EQ(rd.rec().get_mesh_config, 0);
	const nlattr *idx = c.attr(VO80211_ATTR_INTERFACE_INDEX);
	KT_ASSERT_NOT_NULL(idx);
	KT_EXPECT_EQ(nla_get_u32(idx), (u32)mp.ifindex());

	/* Attribute, payload length and value, in the reply's order. */
	static const struct {
		u16 attr, len;
		u32 value;
	} want[] = {
		{ VO80211_MESHCONF_RETRY_TIMEOUT, 2, 100 },
		{ VO80211_MESHCONF_CONFIRM_TIMEOUT, 2, 100 },
		{ VO80211_MESHCONF_HOLDING_TIMEOUT, 2, 100 },
		{ VO80211_MESHCONF_MAX_PEER_LINKS, 2, 32 },
		{ VO80211_MESHCONF_MAX_RETRIES, 1, 3 },
		{ VO80211_MESHCONF_TTL, 1, 31 },
		{ VO80211_MESHCONF_ELEMENT_TTL, 1, 31 },
		{ VO80211_MESHCONF_AUTO_OPEN_LINKS, 1, 1 },
		{ VO80211_MESHCONF_SYNC_OFFSET_MAX_NEIGHBORS, 4, 50 },
		{ VO80211_MESHCONF_PATH_REQUEST_RETRIES, 1, 4 },
		{ VO80211_MESHCONF_PATH_REFRESH_TIME, 4, 1000 },
		{ VO80211_MESHCONF_MIN_DISCOVERY_TIMEOUT, 2, 100 },
		{ VO80211_MESHCONF_ACTIVE_PATH_TIMEOUT, 4, 5000 },
		{ VO80211_MESHCONF_PATH_REQUEST_MIN_INTERVAL, 2, 10 },
		{ VO80211_MESHCONF_PATH_ERROR_MIN_INTERVAL, 2, 100 },
		{ VO80211_MESHCONF_NET_DIAMETER_TRAVERSAL_TIME, 2, 50 },
		{ VO80211_MESHCONF_ROOT_MODE, 1, 0 },
		{ VO80211_MESHCONF_ROOT_ANNOUNCEMENT_INTERVAL, 2, 5000 },
		{ VO80211_MESHCONF_GATE_ANNOUNCEMENTS, 1, 0 },
		{ VO80211_MESHCONF_FORWARDING, 1, 1 },
		{ VO80211_MESHCONF_RSSI_THRESHOLD, 4, 0 },
		{ VO80211_MESHCONF_HT_OPMODE, 4, 3 },
		{ VO80211_MESHCONF_PATH_TO_ROOT_TIMEOUT, 4, 6000 },
		{ VO80211_MESHCONF_ROOT_INTERVAL, 2, 5000 },
		{ VO80211_MESHCONF_CONFIRMATION_INTERVAL, 2, 2000 },
		{ VO80211_MESHCONF_POWER_MODE, 4, 1 },
		{ VO80211_MESHCONF_AWAKE_WINDOW, 2, 10 },
	};
	const nlattr *nest = c.attr(VO80211_ATTR_MESH_CONFIG);
	KT_ASSERT_NOT_NULL(nest);
	// The nest is walked by hand instead of looking up each type, so the order of the attributes
	// is checked as well. nla_ok has to pass before an attribute is read, and nla_next takes its
	// padded size off rem.
	const nlattr *a = (const nlattr *)nla_data(nest);
	int rem = nla_len(nest);
	for (const auto &w : want) {
		KT_ASSERT_TRUE(nla_ok(a, rem));
		KT_EXPECT_EQ(nla_type(a), (int)w.attr);
		KT_EXPECT_EQ(nla_len(a), (int)w.len);
		// Payloads are 1, 2 or 4 bytes long, so v is cleared first and the copy fills its low
		// bytes on a little-endian machine. For 5000 in two bytes, the upper half of v stays 0 and
		// the comparison holds.
		u32 v = 0;
		memcpy(&v, nla_data(a), w.len);
		KT_EXPECT_EQ(v, w.value);
		a = nla_next(a, &rem);
	}
	// Nothing may be left over, so an attribute added to the reply needs a row in the table too.
	KT_EXPECT_EQ(rem, 0);
}

KTEST(vo80211_ap, mesh_parameters_are_held_to_their_ranges_and_given_ones_form_the_mask)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface mp(rd, VO80211_IFTYPE_MESH_POINT);
	client c;
	// Sends the first width bytes of value as the attribute's payload, so each parameter goes out
	// at the size its row names.
	auto update = [&](int attr, int width, u32 value) {
		req r(c.family, VO80211_CMD_SET_MESH_CONFIG);
		r.ifindex(mp).nest(VO80211_ATTR_MESH_CONFIG).put(attr, &value, width).end();
		return c.call(r);
	};
	/* Not joined. */
	KT_EXPECT_EQ(update(VO80211_MESHCONF_TTL, 1, 5), (long)-ENOLINK);
	// A non-zero mesh ID length is what makes the interface count as joined. Setting it directly
	// gets past -ENOLINK without a join-mesh.
	mp.wdev()->mesh_id_len = 4;

	// Several rows sit on either side of a limit: 16 retries pass and 17 do not, and power modes 0
	// and 4 fall just outside the accepted 3. HT_OPMODE is sent as two bytes, although
	// get-mesh-config returns it as four.
	static const struct {
		int attr, width;
		u32 value;
		long err;
	} cases[] = {
		{ VO80211_MESHCONF_TTL, 1, 0, -EINVAL },
		{ VO80211_MESHCONF_TTL, 1, 255, 0 },
		{ VO80211_MESHCONF_RETRY_TIMEOUT, 2, 256, -EINVAL },
		{ VO80211_MESHCONF_MAX_RETRIES, 1, 17, -EINVAL },
		{ VO80211_MESHCONF_MAX_RETRIES, 1, 16, 0 },
		{ VO80211_MESHCONF_AUTO_OPEN_LINKS, 1, 2, -EINVAL },
		{ VO80211_MESHCONF_ROOT_MODE, 1, 5, -EINVAL },
		{ VO80211_MESHCONF_PATH_REFRESH_TIME, 4, 65536, -EINVAL },
		{ VO80211_MESHCONF_PATH_REFRESH_TIME, 4, 0, -EINVAL },
		{ VO80211_MESHCONF_SYNC_OFFSET_MAX_NEIGHBORS, 4, 256, -EINVAL },
		{ VO80211_MESHCONF_HT_OPMODE, 2, 17, -EINVAL },
		{ VO80211_MESHCONF_HT_OPMODE, 2, 16, 0 },
		{ VO80211_MESHCONF_POWER_MODE, 4, 0, -EINVAL },
		{ VO80211_MESHCONF_POWER_MODE, 4, 4, -EINVAL },
		{ VO80211_MESHCONF_POWER_MODE, 4, 3, 0 },
		{ VO80211_MESHCONF_RSSI_THRESHOLD, 4, 0, -EINVAL },
		{ VO80211_MESHCONF_RSSI_THRESHOLD, 4, (u32)-50, -EINVAL },
		{ VO80211_MESHCONF_AWAKE_WINDOW, 2, 65535, 0 },
	};
	for (const auto &k : cases) {
		// Accepted rows add to the driver's count, so each row is compared with the count just
		// before it.
		int before = rd.rec().update_mesh_config;
		KT_EXPECT_EQ(update(k.attr, k.width, k.value), k.err);
		// An accepted update calls the driver once, with the mask bit for attribute n at position
		// n - 1; attribute 1 is bit 0.
		KT_EXPECT_EQ(rd.rec().update_mesh_config, before + (k.err ? 0 : 1));
		if (!k.err)
			KT_EXPECT_EQ(rd.rec().mesh_mask, 1u << (k.attr - 1));
	}

	// Two parameters in one nest must give one driver call with both mask bits set, and both
	// values filled in.
	req two(c.family, VO80211_CMD_SET_MESH_CONFIG);
	u8 ttl = 9;
	u32 pm = 2;
	two.ifindex(mp).nest(VO80211_ATTR_MESH_CONFIG).put(VO80211_MESHCONF_TTL, &ttl, 1);
	two.put(VO80211_MESHCONF_POWER_MODE, &pm, 4).end();
	KT_ASSERT_EQ(c.call(two), 0l);
	KT_EXPECT_EQ(rd.rec().mesh_mask, 1u << (VO80211_MESHCONF_TTL - 1) | 1u << (VO80211_MESHCONF_POWER_MODE - 1));
	KT_EXPECT_EQ(rd.rec().mesh_cfg.dot11MeshTTL, 9);
	KT_EXPECT_EQ(rd.rec().mesh_cfg.power_mode, 2u);
}

KTEST(vo80211_ap, fault10_join_mesh_checks_beacon_interval_and_dtim_period_at_full_width)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface mp(rd, VO80211_IFTYPE_MESH_POINT);
	client c;
	static const struct {
		int attr;
		u32 value;
		long err;
	} cases[] = {
		{ VO80211_ATTR_BEACON_INTERVAL, 65546, -EINVAL }, /* 10 in 16 bits */
		{ VO80211_ATTR_BEACON_INTERVAL, 9, -EINVAL },
		{ VO80211_ATTR_DTIM_PERIOD, 257, -EINVAL }, /* 1 in 8 bits */
		{ VO80211_ATTR_DTIM_PERIOD, 101, -EINVAL },
		{ VO80211_ATTR_DTIM_PERIOD, 0, -EINVAL },
	};
	for (const auto &k : cases) {
		req r(c.family, VO80211_CMD_JOIN_MESH);
		r.ifindex(mp).put(VO80211_ATTR_MESH_ID, "mesh", 4).u32_(k.attr, k.value);
		KT_EXPECT_EQ(c.call(r), k.err);
	}
	// The check has to come before any narrowing: 65546 cut to 16 bits would be 10 and 257 cut to
	// 8 bits would be 1, and both would then pass.
	KT_EXPECT_EQ(rd.rec().join_mesh, 0);

	// Both values are the largest allowed, 10000 and 100, and must reach the driver whole.
	req r(c.family, VO80211_CMD_JOIN_MESH);
	r.ifindex(mp).put(VO80211_ATTR_MESH_ID, "mesh", 4).u32_(VO80211_ATTR_BEACON_INTERVAL, 10000);
	r.u32_(VO80211_ATTR_DTIM_PERIOD, 100).u32_(VO80211_ATTR_FREQUENCY, 2412);
	KT_ASSERT_EQ(c.call(r), 0l);
	KT_EXPECT_EQ(rd.rec().join_mesh, 1);
	KT_EXPECT_EQ(rd.rec().mesh_beacon_interval, 10000);
	KT_EXPECT_EQ(rd.rec().mesh_dtim_period, 100);
	// The request has no mesh configuration, so the TTL is the default of 31.
	KT_EXPECT_EQ(rd.rec().mesh_cfg.dot11MeshTTL, 31);
}

KTEST(vo80211_ap, join_mesh_refuses_setup_elements_past_255_bytes)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface mp(rd, VO80211_IFTYPE_MESH_POINT);
	client c;
	/* Vendor elements back to back: 255 bytes in one, 300 in two. */
	static u8 ies[300];
	// The first element takes 2 + 253 = 255 bytes, and the second starts at 255 and takes 2 + 43 =
	// 45, which makes 300. Both test lengths end on an element boundary, so the longer one is
	// refused for its size and not for a cut-off element.
	ies[0] = 221;
	ies[1] = 253;
	ies[255] = 221;
	ies[256] = 43;
	static const struct {
		int len;
		long err;
	} cases[] = { { 255, 0 }, { 300, -EINVAL } };
	for (const auto &k : cases) {
		// Cleared in each round, or the 255 recorded by the accepted join would still be there
		// when the refused one expects 0.
		rd.rec().mesh_ie_len = 0;
		req r(c.family, VO80211_CMD_JOIN_MESH);
		r.ifindex(mp).put(VO80211_ATTR_MESH_ID, "mesh", 4).u32_(VO80211_ATTR_FREQUENCY, 2412);
		r.nest(VO80211_ATTR_MESH_SETUP).put(VO80211_MESH_SETUP_ELEMENTS, ies, k.len).end();
		KT_EXPECT_EQ(c.call(r), k.err);
		KT_EXPECT_EQ(rd.rec().mesh_ie_len, k.err ? 0u : size_t(k.len));
		// The mesh is left again so that the next row starts from an interface that has not
		// joined, and its error is about the elements.
		if (!k.err) {
			req l(c.family, VO80211_CMD_LEAVE_MESH);
			l.ifindex(mp);
			KT_EXPECT_EQ(c.call(l), 0l);
		}
	}
	KT_EXPECT_EQ(rd.rec().join_mesh, 1);
}

KTEST(vo80211_ap, radar_detect_needs_a_channel_that_needs_the_check)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface ap(rd, VO80211_IFTYPE_AP);
	client c;
	// 2412 MHz is a channel without radar detection, so there is nothing to check: the driver is
	// not called and no CAC is marked as started.
	req r(c.family, VO80211_CMD_RADAR_DETECT);
	r.ifindex(ap).u32_(VO80211_ATTR_FREQUENCY, 2412);
	KT_EXPECT_EQ(c.call(r), (long)-EINVAL);
	KT_EXPECT_EQ(rd.rec().radar, 0);
	KT_EXPECT_FALSE(ap.wdev()->cac_started);
}
