/* /proc/bus/pci entries of functions and buses. */
#pragma once

struct pci_bus;
struct pci_dev;

#include <qarno/types.h>

/*
 * Moves count bytes between configuration space at pos and buf (a user
 * address with user) in the widest aligned user-level accesses; the
 * caller checked the range.
 */
void pci_config_transfer(pci_dev *dev, unsigned int pos, char *buf, size_t count, bool write, bool user);

#define PCIIOC_BASE 0x50434900u /* "PCI" */
#define PCIIOC_CONTROLLER (PCIIOC_BASE | 0x00)
#define PCIIOC_MMAP_IS_IO (PCIIOC_BASE | 0x01)
#define PCIIOC_MMAP_IS_MEM (PCIIOC_BASE | 0x02)
#define PCIIOC_WRITE_COMBINE (PCIIOC_BASE | 0x03)

/* -EACCES until /proc/bus/pci exists. */
int pci_proc_attach_device(pci_dev *dev);
int pci_proc_detach_device(pci_dev *dev);
int pci_proc_detach_bus(pci_bus *bus);
