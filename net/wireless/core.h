/*
 * The wireless configuration core's own records and the calls between its
 * parts: the registry record of a device (`cfg80211_rdev`, which embeds
 * the driver's `wiphy` last), BSS table entries, management-frame
 * registrations, queued connection events, and the functions the
 * registry, regulatory core, BSS table, MLME, SME, IBSS/mesh/AP control,
 * vo80211 and the wireless extensions call in one another.
 *
 * Locks as in net/wireless.h. The regulatory mutex comes after
 * cfg80211_mutex; the device list and interface lists have lock-free
 * readers, so entries leave them and wait a grace period before reuse.
 */
#pragma once

#include <net/rfkill.h>
#include <net/wireless.h>
#include <qarno/kernel.h>
#include <qarno/rbtree.h>
#include <qarno/wait.h>

struct ethtool_ops;
struct genl_info;
struct kobj_uevent_env;
struct notifier_block;
struct workqueue;

/* Jiffies after which an unheld BSS entry expires. */
constexpr unsigned long IEEE80211_SCAN_RESULT_EXPIRE = 30000;

/* One per wiphy: the registry record, then the embedded wiphy and its driver area. */
struct cfg80211_rdev {
	const cfg80211_ops *ops;          /* [I] */
	list_head list;                   /* [C] in cfg80211_rdev_list */
	mutex mtx;                        /* "&rdev->mtx": configuration calls into the driver */
	::rfkill_ops rfkill_ops;          /* handed to the RF-kill switch */
	::rfkill *rfkill;
	work_item rfkill_sync;
	int wiphy_idx;                    /* [I] phyN */
	mutex devlist_mtx;                /* "&rdev->devlist_mtx" */
	list_head wdev_list;              /* [D] newest first */
	u32 devlist_generation;           /* [D] */
	u32 wdev_id;                      /* [D] the last identifier handed out */
	int opencount;                    /* [D] interfaces up, plus started P2P devices */
	wait_queue_head dev_wait;         /* "&rdev->dev_wait": wiphy_unregister waits for opencount 0 */
	list_head beacon_registrations;   /* beacon_registration; bottom halves off */
	int num_running_ifaces;           /* [R] */
	int num_running_monitor_ifaces;   /* [R] */
	list_head bss_list;               /* [B] cfg80211_internal_bss, oldest first */
	rb_root bss_tree;                 /* [B] */
	u32 bss_generation;               /* [B] */
	u32 bss_dump_skipped;             /* [B] entries no dump message could hold, left out */
	::scan_request *scan_req;         /* [S] the active scan, or null */
	::sched_scan_request *sched_scan_req; /* [S] the active scheduled scan, or null */
	unsigned long suspend_at;         /* get_seconds at the last suspend */
	work_item scan_done_wk;           /* __cfg80211_scan_done on "cfg80211" */
	work_item sched_scan_results_wk;  /* __cfg80211_sched_scan_results on "cfg80211" */
	mutex sched_scan_mtx;             /* "&rdev->sched_scan_mtx" */
	work_item conn_work;              /* cfg80211_conn_work on the system workqueue */
	work_item event_work;             /* cfg80211_event_work on "cfg80211" */
	cfg80211_wowlan *wowlan;          /* [M] or null */
	delayed_work dfs_update_channels_wk; /* cfg80211_dfs_channels_update_work on "cfg80211" */
	u32 ext_auth_owner_nlportid;      /* 0: none */
	wireless_dev *ext_auth_owner_wdev;
	/* The embedded wiphy comes last: its driver area follows it. */
	::wiphy wiphy;
};

inline cfg80211_rdev *wiphy_to_dev(wiphy *wiphy) { return container_of(wiphy, cfg80211_rdev, wiphy); }
inline cfg80211_rdev *dev_to_rdev(device *dev) { return wiphy_to_dev(container_of(dev, ::wiphy, dev)); }

/* A BSS table entry: the core's part, then the public part and its driver area. */
struct cfg80211_internal_bss {
	list_head list;          /* [B] in the device's BSS list */
	list_head hidden_list;   /* [B] hidden-SSID group link; empty: in no group */
	rb_node rbn;             /* [B] */
	unsigned long ts;        /* jiffies of the last update */
	unsigned long refcount;  /* [B] */
	int hold;                /* [B] non-zero: never expires */
	cfg80211_bss pub;        /* last: its driver area follows */
};

