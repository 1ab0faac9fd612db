/*
 * vo80211 key commands: install, read, select and remove an interface's
 * keys, and the static keys join-ibss and connect carry. Key bytes are
 * opaque here; the driver and the cipher rules judge them.
 */
#include "vo80211.h"
#include "core.h"
#include <qarno/errno.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

int parse_default_types(nlattr *nla, key_parse *k)
{
	nlattr *kdt[VO80211_KEY_DEFAULT_TYPE_MAX + 1];
	int err = nla_parse_nested(kdt, VO80211_KEY_DEFAULT_TYPE_MAX, nla, vo80211_key_default_policy);
	if (err)
		return err;
	k->def_uni = kdt[VO80211_KEY_DEFAULT_TYPE_UNICAST] != nullptr;
	k->def_multi = kdt[VO80211_KEY_DEFAULT_TYPE_MULTICAST] != nullptr;
	return 0;
}

/* The members of one key description, by attribute number in either form. */
struct key_attrs {
	int data, index, cipher, seq, def, defmgmt, type, deftypes;
};
constexpr key_attrs nested_form = { VO80211_KEY_DATA, VO80211_KEY_INDEX, VO80211_KEY_CIPHER, VO80211_KEY_SEQUENCE,
				    VO80211_KEY_DEFAULT, VO80211_KEY_DEFAULT_MGMT, VO80211_KEY_TYPE,
				    VO80211_KEY_DEFAULT_TYPES };
constexpr key_attrs old_form = { VO80211_ATTR_KEY_DATA, VO80211_ATTR_KEY_INDEX, VO80211_ATTR_KEY_CIPHER,
				 VO80211_ATTR_KEY_SEQUENCE, VO80211_ATTR_KEY_DEFAULT, VO80211_ATTR_KEY_DEFAULT_MGMT,
				 VO80211_ATTR_KEY_TYPE, VO80211_ATTR_KEY_DEFAULT_TYPES };

int parse_key_attrs(nlattr **tb, const key_attrs &a, key_parse *k)
{
	k->def = tb[a.def] != nullptr;
	k->defmgmt = tb[a.defmgmt] != nullptr;
	if (k->def) {
		k->def_uni = true;
		k->def_multi = true;
	}
	if (k->defmgmt)
		k->def_multi = true;
	if (tb[a.index])
		k->idx = nla_get_u8(tb[a.index]);
	if (tb[a.data]) {
		k->p.key = static_cast<const u8 *>(nla_data(tb[a.data]));
		k->p.key_len = nla_len(tb[a.data]);
	}
	if (tb[a.seq]) {
		k->p.seq = static_cast<const u8 *>(nla_data(tb[a.seq]));
		k->p.seq_len = nla_len(tb[a.seq]);
	}
	if (tb[a.cipher])
		k->p.cipher = nla_get_u32(tb[a.cipher]);
	if (tb[a.type]) {
		u32 type = nla_get_u32(tb[a.type]);
		if (type > VO80211_KEYTYPE_PEERKEY)
			return -EINVAL;
		k->type = (int)type;
	}
	if (tb[a.deftypes])
		return parse_default_types(tb[a.deftypes], k);
	return 0;
}

int vo80211_parse_key_new(nlattr *key, key_parse *k)
{
	nlattr *tb[VO80211_KEY_MAX + 1];
	int err = nla_parse_nested(tb, VO80211_KEY_MAX, key, vo80211_key_policy);
	if (err)
		return err;
	return parse_key_attrs(tb, nested_form, k);
}

} // namespace

int vo80211_parse_key(genl_info *info, key_parse *k)
{
	memset(k, 0, sizeof(*k));
	k->idx = -1;
	k->type = -1;
	int err = info->attrs[VO80211_ATTR_KEY] ? vo80211_parse_key_new(info->attrs[VO80211_ATTR_KEY], k)
						: parse_key_attrs(info->attrs, old_form, k);
	if (err)
		return err;
	if (k->def && k->defmgmt)
		return -EINVAL;
	if (k->defmgmt && (k->def_uni || !k->def_multi))
		return -EINVAL;
	if (k->idx != -1) {
		if (k->defmgmt ? (k->idx < 4 || k->idx > 5) : k->def ? (k->idx < 0 || k->idx > 3) : (k->idx < 0 || k->idx > 5))
			return -EINVAL;
	}
	return 0;
}

