#pragma once

void tick_init();
/* Interrupt entry on the idle task lets the tick catch up; nothing to do on this system. */
void tick_check_idle(int cpu);
/* 1 when the tick runs in one-shot mode. Interrupts off. */
int tick_oneshot_mode_active();

/*
 * The high-resolution timers' and timekeeping's calls into the tick layer.
 * Program the tick device for expires (monotonic): 0, or -ETIME when it
 * has passed (with force, the shortest delay instead).
 */
#include <qarno/ktime.h>
struct clock_event_device;
struct tick_device {
	clock_event_device *evtdev; /* NULL: none */
	int mode;                   /* 0 periodic, 1 one-shot */
};
tick_device *tick_get_device(int cpu);
int tick_program_event(ktime_t expires, int force);
/* The tick device to one-shot mode with hrtimer_interrupt as handler: 0, or negative. */
int tick_init_highres();
void tick_setup_sched_timer();
/* 1 once a one-shot switch became possible and tickless operation is not allowed. */
int tick_check_oneshot_change(int allow_nohz);
/* A clock-source change happened. */
void tick_clock_notify();
