/*
 * Notifier chains: blocks called in priority order (highest first) with an
 * event number and a pointer, until one answers with the stop bit. Four
 * kinds differ only in how registration and calls are protected:
 *
 * - atomic: blocks run in any context and must not sleep; changes mask
 *   interrupts, calls walk inside an RCU read section, and removal waits
 *   for a grace period so the block may be reused afterwards;
 * - blocking: blocks may sleep; the chain's read-write semaphore orders
 *   registration (writer) against calls (readers), except in the boot
 *   state (SYSTEM_BOOTING), where registration takes no lock;
 * - raw: the caller provides all protection;
 * - sleepable-RCU: blocks may sleep, and calls walk inside a read section
 *   of the head's SRCU domain, so registration waits only for the head's
 *   mutex; removal then waits for the domain's grace period (outside the
 *   boot state, where neither locks nor waits).
 *
 * Locks: [Q] interrupt masking, [S] the head's rwsem (or boot state),
 * [C] the caller's own, [M] the head's mutex (or boot state).
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/mutex.h>
#include <qarno/rwsem.h>
#include <qarno/srcu.h>

/* Callback results: the stop mask in a result ends the walk. */
constexpr int NOTIFY_DONE = 0x0000;
constexpr int NOTIFY_OK = 0x0001;
constexpr int NOTIFY_STOP_MASK = 0x8000;
constexpr int NOTIFY_BAD = NOTIFY_STOP_MASK | 0x0002;
constexpr int NOTIFY_STOP = NOTIFY_OK | NOTIFY_STOP_MASK;

/* An error as a callback's answer that stops the chain, and back: 0 for an answer that carries none. */
inline int notifier_from_errno(int err) { return err ? NOTIFY_STOP_MASK | (NOTIFY_OK - err) : NOTIFY_OK; }
inline int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

/* Owned by the registering code; its fields are the chain's while registered. */
struct notifier_block {
	int (*notifier_call)(notifier_block *nb, unsigned long action, void *data);
	notifier_block *next;
	int priority; /* higher runs first; equal priorities run in registration order */
};
static_assert(sizeof(notifier_block) == 12 && __builtin_offsetof(notifier_block, priority) == 8);

struct atomic_notifier_head {
	notifier_block *head; /* [Q] changes; read under rcu_read_lock */
};

struct blocking_notifier_head {
	rw_semaphore rwsem;
	notifier_block *head; /* [S] */
};
static_assert(sizeof(blocking_notifier_head) == 16 && __builtin_offsetof(blocking_notifier_head, head) == 12);

struct raw_notifier_head {
	notifier_block *head; /* [C] */
};

struct srcu_notifier_head {
	struct mutex mutex;
	srcu_struct srcu;
	notifier_block *head; /* [M] changes; read inside an srcu read section */
};

#define ATOMIC_NOTIFIER_INIT(name) { nullptr }
#define BLOCKING_NOTIFIER_INIT(name) { __RWSEM_INITIALIZER((name).rwsem), nullptr }
#define RAW_NOTIFIER_INIT(name) { nullptr }
#define ATOMIC_NOTIFIER_HEAD(name) atomic_notifier_head name = ATOMIC_NOTIFIER_INIT(name)
#define BLOCKING_NOTIFIER_HEAD(name) blocking_notifier_head name = BLOCKING_NOTIFIER_INIT(name)
#define RAW_NOTIFIER_HEAD(name) raw_notifier_head name = RAW_NOTIFIER_INIT(name)

inline void ATOMIC_INIT_NOTIFIER_HEAD(atomic_notifier_head *nh) { nh->head = nullptr; }
inline void BLOCKING_INIT_NOTIFIER_HEAD(blocking_notifier_head *nh)
{
	init_rwsem(&nh->rwsem);
	nh->head = nullptr;
}
inline void RAW_INIT_NOTIFIER_HEAD(raw_notifier_head *nh) { nh->head = nullptr; }
/* Sets up the mutex and the domain (a failure is a BUG) and empties the chain. */
void srcu_init_notifier_head(srcu_notifier_head *nh);

/*
 * Registration: 0. nb goes before the first block of lower priority.
 * Removal: 0, or -ENOENT when nb is not on the chain. The atomic removal
 * waits for a grace period in both cases (it may sleep).
 */
int atomic_notifier_chain_register(atomic_notifier_head *nh, notifier_block *nb);
int atomic_notifier_chain_unregister(atomic_notifier_head *nh, notifier_block *nb);
int blocking_notifier_chain_register(blocking_notifier_head *nh, notifier_block *nb);
/* As blocking_notifier_chain_register, but a block already on the chain is not added again. */
int blocking_notifier_chain_cond_register(blocking_notifier_head *nh, notifier_block *nb);
int blocking_notifier_chain_unregister(blocking_notifier_head *nh, notifier_block *nb);
int raw_notifier_chain_register(raw_notifier_head *nh, notifier_block *nb);
int raw_notifier_chain_unregister(raw_notifier_head *nh, notifier_block *nb);
int srcu_notifier_chain_register(srcu_notifier_head *nh, notifier_block *nb);
/* Waits for the domain's grace period (outside the boot state): no call still runs nb. */
int srcu_notifier_chain_unregister(srcu_notifier_head *nh, notifier_block *nb);

/*
 * Calls: the last block's answer, NOTIFY_DONE for an empty chain. The __
 * forms call at most nr_to_call blocks (-1: no limit) and add the number
 * called to *nr_calls when nr_calls is not null. A block may unregister
 * itself from inside its call. An empty blocking chain is answered without
 * touching its semaphore.
 */
int __atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v, int nr_to_call,
				 int *nr_calls);
int atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v);
int __blocking_notifier_call_chain(blocking_notifier_head *nh, unsigned long val, void *v, int nr_to_call,
				   int *nr_calls);
int blocking_notifier_call_chain(blocking_notifier_head *nh, unsigned long val, void *v);
int __raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v, int nr_to_call, int *nr_calls);
int raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v);
int __srcu_notifier_call_chain(srcu_notifier_head *nh, unsigned long val, void *v, int nr_to_call,
			       int *nr_calls);
int srcu_notifier_call_chain(srcu_notifier_head *nh, unsigned long val, void *v);

/*
 * The die chain (atomic): a trap handler offers its event (the DIE_*
 * values of asm/traps.h) before it acts; NOTIFY_STOP ends the handling.
 * Each block gets a die_args record.
 */
struct ptregs;
struct die_args {
	ptregs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};
static_assert(sizeof(die_args) == 20 && __builtin_offsetof(die_args, signr) == 16);

extern atomic_notifier_head die_chain;
int register_die_notifier(notifier_block *nb);
int unregister_die_notifier(notifier_block *nb);
int notify_die(int val, const char *str, ptregs *regs, long err, int trap, int sig);
