/*
 * Priority-inheritance mutexes. One processor: the lock's internal
 * protection, the wait lists and the tasks' pi_waiters are covered by
 * masking interrupts. A chain walk holds a reference on the task it is at
 * and lets interrupts in between its steps.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/hrtimer.h>
#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <qarno/rtmutex.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <asm/atomic.h>
#include "sleep.h"

// Sleeping locks that raise their owner to the priority of the strongest waiter. The owner word
// holds the task pointer with the RT_MUTEX_HAS_WAITERS bit beside it; while the bit is clear, a
// single cmpxchg can take or release the lock. Otherwise a waiter joins the lock's wait_list by
// priority, and the top one also sits on the owner's pi_waiters, from which rt_mutex_getprio
// derives the owner's priority. If that owner is itself blocked, the chain walk passes the change
// on to the next lock. Unlocking leaves the lock without an owner and wakes the top waiter, which
// then takes it itself.
int max_lock_depth = 1024;

namespace {

bool rt_mutex_has_waiters(rt_mutex *lock) { return !plist_head_empty(&lock->wait_list); }

rt_mutex_waiter *rt_mutex_top_waiter(rt_mutex *lock)
{
	return plist_first_entry(&lock->wait_list, rt_mutex_waiter, list_entry);
}

bool task_has_pi_waiters(task_struct *p) { return !plist_head_empty(&p->pi_waiters); }

rt_mutex_waiter *task_top_pi_waiter(task_struct *p)
{
	return plist_first_entry(&p->pi_waiters, rt_mutex_waiter, pi_list_entry);
}

// The bit mirrors the wait list: while it is set, the fast unlock, which expects the bare task
// pointer, fails.
void rt_mutex_set_owner(rt_mutex *lock, task_struct *owner)
{
	unsigned long val = reinterpret_cast<unsigned long>(owner);
	if (rt_mutex_has_waiters(lock))
		val |= RT_MUTEX_HAS_WAITERS;
	lock->owner = val;
}

// try_to_take_rt_mutex sets the bit even when nobody waits; this clears it so that the fast paths
// work again.
void fixup_rt_mutex_waiters(rt_mutex *lock)
{
	if (!rt_mutex_has_waiters(lock))
		lock->owner &= ~RT_MUTEX_HAS_WAITERS;
}

/* From here on neither fast path can change the word under us. */
void mark_rt_mutex_waiters(rt_mutex *lock)
{
	unsigned long owner = lock->owner, old;
	while ((old = cmpxchg(&lock->owner, owner, owner | RT_MUTEX_HAS_WAITERS)) != owner)
		owner = old;
}

bool fast_cmpxchg(rt_mutex *lock, task_struct *from, task_struct *to)
{
	unsigned long f = reinterpret_cast<unsigned long>(from), t = reinterpret_cast<unsigned long>(to);
	return cmpxchg(&lock->owner, f, t) == f;
}

void adjust_prio(task_struct *task)
{
	int prio = rt_mutex_getprio(task);
	if (task->prio != prio)
		rt_mutex_setprio(task, prio);
}

/* The top waiter's entry goes on the owner's pi_waiters at the priority it is queued with. */
void enqueue_pi(task_struct *owner, rt_mutex_waiter *w)
{
	w->pi_list_entry.prio = w->list_entry.prio;
	plist_add(&w->pi_list_entry, &owner->pi_waiters);
}

enum walk_step { WALK_ON, WALK_STOP };

