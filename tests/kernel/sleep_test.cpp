/*
 * The sleeping side of completions, timeouts, bit waits and the sleeping
 * locks, with kernel threads under the real scheduler (sleep_fixture.h):
 * who wakes, in which order, with which result, and what is left queued.
 */
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/mutex.h>
#include <qarno/rwsem.h>
#include <qarno/semaphore.h>
#include <qarno/signal.h>
#include <qarno/wait.h>
#include "sleep_fixture.h"
#include "kernel/printk-internal.h"
#include "kernel/sched/sched.h"

using namespace sleept;

namespace {

completion comp;
long wait_plain(void *) { wait_for_completion(&comp); return 0; }
long wait_intr(void *) { return wait_for_completion_interruptible(&comp); }
long wait_kill(void *) { return wait_for_completion_killable(&comp); }

} // namespace

KTEST(kernel_sleep, each_complete_releases_one_waiter_in_arrival_order)
{
	init_completion(&comp);
	thread *a = spawn(wait_plain), *b = spawn(wait_plain);
	settle();
	KT_EXPECT_FALSE(a->done);
	KT_EXPECT_FALSE(b->done);
	KT_EXPECT_EQ(a->task->state, TASK_UNINTERRUPTIBLE);
	complete(&comp);
	settle();
	KT_EXPECT_TRUE(a->done);
	KT_EXPECT_FALSE(b->done);
	KT_EXPECT_EQ(comp.done, 0u);
	complete(&comp);
	settle();
	KT_EXPECT_TRUE(b->done);
	KT_EXPECT_FALSE(waitqueue_active(&comp.wait));
	/* A signal given before anyone waits lets the first later waiter through, not the second. */
	complete(&comp);
	thread *c = spawn(wait_plain), *d = spawn(wait_plain);
	settle();
	KT_EXPECT_TRUE(c->done);
	KT_EXPECT_FALSE(d->done);
	complete_all(&comp);
	settle();
	KT_EXPECT_TRUE(d->done);
	KT_EXPECT_TRUE(completion_done(&comp));
}

KTEST(kernel_sleep, complete_all_releases_every_waiter)
{
	init_completion(&comp);
	thread *t[3] = { spawn(wait_plain), spawn(wait_intr), spawn(wait_kill) };
	settle();
	complete_all(&comp);
	settle();
	for (thread *x : t) {
		KT_EXPECT_TRUE(x->done);
		KT_EXPECT_EQ(x->result, 0);
	}
	KT_EXPECT_EQ(comp.done, 0x7fffffffu - 3);
}

KTEST(kernel_sleep, signals_end_interruptible_completion_waits_but_not_killable_ones)
{
	init_completion(&comp);
	thread *i = spawn(wait_intr), *k = spawn(wait_kill);
	settle();
	signal(i);
	signal(k);
	settle();
	KT_EXPECT_TRUE(i->done);
	KT_EXPECT_EQ(i->result, -ERESTARTSYS);
	KT_EXPECT_FALSE(k->done);
	KT_EXPECT_EQ(k->task->state, TASK_KILLABLE);
	/* The interrupted waiter left the queue and consumed nothing. */
	complete(&comp);
	settle();
	KT_EXPECT_TRUE(k->done);
	KT_EXPECT_EQ(k->result, 0);
	KT_EXPECT_EQ(comp.done, 0u);
	/* A signal already pending: -ERESTARTSYS without sleeping, done untouched. */
	thread *j = spawn(wait_intr, nullptr, false);
	KT_ASSERT_NOT_NULL(j);
	set_bit(TIF_SIGPENDING, &static_cast<thread_info *>(j->task->stack)->flags);
	settle();
	KT_EXPECT_TRUE(j->done);
	KT_EXPECT_EQ(j->result, -ERESTARTSYS);
	KT_EXPECT_FALSE(waitqueue_active(&comp.wait));
}

namespace {

u32 words[64];
int actions;
int sleep_action(void *) { actions++; schedule(); return 0; }
int failing_action(void *) { actions++; return -EINTR; }
struct bit_arg {
	void *word;
	int bit;
};
long wait_bit(void *arg)
{
	bit_arg *b = static_cast<bit_arg *>(arg);
	return out_of_line_wait_on_bit(b->word, b->bit, sleep_action, TASK_UNINTERRUPTIBLE);
}
long lock_bit(void *arg)
{
	bit_arg *b = static_cast<bit_arg *>(arg);
	return out_of_line_wait_on_bit_lock(b->word, b->bit, sleep_action, TASK_UNINTERRUPTIBLE);
}

} // namespace

