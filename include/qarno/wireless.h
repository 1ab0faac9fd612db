/*
 * The wireless-extensions records programs exchange with the kernel: the
 * 32-byte socket ioctl request for 0x8B00-0x8BFF, the records behind its
 * pointer requests, the statistics and range records, and the events
 * (routing-netlink attribute IFLA_WIRELESS, and the scan results' stream).
 * All in host byte order; pointers are 32-bit user addresses.
 */
#pragma once

#include <qarno/net.h>
#include <qarno/types.h>

constexpr unsigned WIRELESS_EXT = 22;	     /* the version compiled */
constexpr unsigned WIRELESS_EXT_SOURCE = 21; /* the oldest whose programs are served */

/* Requests: even numbers set, odd numbers get. */
enum : unsigned {
	SIOCSIWCOMMIT = 0x8B00,
	SIOCGIWNAME = 0x8B01,
	SIOCSIWNWID = 0x8B02,
	SIOCGIWNWID = 0x8B03,
	SIOCSIWFREQ = 0x8B04,
	SIOCGIWFREQ = 0x8B05,
	SIOCSIWMODE = 0x8B06,
	SIOCGIWMODE = 0x8B07,
	SIOCSIWSENS = 0x8B08,
	SIOCGIWSENS = 0x8B09,
	SIOCSIWRANGE = 0x8B0A,
	SIOCGIWRANGE = 0x8B0B,
	SIOCSIWPRIV = 0x8B0C,
	SIOCGIWPRIV = 0x8B0D,
	SIOCSIWSTATS = 0x8B0E,
	SIOCGIWSTATS = 0x8B0F,
	SIOCSIWSPY = 0x8B10,
	SIOCGIWSPY = 0x8B11,
	SIOCSIWTHRSPY = 0x8B12,
	SIOCGIWTHRSPY = 0x8B13,
	SIOCSIWAP = 0x8B14,
	SIOCGIWAP = 0x8B15,
	SIOCSIWMLME = 0x8B16,
	SIOCGIWAPLIST = 0x8B17,
	SIOCSIWSCAN = 0x8B18,
	SIOCGIWSCAN = 0x8B19,
	SIOCSIWESSID = 0x8B1A,
	SIOCGIWESSID = 0x8B1B,
	SIOCSIWNICKN = 0x8B1C,
	SIOCGIWNICKN = 0x8B1D,
	SIOCSIWRATE = 0x8B20,
	SIOCGIWRATE = 0x8B21,
	SIOCSIWRTS = 0x8B22,
	SIOCGIWRTS = 0x8B23,
	SIOCSIWFRAG = 0x8B24,
	SIOCGIWFRAG = 0x8B25,
	SIOCSIWTXPOW = 0x8B26,
	SIOCGIWTXPOW = 0x8B27,
	SIOCSIWRETRY = 0x8B28,
	SIOCGIWRETRY = 0x8B29,
	SIOCSIWENCODE = 0x8B2A,
	SIOCGIWENCODE = 0x8B2B,
	SIOCSIWPOWER = 0x8B2C,
	SIOCGIWPOWER = 0x8B2D,
	SIOCSIWGENIE = 0x8B30,
	SIOCGIWGENIE = 0x8B31,
	SIOCSIWAUTH = 0x8B32,
	SIOCGIWAUTH = 0x8B33,
	SIOCSIWENCODEEXT = 0x8B34,
	SIOCGIWENCODEEXT = 0x8B35,
	SIOCSIWPMKSA = 0x8B36,
	SIOCIWLASTSTD = SIOCSIWPMKSA,
	SIOCIWFIRSTPRIV = 0x8BE0,
	SIOCIWLASTPRIV = 0x8BFF,
};

/* Event-only numbers. */
enum : unsigned {
	IWEVTXDROP = 0x8C00,
	IWEVQUAL = 0x8C01,
	IWEVCUSTOM = 0x8C02,
	IWEVREGISTERED = 0x8C03,
	IWEVEXPIRED = 0x8C04,
	IWEVGENIE = 0x8C05,
	IWEVMICHAELMICFAILURE = 0x8C06,
	IWEVASSOCREQIE = 0x8C07,
	IWEVASSOCRESPIE = 0x8C08,
	IWEVPMKIDCAND = 0x8C09,
	IWEVFIRST = IWEVTXDROP,
	IWEVLAST = IWEVPMKIDCAND,
};

constexpr unsigned IW_ESSID_MAX_SIZE = 32;
constexpr unsigned IW_ENCODING_TOKEN_MAX = 64;
constexpr unsigned IW_MAX_SPY = 8;
constexpr unsigned IW_MAX_FREQUENCIES = 32;
constexpr unsigned IW_MAX_BITRATES = 32;
constexpr unsigned IW_CUSTOM_MAX = 256;
constexpr unsigned IW_GENERIC_IE_MAX = 1024;
constexpr unsigned IW_SCAN_MAX_DATA = 4096;
constexpr unsigned IW_PRIV_SIZE_MAX = 16; /* private descriptions one get returns without asking for more */

