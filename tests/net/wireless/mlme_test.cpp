/* MLME requests and reports: frames from the air checked for their fixed part, registrations, transmit checks. */
#include <qarno/ktest.h>
#include <qarno/rtnetlink.h>
#include "tests/ktest/log_text.h"
#include "tests/net/wireless/wl_fixture.h"

using namespace wlmt;

namespace {

constexpr u8 AP[ETH_ALEN] = { 0x02, 0xaa, 0, 0, 0, 1 };
constexpr u8 OTHER[ETH_ALEN] = { 0x02, 0xaa, 0, 0, 0, 2 };

struct calls {
	int auth, assoc, deauth, disassoc, mgmt_tx, frame_register;
	u32 auth_type;
	bool assoc_prev;
} seen;

int rec_auth(wiphy *, net_device *, auth_request *req)
{
	seen.auth++;
	seen.auth_type = req->auth_type;
	return 0;
}
int rec_assoc(wiphy *w, net_device *, assoc_request *req)
{
	seen.assoc++;
	seen.assoc_prev = req->prev_bssid != nullptr;
	/* The association's reference is the driver's: this one gives it back at once. */
	cfg80211_put_bss(w, req->bss);
	return 0;
}
int rec_deauth(wiphy *, net_device *, deauth_request *)
{
	seen.deauth++;
	return 0;
}
int rec_disassoc(wiphy *, net_device *, disassoc_request *)
{
	seen.disassoc++;
	return 0;
}
int rec_mgmt_tx(wiphy *, wireless_dev *, ieee80211_channel *, bool, unsigned int, const u8 *, size_t, bool, bool,
		u64 *cookie)
{
	seen.mgmt_tx++;
	*cookie = 1;
	return 0;
}
void rec_register(wiphy *, wireless_dev *, u16, bool) { seen.frame_register++; }

constexpr u16 AP_RX = 1 << 4 | 1 << 13;
constexpr mgmt_stypes stypes[VO80211_IFTYPE_MAX + 1] = {
	{}, { 0xffff, 1 << 13 }, { 0xffff, AP_RX }, { 0xffff, AP_RX }, {}, {}, {}, { 0xffff, 1 << 13 }, {}, {}, {},
};

/* A station rig whose driver leaves authentication and association to the host, with the AP in its table. */
struct mlme_rig : rig {
	mlme_rig()
	{
		seen = {};
		ops.auth = rec_auth;
		ops.assoc = rec_assoc;
		ops.deauth = rec_deauth;
		ops.disassoc = rec_disassoc;
		ops.mgmt_tx = rec_mgmt_tx;
		ops.mgmt_frame_register = rec_register;
		wiphy->mgmt_stypes = stypes;
		if (!ok())
			return;
		ies e;
		e.ssid("net");
		frame f(IEEE80211_STYPE_BEACON, AP, e.b, e.len);
		cfg80211_put_bss(wiphy, cfg80211_inform_bss_frame(wiphy, ch(0), f.mgmt(), f.len, -5000, GFP_KERNEL));
	}

	/* As after an association the driver reported: connected to AP. */
	void connected()
	{
		wdev->sme_state = CFG80211_SME_CONNECTED;
		cfg80211_bss *bss = cfg80211_get_bss(wiphy, nullptr, AP, nullptr, 0, 0, 0);
		cfg80211_hold_bss(bss_from_pub(bss));
		wdev->current_bss = bss_from_pub(bss);
	}
};

/* A management frame of a subtype from a sender, at the end of a buffer of 0xee bytes. */
struct mgmt_frame {
	u8 buf[64];
	mgmt_frame(u16 stype, const u8 *sa, const u8 *bssid, const u8 *body, size_t body_len)
	{
		memset(buf, 0xee, sizeof(buf));
		auto *m = reinterpret_cast<ieee80211_mgmt *>(buf);
		m->frame_control = IEEE80211_FTYPE_MGMT | stype;
		m->duration = 0;
		memcpy(m->da, "\x02\x00\x00\x00\x00\x01", ETH_ALEN);
		memcpy(m->sa, sa, ETH_ALEN);
		memcpy(m->bssid, bssid, ETH_ALEN);
		m->seq_ctrl = 0;
		memcpy(buf + 24, body, body_len);
	}
};

} // namespace

/*
 * Fault: reports of authentication, association and deauthentication frames
 * read their status and reason words and an element length of len - 30
 * whatever the frame's length. A frame shorter than its fixed part is dropped.
 */
