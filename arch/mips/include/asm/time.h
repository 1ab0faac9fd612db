/*
 * Time on the processor: the count/compare clock-event device and the
 * delay-loop calibration (the board's part is plat_time_init, asm/board.h).
 * Set up once by start-up: time_init with interrupts off, calibrate_delay
 * once the tick runs.
 */
#pragma once

#include <qarno/clockchips.h>
#include <qarno/clocksource.h>
#include <qarno/interrupt.h>
#include <qarno/time.h>
#include <qarno/types.h>

/* Rate of the Count register, Hz; set by the board's plat_time_init. */
extern unsigned int mips_hpt_frequency;

/* plat_time_init, then the count/compare device. */
void time_init();

/* The count/compare device "MIPS". */
extern clock_event_device mips_clockevent_device;
extern irqaction c0_compare_irqaction;
extern int cp0_timer_irq_installed;
/* Registers the device and installs the timer action; 0, or -6 without a usable Count/Compare pair. */
int r4k_clockevent_init();
/* Compare = Count + delta (board-corrected); -62 when that point had passed already, else 0. */
int mips_next_event(unsigned long delta, clock_event_device *evt);
/* The timer line's handler: acknowledges and runs the event handler when Cause.TI is set; always handled. */
irqreturn_t c0_compare_interrupt(int irq, void *dev_id);
/* 1 when Count/Compare raises and clears its interrupt as it should. Interrupts off. */
int c0_compare_int_usable();

/* The performance-counter interrupt hook; null_perf_irq (0) unless replaced. */
typedef int (*perf_irq_t)();
extern perf_irq_t perf_irq;
int null_perf_irq();

/* No real-time clock: these report success and change nothing. */
int rtc_mips_set_time(unsigned long sec);
int rtc_mips_set_mmss(unsigned long nowtime);
int update_persistent_clock(timespec now);

/* Delay calibration: loops of __delay per tick. */
extern unsigned long loops_per_jiffy;     /* 4096 until calibrated */
extern unsigned long &cpu_loops_per_jiffy; /* the processor record's, 0 until calibrated */
extern unsigned long lpj_fine;            /* a timer driver's value; none on this board */
/* Only the first call prints; tests clear this to watch another first call. */
extern bool calibrate_delay_printed;
/* Needs the tick running (interrupts on); the boot task. */
void calibrate_delay();
