/*
 * Speed changes: the delay value from the first change's calibration, the
 * timer-delta factor in each of its cases, and the arbiter words.
 */
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <asm/board.h>
#include <asm/brcmstb.h>
#include <asm/cpu-info.h>
#include <asm/io.h>
#include <asm/time.h>

// Changes the processor speed through a table of cases and checks what brcm_set_cpu_speed leaves
// in cpu_data[0].udelay_val and in fixup_ticks_ratio. The ratio is a fraction of 65536 by which
// brcm_fixup_ticks scales a timer delta, with 0 for no scaling. The delay values are all worked
// out from the one read at the start, not from the case before. The speed globals are saved first
// and put back at the end. The second test copies arbiter words between memory and a buffer in
// both directions.
KTEST(arch_brcmstb_cpu_speed, delay_value_and_delta_factor)
{
	unsigned long udelay = cpu_data[0].udelay_val, adj = brcm_adj_cpu_khz;
	int fixed = fixed_counter_freq;
	unsigned long khz = brcm_cpu_khz;
	brcm_adj_cpu_khz = khz;
	fixed_counter_freq = 0;
	struct {
		int fixed;
		unsigned long adj;
		brcm_cpu_speed p;
		unsigned long udelay, ratio;
	} cases[] = {
		{ 0, khz, { 1, 2, khz, khz }, udelay / 2, 0x8000 },
		{ 0, khz, { 2, 1, khz, khz }, udelay, 0 },
		{ 1, khz, { 1, 4, khz, khz }, udelay / 4, 0 },
		{ 0, khz / 2, { 1, 2, khz, khz }, udelay / 2, (unsigned long)((((u64)(khz / 2) << 16) / khz) / 2) },
		{ 1, khz / 2, { 1, 2, khz, khz }, udelay / 2, (unsigned long)(((u64)(khz / 2) << 16) / khz) },
		/* A new base: the first change's value scaled by base over divisor times reference. */
		{ 0, khz, { 1, 3, 27000, 54000 }, (unsigned long)((u64)udelay * 54000 / (3 * 27000)), 65536 / 3 },
	};
	for (auto &c : cases) {
		fixed_counter_freq = c.fixed;
		brcm_adj_cpu_khz = c.adj;
		brcm_set_cpu_speed(&c.p);
		KT_EXPECT_EQ(cpu_data[0].udelay_val, c.udelay);
		KT_EXPECT_EQ(fixup_ticks_ratio, c.ratio);
	}
	// The last case left 65536 / 3 = 21845, so 1000 ticks become 21845000 >> 16 = 333.
	KT_EXPECT_EQ(brcm_fixup_ticks(1000), 1000ul * (65536 / 3) >> 16);
	fixup_ticks_ratio = 0x8000;
	KT_EXPECT_EQ(brcm_fixup_ticks(1000), 500ul);
	fixup_ticks_ratio = 0;
	KT_EXPECT_EQ(brcm_fixup_ticks(1000), 1000ul);
	cpu_data[0].udelay_val = udelay;
	brcm_adj_cpu_khz = adj;
	fixed_counter_freq = fixed;
}

KTEST(arch_brcmstb_cpu_speed, arbiter_words_follow_the_base_word)
{
	// One base word, the 128 words that are copied, and one word past them to show that a restore
	// stops in time.
	u32 *area = static_cast<u32 *>(kmalloc(130 * 4, GFP_KERNEL));
	u32 *buf = static_cast<u32 *>(kmalloc(128 * 4, GFP_KERNEL));
	for (int i = 0; i < 130; i++)
		area[i] = 0x1000 + i;
	unsigned long phys = (unsigned long)area - KSEG0;
	brcm_pm_save_restore_rts(phys, buf, 0);
	KT_EXPECT_EQ(buf[0], 0x1001u);
	KT_EXPECT_EQ(buf[127], 0x1000u + 128);
	for (int i = 0; i < 128; i++)
		buf[i] = i;
	brcm_pm_save_restore_rts(phys, buf, 1);
	KT_EXPECT_EQ(area[0], 0x1000u);
	KT_EXPECT_EQ(area[1], 0u);
	KT_EXPECT_EQ(area[128], 127u);
	KT_EXPECT_EQ(area[129], 0x1000u + 129);
	kfree(buf);
	kfree(area);
}
