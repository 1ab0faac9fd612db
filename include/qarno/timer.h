/*
 * Timers of the timer wheel: a callback run once the tick counter reaches
 * expires. Stand-in (kernel/standins-core.cpp) until the wheel exists: one
 * list ordered by expiry, run by standin_run_timers, which the idle loop
 * (or a test) calls to move the virtual clock to the next expiry.
 *
 * Locks: [I] interrupt masking.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct tvec_base;

struct timer_list {
	list_head entry;             /* [I] next null: not pending */
	unsigned long expires;       /* jiffies */
	tvec_base *base;             /* low two bits: deferrable, interrupt-safe */
	void (*function)(unsigned long data);
	unsigned long data;
	int slack;                   /* jiffies of permitted lateness; -1 automatic */
};
static_assert(sizeof(timer_list) == 28 && __builtin_offsetof(timer_list, function) == 16);

struct lock_class_key;
void init_timer_key(timer_list *timer, unsigned flags, const char *name, lock_class_key *key);
inline void setup_timer_on_stack(timer_list *timer, void (*function)(unsigned long), unsigned long data)
{
	init_timer_key(timer, 0, nullptr, nullptr);
	timer->function = function;
	timer->data = data;
}
inline void destroy_timer_on_stack(timer_list *) {}
inline bool timer_pending(const timer_list *timer) { return timer->entry.next != nullptr; }

/* 1 if the timer was pending (it is moved), else 0. */
int mod_timer(timer_list *timer, unsigned long expires);
/* The timer must not be pending. */
void add_timer(timer_list *timer);
/* 1 if it was pending, else 0. */
int del_timer(timer_list *timer);
inline int del_timer_sync(timer_list *timer) { return del_timer(timer); }

/*
 * Stand-in for the tick: runs queued interrupt work if there is any;
 * otherwise, when a timer is pending, moves jiffies forward to the
 * earliest expiry (never back) and runs every callback due by then, with
 * interrupts masked. Returns whether anything was run or pending.
 */
bool standin_run_timers();
/* The stand-in tick's interrupt work: runs what is queued, in hard-interrupt context; whether any was. */
bool standin_run_irq_work();
/* Runs the callbacks due at the current jiffies without moving it. */
void standin_run_due_timers();
