/*
 * Board register access: an address in a direct map of RAM is memory; one
 * in the uncached map above RAM is a device model's register; anything
 * else is a bus error.
 */
#include "sim.h"

namespace sim {

extern const mmio_device uart0_device, uart1_device, sun_top_device;
extern const mmio_device intc_device, hif_device, upg_device, usb_ctrl_device, ehci0_device, ehci1_device,
	ohci0_device, ohci1_device;
extern const mmio_device vga_ports_device, vga_memory_device;
extern const mmio_device pci_regs_device, pci_cfg_device;
extern const mmio_device pci_io_device, pci_mem_low_device, pci_mem_high_device;
extern const mmio_device cfi_flash_device, amd_flash_device, nand_flash_device, emac_device;

static const mmio_device *const devices[] = {
	&uart0_device,
	&uart1_device,
	&sun_top_device,
	&intc_device,
	&hif_device,
	&upg_device,
	&usb_ctrl_device,
	&ehci0_device,
	&ehci1_device,
	&ohci0_device,
	&ohci1_device,
	&vga_ports_device,
	&vga_memory_device,
	&pci_regs_device,
	&pci_cfg_device,
	&pci_io_device,
	&pci_mem_low_device,
	&pci_mem_high_device,
	&cfi_flash_device,
	&amd_flash_device,
	&nand_flash_device,
	&emac_device,
};

/* Pages of the kernel's mapped area that map device frames (ioremap above 512 MB). */
struct io_page {
	unsigned long vpage, ppage;
};
constinit io_page io_pages[1024];

static bool claims(const mmio_device *d, unsigned long phys) { return phys >= d->base && phys - d->base < d->size; }

/* A driver goes back to the same block (the tick reads the timers and the interrupt controller). */
static constinit const mmio_device *last_device;

static bool io_phys(unsigned long addr, unsigned long *phys)
{
	for (const io_page &p : io_pages)
		if (p.vpage && p.vpage == (addr & ~0xffful)) {
			*phys = p.ppage | (addr & 0xfff);
			return true;
		}
	return false;
}

static const mmio_device *find_device(unsigned long addr, unsigned long *offset)
{
	unsigned long phys;
	if ((addr & 0xe0000000ul) == RAM_UNCACHED)
		phys = addr & 0x1ffffffful;
	else if (addr < 0xc0000000ul || !io_phys(addr, &phys))
		return nullptr;
	if (!last_device || !claims(last_device, phys)) {
		last_device = nullptr;
		for (const mmio_device *d : devices)
			if (claims(d, phys)) {
				last_device = d;
				break;
			}
		if (!last_device)
			return nullptr;
	}
	*offset = phys - last_device->base;
	return last_device;
}

static bool in_ram(unsigned long addr)
{
	return ((addr & 0xe0000000ul) == RAM_CACHED || (addr & 0xe0000000ul) == RAM_UNCACHED) &&
	       (addr & 0x1ffffffful) < RAM_SIZE;
}

/* Two devices claiming one address would hide one behind the other for a few bytes: refused at start. */
void devices_init()
{
	for (const mmio_device *a : devices)
		for (const mmio_device *b : devices)
			if (a != b && a->base < b->base + b->size && b->base < a->base + a->size)
				fatal("devices overlap at", a->base > b->base ? a->base : b->base);
}

void io_map(unsigned long vaddr, unsigned long pfn)
{
	io_unmap(vaddr);
	for (io_page &p : io_pages)
		if (!p.vpage) {
			p = { vaddr & ~0xffful, pfn << 12 };
			return;
		}
	/* Past the table a page stays unreachable: its accesses are bus errors. */
}

void io_unmap(unsigned long vaddr)
{
	for (io_page &p : io_pages)
		if (p.vpage && p.vpage == (vaddr & ~0xffful)) {
			p = {};
			last_device = nullptr;
		}
}

} // namespace sim

using namespace sim;

extern "C" u32 sim_mmio_read(unsigned long addr, unsigned size)
{
	if (in_ram(addr)) {
		switch (size) {
		case 1: return *(volatile u8 *)addr;
		case 2: return *(volatile u16 *)addr;
		default: return *(volatile u32 *)addr;
		}
	}
	unsigned long offset;
	const mmio_device *d = find_device(addr, &offset);
	if (!d)
		fatal("bus error: read of", addr);
	return d->read(offset, size);
}

extern "C" void sim_mmio_write(unsigned long addr, unsigned size, u32 value)
{
	if (in_ram(addr)) {
		switch (size) {
		case 1: *(volatile u8 *)addr = (u8)value; return;
		case 2: *(volatile u16 *)addr = (u16)value; return;
		default: *(volatile u32 *)addr = value; return;
		}
	}
	unsigned long offset;
	const mmio_device *d = find_device(addr, &offset);
	if (!d)
		fatal("bus error: write to", addr);
	d->write(offset, size, value);
}
