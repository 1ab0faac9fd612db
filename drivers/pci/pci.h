/* What the files of the PCI core share among themselves. */
#pragma once

#include <qarno/pci.h>
#include <qarno/slab.h>

template <typename T> T *pci_zalloc() { return static_cast<T *>(kmalloc(sizeof(T), GFP_KERNEL | __GFP_ZERO)); }

/* The longest latency timer a bus master is given (255: no limit of the platform's). */
extern unsigned int pcibios_max_latency;
void pcibios_set_master(pci_dev *dev);
/* The host bridge above a bus. */
pci_host_bridge *pci_find_host_bridge(pci_bus *bus);
void pci_release_dev(device *dev);
extern const device_type pci_dev_type;
extern device_class pcibus_class;
/* Phases of the quirk table: before the BARs are sized, before the function is added, when it is offered. */
void pci_fixup_early(pci_dev *dev);
void pci_fixup_header(pci_dev *dev);
void pci_fixup_final(pci_dev *dev);
/* The bridge's windows 7-10 that its child bus forwards. */
void pci_bus_setup_child_resources(pci_bus *child, pci_dev *bridge);
/* The bus-number range a domain's root buses sit in. */
resource *get_pci_domain_busn_res(int domain_nr);
/* Read the ranges of a bridge whose windows are to be sized (setup-bus.cpp). */
bool pci_dev_is_cardbus(const pci_dev *dev);
