/*
 * Wait queues, the wake walk, the standard wake functions, bit waits,
 * sleep-on and sleeping for a number of jiffies. The queue lock is the
 * masking of interrupts (one processor, kernel code not preempted).
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/timer.h>
#include <qarno/wait.h>
#include "sleep.h"

// Puts tasks to sleep on queues and wakes them through a wake function held in their queue entry.
// A sleeper waiting for a condition queues its entry and sets its state before testing, so a wake
// that lands between the test and schedule makes it runnable again instead of being lost. An entry
// its wake function has unlinked shows the cleanup code that the wake was received. Bit waits pass
// a key along with the wake, because unrelated bits can share a queue, and timed sleeps add an
// on-stack timer that wakes the task.
void __init_waitqueue_head(wait_queue_head *q, const char *, lock_class_key *) { INIT_LIST_HEAD(&q->task_list); }

void add_wait_queue(wait_queue_head *q, wait_queue_entry *wait)
{
	guard<irqsave> g;
	wait->flags &= ~WQ_FLAG_EXCLUSIVE;
	__add_wait_queue(q, wait);
}

// Exclusive entries go to the tail and plain ones to the head; the wake walk relies on that order.
void add_wait_queue_exclusive(wait_queue_head *q, wait_queue_entry *wait)
{
	guard<irqsave> g;
	wait->flags |= WQ_FLAG_EXCLUSIVE;
	__add_wait_queue_tail(q, wait);
}

void remove_wait_queue(wait_queue_head *q, wait_queue_entry *wait)
{
	guard<irqsave> g;
	__remove_wait_queue(q, wait);
}

void prepare_to_wait(wait_queue_head *q, wait_queue_entry *wait, long state)
{
	guard<irqsave> g;
	wait->flags &= ~WQ_FLAG_EXCLUSIVE;
	// Wait loops call this on every pass. An entry still queued must not be added twice, while one
	// that a wake unlinked has to be queued again.
	if (list_empty(&wait->task_list))
		__add_wait_queue(q, wait);
	set_current_state(state);
}

void prepare_to_wait_exclusive(wait_queue_head *q, wait_queue_entry *wait, long state)
{
	guard<irqsave> g;
	wait->flags |= WQ_FLAG_EXCLUSIVE;
	if (list_empty(&wait->task_list))
		__add_wait_queue_tail(q, wait);
	set_current_state(state);
}

// Unlinked means pointing to itself in both directions, the state list_del_init leaves behind.
static bool entry_linked(const wait_queue_entry *wait)
{
	return wait->task_list.next != &wait->task_list || wait->task_list.prev != &wait->task_list;
}

// Called with interrupts masked and returns masked; *fl holds the caller's saved state and is
// rewritten after each sleep. The condition is tested before the signal, so a ready object gives 0
// even with a signal pending, and -ERESTARTSYS means it was not ready.
int wait_event_locked_irq(wait_queue_head *q, unsigned long *fl, bool (*ready)(const void *obj, u64 arg),
			  const void *obj, u64 arg)
{
	task_struct *me = get_current();
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, me);
	__add_wait_queue(q, &wait);
	int res = 0;
	for (;;) {
		me->state = TASK_INTERRUPTIBLE;
		if (ready(obj, arg))
			break;
		if (signal_pending(me)) {
			res = -ERESTARTSYS;
			break;
		}
		local_irq_restore(*fl);
		schedule();
		*fl = local_irq_save();
	}
	__remove_wait_queue(q, &wait);
	// The loop can end without sleeping, with the state still set to interruptible.
	me->state = TASK_RUNNING;
	return res;
}

void finish_wait(wait_queue_head *, wait_queue_entry *wait)
{
	__set_current_state(TASK_RUNNING);
	/* A wake function that unlinked the entry left it pointing to itself: nothing to take. */
	if (entry_linked(wait)) {
		guard<irqsave> g;
		list_del_init(&wait->task_list);
	}
}

void abort_exclusive_wait(wait_queue_head *q, wait_queue_entry *wait, unsigned mode, void *key)
{
	__set_current_state(TASK_RUNNING);
	guard<irqsave> g;
	// The test and the hand-over share one mask, so no wake can arrive between them and be lost.
	if (entry_linked(wait))
		list_del_init(&wait->task_list);
	else if (waitqueue_active(q))
		/* Woken and so holding a wake-up meant for one exclusive waiter: pass it on. */
		__wake_up_locked_key(q, mode, key);
}

/*
 * Non-exclusive entries sit before the exclusive ones, so every
 * non-exclusive waiter is woken and at most nr_exclusive exclusive ones,
 * longest waiting first; 0 never reaches zero and wakes all.
 */