/* Modes. */
enum : u32 {
	IW_MODE_AUTO = 0,
	IW_MODE_ADHOC = 1,
	IW_MODE_INFRA = 2,
	IW_MODE_MASTER = 3,
	IW_MODE_REPEAT = 4,
	IW_MODE_SECOND = 5,
	IW_MODE_MONITOR = 6,
	IW_MODE_MESH = 7,
};

/* wext_quality::updated */
constexpr u8 IW_QUAL_QUAL_UPDATED = 0x01, IW_QUAL_LEVEL_UPDATED = 0x02, IW_QUAL_NOISE_UPDATED = 0x04,
	     IW_QUAL_ALL_UPDATED = 0x07, IW_QUAL_DBM = 0x08, IW_QUAL_QUAL_INVALID = 0x10,
	     IW_QUAL_LEVEL_INVALID = 0x20, IW_QUAL_NOISE_INVALID = 0x40;

/* Frequency flags; a frequency is m * 10^e Hz, or channel m when e is 0. */
constexpr u8 IW_FREQ_AUTO = 0x00, IW_FREQ_FIXED = 0x01;

/* Encoding flags of a pointer request (wext_point::flags). */
constexpr u16 IW_ENCODE_INDEX = 0x00FF, IW_ENCODE_FLAGS = 0xFF00, IW_ENCODE_MODE = 0xF000,
	      IW_ENCODE_DISABLED = 0x8000, IW_ENCODE_ENABLED = 0x0000, IW_ENCODE_RESTRICTED = 0x4000,
	      IW_ENCODE_OPEN = 0x2000, IW_ENCODE_NOKEY = 0x0800, IW_ENCODE_TEMP = 0x0400;

/* Power management flags (wext_param::flags). */
constexpr u16 IW_POWER_ON = 0x0000, IW_POWER_TYPE = 0xF000, IW_POWER_PERIOD = 0x1000,
	      IW_POWER_TIMEOUT = 0x2000, IW_POWER_MODE = 0x0F00, IW_POWER_UNICAST_R = 0x0100,
	      IW_POWER_MULTICAST_R = 0x0200, IW_POWER_ALL_R = 0x0300, IW_POWER_FORCE_S = 0x0400,
	      IW_POWER_REPEATER = 0x0800, IW_POWER_MODIFIER = 0x000F;

/* Transmit power flags. */
constexpr u16 IW_TXPOW_TYPE = 0x00FF, IW_TXPOW_DBM = 0x0000, IW_TXPOW_MWATT = 0x0001,
	      IW_TXPOW_RELATIVE = 0x0002, IW_TXPOW_RANGE = 0x1000;

/* Retry flags. */
constexpr u16 IW_RETRY_ON = 0x0000, IW_RETRY_TYPE = 0xF000, IW_RETRY_LIMIT = 0x1000,
	      IW_RETRY_LIFETIME = 0x2000, IW_RETRY_MODIFIER = 0x00FF, IW_RETRY_MIN = 0x0001,
	      IW_RETRY_MAX = 0x0002, IW_RETRY_RELATIVE = 0x0004, IW_RETRY_SHORT = 0x0010,
	      IW_RETRY_LONG = 0x0020;

/* Scan capabilities and request flags. */
constexpr u8 IW_SCAN_CAPA_ESSID = 0x01;
constexpr u16 IW_SCAN_THIS_ESSID = 0x0002;
constexpr u8 IW_SCAN_TYPE_ACTIVE = 0, IW_SCAN_TYPE_PASSIVE = 1;

/* MLME commands. */
constexpr u16 IW_MLME_DEAUTH = 0, IW_MLME_DISASSOC = 1;

/* Authentication parameter indexes (flags & IW_AUTH_INDEX) and values. */
constexpr u16 IW_AUTH_INDEX = 0x0FFF, IW_AUTH_FLAGS = 0xF000;
enum : u16 {
	IW_AUTH_WPA_VERSION = 0,
	IW_AUTH_CIPHER_PAIRWISE = 1,
	IW_AUTH_CIPHER_GROUP = 2,
	IW_AUTH_KEY_MGMT = 3,
	IW_AUTH_TKIP_COUNTERMEASURES = 4,
	IW_AUTH_DROP_UNENCRYPTED = 5,
	IW_AUTH_80211_AUTH_ALG = 6,
	IW_AUTH_WPA_ENABLED = 7,
	IW_AUTH_RX_UNENCRYPTED_EAPOL = 8,
	IW_AUTH_ROAMING_CONTROL = 9,
	IW_AUTH_PRIVACY_INVOKED = 10,
	IW_AUTH_CIPHER_GROUP_MGMT = 11,
	IW_AUTH_MFP = 12,
};
constexpr u32 IW_AUTH_WPA_VERSION_DISABLED = 0x01, IW_AUTH_WPA_VERSION_WPA = 0x02,
	      IW_AUTH_WPA_VERSION_WPA2 = 0x04;
