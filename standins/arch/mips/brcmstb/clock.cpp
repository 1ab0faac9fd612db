/*
 * The board's speed-change state, until its clock and power management
 * exist: no speed change has happened, so the ratio stays 0 and timer
 * deltas pass unchanged.
 */
#include <asm/brcmstb.h>
#include <asm/time.h>

unsigned long brcm_adj_cpu_khz;
unsigned long fixup_ticks_ratio;

unsigned long brcm_fixup_ticks(unsigned long delta)
{
	if (!brcm_adj_cpu_khz)
		brcm_adj_cpu_khz = brcm_cpu_khz;
	if (!fixup_ticks_ratio)
		return delta;
	return (unsigned long)(((u64)delta * fixup_ticks_ratio) >> 16);
}
