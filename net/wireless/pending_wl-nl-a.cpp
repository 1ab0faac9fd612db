/*
 * Stand-ins for the command handlers of the AP, scan, connection and frame
 * files until their branch is merged: the real definitions replace them.
 */
#include "vo80211.h"
#include "core.h"
#include <qarno/errno.h>

#define PENDING __attribute__((weak))

#define PENDING_DOIT(name)                                                 \
	PENDING int name(skbuff *, genl_info *) { return -EOPNOTSUPP; }
#define PENDING_DUMPIT(name)                                               \
	PENDING int name(skbuff *, netlink_callback *) { return -EOPNOTSUPP; }
PENDING_DOIT(vo80211_set_beacon)
PENDING_DOIT(vo80211_start_ap)
PENDING_DOIT(vo80211_stop_ap)
PENDING_DOIT(vo80211_set_bss)
PENDING_DOIT(vo80211_get_mesh_config)
PENDING_DOIT(vo80211_update_mesh_config)
PENDING_DOIT(vo80211_trigger_scan)
PENDING_DUMPIT(vo80211_dump_scan)
PENDING_DOIT(vo80211_start_sched_scan)
PENDING_DOIT(vo80211_stop_sched_scan)
PENDING_DOIT(vo80211_authenticate)
PENDING_DOIT(vo80211_associate)
PENDING_DOIT(vo80211_deauthenticate)
PENDING_DOIT(vo80211_disassociate)
PENDING_DOIT(vo80211_join_ibss)
PENDING_DOIT(vo80211_leave_ibss)
PENDING_DOIT(vo80211_connect)
PENDING_DOIT(vo80211_disconnect)
PENDING_DUMPIT(vo80211_dump_survey)
PENDING_DOIT(vo80211_setdel_pmksa)
PENDING_DOIT(vo80211_flush_pmksa)
PENDING_DOIT(vo80211_remain_on_channel)
PENDING_DOIT(vo80211_cancel_remain_on_channel)
PENDING_DOIT(vo80211_set_tx_bitrate_mask)
PENDING_DOIT(vo80211_register_mgmt)
PENDING_DOIT(vo80211_tx_mgmt)
PENDING_DOIT(vo80211_tx_mgmt_cancel_wait)
PENDING_DOIT(vo80211_set_power_save)
PENDING_DOIT(vo80211_get_power_save)
PENDING_DOIT(vo80211_set_cqm)
PENDING_DOIT(vo80211_join_mesh)
PENDING_DOIT(vo80211_leave_mesh)
PENDING_DOIT(vo80211_set_rekey_data)
PENDING_DOIT(vo80211_tdls_mgmt)
PENDING_DOIT(vo80211_tdls_oper)
PENDING_DOIT(vo80211_register_unexpected_frame)
PENDING_DOIT(vo80211_probe_client)
PENDING_DOIT(vo80211_register_beacons)
PENDING_DOIT(vo80211_set_mac_acl)
PENDING_DOIT(vo80211_start_radar_detection)
PENDING_DOIT(vo80211_external_auth)