KTEST(wireless_mlme, fault_short_auth_assoc_deauth_frames_dropped)
{
	/* A 29-byte association response: its status word reads 0, its element length would be -1. */
	{
		mlme_rig r;
		KT_ASSERT_TRUE(r.ok());
		static const u8 body[] = { 0x01, 0x00, 0x00, 0x00, 0x01 };
		mgmt_frame f(IEEE80211_STYPE_ASSOC_RESP, AP, AP, body, sizeof(body));
		cfg80211_bss *bss = cfg80211_get_bss(r.wiphy, nullptr, AP, nullptr, 0, 0, 0);
		cfg80211_send_rx_assoc(r.dev, bss, f.buf, 29);
		KT_EXPECT_EQ(r.wdev->sme_state, CFG80211_SME_IDLE);
		KT_EXPECT_NULL(r.wdev->current_bss);
		/* The report consumed the reference. */
		KT_EXPECT_EQ(bss_from_pub(bss)->refcount, 1ul);
	}
	/* A 28-byte authentication answer (no status word) while the SME authenticates. */
	{
		mlme_rig r;
		KT_ASSERT_TRUE(r.ok());
		connect_params p = {};
		p.ssid = reinterpret_cast<const u8 *>("net");
		p.ssid_len = 3;
		{
			guard<mutex_held> w(&r.wdev->mtx);
			KT_ASSERT_EQ(__cfg80211_connect(r.rdev, r.dev, &p, nullptr, nullptr), 0);
		}
		KT_ASSERT_EQ(seen.auth, 1);
		static const u8 body[] = { 0, 0, 2, 0, 1, 0 }; /* status 1 beyond the 28 bytes */
		mgmt_frame f(IEEE80211_STYPE_AUTH, AP, AP, body, sizeof(body));
		cfg80211_send_rx_auth(r.dev, f.buf, 28);
		KT_EXPECT_EQ(r.wdev->sme_state, CFG80211_SME_CONNECTING);
		cfg80211_send_rx_auth(r.dev, f.buf, 30);
		KT_EXPECT_EQ(r.wdev->sme_state, CFG80211_SME_IDLE);
	}
	/* A 25-byte deauthentication from the current BSS. */
	{
		mlme_rig r;
		KT_ASSERT_TRUE(r.ok());
		r.connected();
		static const u8 body[] = { 0x02, 0x00 };
		mgmt_frame f(IEEE80211_STYPE_DEAUTH, AP, AP, body, sizeof(body));
		cfg80211_send_deauth(r.dev, f.buf, 25);
		cfg80211_send_disassoc(r.dev, f.buf, 25);
		KT_EXPECT_EQ(r.wdev->sme_state, CFG80211_SME_CONNECTED);
		KT_EXPECT_NOT_NULL(r.wdev->current_bss);
		cfg80211_send_deauth(r.dev, f.buf, 26);
		KT_EXPECT_EQ(r.wdev->sme_state, CFG80211_SME_IDLE);
		KT_EXPECT_NULL(r.wdev->current_bss);
	}
}

KTEST(wireless_mlme, deauthentication_from_another_bss_leaves_the_connection)
{
	kt_expect_warning("__cfg80211_send_disassoc");
	mlme_rig r;
	KT_ASSERT_TRUE(r.ok());
	r.connected();
	static const u8 body[] = { 0x07, 0x00 };
	mgmt_frame other(IEEE80211_STYPE_DEAUTH, OTHER, OTHER, body, sizeof(body));
	cfg80211_send_deauth(r.dev, other.buf, 26);
	KT_EXPECT_EQ(r.wdev->sme_state, CFG80211_SME_CONNECTED);
	/* A disassociation from elsewhere while connected warns and still disconnects. */
	u64 mark = ring_mark();
	cfg80211_send_disassoc(r.dev, other.buf, 26);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/net/wireless/mlme"));
	KT_EXPECT_EQ(r.wdev->sme_state, CFG80211_SME_IDLE);
}