KTEST(kernel_sleep, a_bit_wake_up_reaches_only_waiters_of_that_word_and_bit)
{
	/* Two (word, bit) pairs that share a hashed head. */
	bit_arg a = { &words[0], 5 }, b = { nullptr, 0 };
	for (int w = 1; w < 64 && !b.word; w++) {
		for (int bit = 0; bit < 32; bit++) {
			if (bit_waitqueue(&words[w], bit) == bit_waitqueue(&words[0], 5)) {
				b = { &words[w], bit };
				break;
			}
		}
	}
	KT_ASSERT_NOT_NULL(b.word);
	words[0] = 1u << 5;
	*(u32 *)b.word = 1u << b.bit;
	thread *ta = spawn(wait_bit, &a), *tb = spawn(wait_bit, &b);
	settle();
	KT_EXPECT_FALSE(ta->done);
	/* Woken without clearing: the waiter's bit is still set, nobody goes. */
	wake_up_bit(&words[0], 5);
	settle();
	KT_EXPECT_FALSE(ta->done);
	words[0] = 0;
	wake_up_bit(&words[0], 5);
	settle();
	KT_EXPECT_TRUE(ta->done);
	KT_EXPECT_EQ(ta->result, 0);
	KT_EXPECT_FALSE(tb->done);
	*(u32 *)b.word = 0;
	wake_up_bit(b.word, b.bit);
	settle();
	KT_EXPECT_TRUE(tb->done);
}

KTEST(kernel_sleep, bit_locks_pass_from_holder_to_waiter)
{
	words[1] = 0;
	actions = 0;
	wait_bit_entry q;
	q.key = { &words[1], 32 + 3 };
	init_waitqueue_func_entry(&q.wait, wake_bit_function);
	q.wait.private_ = get_current();
	/* A clear bit: taken at once, the action never runs. */
	KT_EXPECT_EQ(__wait_on_bit_lock(bit_waitqueue(&words[1], 35), &q, failing_action, TASK_UNINTERRUPTIBLE), 0);
	KT_EXPECT_EQ(words[2], 1u << 3);
	KT_EXPECT_EQ(actions, 0);
	/* Held: the action's error ends the attempt. */
	KT_EXPECT_EQ(__wait_on_bit_lock(bit_waitqueue(&words[1], 35), &q, failing_action, TASK_UNINTERRUPTIBLE), -EINTR);
	KT_EXPECT_EQ(get_current()->state, TASK_RUNNING);
	bit_arg arg = { &words[1], 35 };
	thread *t1 = spawn(lock_bit, &arg), *t2 = spawn(lock_bit, &arg);
	settle();
	KT_EXPECT_FALSE(t1->done);
	clear_bit(3, (unsigned long *)&words[2]);
	wake_up_bit(&words[1], 35);
	settle();
	KT_EXPECT_TRUE(t1->done);
	KT_EXPECT_FALSE(t2->done);
	KT_EXPECT_EQ(words[2], 1u << 3);
	words[2] = 0;
	wake_up_bit(&words[1], 35);
	settle();
	KT_EXPECT_TRUE(t2->done);
	KT_EXPECT_EQ(t2->result, 0);
	KT_EXPECT_EQ(words[2], 1u << 3);
}

namespace {

semaphore sem;
long sem_down(void *) { down(&sem); return 0; }
long sem_intr(void *) { return down_interruptible(&sem); }
long sem_timed(void *arg) { return down_timeout(&sem, (long)arg); }
long sem_kill(void *) { return down_killable(&sem); }

} // namespace

KTEST(kernel_sleep, semaphore_units_pass_to_sleepers_in_arrival_order)
{
	sema_init(&sem, 0);
	thread *a = spawn(sem_down), *b = spawn(sem_intr);
	settle();
	up(&sem);
	/* Handed over, not counted: a newcomer cannot take it. */
	KT_EXPECT_EQ(sem.count, 0u);
	KT_EXPECT_EQ(down_trylock(&sem), 1);
	settle();
	KT_EXPECT_TRUE(a->done);
	KT_EXPECT_FALSE(b->done);
	signal(b);
	settle();
	KT_EXPECT_TRUE(b->done);
	KT_EXPECT_EQ(b->result, -EINTR);
	KT_EXPECT_TRUE(list_empty(&sem.wait_list));
	up(&sem);
	KT_EXPECT_EQ(sem.count, 1u);
}

KTEST(kernel_sleep, an_expired_down_timeout_leaves_the_semaphore_as_it_was)
{
	sema_init(&sem, 0);
	thread *t = spawn(sem_timed, (void *)15), *w = spawn(sem_down);
	settle();
	next_timer();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, -ETIME);
	KT_EXPECT_EQ(sem.count, 0u);
	KT_EXPECT_EQ(sem.wait_list.next->next, &sem.wait_list);
	up(&sem);
	settle();
	KT_EXPECT_TRUE(w->done);
}

