/*
 * The MII PHY library. Registers are read through the driver's MDIO
 * functions on every call; the only things remembered are those the
 * driver's mii_interface holds (the advertisement last seen, the duplex
 * and whether the user forced the media).
 */
#include <qarno/mii.h>

#include <net/sch_generic.h>
#include <qarno/errno.h>
#include <qarno/ethtool.h>
#include <qarno/netdevice.h>

namespace {

/* ethtool link-mode bits. */
constexpr u32 LM_10HALF = 0x1, LM_10FULL = 0x2, LM_100HALF = 0x4, LM_100FULL = 0x8, LM_1000HALF = 0x10,
	      LM_1000FULL = 0x20, LM_AUTONEG = 0x40, LM_TP = 0x80, LM_MII = 0x200, LM_PAUSE = 0x2000,
	      LM_ASYM_PAUSE = 0x4000;
constexpr u8 PORT_MII = 2, XCVR_INTERNAL = 0, AUTONEG_DISABLE = 0, AUTONEG_ENABLE = 1, MDIO_SUPPORTS_C22 = 1;
constexpr u32 SPEED_10 = 10, SPEED_100 = 100, SPEED_1000 = 1000;

// Both helpers address the interface's own PHY. generic_mii_ioctl calls the driver's functions
// directly instead, because its caller may name another address.
int rd(mii_interface *mii, int reg) { return mii->mdio_read(mii->dev, mii->phy_id, reg); }
void wr(mii_interface *mii, int reg, int val) { mii->mdio_write(mii->dev, mii->phy_id, reg, val); }

void set_speed(ethtool_cmd *ecmd, u32 speed)
{
	// The speed is split over two 16-bit fields: 1000 is stored as 1000 and 0, while 100000 would
	// become 34464 and 1.
	ecmd->speed = (u16)speed;
	ecmd->speed_hi = (u16)(speed >> 16);
}

/* Negotiated modes best first, for the media check. */
unsigned int mii_nway_result(unsigned int negotiated)
{
	static constexpr u16 order[] = { ADVERTISE_100FULL, ADVERTISE_100BASE4, ADVERTISE_100HALF, ADVERTISE_10FULL };
	for (u16 m : order)
		if (negotiated & m)
			return m;
	// The fallback also covers an empty intersection: a negotiated value of 0 still yields 10
	// half.
	return ADVERTISE_10HALF;
}

} // namespace

// Serves both our advertisement and the partner's ability register, as the two share one bit
// layout. 100BASE4 has no counterpart in the result and is dropped.
u32 mii_get_an(mii_interface *mii, u16 addr)
{
	int adv = rd(mii, addr);
	u32 result = 0;
	if (adv & LPA_LPACK)
		result |= LM_AUTONEG;
	if (adv & ADVERTISE_10HALF)
		result |= LM_10HALF;
	if (adv & ADVERTISE_10FULL)
		result |= LM_10FULL;
	if (adv & ADVERTISE_100HALF)
		result |= LM_100HALF;
	if (adv & ADVERTISE_100FULL)
		result |= LM_100FULL;
	if (adv & ADVERTISE_PAUSE_CAP)
		result |= LM_PAUSE;
	if (adv & ADVERTISE_PAUSE_ASYM)
		result |= LM_ASYM_PAUSE;
	return result;
}

