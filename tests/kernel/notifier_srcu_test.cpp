/*
 * The sleepable-RCU notifier chain out of the boot state, with kernel
 * threads under the real scheduler: registration waits for the head's
 * mutex, and removal for the calls already inside the chain.
 */
#include <qarno/completion.h>
#include <qarno/ktest.h>
#include <qarno/workqueue.h>
#include <qarno/notifier.h>
#include <qarno/start_kernel.h>
#include "notifier_fixture.h"
#include "sleep_fixture.h"

using namespace notifiert;

namespace {

completion release_call;
int sleep_in_call(notifier_block *, unsigned long, void *)
{
	wait_for_completion(&release_call);
	return NOTIFY_OK;
}
notifier_block sleeper_nb = { sleep_in_call, nullptr, 0 };
long call_srcu_chain(void *) { return srcu_notifier_call_chain(&srcu_chain, 1, nullptr); }
long unregister_sleeper(void *) { return srcu_notifier_chain_unregister(&srcu_chain, &sleeper_nb); }
long register_sleeper(void *) { return srcu_notifier_chain_register(&srcu_chain, &sleeper_nb); }

} // namespace

/* Out of the boot state: registration waits for the mutex, removal for the calls already inside. */
KTEST(kernel_notifier, an_srcu_removal_waits_for_the_calls_in_progress)
{
	sleept::settle();
	kinds[3].reset();
	init_completion(&release_call);
	system_state = SYSTEM_RUNNING;
	mutex_lock(&srcu_chain.mutex);
	sleept::thread *reg = sleept::spawn(register_sleeper);
	KT_EXPECT_FALSE(reg->done);
	KT_EXPECT_NULL(srcu_chain.head);
	mutex_unlock(&srcu_chain.mutex);
	sleept::settle();
	KT_EXPECT_TRUE(reg->done);
	KT_EXPECT_EQ(srcu_chain.head, &sleeper_nb);

	sleept::thread *caller = sleept::spawn(call_srcu_chain);
	sleept::thread *unreg = sleept::spawn(unregister_sleeper);
	KT_EXPECT_NULL(srcu_chain.head); /* unlinked at once, waiting for the call */
	KT_EXPECT_FALSE(caller->done);
	KT_EXPECT_FALSE(unreg->done);
	sleept::next_jiffy();
	KT_EXPECT_FALSE(unreg->done);
	complete(&release_call);
	sleept::settle();
	KT_EXPECT_TRUE(caller->done);
	KT_EXPECT_EQ(caller->result, NOTIFY_OK);
	KT_EXPECT_FALSE(unreg->done);
	sleept::next_jiffy();
	KT_EXPECT_TRUE(unreg->done);
	KT_EXPECT_EQ(unreg->result, 0);
	system_state = SYSTEM_BOOTING;
}
