/*
 * The emulator's board time. Count's rate is not what the processor's
 * nominal clock suggests, so it is measured against 20 ms of counter 0 of
 * the south bridge's 8254 timer (1.193182 MHz), whose output is read back
 * through the status latch; without an answer from the 8254 the nominal
 * 200 MHz (half the 400 MHz clock) is taken. There is no clock scaling
 * and no known delay value.
 */
#include <qarno/printk.h>
#include <asm/board.h>
#include <asm/delay.h>
#include <asm/io.h>
#include <asm/mipsregs.h>
#include <asm/time.h>


namespace {

constexpr unsigned long PIT_COUNTER0 = 0x40, PIT_CONTROL = 0x43;
constexpr u8 PIT_C0_LOHI_MODE0 = 0x30;     /* counter 0, low then high byte, count down once */
constexpr u8 PIT_READBACK_C0_STATUS = 0xe2; /* latch counter 0's status, not its count */
constexpr u8 PIT_STATUS_OUT = 0x80;
constexpr u32 PIT_HZ = 1193182;
constexpr u32 PIT_1MS = 1193, PIT_20MS = 23864;
constexpr u32 NOMINAL_HZ = 200000000;
/* Counts after which the 8254 is taken to be missing: a second at the fastest likely rate. */
constexpr u32 GIVE_UP = 400000000;


bool pit_out()
{
	outb(PIT_READBACK_C0_STATUS, PIT_CONTROL);
	return inb(PIT_COUNTER0) & PIT_STATUS_OUT;
}

/*
 * Loops of the delay routine between two looks at the 8254. A look is two
 * port accesses, each far slower on the emulator than plain instructions,
 * so looking less often shortens the wait; the output's edge is then taken
 * midway between the last look that missed it and the first that saw it.
 */
constexpr unsigned long POLL_GAP = 128;

/* Counts over pit_ticks of the 8254, or 0 when it did not answer. */
u32 count_over(u32 pit_ticks)
{
	outb(PIT_C0_LOHI_MODE0, PIT_CONTROL);
	outb(pit_ticks & 0xff, PIT_COUNTER0);
	outb(pit_ticks >> 8, PIT_COUNTER0);
	u32 start = read_c0_count(), missed, seen = start;
	do {
		missed = seen;
		__delay(POLL_GAP);
		seen = read_c0_count();
		if (seen - start > GIVE_UP)
			return 0;
	} while (!pit_out());
	return missed - start + (seen - missed) / 2;
}

} // namespace

void plat_time_init()
{
	/* A first short run, so that the measured one does not include the emulator's warming up. */
	u32 n = count_over(PIT_1MS) ? count_over(PIT_20MS) : 0;
	u32 hz = n ? (u32)((u64)n * PIT_HZ / PIT_20MS) : NOMINAL_HZ;
	mips_hpt_frequency = hz;
	u32 khz = hz / 1000;
	printk(KERN_INFO "MIPS counter frequency %u.%03u MHz\n", khz / 1000, khz % 1000);
}

unsigned long brcm_fixup_ticks(unsigned long delta) { return delta; }

unsigned long calibrate_delay_is_known() { return 0; }
