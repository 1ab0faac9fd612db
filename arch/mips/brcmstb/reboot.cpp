/*
 * Restart through the chip's software master reset; halt and power-off
 * have nothing to switch off, so they wait for ever with interrupts as
 * the caller left them.
 */
#include <asm/brcmstb.h>
#include <asm/io.h>
#include <asm/processor.h>

namespace {

void set_bits(unsigned long reg, u32 bits)
{
	unsigned long addr = KSEG1ADDR(reg);
	__raw_writel(__raw_readl(addr) | bits, addr);
	(void)__raw_readl(addr);
}

} // namespace

void brcm_machine_restart(char *)
{
	set_bits(BCHIP_RESET_CTRL, BCHIP_RESET_CTRL_MASTER_EN);
	set_bits(BCHIP_SW_MASTER_RESET, BCHIP_SW_MASTER_RESET_GO);
	for (;;)
		cpu_relax();
}

void brcm_machine_halt()
{
	for (;;)
		wait_instruction();
}