KTEST(kernel_sleep, only_a_fatal_signal_ends_a_killable_semaphore_wait)
{
	sema_init(&sem, 0);
	thread *k = spawn(sem_kill);
	signal(k);
	settle();
	KT_EXPECT_FALSE(k->done);
	KT_EXPECT_EQ(k->task->state, TASK_KILLABLE);
	k->task->pending.signal.sig[0] |= 1ul << (SIGKILL - 1);
	wake_up_state(k->task, TASK_WAKEKILL);
	settle();
	KT_EXPECT_TRUE(k->done);
	KT_EXPECT_EQ(k->result, -EINTR);
	KT_EXPECT_TRUE(list_empty(&sem.wait_list));
	/* Nobody waits now: the unit is counted. */
	up(&sem);
	KT_EXPECT_EQ(sem.count, 1u);
}

namespace {

DEFINE_MUTEX(mtx);
long mtx_intr(void *) { return mutex_lock_interruptible(&mtx); }
long mtx_lock_unlock(void *)
{
	mutex_lock(&mtx);
	long c = mtx.count;
	mutex_unlock(&mtx);
	return c;
}

} // namespace

KTEST(kernel_sleep, mutex_waiters_take_the_lock_in_turn)
{
	mutex_init(&mtx);
	mutex_lock(&mtx);
	thread *a = spawn(mtx_lock_unlock), *b = spawn(mtx_lock_unlock);
	settle();
	KT_EXPECT_EQ(mtx.count, -1);
	mutex_unlock(&mtx);
	settle();
	/* a took it with b still queued (-1), b then found the list empty (0). */
	KT_EXPECT_EQ(a->result, -1);
	KT_EXPECT_EQ(b->result, 0);
	KT_EXPECT_EQ(a->finished_at + 1, b->finished_at);
	KT_EXPECT_EQ(mtx.count, 1);
	KT_EXPECT_TRUE(list_empty(&mtx.wait_list));
}

KTEST(kernel_sleep, an_interrupted_mutex_wait_leaves_the_count_negative_and_unlock_still_frees)
{
	mutex_init(&mtx);
	mutex_lock(&mtx);
	thread *t = spawn(mtx_intr);
	settle();
	signal(t);
	settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, -EINTR);
	KT_EXPECT_LT(mtx.count, 0);
	KT_EXPECT_TRUE(list_empty(&mtx.wait_list));
	mutex_unlock(&mtx);
	KT_EXPECT_EQ(mtx.count, 1);
}

namespace {

DECLARE_RWSEM(rw);
long reader(void *) { down_read(&rw); return rw.activity; }
long writer(void *) { down_write(&rw); return rw.activity; }
long writer_release(void *) { down_write(&rw); up_write(&rw); return 0; }

} // namespace

KTEST(kernel_sleep, a_reader_queues_behind_a_waiting_writer)
{
	init_rwsem(&rw);
	KT_EXPECT_EQ(down_read_trylock(&rw), 1);
	thread *w = spawn(writer_release);
	settle();
	thread *r = spawn(reader);
	settle();
	/* Only readers hold it, yet the new reader waits behind the writer. */
	KT_EXPECT_FALSE(r->done);
	KT_EXPECT_EQ(rw.activity, 1);
	up_read(&rw);
	settle();
	KT_EXPECT_TRUE(w->done);
	KT_EXPECT_TRUE(r->done);
	KT_EXPECT_EQ(r->result, 1);
	KT_EXPECT_LT(w->finished_at, r->finished_at);
	KT_EXPECT_EQ(rw.activity, 1);
	KT_EXPECT_TRUE(list_empty(&rw.wait_list));
}

KTEST(kernel_sleep, a_write_release_wakes_the_readers_ahead_of_the_next_writer)
{
	init_rwsem(&rw);
	KT_EXPECT_EQ(down_write_trylock(&rw), 1);
	thread *r[3] = { spawn(reader), spawn(reader), spawn(reader) };
	thread *w = spawn(writer);
	settle();
	int usage = r[0]->task->usage;
	up_write(&rw);
	KT_EXPECT_EQ(rw.activity, 3);
	/* Each reader's reference went back when it was granted. */
	KT_EXPECT_EQ(r[0]->task->usage, usage - 1);
	settle();
	for (thread *x : r)
		KT_EXPECT_TRUE(x->done);
	KT_EXPECT_FALSE(w->done);
	KT_EXPECT_EQ(rw.wait_list.next->next, &rw.wait_list);
	for (int i = 0; i < 3; i++)
		up_read(&rw);
	settle();
	KT_EXPECT_TRUE(w->done);
	KT_EXPECT_EQ(w->result, -1);
}

