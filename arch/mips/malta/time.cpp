/*
 * The emulator's board time. Count's rate is not what the processor's
 * nominal clock suggests, so it is measured against counter 0 of the
 * south bridge's 8254 timer (1.193182 MHz), read through its counter
 * latch: several 10 ms runs, of which those the host disturbed are left
 * out. The 8254 runs on the emulator's guest clock as Count does, with or
 * without instruction counting; its real-time clock follows the host's
 * instead. Without an answer from the 8254 the nominal 200 MHz (half the
 * 400 MHz clock) is taken.
 *
 * Count then serves as the clock source, so that time follows Count and
 * not the tick, of which the emulator loses the late ones under load. The
 * processor's clock, which /proc/cpuinfo shows, is twice Count's rate.
 * There is no clock scaling and no known delay value.
 */
#include <qarno/clocksource.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <asm/board.h>
#include <asm/delay.h>
#include <asm/io.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "count_rate.h"
#include "i8259.h"

namespace {

constexpr unsigned long PIT_COUNTER0 = 0x40, PIT_CONTROL = 0x43;
constexpr u8 PIT_C0_LOHI_MODE0 = 0x30; /* counter 0, low then high byte, count down once */
constexpr u8 PIT_C0_LOHI_MODE2 = 0x34; /* counter 0, low then high byte, count down and reload */
constexpr u8 PIT_C0_LATCH = 0x00;
constexpr u32 PIT_HZ = 1193182;
constexpr u32 PIT_10MS = 11932;
/* Runs at most, for count_rate::WANTED clean ones. */
constexpr unsigned TRIES = 128;
constexpr u32 NOMINAL_HZ = 200000000;
/* Counts after which the 8254 is taken to be missing: a second at the fastest likely rate. */
constexpr u32 GIVE_UP = 400000000;
/*
 * The longest step between two looks whose 8254 ticks can still be told:
 * half the counter's 65536-tick wrap (27 ms) at the slowest likely rate,
 * 50 MHz.
 */
constexpr u32 LONGEST_STEP = 1350000;

void pit_start(u8 mode, u32 ticks)
{
	outb(mode, PIT_CONTROL);
	outb(ticks & 0xff, PIT_COUNTER0);
	outb(ticks >> 8, PIT_COUNTER0);
}

/*
 * Loops of the delay routine between two looks at the 8254. A look is
 * port accesses, each far slower on the emulator than plain instructions,
 * so looking less often shortens the wait.
 */
constexpr unsigned long POLL_GAP = 128;

/*
 * A look at the 8254's counter 0 and at Count when it was latched. The
 * latching write takes the emulator a while, so that instant is taken
 * midway between reads of Count on either side of it; the span between
 * them says how well it is known.
 */
struct look {
	u32 count, span;
	u16 pit;
};

look look_now()
{
	look l;
	u32 before = read_c0_count();
	outb(PIT_C0_LATCH, PIT_CONTROL);
	u32 after = read_c0_count();
	u8 low = inb(PIT_COUNTER0);
	l.pit = (u16)(low | inb(PIT_COUNTER0) << 8);
	l.span = after - before;
	l.count = before + l.span / 2;
	return l;
}

enum run_result { RUN_CLEAN, RUN_DISTURBED, RUN_BROKEN, RUN_NO_8254 };

/*
 * One run: looks from the first to the first a period later, the 8254's
 * ticks summed step by step (the counter counts down by one and wraps).
 * The host may hold the emulator up for milliseconds at any moment: in a
 * look at either end, whose instant is then unknown (disturbed), or
 * between two looks for longer than the wrap can tell (broken). Holds in
 * between do no harm, as both clocks go on meanwhile.
 */
run_result run(count_rate::timed_run *out)
{
	look first = look_now(), prev = first, now;
	u32 ticks = 0;
	do {
		__delay(POLL_GAP);
		now = look_now();
		if (now.count - prev.count > LONGEST_STEP)
			return RUN_BROKEN;
		ticks += (u16)(prev.pit - now.pit);
		prev = now;
		if (now.count - first.count > GIVE_UP)
			return RUN_NO_8254;
	} while (ticks < PIT_10MS);
	u32 n = now.count - first.count;
	*out = { (u32)((u64)n * PIT_HZ / ticks), n, first.span + now.span };
	return first.span <= n >> 12 && now.span <= n >> 12 ? RUN_CLEAN : RUN_DISTURBED;
}

/* Count's rate, Hz, or 0 when the 8254 did not answer. */
u32 measure_count_rate()
{
	count_rate::choice c = {};
	pit_start(PIT_C0_LOHI_MODE2, 0); /* 0: 65536 */
	for (unsigned i = 0; i < TRIES; i++) {
		count_rate::timed_run t;
		run_result r = run(&t);
		if (r == RUN_NO_8254)
			return 0;
		if (r != RUN_BROKEN && count_rate::take_run(&c, t, r == RUN_CLEAN))
			break;
	}
	/* A one-shot count of 1 ends at once: no more wraps for the emulator to time. */
	pit_start(PIT_C0_LOHI_MODE0, 1);
	return count_rate::chosen_rate(&c);
}

cycle_t count_read(clocksource *) { return read_c0_count(); }

constinit clocksource clocksource_mips = {
	.read = count_read,
	.mask = CLOCKSOURCE_MASK(32),
	.name = "MIPS",
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

} // namespace

void plat_time_init()
{
	u32 hz = measure_count_rate();
	if (!hz)
		hz = NOMINAL_HZ;
	mips_hpt_frequency = hz;
	u32 khz = hz / 1000;
	printk(KERN_INFO "MIPS counter frequency %u.%03u MHz\n", khz / 1000, khz % 1000);
	/* Count advances every other processor cycle. */
	brcm_adj_cpu_khz = (unsigned long)((2ull * hz) / 1000);

	clocksource_mips.rating = 300;
	__clocksource_register_scale(&clocksource_mips, 1, hz);
}

unsigned long brcm_fixup_ticks(unsigned long delta) { return delta; }

/* Writes of Compare the emulator had timed from an earlier value (TI seen after them). */
constinit unsigned long malta_compare_retimed;
/*
 * Cause and Count read at once after the last such write was made again,
 * before the 8259's slow port accesses: the second write clears the older
 * match, so TI then shows only with Count at the point. Cause first: a
 * hold between the two reads can only make a match look due.
 */
constinit u32 malta_retimed_cause, malta_retimed_count;

/*
 * Two emulator races with a write of Compare, which its processor thread
 * makes outside the global lock that its I/O thread holds through a
 * match and while the 8259 raises IP2.
 *
 * A match of the previous Compare that the I/O thread is handling as the
 * write comes can time the next match from the previous value, read
 * before the write, after the write timed it: the next match is then a
 * wrap of Count away (25.8 s), and the write clears the old match's
 * interrupt. The write ends by lowering the timer line under the global
 * lock, so by then that match is done with: the same value written again
 * is timed last and right. A point already passed is not written again:
 * the caller sees it passed, or, after the acknowledgement, programs the
 * next.
 *
 * The write clears Cause.TI by rewriting Cause, so a frame or a clock
 * tick the 8259 raises in that instant can leave the 8259 driving its
 * output and the processor blind to it, until the 8259 next changes:
 * seconds when the board then idles. The 8259 is made to drive it again.
 */
void plat_compare_written()
{
	u32 compare = read_c0_compare();
	if ((int)(read_c0_count() - compare) < 0) {
		bool older = read_c0_cause() & CAUSEF_TI;
		write_c0_compare(compare);
		if (older) {
			malta_compare_retimed++;
			malta_retimed_cause = read_c0_cause();
			malta_retimed_count = read_c0_count();
		}
	}
	i8259_reassert();
}

unsigned long calibrate_delay_is_known() { return 0; }
