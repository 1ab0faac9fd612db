/* POSIX threads from the C library: a contended mutex, a condition
 * variable, joins, a robust mutex whose owner dies, a priority-inheriting
 * mutex, and the futex calls themselves where the library hides their
 * answers. */
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include "check.h"

/* The futex call's commands and its wake-op encoding. */
#define FUTEX_WAIT_PRIVATE (0 | 128)
#define FUTEX_WAKE_PRIVATE (1 | 128)
#define FUTEX_WAKE_OP_PRIVATE (5 | 128)
#define FUTEX_OP_SET 0
#define FUTEX_OP_CMP_EQ 0
/* Packs four fields into one word: op in bits 28 to 31, cmp in 24 to 27, oparg in 12 to 23, cmparg
   in 0 to 11. An oparg or cmparg above 0xfff loses its high bits. */
#define FUTEX_OP(op, oparg, cmp, cmparg) \
	((((op) & 0xf) << 28) | (((cmp) & 0xf) << 24) | (((oparg) & 0xfff) << 12) | ((cmparg) & 0xfff))

#define THREADS 4
#define ROUNDS 20000

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
/* The mutex the counting and turn-taking threads use. */
static pthread_mutex_t *mx = &lock;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
/* Guarded by *mx. It starts at zero for contended(), and priority_inheriting() clears it before
   counting again. */
static long counter;
static int turn;

/* The read and the write of counter are kept apart, so a mutex that let two threads in would lose
   increments and leave the total short. The yield comes at i = 0, 1024, up to 19456: 20 times a
   thread. */
static void *count(void *arg)
{
	for (int i = 0; i < ROUNDS; i++) {
		pthread_mutex_lock(mx);
		long c = counter;
		/* Give the others a chance to find the lock taken. */
		if ((i & 1023) == 0)
			sched_yield();
		counter = c + 1;
		pthread_mutex_unlock(mx);
	}
	return arg;
}

static void contended(void)
{
	pthread_t t[THREADS];
	int made = 0, joined = 0;

	/* The argument is i + 1, so no thread's expected result is NULL, the value r has before the
	   join. */
	for (int i = 0; i < THREADS; i++)
		made += pthread_create(&t[i], NULL, count, (void *)(long)(i + 1)) == 0;
	for (int i = 0; i < made; i++) {
		void *r = NULL;
		joined += pthread_join(t[i], &r) == 0 && r == (void *)(long)(i + 1);
	}
	check(made == THREADS && joined == THREADS, "pthread create and join",
	      "%d made, %d joined with their results", made, joined);
	check(counter == (long)THREADS * ROUNDS, "mutex counts every increment", "counter %ld, wanted %ld",
	      counter, (long)THREADS * ROUNDS);
}

/* Two threads take turns through a condition variable. */
static void *ping(void *arg)
{
	int me = (int)(long)arg;
	for (int i = 0; i < 1000; i++) {
		pthread_mutex_lock(mx);
		/* The broadcast and spurious wake-ups can both wake a thread out of turn, so the condition
		   is tested again after each wait. */
		while (turn != me)
			pthread_cond_wait(&changed, mx);
		/* Hands over from 0 to 1 or from 1 to 0. Thread 1 makes the last handover, so turn ends at
		   0, which the callers check. */
		turn = !me;
		pthread_cond_broadcast(&changed);
		pthread_mutex_unlock(mx);
	}
	return NULL;
}

static void taking_turns(void)
{
	pthread_t a, b;

	turn = 0;
	int ok = pthread_create(&a, NULL, ping, (void *)0L) == 0 && pthread_create(&b, NULL, ping, (void *)1L) == 0;
	ok = ok && pthread_join(a, NULL) == 0 && pthread_join(b, NULL) == 0;
	check(ok && turn == 0, "condition variable turns", "threads %s, turn %d", ok ? "joined" : "failed", turn);

	struct timespec until;
	clock_gettime(CLOCK_REALTIME, &until);
	/* A deadline 20 ms ahead. The nanoseconds must stay below 1000000000 or the wait is refused
	   with EINVAL: 990000000 becomes 1010000000, then one more second and 10000000. */
	until.tv_nsec += 20000000;
	if (until.tv_nsec >= 1000000000) {
		until.tv_sec++;
		until.tv_nsec -= 1000000000;
	}
	pthread_mutex_lock(&lock);
	int r = pthread_cond_timedwait(&changed, &lock, &until);
	pthread_mutex_unlock(&lock);
	check(r == ETIMEDOUT, "condition wait times out", "returned %d", r);
}

static pthread_mutex_t robust;

/* Ends with the mutex still held; the thread's exit is what marks the owner as dead. */
static void *take_and_die(void *arg)
{
	pthread_mutex_lock(&robust);
	return arg;
}