inline cfg80211_internal_bss *bss_from_pub(cfg80211_bss *pub) { return container_of(pub, cfg80211_internal_bss, pub); }

/* Every legacy rate of a band. A band may have 32, so the shift must not be done in 32 bits. */
inline u32 cfg80211_all_rates(const supported_band *sband) { return u32((1ull << sband->n_bitrates) - 1); }

/* One management-frame registration of a socket on an interface. */
struct mgmt_registration {
	list_head list;
	u32 nlportid;
	int match_len;
	u16 frame_type;
	u8 match[];
};

/* Sockets registered for reports of other BSSs' beacons. */
struct beacon_registration {
	list_head list;
	u32 nlportid;
};

/* An event a driver reported, waiting to be processed in process context. */
enum cfg80211_event_type : u32 {
	EVENT_CONNECT_RESULT = 0,
	EVENT_ROAMED = 1,
	EVENT_DISCONNECTED = 2,
	EVENT_IBSS_JOINED = 3,
};

struct wdev_event {
	list_head list;
	cfg80211_event_type type;
	union {
		struct {
			u8 bssid[ETH_ALEN]; /* all zero: none */
			const u8 *req_ie;
			const u8 *resp_ie;
			size_t req_ie_len;
			size_t resp_ie_len;
			u16 status;
		} cr;
		struct {
			const u8 *req_ie;
			const u8 *resp_ie;
			size_t req_ie_len;
			size_t resp_ie_len;
			cfg80211_bss *bss; /* referenced */
		} rm;
		struct {
			const u8 *ie;
			size_t ie_len;
			u16 reason;
		} dc;
		struct {
			u8 bssid[ETH_ALEN];
		} ij;
	};
	/* variable data follows */
};

/* A beacon seen on a channel, kept for world roaming. */
struct reg_beacon {
	list_head list;
	ieee80211_channel chan;
};

/* Globals of the registry. */
extern mutex cfg80211_mutex;
extern list_head cfg80211_rdev_list;      /* [C] */
extern int cfg80211_rdev_list_generation; /* [C] */
extern workqueue *cfg80211_wq;
extern bool cfg80211_disable_40mhz_24ghz;
extern device_type wiphy_type;
extern device_class ieee80211_class;

/* Registry (net/wireless/core.cpp). */
cfg80211_rdev *cfg80211_rdev_by_wiphy_idx(int wiphy_idx);
wiphy *wiphy_idx_to_wiphy(int wiphy_idx);
int get_wiphy_idx(wiphy *wiphy);
/* The device of the interface with that index, its mtx taken; or ERR_PTR(-ENODEV). */
cfg80211_rdev *cfg80211_get_dev_from_ifindex(net *net, int ifindex);
inline void cfg80211_unlock_rdev(cfg80211_rdev *rdev) { mutex_unlock(&rdev->mtx); }
/* cfg80211_mutex held. */
int cfg80211_dev_rename(cfg80211_rdev *rdev, const char *newname);
int cfg80211_switch_netns(cfg80211_rdev *rdev, net *net);
/* devlist_mtx and sched_scan_mtx held. */
void cfg80211_stop_p2p_device(cfg80211_rdev *rdev, wireless_dev *wdev);
/* RTNL held. */
void cfg80211_update_iface_num(cfg80211_rdev *rdev, u32 iftype, int num);
int cfg80211_rfkill_set_block(void *data, bool blocked);
void cfg80211_dev_free(cfg80211_rdev *rdev);
void cfg80211_event_work(work_item *work);
void cfg80211_pernet_exit(net *net);
void cfg80211_exit();
/* The interface's channel and mode for the combination check; wdev lock held. */
void cfg80211_get_chan_state(wireless_dev *wdev, ieee80211_channel **chan, chan_mode *chanmode);

/* Device class (net/wireless/sysfs.cpp). */
int wiphy_sysfs_init();
void wiphy_sysfs_exit();

/* ethtool (net/wireless/ethtool.cpp). */
extern const ethtool_ops cfg80211_ethtool_ops;

