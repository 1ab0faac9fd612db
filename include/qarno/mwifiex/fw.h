/*
 * The host-to-firmware protocol of the mwifiex chips: the host command
 * header and the payloads the core writes, TLVs, the sleep confirm, the
 * event cause word, and the TxPD/RxPD descriptors in front of data frames.
 *
 * Every multi-byte field is little-endian and may sit at any offset, so
 * the records are made of bytes (le_field) and have alignment 1: a record
 * can be laid over any place of a command or response buffer. Lengths and
 * offsets read from these records come from the firmware and are checked
 * by the reader against the bytes it actually holds.
 */
#pragma once

#include <qarno/if_ether.h>
#include <qarno/le_field.h>
#include <qarno/string.h>
#include <qarno/types.h>

using mw_le16 = le_field<u16>;
using mw_le32 = le_field<u32>;
using mw_le64 = le_field<u64>;

/* Command identifiers (responses carry them with bit 15 set). */
enum : u16 {
	MW_CMD_PASSTHROUGH = 0x0000,
	MW_CMD_GET_HW_SPEC = 0x0003,
	MW_CMD_802_11_SCAN = 0x0006,
	MW_CMD_802_11_GET_LOG = 0x000b,
	MW_CMD_MAC_MULTICAST_ADR = 0x0010,
	MW_CMD_802_11_ASSOCIATE = 0x0012,
	MW_CMD_802_11_SNMP_MIB = 0x0016,
	MW_CMD_MAC_REG_ACCESS = 0x0019,
	MW_CMD_BBP_REG_ACCESS = 0x001a,
	MW_CMD_RF_REG_ACCESS = 0x001b,
	MW_CMD_RF_TX_PWR = 0x001e,
	MW_CMD_RF_ANTENNA = 0x0020,
	MW_CMD_802_11_DEAUTHENTICATE = 0x0024,
	MW_CMD_MAC_CONTROL = 0x0028,
	MW_CMD_802_11_AD_HOC_START = 0x002b,
	MW_CMD_802_11_AD_HOC_JOIN = 0x002c,
	MW_CMD_802_11_AD_HOC_STOP = 0x0040,
	MW_CMD_802_11_MAC_ADDRESS = 0x004d,
	MW_CMD_802_11_EEPROM_ACCESS = 0x0059,
	MW_CMD_802_11D_DOMAIN_INFO = 0x005b,
	MW_CMD_802_11_KEY_MATERIAL = 0x005e,
	MW_CMD_802_11_BG_SCAN_QUERY = 0x006c,
	MW_CMD_WMM_GET_STATUS = 0x0071,
	MW_CMD_802_11_SUBSCRIBE_EVENT = 0x0075,
	MW_CMD_802_11_TX_RATE_QUERY = 0x007f,
	MW_CMD_802_11_IBSS_COALESCING_STATUS = 0x0083,
	MW_CMD_VERSION_EXT = 0x0097,
	MW_CMD_RSSI_INFO = 0x00a4,
	MW_CMD_FUNC_INIT = 0x00a9,
	MW_CMD_FUNC_SHUTDOWN = 0x00aa,
	MW_CMD_PMIC_REG_ACCESS = 0x00ad,
	MW_CMD_UAP_SYS_CONFIG = 0x00b0,
	MW_CMD_UAP_BSS_START = 0x00b1,
	MW_CMD_UAP_BSS_STOP = 0x00b2,
	MW_CMD_11N_CFG = 0x00cd,
	MW_CMD_11N_ADDBA_REQ = 0x00ce,
	MW_CMD_11N_ADDBA_RSP = 0x00cf,
	MW_CMD_11N_DELBA = 0x00d0,
	MW_CMD_TXPWR_CFG = 0x00d1,
	MW_CMD_TX_RATE_CFG = 0x00d6,
	MW_CMD_RECONFIGURE_TX_BUFF = 0x00d9,
	MW_CMD_AMSDU_AGGR_CTRL = 0x00df,
	MW_CMD_802_11_PS_MODE_ENH = 0x00e4,
	MW_CMD_802_11_HS_CFG_ENH = 0x00e5,
	MW_CMD_P2P_MODE_CFG = 0x00eb,
	MW_CMD_CAU_REG_ACCESS = 0x00ed,
	MW_CMD_SET_BSS_MODE = 0x00f7,
	MW_CMD_PCIE_DESC_DETAILS = 0x00fa,
	MW_CMD_MGMT_FRAME_REG = 0x010c,
	MW_CMD_REMAIN_ON_CHAN = 0x010d,
};
constexpr u16 MW_CMD_ID_MASK = 0x0fff;   /* bits 12-14 are not part of the identifier */
constexpr u16 MW_CMD_RESP_BIT = 0x8000;  /* set on responses */
constexpr u16 MW_ACT_GET = 0, MW_ACT_SET = 1;

