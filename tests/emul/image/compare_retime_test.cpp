/*
 * The count/compare device on the emulator's real time: an event
 * programmed while the emulator's I/O thread handles the match of the
 * previous one must match at its own point, not before it and not a wrap
 * of Count later. Only on the host's real time (the firmware's argument
 * "qarno_test.realtime", compare_retime.test) does that thread time the
 * matches; with instructions counted the processor's thread does.
 */
#include <qarno/bitops.h>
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

/*
 * Writes of Compare the Malta board made again for an older match, and
 * Cause and Count as the last one left them (arch/mips/malta/time.cpp).
 */
extern unsigned long malta_compare_retimed;
extern u32 malta_retimed_cause, malta_retimed_count;

/*
 * Each round programs a first event a minimum delay away, waits a varying
 * while without reading Count (a read past the point would let the
 * processor's thread take the match itself), then programs the next
 * 100 us away: now and then that lands as the I/O thread takes the first
 * match. The waits are spread evenly over the octaves up to a quarter
 * jiffy: the race came mostly after 8 to 28 us, a tenth of that span. No
 * match may then show until 2 us before the next point, and the timer's
 * line must be raised within a second after it, where a lost match is a
 * wrap of Count away.
 *
 * The board's writes made again tell the race, and the second write must
 * clear the older match: Cause.TI clear as the board read it at once
 * after, while Count was still short of the point. Those reads come before
 * the board's 8259 accesses, which a loaded host holds up past the point
 * just when the race came, hiding the older match from the round's own
 * look. A write made again with Count already near the point tells
 * nothing. Rounds go on until the race has come 10 times (told by such
 * writes, or rounds that show it), for at most 8 s; a run it never came
 * to has no answer and is skipped.
 */
KTEST(emul_compare_retime, an_event_programmed_as_the_last_one_matches_keeps_its_point)
{
	if (!strstr(arcs_cmdline, "qarno_test.realtime"))
		KT_SKIP_LACKING("the host's real time (qarno_test.realtime)");
	clock_event_device *cd = &mips_clockevent_device;
	const u32 us = mips_hpt_frequency / 1000000;
	const u32 span = 8 * mips_hpt_frequency; /* 8 s of Count */
	const u32 late = mips_hpt_frequency; /* 1 s */
	int rounds = 0, told = 0, left = 0, early = 0, lost = 0;
	const unsigned long retimed = malta_compare_retimed;
	auto races = [&] { return told + early + lost; };
	/* An event delta counts away (the emulator may time a match a tick or so early: 2 us). */
	auto set_up = [&](u32 delta) {
		unsigned long before = malta_compare_retimed;
		int ret = cd->set_next_event(delta, cd);
		u32 point = read_c0_compare();
		if (malta_compare_retimed != before && (int)(malta_retimed_count - (point - 2 * us)) < 0) {
			told++;
			if (malta_retimed_cause & CAUSEF_TI && !left++)
				pr_info("emul_compare_retime: Cause %08x after the second write, Count %d counts short of Compare\n",
					malta_retimed_cause, (int)(point - malta_retimed_count));
		}
		return ret;
	};
	u32 seed = 1;
	const int octaves = max(fls(loops_per_jiffy / 4) - 10, 1); /* of waits from 512 loops */
	u32 start = read_c0_count();
	while ((u32)(read_c0_count() - start) < span && races() < 10) {
		guard<irqsave> g; /* the test takes the matches itself, a batch at a time */
		for (int i = 0; i < 500; i++, rounds++) {
			set_up(0x300);
			seed = seed * 1103515245 + 12345;
			int bits = 9 + (seed >> 16) % octaves;
			seed = seed * 1103515245 + 12345;
			__delay((1u << bits) + (seed >> (32 - bits)));
			if (set_up(100 * us))
				continue;
			u32 point = read_c0_compare();
			bool stale = false;
			/*
			 * Count is read after Cause, as the host may hold the processor
			 * between the two.
			 */
			for (;;) {
				bool pending = timer_pending();
				if (count_past(point - 2 * us) >= 0)
					break;
				stale |= pending;
			}
			while (count_past(point + late) < 0 && !timer_raised())
				cpu_relax();
			early += stale;
			lost += !timer_raised();
		}
		/* The tick's own event, due: programmed soon, so the tick catches up. */
		cd->set_next_event(0x300, cd);
	}
	pr_info("emul_compare_retime: %d rounds, %lu writes made again, %d short of the point, %d leaving the older match, %d with a match before the point, %d with no interrupt by a second after it\n",
		rounds, malta_compare_retimed - retimed, told, left, early, lost);
	KT_EXPECT_EQ(left, 0);
	KT_EXPECT_EQ(early, 0);
	KT_EXPECT_EQ(lost, 0);
	if (!races())
		KT_SKIP_LACKING("a host that lets the race come (none in 8 s)");
}