/* Writers test only activity: one can take a free semaphore ahead of a woken writer. */
KTEST(kernel_sleep, a_woken_writer_that_finds_the_semaphore_taken_sleeps_again_in_its_place)
{
	init_rwsem(&rw);
	KT_EXPECT_EQ(down_write_trylock(&rw), 1);
	thread *w = spawn(writer), *r = spawn(reader);
	up_write(&rw);
	/* Woken, still queued, the semaphore free: a try-lock steals it. */
	KT_EXPECT_EQ(rw.activity, 0);
	KT_EXPECT_EQ(w->task->state, TASK_RUNNING);
	KT_EXPECT_EQ(down_write_trylock(&rw), 1);
	settle();
	KT_EXPECT_FALSE(w->done);
	KT_EXPECT_FALSE(r->done);
	KT_EXPECT_EQ(rw.wait_list.next->next->next, &rw.wait_list); /* writer, then reader */
	KT_EXPECT_EQ(list_first_entry(&rw.wait_list, rwsem_waiter, list)->flags, RWSEM_WAITING_FOR_WRITE);
	up_write(&rw);
	settle();
	KT_EXPECT_TRUE(w->done);
	KT_EXPECT_EQ(w->result, -1);
	KT_EXPECT_FALSE(r->done);
	up_write(&rw);
	settle();
	KT_EXPECT_TRUE(r->done);
	KT_EXPECT_EQ(r->result, 1);
	up_read(&rw);
	KT_EXPECT_EQ(rw.activity, 0);
}

namespace {

DECLARE_WAIT_QUEUE_HEAD(sleepq);
long doze(void *) { sleep_on(&sleepq); return 0; }

struct nap_times {
	long timeout;
	unsigned long from, to; /* jiffies when the sleep began and when it came back */
};

/*
 * With interrupts off, "from" is the jiffy the sleep counts its expiry
 * from, and "to" the one it counted what is left against, unless a tick
 * lands in the few instructions between its wake-up and that count.
 */
long nap(void *arg)
{
	nap_times *t = static_cast<nap_times *>(arg);
	local_irq_disable();
	t->from = jiffies;
	long left = interruptible_sleep_on_timeout(&sleepq, t->timeout);
	t->to = jiffies;
	return left;
}

} // namespace

KTEST(kernel_sleep, sleep_on_sleepers_leave_the_queue_when_woken_or_timed_out)
{
	/*
	 * A late tick on a loaded emulator moves jiffies on by several at once:
	 * what is left is counted from the jiffies the sleep saw, and the long
	 * sleep is long enough that no late tick ends it first.
	 */
	nap_times long_nap = { 1000, 0, 0 }, short_nap = { 5, 0, 0 };
	thread *n = spawn(nap, &long_nap), *d = spawn(doze), *m = spawn(nap, &short_nap);
	next_timer();
	KT_EXPECT_TRUE(m->done);
	KT_EXPECT_EQ(m->result, 0);
	KT_EXPECT_GE(short_nap.to - short_nap.from, 5ul);
	KT_EXPECT_FALSE(n->done);
	/* An interruptible wake-up leaves the uninterruptible sleeper alone. */
	wake_up_interruptible(&sleepq);
	settle();
	KT_EXPECT_TRUE(n->done);
	KT_EXPECT_EQ(n->result, long(1000 - (long_nap.to - long_nap.from)));
	KT_EXPECT_FALSE(d->done);
	wake_up(&sleepq);
	settle();
	KT_EXPECT_TRUE(d->done);
	KT_EXPECT_FALSE(waitqueue_active(&sleepq));
}

namespace {

long wait_io(void *arg) { return (long)wait_for_completion_io_timeout(&comp, (unsigned long)arg); }

} // namespace

KTEST(kernel_sleep, an_io_completion_wait_is_marked_as_io_while_asleep)
{
	init_completion(&comp);
	s32 iowait = this_rq()->nr_iowait;
	unsigned long at = jiffies;
	thread *t = spawn(wait_io, (void *)10);
	KT_EXPECT_EQ(t->task->in_iowait, 1u);
	KT_EXPECT_EQ(this_rq()->nr_iowait, iowait + 1);
	KT_EXPECT_EQ(t->task->state, TASK_UNINTERRUPTIBLE);
	/* Signals do not end it. */
	signal(t);
	settle();
	KT_EXPECT_FALSE(t->done);
	complete(&comp);
	settle();
	KT_EXPECT_TRUE(t->done);
	/* What is left of the 10 jiffies: the board's clock may tick while the test runs. */
	long passed = long(jiffies - at);
	KT_EXPECT_LE(t->result, 10l);
	KT_EXPECT_GE(t->result, passed < 10 ? 10 - passed : 1l);
	KT_EXPECT_EQ(t->task->in_iowait, 0u);
	KT_EXPECT_EQ(this_rq()->nr_iowait, iowait);
}
