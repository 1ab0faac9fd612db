/* Until the vo80211 events are merged: no events. */
#include "core.h"


#include <qarno/errno.h>

#define WEAK __attribute__((weak))

WEAK void vo80211_send_scan_start(cfg80211_rdev *, wireless_dev *) {}
WEAK void vo80211_send_scan_done(cfg80211_rdev *, wireless_dev *) {}
WEAK void vo80211_send_scan_aborted(cfg80211_rdev *, wireless_dev *) {}
WEAK void vo80211_send_sched_scan(cfg80211_rdev *, net_device *, u32) {}
WEAK void vo80211_send_sched_scan_results(cfg80211_rdev *, net_device *) {}
WEAK void vo80211_send_rx_auth(cfg80211_rdev *, net_device *, const u8 *, size_t, gfp_t) {}
WEAK void vo80211_send_rx_assoc(cfg80211_rdev *, net_device *, const u8 *, size_t, gfp_t) {}
WEAK void vo80211_send_deauth(cfg80211_rdev *, net_device *, const u8 *, size_t, gfp_t) {}
WEAK void vo80211_send_disassoc(cfg80211_rdev *, net_device *, const u8 *, size_t, gfp_t) {}
WEAK void vo80211_send_unprot_deauth(cfg80211_rdev *, net_device *, const u8 *, size_t, gfp_t) {}
WEAK void vo80211_send_unprot_disassoc(cfg80211_rdev *, net_device *, const u8 *, size_t, gfp_t) {}
WEAK void vo80211_send_auth_timeout(cfg80211_rdev *, net_device *, const u8 *, gfp_t) {}
WEAK void vo80211_send_assoc_timeout(cfg80211_rdev *, net_device *, const u8 *, gfp_t) {}
WEAK void vo80211_send_connect_result(cfg80211_rdev *, net_device *, const u8 *, const u8 *, size_t, const u8 *,
				      size_t, u16, gfp_t)
{
}
WEAK void vo80211_send_roamed(cfg80211_rdev *, net_device *, const u8 *, const u8 *, size_t, const u8 *, size_t, gfp_t)
{
}
WEAK void vo80211_send_disconnected(cfg80211_rdev *, net_device *, u16, const u8 *, size_t, bool) {}
WEAK void vo80211_send_ibss_bssid(cfg80211_rdev *, net_device *, const u8 *, gfp_t) {}
WEAK void vo80211_send_new_peer_candidate(cfg80211_rdev *, net_device *, const u8 *, const u8 *, u8, gfp_t) {}
WEAK void vo80211_michael_mic_failure(cfg80211_rdev *, net_device *, const u8 *, u32, int, const u8 *, gfp_t) {}
WEAK void vo80211_send_remain_on_channel(cfg80211_rdev *, wireless_dev *, u64, ieee80211_channel *, unsigned int,
					 gfp_t)
{
}
WEAK void vo80211_send_remain_on_channel_cancel(cfg80211_rdev *, wireless_dev *, u64, ieee80211_channel *, gfp_t) {}
WEAK void vo80211_send_sta_event(cfg80211_rdev *, net_device *, const u8 *, station_info *, gfp_t) {}
WEAK void vo80211_send_sta_del_event(cfg80211_rdev *, net_device *, const u8 *, gfp_t) {}
WEAK void vo80211_send_conn_failed_event(cfg80211_rdev *, net_device *, const u8 *, u32, gfp_t) {}
WEAK int vo80211_send_mgmt(cfg80211_rdev *, wireless_dev *, u32, int, int, const u8 *, size_t, gfp_t)
{
	return -ENOENT;
}
WEAK void vo80211_send_mgmt_tx_status(cfg80211_rdev *, wireless_dev *, u64, const u8 *, size_t, bool, gfp_t) {}
WEAK void vo80211_send_cqm_rssi_notify(cfg80211_rdev *, net_device *, u32, gfp_t) {}
WEAK void vo80211_send_cqm_pktloss_notify(cfg80211_rdev *, net_device *, const u8 *, u32, gfp_t) {}
WEAK void vo80211_send_cqm_txe_notify(cfg80211_rdev *, net_device *, const u8 *, u32, u32, u32, gfp_t) {}
WEAK void vo80211_gtk_rekey_notify(cfg80211_rdev *, net_device *, const u8 *, const u8 *, gfp_t) {}
WEAK void vo80211_pmksa_candidate_notify(cfg80211_rdev *, net_device *, int, const u8 *, bool, gfp_t) {}
WEAK void vo80211_ch_switch_notify(cfg80211_rdev *, net_device *, chan_def *, gfp_t) {}
WEAK void vo80211_radar_notify(cfg80211_rdev *, chan_def *, radar_event, net_device *, gfp_t) {}
WEAK bool vo80211_unexpected_frame(net_device *, const u8 *, gfp_t) { return false; }
WEAK bool vo80211_unexpected_4addr_frame(net_device *, const u8 *, gfp_t) { return false; }


/* Until the frame utilities have it. */
WEAK const u8 *ieee80211_bss_get_ie(cfg80211_bss *bss, u8 ie)
{
	return bss->ies ? cfg80211_find_ie(ie, bss->ies->data, bss->ies->len) : nullptr;
}
