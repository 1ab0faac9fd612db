/*
 * vo80211 management-frame, off-channel and link control commands through
 * a socket of the family: frame transmission and its cookie, the wait
 * bounds, frame registration, power save, quality monitoring, transmit
 * rate masks, beacon and unexpected-frame registrations (and what a closed
 * socket leaves), TDLS and rekeying.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/net/wireless/nlb_fixture.h"

using namespace wlnlt;

namespace {

/* An action frame from the interface's own address; public category, so no connection is needed. */
u8 action_frame[26];

void make_action(const iface &i)
{
	memset(action_frame, 0, sizeof(action_frame));
	action_frame[0] = 0xd0;
	memset(action_frame + 4, 0xff, 6);
	memcpy(action_frame + 10, i.dev->dev_addr, 6);
	memset(action_frame + 16, 0xff, 6);
	action_frame[24] = 4;
}

req frame_req(const client &c, const iface &i)
{
	req r(c.family, VO80211_CMD_FRAME);
	r.ifindex(i).u32_(VO80211_ATTR_FREQUENCY, 2412).put(VO80211_ATTR_FRAME, action_frame, sizeof(action_frame));
	return r;
}

} // namespace

KTEST(vo80211_mgmt, frame_answers_with_the_drivers_cookie_unless_asked_not_to_wait)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	make_action(sta);

	req short_wait = frame_req(c, sta);
	short_wait.u32_(VO80211_ATTR_DURATION, 9);
	KT_EXPECT_EQ(c.call(short_wait), (long)-EINVAL);
	req long_wait = frame_req(c, sta);
	long_wait.u32_(VO80211_ATTR_DURATION, 5001);
	KT_EXPECT_EQ(c.call(long_wait), (long)-EINVAL);
	req no_freq(c.family, VO80211_CMD_FRAME);
	no_freq.ifindex(sta).put(VO80211_ATTR_FRAME, action_frame, sizeof(action_frame));
	KT_EXPECT_EQ(c.call(no_freq), (long)-EINVAL);
	KT_EXPECT_EQ(rd.rec().mgmt_tx, 0);

	req max_wait = frame_req(c, sta);
	max_wait.u32_(VO80211_ATTR_DURATION, 5000);
	KT_ASSERT_EQ(c.call(max_wait), 0l);
	KT_EXPECT_EQ(rd.rec().mgmt_tx, 1);
	KT_EXPECT_EQ(rd.rec().mgmt_wait, 5000u);
	KT_EXPECT_EQ(rd.rec().mgmt_len, sizeof(action_frame));
	KT_EXPECT_EQ(c.cmd(), VO80211_CMD_FRAME);
	const nlattr *cookie = c.attr(VO80211_ATTR_COOKIE);
	KT_ASSERT_NOT_NULL(cookie);
	KT_EXPECT_EQ(nla_get_u64(cookie), 0x1122334455667788ull);

	req no_ack = frame_req(c, sta);
	no_ack.flag(VO80211_ATTR_NO_ACK_WAIT);
	KT_EXPECT_EQ(c.call(no_ack), 0l);
	KT_EXPECT_NULL(c.reply);
	KT_EXPECT_TRUE(rd.rec().mgmt_dont_wait);

	rd.rec().result = -EBUSY;
	req refused = frame_req(c, sta);
	KT_EXPECT_EQ(c.call(refused), (long)-EBUSY);
	KT_EXPECT_NULL(c.reply);
}

KTEST(vo80211_mgmt, off_channel_commands_and_the_mesh_points_wait_cancel)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION), mp(rd, VO80211_IFTYPE_MESH_POINT);
	client c;
	req roc(c.family, VO80211_CMD_REMAIN_ON_CHANNEL);
	roc.ifindex(sta).u32_(VO80211_ATTR_FREQUENCY, 2437).u32_(VO80211_ATTR_DURATION, 9);
	KT_EXPECT_EQ(c.call(roc), (long)-EINVAL);
	req roc_ok(c.family, VO80211_CMD_REMAIN_ON_CHANNEL);
	roc_ok.ifindex(sta).u32_(VO80211_ATTR_FREQUENCY, 2437).u32_(VO80211_ATTR_DURATION, 10);
	KT_ASSERT_EQ(c.call(roc_ok), 0l);
	KT_EXPECT_EQ(rd.rec().roc_duration, 10u);
	KT_EXPECT_EQ(c.cmd(), VO80211_CMD_REMAIN_ON_CHANNEL);
	KT_ASSERT_NOT_NULL(c.attr(VO80211_ATTR_COOKIE));
	KT_EXPECT_EQ(nla_get_u64(c.attr(VO80211_ATTR_COOKIE)), 0x1122334455667788ull);

	req cancel(c.family, VO80211_CMD_FRAME_WAIT_CANCEL);
	cancel.ifindex(mp).u64_(VO80211_ATTR_COOKIE, 5);
	KT_EXPECT_EQ(c.call(cancel), (long)-EOPNOTSUPP);
	req cancel_sta(c.family, VO80211_CMD_FRAME_WAIT_CANCEL);
	cancel_sta.ifindex(sta);
	KT_EXPECT_EQ(c.call(cancel_sta), (long)-EINVAL);
}