static void __wake_up_common(wait_queue_head *q, unsigned mode, int nr_exclusive, int wake_flags, void *key)
{
	wake_up_walk(q, mode, nr_exclusive, wake_flags, key);
}

void __wake_up(wait_queue_head *q, unsigned mode, int nr_exclusive, void *key)
{
	guard<irqsave> g;
	__wake_up_common(q, mode, nr_exclusive, 0, key);
}

// For callers that already have interrupts masked; it takes no mask of its own.
void __wake_up_locked(wait_queue_head *q, unsigned mode, int nr_exclusive)
{
	__wake_up_common(q, mode, nr_exclusive, 0, nullptr);
}

void __wake_up_locked_key(wait_queue_head *q, unsigned mode, void *key) { __wake_up_common(q, mode, 1, 0, key); }

void __wake_up_sync_key(wait_queue_head *q, unsigned mode, int nr_exclusive, void *key)
{
	if (!q)
		return;
	guard<irqsave> g;
	// A wake-all (nr_exclusive 0) drops the sync hint.
	__wake_up_common(q, mode, nr_exclusive, nr_exclusive ? WF_SYNC : 0, key);
}

void __wake_up_sync(wait_queue_head *q, unsigned mode, int nr_exclusive)
{
	__wake_up_sync_key(q, mode, nr_exclusive, nullptr);
}

int default_wake_function(wait_queue_entry *wait, unsigned mode, int wake_flags, void *)
{
	return try_to_wake_up(static_cast<task_struct *>(wait->private_), mode, wake_flags);
}

int autoremove_wake_function(wait_queue_entry *wait, unsigned mode, int wake_flags, void *key)
{
	int ret = default_wake_function(wait, mode, wake_flags, key);
	// Unlinked only if the task was really woken; otherwise the entry stays queued for a later
	// wake.
	if (ret)
		list_del_init(&wait->task_list);
	return ret;
}

static bool word_bit_set(const void *word, int bit)
{
	// Bits are numbered across consecutive 32-bit words: bit 37 is bit 5 of word 1.
	const u32 *w = static_cast<const u32 *>(word) + (bit >> 5);
	return *w & (1u << (bit & 31));
}

// Refuses the wake, leaving the entry queued, when there is no key, when the key names another
// word or bit sharing this queue, or when the bit is set again and the sleeper would only go back
// to waiting.
int wake_bit_function(wait_queue_entry *wait, unsigned mode, int wake_flags, void *arg)
{
	wait_bit_entry *wb = container_of(wait, wait_bit_entry, wait);
	wait_bit_key *key = static_cast<wait_bit_key *>(arg);
	if (!key || wb->key.flags != key->flags || wb->key.bit_nr != key->bit_nr || word_bit_set(key->flags, key->bit_nr))
		return 0;
	return autoremove_wake_function(wait, mode, wake_flags, key);
}

/*
 * The bit-wait table. Each memory zone will own one (its size exponent set
 * by the memory manager); until zones exist one table of 2^8 heads serves
 * the one zone. Heads start zeroed and are made empty lists on first use.
 */
constexpr unsigned BIT_WAIT_TABLE_BITS = 8;
static constinit wait_queue_head bit_wait_table[1u << BIT_WAIT_TABLE_BITS];
static constinit bool bit_wait_table_ready;

wait_queue_head *bit_waitqueue(void *word, int bit)
{
	if (unlikely(!bit_wait_table_ready)) {
		guard<irqsave> g;
		for (wait_queue_head &h : bit_wait_table)
			INIT_LIST_HEAD(&h.task_list);
		// Set last and under the mask, so an interrupt handler cannot see the flag while heads are
		// still zeroed.
		bit_wait_table_ready = true;
	}
	u32 val = (reinterpret_cast<unsigned long>(word) << 5) | static_cast<u32>(bit);
	// The top 8 bits of the product pick one of 256 heads. Different bits may land on the same
	// head; wake_bit_function sorts them out by key.
	return &bit_wait_table[(val * 0x9e370001u) >> (32 - BIT_WAIT_TABLE_BITS)];
}

// The bit must be cleared before this call, since wake_bit_function ignores a wake while it is
// set. Plain waiters are all candidates, but only one exclusive waiter is woken, as just one can
// take the bit.
void __wake_up_bit(wait_queue_head *q, void *word, int bit)
{
	wait_bit_key key = { word, bit };
	if (waitqueue_active(q))
		__wake_up(q, WAKE_NORMAL, 1, &key);
}

void wake_up_bit(void *word, int bit) { __wake_up_bit(bit_waitqueue(word, bit), word, bit); }