KTEST(wireless_mlme, requests_check_connection_state)
{
	mlme_rig r;
	KT_ASSERT_TRUE(r.ok());
	/* Disassociation needs a connection, and the current BSS's address. */
	KT_EXPECT_EQ(cfg80211_mlme_disassoc(r.rdev, r.dev, AP, nullptr, 0, 3, false), -ENOTCONN);
	static const u8 key[5] = { 1, 2, 3, 4, 5 };
	{
		guard<mutex_held> w(&r.wdev->mtx);
		/* Shared key needs a key, a length and an index 0-4. */
		KT_EXPECT_EQ(__cfg80211_mlme_auth(r.rdev, r.dev, nullptr, VO80211_AUTHTYPE_SHARED_KEY, AP, nullptr, 0,
						  nullptr, 0, key, 5, 5, nullptr, 0),
			     -EINVAL);
		KT_EXPECT_EQ(__cfg80211_mlme_auth(r.rdev, r.dev, nullptr, VO80211_AUTHTYPE_OPEN_SYSTEM, OTHER, nullptr, 0,
						  nullptr, 0, nullptr, 0, 0, nullptr, 0),
			     -ENOENT);
		KT_EXPECT_EQ(__cfg80211_mlme_auth(r.rdev, r.dev, nullptr, VO80211_AUTHTYPE_SHARED_KEY, AP, nullptr, 0,
						  nullptr, 0, key, 5, 0, nullptr, 0),
			     0);
		KT_EXPECT_EQ(seen.auth_type, u32(VO80211_AUTHTYPE_SHARED_KEY));
		/* A local deauthentication from a BSS not joined reaches no driver. */
		KT_EXPECT_EQ(__cfg80211_mlme_deauth(r.rdev, r.dev, AP, nullptr, 0, 3, true), 0);
		KT_EXPECT_EQ(seen.deauth, 0);
	}
	r.connected();
	{
		guard<mutex_held> w(&r.wdev->mtx);
		KT_EXPECT_EQ(__cfg80211_mlme_auth(r.rdev, r.dev, nullptr, VO80211_AUTHTYPE_OPEN_SYSTEM, AP, nullptr, 0,
						  nullptr, 0, nullptr, 0, 0, nullptr, 0),
			     -EALREADY);
		crypto_settings crypt = {};
		KT_EXPECT_EQ(__cfg80211_mlme_assoc(r.rdev, r.dev, nullptr, AP, OTHER, nullptr, 0, nullptr, 0, false, &crypt,
						   0, nullptr, nullptr),
			     -EALREADY);
		/* A reassociation to the current BSS: connecting for the attempt. */
		KT_EXPECT_EQ(__cfg80211_mlme_assoc(r.rdev, r.dev, nullptr, AP, AP, nullptr, 0, nullptr, 0, false, &crypt, 0,
						   nullptr, nullptr),
			     0);
		KT_EXPECT_EQ(r.wdev->sme_state, CFG80211_SME_CONNECTING);
		KT_EXPECT_TRUE(seen.assoc_prev);
		r.wdev->sme_state = CFG80211_SME_CONNECTED;
	}
	KT_EXPECT_EQ(cfg80211_mlme_disassoc(r.rdev, r.dev, OTHER, nullptr, 0, 3, false), -ENOTCONN);
	KT_EXPECT_EQ(cfg80211_mlme_disassoc(r.rdev, r.dev, AP, nullptr, 0, 3, false), 0);
	KT_EXPECT_EQ(seen.disassoc, 1);
}

KTEST(wireless_mlme, frame_registrations)
{
	mlme_rig r;
	KT_ASSERT_TRUE(r.ok());
	constexpr u16 action = IEEE80211_FTYPE_MGMT | IEEE80211_STYPE_ACTION;
	static const u8 m1[] = { 0x04, 0x09 }, m2[] = { 0x04 };
	KT_EXPECT_EQ(cfg80211_mlme_register_mgmt(r.wdev, 10, action, m1, 2), 0);
	/* The shorter match is the start of the longer. */
	KT_EXPECT_EQ(cfg80211_mlme_register_mgmt(r.wdev, 11, action, m2, 1), -EALREADY);
	KT_EXPECT_EQ(cfg80211_mlme_register_mgmt(r.wdev, 11, IEEE80211_FTYPE_DATA | IEEE80211_STYPE_ACTION, m2, 1),
		     -EINVAL);
	/* Beacons are not in a station's receive mask. */
	KT_EXPECT_EQ(cfg80211_mlme_register_mgmt(r.wdev, 11, IEEE80211_FTYPE_MGMT | IEEE80211_STYPE_BEACON, m2, 1),
		     -EINVAL);
	KT_EXPECT_EQ(cfg80211_mlme_register_mgmt(r.wdev, 11, IEEE80211_FTYPE_MGMT | IEEE80211_STYPE_PROBE_REQ, m2, 1),
		     0);
	KT_EXPECT_EQ(seen.frame_register, 2);
	cfg80211_mlme_unregister_socket(r.wdev, 10);
	KT_EXPECT_EQ(seen.frame_register, 3);
	KT_EXPECT_EQ(cfg80211_mlme_register_mgmt(r.wdev, 11, action, m2, 1), 0);
	r.wiphy->mgmt_stypes = nullptr;
	KT_EXPECT_EQ(cfg80211_mlme_register_mgmt(r.wdev, 12, action, m1, 2), -EOPNOTSUPP);
}

/*
 * Fault: a socket's release left the interface's unexpected-frame port and
 * the external-authentication owner behind, so that later events went to a
 * dead or reused port, and the owner pointer outlived its interface.
 */