KTEST(vo80211_mgmt, power_save_changes_only_through_the_driver_and_only_when_it_differs)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	int before = rd.rec().set_power_mgmt;
	bool ps = sta.wdev()->ps;
	auto set = [&](u32 state) {
		req r(c.family, VO80211_CMD_SET_POWER_SAVE);
		r.ifindex(sta).u32_(VO80211_ATTR_POWER_SAVE_STATE, state);
		return c.call(r);
	};
	KT_EXPECT_EQ(set(2), (long)-EINVAL);
	KT_EXPECT_EQ(set(ps ? 1 : 0), 0l);
	KT_EXPECT_EQ(rd.rec().set_power_mgmt, before);

	rd.rec().result = -EIO;
	KT_EXPECT_EQ(set(ps ? 0 : 1), (long)-EIO);
	KT_EXPECT_EQ(sta.wdev()->ps, ps);
	rd.rec().result = 0;
	KT_EXPECT_EQ(set(ps ? 0 : 1), 0l);
	KT_EXPECT_EQ(sta.wdev()->ps, !ps);
	KT_EXPECT_EQ(rd.rec().ps_enabled, !ps);

	req get(c.family, VO80211_CMD_GET_POWER_SAVE);
	get.ifindex(sta);
	KT_ASSERT_EQ(c.call(get), 0l);
	KT_ASSERT_NOT_NULL(c.attr(VO80211_ATTR_POWER_SAVE_STATE));
	KT_EXPECT_EQ(nla_get_u32(c.attr(VO80211_ATTR_POWER_SAVE_STATE)), ps ? 0u : 1u);
}

KTEST(vo80211_mgmt, cqm_takes_a_complete_set_and_refuses_a_positive_threshold)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION), ap(rd, VO80211_IFTYPE_AP);
	client c;
	auto cqm = [&](const iface &i, s32 thold, bool with_hyst, bool txe_only) {
		req r(c.family, VO80211_CMD_SET_CQM);
		r.ifindex(i).nest(VO80211_ATTR_CQM);
		if (txe_only) {
			r.u32_(VO80211_CQM_TXE_RATE, 50);
		} else {
			r.u32_(VO80211_CQM_RSSI_THRESHOLD, (u32)thold);
			if (with_hyst)
				r.u32_(VO80211_CQM_RSSI_HYSTERESIS, 4);
		}
		r.end();
		return c.call(r);
	};
	KT_EXPECT_EQ(cqm(sta, 1, true, false), (long)-EINVAL);
	KT_EXPECT_EQ(cqm(sta, -50, false, false), (long)-EINVAL);
	KT_EXPECT_EQ(cqm(sta, 0, false, true), (long)-EINVAL);
	KT_EXPECT_EQ(cqm(ap, -50, true, false), (long)-EOPNOTSUPP);
	KT_EXPECT_EQ(rd.rec().cqm_rssi, 0);
	KT_EXPECT_EQ(cqm(sta, -50, true, false), 0l);
	KT_EXPECT_EQ(rd.rec().cqm_rssi, 1);
	KT_EXPECT_EQ(rd.rec().rssi_threshold, -50);
	KT_EXPECT_EQ(rd.rec().rssi_hysteresis, 4u);
}

