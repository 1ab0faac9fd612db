/*
 * The "pci=" option and the resource-alignment setting.
 */
#include "options.h"

#include <asm/page.h>
#include <qarno/init.h>
#include <qarno/pci.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>

unsigned long pci_cardbus_io_size = 256;
unsigned long pci_cardbus_mem_size = 0x4000000;
unsigned long pci_hotplug_io_size = 256;
unsigned long pci_hotplug_mem_size = 0x200000;
int pci_domains_supported = 1;
bool pcie_ari_disabled;
int pcie_bus_config = PCIE_BUS_TUNE_OFF;
int pci_realloc_enable = -1;


/* Written before the allocators exist, so it is a static buffer. */
static char resource_alignment_param[RESOURCE_ALIGNMENT_PARAM_SIZE];

void pci_realloc_get_opt(const char *str)
{
	if (!strncmp(str, "off", 3))
		pci_realloc_enable = 0;
	else if (!strncmp(str, "on", 2))
		pci_realloc_enable = 2;
}

ssize_t pci_set_resource_alignment_param(const char *buf, size_t count)
{
	if (count > RESOURCE_ALIGNMENT_PARAM_SIZE - 1)
		count = RESOURCE_ALIGNMENT_PARAM_SIZE - 1;
	guard<irqsave> g;
	memcpy(resource_alignment_param, buf, count);
	resource_alignment_param[count] = '\0';
	return (ssize_t)count;
}

ssize_t pci_get_resource_alignment_param(char *buf, size_t size)
{
	guard<irqsave> g;
	size_t count = strlcpy(buf, resource_alignment_param, size);
	return (ssize_t)(count < size ? count : size - 1);
}

/* One entry's order: -1 (a page) when it has none or says -1; false for an order no alignment can have. */
static bool parse_order(const char **p, int *order)
{
	int n = 0, value;
	char c;
	*order = -1;
	if (sscanf(*p, "%d%c%n", &value, &c, &n) != 2 || c != '@')
		return true;
	*p += n;
	*order = value;
	return value >= -1 && value < 32;
}

static bool parse_address(const char **p, int *seg, unsigned int *bus, unsigned int *slot, unsigned int *func)
{
	int n = 0;
	if (sscanf(*p, "%x:%x:%x.%x%n", seg, bus, slot, func, &n) != 4) {
		*seg = 0;
		if (sscanf(*p, "%x:%x.%x%n", bus, slot, func, &n) != 3)
			return false;
	}
	*p += n;
	return true;
}

resource_size_t pci_alignment_for(int domain, unsigned int busnr, unsigned int devfn)
{
	resource_size_t align = 0;
	guard<irqsave> g;
	const char *p = resource_alignment_param;
	while (*p) {
		int order, seg;
		unsigned int bus, slot, func;
		if (!parse_order(&p, &order) || !parse_address(&p, &seg, &bus, &slot, &func)) {
			pr_err("PCI: Can't parse resource_alignment parameter: %s\n", p);
			break;
		}
		if (seg == domain && bus == busnr && slot == ((devfn >> 3) & 0x1f) && func == (devfn & 7)) {
			align = order == -1 ? PAGE_SIZE : (resource_size_t)1 << order;
			break;
		}
		if (*p != ';' && *p != ',')
			break;
		p++;
	}
	return align;
}