KTEST(wireless_mlme, fault_released_socket_keeps_unexpected_port_and_ext_auth_owner)
{
	mlme_rig r;
	KT_ASSERT_TRUE(r.ok());
	r.wdev->ap_unexpected_nlportid = 77;
	r.rdev->ext_auth_owner_nlportid = 77;
	r.rdev->ext_auth_owner_wdev = r.wdev;
	cfg80211_mlme_unregister_socket(r.wdev, 78);
	KT_EXPECT_EQ(r.wdev->ap_unexpected_nlportid, 77u);
	KT_EXPECT_EQ(r.rdev->ext_auth_owner_nlportid, 77u);
	cfg80211_mlme_unregister_socket(r.wdev, 77);
	KT_EXPECT_EQ(r.wdev->ap_unexpected_nlportid, 0u);
	KT_EXPECT_EQ(r.rdev->ext_auth_owner_nlportid, 0u);
	KT_EXPECT_NULL(r.rdev->ext_auth_owner_wdev);
	/* The interface going takes both with it. */
	r.wdev->ap_unexpected_nlportid = 79;
	r.rdev->ext_auth_owner_nlportid = 79;
	r.rdev->ext_auth_owner_wdev = r.wdev;
	cfg80211_mlme_purge_registrations(r.wdev);
	KT_EXPECT_EQ(r.wdev->ap_unexpected_nlportid, 0u);
	KT_EXPECT_EQ(r.rdev->ext_auth_owner_nlportid, 0u);
	KT_EXPECT_NULL(r.rdev->ext_auth_owner_wdev);
}

KTEST(wireless_mlme, transmitted_frames_are_checked)
{
	mlme_rig r;
	KT_ASSERT_TRUE(r.ok());
	u64 cookie;
	const u8 *self = r.dev->dev_addr;
	static const u8 pub[] = { 4, 0 }, priv[] = { 3, 0 };
	mgmt_frame public_action(IEEE80211_STYPE_ACTION, self, AP, pub, sizeof(pub));
	mgmt_frame block_ack(IEEE80211_STYPE_ACTION, self, AP, priv, sizeof(priv));
	mgmt_frame foreign(IEEE80211_STYPE_ACTION, OTHER, AP, pub, sizeof(pub));
	memcpy(block_ack.buf + 4, AP, ETH_ALEN);
	struct {
		const u8 *buf;
		size_t len;
		int want;
	} cases[] = {
		{ public_action.buf, 26, 0 },
		{ public_action.buf, 24, -EINVAL },  /* no category byte */
		{ block_ack.buf, 26, -ENOTCONN },    /* not public, and not connected */
		{ foreign.buf, 26, -EINVAL },        /* another sender */
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(cfg80211_mlme_mgmt_tx(r.rdev, r.wdev, r.ch(0), false, 0, c.buf, c.len, false, false, &cookie),
			     c.want);
	r.connected();
	KT_EXPECT_EQ(cfg80211_mlme_mgmt_tx(r.rdev, r.wdev, r.ch(0), false, 0, block_ack.buf, 26, false, false, &cookie),
		     0);
	KT_EXPECT_EQ(seen.mgmt_tx, 2);
}

KTEST(wireless_mlme, radar_blocks_a_channel_and_a_short_cac_still_frees_one)
{
	kt_expect_warning("cfg80211_cac_event");
	kt_expect_warning("net/wireless/mlme.cpp");
	rig r(VO80211_IFTYPE_AP);
	KT_ASSERT_TRUE(r.ok());
	r.ch(0)->flags = r.ch(1)->flags = IEEE80211_CHAN_RADAR;
	chan_def c;
	cfg80211_chandef_create(&c, r.ch(1), VO80211_CHAN_NO_HT);
	cfg80211_radar_event(r.wiphy, &c, GFP_KERNEL);
	KT_EXPECT_EQ(r.ch(1)->dfs_state, DFS_UNAVAILABLE);
	/* Usable again after the 30 minutes of non-occupancy. */
	KT_EXPECT_TRUE(delayed_work_pending(&r.rdev->dfs_update_channels_wk));
	r.wdev->cac_started = true;
	r.wdev->channel = r.ch(0);
	r.wdev->cac_start_time = jiffies - msecs_to_jiffies(59000);
	u64 mark = ring_mark();
	cfg80211_cac_event(r.dev, RADAR_CAC_FINISHED, GFP_KERNEL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/net/wireless/mlme"));
	KT_EXPECT_EQ(r.ch(0)->dfs_state, DFS_AVAILABLE);
	KT_EXPECT_FALSE(r.wdev->cac_started);
	/* No CAC running: a report changes nothing. */
	r.ch(0)->dfs_state = DFS_USABLE;
	cfg80211_cac_event(r.dev, RADAR_CAC_FINISHED, GFP_KERNEL);
	KT_EXPECT_EQ(r.ch(0)->dfs_state, DFS_USABLE);
}
