/*
 * The count/compare clock-event device as trap set-up leaves it (IntCtl:
 * timer on line 7), Count at 200 MHz (5 ns a count), the timer interrupt
 * not installed, the device unregistered (and not the tick device) and no
 * timer interrupt pending.
 */
#pragma once

#include <qarno/irqdesc.h>
#include <qarno/tick.h>
#include <asm/irq_cpu.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "sim/timers.h"
#include "tests/kernel/irq/drop_actions.h"

inline void cevt_fixture()
{
	write_c0_status(read_c0_status() & ~ST0_IE);
	sim::cp0_set_count_hz(200000000);
	sim::cp0_set_timer_dead(false);
	cp0_compare_irq = (int)(read_c0_intctl() >> 29);
	cp0_compare_irq_shift = 22;
	cp0_perfcount_irq = 0;
	mips_hpt_frequency = 200000000;
	drop_irq_actions(104);
	cp0_timer_irq_installed = 0;
	/* Off the lists and no longer the tick's, so that it can be registered afresh. */
	if (mips_clockevent_device.list.next)
		list_del(&mips_clockevent_device.list);
	if (tick_cpu_device.evtdev == &mips_clockevent_device)
		tick_cpu_device.evtdev = nullptr;
	mips_clockevent_device = {};
	mips_cpu_irq_init();
	write_c0_compare(read_c0_count() - 1);
}
