/*
 * Binding of the MAC driver on the MAC model: the bring-up's register
 * values and PHY start, the PHY scan, probes refused with everything
 * given back, a wedged MAC or dead MDIO bus failing the probe in bounded
 * time, and what ethtool and the exports report.
 */
#include "tests/drivers/net/bcmemac_fixture.h"
#include <qarno/if.h>
#include "tests/net/core/caller_scope.h"
#include <qarno/ethtool.h>
#include <qarno/interrupt.h>
#include <qarno/ioport.h>
#include <qarno/jiffies.h>
#include <asm/ioremap.h>
#include "sim/sim.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using namespace emactest;
using namespace bcmemac;

namespace {

u32 written(unsigned long off)
{
	u32 v = 0xdeadbeef;
	sim::emac_written(off, &v);
	return v;
}

u32 mdio_write(int phy, int reg, u16 v) { return 0x50020000u | (u32)phy << 23 | (u32)reg << 18 | v; }
u32 mdio_read(int phy, int reg) { return 0x60020000u | (u32)phy << 23 | (u32)reg << 18; }

/* Neither the region nor the interrupt is held by anyone. */
bool nothing_held()
{
	resource *r = request_mem_region(sim::EMAC_PHYS, sim::EMAC_SIZE, "probe-check");
	if (!r)
		return false;
	release_mem_region(sim::EMAC_PHYS, sim::EMAC_SIZE);
	return bcmemac_get_device() == nullptr;
}

} // namespace

KTEST(bcmemac_probe, bring_up_writes_the_register_values_and_starts_the_phy)
{
	u64 mark = ring_mark();
	net_device *dev = fresh(1);
	KT_ASSERT_NOT_NULL(dev);
	const struct {
		unsigned long off;
		u32 value;
	} regs[] = {
		{ 0x2400 + 0x0c, 0x80000068 }, { 0x2400 + 0x04, 5 },   { 0x2400 + 0x08, 0x34 }, { 0x0000, 0x460 },
		{ 0x0004, 0x602 },            { 0x0008, 0x600 },      { 0x0034, 0x180 },      { 0x0038, 1 },
		{ 0x0010, 0x9f },             { 0x0018, 1 },          { 0x2400 + 0x24, 4 },   { 0x2580 + 0x0c, 0x40 },
		{ 0x2580 + 0x10, 0x10082b40 }, { 0x2500 + 0x10, 0x10082800 }, { 0x2500 + 0x08, 2 }, { 0x0030, 1 },
		{ 0x0200, 0 },                { 0x02d8, 0 },
	};
	for (const auto &r : regs)
		KT_EXPECT_EQ(written(r.off), r.value);
	/* The own address in perfect-match entry 0. */
	KT_EXPECT_EQ(sim::emac_peek(0x58), 0x182a4c90u);
	KT_EXPECT_EQ(sim::emac_peek(0x5c), 0x10010u);
	/* Every receive descriptor owned, with a buffer, the last wrapping. */
	for (int i = 0; i < 104; i++) {
		u32 w0 = sim::emac_peek(0x2800 + 8 * i);
		KT_EXPECT_EQ(w0, 0x06028000u | (i == 103 ? 0x1000u : 0));
		KT_EXPECT_NE(sim::emac_peek(0x2800 + 8 * i + 4), 0u);
	}
	/* The scan's first read answers at 1; then reset and negotiation at 100 Mb/s. */
	KT_ASSERT_EQ(sim::emac_mdio_log_len, 3);
	KT_EXPECT_EQ(sim::emac_mdio_log[0], mdio_read(1, 2));
	KT_EXPECT_EQ(sim::emac_mdio_log[1], mdio_write(1, 0, 0x8000));
	KT_EXPECT_EQ(sim::emac_mdio_log[2], mdio_write(1, 0, 0x3200));
	KT_EXPECT_EQ(sim::emac_seen.ownership_faults, 0u);
	KT_EXPECT_STREQ(dev->name, "eth0");
	KT_EXPECT_EQ(dev->irq, 16u);
	KT_EXPECT_EQ(dev->watchdog_timeo, 2000);
	KT_EXPECT_FALSE(netif_running(dev));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bcmemac: registered interface #0 at 0x10080000 as 'eth0' "
					       "(00:10:18:2a:4c:90)\n"));
}

