/*
 * The mwifiex core's records and the functions its files share.
 *
 * One `mwifiex_adapter` per chip, made by `mwifiex_add_card` for the bus
 * driver module that found it; three `mwifiex_private` interface records
 * behind it (station, micro-AP, P2P). All traffic with the firmware goes
 * through the adapter's main process (main.cpp), which alone sends
 * commands and data: commands through the 20 slots of cmdevt.cpp, data
 * through the WMM queues of wmm.cpp (drivers/net/wireless/mwifiex/).
 *
 * A bus driver is a module built against this header and fw.h in the
 * module kit: it fills `mwifiex_if_ops`, writes the [B] fields, and
 * calls only the exported functions (kernel/module_exports.cpp).
 *
 * Locks: [I] set at creation; [Q] local interrupts masked (lists, curr_cmd,
 * counters: the system has one processor); [M] the main process only
 * (the running flag excludes a second instance); [R] RTNL; [a] atomic
 * (__atomic builtins); [B] written by the bus driver before it calls the
 * main process.
 */
#pragma once

#include <net/ieee80211.h>
#include <net/sch_generic.h>
#include <net/wireless.h>
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/firmware.h>
#include <qarno/if_ether.h>
#include <qarno/list.h>
#include <qarno/netdevice.h>
#include <qarno/sched.h>
#include <qarno/semaphore.h>
#include <qarno/skbuff.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>

#include <qarno/mwifiex/fw.h>

struct mwifiex_adapter;
struct mwifiex_private;

/* The smaller of a and b, both taken as T. */
template <typename T> constexpr T mwifiex_min(T a, T b) { return a < b ? a : b; }
#define mw_min_t(T, a, b) mwifiex_min<T>(T(a), T(b))

/* Result codes of the core's own functions besides 0 and -1. */
constexpr int MWIFIEX_EINPROGRESS = -150, MWIFIEX_ETIMEDOUT = -145, MWIFIEX_ERESTARTSYS = -512;

/* Bus kinds (`mwifiex_adapter::iface_type`). */
enum : u8 { MWIFIEX_SDIO = 0, MWIFIEX_PCIE = 1, MWIFIEX_USB = 2 };
/* host_to_card types. */
constexpr u8 MWIFIEX_TYPE_DATA = 0, MWIFIEX_TYPE_CMD = 1, MWIFIEX_USB_EP_DATA = 2;
constexpr unsigned INTF_HEADER_LEN = 4; /* the bus's header in front of commands and data (not USB) */

enum : u8 { MWIFIEX_BSS_TYPE_STA = 0, MWIFIEX_BSS_TYPE_UAP = 1, MWIFIEX_BSS_TYPE_P2P = 2, MWIFIEX_BSS_TYPE_ANY = 0xff };
enum : u8 { MWIFIEX_BSS_ROLE_STA = 0, MWIFIEX_BSS_ROLE_UAP = 1, MWIFIEX_BSS_ROLE_ANY = 0xff };
inline u8 GET_BSS_ROLE(const mwifiex_private *priv);

enum : int {
	MWIFIEX_HW_STATUS_READY = 0,
	MWIFIEX_HW_STATUS_INITIALIZING = 1,
	MWIFIEX_HW_STATUS_FW_READY = 2,
	MWIFIEX_HW_STATUS_INIT_DONE = 3,
	MWIFIEX_HW_STATUS_RESET = 4,
	MWIFIEX_HW_STATUS_CLOSING = 5,
	MWIFIEX_HW_STATUS_NOT_READY = 6,
};
enum : u32 { PS_STATE_AWAKE = 0, PS_STATE_PRE_SLEEP = 1, PS_STATE_SLEEP_CFM = 2, PS_STATE_SLEEP = 3 };
enum : u16 { MWIFIEX_802_11_POWER_MODE_CAM = 0, MWIFIEX_802_11_POWER_MODE_PSP = 1 };

/* Band bitmaps. */
enum : u8 { BAND_B = 0x01, BAND_G = 0x02, BAND_A = 0x04, BAND_GN = 0x08, BAND_AN = 0x10, BAND_GAC = 0x20, BAND_AAC = 0x40 };
/* Firmware capability word. */
constexpr u32 FW_MULTI_BANDS_SUPPORT = 0x3f00, FW_CAP_11N = 0x0800, FW_CAP_11AC = 0x6000;

/* Sizes and limits. */
constexpr int MWIFIEX_MAX_BSS_NUM = 3;
constexpr int MWIFIEX_NUM_OF_CMD_BUFFER = 20;
constexpr unsigned MWIFIEX_SIZE_OF_CMD_BUFFER = 2048;
constexpr unsigned MWIFIEX_CMD_INIT_SIZE = 208; /* zeroed before a command's size is fixed */
constexpr unsigned MWIFIEX_UPLD_SIZE = 2312;
constexpr unsigned MAX_EVENT_SIZE = 1024;
constexpr int DBG_CMD_NUM = 5;
constexpr u16 MWIFIEX_TX_DATA_BUF_SIZE_2K = 2048;
constexpr unsigned MWIFIEX_MAX_DATA_LEN = 1514;     /* from the network stack */
constexpr unsigned MWIFIEX_MIN_DATA_HEADER_LEN = 36; /* headroom for TxPD, alignment and bus header */
constexpr int MAX_TX_PENDING = 100, LOW_TX_PENDING = 80;
constexpr int MWIFIEX_BRIDGED_PKTS_THR_HIGH = 1024;
constexpr int MAX_NUM_TID = 8;
constexpr int IEEE80211_NUM_ACS_MW = 4;
constexpr unsigned MWIFIEX_TIMER_10S = 10000; /* command timer, ms */
constexpr unsigned MWIFIEX_SCAN_DELAY_MSEC = 20;
constexpr int MWIFIEX_MAX_SCAN_DELAY_CNT = 50;
constexpr int MWIFIEX_MAX_EMPTY_TX_Q_CNT = 10;
constexpr int MWIFIEX_MAX_TRIPLET_802_11D = 83;
constexpr int MWIFIEX_SUPPORTED_RATES = 14;
constexpr int MWIFIEX_MAX_VSIE_NUM = 8;
constexpr unsigned MWIFIEX_MAX_VSIE_LEN = 256;
constexpr int MAX_MGMT_IE_INDEX = 16;
constexpr unsigned MWIFIEX_ASSOC_RSP_BUF_SIZE = 500;
constexpr unsigned MWIFIEX_IE_BUF_LEN = 256; /* WPA/RSN, WAPI, WPS and generic IE buffers */
constexpr int NUM_WEP_KEYS = 4;
constexpr unsigned WLAN_KEY_LEN_WEP104_MW = 13;
constexpr int MWIFIEX_USER_SCAN_CHAN_MAX = 50;
constexpr int MWIFIEX_MAX_SSID_LIST_LENGTH = 10;
constexpr unsigned MWIFIEX_SCAN_CMD_CFG_SIZE = 512;
constexpr int MWIFIEX_MAX_TX_BASTREAM_SUPPORTED = 2;
constexpr int MWIFIEX_MAX_RX_BASTREAM_SUPPORTED = 16;
constexpr unsigned MWIFIEX_VERSION_STR_LENGTH = 128;
constexpr u16 MWIFIEX_AUTO_IDX_MASK = 0xffff;

/* Packet filter bits. */
constexpr u16 HostCmd_ACT_MAC_RX_ON = 0x0001, HostCmd_ACT_MAC_TX_ON = 0x0002, HostCmd_ACT_MAC_WEP_ENABLE = 0x0008,
	      HostCmd_ACT_MAC_ETHERNETII_ENABLE = 0x0010, HostCmd_ACT_MAC_PROMISCUOUS_ENABLE = 0x0080,
	      HostCmd_ACT_MAC_ALL_MULTICAST_ENABLE = 0x0100, HostCmd_ACT_MAC_ADHOC_G_PROTECTION_ON = 0x2000;

/* ---- Bus operations ---- */

struct mwifiex_fw_image {
	u8 *helper_buf; /* first stage; the core leaves it empty */
	u32 helper_len;
	u8 *fw_buf;
	u32 fw_len;
};

struct mwifiex_tx_param {
	u32 next_pkt_len; /* the next queued frame's length + 16, or 0 */
};

/*
 * The bus driver's table; `mwifiex_add_card` copies it, so the bus
 * driver's copy may be temporary. Slots marked optional may be null.
 * None is called with interrupts masked.
 */
