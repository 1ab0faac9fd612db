/*
 * Until the wireless-extensions handlers are merged: nothing is stored to
 * connect with. Until the scanning, SME, ad-hoc and mesh code of another
 * row is merged: their wireless-extensions entry points refuse.
 */
#include "core.h"
#include "wext-compat.h"
#include <qarno/errno.h>

#define WEAK __attribute__((weak))

WEAK int cfg80211_mgd_wext_connect(cfg80211_rdev *, wireless_dev *) { return 0; }

WEAK int cfg80211_set_mesh_channel(cfg80211_rdev *, wireless_dev *, chan_def *) { return -EOPNOTSUPP; }
WEAK int __cfg80211_leave_ibss(cfg80211_rdev *, net_device *, bool) { return 0; }
WEAK int __cfg80211_connect(cfg80211_rdev *, net_device *, connect_params *, cached_keys *, const u8 *)
{
	return -EOPNOTSUPP;
}
WEAK const u8 *ieee80211_bss_get_ie(cfg80211_bss *, u8) { return nullptr; }
WEAK WEXT_HANDLER(cfg80211_ibss_wext_siwfreq) { return -EOPNOTSUPP; }
WEAK WEXT_HANDLER(cfg80211_ibss_wext_giwfreq) { return -EOPNOTSUPP; }
WEAK WEXT_HANDLER(cfg80211_ibss_wext_siwessid) { return -EOPNOTSUPP; }
WEAK WEXT_HANDLER(cfg80211_ibss_wext_giwessid) { return -EOPNOTSUPP; }
WEAK WEXT_HANDLER(cfg80211_ibss_wext_siwap) { return -EOPNOTSUPP; }
WEAK WEXT_HANDLER(cfg80211_ibss_wext_giwap) { return -EOPNOTSUPP; }
WEAK WEXT_HANDLER(cfg80211_wext_siwscan) { return -EOPNOTSUPP; }
WEAK WEXT_HANDLER(cfg80211_wext_giwscan) { return -EOPNOTSUPP; }