/* Interface types, combinations and keys (net/wireless/util.cpp). */
/* RTNL and devlist_mtx held; 0, -EINVAL, -EBUSY or -ENOMEM. */
int cfg80211_can_use_iftype_chan(cfg80211_rdev *rdev, wireless_dev *wdev, u32 iftype, ieee80211_channel *chan,
				 chan_mode chanmode, u8 radar_detect);
inline int cfg80211_can_change_interface(cfg80211_rdev *rdev, wireless_dev *wdev, u32 iftype)
{
	return cfg80211_can_use_iftype_chan(rdev, wdev, iftype, nullptr, CHAN_MODE_UNDEFINED, 0);
}
inline int cfg80211_can_add_interface(cfg80211_rdev *rdev, u32 iftype)
{
	return cfg80211_can_change_interface(rdev, nullptr, iftype);
}
/* The device's mtx held. */
int cfg80211_change_iface(cfg80211_rdev *rdev, net_device *dev, u32 ntype, u32 *flags, vif_params *params);
int cfg80211_validate_beacon_int(cfg80211_rdev *rdev, int beacon_int);
int cfg80211_validate_key_settings(cfg80211_rdev *rdev, key_params *params, int key_idx, bool pairwise,
				   const u8 *mac_addr);

/* Channel definitions (net/wireless/chan.cpp). */
void cfg80211_set_dfs_state(wiphy *wiphy, const chan_def *chandef, dfs_state dfs_state);
/* RTNL held. */
int cfg80211_set_monitor_channel(cfg80211_rdev *rdev, chan_def *chandef);

/* Regulatory (net/wireless/reg.cpp). */
extern const ieee80211_regdomain *cfg80211_regdomain; /* read under RCU */
int regulatory_init();
void regulatory_exit();
int regulatory_hint_user(const char *alpha2, u32 user_reg_hint_type);
void regulatory_hint_11d(wiphy *wiphy, ieee80211_band band, const u8 *country_ie, u8 country_ie_len);
int regulatory_hint_found_beacon(wiphy *wiphy, ieee80211_channel *beacon_chan, gfp_t gfp);
void regulatory_hint_disconnect();
/* The agent's answer, with cfg80211_mutex held; takes ownership of rd. */
int set_regdom(const ieee80211_regdomain *rd);
void wiphy_regulatory_register(wiphy *wiphy);
void wiphy_regulatory_deregister(wiphy *wiphy);
bool reg_last_request_cell_base();
bool reg_supported_dfs_region(u8 dfs_region);
bool is_world_regdom(const char *alpha2);
void print_rd_rules(const ieee80211_regdomain *rd);
/* Under the regulatory mutex (for readers of the current domain such as vo80211's get-regulatory). */
void reg_lock();
void reg_unlock();
/* The request decided last (answered or waiting for the agent); read under the regulatory mutex. */
const reg_request *reg_get_last_request();

/* BSS table and scanning (net/wireless/scan.cpp). */
void ___cfg80211_scan_done(cfg80211_rdev *rdev, bool leak);
void __cfg80211_scan_done(work_item *wk);
void __cfg80211_sched_scan_results(work_item *wk);
/* sched_scan_mtx held. */
int __cfg80211_stop_sched_scan(cfg80211_rdev *rdev, bool driver_initiated);
void cfg80211_bss_expire(cfg80211_rdev *rdev);
void cfg80211_bss_age(cfg80211_rdev *rdev, unsigned long age_secs);
/* BSS lock held: removes the entries no connection holds that were updated before expire_time. */
void __cfg80211_bss_expire(cfg80211_rdev *rdev, unsigned long expire_time);
bool __cfg80211_unlink_bss(cfg80211_rdev *rdev, cfg80211_internal_bss *bss);
/* A connection's hold keeps its entry from expiring. */
void cfg80211_hold_bss(cfg80211_internal_bss *bss);
void cfg80211_unhold_bss(cfg80211_internal_bss *bss);
/* wdev lock held: the interface's current BSS, if any, loses its hold and reference and is cleared. */
void cfg80211_release_current_bss(wireless_dev *wdev);

