/* The board's PCI bridge, until it exists: the "pci=" filter consumes no word. */
#include <asm/brcmstb.h>

char *brcmstb_pcibios_setup(char *str) { return str; }
