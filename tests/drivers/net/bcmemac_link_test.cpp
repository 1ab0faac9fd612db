/*
 * The MAC driver's link supervision and address filter on the MAC model:
 * the link check every 1000 ticks driving carrier, messages and the
 * duplex bit, and the eight perfect-match entries under the receive mode
 * and address changes.
 */
#include "tests/drivers/net/bcmemac_fixture.h"
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include "tests/ktest/log_text.h"

using namespace emactest;
using namespace bcmemac;

namespace {

/* The address in perfect-match entry i as the registers hold it, and whether it is valid. */
bool pm_entry(int i, u8 *a)
{
	u32 lo = sim::emac_peek(0x58 + 8 * i), hi = sim::emac_peek(0x5c + 8 * i);
	const u8 bytes[6] = { (u8)(hi >> 8), (u8)hi, (u8)(lo >> 24), (u8)(lo >> 16), (u8)(lo >> 8), (u8)lo };
	memcpy(a, bytes, 6);
	return hi & 0x10000;
}

/* How many valid entries hold this address. */
int in_filter(const u8 *addr)
{
	int n = 0;
	for (int i = 0; i < 8; i++) {
		u8 a[6];
		if (pm_entry(i, a) && !memcmp(a, addr, 6))
			n++;
	}
	return n;
}

int valid_entries()
{
	int n = 0;
	for (int i = 0; i < 8; i++) {
		u8 a[6];
		n += pm_entry(i, a);
	}
	return n;
}

void mc(u8 *a, int i)
{
	const u8 base[6] = { 0x01, 0x00, 0x5e, 0x00, 0x00, (u8)(0x10 + i) };
	memcpy(a, base, 6);
}

void set_mc(net_device *dev, int n)
{
	local_irq_enable();
	rtnl_lock();
	dev_mc_flush(dev);
	for (int i = 0; i < n; i++) {
		u8 a[6];
		mc(a, i);
		dev_mc_add(dev, a);
	}
	rtnl_unlock();
	local_irq_disable();
}

} // namespace

KTEST(bcmemac_link, the_link_check_drives_carrier_messages_and_duplex)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(up(dev), 0);
	pass(10);
	KT_EXPECT_TRUE(netif_carrier_ok(dev));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bcmemac: eth0 NIC Link is Up 100 Mbps Full Duplex\n"));
	KT_EXPECT_EQ(sim::emac_peek(0x30) & 1, 1u);
	bcmemac_devctrl *p = devctrl(dev);
	KT_EXPECT_EQ(p->link_timer.expires - jiffies <= 1000, true);

	/* Down: noticed within one period. */
	mark = ring_mark();
	sim::emac_set_link(false);
	local_irq_enable();
	msleep(jiffies_to_msecs(1000) + 20);
	local_irq_disable();
	KT_EXPECT_FALSE(netif_carrier_ok(dev));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bcmemac: eth0 NIC Link is Down\n"));

	/* Up again with a 10 Mb/s half-duplex partner: the MAC leaves full duplex. */
	mark = ring_mark();
	sim::emac_phy_set(5, 0x4021);
	sim::emac_set_link(true);
	local_irq_enable();
	msleep(jiffies_to_msecs(1000) + 20);
	local_irq_disable();
	KT_EXPECT_TRUE(netif_carrier_ok(dev));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bcmemac: eth0 NIC Link is Up 10 Mbps Half Duplex\n"));
	KT_EXPECT_EQ(sim::emac_peek(0x30) & 1, 0u);

	/* No link check while down. */
	down(dev);
	KT_EXPECT_FALSE(timer_pending(&p->link_timer));
	int frames = sim::emac_mdio_log_len;
	pass(jiffies_to_msecs(2500));
	KT_EXPECT_EQ(sim::emac_mdio_log_len, frames);
}

KTEST(bcmemac_link, multicast_addresses_fill_the_filter_until_all_multicast)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(up(dev), 0);
	set_mc(dev, 7);
	KT_EXPECT_EQ(valid_entries(), 8);
	KT_EXPECT_EQ(in_filter(OWN_MAC), 1);
	for (int i = 0; i < 7; i++) {
		u8 a[6];
		mc(a, i);
		KT_EXPECT_EQ(in_filter(a), 1);
	}
	KT_EXPECT_EQ(sim::emac_peek(0x00) & 2, 0u);

	set_mc(dev, 8);
	KT_EXPECT_EQ(valid_entries(), 1);
	KT_EXPECT_EQ(in_filter(OWN_MAC), 1);
	KT_EXPECT_EQ(sim::emac_peek(0x00) & 2, 2u);

	/* Back to two, then none: the two stay. */
	set_mc(dev, 2);
	KT_EXPECT_EQ(sim::emac_peek(0x00) & 2, 0u);
	KT_EXPECT_EQ(valid_entries(), 3);
	set_mc(dev, 0);
	KT_EXPECT_EQ(valid_entries(), 3);

	/* Promiscuous follows the interface's flag. */
	local_irq_enable();
	rtnl_lock();
	dev_set_promiscuity(dev, 1);
	rtnl_unlock();
	local_irq_disable();
	KT_EXPECT_EQ(sim::emac_peek(0x00) & 8, 8u);
	down(dev);
}