/* MLME (net/wireless/mlme.cpp); the double-underscore forms expect the wdev lock. */
int __cfg80211_mlme_auth(cfg80211_rdev *rdev, net_device *dev, ieee80211_channel *chan, u32 auth_type,
			 const u8 *bssid, const u8 *ssid, int ssid_len, const u8 *ie, int ie_len, const u8 *key,
			 int key_len, int key_idx, const u8 *sae_data, int sae_data_len);
int cfg80211_mlme_auth(cfg80211_rdev *rdev, net_device *dev, ieee80211_channel *chan, u32 auth_type,
		       const u8 *bssid, const u8 *ssid, int ssid_len, const u8 *ie, int ie_len, const u8 *key,
		       int key_len, int key_idx, const u8 *sae_data, int sae_data_len);
int __cfg80211_mlme_assoc(cfg80211_rdev *rdev, net_device *dev, ieee80211_channel *chan, const u8 *bssid,
			  const u8 *prev_bssid, const u8 *ssid, int ssid_len, const u8 *ie, int ie_len, bool use_mfp,
			  crypto_settings *crypt, u32 assoc_flags, ieee80211_ht_cap *ht_capa,
			  ieee80211_ht_cap *ht_capa_mask);
int cfg80211_mlme_assoc(cfg80211_rdev *rdev, net_device *dev, ieee80211_channel *chan, const u8 *bssid,
			const u8 *prev_bssid, const u8 *ssid, int ssid_len, const u8 *ie, int ie_len, bool use_mfp,
			crypto_settings *crypt, u32 assoc_flags, ieee80211_ht_cap *ht_capa,
			ieee80211_ht_cap *ht_capa_mask);
int __cfg80211_mlme_deauth(cfg80211_rdev *rdev, net_device *dev, const u8 *bssid, const u8 *ie, int ie_len,
			   u16 reason, bool local_state_change);
int cfg80211_mlme_deauth(cfg80211_rdev *rdev, net_device *dev, const u8 *bssid, const u8 *ie, int ie_len,
			 u16 reason, bool local_state_change);
int cfg80211_mlme_disassoc(cfg80211_rdev *rdev, net_device *dev, const u8 *bssid, const u8 *ie, int ie_len,
			   u16 reason, bool local_state_change);
void cfg80211_mlme_down(cfg80211_rdev *rdev, net_device *dev);
int cfg80211_mlme_register_mgmt(wireless_dev *wdev, u32 snd_pid, u16 frame_type, const u8 *match_data,
				int match_len);
void cfg80211_mlme_unregister_socket(wireless_dev *wdev, u32 nlpid);
void cfg80211_mlme_purge_registrations(wireless_dev *wdev);
int cfg80211_mlme_mgmt_tx(cfg80211_rdev *rdev, wireless_dev *wdev, ieee80211_channel *chan, bool offchan,
			  unsigned int wait, const u8 *buf, size_t len, bool no_cck, bool dont_wait_for_ack,
			  u64 *cookie);
void cfg80211_oper_and_ht_capa(ieee80211_ht_cap *ht_capa, const ieee80211_ht_cap *ht_capa_mask);
void cfg80211_dfs_channels_update_work(work_item *work);

/* SME (net/wireless/sme.cpp). */
int __cfg80211_connect(cfg80211_rdev *rdev, net_device *dev, connect_params *connect, cached_keys *connkeys,
		       const u8 *prev_bssid);
int cfg80211_connect(cfg80211_rdev *rdev, net_device *dev, connect_params *connect, cached_keys *connkeys);
int __cfg80211_disconnect(cfg80211_rdev *rdev, net_device *dev, u16 reason, bool wextev);
int cfg80211_disconnect(cfg80211_rdev *rdev, net_device *dev, u16 reason, bool wextev);
void __cfg80211_connect_result(net_device *dev, const u8 *bssid, const u8 *req_ie, size_t req_ie_len,
			       const u8 *resp_ie, size_t resp_ie_len, u16 status, bool wextev, cfg80211_bss *bss);
void __cfg80211_roamed(wireless_dev *wdev, cfg80211_bss *bss, const u8 *req_ie, size_t req_ie_len,
		       const u8 *resp_ie, size_t resp_ie_len);
