/*
 * The task scheduler: queue order by level and owner, queue timers and
 * delays on the virtual clock, kills of sleeping synchronous tasks, and
 * where the final release runs.
 */
#include <net/sunrpc/sched.h>
#include <qarno/bitops.h>
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include "tests/ktest/exported.h"
#include <qarno/workqueue.h>
#include "tests/ktest/log_text.h"
#include "tests/ktest/irqs_on.h"

namespace {

using irqs_on = kt_irqs_on;

/* A synchronous task that is active but never executed: enough to queue and wake. */
rpc_task *parked(rpc_task *t, int owner, unsigned short flags = 0)
{
	rpc_task_setup_record setup = {};
	setup.task = t;
	setup.flags = flags;
	rpc_new_task(&setup);
	// Set after rpc_new_task, so that the task's setup cannot replace the owner the test wants.
	t->tk_owner = owner;
	// rpc_sleep_on refuses a task without this bit and gives it -EIO.
	set_bit(RPC_TASK_ACTIVE, &t->tk_runstate);
	return t;
}

// Static storage shared by the tests. parked sets an entry up afresh before each use.
rpc_task pool[48];
rpc_wait_queue queue;

} // namespace

KTEST(sunrpc_sched, owners_are_served_in_batches_of_16)
{
	kt_irqs_on irqs;
	rpc_init_priority_wait_queue(&queue, "test");
	for (int i = 0; i < 20; i++)
		rpc_sleep_on(&queue, parked(&pool[i], 100), nullptr);
	for (int i = 0; i < 20; i++)
		rpc_sleep_on(&queue, parked(&pool[20 + i], 200), nullptr);
	KT_EXPECT_EQ(queue.qlen, 40);
	/* 17 of the first owner (the batch ends on the 17th), 17 of the second, then the rest. */
	const struct {
		// The counts add up to the 40 queued tasks. Each owner has 20 - 17 = 3 left for its second
		// turn.
		int owner, count;
	} runs[] = { { 100, 17 }, { 200, 17 }, { 100, 3 }, { 200, 3 } };
	int seq[2] = { 0, 0 };
	for (auto &r : runs) {
		for (int i = 0; i < r.count; i++) {
			rpc_task *t = rpc_wake_up_next(&queue);
			KT_ASSERT_NOT_NULL(t);
			KT_EXPECT_EQ(t->tk_owner, r.owner);
			/* Each owner's tasks keep their order. */
			int k = r.owner == 100 ? 0 : 1;
			// Owner 100 holds pool[0] to pool[19] and owner 200 the next 20. When owner 100 gets
			// its second turn seq[0] is 17, so pool[17] must come next.
			KT_EXPECT_EQ(t - pool, k * 20 + seq[k]++);
			KT_EXPECT_FALSE(RPC_IS_QUEUED(t));
		}
	}
	KT_EXPECT_NULL(rpc_wake_up_next(&queue));
	KT_EXPECT_TRUE(rpc_queue_empty(&queue));
	rpc_destroy_wait_queue(&queue);
}

KTEST(sunrpc_sched, levels_are_served_highest_first_and_wrap)
{
	kt_irqs_on irqs;
	rpc_init_priority_wait_queue(&queue, "test");
	rpc_task *low = parked(&pool[0], 1), *normal = parked(&pool[1], 2), *high = parked(&pool[2], 3),
		 *priv = parked(&pool[3], 4);
	rpc_sleep_on_priority(&queue, low, nullptr, RPC_PRIORITY_LOW);
	rpc_sleep_on_priority(&queue, normal, nullptr, RPC_PRIORITY_NORMAL);
	rpc_sleep_on_priority(&queue, high, nullptr, RPC_PRIORITY_HIGH);
	// The tasks were queued lowest level first, so arrival order has no say between levels.
	KT_EXPECT_EQ(rpc_wake_up_next(&queue), high);
	// The queue remembers the level it served last, here 2 for high and then 1 for normal.
	KT_EXPECT_EQ(queue.priority, 2);
	KT_EXPECT_EQ(rpc_wake_up_next(&queue), normal);
	KT_EXPECT_EQ(queue.priority, 1);
	/* A privileged task arriving now raises the level again; the low one waits. */
	rpc_sleep_on_priority(&queue, priv, nullptr, RPC_PRIORITY_PRIVILEGED);
	KT_EXPECT_EQ(rpc_wake_up_next(&queue), priv);
	KT_EXPECT_EQ(rpc_wake_up_next(&queue), low);
	KT_EXPECT_NULL(rpc_wake_up_next(&queue));
	// A search that finds nothing puts the queue back to its top level with no owner, ready for
	// the next arrivals.
	KT_EXPECT_EQ(queue.priority, 3);
	KT_EXPECT_EQ(queue.owner, 0);

	/* A plain queue: first come first served, a swapper task ahead of all. */
	rpc_init_wait_queue(&queue, "plain");
	rpc_sleep_on_priority(&queue, parked(&pool[0], 1), nullptr, RPC_PRIORITY_PRIVILEGED);
	rpc_sleep_on(&queue, parked(&pool[1], 1), nullptr);
	rpc_sleep_on(&queue, parked(&pool[2], 1, RPC_TASK_SWAPPER), nullptr);
	// Queued last but woken first: on a plain queue the swapper flag moves a task to the front.
	KT_EXPECT_EQ(rpc_wake_up_next(&queue), &pool[2]);
	KT_EXPECT_EQ(rpc_wake_up_next(&queue), &pool[0]);
	/* A filter that refuses leaves the task queued. */
	KT_EXPECT_NULL(rpc_wake_up_first(&queue, [](rpc_task *, void *) { return false; }, nullptr));
	KT_EXPECT_TRUE(RPC_IS_QUEUED(&pool[1]));
	rpc_wake_up_status(&queue, -7);
	KT_EXPECT_EQ(pool[1].tk_status, -7);
	KT_EXPECT_TRUE(rpc_queue_empty(&queue));
}

