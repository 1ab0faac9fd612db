/*
 * Wireless configuration as drivers see it: the device description a
 * driver registers (`wiphy`, its bands, channels, rates and interface
 * combinations), one wireless interface (`wireless_dev`), the operation
 * table the core drives the driver through (`cfg80211_ops`), the records
 * those operations and the driver's reports carry, and the functions the
 * core offers drivers (exported in kernel/module_exports.cpp).
 *
 * Interface types, channel widths, authentication types and the other
 * numbered values are the vo80211 numbers (qarno/vo80211.h).
 *
 * Locks: [R] RTNL; [C] cfg80211_mutex; [M] the device's mtx; [D] the
 * device's devlist_mtx; [S] the device's sched_scan_mtx; [W] the
 * interface's mtx (the wdev lock); [B] the BSS lock (bottom halves off);
 * [E] interrupts masked (the interface's event list); [G] the regulatory
 * mutex; [I] immutable once registered; [a] atomic.
 * Order: RTNL, cfg80211_mutex, mtx, devlist_mtx, sched_scan_mtx, wdev lock.
 */
#pragma once

#include <net/ieee80211.h>
#include <qarno/device.h>
#include <qarno/gfp.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/rcupdate.h>
#include <qarno/types.h>
#include <qarno/vo80211.h>
#include <qarno/workqueue.h>

struct cfg80211_internal_bss;
struct cfg80211_conn;
struct cfg80211_ops;
struct ethtool_stats;
struct iw_handler_def;
struct net;
struct net_device;
struct rfkill;
struct skbuff;
struct skbuff_queue;
struct socket;
struct wiphy;
struct wireless_dev;

/* Bands, indexing wiphy::bands. */
enum ieee80211_band : int {
	IEEE80211_BAND_2GHZ = 0,
	IEEE80211_BAND_5GHZ = 1,
	IEEE80211_BAND_60GHZ = 2,
	IEEE80211_NUM_BANDS = 3,
};

/* Channel flags (ieee80211_channel::flags). */
constexpr u32 IEEE80211_CHAN_DISABLED = 0x1, IEEE80211_CHAN_PASSIVE_SCAN = 0x2, IEEE80211_CHAN_NO_IBSS = 0x4,
	      IEEE80211_CHAN_RADAR = 0x8, IEEE80211_CHAN_NO_HT40PLUS = 0x10, IEEE80211_CHAN_NO_HT40MINUS = 0x20,
	      IEEE80211_CHAN_NO_OFDM = 0x40, IEEE80211_CHAN_NO_80MHZ = 0x80, IEEE80211_CHAN_NO_160MHZ = 0x100;
constexpr u32 IEEE80211_CHAN_NO_HT40 = IEEE80211_CHAN_NO_HT40PLUS | IEEE80211_CHAN_NO_HT40MINUS;

/* DFS state of a radar channel. */
enum dfs_state : u32 {
	DFS_USABLE = 0,
	DFS_UNAVAILABLE = 1,
	DFS_AVAILABLE = 2,
};

/* Radar events (cfg80211_radar_event, cfg80211_cac_event). */
enum radar_event : u32 {
	RADAR_DETECTED = 0,
	RADAR_CAC_FINISHED = 1,
	RADAR_CAC_ABORTED = 2,
	RADAR_NOP_FINISHED = 3,
};

/* One channel of a band; the array is the driver's, the core rewrites flags and powers. */
struct ieee80211_channel {
	ieee80211_band band;            /* [I] written by wiphy_register */
	u16 center_freq;                /* [I] MHz */
	u16 hw_value;                   /* [I] the driver's */
	u32 flags;                      /* [G] IEEE80211_CHAN_* */
	int max_antenna_gain;           /* [G] dBi */
	int max_power;                  /* [G] dBm */
	int max_reg_power;              /* [G] dBm */
	bool beacon_found;              /* [G] a beacon hint was applied */
	u32 orig_flags;                 /* [I] the driver's flags at registration */
	int orig_mag;                   /* [I] saved antenna gain */
	int orig_mpwr;                  /* [I] saved maximum power */
	::dfs_state dfs_state;
	unsigned long dfs_state_entered; /* jiffies */
};

/* Rate flags (supported_rate::flags). */
constexpr u32 IEEE80211_RATE_SHORT_PREAMBLE = 0x1, IEEE80211_RATE_MANDATORY_A = 0x2,
	      IEEE80211_RATE_MANDATORY_B = 0x4, IEEE80211_RATE_MANDATORY_G = 0x8, IEEE80211_RATE_ERP_G = 0x10;

struct supported_rate {
	u32 flags;
	u16 bitrate; /* 100 kbit/s */
	u16 hw_value;
	u16 hw_value_short;
};

struct sta_ht_cap {
	u16 cap; /* IEEE80211_HT_CAP_* */
	bool ht_supported;
	u8 ampdu_factor;
	u8 ampdu_density;
	ieee80211_mcs_info mcs;
};

struct sta_vht_cap {
	bool vht_supported;
	u32 cap; /* IEEE80211_VHT_CAP_* */
	ieee80211_vht_mcs_info vht_mcs;
};

struct supported_band {
	ieee80211_channel *channels;
	supported_rate *bitrates;
	ieee80211_band band; /* written by wiphy_register */
	int n_channels;
	int n_bitrates;
	sta_ht_cap ht_cap;
	sta_vht_cap vht_cap;
};

/* How two or more interfaces may run at once. */
struct iface_limit {
	u16 max;
	u16 types; /* bit N = interface type N */
};

struct iface_combination {
	const iface_limit *limits;
	u32 num_different_channels;
	u16 max_interfaces;
	u8 n_limits;
	bool beacon_int_infra_match;
	u8 radar_detect_widths; /* bit N = channel width N */
};

/* Management frame subtypes an interface type may send and receive (bit N = subtype N). */
struct mgmt_stypes {
	u16 tx;
	u16 rx;
};

struct mac_address {
	u8 addr[ETH_ALEN];
};

/* wiphy::flags. */
constexpr u32 WIPHY_FLAG_CUSTOM_REGULATORY = 0x1, WIPHY_FLAG_STRICT_REGULATORY = 0x2,
	      WIPHY_FLAG_DISABLE_BEACON_HINTS = 0x4, WIPHY_FLAG_NETNS_OK = 0x8, WIPHY_FLAG_PS_ON_BY_DEFAULT = 0x10,
	      WIPHY_FLAG_4ADDR_AP = 0x20, WIPHY_FLAG_4ADDR_STATION = 0x40, WIPHY_FLAG_CONTROL_PORT_PROTOCOL = 0x80,
	      WIPHY_FLAG_IBSS_RSN = 0x100, WIPHY_FLAG_MESH_AUTH = 0x400, WIPHY_FLAG_SUPPORTS_SCHED_SCAN = 0x800,
	      WIPHY_FLAG_SUPPORTS_FW_ROAM = 0x2000, WIPHY_FLAG_AP_UAPSD = 0x4000, WIPHY_FLAG_SUPPORTS_TDLS = 0x8000,
	      WIPHY_FLAG_TDLS_EXTERNAL_SETUP = 0x10000, WIPHY_FLAG_HAVE_AP_SME = 0x20000,
	      WIPHY_FLAG_REPORTS_OBSS = 0x40000, WIPHY_FLAG_AP_PROBE_RESP_OFFLOAD = 0x80000,
	      WIPHY_FLAG_OFFCHAN_TX = 0x100000, WIPHY_FLAG_HAS_REMAIN_ON_CHANNEL = 0x200000;

