/*
 * Read-copy update for one processor. Readers run between rcu_read_lock
 * and rcu_read_unlock and load published pointers with rcu_dereference;
 * the writer publishes with rcu_assign_pointer and frees through
 * call_rcu_sched (readers: any code that does not schedule) or call_rcu_bh
 * (readers: code with bottom halves disabled). On this uniprocessor build
 * without kernel preemption a reader never sleeps inside its section, so
 * one quiescent state (a context switch, user mode, idle; for bh also the
 * end of a software-interrupt round) ends a grace period; the callbacks
 * then run from the RCU software interrupt, in queue order. Ordering
 * against readers is the compiler's only.
 */
#pragma once

#include <qarno/types.h>

/* Embedded in the object to be freed; also the record of a task work. */
struct rcu_callback {
	rcu_callback *next;
	void (*func)(rcu_callback *head);
};
static_assert(sizeof(rcu_callback) == 8, "rcu_callback layout");

/*
 * Queue head to run func(head) after the next grace period of the flavour;
 * any context. A func value below 4096 is instead the offset of head in
 * an object that is then kfree'd.
 */
void call_rcu_sched(rcu_callback *head, void (*func)(rcu_callback *head));
void call_rcu_bh(rcu_callback *head, void (*func)(rcu_callback *head));
/* Waits for a sched grace period: the caller is in a quiescent state, so this only offers to reschedule. */
void synchronize_sched();

/* Waits for a grace period of the flavour whose call_rcu is given (kernel/srcu.cpp). Task context. */
using call_rcu_func_t = void (*)(rcu_callback *head, void (*func)(rcu_callback *head));
void wait_rcu_gp(call_rcu_func_t crf);
/* The callback wait_rcu_gp passes: completes the rcu_synchronize around head (qarno/srcu.h). */
void wakeme_after_rcu(rcu_callback *head);
/* Non-zero: every synchronize_srcu is expedited ("rcupdate.rcu_expedited"). */
extern int rcu_expedited;
/* Task exit: nothing to hand over with this RCU. */
inline void exit_rcu() {}

/*
 * Quiescent states (cpu is always 0). A sched one is also a bh one. They
 * make every callback queued so far ready and, once the RCU software
 * interrupt is registered, raise it. Interrupts may be on or off.
 */
void rcu_sched_qs(int cpu);
void rcu_bh_qs(int cpu);
/* The tick: user is whether it interrupted user mode. */
void rcu_check_callbacks(int cpu, int user);

/* The action of RCU_SOFTIRQ: the ready sched callbacks, then the ready bh ones. */
struct softirq_action;
void rcu_process_callbacks(softirq_action *unused);

/* The idle loop brackets its wait; interrupt entry and exit nest inside. */
void rcu_idle_enter();
void rcu_idle_exit();
void rcu_irq_enter();
void rcu_irq_exit();

/* Early initcall: registers the software interrupt and runs what early boot queued. */
int rcu_scheduler_really_started();

#define rcu_barrier_compiler() asm volatile("" : : : "memory")

inline void rcu_read_lock() { rcu_barrier_compiler(); }
inline void rcu_read_unlock() { rcu_barrier_compiler(); }

#define rcu_dereference(p)                                                     \
	({                                                                     \
		__typeof__(p) __rcu_v = *(volatile __typeof__(p) *)&(p);       \
		rcu_barrier_compiler();                                        \
		__rcu_v;                                                       \
	})
#define rcu_dereference_raw(p) rcu_dereference(p)

/* Everything written before is visible to a reader that sees the new pointer. */
#define rcu_assign_pointer(p, v)                                               \
	do {                                                                   \
		rcu_barrier_compiler();                                        \
		*(volatile __typeof__(p) *)&(p) = (v);                         \
	} while (0)
