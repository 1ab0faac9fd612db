/*
 * The sound test's boot, for programs on the emulated board: with
 * "qarno_test.sound" among the firmware's arguments to the test image,
 * the log says so, and the user-program image's /init runs the sound
 * test in place of its programs.
 */
#include <qarno/init.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>

namespace {

int __init sound_test_boot()
{
	if (strstr(arcs_cmdline, "qarno_test.sound"))
		pr_info("sound test: boot\n");
	return 0;
}

} // namespace

late_initcall(sound_test_boot, 994);
