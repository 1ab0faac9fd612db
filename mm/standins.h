/* What the memory stand-ins keep, for the tests of their callers. */
#pragma once

constexpr int BOOTMEM_RECORD_MAX = 16;

struct bootmem_range {
	unsigned long start; /* physical */
	unsigned long size;
};

/* The calls setup_arch made, in order; counts go on past the table's end. */
struct bootmem_record {
	int node;
	unsigned long mapstart, startpfn, endpfn; /* of init_bootmem_node */
	int nr_freed, nr_reserved, nr_memblock;
	bootmem_range freed[BOOTMEM_RECORD_MAX];
	bootmem_range reserved[BOOTMEM_RECORD_MAX];
	bootmem_range memblock[BOOTMEM_RECORD_MAX];
};
extern bootmem_record bootmem_records;
