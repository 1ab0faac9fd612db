/*
 * Restart resets the chip through its software master reset; halt never
 * returns and leaves interrupts as they were: with them on, the tick goes
 * on while the processor waits.
 */
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <asm/brcmstb.h>
#include <asm/io.h>
#include "sim/stop.h"

namespace {

u32 reg(unsigned long phys) { return __raw_readl(KSEG1ADDR(phys)); }
void set_reg(unsigned long phys, u32 v) { __raw_writel(v, KSEG1ADDR(phys)); }

void restart(void *) { brcm_machine_restart(nullptr); }
void halt(void *) { brcm_machine_halt(); }

} // namespace

KTEST(arch_brcmstb_reboot, restart_resets_the_chip_keeping_other_bits)
{
	set_reg(BCHIP_RESET_CTRL, 0x00000100);
	set_reg(BCHIP_SW_MASTER_RESET, 0x00000002);
	KT_EXPECT_EQ(sim::run_until_stop(restart, nullptr), sim::STOP_RESET);
	KT_EXPECT_EQ(reg(BCHIP_RESET_CTRL), 0x00000108u);
	KT_EXPECT_EQ(reg(BCHIP_SW_MASTER_RESET), 0x80000002u);
}

KTEST(arch_brcmstb_reboot, halt_waits_for_ever_with_interrupts_as_they_were)
{
	KT_EXPECT_EQ(sim::run_until_stop(halt, nullptr), sim::STOP_HALT);
	KT_EXPECT_TRUE(irqs_disabled());

	u64 before = get_jiffies_64();
	local_irq_enable();
	KT_EXPECT_EQ(sim::run_until_stop(halt, nullptr), sim::STOP_HALT);
	local_irq_disable();
	KT_EXPECT_GT(get_jiffies_64() - before, (u64)HZ);
}
