/*
 * Wait queues and completions as data structures: the wake walk with its
 * exclusive rule, linking, giving up an exclusive wait, the bit-wait hash
 * and the completion count, through wake functions of the test's own that
 * stand for sleepers (no task switch is needed).
 */
#include <qarno/completion.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/wait.h>
#include <qarno/sched/core.h>
#include "tests/ktest/exported.h"

namespace {

/* A pretend sleeper: woken when its state has a bit of the mode. */
struct sleeper {
	wait_queue_entry wait;
	long state;
	int woken_at; /* 1-based order of its wake-up, 0 if never */
	void *key;
	int wake_flags;
};

int wake_order;

int sleeper_wake(wait_queue_entry *wait, unsigned mode, int wake_flags, void *key)
{
	sleeper *s = container_of(wait, sleeper, wait);
	if (!(s->state & mode))
		return 0;
	s->state = TASK_RUNNING;
	s->woken_at = ++wake_order;
	s->key = key;
	s->wake_flags = wake_flags;
	return 1;
}

void make_sleeper(sleeper *s, long state)
{
	init_waitqueue_func_entry(&s->wait, sleeper_wake);
	s->state = state;
	s->woken_at = 0;
	s->key = nullptr;
	s->wake_flags = -1;
}

int queue_length(wait_queue_head *q)
{
	int n = 0;
	list_head *pos;
	list_for_each(pos, &q->task_list)
		n++;
	return n;
}

} // namespace

KTEST(kernel_wait, waking_an_empty_queue_or_no_queue_does_nothing)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	__wake_up(&q, 3, 1, nullptr);
	__wake_up_sync_key(nullptr, 3, 1, nullptr);
	__wake_up_sync(nullptr, 3, 0);
	wake_up_bit(&wake_order, 0);
	KT_EXPECT_FALSE(waitqueue_active(&q));
	KT_EXPECT_EQ(q.task_list.next, &q.task_list);
}

KTEST(kernel_wait, one_exclusive_wake_up_wakes_every_shared_waiter_and_the_oldest_exclusive)
{
	/* Queued: shared a, exclusive x1 x2 x3, shared b (linked at the head). */
	static const int nrs[] = { 1, 2, 0 };
	for (int nr : nrs) {
		DECLARE_WAIT_QUEUE_HEAD(q);
		sleeper a, b, x[3];
		make_sleeper(&a, TASK_INTERRUPTIBLE);
		make_sleeper(&b, TASK_UNINTERRUPTIBLE);
		add_wait_queue(&q, &a.wait);
		for (sleeper &s : x) {
			make_sleeper(&s, TASK_INTERRUPTIBLE);
			add_wait_queue_exclusive(&q, &s.wait);
		}
		add_wait_queue(&q, &b.wait);
		wake_order = 0;
		int key;
		__wake_up(&q, 3, nr, &key);
		KT_EXPECT_EQ(b.woken_at, 1);
		KT_EXPECT_EQ(a.woken_at, 2);
		KT_EXPECT_EQ(x[0].woken_at, 3);
		KT_EXPECT_EQ(x[1].woken_at, nr == 1 ? 0 : 4);
		KT_EXPECT_EQ(x[2].woken_at, nr == 0 ? 5 : 0);
		KT_EXPECT_EQ(a.key, &key);
		/* The standard-less wake function does not unlink: all five stay queued. */
		KT_EXPECT_EQ(queue_length(&q), 5);
	}
}

KTEST(kernel_wait, an_exclusive_waiter_in_another_state_is_skipped_without_using_up_the_count)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	sleeper x1, x2, x3;
	make_sleeper(&x1, TASK_UNINTERRUPTIBLE);
	make_sleeper(&x2, TASK_INTERRUPTIBLE);
	make_sleeper(&x3, TASK_INTERRUPTIBLE);
	add_wait_queue_exclusive(&q, &x1.wait);
	add_wait_queue_exclusive(&q, &x2.wait);
	add_wait_queue_exclusive(&q, &x3.wait);
	wake_order = 0;
	__wake_up(&q, TASK_INTERRUPTIBLE, 1, nullptr);
	KT_EXPECT_EQ(x1.woken_at, 0);
	KT_EXPECT_EQ(x1.state, TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(x2.woken_at, 1);
	KT_EXPECT_EQ(x3.woken_at, 0);
	KT_EXPECT_EQ(x2.wake_flags, 0);
	/* Sync wake-ups: the same walk with the sync hint, except when waking everybody. */
	__wake_up_sync(&q, TASK_INTERRUPTIBLE, 1);
	KT_EXPECT_EQ(x3.woken_at, 2);
	KT_EXPECT_EQ(x3.wake_flags, 1);
	x3.state = TASK_INTERRUPTIBLE;
	__wake_up_sync_key(&q, TASK_INTERRUPTIBLE, 0, nullptr);
	KT_EXPECT_EQ(x3.woken_at, 3);
	KT_EXPECT_EQ(x3.wake_flags, 0);
}

