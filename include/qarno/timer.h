/*
 * The timer wheel (kernel/timer.cpp): low-precision timers counted in
 * jiffies, a callback run once the tick counter reaches expires. One wheel
 * base for the one processor: 256 slots for the next 256 jiffies (tv1) and
 * four coarser arrays of 64 slots (tv2..tv5), each slot covering 64 times
 * the span of one slot below; a coarse slot is cascaded into the finer
 * arrays when the wheel's clock reaches its boundary. Expired timers run
 * in the TIMER software interrupt, raised on every tick.
 *
 * Locks: [Q] interrupt masking (one processor): the slot lists and every
 * timer's entry, expires and base.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct tvec_base;

struct timer_list {
	list_head entry;             /* [Q] next null: not pending */
	unsigned long expires;       /* [Q] jiffies */
	tvec_base *base;             /* [Q] low two bits: TIMER_DEFERRABLE, TIMER_IRQSAFE */
	void (*function)(unsigned long data);
	unsigned long data;
	int slack;                   /* jiffies of permitted lateness; -1 automatic */
};
static_assert(sizeof(timer_list) == 28 && __builtin_offsetof(timer_list, expires) == 8 &&
	      __builtin_offsetof(timer_list, base) == 12 && __builtin_offsetof(timer_list, function) == 16 &&
	      __builtin_offsetof(timer_list, data) == 20 && __builtin_offsetof(timer_list, slack) == 24);

/* Flags of init_timer_key, kept in the low bits of base. */
constexpr unsigned TIMER_DEFERRABLE = 1; /* carried only: the tick is periodic, it expires like any other */
constexpr unsigned TIMER_IRQSAFE = 2;    /* the callback runs with interrupts still masked */
constexpr unsigned TIMER_FLAG_MASK = 3;

constexpr int TVN_BITS = 6, TVR_BITS = 8;
constexpr int TVN_SIZE = 1 << TVN_BITS, TVR_SIZE = 1 << TVR_BITS;
constexpr unsigned long TVN_MASK = TVN_SIZE - 1, TVR_MASK = TVR_SIZE - 1;

/* The wheel: 4-byte aligned at least, for the flag bits in timer_list::base. */
struct tvec_base {
	timer_list *running_timer;   /* [Q] the callback the expiry loop is in, else null */
	unsigned long timer_jiffies; /* [Q] the next jiffy whose slot is not processed yet */
	list_head tv1[TVR_SIZE];     /* [Q] slot lists, oldest first */
	list_head tv2[TVN_SIZE];
	list_head tv3[TVN_SIZE];
	list_head tv4[TVN_SIZE];
	list_head tv5[TVN_SIZE];
};
static_assert(alignof(tvec_base) >= 4 && __builtin_offsetof(tvec_base, tv1) == 8 &&
	      __builtin_offsetof(tvec_base, tv2) == 8 + 256 * 8 && sizeof(tvec_base) == 8 + 512 * 8);

extern tvec_base boot_tvec_bases;
/* The processor's base: always boot_tvec_bases. */
extern tvec_base *tvec_bases;

struct lock_class_key;
/* Not pending, slack -1, on the base with flags (0 to 3). name and key are ignored. */
void init_timer_key(timer_list *timer, unsigned flags, const char *name, lock_class_key *key);
inline void init_timer(timer_list *timer) { init_timer_key(timer, 0, nullptr, nullptr); }
inline void init_timer_deferrable(timer_list *timer) { init_timer_key(timer, TIMER_DEFERRABLE, nullptr, nullptr); }
inline void setup_timer(timer_list *timer, void (*function)(unsigned long), unsigned long data)
{
	init_timer(timer);
	timer->function = function;
	timer->data = data;
}
inline void setup_timer_on_stack(timer_list *timer, void (*function)(unsigned long), unsigned long data)
{
	setup_timer(timer, function, data);
}
inline void destroy_timer_on_stack(timer_list *) {}
inline bool timer_pending(const timer_list *timer) { return timer->entry.next != nullptr; }
/* An explicit permitted lateness (0 or more jiffies) for mod_timer. */
void set_timer_slack(timer_list *timer, int slack_hz);

/*
 * (Re)arms the timer at expires, rounded later within its slack; 1 if it
 * was pending (it is moved), else 0. A pending timer already at that
 * expiry is left where it is (1). A missing callback is a kernel bug.
 */
int mod_timer(timer_list *timer, unsigned long expires);
/* As mod_timer, without slack. */
int mod_timer_pinned(timer_list *timer, unsigned long expires);
/* Re-arms a pending timer without slack (1); one not pending is left alone (0). */
int mod_timer_pending(timer_list *timer, unsigned long expires);
/* Arms a timer that must not be pending at its own expires, through mod_timer. */
void add_timer(timer_list *timer);
/* As add_timer without slack; cpu is ignored (one base). */
void add_timer_on(timer_list *timer, int cpu);
/* 1 if it was pending (now it is not), else 0; a running callback is not waited for. */
int del_timer(timer_list *timer);
/* -1 while the expiry loop runs this timer's callback, else as del_timer. */
int try_to_del_timer_sync(timer_list *timer);
/* One processor: process code never finds a callback in progress. */
inline int del_timer_sync(timer_list *timer) { return del_timer(timer); }

/*
 * Expiries rounded to a whole second (HZ jiffies): down when within the
 * first quarter of it, else up (the _up forms always up); a result not
 * after jiffies gives back the value unchanged. cpu skews by 3 jiffies a
 * processor number. The relative forms take and give a delta from now.
 */
unsigned long __round_jiffies(unsigned long j, int cpu);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long __round_jiffies_up(unsigned long j, int cpu);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);

/* Sleeps interruptibly for msecs at least; the milliseconds left when a signal ended it. */
unsigned long msleep_interruptible(unsigned int msecs);
/* Sleeps uninterruptibly min microseconds at least, up to max, on a high-resolution timer (below a second). */
void usleep_range(unsigned long min, unsigned long max);
/* The callback of schedule_timeout's timer: data is the sleeping task, woken. */
void process_timeout(unsigned long data);

/* The tick's hook, once a tick: user_tick nonzero when the tick interrupted user mode. */
void update_process_times(int user_tick);
/* The low-resolution high-resolution-timer run, then the TIMER software interrupt raised. */
void run_local_timers();
/* Boot: empties the wheel at the current jiffies and installs the TIMER action. */
void init_timers();

/* When nothing is pending, get_next_timer_interrupt answers now plus this. */
constexpr unsigned long NEXT_TIMER_MAX_DELTA = (1ul << 30) - 1;
/*
 * The jiffy at which the wheel runs its earliest pending timer, deferrable
 * ones included (the tick is periodic); now when that is already due, and
 * now + NEXT_TIMER_MAX_DELTA when nothing is pending.
 */
unsigned long get_next_timer_interrupt(unsigned long now);
