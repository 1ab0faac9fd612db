/*
 * High-resolution timers (kernel/hrtimer.cpp): timers at a nanosecond
 * ktime on the monotonic, real-time or boot-time clock, each clock a
 * timer queue ordered by hard expiry. In low-resolution mode the tick
 * runs expired timers (hrtimer_run_queues); after the switch the
 * clock-event device is programmed for the earliest expiry and
 * hrtimer_interrupt runs them.
 *
 * Locks: one processor; every queue change and every callback runs with
 * interrupts masked.
 */
#pragma once

#include <qarno/ktime.h>
#include <qarno/timerqueue.h>

enum hrtimer_restart { HRTIMER_NORESTART, HRTIMER_RESTART };

enum hrtimer_mode { HRTIMER_MODE_ABS = 0, HRTIMER_MODE_REL = 1 };

constexpr unsigned long HRTIMER_STATE_INACTIVE = 0;
constexpr unsigned long HRTIMER_STATE_ENQUEUED = 1;
constexpr unsigned long HRTIMER_STATE_CALLBACK = 2;

constexpr int CLOCK_REALTIME = 0;
constexpr int CLOCK_MONOTONIC = 1;
constexpr int CLOCK_BOOTTIME = 7;
constexpr int MAX_CLOCKS = 16;

constexpr int HRTIMER_BASE_MONOTONIC = 0;
constexpr int HRTIMER_BASE_REALTIME = 1;
constexpr int HRTIMER_BASE_BOOTTIME = 2;
constexpr int HRTIMER_MAX_CLOCK_BASES = 3;

/* Low-resolution granularity: one jiffy. */
constexpr long LOW_RES_NSEC = 1000000;

struct hrtimer_clock_base;
struct hrtimer_cpu_base;
struct task_struct;

struct hrtimer {
	timerqueue_node node; /* hard expiry */
	ktime_t _softexpires;
	hrtimer_restart (*function)(hrtimer *timer); /* NULL: not initialised */
	hrtimer_clock_base *base;
	unsigned long state; /* HRTIMER_STATE_* bits */
};
static_assert(sizeof(hrtimer) == 48 && __builtin_offsetof(hrtimer, _softexpires) == 24 &&
	      __builtin_offsetof(hrtimer, function) == 32 && __builtin_offsetof(hrtimer, state) == 40);

struct hrtimer_sleeper {
	hrtimer timer;
	task_struct *task; /* cleared when the timer expired */
};

struct hrtimer_clock_base {
	hrtimer_cpu_base *cpu_base;
	int index;
	int clockid;
	timerqueue_head active;
	ktime_t resolution;
	ktime_t (*get_time)();
	ktime_t softirq_time;
	ktime_t offset; /* this clock minus monotonic */
};

struct hrtimer_cpu_base {
	unsigned int active_bases;
	unsigned int clock_was_set;
	ktime_t expires_next;
	int hres_active;
	int hang_detected;
	unsigned long nr_events;
	unsigned long nr_retries;
	unsigned long nr_hangs;
	ktime_t max_hang_time;
	hrtimer_clock_base clock_base[HRTIMER_MAX_CLOCK_BASES];
};

extern hrtimer_cpu_base hrtimer_bases;
extern int hrtimer_hres_enabled;
extern const int hrtimer_clock_to_base_table[MAX_CLOCKS];

void hrtimer_init(hrtimer *timer, int clock_id, hrtimer_mode mode);
/* 1 when the timer was queued before (it moved), else 0. */
int hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, unsigned long delta_ns, hrtimer_mode mode);
int hrtimer_start(hrtimer *timer, ktime_t tim, hrtimer_mode mode);
int __hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, unsigned long delta_ns, hrtimer_mode mode,
			     int wakeup);
/* -1 while its callback runs, 1 when it was queued (now removed), 0 when inactive. */
int hrtimer_try_to_cancel(hrtimer *timer);
/* Waits out a running callback; never from the timer's own callback. */
int hrtimer_cancel(hrtimer *timer);
/* Whole intervals added until the hard expiry is after now; 0 when not expired. */
u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval);
ktime_t hrtimer_get_remaining(const hrtimer *timer);
int hrtimer_get_res(int which_clock, timespec *tp);
void hrtimer_init_sleeper(hrtimer_sleeper *sl, task_struct *task);
hrtimer_restart hrtimer_wakeup(hrtimer *timer);

inline int hrtimer_active(const hrtimer *timer) { return timer->state != HRTIMER_STATE_INACTIVE; }
inline int hrtimer_is_queued(const hrtimer *timer) { return timer->state & HRTIMER_STATE_ENQUEUED; }
inline int hrtimer_callback_running(const hrtimer *timer) { return timer->state & HRTIMER_STATE_CALLBACK; }
inline ktime_t hrtimer_get_expires(const hrtimer *timer) { return timer->node.expires; }
inline ktime_t hrtimer_get_softexpires(const hrtimer *timer) { return timer->_softexpires; }
inline void hrtimer_set_expires_range_ns(hrtimer *timer, ktime_t time, unsigned long delta)
{
	timer->_softexpires = time;
	timer->node.expires = ktime_add_safe(time, ktime_add_ns(0, delta));
}
inline ktime_t hrtimer_cb_get_time(const hrtimer *timer) { return timer->base->get_time(); }

struct clock_event_device;
void hrtimer_interrupt(clock_event_device *dev);
/* The tick's calls: the low-resolution run, and the switch attempt at each TIMER software interrupt. */
void hrtimer_run_queues();
void hrtimer_run_pending();
void hrtimer_peek_ahead_timers();

/* Timekeeping's calls after the wall clock or the sleep time changed. */
void clock_was_set();
void clock_was_set_delayed();
/* Tells the timer file descriptors on the real-time clock that it was set. */
void timerfd_clock_was_set();
void hrtimers_resume();

void hrtimers_init();

/*
 * Sleeping on a timer (kernel/nanosleep.cpp). do_nanosleep: 1 when the
 * timer expired, 0 when a signal ended the sleep. update_rmtp: 0 when
 * nothing is left, 1 when the rest was written, -EFAULT. The schedule_
 * forms sleep in the state the caller set: 0 at the deadline, -EINTR
 * when woken earlier (a NULL expiry: sleep until woken).
 */
struct restart_block;
int do_nanosleep(hrtimer_sleeper *t, hrtimer_mode mode);
int update_rmtp(hrtimer *timer, timespec *rmtp);
long hrtimer_nanosleep(const timespec *rqtp, timespec *rmtp, hrtimer_mode mode, int clockid);
long hrtimer_nanosleep_restart(restart_block *restart);
int schedule_hrtimeout_range_clock(ktime_t *expires, unsigned long delta, hrtimer_mode mode, int clock);
int schedule_hrtimeout_range(ktime_t *expires, unsigned long delta, hrtimer_mode mode);
int schedule_hrtimeout(ktime_t *expires, hrtimer_mode mode);
