/*
 * Kernel threads under the real scheduler on the emulated processor: they
 * sleep on a completion and a mutex, wake in the order the primitives
 * promise and switch through the image's own resume. The threads park for
 * good when done (off the run queue), so later tests find the run queue
 * as it was.
 */
#include <qarno/completion.h>
#include <qarno/kallsyms.h>
#include <qarno/ktest.h>
#include <qarno/mutex.h>
#include "kernel/sched/sched.h"
#include "tests/kernel/sleep_fixture.h"

using namespace sleept;

namespace {

completion comp;
DEFINE_MUTEX(lock);
int in_lock_order[4], n_in_lock;

long wait_comp(void *) { wait_for_completion(&comp); return 1; }

/* The function whose range holds pc, by the symbol table. */
bool in_function(unsigned long pc, long (*fn)(void *))
{
	unsigned long size = 0, offset = 0;
	unsigned long start = reinterpret_cast<unsigned long>(fn);
	return kallsyms_lookup_size_offset(start, &size, &offset) && offset == 0 && pc > start && pc < start + size;
}

long take_lock(void *arg)
{
	mutex_lock(&lock);
	in_lock_order[n_in_lock++] = (int)(long)arg;
	mutex_unlock(&lock);
	return 2;
}

} // namespace

KTEST(emul_sched, threads_sleep_and_wake_in_order_through_the_scheduler)
{
	unsigned long nr_before = this_rq()->nr_running;
	init_completion(&comp);
	mutex_lock(&lock);
	thread *w = spawn(wait_comp);
	thread *l1 = spawn(take_lock, (void *)1L);
	thread *l2 = spawn(take_lock, (void *)2L);
	settle();
	KT_EXPECT_FALSE(w->done);
	KT_EXPECT_FALSE(l1->done);
	KT_EXPECT_FALSE(l2->done);
	KT_EXPECT_EQ(w->task->state, TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(l1->task->on_rq, 0);

	complete(&comp);
	settle();
	KT_EXPECT_TRUE(w->done);
	KT_EXPECT_EQ(w->result, 1);
	KT_EXPECT_FALSE(l1->done);

	/* Waiters take the mutex in arrival order. */
	mutex_unlock(&lock);
	settle();
	KT_EXPECT_TRUE(l1->done);
	KT_EXPECT_TRUE(l2->done);
	KT_EXPECT_EQ(n_in_lock, 2);
	KT_EXPECT_EQ(in_lock_order[0], 1);
	KT_EXPECT_EQ(in_lock_order[1], 2);
	KT_EXPECT_LT(l1->finished_at, l2->finished_at);
	KT_EXPECT_FALSE(mutex_is_locked(&lock));
	/* Parked again: none of the three is left runnable. */
	KT_EXPECT_EQ(this_rq()->nr_running, nr_before);
}

KTEST(emul_sched, a_sleepers_wait_channel_is_the_first_caller_outside_the_scheduler)
{
	init_completion(&comp);
	thread *w = spawn(wait_comp);
	settle();
	KT_ASSERT_EQ(w->task->state, TASK_UNINTERRUPTIBLE);
	unsigned long pc = get_wchan(w->task);
	KT_EXPECT_TRUE(in_function(pc, wait_comp));
	complete(&comp);
	settle();
	KT_EXPECT_TRUE(w->done);
}
