/*
 * vo80211 key commands: which keys bound to an address reach the driver,
 * the get-key reply, the checks of a key description, and the static keys
 * of join-ibss and connect.
 */
#include <qarno/ktest.h>
#include "tests/net/wireless/vo80211_fixture.h"

using namespace vot;

namespace {

struct key_call {
	int calls;
	u8 idx;
	bool pairwise;
	bool with_addr;
	bool unicast, multicast;
} seen;

void record(u8 idx, bool pairwise, const u8 *mac)
{
	seen.calls++;
	seen.idx = idx;
	seen.pairwise = pairwise;
	seen.with_addr = mac != nullptr;
}
int del_key(wiphy *, net_device *, u8 idx, bool pairwise, const u8 *mac)
{
	record(idx, pairwise, mac);
	return 0;
}
const u8 key_bytes[5] = { 1, 2, 3, 4, 5 };
int get_key(wiphy *, net_device *, u8 idx, bool pairwise, const u8 *mac, void *cookie,
	    void (*cb)(void *, key_params *))
{
	record(idx, pairwise, mac);
	key_params p = { .key = key_bytes, .seq = nullptr, .key_len = 5, .seq_len = 0, .cipher = 0x000fac01 };
	cb(cookie, &p);
	return 0;
}
int add_key(wiphy *, net_device *, u8 idx, bool pairwise, const u8 *mac, key_params *)
{
	record(idx, pairwise, mac);
	return 0;
}
int set_default_key(wiphy *, net_device *, u8 idx, bool unicast, bool multicast)
{
	record(idx, false, nullptr);
	seen.unicast = unicast;
	seen.multicast = multicast;
	return 0;
}
int set_default_mgmt_key(wiphy *, net_device *, u8 idx)
{
	record(idx, false, nullptr);
	return 0;
}

const u8 peer[ETH_ALEN] = { 2, 0, 0, 0, 0, 7 };

void key_request(client &c, u8 cmd, const fake_if &i, int type, bool addr)
{
	c.begin(cmd);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, i.ifindex());
	put_u8(VO80211_ATTR_KEY_INDEX, 1);
	if (type >= 0)
		put_u32(VO80211_ATTR_KEY_TYPE, (u32)type);
	if (addr)
		put_attr(VO80211_ATTR_MAC_ADDRESS, peer, ETH_ALEN);
}

constexpr u32 ciphers[] = { WLAN_CIPHER_SUITE_WEP40, WLAN_CIPHER_SUITE_WEP104 };

void set_ops(fake_wiphy &p)
{
	p.w()->cipher_suites = ciphers;
	p.w()->n_cipher_suites = 2;
	p.ops.del_key = del_key;
	p.ops.get_key = get_key;
	p.ops.add_key = add_key;
	p.ops.set_default_key = set_default_key;
	p.ops.set_default_mgmt_key = set_default_mgmt_key;
}

} // namespace

KTEST(vo80211_key, fault7_only_a_group_key_with_an_address_needs_peer_group_keys)
{
	client c;
	fake_wiphy p(70), q(71);
	set_ops(p);
	set_ops(q);
	q.w()->flags = WIPHY_FLAG_IBSS_RSN;
	fake_if ap(p, VO80211_IFTYPE_AP), ap2(q, VO80211_IFTYPE_AP);
	static const struct {
		u8 cmd;
		bool peer_group_keys;
		int type; /* -1: not given */
		bool addr;
		int err;
		bool pairwise;
	} cases[] = {
		{ VO80211_CMD_DEL_KEY, false, -1, true, 0, true },
		{ VO80211_CMD_DEL_KEY, false, 1, true, 0, true },
		{ VO80211_CMD_GET_KEY, false, -1, true, 0, true },
		{ VO80211_CMD_GET_KEY, false, 1, true, 0, true },
		{ VO80211_CMD_DEL_KEY, false, 0, true, -ENOENT, false },
		{ VO80211_CMD_GET_KEY, false, 0, true, -ENOENT, false },
		{ VO80211_CMD_DEL_KEY, false, -1, false, 0, false },
		{ VO80211_CMD_DEL_KEY, true, 0, true, 0, false },
		{ VO80211_CMD_GET_KEY, true, 0, true, 0, false },
		{ VO80211_CMD_DEL_KEY, false, 2, false, -EINVAL, false },
	};
	for (const auto &k : cases) {
		seen = {};
		key_request(c, k.cmd, k.peer_group_keys ? ap2 : ap, k.type, k.addr);
		KT_EXPECT_EQ(c.call(), k.err);
		KT_EXPECT_EQ(seen.calls, k.err ? 0 : 1);
		if (!k.err) {
			KT_EXPECT_EQ(seen.pairwise, k.pairwise);
			KT_EXPECT_EQ(seen.with_addr, k.addr);
		}
	}
}