void __cfg80211_disconnected(net_device *dev, const u8 *ie, size_t ie_len, u16 reason, bool from_ap);
void cfg80211_conn_work(work_item *work);
void cfg80211_sme_scan_done(net_device *dev);
void cfg80211_sme_rx_auth(net_device *dev, const u8 *buf, size_t len);
void cfg80211_sme_disassoc(net_device *dev, cfg80211_internal_bss *bss);
void cfg80211_sme_failed_assoc(wireless_dev *wdev);
/* true when the SME retries a rejected reassociation as a plain association. */
bool cfg80211_sme_failed_reassoc(wireless_dev *wdev);
void cfg80211_upload_connect_keys(wireless_dev *wdev);
void cfg80211_process_wdev_events(wireless_dev *wdev);
void cfg80211_process_rdev_events(cfg80211_rdev *rdev);

/* IBSS, mesh and AP (net/wireless/{ibss,mesh,ap}.cpp). */
int __cfg80211_join_ibss(cfg80211_rdev *rdev, net_device *dev, ibss_params *params, cached_keys *connkeys);
int cfg80211_join_ibss(cfg80211_rdev *rdev, net_device *dev, ibss_params *params, cached_keys *connkeys);
int __cfg80211_leave_ibss(cfg80211_rdev *rdev, net_device *dev, bool nowext);
int cfg80211_leave_ibss(cfg80211_rdev *rdev, net_device *dev, bool nowext);
void __cfg80211_clear_ibss(net_device *dev, bool nowext);
void cfg80211_clear_ibss(net_device *dev, bool nowext);
void __cfg80211_ibss_joined(net_device *dev, const u8 *bssid);
int cfg80211_ibss_wext_join(cfg80211_rdev *rdev, wireless_dev *wdev);
int __cfg80211_join_mesh(cfg80211_rdev *rdev, net_device *dev, mesh_setup *setup, const mesh_config *conf);
int cfg80211_join_mesh(cfg80211_rdev *rdev, net_device *dev, mesh_setup *setup, const mesh_config *conf);
int cfg80211_leave_mesh(cfg80211_rdev *rdev, net_device *dev);
int cfg80211_set_mesh_channel(cfg80211_rdev *rdev, wireless_dev *wdev, chan_def *chandef);
int cfg80211_stop_ap(cfg80211_rdev *rdev, net_device *dev);
extern const mesh_config default_mesh_config;
extern const mesh_setup default_mesh_setup;

/* Wireless extensions on the core (net/wireless/wext-compat.cpp and friends). */
extern const iw_handler_def cfg80211_wext_handler;
int cfg80211_mgd_wext_connect(cfg80211_rdev *rdev, wireless_dev *wdev);
/* MHz of a wext frequency record, or a negative errno. */
struct wext_freq;
int cfg80211_wext_freq(wiphy *wiphy, wext_freq *freq);

/* vo80211 (net/wireless/vo80211*.cpp): start, stop and the events the core sends. */
int vo80211_init();
void vo80211_exit();
void vo80211_notify_dev_rename(cfg80211_rdev *rdev);
void vo80211_send_scan_start(cfg80211_rdev *rdev, wireless_dev *wdev);
void vo80211_send_scan_done(cfg80211_rdev *rdev, wireless_dev *wdev);
void vo80211_send_scan_aborted(cfg80211_rdev *rdev, wireless_dev *wdev);
void vo80211_send_sched_scan(cfg80211_rdev *rdev, net_device *netdev, u32 cmd);
void vo80211_send_sched_scan_results(cfg80211_rdev *rdev, net_device *netdev);
void vo80211_send_reg_change_event(reg_request *request);
void vo80211_send_beacon_hint_event(wiphy *wiphy, ieee80211_channel *channel_before,
				    ieee80211_channel *channel_after);
void vo80211_send_rx_auth(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, gfp_t gfp);
void vo80211_send_rx_assoc(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, gfp_t gfp);
void vo80211_send_deauth(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, gfp_t gfp);
void vo80211_send_disassoc(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, gfp_t gfp);
void vo80211_send_unprot_deauth(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, gfp_t gfp);
void vo80211_send_unprot_disassoc(cfg80211_rdev *rdev, net_device *netdev, const u8 *buf, size_t len, gfp_t gfp);
void vo80211_send_auth_timeout(cfg80211_rdev *rdev, net_device *netdev, const u8 *addr, gfp_t gfp);
void vo80211_send_assoc_timeout(cfg80211_rdev *rdev, net_device *netdev, const u8 *addr, gfp_t gfp);
void vo80211_send_connect_result(cfg80211_rdev *rdev, net_device *netdev, const u8 *bssid, const u8 *req_ie,
				 size_t req_ie_len, const u8 *resp_ie, size_t resp_ie_len, u16 status, gfp_t gfp);