/* Event identifiers (low 16 bits of the event cause word). */
enum : u16 {
	MW_EVT_DUMMY_HOST_WAKEUP_SIGNAL = 0x0001,
	MW_EVT_LINK_LOST = 0x0003,
	MW_EVT_LINK_SENSED = 0x0004,
	MW_EVT_DEAUTHENTICATED = 0x0008,
	MW_EVT_DISASSOCIATED = 0x0009,
	MW_EVT_PS_AWAKE = 0x000a,
	MW_EVT_PS_SLEEP = 0x000b,
	MW_EVT_MIC_ERR_MULTICAST = 0x000d,
	MW_EVT_MIC_ERR_UNICAST = 0x000e,
	MW_EVT_DEEP_SLEEP_AWAKE = 0x0010,
	MW_EVT_ADHOC_BCN_LOST = 0x0011,
	MW_EVT_WMM_STATUS_CHANGE = 0x0017,
	MW_EVT_BG_SCAN_REPORT = 0x0018,
	MW_EVT_RSSI_LOW = 0x0019,
	MW_EVT_RSSI_HIGH = 0x001c,
	MW_EVT_IBSS_COALESCED = 0x001e,
	MW_EVT_UAP_STA_DEAUTH = 0x002c,
	MW_EVT_UAP_STA_ASSOC = 0x002d,
	MW_EVT_UAP_BSS_START = 0x002e,
	MW_EVT_ADDBA = 0x0033,
	MW_EVT_DELBA = 0x0034,
	MW_EVT_BA_STREAM_TIMEOUT = 0x0037,
	MW_EVT_AMSDU_AGGR_CTRL = 0x0042,   /* transmit buffer size */
	MW_EVT_UAP_BSS_IDLE = 0x0043,
	MW_EVT_UAP_BSS_ACTIVE = 0x0044,
	MW_EVT_HS_ACT_REQ = 0x0047,
	MW_EVT_REMAIN_ON_CHAN_EXPIRED = 0x005f,
};
constexpr u32 MW_EVT_ID_MASK = 0xffff;
inline u16 mw_event_id(u32 cause) { return u16(cause & 0xffff); }
inline u8 mw_event_bss_num(u32 cause) { return u8((cause >> 16) & 0xf); }
inline u8 mw_event_bss_type(u32 cause) { return u8(cause >> 24); }

