/*
 * The ethtool interface: the records SIOCETHTOOL exchanges with user
 * programs (each starts with its command word), and the operations a
 * network driver offers for them.
 *
 * Locks: every operation is called under rtnl_lock, but set_phys_id's
 * blinking steps, which take it for each call.
 */
#pragma once

#include <qarno/types.h>

/* Pairs fixed binary records with the driver callbacks that fill or apply them. A command word
   tells which record follows, and the record then goes to the matching slot of the operations
   table, with a separate buffer beside it where the payload varies in length. Such records end in
   an unbounded array, so their sizeof counts the fixed part and not the payload. The static
   asserts pin the layout because user programs are built separately: a moved field would still
   compile but be misread at run time. Counting slots go with filling slots, since several of the
   latter get no buffer length. */
struct net;
struct net_device;

/* The 44-byte settings record. */
struct ethtool_cmd {
	/* Being first in the record, this word can be read on its own to choose the command before the
	   size of the rest is known. */
	u32 cmd;
	u32 supported;
	u32 advertising;
	u16 speed;   /* low half, Mb/s */
	u8 duplex;   /* DUPLEX_* */
	u8 port;
	u8 phy_address;
	u8 transceiver;
	u8 autoneg;
	u8 mdio_support;
	u32 maxtxpkt;
	u32 maxrxpkt;
	/* High 16 bits of the speed. The low half ends at 65535 Mb/s, so a writer has to set both
	   halves, or a leftover value here changes the result. */
	u16 speed_hi;
	u8 eth_tp_mdix;
	u8 eth_tp_mdix_ctrl;
	u32 lp_advertising;
	u32 reserved[2];
};
static_assert(sizeof(ethtool_cmd) == 44 && __builtin_offsetof(ethtool_cmd, speed) == 12 &&
	      __builtin_offsetof(ethtool_cmd, duplex) == 14 && __builtin_offsetof(ethtool_cmd, speed_hi) == 28);

/* Zero is a real answer, so a record left zeroed reads as half duplex and not as unknown. */
constexpr u8 DUPLEX_HALF = 0;
constexpr u8 DUPLEX_FULL = 1;

/* Joins the two halves. A speed of 100000 Mb/s is held as speed_hi 1 and speed 34464, and 65536 +
   34464 gives it back; speed alone would report 34464. */
inline u32 ethtool_cmd_speed(const ethtool_cmd *ep) { return (ep->speed_hi << 16) | ep->speed; }

/* Shared by the commands that carry a single number, such as the message level, the link state or
   a flag word. */
struct ethtool_value {
	u32 cmd;
	u32 data;
};
static_assert(sizeof(ethtool_value) == 8);

/* Strings travel in fixed slots of ETH_GSTRING_LEN bytes, so string i of a set starts at byte 32 *
   i, the third one at 64. */
constexpr int ETHTOOL_FWVERS_LEN = 32, ETHTOOL_BUSINFO_LEN = 32, ETH_GSTRING_LEN = 32;

struct ethtool_drvinfo {
	u32 cmd;
	char driver[32];
	char version[32];
	char fw_version[ETHTOOL_FWVERS_LEN];
	char bus_info[ETHTOOL_BUSINFO_LEN];
	char reserved1[32];
	/* Keeps n_priv_flags at offset 176, which is 4 + 5 * 32 + 12. A new field has to be taken out
	   of the reserved bytes, not added to them. */
	char reserved2[12];
	u32 n_priv_flags;
	u32 n_stats;
	u32 testinfo_len;
	u32 eedump_len;
	u32 regdump_len;
};
static_assert(sizeof(ethtool_drvinfo) == 196 && __builtin_offsetof(ethtool_drvinfo, n_priv_flags) == 176);

struct ethtool_regs {
	u32 cmd;
	u32 version;
	u32 len;
	u8 data[];
};
static_assert(sizeof(ethtool_regs) == 12);

struct ethtool_wolinfo {
	u32 cmd;
	u32 supported;
	u32 wolopts;
	/* The six bytes end at offset 18; the alignment of the u32 members adds two bytes of padding,
	   which count in the 20-byte size. */
	u8 sopass[6];
};
static_assert(sizeof(ethtool_wolinfo) == 20);

