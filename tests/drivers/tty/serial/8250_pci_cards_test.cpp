/*
 * Serial cards on the model bus: where each family's hooks place its
 * ports, how many ports their init hooks find, the registers they set on
 * the card's bridge (register models behind BAR 0), and a card bound by
 * the driver end to end.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/serial_reg.h>
#include <qarno/slab.h>

#include "drivers/tty/serial/8250_pci.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/drivers/pci/regs_model.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 MMIO = 0x40000000, IO = 0x1000;

struct bar_spec {
	u32 size;
	bool io;
};

/* A card at slot 1 whose BARs follow one another from MMIO (memory) and IO (ports). */
pci_dev *card(u16 vendor, u16 device, u16 subvendor, u16 subdevice, u32 cls, const bar_spec (&bars)[6])
{
	cfgm::reset();
	sim::pci_regs_clear();
	cfgm::fn &f = cfgm::make(PCI_DEVFN(1, 0), vendor, device, cls);
	cfgm::put(f, PCI_SUBSYSTEM_VENDOR_ID, 2, subvendor);
	cfgm::put(f, PCI_SUBSYSTEM_ID, 2, subdevice);
	u32 mem = MMIO, io = IO;
	for (int i = 0; i < 6; i++) {
		if (!bars[i].size)
			continue;
		cfgm::bar(f, i, bars[i].size, bars[i].io);
		u32 &next = bars[i].io ? io : mem;
		cfgm::put(f, PCI_BASE_ADDRESS_0 + 4 * i, 4, next | (bars[i].io ? 1 : 0));
		next += bars[i].size < 0x100 ? 0x100 : bars[i].size;
	}
	return cfgm::scan(PCI_DEVFN(1, 0));
}

serial_private *state_for(pci_dev *dev)
{
	auto *priv = static_cast<serial_private *>(kmalloc(sizeof(serial_private) + 8 * sizeof(int), GFP_KERNEL | __GFP_ZERO));
	priv->dev = dev;
	priv->quirk = find_quirk(dev);
	return priv;
}

constexpr bar_spec IO8 = { 8, true }, IO32 = { 32, true }, IO64 = { 64, true };

} // namespace