KTEST(kernel_wait, remove_poisons_and_exclusive_flag_follows_the_add)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	sleeper a;
	make_sleeper(&a, TASK_INTERRUPTIBLE);
	add_wait_queue_exclusive(&q, &a.wait);
	KT_EXPECT_EQ(a.wait.flags, WQ_FLAG_EXCLUSIVE);
	remove_wait_queue(&q, &a.wait);
	KT_EXPECT_EQ(a.wait.task_list.next, (list_head *)0x00100100);
	KT_EXPECT_EQ(a.wait.task_list.prev, (list_head *)0x00200200);
	KT_EXPECT_FALSE(waitqueue_active(&q));
	INIT_LIST_HEAD(&a.wait.task_list);
	add_wait_queue(&q, &a.wait);
	KT_EXPECT_EQ(a.wait.flags, 0u);
}

KTEST(kernel_wait, prepare_to_wait_again_neither_moves_nor_duplicates_the_entry)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	sleeper other;
	make_sleeper(&other, TASK_INTERRUPTIBLE);
	wait_queue_entry w;
	init_waitqueue_entry(&w, get_current());
	prepare_to_wait_exclusive(&q, &w, TASK_INTERRUPTIBLE);
	add_wait_queue_exclusive(&q, &other.wait);
	KT_EXPECT_EQ(get_current()->state, TASK_INTERRUPTIBLE);
	prepare_to_wait(&q, &w, TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(get_current()->state, TASK_UNINTERRUPTIBLE);
	KT_EXPECT_EQ(w.flags, 0u);
	KT_EXPECT_EQ(queue_length(&q), 2);
	KT_EXPECT_EQ(q.task_list.next, &w.task_list);
	finish_wait(&q, &w);
	KT_EXPECT_EQ(get_current()->state, TASK_RUNNING);
	KT_EXPECT_EQ(w.task_list.next, &w.task_list);
	KT_EXPECT_EQ(queue_length(&q), 1);
	/* Already off the queue (as a wake function leaves it): the queue is not touched. */
	finish_wait(&q, &w);
	KT_EXPECT_EQ(queue_length(&q), 1);
	KT_EXPECT_EQ(q.task_list.next, &other.wait.task_list);
}

KTEST(kernel_wait, an_exclusive_waiter_giving_up_after_its_wake_up_passes_it_on)
{
	DECLARE_WAIT_QUEUE_HEAD(q);
	sleeper x1, x2;
	make_sleeper(&x1, TASK_INTERRUPTIBLE);
	make_sleeper(&x2, TASK_INTERRUPTIBLE);
	wait_queue_entry w;
	init_waitqueue_entry(&w, get_current());
	prepare_to_wait_exclusive(&q, &w, TASK_INTERRUPTIBLE);
	add_wait_queue_exclusive(&q, &x1.wait);
	add_wait_queue_exclusive(&q, &x2.wait);
	/* Still queued: giving up only unlinks. */
	wake_order = 0;
	abort_exclusive_wait(&q, &w, 3, nullptr);
	KT_EXPECT_EQ(w.task_list.next, &w.task_list);
	KT_EXPECT_EQ(x1.woken_at, 0);
	KT_EXPECT_EQ(queue_length(&q), 2);
	/* Woken (taken off by the waker), then gives up: the next exclusive waiter gets it, with the key. */
	int key;
	abort_exclusive_wait(&q, &w, 3, &key);
	KT_EXPECT_EQ(get_current()->state, TASK_RUNNING);
	KT_EXPECT_EQ(x1.woken_at, 1);
	KT_EXPECT_EQ(x1.key, &key);
	KT_EXPECT_EQ(x2.woken_at, 0);
}

KTEST(kernel_wait, bit_wait_heads_follow_the_multiplicative_hash)
{
	/* index = (((word << 5) | bit) * 0x9e370001) >> 24 for the 2^8-head table. */
	struct hash_case {
		unsigned long word;
		int bit;
		int index;
	};
	static const hash_case cases[] = { { 0x80001000, 3, 218 }, { 0x80001000, 4, 120 }, { 0x80002000, 0, 0 } };
	wait_queue_head *base = bit_waitqueue((void *)cases[2].word, cases[2].bit);
	for (const hash_case &c : cases)
		KT_EXPECT_EQ(bit_waitqueue((void *)c.word, c.bit) - base, c.index);
	KT_EXPECT_FALSE(waitqueue_active(base));
}

