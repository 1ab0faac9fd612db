/*
 * The memory frame buffer at start-up, for programs on the emulated
 * board: with "qarno_test.memfb" among the firmware's arguments to the
 * test image, /dev/fb0 is the memory frame buffer.
 */
#include <qarno/init.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include "tests/drivers/video/memfb.h"

namespace {

fbt::memfb boot_memfb;

int __init fb_test_memfb_up()
{
	if (!strstr(arcs_cmdline, "qarno_test.memfb"))
		return 0;
	return fbt::memfb_up(&boot_memfb);
}

} // namespace

late_initcall(fb_test_memfb_up, 992);