/* wiphy::features. */
constexpr u32 WIPHY_FEATURE_HT_IBSS = 0x2, WIPHY_FEATURE_INACTIVITY_TIMER = 0x4, WIPHY_FEATURE_P2P_DEVICE_NEEDS_CHANNEL = 0x10,
	      WIPHY_FEATURE_SAE = 0x20, WIPHY_FEATURE_LOW_PRIORITY_SCAN = 0x40, WIPHY_FEATURE_SCAN_FLUSH = 0x80,
	      WIPHY_FEATURE_PER_IF_TX_POWER = 0x200, WIPHY_FEATURE_P2P_GO_CTWIN = 0x800,
	      WIPHY_FEATURE_P2P_GO_OPPPS = 0x1000, WIPHY_FEATURE_FULL_AP_CLIENT_STATE = 0x8000;

/* wiphy::signal_type. */
enum cfg80211_signal_type : u32 {
	CFG80211_SIGNAL_TYPE_NONE = 0,
	CFG80211_SIGNAL_TYPE_MBM = 1,
	CFG80211_SIGNAL_TYPE_UNSPEC = 2,
};

/* Regulatory: rules, domains and hints. */
constexpr u32 VO80211_RRF_NO_OFDM = 0x1, VO80211_RRF_NO_CCK = 0x2, VO80211_RRF_NO_INDOOR = 0x4, VO80211_RRF_NO_OUTDOOR = 0x8,
	      VO80211_RRF_DFS = 0x10, VO80211_RRF_PTP_ONLY = 0x20, VO80211_RRF_PTMP_ONLY = 0x40, VO80211_RRF_PASSIVE_SCAN = 0x80,
	      VO80211_RRF_NO_IBSS = 0x100;

struct freq_range {
	u32 start_freq_khz;
	u32 end_freq_khz;
	u32 max_bandwidth_khz;
};

struct power_rule {
	u32 max_antenna_gain; /* mBi */
	u32 max_eirp;         /* mBm */
};

struct reg_rule {
	::freq_range freq_range;
	::power_rule power_rule;
	u32 flags; /* VO80211_RRF_* */
};

/* "00" world, "99" the driver's own without a country, "98" an intersection. */
struct ieee80211_regdomain {
	rcu_callback rcu_head;
	u32 n_reg_rules;
	char alpha2[2];
	u8 dfs_region; /* 0 unset, 1 FCC, 2 ETSI, 3 JP */
	reg_rule reg_rules[];
};

enum reg_initiator : u32 {
	REGDOM_SET_BY_CORE = VO80211_REGDOM_SET_BY_CORE,
	REGDOM_SET_BY_USER = VO80211_REGDOM_SET_BY_USER,
	REGDOM_SET_BY_DRIVER = VO80211_REGDOM_SET_BY_DRIVER,
	REGDOM_SET_BY_COUNTRY_IE = VO80211_REGDOM_SET_BY_COUNTRY_IE,
};

enum environment_cap : u32 {
	ENVIRON_ANY = 0,
	ENVIRON_INDOOR = 1,
	ENVIRON_OUTDOOR = 2,
};

/* A hint about the country; allocated zero-filled. */
struct reg_request {
	rcu_callback rcu_head;
	int wiphy_idx;        /* -1: none */
	reg_initiator initiator;
	u32 user_reg_hint_type; /* vo80211_user_reg_hint_type */
	char alpha2[2];       /* upper case */
	u8 dfs_region;
	bool intersect;
	bool processed;
	environment_cap country_ie_env;
	list_head list;       /* in reg_requests_list */
};

/* Wake-on-WLAN configuration stored by vo80211 and handed to suspend. */
struct wowlan_trig_pkt_pattern {
	u8 *mask;
	u8 *pattern;
	int pattern_len;
	int pkt_offset;
};

struct wowlan_tcp {
	socket *sock;
	u32 src, dst;
	u16 src_port, dst_port;
	u8 dst_mac[ETH_ALEN];
	int payload_len;
	const u8 *payload;
	u32 data_interval;
	u32 wake_len;
	const u8 *wake_data, *wake_mask;
	u32 tokens_size;
};

struct cfg80211_wowlan {
	bool any, disconnect, magic_pkt, gtk_rekey_failure, eap_identity_req, four_way_handshake, rfkill_release;
	wowlan_trig_pkt_pattern *patterns;
	wowlan_tcp *tcp;
	int n_patterns;
};

/*
 * A wireless device as its driver describes it. Filled between wiphy_new
 * and wiphy_register, [I] from then on unless marked.
 */
struct wiphy {
	u8 perm_addr[ETH_ALEN];
	u8 addr_mask[ETH_ALEN];
	mac_address *addresses;
	const ::mgmt_stypes *mgmt_stypes; /* indexed by interface type 0..10, or null */
	const iface_combination *iface_combinations;
	int n_iface_combinations;
	u16 software_iftypes;   /* bit N = type N; such interfaces never count in combinations */
	u16 n_addresses;
	u16 interface_modes;    /* bit N = type N */
	u16 max_acl_mac_addrs;
	u32 flags;              /* WIPHY_FLAG_* */
	u32 features;           /* WIPHY_FEATURE_* */
	u32 ap_sme_capa;
	cfg80211_signal_type signal_type;
	int bss_priv_size;
	u8 max_scan_ssids;
	u8 max_sched_scan_ssids;
	u8 max_match_sets;
	u16 max_scan_ie_len;
	u16 max_sched_scan_ie_len;
	int n_cipher_suites;
	const u32 *cipher_suites;
	u8 retry_short;         /* [M] default 7 */
	u8 retry_long;          /* [M] default 4 */
	u32 frag_threshold;     /* [M] all ones: off */
	u32 rts_threshold;      /* [M] all ones: off */
	u8 coverage_class;      /* [M] */
	char fw_version[32];
	u32 hw_version;
	u8 max_num_pmkids;
	u32 available_antennas_tx;
	u32 available_antennas_rx;
	u32 probe_resp_offload;
	const ieee80211_ht_cap *ht_capa_mod_mask; /* or null */
	u16 max_remain_on_channel_duration;       /* ms */
	const iw_handler_def *wext;               /* set by wiphy_new */
	supported_band *bands[IEEE80211_NUM_BANDS];
	/* Told of every regulatory change that touches this device; [G] held. */
	void (*reg_notifier)(wiphy *wiphy, reg_request *request);
	const ieee80211_regdomain *regd; /* [G] the device's own domain, or null */
	device dev;                      /* class "ieee80211", named phyN */
	bool registered;                 /* [R] */
	alignas(8) u8 priv[];            /* the driver's private area */
};

