/*
 * The board's memory hooks: what setup_arch asks of the board before the
 * memory map is read, and how physical ranges are mapped for drivers and
 * /dev/mem. The lower 512 MB are reached through the fixed direct maps.
 */
#include <qarno/console.h>
#include <qarno/kernel.h>
#include <asm/bmem.h>
#include <asm/board.h>
#include <asm/bootinfo.h>
#include <asm/brcmstb.h>
#include <asm/cpu-info.h>
#include <asm/fault.h>
#include <asm/io.h>
#include <asm/pci.h>
#include <asm/pgtable-bits.h>
#include <asm/reboot.h>

namespace {

constexpr unsigned long REGISTER_SPACE_START = 0x10000000, REGISTER_SPACE_END = 0x1fffffff;
constexpr unsigned long UNCACHED_PHYS_START = 0xa0000000;
constexpr unsigned int O_DSYNC = 0x0010, O_SYNC = 0x4000;

constexpr int PANIC_REBOOT_SECONDS = 180;

} // namespace

void __init plat_mem_setup()
{
	_machine_restart = brcm_machine_restart;
	_machine_halt = brcm_machine_halt;
	pm_power_off = brcm_machine_halt;
	panic_timeout = PANIC_REBOOT_SECONDS;
	pcibios_plat_setup = brcmstb_pcibios_setup;
	static char console_options[] __initdata = "115200";
	add_preferred_console("ttyS", 0, console_options);
}

void *plat_ioremap(unsigned long phys, unsigned long size, unsigned long flags)
{
	/* Not phys + size: a range ending at the top of the address space wraps it to 0. */
	if (size == 0 || phys >= HIGHMEM_START || size > HIGHMEM_START - phys)
		return nullptr;
	unsigned long cca = (flags >> pte_bits().cache_shift) & 7;
	if (cca == _CACHE_UNCACHED)
		return reinterpret_cast<void *>(phys + KSEG1);
	if (cca == _CACHE_CACHABLE_NONCOHERENT)
		return reinterpret_cast<void *>(phys + KSEG0);
	return nullptr;
}

bool plat_iounmap(const volatile void *addr)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	return a >= KSEG0 && a < VMALLOC_START;
}

bool __uncached_access(unsigned int f_flags, unsigned long phys)
{
	if (f_flags & (O_SYNC | O_DSYNC))
		return true;
	if (phys >= REGISTER_SPACE_START && phys <= REGISTER_SPACE_END)
		return true;
	return phys >= UNCACHED_PHYS_START;
}
