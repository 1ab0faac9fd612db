/*
 * The MII PHY library over a PHY of plain registers: settings read from
 * negotiated and forced states, settings refused before anything is
 * written, a gigabit PHY's registers, the media check and its message,
 * and the MII ioctls.
 */
#include <qarno/errno.h>
#include <qarno/ethtool.h>
#include <qarno/ktest.h>
#include <qarno/mii.h>
#include <qarno/netdevice.h>
#include <qarno/string.h>
#include "tests/ktest/log_text.h"
#include "tests/net/test_nic.h"
#include "tests/ktest/irqs_on.h"

namespace {

struct fake_phy {
	u16 regs[32];
	int reads, writes;
};
fake_phy phy;

int phy_read(net_device *, int, int reg)
{
	phy.reads++;
	return phy.regs[reg & 31];
}

void phy_write(net_device *, int, int reg, int val)
{
	phy.writes++;
	phy.regs[reg & 31] = (u16)val;
}

mii_interface make_mii(net_device *dev)
{
	phy = {};
	mii_interface mii = {};
	mii.phy_id = 3;
	mii.phy_id_mask = 0x1f;
	mii.reg_num_mask = 0x1f;
	mii.dev = dev;
	mii.mdio_read = phy_read;
	mii.mdio_write = phy_write;
	return mii;
}

} // namespace

KTEST(mii, settings_are_read_from_the_negotiated_or_forced_state)
{
	const struct {
		u16 bmcr, bmsr, adv, lpa;
		u32 autoneg, speed, duplex, lp_advertising;
	} cases[] = {
		/* Negotiation on but not complete: nothing from the partner, 10 half. */
		{ 0x1000, 0x7809, 0x01e1, 0x45e1, 1, 10, DUPLEX_HALF, 0 },
		/* Complete with a 100 full partner. */
		{ 0x1000, 0x782d, 0x01e1, 0x45e1, 1, 100, DUPLEX_FULL, 0x40 | 0xf | 0x2000 },
		/* Complete, the partner only 10 full. */
		{ 0x1000, 0x782d, 0x01e1, 0x4041, 1, 10, DUPLEX_FULL, 0x40 | 0x2 },
		/* Forced 100 full, forced 10 half. */
		{ 0x2100, 0x7809, 0x01e1, 0, 0, 100, DUPLEX_FULL, 0 },
		{ 0x0000, 0x7809, 0x01e1, 0, 0, 10, DUPLEX_HALF, 0 },
	};
	for (const auto &c : cases) {
		mii_interface mii = make_mii(nullptr);
		phy.regs[MII_BMCR] = c.bmcr;
		phy.regs[MII_BMSR] = c.bmsr;
		phy.regs[MII_ADVERTISE] = c.adv;
		phy.regs[MII_LPA] = c.lpa;
		ethtool_cmd cmd = {};
		KT_EXPECT_EQ(mii_ethtool_gset(&mii, &cmd), 0);
		KT_EXPECT_EQ(cmd.supported, 0x2cfu);
		KT_EXPECT_EQ(cmd.port, 2);
		KT_EXPECT_EQ(cmd.phy_address, 3);
		KT_EXPECT_EQ(cmd.mdio_support, 1);
		KT_EXPECT_EQ(cmd.autoneg, c.autoneg);
		KT_EXPECT_EQ(ethtool_cmd_speed(&cmd), c.speed);
		KT_EXPECT_EQ(cmd.duplex, c.duplex);
		KT_EXPECT_EQ(cmd.lp_advertising, c.lp_advertising);
		KT_EXPECT_EQ(cmd.advertising, c.autoneg ? 0x280u | 0x40 | 0xf : 0x280u);
		KT_EXPECT_EQ(mii.full_duplex, c.duplex == DUPLEX_FULL ? 1u : 0u);
	}
}