KTEST(sunrpc_sched, inactive_tasks_are_neither_queued_nor_woken)
{
	kt_expect_warning("sleep_refused");
	kt_irqs_on irqs;
	rpc_init_wait_queue(&queue, "test");
	rpc_task *t = parked(&pool[0], 1);
	// A second reference, because the refused sleep drops one. The count goes from 2 to 1 and the
	// static task is not released.
	t->tk_count = 2;
	clear_bit(RPC_TASK_ACTIVE, &t->tk_runstate);
	rpc_sleep_on(&queue, t, nullptr);
	KT_EXPECT_EQ(t->tk_status, -EIO);
	KT_EXPECT_EQ(t->tk_count, 1);
	KT_EXPECT_FALSE(RPC_IS_QUEUED(t));

	t = parked(&pool[1], 1);
	rpc_sleep_on(&queue, t, nullptr);
	// Cleared only once the task is queued, as rpc_sleep_on would have refused it before. The
	// wake-up must then leave it on the queue and log a message.
	clear_bit(RPC_TASK_ACTIVE, &t->tk_runstate);
	u64 mark = ring_mark();
	rpc_wake_up_queued_task(&queue, t);
	KT_EXPECT_TRUE(RPC_IS_QUEUED(t));
	KT_EXPECT_TRUE(ring_logged_since(mark, "RPC: Inactive task ("));
	KT_EXPECT_TRUE(ring_logged_since(mark, ") being woken up!\n"));
}

namespace {

/* What an asynchronous test task saw. */
struct trace {
	// Times are in jiffies, and 0 means that the step has not happened. timeout and delay are
	// inputs from start_async; the rest is filled in by the callbacks.
	unsigned long slept_at, woke_at, finished_at;
	int woke_status, done_status;
	bool released, released_in_loop;
	int steps;
	unsigned long timeout;
	bool delay;
} tr;

rpc_wait_queue timed;

void woke(rpc_task *task)
{
	// Runs as the wake-up callback, before finish, so it sees the status exactly as the wake-up
	// left it. Delays do not pass through here.
	tr.woke_at = jiffies;
	tr.woke_status = task->tk_status;
}

void finish(rpc_task *task)
{
	tr.finished_at = jiffies;
	task->tk_action = rpc_exit_task;
}

void sleep_step(rpc_task *task)
{
	tr.steps++;
	tr.slept_at = jiffies;
	// Chosen before the task sleeps, so that it goes on with finish after the wake-up instead of
	// running this step again.
	task->tk_action = finish;
	if (tr.delay) {
		rpc_delay(task, tr.timeout);
		return;
	}
	// Has to be set before rpc_sleep_on, which starts the queue timer from it.
	task->tk_timeout = tr.timeout;
	rpc_sleep_on(&timed, task, woke);
}

void done(rpc_task *task, void *) { tr.done_status = task->tk_status; }
void release(void *)
{
	tr.released = true;
	// Has to be read here, since get_current() is whichever thread runs the final release.
	tr.released_in_loop = get_current()->flags & 0x20000;
}
const rpc_call_ops ops = { .rpc_call_done = done, .rpc_release = release };

// Starts a task that sleeps once and ends. The caller owns one reference and must drop it with
// rpc_put_task; null means that no task was made.
rpc_task *start_async(unsigned long timeout, bool delay, workqueue *wq = nullptr)
{
	memset(&tr, 0, sizeof(tr));
	tr.timeout = timeout;
	tr.delay = delay;
	rpc_init_wait_queue(&timed, "timed");
	rpc_task_setup_record setup = {};
	setup.callback_ops = &ops;
	setup.flags = RPC_TASK_ASYNC;
	setup.workqueue = wq;
	rpc_task *t = rpc_new_task(&setup);
	if (IS_ERR(t))
		return nullptr;
	t->tk_action = sleep_step;
	// Taken before rpc_execute: afterwards the workqueue may finish the task and drop its own
	// reference before the caller touches t.
	t->tk_count++; /* the creator's, as a client's call takes it */
	rpc_execute(t);
	return t;
}

} // namespace

