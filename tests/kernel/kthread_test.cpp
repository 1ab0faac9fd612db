/*
 * Kernel threads: the creation through kthreadd, stop before the first
 * wake, park and unpark, and what a thread leaves when it exits. The test
 * body is the idle task; threads run when it calls schedule.
 */
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "fork_fixture.h"

using namespace forkt;

namespace {

struct probe {
	int runs;
	int parks_seen;
	bool park_self;
};

int run_until_stopped(void *arg)
{
	probe *p = static_cast<probe *>(arg);
	p->runs++;
	if (p->park_self)
		kthread_park(get_current());
	while (!kthread_should_stop()) {
		if (kthread_should_park()) {
			p->parks_seen++;
			kthread_parkme();
			continue;
		}
		get_current()->state = TASK_INTERRUPTIBLE;
		if (!kthread_should_stop() && !kthread_should_park())
			schedule();
		get_current()->state = TASK_RUNNING;
	}
	return 42;
}

/* kthreadd as start-up starts it: process 2 of a real boot, here whatever number comes. */
void start_kthreadd()
{
	boot_pids();
	if (kthreadd_task)
		return;
	long nr = kernel_thread(kthreadd, nullptr, CLONE_FS | CLONE_FILES);
	kthreadd_task = find_task_by_pid_ns((int)nr, &init_pid_ns);
	schedule();
}

/* A thread made through kthreadd, held by the test, woken and run until it sleeps. */
task_struct *started(probe *pr, const char *name)
{
	start_kthreadd();
	task_struct *t = kthread_create(run_until_stopped, pr, "%s", name);
	if (IS_ERR(t))
		return nullptr;
	get_task_struct(t);
	wake_up_process(t);
	schedule();
	return t;
}

} // namespace

KTEST(kernel_kthread, kthreadd_forks_the_thread_and_a_stop_before_the_first_wake_skips_the_function)
{
	start_kthreadd();
	KT_ASSERT_NOT_NULL(kthreadd_task);
	KT_EXPECT_STREQ(kthreadd_task->comm, "kthreadd");
	KT_EXPECT_EQ(kthreadd_task->state, TASK_INTERRUPTIBLE);
	footprint before = footprint::now();
	probe pr = {};
	task_struct *t = kthread_create(run_until_stopped, &pr, "a-long-thread-name-%d", 12345);
	KT_ASSERT_FALSE(IS_ERR(t));
	KT_EXPECT_STREQ(t->comm, "a-long-thread-n"); /* cut to 15 and the NUL */
	KT_EXPECT_EQ(t->real_parent, kthreadd_task);
	KT_EXPECT_EQ(t->state, TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(t->flags & PF_KTHREAD, PF_KTHREAD);
	KT_EXPECT_EQ(t->policy, (unsigned)SCHED_NORMAL);
	KT_EXPECT_EQ(kthread_data(t), (void *)&pr);
	get_task_struct(t);
	KT_EXPECT_EQ(kthread_stop(t), -EINTR);
	KT_EXPECT_EQ(pr.runs, 0);
	/* kthreadd ignores SIGCHLD: the thread reaped itself; the record goes with our reference. */
	KT_EXPECT_EQ(t->exit_state, EXIT_DEAD);
	KT_EXPECT_EQ(kthread_park(t), -ENOSYS);
	put_task_struct(t);
	before.expect_back();
}

KTEST(kernel_kthread, a_woken_thread_runs_until_stopped_and_its_result_is_the_stop_result)
{
	probe pr = {};
	task_struct *t = started(&pr, "worker");
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_EQ(pr.runs, 1);
	KT_EXPECT_EQ(t->state, TASK_INTERRUPTIBLE);
	KT_EXPECT_EQ(kthread_stop(t), 42);
	KT_EXPECT_EQ(t->state, TASK_DEAD);
	put_task_struct(t);
}

KTEST(kernel_kthread, park_holds_the_thread_until_unpark)
{
	probe pr = {};
	task_struct *t = started(&pr, "parker");
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_EQ(kthread_park(t), 0);
	KT_EXPECT_EQ(t->state, TASK_PARKED);
	KT_EXPECT_EQ(pr.parks_seen, 1);
	/* Parked: a plain wake-up does not end it, a second park is a no-op. */
	wake_up_process(t);
	schedule();
	KT_EXPECT_EQ(t->state, TASK_PARKED);
	KT_EXPECT_EQ(kthread_park(t), 0);
	KT_EXPECT_EQ(pr.parks_seen, 1);
	kthread_unpark(t);
	schedule();
	KT_EXPECT_EQ(t->state, TASK_INTERRUPTIBLE);
	/* Unparking a thread that is not parked changes nothing. */
	kthread_unpark(t);
	KT_EXPECT_EQ(t->state, TASK_INTERRUPTIBLE);
	/* A stop of a parked thread unparks it. */
	KT_EXPECT_EQ(kthread_park(t), 0);
	KT_EXPECT_EQ(kthread_stop(t), 42);
	KT_EXPECT_EQ(pr.parks_seen, 2);
	put_task_struct(t);
}

KTEST(kernel_kthread, a_thread_that_parks_itself_does_not_wait_and_parks_at_its_next_check)
{
	probe pr = { 0, 0, true };
	task_struct *t = started(&pr, "self-parker");
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_EQ(pr.runs, 1);
	KT_EXPECT_EQ(pr.parks_seen, 1);
	KT_EXPECT_EQ(t->state, TASK_PARKED);
	KT_EXPECT_EQ(kthread_stop(t), 42);
	put_task_struct(t);
}

KTEST(kernel_kthread, a_per_processor_thread_starts_parked_and_bound_on_unpark)
{
	start_kthreadd();
	probe pr = {};
	task_struct *t = kthread_create_on_cpu(run_until_stopped, &pr, 0, "percpu/%u");
	KT_ASSERT_FALSE(IS_ERR(t));
	get_task_struct(t);
	KT_EXPECT_STREQ(t->comm, "percpu/0");
	KT_EXPECT_EQ(t->state, TASK_PARKED);
	KT_EXPECT_EQ(pr.runs, 0);
	kthread_unpark(t);
	schedule();
	KT_EXPECT_EQ(pr.runs, 1);
	KT_EXPECT_EQ(t->flags & PF_THREAD_BOUND, PF_THREAD_BOUND);
	KT_EXPECT_EQ(kthread_stop(t), 42);
	put_task_struct(t);
}
