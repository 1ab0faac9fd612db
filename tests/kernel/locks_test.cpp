/*
 * Semaphores and mutexes on their paths that do not sleep: semaphore
 * units, the mutex count and the decrement-and-lock helper.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mutex.h>
#include <qarno/sched.h>
#include <qarno/semaphore.h>
#include <qarno/rwsem.h>
#include <qarno/rtmutex.h>
#include "tests/ktest/exported.h"

KTEST(kernel_semaphore, units_without_waiters)
{
	semaphore sem;
	sema_init(&sem, 2);
	KT_EXPECT_EQ(down_trylock(&sem), 0);
	KT_EXPECT_EQ(sem.count, 1u);
	down(&sem);
	KT_EXPECT_EQ(sem.count, 0u);
	/* Inverted sense: 1 means nothing was taken. */
	KT_EXPECT_EQ(down_trylock(&sem), 1);
	KT_EXPECT_EQ(sem.count, 0u);
	/* No unit and no time to wait: fails at once, semaphore as it was. */
	static const long no_time[] = { 0, -5 };
	for (long t : no_time) {
		KT_EXPECT_EQ(down_timeout(&sem, t), -ETIME);
		KT_EXPECT_EQ(sem.count, 0u);
		KT_EXPECT_TRUE(list_empty(&sem.wait_list));
	}
	up(&sem);
	up(&sem);
	up(&sem);
	KT_EXPECT_EQ(sem.count, 3u);
	KT_EXPECT_EQ(down_interruptible(&sem), 0);
	KT_EXPECT_EQ(down_killable(&sem), 0);
	KT_EXPECT_EQ(down_timeout(&sem, 0), 0);
	KT_EXPECT_EQ(sem.count, 0u);
}

KTEST(kernel_mutex, count_on_the_paths_that_do_not_sleep)
{
	DEFINE_MUTEX(m);
	list_head *first = m.wait_list.next;
	mutex_lock(&m);
	KT_EXPECT_EQ(m.count, 0);
	KT_EXPECT_TRUE(mutex_is_locked(&m));
	mutex_unlock(&m);
	KT_EXPECT_EQ(m.count, 1);
	KT_EXPECT_EQ(m.wait_list.next, first);
	KT_EXPECT_EQ(mutex_lock_interruptible(&m), 0);
	KT_EXPECT_EQ(mutex_trylock(&m), 0);
	mutex_unlock(&m);
	KT_EXPECT_EQ(mutex_lock_killable(&m), 0);
	mutex_unlock(&m);
	KT_EXPECT_EQ(mutex_trylock(&m), 1);
	KT_EXPECT_EQ(m.count, 0);
	m.count = -1; /* held with waiters */
	KT_EXPECT_EQ(mutex_trylock(&m), 0);
	KT_EXPECT_EQ(m.count, -1);
	/* An unlock from -1 with nobody queued frees the lock all the same. */
	mutex_unlock(&m);
	KT_EXPECT_EQ(m.count, 1);
	__mutex_init(&m, "m", nullptr);
	KT_EXPECT_EQ(m.count, 1);
	KT_EXPECT_TRUE(list_empty(&m.wait_list));
}

KTEST(kernel_mutex, atomic_dec_and_mutex_lock_takes_the_mutex_only_for_the_last_reference)
{
	DEFINE_MUTEX(m);
	int cnt = 3;
	KT_EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), 0);
	KT_EXPECT_EQ(cnt, 2);
	KT_EXPECT_EQ(m.count, 1);
	cnt = 1;
	KT_EXPECT_EQ(atomic_dec_and_mutex_lock(&cnt, &m), 1);
	KT_EXPECT_EQ(cnt, 0);
	KT_EXPECT_EQ(m.count, 0);
	mutex_unlock(&m);
}

/* A driver's own locks: the inline calls reach these. */
KTEST(kernel_mutex, the_sleeping_locks_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(__mutex_init), OFFERED(mutex_lock), OFFERED(mutex_lock_interruptible),
		OFFERED(mutex_lock_killable), OFFERED(mutex_trylock), OFFERED(mutex_unlock),
		OFFERED(atomic_dec_and_mutex_lock), OFFERED(down), OFFERED(down_interruptible), OFFERED(down_killable),
		OFFERED(down_timeout), OFFERED(down_trylock), OFFERED(up), OFFERED(__init_rwsem), OFFERED(__down_read),
		OFFERED(__down_read_trylock), OFFERED(__down_write_nested), OFFERED(__down_write_trylock),
		OFFERED(__up_read), OFFERED(__up_write), OFFERED(__downgrade_write), OFFERED(rwsem_is_locked),
		OFFERED(__rt_mutex_init), OFFERED(rt_mutex_destroy), OFFERED(rt_mutex_lock),
		OFFERED(rt_mutex_lock_interruptible), OFFERED(rt_mutex_timed_lock), OFFERED(rt_mutex_trylock),
		OFFERED(rt_mutex_unlock),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