KTEST(drivers_serial_8250_pci_cards, ports_placed_by_each_family)
{
	struct place {
		int idx;
		int result; /* 1: no more ports */
		int bar;    /* the BAR the port lies in */
		u32 offset;
		u8 iotype, regshift;
	};
	struct {
		u16 vendor, device, subvendor, subdevice;
		unsigned int board;
		bar_spec bars[6];
		place places[5];
	} cases[] = {
		/* In pairs, each pair in the next BAR; the seventh and later in the third next. */
		{ 0x10e8, 0x818e, 0, 0, pbn_b2_8_115200, { {}, {}, IO32, IO32, IO32, IO32 },
		  { { 0, 0, 2, 0, UPIO_PORT, 0 }, { 1, 0, 2, 8, UPIO_PORT, 0 }, { 2, 0, 3, 0, UPIO_PORT, 0 },
		    { 5, 0, 4, 8, UPIO_PORT, 0 }, { 7, 0, 5, 8, UPIO_PORT, 0 } } },
		/* Four in successive BARs, the rest in BAR 4. */
		{ 0x14db, 0x2180, 0, 0, pbn_b0_bt_4_115200, { IO8, IO8, IO8, IO8, IO32 },
		  { { 0, 0, 0, 0, UPIO_PORT, 0 }, { 3, 0, 3, 0, UPIO_PORT, 0 }, { 4, 0, 4, 0, UPIO_PORT, 0 },
		    { 5, 0, 4, 8, UPIO_PORT, 0 } } },
		/* HP Diva 0x1282: the second and fourth UARTs are skipped; from the third on at 0x18. */
		{ 0x103c, 0x1048, 0x103c, 0x1282, pbn_b1_1_115200, { IO32, IO64 },
		  { { 0, 0, 1, 0, UPIO_PORT, 0 }, { 1, 0, 1, 16, UPIO_PORT, 0 }, { 2, 0, 1, 0x38, UPIO_PORT, 0 } } },
		{ 0x103c, 0x1048, 0x103c, 0x104b, pbn_b1_1_115200, { IO32, IO64 },
		  { { 2, 0, 1, 0x28, UPIO_PORT, 0 }, { 3, 0, 1, 0x38, UPIO_PORT, 0 } } },
		{ 0x14d2, 0x8080, 0, 0, pbn_b2_8_921600, { IO8, IO8, IO8, {}, IO64 },
		  { { 0, 0, 1, 0, UPIO_PORT, 0 }, { 1, 0, 2, 0, UPIO_PORT, 0 }, { 2, 0, 4, 0, UPIO_PORT, 0 },
		    { 3, 0, 4, 8, UPIO_PORT, 0 } } },
		{ 0x1409, 0x7168, 0x1409, 0x4055, pbn_b0_bt_1_115200, { IO32, IO32, IO8, IO8 },
		  { { 0, 0, 0, 0, UPIO_PORT, 0 }, { 1, 0, 0, 8, UPIO_PORT, 0 }, { 2, 0, 1, 0, UPIO_PORT, 0 },
		    { 3, 0, 1, 8, UPIO_PORT, 0 }, { 4, 0, 2, 0, UPIO_PORT, 0 } } },
		{ 0x131f, 0x2050, 0, 0, pbn_b0_bt_4_921600, { IO8, IO8, IO8, IO8, IO32 },
		  { { 0, 0, 0, 0, UPIO_PORT, 0 }, { 3, 0, 3, 0, UPIO_PORT, 0 }, { 5, 0, 4, 8, UPIO_PORT, 0 } } },
		/* SBS: the second four ports 0xc00 further on; nine is past the card. */
		{ 0x124b, 0x0001, 0x124b, 0x0108, pbn_sbsxrsio, { { 0x4000, false } },
		  { { 0, 0, 0, 0x1000, UPIO_MEM, 0 }, { 3, 0, 0, 0x1300, UPIO_MEM, 0 }, { 4, 0, 0, 0x2000, UPIO_MEM, 0 },
		    { 8, 1, 0, 0, 0, 0 } } },
		{ 0x10b5, 0xc001, 0, 0, pbn_omegapci, { IO8, IO8, IO64 },
		  { { 0, 0, 2, 0, UPIO_PORT, 0 }, { 7, 0, 2, 56, UPIO_PORT, 0 } } },
		/* NetMos 9900 boards of the 0x3000 family: a port every third BAR. */
		{ 0x9710, 0x9900, 0xa000, 0x3002, pbn_NETMOS9900_2s_115200, { IO8, IO8, IO8, IO8 },
		  { { 0, 0, 0, 0, UPIO_PORT, 0 }, { 1, 0, 3, 0, UPIO_PORT, 0 } } },
		{ 0x9710, 0x9900, 0xa000, 0x1002, pbn_NETMOS9900_2s_115200, { IO32 },
		  { { 0, 0, 0, 0, UPIO_PORT, 0 }, { 1, 0, 0, 8, UPIO_PORT, 0 } } },
		/* Memory-mapped ports keep the board's register shift. */
		{ 0x8086, 0x1960, 0xe4bf, 0x1040, pbn_intel_i960, { { 0x20000, false } },
		  { { 0, 0, 0, 0x10000, UPIO_MEM, 2 }, { 31, 0, 0, 0x103e0, UPIO_MEM, 2 } } },
		/* The BAR's size caps the ports: 64 bytes hold eight. */
		{ 0x1234, 0x0001, 0, 0, pbn_b0_32_115200_capped, { IO64 },
		  { { 7, 0, 0, 56, UPIO_PORT, 0 }, { 8, 1, 0, 0, 0, 0 } } },
		{ 0x1093, 0x7144, 0, 0, pbn_ni8430_4, { { 0x1000, false } },
		  { { 0, 0, 0, 0x800, UPIO_MEM, 2 }, { 3, 0, 0, 0x830, UPIO_MEM, 2 }, { 4, 1, 0, 0, 0, 0 } } },
	};
	for (auto &c : cases) {
		pci_dev *dev = card(c.vendor, c.device, c.subvendor, c.subdevice, 0x070002, c.bars);
		KT_ASSERT_NOT_NULL(dev);
		serial_private *priv = state_for(dev);
		const pciserial_board *board = &pci_boards[c.board];
		for (const place &p : c.places) {
			if (!p.iotype && !p.result)
				continue;
			uart_8250_port port = {};
			KT_EXPECT_EQ(priv->quirk->setup(priv, board, &port, p.idx), p.result);
			if (p.result)
				continue;
			unsigned long start = pci_resource_start(dev, p.bar);
			KT_EXPECT_EQ(port.port.iotype, p.iotype);
			KT_EXPECT_EQ(port.port.regshift, p.regshift);
			if (p.iotype == UPIO_PORT) {
				KT_EXPECT_EQ(port.port.iobase, start + p.offset);
				KT_EXPECT_EQ(port.port.mapbase, 0ul);
			} else {
				KT_EXPECT_EQ(port.port.mapbase, start + p.offset);
				KT_EXPECT_EQ(port.port.iobase, 0ul);
				KT_EXPECT_EQ((u8 *)port.port.membase - (u8 *)priv->remapped_bar[p.bar], (long)p.offset);
			}
		}
		pciserial_remove_ports(priv);
	}
}

