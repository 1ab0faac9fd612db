/*
 * The count/compare device on the emulator's real time: an event
 * programmed while the emulator's I/O thread handles the match of the
 * previous one must match at its own point, not before it and not a wrap
 * of Count later. Only on the host's real time (the firmware's argument
 * "qarno_test.realtime", compare_retime.test) does that thread time the
 * matches; with instructions counted the processor's thread does.
 */
#include <qarno/clockchips.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include <asm/delay.h>
#include <asm/mipsregs.h>
#include <asm/processor.h>
#include <asm/time.h>
#include <asm/traps.h>

namespace {

int count_past(u32 point) { return (int)(read_c0_count() - point); }
/* A match came (Cause.TI), and the timer's interrupt line, which is what the processor takes. */
bool timer_pending() { return read_c0_cause() & CAUSEF_TI; }
bool timer_raised() { return read_c0_cause() & (1u << (CAUSEB_IP + cp0_compare_irq)); }

} // namespace

/* Writes of Compare the Malta board made again for an older match (arch/mips/malta/time.cpp). */
extern unsigned long malta_compare_retimed;

/*
 * Each round programs a first event a minimum delay away, waits a varying
 * while without reading Count (a read past the point would let the
 * processor's thread take the match itself), then programs the next
 * 100 us away: now and then that lands as the I/O thread takes the first
 * match. No match may then show until 2 us before the next point, and
 * the timer's line must be raised by 50 us after it. The race came in
 * the rounds that show it and in those whose write the board made again;
 * rounds go on until it has come 10 times, for at most 8 s. A loaded host
 * wakes its I/O thread later than most rounds wait, and the race then
 * comes a few times in 8 s or not at all: a run it never came to has no
 * answer and is skipped, so that without the board's second write the
 * test fails or is skipped, and never passes.
 */
KTEST(emul_compare_retime, an_event_programmed_as_the_last_one_matches_keeps_its_point)
{
	if (!strstr(arcs_cmdline, "qarno_test.realtime"))
		KT_SKIP_LACKING("the host's real time (qarno_test.realtime)");
	clock_event_device *cd = &mips_clockevent_device;
	const u32 us = mips_hpt_frequency / 1000000;
	const u32 span = 8 * mips_hpt_frequency; /* 8 s of Count */
	int rounds = 0, early = 0, lost = 0;
	const unsigned long retimed = malta_compare_retimed;
	auto races = [&] { return (int)(malta_compare_retimed - retimed) + early + lost; };
	u32 seed = 1;
	u32 start = read_c0_count();
	while ((u32)(read_c0_count() - start) < span && races() < 10) {
		guard<irqsave> g; /* the test takes the matches itself, a batch at a time */
		for (int i = 0; i < 500; i++, rounds++) {
			cd->set_next_event(0x300, cd);
			seed = seed * 1103515245 + 12345;
			__delay((seed >> 16) % (loops_per_jiffy / 4 + 1));
			if (cd->set_next_event(100 * us, cd))
				continue;
			u32 point = read_c0_compare();
			bool stale = false;
			/*
			 * The emulator may time a match a tick or so early: 2 us before
			 * the point is early. Count is read after Cause, as the host
			 * may hold the processor between the two.
			 */
			for (;;) {
				bool pending = timer_pending();
				if (count_past(point - 2 * us) >= 0)
					break;
				stale |= pending;
			}
			while (count_past(point + 50 * us) < 0 && !timer_raised())
				cpu_relax();
			early += stale;
			lost += !timer_raised();
		}
		/* The tick's own event, due: programmed soon, so the tick catches up. */
		cd->set_next_event(0x300, cd);
	}
	pr_info("emul_compare_retime: %d rounds, %lu writes made again, %d with a match before the point, %d with no interrupt at it\n",
		rounds, malta_compare_retimed - retimed, early, lost);
	KT_EXPECT_EQ(early, 0);
	KT_EXPECT_EQ(lost, 0);
	if (!races())
		KT_SKIP_LACKING("a host that lets the race come (none in 8 s)");
}
