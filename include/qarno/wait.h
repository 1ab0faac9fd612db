/*
 * Wait queues: a sleeper links an entry into a head, sets its task state and
 * calls the scheduler; whoever makes the condition true wakes the head,
 * which calls each entry's wake function. Exclusive entries sit at the
 * tail and are woken a counted number at a time; the others sit at the
 * head and are all woken.
 *
 * Locks: [Q] interrupt masking (the queue lock has no storage on this one
 * processor: every change of a task list runs with interrupts masked).
 * Wake functions run with interrupts masked and must not sleep.
 *
 * Bit waits share hashed heads so that numerous objects need no queue of
 * their own; the key check in wake_bit_function filters waiters that merely
 * share a head.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct task_struct;
struct wait_queue_entry;

/* mode, wake flags, key: see __wake_up_common. Non-zero: a successful wake-up. */
using wait_queue_func_t = int (*)(wait_queue_entry *wait, unsigned mode, int wake_flags, void *key);

constexpr u32 WQ_FLAG_EXCLUSIVE = 0x01;

struct wait_queue_head {
	list_head task_list; /* [Q] entries: non-exclusive first, exclusive after */
};
static_assert(sizeof(wait_queue_head) == 8, "the lock takes no storage");

struct wait_queue_entry {
	u32 flags;              /* WQ_FLAG_EXCLUSIVE only */
	void *private_;         /* the task, for the standard wake functions */
	wait_queue_func_t func;
	list_head task_list;    /* [Q] points to itself when unlinked */
};
static_assert(sizeof(wait_queue_entry) == 20 && __builtin_offsetof(wait_queue_entry, task_list) == 12);

/* Bit n lives in bit n mod 32 of word n div 32 counted from word. */
struct wait_bit_key {
	void *flags;
	int bit_nr;
};

struct wait_bit_entry {
	wait_bit_key key;
	wait_queue_entry wait;
};

/* Name and key are lock-validation data, accepted and ignored. */
struct lock_class_key {};
void __init_waitqueue_head(wait_queue_head *q, const char *name, lock_class_key *key);
inline void init_waitqueue_head(wait_queue_head *q) { __init_waitqueue_head(q, "q", nullptr); }
#define __WAIT_QUEUE_HEAD_INITIALIZER(name) { { &(name).task_list, &(name).task_list } }
#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

int default_wake_function(wait_queue_entry *wait, unsigned mode, int wake_flags, void *key);
int autoremove_wake_function(wait_queue_entry *wait, unsigned mode, int wake_flags, void *key);
int wake_bit_function(wait_queue_entry *wait, unsigned mode, int wake_flags, void *key);

/* An entry for tsk woken by default_wake_function, not linked. */
inline void init_waitqueue_entry(wait_queue_entry *q, task_struct *tsk)
{
	q->flags = 0;
	q->private_ = tsk;
	q->func = default_wake_function;
	INIT_LIST_HEAD(&q->task_list);
}

inline void init_waitqueue_func_entry(wait_queue_entry *q, wait_queue_func_t func)
{
	q->flags = 0;
	q->private_ = nullptr;
	q->func = func;
	INIT_LIST_HEAD(&q->task_list);
}

/* An entry for the current task, woken by autoremove_wake_function. */
#define DEFINE_WAIT_FUNC(name, function)                                              \
	wait_queue_entry name = { 0, get_current(), function, { &(name).task_list, &(name).task_list } }
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)
#define DEFINE_WAIT_BIT(name, word, bit)                                                   \
	wait_bit_entry name = { { word, bit },                                              \
		{ 0, get_current(), wake_bit_function, { &(name).wait.task_list, &(name).wait.task_list } } }

inline bool waitqueue_active(const wait_queue_head *q) { return !list_empty(&q->task_list); }

void add_wait_queue(wait_queue_head *q, wait_queue_entry *wait);
void add_wait_queue_exclusive(wait_queue_head *q, wait_queue_entry *wait);
/* The entry's link is poisoned: set it up again before reuse. */
void remove_wait_queue(wait_queue_head *q, wait_queue_entry *wait);

/* Caller has masked interrupts. */
inline void __add_wait_queue(wait_queue_head *q, wait_queue_entry *wait) { list_add(&wait->task_list, &q->task_list); }
inline void __add_wait_queue_tail(wait_queue_head *q, wait_queue_entry *wait)
{
	list_add_tail(&wait->task_list, &q->task_list);
}
inline void __remove_wait_queue(wait_queue_head *, wait_queue_entry *wait) { list_del(&wait->task_list); }

