/*
 * Completions: a count of signals not yet consumed and a queue of exclusive
 * waiters. complete lets exactly one present or future waiter through, in
 * queue order; complete_all lets everyone through until the completion is
 * initialised again.
 *
 * Locks: [Q] interrupt masking (complete* may be called from interrupts).
 */
#pragma once

#include <qarno/wait.h>

struct completion {
	unsigned int done;    /* [Q] signals not yet consumed */
	wait_queue_head wait; /* [Q] exclusive waiters, default_wake_function */
};
static_assert(sizeof(completion) == 12 && __builtin_offsetof(completion, wait) == 4);

#define COMPLETION_INITIALIZER(work) { 0, __WAIT_QUEUE_HEAD_INITIALIZER((work).wait) }
#define DECLARE_COMPLETION(work) completion work = COMPLETION_INITIALIZER(work)

inline void init_completion(completion *x)
{
	x->done = 0;
	__init_waitqueue_head(&x->wait, "&x->wait", nullptr);
}
inline void reinit_completion(completion *x) { x->done = 0; }

void complete(completion *x);
void complete_all(completion *x);
/* 1 and one signal consumed if done was non-zero, else 0; never sleeps. */
bool try_wait_for_completion(completion *x);
/* Whether a waiter would pass without sleeping. */
bool completion_done(completion *x);

void wait_for_completion(completion *x);
void wait_for_completion_io(completion *x);
/* Jiffies left (at least 1) when completed, 0 on timeout. */
unsigned long wait_for_completion_timeout(completion *x, unsigned long timeout);
unsigned long wait_for_completion_io_timeout(completion *x, unsigned long timeout);
/* 0, or -ERESTARTSYS (-512) when a signal (SIGKILL for killable) ended the wait. */
int wait_for_completion_interruptible(completion *x);
int wait_for_completion_killable(completion *x);
/* Jiffies left (at least 1), 0 on timeout, or -ERESTARTSYS. */
long wait_for_completion_interruptible_timeout(completion *x, unsigned long timeout);
long wait_for_completion_killable_timeout(completion *x, unsigned long timeout);