inline void *wiphy_priv(wiphy *wiphy) { return wiphy->priv; }
inline wiphy *priv_to_wiphy(void *priv) { return container_of(static_cast<u8 *>(priv), wiphy, priv[0]); }
inline device *wiphy_dev(wiphy *wiphy) { return wiphy->dev.parent; }
inline void set_wiphy_dev(wiphy *wiphy, device *parent) { wiphy->dev.parent = parent; }
inline const char *wiphy_name(const wiphy *wiphy) { return dev_name(&wiphy->dev); }

/* Channel definitions. */
struct chan_def {
	ieee80211_channel *chan; /* the control channel; null: none */
	u32 width;               /* vo80211_chan_width */
	u32 center_freq1;        /* MHz */
	u32 center_freq2;        /* MHz, 80+80 only */
};

/* Channel mode reported for the combination check. */
enum chan_mode : u32 {
	CHAN_MODE_UNDEFINED = 0,
	CHAN_MODE_SHARED = 1,
	CHAN_MODE_EXCLUSIVE = 2,
};

/* Keys. */
struct key_params {
	const u8 *key;
	const u8 *seq; /* or null */
	int key_len;
	int seq_len;
	u32 cipher;    /* WLAN_CIPHER_SUITE_* */
};

/* Connection keys cached until the connection or IBSS is up (indexes 0-3 data, 4-5 management). */
struct cached_keys {
	key_params params[6];
	u8 data[6][WLAN_MAX_KEY_LEN];
	int def;      /* -1: none */
	int defmgmt;  /* -1: none */
};

constexpr int VO80211_MAX_NR_CIPHER_SUITES = 5, VO80211_MAX_NR_AKM_SUITES = 2;

struct crypto_settings {
	u32 wpa_versions; /* 0x1 WPA, 0x2 WPA2 */
	u32 cipher_group;
	int n_ciphers_pairwise;
	u32 ciphers_pairwise[VO80211_MAX_NR_CIPHER_SUITES];
	int n_akm_suites;
	u32 akm_suites[VO80211_MAX_NR_AKM_SUITES];
	bool control_port;
	u16 control_port_ethertype; /* network byte order */
	bool control_port_no_encrypt;
};

/* connect_params::flags. */
constexpr u32 ASSOC_REQ_DISABLE_HT = 0x1, CONNECT_REQ_EXTERNAL_AUTH_SUPPORT = 0x8;

struct connect_params {
	ieee80211_channel *channel; /* or null */
	const u8 *bssid;            /* or null */
	const u8 *ssid;
	size_t ssid_len;
	u32 auth_type;              /* vo80211_auth_type */
	const u8 *ie;
	size_t ie_len;
	bool privacy;
	u32 mfp;                    /* 0 no, 1 required */
	crypto_settings crypto;
	const u8 *key;
	u8 key_len;
	s8 key_idx;
	u32 flags;
	int bg_scan_period;         /* -1: driver default */
	ieee80211_ht_cap ht_capa;
	ieee80211_ht_cap ht_capa_mask;
};

struct ibss_params {
	const u8 *ssid;
	const u8 *bssid; /* or null */
	chan_def chandef;
	const u8 *ie;
	u8 ssid_len;
	u8 ie_len;
	u16 beacon_interval;
	u32 basic_rates;
	bool channel_fixed;
	bool privacy;
	bool control_port;
	int mcast_rate[IEEE80211_NUM_BANDS];
	ieee80211_ht_cap ht_capa;
	ieee80211_ht_cap ht_capa_mask;
};

/* Connection state of an interface (wireless_dev::sme_state). */
enum sme_state : u32 {
	CFG80211_SME_IDLE = 0,
	CFG80211_SME_CONNECTING = 1,
	CFG80211_SME_CONNECTED = 2,
};

/*
 * One wireless interface, embedded by the driver in its interface record;
 * its net device's ieee80211_ptr points here. Registered by the network
 * device notifier (or, without a net device, by the driver's
 * add_virtual_intf for a P2P device).
 */
struct wireless_dev {
	::wiphy *wiphy;              /* [I] */
	u32 iftype;                  /* [R] vo80211_iftype */
	list_head list;              /* [D] in the device's interface list, newest first */
	net_device *netdev;          /* [I] null for a P2P device */
	u32 identifier;              /* [I] from the device's counter, first 1 */
	list_head mgmt_registrations; /* mgmt_registration, newest first; bottom halves off */
	mutex mtx;                   /* the wdev lock */
	work_item cleanup_work;      /* wdev_cleanup_work on "cfg80211" */
	bool use_4addr;
	bool p2p_started;            /* [D] */
	u8 address[ETH_ALEN];        /* for interfaces without a net device */

	/* Connection, IBSS, mesh and AP state, all [W]. */
	cfg80211_internal_bss *current_bss; /* referenced and held */
	chan_def preset_chandef;     /* an AP's preset channel */
	ieee80211_channel *channel;  /* of a running AP, mesh or IBSS */
	bool ibss_fixed;
	bool cac_started;
	unsigned long cac_start_time; /* jiffies */
	u8 ssid[IEEE80211_MAX_SSID_LEN]; /* shared with the mesh ID */
	u8 ssid_len;                 /* non-zero: an IBSS is joined or an AP is up */
	u8 mesh_id_len;              /* non-zero while a mesh is joined */
	u8 mesh_id_up_len;           /* preset for the next join */
	::sme_state sme_state;
	cfg80211_conn *conn;         /* the software SME's record, or null */
	cached_keys *connect_keys;   /* owned from the connect request on */
	list_head event_list;        /* [E] wdev_event, oldest first */
	u16 beacon_interval;         /* non-zero while an AP runs */
	u32 ap_unexpected_nlportid;  /* 0: none */
	bool ps;                     /* power save */
	int ps_timeout;              /* -1: driver default */

	/* Wireless-extensions state, [W]. */
	struct {
		ibss_params ibss;
		connect_params connect;
		cached_keys *keys;       /* pending keys, or null */
		const u8 *ie;            /* owned copy */
		size_t ie_len;
		u8 bssid[ETH_ALEN];
		u8 prev_bssid[ETH_ALEN];
		u8 ssid[IEEE80211_MAX_SSID_LEN];
		u8 ssid_len;
		s8 default_key;          /* -1: none */
		s8 default_mgmt_key;     /* -1: none */
		bool prev_bssid_valid;
	} wext;
};

inline void *wdev_priv(wireless_dev *wdev) { return wiphy_priv(wdev->wiphy); }

/* Scanning and the BSS table. */
struct cfg80211_ssid {
	u8 ssid[IEEE80211_MAX_SSID_LEN];
	u8 ssid_len;
};

