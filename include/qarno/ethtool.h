/*
 * Link settings a network driver reports. The ethtool interface is not
 * built yet (standins/net/core/ethtool.cpp): of the driver's operations
 * only the settings read exists, for the device's sysfs speed and duplex.
 */
#pragma once

#include <qarno/types.h>

struct net_device;

/* The 44-byte settings record. */
struct ethtool_cmd {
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
	u16 speed_hi;
	u8 eth_tp_mdix;
	u8 eth_tp_mdix_ctrl;
	u32 lp_advertising;
	u32 reserved[2];
};
static_assert(sizeof(ethtool_cmd) == 44 && __builtin_offsetof(ethtool_cmd, speed) == 12 &&
	      __builtin_offsetof(ethtool_cmd, duplex) == 14 && __builtin_offsetof(ethtool_cmd, speed_hi) == 28);

constexpr u32 ETHTOOL_GSET = 1;
constexpr u8 DUPLEX_HALF = 0;
constexpr u8 DUPLEX_FULL = 1;

inline u32 ethtool_cmd_speed(const ethtool_cmd *ep) { return (ep->speed_hi << 16) | ep->speed; }

/* The 196-byte driver identification record. */
struct ethtool_drvinfo {
	u32 cmd;
	char driver[32];
	char version[32];
	char fw_version[32];
	char bus_info[32];
	char reserved1[32];
	char reserved2[12];
	u32 n_priv_flags;
	u32 n_stats;
	u32 testinfo_len;
	u32 eedump_len;
	u32 regdump_len;
};
static_assert(sizeof(ethtool_drvinfo) == 196 && __builtin_offsetof(ethtool_drvinfo, bus_info) == 100);

struct ethtool_regs;
struct ethtool_wolinfo;

struct ethtool_ops {
	int (*get_settings)(net_device *dev, ethtool_cmd *cmd);
	int (*set_settings)(net_device *dev, ethtool_cmd *cmd);
	void (*get_drvinfo)(net_device *dev, ethtool_drvinfo *info);
	int (*get_regs_len)(net_device *dev);
	void (*get_regs)(net_device *dev, ethtool_regs *regs, void *p);
	void (*get_wol)(net_device *dev, ethtool_wolinfo *wol);
	int (*set_wol)(net_device *dev, ethtool_wolinfo *wol);
	u32 (*get_msglevel)(net_device *dev);
	void (*set_msglevel)(net_device *dev, u32 level);
	int (*nway_reset)(net_device *dev);
	u32 (*get_link)(net_device *dev); /* 1: the link is up */
};

/* The driver's settings in a zeroed record; -EOPNOTSUPP when it has no read. Under rtnl_lock. */
int __ethtool_get_settings(net_device *dev, ethtool_cmd *cmd);