KTEST(mii, settings_the_phy_cannot_take_write_nothing)
{
	mii_interface mii = make_mii(nullptr);
	ethtool_cmd ok = {};
	ok.speed = 100;
	ok.duplex = DUPLEX_FULL;
	ok.port = 2;
	ok.phy_address = 3;
	ok.autoneg = 0;
	const struct {
		u32 speed;
		u8 duplex, port, phy, autoneg;
		u32 advertising;
	} refused[] = {
		{ 1000, DUPLEX_FULL, 2, 3, 0, 0 }, /* no gigabit */
		{ 50, DUPLEX_FULL, 2, 3, 0, 0 },
		{ 100, 2, 2, 3, 0, 0 },
		{ 100, DUPLEX_FULL, 1, 3, 0, 0 },
		{ 100, DUPLEX_FULL, 2, 4, 0, 0 },
		{ 100, DUPLEX_FULL, 2, 3, 2, 0 },
		{ 100, DUPLEX_FULL, 2, 3, 1, 0x2000 }, /* negotiation with no speed advertised */
	};
	for (const auto &r : refused) {
		ethtool_cmd cmd = ok;
		cmd.speed = (u16)r.speed;
		cmd.duplex = r.duplex;
		cmd.port = r.port;
		cmd.phy_address = r.phy;
		cmd.autoneg = r.autoneg;
		cmd.advertising = r.advertising;
		KT_EXPECT_EQ(mii_ethtool_sset(&mii, &cmd), -EINVAL);
	}
	KT_EXPECT_EQ(phy.writes, 0);

	/* Forced 100 full from a cleared control register; the media check then leaves the PHY alone. */
	KT_EXPECT_EQ(mii_ethtool_sset(&mii, &ok), 0);
	KT_EXPECT_EQ(phy.regs[MII_BMCR], 0x2100);
	KT_EXPECT_EQ(mii.force_media, 1u);
	int reads = phy.reads;
	KT_EXPECT_EQ(mii_check_media(&mii, 1, 1), 0u);
	KT_EXPECT_EQ(phy.reads, reads);

	/* Negotiation: the 10/100 modes and pause go into register 4, restart into register 0. */
	ethtool_cmd an = ok;
	an.autoneg = 1;
	an.advertising = 0x8 | 0x1 | 0x2000;
	phy.regs[MII_ADVERTISE] = 0x01e1;
	KT_EXPECT_EQ(mii_ethtool_sset(&mii, &an), 0);
	KT_EXPECT_EQ(phy.regs[MII_ADVERTISE], 0x0001 | 0x0100 | 0x0020 | 0x0400);
	KT_EXPECT_EQ(mii.advertising, 0x0521);
	KT_EXPECT_EQ(phy.regs[MII_BMCR], 0x2100 | 0x1200);
	KT_EXPECT_EQ(mii.force_media, 0u);
	KT_EXPECT_EQ(mii_nway_restart(&mii), 0);
	phy.regs[MII_BMCR] = 0;
	KT_EXPECT_EQ(mii_nway_restart(&mii), -EINVAL);
}

/* A gigabit PHY: the 1000BASE-T registers join the settings read and written. */
KTEST(mii, gigabit_modes_come_from_and_go_to_the_1000base_t_registers)
{
	mii_interface mii = make_mii(nullptr);
	const struct {
		u16 bmsr, estatus;
		int gmii;
	} probes[] = { { 0x0100, 0x1000, 1 }, { 0x0100, 0x2000, 1 }, { 0x0100, 0x0000, 0 }, { 0x0000, 0x3000, 0 } };
	for (const auto &p : probes) {
		phy.regs[MII_BMSR] = p.bmsr;
		phy.regs[MII_ESTATUS] = p.estatus;
		KT_EXPECT_EQ(mii_check_gmii_support(&mii), p.gmii);
	}
	mii.supports_gmii = 1;

	/* Negotiated: both 1000 modes advertised, the partner only 1000 half. */
	phy.regs[MII_BMCR] = 0x1000;
	phy.regs[MII_BMSR] = 0x792d;
	phy.regs[MII_ADVERTISE] = 0x01e1;
	phy.regs[MII_LPA] = 0x45e1;
	phy.regs[MII_CTRL1000] = 0x0300;
	phy.regs[MII_STAT1000] = 0x0400;
	ethtool_cmd cmd = {};
	KT_EXPECT_EQ(mii_ethtool_gset(&mii, &cmd), 0);
	KT_EXPECT_EQ(cmd.supported, 0x2ffu);
	KT_EXPECT_EQ(cmd.advertising, 0x2ffu);
	KT_EXPECT_EQ(cmd.lp_advertising, 0x40u | 0xf | 0x2000 | 0x10);
	KT_EXPECT_EQ(ethtool_cmd_speed(&cmd), 1000u);
	KT_EXPECT_EQ(cmd.duplex, DUPLEX_HALF);
	/* Forced: 1000 only without the 100 bit. */
	const struct {
		u16 bmcr;
		u32 speed;
	} forced[] = { { 0x0140, 1000 }, { 0x2140, 100 }, { 0x0100, 10 } };
	for (const auto &f : forced) {
		phy.regs[MII_BMCR] = f.bmcr;
		KT_EXPECT_EQ(mii_ethtool_gset(&mii, &cmd), 0);
		KT_EXPECT_EQ(ethtool_cmd_speed(&cmd), f.speed);
		KT_EXPECT_EQ(cmd.duplex, DUPLEX_FULL);
	}

	/* Negotiating 1000 full only: register 9 keeps its other bits; unchanged registers are not rewritten. */
	cmd = {};
	cmd.speed = 1000;
	cmd.duplex = DUPLEX_FULL;
	cmd.port = 2;
	cmd.phy_address = 3;
	cmd.autoneg = 1;
	cmd.advertising = 0x20 | 0x8;
	phy.regs[MII_CTRL1000] = 0x1100;
	phy.regs[MII_BMCR] = 0;
	KT_EXPECT_EQ(mii_ethtool_sset(&mii, &cmd), 0);
	KT_EXPECT_EQ(phy.regs[MII_CTRL1000], 0x1200);
	KT_EXPECT_EQ(phy.regs[MII_ADVERTISE], 0x0101);
	KT_EXPECT_EQ(phy.regs[MII_BMCR], 0x1200);
	int writes = phy.writes;
	KT_EXPECT_EQ(mii_ethtool_sset(&mii, &cmd), 0);
	KT_EXPECT_EQ(phy.writes - writes, 1); /* the restart only */
	/* Forced 1000 full (the PHY has cleared its restart bit). */
	phy.regs[MII_BMCR] = 0x1000;
	cmd.autoneg = 0;
	KT_EXPECT_EQ(mii_ethtool_sset(&mii, &cmd), 0);
	KT_EXPECT_EQ(phy.regs[MII_BMCR], 0x0140);
	KT_EXPECT_EQ(mii.full_duplex, 1u);
}