struct ethtool_eeprom {
	u32 cmd;
	u32 magic;
	u32 offset;
	u32 len;
	u8 data[];
};
static_assert(sizeof(ethtool_eeprom) == 16);

struct ethtool_coalesce {
	u32 cmd;
	u32 params[22]; /* the driver's interrupt-coalescing parameters */
};
static_assert(sizeof(ethtool_coalesce) == 92);

struct ethtool_ringparam {
	u32 cmd;
	/* The max fields are the limits the driver reports, while the pending fields further down hold
	   the current ring sizes and are what a set request changes. */
	u32 rx_max_pending;
	u32 rx_mini_max_pending;
	u32 rx_jumbo_max_pending;
	u32 tx_max_pending;
	u32 rx_pending;
	u32 rx_mini_pending;
	u32 rx_jumbo_pending;
	u32 tx_pending;
};
static_assert(sizeof(ethtool_ringparam) == 36);

struct ethtool_channels {
	u32 cmd;
	u32 max_rx, max_tx, max_other, max_combined;
	u32 rx_count, tx_count, other_count, combined_count;
};
static_assert(sizeof(ethtool_channels) == 36);

struct ethtool_pauseparam {
	u32 cmd;
	u32 autoneg;
	u32 rx_pause;
	u32 tx_pause;
};
static_assert(sizeof(ethtool_pauseparam) == 16);

struct ethtool_test {
	u32 cmd;
	u32 flags;
	u32 reserved;
	u32 len;
	u64 data[];
};
static_assert(sizeof(ethtool_test) == 16);

struct ethtool_gstrings {
	u32 cmd;
	u32 string_set;
	u32 len;
	u8 data[];
};
static_assert(sizeof(ethtool_gstrings) == 12);

struct ethtool_sset_info {
	u32 cmd;
	/* Fills the four bytes before the 64-bit mask, which needs an 8-byte boundary, so the gap is a
	   named field and not hidden padding. */
	u32 reserved;
	/* One bit for each string set, numbered by ethtool_stringset. The counts in data are packed in
	   ascending bit order: with mask 0x6, data[0] belongs to ETH_SS_STATS and data[1] to
	   ETH_SS_PRIV_FLAGS. */
	u64 sset_mask;
	u32 data[];
};
static_assert(sizeof(ethtool_sset_info) == 16 && __builtin_offsetof(ethtool_sset_info, sset_mask) == 8);

struct ethtool_stats {
	u32 cmd;
	u32 n_stats;
	u64 data[];
};
static_assert(sizeof(ethtool_stats) == 8);

struct ethtool_perm_addr {
	u32 cmd;
	u32 size;
	u8 data[];
};
static_assert(sizeof(ethtool_perm_addr) == 8);

/* A classification rule, which only the driver reads. */
struct ethtool_rx_flow_spec {
	u32 flow_type;
	u8 h_u[52];
	u8 h_ext[20];
	u8 m_u[52];
	u8 m_ext[20];
	/* The members before it end at 148, so alignment puts this one at 152. The record ends at 164
	   and is padded to 168. */
	u64 ring_cookie;
	u32 location;
};
static_assert(sizeof(ethtool_rx_flow_spec) == 168);

struct ethtool_rxnfc {
	u32 cmd;
	u32 flow_type;
	u64 data;
	ethtool_rx_flow_spec fs;
	u32 rule_cnt;
	/* Starts at 188 although sizeof is 192, because the 8-byte alignment pads the tail. A payload
	   offset must come from offsetof: sizeof would skip the first location. */
	u32 rule_locs[]; /* for GRXCLSRLALL */
};
static_assert(sizeof(ethtool_rxnfc) == 192 && __builtin_offsetof(ethtool_rxnfc, rule_cnt) == 184 &&
	      __builtin_offsetof(ethtool_rxnfc, rule_locs) == 188);
/* What GRXFH and SRXFH exchange: command, flow type and data. */
constexpr unsigned ETHTOOL_RXNFC_SHORT = 16;

struct ethtool_rxfh_indir {
	u32 cmd;
	u32 size;
	u32 ring_index[];
};
static_assert(sizeof(ethtool_rxfh_indir) == 8);

/* Covers 32 features. Feature n sits in block n / 32 at bit n % 32, so feature 40 is bit 8 of
   block 1. */
