/*
 * The chip's PCI 2.3 host bridge: its windows on the processor's map, its
 * configuration index/data pair, the slot interrupt table and the header
 * fix-up of every function found.
 *
 * The configuration index has only slot, function and dword fields on
 * this bridge: it reaches bus 0 and the first 256 bytes of each function.
 * Other buses (behind a bridge card, or the PCI Express root, which this
 * chip leaves unmapped) answer "function not supported", and offsets from
 * 256 up "bad register", where the index would alias the next function.
 */
#include <qarno/init.h>
#include <qarno/ioport.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/brcmstb.h>
#include <asm/io.h>
#include <asm/ioremap.h>
#include <asm/pci.h>

namespace {

constexpr unsigned long BRIDGE_REGS = 0x10000200;
constexpr unsigned long PCI_IO_PHYS = 0xf0000000, PCI_IO_RESERVED = 6ul << 20, PCI_IO_MAPPED = 0x8000;
constexpr unsigned long PCI_CFG_PHYS = 0xf0600000, PCI_CFG_SIZE = 12;
constexpr unsigned long IO_WINDOW_START = 0x400;

/* Bridge registers, from BRIDGE_REGS. */
enum : unsigned long {
	REG_COMMAND = 0x04,
	REG_SDRAM_WIN0 = 0x10,
	REG_SDRAM_WIN1 = 0x14,
	REG_SDRAM_WIN2 = 0x18,
	REG_SDRAM_WIN3 = 0x1c,
	REG_MEM_WIN0 = 0x50,
	REG_IO_WIN0 = 0x60,
	REG_CONTROL = 0x6c,
};

struct brcm_bus {
	const char *name;
	unsigned busnum, busnum_shift, slot_shift, func_shift;
	unsigned long idx_reg, data_reg; /* 0 where not mapped */
};

brcm_bus brcm_buses[] = {
	{ "PCI2.3", 0, 0, 11, 8, 0, 0 },
	{ nullptr, 0, 0, 0, 0, 0, 0 },
	{ "PCIe", 1, 20, 15, 12, 0, 0 },
};
constexpr unsigned NR_BUSES = sizeof(brcm_buses) / sizeof(brcm_buses[0]);

resource pci23_mem_resource = {
	.start = 0xd0000000, .end = 0xefffffff, .name = "External PCI2.3 MEM", .flags = IORESOURCE_MEM,
};
resource pci23_io_resource = {
	.start = 0x400, .end = 0x83ff, .name = "External PCI2.3 IO", .flags = IORESOURCE_IO,
};

int get_busno_pci23() { return 0; }

int brcm_pci_read_config(pci_bus *bus, unsigned int devfn, int where, int size, u32 *data);
int brcm_pci_write_config(pci_bus *bus, unsigned int devfn, int where, int size, u32 data);

pci_ops brcmstb_pci_ops = { brcm_pci_read_config, brcm_pci_write_config };

pci_controller brcmstb_pci_controller = {
	.pci_ops = &brcmstb_pci_ops,
	.mem_resource = &pci23_mem_resource,
	.io_resource = &pci23_io_resource,
	.get_busno = get_busno_pci23,
};

/* Slots 0-15, pins A-D: the chip's interrupt, 0 for none. */
const u8 irq_tab_brcmstb[16][4] = {
	{}, {}, {}, {}, { 35, 33 }, {}, {}, {}, {}, {}, {}, {}, {}, { 33, 34 }, { 34 }, {},
};
const u8 irq_tab_brcmstb_docsis[16][4] = {
	{}, {}, {}, {}, { 35, 33 }, {}, {}, { 34 }, {}, {}, {}, {}, {}, { 33, 34 }, { 35 }, {},
};

/* The record of a bus the index/data pair reaches, or null. */
const brcm_bus *reachable(const pci_bus *bus)
{
	unsigned n = bus->number;
	if (n >= NR_BUSES || !brcm_buses[n].idx_reg)
		return nullptr;
	return &brcm_buses[n];
}

u32 cfg_index(const brcm_bus *b, unsigned int devfn, int where)
{
	return (PCI_FUNC(devfn) << b->func_shift) | (PCI_SLOT(devfn) << b->slot_shift) | (where & ~3) |
	       (b->busnum << b->busnum_shift);
}

u32 size_mask(int size) { return 0xffffffffu >> ((4 - size) * 8); }

int check_access(const pci_bus *bus, int where, int size, const brcm_bus **b)
{
	*b = reachable(bus);
	if (!*b)
		return PCIBIOS_FUNC_NOT_SUPPORTED;
	if (where < 0 || where >= 256 || size + (where & 3) > 4)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	return PCIBIOS_SUCCESSFUL;
}

int brcm_pci_read_config(pci_bus *bus, unsigned int devfn, int where, int size, u32 *data)
{
	const brcm_bus *b;
	int ret = check_access(bus, where, size, &b);
	if (ret)
		return ret;
	__raw_writel(cfg_index(b, devfn, where), b->idx_reg);
	(void)__raw_readl(b->idx_reg);
	u32 word = __raw_readl(b->data_reg);
	unsigned shift = (where & 3) * 8;
	*data = (word >> shift) & size_mask(size);
	return PCIBIOS_SUCCESSFUL;
}

int brcm_pci_write_config(pci_bus *bus, unsigned int devfn, int where, int size, u32 data)
{
	const brcm_bus *b;
	int ret = check_access(bus, where, size, &b);
	if (ret)
		return ret;
	u32 index = cfg_index(b, devfn, where), current = 0;
	if (size < 4) {
		__raw_writel(index, b->idx_reg);
		(void)__raw_readl(b->idx_reg);
		current = __raw_readl(b->data_reg);
	}
	unsigned shift = (where & 3) * 8;
	u32 mask = size_mask(size) << shift;
	__raw_writel(index, b->idx_reg);
	u32 word = (current & ~mask) | ((data << shift) & mask);
	(void)__raw_readl(b->idx_reg);
	__raw_writel(word, b->data_reg);
	(void)__raw_readl(b->data_reg);
	return PCIBIOS_SUCCESSFUL;
}

unsigned long bridge_reg(unsigned long reg) { return KSEG1ADDR(BRIDGE_REGS + reg); }

void brcm_pcibios_fixup(pci_dev *dev)
{
	/* The slot table and the bus names are this bridge's: functions of another controller are not its own. */
	if (dev->sysdata != &brcmstb_pci_controller)
		return;
	unsigned slot = PCI_SLOT(dev->devfn);
	int irq = slot > 15 ? 0 : (brcm_docsis_platform ? irq_tab_brcmstb_docsis : irq_tab_brcmstb)[slot][0];
	unsigned n = dev->bus->number;
	const char *name = n < NR_BUSES && brcm_buses[n].name ? brcm_buses[n].name : "unknown";
	printk(KERN_INFO "PCI: found device %04x:%04x on %s bus, slot %d (irq %d)\n", dev->vendor, dev->device,
	       name, slot, irq);
	/* The core assigns everything afresh. */
	static const int regs[] = { PCI_COMMAND, 0x10, 0x14, 0x18, 0x1c, 0x20, 0x24, PCI_INTERRUPT_LINE };
	for (int reg : regs)
		pci_write_config_dword(dev, reg, 0);
}

int __init brcmstb_pci_init()
{
	if (!brcm_pci_enabled)
		return 0;
	request_mem_region(PCI_IO_PHYS, PCI_IO_RESERVED, "External PCI2.3 IO");
	request_mem_region(PCI_CFG_PHYS, PCI_CFG_SIZE, "External PCI2.3 registers");

	unsigned long cfg = (unsigned long)ioremap(PCI_CFG_PHYS, PCI_CFG_SIZE);
	brcm_buses[0].idx_reg = cfg + 4;
	brcm_buses[0].data_reg = cfg + 8;

	__raw_writel(__raw_readl(bridge_reg(REG_COMMAND)) | 7, bridge_reg(REG_COMMAND));
	for (unsigned i = 0; i < 4; i++)
		__raw_writel(0xd0000000 + i * 0x08000000, bridge_reg(REG_MEM_WIN0 + 4 * i));
	for (unsigned i = 0; i < 3; i++)
		__raw_writel(i * 0x200000, bridge_reg(REG_IO_WIN0 + 4 * i));

	__raw_writel(0xfffffff0, bridge_reg(REG_SDRAM_WIN1));
	unsigned long size = -(__raw_readl(bridge_reg(REG_SDRAM_WIN1)) & 0xfffffff0u) & 0xffffffffu;
	printk(KERN_INFO "PCI2.3->SDRAM window: %lu MB\n", size >> 20);
	if ((size >> 20) < brcm_dram0_size_mb)
		printk(KERN_WARNING "WARNING: PCI2.3 window size is smaller than system memory\n");
	__raw_writel(0, bridge_reg(REG_SDRAM_WIN1));
	__raw_writel(0x80000000, bridge_reg(REG_SDRAM_WIN2));
	__raw_writel(0x80000000, bridge_reg(REG_SDRAM_WIN3));
	__raw_writel(0x80000000, bridge_reg(REG_SDRAM_WIN0));
	__raw_writel(__raw_readl(bridge_reg(REG_CONTROL)) & ~3u, bridge_reg(REG_CONTROL));

	/*
	 * Port 0x400 is the window's first byte. The controller's port base is
	 * the processor's, so a driver's cookie for a port is the address inb uses.
	 */
	unsigned long io = (unsigned long)ioremap(PCI_IO_PHYS, PCI_IO_MAPPED);
	mips_io_port_base = io - IO_WINDOW_START;
	brcmstb_pci_controller.io_map_base = mips_io_port_base;
	pcibios_early_fixup = brcm_pcibios_fixup;
	register_pci_controller(&brcmstb_pci_controller);
	return 0;
}
arch_initcall(brcmstb_pci_init, 003);

} // namespace

int pcibios_map_irq(const pci_dev *, u8 slot, u8 pin)
{
	if (slot > 15 || pin < 1 || pin > 4)
		return 0;
	return (brcm_docsis_platform ? irq_tab_brcmstb_docsis : irq_tab_brcmstb)[slot][pin - 1];
}

int pcibios_plat_dev_init(pci_dev *) { return 0; }

char *brcmstb_pcibios_setup(char *str)
{
	if (!strcmp(str, "off")) {
		brcm_pci_enabled = 0;
		brcm_sata_enabled = 0;
		brcm_pcie_enabled = 0;
		return nullptr;
	}
	return str;
}
