/*
 * Every AP, scan, connection and frame command through a socket of the
 * family, asked without what it requires or on an interface of a type it
 * does not serve: the error of each, and no driver call.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/net/wireless/nlb_fixture.h"

using namespace wlnlt;

namespace {

constexpr u8 peer[6] = { 2, 0, 0, 0, 0, 7 };

// The values are indexes into ifs in the test below, so the two orders must stay the same.
enum on : u8 { STA, AP, MESH, ADHOC };

/* The request's attributes after the interface index. */
enum extra : u8 { NONE, PEER, SSID, FREQ, PEER_REASON };

// One request and the error it must end in. The fields iface and attrs pick the interface and the
// attributes that the loop adds.
struct refusal {
	u8 cmd;
	on iface;
	extra attrs;
	long err;
};

// A row sends either too little or a request on the wrong type of interface, and the error tells
// which. Deauthenticate carries both the peer and a reason, so its -EOPNOTSUPP on an AP comes from
// the interface type and not from a missing attribute. Where a command has two rows, as set-beacon
// has, they separate the type check from the check behind it.
constexpr refusal refusals[] = {
	{ VO80211_CMD_SET_BEACON, STA, NONE, -EOPNOTSUPP },
	{ VO80211_CMD_SET_BEACON, AP, NONE, -EINVAL }, /* not running */
	{ VO80211_CMD_STOP_AP, AP, NONE, -ENOENT },
	{ VO80211_CMD_SET_BSS, STA, NONE, -EOPNOTSUPP },
	{ VO80211_CMD_SET_MAC_ACL, STA, NONE, -EOPNOTSUPP },
	{ VO80211_CMD_RADAR_DETECT, AP, NONE, -EINVAL },
	{ VO80211_CMD_GET_MESH_CONFIG, STA, NONE, -EOPNOTSUPP },
	{ VO80211_CMD_SET_MESH_CONFIG, MESH, NONE, -EINVAL },
	{ VO80211_CMD_JOIN_MESH, MESH, NONE, -EINVAL },
	{ VO80211_CMD_LEAVE_MESH, MESH, NONE, -ENOTCONN },
	{ VO80211_CMD_START_SCHED_SCAN, STA, NONE, -EINVAL },
	{ VO80211_CMD_STOP_SCHED_SCAN, STA, NONE, -ENOENT },
	{ VO80211_CMD_AUTHENTICATE, STA, PEER, -EINVAL },
	{ VO80211_CMD_AUTHENTICATE, AP, NONE, -EINVAL },
	{ VO80211_CMD_ASSOCIATE, STA, SSID, -EINVAL },
	{ VO80211_CMD_DEAUTHENTICATE, AP, PEER_REASON, -EOPNOTSUPP },
	{ VO80211_CMD_DISASSOCIATE, AP, PEER_REASON, -EOPNOTSUPP },
	{ VO80211_CMD_CONNECT, STA, NONE, -EINVAL },
	{ VO80211_CMD_JOIN_IBSS, ADHOC, NONE, -EINVAL },
	{ VO80211_CMD_JOIN_IBSS, STA, SSID, -EOPNOTSUPP },
	{ VO80211_CMD_LEAVE_IBSS, STA, NONE, -EOPNOTSUPP },
	{ VO80211_CMD_SET_PMKSA, STA, PEER, -EINVAL },
	{ VO80211_CMD_DEL_PMKSA, AP, NONE, -EINVAL },
	{ VO80211_CMD_FLUSH_PMKSA, AP, NONE, -EOPNOTSUPP },
	{ VO80211_CMD_EXTERNAL_AUTH, STA, SSID, -EINVAL },
	{ VO80211_CMD_REMAIN_ON_CHANNEL, STA, FREQ, -EINVAL },
	{ VO80211_CMD_CANCEL_REMAIN_ON_CHANNEL, STA, NONE, -EINVAL },
	{ VO80211_CMD_REGISTER_FRAME, STA, NONE, -EINVAL },
	{ VO80211_CMD_FRAME, STA, FREQ, -EINVAL },
	{ VO80211_CMD_FRAME_WAIT_CANCEL, STA, NONE, -EINVAL },
	{ VO80211_CMD_SET_POWER_SAVE, STA, NONE, -EINVAL },
	{ VO80211_CMD_SET_CQM, STA, NONE, -EINVAL },
	{ VO80211_CMD_SET_TX_BITRATE_MASK, STA, NONE, -EINVAL },
	{ VO80211_CMD_TDLS_MGMT, STA, PEER, -EINVAL },
	{ VO80211_CMD_TDLS_OPER, STA, PEER, -EINVAL },
	{ VO80211_CMD_UNEXPECTED_FRAME, MESH, NONE, -EINVAL },
	{ VO80211_CMD_PROBE_CLIENT, AP, NONE, -EINVAL },
	{ VO80211_CMD_SET_REKEY_OFFLOAD, STA, NONE, -EINVAL },
};

} // namespace

