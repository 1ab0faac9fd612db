/*
 * IEEE 802.11 on the air: frame-control bits, header and management-frame
 * layouts, element identifiers, capability bits, status and reason codes,
 * cipher and key-management suite selectors.
 *
 * Multi-byte fields are little-endian on the air, as both builds are; the
 * records are packed (frames sit at any offset in a buffer), so the
 * compiler reads their fields byte-safely.
 */
#pragma once

#include <qarno/if_ether.h>
#include <qarno/types.h>

/* Frame control (16-bit). */
constexpr u16 IEEE80211_FCTL_VERS = 0x0003, IEEE80211_FCTL_FTYPE = 0x000c, IEEE80211_FCTL_STYPE = 0x00f0,
	      IEEE80211_FCTL_TODS = 0x0100, IEEE80211_FCTL_FROMDS = 0x0200, IEEE80211_FCTL_MOREFRAGS = 0x0400,
	      IEEE80211_FCTL_RETRY = 0x0800, IEEE80211_FCTL_PM = 0x1000, IEEE80211_FCTL_MOREDATA = 0x2000,
	      IEEE80211_FCTL_PROTECTED = 0x4000, IEEE80211_FCTL_ORDER = 0x8000;

constexpr u16 IEEE80211_FTYPE_MGMT = 0x0000, IEEE80211_FTYPE_CTL = 0x0004, IEEE80211_FTYPE_DATA = 0x0008;

/* Management subtypes. */
constexpr u16 IEEE80211_STYPE_ASSOC_REQ = 0x0000, IEEE80211_STYPE_ASSOC_RESP = 0x0010,
	      IEEE80211_STYPE_REASSOC_REQ = 0x0020, IEEE80211_STYPE_REASSOC_RESP = 0x0030,
	      IEEE80211_STYPE_PROBE_REQ = 0x0040, IEEE80211_STYPE_PROBE_RESP = 0x0050,
	      IEEE80211_STYPE_BEACON = 0x0080, IEEE80211_STYPE_ATIM = 0x0090, IEEE80211_STYPE_DISASSOC = 0x00a0,
	      IEEE80211_STYPE_AUTH = 0x00b0, IEEE80211_STYPE_DEAUTH = 0x00c0, IEEE80211_STYPE_ACTION = 0x00d0;
/* Control subtypes. */
constexpr u16 IEEE80211_STYPE_BACK_REQ = 0x0080, IEEE80211_STYPE_BACK = 0x0090, IEEE80211_STYPE_PSPOLL = 0x00a0,
	      IEEE80211_STYPE_RTS = 0x00b0, IEEE80211_STYPE_CTS = 0x00c0, IEEE80211_STYPE_ACK = 0x00d0,
	      IEEE80211_STYPE_CFEND = 0x00e0, IEEE80211_STYPE_CFENDACK = 0x00f0;
/* Data subtypes: bit 0x40 is "no data" (null function), 0x80 QoS. */
constexpr u16 IEEE80211_STYPE_DATA = 0x0000, IEEE80211_STYPE_NULLFUNC = 0x0040, IEEE80211_STYPE_QOS_DATA = 0x0080,
	      IEEE80211_STYPE_QOS_NULLFUNC = 0x00c0;

/* QoS control (16-bit, the two bytes after the addresses of a QoS data frame). */
constexpr u16 IEEE80211_QOS_CTL_TID_MASK = 0x000f, IEEE80211_QOS_CTL_A_MSDU_PRESENT = 0x0080;
constexpr int IEEE80211_QOS_CTL_LEN = 2, IEEE80211_HT_CTL_LEN = 4;

constexpr int IEEE80211_MAX_SSID_LEN = 32, IEEE80211_MAX_MESH_ID_LEN = 32;
constexpr int IEEE80211_MIN_ACTION_SIZE = 25; /* header and category */