/* One step of the chain walk at *task; WALK_STOP with *ret set ends it. */
walk_step chain_step(task_struct **task, int deadlock_detect, rt_mutex *orig_lock, rt_mutex_waiter *orig_waiter,
		     task_struct *top_task, rt_mutex_waiter **top_waiter, int *ret)
{
	guard<irqsave> g;
	task_struct *t = *task;
	rt_mutex_waiter *waiter = t->pi_blocked_on;
	*ret = 0;
	// The chain ends at a task that is not blocked, or when orig_lock has lost its owner and there
	// is nobody left to boost through it.
	if (!waiter || (orig_waiter && !rt_mutex_owner(orig_lock)))
		return WALK_STOP;
	// Interrupts were let in since the last step. If the waiter carried over is no longer the
	// strongest on t, another change has overtaken this walk.
	if (*top_waiter && (!task_has_pi_waiters(t) || *top_waiter != task_top_pi_waiter(t)))
		return WALK_STOP;
	// The entry is already queued at t's priority, so nothing further along changes; deadlock
	// detection walks on regardless.
	if (!deadlock_detect && waiter->list_entry.prio == t->prio)
		return WALK_STOP;
	rt_mutex *lock = waiter->lock;
	// Back at the starting lock or task, so the chain is a cycle. It ends the walk either way, but
	// is an error only with deadlock_detect.
	if (lock == orig_lock || rt_mutex_owner(lock) == top_task) {
		*ret = deadlock_detect ? -EDEADLK : 0;
		return WALK_STOP;
	}
	rt_mutex_waiter *prev_top = rt_mutex_top_waiter(lock);
	// The list is sorted by prio, so the entry must be off it while prio changes.
	plist_del(&waiter->list_entry, &lock->wait_list);
	waiter->list_entry.prio = t->prio;
	plist_add(&waiter->list_entry, &lock->wait_list);
	if (!rt_mutex_owner(lock)) {
		if (rt_mutex_top_waiter(lock) != prev_top)
			wake_up_process(rt_mutex_top_waiter(lock)->task);
		return WALK_STOP;
	}
	put_task_struct(t);
	t = *task = rt_mutex_owner(lock);
	get_task_struct(t);
	// Boost: waiter replaces prev_top on the owner's pi_waiters. If they are the same entry, it is
	// queued again at its new priority.
	if (waiter == rt_mutex_top_waiter(lock)) {
		plist_del(&prev_top->pi_list_entry, &t->pi_waiters);
		enqueue_pi(t, waiter);
		adjust_prio(t);
	} else if (prev_top == waiter) {
		/* Deboost: the walk carries on with the waiter that took its place. */
		plist_del(&waiter->pi_list_entry, &t->pi_waiters);
		waiter = rt_mutex_top_waiter(lock);
		enqueue_pi(t, waiter);
		adjust_prio(t);
	}
	*top_waiter = rt_mutex_top_waiter(lock);
	if (!deadlock_detect && waiter != *top_waiter)
		return WALK_STOP;
	return WALK_ON;
}

/* Carries a priority change along the chain of owners from task, whose reference it takes over. */
int rt_mutex_adjust_prio_chain(task_struct *task, int deadlock_detect, rt_mutex *orig_lock,
			       rt_mutex_waiter *orig_waiter, task_struct *top_task)
{
	/* Told once per limit, the first one too: a limit of 0 is no "unchanged" mark. */
	static bool told;
	static int prev_max;
	rt_mutex_waiter *top_waiter = orig_waiter;
	int depth = 0, ret = 0;
	for (;;) {
		// A cycle may close without touching orig_lock or top_task, and then this limit ends the
		// walk.
		if (++depth > max_lock_depth) {
			if (!told || prev_max != max_lock_depth) {
				told = true;
				prev_max = max_lock_depth;
				printk(KERN_WARNING "Maximum lock depth %d reached task: %s (%d)\n", max_lock_depth,
				       top_task->comm, task_pid_nr(top_task));
			}
			put_task_struct(task);
			return deadlock_detect ? -EDEADLK : 0;
		}
		if (chain_step(&task, deadlock_detect, orig_lock, orig_waiter, top_task, &top_waiter, &ret) == WALK_STOP)
			break;
	}
	put_task_struct(task);
	return ret;
}

int try_to_take_rt_mutex(rt_mutex *lock, task_struct *task, rt_mutex_waiter *waiter)
{
	guard<irqsave> g;
	mark_rt_mutex_waiters(lock);
	if (rt_mutex_owner(lock))
		return 0;
	// Lower numbers are stronger: against a top waiter at 60, a newcomer at 50 takes the lock and
	// one at 60 does not. The top waiter itself passes.
	if (rt_mutex_has_waiters(lock) && task->prio >= rt_mutex_top_waiter(lock)->list_entry.prio &&
	    (!waiter || waiter != rt_mutex_top_waiter(lock)))
		return 0;
	if (waiter) {
		plist_del(&waiter->list_entry, &lock->wait_list);
		task->pi_blocked_on = nullptr;
	}
	if (rt_mutex_has_waiters(lock))
		enqueue_pi(task, rt_mutex_top_waiter(lock));
	rt_mutex_set_owner(lock, task);
	return 1;
}