struct scan_request {
	cfg80211_ssid *ssids;
	int n_ssids;
	u32 n_channels;
	const u8 *ie;
	size_t ie_len;
	u32 flags;                          /* VO80211_SCAN_FLAG_* */
	u32 rates[IEEE80211_NUM_BANDS];     /* bit N = the band's legacy rate N */
	wireless_dev *wdev;
	::wiphy *wiphy;
	unsigned long scan_start;           /* jiffies */
	bool aborted;
	bool no_cck;
	ieee80211_channel *channels[];      /* n_channels entries */
};

struct cfg80211_match_set {
	cfg80211_ssid ssid;
};

struct sched_scan_request {
	cfg80211_ssid *ssids;
	int n_ssids;
	u32 n_channels;
	u32 interval;                       /* ms */
	const u8 *ie;
	size_t ie_len;
	u32 flags;
	cfg80211_match_set *match_sets;
	int n_match_sets;
	s32 rssi_thold;                     /* -300: none */
	::wiphy *wiphy;
	net_device *dev;
	unsigned long scan_start;           /* jiffies */
	ieee80211_channel *channels[];
};

/* Element bytes of a BSS as received; shared between entries, freed after a grace period. */
struct bss_element_set {
	u64 tsf;
	rcu_callback rcu_head;
	int len;
	u8 data[];
};

/* A BSS as drivers and the rest of the system see it (the public part of a table entry). */
struct cfg80211_bss {
	ieee80211_channel *channel;
	const bss_element_set *ies;          /* the current set: the probe-response or the beacon set */
	const bss_element_set *beacon_ies;
	const bss_element_set *proberesp_ies;
	cfg80211_bss *hidden_beacon_bss;     /* the beacon entry of this entry's hidden-SSID group, or null */
	s32 signal;                          /* mBm, or 0-100 for an unspecified signal type */
	u16 beacon_interval;
	u16 capability;                      /* WLAN_CAPABILITY_* */
	u8 bssid[ETH_ALEN];
	alignas(8) u8 priv[];                /* the driver's per-BSS area */
};

/* MLME requests handed to the driver. */
struct auth_request {
	cfg80211_bss *bss;
	const u8 *ie;
	size_t ie_len;
	u32 auth_type;
	const u8 *key;
	u8 key_len;
	s8 key_idx;
	const u8 *sae_data;
	size_t sae_data_len;
};

struct assoc_request {
	cfg80211_bss *bss;
	const u8 *ie;
	const u8 *prev_bssid; /* or null */
	size_t ie_len;
	crypto_settings crypto;
	bool use_mfp;
	u32 flags;
	ieee80211_ht_cap ht_capa;
	ieee80211_ht_cap ht_capa_mask;
};

struct deauth_request {
	const u8 *bssid;
	const u8 *ie;
	size_t ie_len;
	u16 reason_code;
	bool local_state_change;
};

struct disassoc_request {
	cfg80211_bss *bss;
	const u8 *ie;
	size_t ie_len;
	u16 reason_code;
	bool local_state_change;
};

/* Station reports and parameters. */
constexpr u8 RATE_INFO_FLAGS_MCS = 0x1, RATE_INFO_FLAGS_VHT_MCS = 0x2, RATE_INFO_FLAGS_40_MHZ_WIDTH = 0x4,
	     RATE_INFO_FLAGS_80_MHZ_WIDTH = 0x8, RATE_INFO_FLAGS_80P80_MHZ_WIDTH = 0x10,
	     RATE_INFO_FLAGS_160_MHZ_WIDTH = 0x20, RATE_INFO_FLAGS_SHORT_GI = 0x40, RATE_INFO_FLAGS_60G = 0x80;

struct rate_info {
	u8 flags;
	u8 mcs;
	u16 legacy; /* 100 kbit/s */
	u8 nss;
};

constexpr u32 STATION_INFO_INACTIVE_TIME = 0x1, STATION_INFO_RX_BYTES = 0x2, STATION_INFO_TX_BYTES = 0x4,
	      STATION_INFO_LLID = 0x8, STATION_INFO_PLID = 0x10, STATION_INFO_PLINK_STATE = 0x20,
	      STATION_INFO_SIGNAL = 0x40, STATION_INFO_TX_BITRATE = 0x80, STATION_INFO_RX_PACKETS = 0x100,
	      STATION_INFO_TX_PACKETS = 0x200, STATION_INFO_TX_RETRIES = 0x400, STATION_INFO_TX_FAILED = 0x800,
	      STATION_INFO_RX_DROP_MISC = 0x1000, STATION_INFO_SIGNAL_AVG = 0x2000, STATION_INFO_RX_BITRATE = 0x4000,
	      STATION_INFO_BSS_PARAM = 0x8000, STATION_INFO_CONNECTED_TIME = 0x10000,
	      STATION_INFO_ASSOC_REQ_IES = 0x20000, STATION_INFO_STA_FLAGS = 0x40000,
	      STATION_INFO_BEACON_LOSS_COUNT = 0x80000, STATION_INFO_T_OFFSET = 0x100000,
	      STATION_INFO_LOCAL_PM = 0x200000, STATION_INFO_PEER_PM = 0x400000, STATION_INFO_NONPEER_PM = 0x800000,
	      STATION_INFO_RX_BYTES64 = 1u << 24, STATION_INFO_TX_BYTES64 = 1u << 25;

constexpr u8 BSS_PARAM_FLAGS_CTS_PROT = 0x1, BSS_PARAM_FLAGS_SHORT_PREAMBLE = 0x2,
	     BSS_PARAM_FLAGS_SHORT_SLOT_TIME = 0x4;

struct sta_bss_parameters {
	u8 flags;
	u8 dtim_period;
	u16 beacon_interval;
};

struct station_info {
	u32 filled;              /* STATION_INFO_* */
	u32 connected_time;      /* s */
	u32 inactive_time;       /* ms */
	u64 rx_bytes;
	u64 tx_bytes;
	u16 llid;
	u16 plid;
	u8 plink_state;
	s8 signal;               /* dBm */
	s8 signal_avg;           /* dBm */
	rate_info txrate;
	rate_info rxrate;
	u32 rx_packets;
	u32 tx_packets;
	u32 tx_retries;
	u32 tx_failed;
	u32 rx_dropped_misc;
	sta_bss_parameters bss_param;
	vo80211_sta_flag_update sta_flags;
	const u8 *assoc_req_ies;
	size_t assoc_req_ies_len;
	int generation;
	u32 beacon_loss_count;
	s64 t_offset;
	u32 local_pm, peer_pm, nonpeer_pm;
};

constexpr u32 STATION_PARAM_APPLY_UAPSD = 0x1, STATION_PARAM_APPLY_CAPABILITY = 0x2;

