/*
 * What the AP, scan, connection and management-frame command files of
 * vo80211 share with each other and with the rest of the family. Every
 * function here runs in the request frame (RTNL and the device's mtx held)
 * unless it says otherwise.
 */
#pragma once

#include <net/genetlink.h>
#include <net/wireless.h>

struct cfg80211_rdev;

/* The beacon parts of a request (start-ap, set-beacon); 0 or -EINVAL. */
int vo80211_parse_beacon(nlattr **attrs, beacon_data *bcn);
/*
 * The access list of a request for a device taking max_acl addresses, or
 * an error pointer; -ENOTSUPP (internal) for more addresses than that.
 * The caller frees the record.
 */
mac_acl *parse_acl_data(int max_acl, genl_info *info);
/* Applies the request's mesh-config nest to cfg; the parameters given, as a mask, go to *mask_out. */
int vo80211_parse_mesh_config(genl_info *info, mesh_config *cfg, u32 *mask_out);
/* The request's security settings, at most cipher_limit pairwise ciphers; 0 or -EINVAL. */
int vo80211_crypto_settings(cfg80211_rdev *rdev, genl_info *info, crypto_settings *s, int cipher_limit);
/* The member count of a scan-frequencies nest; 0 when it is empty or names a frequency twice. */
int validate_scan_freqs(nlattr *freqs);

/* Shortest time on a channel a request may ask for, ms. */
constexpr unsigned int VO80211_MIN_REMAIN_ON_CHANNEL_TIME = 10;
/* A scheduled scan's RSSI threshold when no match set gives one. */
constexpr s32 VO80211_SCAN_RSSI_THOLD_OFF = -300;

/*
 * The element-sequence check of attributes carrying information elements:
 * true for an absent or empty attribute, or one whose elements (id,
 * length, that many bytes) end exactly at its end.
 */
inline bool vo80211_valid_ie_attr(const nlattr *attr)
{
	if (!attr)
		return true;
	const u8 *pos = (const u8 *)nla_data(attr);
	int left = nla_len(attr);
	while (left >= 2) {
		int elen = pos[1] + 2;
		if (elen > left)
			return false;
		left -= elen;
		pos += elen;
	}
	return left == 0;
}