struct mwifiex_if_ops {
	int (*init_interface)(mwifiex_adapter *);          /* optional; failure ends the add */
	void (*cleanup_interface)(mwifiex_adapter *);      /* optional */
	int (*check_fw_status)(mwifiex_adapter *, u32 poll_num); /* optional; 0: the firmware runs; may set winner */
	int (*prog_fw)(mwifiex_adapter *, mwifiex_fw_image *);   /* required */
	int (*register_device)(mwifiex_adapter *);         /* required */
	void (*unregister_device)(mwifiex_adapter *);      /* required */
	int (*enable_interrupts)(mwifiex_adapter *);       /* optional */
	int (*process_interrupt_status)(mwifiex_adapter *); /* optional */
	/* 0 sent, -16 busy, -150 accepted and still the bus's, -1 failure. */
	int (*host_to_card)(mwifiex_adapter *, u8 type, skbuff *skb, mwifiex_tx_param *tx_param); /* required */
	int (*wakeup)(mwifiex_adapter *);                  /* required */
	int (*wakeup_complete)(mwifiex_adapter *);         /* required */
	void (*update_end_port)(mwifiex_adapter *, u16 port); /* optional */
	void (*cleanup_aggr_buffer)(mwifiex_adapter *);    /* optional */
	int (*cmd_response_complete)(mwifiex_adapter *, skbuff *skb); /* required */
	int (*event_complete)(mwifiex_adapter *, skbuff *skb);        /* required */
	int (*data_complete)(mwifiex_adapter *, skbuff *skb); /* optional; without it the core frees */
	int (*init_fw_port)(mwifiex_adapter *);            /* optional */
	int (*download_fw)(mwifiex_adapter *, mwifiex_fw_image *); /* optional; replaces the core's download */
	void (*card_reset)(mwifiex_adapter *);             /* optional; after a command timeout */
	int (*clean_rings)(mwifiex_adapter *);             /* optional */
};
static_assert(sizeof(mwifiex_if_ops) == 20 * sizeof(void *));

/* ---- Per-buffer records in skbuff::cb ---- */

constexpr u8 MWIFIEX_BUF_FLAG_REQUEUED_PKT = 0x01, MWIFIEX_BUF_FLAG_BRIDGED_PKT = 0x02;
/* An A-MSDU the bus refused: its frames were completed when it was built, so it completes as an aggregate. */
constexpr u8 MWIFIEX_BUF_FLAG_AGGR_PKT = 0x04;
struct mwifiex_txinfo {
	int status_code; /* -1 when no TxPD was built */
	u8 flags;
	u8 bss_num;
	u8 bss_type;
};
struct mwifiex_rxinfo {
	u8 bss_num;
	u8 bss_type;
};
static_assert(sizeof(mwifiex_txinfo) <= sizeof(skbuff::cb) && sizeof(mwifiex_rxinfo) <= sizeof(skbuff::cb));
inline mwifiex_txinfo *MWIFIEX_SKB_TXCB(skbuff *skb) { return reinterpret_cast<mwifiex_txinfo *>(skb->cb); }
inline mwifiex_rxinfo *MWIFIEX_SKB_RXCB(skbuff *skb) { return reinterpret_cast<mwifiex_rxinfo *>(skb->cb); }

/* ---- Command slots ---- */

/*
 * A synchronous issuer's wait, kept by the issuer (the scan's by the
 * adapter): the slot it waits on may complete and be reused before it
 * runs, so what the completion tells it is written here.
 */
struct mwifiex_cmd_wait {
	u8 woken;   /* set by the slot's completion */
	int status; /* cmd_wait_q's status when the slot completed */
};

constexpr u32 CMD_F_HOSTCMD = 0x01, CMD_F_CANCELED = 0x02;
struct mwifiex_cmd_node {
	list_head list;         /* [Q] in exactly one of free, pending, scan-pending, or curr_cmd */
	mwifiex_private *priv;
	u32 cmd_oid;            /* the command's sub-selector */
	u32 cmd_flag;           /* CMD_F_* */
	skbuff *cmd_skb;        /* the slot's own buffer while in use */
	skbuff *resp_skb;       /* lent by the bus driver */
	void *data_buf;         /* the issuer's record */
	u32 wait_q_enabled;
	skbuff *skb;            /* the slot's own 2048-byte buffer */
	mwifiex_cmd_wait *condition; /* [Q] the waiter's, from issue until the slot completes; else null */
};

/* Pass-through host command record (caller data of command 0). */
struct mwifiex_ds_misc_cmd {
	u32 len;
	u8 cmd[MWIFIEX_SIZE_OF_CMD_BUFFER];
};

struct mwifiex_wait_queue {
	wait_queue_head wait;
	int status;
};

/* ---- Transmit queues, block-ack streams, reordering ---- */

struct mwifiex_ra_list {
	list_head list;         /* [Q] on the TID's list */
	skbuff_queue skb_head;  /* [Q] */
	u8 ra[ETH_ALEN];
	u32 total_pkt_count;    /* queued bytes */
	u16 is_11n_enabled;
	u16 max_amsdu;
	u16 ba_pkt_count;       /* frames queued since creation: drives block-ack set-up */
	u8 ba_packet_thr;       /* 16..31 */
};

struct mwifiex_tid_tbl {
	list_head ra_list;            /* [Q] mwifiex_ra_list */
	mwifiex_ra_list *ra_list_curr; /* [Q] served last, or null */
};

enum : u8 { WMM_AC_BK = 0, WMM_AC_BE = 1, WMM_AC_VI = 2, WMM_AC_VO = 3 };
struct mwifiex_wmm_ac_status {
	u8 disabled;
	u8 flow_required;
	u8 flow_created;
};

struct mwifiex_wmm_desc {
	mwifiex_tid_tbl tid_tbl_ptr[MAX_NUM_TID];
	u32 packets_out[MAX_NUM_TID];          /* frames sent per TID */
	mwifiex_wmm_ac_status ac_status[IEEE80211_NUM_ACS_MW];
	u8 ac_down_graded_vals[IEEE80211_NUM_ACS_MW];
	u32 drv_pkt_delay_max;
	u8 queue_priority[IEEE80211_NUM_ACS_MW]; /* queue indices, highest first */
	u32 user_pri_pkt_tx_ctrl[MAX_NUM_TID];
	int tx_pkts_queued;                    /* [a] */
	int highest_queued_prio;               /* [a] -1: nothing queued */
};

/* The WMM parameter or information element as kept for a BSS (26 bytes, header included). */
struct mwifiex_wmm_ie {
	u8 element_id;
	u8 len;
	u8 body[24];
};
static_assert(sizeof(mwifiex_wmm_ie) == 26);

struct mwifiex_tid_aggr {
	u8 ampdu_user;
	u8 ampdu_ap;
	u8 amsdu; /* 0xff: not allowed */
};
constexpr u8 BA_STREAM_NOT_ALLOWED = 0xff;

struct mwifiex_add_ba_param {
	u32 tx_win_size;
	u32 rx_win_size;
	u32 timeout;
};

enum : int { BA_SETUP_NONE = 0, BA_SETUP_INPROGRESS = 1, BA_SETUP_COMPLETE = 2 };
struct mwifiex_tx_ba_stream {
	list_head list;  /* [Q] */
	int tid;
	u8 ra[ETH_ALEN];
	int ba_status;
};

struct mwifiex_rx_reorder_table;
struct reorder_tmr_cnxt {
	timer_list timer;
	mwifiex_rx_reorder_table *ptr;
	mwifiex_private *priv;
};
constexpr u8 RXREOR_FORCE_NO_DROP = 0x01;
struct mwifiex_rx_reorder_table {
	list_head list;        /* [Q] */
	int tid;
	u8 ta[ETH_ALEN];
	int start_win;         /* 0..4095 */
	int win_size;
	void **rx_reorder_ptr; /* win_size slots: a frame or null */
	reorder_tmr_cnxt timer_context;
	u8 flags;
};

/* Associated station of a micro-AP. */
struct mwifiex_sta_node {
	list_head list;  /* [Q] */
	u8 mac_addr[ETH_ALEN];
	u8 is_wmm_enabled;
	u8 is_11n_enabled;
	u8 ampdu_sta[MAX_NUM_TID];
	u16 rx_seq[MAX_NUM_TID];
	u16 max_amsdu;
};

/* ---- BSS descriptions and scanning ---- */

/* The configuration core's per-BSS private area (16 bytes). */
struct mwifiex_bss_priv {
	u8 band;
	alignas(8) u64 fw_tsf;
};
static_assert(sizeof(mwifiex_bss_priv) == 16);

/*
 * One BSS as the firmware and the scan code saw it. The element references
 * point into beacon_buf (HT/VHT/coexistence/extended-capability/operating-mode
 * references at the element body, behind its 2-byte header; WPA, RSN, WAPI at
 * the element's first byte), with the offset of the same place in beacon_buf.
 */
struct mwifiex_bss_desc {
	u8 mac_address[ETH_ALEN];
	cfg80211_ssid ssid;
	u32 privacy;
	s32 rssi;
	u32 channel;
	u32 freq;
	u16 beacon_period;
	u8 erp_flags;
	u32 bss_mode;
	u8 supported_rates[MWIFIEX_SUPPORTED_RATES];
	u8 data_rates[MWIFIEX_SUPPORTED_RATES];
	u16 bss_band;
	u64 fw_tsf;
	u64 timestamp;
	u8 phy_param_set[7]; /* FH or DS parameter element as received */
	u8 ss_param_set[8];  /* CF or IBSS parameter element */
	u16 cap_info_bitmap;
	mwifiex_wmm_ie wmm_ie;
	u8 disable_11n;
	u8 *bcn_ht_cap;
	u16 ht_cap_offset;
	u8 *bcn_ht_oper;
	u16 ht_info_offset;
	u8 *bcn_bss_co_2040;
	u16 bss_co_2040_offset;
	u8 *bcn_ext_cap;
	u16 ext_cap_offset;
	u8 *bcn_vht_cap;
	u16 vht_cap_offset;
	u8 *bcn_vht_oper;
	u16 vht_info_offset;
	u8 *oper_mode;
	u16 oper_mode_offset;
	u8 disable_11ac;
	u8 *bcn_wpa_ie;
	u16 wpa_offset;
	u8 *bcn_rsn_ie;
	u16 rsn_offset;
	u8 *bcn_wapi_ie;
	u16 wapi_offset;
	u8 *beacon_buf;      /* owned */
	u32 beacon_buf_size;
};

