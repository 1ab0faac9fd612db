/*
 * What start_kernel has done by the time the command line is parsed: the
 * copies of the command line, and the line on the simulated board's boot
 * console.
 */
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "tests/ktest/boot_text.h"

KTEST_AT(KT_STAGE_CMDLINE, init_main, the_command_line_copies_are_made)
{
	const char *line = "root=/dev/mtdblock0 rootfstype=jffs2 rw console=ttyS0,115200n8 bmem=144M";
	KT_EXPECT_STREQ(boot_command_line, line);
	KT_ASSERT_NOT_NULL(saved_command_line);
	KT_EXPECT_STREQ(saved_command_line, line);
	/* Cut into words by the general pass; the first was put back together as name=value. */
	KT_ASSERT_NOT_NULL(static_command_line);
	KT_EXPECT_STREQ(static_command_line, "root=/dev/mtdblock0");
	KT_EXPECT_EQ((uintptr_t)saved_command_line % 64, 0u);
	KT_EXPECT_TRUE(boot_logged("Kernel command line: root=/dev/mtdblock0 rootfstype=jffs2 rw "
				   "console=ttyS0,115200n8 bmem=144M\n"));
	KT_EXPECT_EQ(console_loglevel, 7);
	KT_EXPECT_FALSE(initcall_debug);
}