KTEST(bcmemac_link, a_ninth_address_replaces_the_least_used_entry)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	bcmemac_devctrl *p = devctrl(dev);
	u8 a[9][6];
	for (int i = 0; i < 9; i++)
		mc(a[i], i);
	/* Own address at 0 (count 1); 1..7 filled, entries 1 and 2 used twice. */
	for (int i = 0; i < 7; i++)
		perfectmatch_update(p, a[i]);
	perfectmatch_update(p, a[0]);
	perfectmatch_update(p, a[1]);
	perfectmatch_update(p, OWN_MAC);
	/* Counts: entry 0 2, 1 2, 2 2, 3..7 1: the ninth goes to entry 3. */
	perfectmatch_update(p, a[7]);
	u8 e[6];
	KT_EXPECT_TRUE(pm_entry(3, e));
	KT_EXPECT_MEMEQ(e, a[7], 6);
	KT_EXPECT_EQ(in_filter(a[2]), 0);
	KT_EXPECT_EQ(p->pm[3].refcnt, 1u);
	KT_EXPECT_EQ(p->pm[1].refcnt, 2u);
}

KTEST(bcmemac_link, the_hardware_address_changes_only_while_down)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	u8 sa[16] = { 1, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
	KT_ASSERT_EQ(up(dev), 0);
	u32 before = sim::emac_peek(0x60);
	KT_EXPECT_EQ(dev->netdev_ops->ndo_set_mac_address(dev, sa), -EBUSY);
	KT_EXPECT_EQ(sim::emac_peek(0x60), before);
	KT_EXPECT_MEMEQ(dev->dev_addr, OWN_MAC, 6);
	down(dev);
	KT_EXPECT_EQ(dev->netdev_ops->ndo_set_mac_address(dev, sa), 0);
	KT_EXPECT_MEMEQ(dev->dev_addr, sa + 2, 6);
	KT_EXPECT_EQ(in_filter(sa + 2), 1);
	KT_EXPECT_EQ(in_filter(OWN_MAC), 1); /* kept until a clean or a full table */
}

/*
 * An address change whose disable request the MAC never completed left
 * the MAC disabled, the new address out of the filter and reported
 * success.
 */
KTEST(bcmemac_link, an_address_change_the_mac_cannot_take_fails_and_changes_nothing)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(up(dev), 0);
	sim::emac_mac_wedged(true);
	down(dev); /* its disable request stays pending */
	u32 ctrl = sim::emac_peek(EMAC_CONTROL);
	KT_ASSERT_EQ(ctrl & EMAC_EN, EMAC_EN);
	u8 sa[16] = { 1, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
	KT_EXPECT_EQ(dev->netdev_ops->ndo_set_mac_address(dev, sa), -ETIMEDOUT);
	KT_EXPECT_EQ(sim::emac_peek(EMAC_CONTROL), ctrl);
	KT_EXPECT_MEMEQ(dev->dev_addr, OWN_MAC, 6);
	KT_EXPECT_EQ(in_filter(sa + 2), 0);
	sim::emac_mac_wedged(false);
	KT_EXPECT_EQ(dev->netdev_ops->ndo_set_mac_address(dev, sa), 0);
	KT_EXPECT_MEMEQ(dev->dev_addr, sa + 2, 6);
	KT_EXPECT_EQ(in_filter(sa + 2), 1);
}

/*
 * A management read that timed out gave 0xFFFF, whose link bit the link
 * check took for a live link: "NIC Link is Up" on a dead bus, and a bus
 * that died kept the carrier on.
 */
KTEST(bcmemac_link, a_dead_management_bus_is_no_link)
{
	net_device *dev = fresh();
	KT_ASSERT_NOT_NULL(dev);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(up(dev), 0);
	pass(10);
	KT_ASSERT_TRUE(netif_carrier_ok(dev));
	mark = ring_mark();
	sim::emac_mdio_dead(true);
	pass(jiffies_to_msecs(2000) + 20);
	KT_EXPECT_FALSE(netif_carrier_ok(dev));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bcmemac: eth0 NIC Link is Down\n"));
	down(dev);

	/* Dead from the start: never up. */
	mark = ring_mark();
	KT_ASSERT_EQ(up(dev), 0);
	pass(jiffies_to_msecs(2000) + 20);
	KT_EXPECT_FALSE(netif_carrier_ok(dev));
	KT_EXPECT_FALSE(ring_logged_since(mark, "bcmemac: eth0 NIC Link is Up"));
	sim::emac_mdio_dead(false);
	pass(jiffies_to_msecs(1000) + 20);
	KT_EXPECT_TRUE(netif_carrier_ok(dev));
	down(dev);
}