namespace {

int vo80211_key_allowed(wireless_dev *wdev)
{
	switch (wdev->iftype) {
	case VO80211_IFTYPE_AP:
	case VO80211_IFTYPE_AP_VLAN:
	case VO80211_IFTYPE_P2P_GO:
	case VO80211_IFTYPE_MESH_POINT:
		return 0;
	case VO80211_IFTYPE_ADHOC:
		return wdev->current_bss ? 0 : -ENOLINK;
	case VO80211_IFTYPE_STATION:
	case VO80211_IFTYPE_P2P_CLIENT:
		return wdev->sme_state == CFG80211_SME_CONNECTED ? 0 : -ENOLINK;
	default:
		return -EINVAL;
	}
}

/*
 * A group key bound to a peer address needs a device that keeps such keys;
 * a pairwise key always names its peer.
 */
bool key_address_refused(cfg80211_rdev *rdev, bool pairwise, const u8 *mac_addr)
{
	return !pairwise && mac_addr && !(rdev->wiphy.flags & WIPHY_FLAG_IBSS_RSN);
}

const u8 *mac_attr(genl_info *info)
{
	nlattr *a = info->attrs[VO80211_ATTR_MAC_ADDRESS];
	return a ? static_cast<const u8 *>(nla_data(a)) : nullptr;
}

/*
 * new-key and del-key: the key, its address, and its type: explicit (0 or
 * 1), else pairwise with an address and group without.
 */
int parse_key_request(genl_info *info, key_parse *k, const u8 **mac_addr, bool need_key)
{
	int err = vo80211_parse_key(info, k);
	if (err)
		return err;
	if (need_key && !k->p.key)
		return -EINVAL;
	*mac_addr = mac_attr(info);
	if (k->type == -1)
		k->type = *mac_addr ? VO80211_KEYTYPE_PAIRWISE : VO80211_KEYTYPE_GROUP;
	if (k->type != VO80211_KEYTYPE_PAIRWISE && k->type != VO80211_KEYTYPE_GROUP)
		return -EINVAL;
	return 0;
}

struct get_key_cookie {
	skbuff *msg;
	int error;
	int idx;
};

void get_key_callback(void *c, key_params *params)
{
	auto *cookie = static_cast<get_key_cookie *>(c);
	skbuff *msg = cookie->msg;
	if ((params->key && nla_put(msg, VO80211_ATTR_KEY_DATA, params->key_len, params->key)) ||
	    (params->seq && nla_put(msg, VO80211_ATTR_KEY_SEQUENCE, params->seq_len, params->seq)) ||
	    (params->cipher && nla_put_u32(msg, VO80211_ATTR_KEY_CIPHER, params->cipher)))
		goto nla_put_failure;
	{
		nlattr *key = nla_nest_start(msg, VO80211_ATTR_KEY);
		if (!key)
			goto nla_put_failure;
		if ((params->key && nla_put(msg, VO80211_KEY_DATA, params->key_len, params->key)) ||
		    (params->seq && nla_put(msg, VO80211_KEY_SEQUENCE, params->seq_len, params->seq)) ||
		    (params->cipher && nla_put_u32(msg, VO80211_KEY_CIPHER, params->cipher)) ||
		    nla_put_u8(msg, VO80211_KEY_INDEX, (u8)cookie->idx))
			goto nla_put_failure;
		nla_nest_end(msg, key);
	}
	return;
nla_put_failure:
	cookie->error = 1;
}

} // namespace

int vo80211_get_key(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	u8 key_idx = 0;
	const u8 *mac_addr = mac_attr(info);
	bool pairwise = mac_addr != nullptr;

	if (info->attrs[VO80211_ATTR_KEY_INDEX]) {
		key_idx = nla_get_u8(info->attrs[VO80211_ATTR_KEY_INDEX]);
		if (key_idx > 5)
			return -EINVAL;
	}
	if (info->attrs[VO80211_ATTR_KEY_TYPE]) {
		u32 kt = nla_get_u32(info->attrs[VO80211_ATTR_KEY_TYPE]);
		if (kt >= VO80211_KEYTYPE_PEERKEY)
			return -EINVAL;
		pairwise = kt == VO80211_KEYTYPE_PAIRWISE;
	}
	if (!rdev->ops->get_key)
		return -EOPNOTSUPP;
	skbuff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	void *hdr = vo80211hdr_put(msg, info->snd_portid, info->snd_seq, 0, VO80211_CMD_NEW_KEY);
	get_key_cookie cookie = { .msg = msg, .error = 0, .idx = key_idx };
	int err;
	if (!hdr)
		goto nla_put_failure;
	if (nla_put_u32(msg, VO80211_ATTR_INTERFACE_INDEX, (u32)dev->ifindex) ||
	    nla_put_u8(msg, VO80211_ATTR_KEY_INDEX, key_idx) ||
	    (mac_addr && nla_put(msg, VO80211_ATTR_MAC_ADDRESS, ETH_ALEN, mac_addr)))
		goto nla_put_failure;
	if (key_address_refused(rdev, pairwise, mac_addr)) {
		err = -ENOENT;
		goto free_msg;
	}
	err = rdev->ops->get_key(&rdev->wiphy, dev, key_idx, pairwise, mac_addr, &cookie, get_key_callback);
	if (err)
		goto free_msg;
	if (cookie.error)
		goto nla_put_failure;
	genlmsg_end(msg, hdr);
	return genlmsg_reply(msg, info);
nla_put_failure:
	err = -ENOBUFS;
free_msg:
	nlmsg_free(msg);
	return err;
}