KTEST(sunrpc_sched, a_queue_timer_wakes_with_a_timeout)
{
	irqs_on on;
	rpc_task *t = start_async(100, false);
	KT_ASSERT_NOT_NULL(t);
	/* The creator's reference goes at once: the loop frees the task when it ends. */
	rpc_put_task(t);
	// Waits until the first step has run, so that the task is on the queue when qlen is read.
	flush_workqueue(rpciod_workqueue);
	KT_EXPECT_EQ(tr.steps, 1);
	KT_EXPECT_EQ(timed.qlen, 1);
	msleep(50);
	// msleep may oversleep. The timer must not have fired only if fewer than 100 jiffies have
	// really passed.
	if (long(jiffies - tr.slept_at) < 100)
		KT_EXPECT_EQ(tr.woke_at, 0ul);
	msleep(100);
	// The timer only makes the task runnable. Its callbacks run on the workqueue, so that has to
	// be drained before tr is read.
	flush_workqueue(rpciod_workqueue);
	KT_EXPECT_GE(long(tr.woke_at - tr.slept_at), 100l);
	KT_EXPECT_EQ(tr.woke_status, -ETIMEDOUT);
	KT_EXPECT_EQ(tr.done_status, -ETIMEDOUT);
	KT_EXPECT_TRUE(tr.released);
	KT_EXPECT_TRUE(tr.released_in_loop);
	KT_EXPECT_TRUE(rpc_queue_empty(&timed));
}

KTEST(sunrpc_sched, delays_end_with_status_0_and_a_zero_delay_waits_for_a_wake_up)
{
	irqs_on on;
	rpc_task *t = start_async(30, true);
	KT_ASSERT_NOT_NULL(t);
	msleep(60);
	flush_workqueue(rpciod_workqueue);
	KT_EXPECT_GE(long(tr.finished_at - tr.slept_at), 30l);
	// Unlike a queue timer, a delay that runs out is no error, so the status is 0 and not
	// -ETIMEDOUT.
	KT_EXPECT_EQ(tr.done_status, 0);
	KT_EXPECT_FALSE(tr.released);
	// The task has ended but the creator's reference kept it. This put is the last, so release
	// runs in the calling thread and needs no flush.
	rpc_put_task(t);
	KT_EXPECT_TRUE(tr.released);
	KT_EXPECT_FALSE(tr.released_in_loop);

	t = start_async(0, true);
	KT_ASSERT_NOT_NULL(t);
	msleep(5000);
	flush_workqueue(rpciod_workqueue);
	// A delay of 0 starts no timer, so even 5000 ms leave the task asleep.
	KT_EXPECT_TRUE(RPC_IS_QUEUED(t));
	KT_EXPECT_FALSE(tr.released);
	// The test has no name for the queue rpc_delay uses, so it takes it from the task.
	rpc_wake_up_queued_task(t->tk_waitqueue, t);
	flush_workqueue(rpciod_workqueue);
	KT_EXPECT_FALSE(RPC_IS_QUEUED(t));
	KT_EXPECT_EQ(tr.done_status, 0);
	rpc_put_task(t);
	KT_EXPECT_TRUE(tr.released);

	/* A task ended while it waits out a delay keeps the status it was ended with. */
	t = start_async(0, true);
	KT_ASSERT_NOT_NULL(t);
	flush_workqueue(rpciod_workqueue);
	KT_ASSERT_TRUE(RPC_IS_QUEUED(t));
	rpc_exit(t, -EIO);
	flush_workqueue(rpciod_workqueue);
	KT_EXPECT_EQ(tr.done_status, -EIO);
	// rpc_exit replaced the next action, so finish never ran and its time is still 0.
	KT_EXPECT_EQ(tr.finished_at, 0ul);
	rpc_put_task(t);
	KT_EXPECT_TRUE(tr.released);
}