/* The three-address header (data frames have a fourth address after seq_ctrl with both DS bits). */
struct ieee80211_hdr {
	u16 frame_control;
	u16 duration_id;
	u8 addr1[ETH_ALEN];
	u8 addr2[ETH_ALEN];
	u8 addr3[ETH_ALEN];
	u16 seq_ctrl;
	u8 addr4[ETH_ALEN];
} __attribute__((packed));
static_assert(sizeof(ieee80211_hdr) == 30 && __builtin_offsetof(ieee80211_hdr, seq_ctrl) == 22);

struct ieee80211_hdr_3addr {
	u16 frame_control;
	u16 duration_id;
	u8 addr1[ETH_ALEN];
	u8 addr2[ETH_ALEN];
	u8 addr3[ETH_ALEN];
	u16 seq_ctrl;
} __attribute__((packed));
static_assert(sizeof(ieee80211_hdr_3addr) == 24);

struct ieee80211_qos_hdr {
	u16 frame_control;
	u16 duration_id;
	u8 addr1[ETH_ALEN];
	u8 addr2[ETH_ALEN];
	u8 addr3[ETH_ALEN];
	u16 seq_ctrl;
	u16 qos_ctrl;
} __attribute__((packed));
static_assert(sizeof(ieee80211_qos_hdr) == 26);

/* Mesh header after the 802.11 header of a mesh data frame; flags bits 0-1 name the extension. */
struct ieee80211s_hdr {
	u8 flags;
	u8 ttl;
	u32 seqnum;
	u8 eaddr1[ETH_ALEN];
	u8 eaddr2[ETH_ALEN];
} __attribute__((packed));
static_assert(sizeof(ieee80211s_hdr) == 18);
constexpr u8 MESH_FLAGS_AE = 0x3, MESH_FLAGS_AE_A4 = 0x1, MESH_FLAGS_AE_A5_A6 = 0x2;

/* Management frames: the 24-byte header, then the body by subtype. */
struct ieee80211_mgmt {
	u16 frame_control;
	u16 duration;
	u8 da[ETH_ALEN];
	u8 sa[ETH_ALEN];
	u8 bssid[ETH_ALEN];
	u16 seq_ctrl;
	union {
		struct {
			u16 auth_alg;
			u16 auth_transaction;
			u16 status_code;
			u8 variable[];
		} __attribute__((packed)) auth;
		struct {
			u16 reason_code;
		} __attribute__((packed)) deauth;
		struct {
			u16 capab_info;
			u16 listen_interval;
			u8 variable[];
		} __attribute__((packed)) assoc_req;
		struct {
			u16 capab_info;
			u16 status_code;
			u16 aid;
			u8 variable[];
		} __attribute__((packed)) assoc_resp, reassoc_resp;
		struct {
			u16 capab_info;
			u16 listen_interval;
			u8 current_ap[ETH_ALEN];
			u8 variable[];
		} __attribute__((packed)) reassoc_req;
		struct {
			u16 reason_code;
		} __attribute__((packed)) disassoc;
		struct {
			u64 timestamp;
			u16 beacon_int;
			u16 capab_info;
			u8 variable[];
		} __attribute__((packed)) beacon, probe_resp;
		struct {
			u8 variable[0];
		} __attribute__((packed)) probe_req;
		struct {
			u8 category;
			u8 variable[];
		} __attribute__((packed)) action;
	} u;
} __attribute__((packed));
static_assert(__builtin_offsetof(ieee80211_mgmt, u) == 24);
static_assert(__builtin_offsetof(ieee80211_mgmt, u.auth.status_code) == 28);
static_assert(__builtin_offsetof(ieee80211_mgmt, u.assoc_resp.status_code) == 26);
static_assert(__builtin_offsetof(ieee80211_mgmt, u.assoc_resp.variable) == 30);
static_assert(__builtin_offsetof(ieee80211_mgmt, u.beacon.variable) == 36);
static_assert(__builtin_offsetof(ieee80211_mgmt, u.reassoc_req.variable) == 34);