KTEST(vo80211_mgmt, tx_bitrate_mask_maps_rate_bytes_onto_the_bands_rates)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	auto mask = [&](int band, const u8 *legacy, int n, const u8 *mcs = nullptr, int nm = 0) {
		req r(c.family, VO80211_CMD_SET_TX_BITRATE_MASK);
		r.ifindex(sta).nest(VO80211_ATTR_TX_RATES).nest(band).put(VO80211_TXRATE_LEGACY, legacy, n);
		if (mcs)
			r.put(VO80211_TXRATE_MCS, mcs, nm);
		r.end().end();
		return c.call(r);
	};
	static const u8 one_two[] = { 0x02, 0x84 }, none[] = { 0 }, nine[] = { 0x12 }, mcs_ok[] = { 0, 15 },
			mcs_bad[] = { 16 };
	KT_ASSERT_EQ(mask(IEEE80211_BAND_2GHZ, one_two, 2), 0l);
	KT_EXPECT_EQ(rd.rec().mask.control[0].legacy, 0x3u);
	KT_EXPECT_EQ(rd.rec().mask.control[0].mcs[0], 0xff);
	KT_EXPECT_EQ(rd.rec().mask.control[1].legacy, 0xfu);
	KT_EXPECT_EQ(rd.rec().mask.control[2].legacy, 0u);

	KT_EXPECT_EQ(mask(IEEE80211_BAND_2GHZ, nine, 1), (long)-EINVAL);
	KT_EXPECT_EQ(mask(IEEE80211_BAND_5GHZ, none, 0), (long)-EINVAL);
	KT_EXPECT_EQ(mask(IEEE80211_BAND_60GHZ, one_two, 2), (long)-EINVAL);
	KT_EXPECT_EQ(mask(IEEE80211_BAND_2GHZ, none, 0, mcs_bad, 1), (long)-EINVAL);
	KT_EXPECT_EQ(rd.rec().bitrates, 1);
	KT_ASSERT_EQ(mask(IEEE80211_BAND_2GHZ, none, 0, mcs_ok, 2), 0l);
	KT_EXPECT_EQ(rd.rec().mask.control[0].legacy, 0u);
	KT_EXPECT_EQ(rd.rec().mask.control[0].mcs[0], 0x01);
	KT_EXPECT_EQ(rd.rec().mask.control[0].mcs[1], 0x80);
	/* A band the command leaves alone keeps all its rates, 32 of them too. */
	static supported_rate rates[32];
	rd.b->b5.bitrates = rates;
	rd.b->b5.n_bitrates = 32;
	KT_ASSERT_EQ(mask(IEEE80211_BAND_2GHZ, one_two, 2), 0l);
	KT_EXPECT_EQ(rd.rec().mask.control[1].legacy, 0xffffffffu);
}

KTEST(vo80211_mgmt, fault8_unexpected_frame_registration_ends_with_its_socket)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION), ap(rd, VO80211_IFTYPE_AP);
	auto reg = [](client &c, const iface &i) {
		req r(c.family, VO80211_CMD_UNEXPECTED_FRAME);
		r.ifindex(i);
		return c.call(r);
	};
	client daemon, other;
	KT_EXPECT_EQ(reg(daemon, sta), (long)-EINVAL);
	KT_ASSERT_EQ(reg(daemon, ap), 0l);
	KT_EXPECT_EQ(ap.wdev()->ap_unexpected_nlportid, daemon.portid());
	KT_EXPECT_EQ(reg(other, ap), (long)-EBUSY);

	/* The daemon goes away: its port is no one's to be told. */
	nlt::nl_close(daemon.fd);
	daemon.fd = (int)nlt::nl_socket(NETLINK_GENERIC, SOCK_DGRAM);
	KT_EXPECT_EQ(ap.wdev()->ap_unexpected_nlportid, 0u);
	KT_EXPECT_EQ(reg(other, ap), 0l);
	KT_EXPECT_EQ(ap.wdev()->ap_unexpected_nlportid, other.portid());
}

KTEST(vo80211_mgmt, beacon_registrations_are_one_per_socket_and_go_with_it)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	client c;
	auto reg = [&](client &cl) {
		req r(cl.family, VO80211_CMD_REGISTER_BEACONS);
		r.u32_(VO80211_ATTR_WIPHY_INDEX, (u32)rd.idx());
		return cl.call(r);
	};
	KT_ASSERT_EQ(reg(c), 0l);
	KT_EXPECT_EQ(reg(c), (long)-EALREADY);
	{
		client second;
		KT_EXPECT_EQ(reg(second), 0l);
	}
	int n = 0;
	list_head *p;
	for (p = rd.rdev()->beacon_registrations.next; p != &rd.rdev()->beacon_registrations; p = p->next)
		n++;
	KT_EXPECT_EQ(n, 1);

	radio plain_rd(0, 0);
	plain_rd.w->flags &= ~WIPHY_FLAG_REPORTS_OBSS;
	req r(c.family, VO80211_CMD_REGISTER_BEACONS);
	r.u32_(VO80211_ATTR_WIPHY_INDEX, (u32)plain_rd.idx());
	KT_EXPECT_EQ(c.call(r), (long)-EOPNOTSUPP);
}