struct station_parameters {
	const u8 *supported_rates;
	net_device *vlan;        /* or null */
	u32 sta_flags_mask, sta_flags_set; /* bit N = vo80211_sta_flags N */
	u32 sta_modify_mask;
	int listen_interval;     /* -1: unchanged */
	u16 aid;
	u8 supported_rates_len;
	u8 plink_action;
	u8 plink_state;          /* 255: not given */
	u8 uapsd_queues;
	u8 max_sp;
	u32 local_pm;
	const ieee80211_ht_cap *ht_capa;
	const ieee80211_vht_cap *vht_capa;
	u16 capability;
	const u8 *ext_capab;
	u8 ext_capab_len;
};

constexpr u32 MPATH_INFO_FRAME_QLEN = 0x1, MPATH_INFO_SN = 0x2, MPATH_INFO_METRIC = 0x4,
	      MPATH_INFO_EXPTIME = 0x8, MPATH_INFO_DISCOVERY_TIMEOUT = 0x10, MPATH_INFO_DISCOVERY_RETRIES = 0x20,
	      MPATH_INFO_FLAGS = 0x40;

struct mpath_info {
	u32 filled;
	u32 frame_qlen;
	u32 sn;
	u32 metric;
	u32 exptime;
	u32 discovery_timeout;
	u8 discovery_retries;
	u8 flags;
	int generation;
};

/* AP operation. */
struct beacon_data {
	const u8 *head, *tail;
	const u8 *beacon_ies;
	const u8 *proberesp_ies;
	const u8 *assocresp_ies;
	const u8 *probe_resp;
	size_t head_len, tail_len;
	size_t beacon_ies_len;
	size_t proberesp_ies_len;
	size_t assocresp_ies_len;
	size_t probe_resp_len;
};

struct mac_acl {
	u32 acl_policy; /* 0 accept unless listed, 1 deny unless listed */
	int n_acl_entries;
	mac_address mac_addrs[];
};

struct ap_settings {
	chan_def chandef;
	beacon_data beacon;
	int beacon_interval;
	int dtim_period;
	const u8 *ssid;
	size_t ssid_len;
	u32 hidden_ssid; /* 0-2 */
	crypto_settings crypto;
	bool privacy;
	u32 auth_type;
	u16 inactivity_timeout; /* s */
	u8 p2p_ctwindow;
	bool p2p_opp_ps;
	const mac_acl *acl;
	bool radar_required;
};

struct bss_parameters {
	int use_cts_prot;     /* -1: unchanged */
	int use_short_preamble;
	int use_short_slot_time;
	const u8 *basic_rates; /* null: unchanged */
	u8 basic_rates_len;
	int ap_isolate;
	int ht_opmode;
	s8 p2p_ctwindow;
	s8 p2p_opp_ps;
};

struct txq_params {
	u32 ac;
	u16 txop;
	u16 cwmin;
	u16 cwmax;
	u8 aifs;
};

/* Mesh. */
struct mesh_config {
	u16 dot11MeshRetryTimeout;
	u16 dot11MeshConfirmTimeout;
	u16 dot11MeshHoldingTimeout;
	u16 dot11MeshMaxPeerLinks;
	u8 dot11MeshMaxRetries;
	u8 dot11MeshTTL;
	u8 element_ttl;
	bool auto_open_plinks;
	u32 dot11MeshNbrOffsetMaxNeighbor;
	u8 dot11MeshHWMPmaxPREQretries;
	u32 path_refresh_time;
	u16 min_discovery_timeout;
	u32 dot11MeshHWMPactivePathTimeout;
	u16 dot11MeshHWMPpreqMinInterval;
	u16 dot11MeshHWMPperrMinInterval;
	u16 dot11MeshHWMPnetDiameterTraversalTime;
	u8 dot11MeshHWMPRootMode;
	u16 dot11MeshHWMPRannInterval;
	bool dot11MeshGateAnnouncementProtocol;
	bool dot11MeshForwarding;
	s32 rssi_threshold;
	u16 ht_opmode;
	u32 dot11MeshHWMPactivePathToRootTimeout;
	u16 dot11MeshHWMProotInterval;
	u16 dot11MeshHWMPconfirmationInterval;
	u32 power_mode;
	u16 dot11MeshAwakeWindowDuration;
};

struct mesh_setup {
	chan_def chandef;
	const u8 *mesh_id;
	u8 mesh_id_len;
	u8 sync_method;
	u8 path_sel_proto;
	u8 path_metric;
	const u8 *ie;
	u8 ie_len;
	bool is_authenticated;
	bool is_secure;
	u8 dtim_period;
	u16 beacon_interval;
	int mcast_rate[IEEE80211_NUM_BANDS];
};

/* Interface parameters of add_virtual_intf and change_virtual_intf. */
struct vif_params {
	int use_4addr; /* -1: unchanged */
	u8 macaddr[ETH_ALEN];
};

/* Survey, PMKSA, bit rates, rekeying, external authentication. */
constexpr u32 SURVEY_INFO_NOISE_DBM = 0x1, SURVEY_INFO_IN_USE = 0x2, SURVEY_INFO_CHANNEL_TIME = 0x4,
	      SURVEY_INFO_CHANNEL_TIME_BUSY = 0x8, SURVEY_INFO_CHANNEL_TIME_EXT_BUSY = 0x10,
	      SURVEY_INFO_CHANNEL_TIME_RX = 0x20, SURVEY_INFO_CHANNEL_TIME_TX = 0x40;

struct survey_info {
	ieee80211_channel *channel;
	u64 channel_time;
	u64 channel_time_busy;
	u64 channel_time_ext_busy;
	u64 channel_time_rx;
	u64 channel_time_tx;
	u32 filled;
	s8 noise;
};

constexpr int WLAN_PMKID_LEN = 16;

struct pmksa {
	const u8 *bssid;
	const u8 *pmkid;
};

struct bitrate_mask {
	struct {
		u32 legacy;
		u8 mcs[IEEE80211_HT_MCS_MASK_LEN];
	} control[IEEE80211_NUM_BANDS];
};

struct gtk_rekey_data {
	u8 kek[16];
	u8 kck[16];
	u8 replay_ctr[8];
};

struct external_auth_params {
	u32 action;
	u8 bssid[ETH_ALEN];
	u8 ssid[IEEE80211_MAX_SSID_LEN];
	u8 ssid_len;
	u32 key_mgmt_suite;
	u16 status;
};

/*
 * The driver's operations. Every slot may be null: the feature is then
 * missing and the caller answers -EOPNOTSUPP or falls back (the software
 * SME when connect is null). Called in process context; from vo80211 and
 * the wireless extensions with RTNL and the device's mtx held, from the
 * SME and MLME also with the wdev lock. 0 or a negative errno unless
 * noted. The order is the slot order of the table.
 */
