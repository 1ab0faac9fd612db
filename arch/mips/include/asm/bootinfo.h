/*
 * What setup_arch, the board's firmware code and the processor probe share
 * during start-up. Owners: memory map and command line (setup.cpp and the
 * command-line code), prom_init and setup_early_printk (the board),
 * cpu_probe and cpu_report (the processor probe).
 */
#pragma once

#include <qarno/types.h>

constexpr int BOOT_MEM_MAP_MAX = 32;
enum boot_mem_type : u32 {
	BOOT_MEM_RAM = 1,
	BOOT_MEM_ROM_DATA = 2,
	BOOT_MEM_RESERVED = 3,
	BOOT_MEM_INIT_RAM = 4, /* usable once start-up memory is freed */
};

void add_memory_region(u32 start, u32 size, u32 type);

constexpr size_t COMMAND_LINE_SIZE = 4096;
/* The firmware's own line: read only to choose the early console's UART. */
extern char arcs_cmdline[COMMAND_LINE_SIZE];

void prom_init();
void setup_early_printk();
void cpu_probe();
void cpu_report();

void setup_arch(char **cmdline_p);