KTEST(vo80211_key, get_key_replies_with_what_the_driver_gave_flat_and_nested)
{
	client c;
	fake_wiphy p(72);
	set_ops(p);
	fake_if ap(p, VO80211_IFTYPE_AP);
	key_request(c, VO80211_CMD_GET_KEY, ap, -1, true);
	KT_ASSERT_EQ(c.call(), 0);
	KT_EXPECT_EQ(c.ghdr()->cmd, VO80211_CMD_NEW_KEY);
	static const u16 want[] = { VO80211_ATTR_INTERFACE_INDEX, VO80211_ATTR_KEY_INDEX, VO80211_ATTR_MAC_ADDRESS,
				    VO80211_ATTR_KEY_DATA, VO80211_ATTR_KEY_CIPHER, VO80211_ATTR_KEY };
	u16 got[16];
	KT_ASSERT_EQ(attr_order(rbuf, got, 16), 6);
	KT_EXPECT_MEMEQ(got, want, sizeof(want));
	nlattr *tb[VO80211_ATTR_MAX + 1];
	parse(tb);
	static const u16 nested[] = { VO80211_KEY_DATA, VO80211_KEY_CIPHER, VO80211_KEY_INDEX };
	KT_ASSERT_EQ(nested_order(tb[VO80211_ATTR_KEY], got, 16), 3);
	KT_EXPECT_MEMEQ(got, nested, sizeof(nested));
	KT_EXPECT_MEMEQ(nla_data(tb[VO80211_ATTR_KEY_DATA]), key_bytes, 5);
	KT_EXPECT_EQ(nla_get_u32(tb[VO80211_ATTR_KEY_CIPHER]), 0x000fac01u);
}

KTEST(vo80211_key, key_descriptions_are_checked_before_the_driver_hears_of_them)
{
	client c;
	fake_wiphy p(73);
	set_ops(p);
	fake_if ap(p, VO80211_IFTYPE_AP), sta(p, VO80211_IFTYPE_STATION);
	/* A default management key lives at index 4 or 5. */
	seen = {};
	c.begin(VO80211_CMD_SET_KEY);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, ap.ifindex());
	put_u8(VO80211_ATTR_KEY_INDEX, 3);
	put_flag(VO80211_ATTR_KEY_DEFAULT_MGMT);
	KT_EXPECT_EQ(c.call(), -EINVAL);
	c.begin(VO80211_CMD_SET_KEY);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, ap.ifindex());
	put_u8(VO80211_ATTR_KEY_INDEX, 4);
	put_flag(VO80211_ATTR_KEY_DEFAULT_MGMT);
	KT_EXPECT_EQ(c.call(), 0);
	KT_EXPECT_EQ(seen.calls, 1);
	KT_EXPECT_EQ(seen.idx, 4);
	KT_EXPECT_EQ(ap.wdev->wext.default_mgmt_key, 4);
	/* The default-types nest replaces what the default flag implies. */
	seen = {};
	c.begin(VO80211_CMD_SET_KEY);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, ap.ifindex());
	nest_begin(VO80211_ATTR_KEY);
	put_u8(VO80211_KEY_INDEX, 2);
	put_flag(VO80211_KEY_DEFAULT);
	nest_begin(VO80211_KEY_DEFAULT_TYPES);
	put_flag(VO80211_KEY_DEFAULT_TYPE_UNICAST);
	nest_end();
	nest_end();
	KT_EXPECT_EQ(c.call(), 0);
	KT_EXPECT_TRUE(seen.unicast);
	KT_EXPECT_FALSE(seen.multicast);
	KT_EXPECT_EQ(ap.wdev->wext.default_key, 2);
	/* A key type above 2 in the nest. */
	c.begin(VO80211_CMD_NEW_KEY);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, ap.ifindex());
	nest_begin(VO80211_ATTR_KEY);
	put_attr(VO80211_KEY_DATA, key_bytes, 5);
	put_u32(VO80211_KEY_CIPHER, 0x000fac01);
	put_u32(VO80211_KEY_TYPE, 3);
	nest_end();
	KT_EXPECT_EQ(c.call(), -EINVAL);
	/* A station that is not connected has no keys to set. */
	seen = {};
	c.begin(VO80211_CMD_NEW_KEY);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, sta.ifindex());
	put_u8(VO80211_ATTR_KEY_INDEX, 0);
	put_attr(VO80211_ATTR_KEY_DATA, key_bytes, 5);
	put_u32(VO80211_ATTR_KEY_CIPHER, 0x000fac01);
	KT_EXPECT_EQ(c.call(), -ENOLINK);
	KT_EXPECT_EQ(seen.calls, 0);
	/* Deleting the default key forgets it. */
	c.begin(VO80211_CMD_DEL_KEY);
	put_u32(VO80211_ATTR_INTERFACE_INDEX, ap.ifindex());
	put_u8(VO80211_ATTR_KEY_INDEX, 2);
	KT_EXPECT_EQ(c.call(), 0);
	KT_EXPECT_EQ(ap.wdev->wext.default_key, -1);
	KT_EXPECT_EQ(ap.wdev->wext.default_mgmt_key, 4);
}

