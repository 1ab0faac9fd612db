/* The Ctrl-Alt-Del work shuts down and restarts: the machine stops at the restart. */
#include <qarno/kmsg_dump.h>
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/reboot.h>
#include <qarno/start_kernel.h>
#include <qarno/sched/core.h>
#include <asm/reboot.h>
#include "sim/stop.h"
#include "tests/ktest/console_text.h"
#include <qarno/kmod.h>
#include "tests/ktest/dump_recorder.h"

namespace {
int restarts;
unsigned long reboot_event = ~0ul;
void *reboot_data = &restarts;
int note_reboot(notifier_block *, unsigned long event, void *data)
{
	reboot_event = event;
	reboot_data = data;
	return NOTIFY_DONE;
}
notifier_block reboot_nb = { note_reboot, nullptr, 0 };
void note_restart(char *)
{
	restarts++;
	sim::stop_catch_return(sim::STOP_HALT);
}
void run_cad(void *) { deferred_cad(nullptr); }
} // namespace

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_core, ctrl_alt_del_work_shuts_down_and_restarts)
{
	blocking_notifier_chain_register(&reboot_notifier_list, &reboot_nb);
	void (*saved_restart)(char *) = _machine_restart;
	_machine_restart = note_restart;
	int level = console_loglevel;
	console_loglevel = 1; /* only level 0 reaches the console */
	int dumps = record_dumps();
	size_t mark = log_mark();
	__usermodehelper_set_disable_depth(UMH_ENABLED);
	KT_EXPECT_EQ(sim::run_until_stop(run_cad, nullptr), sim::STOP_HALT);
	console_loglevel = level;
	_machine_restart = saved_restart;
	KT_EXPECT_EQ(reboot_event, SYS_RESTART);
	KT_EXPECT_NULL(reboot_data);
	KT_EXPECT_EQ(system_state, 4);
	KT_EXPECT_EQ(usermodehelper_disabled, 2);
	KT_EXPECT_TRUE(logged_since(mark, "Restarting system.\n"));
	KT_EXPECT_EQ(kmsg_dump_calls, dumps + 1);
	KT_EXPECT_EQ(kmsg_dump_last, KMSG_DUMP_RESTART);
	KT_EXPECT_EQ(restarts, 1);
}
