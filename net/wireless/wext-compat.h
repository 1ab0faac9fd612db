/*
 * The wireless-extensions handlers of devices the configuration core
 * drives, as the managed-mode, ad-hoc and scanning code provide them; all
 * run under the routing lock with the signature of iw_handler.
 */
#pragma once

#include <net/iw_handler.h>

struct cfg80211_rdev;
struct key_params;
struct net_device;

#define WEXT_HANDLER(name)                                                                            \
	int name([[maybe_unused]] net_device *dev, [[maybe_unused]] wext_request_info *info,           \
		 [[maybe_unused]] wext_req_data *wrqu, [[maybe_unused]] char *extra)

/* Station interfaces (net/wireless/wext-sme.cpp). */
WEXT_HANDLER(cfg80211_mgd_wext_siwfreq);
WEXT_HANDLER(cfg80211_mgd_wext_giwfreq);
WEXT_HANDLER(cfg80211_mgd_wext_siwessid);
WEXT_HANDLER(cfg80211_mgd_wext_giwessid);
WEXT_HANDLER(cfg80211_mgd_wext_siwap);
WEXT_HANDLER(cfg80211_mgd_wext_giwap);

/* Ad-hoc interfaces (net/wireless/ibss.cpp). */
WEXT_HANDLER(cfg80211_ibss_wext_siwfreq);
WEXT_HANDLER(cfg80211_ibss_wext_giwfreq);
WEXT_HANDLER(cfg80211_ibss_wext_siwessid);
WEXT_HANDLER(cfg80211_ibss_wext_giwessid);
WEXT_HANDLER(cfg80211_ibss_wext_siwap);
WEXT_HANDLER(cfg80211_ibss_wext_giwap);

/* Scanning (net/wireless/scan.cpp). */
WEXT_HANDLER(cfg80211_wext_siwscan);
WEXT_HANDLER(cfg80211_wext_giwscan);

/* The common key setter; the device-list lock and the interface's lock held. */
int __cfg80211_set_encryption(cfg80211_rdev *rdev, net_device *dev, bool pairwise, const u8 *addr, bool remove,
			      bool tx_key, int idx, key_params *params);
