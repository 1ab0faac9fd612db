/*
 * Sleepable read-copy update: each srcu_struct is a domain of its own
 * whose readers may sleep inside their sections; a grace period waits
 * only for the domain's readers. A reader counts itself in the counter
 * of index completed & 1; a grace period flips completed and waits until
 * both indexes have drained in turn.
 *
 * A callback moves queue -> check0 -> (flip) -> check1 -> done -> invoked.
 * The engine that advances the batches is either the domain's work item
 * (on system_wq, re-run every jiffy while anything is pending) or a
 * synchronous waiter that found the domain idle; running says one owns it.
 *
 * Locks: [Q] interrupt masking for the batches and running; the engine
 * role serialises the advancing. Readers touch only their counters.
 */
#pragma once

#include <qarno/completion.h>
#include <qarno/rcupdate.h>
#include <qarno/workqueue.h>

/* A waiter's record on its own stack: the callback completes it. */
struct rcu_synchronize {
	rcu_callback head; /* func: wakeme_after_rcu */
	struct completion completion;
};

/* The reader counters of one processor (the only one). */
struct srcu_struct_array {
	unsigned int c[2];   /* readers inside, per index */
	unsigned int seq[2]; /* read_lock calls, per index: catches a reader that came and went */
};

/* A singly linked batch; tail addresses the last next pointer (head when empty). */
struct rcu_batch {
	rcu_callback *head;
	rcu_callback **tail;
};

struct srcu_struct {
	unsigned int completed;          /* flips; low bit: the index new readers take */
	srcu_struct_array *per_cpu_ref;
	bool running;                    /* [Q] an engine owns the batches */
	rcu_batch batch_queue;           /* [Q] just queued */
	rcu_batch batch_check0;          /* [Q] waiting for the first zero check and the flip */
	rcu_batch batch_check1;          /* [Q] flipped, waiting for the second zero check */
	rcu_batch batch_done;            /* [Q] ready to invoke */
	delayed_work work;               /* process_srcu */
};

/* 0, or -ENOMEM when the counters cannot be had. */
int init_srcu_struct(srcu_struct *sp);
/* Frees the counters; with a reader inside or callbacks pending it warns and keeps them. */
void cleanup_srcu_struct(srcu_struct *sp);

/* The index to hand back to __srcu_read_unlock; any context. */
int __srcu_read_lock(srcu_struct *sp);
void __srcu_read_unlock(srcu_struct *sp, int idx);
inline int srcu_read_lock(srcu_struct *sp) { return __srcu_read_lock(sp); }
inline void srcu_read_unlock(srcu_struct *sp, int idx) { __srcu_read_unlock(sp, idx); }

unsigned long srcu_batches_completed(srcu_struct *sp);

/* func(head) runs after a grace period of the domain, from system_wq with bottom halves off. Any context. */
void call_srcu(srcu_struct *sp, rcu_callback *head, void (*func)(rcu_callback *head));
/* Wait for a grace period (2 tries of the zero check per pass, 12 when rcu_expedited). Task context. */
void synchronize_srcu(srcu_struct *sp);
void synchronize_srcu_expedited(srcu_struct *sp);
/* Waits for every callback queued before: they run in order. */
void srcu_barrier(srcu_struct *sp);

/* The work function of every domain. */
void process_srcu(work_item *work);
