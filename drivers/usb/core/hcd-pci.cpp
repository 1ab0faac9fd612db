/*
 * Host controllers on PCI functions: a controller driver's PCI probe
 * claims the function's registers (a memory BAR 0 for memory-mapped
 * drivers, else the first free I/O range) and its interrupt, and adds
 * the controller through the framework. The board's own controllers sit
 * on the platform bus; this is for drivers loaded as modules.
 */
#include <asm/ioremap.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/ioport.h>
#include <qarno/irqflags.h>
#include <qarno/pci.h>
#include "usb.h"

int usb_hcd_pci_probe(pci_dev *dev, const pci_device_id *id)
{
	int retval;

	if (usb_disabled())
		return -ENODEV;
	if (!id)
		return -EINVAL;
	auto *driver = reinterpret_cast<const hc_driver *>(id->driver_data);
	if (!driver)
		return -EINVAL;
	if (pci_enable_device(dev) < 0)
		return -ENODEV;
	dev->current_state = PCI_D0;

	usb_hcd *hcd;
	/* USB 3.0 controllers may work by message-signalled interrupts alone. */
	if ((driver->flags & HCD_MASK) != HCD_USB3 && !dev->irq) {
		dev_err(&dev->dev, "Found HC with no IRQ. Check BIOS/PCI %s setup!\n", pci_name(dev));
		retval = -ENODEV;
		goto disable_pci;
	}

	hcd = usb_create_hcd(driver, &dev->dev, pci_name(dev));
	if (!hcd) {
		retval = -ENOMEM;
		goto disable_pci;
	}

	if (driver->flags & HCD_MEMORY) {
		hcd->rsrc_start = u32(pci_resource_start(dev, 0));
		hcd->rsrc_len = u32(pci_resource_len(dev, 0));
		if (!request_mem_region(hcd->rsrc_start, hcd->rsrc_len, driver->description)) {
			retval = -EBUSY;
			goto put_hcd;
		}
		hcd->regs = ioremap_nocache(hcd->rsrc_start, hcd->rsrc_len);
		if (!hcd->regs) {
			retval = -EFAULT;
			goto release_mem_region;
		}
	} else {
		int region;
		for (region = 0; region < PCI_ROM_RESOURCE; region++) {
			if (!(pci_resource_flags(dev, region) & IORESOURCE_IO))
				continue;
			hcd->rsrc_start = u32(pci_resource_start(dev, region));
			hcd->rsrc_len = u32(pci_resource_len(dev, region));
			if (request_region(hcd->rsrc_start, hcd->rsrc_len, driver->description))
				break;
		}
		if (region == PCI_ROM_RESOURCE) {
			retval = -EBUSY;
			goto put_hcd;
		}
	}

	pci_set_master(dev);
	retval = usb_add_hcd(hcd, dev->irq, IRQF_SHARED);
	if (retval == 0)
		return 0;

	if (driver->flags & HCD_MEMORY) {
		iounmap(hcd->regs);
release_mem_region:
		release_mem_region(hcd->rsrc_start, hcd->rsrc_len);
	} else {
		release_region(hcd->rsrc_start, hcd->rsrc_len);
	}
put_hcd:
	usb_put_hcd(hcd);
disable_pci:
	pci_disable_device(dev);
	dev_err(&dev->dev, "init %s fail, %d\n", pci_name(dev), retval);
	return retval;
}

void usb_hcd_pci_remove(pci_dev *dev)
{
	auto *hcd = static_cast<usb_hcd *>(pci_get_drvdata(dev));
	if (!hcd)
		return;
	/* What the controller signalled before it goes is handled, not lost. */
	{
		guard<irqsave> g;
		usb_hcd_irq(0, hcd);
	}
	usb_remove_hcd(hcd);
	if (hcd->driver->flags & HCD_MEMORY) {
		iounmap(hcd->regs);
		release_mem_region(hcd->rsrc_start, hcd->rsrc_len);
	} else {
		release_region(hcd->rsrc_start, hcd->rsrc_len);
	}
	usb_put_hcd(hcd);
	pci_disable_device(dev);
}

void usb_hcd_pci_shutdown(pci_dev *dev)
{
	auto *hcd = static_cast<usb_hcd *>(pci_get_drvdata(dev));
	if (!hcd)
		return;
	if (HCD_HW_ACCESSIBLE(hcd) && hcd->driver->shutdown) {
		hcd->driver->shutdown(hcd);
		pci_disable_device(dev);
	}
}