// Besides filling ecmd it refreshes mii->full_duplex, against which mii_check_media and
// generic_mii_ioctl later detect a change. It always returns 0.
int mii_ethtool_gset(mii_interface *mii, ethtool_cmd *ecmd)
{
	ecmd->supported = LM_10HALF | LM_10FULL | LM_100HALF | LM_100FULL | LM_AUTONEG | LM_TP | LM_MII;
	if (mii->supports_gmii)
		ecmd->supported |= LM_1000HALF | LM_1000FULL;
	ecmd->port = PORT_MII;
	ecmd->transceiver = XCVR_INTERNAL;
	ecmd->phy_address = (u8)mii->phy_id;
	ecmd->mdio_support = MDIO_SUPPORTS_C22;
	ecmd->advertising = LM_TP | LM_MII;

	int bmcr = rd(mii, MII_BMCR);
	int bmsr = rd(mii, MII_BMSR);
	int ctrl1000 = 0, stat1000 = 0;
	if (mii->supports_gmii) {
		ctrl1000 = rd(mii, MII_CTRL1000);
		stat1000 = rd(mii, MII_STAT1000);
	}

	if (bmcr & BMCR_ANENABLE) {
		ecmd->advertising |= LM_AUTONEG;
		ecmd->autoneg = AUTONEG_ENABLE;
		ecmd->advertising |= mii_get_an(mii, MII_ADVERTISE);
		if (ctrl1000 & ADVERTISE_1000HALF)
			ecmd->advertising |= LM_1000HALF;
		if (ctrl1000 & ADVERTISE_1000FULL)
			ecmd->advertising |= LM_1000FULL;
		// The partner's register holds a valid answer only after negotiation has completed. Until
		// then its abilities count as none, so the code below reports 10 half.
		if (bmsr & BMSR_ANEGCOMPLETE) {
			ecmd->lp_advertising = mii_get_an(mii, MII_LPA);
			if (stat1000 & LPA_1000HALF)
				ecmd->lp_advertising |= LM_1000HALF;
			if (stat1000 & LPA_1000FULL)
				ecmd->lp_advertising |= LM_1000FULL;
		} else {
			ecmd->lp_advertising = 0;
		}
		// The fastest common speed wins, and duplex is judged within that speed only. If we offer
		// all 10 and 100 modes and the partner offers 100 half and 10 full, the result is 100
		// half.
		u32 nego = ecmd->advertising & ecmd->lp_advertising;
		if (nego & (LM_1000FULL | LM_1000HALF)) {
			set_speed(ecmd, SPEED_1000);
			ecmd->duplex = (nego & LM_1000FULL) ? DUPLEX_FULL : DUPLEX_HALF;
		} else if (nego & (LM_100FULL | LM_100HALF)) {
			set_speed(ecmd, SPEED_100);
			ecmd->duplex = (nego & LM_100FULL) ? DUPLEX_FULL : DUPLEX_HALF;
		} else {
			set_speed(ecmd, SPEED_10);
			ecmd->duplex = (nego & LM_10FULL) ? DUPLEX_FULL : DUPLEX_HALF;
		}
	} else {
		ecmd->autoneg = AUTONEG_DISABLE;
		// Gigabit needs its own bit set and the 100 bit clear; with both set the result is 100.
		// lp_advertising is not written on this forced path, so the caller's value remains.
		set_speed(ecmd, ((bmcr & BMCR_SPEED1000) && !(bmcr & BMCR_SPEED100)) ? SPEED_1000
				: (bmcr & BMCR_SPEED100)                           ? SPEED_100
										   : SPEED_10);
		ecmd->duplex = (bmcr & BMCR_FULLDPLX) ? DUPLEX_FULL : DUPLEX_HALF;
	}
	mii->full_duplex = ecmd->duplex == DUPLEX_FULL;
	return 0;
}

