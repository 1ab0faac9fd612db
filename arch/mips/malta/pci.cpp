/*
 * The system controller's PCI host bridge (GT-64120): configuration cycles
 * through its address and data registers, the memory window at
 * 0x10000000-0x17ffffff and the I/O ports from 0x1000 (the ISA devices of
 * the south bridge keep the ports below), bus and processor addresses
 * equal. The address register has eight register bits, so offsets from
 * 256 up answer "bad register" rather than reach another function.
 *
 * Interrupts: each slot's pins reach the south bridge's four PIRQ lines
 * as the board is wired; the PIRQ lines are routed to 8259 lines here.
 */
#include <qarno/init.h>
#include <qarno/ioport.h>
#include <asm/board.h>
#include <asm/io.h>
#include <asm/pci.h>

namespace {

constexpr unsigned long GT_BASE = 0x1be00000;
constexpr unsigned long GT_PCI0_CFGADDR = GT_BASE + 0xcf8, GT_PCI0_CFGDATA = GT_BASE + 0xcfc;
constexpr u32 CFG_ENABLE = 0x80000000;

/* The south bridge's function 0 and its PIRQ route registers. */
constexpr unsigned PIIX4_SLOT = 10;
constexpr int PIIX4_PIRQRC = 0x60;
/* PIRQ A-D to 8259 lines. */
constexpr u8 pirq_lines[4] = { 10, 10, 11, 11 };
/* The power-management ports the board's power-off gives the south bridge. */
constexpr resource_size_t PM_PORTS = 0x1000, PM_PORTS_SIZE = 0x40;

resource gt64120_mem_resource = {
	.start = 0x10000000, .end = 0x17ffffff, .name = "GT-64120 PCI MEM", .flags = IORESOURCE_MEM,
};
resource gt64120_io_resource = {
	.start = 0x1000, .end = 0xffff, .name = "GT-64120 PCI I/O", .flags = IORESOURCE_IO,
};

u32 cfg_address(const pci_bus *bus, unsigned int devfn, int where)
{
	return CFG_ENABLE | (u32)bus->number << 16 | devfn << 8 | (where & 0xfc);
}

u32 size_mask(int size) { return 0xffffffffu >> ((4 - size) * 8); }

int gt64xxx_pci0_read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	if (where < 0 || where >= 256 || size + (where & 3) > 4)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	__raw_writel(cfg_address(bus, devfn, where), KSEG1ADDR(GT_PCI0_CFGADDR));
	u32 word = __raw_readl(KSEG1ADDR(GT_PCI0_CFGDATA));
	*val = (word >> ((where & 3) * 8)) & size_mask(size);
	return PCIBIOS_SUCCESSFUL;
}

int gt64xxx_pci0_write(pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	if (where < 0 || where >= 256 || size + (where & 3) > 4)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	unsigned shift = (where & 3) * 8;
	u32 mask = size_mask(size) << shift, word = 0;
	__raw_writel(cfg_address(bus, devfn, where), KSEG1ADDR(GT_PCI0_CFGADDR));
	if (size < 4)
		word = __raw_readl(KSEG1ADDR(GT_PCI0_CFGDATA));
	word = (word & ~mask) | ((val << shift) & mask);
	__raw_writel(word, KSEG1ADDR(GT_PCI0_CFGDATA));
	return PCIBIOS_SUCCESSFUL;
}

pci_ops gt64xxx_pci0_ops = { gt64xxx_pci0_read, gt64xxx_pci0_write };

pci_controller gt64120_controller = {
	.pci_ops = &gt64xxx_pci0_ops,
	.mem_resource = &gt64120_mem_resource,
	.io_resource = &gt64120_io_resource,
};

int __init malta_pci_init()
{
	pci_bus root = {};
	root.number = 0;
	for (int i = 0; i < 4; i++)
		gt64xxx_pci0_write(&root, PCI_DEVFN(PIIX4_SLOT, 0), PIIX4_PIRQRC + i, 1, pirq_lines[i]);
	gt64120_controller.io_map_base = mips_io_port_base;
	register_pci_controller(&gt64120_controller);
	request_region(PM_PORTS, PM_PORTS_SIZE, "PIIX4 PM");
	return 0;
}
arch_initcall(malta_pci_init, 001);

} // namespace

int pcibios_map_irq(const pci_dev *, u8 slot, u8 pin)
{
	if (pin < 1 || pin > 4)
		return 0;
	int pirq;
	switch (slot) {
	case 10: pirq = 3; break; /* the south bridge's USB function */
	case 11: pirq = 0; break; /* the network controller */
	case 18: pirq = 1; break; /* the display controller */
	default: pirq = ((slot - 18) + (pin - 1)) & 3; break;
	}
	return pirq_lines[pirq];
}

int pcibios_plat_dev_init(pci_dev *) { return 0; }