/* Element identifiers. */
enum : u8 {
	WLAN_EID_SSID = 0,
	WLAN_EID_SUPP_RATES = 1,
	WLAN_EID_FH_PARAMS = 2,
	WLAN_EID_DS_PARAMS = 3,
	WLAN_EID_CF_PARAMS = 4,
	WLAN_EID_TIM = 5,
	WLAN_EID_IBSS_PARAMS = 6,
	WLAN_EID_COUNTRY = 7,
	WLAN_EID_REQUEST = 10,
	WLAN_EID_CHALLENGE = 16,
	WLAN_EID_PWR_CONSTRAINT = 32,
	WLAN_EID_PWR_CAPABILITY = 33,
	WLAN_EID_TPC_REQUEST = 34,
	WLAN_EID_TPC_REPORT = 35,
	WLAN_EID_SUPPORTED_CHANNELS = 36,
	WLAN_EID_CHANNEL_SWITCH = 37,
	WLAN_EID_MEASURE_REQUEST = 38,
	WLAN_EID_MEASURE_REPORT = 39,
	WLAN_EID_QUIET = 40,
	WLAN_EID_IBSS_DFS = 41,
	WLAN_EID_ERP_INFO = 42,
	WLAN_EID_HT_CAPABILITY = 45,
	WLAN_EID_RSN = 48,
	WLAN_EID_EXT_SUPP_RATES = 50,
	WLAN_EID_MOBILITY_DOMAIN = 54,
	WLAN_EID_FAST_BSS_TRANSITION = 55,
	WLAN_EID_TIMEOUT_INTERVAL = 56,
	WLAN_EID_RIC_DATA = 57,
	WLAN_EID_SUPPORTED_REGULATORY_CLASSES = 59,
	WLAN_EID_HT_OPERATION = 61,
	WLAN_EID_MMIE = 76,
	WLAN_EID_EXT_CAPABILITY = 127,
	WLAN_EID_MESH_CONFIG = 113,
	WLAN_EID_MESH_ID = 114,
	WLAN_EID_PEER_MGMT = 117,
	WLAN_EID_VHT_CAPABILITY = 191,
	WLAN_EID_VHT_OPERATION = 192,
	WLAN_EID_VENDOR_SPECIFIC = 221,
};

/* Capability information (16-bit). */
constexpr u16 WLAN_CAPABILITY_ESS = 0x1, WLAN_CAPABILITY_IBSS = 0x2, WLAN_CAPABILITY_CF_POLLABLE = 0x4,
	      WLAN_CAPABILITY_CF_POLL_REQUEST = 0x8, WLAN_CAPABILITY_PRIVACY = 0x10,
	      WLAN_CAPABILITY_SHORT_PREAMBLE = 0x20, WLAN_CAPABILITY_SPECTRUM_MGMT = 0x100,
	      WLAN_CAPABILITY_SHORT_SLOT_TIME = 0x400;

/* Authentication algorithms on the air. */
constexpr u16 WLAN_AUTH_OPEN = 0, WLAN_AUTH_SHARED_KEY = 1, WLAN_AUTH_FT = 2, WLAN_AUTH_SAE = 3,
	      WLAN_AUTH_LEAP = 128;

/* Status codes (16-bit). */
constexpr u16 WLAN_STATUS_SUCCESS = 0, WLAN_STATUS_UNSPECIFIED_FAILURE = 1,
	      WLAN_STATUS_NOT_SUPPORTED_AUTH_ALG = 13, WLAN_STATUS_UNKNOWN_AUTH_TRANSACTION = 14,
	      WLAN_STATUS_CHALLENGE_FAIL = 15, WLAN_STATUS_AUTH_TIMEOUT = 16,
	      WLAN_STATUS_REJECTED_WITH_SUGGESTED_CHANGES = 39;

/* Reason codes (16-bit). */
constexpr u16 WLAN_REASON_UNSPECIFIED = 1, WLAN_REASON_PREV_AUTH_NOT_VALID = 2,
	      WLAN_REASON_DEAUTH_LEAVING = 3, WLAN_REASON_DISASSOC_DUE_TO_INACTIVITY = 4,
	      WLAN_REASON_DISASSOC_AP_BUSY = 5, WLAN_REASON_CLASS2_FRAME_FROM_NONAUTH_STA = 6,
	      WLAN_REASON_CLASS3_FRAME_FROM_NONASSOC_STA = 7, WLAN_REASON_DISASSOC_STA_HAS_LEFT = 8;