KTEST(drivers_serial_8250_pci_cards, ports_past_their_bar_are_refused)
{
	/* A port's eight registers (times its shift in memory) must lie inside its BAR. */
	pci_dev *dev = card(0x1234, 0x0001, 0, 0, 0x070002, { { 16, true }, { 0x1000, false } });
	KT_ASSERT_NOT_NULL(dev);
	serial_private *priv = state_for(dev);
	struct {
		int bar, offset, shift, result;
	} cases[] = {
		{ 0, 8, 0, 0 },	       { 0, 9, 0, -EINVAL },	 { 0, 16, 0, -EINVAL },
		{ 1, 0xff8, 0, 0 },    { 1, 0xfe0, 2, 0 },	 { 1, 0xff8, 2, -EINVAL },
		{ 1, 0x1000, 0, -EINVAL }, { 2, 0, 0, -EINVAL }, /* unassigned */
		{ 6, 0, 0, -EINVAL },
	};
	for (auto &c : cases) {
		uart_8250_port port = {};
		KT_EXPECT_EQ(setup_port(priv, &port, c.bar, c.offset, c.shift), c.result);
	}
	pciserial_remove_ports(priv);

	/* A NetMos card whose subsystem claims 15 ports in a BAR of two: two are registered, no more. */
	dev = card(0x9710, 0x9900, 0xa000, 0x100f, 0x070000, { { 16, true } });
	KT_ASSERT_NOT_NULL(dev);
	const pci_device_id *ent = pci_match_id(serial_pci_tbl, dev);
	KT_ASSERT_NOT_NULL(ent);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(pciserial_init_one(dev, ent), 0);
	priv = static_cast<serial_private *>(pci_get_drvdata(dev));
	KT_EXPECT_EQ(priv->nr, 2u);
	KT_EXPECT_FALSE(ring_logged_since(mark, "Couldn't register serial port"));
	pciserial_remove_one(dev);
}

KTEST(drivers_serial_8250_pci_cards, fixed_kinds_and_flags)
{
	struct {
		u16 vendor, device;
		unsigned int board;
		bar_spec bar0;
		unsigned int type;
		unsigned long flags;
		u8 iotype, regshift;
	} cases[] = {
		{ 0x8086, 0x2e66, pbn_ce4100_1_115200, { 0x100, false }, PORT_XSCALE,
		  UART_F_FIXED_PORT | UART_F_FIXED_TYPE, UPIO_MEM32, 2 },
		{ 0x14e4, 0x160a, pbn_brcm_trumanage, IO8, PORT_BRCM_TRUMANAGE, UART_F_FIXED_PORT | UART_F_FIXED_TYPE,
		  UPIO_PORT, 0 },
		{ 0x4348, 0x3453, pbn_b0_bt_4_115200, IO8, PORT_16550A, UART_F_FIXED_TYPE, UPIO_PORT, 0 },
		{ 0x13a8, 0x0154, pbn_exar_XR17C154, { 0x1000, false }, 0, UART_F_EXAR_EFR, UPIO_MEM, 0 },
		{ 0x8086, 0x1062, pbn_b0_1_115200, IO8, 0, UART_F_NO_TXEN_TEST, UPIO_PORT, 0 },
		{ 0x8086, 0x1d3d, pbn_b0_1_115200, IO8, 0, UART_F_NO_TXEN_TEST | UART_F_THRE_TIMER, UPIO_PORT, 0 },
	};
	for (auto &c : cases) {
		pci_dev *dev = card(c.vendor, c.device, 0, 0, 0x070002, { c.bar0 });
		KT_ASSERT_NOT_NULL(dev);
		serial_private *priv = state_for(dev);
		uart_8250_port port = {};
		KT_EXPECT_EQ(priv->quirk->setup(priv, &pci_boards[c.board], &port, 0), 0);
		KT_EXPECT_EQ(port.port.type, c.type);
		KT_EXPECT_EQ(port.port.flags, c.flags);
		KT_EXPECT_EQ(port.port.iotype, c.iotype);
		KT_EXPECT_EQ(port.port.regshift, c.regshift);
		pciserial_remove_ports(priv);
	}
	/* NetMos cards always take the NetMos hooks, never the later row of the same vendor. */
	pci_dev *dev = card(0x9710, 0x9835, 0x1000, 0x0002, 0x070002, { IO8, IO8 });
	KT_ASSERT_NOT_NULL(dev);
	serial_private *priv = state_for(dev);
	uart_8250_port port = {};
	KT_EXPECT_EQ(priv->quirk->setup(priv, &pci_boards[pbn_b0_bt_2_115200], &port, 0), 0);
	KT_EXPECT_EQ(port.quirks, 0);
	KT_EXPECT_NOT_NULL((const void *)priv->quirk->init);
	pciserial_remove_ports(priv);
	KT_EXPECT_EQ(pci_serial_quirk_count(), 75u);
}