void vo80211_send_roamed(cfg80211_rdev *rdev, net_device *netdev, const u8 *bssid, const u8 *req_ie,
			 size_t req_ie_len, const u8 *resp_ie, size_t resp_ie_len, gfp_t gfp);
void vo80211_send_disconnected(cfg80211_rdev *rdev, net_device *netdev, u16 reason, const u8 *ie, size_t ie_len,
			       bool from_ap);
void vo80211_send_ibss_bssid(cfg80211_rdev *rdev, net_device *netdev, const u8 *bssid, gfp_t gfp);
void vo80211_send_new_peer_candidate(cfg80211_rdev *rdev, net_device *netdev, const u8 *macaddr, const u8 *ie,
				     u8 ie_len, gfp_t gfp);
void vo80211_michael_mic_failure(cfg80211_rdev *rdev, net_device *netdev, const u8 *addr, u32 key_type,
				 int key_id, const u8 *tsc, gfp_t gfp);
void vo80211_send_remain_on_channel(cfg80211_rdev *rdev, wireless_dev *wdev, u64 cookie, ieee80211_channel *chan,
				    unsigned int duration, gfp_t gfp);
void vo80211_send_remain_on_channel_cancel(cfg80211_rdev *rdev, wireless_dev *wdev, u64 cookie,
					   ieee80211_channel *chan, gfp_t gfp);
void vo80211_send_sta_event(cfg80211_rdev *rdev, net_device *dev, const u8 *mac_addr, station_info *sinfo,
			    gfp_t gfp);
void vo80211_send_sta_del_event(cfg80211_rdev *rdev, net_device *dev, const u8 *mac_addr, gfp_t gfp);
void vo80211_send_conn_failed_event(cfg80211_rdev *rdev, net_device *dev, const u8 *mac_addr, u32 reason,
				    gfp_t gfp);
/* 0 when the socket took the frame, else a negative errno. */
int vo80211_send_mgmt(cfg80211_rdev *rdev, wireless_dev *wdev, u32 nlpid, int freq, int sig_dbm, const u8 *buf,
		      size_t len, gfp_t gfp);
void vo80211_send_mgmt_tx_status(cfg80211_rdev *rdev, wireless_dev *wdev, u64 cookie, const u8 *buf, size_t len,
				 bool ack, gfp_t gfp);
void vo80211_send_cqm_rssi_notify(cfg80211_rdev *rdev, net_device *netdev, u32 rssi_event, gfp_t gfp);
void vo80211_send_cqm_pktloss_notify(cfg80211_rdev *rdev, net_device *netdev, const u8 *peer, u32 num_packets,
				     gfp_t gfp);
void vo80211_send_cqm_txe_notify(cfg80211_rdev *rdev, net_device *netdev, const u8 *peer, u32 num_packets,
				 u32 rate, u32 intvl, gfp_t gfp);
void vo80211_gtk_rekey_notify(cfg80211_rdev *rdev, net_device *netdev, const u8 *bssid, const u8 *replay_ctr,
			      gfp_t gfp);
void vo80211_pmksa_candidate_notify(cfg80211_rdev *rdev, net_device *netdev, int index, const u8 *bssid,
				    bool preauth, gfp_t gfp);
void vo80211_ch_switch_notify(cfg80211_rdev *rdev, net_device *dev, chan_def *chandef, gfp_t gfp);
void vo80211_radar_notify(cfg80211_rdev *rdev, chan_def *chandef, radar_event event, net_device *netdev,
			  gfp_t gfp);
/* true when the interface has an unexpected-frame port and the event was sent. */
bool vo80211_unexpected_frame(net_device *dev, const u8 *addr, gfp_t gfp);
bool vo80211_unexpected_4addr_frame(net_device *dev, const u8 *addr, gfp_t gfp);
