/*
 * The processor layer of PCI: the host controllers the boards describe
 * and register, and the hooks the board installs during start-up.
 */
#pragma once

#include <qarno/pci.h>

struct pci_controller {
	pci_controller *next;
	pci_bus *bus;
	void *of_node;
	::pci_ops *pci_ops;
	resource *mem_resource;
	unsigned long mem_offset; /* processor address minus bus address */
	resource *io_resource;
	unsigned long io_offset;
	unsigned long io_map_base; /* where port 0 is mapped; 0: not set */
	unsigned int index; /* the PCI domain */
	unsigned int need_domain_info;
	int iommu;
	int (*get_busno)(); /* the first bus number, when the controller has one */
	void (*set_busno)(int busno);
};

/* Claims the windows, lists the controller, and scans it at once after the boot scan. */
void register_pci_controller(pci_controller *hose);
/* The boot scan (a subsystem-level call); 0. */
int pcibios_init();
void pcibios_scanbus(pci_controller *hose);
extern int pci_initialized;
extern int PCI_DMA_BUS_IS_PHYS;

/*
 * The board's filter of the "pci=" option's words: returns NULL when it
 * consumed the word, else the word for the generic code. NULL: no filter.
 */
extern char *(*pcibios_plat_setup)(char *str);

/*
 * A user mapping of a BAR: vma's page offset is the first frame; memory
 * only, always uncached (write-combine is not offered). 0 or -EINVAL.
 */
struct vm_area_struct;
enum pci_mmap_state { pci_mmap_io, pci_mmap_mem };
int pci_mmap_page_range(pci_dev *dev, vm_area_struct *vma, pci_mmap_state mmap_state, int write_combine);
