/*
 * The MII PHY library: clause 22 PHY handling over a driver's own MDIO
 * functions. It keeps no state; every call works on the driver's
 * mii_interface and may sleep when the driver's MDIO functions do.
 * Callers serialise per PHY.
 */
#pragma once

#include <qarno/if.h>
#include <qarno/types.h>

struct net_device;
struct ethtool_cmd;

/* Clause 22 registers and the bits the library uses. */
constexpr int MII_BMCR = 0x00, MII_BMSR = 0x01, MII_PHYSID1 = 0x02, MII_PHYSID2 = 0x03;
constexpr int MII_ADVERTISE = 0x04, MII_LPA = 0x05, MII_CTRL1000 = 0x09, MII_STAT1000 = 0x0a, MII_ESTATUS = 0x0f;

constexpr u16 BMCR_RESET = 0x8000, BMCR_SPEED100 = 0x2000, BMCR_ANENABLE = 0x1000, BMCR_ANRESTART = 0x0200,
	      BMCR_FULLDPLX = 0x0100, BMCR_SPEED1000 = 0x0040;
constexpr u16 BMSR_ESTATEN = 0x0100, BMSR_ANEGCOMPLETE = 0x0020, BMSR_LSTATUS = 0x0004;
constexpr u16 ADVERTISE_10HALF = 0x0020, ADVERTISE_10FULL = 0x0040, ADVERTISE_100HALF = 0x0080,
	      ADVERTISE_100FULL = 0x0100, ADVERTISE_100BASE4 = 0x0200, ADVERTISE_PAUSE_CAP = 0x0400,
	      ADVERTISE_PAUSE_ASYM = 0x0800, ADVERTISE_ALL = 0x01e0, LPA_LPACK = 0x4000;
constexpr u16 ADVERTISE_1000HALF = 0x0100, ADVERTISE_1000FULL = 0x0200;
constexpr u16 LPA_1000HALF = 0x0400, LPA_1000FULL = 0x0800;
constexpr u16 ESTATUS_1000_TFULL = 0x2000, ESTATUS_1000_THALF = 0x1000;

/* A driver's record of one PHY. Locks: the driver's (callers serialise per PHY). */
struct mii_interface {
	int phy_id;
	int advertising;   /* the last value of register 4 written or read; 0: none read yet */
	int phy_id_mask;   /* 0x1f on a full clause 22 bus */
	int reg_num_mask;
	unsigned int full_duplex : 1;
	unsigned int force_media : 1;   /* settings forced by the user: the link is left alone */
	unsigned int supports_gmii : 1;
	net_device *dev;
	/* Neither may be null; both may sleep. */
	int (*mdio_read)(net_device *dev, int phy_id, int location);
	void (*mdio_write)(net_device *dev, int phy_id, int location, int val);
};

/* The MII data of an interface request (SIOCGMIIPHY, SIOCGMIIREG, SIOCSMIIREG), in place of its union. */
struct mii_ioctl_data {
	u16 phy_id;
	u16 reg_num;
	u16 val_in;
	u16 val_out;
};
static_assert(sizeof(mii_ioctl_data) == 8);
inline mii_ioctl_data *if_mii(ifreq *rq) { return reinterpret_cast<mii_ioctl_data *>(&rq->ifr_data); }

/* Register 4 or 5 as ethtool link-mode bits. */
u32 mii_get_an(mii_interface *mii, u16 addr);
int mii_ethtool_gset(mii_interface *mii, ethtool_cmd *ecmd);
/* 0, or -EINVAL for settings the PHY cannot take (nothing written then). */
int mii_ethtool_sset(mii_interface *mii, ethtool_cmd *ecmd);
/* 0, or -EINVAL when auto-negotiation is off. */
int mii_nway_restart(mii_interface *mii);
/* 1 when the link is up. */
int mii_link_ok(mii_interface *mii);
void mii_check_link(mii_interface *mii);
int mii_check_gmii_support(mii_interface *mii);
/* 1 when the duplex changed (or at initialisation), else 0. */
unsigned int mii_check_media(mii_interface *mii, unsigned int ok_to_print, unsigned int init_media);
/* 0, or -EOPNOTSUPP for another command; *duplex_changed (may be null) says whether the duplex changed. */
int generic_mii_ioctl(mii_interface *mii, mii_ioctl_data *mii_data, int cmd, unsigned int *duplex_changed);
