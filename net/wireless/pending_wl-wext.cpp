/*
 * Until the ad-hoc code of another row has its wireless-extensions
 * handlers: ad-hoc interfaces refuse those requests.
 */
#include "core.h"
#include "wext-compat.h"
#include <qarno/errno.h>

#define WEAK __attribute__((weak))

WEAK WEXT_HANDLER(cfg80211_ibss_wext_siwfreq) { return -EOPNOTSUPP; }
WEAK WEXT_HANDLER(cfg80211_ibss_wext_giwfreq) { return -EOPNOTSUPP; }
WEAK WEXT_HANDLER(cfg80211_ibss_wext_siwessid) { return -EOPNOTSUPP; }
WEAK WEXT_HANDLER(cfg80211_ibss_wext_giwessid) { return -EOPNOTSUPP; }
WEAK WEXT_HANDLER(cfg80211_ibss_wext_siwap) { return -EOPNOTSUPP; }
WEAK WEXT_HANDLER(cfg80211_ibss_wext_giwap) { return -EOPNOTSUPP; }