constexpr u32 IW_AUTH_CIPHER_NONE = 0x01, IW_AUTH_CIPHER_WEP40 = 0x02, IW_AUTH_CIPHER_TKIP = 0x04,
	      IW_AUTH_CIPHER_CCMP = 0x08, IW_AUTH_CIPHER_WEP104 = 0x10, IW_AUTH_CIPHER_AES_CMAC = 0x20;
constexpr u32 IW_AUTH_KEY_MGMT_802_1X = 1, IW_AUTH_KEY_MGMT_PSK = 2;
constexpr u32 IW_AUTH_ALG_OPEN_SYSTEM = 0x01, IW_AUTH_ALG_SHARED_KEY = 0x02, IW_AUTH_ALG_LEAP = 0x04;

/* Extended encoding (wext_encode_ext). */
constexpr u32 IW_ENCODE_EXT_TX_SEQ_VALID = 0x01, IW_ENCODE_EXT_RX_SEQ_VALID = 0x02,
	      IW_ENCODE_EXT_GROUP_KEY = 0x04, IW_ENCODE_EXT_SET_TX_KEY = 0x08;
enum : u16 {
	IW_ENCODE_ALG_NONE = 0,
	IW_ENCODE_ALG_WEP = 1,
	IW_ENCODE_ALG_TKIP = 2,
	IW_ENCODE_ALG_CCMP = 3,
	IW_ENCODE_ALG_PMK = 4,
	IW_ENCODE_ALG_AES_CMAC = 5,
};
constexpr u32 IW_ENC_CAPA_WPA = 0x1, IW_ENC_CAPA_WPA2 = 0x2, IW_ENC_CAPA_CIPHER_TKIP = 0x4,
	      IW_ENC_CAPA_CIPHER_CCMP = 0x8;
constexpr unsigned IW_ENCODE_SEQ_MAX_SIZE = 8;

/* PMKSA cache commands. */
constexpr u32 IW_PMKSA_ADD = 1, IW_PMKSA_REMOVE = 2, IW_PMKSA_FLUSH = 3;
constexpr unsigned IW_PMKID_LEN = 16;

/* Private arguments: count, fixed-size flag, type. */
constexpr u16 IW_PRIV_TYPE_MASK = 0x7000, IW_PRIV_TYPE_NONE = 0x0000, IW_PRIV_TYPE_BYTE = 0x1000,
	      IW_PRIV_TYPE_CHAR = 0x2000, IW_PRIV_TYPE_INT = 0x4000, IW_PRIV_TYPE_FLOAT = 0x5000,
	      IW_PRIV_TYPE_ADDR = 0x6000, IW_PRIV_SIZE_FIXED = 0x0800, IW_PRIV_SIZE_MASK = 0x07FF;

struct wext_param {
	s32 value;
	u8 fixed;    /* no automatic choice */
	u8 disabled;
	u16 flags;
};
static_assert(sizeof(wext_param) == 8);

struct wext_point {
	void *pointer; /* a user address */
	u16 length;    /* in tokens of the request */
	u16 flags;
};
static_assert(sizeof(wext_point) == 8 && __builtin_offsetof(wext_point, length) == 4);

struct wext_freq {
	s32 m;	  /* mantissa, or a channel number when e is 0 */
	s16 e;	  /* exponent of 10 */
	u8 i;	  /* index in a list */
	u8 flags; /* IW_FREQ_* */
};
static_assert(sizeof(wext_freq) == 8 && __builtin_offsetof(wext_freq, e) == 4);

struct wext_quality {
	u8 qual;
	u8 level; /* signed dBm when updated says IW_QUAL_DBM */
	u8 noise;
	u8 updated;
};
static_assert(sizeof(wext_quality) == 4);

/* The value area of a request, by the request's header type. */
union wext_req_data {
	char name[16];
	wext_point essid, data, encoding;
	wext_param nwid, sens, bitrate, txpower, rts, frag, retry, power, param;
	wext_freq freq;
	u32 mode;
	wext_quality qual;
	sockaddr ap_addr, addr;
};
static_assert(sizeof(wext_req_data) == 16);

struct wext_request {
	char ifr_name[16];
	wext_req_data u;
};
static_assert(sizeof(wext_request) == 32 && __builtin_offsetof(wext_request, u) == 16);

