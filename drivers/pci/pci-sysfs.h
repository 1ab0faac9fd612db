/* The sysfs files of PCI functions and of the PCI bus type. */
#pragma once

#include <qarno/device.h>

struct pci_dev;

extern device_attribute pci_dev_attrs[];
extern bus_attribute pci_bus_attrs[];

/* The binary files of a function: -EACCES until the late start-up step made sysfs ready for them. */
int pci_create_sysfs_dev_files(pci_dev *dev);
void pci_remove_sysfs_dev_files(pci_dev *dev);