/* TLV types. */
enum : u16 {
	MW_TLV_SSID = 0x0000,
	MW_TLV_RATES = 0x0001,
	MW_TLV_PHY_DS = 0x0003,
	MW_TLV_CF = 0x0004,
	MW_TLV_DOMAIN = 0x0007,
	MW_TLV_HT_CAP = 0x002d,
	MW_TLV_HT_OPER = 0x003d,
	MW_TLV_2040BSS_COEX = 0x0048,
	MW_TLV_EXTCAP = 0x007f,
	MW_TLV_VHT_CAP = 0x00bf,
	MW_TLV_VHT_OPER = 0x00c0,
	MW_TLV_OPMODE_NOTIF = 0x00c7,
	MW_TLV_WMM = 0x00dd,
	MW_TLV_KEY_MATERIAL = 0x0100,
	MW_TLV_CHANLIST = 0x0101,
	MW_TLV_NUMPROBES = 0x0102,
	MW_TLV_RSSI_LOW = 0x0104,
	MW_TLV_PASSTHROUGH = 0x010a,
	MW_TLV_WMMQSTATUS = 0x0110,
	MW_TLV_WILDCARDSSID = 0x0112,
	MW_TLV_TSFTIMESTAMP = 0x0113,
	MW_TLV_RSSI_HIGH = 0x0116,
	MW_TLV_AUTH_TYPE = 0x011f,
	MW_TLV_STA_MAC_ADDR = 0x0120,
	MW_TLV_UAP_CHAN_BAND_CONFIG = 0x012a,
	MW_TLV_UAP_BEACON_PERIOD = 0x012c,
	MW_TLV_UAP_DTIM_PERIOD = 0x012d,
	MW_TLV_UAP_BCAST_SSID = 0x0130,
	MW_TLV_UAP_RTS_THRESHOLD = 0x0133,
	MW_TLV_UAP_AO_TIMER = 0x0139,
	MW_TLV_UAP_WEP_KEY = 0x013b,
	MW_TLV_UAP_WPA_PASSPHRASE = 0x013c,
	MW_TLV_UAP_ENCRY_PROTOCOL = 0x0140,
	MW_TLV_UAP_AKMP = 0x0141,
	MW_TLV_UAP_FRAG_THRESHOLD = 0x0146,
	MW_TLV_RATE_DROP_CONTROL = 0x0152,
	MW_TLV_RATE_SCOPE = 0x0153,
	MW_TLV_POWER_GROUP = 0x0154,
	MW_TLV_UAP_RETRY_LIMIT = 0x015d,
	MW_TLV_WAPI_IE = 0x015e,
	MW_TLV_UAP_MGMT_FRAME = 0x0168,
	MW_TLV_MGMT_IE = 0x0169,
	MW_TLV_AUTO_DS_PARAM = 0x0171,
	MW_TLV_PS_PARAM = 0x0172,
	MW_TLV_UAP_PS_AO_TIMER = 0x017b,
	MW_TLV_PWK_CIPHER = 0x0191,
	MW_TLV_GWK_CIPHER = 0x0192,
};

/* Host command header; size counts the header. */
struct host_cmd {
	mw_le16 command;
	mw_le16 size;
	mw_le16 seq_num; /* bits 0-7 sequence, 8-11 bss_num, 12-15 bss_type */
	mw_le16 result;
};
static_assert(sizeof(host_cmd) == 8 && alignof(host_cmd) == 1);
constexpr unsigned MW_CMD_HDR_SIZE = sizeof(host_cmd);

inline u16 mw_seq_word(u16 seq, u8 bss_num, u8 bss_type)
{
	return u16((seq & 0xff) | (bss_num & 0xf) << 8 | (bss_type & 0xf) << 12);
}
inline u8 mw_seq_bss_num(u16 seq) { return u8((seq >> 8) & 0xf); }
inline u8 mw_seq_bss_type(u16 seq) { return u8((seq >> 12) & 0xf); }

struct mwifiex_tlv_hdr {
	mw_le16 type;
	mw_le16 len; /* of the value */
};
static_assert(sizeof(mwifiex_tlv_hdr) == 4);

/*
 * Appends a TLV at *pos and advances it; returns the bytes written. The
 * callers size their buffers (a command slot's 2048 bytes) before writing.
 */
inline unsigned mwifiex_put_tlv(u8 *&pos, u16 type, const void *val, u16 len)
{
	auto *h = reinterpret_cast<mwifiex_tlv_hdr *>(pos);
	h->type.set(type);
	h->len.set(len);
	if (len)
		memcpy(pos + sizeof(*h), val, len);
	pos += sizeof(*h) + len;
	return sizeof(*h) + len;
}