// Queues waiter and boosts the owner, but does not sleep. task need not be the current one. After
// an error waiter is still queued, and the caller must remove it.
int task_blocks_on_rt_mutex(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *task, int detect_deadlock)
{
	task_struct *owner = rt_mutex_owner(lock);
	{
		guard<irqsave> g;
		adjust_prio(task);
		waiter->task = task;
		waiter->lock = lock;
		plist_node_init(&waiter->list_entry, task->prio);
		plist_node_init(&waiter->pi_list_entry, task->prio);
		rt_mutex_waiter *top = rt_mutex_has_waiters(lock) ? rt_mutex_top_waiter(lock) : waiter;
		plist_add(&waiter->list_entry, &lock->wait_list);
		task->pi_blocked_on = waiter;
		if (!owner)
			return 0;
		bool walk = detect_deadlock;
		if (waiter == rt_mutex_top_waiter(lock)) {
			if (top != waiter)
				plist_del(&top->pi_list_entry, &owner->pi_waiters);
			plist_add(&waiter->pi_list_entry, &owner->pi_waiters);
			adjust_prio(owner);
			walk = owner->pi_blocked_on != nullptr;
		}
		if (!walk)
			return 0;
		get_task_struct(owner);
	}
	return rt_mutex_adjust_prio_chain(owner, detect_deadlock, lock, waiter, task);
}

/* Takes waiter off the lock; its task is the one that blocked with it. */
void remove_waiter(rt_mutex *lock, rt_mutex_waiter *waiter)
{
	task_struct *owner = rt_mutex_owner(lock);
	{
		guard<irqsave> g;
		bool first = waiter == rt_mutex_top_waiter(lock);
		plist_del(&waiter->list_entry, &lock->wait_list);
		waiter->task->pi_blocked_on = nullptr;
		// Only the top waiter lends the owner its priority, so any other can leave without further
		// work.
		if (!owner || !first)
			return;
		plist_del(&waiter->pi_list_entry, &owner->pi_waiters);
		if (rt_mutex_has_waiters(lock))
			enqueue_pi(owner, rt_mutex_top_waiter(lock));
		adjust_prio(owner);
		if (!plist_node_empty(&waiter->pi_list_entry))
			warn_slowpath_null(WARN_SITE("kernel/rtmutex"), 527);
		if (!owner->pi_blocked_on)
			return;
		get_task_struct(owner);
	}
	rt_mutex_adjust_prio_chain(owner, 0, lock, nullptr, get_current());
}

/* The wait loop: 0 once the lock is taken with waiter, or -EINTR/-ETIMEDOUT for an interruptible state. */
int __rt_mutex_slowlock(rt_mutex *lock, long state, hrtimer_sleeper *timeout, rt_mutex_waiter *waiter)
{
	task_struct *me = get_current();
	for (;;) {
		if (try_to_take_rt_mutex(lock, me, waiter))
			return 0;
		if (state == TASK_INTERRUPTIBLE) {
			if (timeout && !timeout->task)
				return -ETIMEDOUT;
			if (signal_pending(me))
				return -EINTR;
		}
		schedule();
		// Set again before the next attempt, so that a wake-up between the attempt and schedule()
		// is not lost.
		set_current_state(state);
	}
}

int rt_mutex_slowlock(rt_mutex *lock, long state, hrtimer_sleeper *timeout, int detect_deadlock)
{
	// Lives on this stack, so it must be off the lists on return: try_to_take_rt_mutex takes it
	// off on success, remove_waiter on failure.
	rt_mutex_waiter waiter = {};
	if (try_to_take_rt_mutex(lock, get_current(), nullptr))
		return 0;
	set_current_state(state);
	if (timeout)
		start_sleeper(timeout);
	int ret = task_blocks_on_rt_mutex(lock, &waiter, get_current(), detect_deadlock);
	if (!ret)
		ret = __rt_mutex_slowlock(lock, state, timeout, &waiter);
	set_current_state(TASK_RUNNING);
	if (ret)
		remove_waiter(lock, &waiter);
	fixup_rt_mutex_waiters(lock);
	if (timeout)
		hrtimer_cancel(&timeout->timer);
	return ret;
}

/* The top waiter is woken and takes the lock in its own loop, unless a stronger task gets there first. */
void rt_mutex_slowunlock(rt_mutex *lock)
{
	guard<irqsave> g;
	if (!rt_mutex_has_waiters(lock)) {
		lock->owner = 0;
		return;
	}
	task_struct *me = get_current();
	rt_mutex_waiter *waiter = rt_mutex_top_waiter(lock);
	plist_del(&waiter->pi_list_entry, &me->pi_waiters);
	// No owner, but the bit stays: a fast lock, which expects 0, fails and has to compare
	// priorities in try_to_take_rt_mutex.
	lock->owner = RT_MUTEX_HAS_WAITERS;
	wake_up_process(waiter->task);
	adjust_prio(me);
}

} // namespace

