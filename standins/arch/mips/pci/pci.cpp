/*
 * The PCI layer, until it exists: the board's "pci=" filter is kept here
 * for it, and nothing calls it.
 */
#include <asm/pci.h>

char *(*pcibios_plat_setup)(char *str);