struct ethtool_get_features_block {
	u32 available;
	u32 requested;
	u32 active;
	u32 never_changed;
};
struct ethtool_gfeatures {
	u32 cmd;
	u32 size;
	ethtool_get_features_block features[];
};
struct ethtool_set_features_block {
	/* Selects the bits to change, and requested gives their new values. With valid 0x6 and
	   requested 0x2, bit 1 is turned on, bit 2 off, and the others stay. */
	u32 valid;
	u32 requested;
};
struct ethtool_sfeatures {
	u32 cmd;
	u32 size;
	ethtool_set_features_block features[];
};
static_assert(sizeof(ethtool_gfeatures) == 8 && sizeof(ethtool_get_features_block) == 16);
static_assert(sizeof(ethtool_sfeatures) == 8 && sizeof(ethtool_set_features_block) == 8);
/* Blocks that cover the feature bits. */
constexpr u32 ETHTOOL_DEV_FEATURE_WORDS = 2;

constexpr int ETHTOOL_FLASH_MAX_FILENAME = 128;
struct ethtool_flash {
	u32 cmd;
	u32 region;
	char data[ETHTOOL_FLASH_MAX_FILENAME];
};
static_assert(sizeof(ethtool_flash) == 136);

struct ethtool_dump {
	u32 cmd;
	u32 version;
	u32 flag;
	u32 len;
	u8 data[];
};
static_assert(sizeof(ethtool_dump) == 16);

struct ethtool_ts_info {
	u32 cmd;
	u32 so_timestamping;
	/* Signed because -1 stands for no hardware clock; 0 is a valid clock index. */
	s32 phc_index;
	u32 tx_types;
	u32 tx_reserved[3];
	u32 rx_filters;
	u32 rx_reserved[3];
};
static_assert(sizeof(ethtool_ts_info) == 44);

struct ethtool_modinfo {
	u32 cmd;
	u32 type;
	u32 eeprom_len;
	u32 reserved[8];
};
static_assert(sizeof(ethtool_modinfo) == 44);

struct ethtool_eee {
	u32 cmd;
	u32 supported;
	u32 advertised;
	u32 lp_advertised;
	u32 eee_active;
	u32 eee_enabled;
	u32 tx_lpi_enabled;
	u32 tx_lpi_timer;
	u32 reserved[2];
};
static_assert(sizeof(ethtool_eee) == 40);

/* String sets. */
enum ethtool_stringset { ETH_SS_TEST = 0, ETH_SS_STATS = 1, ETH_SS_PRIV_FLAGS = 2, ETH_SS_FEATURES = 4 };

/* set_phys_id's states. */
enum ethtool_phys_id_state { ETHTOOL_ID_INACTIVE = 0, ETHTOOL_ID_ACTIVE = 1, ETHTOOL_ID_ON = 2, ETHTOOL_ID_OFF = 3 };