struct mwifiex_user_scan_chan {
	u8 chan_number;  /* 0 ends the list */
	u8 radio_type;   /* 0 2.4 GHz, 1 5 GHz */
	u8 scan_type;    /* 1 active, 2 passive */
	u8 reserved;
	u32 scan_time;   /* ms; 0: default */
};

struct mwifiex_user_scan {
	u8 bss_mode;     /* 0: the adapter's default */
	u8 num_probes;   /* 0: default */
	u8 reserved;
	u8 specific_bssid[ETH_ALEN];
	cfg80211_ssid *ssid_list;
	u8 num_ssids;
	mwifiex_user_scan_chan chan_list[MWIFIEX_USER_SCAN_CHAN_MAX];
};

/* One zeroed 512-byte allocation. */
struct mwifiex_scan_cmd_cfg {
	u8 bss_mode;
	u8 specific_bssid[ETH_ALEN];
	u32 tlv_buf_len;
	u8 tlv_buf[];
};


/* Vendor IEs an interface adds to scan, association or ad-hoc commands. */
constexpr u16 MWIFIEX_VSIE_MASK_CLEAR = 0, MWIFIEX_VSIE_MASK_SCAN = 0x01, MWIFIEX_VSIE_MASK_ASSOC = 0x02,
	      MWIFIEX_VSIE_MASK_ADHOC = 0x04;
struct mwifiex_vendor_ie {
	u16 mask;
	u16 flag;
	u8 ie[MWIFIEX_MAX_VSIE_LEN];
};

/* Channel record of a lookup. */
struct mwifiex_chan_freq_power {
	u16 channel;
	u32 freq;
	u16 max_tx_power;
};

/* ---- Caller records of commands ---- */

struct mwifiex_ds_encrypt_key {
	u32 key_disable;
	u32 key_index;     /* 0x40000000: unicast key */
	u32 key_len;
	u8 key_material[32];
	u8 mac_addr[ETH_ALEN];
	u32 is_wapi_key;
	u8 pn[16];
	u8 is_igtk_key;
};
using mwifiex_encrypt_key = mwifiex_ds_encrypt_key;
constexpr u32 MWIFIEX_KEY_INDEX_UNICAST = 0x40000000;

constexpr u32 MWIFIEX_MULTICAST_MODE_NONE = 0, MWIFIEX_PROMISC_MODE = 1, MWIFIEX_MULTICAST_MODE = 2,
	      MWIFIEX_ALL_MULTI_MODE = 4;
constexpr int MWIFIEX_MAX_MULTICAST_LIST_SIZE = 32;
struct mwifiex_multicast_list {
	u32 mode;
	u32 num_multicast_addr;
	u8 mac_list[MWIFIEX_MAX_MULTICAST_LIST_SIZE][ETH_ALEN];
};

struct mwifiex_ds_reg_rw {
	u32 type;    /* 1 MAC, 2 baseband, 3 RF, 4 PMIC, 5 CAU */
	u32 offset;
	u32 value;
};

constexpr unsigned MAX_EEPROM_DATA = 256;
struct mwifiex_ds_read_eeprom {
	u16 offset;
	u16 byte_count;
	u8 value[MAX_EEPROM_DATA];
};

struct mwifiex_ds_ant_cfg {
	u32 tx_ant;
	u32 rx_ant;
};

struct mwifiex_ds_11n_tx_cfg {
	u16 tx_htcap;
	u16 tx_htinfo;
	u16 misc_config;
};

struct mwifiex_ds_auto_ds {
	u16 auto_ds;
	u16 idle_time;
};

struct mwifiex_hs_config_param {
	u32 conditions; /* 0xffffffff: cancelled */
	u8 gpio;
	u8 gap;
};

/* Subscribe-event record (8 bytes). */
constexpr u16 BITMASK_BCN_RSSI_LOW = 0x0001, BITMASK_BCN_RSSI_HIGH = 0x0010;
constexpr u16 HostCmd_ACT_BITWISE_SET = 2, HostCmd_ACT_BITWISE_CLR = 3;
struct subsc_evt_cfg {
	u8 abs_value;
	u8 evt_freq;
};
struct mwifiex_ds_misc_subsc_evt {
	u16 action;
	u16 events;
	subsc_evt_cfg bcn_l_rssi_cfg;
	subsc_evt_cfg bcn_h_rssi_cfg;
};
static_assert(sizeof(mwifiex_ds_misc_subsc_evt) == 8);

struct mwifiex_ver_ext {
	u8 version_str_sel;
	char version_str[MWIFIEX_VERSION_STR_LENGTH];
};
static_assert(sizeof(mwifiex_ver_ext) == 129);

struct mwifiex_ds_get_stats {
	u32 mcast_tx_frame, failed, retry, multi_retry, frame_dup, rts_success, rts_failure, ack_failure,
		rx_frag, mcast_rx_frame, fcs_error, tx_frame, reserved, wep_icv_error[4];
};
static_assert(sizeof(mwifiex_ds_get_stats) == 17 * 4);

/* Transmit-power command payload (0x00D1) and its power groups (TLV 0x0154). */
struct mwifiex_txpwr_cfg {
	mw_le16 action;
	mw_le16 cfg_index;
	mw_le32 mode; /* 0 automatic, 1 fixed */
};
struct mwifiex_power_group {
	u8 modulation_class;
	u8 first_rate_code;
	u8 last_rate_code;
	s8 power_step;
	s8 power_min;
	s8 power_max;
	u8 ht_bandwidth;
	u8 reserved;
};
static_assert(sizeof(mwifiex_txpwr_cfg) == 8 && sizeof(mwifiex_power_group) == 8);

struct mwifiex_power_cfg {
	u32 is_power_auto;
	u32 power_level; /* dBm */
};

/*
 * What a PCIe bus driver's card record starts with: the bus addresses the
 * descriptor-details command hands the firmware.
 */
struct mwifiex_pcie_card_desc {
	u32 txbd_ring_pbase;
	u32 rxbd_ring_pbase;
	u32 evtbd_ring_pbase;
	u32 sleep_cookie_pbase; /* 0: none */
};
constexpr u32 MWIFIEX_MAX_TXRX_BD = 32, MWIFIEX_MAX_EVT_BD = 4;

/* SNMP MIB objects. */
constexpr u32 DTIM_PERIOD_I = 3, RTS_THRESH_I = 5, FRAG_THRESH_I = 8, DOT11D_I = 9;

/* BSS summary. */
struct mwifiex_bss_summary {
	u32 bss_mode;
	cfg80211_ssid ssid;
	u32 bss_chan;
	u8 country_code[3];
	u32 media_connected;
	u32 max_power_level;
	u32 min_power_level;
	u32 adhoc_state;
	s32 bcn_nf_last;
	u32 wep_status;
	u32 is_hs_configured;
	u32 is_deep_sleep;
	u8 bssid[ETH_ALEN];
};

/* Debug snapshot. */
struct mwifiex_ds_tx_ba_stream_tbl {
	u16 tid;
	u8 ra[ETH_ALEN];
};
struct mwifiex_ds_rx_reorder_tbl {
	u16 tid;
	u8 ta[ETH_ALEN];
	u32 start_win;
	u32 win_size;
	u32 buffer[64];
};
static_assert(sizeof(mwifiex_ds_rx_reorder_tbl) == 272);

struct mwifiex_debug_info {
	u32 packets_out[MAX_NUM_TID];
	u32 tx_buf_size;
	u32 curr_tx_buf_size;
	u32 tx_tbl_num;
	mwifiex_ds_tx_ba_stream_tbl tx_tbl[MWIFIEX_MAX_TX_BASTREAM_SUPPORTED];
	u32 rx_tbl_num;
	mwifiex_ds_rx_reorder_tbl rx_tbl[MWIFIEX_MAX_RX_BASTREAM_SUPPORTED];
	u16 ps_mode;
	u32 ps_state;
	u8 is_deep_sleep;
	u8 pm_wakeup_card_req;
	u32 pm_wakeup_fw_try;
	u8 is_hs_configured;
	u8 hs_activated;
	u32 num_cmd_host_to_card_failure;
	u32 num_cmd_sleep_cfm_host_to_card_failure;
	u32 num_tx_host_to_card_failure;
	u32 num_event_deauth;
	u32 num_event_disassoc;
	u32 num_event_link_lost;
	u32 num_cmd_deauth;
	u32 num_cmd_assoc_success;
	u32 num_cmd_assoc_failure;
	u32 num_tx_timeout;
	u32 num_cmd_timeout;
	u16 timeout_cmd_id;
	u16 timeout_cmd_act;
	u16 last_cmd_id[DBG_CMD_NUM];
	u16 last_cmd_act[DBG_CMD_NUM];
	u16 last_cmd_index;
	u16 last_cmd_resp_id[DBG_CMD_NUM];
	u16 last_cmd_resp_index;
	u16 last_event[DBG_CMD_NUM];
	u16 last_event_index;
	u8 data_sent;
	u8 cmd_sent;
	u8 cmd_resp_received;
};