KTEST(kernel_wait, wake_bit_function_refuses_other_words_bits_and_a_bit_still_set)
{
	u32 word[2] = { 0, 1u << 1 };
	DEFINE_WAIT_BIT(wb, word, 33);
	wait_bit_key other_word = { &word[1], 33 }, other_bit = { word, 34 }, still_set = { word, 33 };
	KT_EXPECT_EQ(wake_bit_function(&wb.wait, 3, 0, &other_word), 0);
	KT_EXPECT_EQ(wake_bit_function(&wb.wait, 3, 0, &other_bit), 0);
	KT_EXPECT_EQ(wake_bit_function(&wb.wait, 3, 0, &still_set), 0);
}

KTEST(kernel_completion, counting_without_sleeping)
{
	DECLARE_COMPLETION(x);
	KT_EXPECT_FALSE(completion_done(&x));
	KT_EXPECT_FALSE(try_wait_for_completion(&x));
	KT_EXPECT_EQ(x.done, 0u);
	complete(&x);
	complete(&x);
	KT_EXPECT_TRUE(try_wait_for_completion(&x));
	KT_EXPECT_EQ(x.done, 1u);
	/* A signal already there: the wait consumes it and returns at once. */
	wait_for_completion(&x);
	KT_EXPECT_EQ(x.done, 0u);
	KT_EXPECT_FALSE(completion_done(&x));

	complete(&x);
	complete_all(&x);
	KT_EXPECT_EQ(x.done, 0x80000000u);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_TRUE(try_wait_for_completion(&x));
	KT_EXPECT_EQ(wait_for_completion_interruptible(&x), 0);
	KT_EXPECT_EQ(wait_for_completion_killable(&x), 0);
	KT_EXPECT_TRUE(completion_done(&x));
	KT_EXPECT_EQ(x.done, 0x80000000u - 5);
	init_completion(&x);
	KT_EXPECT_FALSE(completion_done(&x));
}

KTEST(kernel_completion, a_timed_wait_on_a_done_completion_returns_the_time_left)
{
	DECLARE_COMPLETION(x);
	complete(&x);
	KT_EXPECT_EQ(wait_for_completion_timeout(&x, 50), 50ul);
	complete(&x);
	/* A zero timeout that finds the completion done still reports success. */
	KT_EXPECT_EQ(wait_for_completion_timeout(&x, 0), 1ul);
	KT_EXPECT_EQ(x.done, 0u);
}

/* Every driver sleeps and wakes: the queues, bit waits, timed sleeps, completions and scheduler calls. */
KTEST(kernel_wait, sleeping_and_waking_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(__init_waitqueue_head), OFFERED(add_wait_queue), OFFERED(add_wait_queue_exclusive),
		OFFERED(remove_wait_queue), OFFERED(prepare_to_wait), OFFERED(prepare_to_wait_exclusive),
		OFFERED(finish_wait), OFFERED(abort_exclusive_wait), OFFERED(__wake_up), OFFERED(__wake_up_locked),
		OFFERED(__wake_up_locked_key), OFFERED(__wake_up_sync_key), OFFERED(__wake_up_sync),
		OFFERED(default_wake_function), OFFERED(autoremove_wake_function), OFFERED(wake_bit_function),
		OFFERED(bit_waitqueue), OFFERED(__wake_up_bit), OFFERED(wake_up_bit), OFFERED(__wait_on_bit),
		OFFERED(__wait_on_bit_lock), OFFERED(out_of_line_wait_on_bit), OFFERED(out_of_line_wait_on_bit_lock),
		OFFERED(schedule_timeout), OFFERED(schedule_timeout_interruptible), OFFERED(schedule_timeout_killable),
		OFFERED(schedule_timeout_uninterruptible), OFFERED(interruptible_sleep_on),
		OFFERED(interruptible_sleep_on_timeout), OFFERED(sleep_on), OFFERED(sleep_on_timeout),
		OFFERED(complete), OFFERED(complete_all), OFFERED(try_wait_for_completion), OFFERED(completion_done),
		OFFERED(wait_for_completion), OFFERED(wait_for_completion_timeout), OFFERED(wait_for_completion_io),
		OFFERED(wait_for_completion_io_timeout), OFFERED(wait_for_completion_interruptible),
		OFFERED(wait_for_completion_interruptible_timeout), OFFERED(wait_for_completion_killable),
		OFFERED(wait_for_completion_killable_timeout), OFFERED(schedule), OFFERED(io_schedule),
		OFFERED(io_schedule_timeout), OFFERED(_cond_resched), OFFERED(__cond_resched_lock), OFFERED(yield),
		OFFERED(yield_to), OFFERED(wake_up_process), OFFERED(set_user_nice), OFFERED(task_nice),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