int vo80211_set_key(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	key_parse key;
	int err = vo80211_parse_key(info, &key);
	if (err)
		return err;
	if (key.idx < 0)
		return -EINVAL;
	if (!key.def && !key.defmgmt)
		return -EINVAL;
	wireless_dev *wdev = dev->ieee80211_ptr;
	mutex_lock(&wdev->mtx);
	if (key.def) {
		if (!rdev->ops->set_default_key) {
			err = -EOPNOTSUPP;
			goto out;
		}
		err = vo80211_key_allowed(wdev);
		if (err)
			goto out;
		err = rdev->ops->set_default_key(&rdev->wiphy, dev, (u8)key.idx, key.def_uni, key.def_multi);
		if (err)
			goto out;
		wdev->wext.default_key = (s8)key.idx;
	} else {
		if (key.def_uni || !key.def_multi) {
			err = -EINVAL;
			goto out;
		}
		if (!rdev->ops->set_default_mgmt_key) {
			err = -EOPNOTSUPP;
			goto out;
		}
		err = vo80211_key_allowed(wdev);
		if (err)
			goto out;
		err = rdev->ops->set_default_mgmt_key(&rdev->wiphy, dev, (u8)key.idx);
		if (err)
			goto out;
		wdev->wext.default_mgmt_key = (s8)key.idx;
	}
out:
	mutex_unlock(&wdev->mtx);
	return err;
}

int vo80211_new_key(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	key_parse key;
	const u8 *mac_addr;
	int err = parse_key_request(info, &key, &mac_addr, true);
	if (err)
		return err;
	if (!rdev->ops->add_key)
		return -EOPNOTSUPP;
	bool pairwise = key.type == VO80211_KEYTYPE_PAIRWISE;
	if (cfg80211_validate_key_settings(rdev, &key.p, key.idx, pairwise, mac_addr))
		return -EINVAL;
	wireless_dev *wdev = dev->ieee80211_ptr;
	mutex_lock(&wdev->mtx);
	err = vo80211_key_allowed(wdev);
	if (!err)
		err = rdev->ops->add_key(&rdev->wiphy, dev, (u8)key.idx, pairwise, mac_addr, &key.p);
	mutex_unlock(&wdev->mtx);
	return err;
}

int vo80211_del_key(skbuff *, genl_info *info)
{
	cfg80211_rdev *rdev = static_cast<cfg80211_rdev *>(info->user_ptr[0]);
	net_device *dev = static_cast<net_device *>(info->user_ptr[1]);
	key_parse key;
	const u8 *mac_addr;
	int err = parse_key_request(info, &key, &mac_addr, false);
	if (err)
		return err;
	if (!rdev->ops->del_key)
		return -EOPNOTSUPP;
	/* A key to delete names its slot: none given would reach the driver as 255. */
	if (key.idx == -1)
		return -EINVAL;
	bool pairwise = key.type == VO80211_KEYTYPE_PAIRWISE;
	wireless_dev *wdev = dev->ieee80211_ptr;
	mutex_lock(&wdev->mtx);
	err = key_address_refused(rdev, pairwise, mac_addr) ? -ENOENT : vo80211_key_allowed(wdev);
	if (!err)
		err = rdev->ops->del_key(&rdev->wiphy, dev, (u8)key.idx, pairwise, mac_addr);
	if (!err) {
		if (key.idx == wdev->wext.default_key)
			wdev->wext.default_key = -1;
		else if (key.idx == wdev->wext.default_mgmt_key)
			wdev->wext.default_mgmt_key = -1;
	}
	mutex_unlock(&wdev->mtx);
	return err;
}

cached_keys *vo80211_parse_connkeys(cfg80211_rdev *rdev, nlattr *keys, bool *no_ht)
{
	auto *result = static_cast<cached_keys *>(kmalloc(sizeof(cached_keys), GFP_KERNEL | __GFP_ZERO));
	if (!result)
		return static_cast<cached_keys *>(ERR_PTR(-ENOMEM));
	result->def = -1;
	result->defmgmt = -1;
	bool have_key = false;
	nlattr *key;
	int rem, err;
	nla_for_each_nested(key, keys, rem)
	{
		key_parse parse = {};
		parse.idx = -1;
		parse.type = -1;
		err = vo80211_parse_key_new(key, &parse);
		if (err)
			goto error;
		err = -EINVAL;
		if (!parse.p.key)
			goto error;
		if (parse.idx < 0 || parse.idx > 4)
			goto error;
		if (parse.def) {
			if (have_key)
				goto error;
			/* The default connection key serves both directions. */
			if (!parse.def_uni || !parse.def_multi)
				goto error;
			have_key = true;
			result->def = parse.idx;
		} else if (parse.defmgmt) {
			goto error;
		}
		err = cfg80211_validate_key_settings(rdev, &parse.p, parse.idx, false, nullptr);
		if (err)
			goto error;
		result->params[parse.idx].cipher = parse.p.cipher;
		result->params[parse.idx].key_len = parse.p.key_len;
		result->params[parse.idx].key = result->data[parse.idx];
		memcpy(result->data[parse.idx], parse.p.key, (size_t)parse.p.key_len);
		if (no_ht &&
		    (parse.p.cipher == WLAN_CIPHER_SUITE_WEP40 || parse.p.cipher == WLAN_CIPHER_SUITE_WEP104))
			*no_ht = true;
	}
	return result;
error:
	kfree(result);
	return static_cast<cached_keys *>(ERR_PTR(err));
}
