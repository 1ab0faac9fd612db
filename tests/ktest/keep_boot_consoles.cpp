/*
 * The test programs have no real console to take over from the boot
 * consoles, and the tests read what the console shows: they keep the boot
 * consoles past the end of start-up, as "keep_bootcon" would.
 */
#include <qarno/init.h>
#include "kernel/printk-internal.h"

static int keep_boot_consoles()
{
	keep_bootcon = 1;
	return 0;
}
early_initcall(keep_boot_consoles, 900);
