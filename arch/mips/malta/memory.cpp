/*
 * The emulator's board: its memory hooks for setup_arch, and the start-up
 * settings that come first among them (the ways down, reboot.cpp, and the
 * console). The emulated board withholds no reserved regions, so every
 * usable range goes to the boot-time allocator whole, and no mapped frame
 * is one to pin.
 */
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/console.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <asm/bmem.h>
#include <asm/board.h>
#include <asm/bootinfo.h>
#include <asm/page.h>
#include <asm/reboot.h>
#include "reboot.h"

void __init plat_mem_setup()
{
	_machine_restart = malta_machine_restart;
	_machine_halt = malta_machine_halt;
	pm_power_off = malta_machine_power_off;
	panic_timeout = 180;
	static char console_options[] __initdata = "115200";
	add_preferred_console("ttyS", 0, console_options);
}

void __init brcm_free_bootmem(unsigned long start, unsigned long size) { free_bootmem(start, size); }
unsigned long __init brcm_withheld_end(unsigned long, unsigned long) { return 0; }

int bmem_get_page(mm_struct *, vm_area_struct *, unsigned long, page **) { return -EFAULT; }

/* No fixed mappings: the generic remapping serves every request (KSEG1 for low uncached ranges). */
void *plat_ioremap(unsigned long, unsigned long, unsigned long) { return nullptr; }
bool plat_iounmap(const volatile void *) { return false; }

/* Above the RAM lie only the emulated devices' registers. */
bool __uncached_access(unsigned int f_flags, unsigned long phys)
{
	return (f_flags & (O_SYNC | O_DSYNC)) || phys >= __pa(high_memory);
}
