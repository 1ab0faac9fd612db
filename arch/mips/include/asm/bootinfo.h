/*
 * What setup_arch, the board's firmware code and the processor probe share
 * during start-up. Owners: memory map and command line (setup.cpp and the
 * command-line code), cpu_probe and cpu_report (the processor probe); the
 * board's hooks are in asm/board.h.
 *
 * The boot memory map is built before any allocator exists, on the boot
 * task with interrupts off, and read by paging and resource set-up; it is
 * start-up data.
 */
#pragma once

#include <qarno/init.h>
#include <qarno/types.h>

constexpr int BOOT_MEM_MAP_MAX = 32;
enum boot_mem_type : u32 {
	BOOT_MEM_RAM = 1,
	BOOT_MEM_ROM_DATA = 2,
	BOOT_MEM_RESERVED = 3,
	BOOT_MEM_INIT_RAM = 4, /* usable once start-up memory is freed */
};

struct boot_mem_map_entry {
	u32 addr; /* physical */
	u32 size; /* bytes */
	u32 type; /* boot_mem_type */
};

struct boot_mem_map_table {
	int nr_map;
	boot_mem_map_entry map[BOOT_MEM_MAP_MAX];
};
static_assert(sizeof(boot_mem_map_entry) == 12 && sizeof(boot_mem_map_table) == 4 + 32 * 12);

extern boot_mem_map_table boot_mem_map;
/* Set once "mem" has replaced the firmware's map. */
extern int usermem;

/* Merges into a touching entry of the same type, else appends; a full map drops it. */
void add_memory_region(u32 start, u32 size, u32 type);
void print_memory_map();

/*
 * The firmware's own line: read to choose the early console's UART and for
 * "ubiroot", whose words prom_init appends to it (ubiroot_args) and the
 * built-in line takes on.
 */
extern char arcs_cmdline[COMMAND_LINE_SIZE];

/* The root "ubiroot" asks for: UBIFS on volume "rootfs" of the "rootfs" partition. */
constexpr char UBIROOT_ARGS[] = " ubi.mtd=rootfs rootfstype=ubifs root=ubi0:rootfs";
/* prom_init's step on either board: UBIROOT_ARGS appended to arcs_cmdline when it holds "ubiroot". */
void ubiroot_args();

void cpu_probe();
void cpu_report();

/* Fills *cmdline_p with the architecture's copy of the command line. */
void setup_arch(char **cmdline_p);

/*
 * The initial RAM disk as placed by the firmware or "rd_start"/"rd_size"
 * (kernel virtual addresses); initrd_below_start_ok once setup_arch has
 * reserved its pages.
 */
extern unsigned long initrd_start, initrd_end;
extern int initrd_below_start_ok;

/* The steps of setup_arch, callable on their own. */
void arch_mem_addpart(u32 start, u32 end, u32 type);
unsigned long init_initrd();
void bootmem_init();
void resource_init();

/* Later steps of setup_arch, owned by the processor layer. */
void paging_init();
void cpu_cache_init();
