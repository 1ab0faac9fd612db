/*
 * Process 1's last step when nothing can be executed: the RAM filesystem's
 * program, then init='s, then the default paths, none of which rootfs
 * holds here, and the panic that says so.
 */
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "init/internal.h"
#include "sim/stop.h"
#include "tests/init/first_program.h"
#include "tests/ktest/log_text.h"

namespace {
int result = -1;
void run(void *) { result = run_first_program(); }
} // namespace

KTEST_AT(KT_STAGE_MOUNTS, init_first_program, every_path_is_tried_before_no_init_found)
{
	static char rdinit[] = "/irt_no_rdinit", init[] = "/irt_no_init";
	ramdisk_execute_command = rdinit;
	execute_command = init;
	u64 mark = ring_mark();
	unsigned long flags = local_irq_save();
	KT_EXPECT_EQ(sim::run_until_stop(run, nullptr), sim::STOP_RESET);
	local_irq_restore(flags);
	KT_EXPECT_EQ(result, -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Failed to execute /irt_no_rdinit\n"
					       "Failed to execute /irt_no_init.  Attempting defaults...\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "Kernel panic - not syncing: No init found.  Try passing init= "
					       "option to kernel. See Qarno Documentation/init.txt for guidance."));
	/* The defaults were tried in order: the last is the one left in the vector. */
	KT_EXPECT_STREQ(argv_init[0], "/bin/sh");
	KT_EXPECT_NULL(argv_init[1]);
	reset_first_program();
}
