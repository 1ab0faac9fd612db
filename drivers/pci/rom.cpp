/*
 * Expansion ROMs: decoding turned on and off, the ROM mapped and the
 * length of its chain of images found.
 */
#include "pci-sysfs.h"

#include <asm/io.h>
#include <asm/ioremap.h>
#include <qarno/pci.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

// Writes the resource's address, converted to a bus address, together with the enable bit. The
// other low bits of the register are kept. Returns -1 if the function has no ROM resource.
int pci_enable_rom(pci_dev *pdev)
{
	resource *res = &pdev->res[PCI_ROM_RESOURCE];
	if (!res->flags)
		return -1;
	pci_bus_region region;
	pcibios_resource_to_bus(pdev, &region, res);
	u32 rom_addr;
	pci_read_config_dword(pdev, pdev->rom_base_reg, &rom_addr);
	rom_addr &= ~PCI_ROM_ADDRESS_MASK;
	rom_addr |= region.start | PCI_ROM_ADDRESS_ENABLE;
	pci_write_config_dword(pdev, pdev->rom_base_reg, rom_addr);
	return 0;
}

void pci_disable_rom(pci_dev *pdev)
{
	u32 rom_addr;
	pci_read_config_dword(pdev, pdev->rom_base_reg, &rom_addr);
	rom_addr &= ~PCI_ROM_ADDRESS_ENABLE;
	pci_write_config_dword(pdev, pdev->rom_base_reg, rom_addr);
}

// Walks the chain of images and returns the bytes covered by those with valid headers, at most
// size. A damaged image ends the walk without being counted, so a bad first image gives 0.
size_t pci_get_rom_size(pci_dev *pdev, void *rom, size_t size)
{
	unsigned long base = reinterpret_cast<unsigned long>(rom), image = base, end = base + size;
	/* Every byte read lies in the window: the card says where its structures are, up to byte 21 of each. */
	while (image < end) {
		if (__raw_readb(image) != 0x55) {
			dev_err(&pdev->dev, "Invalid ROM contents\n");
			break;
		}
		// Checked before the 16-bit pointer at offsets 24 and 25 is read.
		if (image + 26 > end || __raw_readb(image + 1) != 0xaa)
			break;
		unsigned long pds = image + __raw_readw(image + 24);
		if (pds + 22 > end)
			break;
		if (__raw_readb(pds) != 'P' || __raw_readb(pds + 1) != 'C' || __raw_readb(pds + 2) != 'I' ||
		    __raw_readb(pds + 3) != 'R')
			break;
		bool last_image = __raw_readb(pds + 21) & 0x80;
		// Counted in units of 512 bytes: 0x80 means 65536 bytes.
		unsigned long length = __raw_readw(pds + 16);
		image += length * 512;
		// A zero length would keep the walk on the same image for ever.
		if (!length || last_image)
			break;
	}
	size_t walked = image - base;
	// The last image may claim more than the window holds, hence the limit.
	return walked < size ? walked : size;
}

// On success *size is the length of the image chain, not of the window, except for a copy, which
// reports the resource's length. Pair it with pci_unmap_rom, which uses the same flags to decide
// what to undo.
void *pci_map_rom(pci_dev *pdev, size_t *size)
{
	resource *res = &pdev->res[PCI_ROM_RESOURCE];
	resource_size_t start;
	if (res->flags & IORESOURCE_ROM_SHADOW) {
		// The shadow lies in low memory at 0xc0000-0xdffff, so neither a resource assignment nor
		// the ROM's decoding is needed.
		start = 0xc0000;
		*size = 0x20000;
	} else {
		/* A copy is already where the resource says. */
		if (res->flags & (IORESOURCE_ROM_COPY | IORESOURCE_ROM_BIOS_COPY)) {
			*size = pci_resource_len(pdev, PCI_ROM_RESOURCE);
			return reinterpret_cast<void *>(static_cast<unsigned long>(res->start));
		}
		// A resource without a parent has no address claimed yet, so one is assigned before
		// decoding is enabled.
		if (!res->parent && pci_assign_resource(pdev, PCI_ROM_RESOURCE))
			return nullptr;
		start = res->start;
		*size = pci_resource_len(pdev, PCI_ROM_RESOURCE);
		if (!*size || pci_enable_rom(pdev))
			return nullptr;
	}
	void *rom = ioremap(start, *size);
	if (!rom) {
		// Turns decoding off again, except where the flags say it was on already or the ROM is not
		// read from the card.
		if (!(res->flags & (IORESOURCE_ROM_ENABLE | IORESOURCE_ROM_SHADOW | IORESOURCE_ROM_COPY)))
			pci_disable_rom(pdev);
		return nullptr;
	}
	*size = pci_get_rom_size(pdev, rom, *size);
	return rom;
}

void pci_unmap_rom(pci_dev *pdev, void *rom)
{
	unsigned long flags = pdev->res[PCI_ROM_RESOURCE].flags;
	// pci_map_rom handed out the copy's own address, so there is no mapping to undo.
	if (flags & (IORESOURCE_ROM_COPY | IORESOURCE_ROM_BIOS_COPY))
		return;
	iounmap(rom);
	if (!(flags & (IORESOURCE_ROM_ENABLE | IORESOURCE_ROM_SHADOW)))
		pci_disable_rom(pdev);
}

void *pci_platform_rom(pci_dev *pdev, size_t *size)
{
	if (!pdev->rom || !pdev->romlen)
		return nullptr;
	*size = pdev->romlen;
	/* A physical address in the direct-mapped segment. */
	return reinterpret_cast<void *>(reinterpret_cast<unsigned long>(pdev->rom) + 0x80000000ul);
}

// Frees only a copy flagged IORESOURCE_ROM_COPY; a BIOS copy is left alone. Clearing the flag and
// the range keeps a later call from freeing it again.
void pci_cleanup_rom(pci_dev *pdev)
{
	resource *res = &pdev->res[PCI_ROM_RESOURCE];
	if (!(res->flags & IORESOURCE_ROM_COPY))
		return;
	kfree(reinterpret_cast<void *>(static_cast<unsigned long>(res->start)));
	res->flags &= ~IORESOURCE_ROM_COPY;
	res->start = 0;
	res->end = 0;
}
