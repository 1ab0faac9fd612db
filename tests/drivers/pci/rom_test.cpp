/* A card's expansion ROM read through its "rom" file, over a ROM model behind the simulated bus. */
#include <qarno/errno.h>
#include <qarno/ktest.h>

#include "tests/drivers/pci/sim_tree.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 ROM_SIZE = 0x2000;
constexpr const char *ROM_FILE = "/sys/bus/pci/devices/0001:00:01.0/rom";
int rom_fn;
u8 rom_bytes[ROM_SIZE];
sim::pci_regs_model rom_model;

/* The ROM answers only while its register holds its address and the enable bit, as a card decodes it. */
u32 rom_read(sim::pci_regs_model *m, unsigned long off, unsigned size)
{
	const u8 *cfg = sim::pci_function_config(rom_fn);
	u32 reg = cfg[PCI_ROM_ADDRESS] | cfg[PCI_ROM_ADDRESS + 1] << 8 | cfg[PCI_ROM_ADDRESS + 2] << 16 |
		  (u32)cfg[PCI_ROM_ADDRESS + 3] << 24;
	if (reg != (m->base | PCI_ROM_ADDRESS_ENABLE))
		return size == 4 ? ~0u : (1u << (8 * size)) - 1;
	u32 v = 0;
	for (unsigned i = 0; i < size; i++)
		v |= (u32)rom_bytes[off + i] << (8 * i);
	return v;
}

/* An image of units 512-byte blocks at off, its data structure at 0x40 of it. */
void rom_image(unsigned off, u8 units, bool last)
{
	u8 *p = rom_bytes + off;
	p[0] = 0x55;
	p[1] = 0xaa;
	p[24] = 0x40;
	memcpy(p + 0x40, "PCIR", 4);
	p[0x40 + 16] = units;
	p[0x40 + 21] = last ? 0x80 : 0;
}

void set_rom_register(u32 v)
{
	u8 *cfg = sim::pci_function_config(rom_fn);
	for (int i = 0; i < 4; i++)
		cfg[PCI_ROM_ADDRESS + i] = (u8)(v >> (8 * i));
}

} // namespace

/*
 * Reading takes the chain of images up to the last one; decoding is on
 * only for the read unless the firmware left it on, a failed read too.
 */
KTEST(drivers_pci_rom, rom_file_reads_the_image_chain_and_leaves_decoding_as_it_was)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	pcitree::clear();
	rom_fn = pcitree::add(-1, 1, 0, pcitree::header(0x1234, 0x7710, 0x020000), nullptr, ROM_SIZE);
	pci_bus *root = pcitree::scan();
	KT_ASSERT_NOT_NULL(root);
	pci_bus_add_devices(root);
	pci_dev *dev = pcitree::fn(0, 1, 0);
	KT_ASSERT_NOT_NULL(dev);
	resource *rom = &dev->res[PCI_ROM_RESOURCE];
	KT_ASSERT_NOT_NULL(rom->parent);
	KT_ASSERT_EQ(resource_size(rom), (resource_size_t)ROM_SIZE);
	rom_model = { false, (unsigned long)rom->start, ROM_SIZE, rom_read, nullptr };
	sim::pci_regs_attach(&rom_model);

	static char buf[ROM_SIZE + 1];
	KT_EXPECT_EQ(sysfst::read_file(ROM_FILE, buf, sizeof(buf)), -EINVAL);
	KT_EXPECT_EQ(sysfst::write_file(ROM_FILE, "1"), 1);
	struct {
		bool valid, firmware_on;
		long want;
	} cases[] = {
		{ true, false, 0x600 },
		{ true, true, 0x600 },
		{ false, false, -EIO },
		{ false, true, -EIO },
	};
	for (auto &c : cases) {
		memset(rom_bytes, 0, sizeof(rom_bytes));
		if (c.valid) {
			rom_image(0, 1, false);
			rom_image(0x200, 2, true);
			rom_image(0x600, 1, true); /* after the last: not read */
		}
		if (c.firmware_on)
			rom->flags |= IORESOURCE_ROM_ENABLE;
		else
			rom->flags &= ~IORESOURCE_ROM_ENABLE;
		u32 before = c.firmware_on ? (u32)rom->start | PCI_ROM_ADDRESS_ENABLE : (u32)rom->start;
		set_rom_register(before);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(sysfst::read_file(ROM_FILE, buf, sizeof(buf)), c.want);
		if (c.valid)
			KT_EXPECT_MEMEQ(buf, rom_bytes, 0x600);
		KT_EXPECT_EQ(ring_logged_since(mark, "0001:00:01.0: Invalid ROM contents\n"), !c.valid);
		u32 after = sim::pci_config_read(0, PCI_DEVFN(1, 0), PCI_ROM_ADDRESS, 4);
		KT_EXPECT_EQ(after, before);
	}

	/* "0" and a newline turns reading off again. */
	KT_EXPECT_EQ(sysfst::write_file(ROM_FILE, "0\n"), 2);
	KT_EXPECT_EQ(sysfst::read_file(ROM_FILE, buf, sizeof(buf)), -EINVAL);
	sim::pci_regs_clear();
}
