/*
 * Kernel threads: the creation through kthreadd, stop before the first
 * wake, park and unpark, and what a thread leaves when it exits. The test
 * body is process 1; threads run when it settles.
 */
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/smpboot.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"
#include "fork_fixture.h"
#include "settle.h"

using namespace forkt;
using sleept::settle;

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

/* A thread made through kthreadd, held by the test, woken and run until it sleeps. */
task_struct *started(probe *pr, const char *name)
{
	task_struct *t = kthread_create(run_until_stopped, pr, "%s", name);
	if (IS_ERR(t))
		return nullptr;
	get_task_struct(t);
	wake_up_process(t);
	settle();
	return t;
}

} // namespace

KTEST(kernel_kthread, kthreadd_forks_the_thread_and_a_stop_before_the_first_wake_skips_the_function)
{
	/* Start-up's process 2, a child of the boot task sharing its filesystem context and open files. */
	KT_ASSERT_NOT_NULL(kthreadd_task);
	KT_EXPECT_EQ(kthreadd_task->pid, 2);
	KT_EXPECT_EQ(kthreadd_task->real_parent, &init_task);
	KT_EXPECT_STREQ(kthreadd_task->comm, "kthreadd");
	KT_EXPECT_EQ(kthreadd_task->state, TASK_INTERRUPTIBLE);
	/* A handler table of its own, every signal ignored. */
	KT_EXPECT_NE(kthreadd_task->sighand, init_task.sighand);
	KT_EXPECT_TRUE(kthreadd_task->sighand->action[SIGCHLD - 1].sa_handler == SIG_IGN);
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

/* Nothing freezes a thread: the freezable check says so through its pointer, and stops as the plain one does. */
KTEST(kernel_kthread, the_freezable_stop_check_reports_no_freeze)
{
	static bool was_frozen;
	static int checks;
	was_frozen = true;
	checks = 0;
	task_struct *t = kthread_create(
		[](void *) -> int {
			/* The first check through the pointer, the others without one. */
			while (!kthread_freezable_should_stop(checks++ ? nullptr : &was_frozen)) {
				get_current()->state = TASK_INTERRUPTIBLE;
				if (!kthread_should_stop())
					schedule();
				get_current()->state = TASK_RUNNING;
			}
			return 7;
		},
		nullptr, "freezable");
	KT_ASSERT_FALSE(IS_ERR(t));
	get_task_struct(t);
	wake_up_process(t);
	settle();
	KT_EXPECT_EQ(checks, 1);
	KT_EXPECT_FALSE(was_frozen);
	KT_EXPECT_EQ(kthread_stop(t), 7);
	KT_EXPECT_EQ(checks, 2);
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
	settle();
	KT_EXPECT_EQ(t->state, TASK_PARKED);
	KT_EXPECT_EQ(kthread_park(t), 0);
	KT_EXPECT_EQ(pr.parks_seen, 1);
	kthread_unpark(t);
	settle();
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
	probe pr = {};
	task_struct *t = kthread_create_on_cpu(run_until_stopped, &pr, 0, "percpu/%u");
	KT_ASSERT_FALSE(IS_ERR(t));
	get_task_struct(t);
	KT_EXPECT_STREQ(t->comm, "percpu/0");
	KT_EXPECT_EQ(t->state, TASK_PARKED);
	KT_EXPECT_EQ(pr.runs, 0);
	kthread_unpark(t);
	settle();
	KT_EXPECT_EQ(pr.runs, 1);
	KT_EXPECT_EQ(t->flags & PF_THREAD_BOUND, PF_THREAD_BOUND);
	KT_EXPECT_EQ(kthread_stop(t), 42);
	put_task_struct(t);
}

/* Per-processor threads. */

namespace {

char hooks[128];
int work_left;
task_struct *percpu_task;

void note_hook(const char *what)
{
	strlcat(hooks, what, sizeof(hooks));
	strlcat(hooks, " ", sizeof(hooks));
}

smp_hotplug_thread test_threads = {
	.store = &percpu_task,
	.list = {},
	.thread_should_run = [](unsigned int) { return work_left; },
	.thread_fn = [](unsigned int) { work_left--; note_hook("work"); },
	.create = [](unsigned int) { note_hook("create"); },
	.setup = [](unsigned int) { note_hook("setup"); },
	.cleanup = [](unsigned int cpu, bool online) { note_hook(online && cpu == 0 ? "cleanup-online" : "cleanup"); },
	.park = [](unsigned int) { note_hook("park"); },
	.unpark = [](unsigned int) { note_hook("unpark"); },
	.pre_unpark = [](unsigned int) { note_hook("pre-unpark"); },
	.selfparking = false,
	.thread_comm = "test/%u",
};

} // namespace

KTEST(kernel_smpboot, a_registered_thread_runs_setup_once_works_parks_and_cleans_up)
{
	footprint before = footprint::now();
	hooks[0] = 0;
	work_left = 2;
	KT_ASSERT_EQ(smpboot_register_percpu_thread(&test_threads), 0);
	KT_ASSERT_NOT_NULL(percpu_task);
	KT_EXPECT_STREQ(percpu_task->comm, "test/0");
	settle();
	KT_EXPECT_STREQ(hooks, "create pre-unpark setup work work ");
	KT_EXPECT_EQ(percpu_task->state, TASK_INTERRUPTIBLE);
	/* Parked and unparked: park and unpark hooks, no second setup. */
	hooks[0] = 0;
	smpboot_park_threads(0);
	KT_EXPECT_EQ(percpu_task->state, TASK_PARKED);
	smpboot_unpark_threads(0);
	work_left = 1;
	settle();
	KT_EXPECT_STREQ(hooks, "park pre-unpark unpark work ");
	hooks[0] = 0;
	smpboot_unregister_percpu_thread(&test_threads);
	KT_EXPECT_STREQ(hooks, "cleanup-online ");
	KT_EXPECT_NULL(percpu_task);
	before.expect_back();
}

KTEST(kernel_smpboot, a_registration_whose_thread_cannot_be_made_fails_and_leaves_nothing)
{
	footprint before = footprint::now();
	hooks[0] = 0;
	int limit = max_threads;
	max_threads = nr_threads;
	KT_EXPECT_EQ(smpboot_register_percpu_thread(&test_threads), -EAGAIN);
	max_threads = limit;
	KT_EXPECT_NULL(percpu_task);
	KT_EXPECT_STREQ(hooks, "");
	before.expect_back();
	/* Not listed: bring-up creates nothing for it. */
	KT_EXPECT_EQ(smpboot_create_threads(0), 0);
	KT_EXPECT_NULL(percpu_task);
}

/* Kernel-thread workers. */

namespace {

char ran[32];

void work_a(kthread_work *) { strlcat(ran, "a", sizeof(ran)); }
void work_b(kthread_work *) { strlcat(ran, "b", sizeof(ran)); }

} // namespace

KTEST(kernel_kthread, a_worker_runs_its_works_in_queue_order_once_each)
{
	kthread_worker worker;
	__init_kthread_worker(&worker, "worker", nullptr);
	kthread_work a, b, never;
	init_kthread_work(&a, work_a);
	init_kthread_work(&b, work_b);
	init_kthread_work(&never, work_a);
	ran[0] = 0;
	/* Queued before a thread serves the worker: nothing runs yet. */
	KT_EXPECT_TRUE(queue_kthread_work(&worker, &b));
	KT_EXPECT_TRUE(queue_kthread_work(&worker, &a));
	KT_EXPECT_FALSE(queue_kthread_work(&worker, &b)); /* already queued: the list stays */
	KT_EXPECT_EQ(worker.work_list.next, &b.node);
	KT_EXPECT_EQ(b.node.next, &a.node);
	task_struct *t = kthread_create(kthread_worker_fn, &worker, "kworker-test");
	KT_ASSERT_FALSE(IS_ERR(t));
	get_task_struct(t);
	wake_up_process(t);
	flush_kthread_worker(&worker);
	KT_EXPECT_STREQ(ran, "ba");
	KT_EXPECT_EQ(worker.task, t);
	/* A work never queued is flushed at once; a queued one after its run. */
	flush_kthread_work(&never);
	KT_EXPECT_TRUE(queue_kthread_work(&worker, &a));
	flush_kthread_work(&a);
	KT_EXPECT_STREQ(ran, "baa");
	KT_EXPECT_EQ(kthread_stop(t), 0);
	KT_EXPECT_NULL(worker.task);
	put_task_struct(t);
}

/*
 * A flush of the work now running waits for that run and no longer: the
 * work queued behind it stays held (were the flush behind it too, nothing
 * would release it).
 */
KTEST(kernel_kthread, flushing_a_running_work_waits_for_that_run_only)
{
	static completion release_a, release_b;
	init_completion(&release_a);
	init_completion(&release_b);
	kthread_worker worker;
	__init_kthread_worker(&worker, "worker", nullptr);
	kthread_work a, b;
	init_kthread_work(&a, [](kthread_work *w) {
		wait_for_completion(&release_a);
		work_a(w);
	});
	init_kthread_work(&b, [](kthread_work *w) {
		wait_for_completion(&release_b);
		work_b(w);
	});
	ran[0] = 0;
	task_struct *t = kthread_create(kthread_worker_fn, &worker, "kworker-flush");
	KT_ASSERT_FALSE(IS_ERR(t));
	get_task_struct(t);
	wake_up_process(t);
	KT_EXPECT_TRUE(queue_kthread_work(&worker, &a));
	KT_EXPECT_TRUE(queue_kthread_work(&worker, &b));
	settle();
	KT_EXPECT_EQ(worker.current_work, &a);
	complete(&release_a);
	flush_kthread_work(&a);
	strlcat(ran, "|", sizeof(ran));
	complete(&release_b);
	flush_kthread_worker(&worker);
	KT_EXPECT_STREQ(ran, "a|b");
	KT_EXPECT_EQ(kthread_stop(t), 0);
	put_task_struct(t);
}

KTEST(kernel_kthread, a_worker_already_served_is_reported_and_taken_over)
{
	kt_expect_warning("kthread_worker_fn");
	kthread_worker worker;
	__init_kthread_worker(&worker, "worker", nullptr);
	worker.task = get_current();
	size_t mark = log_mark();
	task_struct *t = kthread_create(kthread_worker_fn, &worker, "kworker-twice");
	KT_ASSERT_FALSE(IS_ERR(t));
	get_task_struct(t);
	wake_up_process(t);
	flush_kthread_worker(&worker);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/kthread:495 "));
	KT_EXPECT_EQ(worker.task, t);
	KT_EXPECT_EQ(kthread_stop(t), 0);
	put_task_struct(t);
}
