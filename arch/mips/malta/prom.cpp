/*
 * The emulator's boot hand-over in place of the boot firmware: its boot
 * monitor passes argc, argv, envp and the memory size in bytes (argument
 * registers 0-3), and the place of an initial RAM image among the
 * arguments. There is no firmware to call: the seal never matches,
 * and argument register 2 is an environment, not an entry point.
 */
#include <qarno/init.h>
#include <qarno/initrd.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/root_dev.h>
#include <qarno/serial.h>
#include <qarno/start_kernel.h>
#include <qarno/string.h>
#include <asm/board.h>
#include <asm/bootinfo.h>
#include <asm/io.h>
#include <asm/tlbflush.h>

/* The processor's clock, kHz: twice Count's rate as plat_time_init measures it. */
unsigned long brcm_adj_cpu_khz;

/* The Super I/O's 16550s run from the standard 1.8432 MHz crystal. */
constinit const unsigned int early_uart_clock = 1843200;
/* The ISA I/O ports of the emulated board's south bridge. */
constinit unsigned long mips_io_port_base = KSEG1ADDR(0x18000000);

namespace {

constexpr u32 MAX_LOW_MEM = 256u << 20; /* the direct map's RAM on this board */
constexpr u32 DEFAULT_MEM = 32u << 20;  /* a monitor that passed no size */
constexpr int MAX_ARGS = 32;

/* Only pointers into RAM the monitor described are followed. */
bool in_ram(u32 addr, u32 mem) { return addr >= KSEG0 && addr - KSEG0 < mem; }

/* The monitor's argument words after the program name, blank-separated. */
void __init copy_monitor_args(u32 mem)
{
	arcs_cmdline[0] = 0;
	int argc = (int)fw_arg0;
	if (!in_ram(fw_arg1, mem) || argc <= 1)
		return;
	const u32 *argv = (const u32 *)(uintptr_t)fw_arg1;
	for (int i = 1; i < argc && i < MAX_ARGS; i++) {
		if (!in_ram(argv[i], mem))
			break;
		if (arcs_cmdline[0])
			strlcat(arcs_cmdline, " ", COMMAND_LINE_SIZE);
		strlcat(arcs_cmdline, (const char *)(uintptr_t)argv[i], COMMAND_LINE_SIZE);
	}
}

/* The value of the monitor's word that begins with key ("rd_start="), or NULL. */
const char *__init monitor_word(const char *key)
{
	size_t n = strlen(key);
	for (const char *p = arcs_cmdline; (p = strstr(p, key)); p++)
		if (p == arcs_cmdline || p[-1] == ' ')
			return p + n;
	return nullptr;
}

/*
 * The emulator's -initrd: the monitor names the image among its words as
 * "rd_start=0xffffffff8XXXXXXX rd_size=N", the start as a 64-bit
 * sign-extended kernel address, of which the low word is ours.
 */
void __init find_initrd()
{
	const char *start = monitor_word("rd_start="), *size = monitor_word("rd_size=");
	if (!start || !size)
		return;
	initrd_start = (unsigned long)simple_strtoull(start, nullptr, 0);
	initrd_end = initrd_start + simple_strtoul(size, nullptr, 0);
}

} // namespace

void __init prom_init()
{
	/* The first 16550 (COM1, ISA port 0x3f8): byte registers. */
	static char early_console_option[] __initdata = "uart,mmio,0x180003f8,115200n8";
	setup_early_serial8250_console(early_console_option);

	u32 mem = fw_arg3 ? fw_arg3 : DEFAULT_MEM;
	if (mem > MAX_LOW_MEM)
		mem = MAX_LOW_MEM;
	copy_monitor_args(mem);
	find_initrd();
	ubiroot_args();

	ROOT_DEV = MKDEV(31, 0);
	root_mountflags &= ~MS_RDONLY;

	pr_info("Using %lu MB RAM (from the boot monitor)\n", (unsigned long)(mem >> 20));
	add_memory_region(0, mem, BOOT_MEM_RAM);
}

/* The boot console of prom_init is the only early console of this board. */
void __init setup_early_printk() {}

const char *get_system_type() { return "MIPS Malta"; }

/* The trap set-up's board hooks: the vectors at the start of kernel segment 0, the plain TLB set-up. */
unsigned long brcm_setup_ebase() { return KSEG0; }
void brcm_tlb_init() { tlb_init(); }

/* No firmware memory to give back (free_initmem's board hook). */
void __init prom_free_prom_memory() {}
