/* The PCI layer's hooks that the board installs during start-up. */
#pragma once

/*
 * The board's filter of the "pci=" option's words: returns NULL when it
 * consumed the word, else the word for the generic code. NULL: no filter.
 */
extern char *(*pcibios_plat_setup)(char *str);
