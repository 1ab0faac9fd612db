/* Fix-ups and resets that reach a chip's registers behind its BARs, on register models. */
#include <qarno/errno.h>
#include <qarno/ktest.h>

#include "drivers/pci/quirks.h"
#include "drivers/pci/quirks_hooks.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/drivers/pci/regs_model.h"
#include "tests/drivers/pci/sim_tree.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr unsigned long MMIO = 0x40000000;
regs::model chip_regs;

/* A function at slot 1 whose BAR 0 (size bytes) answers with chip_regs. */
cfgm::fn &chip(u16 vendor, u16 device, u32 cls, u32 size, bool io = false, unsigned long base = MMIO)
{
	cfgm::reset();
	sim::pci_regs_clear();
	regs::attach(chip_regs, base, size, io);
	cfgm::fn &f = cfgm::make(PCI_DEVFN(1, 0), vendor, device, cls);
	cfgm::bar(f, 0, size, io);
	cfgm::put(f, PCI_BASE_ADDRESS_0, 4, base | (io ? 1 : 0));
	return f;
}

} // namespace

KTEST(drivers_pci_quirks_regs, ich6_hidden_smbus_before_its_ranges)
{
	/* The chipset register block at 0x4fffc000; firmware hid the SMBus there. */
	cfgm::reset();
	sim::pci_regs_clear();
	regs::attach(chip_regs, 0x4fffc000, 0x4000);
	chip_regs.at(0x3418) = 0x0000000f;
	cfgm::fn &f = cfgm::make(PCI_DEVFN(1, 0), 0x8086, 0x2641, 0x060100);
	cfgm::put(f, 0xf0, 4, 0x4fffc001);
	cfgm::put(f, 0x84, 4, 0x00000a81);
	bool saved = asus_hides_smbus;
	asus_hides_smbus = true;
	u64 mark = ring_mark();
	KT_ASSERT_NOT_NULL(cfgm::scan(PCI_DEVFN(1, 0)));
	asus_hides_smbus = saved;
	const regs::expected shown[] = { { 0x3418, 4, 0x00000007 } };
	KT_EXPECT_TRUE(regs::wrote(chip_regs, shown));
	KT_EXPECT_NULL(asus_rcba_base);
	size_t n;
	const char *log = ring_text_since(mark, &n);
	const char *enabled = strnstr(log, "Enabled ICH6/i801 SMBus device\n", n);
	const char *decode = strnstr(log, "LPC Generic IO decode 1 PIO at 0a80-0aff\n", n);
	KT_ASSERT_NOT_NULL(enabled);
	KT_ASSERT_NOT_NULL(decode);
	KT_EXPECT_LT(enabled, decode);
}

KTEST(drivers_pci_quirks_regs, interrupts_firmware_left_on)
{
	/* A graphics function's interrupt enable register. */
	chip(0x8086, 0x0102, 0x030000, 0x80000);
	chip_regs.at(0x4400c) = 0x00000001;
	u64 mark = ring_mark();
	pci_dev *dev = cfgm::scan(PCI_DEVFN(1, 0));
	KT_ASSERT_NOT_NULL(dev);
	pci_fixup_device(pci_fixup_final_pass, dev);
	const regs::expected igfx[] = { { 0x4400c, 4, 0 } };
	KT_EXPECT_TRUE(regs::wrote(chip_regs, igfx));
	KT_EXPECT_TRUE(ring_logged_since(mark, "BIOS left Intel GPU interrupts enabled; disabling\n"));

	/* A network chip's interrupt mask byte, only with memory decoding on and in D0. */
	struct {
		u16 device;
		u16 command, pmcsr;
		u8 mask;
		bool masked;
	} cases[] = {
		{ 0x1229, PCI_COMMAND_MEMORY, 0, 0, true },
		{ 0x1229, PCI_COMMAND_MEMORY, 0, 1, false }, /* already masked */
		{ 0x1229, 0, 0, 0, false },
		{ 0x1229, PCI_COMMAND_MEMORY, 3, 0, false }, /* in D3 */
		{ 0x1228, PCI_COMMAND_MEMORY, 0, 0, false }, /* not that chip */
	};
	for (auto &c : cases) {
		cfgm::fn &f = chip(0x8086, c.device, 0x020000, 0x1000);
		cfgm::cap(f, 0x50, PCI_CAP_ID_PM, 8);
		cfgm::put(f, 0x54, 2, c.pmcsr);
		chip_regs.at(0) = (u32)c.mask << 24;
		dev = cfgm::scan(PCI_DEVFN(1, 0));
		KT_ASSERT_NOT_NULL(dev);
		cfgm::put(f, PCI_COMMAND, 2, c.command);
		mark = ring_mark();
		pci_fixup_device(pci_fixup_final_pass, dev);
		KT_EXPECT_EQ(chip_regs.nlog, c.masked ? 1u : 0u);
		if (c.masked) {
			KT_EXPECT_EQ(chip_regs.log[0].off, 3u);
			KT_EXPECT_EQ(chip_regs.log[0].value, 1u);
		}
		KT_EXPECT_EQ(ring_logged_since(mark, "Firmware left e100 interrupts enabled; disabling\n"), c.masked);
	}
}

