/*
 * Read-copy update: what the library uses of it. Readers run between
 * rcu_read_lock and rcu_read_unlock and load published pointers with
 * rcu_dereference; the writer publishes with rcu_assign_pointer and frees
 * through call_rcu_sched, which runs the function after a grace period.
 * On this uniprocessor build without kernel preemption, ordering against
 * readers is the compiler's only. call_rcu_sched is a stand-in
 * (kernel/standins-tasks.cpp) until the RCU subsystem exists.
 */
#pragma once

#include <qarno/types.h>

/* Embedded in the object to be freed; also the record of a task work. */
struct rcu_callback {
	rcu_callback *next;
	void (*func)(rcu_callback *head);
};
static_assert(sizeof(rcu_callback) == 8, "rcu_callback layout");

void call_rcu_sched(rcu_callback *head, void (*func)(rcu_callback *head));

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