/* Link (once) and set the current task's state, under one mask: no wake-up is lost. */
void prepare_to_wait(wait_queue_head *q, wait_queue_entry *wait, long state);
void prepare_to_wait_exclusive(wait_queue_head *q, wait_queue_entry *wait, long state);
/* Running again, and off the queue unless a wake function already took it off. */
void finish_wait(wait_queue_head *q, wait_queue_entry *wait);
/* An exclusive waiter that gives up passes on a wake-up it may have consumed. */
void abort_exclusive_wait(wait_queue_head *q, wait_queue_entry *wait, unsigned mode, void *key);

/*
 * mode: task states to wake (TASK_INTERRUPTIBLE 1, TASK_UNINTERRUPTIBLE 2,
 * TASK_NORMAL both); nr_exclusive: exclusive waiters to wake, 0 for all.
 */
void __wake_up(wait_queue_head *q, unsigned mode, int nr_exclusive, void *key);
/* Caller has masked interrupts for the queue. */
void __wake_up_locked(wait_queue_head *q, unsigned mode, int nr_exclusive);
void __wake_up_locked_key(wait_queue_head *q, unsigned mode, void *key);
/* A null q is ignored. Waking everybody is never a sync wake-up. */
void __wake_up_sync_key(wait_queue_head *q, unsigned mode, int nr_exclusive, void *key);
void __wake_up_sync(wait_queue_head *q, unsigned mode, int nr_exclusive);

constexpr unsigned WAKE_INTERRUPTIBLE = 1, WAKE_UNINTERRUPTIBLE = 2, WAKE_NORMAL = 3;
inline void wake_up(wait_queue_head *q) { __wake_up(q, WAKE_NORMAL, 1, nullptr); }
inline void wake_up_nr(wait_queue_head *q, int nr) { __wake_up(q, WAKE_NORMAL, nr, nullptr); }
inline void wake_up_all(wait_queue_head *q) { __wake_up(q, WAKE_NORMAL, 0, nullptr); }
inline void wake_up_interruptible(wait_queue_head *q) { __wake_up(q, WAKE_INTERRUPTIBLE, 1, nullptr); }
inline void wake_up_interruptible_all(wait_queue_head *q) { __wake_up(q, WAKE_INTERRUPTIBLE, 0, nullptr); }
inline void wake_up_interruptible_sync(wait_queue_head *q) { __wake_up_sync(q, WAKE_INTERRUPTIBLE, 1); }

/*
 * Caller has masked interrupts, the flags in *fl: waits interruptibly on q
 * until ready(obj, arg) holds, unmasked while asleep. 0, or -ERESTARTSYS
 * on a signal; masked again on return.
 */
int wait_event_locked_irq(wait_queue_head *q, unsigned long *fl, bool (*ready)(const void *obj, u64 arg),
			  const void *obj, u64 arg);

/* Bit waits. The caller of wake_up_bit has cleared the bit before. */
wait_queue_head *bit_waitqueue(void *word, int bit);
void __wake_up_bit(wait_queue_head *q, void *word, int bit);
void wake_up_bit(void *word, int bit);
/* action sleeps (schedule, io_schedule) and returns 0 or an error that ends the wait. */
using wait_bit_action_t = int (*)(void *word);
int __wait_on_bit(wait_queue_head *wq, wait_bit_entry *q, wait_bit_action_t action, unsigned mode);
int __wait_on_bit_lock(wait_queue_head *wq, wait_bit_entry *q, wait_bit_action_t action, unsigned mode);
int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_t action, unsigned mode);
int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_t action, unsigned mode);

/* Sleep-on: no protection against a wake-up before the entry is queued. */
void interruptible_sleep_on(wait_queue_head *q);
long interruptible_sleep_on_timeout(wait_queue_head *q, long timeout);
void sleep_on(wait_queue_head *q);
long sleep_on_timeout(wait_queue_head *q, long timeout);

/*
 * Sleeping for a number of jiffies; the caller has set its state.
 * Returns the jiffies left (0 when the time ran out);
 * MAX_SCHEDULE_TIMEOUT sleeps without a timer and returns itself.
 */
constexpr long MAX_SCHEDULE_TIMEOUT = 0x7fffffff;
long schedule_timeout(long timeout);
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
