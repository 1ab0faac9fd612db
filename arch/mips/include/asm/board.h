/*
 * The board contract: what every board layer defines (arch/mips/brcmstb
 * for the product, arch/mips/malta for the emulator) and what the
 * processor layer and the early console reach of a board. Anything else a
 * board has stays inside it.
 *
 * The start-up hooks are listed in the order they are called; each runs
 * once, on the boot task.
 */
#pragma once

#include <qarno/types.h>

/*
 * The first call at kernel entry (head.S; hosted: sim_kernel_entry),
 * before the stack and the zero-initialised data are set up: it may use
 * neither, and may clobber the argument registers. Sets what must hold
 * before any other code runs (such as a cacheable kernel segment 0).
 */
extern "C" void brcmstb_enable_xks01();

/*
 * The firmware hand-over, first step of setup_arch after the processor
 * probe (interrupts off, no allocator yet): reads the boot arguments
 * (fw_arg0-3), records the RAM in the boot memory map and starts the
 * boot console.
 */
void prom_init();
/* Right after prom_init: registers the board's early console if prom_init did not. */
void setup_early_printk();
/*
 * Start of arch_mem_init, before the command line is parsed: installs the
 * board's restart, halt and power-off routines and its start-up settings
 * (preferred console, panic timeout, its filter of PCI options).
 */
void plat_mem_setup();
/*
 * bootmem_init, for each usable RAM range [start, start + size) (physical,
 * bytes): hands it to the boot-time allocator, withholding what the board
 * reserves.
 */
void brcm_free_bootmem(unsigned long start, unsigned long size);
/*
 * setup_arch, after the early options, before the allocator's bitmap is
 * placed: where the withheld memory that overlaps [start, start + size)
 * ends (physical), or 0 when none does; the bitmap must lie elsewhere.
 */
unsigned long brcm_withheld_end(unsigned long start, unsigned long size);

/* trap_init, before any vector is written: the base of the exception vectors (kernel virtual). */
unsigned long brcm_setup_ebase();
/* per_cpu_trap_init, interrupts off: the processor's TLB set-up (tlb_init, or the board's own). */
void brcm_tlb_init();

/* init_IRQ, interrupts off: sets up the board's interrupt controllers and its lines' handlers. */
void arch_init_irq();
/*
 * The interrupt exception's dispatcher (handle_int), interrupts off: calls
 * do_IRQ for each pending, unmasked source.
 */
extern "C" void plat_irq_dispatch();

/*
 * time_init, interrupts off: sets mips_hpt_frequency (the Count rate, Hz)
 * and registers the board's clock source, if it has one.
 */
void plat_time_init();
/* calibrate_delay, tick running: a known loops-per-jiffy value, or 0 to measure it. */
unsigned long calibrate_delay_is_known();
/*
 * mips_next_event, interrupts off: the Count delta to program for delta
 * after the board's clock-scaling correction (delta itself while the
 * processor clock is not slowed).
 */
unsigned long brcm_fixup_ticks(unsigned long delta);
/*
 * Right after each write of Compare by the count/compare device (the next
 * event, the timer's acknowledgement), interrupts off: what the board
 * must do after that write; nothing on hardware.
 */
void plat_compare_written();

/* free_initmem, process 1: gives back the memory the firmware kept, if any. */
void prom_free_prom_memory();

/* The board's name for /proc/cpuinfo; process context. */
const char *get_system_type();
/* The processor clock after the last speed adjustment, kHz; 0 until measured (shown by /proc/cpuinfo). */
extern unsigned long brcm_adj_cpu_khz;

/* The input clock of the UART the board's boot console prints on, Hz. */
extern const unsigned int early_uart_clock;
/*
 * The processor address of the I/O-port window: port p is the byte at
 * mips_io_port_base + p. 0 while the board has none (until its PCI bridge
 * is set up).
 */
extern unsigned long mips_io_port_base;