KTEST(mii, the_media_check_follows_the_link_and_reports_the_result)
{
	kt_irqs_on irqs;
	testnic::nic *n = testnic::add({});
	KT_ASSERT_NOT_NULL(n);
	const struct {
		u16 adv, lpa, stat1000;
		bool gmii;
		const char *line;
	} cases[] = {
		{ 0x03e1, 0x4201, 0, false, "link up, 100Mbps, half-duplex, lpa 0x4201" }, /* 100BASE-T4 */
		{ 0x01e1, 0x45e1, 0, false, "link up, 100Mbps, full-duplex, lpa 0x45E1" },
		{ 0x01e1, 0x4021, 0, false, "link up, 10Mbps, half-duplex, lpa 0x4021" },
		{ 0x01e1, 0x4021, 0x0800, true, "link up, 1000Mbps, full-duplex, lpa 0x4021" },
	};
	for (const auto &c : cases) {
		mii_interface mii = make_mii(n->dev);
		mii.supports_gmii = c.gmii;
		phy.regs[MII_BMSR] = 0x782d;
		phy.regs[MII_ADVERTISE] = c.adv;
		phy.regs[MII_LPA] = c.lpa;
		phy.regs[MII_STAT1000] = c.stat1000;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(mii_check_media(&mii, 1, 1), 1u);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.line));
		KT_EXPECT_TRUE(netif_carrier_ok(n->dev));
		/* Nothing changed: 0, nothing printed. */
		mark = ring_mark();
		KT_EXPECT_EQ(mii_check_media(&mii, 1, 0), 0u);
		size_t len;
		ring_text_since(mark, &len);
		KT_EXPECT_EQ(len, 0u);
	}
	mii_interface mii = make_mii(n->dev);
	phy.regs[MII_BMSR] = 0x7809;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(mii_check_media(&mii, 1, 0), 0u);
	KT_EXPECT_FALSE(netif_carrier_ok(n->dev));
	KT_EXPECT_TRUE(ring_logged_since(mark, "link down"));
	testnic::remove(n);
}

KTEST(mii, ioctls_read_write_and_track_forced_duplex)
{
	mii_interface mii = make_mii(nullptr);
	phy.regs[MII_BMSR] = 0x7809;
	phy.regs[7] = 0xabcd;

	mii_ioctl_data d = { .phy_id = 0x25, .reg_num = 0x27, .val_in = 0, .val_out = 0 };
	unsigned changed = 7;
	KT_EXPECT_EQ(generic_mii_ioctl(&mii, &d, SIOCGMIIPHY, &changed), 0);
	KT_EXPECT_EQ(d.phy_id, 3);
	KT_EXPECT_EQ(d.val_out, 0xabcd); /* register 0x27 masked to 7 */
	KT_EXPECT_EQ(changed, 0u);

	/* A forced full-duplex control value, the duplex half before. */
	d = { .phy_id = 3, .reg_num = 0, .val_in = 0x0100, .val_out = 0 };
	KT_EXPECT_EQ(generic_mii_ioctl(&mii, &d, SIOCSMIIREG, &changed), 0);
	KT_EXPECT_EQ(changed, 1u);
	KT_EXPECT_EQ(mii.force_media, 1u);
	KT_EXPECT_EQ(mii.full_duplex, 1u);
	KT_EXPECT_EQ(phy.regs[0], 0x0100);
	/* Negotiation back on: not forced, half, changed again. */
	d = { .phy_id = 3, .reg_num = 0, .val_in = 0x1000, .val_out = 0 };
	KT_EXPECT_EQ(generic_mii_ioctl(&mii, &d, SIOCSMIIREG, &changed), 0);
	KT_EXPECT_EQ(mii.force_media, 0u);
	KT_EXPECT_EQ(mii.full_duplex, 0u);
	KT_EXPECT_EQ(changed, 1u);
	d = { .phy_id = 3, .reg_num = 4, .val_in = 0x0061, .val_out = 0 };
	KT_EXPECT_EQ(generic_mii_ioctl(&mii, &d, SIOCSMIIREG, nullptr), 0);
	KT_EXPECT_EQ(mii.advertising, 0x0061);
	KT_EXPECT_EQ(generic_mii_ioctl(&mii, &d, 0x8946, &changed), -EOPNOTSUPP);

	/* The link bit latches low: the second read of the status counts. */
	int reads = phy.reads;
	KT_EXPECT_EQ(mii_link_ok(&mii), 0);
	KT_EXPECT_EQ(phy.reads - reads, 2);
}
