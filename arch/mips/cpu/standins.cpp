/*
 * Stand-ins for processor-layer steps of start-up that later work provides
 * (see the README's list of what the system does not do yet).
 */
#include <asm/bootinfo.h>
#include <asm/pci.h>
#include <asm/reboot.h>

/* Set by the board; nothing calls them before the reboot code exists. */
void (*_machine_restart)(char *command);
void (*_machine_halt)();
void (*pm_power_off)();

/* Kept for the PCI layer, which does not exist yet. */
char *(*pcibios_plat_setup)(char *str);

/* No page tables and no cache routines yet: the direct maps serve. */
void paging_init() {}
void cpu_cache_init() {}
