/*
 * Read-write semaphores: many readers or one writer. The queue is first in,
 * first out; readers are granted in batches up to the first queued writer,
 * writers one at a time; a writer may take a free semaphore ahead of
 * waiters (lock stealing); a reader queues whenever the queue is not empty.
 *
 * Locks: [Q] interrupt masking (the internal lock has no storage). The
 * sleeping acquisitions are for tasks only.
 */
#pragma once

#include <qarno/list.h>

struct lock_class_key;
struct task_struct;

struct rwsem {
	int activity;        /* [Q] 0 free, n > 0 n readers, -1 one writer */
	list_head wait_list; /* [Q] rwsem_waiter, arrival order */
};
static_assert(sizeof(rwsem) == 12 && __builtin_offsetof(rwsem, wait_list) == 4);
using rw_semaphore = rwsem;

constexpr unsigned RWSEM_WAITING_FOR_READ = 1, RWSEM_WAITING_FOR_WRITE = 2;

/* On the sleeper's stack. */
struct rwsem_waiter {
	list_head list;
	task_struct *task; /* a reader's waker clears it to grant the lock */
	unsigned flags;    /* RWSEM_WAITING_FOR_* */
};
static_assert(sizeof(rwsem_waiter) == 16 && __builtin_offsetof(rwsem_waiter, task) == 8);

#define __RWSEM_INITIALIZER(name) { 0, LIST_HEAD_INIT((name).wait_list) }
#define DECLARE_RWSEM(name) rwsem name = __RWSEM_INITIALIZER(name)

/* Name and key are lock-validation data, ignored. */
void __init_rwsem(rwsem *sem, const char *name, lock_class_key *key);
inline void init_rwsem(rwsem *sem) { __init_rwsem(sem, "sem", nullptr); }

/* Never sleep; 1 on success, 0 if contended. */
int __down_read_trylock(rwsem *sem);
int __down_write_trylock(rwsem *sem);
void __up_read(rwsem *sem);
void __up_write(rwsem *sem);
void __downgrade_write(rwsem *sem);
int rwsem_is_locked(rwsem *sem);

/* Sleep uninterruptibly (nesting class unused). */
void __down_read(rwsem *sem);
void __down_write_nested(rwsem *sem, int subclass);
inline void __down_write(rwsem *sem) { __down_write_nested(sem, 0); }

inline void down_read(rwsem *sem) { __down_read(sem); }
inline void down_write(rwsem *sem) { __down_write(sem); }
inline int down_read_trylock(rwsem *sem) { return __down_read_trylock(sem); }
inline int down_write_trylock(rwsem *sem) { return __down_write_trylock(sem); }
inline void up_read(rwsem *sem) { __up_read(sem); }
inline void up_write(rwsem *sem) { __up_write(sem); }
inline void downgrade_write(rwsem *sem) { __downgrade_write(sem); }

/*
 * Drops one reference; 1 with lock held when that was the last one,
 * else 0 with the lock not held. The plain spin lock takes no storage.
 */
struct spinlock;
int _atomic_dec_and_lock(int *counter, spinlock *lock);