// Everything is validated before the first register write, so a refused request leaves the PHY as
// it was. The speed and duplex are checked even when autonegotiation is requested and they go
// unused.
int mii_ethtool_sset(mii_interface *mii, ethtool_cmd *ecmd)
{
	u32 speed = ethtool_cmd_speed(ecmd);
	if (speed != SPEED_10 && speed != SPEED_100 && speed != SPEED_1000)
		return -EINVAL;
	if (ecmd->duplex != DUPLEX_HALF && ecmd->duplex != DUPLEX_FULL)
		return -EINVAL;
	if (ecmd->port != PORT_MII || ecmd->transceiver != XCVR_INTERNAL)
		return -EINVAL;
	// The PHY address cannot be changed here; it must repeat the current one.
	if (ecmd->phy_address != mii->phy_id)
		return -EINVAL;
	if (ecmd->autoneg != AUTONEG_DISABLE && ecmd->autoneg != AUTONEG_ENABLE)
		return -EINVAL;
	if (speed == SPEED_1000 && !mii->supports_gmii)
		return -EINVAL;

	if (ecmd->autoneg == AUTONEG_ENABLE) {
		if (!(ecmd->advertising & (LM_10HALF | LM_10FULL | LM_100HALF | LM_100FULL | LM_1000HALF | LM_1000FULL)))
			return -EINVAL;
		/* Checked: what follows only writes. */
		int advert = rd(mii, MII_ADVERTISE);
		// Only the speed and duplex modes are cleared and rebuilt from the request; the register's
		// other bits are carried over.
		int tmp = advert & ~(ADVERTISE_ALL | ADVERTISE_100BASE4);
		if (ecmd->advertising & LM_10HALF)
			tmp |= ADVERTISE_10HALF;
		if (ecmd->advertising & LM_10FULL)
			tmp |= ADVERTISE_10FULL;
		if (ecmd->advertising & LM_100HALF)
			tmp |= ADVERTISE_100HALF;
		if (ecmd->advertising & LM_100FULL)
			tmp |= ADVERTISE_100FULL;
		if (ecmd->advertising & LM_PAUSE)
			tmp |= ADVERTISE_PAUSE_CAP;
		if (ecmd->advertising & LM_ASYM_PAUSE)
			tmp |= ADVERTISE_PAUSE_ASYM;
		if (advert != tmp) {
			wr(mii, MII_ADVERTISE, tmp);
			mii->advertising = tmp;
		}
		if (mii->supports_gmii) {
			int advert2 = rd(mii, MII_CTRL1000);
			int tmp2 = advert2 & ~(ADVERTISE_1000HALF | ADVERTISE_1000FULL);
			if (ecmd->advertising & LM_1000HALF)
				tmp2 |= ADVERTISE_1000HALF;
			if (ecmd->advertising & LM_1000FULL)
				tmp2 |= ADVERTISE_1000FULL;
			if (advert2 != tmp2)
				wr(mii, MII_CTRL1000, tmp2);
		}
		int bmcr = rd(mii, MII_BMCR);
		// Negotiation is restarted even if the advertisement did not change, because a new one
		// takes effect only through a fresh exchange.
		wr(mii, MII_BMCR, bmcr | BMCR_ANENABLE | BMCR_ANRESTART);
		mii->force_media = 0;
	} else {
		int bmcr = rd(mii, MII_BMCR);
		// Clearing the enable bit with the speed and duplex bits makes the rest of the value the
		// forced mode: 100 full adds BMCR_SPEED100 and BMCR_FULLDPLX, while 10 half adds nothing.
		int tmp = bmcr & ~(BMCR_ANENABLE | BMCR_SPEED100 | BMCR_SPEED1000 | BMCR_FULLDPLX);
		if (speed == SPEED_1000)
			tmp |= BMCR_SPEED1000;
		else if (speed == SPEED_100)
			tmp |= BMCR_SPEED100;
		if (ecmd->duplex == DUPLEX_FULL) {
			tmp |= BMCR_FULLDPLX;
			mii->full_duplex = 1;
		} else {
			mii->full_duplex = 0;
		}
		if (bmcr != tmp)
			wr(mii, MII_BMCR, tmp);
		// From now on mii_check_media returns at once, leaving carrier and duplex alone, until
		// autonegotiation is enabled again.
		mii->force_media = 1;
	}
	return 0;
}

int mii_nway_restart(mii_interface *mii)
{
	int bmcr = rd(mii, MII_BMCR);
	// With autonegotiation off there is nothing to restart, and the forced mode is kept.
	if (!(bmcr & BMCR_ANENABLE))
		return -EINVAL;
	wr(mii, MII_BMCR, bmcr | BMCR_ANRESTART);
	return 0;
}

int mii_link_ok(mii_interface *mii)
{
	/* The link bit latches low: the first read clears a past drop. */
	rd(mii, MII_BMSR);
	return (rd(mii, MII_BMSR) & BMSR_LSTATUS) ? 1 : 0;
}

// Calls the carrier functions only on a change, so a steady link causes no repeated events.
void mii_check_link(mii_interface *mii)
{
	int cur = mii_link_ok(mii);
	int prev = netif_carrier_ok(mii->dev);
	if (cur && !prev)
		netif_carrier_on(mii->dev);
	else if (prev && !cur)
		netif_carrier_off(mii->dev);
}

int mii_check_gmii_support(mii_interface *mii)
{
	// The extended status register exists only when BMSR_ESTATEN is set, so its contents are not
	// consulted otherwise.
	if (!(rd(mii, MII_BMSR) & BMSR_ESTATEN))
		return 0;
	return (rd(mii, MII_ESTATUS) & (ESTATUS_1000_TFULL | ESTATUS_1000_THALF)) ? 1 : 0;
}