/* Command numbers. */
enum : u32 {
	/* These numbers are part of the user interface, so a value must not be reused or shifted. The
	   list has gaps at 0x0d, 0x35 and 0x36. */
	ETHTOOL_GSET = 0x01, ETHTOOL_SSET = 0x02, ETHTOOL_GDRVINFO = 0x03, ETHTOOL_GREGS = 0x04,
	ETHTOOL_GWOL = 0x05, ETHTOOL_SWOL = 0x06, ETHTOOL_GMSGLVL = 0x07, ETHTOOL_SMSGLVL = 0x08,
	ETHTOOL_NWAY_RST = 0x09, ETHTOOL_GLINK = 0x0a, ETHTOOL_GEEPROM = 0x0b, ETHTOOL_SEEPROM = 0x0c,
	ETHTOOL_GCOALESCE = 0x0e, ETHTOOL_SCOALESCE = 0x0f, ETHTOOL_GRINGPARAM = 0x10, ETHTOOL_SRINGPARAM = 0x11,
	ETHTOOL_GPAUSEPARAM = 0x12, ETHTOOL_SPAUSEPARAM = 0x13, ETHTOOL_GRXCSUM = 0x14, ETHTOOL_SRXCSUM = 0x15,
	ETHTOOL_GTXCSUM = 0x16, ETHTOOL_STXCSUM = 0x17, ETHTOOL_GSG = 0x18, ETHTOOL_SSG = 0x19,
	ETHTOOL_TEST = 0x1a, ETHTOOL_GSTRINGS = 0x1b, ETHTOOL_PHYS_ID = 0x1c, ETHTOOL_GSTATS = 0x1d,
	ETHTOOL_GTSO = 0x1e, ETHTOOL_STSO = 0x1f, ETHTOOL_GPERMADDR = 0x20, ETHTOOL_GUFO = 0x21,
	ETHTOOL_SUFO = 0x22, ETHTOOL_GGSO = 0x23, ETHTOOL_SGSO = 0x24, ETHTOOL_GFLAGS = 0x25,
	ETHTOOL_SFLAGS = 0x26, ETHTOOL_GPFLAGS = 0x27, ETHTOOL_SPFLAGS = 0x28, ETHTOOL_GRXFH = 0x29,
	ETHTOOL_SRXFH = 0x2a, ETHTOOL_GGRO = 0x2b, ETHTOOL_SGRO = 0x2c, ETHTOOL_GRXRINGS = 0x2d,
	ETHTOOL_GRXCLSRLCNT = 0x2e, ETHTOOL_GRXCLSRULE = 0x2f, ETHTOOL_GRXCLSRLALL = 0x30,
	ETHTOOL_SRXCLSRLDEL = 0x31, ETHTOOL_SRXCLSRLINS = 0x32, ETHTOOL_FLASHDEV = 0x33, ETHTOOL_RESET = 0x34,
	ETHTOOL_GSSET_INFO = 0x37, ETHTOOL_GRXFHINDIR = 0x38, ETHTOOL_SRXFHINDIR = 0x39,
	ETHTOOL_GFEATURES = 0x3a, ETHTOOL_SFEATURES = 0x3b, ETHTOOL_GCHANNELS = 0x3c, ETHTOOL_SCHANNELS = 0x3d,
	ETHTOOL_SET_DUMP = 0x3e, ETHTOOL_GET_DUMP_FLAG = 0x3f, ETHTOOL_GET_DUMP_DATA = 0x40,
	ETHTOOL_GET_TS_INFO = 0x41, ETHTOOL_GMODULEINFO = 0x42, ETHTOOL_GMODULEEEPROM = 0x43,
	ETHTOOL_GEEE = 0x44, ETHTOOL_SEEE = 0x45,
};

/* SFEATURES' result bits. */
constexpr int ETHTOOL_F_UNSUPPORTED = 1 << 0, ETHTOOL_F_WISH = 1 << 1;
/* The legacy flag word's bits (feature bit positions). */
constexpr u32 ETH_FLAG_TXVLAN = 1u << 7, ETH_FLAG_RXVLAN = 1u << 8, ETH_FLAG_LRO = 1u << 15,
	      ETH_FLAG_NTUPLE = 1u << 27, ETH_FLAG_RXHASH = 1u << 28;
/* Mask of the feature bits that the legacy flag word can express; the assert catches a bit that
   moves. */
constexpr u32 ETH_ALL_FLAGS = ETH_FLAG_LRO | ETH_FLAG_RXVLAN | ETH_FLAG_TXVLAN | ETH_FLAG_NTUPLE | ETH_FLAG_RXHASH;
static_assert(ETH_ALL_FLAGS == 0x18008180);
/* Time-stamping capabilities. */
constexpr u32 SOF_TIMESTAMPING_TX_SOFTWARE = 1 << 1, SOF_TIMESTAMPING_RX_SOFTWARE = 1 << 3,
	      SOF_TIMESTAMPING_SOFTWARE = 1 << 4;

/*
 * A driver's ethtool operations. A null slot means the commands that need
 * it are not supported (-EOPNOTSUPP), except begin and complete, which
 * bracket every command when present.
 */