KTEST(drivers_serial_8250_pci_cards, port_counts_from_init_hooks)
{
	struct {
		u16 vendor, device, subvendor, subdevice;
		u32 cls;
		int ports;
		const char *logged;
	} cases[] = {
		{ 0x103c, 0x1048, 0x103c, 0x104b, 0x070002, 4, nullptr },
		{ 0x103c, 0x1048, 0x103c, 0x1282, 0x070002, 3, nullptr },
		{ 0x103c, 0x1048, 0x103c, 0x132a, 0x070002, 1, nullptr },
		{ 0x103c, 0x1048, 0x103c, 0x1300, 0x070002, 0, nullptr },
		{ 0x1409, 0x7168, 0x1409, 0x4027, 0x070002, 1, nullptr },
		{ 0x1409, 0x7168, 0x1409, 0xd079, 0x070002, 2, nullptr },
		{ 0x1409, 0x7168, 0x1409, 0xb157, 0x070002, 4, nullptr },
		{ 0x1409, 0x7168, 0x1409, 0xa168, 0x070002, 8, nullptr },
		{ 0x1409, 0x7168, 0x1409, 0x1234, 0x070002, 0, nullptr },
		/* NetMos: the subsystem's low digit, or the programming interface for the 99xx parts. */
		{ 0x9710, 0x9835, 0x1000, 0x0012, 0x070002, 2, nullptr },
		{ 0x9710, 0x9835, 0x1014, 0x0299, 0x070002, 0, nullptr },
		{ 0x9710, 0x9865, 0x1000, 0x0000, 0x070002, 0, nullptr },
		{ 0x9710, 0x9835, 0x1000, 0x0010, 0x070002, -ENODEV, "unknown NetMos/Mostech device" },
		{ 0x9710, 0x9912, 0x1000, 0x0000, 0x070002, 1, nullptr },
		{ 0x9710, 0x9900, 0xa000, 0x1004, 0x070000, 4, nullptr },
		{ 0x9710, 0x9900, 0xa000, 0x1000, 0x070000, -ENODEV,
		  "NetMos/Mostech serial driver ignoring port on ambiguous config.\n" },
		{ 0x9710, 0x9904, 0xa000, 0x1004, 0x070000, -ENODEV, "unknown NetMos/Mostech program interface" },
		/* Intel i960: only with its firmware running. */
		{ 0x8086, 0x1960, 0xe4bf, 0x0040, 0x070002, -ENODEV, nullptr },
		{ 0x131f, 0x3000, 0, 0, 0x070002, -ENODEV, "Unknown SIIG card" },
		{ 0x1415, 0x9501, 0, 0, 0x070006, 0, nullptr },
	};
	for (auto &c : cases) {
		pci_dev *dev = card(c.vendor, c.device, c.subvendor, c.subdevice, c.cls, { IO32 });
		KT_ASSERT_NOT_NULL(dev);
		const pci_serial_quirk *q = find_quirk(dev);
		KT_ASSERT_NOT_NULL((const void *)q->init);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(q->init(dev), c.ports);
		if (c.logged)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.logged));
	}
	/* Timedia subdevices with a parallel port are left to another driver. */
	pci_dev *dev = card(0x1409, 0x7168, 0x1409, 0x4078, 0x070002, { IO32 });
	KT_ASSERT_NOT_NULL(dev);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(find_quirk(dev)->probe(dev), -ENODEV);
	KT_EXPECT_TRUE(ring_logged_since(mark, "ignoring Timedia subdevice 4078 for parport_serial\n"));
	dev = card(0x1409, 0x7168, 0x1409, 0x4065, 0x070002, { IO32 });
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(find_quirk(dev)->probe(dev), 0);
}

namespace {

regs::model bridge;

/* A card whose BAR 0 (memory, size bytes) answers with the bridge model. */
pci_dev *bridged_card(u16 vendor, u16 device, u16 subvendor, u16 subdevice, u32 size = 0x1000)
{
	pci_dev *dev = card(vendor, device, subvendor, subdevice, 0x070002, { { size, false }, IO32 });
	regs::attach(bridge, MMIO, size);
	return dev;
}

} // namespace

