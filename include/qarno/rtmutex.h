/*
 * Priority-inheritance mutexes: the owner runs at the priority of the
 * strongest task waiting for it, directly or through a chain of owners
 * that wait on other such locks. owner holds the task pointer; bit 0 says
 * waiters are queued and sends both fast paths to the slow ones.
 */
#pragma once

#include <qarno/plist.h>

struct task_struct;
struct hrtimer_sleeper;

struct rt_mutex {
	plist_head wait_list;
	unsigned long owner;
};

/* Lives on the waiting task's stack. */
struct rt_mutex_waiter {
	plist_node list_entry;    /* on the lock's wait_list */
	plist_node pi_list_entry; /* on the owner's pi_waiters while this is the lock's top waiter */
	task_struct *task;
	rt_mutex *lock;
};

constexpr unsigned long RT_MUTEX_HAS_WAITERS = 1, RT_MUTEX_OWNER_MASKALL = 3;

inline task_struct *rt_mutex_owner(const rt_mutex *lock)
{
	return reinterpret_cast<task_struct *>(lock->owner & ~RT_MUTEX_OWNER_MASKALL);
}
inline bool rt_mutex_is_locked(const rt_mutex *lock) { return rt_mutex_owner(lock) != nullptr; }

extern int max_lock_depth;

void __rt_mutex_init(rt_mutex *lock, const char *name);
void rt_mutex_destroy(rt_mutex *lock);
void rt_mutex_lock(rt_mutex *lock);
int rt_mutex_lock_interruptible(rt_mutex *lock, int detect_deadlock);
int rt_mutex_timed_lock(rt_mutex *lock, hrtimer_sleeper *timeout, int detect_deadlock);
int rt_mutex_trylock(rt_mutex *lock);
void rt_mutex_unlock(rt_mutex *lock);

void rt_mutex_init_proxy_locked(rt_mutex *lock, task_struct *proxy_owner);
void rt_mutex_proxy_unlock(rt_mutex *lock, task_struct *proxy_owner);
int rt_mutex_start_proxy_lock(rt_mutex *lock, rt_mutex_waiter *waiter, task_struct *task, int detect_deadlock);
int rt_mutex_finish_proxy_lock(rt_mutex *lock, hrtimer_sleeper *to, rt_mutex_waiter *waiter, int detect_deadlock);
task_struct *rt_mutex_next_owner(rt_mutex *lock);
