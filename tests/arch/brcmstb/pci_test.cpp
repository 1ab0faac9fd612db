#include <qarno/init.h>
#include <qarno/kallsyms.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <asm/board.h>
#include <asm/brcmstb.h>
#include <asm/pci.h>
#include "tests/ktest/boot_text.h"
#include "tests/ktest/log_text.h"
#include "sim/pci.h"

namespace {

pci_bus *board_bus() { return pci_find_bus(0, 0); }

pci_dev *board_fn(unsigned slot)
{
	pci_dev *dev = pci_get_slot(board_bus(), PCI_DEVFN(slot, 0));
	pci_dev_put(dev);
	return dev;
}

/* The bridge's set-up call of the arch level, found by its name. */
initcall_t bridge_setup_call()
{
	for (initcall_t *fn = __initcall3_start; fn < __initcall4_start; fn++) {
		char sym[KSYM_SYMBOL_LEN];
		snprintf(sym, sizeof(sym), "%ps", (void *)*fn);
		const char *name = strstr(sym, "brcmstb_pci_init");
		if (name && !strcmp(name, "brcmstb_pci_init"))
			return *fn;
	}
	return nullptr;
}

} // namespace

KTEST(brcmstb_pci, boot_finds_the_cards_with_their_interrupts_and_places_them)
{
	KT_EXPECT_TRUE(boot_logged("PCI2.3->SDRAM window: 256 MB\n"));
	KT_EXPECT_TRUE(boot_logged("PCI: found device 1234:5678 on PCI2.3 bus, slot 4 (irq 35)\n"));
	KT_EXPECT_TRUE(boot_logged("PCI: found device 1234:5679 on PCI2.3 bus, slot 13 (irq 33)\n"));
	pci_dev *dev = board_fn(4);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(dev->irq, 35u);
	KT_EXPECT_EQ(sim::pci_config_read(0, PCI_DEVFN(4, 0), PCI_INTERRUPT_LINE, 1), 35u);
	/* The fix-up cleared the BARs, so both were placed afresh, from the windows' starts. */
	KT_EXPECT_EQ(dev->res[1].start, 0x400u);
	KT_EXPECT_EQ(dev->res[1].end, 0x4ffu);
	KT_EXPECT_EQ(dev->res[1].flags, 0x40101ul);
	KT_EXPECT_EQ(sim::pci_config_read(0, PCI_DEVFN(4, 0), PCI_BASE_ADDRESS_1, 4), 0x401u);
	KT_EXPECT_EQ(dev->res[0].start, 0xd0114000u);
	KT_EXPECT_EQ(dev->res[0].end, 0xd0114fffu);
	pci_dev *wide = board_fn(13);
	KT_ASSERT_NOT_NULL(wide);
	KT_EXPECT_EQ(wide->res[0].start, 0xd0000000u);
	KT_EXPECT_EQ(wide->res[0].flags, 0x14220cul);
	KT_EXPECT_EQ(wide->irq, 33u);
	/* The processor's port 0x400 is the first byte of the mapped I/O window. */
	KT_EXPECT_NE(mips_io_port_base, 0ul);
}