KTEST(drivers_serial_8250_pci_cards, bridge_registers)
{
	/* PLX 9050: interrupt routing by card, cleared again at exit. */
	struct {
		u16 vendor, device, subvendor, subdevice;
		u32 irq_config;
	} plx[] = {
		{ 0x14d4, 0x0400, 0, 0, 0x43 },
		{ 0x10b5, 0x9050, 0xd84d, 0x4055, 0x43 },
		{ 0x10b5, 0x9050, 0x11a9, 0x5334, 0x41 },
		{ 0x10b5, 0x106a, 0x10b5, 0x106a, 0x5b },
	};
	for (auto &c : plx) {
		pci_dev *dev = bridged_card(c.vendor, c.device, c.subvendor, c.subdevice);
		KT_ASSERT_NOT_NULL(dev);
		const pci_serial_quirk *q = find_quirk(dev);
		KT_EXPECT_EQ(q->init(dev), 0);
		q->exit(dev);
		const regs::expected writes[] = { { 0x4c, 4, c.irq_config }, { 0x4c, 4, 0 } };
		KT_EXPECT_TRUE(regs::wrote(bridge, writes));
	}

	/* SBS: reset, out of reset, interrupts on; off at exit. */
	pci_dev *dev = bridged_card(0x124b, 0x0001, 0x124b, 0x0208);
	KT_ASSERT_NOT_NULL(dev);
	const pci_serial_quirk *q = find_quirk(dev);
	KT_EXPECT_EQ(q->init(dev), 0);
	q->exit(dev);
	const regs::expected sbs[] = { { 0x500, 1, 0x10 }, { 0x500, 1, 0 }, { 0x500, 1, 4 }, { 0x500, 1, 0 } };
	KT_EXPECT_TRUE(regs::wrote(bridge, sbs));

	/* National Instruments 8430: the window at BAR 0 + 0x800, interrupts on; off at exit. */
	dev = bridged_card(0x1093, 0x7144, 0, 0);
	KT_ASSERT_NOT_NULL(dev);
	q = find_quirk(dev);
	bridge.at(0xf4) = 0x00000003;
	KT_EXPECT_EQ(q->init(dev), 0);
	q->exit(dev);
	const regs::expected ni[] = {
		{ 0xc4, 4, 0x4000088a }, { 0xf4, 4, 0x00000002 }, { 0x08, 4, 0x01000000 },
		{ 0x10, 4, 0x80000000 }, { 0x10, 4, 0x40000000 },
	};
	KT_EXPECT_TRUE(regs::wrote(bridge, ni));
	/* ... and each port's transceiver on as it is placed. */
	bridge.nlog = 0;
	serial_private *priv = state_for(dev);
	uart_8250_port port = {};
	bridge.at(0x81c) = 0x01000000; /* the control byte at 0x81f */
	KT_EXPECT_EQ(q->setup(priv, &pci_boards[pbn_ni8430_4], &port, 1), 0);
	const regs::expected txvr[] = { { 0x81f, 1, 0x09 } };
	KT_EXPECT_TRUE(regs::wrote(bridge, txvr));
	priv->quirk = find_quirk(dev);
	bridge.nlog = 0;
	pciserial_remove_ports(priv);

	/* National Instruments 8420: the RAM select bit. */
	dev = bridged_card(0x1093, 0xd130, 0, 0);
	KT_ASSERT_NOT_NULL(dev);
	q = find_quirk(dev);
	bridge.at(0x38) = 0x00000011;
	KT_EXPECT_EQ(q->init(dev), 0);
	q->exit(dev);
	const regs::expected ni8420[] = { { 0x38, 4, 0x00002011 }, { 0x38, 4, 0x00000011 } };
	KT_EXPECT_TRUE(regs::wrote(bridge, ni8420));

	/* SIIG 10x: one bit of the bridge's local bus control, by port count. */
	struct {
		u16 device;
		u16 after;
	} siig[] = { { 0x1000, 0xffdf }, { 0x1034, 0xf7ff }, { 0x1050, 0xfffb } };
	for (auto &c : siig) {
		dev = bridged_card(0x131f, c.device, 0, 0);
		KT_ASSERT_NOT_NULL(dev);
		bridge.at(0x28) = 0xffff;
		KT_EXPECT_EQ(find_quirk(dev)->init(dev), 0);
		KT_EXPECT_EQ(bridge.at(0x28) & 0xffff, (u32)c.after);
	}

	/* Oxford Tornado: the chip's own count. */
	dev = bridged_card(0x1415, 0xc138, 0, 0);
	KT_ASSERT_NOT_NULL(dev);
	bridge.at(0) = 0x07000200;
	bridge.at(4) = 0x00000004;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(find_quirk(dev)->init(dev), 4);
	KT_EXPECT_TRUE(ring_logged_since(mark, "4 ports detected on Oxford PCI Express device\n"));

	/* Exar XR17V35x: pins cleared once, trigger levels for every port. */
	dev = bridged_card(0x13a8, 0x0352, 0, 0, 0x4000);
	KT_ASSERT_NOT_NULL(dev);
	priv = state_for(dev);
	port = {};
	KT_EXPECT_EQ(priv->quirk->setup(priv, &pci_boards[pbn_exar_XR17V352], &port, 0), 0);
	KT_EXPECT_EQ(bridge.nlog, 16u);
	for (unsigned int i = 0; i < 12; i++) {
		KT_EXPECT_EQ(bridge.log[i].off, 0x8f + i);
		KT_EXPECT_EQ(bridge.log[i].value, 0u);
	}
	bridge.nlog = 0;
	KT_EXPECT_EQ(priv->quirk->setup(priv, &pci_boards[pbn_exar_XR17V352], &port, 1), 0);
	const regs::expected trig[] = { { 0x88, 1, 0 }, { 0x08, 1, 0xc0 }, { 0x0a, 1, 128 }, { 0x0b, 1, 128 } };
	KT_EXPECT_TRUE(regs::wrote(bridge, trig));
	KT_EXPECT_EQ(port.port.mapbase, (unsigned long)MMIO + 0x400);
	pciserial_remove_ports(priv);

	/* Commtech Fastcom 335: the transceiver pins by model on the first port, trigger levels 32 on each. */
	struct {
		u16 device;
		u8 r90, r92; /* the pin registers at 0x90 and at 0x92-0x93 */
	} fastcom[] = { { 0x0004, 0x78, 0 }, { 0x0002, 0x78, 0 }, { 0x000a, 0, 0xc0 }, { 0x000b, 0, 0xc0 } };
	for (auto &c : fastcom) {
		dev = bridged_card(0x18f7, c.device, 0, 0, 0x4000);
		KT_ASSERT_NOT_NULL(dev);
		priv = state_for(dev);
		port = {};
		KT_EXPECT_EQ(priv->quirk->setup(priv, &pci_boards[pbn_exar_XR17C154], &port, 0), 0);
		const regs::expected first[] = {
			{ 0x90, 1, c.r90 }, { 0x92, 1, c.r92 }, { 0x93, 1, c.r92 }, { 0x8f, 1, 0 },
			{ 0x91, 1, 0 },		{ 0x94, 1, 0 },		{ 0x88, 1, 0 },		{ 0x08, 1, 0xc0 },
			{ 0x0a, 1, 32 },	{ 0x0b, 1, 32 },
		};
		KT_EXPECT_TRUE(regs::wrote(bridge, first));
		bridge.nlog = 0;
		KT_EXPECT_EQ(priv->quirk->setup(priv, &pci_boards[pbn_exar_XR17C154], &port, 1), 0);
		const regs::expected next[] = { { 0x88, 1, 0 }, { 0x08, 1, 0xc0 }, { 0x0a, 1, 32 }, { 0x0b, 1, 32 } };
		KT_EXPECT_TRUE(regs::wrote(bridge, next));
		KT_EXPECT_EQ(port.port.flags & UART_F_EXAR_EFR, (unsigned long)UART_F_EXAR_EFR);
		pciserial_remove_ports(priv);
	}
}

