/*
 * The "pci=" option's settings and the resource-alignment setting that
 * names functions whose memory BARs are placed again when they are added.
 */
#pragma once

#include <qarno/ioport.h>
#include <qarno/types.h>

extern unsigned long pci_cardbus_io_size, pci_cardbus_mem_size;
extern unsigned long pci_hotplug_io_size, pci_hotplug_mem_size;
extern int pci_domains_supported;
extern bool pcie_ari_disabled;

/* Policy of the PCI Express payload sizes. */
enum pcie_bus_config_types {
	PCIE_BUS_TUNE_OFF,
	PCIE_BUS_SAFE,
	PCIE_BUS_PERFORMANCE,
	PCIE_BUS_PEER2PEER,
};
extern int pcie_bus_config;

/* Re-allocation of bridge windows: "on" or "off" from realloc= (0 off, 2 on, -1 unset). */
extern int pci_realloc_enable;
void pci_realloc_get_opt(const char *str);

/* Parses the words of "pci=" (cut up in place); 0. */
int pci_setup(char *str);

/* The alignment setting: at most 4095 characters are kept. Both return the count. */
constexpr size_t RESOURCE_ALIGNMENT_PARAM_SIZE = 4096;
ssize_t pci_set_resource_alignment_param(const char *buf, size_t count);
ssize_t pci_get_resource_alignment_param(char *buf, size_t size);

/* The alignment in bytes the setting names for a function, or 0. */
resource_size_t pci_alignment_for(int domain, unsigned int busnr, unsigned int devfn);

struct pci_dev;
resource_size_t pci_specified_resource_alignment(pci_dev *dev);
/* For a function the setting names: memory decoding off, memory BARs unplaced and at least that large. */
void pci_reassigndev_resource_alignment(pci_dev *dev);