KTEST(drivers_pci_quirks_regs, tigerpoint_bus_master_status)
{
	/* The power-management I/O block at port 0x1080 (dword 0x40 AND 0xff80). */
	cfgm::reset();
	sim::pci_regs_clear();
	regs::attach(chip_regs, 0x1080, 0x80, true);
	chip_regs.at(0) = 0x0011;
	cfgm::fn &f = cfgm::make(PCI_DEVFN(1, 0), 0x8086, 0x27bc, 0x060100);
	cfgm::put(f, 0x40, 4, 0x000010c1);
	u64 mark = ring_mark();
	KT_ASSERT_NOT_NULL(cfgm::scan(PCI_DEVFN(1, 0)));
	const regs::expected cleared[] = { { 0, 2, 0x10 } };
	KT_EXPECT_TRUE(regs::wrote(chip_regs, cleared));
	KT_EXPECT_TRUE(ring_logged_since(mark, "[Firmware Bug]: TigerPoint LPC.BM_STS cleared\n"));
}

KTEST(drivers_pci_quirks_regs, ivy_bridge_graphics_reset)
{
	struct {
		u16 device;
		bool busy;
	} cases[] = { { 0x0156, false }, { 0x0166, true } };
	for (auto &c : cases) {
		chip(0x8086, c.device, 0x030000, 0x100000);
		chip_regs.at(0xc7204) = 0x0000000f;
		chip_regs.at(0xc7200) = 0xb0000000;
		if (!c.busy)
			chip_regs.react = [](regs::model *m, unsigned long off, u32 value, u32) {
				if (off == 0xc7204 && !(value & 1))
					m->at(0xc7200) = 0;
			};
		pci_dev *dev = cfgm::scan(PCI_DEVFN(1, 0));
		KT_ASSERT_NOT_NULL(dev);
		KT_EXPECT_EQ(pci_dev_specific_reset(dev, 1), 0);
		KT_EXPECT_EQ(chip_regs.nlog, 0u);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(pci_dev_specific_reset(dev, 0), 0);
		const regs::expected reset[] = {
			{ 0x45010, 4, 2 }, { 0xc2004, 4, 5 }, { 0xc7204, 4, 0x0000000e }, { 0xd0100, 4, 2 },
		};
		KT_EXPECT_TRUE(regs::wrote(chip_regs, reset));
		KT_EXPECT_EQ(ring_logged_since(mark, "timeout during reset\n"), c.busy);
		if (c.busy)
			KT_EXPECT_TRUE(cfgm::waited(chip_regs.log[3].at - chip_regs.log[2].at, 10000, 1000));
	}
	/* Without its BAR mapped it cannot reset. */
	cfgm::fn &f = chip(0x8086, 0x0156, 0x030000, 0x100000);
	cfgm::put(f, PCI_BASE_ADDRESS_0, 4, 0);
	pci_dev *dev = cfgm::scan(PCI_DEVFN(1, 0));
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(pci_dev_specific_reset(dev, 0), -ENOMEM);
}

KTEST(drivers_pci_quirks_regs, via_internal_functions_get_their_line_on_enable)
{
	/* Bus 0 of a tree of its own: a VIA south bridge in slot 17, its audio function and a card elsewhere. */
	pcitree::clear();
	pcitree::add(-1, 17, 0, pcitree::header(0x1106, 0x3227, 0x060100, 0x80));
	int audio = pcitree::add(-1, 17, 5, pcitree::header(0x1106, 0x3059, 0x040100, 0, 1));
	int card = pcitree::add(-1, 12, 0, pcitree::header(0x1106, 0x3065, 0x020000, 0, 1));
	sim::pci_function_config(audio)[PCI_INTERRUPT_LINE] = 5;
	sim::pci_function_config(card)[PCI_INTERRUPT_LINE] = 6;
	KT_ASSERT_NOT_NULL(pcitree::scan_only());
	KT_EXPECT_EQ(via_vlink_dev_lo, 15);
	pci_dev *dev = pcitree::fn(0, 17, 5), *other = pcitree::fn(0, 12, 0);
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_NOT_NULL(other);
	/* Both line registers cleared after the scan; only the internal function gets its line back. */
	sim::pci_function_config(audio)[PCI_INTERRUPT_LINE] = 0;
	sim::pci_function_config(card)[PCI_INTERRUPT_LINE] = 0;
	u64 mark = ring_mark();
	KT_ASSERT_EQ(pci_enable_device(dev), 0);
	KT_ASSERT_EQ(pci_enable_device(other), 0);
	KT_EXPECT_EQ(pcitree::cfg(0, 17, 5, PCI_INTERRUPT_LINE) & 0xff, 5u);
	KT_EXPECT_EQ(pcitree::cfg(0, 12, 0, PCI_INTERRUPT_LINE) & 0xff, 0u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "VIA VLink IRQ fixup, from 0 to 5\n"));
}

