/*
 * Restart through the board's software reset register; power-off through
 * the soft-off state of the south bridge's power management (PIIX4
 * function 3), reached by PCI configuration cycles of the GT-64120 bridge
 * and given an I/O window first, as no firmware set one up. Halt has
 * nothing to switch off: it waits for ever with interrupts as the caller
 * left them, and so does a power-off the board did not take.
 */
#include <asm/io.h>
#include <asm/processor.h>
#include "reboot.h"

namespace {

constexpr unsigned long SOFTRES = 0x1f000500;
constexpr u32 SOFTRES_GO = 0x42;

constexpr unsigned long GT_BASE = 0x1be00000; /* where the boot monitor moved the bridge's registers */
constexpr unsigned long GT_PCI0_CFGADDR = GT_BASE + 0xcf8, GT_PCI0_CFGDATA = GT_BASE + 0xcfc;
constexpr u32 CFG_ENABLE = 0x80000000;
constexpr u32 PIIX4_PM = (10u << 11) | (3u << 8); /* bus 0, device 10, function 3 */
constexpr u32 PMBA = 0x40, PMREGMISC = 0x80, PMIOSE = 0x1;
constexpr u16 PM_PORTS = 0x1000;
constexpr unsigned long PMCNTRL = PM_PORTS + 0x04;
constexpr u16 SUS_EN = 0x2000, SUS_TYP_MASK = 0x1c00, SUS_TYP_SOFT_OFF = 0x0000;

u32 pm_config_read(u32 reg)
{
	__raw_writel(CFG_ENABLE | PIIX4_PM | reg, KSEG1ADDR(GT_PCI0_CFGADDR));
	return __raw_readl(KSEG1ADDR(GT_PCI0_CFGDATA));
}

void pm_config_write(u32 reg, u32 v)
{
	__raw_writel(CFG_ENABLE | PIIX4_PM | reg, KSEG1ADDR(GT_PCI0_CFGADDR));
	__raw_writel(v, KSEG1ADDR(GT_PCI0_CFGDATA));
}

} // namespace

void malta_machine_restart(char *)
{
	__raw_writel(SOFTRES_GO, KSEG1ADDR(SOFTRES));
	for (;;)
		cpu_relax();
}

void malta_machine_halt()
{
	for (;;)
		wait_instruction();
}

void malta_machine_power_off()
{
	pm_config_write(PMBA, PM_PORTS | 1);
	pm_config_write(PMREGMISC, pm_config_read(PMREGMISC) | PMIOSE);
	outw((inw(PMCNTRL) & ~SUS_TYP_MASK) | SUS_TYP_SOFT_OFF | SUS_EN, PMCNTRL);
	malta_machine_halt();
}