/* ---- Micro-AP BSS configuration ---- */

constexpr u8 BAND_CONFIG_BG = 0, BAND_CONFIG_A = 1;
constexpr u16 PROTOCOL_NO_SECURITY = 0x01, PROTOCOL_STATIC_WEP = 0x02, PROTOCOL_WPA = 0x08, PROTOCOL_WPA2 = 0x20,
	      PROTOCOL_WPA2_MIXED = 0x28, PROTOCOL_EAP = 0x40;
constexpr u16 KEY_MGMT_EAP = 0x01, KEY_MGMT_PSK = 0x02, KEY_MGMT_NONE = 0x04;
constexpr u8 CIPHER_TKIP = 0x04, CIPHER_AES_CCMP = 0x08;
constexpr u16 MWIFIEX_AUTH_MODE_OPEN = 0, MWIFIEX_AUTH_MODE_SHARED = 1, MWIFIEX_AUTH_MODE_NETWORK_EAP = 0x80,
	      MWIFIEX_AUTH_MODE_AUTO = 0xff;
constexpr unsigned MWIFIEX_WPA_PASSHPHRASE_LEN = 64;

struct mwifiex_uap_ssid {
	u32 ssid_len;
	u8 ssid[IEEE80211_MAX_SSID_LEN];
};
struct mwifiex_uap_wpa_param {
	u8 pairwise_cipher_wpa;
	u8 pairwise_cipher_wpa2;
	u8 group_cipher;
	u32 length;
	u8 passphrase[MWIFIEX_WPA_PASSHPHRASE_LEN];
};
struct mwifiex_uap_wep_key {
	u8 key_index;
	u8 is_default;
	u16 length;
	u8 key[WLAN_KEY_LEN_WEP104_MW];
};
static_assert(sizeof(mwifiex_uap_wep_key) == 18);
/* WMM information of the BSS configuration: OUI and type, subtype, version, QoS info, reserved, AC parameters. */
struct mwifiex_types_wmm_info {
	u8 oui[4];
	u8 subtype;
	u8 version;
	u8 qos_info;
	u8 reserved;
	u8 ac_params[16];
};
static_assert(sizeof(mwifiex_types_wmm_info) == 24);

struct mwifiex_uap_bss_param {
	u8 channel;
	u8 band_cfg;
	u16 rts_threshold;
	u16 frag_threshold;
	u8 retry_limit;
	mwifiex_uap_ssid ssid;
	u8 bcast_ssid_ctl;
	u8 radio_ctl;
	u8 dtim_period;
	u16 beacon_period;
	u16 auth_mode;
	u16 protocol;
	u16 key_mgmt;
	u16 key_mgmt_operation;
	mwifiex_uap_wpa_param wpa_cfg;
	mwifiex_uap_wep_key wep_cfg[NUM_WEP_KEYS];
	ieee80211_ht_cap ht_cap;
	u8 rates[MWIFIEX_SUPPORTED_RATES];
	u32 sta_ao_timer;
	u32 ps_sta_ao_timer;
	u8 qos_info;
	mwifiex_types_wmm_info wmm_info;
};

/* Custom-IE list as the caller of the system configuration (object 1) hands it. */
struct mwifiex_ie_list {
	u16 type;
	u16 len;   /* of the entries */
	mwifiex_custom_ie ie_list[MAX_MGMT_IE_INDEX];
};
constexpr u32 UAP_BSS_PARAMS_I = 0, UAP_CUSTOM_IE_I = 1;

/* ---- Interface record ---- */

struct mwifiex_wep_key {
	u32 length; /* left 0 */
	u32 key_index;
	u32 key_length;
	u8 key_material[16];
};

struct mwifiex_802_11_security {
	u8 wpa_enabled;
	u8 wpa2_enabled;
	u8 wapi_enabled;
	u8 wapi_key_on;
	u8 wep_enabled;
	u32 authentication_mode; /* 802.11 authentication algorithm */
	u8 is_authtype_auto;
	u32 encryption_mode;     /* cipher-suite selector */
};

struct mwifiex_current_bss_params {
	mwifiex_bss_desc bss_descriptor;
	u8 wmm_enabled;
	u8 wmm_uapsd_enabled;
	u8 band;
	u32 num_of_rates;
	u8 data_rates[MWIFIEX_SUPPORTED_RATES];
};

/* The ad-hoc AES key as last installed (a key-material body). */
struct mwifiex_aes_key_store {
	u16 action;
	u16 type;
	u16 len;
	u16 key_type_id;
	u16 key_info;
	u16 key_len;
	u8 key[50];
};
static_assert(sizeof(mwifiex_aes_key_store) == 62);

struct mwifiex_roc_cfg {
	u64 cookie;
	ieee80211_channel chan;
};

enum : u8 { ADHOC_IDLE = 0, ADHOC_STARTED = 1, ADHOC_JOINED = 2, ADHOC_COALESCED = 3 };
enum : u8 { RSSI_STATE_NONE = 0, RSSI_LOW_RECVD = 1, RSSI_HIGH_RECVD = 2 };

struct mwifiex_private {
	mwifiex_adapter *adapter;   /* [I] */
	u8 bss_type;                /* [I] */
	u8 bss_role;                /* bit 0: micro-AP */
	u8 bss_priority;
	u8 bss_num;                 /* [I] */
	u8 bss_started;
	u8 frame_type;
	u8 curr_addr[ETH_ALEN];     /* all 0xff until the firmware's address is taken */
	u8 media_connected;
	u32 num_tx_timeout;
	u8 tx_timeout_cnt;
	net_device *netdev;
	net_device_stats stats;
	u16 curr_pkt_filter;
	u32 bss_mode;               /* vo80211 interface type: 1 ad-hoc, 2 station, 3 AP, 8 P2P client */
	u32 pkt_tx_ctrl;
	u16 tx_power_level;
	u16 max_tx_power_level;
	u16 min_tx_power_level;
	u8 tx_rate;
	u8 tx_htinfo;
	u8 rxpd_htinfo;
	u8 rxpd_rate;
	u16 rate_bitmap[10];        /* HR/DSSS, OFDM, eight HT MCS words */
	u32 data_rate;
	u8 is_data_rate_auto;
	u16 bcn_avg_factor;
	u16 data_avg_factor;
	s16 data_rssi_last, data_nf_last, data_rssi_avg, data_nf_avg;
	s16 bcn_rssi_last, bcn_nf_last, bcn_rssi_avg, bcn_nf_avg;
	mwifiex_bss_desc *attempted_bss_desc;
	cfg80211_ssid prev_ssid;
	u8 prev_bssid[ETH_ALEN];
	mwifiex_current_bss_params curr_bss_params;
	u16 beacon_period;
	u8 dtim_period;
	u16 listen_interval;
	u16 atim_window;
	u8 adhoc_channel;
	u8 adhoc_is_link_sensed;
	u8 adhoc_state;
	u8 erp_flags;
	mwifiex_802_11_security sec_info;
	mwifiex_wep_key wep_key[NUM_WEP_KEYS];
	u16 wep_key_curr_index;
	u8 wpa_ie[MWIFIEX_IE_BUF_LEN];
	u8 wpa_ie_len;
	u8 wpa_is_gtk_set;
	mwifiex_aes_key_store aes_key;
	u8 wapi_ie[MWIFIEX_IE_BUF_LEN];
	u8 wapi_ie_len;
	u8 *wps_ie;                 /* MWIFIEX_IE_BUF_LEN bytes when allocated */
	u8 wps_ie_len;
	u8 wps_session;             /* a WPS exchange is active */
	u8 gen_ie_buf[MWIFIEX_IE_BUF_LEN];
	u8 gen_ie_buf_len;
	mwifiex_vendor_ie vs_ie[MWIFIEX_MAX_VSIE_NUM];
	u8 assoc_rsp_buf[MWIFIEX_ASSOC_RSP_BUF_SIZE];
	u32 assoc_rsp_size;
	mwifiex_wmm_desc wmm;
	int wmm_tx_pending[IEEE80211_NUM_ACS_MW]; /* [a] per transmit queue */
	u8 wmm_required;
	u8 wmm_enabled;
	u8 wmm_qosinfo;
	list_head sta_list;             /* [Q] mwifiex_sta_node */
	list_head tx_ba_stream_tbl_ptr; /* [Q] mwifiex_tx_ba_stream */
	list_head rx_reorder_tbl_ptr;   /* [Q] mwifiex_rx_reorder_table */
	mwifiex_tid_aggr aggr_prio_tbl[MAX_NUM_TID];
	mwifiex_add_ba_param add_ba_param;
	u16 rx_seq[MAX_NUM_TID];        /* 0xffff: none */
	wireless_dev *wdev;
	u8 cfg_bssid[ETH_ALEN];         /* BSSID of the last connection */
	u8 subsc_evt_rssi_state;
	s32 cqm_rssi_thold;
	u32 cqm_rssi_hyst;
	u8 ap_11n_enabled;
	mwifiex_roc_cfg roc_cfg;
	::scan_request *scan_request;
	mwifiex_user_scan *user_scan_cfg;
	u8 report_scan_result;
	u8 scan_block;
	timer_list scan_delay_timer;
	u32 mgmt_frame_mask;
	mwifiex_custom_ie mgmt_ie[MAX_MGMT_IE_INDEX];
	u16 beacon_idx, proberesp_idx, assocresp_idx, rsn_idx;
	u8 *curr_bcn_buf;               /* saved beacon of the current BSS */
	u32 curr_bcn_size;
	char version_str[MWIFIEX_VERSION_STR_LENGTH];
	mwifiex_chan_freq_power cfp;
	semaphore async_sem;            /* serialises requests */
	u8 nick_name[16];
};

