/*
 * Host controllers registered after the boot scan: claimed windows,
 * bus numbers and domain information carried from one controller to the
 * next, over the simulated functions.
 */
#include <qarno/ktest.h>
#include <asm/cpu-info.h>
#include <qarno/proc_fs.h>
#include "tests/drivers/pci/sim_tree.h"
#include "tests/ktest/log_text.h"

namespace {

int busno_zero() { return 0; }
int busno_230() { return 230; }

resource window(unsigned long start, unsigned long end, unsigned long flags)
{
	return { .start = start, .end = end, .name = "late window", .flags = flags };
}

} // namespace

KTEST(mips_pci_controllers, windows_in_use_skip_the_controller)
{
	/* The board's memory window, then its port window, are taken already. */
	resource mem = window(0xd0000000, 0xd00fffff, IORESOURCE_MEM), io = window(0x9000, 0x9fff, IORESOURCE_IO);
	pci_controller clash = { .pci_ops = &pcitree::ops, .mem_resource = &mem, .io_resource = &io, .index = 5 };
	u64 mark = ring_mark();
	register_pci_controller(&clash);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Skipping PCI bus scan due to resource conflict\n"));
	KT_EXPECT_NULL(io.parent);
	KT_EXPECT_NULL(clash.bus);

	resource mem2 = window(0x50000000, 0x500fffff, IORESOURCE_MEM), io2 = window(0x500, 0x5ff, IORESOURCE_IO);
	pci_controller clash2 = { .pci_ops = &pcitree::ops, .mem_resource = &mem2, .io_resource = &io2, .index = 5 };
	mark = ring_mark();
	register_pci_controller(&clash2);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Skipping PCI bus scan due to resource conflict\n"));
	KT_EXPECT_NULL(mem2.parent); /* given back */
	KT_EXPECT_NULL(clash2.bus);
}

KTEST(mips_pci_controllers, bus_numbers_and_domains_carry_over)
{
	pcitree::clear();
	pcitree::add(-1, 3, 0, pcitree::header(0x1234, 0x0001, 0x020000));

	/* A second domain: scanned at once, told apart by its domain, numbered from its own answer. */
	static resource mem_a = window(0x50000000, 0x500fffff, IORESOURCE_MEM);
	static resource io_a = window(0x9000, 0x90ff, IORESOURCE_IO);
	static pci_controller a = {
		.pci_ops = &pcitree::ops, .mem_resource = &mem_a, .io_resource = &io_a, .index = 2,
		.get_busno = busno_zero,
	};
	u64 mark = ring_mark();
	register_pci_controller(&a);
	KT_EXPECT_TRUE(ring_logged_since(mark, "registering PCI controller with io_map_base unset\n"));
	KT_ASSERT_NOT_NULL(a.bus);
	KT_EXPECT_EQ(a.bus->number, 0);
	KT_EXPECT_EQ(pci_domain_nr(a.bus), 2);
	KT_EXPECT_EQ(a.need_domain_info, 1u);
	/* Its /proc/bus/pci directory names the domain, apart from domain 0's "00". */
	KT_ASSERT_NOT_NULL(a.bus->procdir);
	KT_EXPECT_STREQ(a.bus->procdir->name, "0002:00");
	KT_EXPECT_NOT_NULL(pci_get_domain_bus_and_slot(2, 0, PCI_DEVFN(3, 0)));

	/* Domain 0 from bus 230: past 224 the next controller starts again at 0. */
	static resource mem_b = window(0x50100000, 0x501fffff, IORESOURCE_MEM);
	static resource io_b = window(0x9100, 0x91ff, IORESOURCE_IO);
	static pci_controller b = {
		.pci_ops = &pcitree::ops, .mem_resource = &mem_b, .io_resource = &io_b, .io_map_base = 1,
		.get_busno = busno_230,
	};
	mark = ring_mark();
	register_pci_controller(&b);
	KT_EXPECT_FALSE(ring_logged_since(mark, "io_map_base unset"));
	KT_ASSERT_NOT_NULL(b.bus);
	KT_EXPECT_EQ(b.bus->number, 230);
	KT_EXPECT_EQ(pci_domain_nr(b.bus), 0);

	/* ... at bus 0 of domain 0, which the board holds: no root bus, the flag kept. */
	static resource mem_c = window(0x50200000, 0x502fffff, IORESOURCE_MEM);
	static resource io_c = window(0x9200, 0x92ff, IORESOURCE_IO);
	static pci_controller c = {
		.pci_ops = &pcitree::ops, .mem_resource = &mem_c, .io_resource = &io_c, .io_map_base = 1,
	};
	register_pci_controller(&c);
	KT_EXPECT_NULL(c.bus);
	KT_EXPECT_EQ(c.need_domain_info, 1u);
}

