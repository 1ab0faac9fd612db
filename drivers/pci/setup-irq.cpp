/*
 * Interrupt lines of the boot functions (the board's routing of each
 * swizzled pin), and the report a driver asks for when its interrupts do
 * not arrive.
 */
#include "pci.h"
#include <qarno/bug.h>
#include <qarno/printk.h>

/* Where the report asks users to send it. */
static const char pci_irq_report_address[] = "the Qarno kernel developers";

static void pci_note_irq_problem(pci_dev *pdev, const char *reason)
{
	device *parent = pdev->dev.parent;
	/* A function on a root bus has the host bridge above it, which has no PCI identity. */
	u16 vendor = 0, devid = 0;
	if (parent && !pci_is_root_bus(pdev->bus)) {
		vendor = pdev->bus->self->vendor;
		devid = pdev->bus->self->device;
	}
	dev_err(&pdev->dev, "Potentially misrouted IRQ (Bridge %s %04x:%04x)\n", parent ? dev_name(parent) : "?",
		vendor, devid);
	dev_err(&pdev->dev, "%s\n", reason);
	dev_err(&pdev->dev, "Please report to %s\n", pci_irq_report_address);
	WARN_ON(1);
}

pci_lost_interrupt_reason pci_lost_interrupt(pci_dev *pdev)
{
	if (pdev->msix_enabled) {
		pci_note_irq_problem(pdev, "MSIX routing failure");
		return PCI_LOST_IRQ_DISABLE_MSIX;
	}
	if (pdev->msi_enabled) {
		pci_note_irq_problem(pdev, "MSI routing failure");
		return PCI_LOST_IRQ_DISABLE_MSI;
	}
	pci_note_irq_problem(pdev, "unknown cause (not MSI or ACPI)");
	return PCI_LOST_IRQ_NO_INFORMATION;
}

void pcibios_update_irq(pci_dev *dev, int irq) { pci_write_config_byte(dev, PCI_INTERRUPT_LINE, (u8)irq); }

struct irq_routing {
	u8 (*swizzle)(pci_dev *, u8 *);
	int (*map_irq)(const pci_dev *, u8, u8);
};

static int pdev_fixup_irq(pci_dev *dev, void *data)
{
	auto *r = static_cast<const irq_routing *>(data);
	u8 pin;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &pin);
	/* A pin beyond INTD is taken as INTA; no pin, no interrupt (and a line that says so). */
	if (pin > 4)
		pin = 1;
	int irq = 0;
	if (pin) {
		u8 slot = r->swizzle(dev, &pin);
		irq = r->map_irq(dev, slot, pin);
		if (irq == -1)
			irq = 0;
	}
	dev->irq = irq;
	pcibios_update_irq(dev, irq);
	return 0;
}

void pci_fixup_irqs(u8 (*swizzle)(pci_dev *, u8 *), int (*map_irq)(const pci_dev *, u8, u8))
{
	irq_routing r = { swizzle, map_irq };
	for (pci_bus *bus = pci_find_next_bus(nullptr); bus; bus = pci_find_next_bus(bus))
		pci_walk_bus(bus, pdev_fixup_irq, &r);
}
