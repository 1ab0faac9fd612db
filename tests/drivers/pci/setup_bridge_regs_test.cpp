/* The register writes that program a PCI-to-PCI bridge's windows, in their order. */
#include <qarno/ktest.h>

#include "tests/drivers/pci/cfg_model.h"

KTEST(drivers_pci_setup_bridge, the_prefetchable_upper_limit_is_written_again_last)
{
	cfgm::reset();
	pci_bus *bus = cfgm::child_bus(PCI_DEVFN(7, 0));
	KT_ASSERT_NOT_NULL(bus);
	cfgm::nlog = 0;
	pci_setup_bridge(bus);
	/* I/O (upper half off first), memory, prefetchable with both upper halves after its base, bridge control. */
	const struct {
		unsigned int where, size;
	} want[] = {
		{ PCI_IO_BASE_UPPER16, 4 }, { PCI_IO_BASE, 4 },	      { PCI_IO_BASE_UPPER16, 4 },
		{ PCI_MEMORY_BASE, 4 },	    { PCI_PREF_LIMIT_UPPER32, 4 }, { PCI_PREF_MEMORY_BASE, 4 },
		{ PCI_PREF_BASE_UPPER32, 4 }, { PCI_PREF_LIMIT_UPPER32, 4 }, { PCI_BRIDGE_CONTROL, 2 },
	};
	KT_ASSERT_EQ(cfgm::nlog, sizeof(want) / sizeof(want[0]));
	for (unsigned int i = 0; i < cfgm::nlog; i++) {
		KT_EXPECT_EQ(cfgm::log[i].where, want[i].where);
		KT_EXPECT_EQ(cfgm::log[i].size, want[i].size);
	}
	/* Nothing behind it: every window base above its limit. */
	KT_EXPECT_EQ(cfgm::log[1].value, 0x00f0u);
	KT_EXPECT_EQ(cfgm::log[3].value, 0x0000fff0u);
	KT_EXPECT_EQ(cfgm::log[5].value, 0x0000fff0u);
	KT_EXPECT_EQ(cfgm::log[6].value, 0u);
	KT_EXPECT_EQ(cfgm::log[7].value, 0u);
}

/* Windows in place: the registers encode them, in 4 KB or 1 KB I/O steps, keeping the secondary status. */
KTEST(drivers_pci_setup_bridge, windows_are_encoded_into_their_registers)
{
	cfgm::reset();
	pci_bus *bus = cfgm::child_bus(PCI_DEVFN(7, 0));
	KT_ASSERT_NOT_NULL(bus);
	pci_dev *bridge = bus->self;
	cfgm::put(cfgm::fns[PCI_DEVFN(7, 0)], PCI_SEC_STATUS, 2, 0x2280);
	const struct {
		bool io_1k;
		resource_size_t io_start, io_end;
		u32 io, io_upper;
	} cases[] = {
		{ false, 0x13000, 0x13fff, 0x22803030, 0x00010001 },
		{ true, 0x12400, 0x127ff, 0x22802424, 0x00010001 },
	};
	resource *io = bus->resource[0], *mem = bus->resource[1], *pref = bus->resource[2];
	u16 saved_ctl = bus->bridge_ctl;
	for (auto &c : cases) {
		bridge->io_window_1k = c.io_1k;
		io->start = c.io_start;
		io->end = c.io_end;
		io->flags = IORESOURCE_IO;
		mem->start = 0x40100000;
		mem->end = 0x402fffff;
		mem->flags = IORESOURCE_MEM;
		pref->start = 0x50000000;
		pref->end = 0x5fffffff;
		pref->flags = IORESOURCE_MEM | IORESOURCE_PREFETCH;
		bus->bridge_ctl = PCI_BRIDGE_CTL_PARITY;
		cfgm::nlog = 0;
		pci_setup_bridge(bus);
		KT_ASSERT_EQ(cfgm::nlog, 9u);
		KT_EXPECT_EQ(cfgm::log[0].value, 0x0000ffffu);
		KT_EXPECT_EQ(cfgm::log[1].value, c.io);
		KT_EXPECT_EQ(cfgm::log[2].value, c.io_upper);
		KT_EXPECT_EQ(cfgm::log[3].value, 0x40204010u);
		KT_EXPECT_EQ(cfgm::log[5].value, 0x5ff05000u);
		KT_EXPECT_EQ(cfgm::log[8].value, (u32)PCI_BRIDGE_CTL_PARITY);
	}
	bridge->io_window_1k = 0;
	bus->bridge_ctl = saved_ctl;
	resource *windows[] = { io, mem, pref };
	for (resource *r : windows)
		r->start = r->end = r->flags = 0;
}