/* PHY kind 1 clears both selection bits and leaves the MAC's control at 0; any other kind sets bit 12 and control 8. */
KTEST(bcmemac_probe, the_phy_kind_picks_the_selection_bits_and_the_control_value)
{
	const struct {
		int kind;
		u32 select, control;
	} cases[] = {
		{ BRCM_PHY_TYPE_INT, 0x0005, 0 },
		{ 0, 0x1005, 8 },
		{ 2, 0x1005, 8 },
	};
	for (const auto &c : cases) {
		fresh_model(1);
		/* The other bits of the selection register are the chip's and stay. */
		void *regs = ioremap_nocache(sim::EMAC_PHYS, sim::EMAC_SIZE);
		__raw_writel(0x3005, (unsigned long)regs + 0x2414);
		iounmap(regs);
		bcmemac_platform_data pd = { .phy_type = c.kind, .phy_id = -1, .macaddr = {} };
		KT_ASSERT_NOT_NULL(add_device(&pd));
		KT_EXPECT_EQ(written(0x2400 + 0x14), c.select);
		KT_EXPECT_EQ(written(0x002c), c.control);
	}
}

KTEST(bcmemac_probe, the_scan_tries_addresses_1_to_31_then_0)
{
	net_device *dev = fresh(0);
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_GE(sim::emac_mdio_log_len, 32);
	for (int i = 0; i < 32; i++)
		KT_EXPECT_EQ(sim::emac_mdio_log[i], mdio_read((i + 1) % 32, 2));
	KT_EXPECT_EQ(devctrl(dev)->mii.phy_id, 0);
}

KTEST(bcmemac_probe, refused_probes_give_everything_back)
{
	u64 mark = ring_mark();
	fresh_model(-1);
	bcmemac_platform_data pd = { .phy_type = BRCM_PHY_TYPE_INT, .phy_id = -1, .macaddr = {} };
	KT_EXPECT_NULL(add_device(&pd));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bcmemac: not registering interface #0 at 0x10080000 (no PHY detected)\n"));
	KT_EXPECT_EQ(sim::emac_mdio_log_len, 32);
	KT_EXPECT_TRUE(nothing_held());
	KT_EXPECT_NULL(__dev_get_by_name(&init_net, "eth0"));

	mark = ring_mark();
	fresh_model(1);
	KT_EXPECT_NULL(add_device(nullptr));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bcmemac: missing platform_data\n"));
	fresh_model(1);
	KT_EXPECT_NULL(add_device(&pd, false));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bcmemac: bad resource configuration\n"));
	KT_EXPECT_TRUE(nothing_held());
	/* Without an interrupt the bring-up runs up to the request, then is undone. */
	fresh_model(1);
	mark = ring_mark();
	KT_EXPECT_NULL(add_device(&pd, true, false));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bcmemac: can't request IRQ\n"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "bcmemac: bad resource configuration\n"));
	KT_EXPECT_EQ(written(0x2400 + 0x0c), 0x80000068u);
	KT_EXPECT_EQ(written(0x2400 + 0x24), 0u); /* 4 at the bring-up, 0 at the teardown */
	KT_EXPECT_TRUE(nothing_held());
	/* Someone else holds the region. */
	fresh_model(1);
	resource *r = request_mem_region(sim::EMAC_PHYS, sim::EMAC_SIZE, "other");
	KT_ASSERT_NOT_NULL(r);
	KT_EXPECT_NULL(add_device(&pd));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bcmemac: can't request memory\n"));
	release_mem_region(sim::EMAC_PHYS, sim::EMAC_SIZE);
}