/* The boot scan takes the processor's largest cache line for the default, and says nothing of it. */
KTEST(mips_pci_boot_scan, the_default_cache_line_comes_from_the_processor_unlogged)
{
	const cpuinfo_mips &c = cpu_data[0];
	unsigned int line = c.tcache.linesz ? c.tcache.linesz : c.scache.linesz ? c.scache.linesz : c.dcache.linesz;
	KT_ASSERT_NE(line, 0u);
	pci_dfl_cache_line_size = 0;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(pcibios_init(), 0);
	KT_EXPECT_EQ(pci_dfl_cache_line_size, (u8)(line >> 2));
	KT_EXPECT_FALSE(ring_logged_since(mark, "cache_line_size"));
}

/*
 * Probe only: the controller's scan keeps what the firmware set. The
 * bridge's windows are read from its registers, nothing is sized, placed
 * or enabled; the same tree scanned normally has its BAR placed.
 */
KTEST(mips_pci_probe_only, bridge_windows_are_read_and_nothing_is_placed)
{
	unsigned int flags = pci_flags;
	struct {
		bool probe_only;
	} cases[] = { { true }, { false } };
	for (const auto &c : cases) {
		pcitree::clear();
		int b = pcitree::add(-1, 1, 0, pcitree::header(0x1b36, 0x0001, 0x060400, PCI_HEADER_TYPE_BRIDGE));
		u8 *bcfg = sim::pci_function_config(b);
		bcfg[PCI_MEMORY_BASE] = 0x10, bcfg[PCI_MEMORY_BASE + 1] = 0x40;
		bcfg[PCI_MEMORY_LIMIT] = 0x20, bcfg[PCI_MEMORY_LIMIT + 1] = 0x40;
		const sim::pci_bar_model bars[6] = { { 0x1000, PCI_BASE_ADDRESS_SPACE_MEMORY, false } };
		pcitree::add(b, 0, 0, pcitree::header(0x1234, 0x0002, 0x020000), bars);
		pci_flags = c.probe_only ? flags | PCI_PROBE_ONLY : flags & ~PCI_PROBE_ONLY;
		pci_bus *root = pcitree::scan();
		pci_flags = flags;
		KT_ASSERT_NOT_NULL(root);
		pci_dev *bridge = pcitree::fn(0, 1, 0), *dev = pcitree::fn(1, 0, 0);
		KT_ASSERT_NOT_NULL(bridge);
		KT_ASSERT_NOT_NULL(dev);
		u32 bar = pcitree::cfg(1, 0, 0, PCI_BASE_ADDRESS_0) & PCI_BASE_ADDRESS_MEM_MASK;
		u32 cmd = pcitree::cfg(0, 1, 0, PCI_COMMAND) & 0xffff;
		const resource &win = bridge->res[PCI_BRIDGE_RESOURCES + 1];
		if (c.probe_only) {
			KT_EXPECT_EQ(win.start, 0x40100000u);
			KT_EXPECT_EQ(win.end, 0x402fffffu);
			KT_EXPECT_EQ(win.flags, IORESOURCE_MEM);
			KT_EXPECT_EQ(bar, 0u);
			KT_EXPECT_EQ(cmd, 0u);
			KT_EXPECT_NULL(dev->res[0].parent);
		} else {
			KT_EXPECT_NE(bar, 0u);
			KT_EXPECT_EQ(cmd & (PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER), (u32)(PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER));
			KT_EXPECT_NOT_NULL(dev->res[0].parent);
		}
		pci_stop_root_bus(root);
		pci_remove_root_bus(root);
	}
}