static void owner_dies(void)
{
	pthread_mutexattr_t attr;
	pthread_t t;

	pthread_mutexattr_init(&attr);
	pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
	pthread_mutex_init(&robust, &attr);
	/* Joining first makes sure the owner is gone before the main thread tries the lock. */
	if (pthread_create(&t, NULL, take_and_die, NULL) || pthread_join(t, NULL)) {
		check(0, "robust mutex of a dead owner", "the owner thread failed");
		return;
	}
	int r = pthread_mutex_lock(&robust);
	/* Must come before the unlock: a robust mutex unlocked while still inconsistent can't be
	   locked again. A c of -1 means the call wasn't tried. */
	int c = r == EOWNERDEAD ? pthread_mutex_consistent(&robust) : -1;
	check(r == EOWNERDEAD && c == 0, "robust mutex of a dead owner", "lock %d, consistent %d", r, c);
	pthread_mutex_unlock(&robust);
}

/* The kernel's PI commands behind a PTHREAD_PRIO_INHERIT mutex: the word holds the owner's thread id. */
static void priority_inheriting(void)
{
	static pthread_mutex_t pi;
	pthread_mutexattr_t attr;
	pthread_t t[2];

	pthread_mutexattr_init(&attr);
	int r = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
	pthread_mutex_init(&pi, &attr);
	pthread_mutex_lock(&pi);
	/* Read while no other thread knows the mutex, so no waiters bit is mixed into the id and a
	   plain comparison with tid works. */
	int owner = pi.__data.__lock;
	int tid = (int)syscall(SYS_gettid);
	pthread_mutex_unlock(&pi);
	check(r == 0 && owner == tid && pi.__data.__lock == 0, "PI mutex word holds the owner",
	      "protocol %d, word %#x while held by %d, %#x after", r, owner, tid, pi.__data.__lock);

	/* Sends count() and ping() to the PI mutex. mx may change only while none of those threads
	   runs, hence the joins before it is set back. */
	mx = &pi;
	counter = 0;
	int made = 0;
	for (int i = 0; i < 2; i++)
		made += pthread_create(&t[i], NULL, count, NULL) == 0;
	for (int i = 0; i < made; i++)
		pthread_join(t[i], NULL);
	check(made == 2 && counter == 2L * ROUNDS, "PI mutex counts every increment", "%d threads, counter %ld",
	      made, counter);

	turn = 0;
	int ok = pthread_create(&t[0], NULL, ping, (void *)0L) == 0 && pthread_create(&t[1], NULL, ping, (void *)1L) == 0;
	ok = ok && pthread_join(t[0], NULL) == 0 && pthread_join(t[1], NULL) == 0;
	check(ok && turn == 0 && pi.__data.__lock == 0, "condition variable on a PI mutex",
	      "threads %s, turn %d, word %#x", ok ? "joined" : "failed", turn, pi.__data.__lock);
	mx = &lock;
}

/* Passes no second word and a zero last argument, so the wake-op test below makes the system call
   itself. */
static long futex(int *uaddr, int op, int val, const struct timespec *t)
{
	return syscall(SYS_futex, uaddr, op, val, t, NULL, 0);
}

static void calls(void)
{
	static int word = 1;
	struct timespec ms = { 0, 1000000 };

	/* The word holds 1 and the caller expects 0, so the call must return at once, even without a
	   timeout. */
	CHECK_ERR("futex wait on a changed word", futex(&word, FUTEX_WAIT_PRIVATE, 0, NULL), EAGAIN);
	CHECK_ERR("futex wait times out", futex(&word, FUTEX_WAIT_PRIVATE, 1, &ms), ETIMEDOUT);
	CHECK_ERR("futex wait misaligned", futex((int *)((char *)&word + 1), FUTEX_WAIT_PRIVATE, 1, NULL), EINVAL);
	CHECK_ERR("futex wait unmapped", futex(UNMAPPED, FUTEX_WAIT_PRIVATE, 1, NULL), EFAULT);
	long n = futex(&word, FUTEX_WAKE_PRIVATE, 1, NULL);
	check(n == 0, "futex wake with no waiter", "returned %ld", n);
	/* The head is three 4-byte words here, 12 bytes, so a length of 8 is refused. */
	CHECK_ERR("set_robust_list with a short head", syscall(SYS_set_robust_list, &word, 8), EINVAL);

	/* The operation's word on a page the program may only read: a fault, not a hang. */
	int *ro = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	/* The word to wake on is valid; only the store to ro can fail. In this command the fourth
	   argument is a wake count, not a timeout. */
	CHECK_ERR("futex wake-op on a read-only word",
		  syscall(SYS_futex, &word, FUTEX_WAKE_OP_PRIVATE, 1, 1, ro, FUTEX_OP(FUTEX_OP_SET, 0, FUTEX_OP_CMP_EQ, 0)),
		  EFAULT);

	void *head = NULL;
	size_t len = 0;
	long r = syscall(SYS_get_robust_list, 0, &head, &len);
	check(r == 0 && head && len == 12, "get_robust_list of this thread", "returned %ld, head %p, length %zu",
	      r, head, len);
}

int main(void)
{
	start();
	contended();
	taking_turns();
	owner_dies();
	priority_inheriting();
	calls();
	return failures != 0;
}
