/*
 * What start_kernel has done by the time the command line is parsed: the
 * copies of the command line, and the line on the simulated board's boot
 * console.
 */
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/sched/core.h>
#include <qarno/start_kernel.h>
#include <qarno/string.h>
#include <asm/time.h>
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

/*
 * After the board's timers start-up went on with interrupts on: the tick
 * ran, and the delay loop was calibrated on it (Count at 200 MHz: one
 * loop a count, to within the calibration's 1/256).
 */
KTEST_AT(KT_STAGE_CMDLINE, init_main, interrupts_came_on_and_the_delay_loop_was_calibrated_on_the_tick)
{
	KT_EXPECT_FALSE(early_boot_irqs_disabled);
	KT_EXPECT_EQ(sched_clock_running, 1);
	KT_EXPECT_GT(jiffies - INITIAL_JIFFIES, 0ul);
	KT_EXPECT_EQ(loops_per_jiffy, 199680ul);
	KT_EXPECT_EQ(cpu_loops_per_jiffy, 199680ul);
	KT_EXPECT_TRUE(boot_logged("NR_IRQS:128\n"
				   "Detected MIPS clock frequency: 400 MHz (200.000 MHz counter)\n"
				   "Console: colour dummy device 80x25\n"
				   "Calibrating delay loop... 399.36 BogoMIPS (lpj=199680)\n"
				   "pid_max: default: 32768 minimum: 301\n"));
	KT_EXPECT_FALSE(boot_logged("start_kernel(): bug"));
}