// The smaller number wins: normal_prio 120 with a top waiter at 50 gives 50, with one at 130 it
// stays 120.
int rt_mutex_getprio(task_struct *task)
{
	if (!task_has_pi_waiters(task))
		return task->normal_prio;
	int top = task_top_pi_waiter(task)->pi_list_entry.prio;
	return top < task->normal_prio ? top : task->normal_prio;
}

// Starts the walk at a blocked task whose priority no longer matches its queue entry. The walk
// drops the reference taken here.
void rt_mutex_adjust_pi(task_struct *task)
{
	{
		guard<irqsave> g;
		rt_mutex_waiter *waiter = task->pi_blocked_on;
		if (!waiter || waiter->list_entry.prio == task->prio)
			return;
		get_task_struct(task);
	}
	rt_mutex_adjust_prio_chain(task, 0, nullptr, nullptr, task);
}

void __rt_mutex_init(rt_mutex *lock, const char *)
{
	plist_head_init(&lock->wait_list);
	lock->owner = 0;
}

void rt_mutex_destroy(rt_mutex *lock)
{
	if (rt_mutex_is_locked(lock))
		warn_slowpath_null(WARN_SITE("kernel/rtmutex"), 873);
}

void rt_mutex_lock(rt_mutex *lock)
{
	if (!fast_cmpxchg(lock, nullptr, get_current()))
		rt_mutex_slowlock(lock, TASK_UNINTERRUPTIBLE, nullptr, 0);
}

int rt_mutex_lock_interruptible(rt_mutex *lock, int detect_deadlock)
{
	return rt_mutex_timed_lock(lock, nullptr, detect_deadlock);
}

int rt_mutex_timed_lock(rt_mutex *lock, hrtimer_sleeper *timeout, int detect_deadlock)
{
	if (!detect_deadlock && fast_cmpxchg(lock, nullptr, get_current()))
		return 0;
	return rt_mutex_slowlock(lock, TASK_INTERRUPTIBLE, timeout, detect_deadlock);
}

int rt_mutex_trylock(rt_mutex *lock)
{
	task_struct *me = get_current();
	if (fast_cmpxchg(lock, nullptr, me))
		return 1;
	if (rt_mutex_owner(lock) == me)
		return 0;
	int ret = try_to_take_rt_mutex(lock, me, nullptr);
	guard<irqsave> g;
	fixup_rt_mutex_waiters(lock);
	return ret;
}

void rt_mutex_unlock(rt_mutex *lock)
{
	if (!fast_cmpxchg(lock, get_current(), nullptr))
		rt_mutex_slowunlock(lock);
}

// The owner word is written without cmpxchg, so nobody else may be using the lock yet.
void rt_mutex_init_proxy_locked(rt_mutex *lock, task_struct *proxy_owner)
{
	__rt_mutex_init(lock, nullptr);
	rt_mutex_set_owner(lock, proxy_owner);
}

void rt_mutex_proxy_unlock(rt_mutex *lock, task_struct *)
{
	// Keeps the waiters bit and wakes nobody.
	lock->owner &= RT_MUTEX_HAS_WAITERS;
}

// Queues task on its behalf: 1 means the lock was taken at once, 0 that waiter is queued, and an
// error that it was removed. waiter must stay valid until rt_mutex_finish_proxy_lock has returned.
int rt_mutex_start_proxy_lock(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *task, int detect_deadlock)
{
	if (try_to_take_rt_mutex(lock, task, nullptr))
		return 1;
	int ret = task_blocks_on_rt_mutex(lock, waiter, task, detect_deadlock);
	/* The owner left while the walk ran: the waiter stays queued and takes it. */
	if (ret && !rt_mutex_owner(lock))
		ret = 0;
	if (ret)
		remove_waiter(lock, waiter);
	return ret;
}

// Run by the task that was queued, since the loop takes the lock for the current task. On failure
// waiter is taken off the lock.
int rt_mutex_finish_proxy_lock(rt_mutex *lock, hrtimer_sleeper *to, rt_mutex_waiter *waiter, int)
{
	set_current_state(TASK_INTERRUPTIBLE);
	int ret = __rt_mutex_slowlock(lock, TASK_INTERRUPTIBLE, to, waiter);
	set_current_state(TASK_RUNNING);
	if (ret)
		remove_waiter(lock, waiter);
	guard<irqsave> g;
	fixup_rt_mutex_waiters(lock);
	return ret;
}

// Only a hint: a stronger task may still take the lock first.
task_struct *rt_mutex_next_owner(rt_mutex *lock)
{
	return rt_mutex_has_waiters(lock) ? rt_mutex_top_waiter(lock)->task : nullptr;
}