struct wext_stats {
	u16 status;
	wext_quality qual;
	struct {
		u32 nwid, code, fragment, retries, misc;
	} discard;
	struct {
		u32 beacon;
	} miss;
};
static_assert(sizeof(wext_stats) == 32 && __builtin_offsetof(wext_stats, qual) == 2 &&
	      __builtin_offsetof(wext_stats, discard) == 8 && __builtin_offsetof(wext_stats, miss) == 28);

struct wext_priv_arg {
	u32 cmd;
	u16 set_args;
	u16 get_args;
	char name[16]; /* empty: a holder of sub-ioctls, whose set data starts with a 32-bit sub-command */
};
static_assert(sizeof(wext_priv_arg) == 24);

struct wext_spy_threshold {
	sockaddr addr;
	wext_quality qual;
	wext_quality low;
	wext_quality high;
};
static_assert(sizeof(wext_spy_threshold) == 28);

/* What a device can do (SIOCGIWRANGE). */
struct wext_range {
	u32 throughput;
	u32 min_nwid, max_nwid;
	u16 old_num_channels;
	u8 old_num_frequency;
	u8 scan_capa;
	u32 event_capa[6];
	s32 sensitivity;
	wext_quality max_qual;
	wext_quality avg_qual;
	u8 num_bitrates;
	s32 bitrate[IW_MAX_BITRATES];
	s32 min_rts, max_rts;
	s32 min_frag, max_frag;
	s32 min_pmp, max_pmp;
	s32 min_pmt, max_pmt;
	u16 pmp_flags, pmt_flags, pm_capa;
	u16 encoding_size[8];
	u8 num_encoding_sizes;
	u8 max_encoding_tokens;
	u8 encoding_login_index;
	u16 txpower_capa;
	u8 num_txpower;
	s32 txpower[8];
	u8 we_version_compiled;
	u8 we_version_source;
	u16 retry_capa, retry_flags, r_time_flags;
	s32 min_retry, max_retry;
	s32 min_r_time, max_r_time;
	u16 num_channels;
	u8 num_frequency;
	wext_freq freq[IW_MAX_FREQUENCIES];
	u32 enc_capa;
};
static_assert(sizeof(wext_range) == 568 && __builtin_offsetof(wext_range, event_capa) == 16 &&
	      __builtin_offsetof(wext_range, max_qual) == 44 && __builtin_offsetof(wext_range, bitrate) == 56 &&
	      __builtin_offsetof(wext_range, encoding_size) == 222 &&
	      __builtin_offsetof(wext_range, txpower_capa) == 242 &&
	      __builtin_offsetof(wext_range, we_version_compiled) == 280 &&
	      __builtin_offsetof(wext_range, num_channels) == 304 && __builtin_offsetof(wext_range, freq) == 308 &&
	      __builtin_offsetof(wext_range, enc_capa) == 564);

/* The record behind SIOCSIWSCAN's pointer when its length is exactly this size. */
struct wext_scan_req {
	u8 scan_type;
	u8 essid_len;
	u8 num_channels; /* records of channel_list to match; 0: every channel */
	u8 flags;
	sockaddr bssid;
	u8 essid[IW_ESSID_MAX_SIZE];
	u32 min_channel_time;
	u32 max_channel_time;
	wext_freq channel_list[IW_MAX_FREQUENCIES];
};
static_assert(sizeof(wext_scan_req) == 316 && __builtin_offsetof(wext_scan_req, channel_list) == 60);

struct wext_encode_ext {
	u32 ext_flags;
	u8 tx_seq[IW_ENCODE_SEQ_MAX_SIZE];
	u8 rx_seq[IW_ENCODE_SEQ_MAX_SIZE];
	sockaddr addr;
	u16 alg;
	u16 key_len;
	u8 key[];
};
static_assert(sizeof(wext_encode_ext) == 40 && __builtin_offsetof(wext_encode_ext, addr) == 20 &&
	      __builtin_offsetof(wext_encode_ext, key_len) == 38);

struct wext_mlme {
	u16 cmd;
	u16 reason_code;
	sockaddr addr;
};
static_assert(sizeof(wext_mlme) == 20);

struct wext_pmksa {
	u32 cmd;
	sockaddr bssid;
	u8 pmkid[IW_PMKID_LEN];
};
static_assert(sizeof(wext_pmksa) == 36);

/* An event's head: length of the whole record (head included), then the number. */
struct wext_event {
	u16 len;
	u16 cmd;
	wext_req_data u;
};
constexpr unsigned IW_EV_LCP_LEN = 4;
/* A point event carries its length and flags but not the pointer. */
constexpr unsigned IW_EV_POINT_LEN = IW_EV_LCP_LEN + 4;
constexpr unsigned IW_EV_POINT_OFF = __builtin_offsetof(wext_point, length);