KTEST(brcmstb_pci, configuration_access_reaches_bus_0_below_256_only)
{
	pci_bus *root = board_bus();
	KT_ASSERT_NOT_NULL(root);
	pci_ops *ops = root->ops;
	u32 v;
	/* A byte and a word inside the dword. */
	KT_EXPECT_EQ(ops->read(root, PCI_DEVFN(4, 0), PCI_INTERRUPT_PIN, 1, &v), 0);
	KT_EXPECT_EQ(v, 1u);
	KT_EXPECT_EQ(ops->read(root, PCI_DEVFN(4, 0), PCI_DEVICE_ID, 2, &v), 0);
	KT_EXPECT_EQ(v, 0x5678u);
	u32 before = sim::pci_config_read(0, PCI_DEVFN(4, 0), PCI_COMMAND, 4);
	KT_EXPECT_EQ(ops->write(root, PCI_DEVFN(4, 0), PCI_STATUS, 2, 0xffff), 0);
	KT_EXPECT_EQ(sim::pci_config_read(0, PCI_DEVFN(4, 0), PCI_COMMAND, 2), before & 0xffff);
	KT_EXPECT_EQ(ops->write(root, PCI_DEVFN(4, 0), PCI_CACHE_LINE_SIZE, 1, 8), 0);
	KT_EXPECT_EQ(sim::pci_config_read(0, PCI_DEVFN(4, 0), PCI_CACHE_LINE_SIZE, 4) & 0xff, 8u);

	/* Buses the index cannot name, and offsets past its register field: refused untouched. */
	pci_bus other = {};
	other.ops = ops;
	const struct {
		unsigned bus, devfn;
		int where, code;
	} refused[] = {
		{ 1, 0, 0, PCIBIOS_FUNC_NOT_SUPPORTED },      { 1, PCI_DEVFN(4, 0), 0, PCIBIOS_FUNC_NOT_SUPPORTED },
		{ 2, 0, 0, PCIBIOS_FUNC_NOT_SUPPORTED },      { 3, 0, 0, PCIBIOS_FUNC_NOT_SUPPORTED },
		{ 255, 0, 0, PCIBIOS_FUNC_NOT_SUPPORTED },    { 0, PCI_DEVFN(4, 0), 0x100, PCIBIOS_BAD_REGISTER_NUMBER },
		{ 0, PCI_DEVFN(4, 0), 0xffc, PCIBIOS_BAD_REGISTER_NUMBER },
	};
	for (const auto &c : refused) {
		other.number = c.bus;
		pci_bus *bus = c.bus ? &other : root;
		unsigned accesses = sim::pci_index_writes();
		v = 0x5a5a5a5a;
		KT_EXPECT_EQ(ops->read(bus, c.devfn, c.where, 4, &v), c.code);
		KT_EXPECT_EQ(v, 0x5a5a5a5au);
		KT_EXPECT_EQ(ops->write(bus, c.devfn, c.where, 4, 0), c.code);
		KT_EXPECT_EQ(sim::pci_index_writes(), accesses);
	}
	/* Through the core: a misaligned word is refused before the board is asked. */
	u16 w = 0x1234;
	KT_EXPECT_EQ(pci_bus_read_config_word(root, PCI_DEVFN(4, 0), 3, &w), PCIBIOS_BAD_REGISTER_NUMBER);
	KT_EXPECT_EQ(w, 0x1234);
}

KTEST(brcmstb_pci, a_bridge_card_scans_as_an_empty_bus)
{
	u8 h[64];
	sim::pci_make_header(h, 0x1b36, 0x0001, 0x060400, 0);
	h[PCI_HEADER_TYPE] = PCI_HEADER_TYPE_BRIDGE;
	int bridge = sim::pci_add_function(-1, PCI_DEVFN(14, 0), h, nullptr, 0);
	sim::pci_make_header(h, 0x10ec, 0x8139, 0x020000, 1);
	const sim::pci_bar_model bars[6] = { { 0x100, PCI_BASE_ADDRESS_SPACE_IO, false } };
	sim::pci_add_function(bridge, PCI_DEVFN(0, 0), h, bars, 0);
	u64 mark = ring_mark();
	pci_rescan_bus(board_bus());
	pci_dev *dev = board_fn(14);
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_NOT_NULL(dev->subordinate);
	KT_EXPECT_EQ(dev->subordinate->number, 1);
	KT_EXPECT_TRUE(list_empty(&dev->subordinate->devices));
	KT_EXPECT_EQ(sim::pci_config_read(0, PCI_DEVFN(14, 0), PCI_PRIMARY_BUS, 4), 0x00010100u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "PCI: found device 1b36:0001 on PCI2.3 bus, slot 14 (irq 34)\n"));
}