/* A wedged MAC or an MDIO that never completes must not hang the boot's device level. */
KTEST(bcmemac_probe, a_wedged_mac_or_dead_mdio_fails_the_probe_in_bounded_time)
{
	for (int wedged = 0; wedged < 2; wedged++) {
		fresh_model(1);
		if (wedged)
			sim::emac_mac_wedged(true);
		else
			sim::emac_mdio_dead(true);
		bcmemac_platform_data pd = { .phy_type = BRCM_PHY_TYPE_INT, .phy_id = -1, .macaddr = {} };
		u64 start = sim::clock_ns();
		KT_EXPECT_NULL(add_device(&pd));
		u64 took = sim::clock_ns() - start;
		KT_EXPECT_LT(took, 500ull * 1000 * 1000);
		KT_EXPECT_TRUE(nothing_held());
		/* The dead bus is given up after its first frame. */
		if (!wedged)
			KT_EXPECT_EQ(sim::emac_mdio_log_len, 1);
	}
	sim::emac_mac_wedged(false);
	sim::emac_mdio_dead(false);

	/* Opening an interface whose MAC has since wedged fails as well. */
	net_device *dev = fresh(1);
	KT_ASSERT_NOT_NULL(dev);
	sim::emac_mac_wedged(true);
	u64 start = sim::clock_ns();
	KT_EXPECT_EQ(up(dev), -ETIMEDOUT);
	KT_EXPECT_LT(sim::clock_ns() - start, 100ull * 1000 * 1000);
	KT_EXPECT_FALSE(netif_running(dev));
	sim::emac_mac_wedged(false);
	KT_EXPECT_EQ(up(dev), 0);
	down(dev);
}

KTEST(bcmemac_probe, no_phy_on_the_bus_means_no_mdio_frame_and_link_up)
{
	u64 mark = ring_mark();
	net_device *dev = fresh(1, -2);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(sim::emac_mdio_log_len, 0);
	KT_EXPECT_EQ(bcmemac_mdio_read(dev, -2, 1), 0xffff);
	KT_ASSERT_EQ(up(dev), 0);
	pass(20);
	KT_EXPECT_TRUE(netif_carrier_ok(dev));
	pass(2 * 1000 * 1000 / HZ * 10);
	KT_EXPECT_TRUE(ring_logged_since(mark, "bcmemac: eth0 NIC Link is Up 100 Mbps Full Duplex\n"));
	size_t len;
	const char *text = ring_text_since(mark, &len);
	KT_EXPECT_EQ(strstr(strstr(text, "Link is Up") + 1, "Link is Up"), nullptr); /* once */
	KT_EXPECT_EQ(sim::emac_mdio_log_len, 0);
	down(dev);
}

namespace {

/* An interface request on eth0 as a user program makes it (the records in kernel memory). */
int request(unsigned cmd, void *data)
{
	callert::kernel_ds ds;
	ifreq ifr = {};
	strlcpy(ifr.ifr_name, "eth0", IFNAMSIZ);
	ifr.ifr_data = data;
	local_irq_enable();
	int ret = dev_ioctl(&init_net, cmd, &ifr);
	local_irq_disable();
	return ret;
}

int mii_request(unsigned cmd, mii_ioctl_data *mii)
{
	callert::kernel_ds ds;
	ifreq ifr = {};
	strlcpy(ifr.ifr_name, "eth0", IFNAMSIZ);
	memcpy(&ifr.ifr_data, mii, sizeof(*mii));
	local_irq_enable();
	int ret = dev_ioctl(&init_net, cmd, &ifr);
	local_irq_disable();
	memcpy(mii, &ifr.ifr_data, sizeof(*mii));
	return ret;
}

} // namespace

