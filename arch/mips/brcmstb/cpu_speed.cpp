/*
 * After a processor speed change: the delay loop and the count/compare
 * timer are rescaled from the values of the first change, and later timer
 * deltas go through a 16.16 factor.
 */
#include <qarno/init.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <asm/board.h>
#include <asm/brcmstb.h>
#include <asm/cpu-info.h>
#include <asm/io.h>
#include <asm/mipsregs.h>
#include <asm/time.h>

// Keeps delays and timer ticks right across speed changes. brcm_set_cpu_speed rescales the delay
// loop, moves the pending timer compare and leaves a factor in fixup_ticks_ratio, which
// brcm_fixup_ticks applies to later deltas. The reference speed for that factor is latched by the
// first call of brcm_fixup_ticks.
unsigned long brcm_adj_cpu_khz;
unsigned long fixup_ticks_ratio;
int fixed_counter_freq = 1;

namespace {

unsigned long orig_udelay_val;

} // namespace

unsigned long brcm_fixup_ticks(unsigned long delta)
{
	if (!brcm_adj_cpu_khz)
		brcm_adj_cpu_khz = brcm_cpu_khz;
	// Zero means no scaling. A ratio of 32768 is one half, so a delta of 1000 becomes 500.
	if (!fixup_ticks_ratio)
		return delta;
	return (unsigned long)(((u64)delta * fixup_ticks_ratio) >> 16);
}

void plat_compare_written() {}

void brcm_set_cpu_speed(const brcm_cpu_speed *p)
{
	// Latched once, so repeated changes do not compound: from 4000, a divisor of 2 gives 2000
	// whatever ran before.
	if (!orig_udelay_val)
		orig_udelay_val = cpu_data[0].udelay_val;
	u64 base = p->base_khz, ref = p->ref_khz;
	if (p->base_khz == brcm_cpu_khz)
		cpu_data[0].udelay_val = orig_udelay_val / p->new_div;
	else
		cpu_data[0].udelay_val = (unsigned long)div64_u64(orig_udelay_val * base, p->new_div * ref);

	u32 count = read_c0_count();
	// The signed difference survives a counter wrap; a compare value already reached is left
	// alone.
	int r = (int)(read_c0_compare() - count);
	if (r > 0) {
		u64 scaled = fixed_counter_freq ? div64_u64(r * base, ref)
						: div64_u64(r * base * p->prev_div, p->new_div * ref);
		write_c0_compare(count + (u32)scaled);
	}

	unsigned long ratio;
	if (brcm_cpu_khz != brcm_adj_cpu_khz) {
		ratio = (unsigned long)(((u64)brcm_adj_cpu_khz << 16) / brcm_cpu_khz);
		if (!fixed_counter_freq)
			ratio /= p->new_div;
	} else if (fixed_counter_freq || p->new_div == 1) {
		ratio = 0;
	} else {
		ratio = 65536 / p->new_div;
	}
	fixup_ticks_ratio = ratio;
	pr_debug("ratio=%lu adj=%lu freq=%lu new_div=%d\n", ratio, brcm_adj_cpu_khz, brcm_cpu_khz, p->new_div);
}

void brcm_pm_save_restore_rts(unsigned long base, u32 *buf, int restore)
{
	for (int i = 0; i < 128; i++) {
		// Covers offsets 4 to 512 from base, so buf must hold 128 words.
		unsigned long reg = KSEG1ADDR(base + 4 + 4 * i);
		if (restore) {
			__raw_writel(buf[i], reg);
			__raw_readl(reg);
		} else {
			buf[i] = __raw_readl(reg);
		}
	}
}

static int __init brcm_pm_check_caps()
{
	fixed_counter_freq = 0;
	pr_info("PM: CP0 COUNT/COMPARE frequency %s on divisor\n", "depends");
	return 0;
}
late_initcall(brcm_pm_check_caps, 000);
