/*
 * What the recording boot-time map stand-in keeps: the
 * calls setup_arch made, in order; counts go on past the table's end.
 */
#pragma once

constexpr int BOOTMEM_RECORD_MAX = 16;

struct bootmem_range {
	unsigned long start; /* physical */
	unsigned long size;
};

struct bootmem_record {
	int node;
	unsigned long mapstart, startpfn, endpfn; /* of init_bootmem_node */
	int nr_freed, nr_reserved;
	bootmem_range freed[BOOTMEM_RECORD_MAX];
	bootmem_range reserved[BOOTMEM_RECORD_MAX];
};
extern bootmem_record bootmem_records;

inline void standin_record_range(bootmem_range *table, int *count, unsigned long start, unsigned long size)
{
	if (*count < BOOTMEM_RECORD_MAX)
		table[*count] = { start, size };
	(*count)++;
}
