/* Until the vo80211 family is merged: no family, no events. */
#include "core.h"

#define WEAK __attribute__((weak))

WEAK int vo80211_init() { return 0; }
WEAK void vo80211_exit() {}
WEAK void vo80211_notify_dev_rename(cfg80211_rdev *) {}
WEAK void vo80211_send_reg_change_event(reg_request *) {}
WEAK void vo80211_send_beacon_hint_event(wiphy *, ieee80211_channel *, ieee80211_channel *) {}
