/*
 * Mutexes: one owner, an uncontended lock and unlock of one atomic step
 * each. count: 1 free, 0 held, negative held with possible waiters. No
 * owner is recorded. A woken waiter competes again for the lock, so a
 * task that calls mutex_lock meanwhile may take it first.
 *
 * Locks: [a] atomic (load-linked/store-conditional or masked interrupts),
 * [Q] interrupt masking (the wait lock has no storage). Task context only.
 */
#pragma once

#include <qarno/list.h>

struct lock_class_key;

struct mutex {
	int count;           /* [a] */
	list_head wait_list; /* [Q] mutex_waiter, arrival order */
};
static_assert(sizeof(mutex) == 12 && __builtin_offsetof(mutex, wait_list) == 4);

#define __MUTEX_INITIALIZER(name) { 1, LIST_HEAD_INIT((name).wait_list) }
#define DEFINE_MUTEX(name) mutex name = __MUTEX_INITIALIZER(name)

/* Name and key are lock-validation data, ignored. */
void __mutex_init(mutex *lock, const char *name, lock_class_key *key);
inline void mutex_init(mutex *lock) { __mutex_init(lock, "lock", nullptr); }
inline bool mutex_is_locked(const mutex *lock) { return __atomic_load_n(&lock->count, __ATOMIC_RELAXED) != 1; }

void mutex_lock(mutex *lock);
/* 0, or -EINTR (-4) when a signal (SIGKILL for killable) arrived while sleeping. */
int mutex_lock_interruptible(mutex *lock);
int mutex_lock_killable(mutex *lock);
/* 1 when the lock was free and is now held, else 0; never sleeps. */
int mutex_trylock(mutex *lock);
void mutex_unlock(mutex *lock);

/* 1 with lock held if the counter dropped to 0, else 0 (lock not held). */
int atomic_dec_and_mutex_lock(int *cnt, mutex *lock);

/* guard<mutex_held> g(&lock): the scope holds lock. */
struct mutex_held {
	using object = mutex;
	using state = int;
	static int lock(mutex *m)
	{
		mutex_lock(m);
		return 0;
	}
	static void unlock(mutex *m, int) { mutex_unlock(m); }
};
