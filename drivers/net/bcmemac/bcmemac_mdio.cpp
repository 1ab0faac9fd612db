/*
 * The MAC's management side: clause 22 frames to the PHY through the MDIO
 * frame register (one at a time under mdio_mutex, each ended by the
 * MDIO-done interrupt), the link check every 1000 ticks that drives the
 * carrier and the MAC's duplex, and the eight-entry perfect-match filter
 * holding the interface's own address and its multicast addresses.
 */
#include "bcmemac.h"

#include <net/sch_generic.h>
#include <qarno/errno.h>
#include <qarno/ethtool.h>
#include <qarno/etherdevice.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace bcmemac {

namespace {

constexpr u32 MDIO_READ = 0x60020000, MDIO_WRITE = 0x50020000;
constexpr int PHY_NONE = -2;

u32 mdio_frame(u32 op, int phy, int reg, u32 data)
{
	return op | ((u32)(phy & 0x1f) << 23) | ((u32)(reg & 0x1f) << 18) | (data & 0xffff);
}

/*
 * One management frame; the register's low half afterwards, or
 * -ETIMEDOUT when the MAC never signalled the frame's end (a wedged MAC
 * must not hold its caller for ever).
 */
int mdio_xfer(bcmemac_devctrl *p, u32 frame)
{
	mutex_lock(&p->mdio_mutex);
	reinit_completion(&p->mdio_complete);
	wr(p->emac, EMAC_MDIO_DATA, frame);
	int ret;
	if (!wait_for_completion_timeout(&p->mdio_complete, msecs_to_jiffies(MDIO_TIMEOUT_MS)))
		ret = -ETIMEDOUT;
	else
		ret = (int)(rd(p->emac, EMAC_MDIO_DATA) & 0xffff);
	mutex_unlock(&p->mdio_mutex);
	return ret;
}

void pm_write(bcmemac_devctrl *p, int i, const u8 *a, bool valid)
{
	wr(p->emac, EMAC_PM_LOW + 8 * i, (u32)a[2] << 24 | (u32)a[3] << 16 | (u32)a[4] << 8 | a[5]);
	wr(p->emac, EMAC_PM_HIGH + 8 * i, (u32)a[0] << 8 | a[1] | (valid ? EMAC_PM_VALID : 0));
}

void link_message(net_device *dev, bool up, bool speed100, bool full)
{
	if (up)
		printk(KERN_INFO "bcmemac: %s NIC Link is Up %s Mbps %s Duplex\n", dev->name, speed100 ? "100" : "10",
		       full ? "Full" : "Half");
	else
		printk(KERN_INFO "bcmemac: %s NIC Link is Down\n", dev->name);
}

} // namespace

int wait_control_clear(bcmemac_devctrl *p, u32 bits)
{
	for (int i = 0; i < MAC_POLL_TRIES; i++) {
		if (!(rd(p->emac, EMAC_CONTROL) & bits))
			return 0;
		udelay(MAC_POLL_US);
	}
	return (rd(p->emac, EMAC_CONTROL) & bits) ? -ETIMEDOUT : 0;
}

int bcmemac_mdio_read(net_device *dev, int phy_id, int location)
{
	if (phy_id == PHY_NONE)
		return 0xffff;
	bcmemac_devctrl *p = devctrl(dev);
	int v = mdio_xfer(p, mdio_frame(MDIO_READ, phy_id, location, 0));
	if (v < 0) {
		p->mdio_timed_out = 1;
		return 0xffff;
	}
	return v;
}

void bcmemac_mdio_write(net_device *dev, int phy_id, int location, int val)
{
	if (phy_id == PHY_NONE)
		return;
	mdio_xfer(devctrl(dev), mdio_frame(MDIO_WRITE, phy_id, location, (u32)val));
}

int bcmemac_scan_phy(net_device *dev)
{
	bcmemac_devctrl *p = devctrl(dev);
	for (int i = 0; i < 32; i++) {
		int phy = (i + 1) % 32;
		int v = mdio_xfer(p, mdio_frame(MDIO_READ, phy, MII_PHYSID1, 0));
		if (v == -ETIMEDOUT)
			return -1; /* the bus is dead: no other address answers either */
		if (v != 0x0000 && v != 0xffff)
			return phy;
	}
	return -1;
}

void bcmemac_start_phy(net_device *dev)
{
	bcmemac_devctrl *p = devctrl(dev);
	bcmemac_mdio_write(dev, p->mii.phy_id, MII_BMCR, BMCR_RESET);
	mdelay(1);
	bcmemac_mdio_write(dev, p->mii.phy_id, MII_BMCR, BMCR_SPEED100 | BMCR_ANENABLE | BMCR_ANRESTART);
}

void bcmemac_link_timer(unsigned long data)
{
	bcmemac_devctrl *p = reinterpret_cast<bcmemac_devctrl *>(data);
	schedule_work(&p->link_work);
	mod_timer(&p->link_timer, jiffies + 1000);
}