// The action does the sleeping and is not called if the bit is already clear. A nonzero result
// ends the wait and is returned even if the bit was cleared meanwhile.
int __sched __wait_on_bit(wait_queue_head *wq, wait_bit_entry *q, wait_bit_action_t action, unsigned mode)
{
	int ret = 0;
	do {
		prepare_to_wait(wq, &q->wait, mode);
		if (word_bit_set(q->key.flags, q->key.bit_nr))
			ret = action(q->key.flags);
	} while (word_bit_set(q->key.flags, q->key.bit_nr) && !ret);
	finish_wait(wq, &q->wait);
	return ret;
}

/* The processor's atomic form (load-linked/store-conditional or masked interrupts). */
static bool test_and_set_word_bit(void *word, int bit)
{
	return test_and_set_bit(bit & 31, static_cast<unsigned long *>(word) + (bit >> 5));
}

// Returns 0 with the bit set on behalf of the caller. The old value decides the loop: if another
// task took the bit first, this one queues again. A failing action leaves through
// abort_exclusive_wait, so a wake already received goes to another waiter.
int __sched __wait_on_bit_lock(wait_queue_head *wq, wait_bit_entry *q, wait_bit_action_t action, unsigned mode)
{
	do {
		prepare_to_wait_exclusive(wq, &q->wait, mode);
		if (word_bit_set(q->key.flags, q->key.bit_nr)) {
			int ret = action(q->key.flags);
			if (ret) {
				abort_exclusive_wait(wq, &q->wait, mode, &q->key);
				return ret;
			}
		}
	} while (test_and_set_word_bit(q->key.flags, q->key.bit_nr));
	finish_wait(wq, &q->wait);
	return 0;
}

int __sched out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_t action, unsigned mode)
{
	DEFINE_WAIT_BIT(wait, word, bit);
	return __wait_on_bit(bit_waitqueue(word, bit), &wait, action, mode);
}

int __sched out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_t action, unsigned mode)
{
	DEFINE_WAIT_BIT(wait, word, bit);
	return __wait_on_bit_lock(bit_waitqueue(word, bit), &wait, action, mode);
}

/* The timed sleep: out of line, so that the untimed one (every completion wait) needs no frame of its size. */
static __attribute__((noinline)) long __sched schedule_timeout_timed(long timeout)
{
	if (timeout < 0) {
		printk(KERN_ERR "schedule_timeout: wrong timeout value %lx\n", timeout);
		dump_stack();
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	unsigned long expire = jiffies + timeout;
	timer_list timer;
	setup_timer_on_stack(&timer, process_timeout, reinterpret_cast<unsigned long>(get_current()));
	mod_timer(&timer, expire);
	schedule();
	// An early wake leaves the timer pending, and it lives in this stack frame, so it must be off
	// the wheel before returning.
	del_timer(&timer);
	destroy_timer_on_stack(&timer);
	// The signed difference survives a wrap of jiffies. It can be negative because mod_timer
	// applies slack: armed at jiffy 5000 for 1000, the expiry 6000 moves to 6002, leaving -2,
	// reported as 0.
	long left = static_cast<long>(expire - jiffies);
	return left < 0 ? 0 : left;
}

// The caller sets the task state first; a task still marked running would not sleep.
// MAX_SCHEDULE_TIMEOUT arms no timer and comes back unchanged, so it cannot be mistaken for an
// expired sleep.
long __sched schedule_timeout(long timeout)
{
	if (timeout != MAX_SCHEDULE_TIMEOUT)
		return schedule_timeout_timed(timeout);
	schedule();
	return MAX_SCHEDULE_TIMEOUT;
}

long __sched schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

static long __sched sleep_on_common(wait_queue_head *q, long state, long timeout)
{
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, get_current());
	__set_current_state(state);
	guard<irqsave> g;
	__add_wait_queue(q, &wait);
	/* The switch unmasks interrupts for the time asleep. */
	timeout = schedule_timeout(timeout);
	// Unlinking needs the mask again after the sleep; the guard then restores the state the caller
	// had.
	local_irq_disable();
	__remove_wait_queue(q, &wait);
	return timeout;
}

void __sched interruptible_sleep_on(wait_queue_head *q) { sleep_on_common(q, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }

long __sched interruptible_sleep_on_timeout(wait_queue_head *q, long timeout)
{
	return sleep_on_common(q, TASK_INTERRUPTIBLE, timeout);
}

void __sched sleep_on(wait_queue_head *q) { sleep_on_common(q, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }

long __sched sleep_on_timeout(wait_queue_head *q, long timeout) { return sleep_on_common(q, TASK_UNINTERRUPTIBLE, timeout); }