// Returns 1 when the caller has to set its MAC's duplex anew, and 0 when nothing changed, the link
// is down or the media is forced.
unsigned int mii_check_media(mii_interface *mii, unsigned int ok_to_print, unsigned int init_media)
{
	if (mii->force_media)
		return 0;

	int old_carrier = netif_carrier_ok(mii->dev) ? 1 : 0;
	int new_carrier = mii_link_ok(mii);
	// init_media forces the full evaluation even when the carrier state is unchanged.
	if (!init_media && old_carrier == new_carrier)
		return 0;

	if (!new_carrier) {
		netif_carrier_off(mii->dev);
		if (ok_to_print)
			netdev_info(mii->dev, "link down\n");
		return 0;
	}
	netif_carrier_on(mii->dev);

	int advertise;
	// Our advertisement is cached to save a slow MDIO read. It is fetched again on initialisation
	// or while the cached value is 0.
	if (init_media || !mii->advertising) {
		advertise = rd(mii, MII_ADVERTISE);
		mii->advertising = advertise;
	} else {
		advertise = mii->advertising;
	}
	int lpa = rd(mii, MII_LPA);
	int lpa2 = mii->supports_gmii ? rd(mii, MII_STAT1000) : 0;

	// Only modes offered by both ends count. A common set of 100 half and 10 full picks 100 half,
	// so duplex is 0 unless the partner reports gigabit full.
	unsigned int media = mii_nway_result((unsigned)(advertise & lpa));
	unsigned int duplex = (media & (ADVERTISE_100FULL | ADVERTISE_10FULL)) || (lpa2 & LPA_1000FULL) ? 1 : 0;

	if (ok_to_print)
		netdev_info(mii->dev, "link up, %uMbps, %s-duplex, lpa 0x%04X\n",
			    (lpa2 & (LPA_1000FULL | LPA_1000HALF))                                      ? 1000u
			    : (media & (ADVERTISE_100FULL | ADVERTISE_100BASE4 | ADVERTISE_100HALF)) ? 100u
												     : 10u,
			    duplex ? "full" : "half", (unsigned)lpa);

	if (init_media || mii->full_duplex != duplex) {
		mii->full_duplex = duplex;
		return 1;
	}
	return 0;
}

int generic_mii_ioctl(mii_interface *mii, mii_ioctl_data *mii_data, int cmd, unsigned int *duplex_chg_out)
{
	int rc = 0;
	unsigned int duplex_changed = 0;
	if (duplex_chg_out)
		*duplex_chg_out = 0;

	// Masking keeps the caller's numbers within range: with a mask of 0x1f, address 0x21 becomes
	// 1.
	mii_data->phy_id &= mii->phy_id_mask;
	mii_data->reg_num &= mii->reg_num_mask;

	switch ((unsigned)cmd) {
	case SIOCGMIIPHY:
		mii_data->phy_id = (u16)mii->phy_id;
		// Asking for the PHY address also reads the requested register, now from that PHY.
		[[fallthrough]];
	case SIOCGMIIREG:
		mii_data->val_out = (u16)mii->mdio_read(mii->dev, mii_data->phy_id, mii_data->reg_num);
		break;
	case SIOCSMIIREG: {
		u16 val = mii_data->val_in;
		// Only writes to the interface's own PHY are mirrored in the remembered state. Writes to
		// other addresses still reach the bus below.
		if (mii_data->phy_id == mii->phy_id) {
			switch (mii_data->reg_num) {
			case MII_BMCR: {
				unsigned int new_duplex = 0;
				// A reset or autonegotiation ends forced mode and leaves new_duplex at 0. If full
				// duplex was remembered, this counts as a change, and half is held until the next
				// evaluation.
				if (val & (BMCR_RESET | BMCR_ANENABLE)) {
					mii->force_media = 0;
				} else {
					mii->force_media = 1;
					if (val & BMCR_FULLDPLX)
						new_duplex = 1;
				}
				if (mii->full_duplex != new_duplex) {
					duplex_changed = 1;
					mii->full_duplex = new_duplex;
				}
				break;
			}
			case MII_ADVERTISE:
				mii->advertising = val;
				break;
			default:
				break;
			}
		}
		mii->mdio_write(mii->dev, mii_data->phy_id, mii_data->reg_num, val);
		break;
	}
	default:
		rc = -EOPNOTSUPP;
		break;
	}
	// The output was zeroed on entry, so it is 1 only for a successful write that altered the
	// remembered duplex.
	if (rc == 0 && duplex_chg_out && duplex_changed)
		*duplex_chg_out = duplex_changed;
	return rc;
}