void bcmemac_link_status(work_item *work)
{
	bcmemac_devctrl *p = container_of(work, bcmemac_devctrl, link_work);
	net_device *dev = p->dev;
	bool full;
	if (p->mii.phy_id == PHY_NONE) {
		full = true;
		if (!netif_carrier_ok(dev)) {
			link_message(dev, true, true, true);
			netif_carrier_on(dev);
		}
	} else {
		ethtool_cmd ecmd = {};
		p->mdio_timed_out = 0;
		mii_ethtool_gset(&p->mii, &ecmd);
		bool link = mii_link_ok(&p->mii);
		/* The all-ones of a read that timed out says nothing of the PHY: a dead bus is no link. */
		bool dead = p->mdio_timed_out;
		if (dead)
			link = false;
		full = ecmd.duplex == DUPLEX_FULL;
		if (link && !netif_carrier_ok(dev)) {
			link_message(dev, true, ethtool_cmd_speed(&ecmd) == 100, full);
			netif_carrier_on(dev);
		} else if (!link && netif_carrier_ok(dev)) {
			link_message(dev, false, false, false);
			netif_carrier_off(dev);
		}
		if (dead)
			return;
	}
	u32 tx = rd(p->emac, EMAC_TX_CONTROL);
	wr(p->emac, EMAC_TX_CONTROL, full ? tx | EMAC_FD : tx & ~EMAC_FD);
}

void perfectmatch_update(bcmemac_devctrl *p, const u8 *addr)
{
	for (perfect_match &e : p->pm)
		if (e.valid && !memcmp(e.addr, addr, ETH_ALEN)) {
			e.refcnt++;
			return;
		}
	int pick = -1;
	for (int i = 0; i < 8 && pick < 0; i++)
		if (!p->pm[i].valid)
			pick = i;
	if (pick < 0) {
		pick = 0;
		for (int i = 1; i < 8; i++)
			if (p->pm[i].refcnt < p->pm[pick].refcnt)
				pick = i;
	}
	pm_write(p, pick, addr, true);
	perfect_match &e = p->pm[pick];
	e.valid = 1;
	memcpy(e.addr, addr, ETH_ALEN);
	e.refcnt = 1;
}

void perfectmatch_clean(bcmemac_devctrl *p, const u8 *own)
{
	for (int i = 0; i < 8; i++) {
		perfect_match &e = p->pm[i];
		if (e.valid && memcmp(e.addr, own, ETH_ALEN)) {
			wr(p->emac, EMAC_PM_HIGH + 8 * i, (u32)own[0] << 8 | own[1]);
			e.valid = 0;
		}
	}
}

int write_mac_address(net_device *dev)
{
	bcmemac_devctrl *p = devctrl(dev);
	u32 ctrl = rd(p->emac, EMAC_CONTROL);
	if (ctrl & EMAC_EN) {
		wr(p->emac, EMAC_CONTROL, (ctrl & ~EMAC_EN) | EMAC_DISABLE);
		if (wait_control_clear(p, EMAC_DISABLE)) {
			/* The MAC is left as it was found, the filter untouched. */
			wr(p->emac, EMAC_CONTROL, ctrl);
			return -ETIMEDOUT;
		}
	}
	perfectmatch_update(p, dev->dev_addr);
	if (ctrl & EMAC_EN)
		wr(p->emac, EMAC_CONTROL, ctrl);
	return 0;
}

int bcm_set_mac_addr(net_device *dev, void *addr)
{
	if (netif_running(dev))
		return -EBUSY;
	/* A socket address: two bytes of family, then the data. */
	u8 old[MAX_ADDR_LEN];
	memcpy(old, dev->dev_addr, dev->addr_len);
	memcpy(dev->dev_addr, static_cast<const u8 *>(addr) + 2, dev->addr_len);
	int err = write_mac_address(dev);
	if (err)
		memcpy(dev->dev_addr, old, dev->addr_len);
	return err;
}

void bcm_set_multicast_list(net_device *dev)
{
	bcmemac_devctrl *p = devctrl(dev);
	u32 rx = rd(p->emac, EMAC_RX_CONTROL);
	rx = (dev->flags & IFF_PROMISC) ? rx | EMAC_PROM : rx & ~EMAC_PROM;
	if (!(dev->flags & IFF_ALLMULTI) && netdev_mc_count(dev) < 8) {
		rx &= ~EMAC_ALL_MCAST;
		if (netdev_mc_count(dev)) {
			perfectmatch_clean(p, dev->dev_addr);
			netdev_hw_addr *ha;
			netdev_for_each_mc_addr(ha, dev)
				perfectmatch_update(p, ha->addr);
		}
	} else {
		perfectmatch_clean(p, dev->dev_addr);
		rx |= EMAC_ALL_MCAST;
	}
	wr(p->emac, EMAC_RX_CONTROL, rx);
}

} // namespace bcmemac
