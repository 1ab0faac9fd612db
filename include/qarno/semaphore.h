/*
 * Counting semaphores. up hands a unit straight to the longest waiting
 * sleeper (the count stays 0 while anyone waits), so a newcomer cannot
 * take it first.
 *
 * Locks: [Q] interrupt masking (up and down_trylock may be called from
 * interrupts; the sleeping forms only from tasks).
 */
#pragma once

#include <qarno/list.h>

struct semaphore {
	unsigned int count;  /* [Q] free units */
	list_head wait_list; /* [Q] semaphore_waiter, arrival order */
};
static_assert(sizeof(semaphore) == 12 && __builtin_offsetof(semaphore, wait_list) == 4);

#define __SEMAPHORE_INITIALIZER(name, n) { (n), LIST_HEAD_INIT((name).wait_list) }
#define DEFINE_SEMAPHORE(name) semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

inline void sema_init(semaphore *sem, int val)
{
	sem->count = val;
	INIT_LIST_HEAD(&sem->wait_list);
}

void down(semaphore *sem);
/* 0, or -EINTR (-4) when a signal (SIGKILL for killable) ended the wait. */
int down_interruptible(semaphore *sem);
int down_killable(semaphore *sem);
/* 0, or -ETIME (-62) when the time ran out; 0 or less fails at once without a free unit. */
int down_timeout(semaphore *sem, long jiffies);
/* 0 if a unit was taken, 1 if none was free (inverted sense); never sleeps. */
int down_trylock(semaphore *sem);
void up(semaphore *sem);