// All rows run on one radio with the same four interfaces. That works because each request is
// refused and so leaves nothing behind, such as a running AP or a joined mesh, that would change
// the error of a later row.
KTEST(vo80211_required, each_command_refuses_a_request_without_what_it_needs)
{
	radio rd;
	KT_ASSERT_EQ(rd.err, 0);
	iface sta(rd, VO80211_IFTYPE_STATION), ap(rd, VO80211_IFTYPE_AP), mp(rd, VO80211_IFTYPE_MESH_POINT),
		adhoc(rd, VO80211_IFTYPE_ADHOC);
	// Listed in the order of the enum on: STA is 0, AP 1, MESH 2 and ADHOC 3.
	const iface *ifs[] = { &sta, &ap, &mp, &adhoc };
	client c;
	for (const refusal &k : refusals) {
		// A fresh request for each row keeps one row's attributes out of the next.
		req r(c.family, k.cmd);
		r.ifindex(*ifs[k.iface]);
		// With no default case, a compiler can warn when a new kind of extra is added but not
		// handled here.
		switch (k.attrs) {
		case PEER:
			r.put(VO80211_ATTR_MAC_ADDRESS, peer, 6);
			break;
		case SSID:
			r.put(VO80211_ATTR_SSID, "net", 3);
			break;
		case FREQ:
			r.u32_(VO80211_ATTR_FREQUENCY, 2412);
			break;
		case PEER_REASON:
			r.put(VO80211_ATTR_MAC_ADDRESS, peer, 6).u16_(VO80211_ATTR_REASON_CODE, 3);
			break;
		case NONE:
			break;
		}
		// The value is kept so that a mismatch can name its command and interface. The expectation
		// doesn't end the test, so the remaining rows still run.
		long got = c.call(r);
		if (got != k.err)
			printk("command %u on interface %u\n", k.cmd, k.iface);
		KT_EXPECT_EQ(got, k.err);
	}
	const record &rec = rd.rec();
	// The counters belong to the radio and add up over the whole loop, so a single comparison with
	// 0 after it covers all the rows. If it fails, the sum doesn't tell which operation was
	// reached.
	KT_EXPECT_EQ(rec.change_beacon + rec.stop_ap + rec.change_bss + rec.set_mac_acl + rec.radar + rec.join_mesh +
			     rec.leave_mesh + rec.sched_scan_start + rec.sched_scan_stop + rec.auth + rec.assoc +
			     rec.deauth + rec.disassoc + rec.connect + rec.join_ibss + rec.leave_ibss + rec.set_pmksa +
			     rec.del_pmksa + rec.flush_pmksa + rec.external_auth + rec.roc + rec.cancel_roc +
			     rec.mgmt_tx + rec.mgmt_tx_cancel + rec.set_power_mgmt + rec.cqm_rssi + rec.cqm_txe +
			     rec.bitrates + rec.tdls_mgmt + rec.tdls_oper + rec.probe_client + rec.rekey,
		     0);
}