struct cfg80211_ops {
	int (*suspend)(wiphy *wiphy, cfg80211_wowlan *wow); /* wow may be null */
	int (*resume)(wiphy *wiphy);
	void (*set_wakeup)(wiphy *wiphy, bool enabled);
	/* The new interface or an ERR_PTR value. */
	wireless_dev *(*add_virtual_intf)(wiphy *wiphy, const char *name, u32 type, u32 *flags, vif_params *params);
	int (*del_virtual_intf)(wiphy *wiphy, wireless_dev *wdev);
	int (*change_virtual_intf)(wiphy *wiphy, net_device *dev, u32 type, u32 *flags, vif_params *params);
	int (*add_key)(wiphy *wiphy, net_device *dev, u8 key_index, bool pairwise, const u8 *mac_addr,
		       key_params *params);
	/* Reports the key through callback(cookie, params) before returning. */
	int (*get_key)(wiphy *wiphy, net_device *dev, u8 key_index, bool pairwise, const u8 *mac_addr, void *cookie,
		       void (*callback)(void *cookie, key_params *params));
	int (*del_key)(wiphy *wiphy, net_device *dev, u8 key_index, bool pairwise, const u8 *mac_addr);
	int (*set_default_key)(wiphy *wiphy, net_device *dev, u8 key_index, bool unicast, bool multicast);
	int (*set_default_mgmt_key)(wiphy *wiphy, net_device *dev, u8 key_index);
	int (*start_ap)(wiphy *wiphy, net_device *dev, ap_settings *settings);
	int (*change_beacon)(wiphy *wiphy, net_device *dev, beacon_data *info);
	int (*stop_ap)(wiphy *wiphy, net_device *dev);
	int (*add_station)(wiphy *wiphy, net_device *dev, u8 *mac, station_parameters *params);
	int (*del_station)(wiphy *wiphy, net_device *dev, u8 *mac); /* mac null: all */
	int (*change_station)(wiphy *wiphy, net_device *dev, u8 *mac, station_parameters *params);
	int (*get_station)(wiphy *wiphy, net_device *dev, u8 *mac, station_info *sinfo);
	/* -ENOENT past the last station. */
	int (*dump_station)(wiphy *wiphy, net_device *dev, int idx, u8 *mac, station_info *sinfo);
	int (*add_mpath)(wiphy *wiphy, net_device *dev, u8 *dst, u8 *next_hop);
	int (*del_mpath)(wiphy *wiphy, net_device *dev, u8 *dst);
	int (*change_mpath)(wiphy *wiphy, net_device *dev, u8 *dst, u8 *next_hop);
	int (*get_mpath)(wiphy *wiphy, net_device *dev, u8 *dst, u8 *next_hop, mpath_info *pinfo);
	int (*dump_mpath)(wiphy *wiphy, net_device *dev, int idx, u8 *dst, u8 *next_hop, mpath_info *pinfo);
	int (*get_mesh_config)(wiphy *wiphy, net_device *dev, mesh_config *conf);
	int (*update_mesh_config)(wiphy *wiphy, net_device *dev, u32 mask, const mesh_config *nconf);
	int (*join_mesh)(wiphy *wiphy, net_device *dev, const mesh_config *conf, const mesh_setup *setup);
	int (*leave_mesh)(wiphy *wiphy, net_device *dev);
	int (*change_bss)(wiphy *wiphy, net_device *dev, bss_parameters *params);
	int (*set_txq_params)(wiphy *wiphy, net_device *dev, txq_params *params);
	int (*set_mesh_channel)(wiphy *wiphy, net_device *dev, chan_def *chandef);
	int (*set_monitor_channel)(wiphy *wiphy, chan_def *chandef);
	/* 0: the driver owns the request until it calls cfg80211_scan_done. */
	int (*scan)(wiphy *wiphy, scan_request *request);
	int (*auth)(wiphy *wiphy, net_device *dev, auth_request *req);
	int (*assoc)(wiphy *wiphy, net_device *dev, assoc_request *req);
	int (*deauth)(wiphy *wiphy, net_device *dev, deauth_request *req);
	int (*disassoc)(wiphy *wiphy, net_device *dev, disassoc_request *req);
	int (*connect)(wiphy *wiphy, net_device *dev, connect_params *sme);
	int (*disconnect)(wiphy *wiphy, net_device *dev, u16 reason_code);
	int (*join_ibss)(wiphy *wiphy, net_device *dev, ibss_params *params);
	int (*leave_ibss)(wiphy *wiphy, net_device *dev);
	int (*set_mcast_rate)(wiphy *wiphy, net_device *dev, int rate[IEEE80211_NUM_BANDS]);
	int (*set_wiphy_params)(wiphy *wiphy, u32 changed); /* WIPHY_PARAM_* */
	int (*set_tx_power)(wiphy *wiphy, wireless_dev *wdev, u32 type, int mbm); /* vo80211_tx_power_setting */
	int (*get_tx_power)(wiphy *wiphy, wireless_dev *wdev, int *dbm);
	int (*set_wds_peer)(wiphy *wiphy, net_device *dev, const u8 *addr);
	void (*poll_rfkill)(wiphy *wiphy);
	int (*set_bitrate_mask)(wiphy *wiphy, net_device *dev, const u8 *peer, const bitrate_mask *mask);
	/* -ENOENT past the last entry. */
	int (*dump_survey)(wiphy *wiphy, net_device *netdev, int idx, survey_info *info);
	int (*set_pmksa)(wiphy *wiphy, net_device *netdev, pmksa *pmksa);
	int (*del_pmksa)(wiphy *wiphy, net_device *netdev, pmksa *pmksa);
	int (*flush_pmksa)(wiphy *wiphy, net_device *netdev);
	int (*remain_on_channel)(wiphy *wiphy, wireless_dev *wdev, ieee80211_channel *chan, unsigned int duration,
				 u64 *cookie);
	int (*cancel_remain_on_channel)(wiphy *wiphy, wireless_dev *wdev, u64 cookie);
	int (*mgmt_tx)(wiphy *wiphy, wireless_dev *wdev, ieee80211_channel *chan, bool offchan, unsigned int wait,
		       const u8 *buf, size_t len, bool no_cck, bool dont_wait_for_ack, u64 *cookie);
	int (*mgmt_tx_cancel_wait)(wiphy *wiphy, wireless_dev *wdev, u64 cookie);
	int (*set_power_mgmt)(wiphy *wiphy, net_device *dev, bool enabled, int timeout);
	int (*set_cqm_rssi_config)(wiphy *wiphy, net_device *dev, s32 rssi_thold, u32 rssi_hyst);
	int (*set_cqm_txe_config)(wiphy *wiphy, net_device *dev, u32 rate, u32 pkts, u32 intvl);
	void (*mgmt_frame_register)(wiphy *wiphy, wireless_dev *wdev, u16 frame_type, bool reg);
	int (*set_antenna)(wiphy *wiphy, u32 tx_ant, u32 rx_ant);
	int (*get_antenna)(wiphy *wiphy, u32 *tx_ant, u32 *rx_ant);
	int (*set_ringparam)(wiphy *wiphy, u32 tx, u32 rx);
	void (*get_ringparam)(wiphy *wiphy, u32 *tx, u32 *tx_max, u32 *rx, u32 *rx_max);
	int (*sched_scan_start)(wiphy *wiphy, net_device *dev, sched_scan_request *request);
	int (*sched_scan_stop)(wiphy *wiphy, net_device *dev);
	int (*set_rekey_data)(wiphy *wiphy, net_device *dev, gtk_rekey_data *data);
	int (*tdls_mgmt)(wiphy *wiphy, net_device *dev, u8 *peer, u8 action_code, u8 dialog_token, u16 status_code,
			 const u8 *buf, size_t len);
	int (*tdls_oper)(wiphy *wiphy, net_device *dev, u8 *peer, u32 oper);
	int (*probe_client)(wiphy *wiphy, net_device *dev, const u8 *peer, u64 *cookie);
	int (*set_noack_map)(wiphy *wiphy, net_device *dev, u16 noack_map);
	/* A count or a negative errno. */
	int (*get_et_sset_count)(wiphy *wiphy, net_device *dev, int sset);
	void (*get_et_stats)(wiphy *wiphy, net_device *dev, ethtool_stats *stats, u64 *data);
	void (*get_et_strings)(wiphy *wiphy, net_device *dev, u32 sset, u8 *data);
	/* 0 with the interface's channel definition filled, or an error. */
	int (*get_channel)(wiphy *wiphy, wireless_dev *wdev, chan_def *chandef);
	int (*start_p2p_device)(wiphy *wiphy, wireless_dev *wdev);
	void (*stop_p2p_device)(wiphy *wiphy, wireless_dev *wdev);
	int (*set_mac_acl)(wiphy *wiphy, net_device *dev, const mac_acl *params);
	int (*start_radar_detection)(wiphy *wiphy, net_device *dev, chan_def *chandef);
	int (*external_auth)(wiphy *wiphy, net_device *dev, external_auth_params *params);
};
static_assert(sizeof(cfg80211_ops) == 80 * sizeof(void *));

