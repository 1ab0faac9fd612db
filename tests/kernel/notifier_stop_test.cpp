/*
 * The blocking notifier chain's semaphore: a call on an empty chain and a
 * registration in the boot state take no lock; one that did would wait for
 * ever, which the simulation catches as a stopped machine.
 */
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <qarno/start_kernel.h>
#include "sim/stop.h"
#include "notifier_fixture.h"

using namespace notifiert;

namespace {
int activity_in_call;
int note_activity(notifier_block *, unsigned long, void *)
{
	activity_in_call = blocking_chain.rwsem.activity;
	return NOTIFY_OK;
}
int call_result;
void call_blocking(void *) { call_result = blocking_notifier_call_chain(&blocking_chain, 3, nullptr); }
notifier_block boot_nb = { note_activity, nullptr, 0 };
void register_blocking(void *) { call_result = blocking_notifier_chain_register(&blocking_chain, &boot_nb); }
} // namespace

/*
 * With the semaphore held for writing, a call that took it would sleep
 * with nothing to wake it, which stops the machine.
 */
KTEST(kernel_notifier, blocking_calls_read_lock_only_a_non_empty_chain)
{
	KT_ASSERT_EQ(system_state, 0);
	kinds[2].reset();
	down_write(&blocking_chain.rwsem);
	call_result = -1;
	KT_EXPECT_EQ(sim::run_until_stop(call_blocking, nullptr), sim::STOP_NONE);
	KT_EXPECT_EQ(call_result, NOTIFY_DONE);
	/* In the boot state registration takes no lock either. */
	call_result = -1;
	KT_EXPECT_EQ(sim::run_until_stop(register_blocking, nullptr), sim::STOP_NONE);
	KT_EXPECT_EQ(call_result, 0);
	up_write(&blocking_chain.rwsem);

	activity_in_call = 0;
	KT_EXPECT_EQ(blocking_notifier_call_chain(&blocking_chain, 3, nullptr), NOTIFY_OK);
	KT_EXPECT_EQ(activity_in_call, 1); /* one reader: the call */
	KT_EXPECT_EQ(blocking_chain.rwsem.activity, 0);
}