/* Sleep confirm (built once; the sequence word is rewritten for each use). */
struct mwifiex_sleep_confirm {
	host_cmd hdr;    /* command 0x00E4, size 12 */
	mw_le16 action;  /* 5 */
	mw_le16 resp_ctrl; /* 1: response needed */
};
static_assert(sizeof(mwifiex_sleep_confirm) == 12);
constexpr u16 MW_PS_ACT_SLEEP_CONFIRM = 5;

/* Data-frame descriptors. */
constexpr u16 MW_PKT_TYPE_MGMT = 0xe5, MW_PKT_TYPE_AMSDU = 0xe6, MW_PKT_TYPE_BAR = 0xe7;
constexpr u8 MW_TXPD_NULL_PACKET = 0x01, MW_TXPD_LAST_PACKET = 0x08;

struct txpd {
	u8 bss_type;
	u8 bss_num;
	mw_le16 tx_pkt_length;  /* payload after the TxPD and the alignment bytes */
	mw_le16 tx_pkt_offset;  /* from the TxPD start */
	mw_le16 tx_pkt_type;
	mw_le32 tx_control;
	u8 priority;
	u8 flags;
	u8 pkt_delay_2ms;
	u8 reserved1;
};
static_assert(sizeof(txpd) == 16 && __builtin_offsetof(txpd, tx_control) == 8 &&
	      __builtin_offsetof(txpd, pkt_delay_2ms) == 14);

struct uap_txpd {
	u8 bss_type;
	u8 bss_num;
	mw_le16 tx_pkt_length;
	mw_le16 tx_pkt_offset;
	mw_le16 tx_pkt_type;
	mw_le32 tx_control;
	u8 priority;
	u8 flags;
	u8 pkt_delay_2ms;
	u8 reserved1[5];
};
static_assert(sizeof(uap_txpd) == 20);

/* The micro-AP form shares offsets 0-10; nothing behind the priority is read there. */
struct rxpd {
	u8 bss_type;
	u8 bss_num; /* low 4 bits */
	mw_le16 rx_pkt_length;
	mw_le16 rx_pkt_offset;
	mw_le16 rx_pkt_type;
	mw_le16 seq_num;
	u8 priority;
	u8 rx_rate;
	s8 snr;
	s8 nf;
	u8 ht_info;
	u8 reserved;
};
static_assert(sizeof(rxpd) == 16 && __builtin_offsetof(rxpd, priority) == 10 &&
	      __builtin_offsetof(rxpd, ht_info) == 14);

/* USB: the type word the core writes in front of a command or sleep confirm. */
constexpr u32 MW_USB_TYPE_CMD = 0xf00dface;

/* ---- Payloads (after the 8-byte header) ---- */

/* 0x0003: command size 71; the response is laid out the same. */
struct mwifiex_hw_spec {
	mw_le16 hw_if_version;
	mw_le16 version;
	mw_le16 reserved;
	mw_le16 num_of_mcast_adr;
	u8 permanent_addr[ETH_ALEN];   /* 0x10 from the header start */
	mw_le16 region_code;           /* 0x16 */
	mw_le16 number_of_antenna;     /* 0x18 */
	mw_le32 fw_release_number;     /* 0x1A */
	u8 reserved2[12];
	mw_le32 fw_cap_info;           /* 0x2A */
	mw_le32 dot_11n_dev_cap;       /* 0x2E */
	u8 dev_mcs_support;            /* 0x32 */
	mw_le16 mp_end_port;           /* 0x33 */
	u8 reserved3[10];
	mw_le32 vht_cap_info;          /* 0x3F */
	mw_le32 vht_mcs_support;       /* 0x43 */
};
static_assert(sizeof(mwifiex_hw_spec) == 63 && MW_CMD_HDR_SIZE + __builtin_offsetof(mwifiex_hw_spec, fw_cap_info) == 0x2a &&
	      MW_CMD_HDR_SIZE + __builtin_offsetof(mwifiex_hw_spec, mp_end_port) == 0x33 &&
	      MW_CMD_HDR_SIZE + __builtin_offsetof(mwifiex_hw_spec, vht_mcs_support) == 0x43);

