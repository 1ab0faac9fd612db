/*
 * Busy-wait delays over the calibrated loop (__delay, asm/delay.h): the
 * loop count per tick is the processor record's udelay_val (loops per
 * jiffy, set from the calibration). Any context; they never sleep.
 * __udelay and __ndelay are meant for short waits (below a millisecond,
 * longer ones overflow the scaled product): mdelay repeats whole
 * milliseconds.
 */
#pragma once

#include <asm/delay.h>

/* About usecs microseconds: (usecs * 4295 * HZ * loops per jiffy) >> 32 loops. */
void __udelay(unsigned long usecs);
/* About nsecs nanoseconds: (nsecs * 5 * HZ * loops per jiffy) >> 32 loops. */
void __ndelay(unsigned long nsecs);

inline void udelay(unsigned long usecs) { __udelay(usecs); }
inline void ndelay(unsigned long nsecs) { __ndelay(nsecs); }
inline void mdelay(unsigned long msecs)
{
	while (msecs--)
		__udelay(1000);
}

/*
 * Sleeps at least msecs milliseconds, uninterruptibly, on the timer wheel
 * (kernel/timer.cpp); the idle task, which cannot sleep, waits by the
 * clock.
 */
void msleep(unsigned int msecs);