/* Suite selectors: OUI 00-0F-AC shifted left by 8, or'ed with the suite type. */
constexpr u32 WLAN_OUI_IEEE80211 = 0x000fac;
constexpr u32 WLAN_CIPHER_SUITE_USE_GROUP = 0x000fac00, WLAN_CIPHER_SUITE_WEP40 = 0x000fac01,
	      WLAN_CIPHER_SUITE_TKIP = 0x000fac02, WLAN_CIPHER_SUITE_CCMP = 0x000fac04,
	      WLAN_CIPHER_SUITE_WEP104 = 0x000fac05, WLAN_CIPHER_SUITE_AES_CMAC = 0x000fac06;
constexpr u32 WLAN_AKM_SUITE_8021X = 0x000fac01, WLAN_AKM_SUITE_PSK = 0x000fac02,
	      WLAN_AKM_SUITE_SAE = 0x000fac08;
constexpr int WLAN_KEY_LEN_WEP40 = 5, WLAN_KEY_LEN_WEP104 = 13, WLAN_KEY_LEN_CCMP = 16, WLAN_KEY_LEN_TKIP = 32,
	      WLAN_KEY_LEN_AES_CMAC = 16;
constexpr int WLAN_MAX_KEY_LEN = 32;

/* Vendor OUIs and the Wi-Fi Alliance P2P element prefix 50 6F 9A 09. */
constexpr u32 WLAN_OUI_WFA = 0x506f9a, WLAN_OUI_MICROSOFT = 0x0050f2;
constexpr u8 WLAN_OUI_TYPE_WFA_P2P = 9, WLAN_OUI_TYPE_MICROSOFT_WPA = 1;

/* HT capability word bits (16-bit). */
constexpr u16 IEEE80211_HT_CAP_SUP_WIDTH_20_40 = 0x0002, IEEE80211_HT_CAP_SGI_20 = 0x0020,
	      IEEE80211_HT_CAP_SGI_40 = 0x0040, IEEE80211_HT_CAP_40MHZ_INTOLERANT = 0x4000;
/* VHT capability bits: the supported channel widths field. */
constexpr u32 IEEE80211_VHT_CAP_SUPP_CHAN_WIDTH_160MHZ = 0x4, IEEE80211_VHT_CAP_SUPP_CHAN_WIDTH_160_80PLUS80MHZ = 0x8,
	      IEEE80211_VHT_CAP_SUPP_CHAN_WIDTH_MASK = 0xc;

constexpr int IEEE80211_HT_MCS_MASK_LEN = 10;

/* The MCS field of HT capabilities (16 bytes). */
struct ieee80211_mcs_info {
	u8 rx_mask[IEEE80211_HT_MCS_MASK_LEN];
	u16 rx_highest;
	u8 tx_params;
	u8 reserved[3];
} __attribute__((packed));
static_assert(sizeof(ieee80211_mcs_info) == 16);

/* The HT capabilities element body (26 bytes). */
struct ieee80211_ht_cap {
	u16 cap_info;
	u8 ampdu_params_info;
	ieee80211_mcs_info mcs;
	u16 extended_ht_cap_info;
	u32 tx_BF_cap_info;
	u8 antenna_selection_info;
} __attribute__((packed));
static_assert(sizeof(ieee80211_ht_cap) == 26);

/* The VHT MCS field (8 bytes) and the VHT capabilities element body (12 bytes). */
struct ieee80211_vht_mcs_info {
	u16 rx_mcs_map;
	u16 rx_highest;
	u16 tx_mcs_map;
	u16 tx_highest;
} __attribute__((packed));
static_assert(sizeof(ieee80211_vht_mcs_info) == 8);

struct ieee80211_vht_cap {
	u32 vht_cap_info;
	ieee80211_vht_mcs_info supp_mcs;
} __attribute__((packed));
static_assert(sizeof(ieee80211_vht_cap) == 12);