/* 0x00E4 */
constexpr u16 MW_PS_GET = 0x0000, MW_PS_DIS_AUTO = 0x00fe, MW_PS_EN_AUTO = 0x00ff;
constexpr u16 MW_BITMAP_STA_PS = 0x10, MW_BITMAP_AUTO_DS = 0x01;
struct mwifiex_ps_mode_enh {
	mw_le16 action;
	mw_le16 params_bitmap;
	/* TLVs follow */
};
struct mwifiex_ps_param {
	mw_le16 null_pkt_interval;
	mw_le16 multiple_dtims;
	mw_le16 bcn_miss_timeout;
	mw_le16 local_listen_interval;
	mw_le16 adhoc_wake_period;
	mw_le16 mode;
	mw_le16 delay_to_ps;
};
static_assert(sizeof(mwifiex_ps_mode_enh) == 4 && sizeof(mwifiex_ps_param) == 14);

/* 0x00E5 */
constexpr u16 MW_HS_CONFIGURE = 1, MW_HS_ACTIVATE = 2;
constexpr u32 MW_HS_CFG_CANCEL = 0xffffffff;
struct mwifiex_hs_cfg_enh {
	mw_le16 action;
	union {
		mw_le16 resp_ctrl;  /* activate */
		struct {
			mw_le32 conditions;
			u8 gpio;
			u8 gap;
		} cfg;
	};
};
static_assert(sizeof(mwifiex_hs_cfg_enh) == 8);
constexpr unsigned MW_ARP_FILTER_MAX = 68;

/* 0x00CD, 0x00DF, 0x00D9 */
struct mwifiex_11n_cfg_cmd {
	mw_le16 action;
	mw_le16 ht_tx_cap;
	mw_le16 ht_tx_info;
	mw_le16 misc_config; /* only with 802.11ac hardware */
};
struct mwifiex_amsdu_aggr_ctrl_cmd {
	mw_le16 action;
	mw_le16 enable;
	mw_le16 curr_buf_size;
};
struct mwifiex_tx_buf_cmd {
	mw_le16 action;
	mw_le16 buff_size;
	mw_le16 mp_end_port; /* response */
	mw_le16 reserved3;
};
static_assert(sizeof(mwifiex_11n_cfg_cmd) == 8 && sizeof(mwifiex_amsdu_aggr_ctrl_cmd) == 6 &&
	      sizeof(mwifiex_tx_buf_cmd) == 8);

/* 0x00CE / the ADDBA-request event body (14 bytes), 0x00CF (16), 0x00D0 / the DELBA event body (12). */
struct mwifiex_addba_req {
	u8 add_req_result;
	u8 peer_mac_addr[ETH_ALEN];
	u8 dialog_token;
	mw_le16 block_ack_param_set;
	mw_le16 block_ack_tmo;
	mw_le16 ssn;
};
struct mwifiex_addba_rsp {
	u8 add_rsp_result;
	u8 peer_mac_addr[ETH_ALEN];
	u8 dialog_token;
	mw_le16 status_code;
	mw_le16 block_ack_param_set;
	mw_le16 block_ack_tmo;
	mw_le16 ssn;
};
struct mwifiex_delba {
	u8 del_result;
	u8 peer_mac_addr[ETH_ALEN];
	mw_le16 del_ba_param_set; /* TID bits 12-15, initiator bit 11 */
	mw_le16 reason_code;
	u8 reserved;
};
static_assert(sizeof(mwifiex_addba_req) == 14 && sizeof(mwifiex_addba_rsp) == 16 && sizeof(mwifiex_delba) == 12);
/* Block-ack time-out event body. */
struct mwifiex_ba_timeout_event {
	u8 tid;
	u8 peer_mac_addr[ETH_ALEN];
	u8 originator;
};
static_assert(sizeof(mwifiex_ba_timeout_event) == 8);

