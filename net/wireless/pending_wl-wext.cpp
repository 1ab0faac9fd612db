/* Until the wireless-extensions handlers are merged: nothing is stored to connect with. */
#include "core.h"

__attribute__((weak)) int cfg80211_mgd_wext_connect(cfg80211_rdev *, wireless_dev *) { return 0; }