KTEST(vo80211_mgmt, rekey_tdls_and_probe_refuse_what_they_cannot_read)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION), ap(rd, VO80211_IFTYPE_AP);
	client c;
	static const u8 k16[16] = { 1 }, ctr[8] = { 2 };
	auto rekey = [&](int kek_len) {
		req r(c.family, VO80211_CMD_SET_REKEY_OFFLOAD);
		r.ifindex(sta).nest(VO80211_ATTR_REKEY_DATA).put(VO80211_REKEY_DATA_KEK, k16, kek_len);
		r.put(VO80211_REKEY_DATA_KCK, k16, 16).put(VO80211_REKEY_DATA_REPLAY_CTR, ctr, 8).end();
		return c.call(r);
	};
	KT_EXPECT_EQ(rekey(12), (long)-ERANGE);
	KT_EXPECT_EQ(rekey(16), (long)-ENOTCONN);
	KT_EXPECT_EQ(rd.rec().rekey, 0);

	static const u8 peer[6] = { 2, 0, 0, 0, 0, 9 };
	static const int status_lens[] = { 1, 2 };
	for (int status_len : status_lens) {
		u16 status = 0;
		req r(c.family, VO80211_CMD_TDLS_MGMT);
		r.ifindex(sta).u8_(VO80211_ATTR_TDLS_ACTION, 1).put(VO80211_ATTR_STATUS_CODE, &status, status_len);
		r.u8_(VO80211_ATTR_TDLS_DIALOG_TOKEN, 3).put(VO80211_ATTR_INFORMATION_ELEMENTS, nullptr, 0);
		r.put(VO80211_ATTR_MAC_ADDRESS, peer, 6);
		KT_EXPECT_EQ(c.call(r), status_len == 2 ? 0l : (long)-EINVAL);
	}
	KT_EXPECT_EQ(rd.rec().tdls_mgmt, 1);

	req probe_sta(c.family, VO80211_CMD_PROBE_CLIENT);
	probe_sta.ifindex(sta).put(VO80211_ATTR_MAC_ADDRESS, peer, 6);
	KT_EXPECT_EQ(c.call(probe_sta), (long)-EOPNOTSUPP);
	req probe(c.family, VO80211_CMD_PROBE_CLIENT);
	probe.ifindex(ap).put(VO80211_ATTR_MAC_ADDRESS, peer, 6);
	KT_ASSERT_EQ(c.call(probe), 0l);
	KT_EXPECT_EQ(c.cmd(), VO80211_CMD_PROBE_CLIENT);
	KT_ASSERT_NOT_NULL(c.attr(VO80211_ATTR_COOKIE));
	KT_EXPECT_EQ(nla_get_u64(c.attr(VO80211_ATTR_COOKIE)), 0x1122334455667788ull);
}

KTEST(vo80211_mgmt, register_frame_defaults_to_action_frames_and_needs_match_bytes)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION);
	client c;
	req none(c.family, VO80211_CMD_REGISTER_FRAME);
	none.ifindex(sta);
	KT_EXPECT_EQ(c.call(none), (long)-EINVAL);
	static const u8 match[] = { 4, 9 };
	req r(c.family, VO80211_CMD_REGISTER_FRAME);
	r.ifindex(sta).put(VO80211_ATTR_FRAME_MATCH, match, 2);
	KT_ASSERT_EQ(c.call(r), 0l);
	KT_EXPECT_EQ(rd.rec().frame_register, 1);
	auto *reg = container_of(sta.wdev()->mgmt_registrations.next, mgmt_registration, list);
	KT_EXPECT_EQ(reg->frame_type, 0x00d0);
	KT_EXPECT_EQ(reg->nlportid, c.portid());
	/* The same type and match again. */
	KT_EXPECT_EQ(c.call(r), (long)-EALREADY);
}
