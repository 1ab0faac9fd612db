/*
 * The sequencer tools' boot, for programs on the emulated board: with
 * "qarno_test.seq_tools" among the firmware's arguments to the test image,
 * the log says so, and the user-program image's /init runs the sequencer
 * test's script in place of the others.
 */
#include <qarno/init.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>

namespace {

int __init seq_tools_boot()
{
	if (strstr(arcs_cmdline, "qarno_test.seq_tools"))
		pr_info("qarno_test: the sequencer tools' boot\n");
	return 0;
}

} // namespace

late_initcall(seq_tools_boot, 994);