KTEST(bcmemac_probe, ethtool_requests_answer_what_the_phy_model_holds)
{
	net_device *dev = fresh(1);
	KT_ASSERT_NOT_NULL(dev);
	/* The link is reported for a running interface only. */
	KT_ASSERT_EQ(up(dev), 0);
	ethtool_drvinfo info = {};
	info.cmd = ETHTOOL_GDRVINFO;
	KT_ASSERT_EQ(request(SIOCETHTOOL, &info), 0);
	KT_EXPECT_STREQ(info.driver, "bcmemac");
	KT_EXPECT_STREQ(info.version, "3.0");
	KT_EXPECT_STREQ(info.fw_version, "N/A");
	KT_EXPECT_STREQ(info.bus_info, "platform");

	const struct {
		u16 lpa;
		bool link;
		u32 speed, duplex, get_link;
	} cases[] = {
		{ 0x45e1, true, 100, DUPLEX_FULL, 1 },
		{ 0x4021, true, 10, DUPLEX_HALF, 1 },
		{ 0x4081, true, 100, DUPLEX_HALF, 1 },
		{ 0x45e1, false, 10, DUPLEX_HALF, 0 },
	};
	for (const auto &c : cases) {
		sim::emac_phy_set(5, c.lpa);
		sim::emac_set_link(c.link);
		ethtool_cmd cmd = {};
		cmd.cmd = ETHTOOL_GSET;
		KT_EXPECT_EQ(request(SIOCETHTOOL, &cmd), 0);
		KT_EXPECT_EQ(ethtool_cmd_speed(&cmd), c.speed);
		KT_EXPECT_EQ(cmd.duplex, c.duplex);
		KT_EXPECT_EQ(cmd.phy_address, 1);
		KT_EXPECT_EQ(cmd.supported, 0x2cfu);
		ethtool_value link = { ETHTOOL_GLINK, 7 };
		KT_EXPECT_EQ(request(SIOCETHTOOL, &link), 0);
		KT_EXPECT_EQ(link.data, c.get_link);
	}
	/* No settings can be changed; negotiation restarts on the PHY. */
	ethtool_cmd set = {};
	set.cmd = ETHTOOL_SSET;
	KT_EXPECT_EQ(request(SIOCETHTOOL, &set), -EOPNOTSUPP);
	ethtool_value nway = { ETHTOOL_NWAY_RST, 0 };
	KT_EXPECT_EQ(request(SIOCETHTOOL, &nway), 0);
	KT_EXPECT_EQ(sim::emac_phy_get(0) & 0x1000, 0x1000);

	/* The MII requests reach the PHY model. */
	mii_ioctl_data mii = {};
	mii.reg_num = 2;
	KT_EXPECT_EQ(mii_request(SIOCGMIIPHY, &mii), 0);
	KT_EXPECT_EQ(mii.phy_id, 1);
	KT_EXPECT_EQ(mii.val_out, 0x0143);
	mii.reg_num = 3;
	KT_EXPECT_EQ(mii_request(SIOCGMIIREG, &mii), 0);
	KT_EXPECT_EQ(mii.val_out, 0xbc30);
	mii.reg_num = 4;
	mii.val_in = 0x0061;
	KT_EXPECT_EQ(mii_request(SIOCSMIIREG, &mii), 0);
	KT_EXPECT_EQ(sim::emac_phy_get(4), 0x0061);
	KT_EXPECT_EQ(devctrl(dev)->mii.advertising, 0x0061);
	down(dev);
}

KTEST(bcmemac_probe, the_newest_device_is_exported_and_removal_forgets_it)
{
	net_device *dev = fresh(1);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_TRUE(bcmemac_get_device() == dev);
	KT_EXPECT_EQ(bcmemac_get_free_txdesc(dev), 152);
	static const offered_symbol calls[] = {
		OFFERED(bcmemac_get_device),    OFFERED(bcmemac_get_free_txdesc), OFFERED(bcmemac_xmit_check),
		OFFERED(bcmemac_xmit_fragment), OFFERED(bcmemac_xmit_multibuf),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
	fresh_model(1);
	KT_EXPECT_NULL(bcmemac_get_device());
	KT_EXPECT_TRUE(nothing_held());
}