KTEST(drivers_serial_8250_pci_cards, bridge_registers_only_where_a_memory_bar_holds_them)
{
	/* A card showing ports, or too small a memory range, where its bridge's registers lie: -ENOMEM, nothing written. */
	constexpr bar_spec IO256 = { 0x100, true }, MEM64 = { 0x40, false }, MEM256 = { 0x100, false };
	struct {
		u16 vendor, device, subvendor, subdevice;
		bar_spec bar0;
		unsigned int board; /* the setup hook is tried when not pbn_default */
		int result;
	} cases[] = {
		{ 0x124b, 0x0001, 0x124b, 0x0108, IO256, pbn_default, -ENOMEM },
		{ 0x124b, 0x0001, 0x124b, 0x0108, MEM256, pbn_default, -ENOMEM },
		{ 0x131f, 0x1000, 0, 0, IO256, pbn_default, -ENOMEM },
		{ 0x14d4, 0x0400, 0, 0, MEM64, pbn_default, -ENOMEM },
		{ 0x13a8, 0x0352, 0, 0, IO256, pbn_exar_XR17V352, -ENOMEM },
		{ 0x18f7, 0x0004, 0, 0, IO256, pbn_exar_XR17C154, -ENOMEM },
		{ 0x1093, 0x7144, 0, 0, IO256, pbn_ni8430_4, -ENOMEM },
		/* The Tornado's count is not looked for among ports: the board's stands. */
		{ 0x1415, 0xc138, 0, 0, IO256, pbn_default, 0 },
	};
	for (auto &c : cases) {
		pci_dev *dev = card(c.vendor, c.device, c.subvendor, c.subdevice, 0x070002, { c.bar0 });
		KT_ASSERT_NOT_NULL(dev);
		regs::attach(bridge, c.bar0.io ? IO : MMIO, c.bar0.size, c.bar0.io);
		const pci_serial_quirk *q = find_quirk(dev);
		if (c.board == pbn_default) {
			KT_EXPECT_EQ(q->init(dev), c.result);
		} else {
			serial_private *priv = state_for(dev);
			uart_8250_port port = {};
			KT_EXPECT_EQ(q->setup(priv, &pci_boards[c.board], &port, 0), c.result);
			pciserial_remove_ports(priv);
		}
		KT_EXPECT_EQ(bridge.nlog, 0u);
	}
}

KTEST(drivers_serial_8250_pci_cards, kt_ier_reads_stand_in_for_what_was_written)
{
	/* The controller's IER reads 0 while in use: the driver's copy is answered then, the register otherwise. */
	pci_dev *dev = card(0x8086, 0x1d3d, 0, 0, 0x070002, { IO8 });
	KT_ASSERT_NOT_NULL(dev);
	regs::model uart;
	regs::attach(uart, IO, 8, true);
	serial_private *priv = state_for(dev);
	uart_8250_port port = {};
	KT_ASSERT_EQ(priv->quirk->setup(priv, &pci_boards[pbn_b0_1_115200], &port, 0), 0);
	KT_ASSERT_NOT_NULL((const void *)port.port.serial_in);
	port.ier = UART_IER_RDI | UART_IER_RLSI;
	KT_EXPECT_EQ(port.port.serial_in(&port.port, UART_IER), (unsigned)(UART_IER_RDI | UART_IER_RLSI));
	uart.at(0) = (u32)UART_IER_THRI << 8;
	KT_EXPECT_EQ(port.port.serial_in(&port.port, UART_IER), (unsigned)UART_IER_THRI);
	uart.at(4) = 0x60u << 8; /* LSR */
	KT_EXPECT_EQ(port.port.serial_in(&port.port, UART_LSR), 0x60u);
	KT_EXPECT_NOT_NULL((const void *)port.port.handle_break);
	pciserial_remove_ports(priv);
}

