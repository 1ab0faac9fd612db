/*
 * The tick on the emulated board: Count is the clock source and the
 * count/compare device runs at high resolution, the tick coming at 1000 Hz
 * of the board's own 8254 timer; it wakes kernel threads asleep in msleep
 * and in a high-resolution sleep, jiffies and the monotonic clock having
 * moved by the time slept, and the boot calibrated the delay loop on it.
 */
#include <qarno/delay.h>
#include <qarno/hrtimer.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/kernel.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>
#include <qarno/timer.h>
#include <asm/board.h>
#include <asm/io.h>
#include <asm/mipsregs.h>
#include <asm/processor.h>
#include <asm/time.h>
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/log_text.h"

using namespace sleept;

namespace {

struct nap {
	long ms;
	bool hrtimer; /* an hrtimer nanosleep, else msleep */
	u64 j0, j1;
	ktime_t t0, t1;
};

long take_nap(void *arg)
{
	nap *n = static_cast<nap *>(arg);
	n->j0 = get_jiffies_64();
	n->t0 = ktime_get();
	if (n->hrtimer) {
		timespec ts = { 0, n->ms * 1000000 };
		hrtimer_nanosleep(&ts, nullptr, HRTIMER_MODE_REL, CLOCK_MONOTONIC);
	} else {
		msleep((unsigned)n->ms);
	}
	n->j1 = get_jiffies_64();
	n->t1 = ktime_get();
	return 0;
}

/* Counter 0 of the south bridge's 8254 (1.193182 MHz): started for n of its ticks, and its output. */
void pit_start(u32 n)
{
	__raw_writeb(0x30, mips_io_port_base + 0x43);
	__raw_writeb(n & 0xff, mips_io_port_base + 0x40);
	__raw_writeb(n >> 8, mips_io_port_base + 0x40);
}
bool pit_done()
{
	__raw_writeb(0xe2, mips_io_port_base + 0x43);
	return __raw_readb(mips_io_port_base + 0x40) & 0x80;
}

long ms_of(ktime_t span) { return (long)(ktime_to_ns(span) / 1000000); }

} // namespace

/*
 * The board measured Count's rate against the 8254: 20 ms of it agree
 * within 5 % (the emulator's two clocks drift apart on a loaded host; a
 * rate taken at face value, 200 MHz, is 20 % off).
 */
KTEST(emul_tick, the_count_rate_is_the_one_the_board_measured)
{
	pit_start(23864);
	u32 start = read_c0_count();
	while (!pit_done())
		cpu_relax();
	u64 hz = (u64)(read_c0_count() - start) * 50;
	KT_EXPECT_GT(hz * 100, (u64)mips_hpt_frequency * 95);
	KT_EXPECT_LT(hz * 100, (u64)mips_hpt_frequency * 105);
}

/*
 * 50 ms of the 8254: 50 ticks, one either way for where the span starts
 * and ends. The tick's timer expires on whole periods of the clock and
 * jiffies follow the clock, so the emulator's delay in delivering an
 * interrupt loses no tick; a rate taken at face value (200 MHz) would give
 * under 40.
 */
KTEST(emul_tick, the_tick_runs_at_1000_hz_of_the_board_timer)
{
	local_irq_enable();
	pit_start(59659);
	u64 j0 = get_jiffies_64();
	while (!pit_done())
		cpu_relax();
	u64 ticks = get_jiffies_64() - j0;
	local_irq_disable();
	KT_EXPECT_GE(ticks, 49ull);
	KT_EXPECT_LE(ticks, 51ull);
}

KTEST(emul_tick, the_timer_interrupt_wakes_sleepers_after_the_time_slept)
{
	KT_ASSERT_EQ(tick_cpu_device.evtdev, &mips_clockevent_device);
	KT_EXPECT_EQ(mips_clockevent_device.event_handler, hrtimer_interrupt);
	static nap naps[] = { { 30, false, 0, 0, 0, 0 }, { 20, true, 0, 0, 0, 0 } };
	for (nap &n : naps) {
		thread *t = spawn(take_nap, &n);
		KT_ASSERT_FALSE(t->done);
		next_timer();
		KT_ASSERT_TRUE(t->done);
		long slept = (long)(n.j1 - n.j0);
		/*
		 * msleep sleeps one jiffy more than asked; the high-resolution
		 * sleep ends on its time. A tick may come between the first
		 * reading and the arming. A late tick on a loaded host moves
		 * jiffies on by several at once.
		 */
		long least = n.hrtimer ? n.ms : n.ms + 1;
		KT_EXPECT_GE(slept, least);
		KT_EXPECT_LE(slept, least + 8);
		long mono = ms_of(ktime_sub(n.t1, n.t0));
		KT_EXPECT_GE(mono, slept - 1);
		KT_EXPECT_LE(mono, slept + 1);
		if (ktest_current.failed) {
			printk(KERN_ERR "  %s of %ld ms: %ld jiffies, %ld ms\n", n.hrtimer ? "nanosleep" : "msleep", n.ms, slept,
			       mono);
			return;
		}
	}
}

KTEST(emul_tick, the_boot_calibrated_the_delay_loop_on_the_tick)
{
	KT_EXPECT_GT(loops_per_jiffy, 4096ul);
	KT_EXPECT_EQ(cpu_loops_per_jiffy, loops_per_jiffy);
	char line[96];
	unsigned long lpj = loops_per_jiffy;
	snprintf(line, sizeof(line), "Calibrating delay loop... %lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / 500,
		 lpj / 5 % 100, lpj);
	KT_EXPECT_TRUE(ring_logged_since(0, line));
	printk("%s", line);
}