KTEST(brcmstb_pci, the_pci_option_off_disables_the_controllers)
{
	char word[] = "off", other[] = "rom";
	KT_EXPECT_EQ(pcibios_setup(other), other);
	KT_EXPECT_EQ(brcm_pci_enabled, 1);
	KT_EXPECT_NULL(pcibios_setup(word));
	KT_EXPECT_EQ(brcm_pci_enabled, 0);
	KT_EXPECT_EQ(brcm_sata_enabled, 0);
	KT_EXPECT_EQ(brcm_pcie_enabled, 0);

	/* Then the bridge is never touched: no window sizing, no mapping, no controller scanning its bus. */
	initcall_t setup = bridge_setup_call();
	KT_ASSERT_NOT_NULL((void *)setup);
	unsigned long port_base = mips_io_port_base;
	unsigned accesses = sim::pci_index_writes();
	u64 mark = ring_mark();
	KT_EXPECT_EQ(setup(), 0);
	KT_EXPECT_FALSE(ring_logged_since(mark, "PCI2.3->SDRAM window: "));
	KT_EXPECT_EQ(sim::pci_index_writes(), accesses);
	KT_EXPECT_EQ(mips_io_port_base, port_base);
}

KTEST(brcmstb_pci, the_fixup_clears_the_header_before_it_is_read)
{
	/*
	 * A card the firmware left placed: the fix-up runs before its BARs are
	 * sized, so the records match the cleared registers, unplaced.
	 */
	u8 h[64];
	sim::pci_make_header(h, 0x1234, 0x567a, 0x078000, 1);
	h[PCI_INTERRUPT_LINE] = 9;
	const sim::pci_bar_model bars[6] = { { 0x1000, 0, false } };
	int f = sim::pci_add_function(-1, PCI_DEVFN(5, 0), h, bars, 0);
	KT_ASSERT_GE(f, 0);
	sim::pci_function_config(f)[PCI_BASE_ADDRESS_0 + 1] = 0x10;
	sim::pci_function_config(f)[PCI_BASE_ADDRESS_0 + 3] = 0xd0;
	pci_dev *dev = pci_scan_single_device(board_bus(), PCI_DEVFN(5, 0));
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(sim::pci_config_read(0, PCI_DEVFN(5, 0), PCI_BASE_ADDRESS_0, 4), 0u);
	KT_EXPECT_EQ(dev->res[0].start, 0u);
	KT_EXPECT_EQ(dev->res[0].end, 0xfffu);
	KT_EXPECT_EQ(dev->irq, 0u);
	KT_EXPECT_EQ(dev->pin, 1);
}

KTEST(brcmstb_pci, slot_pins_route_to_the_chip_interrupts)
{
	/* Every slot and pin against the two tables; 0 for an unwired pin, a slot past 15 or a pin outside A-D. */
	struct route {
		u8 slot, pin, irq, docsis;
	};
	static const route wired[] = {
		{ 4, 1, 35, 35 }, { 4, 2, 33, 33 }, { 7, 1, 0, 34 },  { 13, 1, 33, 33 },
		{ 13, 2, 34, 34 }, { 14, 1, 34, 35 },
	};
	int saved = brcm_docsis_platform;
	for (unsigned docsis = 0; docsis < 2; docsis++) {
		brcm_docsis_platform = (int)docsis;
		for (unsigned slot = 0; slot < 20; slot++) {
			for (unsigned pin = 0; pin < 6; pin++) {
				unsigned want = 0;
				for (const route &r : wired)
					if (r.slot == slot && r.pin == pin)
						want = docsis ? r.docsis : r.irq;
				/* docsis, slot and pin ride along, so a failure names its cell. */
				unsigned cell = docsis << 16 | slot << 8 | pin;
				KT_EXPECT_EQ(cell | (unsigned)pcibios_map_irq(nullptr, (u8)slot, (u8)pin) << 24, cell | want << 24);
			}
		}
	}
	brcm_docsis_platform = saved;
	KT_EXPECT_EQ(pcibios_map_irq(nullptr, 255, 1), 0);
}
