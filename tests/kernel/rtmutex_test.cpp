/*
 * Priority-inheritance mutexes between kernel threads run by the real
 * scheduler: who owns the lock, what priority each owner runs at, and how
 * a wait ends.
 */
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/rtmutex.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include "sleep_fixture.h"
#include "kernel/printk-internal.h"
#include "kernel/sched/sched.h"

using namespace sleept;

namespace {

enum how { PLAIN, DETECT, TIMED };

/* Takes hold, waits for pause if given, takes want (as how says), then keeps both until release is completed. */
struct job {
	rt_mutex *hold, *want;
	how mode;
	completion *pause;
	long ret;
};

completion release;

long run_job(void *arg)
{
	job *j = static_cast<job *>(arg);
	if (j->hold)
		rt_mutex_lock(j->hold);
	if (j->pause)
		wait_for_completion(j->pause);
	long ret = 0;
	if (j->want) {
		if (j->mode == PLAIN) {
			rt_mutex_lock(j->want);
		} else if (j->mode == DETECT) {
			ret = rt_mutex_lock_interruptible(j->want, 1);
		} else {
			hrtimer_sleeper to;
			hrtimer_init(&to.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
			hrtimer_init_sleeper(&to, get_current());
			hrtimer_set_expires_range_ns(&to.timer, ktime_add_ns(ktime_get(), 10000000), 0);
			ret = rt_mutex_timed_lock(j->want, &to, 0);
		}
	}
	j->ret = ret;
	wait_for_completion(&release);
	if (j->want && !ret)
		rt_mutex_unlock(j->want);
	if (j->hold)
		rt_mutex_unlock(j->hold);
	return ret;
}

/* A thread for j, of real-time priority prio (scheduler prio 99 - rtprio) when prio > 0, run until it sleeps. */
thread *start(job *j, int rtprio = 0)
{
	thread *t = spawn(run_job, j, false);
	if (rtprio) {
		sched_param sp = { rtprio };
		sched_setscheduler_nocheck(t->task, SCHED_FIFO, &sp);
	}
	settle();
	return t;
}

unsigned long word_of(task_struct *p, bool waiters)
{
	return reinterpret_cast<unsigned long>(p) | (waiters ? RT_MUTEX_HAS_WAITERS : 0);
}

rt_mutex l1, l2, l3;

void fresh()
{
	init_completion(&release);
	__rt_mutex_init(&l1, "l1");
	__rt_mutex_init(&l2, "l2");
	__rt_mutex_init(&l3, "l3");
}

} // namespace

KTEST(kernel_rtmutex, uncontended_lock_trylock_and_unlock)
{
	fresh();
	task_struct *me = get_current();
	rt_mutex_lock(&l1);
	KT_EXPECT_EQ(l1.owner, word_of(me, false));
	/* The owner's own attempt fails without queueing anything. */
	KT_EXPECT_EQ(rt_mutex_trylock(&l1), 0);
	KT_EXPECT_EQ(l1.owner, word_of(me, false));
	rt_mutex_unlock(&l1);
	KT_EXPECT_EQ(l1.owner, 0ul);
	KT_EXPECT_EQ(rt_mutex_trylock(&l1), 1);
	KT_EXPECT_EQ(rt_mutex_next_owner(&l1), (task_struct *)nullptr);
	rt_mutex_unlock(&l1);
	KT_EXPECT_EQ(l1.owner, 0ul);
	/* Another task's lock is not taken, and no waiter bit stays behind. */
	job a = { &l1, nullptr, PLAIN, nullptr, 0 };
	thread *ta = start(&a);
	KT_EXPECT_EQ(rt_mutex_trylock(&l1), 0);
	KT_EXPECT_EQ(l1.owner, word_of(ta->task, false));
	complete_all(&release);
	settle();
	KT_EXPECT_EQ(l1.owner, 0ul);
}

KTEST(kernel_rtmutex, a_real_time_waiter_boosts_the_owner_until_it_unlocks)
{
	fresh();
	job a = { &l1, nullptr, PLAIN, nullptr, 0 }, b = { nullptr, &l1, PLAIN, nullptr, 0 };
	thread *ta = start(&a), *tb = start(&b, 89);
	KT_EXPECT_EQ(tb->task->prio, 10);
	KT_EXPECT_EQ(ta->task->prio, 10);
	KT_EXPECT_EQ(ta->task->normal_prio, 120);
	KT_EXPECT_TRUE(ta->task->sched_class == &rt_sched_class);
	KT_EXPECT_EQ(l1.owner, word_of(ta->task, true));
	KT_EXPECT_EQ(rt_mutex_next_owner(&l1), tb->task);
	KT_EXPECT_TRUE(tb->task->pi_blocked_on != nullptr);
	complete_all(&release);
	settle();
	KT_EXPECT_TRUE(ta->done);
	KT_EXPECT_TRUE(tb->done);
	KT_EXPECT_EQ(ta->task->prio, 120);
	KT_EXPECT_TRUE(ta->task->sched_class == &fair_sched_class);
	KT_EXPECT_TRUE(tb->task->pi_blocked_on == nullptr);
	KT_EXPECT_EQ(l1.owner, 0ul);
}

KTEST(kernel_rtmutex, boosts_follow_a_chain_of_owners_and_unwind)
{
	fresh();
	/* c waits on l2 held by b, which waits on l1 held by a. */
	job a = { &l1, nullptr, PLAIN, nullptr, 0 }, b = { &l2, &l1, PLAIN, nullptr, 0 },
	    c = { nullptr, &l2, PLAIN, nullptr, 0 };
	thread *ta = start(&a), *tb = start(&b), *tc = start(&c, 79);
	KT_EXPECT_EQ(tc->task->prio, 20);
	KT_EXPECT_EQ(tb->task->prio, 20);
	KT_EXPECT_EQ(ta->task->prio, 20);
	/* A stronger waiter at the end of the chain moves the whole chain up. */
	job d = { nullptr, &l2, PLAIN, nullptr, 0 };
	thread *td = start(&d, 89);
	KT_EXPECT_EQ(tb->task->prio, 10);
	KT_EXPECT_EQ(ta->task->prio, 10);
	KT_EXPECT_EQ(rt_mutex_next_owner(&l2), td->task);
	/* Changing a blocked task's priority is carried along too. */
	sched_param sp = { 0 };
	sched_setscheduler_nocheck(td->task, SCHED_NORMAL, &sp);
	KT_EXPECT_EQ(rt_mutex_next_owner(&l2), tc->task);
	KT_EXPECT_EQ(tb->task->prio, 20);
	KT_EXPECT_EQ(ta->task->prio, 20);
	complete_all(&release);
	settle();
	for (thread *t : (thread *[]){ ta, tb, tc, td }) {
		KT_EXPECT_TRUE(t->done);
		KT_EXPECT_EQ(t->task->prio, t->task->normal_prio);
	}
	KT_EXPECT_EQ(l1.owner, 0ul);
	KT_EXPECT_EQ(l2.owner, 0ul);
}

KTEST(kernel_rtmutex, deadlocks_are_reported_when_detection_is_asked_for)
{
	fresh();
	/* The lock the caller holds itself. */
	job self = { &l1, &l1, DETECT, nullptr, 0 };
	thread *ts = start(&self);
	KT_EXPECT_TRUE(ts->result == 0 && self.ret == -EDEADLK);
	KT_EXPECT_EQ(l1.owner, word_of(ts->task, false));
	KT_EXPECT_TRUE(ts->task->pi_blocked_on == nullptr);
	complete_all(&release);
	settle();
	KT_EXPECT_EQ(ts->result, -EDEADLK);
	KT_EXPECT_EQ(l1.owner, 0ul);

	/* Two tasks each holding what the other wants: the one closing the circle is told. */
	init_completion(&release);
	completion step;
	init_completion(&step);
	job b = { &l2, &l1, DETECT, &step, 0 }, a = { &l1, &l2, DETECT, nullptr, 0 };
	thread *tb = start(&b), *ta = start(&a);
	KT_EXPECT_EQ(l2.owner, word_of(tb->task, true));
	complete(&step);
	settle();
	KT_EXPECT_EQ(b.ret, -EDEADLK);
	KT_EXPECT_EQ(l1.owner, word_of(ta->task, false));
	KT_EXPECT_TRUE(tb->task->pi_blocked_on == nullptr);
	complete_all(&release);
	settle();
	KT_EXPECT_TRUE(ta->done && tb->done);
	KT_EXPECT_EQ(ta->result, 0);
	KT_EXPECT_EQ(l1.owner, 0ul);
	KT_EXPECT_EQ(l2.owner, 0ul);
}

KTEST(kernel_rtmutex, timed_and_interrupted_waits_leave_the_queue)
{
	fresh();
	job a = { &l1, nullptr, PLAIN, nullptr, 0 }, t = { nullptr, &l1, TIMED, nullptr, 0 },
	    s = { nullptr, &l1, DETECT, nullptr, 0 };
	thread *ta = start(&a), *ts = start(&s, 89), *tt = start(&t);
	KT_EXPECT_EQ(ta->task->prio, 10);
	/* A signal ends the real-time waiter's wait, and with it the boost. */
	signal(ts);
	settle();
	KT_EXPECT_EQ(s.ret, -EINTR);
	KT_EXPECT_EQ(ta->task->prio, 120);
	KT_EXPECT_EQ(rt_mutex_next_owner(&l1), tt->task);
	KT_EXPECT_EQ(l1.owner, word_of(ta->task, true));
	/* 10 ms of virtual time: the last waiter gives up and the waiters bit goes. */
	ktime_t before = ktime_get();
	next_timer();
	KT_EXPECT_EQ(t.ret, -ETIMEDOUT);
	KT_EXPECT_GE(ktime_to_ns(ktime_sub(ktime_get(), before)), 10000000ll);
	KT_EXPECT_EQ(l1.owner, word_of(ta->task, false));
	KT_EXPECT_TRUE(tt->task->pi_blocked_on == nullptr);
	complete_all(&release);
	settle();
	KT_EXPECT_EQ(l1.owner, 0ul);
}

/* Runs before the test below: the first limit reached in a boot, 0 here, is told like any other. */
KTEST(kernel_rtmutex, a_limit_of_0_stops_every_walk_and_is_told)
{
	fresh();
	int saved = max_lock_depth;
	max_lock_depth = 0;
	/* c waits on l2 (b), b on l1 (a): c's block boosts b, the walk from b stops before its first step. */
	job a = { &l1, nullptr, PLAIN, nullptr, 0 }, b = { &l2, &l1, PLAIN, nullptr, 0 },
	    c = { nullptr, &l2, PLAIN, nullptr, 0 };
	thread *ta = start(&a), *tb = start(&b);
	u32 idx = log_next_idx;
	thread *tc = start(&c, 89);
	KT_EXPECT_EQ(tb->task->prio, 10);
	KT_EXPECT_EQ(ta->task->prio, 120);
	KT_ASSERT_NE(idx, log_next_idx);
	log_record *rec = log_from_idx(idx);
	char want[80];
	int n = snprintf(want, sizeof(want), "Maximum lock depth 0 reached task: sleeper (%d)", tc->task->pid);
	KT_EXPECT_EQ(rec->level, 4u);
	KT_ASSERT_EQ(rec->text_len, (u16)n);
	KT_EXPECT_MEMEQ(log_text(rec), want, (size_t)n);
	max_lock_depth = saved;
	complete_all(&release);
	settle();
	for (thread *t : (thread *[]){ ta, tb, tc })
		KT_EXPECT_TRUE(t->done);
}

KTEST(kernel_rtmutex, a_chain_longer_than_max_lock_depth_stops_with_one_warning)
{
	fresh();
	int saved = max_lock_depth;
	max_lock_depth = 1;
	/* d waits on l3 (c), c on l2 (b), b on l1 (a): the walk starts at c and may take one step. */
	job a = { &l1, nullptr, PLAIN, nullptr, 0 }, b = { &l2, &l1, PLAIN, nullptr, 0 },
	    c = { &l3, &l2, PLAIN, nullptr, 0 }, d = { nullptr, &l3, PLAIN, nullptr, 0 };
	thread *ta = start(&a), *tb = start(&b), *tc = start(&c);
	u32 idx = log_next_idx;
	thread *td = start(&d, 89);
	KT_EXPECT_EQ(tc->task->prio, 10);
	KT_EXPECT_EQ(tb->task->prio, 10);
	KT_EXPECT_EQ(ta->task->prio, 120);
	KT_ASSERT_NE(idx, log_next_idx);
	log_record *rec = log_from_idx(idx);
	char want[80];
	int n = snprintf(want, sizeof(want), "Maximum lock depth 1 reached task: sleeper (%d)", td->task->pid);
	KT_EXPECT_EQ(rec->level, 4u);
	KT_ASSERT_EQ(rec->text_len, (u16)n);
	KT_EXPECT_MEMEQ(log_text(rec), want, (size_t)n);
	/* The same limit again: no second message. */
	sched_param sp = { 79 };
	idx = log_next_idx;
	sched_setscheduler_nocheck(td->task, SCHED_FIFO, &sp);
	KT_EXPECT_EQ(tc->task->prio, 20);
	KT_EXPECT_EQ(tb->task->prio, 10);
	KT_EXPECT_EQ(idx, log_next_idx);
	max_lock_depth = saved;
	complete_all(&release);
	settle();
	for (thread *t : (thread *[]){ ta, tb, tc, td })
		KT_EXPECT_TRUE(t->done);
}

KTEST(kernel_rtmutex, proxy_locking_on_behalf_of_another_task)
{
	fresh();
	task_struct *me = get_current();
	rt_mutex_init_proxy_locked(&l1, me);
	KT_EXPECT_EQ(l1.owner, word_of(me, false));
	job b = { nullptr, &l1, PLAIN, nullptr, 0 };
	thread *tb = start(&b);
	/* Released by proxy: nobody is woken and the waiter stays queued. */
	rt_mutex_waiter *queued = plist_first_entry(&l1.wait_list, rt_mutex_waiter, list_entry);
	rt_mutex_proxy_unlock(&l1, me);
	/*
	 * Only the word changes: b's entry, on its stack, is still on our
	 * pi_waiters and must go before b returns (the futex code never drops
	 * a state with waiters, so it never meets this).
	 */
	plist_del(&queued->pi_list_entry, &me->pi_waiters);
	KT_EXPECT_EQ(l1.owner, RT_MUTEX_HAS_WAITERS);
	settle();
	KT_EXPECT_EQ(rt_mutex_next_owner(&l1), tb->task);
	KT_EXPECT_EQ(l1.owner, RT_MUTEX_HAS_WAITERS);
	/* Queued by proxy for a task that then finishes the acquisition itself. */
	rt_mutex_waiter w = {};
	KT_EXPECT_EQ(rt_mutex_start_proxy_lock(&l2, &w, me, 0), 1);
	KT_EXPECT_EQ(l2.owner, word_of(me, false));
	rt_mutex_unlock(&l2);
	wake_up_process(tb->task);
	settle();
	KT_EXPECT_EQ(l1.owner, word_of(tb->task, false));
	complete_all(&release);
	settle();
	KT_EXPECT_EQ(l1.owner, 0ul);
	rt_mutex_destroy(&l1);
}