KTEST(drivers_pci_quirks_regs, final_step_settles_the_cache_line_size)
{
	/*
	 * Only the simulated board's functions (their cache line registers read 0) and these two:
	 * those of earlier cases, no longer answering, go first.
	 */
	cfgm::reset();
	pcitree::clear();
	pci_dev *gone[16];
	unsigned int ngone = 0;
	for (pci_dev *d = nullptr; (d = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, d));) {
		u16 vendor;
		pci_read_config_word(d, PCI_VENDOR_ID, &vendor);
		if (vendor == 0xffff && ngone < 16)
			gone[ngone++] = pci_dev_get(d);
	}
	for (unsigned int i = 0; i < ngone; i++) {
		pci_stop_and_remove_bus_device(gone[i]);
		pci_dev_put(gone[i]);
	}
	u8 saved = pci_cache_line_size;
	pci_pci_problems = 0;
	/* Two functions that disagree (8 and 16 words), one of them with a final fix-up. */
	cfgm::fn &a = cfgm::make(PCI_DEVFN(5, 0), 0x10b9, 0x1651, 0x060000);
	cfgm::fn &b = cfgm::make(PCI_DEVFN(6, 0), 0x1234, 0x0002, 0x020000);
	a.cfg[PCI_CACHE_LINE_SIZE] = 8;
	b.cfg[PCI_CACHE_LINE_SIZE] = 16;
	pci_dev *da = cfgm::scan(PCI_DEVFN(5, 0)), *db = cfgm::scan(PCI_DEVFN(6, 0));
	KT_ASSERT_NOT_NULL(da);
	KT_ASSERT_NOT_NULL(db);
	KT_ASSERT_EQ(pci_bus_add_device(da), 0);
	KT_ASSERT_EQ(pci_bus_add_device(db), 0);
	KT_EXPECT_EQ(pci_pci_problems, 0x22u); /* offered after the boot step: its final fix-up ran then */
	pci_pci_problems = 0;
	pci_cache_line_size = 0;
	u64 mark = ring_mark();
	pci_final_fixups_all();
	KT_EXPECT_EQ(pci_cache_line_size, pci_dfl_cache_line_size);
	char said[64];
	snprintf(said, sizeof(said), "PCI: CLS mismatch (32 != 64), using %u bytes\n", pci_dfl_cache_line_size << 2);
	KT_EXPECT_TRUE(ring_logged_since(mark, said));
	KT_EXPECT_EQ(pci_pci_problems, 0x22u);
	/* Once settled, the step only says so. */
	mark = ring_mark();
	pci_final_fixups_all();
	snprintf(said, sizeof(said), "PCI: CLS %u bytes\n", pci_dfl_cache_line_size << 2);
	KT_EXPECT_TRUE(ring_logged_since(mark, said));
	KT_EXPECT_FALSE(ring_logged_since(mark, "mismatch"));
	/* None reporting a size gives the default; one alone gives its own. */
	const struct {
		u8 a, b, settled;
	} alone[] = { { 0, 0, 0 }, { 0, 8, 8 } };
	for (const auto &c : alone) {
		a.cfg[PCI_CACHE_LINE_SIZE] = c.a;
		b.cfg[PCI_CACHE_LINE_SIZE] = c.b;
		pci_cache_line_size = 0;
		mark = ring_mark();
		pci_final_fixups_all();
		KT_EXPECT_EQ(pci_cache_line_size, c.settled ? c.settled : pci_dfl_cache_line_size);
		snprintf(said, sizeof(said), "PCI: CLS %u bytes, default %u\n", c.settled << 2, pci_dfl_cache_line_size << 2);
		KT_EXPECT_TRUE(ring_logged_since(mark, said));
	}
	pci_cache_line_size = saved;
	pci_pci_problems = 0;
	pci_stop_and_remove_bus_device(da);
	pci_stop_and_remove_bus_device(db);
}