struct mwifiex_bss_prio_node {
	list_head list;
	mwifiex_private *priv;
};
struct mwifiex_bss_prio_tbl {
	list_head bss_prio_head;            /* [Q] */
	mwifiex_bss_prio_node *bss_prio_cur; /* [Q] null: none */
};

struct mwifiex_802_11d_domain_reg {
	u8 country_code[3];
	u8 no_of_triplet;
	struct {
		u8 first_channel;
		u8 no_of_channels;
		u8 max_tx_power;
	} triplet[MWIFIEX_MAX_TRIPLET_802_11D];
};

struct mwifiex_dbg {
	u32 num_cmd_host_to_card_failure;
	u32 num_cmd_sleep_cfm_host_to_card_failure;
	u32 num_tx_host_to_card_failure;
	u32 num_event_deauth;
	u32 num_event_disassoc;
	u32 num_event_link_lost;
	u32 num_cmd_deauth;
	u32 num_cmd_assoc_success;
	u32 num_cmd_assoc_failure;
	u32 num_tx_timeout;
	u32 num_cmd_timeout;
	u16 timeout_cmd_id;
	u16 timeout_cmd_act;
	u16 last_cmd_id[DBG_CMD_NUM];
	u16 last_cmd_act[DBG_CMD_NUM];
	u16 last_cmd_index;
	u16 last_cmd_resp_id[DBG_CMD_NUM];
	u16 last_cmd_resp_index;
	u16 last_event[DBG_CMD_NUM];
	u16 last_event_index;
};

struct mwifiex_sleep_params {
	u16 sp_error;
	u16 sp_offset;
	u16 sp_stable_time;
	u8 sp_cal_control;
	u8 sp_ext_sleep_clk;
	u16 sp_reserved;
};
static_assert(sizeof(mwifiex_sleep_params) == 10);
struct mwifiex_sleep_period {
	u16 period;
	u16 reserved;
};

struct mwifiex_adapter {
	/* Identity and bus. */
	u8 iface_type;                      /* [I] */
	mwifiex_private *priv[MWIFIEX_MAX_BSS_NUM];
	u8 priv_num;
	const ::firmware *firmware;
	char fw_name[32];                   /* filled by the bus driver */
	int winner;                         /* set by check_fw_status */
	device *dev;                        /* the bus device */
	::wiphy *wiphy;
	u8 surprise_removed;
	u32 fw_release_number;
	u16 init_wait_q_woken;
	wait_queue_head init_wait_q;
	void *card;                         /* [I] the bus driver's */
	mwifiex_if_ops if_ops;              /* [I] */
	int rx_pending;                     /* [a] */
	int tx_pending;                     /* [a] */
	int cmd_pending;                    /* [a] */
	::workqueue *workqueue;
	work_item main_work;
	mwifiex_bss_prio_tbl bss_prio_tbl[MWIFIEX_MAX_BSS_NUM];
	/* Main process. */
	int mwifiex_processing;             /* [Q] the running flag */
	u16 tx_buf_size;
	u16 curr_tx_buf_size;
	int hw_status;
	u16 number_of_antenna;
	u32 fw_cap_info;
	u8 int_status;                      /* [B] */
	u32 event_cause;                    /* [B] */
	skbuff *event_skb;                  /* [B] the cause word (4 bytes), then the body */
	u8 upld_buf[MWIFIEX_UPLD_SIZE];     /* [B] */
	u8 data_sent;
	u8 cmd_sent;
	u8 cmd_resp_received;               /* [B] */
	u8 event_received;                  /* [B] */
	u8 data_received;                   /* [B] */
	/* Command machinery. */
	u16 seq_num;
	mwifiex_cmd_node *cmd_pool;         /* MWIFIEX_NUM_OF_CMD_BUFFER */
	mwifiex_cmd_node *curr_cmd;         /* [Q] */
	u32 num_cmd_timeout;                /* consecutive */
	u16 last_init_cmd;
	timer_list cmd_timer;
	list_head cmd_free_q;               /* [Q] */
	list_head cmd_pending_q;            /* [Q] */
	list_head scan_pending_q;           /* [Q] */
	skbuff_queue usb_rx_data_q;         /* [Q] */
	u32 scan_processing;
	/* Regulatory. */
	u16 region_code;
	mwifiex_802_11d_domain_reg domain_reg;
	char country_code[3];               /* mw-cfg: the regulatory notifier's country, then a blank */
	/* Scan defaults. */
	u16 scan_probes;
	u32 scan_mode;
	u16 specific_scan_time;
	u16 active_scan_time;
	u16 passive_scan_time;
	mwifiex_chan_scan_param_set *scan_channels; /* of the scan command in flight */
	/* Bands. */
	u8 fw_bands;
	u8 adhoc_start_band;
	u8 config_bands;
	/* Power save. */
	u8 tx_lock_flag;
	mwifiex_sleep_params sleep_params;
	mwifiex_sleep_period sleep_period;
	u16 ps_mode;
	u32 ps_state;
	u8 need_to_wakeup;
	u16 multiple_dtim;
	u16 local_listen_interval;
	u16 null_pkt_interval;
	skbuff *sleep_cfm;
	u16 bcn_miss_time_out;
	u16 adhoc_awake_period;
	u8 is_deep_sleep;
	u8 delay_null_pkt;
	u16 delay_to_ps;
	u16 enhanced_ps_mode;
	u8 pm_wakeup_card_req;
	u16 gen_null_pkt;
	u16 pps_uapsd_mode;
	u32 pm_wakeup_fw_try;
	/* Host sleep. */
	u8 is_hs_configured;
	mwifiex_hs_config_param hs_cfg;
	u8 hs_activated;
	u16 hs_activate_wait_q_woken;
	wait_queue_head hs_activate_wait_q;
	u8 is_suspended;
	u8 event_body[MAX_EVENT_SIZE];      /* [B] the body's first bytes; the length is event_skb->len - 4 */
	/* Capabilities. */
	u32 hw_dot_11n_dev_cap;
	u8 hw_dev_mcs_support;
	u8 adhoc_11n_enabled;
	u8 sec_chan_offset;
	mwifiex_dbg dbg;
	u8 arp_filter[MW_ARP_FILTER_MAX];
	u32 arp_filter_size;
	/* Synchronous commands. */
	u16 cmd_wait_q_required;
	mwifiex_wait_queue cmd_wait_q;
	mwifiex_cmd_wait scan_wait; /* the internal scan's wait */
	completion fw_load;
	u16 max_mgmt_ie_index;
	u8 scan_delay_cnt;
	u8 empty_tx_q_cnt;
	/* 802.11ac. */
	u32 is_hw_11ac_capable;
	u32 hw_dot_11ac_dev_cap;
	u32 hw_dot_11ac_mcs_support;
	u32 usr_dot_11ac_dev_cap_bg;
	u32 usr_dot_11ac_dev_cap_a;
	u32 usr_dot_11ac_mcs_support;
	int rx_pkts_queued_while_scan;      /* [a] the transmit-received flag while a scan is delayed */
	int pending_bridged_pkts;           /* [a] */
	u8 bus_unregistered;                /* unregister_device was called */
};

/* ---- Interface lookups ---- */

inline u8 GET_BSS_ROLE(const mwifiex_private *priv) { return priv->bss_role & 1; }

/* First interface with that number and type, else the first present ("any"). */
mwifiex_private *mwifiex_get_priv_by_id(mwifiex_adapter *adapter, u8 bss_num, u8 bss_type);
/* First present interface of that role; MWIFIEX_BSS_ROLE_ANY takes the first present. */
mwifiex_private *mwifiex_get_priv(mwifiex_adapter *adapter, u8 bss_role);
inline mwifiex_private *mwifiex_netdev_get_priv(net_device *dev)
{
	return *static_cast<mwifiex_private **>(netdev_priv(dev));
}
inline mwifiex_adapter *mwifiex_wiphy_adapter(::wiphy *wiphy) { return *static_cast<mwifiex_adapter **>(wiphy_priv(wiphy)); }
void mwifiex_queue_main_work(mwifiex_adapter *adapter);
/* The interface's RSSI and noise records back to none. */
inline void mwifiex_clear_rssi(mwifiex_private *priv)
{
	priv->data_rssi_last = priv->data_nf_last = priv->data_rssi_avg = priv->data_nf_avg = 0;
	priv->bcn_rssi_last = priv->bcn_nf_last = priv->bcn_rssi_avg = priv->bcn_nf_avg = 0;
}

