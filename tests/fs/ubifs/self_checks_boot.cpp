/*
 * The self-checks on the emulated board: with "qarno_test.ubifs_checks"
 * among the firmware's arguments to the test image, every UBIFS mount of
 * the boot (the root's too) runs under the general, index, orphan, LEB-property
 * and whole-filesystem checks, as every hosted UBIFS test does.
 */
#include <qarno/init.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include "fs/ubifs/ubifs.h"

namespace {

int __init ubifs_checks_up()
{
	if (!strstr(arcs_cmdline, "qarno_test.ubifs_checks"))
		return 0;
	ubifs_dbg |= UBIFS_DBG_CHK_GEN | UBIFS_DBG_CHK_INDEX | UBIFS_DBG_CHK_ORPH | UBIFS_DBG_CHK_LPROPS | UBIFS_DBG_CHK_FS;
	pr_info("UBIFS test: self-checks on\n");
	return 0;
}

} // namespace

device_initcall(ubifs_checks_up, 991);
