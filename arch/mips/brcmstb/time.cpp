/*
 * The board's time source: the processor's Count rate is not known in
 * advance, so it is measured against 20 ms of timer 0 of the chip's 27 MHz
 * peripheral timers; timer 3 then runs free for the system's life as the
 * clock source "upg" (30 bits, wrapping every 39.8 s).
 */
#include <qarno/init.h>
#include <qarno/printk.h>
#include <asm/board.h>
#include <asm/io.h>
#include <asm/mipsregs.h>
#include <asm/processor.h>
#include <asm/brcmstb.h>
#include <asm/time.h>

namespace {

constexpr u32 TIMER_IS_TIMER0 = 0x1, TIMER_IS_TIMER3 = 0x8;
constexpr u32 TIMER0_20MS = 0xc0083d60;      /* enabled, mode, 540000 ticks */
constexpr u32 TIMER3_FREE_RUNNING = 0xbfffffff; /* enabled, count limit 0x3fffffff */
constexpr u32 UPG_COUNT_MASK = 0x3fffffff;

void write_back(u32 v, unsigned long phys)
{
	__raw_writel(v, KSEG1ADDR(phys));
	(void)__raw_readl(KSEG1ADDR(phys));
}

/* Stops timer 3 and clears its status bit. */
void stop_timer3()
{
	write_back(0, BCHIP_TIMER3_CTRL);
	write_back(__raw_readl(KSEG1ADDR(BCHIP_TIMER_IS)) | TIMER_IS_TIMER3, BCHIP_TIMER_IS);
}

} // namespace

constinit unsigned long brcm_cpu_khz;

cycle_t upg_cs_read(clocksource *) { return __raw_readl(KSEG1ADDR(BCHIP_TIMER3_STAT)) & UPG_COUNT_MASK; }

constinit clocksource clocksource_upg = {
	.read = upg_cs_read,
	.mask = CLOCKSOURCE_MASK(30),
	.name = "upg",
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

void plat_time_init()
{
	printk(KERN_DEBUG "Measuring MIPS counter frequency...\n");
	stop_timer3();
	__raw_writel(TIMER0_20MS, KSEG1ADDR(BCHIP_TIMER0_CTRL));
	write_c0_count(0);
	while (!(__raw_readl(KSEG1ADDR(BCHIP_TIMER_IS)) & TIMER_IS_TIMER0))
		cpu_relax();
	u32 n = read_c0_count();
	__raw_writel(0, KSEG1ADDR(BCHIP_TIMER0_CTRL));

	/* n counts in 20 ms; Count runs at half the processor clock. */
	mips_hpt_frequency = n * 50;
	brcm_cpu_khz = n * 100 / 1000;
	u32 counter_khz = n * 50 / 1000;
	printk(KERN_INFO "Detected MIPS clock frequency: %lu MHz (%u.%03u MHz counter)\n",
	       (unsigned long)(n * 100 / 1000000), counter_khz / 1000, counter_khz % 1000);

	stop_timer3();
	clocksource_upg.rating = 250;
	write_back(TIMER3_FREE_RUNNING, BCHIP_TIMER3_CTRL);
	__clocksource_register_scale(&clocksource_upg, 1, UPG_FREQ);
}

unsigned long calibrate_delay_is_known() { return 0; }