struct ethtool_ops {
	int (*get_settings)(net_device *dev, ethtool_cmd *cmd);
	int (*set_settings)(net_device *dev, ethtool_cmd *cmd);
	void (*get_drvinfo)(net_device *dev, ethtool_drvinfo *info);
	/* Gives the size of the buffer that get_regs fills through p, so the two must agree for the
	   same device. */
	int (*get_regs_len)(net_device *dev);
	void (*get_regs)(net_device *dev, ethtool_regs *regs, void *p);
	/* Returns nothing, so it cannot report a failure; set_wol can. The ring and pause pairs follow
	   the same pattern. */
	void (*get_wol)(net_device *dev, ethtool_wolinfo *wol);
	int (*set_wol)(net_device *dev, ethtool_wolinfo *wol);
	u32 (*get_msglevel)(net_device *dev);
	void (*set_msglevel)(net_device *dev, u32 level);
	int (*nway_reset)(net_device *dev);
	u32 (*get_link)(net_device *dev); /* 1: the link is up */
	int (*get_eeprom_len)(net_device *dev);
	int (*get_eeprom)(net_device *dev, ethtool_eeprom *ee, u8 *data);
	int (*set_eeprom)(net_device *dev, ethtool_eeprom *ee, u8 *data);
	int (*get_coalesce)(net_device *dev, ethtool_coalesce *ec);
	int (*set_coalesce)(net_device *dev, ethtool_coalesce *ec);
	void (*get_ringparam)(net_device *dev, ethtool_ringparam *ring);
	int (*set_ringparam)(net_device *dev, ethtool_ringparam *ring);
	void (*get_pauseparam)(net_device *dev, ethtool_pauseparam *pause);
	int (*set_pauseparam)(net_device *dev, ethtool_pauseparam *pause);
	void (*self_test)(net_device *dev, ethtool_test *test, u64 *data);
	/* Gets no buffer length: the driver must write exactly as many slots as get_sset_count reports
	   for that set. */
	void (*get_strings)(net_device *dev, u32 stringset, u8 *data);
	/* ETHTOOL_ID_ACTIVE: 0 the driver blinks by itself, N > 0 on/off cycles a second, or an error. */
	int (*set_phys_id)(net_device *dev, ethtool_phys_id_state state);
	/* Values must come in the same order as the ETH_SS_STATS strings, since a program matches them
	   by position alone. */
	void (*get_ethtool_stats)(net_device *dev, ethtool_stats *stats, u64 *data);
	int (*begin)(net_device *dev); /* negative: the command is not run */
	void (*complete)(net_device *dev);
	u32 (*get_priv_flags)(net_device *dev);
	/* All private flags share one 32-bit word, one bit each, so a driver can offer at most 32. */
	int (*set_priv_flags)(net_device *dev, u32 flags);
	int (*get_sset_count)(net_device *dev, int sset);
	int (*get_rxnfc)(net_device *dev, ethtool_rxnfc *info, u32 *rule_locs);
	int (*set_rxnfc)(net_device *dev, ethtool_rxnfc *info);
	int (*flash_device)(net_device *dev, ethtool_flash *efl);
	/* flags is a pointer so that the driver can write back which of the requested parts remain. */
	int (*reset)(net_device *dev, u32 *flags);
	u32 (*get_rxfh_indir_size)(net_device *dev);
	/* The table has no length argument; its entry count is what get_rxfh_indir_size returns. */
	int (*get_rxfh_indir)(net_device *dev, u32 *indir);
	int (*set_rxfh_indir)(net_device *dev, const u32 *indir);
	void (*get_channels)(net_device *dev, ethtool_channels *ch);
	int (*set_channels)(net_device *dev, ethtool_channels *ch);
	/* Also reports the dump length, which sizes the buffer later handed to get_dump_data. */
	int (*get_dump_flag)(net_device *dev, ethtool_dump *dump);
	int (*get_dump_data)(net_device *dev, ethtool_dump *dump, void *data);
	int (*set_dump)(net_device *dev, ethtool_dump *dump);
	int (*get_ts_info)(net_device *dev, ethtool_ts_info *info);
	int (*get_module_info)(net_device *dev, ethtool_modinfo *modinfo);
	int (*get_module_eeprom)(net_device *dev, ethtool_eeprom *ee, u8 *data);
	int (*get_eee)(net_device *dev, ethtool_eee *eee);
	int (*set_eee)(net_device *dev, ethtool_eee *eee);
};

/* The driver's settings in a zeroed record; -EOPNOTSUPP when it has no read. Under rtnl_lock. */
int __ethtool_get_settings(net_device *dev, ethtool_cmd *cmd);
/* The link as carrier says it: 1 up, 0 down. */
u32 ethtool_op_get_link(net_device *dev);
/* Software stamps only, no hardware clock. */
int ethtool_op_get_ts_info(net_device *dev, ethtool_ts_info *info);
/* Replaces the empty default table by ops; a driver's own table stays. */
void netdev_set_default_ethtool_ops(net_device *dev, const ethtool_ops *ops);
