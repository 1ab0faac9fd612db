/* Physical slots of PCI buses, shown under /sys/bus/pci/slots. */
#pragma once

#include <qarno/kobject.h>
#include <qarno/pci.h>

struct hotplug_slot;

struct pci_slot {
	pci_bus *bus;
	list_head list; /* on bus->slots */
	hotplug_slot *hotplug;
	unsigned char number; /* 0xff: a placeholder without a device number */
	kobject kobj;
};

/* The slot of that number on the bus (a new one, or the existing one with another reference), or an error value. */
pci_slot *pci_create_slot(pci_bus *parent, int slot_nr, const char *name, hotplug_slot *hotplug);
void pci_destroy_slot(pci_slot *slot);
void pci_renumber_slot(pci_slot *slot, int slot_nr);
const char *pci_slot_name(const pci_slot *slot);