/* set_wiphy_params' changed bits. */
constexpr u32 WIPHY_PARAM_RETRY_SHORT = 0x1, WIPHY_PARAM_RETRY_LONG = 0x2, WIPHY_PARAM_FRAG_THRESHOLD = 0x4,
	      WIPHY_PARAM_RTS_THRESHOLD = 0x8, WIPHY_PARAM_COVERAGE_CLASS = 0x10;

/* ------------------------------------------------------------------------
 * The registry (exported to drivers).
 */

/* A new zero-filled device with sizeof_priv bytes of driver area, named phyN, or null. */
wiphy *wiphy_new(const cfg80211_ops *ops, int sizeof_priv);
/* 0 or a negative errno (-EINVAL for a description that fails a check). */
int wiphy_register(wiphy *wiphy);
/* Waits until no interface is up; the driver has removed its interfaces first. */
void wiphy_unregister(wiphy *wiphy);
void wiphy_free(wiphy *wiphy);
void wiphy_rfkill_set_hw_state(wiphy *wiphy, bool blocked);
void wiphy_rfkill_start_polling(wiphy *wiphy);
void wiphy_rfkill_stop_polling(wiphy *wiphy);
/* Removes an interface without a net device (a P2P device); RTNL held. */
void cfg80211_unregister_wdev(wireless_dev *wdev);


/* ------------------------------------------------------------------------
 * Frame and channel utilities (exported).
 */
extern const unsigned char rfc1042_header[6];
extern const unsigned char bridge_tunnel_header[6];

/* MHz, or 0 for a number the band does not have. */
int ieee80211_channel_to_frequency(int chan, ieee80211_band band);
/* The channel number of a centre frequency, or 0. */
int ieee80211_frequency_to_channel(int freq);
ieee80211_channel *__ieee80211_get_channel(wiphy *wiphy, int freq);
inline ieee80211_channel *ieee80211_get_channel(wiphy *wiphy, int freq) { return __ieee80211_get_channel(wiphy, freq); }
unsigned int ieee80211_hdrlen(u16 fc);
/* 0 for a buffer shorter than its header. */
unsigned int ieee80211_get_hdrlen_from_skb(const skbuff *skb);
unsigned int ieee80211_get_mesh_hdrlen(const ieee80211s_hdr *meshhdr);
/* 0, or -1 for a frame not to be converted. */
int ieee80211_data_to_8023(skbuff *skb, const u8 *addr, u32 iftype);
/* 0, -EINVAL, -EOPNOTSUPP or -ENOMEM. */
int ieee80211_data_from_8023(skbuff *skb, const u8 *addr, u32 iftype, const u8 *bssid, bool qos);
/* Splits an A-MSDU into Ethernet frames appended to list; the buffer is consumed either way. */
void ieee80211_amsdu_to_8023s(skbuff *skb, skbuff_queue *list, const u8 *addr, u32 iftype,
			      unsigned int extra_headroom, bool has_80211_header);
/* 802.1d priority 0-7. */
unsigned int cfg80211_classify8021d(skbuff *skb);
/* 100 kbit/s. */
u32 cfg80211_calculate_bitrate(const rate_info *rate);
const supported_rate *ieee80211_get_response_rate(const supported_band *sband, u32 basic_rates, int bitrate);
/* Marks each band's mandatory rates (and the 2.4 GHz ERP ones); done by registration. */
void ieee80211_set_bitrate_flags(wiphy *wiphy);
/* 0 with *mask set, or -EINVAL. */
int ieee80211_get_ratemask(const supported_band *sband, const u8 *rates, unsigned int n_rates, u32 *mask);
/* Copies attribute attr of the P2P elements into buf (up to bufsize); its length, -EILSEQ or -ENOENT. */
int cfg80211_get_p2p_attr(const u8 *ies, unsigned int len, u8 attr, u8 *buf, unsigned int bufsize);
/* The first element id in ies (the element's id byte), or null; a truncated element is not found. */
const u8 *cfg80211_find_ie(u8 eid, const u8 *ies, int len);
const u8 *cfg80211_find_vendor_ie(unsigned int oui, u8 oui_type, const u8 *ies, int len);
/* In the current element set; call inside an RCU read section. */
const u8 *ieee80211_bss_get_ie(cfg80211_bss *bss, u8 ie);

/* ------------------------------------------------------------------------
 * Channel definitions (exported).
 */
void cfg80211_chandef_create(chan_def *chandef, ieee80211_channel *chan, u32 chan_type);
bool cfg80211_chandef_valid(const chan_def *chandef);
/* The definition that covers both, or null. */
const chan_def *cfg80211_chandef_compatible(const chan_def *chandef1, const chan_def *chandef2);
bool cfg80211_chandef_usable(wiphy *wiphy, const chan_def *chandef, u32 prohibited_flags);
bool cfg80211_reg_can_beacon(wiphy *wiphy, chan_def *chandef);
/* 1 radar needed, 0 not, -EINVAL. */
int cfg80211_chandef_dfs_required(wiphy *wiphy, const chan_def *chandef);

/* ------------------------------------------------------------------------
 * Regulatory (exported).
 */