KTEST(sunrpc_sched, a_release_workqueue_takes_the_final_release)
{
	irqs_on on;
	workqueue *wq = alloc_workqueue("rpc_release_test", 0, 1);
	KT_ASSERT_NOT_NULL(wq);
	rpc_task *t = start_async(10, false, wq);
	KT_ASSERT_NOT_NULL(t);
	rpc_put_task(t);
	msleep(30);
	flush_workqueue(rpciod_workqueue);
	// Second on purpose: the task's last run on rpciod is what hands the release to wq, so
	// flushing wq first could find it empty.
	flush_workqueue(wq);
	KT_EXPECT_EQ(tr.woke_status, -ETIMEDOUT);
	KT_EXPECT_TRUE(tr.released);
	KT_EXPECT_FALSE(tr.released_in_loop);
	destroy_workqueue(wq);
}

namespace {

struct killed_call {
	rpc_task task;
	int woke_status, done_status;
	unsigned short flags;
	completion finished;
} kc;

void kc_woke(rpc_task *task) { kc.woke_status = task->tk_status; }
// Leaves tk_action alone, so no step of the task leads to its end. The exit the test sees comes
// from the kill.
void kc_sleep(rpc_task *task) { rpc_sleep_on(&queue, task, kc_woke); }
void kc_done(rpc_task *task, void *)
{
	kc.done_status = task->tk_status;
	kc.flags = task->tk_flags;
}
const rpc_call_ops kc_ops = { .rpc_call_done = kc_done };

int kc_thread(void *)
{
	// A kernel thread ignores signals it has not allowed, and the SIGKILL would then never
	// interrupt the sleep.
	allow_signal(SIGKILL);
	rpc_task_setup_record setup = {};
	setup.task = &kc.task;
	setup.callback_ops = &kc_ops;
	rpc_task *t = rpc_new_task(&setup);
	t->tk_action = kc_sleep;
	// Without RPC_TASK_ASYNC the task runs in this thread, so the call returns, and finished is
	// completed, only after the task has ended.
	rpc_execute(t);
	complete(&kc.finished);
	return 0;
}

} // namespace

KTEST(sunrpc_sched, a_killed_synchronous_sleeper_runs_the_wake_action_then_exits)
{
	irqs_on on;
	rpc_init_wait_queue(&queue, "pending");
	init_completion(&kc.finished);
	// 1 is no status the test expects, so a callback that never ran shows up.
	kc.woke_status = kc.done_status = 1;
	task_struct *th = kthread_create(kc_thread, nullptr, "rpckill");
	KT_ASSERT_FALSE(IS_ERR(th));
	wake_up_process(th);
	msleep(10);
	// Confirms that 10 ms were enough for the thread to go to sleep; a signal sent earlier would
	// test another path.
	KT_ASSERT_EQ(queue.qlen, 1);
	KT_EXPECT_FALSE(RPC_IS_RUNNING(&kc.task));
	send_sig(SIGKILL, th, 1);
	wait_for_completion(&kc.finished);
	KT_EXPECT_EQ(kc.woke_status, -ERESTARTSYS);
	KT_EXPECT_EQ(kc.done_status, -ERESTARTSYS);
	KT_EXPECT_TRUE(kc.flags & RPC_TASK_KILLED);
	KT_EXPECT_TRUE(rpc_queue_empty(&queue));
}

/* A module that runs its own calls or keeps its own wait queues links against all of these. */
KTEST(sunrpc_sched, tasks_and_wait_queues_are_offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(rpc_new_task), OFFERED(rpc_execute), OFFERED(rpc_exit), OFFERED(rpc_exit_task),
		OFFERED(rpc_prepare_task), OFFERED(rpc_put_task), OFFERED(rpc_put_task_async),
		OFFERED(__rpc_wait_for_completion_task), OFFERED(rpc_init_wait_queue),
		OFFERED(rpc_init_priority_wait_queue), OFFERED(rpc_destroy_wait_queue), OFFERED(rpc_sleep_on),
		OFFERED(rpc_sleep_on_priority), OFFERED(rpc_wake_up_queued_task), OFFERED(rpc_wake_up_first),
		OFFERED(rpc_wake_up_next), OFFERED(rpc_wake_up), OFFERED(rpc_wake_up_status), OFFERED(rpc_delay),
		OFFERED(rpc_malloc), OFFERED(rpc_free), OFFERED(rpc_release_calldata), OFFERED(rpciod_up),
		OFFERED(rpciod_down),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