KTEST(vo80211_key, new_and_del_key_without_an_index_are_refused)
{
	client c;
	fake_wiphy p(74);
	set_ops(p);
	fake_if ap(p, VO80211_IFTYPE_AP);
	static const u8 cmds[] = { VO80211_CMD_NEW_KEY, VO80211_CMD_DEL_KEY };
	for (u8 cmd : cmds) {
		seen = {};
		c.begin(cmd);
		put_u32(VO80211_ATTR_INTERFACE_INDEX, ap.ifindex());
		if (cmd == VO80211_CMD_NEW_KEY) {
			put_attr(VO80211_ATTR_KEY_DATA, key_bytes, 5);
			put_u32(VO80211_ATTR_KEY_CIPHER, 0x000fac01);
		}
		KT_EXPECT_EQ(c.call(), -EINVAL);
		KT_EXPECT_EQ(seen.calls, 0);
	}
	/* A driver without the operation answers that first, index or none. */
	fake_wiphy q(75);
	fake_if ap2(q, VO80211_IFTYPE_AP);
	for (u8 cmd : cmds) {
		c.begin(cmd);
		put_u32(VO80211_ATTR_INTERFACE_INDEX, ap2.ifindex());
		if (cmd == VO80211_CMD_NEW_KEY) {
			put_attr(VO80211_ATTR_KEY_DATA, key_bytes, 5);
			put_u32(VO80211_ATTR_KEY_CIPHER, 0x000fac01);
		}
		KT_EXPECT_EQ(c.call(), -EOPNOTSUPP);
	}
	/* The common check knows no negative index either. */
	key_params k = { .key = key_bytes, .seq = nullptr, .key_len = 5, .seq_len = 0, .cipher = 0x000fac01 };
	KT_EXPECT_EQ(cfg80211_validate_key_settings(wiphy_to_dev(p.w()), &k, -1, false, nullptr), -EINVAL);
	KT_EXPECT_EQ(cfg80211_validate_key_settings(wiphy_to_dev(p.w()), &k, 0, false, nullptr), 0);
}

KTEST(vo80211_key, connection_keys_take_one_default_and_copy_their_bytes)
{
	fake_wiphy p(74);
	set_ops(p);
	auto keys = [](bool second_default) {
		req.len = 0;
		req.depth = 0;
		nest_begin(VO80211_ATTR_KEYS);
		for (int i = 0; i < 2; i++) {
			nest_begin((u16)(i + 1));
			put_attr(VO80211_KEY_DATA, key_bytes, 5);
			put_u8(VO80211_KEY_INDEX, (u8)i);
			put_u32(VO80211_KEY_CIPHER, 0x000fac01);
			if (i == 0 || second_default)
				put_flag(VO80211_KEY_DEFAULT);
			nest_end();
		}
		nest_end();
		return reinterpret_cast<nlattr *>(req.b);
	};
	bool no_ht = false;
	cached_keys *ck = vo80211_parse_connkeys(p.rdev, keys(true), &no_ht);
	KT_EXPECT_EQ(PTR_ERR(ck), (long)-EINVAL);
	ck = vo80211_parse_connkeys(p.rdev, keys(false), &no_ht);
	KT_ASSERT_FALSE(IS_ERR(ck));
	KT_EXPECT_EQ(ck->def, 0);
	KT_EXPECT_EQ(ck->defmgmt, -1);
	KT_EXPECT_EQ(ck->params[1].key_len, 5);
	KT_EXPECT_TRUE(ck->params[1].key == ck->data[1]);
	KT_EXPECT_MEMEQ(ck->data[1], key_bytes, 5);
	/* WEP keys rule out HT. */
	KT_EXPECT_TRUE(no_ht);
	kfree(ck);
}