/* A driver's hint: 0, -EINVAL or -ENOMEM. */
int regulatory_hint(wiphy *wiphy, const char *alpha2);
/* Before registration: applies the driver's own domain to its channels. */
void wiphy_apply_custom_regulatory(wiphy *wiphy, const ieee80211_regdomain *regd);
/* The rule covering a 20 MHz channel at centre_freq (kHz), or an ERR_PTR value (-ERANGE, -EINVAL). */
const reg_rule *freq_reg_info(wiphy *wiphy, u32 center_freq);

/* ------------------------------------------------------------------------
 * Interface types and keys.
 */
bool cfg80211_supported_cipher_suite(wiphy *wiphy, u32 cipher);

/* ------------------------------------------------------------------------
 * Scanning and the BSS table (exported; built with the BSS table).
 */
cfg80211_bss *cfg80211_inform_bss(wiphy *wiphy, ieee80211_channel *channel, const u8 *bssid, u64 tsf,
				  u16 capability, u16 beacon_interval, const u8 *ie, size_t ielen, s32 signal,
				  gfp_t gfp);
cfg80211_bss *cfg80211_inform_bss_frame(wiphy *wiphy, ieee80211_channel *channel, ieee80211_mgmt *mgmt,
					size_t len, s32 signal, gfp_t gfp);
cfg80211_bss *cfg80211_get_bss(wiphy *wiphy, ieee80211_channel *channel, const u8 *bssid, const u8 *ssid,
			       size_t ssid_len, u16 capa_mask, u16 capa_val);
void cfg80211_ref_bss(wiphy *wiphy, cfg80211_bss *bss);
void cfg80211_put_bss(wiphy *wiphy, cfg80211_bss *bss);
void cfg80211_unlink_bss(wiphy *wiphy, cfg80211_bss *bss);
void cfg80211_scan_done(scan_request *request, bool aborted);
void cfg80211_sched_scan_results(wiphy *wiphy);
void cfg80211_sched_scan_stopped(wiphy *wiphy);

/* ------------------------------------------------------------------------
 * MLME reports (exported; built with the MLME).
 */
void cfg80211_send_rx_auth(net_device *dev, const u8 *buf, size_t len);
void cfg80211_send_auth_timeout(net_device *dev, const u8 *addr);
void cfg80211_send_rx_assoc(net_device *dev, cfg80211_bss *bss, const u8 *buf, size_t len);
void cfg80211_send_assoc_timeout(net_device *dev, const u8 *addr);
void cfg80211_send_deauth(net_device *dev, const u8 *buf, size_t len);
void __cfg80211_send_deauth(net_device *dev, const u8 *buf, size_t len);
void cfg80211_send_disassoc(net_device *dev, const u8 *buf, size_t len);
void __cfg80211_send_disassoc(net_device *dev, const u8 *buf, size_t len);
void cfg80211_send_unprot_deauth(net_device *dev, const u8 *buf, size_t len);
void cfg80211_send_unprot_disassoc(net_device *dev, const u8 *buf, size_t len);
void cfg80211_michael_mic_failure(net_device *dev, const u8 *addr, u32 key_type, int key_id, const u8 *tsc,
				  gfp_t gfp);
void cfg80211_ready_on_channel(wireless_dev *wdev, u64 cookie, ieee80211_channel *chan, unsigned int duration,
			       gfp_t gfp);
void cfg80211_remain_on_channel_expired(wireless_dev *wdev, u64 cookie, ieee80211_channel *chan, gfp_t gfp);
void cfg80211_new_sta(net_device *dev, const u8 *mac_addr, station_info *sinfo, gfp_t gfp);
void cfg80211_del_sta(net_device *dev, const u8 *mac_addr, gfp_t gfp);
void cfg80211_conn_failed(net_device *dev, const u8 *mac_addr, u32 reason, gfp_t gfp);
/* true when a registered socket took the frame. */
bool cfg80211_rx_mgmt(wireless_dev *wdev, int freq, int sig_dbm, const u8 *buf, size_t len, gfp_t gfp);
void cfg80211_mgmt_tx_status(wireless_dev *wdev, u64 cookie, const u8 *buf, size_t len, bool ack, gfp_t gfp);
void cfg80211_cqm_rssi_notify(net_device *dev, u32 rssi_event, gfp_t gfp);
void cfg80211_cqm_pktloss_notify(net_device *dev, const u8 *peer, u32 num_packets, gfp_t gfp);
void cfg80211_cqm_txe_notify(net_device *dev, const u8 *peer, u32 num_packets, u32 rate, u32 intvl, gfp_t gfp);
void cfg80211_gtk_rekey_notify(net_device *dev, const u8 *bssid, const u8 *replay_ctr, gfp_t gfp);
void cfg80211_pmksa_candidate_notify(net_device *dev, int index, const u8 *bssid, bool preauth, gfp_t gfp);
void cfg80211_radar_event(wiphy *wiphy, chan_def *chandef, gfp_t gfp);
void cfg80211_cac_event(net_device *netdev, radar_event event, gfp_t gfp);
void cfg80211_probe_status(net_device *dev, const u8 *addr, u64 cookie, bool acked, gfp_t gfp);
void cfg80211_tdls_oper_request(net_device *dev, const u8 *peer, u32 oper, u16 reason_code, gfp_t gfp);
void cfg80211_report_obss_beacon(wiphy *wiphy, const u8 *frame, size_t len, int freq, int sig_dbm);
int cfg80211_external_auth_request(net_device *dev, external_auth_params *params, gfp_t gfp);

/* ------------------------------------------------------------------------
 * Connection reports (exported; built with the SME).
 */
void cfg80211_connect_result(net_device *dev, const u8 *bssid, const u8 *req_ie, size_t req_ie_len,
			     const u8 *resp_ie, size_t resp_ie_len, u16 status, gfp_t gfp);
void cfg80211_roamed(net_device *dev, ieee80211_channel *channel, const u8 *bssid, const u8 *req_ie,
		     size_t req_ie_len, const u8 *resp_ie, size_t resp_ie_len, gfp_t gfp);
void cfg80211_roamed_bss(net_device *dev, cfg80211_bss *bss, const u8 *req_ie, size_t req_ie_len,
			 const u8 *resp_ie, size_t resp_ie_len, gfp_t gfp);
void cfg80211_disconnected(net_device *dev, u16 reason, const u8 *ie, size_t ie_len, gfp_t gfp);

/* ------------------------------------------------------------------------
 * IBSS, mesh and AP reports (exported; built with IBSS, mesh and AP control).
 */
void cfg80211_ibss_joined(net_device *dev, const u8 *bssid, gfp_t gfp);
void cfg80211_notify_new_peer_candidate(net_device *dev, const u8 *macaddr, const u8 *ie, u8 ie_len,
					gfp_t gfp);
void cfg80211_ch_switch_notify(net_device *dev, chan_def *chandef);
bool cfg80211_rx_spurious_frame(net_device *dev, const u8 *addr, gfp_t gfp);
bool cfg80211_rx_unexpected_4addr_frame(net_device *dev, const u8 *addr, gfp_t gfp);