KTEST(drivers_serial_8250_pci_cards, card_bound_by_the_driver)
{
	/* A listed card whose row is what its BARs would give: the complaint, and it still works. */
	pci_dev *dev = card(0x115d, 0x0103, 0, 0, 0x070002, { IO8 });
	KT_ASSERT_NOT_NULL(dev);
	const pci_device_id *ent = pci_match_id(serial_pci_tbl, dev);
	KT_ASSERT_NOT_NULL(ent);
	KT_EXPECT_EQ(ent->driver_data, (unsigned long)pbn_b0_1_115200);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(pciserial_init_one(dev, ent), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Redundant entry in serial pci_table."));
	auto *priv = static_cast<serial_private *>(pci_get_drvdata(dev));
	KT_ASSERT_NOT_NULL(priv);
	KT_ASSERT_EQ(priv->nr, 1u);
	KT_ASSERT_GE(priv->line[0], 0);
	uart_8250_port *up = serial8250_get_port(priv->line[0]);
	KT_EXPECT_EQ(up->port.iobase, (unsigned long)IO);
	KT_EXPECT_EQ(up->port.iotype, UPIO_PORT);
	KT_EXPECT_EQ(up->port.uartclk, 115200u * 16);
	KT_EXPECT_EQ(up->port.regshift, 0);
	KT_EXPECT_EQ(up->port.flags & (UART_F_SKIP_TEST | UART_F_SHARE_IRQ), (unsigned long)(UART_F_SKIP_TEST | UART_F_SHARE_IRQ));

	/* Error recovery: a dead channel is given up; otherwise ports suspended, card reset, ports resumed. */
	KT_EXPECT_EQ(serial8250_io_error_detected(dev, pci_channel_io_perm_failure), PCI_ERS_RESULT_DISCONNECT);
	KT_EXPECT_EQ(dev->enable_cnt, 1);
	KT_EXPECT_EQ(serial8250_io_error_detected(dev, pci_channel_io_frozen), PCI_ERS_RESULT_NEED_RESET);
	KT_EXPECT_EQ(dev->enable_cnt, 0);
	KT_EXPECT_EQ(serial8250_io_slot_reset(dev), PCI_ERS_RESULT_RECOVERED);
	KT_EXPECT_EQ(dev->enable_cnt, 1);
	serial8250_io_resume(dev);
	pciserial_remove_one(dev);
	KT_EXPECT_NULL(pci_get_drvdata(dev));


	/* A board number past the table, and a class card with no usable layout. */
	pci_device_id bad = { 0x115d, 0x0103, PCI_ANY_ID, PCI_ANY_ID, 0, 0, pbn_count };
	mark = ring_mark();
	KT_EXPECT_EQ(pciserial_init_one(dev, &bad), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "pci_init_one: invalid driver_data: 107\n"));
	dev = card(0x1234, 0x0009, 0, 0, 0x070002, { { 0x1000, false }, { 0x1000, false } });
	KT_ASSERT_NOT_NULL(dev);
	ent = pci_match_id(serial_pci_tbl, dev);
	KT_ASSERT_NOT_NULL(ent);
	KT_EXPECT_EQ(ent->driver_data, (unsigned long)pbn_default);
	KT_EXPECT_EQ(pciserial_init_one(dev, ent), -ENODEV);
	KT_EXPECT_EQ(dev->enable_cnt, 0);
}

namespace {

/*
 * A Quatech UART's hidden registers: with LCR 0xbf the scratch register
 * is the option register (its top two bits an identification that moves
 * 00, 01, 01, 10 as 00, 01, 10, 11 are written; of its clock bits only
 * bit 1 exists), and with its bit 4 MCR is the mode-control register.
 */
struct {
	u8 lcr, scr, mcr, qopr, qmcr;
} qt;

u8 qopr_view()
{
	static const u8 id[] = { 0x00, 0x40, 0x40, 0x80 };
	return (u8)(id[qt.qopr >> 6] | (qt.qopr & 0x3c) | (qt.qopr & 0x02));
}

void quatech_uart(regs::model *m, unsigned long off, u32 value, u32)
{
	bool hidden = qt.lcr == 0xbf;
	if (off == UART_LCR)
		qt.lcr = (u8)value;
	else if (off == UART_SCR)
		(hidden ? qt.qopr : qt.scr) = (u8)value;
	else if (off == UART_MCR)
		(hidden && (qt.qopr & 0x10) ? qt.qmcr : qt.mcr) = (u8)value;
	hidden = qt.lcr == 0xbf;
	u8 mcr = hidden && (qt.qopr & 0x10) ? qt.qmcr : qt.mcr;
	m->at(0) = (u32)qt.lcr << 24;
	m->at(4) = mcr | (u32)(hidden ? qopr_view() : qt.scr) << 24;
}

} // namespace