/* A word of "pci=" after the board has seen it. */
static void pci_setup_word(char *str)
{
	if (!strcmp(str, "nomsi") || !strcmp(str, "noaer")) {
	} else if (!strncmp(str, "realloc=", 8)) {
		pci_realloc_get_opt(str + 8);
	} else if (!strncmp(str, "realloc", 7)) {
		pci_realloc_get_opt("on");
	} else if (!strcmp(str, "nodomains")) {
		pci_domains_supported = 0;
	} else if (!strncmp(str, "noari", 5)) {
		pcie_ari_disabled = true;
	} else if (!strncmp(str, "cbiosize=", 9)) {
		pci_cardbus_io_size = (unsigned long)memparse(str + 9, &str);
	} else if (!strncmp(str, "cbmemsize=", 10)) {
		pci_cardbus_mem_size = (unsigned long)memparse(str + 10, &str);
	} else if (!strncmp(str, "resource_alignment=", 19)) {
		pci_set_resource_alignment_param(str + 19, strlen(str + 19));
	} else if (!strncmp(str, "ecrc=", 5)) {
	} else if (!strncmp(str, "hpiosize=", 9)) {
		pci_hotplug_io_size = (unsigned long)memparse(str + 9, &str);
	} else if (!strncmp(str, "hpmemsize=", 10)) {
		pci_hotplug_mem_size = (unsigned long)memparse(str + 10, &str);
	} else if (!strncmp(str, "pcie_bus_tune_off", 17)) {
		pcie_bus_config = PCIE_BUS_TUNE_OFF;
	} else if (!strncmp(str, "pcie_bus_safe", 13)) {
		pcie_bus_config = PCIE_BUS_SAFE;
	} else if (!strncmp(str, "pcie_bus_perf", 13)) {
		pcie_bus_config = PCIE_BUS_PERFORMANCE;
	} else if (!strncmp(str, "pcie_bus_peer2peer", 18)) {
		pcie_bus_config = PCIE_BUS_PEER2PEER;
	} else if (!strncmp(str, "pcie_scan_all", 13)) {
		pci_flags |= PCI_SCAN_ALL_PCIE_DEVS;
	} else {
		pr_err("PCI: Unknown option `%s'\n", str);
	}
}

int pci_setup(char *str)
{
	while (str) {
		char *k = strchr(str, ',');
		if (k)
			*k++ = '\0';
		if (*str && (str = pcibios_setup(str)) && *str)
			pci_setup_word(str);
		str = k;
	}
	return 0;
}
early_param("pci", pci_setup, 066);

resource_size_t pci_specified_resource_alignment(pci_dev *dev)
{
	return pci_alignment_for(pci_domain_nr(dev->bus), dev->bus->number, dev->devfn);
}

void pci_reassigndev_resource_alignment(pci_dev *dev)
{
	resource_size_t align = pci_specified_resource_alignment(dev);
	if (!align)
		return;
	if (dev->hdr_type == PCI_HEADER_TYPE_NORMAL && (dev->class_code >> 8) == PCI_CLASS_BRIDGE_HOST) {
		dev_warn(&dev->dev, "Can't reassign resources to host bridge.\n");
		return;
	}
	dev_info(&dev->dev, "Disabling memory decoding and releasing memory resources.\n");
	u16 command;
	pci_read_config_word(dev, PCI_COMMAND, &command);
	pci_write_config_word(dev, PCI_COMMAND, command & ~PCI_COMMAND_MEMORY);
	for (int i = 0; i < PCI_BRIDGE_RESOURCES; i++) {
		resource *r = &dev->res[i];
		if (!(r->flags & IORESOURCE_MEM))
			continue;
		resource_size_t size = resource_size(r);
		if (size < align) {
			size = align;
			dev_info(&dev->dev, "Rounding up size of resource #%d to %#llx.\n", i, (unsigned long long)size);
		}
		r->start = 0;
		r->end = size - 1;
	}
	if (dev->hdr_type == PCI_HEADER_TYPE_BRIDGE && (dev->class_code >> 8) == PCI_CLASS_BRIDGE_PCI) {
		for (int i = PCI_BRIDGE_RESOURCES; i < PCI_NUM_RESOURCES; i++) {
			resource *r = &dev->res[i];
			if (!(r->flags & IORESOURCE_MEM))
				continue;
			r->end = resource_size(r) - 1;
			r->start = 0;
		}
		pci_disable_bridge_window(dev);
	}
}