/* Sleeps interruptibly on q until *flag is non-zero: 0, or -ERESTARTSYS on a signal. */
template <typename T> int mwifiex_wait_flag(wait_queue_head *q, const T *flag)
{
	DEFINE_WAIT(w);
	int ret = 0;
	for (;;) {
		prepare_to_wait(q, &w, TASK_INTERRUPTIBLE);
		if (__atomic_load_n(flag, __ATOMIC_ACQUIRE))
			break;
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(q, &w);
	return ret;
}

/* ---- main.cpp ---- */
int mwifiex_add_card(void *card, semaphore *sem, const mwifiex_if_ops *if_ops, u8 iface_type);
int mwifiex_remove_card(mwifiex_adapter *adapter, semaphore *sem);
int mwifiex_main_process(mwifiex_adapter *adapter);
int mwifiex_init_module();
void mwifiex_cleanup_module();
extern int disconnect_on_suspend; /* module parameter mwifiex.disconnect_on_suspend (sta_ioctl.cpp) */

/* ---- init.cpp ---- */
int mwifiex_init_fw(mwifiex_adapter *adapter);
int mwifiex_dnld_fw(mwifiex_adapter *adapter, mwifiex_fw_image *pmfw);
int mwifiex_init_priv(mwifiex_private *priv);
int mwifiex_init_shutdown_fw(mwifiex_private *priv, u32 func_init_shutdown);
int mwifiex_init_fw_complete(mwifiex_adapter *adapter);
int mwifiex_shutdown_fw_complete(mwifiex_adapter *adapter);
void mwifiex_free_priv(mwifiex_private *priv);
void mwifiex_delete_bss_prio_tbl(mwifiex_private *priv);
int mwifiex_shutdown_drv(mwifiex_adapter *adapter);
constexpr u32 MWIFIEX_FUNC_INIT = 1, MWIFIEX_FUNC_SHUTDOWN = 2;

/* ---- cmdevt.cpp: command slots, responses, events ---- */
int mwifiex_alloc_cmd_buffer(mwifiex_adapter *adapter);
int mwifiex_free_cmd_buffer(mwifiex_adapter *adapter);
int mwifiex_send_cmd_async(mwifiex_private *priv, u16 cmd_no, u16 cmd_action, u32 cmd_oid, void *data_buf);
int mwifiex_send_cmd_sync(mwifiex_private *priv, u16 cmd_no, u16 cmd_action, u32 cmd_oid, void *data_buf);
void mwifiex_insert_cmd_to_free_q(mwifiex_adapter *adapter, mwifiex_cmd_node *cmd_node);
void mwifiex_insert_cmd_to_pending_q(mwifiex_adapter *adapter, mwifiex_cmd_node *cmd_node, u32 add_tail);
int is_command_pending(mwifiex_adapter *adapter);
int mwifiex_exec_next_cmd(mwifiex_adapter *adapter);
int mwifiex_process_cmdresp(mwifiex_adapter *adapter);
int mwifiex_process_event(mwifiex_adapter *adapter);
void mwifiex_cancel_all_pending_cmd(mwifiex_adapter *adapter);
void mwifiex_cancel_pending_ioctl(mwifiex_adapter *adapter);
void mwifiex_cancel_cmd_wait(mwifiex_adapter *adapter, mwifiex_cmd_node *cmd_node, mwifiex_cmd_wait *wait);
int mwifiex_complete_cmd(mwifiex_adapter *adapter, mwifiex_cmd_node *cmd_node);
void mwifiex_cmd_timeout_func(unsigned long function_context);
/* Frees every scan-pending slot without waking anybody; true when there was one. */
bool mwifiex_free_scan_pending(mwifiex_adapter *adapter);
/* Bytes of the current event's body the core may read: the bus's buffer less the cause word, at most 1024. */
unsigned mwifiex_event_body_len(const mwifiex_adapter *adapter);
void scan_delay_timer_fn(unsigned long data);
/* power save, host sleep, hardware specification */
void mwifiex_check_ps_cond(mwifiex_adapter *adapter);
void mwifiex_process_sleep_confirm_resp(mwifiex_adapter *adapter, u8 *pbuf, u32 upld_len);
void mwifiex_process_hs_config(mwifiex_adapter *adapter);
void mwifiex_hs_activated_event(mwifiex_private *priv, u8 activated);
int mwifiex_ret_802_11_hs_cfg(mwifiex_private *priv, host_cmd *resp);
int mwifiex_cmd_enh_power_mode(mwifiex_private *priv, host_cmd *cmd, u16 cmd_action, u16 ps_bitmap,
			       mwifiex_ds_auto_ds *auto_ds);
int mwifiex_ret_enh_power_mode(mwifiex_private *priv, host_cmd *resp, u32 *ps_mode);
int mwifiex_cmd_get_hw_spec(mwifiex_private *priv, host_cmd *cmd);
int mwifiex_ret_get_hw_spec(mwifiex_private *priv, host_cmd *resp);

/* ---- sta_cmd.cpp ---- */
int mwifiex_sta_prepare_cmd(mwifiex_private *priv, u16 cmd_no, u16 cmd_action, u32 cmd_oid, void *data_buf,
			    host_cmd *cmd_buf);
int mwifiex_sta_init_cmd(mwifiex_private *priv, u8 first_sta);

/* ---- sta_cmdresp.cpp ---- */
int mwifiex_process_sta_cmdresp(mwifiex_private *priv, u16 cmdresp_no, host_cmd *resp);

/* ---- uap_cmd.cpp ---- */
void mwifiex_set_sys_config_invalid_data(mwifiex_uap_bss_param *config);
int mwifiex_set_secure_params(mwifiex_private *priv, mwifiex_uap_bss_param *bss_config, ap_settings *params);
void mwifiex_set_ht_params(mwifiex_private *priv, mwifiex_uap_bss_param *bss_cfg, ap_settings *params);
void mwifiex_set_uap_rates(mwifiex_uap_bss_param *bss_cfg, ap_settings *params);
void mwifiex_set_wmm_params(mwifiex_private *priv, mwifiex_uap_bss_param *bss_cfg, ap_settings *params);
int mwifiex_uap_prepare_cmd(mwifiex_private *priv, u16 cmd_no, u16 cmd_action, u32 cmd_oid, void *data_buf,
			    host_cmd *cmd_buf);

/* ---- sta_event.cpp, uap_event.cpp ---- */
int mwifiex_process_sta_event(mwifiex_private *priv);
int mwifiex_process_uap_event(mwifiex_private *priv);
void mwifiex_reset_connect_state(mwifiex_private *priv, u16 reason_code);
mwifiex_sta_node *mwifiex_get_sta_entry(mwifiex_private *priv, const u8 *mac);
mwifiex_sta_node *mwifiex_add_sta_entry(mwifiex_private *priv, const u8 *mac);
void mwifiex_del_sta_entry(mwifiex_private *priv, const u8 *mac);
void mwifiex_del_all_sta_list(mwifiex_private *priv);

/* ---- cfp.cpp ---- */
extern const u16 mwifiex_data_rates[32];
const char *mwifiex_11d_code_2_region(u8 code);
u32 mwifiex_index_to_data_rate(mwifiex_private *priv, u8 index, u8 ht_info);
u32 mwifiex_index_to_acs_data_rate(mwifiex_private *priv, u8 index, u8 ht_info);
mwifiex_chan_freq_power *mwifiex_get_cfp(mwifiex_private *priv, u8 band, u16 channel, u32 freq);
int mwifiex_is_rate_auto(mwifiex_private *priv);
u32 mwifiex_get_supported_rates(mwifiex_private *priv, u8 *rates);
u32 mwifiex_get_active_data_rates(mwifiex_private *priv, u8 *rates);
bool mwifiex_is_region_code_valid(u16 region_code);

/* ---- wmm.cpp (transmit queues) ---- */
extern const u8 wmm_info_ie[9];
extern u8 tos_to_tid[MAX_NUM_TID];
extern u8 tos_to_tid_inv[MAX_NUM_TID];
extern const u16 mwifiex_1d_to_wmm_queue[8];
void mwifiex_wmm_init(mwifiex_adapter *adapter);
void mwifiex_wmm_setup_queue_priorities(mwifiex_private *priv, const u8 *wmm_ie);
void mwifiex_wmm_setup_ac_downgrade(mwifiex_private *priv);
void mwifiex_ralist_add(mwifiex_private *priv, const u8 *ra);
void mwifiex_wmm_add_buf_txqueue(mwifiex_private *priv, skbuff *skb);
int mwifiex_wmm_lists_empty(mwifiex_adapter *adapter);
int mwifiex_is_ralist_valid(mwifiex_private *priv, mwifiex_ra_list *ra_list, int tid);
void mwifiex_wmm_process_tx(mwifiex_adapter *adapter);
void mwifiex_send_single_packet(mwifiex_private *priv, mwifiex_ra_list *ptr, int ptr_index, unsigned long flags);
int mwifiex_process_tx(mwifiex_private *priv, skbuff *skb, mwifiex_tx_param *tx_param);
void mwifiex_clean_txrx(mwifiex_private *priv);
int mwifiex_ret_wmm_get_status(mwifiex_private *priv, host_cmd *resp);
u32 mwifiex_wmm_process_association_req(mwifiex_private *priv, u8 **assoc_buf, const u8 *wmm_ie,
					ieee80211_ht_cap *ht_cap);
u8 mwifiex_wmm_compute_drv_pkt_delay(mwifiex_private *priv, const skbuff *skb);

/* ---- 11n.cpp, 11ac.cpp, 11n_aggr.cpp ---- */
int mwifiex_cmd_11n_cfg(mwifiex_private *priv, host_cmd *cmd, u16 cmd_action, mwifiex_ds_11n_tx_cfg *txcfg);
int mwifiex_cmd_amsdu_aggr_ctrl(host_cmd *cmd, int cmd_action, u16 *aa_ctrl_enable);
int mwifiex_cmd_recfg_tx_buf(mwifiex_private *priv, host_cmd *cmd, int cmd_action, u16 *buf_size);
void mwifiex_fill_cap_info(mwifiex_private *priv, u8 radio_type, u8 *ht_cap_tlv);
int mwifiex_cmd_append_11n_tlv(mwifiex_private *priv, mwifiex_bss_desc *bss_desc, u8 **buffer);
int mwifiex_cmd_append_11ac_tlv(mwifiex_private *priv, mwifiex_bss_desc *bss_desc, u8 **buffer);
u32 mwifiex_convert_mcsmap_to_maxrate(mwifiex_adapter *adapter, u8 bands, u16 mcs_map);
mwifiex_tx_ba_stream *mwifiex_get_ba_tbl(mwifiex_private *priv, int tid, const u8 *ra);
void mwifiex_create_ba_tbl(mwifiex_private *priv, const u8 *ra, int tid, int ba_status);
mwifiex_tx_ba_stream *mwifiex_get_ba_status(mwifiex_private *priv, int ba_status);
int mwifiex_send_addba(mwifiex_private *priv, int tid, const u8 *peer_mac);
int mwifiex_send_delba(mwifiex_private *priv, int tid, const u8 *peer_mac, int initiator);
int mwifiex_ret_11n_addba_req(mwifiex_private *priv, host_cmd *resp);
int mwifiex_ret_11n_delba(mwifiex_private *priv, host_cmd *resp);
void mwifiex_11n_delete_ba_stream(mwifiex_private *priv, u8 *del_ba);
void mwifiex_11n_delete_tx_ba_stream_tbl_entry(mwifiex_private *priv, mwifiex_tx_ba_stream *tx_tbl);
void mwifiex_11n_delete_all_tx_ba_stream_tbl(mwifiex_private *priv);
void mwifiex_del_tx_ba_stream_tbl_by_ra(mwifiex_private *priv, const u8 *ra);
int mwifiex_get_tx_ba_stream_tbl(mwifiex_private *priv, mwifiex_ds_tx_ba_stream_tbl *buf);
int mwifiex_11n_aggregate_pkt(mwifiex_private *priv, mwifiex_ra_list *ptr, int headroom, int ptr_index,
			      unsigned long flags);

/* ---- 11n_rxreorder.cpp ---- */
int mwifiex_11n_rx_reorder_pkt(mwifiex_private *priv, u16 seq_num, u16 tid, const u8 *ta, u8 pkt_type,
			       void *payload);
mwifiex_rx_reorder_table *mwifiex_11n_get_rx_reorder_tbl(mwifiex_private *priv, int tid, const u8 *ta);
int mwifiex_cmd_11n_addba_rsp_gen(mwifiex_private *priv, host_cmd *cmd, mwifiex_addba_req *cmd_addba_req);
int mwifiex_cmd_11n_addba_req(host_cmd *cmd, void *data_buf);
int mwifiex_cmd_11n_delba(host_cmd *cmd, void *data_buf);
int mwifiex_ret_11n_addba_resp(mwifiex_private *priv, host_cmd *resp);
void mwifiex_del_ba_tbl(mwifiex_private *priv, int tid, const u8 *peer_mac, u8 type, int initiator);
constexpr u8 TYPE_DELBA_SENT = 1, TYPE_DELBA_RECEIVE = 2;
void mwifiex_11n_ba_stream_timeout(mwifiex_private *priv, mwifiex_ba_timeout_event *event);
void mwifiex_11n_cleanup_reorder_tbl(mwifiex_private *priv);
void mwifiex_11n_del_rx_reorder_tbl_by_ta(mwifiex_private *priv, const u8 *ta);
void mwifiex_update_rxreor_flags(mwifiex_adapter *adapter, u8 flags);
int mwifiex_get_rx_reorder_tbl(mwifiex_private *priv, mwifiex_ds_rx_reorder_tbl *buf);

/* ---- txrx.cpp, sta_tx.cpp, sta_rx.cpp, uap_txrx.cpp, util.cpp (data path) ---- */
void *mwifiex_process_sta_txpd(mwifiex_private *priv, skbuff *skb);
void *mwifiex_process_uap_txpd(mwifiex_private *priv, skbuff *skb);
int mwifiex_write_data_complete(mwifiex_adapter *adapter, skbuff *skb, int aggr, int status);
int mwifiex_handle_rx_packet(mwifiex_adapter *adapter, skbuff *skb);
int mwifiex_process_sta_rx_packet(mwifiex_private *priv, skbuff *skb);
int mwifiex_process_uap_rx_packet(mwifiex_private *priv, skbuff *skb);
int mwifiex_process_rx_packet(mwifiex_private *priv, skbuff *skb);
int mwifiex_handle_uap_rx_forward(mwifiex_private *priv, skbuff *skb);
void mwifiex_uap_queue_bridged_pkt(mwifiex_private *priv, skbuff *skb);
int mwifiex_recv_packet(mwifiex_private *priv, skbuff *skb);
int mwifiex_process_mgmt_packet(mwifiex_private *priv, skbuff *skb);
int mwifiex_send_null_packet(mwifiex_private *priv, u8 flags);
u8 mwifiex_check_last_packet_indication(mwifiex_private *priv);

/* ---- network interface operations ---- */
extern const net_device_ops mwifiex_netdev_ops;
void mwifiex_init_priv_params(mwifiex_private *priv, net_device *dev);
void mwifiex_stop_net_dev_queue(net_device *netdev, mwifiex_adapter *adapter);
void mwifiex_wake_up_net_dev_queue(net_device *netdev, mwifiex_adapter *adapter);
void mwifiex_set_trans_start(net_device *dev);
int mwifiex_get_debug_info(mwifiex_private *priv, mwifiex_debug_info *info);
int mwifiex_queue_tx_pkt(mwifiex_private *priv, skbuff *skb);

/* ---- cfg80211.cpp ---- */
extern const cfg80211_ops mwifiex_cfg80211_ops;
int mwifiex_register_cfg80211(mwifiex_adapter *adapter);
wireless_dev *mwifiex_add_virtual_intf(::wiphy *wiphy, const char *name, u32 type, u32 *flags, vif_params *params);
int mwifiex_del_virtual_intf(::wiphy *wiphy, wireless_dev *wdev);
int mwifiex_set_bss_role(mwifiex_private *priv, u8 bss_role);
u8 mwifiex_chan_type_to_sec_chan_offset(u32 chan_type);
void mwifiex_send_domain_info_cmd_fw(::wiphy *wiphy);
int mwifiex_cfg80211_inform_ibss_bss(mwifiex_private *priv);

/* ---- scan.cpp ---- */
int mwifiex_request_scan(mwifiex_private *priv, cfg80211_ssid *req_ssid);
int mwifiex_scan_networks(mwifiex_private *priv, const mwifiex_user_scan *user_scan_in);
int mwifiex_cmd_802_11_scan(host_cmd *cmd, mwifiex_scan_cmd_cfg *scan_cfg);
int mwifiex_cmd_802_11_bg_scan_query(host_cmd *cmd);
void mwifiex_queue_scan_cmd(mwifiex_private *priv, mwifiex_cmd_node *cmd_node);
int mwifiex_cmd_append_vsie_tlv(mwifiex_private *priv, u16 vsie_mask, u8 **buffer);
int mwifiex_ret_802_11_scan(mwifiex_private *priv, host_cmd *resp);
void mwifiex_ret_802_11_scan_get_tlv_ptrs(mwifiex_adapter *adapter, mwifiex_tlv_hdr *tlv, u32 tlv_buf_size,
					  u32 req_tlv_type, mwifiex_tlv_hdr **tlv_data);
int mwifiex_update_bss_desc_with_ie(mwifiex_adapter *adapter, mwifiex_bss_desc *bss_entry);
int mwifiex_fill_new_bss_desc(mwifiex_private *priv, cfg80211_bss *bss, mwifiex_bss_desc *bss_desc);
void mwifiex_save_curr_bcn(mwifiex_private *priv);
void mwifiex_free_curr_bcn(mwifiex_private *priv);
int mwifiex_check_network_compatibility(mwifiex_private *priv, mwifiex_bss_desc *bss_desc);
int mwifiex_ssid_cmp(const cfg80211_ssid *ssid1, const cfg80211_ssid *ssid2);
bool mwifiex_is_rsn_oui_present(const u8 *rsn_ie, u32 cipher_index);

/* ---- join.cpp ---- */
int mwifiex_bss_start(mwifiex_private *priv, cfg80211_bss *bss, cfg80211_ssid *req_ssid);
int mwifiex_associate(mwifiex_private *priv, mwifiex_bss_desc *bss_desc);
int mwifiex_adhoc_start(mwifiex_private *priv, cfg80211_ssid *adhoc_ssid);
int mwifiex_adhoc_join(mwifiex_private *priv, mwifiex_bss_desc *bss_desc);
int mwifiex_deauthenticate(mwifiex_private *priv, const u8 *mac);
int mwifiex_cmd_802_11_associate(mwifiex_private *priv, host_cmd *cmd, mwifiex_bss_desc *bss_desc);
int mwifiex_cmd_802_11_ad_hoc_start(mwifiex_private *priv, host_cmd *cmd, cfg80211_ssid *req_ssid);
int mwifiex_cmd_802_11_ad_hoc_join(mwifiex_private *priv, host_cmd *cmd, mwifiex_bss_desc *bss_desc);
int mwifiex_ret_802_11_associate(mwifiex_private *priv, host_cmd *resp);
int mwifiex_ret_802_11_ad_hoc(mwifiex_private *priv, host_cmd *resp);
u8 mwifiex_band_to_radio_type(u8 band);

/* ---- sta_ioctl.cpp ---- */
int mwifiex_set_encode(mwifiex_private *priv, key_params *kp, const u8 *key, int key_len, u8 key_index,
		       const u8 *mac_addr, int disable);
int mwifiex_set_gen_ie(mwifiex_private *priv, const u8 *ie, int ie_len);
int mwifiex_set_tx_power(mwifiex_private *priv, mwifiex_power_cfg *power_cfg);
int mwifiex_drv_set_power(mwifiex_private *priv, u32 *ps_mode);
int mwifiex_disable_auto_ds(mwifiex_private *priv);
int mwifiex_enable_hs(mwifiex_adapter *adapter);
int mwifiex_cancel_hs(mwifiex_private *priv, int cmd_type);
constexpr int MWIFIEX_SYNC_CMD = 1, MWIFIEX_ASYNC_CMD = 0;
/* Waits for cmd_queued, queued with wait as its condition: the status it completed with, or -ERESTARTSYS. */
int mwifiex_wait_queue_complete(mwifiex_adapter *adapter, mwifiex_cmd_node *cmd_queued, mwifiex_cmd_wait *wait);
int mwifiex_copy_mcast_addr(mwifiex_multicast_list *mlist, net_device *dev);
int mwifiex_request_set_multicast_list(mwifiex_private *priv, mwifiex_multicast_list *mcast_list);
int mwifiex_get_bss_info(mwifiex_private *priv, mwifiex_bss_summary *info);
int mwifiex_drv_get_data_rate(mwifiex_private *priv, u32 *rate);
int mwifiex_drv_get_driver_version(mwifiex_adapter *adapter, char *version, int maxlen);
int mwifiex_get_ver_ext(mwifiex_private *priv);
int mwifiex_remain_on_chan_cfg(mwifiex_private *priv, u16 action, ieee80211_channel *chan, u32 duration);
int mwifiex_get_stats_info(mwifiex_private *priv, mwifiex_ds_get_stats *log);
int mwifiex_reg_write(mwifiex_private *priv, u32 reg_type, u32 reg_offset, u32 reg_value);
int mwifiex_reg_read(mwifiex_private *priv, u32 reg_type, u32 reg_offset, u32 *value);
int mwifiex_eeprom_read(mwifiex_private *priv, u16 offset, u16 bytes, u8 *value);

/* ---- ie.cpp ---- */
int mwifiex_set_mgmt_ies(mwifiex_private *priv, beacon_data *data);
int mwifiex_del_mgmt_ies(mwifiex_private *priv);


/* ---- mw-cfg block: constants and helpers shared by the configuration, scan and join files ---- */
/* Radio types on the wire; scan types of a user scan channel; scan-mode bits of a channel parameter. */
constexpr u8 HostCmd_SCAN_RADIO_TYPE_BG = 0, HostCmd_SCAN_RADIO_TYPE_A = 1;
constexpr u8 MWIFIEX_SCAN_TYPE_ACTIVE = 1, MWIFIEX_SCAN_TYPE_PASSIVE = 2;
constexpr u8 MWIFIEX_PASSIVE_SCAN = 0x01, MWIFIEX_DISABLE_CHAN_FILT = 0x02;
/* Descriptor privacy. */
constexpr u32 MWIFIEX_802_11_PRIV_FILTER_ACCEPT_ALL = 0, MWIFIEX_802_11_PRIV_FILTER_8021X_WEP = 1;
/* Secondary-channel offsets (adapter sec_chan_offset). */
constexpr u8 IEEE80211_HT_PARAM_CHA_SEC_NONE = 0, IEEE80211_HT_PARAM_CHA_SEC_ABOVE = 1,
	     IEEE80211_HT_PARAM_CHA_SEC_BELOW = 3;
/* Elements the parsers name that the 802.11 header leaves out. */
constexpr u8 WLAN_EID_BSS_AC_ACCESS_DELAY_WAPI = 68, WLAN_EID_BSS_COEX_2040 = 72, WLAN_EID_OPMODE_NOTIF = 199;
constexpr u8 WLAN_OUI_TYPE_MICROSOFT_WPS = 4, WLAN_OUI_TYPE_MICROSOFT_WMM = 2;
constexpr u16 MGMT_MASK_ASSOC_RESP = 0x0002, MGMT_MASK_REASSOC_RESP = 0x0008, MGMT_MASK_PROBE_RESP = 0x0020,
	      MGMT_MASK_BEACON = 0x0100;
constexpr unsigned MWIFIEX_CUSTOM_IE_HDR_SIZE = 6;

inline u16 mw_get_le16(const u8 *p) { return u16(p[0] | p[1] << 8); }
inline u64 mw_get_le64(const u8 *p)
{
	u64 v = 0;
	for (int i = 7; i >= 0; i--)
		v = v << 8 | p[i];
	return v;
}
inline void mw_put_le16(u8 *p, u16 v)
{
	p[0] = u8(v);
	p[1] = u8(v >> 8);
}
inline void mw_put_le64(u8 *p, u64 v)
{
	for (int i = 0; i < 8; i++, v >>= 8)
		p[i] = u8(v);
}
/* The cfg80211 scan operation (scan.cpp). */
int mwifiex_cfg80211_scan(::wiphy *wiphy, ::scan_request *request);
/* Vendor IEs of mask as pass-through TLVs, each whole within room bytes (scan.cpp). */
int mwifiex_cmd_append_vsie_tlv_bounded(mwifiex_private *priv, u16 vsie_mask, u8 **buffer, size_t room);
/* ---- mw-cfg block end ---- */

/* ---- mw-core block end ---- */

/* ---- mw-data block ---- */
/* wmm.cpp: moves the BSS priority slot of priv to its next interface ([Q]). */
void mwifiex_wmm_advance_bss_prio(mwifiex_adapter *adapter, mwifiex_private *priv);
/* txrx.cpp: a received buffer back to the bus (data_complete) or freed. */
void mwifiex_rx_drop(mwifiex_adapter *adapter, skbuff *skb);
/* txrx.cpp: whether the RxPD's offset and length lie inside the buffer and the frame is long enough for its type. */
bool mwifiex_rx_pkt_fits(const skbuff *skb);
/* txrx.cpp: trims an RxPD-first buffer to its frame, as Ethernet II when it carries an LLC/SNAP header. */
void mwifiex_rx_to_ethernet(skbuff *skb);
/* sta_rx.cpp: splits the A-MSDU an RxPD-first buffer holds and hands up the subframes; how many failed. */
int mwifiex_rx_amsdu(mwifiex_private *priv, skbuff *skb);
/*
 * txrx.cpp: what both receive paths do first: the descriptor check, A-MSDU and management
 * frames. true when that took the buffer (*ret is the path's result), false for a data frame.
 */
bool mwifiex_rx_common(mwifiex_private *priv, skbuff *skb, int *ret);
/* txrx.cpp: a data frame or block-ack request through the reordering; the path's result. */
int mwifiex_rx_reorder(mwifiex_private *priv, skbuff *skb, const u8 *ta);
/* sta_tx.cpp: pushes a zeroed TxPD of pd_size bytes (station or micro-AP form) with its common fields and
 * the bus header; the TxPD, or null for an empty or headroom-less buffer (status -1). */
txpd *mwifiex_push_txpd(mwifiex_private *priv, skbuff *skb, unsigned pd_size);
/* netdev.cpp: skb with the headroom a TxPD, its alignment and the bus header need, moved when short;
 * null (freed, a transmit drop counted, fail_msg printed) when it cannot be. */
skbuff *mwifiex_tx_headroom(mwifiex_private *priv, skbuff *skb, const char *fail_msg);
/* A frame the management-transmit path queued: its first 32-bit word is 0xE5. */
inline bool mwifiex_is_mgmt_frame(const skbuff *skb)
{
	return skb->len >= 4 && skb->data[0] == 0xE5 && !skb->data[1] && !skb->data[2] && !skb->data[3];
}
/* ---- mw-data block end ---- */