/* Frame-control tests. */
inline bool ieee80211_has_tods(u16 fc) { return fc & IEEE80211_FCTL_TODS; }
inline bool ieee80211_has_fromds(u16 fc) { return fc & IEEE80211_FCTL_FROMDS; }
inline bool ieee80211_has_a4(u16 fc)
{
	return (fc & (IEEE80211_FCTL_TODS | IEEE80211_FCTL_FROMDS)) == (IEEE80211_FCTL_TODS | IEEE80211_FCTL_FROMDS);
}
inline bool ieee80211_has_order(u16 fc) { return fc & IEEE80211_FCTL_ORDER; }
inline bool ieee80211_has_protected(u16 fc) { return fc & IEEE80211_FCTL_PROTECTED; }
inline bool ieee80211_is_mgmt(u16 fc) { return (fc & IEEE80211_FCTL_FTYPE) == IEEE80211_FTYPE_MGMT; }
inline bool ieee80211_is_ctl(u16 fc) { return (fc & IEEE80211_FCTL_FTYPE) == IEEE80211_FTYPE_CTL; }
inline bool ieee80211_is_data(u16 fc) { return (fc & IEEE80211_FCTL_FTYPE) == IEEE80211_FTYPE_DATA; }
/* A data frame of a subtype that carries data (no null-function bit). */
inline bool ieee80211_is_data_present(u16 fc) { return (fc & 0x4c) == IEEE80211_FTYPE_DATA; }
inline bool ieee80211_is_data_qos(u16 fc) { return (fc & 0x8c) == (IEEE80211_FTYPE_DATA | IEEE80211_STYPE_QOS_DATA); }
inline bool ieee80211_is_mgmt_stype(u16 fc, u16 stype)
{
	return (fc & (IEEE80211_FCTL_FTYPE | IEEE80211_FCTL_STYPE)) == (IEEE80211_FTYPE_MGMT | stype);
}
inline bool ieee80211_is_beacon(u16 fc) { return ieee80211_is_mgmt_stype(fc, IEEE80211_STYPE_BEACON); }
inline bool ieee80211_is_probe_resp(u16 fc) { return ieee80211_is_mgmt_stype(fc, IEEE80211_STYPE_PROBE_RESP); }
inline bool ieee80211_is_probe_req(u16 fc) { return ieee80211_is_mgmt_stype(fc, IEEE80211_STYPE_PROBE_REQ); }
inline bool ieee80211_is_auth(u16 fc) { return ieee80211_is_mgmt_stype(fc, IEEE80211_STYPE_AUTH); }
inline bool ieee80211_is_deauth(u16 fc) { return ieee80211_is_mgmt_stype(fc, IEEE80211_STYPE_DEAUTH); }
inline bool ieee80211_is_disassoc(u16 fc) { return ieee80211_is_mgmt_stype(fc, IEEE80211_STYPE_DISASSOC); }
inline bool ieee80211_is_assoc_resp(u16 fc) { return ieee80211_is_mgmt_stype(fc, IEEE80211_STYPE_ASSOC_RESP); }
inline bool ieee80211_is_reassoc_resp(u16 fc) { return ieee80211_is_mgmt_stype(fc, IEEE80211_STYPE_REASSOC_RESP); }
inline bool ieee80211_is_action(u16 fc) { return ieee80211_is_mgmt_stype(fc, IEEE80211_STYPE_ACTION); }

/* The address a frame was sent to and from, by the DS bits. */
inline u8 *ieee80211_get_DA(ieee80211_hdr *hdr)
{
	return ieee80211_has_tods(hdr->frame_control) ? hdr->addr3 : hdr->addr1;
}
inline u8 *ieee80211_get_SA(ieee80211_hdr *hdr)
{
	if (ieee80211_has_a4(hdr->frame_control))
		return hdr->addr4;
	return ieee80211_has_fromds(hdr->frame_control) ? hdr->addr3 : hdr->addr2;
}
