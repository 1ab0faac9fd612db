/*
 * The tick (kernel/time/tick_common.cpp, tick_oneshot.cpp, tick_sched.cpp):
 * the best clock-event device of processor 0 becomes the tick device and
 * gives the 1000 Hz tick, periodic or emulated by one-shot programming;
 * after the switch to high resolution the device runs hrtimer_interrupt
 * and the tick is the high-resolution timer sched_timer. There is no
 * tickless idle and no broadcast device.
 *
 * Locks: [Q] interrupts off (the tick interrupt, the clock-event notifier),
 * [J] jiffies_lock written, [a] atomic bit operations.
 */
#pragma once

#include <qarno/hrtimer.h>
#include <qarno/ktime.h>

struct clock_event_device;

constexpr int TICKDEV_MODE_PERIODIC = 0;
constexpr int TICKDEV_MODE_ONESHOT = 1;
/* tick_do_timer_cpu before the first device is set up. */
constexpr int TICK_DO_TIMER_BOOT = -2;

struct tick_device {
	clock_event_device *evtdev; /* [Q] NULL: none */
	int mode;                   /* [Q] TICKDEV_MODE_* */
};

/* Tickless states; only the first exists here. */
constexpr int NOHZ_MODE_INACTIVE = 0;

struct tick_sched {
	hrtimer sched_timer;        /* [Q] the emulated tick in high-resolution mode */
	unsigned long check_clocks; /* [a] bit 0: a new clock source or one-shot device */
	int nohz_mode;              /* NOHZ_MODE_INACTIVE */
	/* The idle statistics of tickless idle: always 0 here. */
	ktime_t last_tick;
	int inidle;
	int tick_stopped;
	unsigned long idle_jiffies;
	unsigned long idle_calls;
	unsigned long idle_sleeps;
	int idle_active;
	ktime_t idle_entrytime;
	ktime_t idle_waketime;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	ktime_t iowait_sleeptime;
	ktime_t sleep_length;
	unsigned long last_jiffies;
	unsigned long next_jiffies;
	ktime_t idle_expires;
	int do_timer_last;
};

extern tick_device tick_cpu_device;
extern tick_sched tick_cpu_sched;
/* The processor that advances jiffies: TICK_DO_TIMER_BOOT, then 0. [Q] */
extern int tick_do_timer_cpu;
/* The tick length (1 ms), and the monotonic time of the next periodic tick. [J] */
extern ktime_t tick_period;
extern ktime_t tick_next_period;
/* "skew_tick=n": nothing to skew on one processor. */
extern int sched_skew_tick;

/* Registers the tick's notifier on the clock-event chain; before any device registers. */
void tick_init();
/* Interrupt entry on the idle task lets the tick catch up; nothing to do without tickless idle. */
void tick_check_idle(int cpu);
tick_device *tick_get_device(int cpu);
tick_sched *tick_get_tick_sched(int cpu);

/* The periodic handler: the tick, then in one-shot mode the next tick programmed. [Q] */
void tick_handle_periodic(clock_event_device *dev);
/* The handler tick_handle_periodic; periodic mode, or one-shot programming of tick_next_period. */
void tick_setup_periodic(clock_event_device *dev, int broadcast);

/* 1 when the tick runs in one-shot mode. */
int tick_oneshot_mode_active();
/* 1 when there is a tick device and it can do one-shot. */
int tick_is_oneshot_available();
/*
 * The high-resolution timers' calls. Program the tick device for expires
 * (monotonic): 0, or -ETIME when it has passed (with force, the shortest
 * delay instead).
 */
int tick_program_event(ktime_t expires, int force);
/* The tick device to one-shot mode with handler: 0, or -EINVAL with the reason printed. */
int tick_switch_to_oneshot(void (*handler)(clock_event_device *));
/* tick_switch_to_oneshot with hrtimer_interrupt. */
int tick_init_highres();
void tick_setup_oneshot(clock_event_device *newdev, void (*handler)(clock_event_device *), ktime_t next_event);
/* Back from suspend: one-shot mode, programmed for now. */
void tick_resume_oneshot();
/* Start and stop the tick's emulation by sched_timer. */
void tick_setup_sched_timer();
void tick_cancel_sched_timer(int cpu);
/* 1 once a one-shot switch became possible and tickless operation is not allowed. */
int tick_check_oneshot_change(int allow_nohz);
/* A clock-source change happened; a one-shot capable device became the tick device. */
void tick_clock_notify();
void tick_oneshot_notify();

/* The text of /proc/timer_list to the kernel log (kernel/time/timer_list.cpp). */
void sysrq_timer_list_show();
