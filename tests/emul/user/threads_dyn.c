/* POSIX threads in a dynamically linked program, the C library's shared
 * objects loaded by its interpreter: a mutex and a condition variable,
 * thread-local storage of the program and of the C library (errno), joins
 * with their results, and cancellation, deferred until a cancellation
 * point, with its cleanup handlers. */
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>
#include "check.h"

#define THREADS 4
#define ROUNDS 5000

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static long counter;
static int arrived, released;

static __thread int tls_word = 5;
static int *tls_seen[THREADS];
static __thread char tls_block[64] = "initial";

/* Each thread: its own copy of the TLS words, kept across the others'
 * writes; errno its own too. Returns a nonzero bit set of what went wrong. */
static void *worker(void *arg)
{
	long id = (long)arg, bad = 0;

	if (tls_word != 5 || strcmp(tls_block, "initial") != 0)
		bad |= 1;
	tls_word = 100 + id;
	snprintf(tls_block, sizeof(tls_block), "thread %ld", id);
	errno = 0;
	if (close(-1) != -1 || errno != EBADF)
		bad |= 2;
	for (int i = 0; i < ROUNDS; i++) {
		pthread_mutex_lock(&lock);
		long c = counter;
		if ((i & 511) == 0)
			sched_yield();
		counter = c + 1;
		pthread_mutex_unlock(&lock);
	}
	/* Everyone has written its TLS before anyone checks it again. */
	pthread_mutex_lock(&lock);
	arrived++;
	pthread_cond_broadcast(&changed);
	while (!released)
		pthread_cond_wait(&changed, &lock);
	pthread_mutex_unlock(&lock);
	char want[64];
	snprintf(want, sizeof(want), "thread %ld", id);
	if (tls_word != 100 + id || strcmp(tls_block, want) != 0)
		bad |= 4;
	if (errno != EBADF)
		bad |= 8;
	tls_seen[id] = &tls_word;
	return (void *)bad;
}

static void threads_and_tls(void)
{
	pthread_t t[THREADS];
	long bad = 0, started = 0;

	tls_word = 7;
	for (long i = 0; i < THREADS; i++)
		started += pthread_create(&t[i], NULL, worker, (void *)i) == 0;
	if (started != THREADS) {
		check(0, "pthread_create", "%ld of %d started", started, THREADS);
		return;
	}
	errno = 1234;
	pthread_mutex_lock(&lock);
	while (arrived < THREADS)
		pthread_cond_wait(&changed, &lock);
	/* Every thread has set its errno by now. */
	int main_errno = errno;
	released = 1;
	pthread_cond_broadcast(&changed);
	pthread_mutex_unlock(&lock);
	for (int i = 0; i < THREADS; i++) {
		void *r = NULL;
		int e = pthread_join(t[i], &r);
		if (e)
			bad |= 16;
		bad |= (long)r;
	}
	int distinct = 1;
	for (int i = 0; i < THREADS; i++)
		for (int j = i + 1; j < THREADS; j++)
			distinct &= tls_seen[i] != tls_seen[j] && tls_seen[i] != &tls_word;
	check(counter == (long)THREADS * ROUNDS, "mutex counts every increment", "counter %ld, wanted %ld",
	      counter, (long)THREADS * ROUNDS);
	check(!(bad & 16), "pthread_join of every thread", "bits %#lx", bad);
	check(!(bad & 1), "a new thread starts with the TLS initial values", "bits %#lx", bad);
	check(!(bad & 4) && distinct, "each thread keeps its own TLS", "bits %#lx, distinct %d", bad, distinct);
	check(!(bad & 10), "errno is per thread", "bits %#lx", bad);
	check(tls_word == 7 && strcmp(tls_block, "initial") == 0 && main_errno == 1234,
	      "the main thread's TLS is untouched", "tls_word %d, block '%s', errno %d", tls_word, tls_block,
	      main_errno);
}

static volatile int cleanups, spins, asked;
static int fds[2];

static void cleanup(void *arg)
{
	cleanups += (int)(long)arg;
}

/* Blocked in read, a cancellation point: cancelled there, its handlers run innermost first. */
static void *reader(void *arg)
{
	char c;

	(void)arg;
	pthread_cleanup_push(cleanup, (void *)1);
	pthread_cleanup_push(cleanup, (void *)10);
	read(fds[0], &c, 1);
	pthread_cleanup_pop(0);
	pthread_cleanup_pop(0);
	return (void *)1;
}

/* Deferred: the request waits while the thread spins without a cancellation point. */
static void *spinner(void *arg)
{
	(void)arg;
	pthread_cleanup_push(cleanup, (void *)100);
	while (!asked)
		;
	for (int i = 0; i < 200000; i++)
		spins++;
	pthread_testcancel();
	pthread_cleanup_pop(0);
	return (void *)1;
}

static void cancellation(void)
{
	pthread_t t;
	void *r = NULL;
	int e;

	if (pipe(fds) != 0) {
		check(0, "pipe for the cancelled reader", "errno %d", errno);
		return;
	}
	cleanups = 0;
	e = pthread_create(&t, NULL, reader, NULL);
	if (!e) {
		usleep(50000);
		e = pthread_cancel(t);
		if (!e)
			e = pthread_join(t, &r);
	}
	check(!e && r == PTHREAD_CANCELED && cleanups == 11, "a thread blocked in read is cancelled there",
	      "error %d, result %p, cleanups %d", e, r, cleanups);
	close(fds[0]);
	close(fds[1]);

	cleanups = 0;
	r = NULL;
	e = pthread_create(&t, NULL, spinner, NULL);
	if (!e) {
		e = pthread_cancel(t);
		asked = 1;
		if (!e)
			e = pthread_join(t, &r);
	}
	check(!e && r == PTHREAD_CANCELED && cleanups == 100 && spins == 200000,
	      "deferred cancellation waits for pthread_testcancel", "error %d, result %p, cleanups %d, spins %d",
	      e, r, cleanups, spins);
}

int main(void)
{
	start();
	threads_and_tls();
	cancellation();
	return failures ? 1 : 0;
}
