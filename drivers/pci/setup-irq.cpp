/* Interrupt lines of the boot functions: the board's routing of each swizzled pin. */
#include "pci.h"
#include <qarno/printk.h>

static int pdev_fixup_irq(pci_dev *dev, void *)
{
	u8 pin;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &pin);
	/* A pin beyond INTD is taken as INTA; no pin, no interrupt (and a line that says so). */
	if (pin > 4)
		pin = 1;
	int irq = 0;
	if (pin) {
		u8 slot = pci_common_swizzle(dev, &pin);
		irq = pcibios_map_irq(dev, slot, pin);
		if (irq == -1)
			irq = 0;
	}
	dev->irq = irq;
	dev_printk(KERN_DEBUG, &dev->dev, "fixup irq: got %d\n", dev->irq);
	pci_write_config_byte(dev, PCI_INTERRUPT_LINE, irq);
	return 0;
}

void pci_fixup_irqs()
{
	for (pci_bus *bus = pci_find_next_bus(nullptr); bus; bus = pci_find_next_bus(bus))
		pci_walk_bus(bus, pdev_fixup_irq, nullptr);
}
