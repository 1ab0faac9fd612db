/* Until the BSS table, MLME, SME and IBSS/mesh/AP control are merged: they do nothing. */
#include "core.h"

#define WEAK __attribute__((weak))

WEAK void __cfg80211_scan_done(work_item *) {}
WEAK void __cfg80211_sched_scan_results(work_item *) {}
WEAK void ___cfg80211_scan_done(cfg80211_rdev *, bool) {}
WEAK int __cfg80211_stop_sched_scan(cfg80211_rdev *, bool) { return 0; }
WEAK void cfg80211_bss_age(cfg80211_rdev *, unsigned long) {}
WEAK void cfg80211_put_bss(wiphy *, cfg80211_bss *) {}
WEAK void cfg80211_conn_work(work_item *) {}
WEAK void cfg80211_dfs_channels_update_work(work_item *) {}
WEAK int cfg80211_leave_ibss(cfg80211_rdev *, net_device *, bool) { return 0; }
WEAK int cfg80211_ibss_wext_join(cfg80211_rdev *, wireless_dev *) { return 0; }
WEAK int __cfg80211_disconnect(cfg80211_rdev *, net_device *, u16, bool) { return 0; }
WEAK int cfg80211_disconnect(cfg80211_rdev *, net_device *, u16, bool) { return 0; }
WEAK void cfg80211_mlme_down(cfg80211_rdev *, net_device *) {}
WEAK void cfg80211_mlme_purge_registrations(wireless_dev *) {}
WEAK int cfg80211_stop_ap(cfg80211_rdev *, net_device *) { return 0; }
WEAK int cfg80211_leave_mesh(cfg80211_rdev *, net_device *) { return 0; }
WEAK void cfg80211_process_wdev_events(wireless_dev *) {}
WEAK void cfg80211_process_rdev_events(cfg80211_rdev *) {}
