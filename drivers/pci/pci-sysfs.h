/* The sysfs files of PCI functions and of the PCI bus type. */
#pragma once

#include <qarno/device.h>

struct pci_dev;

extern device_attribute pci_dev_attrs[];
extern bus_attribute pci_bus_attrs[];
/* The files of each bus's own device (class pci_bus); the groups of pci_dev_type. */
extern device_attribute pcibus_dev_attrs[];
extern const attribute_group *pci_dev_attr_groups[];

/*
 * Whether vma's pages lie inside BAR resno: its page offset counted from
 * the BAR's first page, or with absolute from page 0 of the address space.
 */
struct vm_area_struct;
bool pci_mmap_fits(pci_dev *dev, int resno, const vm_area_struct *vma, bool absolute);

/* Frees a copy of the ROM the kernel made; at removal. */
void pci_cleanup_rom(pci_dev *pdev);

/* The binary files of a function: -EACCES until the late start-up step made sysfs ready for them. */
int pci_create_sysfs_dev_files(pci_dev *dev);
void pci_remove_sysfs_dev_files(pci_dev *dev);
