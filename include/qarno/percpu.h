/*
 * One copy of a variable per processor. With one processor and no static
 * section an area is zeroed memory inside a 32 KB chunk, and its address
 * is used as it is.
 */
#pragma once

#include <qarno/types.h>

/* A zeroed area of 1 to 32768 bytes, alignment a power of two up to 4096; NULL on failure. May sleep. */
void *__alloc_percpu(size_t size, size_t align);
void *__alloc_reserved_percpu(size_t size, size_t align);
/* NULL is ignored; any context. */
void free_percpu(void *ptr);
/* Always false: there is no static per-processor section. */
bool is_kernel_percpu_address(unsigned long addr);

/* The physical address of a per-processor area's byte (in the direct map or the vmalloc area). */
unsigned long per_cpu_ptr_to_phys(void *addr);

/* The layout of the first chunk, as start-up asks for it. */
struct pcpu_group_info {
	int nr_units;               /* units of the group */
	unsigned long base_offset;  /* of the group's first unit from the chunk's base */
	unsigned *cpu_map;          /* unit -> processor; PCPU_NO_CPU for none */
};
struct pcpu_alloc_info {
	size_t static_size, reserved_size, dyn_size, unit_size, atom_size, alloc_size;
	size_t __ai_size;           /* bytes of this record with its maps (page rounded) */
	int nr_groups;
	pcpu_group_info groups[];
};
constexpr unsigned PCPU_NO_CPU = 1; /* one processor: the value past the last */

/* Start-up: the boot chunk from boot memory, then its map from the slab allocator. */
void setup_per_cpu_areas();
void percpu_init_late();
/* A layout of nr_groups groups and nr_units units from boot memory, every unit without processor; or null. */
pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(pcpu_alloc_info *ai);
/* The first failed check of a first-chunk layout at base, as its text, or null when it is sound. */
const char *pcpu_first_chunk_check(const pcpu_alloc_info *ai, void *base);
/* Makes the first chunk of the layout at base; a failed check stops the kernel. 0. */
int pcpu_setup_first_chunk(const pcpu_alloc_info *ai, void *base);
/* Prints the layout at the log level lvl (a KERN_ prefix). */
void pcpu_dump_alloc_info(const char *lvl, const pcpu_alloc_info *ai);
