/*
 * Notifier chains: blocks called in priority order (highest first) until
 * one answers with the stop bit. Stand-in (kernel/standins-core.cpp) until
 * the notifier Part exists: raw chains only (the caller provides the
 * locking), and the die chain has no blocks.
 */
#pragma once

#include <qarno/compiler.h>

constexpr int NOTIFY_DONE = 0x0000;
constexpr int NOTIFY_OK = 0x0001;
constexpr int NOTIFY_STOP_MASK = 0x8000;
constexpr int NOTIFY_BAD = NOTIFY_STOP_MASK | 0x0002;
constexpr int NOTIFY_STOP = NOTIFY_OK | NOTIFY_STOP_MASK;

struct notifier_block {
	int (*notifier_call)(notifier_block *nb, unsigned long action, void *data);
	notifier_block *next;
	int priority; /* higher runs first; equal priorities run in registration order */
};

struct raw_notifier_head {
	notifier_block *head;
};

/* Inserts nb before the first block of lower priority: 0. */
int raw_notifier_chain_register(raw_notifier_head *nh, notifier_block *nb);
/* The last block's answer, NOTIFY_DONE for an empty chain. */
int raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v);

/*
 * Atomic chains: blocks run in any context and must not sleep;
 * registration masks interrupts. Unregistering: 0, or -ENOENT when nb is
 * not on the chain.
 */
struct atomic_notifier_head {
	notifier_block *head;
};
int atomic_notifier_chain_register(atomic_notifier_head *nh, notifier_block *nb);
int atomic_notifier_chain_unregister(atomic_notifier_head *nh, notifier_block *nb);
int atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v);

/*
 * The die chain: a trap handler offers its event (the DIE_* values of
 * asm/traps.h) before it acts; NOTIFY_STOP ends the handling.
 */
struct ptregs;
int notify_die(int val, const char *str, ptregs *regs, long err, int trap, int sig);