/* Channel scan parameter (list TLV 0x0101 entries). */
struct mwifiex_chan_scan_param_set {
	u8 radio_type;  /* bits 4-5: secondary-channel offset where used */
	u8 chan_number;
	u8 chan_scan_mode_bitmap; /* bit 0 passive, bit 1 filtered */
	mw_le16 min_scan_time;
	mw_le16 max_scan_time;
};
static_assert(sizeof(mwifiex_chan_scan_param_set) == 7);

/* 0x0012 fixed part, then TLVs. */
struct mwifiex_associate_cmd {
	u8 peer_sta_addr[ETH_ALEN];
	mw_le16 cap_info;
	mw_le16 listen_interval;
	mw_le16 beacon_period;
	u8 dtim_period;
};
static_assert(sizeof(mwifiex_associate_cmd) == 13);
/* The associate response body. */
struct mwifiex_assoc_rsp {
	mw_le16 cap_info;
	mw_le16 status_code;
	mw_le16 a_id;
	/* elements */
};
static_assert(sizeof(mwifiex_assoc_rsp) == 6);

/* 0x002B fixed part (69 bytes), then TLVs. */
struct mwifiex_ad_hoc_start_cmd {
	u8 ssid[32];
	u8 bss_mode;
	mw_le16 beacon_period;
	u8 dtim_period;
	u8 ss_param_set[8];
	u8 phy_param_set[7];
	mw_le16 reserved1;
	mw_le16 cap_info;
	u8 data_rate[14];
};
static_assert(sizeof(mwifiex_ad_hoc_start_cmd) == 69 && __builtin_offsetof(mwifiex_ad_hoc_start_cmd, cap_info) == 53);
/* 0x002C fixed part (93 bytes), then TLVs. */
struct mwifiex_ad_hoc_join_cmd {
	u8 bssid[ETH_ALEN];
	u8 ssid[32];
	u8 bss_mode;
	mw_le16 beacon_period;
	u8 dtim_period;
	u8 time_stamp[8];
	u8 local_time[8];
	u8 phy_param_set[7];
	u8 ss_param_set[8];
	mw_le16 cap_info;
	u8 data_rates[14];
	mw_le32 reserved;
};
static_assert(sizeof(mwifiex_ad_hoc_join_cmd) == 93 && __builtin_offsetof(mwifiex_ad_hoc_join_cmd, cap_info) == 73);

/* Scan response (after the header; the background query has a 32-bit report condition first). */
struct mwifiex_scan_rsp {
	mw_le16 bss_descript_size;
	u8 number_of_sets;
};
static_assert(sizeof(mwifiex_scan_rsp) == 3);

/* Custom management IE entry (list TLV 0x0169 of the micro-AP system configuration, object 1). */
constexpr unsigned MW_CUSTOM_IE_BUF = 256;
struct mwifiex_custom_ie {
	mw_le16 ie_index;          /* 0xffff: automatic */
	mw_le16 mgmt_subtype_mask; /* 0 deletes the slot */
	mw_le16 ie_length;
	u8 ie_buffer[MW_CUSTOM_IE_BUF];
};
static_assert(sizeof(mwifiex_custom_ie) == 6 + MW_CUSTOM_IE_BUF);

/* 0x010D payload. */
struct mwifiex_remain_on_chan {
	mw_le16 action; /* 1 set, 4 remove */
	u8 status;
	u8 reserved;
	u8 band_cfg;    /* band bits 0-1, secondary-channel offset bits 2-3 */
	u8 channel;
	mw_le32 duration; /* ms */
};
static_assert(sizeof(mwifiex_remain_on_chan) == 10);

/* ---- mw-core block end ---- */
