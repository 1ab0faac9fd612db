/*
 * Mapping a function's BARs for a driver: I/O BARs through the
 * controller's port window, memory BARs uncached; and the managed forms,
 * undone when the driver lets the function go.
 */
#include "pci.h"
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <asm/board.h>
#include <asm/ioremap.h>
#include <asm/pci.h>

constexpr int PCIM_IOMAP_MAX = 6;

namespace {

void *__pci_ioport_map(pci_dev *dev, unsigned long port, unsigned int)
{
	auto *hose = static_cast<pci_controller *>(dev->bus->sysdata);
	if (hose && hose->io_map_base)
		return (void *)(hose->io_map_base + port);
	pci_bus *bus = dev->bus;
	while (bus->parent)
		bus = bus->parent;
	if (hose)
		hose->io_map_base = mips_io_port_base;
	printk(KERN_WARNING "io_map_base of root PCI bus %04x:%02x unset.  Trying to continue but you better\n"
			    "fix this issue or report it to your board's maintainers or your vendor.\n",
	       pci_domain_nr(bus), bus->number);
	panic("To avoid data corruption io_map_base MUST be set with multiple PCI domains.");
}

/* An I/O cookie lies in the port window; nothing to undo for it. */
bool is_port_cookie(const void *addr)
{
	return (unsigned long)addr - mips_io_port_base < 0x10000;
}

void pcim_iomap_release(device *gendev, void *res)
{
	pci_dev *dev = to_pci_dev(gendev);
	auto **table = static_cast<void **>(res);
	for (int i = 0; i < PCIM_IOMAP_MAX; i++)
		if (table[i])
			pci_iounmap(dev, table[i]);
}

} // namespace

void *pci_iomap(pci_dev *dev, int bar, unsigned long maxlen)
{
	resource_size_t start = pci_resource_start(dev, bar);
	unsigned long len = pci_resource_len(dev, bar);
	unsigned long flags = pci_resource_flags(dev, bar);
	if (!len || !start)
		return nullptr;
	if (maxlen && len > maxlen)
		len = maxlen;
	if (flags & IORESOURCE_IO)
		return __pci_ioport_map(dev, start, len);
	if (flags & IORESOURCE_MEM)
		return ioremap(start, len);
	return nullptr;
}

void pci_iounmap(pci_dev *, void *addr)
{
	if (!is_port_cookie(addr))
		iounmap(addr);
}

void **pcim_iomap_table(pci_dev *pdev)
{
	auto **table = static_cast<void **>(devres_find(&pdev->dev, pcim_iomap_release, nullptr, nullptr));
	if (table)
		return table;
	void *fresh = devres_alloc(pcim_iomap_release, sizeof(void *) * PCIM_IOMAP_MAX, GFP_KERNEL);
	if (!fresh)
		return nullptr;
	return static_cast<void **>(devres_get(&pdev->dev, fresh, nullptr, nullptr));
}

void *pcim_iomap(pci_dev *pdev, int bar, unsigned long maxlen)
{
	BUG_ON(bar >= PCIM_IOMAP_MAX);
	void **tbl = pcim_iomap_table(pdev);
	if (!tbl || tbl[bar]) /* a BAR is mapped once */
		return nullptr;
	tbl[bar] = pci_iomap(pdev, bar, maxlen);
	return tbl[bar];
}

void pcim_iounmap(pci_dev *pdev, void *addr)
{
	pci_iounmap(pdev, addr);
	void **tbl = pcim_iomap_table(pdev);
	BUG_ON(!tbl);
	for (int i = 0; i < PCIM_IOMAP_MAX; i++)
		if (tbl[i] == addr) {
			tbl[i] = nullptr;
			return;
		}
	warn_slowpath_null(WARN_SITE("lib/devres"), 328);
}

int pcim_iomap_regions(pci_dev *pdev, int mask, const char *name)
{
	void **iomap = pcim_iomap_table(pdev);
	if (!iomap)
		return -ENOMEM;
	int i, rc;
	for (i = 0; i < DEVICE_COUNT_RESOURCE; i++) {
		if (!(mask & (1 << i)))
			continue;
		rc = -EINVAL;
		if (!pci_resource_len(pdev, i))
			goto err_inval;
		rc = pci_request_region(pdev, i, name);
		if (rc)
			goto err_inval;
		rc = -ENOMEM;
		if (!pcim_iomap(pdev, i, 0))
			goto err_region;
	}
	return 0;
err_region:
	pci_release_region(pdev, i);
err_inval:
	while (--i >= 0) {
		if (!(mask & (1 << i)))
			continue;
		pcim_iounmap(pdev, iomap[i]);
		pci_release_region(pdev, i);
	}
	return rc;
}

void pcim_iounmap_regions(pci_dev *pdev, int mask)
{
	void **iomap = pcim_iomap_table(pdev);
	if (!iomap)
		return;
	for (int i = 0; i < DEVICE_COUNT_RESOURCE; i++) {
		if (!(mask & (1 << i)))
			continue;
		pcim_iounmap(pdev, iomap[i]);
		pci_release_region(pdev, i);
	}
}

int pcim_iomap_regions_request_all(pci_dev *pdev, int mask, const char *name)
{
	int request_mask = ((1 << 6) - 1) & ~mask;
	int rc = pci_request_selected_regions(pdev, request_mask, name);
	if (rc)
		return rc;
	rc = pcim_iomap_regions(pdev, mask, name);
	if (rc)
		pci_release_selected_regions(pdev, request_mask);
	return rc;
}