KTEST(drivers_serial_8250_pci_cards, quatech_clock_and_rs422)
{
	/* A card that answers nothing: the plain clock, no RS-422. */
	pci_dev *dev = card(0x135c, 0x0170, 0, 0, 0x070002, { IO8 });
	KT_ASSERT_NOT_NULL(dev);
	serial_private *priv = state_for(dev);
	uart_8250_port port = {};
	u64 mark = ring_mark();
	KT_EXPECT_EQ(priv->quirk->setup(priv, &pci_boards[pbn_b0_1_115200], &port, 0), 0);
	KT_EXPECT_EQ(port.port.uartclk, 1843200u);
	KT_EXPECT_EQ(port.port.iobase, (unsigned long)IO);
	KT_EXPECT_FALSE(ring_logged_since(mark, "RS422"));
	pciserial_remove_ports(priv);

	/* A card with the option register: the clock its select bits allow, and RS-422 found. */
	dev = card(0x135c, 0x0170, 0, 0, 0x070002, { IO8 });
	KT_ASSERT_NOT_NULL(dev);
	regs::attach(bridge, IO, 8, true);
	qt = { 0x03, 0x00, 0x00, 0x20, 0x00 };
	bridge.react = quatech_uart;
	quatech_uart(&bridge, UART_LCR, 0x03, 0);
	bridge.nlog = 0;
	priv = state_for(dev);
	port = {};
	mark = ring_mark();
	KT_EXPECT_EQ(priv->quirk->setup(priv, &pci_boards[pbn_b0_1_115200], &port, 0), 0);
	KT_EXPECT_EQ(port.port.uartclk, 7372800u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "quatech: software control of RS422 features not currently supported.\n"));
	KT_EXPECT_EQ(qt.lcr, 0x03);
	KT_EXPECT_EQ(qt.qopr, 0x22);
	KT_EXPECT_EQ(qt.qmcr, 0x00);
	pciserial_remove_ports(priv);

	/* A card showing memory where its ports should be: no port cycles at the memory address. */
	const u16 devices[] = { 0x0010, 0x0170 };
	for (u16 device : devices) {
		dev = bridged_card(0x135c, device, 0, 0);
		KT_ASSERT_NOT_NULL(dev);
		KT_EXPECT_EQ(find_quirk(dev)->init(dev), 0);
		priv = state_for(dev);
		port = {};
		mark = ring_mark();
		KT_EXPECT_EQ(priv->quirk->setup(priv, &pci_boards[pbn_b0_1_115200], &port, 0), 0);
		KT_EXPECT_EQ(port.port.uartclk, 1843200u);
		KT_EXPECT_EQ(port.port.iotype, UPIO_MEM);
		KT_EXPECT_EQ(port.port.mapbase, (unsigned long)MMIO);
		KT_EXPECT_FALSE(ring_logged_since(mark, "RS422"));
		pciserial_remove_ports(priv);
	}
}

KTEST(drivers_serial_8250_pci_cards, ite887x_bases_outside_the_port_window_are_not_tried)
{
	/*
	 * On the board's bus, whose ports start at 0x400, none of the chip's
	 * bases below it is reachable: an access there would land before the
	 * mapped window. The card is refused without a cycle to them.
	 */
	u8 h[64];
	sim::pci_make_header(h, 0x1283, 0x8872, 0x070002, 1);
	const sim::pci_bar_model bars[6] = { {}, { 0x8, PCI_BASE_ADDRESS_SPACE_IO, false } };
	int f = sim::pci_add_function(-1, PCI_DEVFN(6, 0), h, bars, 0);
	KT_ASSERT_GE(f, 0);
	u64 mark = ring_mark();
	pci_rescan_bus(pci_find_bus(0, 0));
	pci_dev *dev = pci_get_slot(pci_find_bus(0, 0), PCI_DEVFN(6, 0));
	KT_ASSERT_NOT_NULL(dev);
	pci_dev_put(dev);
	KT_EXPECT_TRUE(ring_logged_since(mark, "ite887x: could not find iobase\n"));
	KT_EXPECT_NULL(dev->driver);
	const u8 *cfg = sim::pci_function_config(f);
	KT_EXPECT_EQ(cfg[0x60] | cfg[0x61] << 8 | cfg[0x62] << 16 | (u32)cfg[0x63] << 24, 0u);
	KT_EXPECT_EQ(cfg[0x78] | cfg[0x79] << 8, 0u);
}
