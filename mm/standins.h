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

/* What the memory-management stand-ins of qarno/mm.h keep, and the knobs tests turn. */
#include <qarno/mm.h>
struct mm_standin_record {
	int mmap_readers;             /* address-space lock: readers now holding it */
	unsigned mm_faults;           /* handle_mm_fault calls */
	unsigned oom_calls;           /* pagefault_out_of_memory calls */
	unsigned gup_calls;           /* get_user_pages calls */
	unsigned long zone_end_pfn;   /* free_area_init_nodes' first zone end */
	/* Replaces the stand-in fault handler when set. */
	int (*fault_hook)(mm_struct *mm, vm_area_struct *vma, unsigned long addr, unsigned flags);
	int expand_stack_error;       /* expand_stack's result when not 0 */
	int pte_alloc_error;          /* __pte_alloc_kernel's result when not 0 */
	/* The free-range searches: the first two asked, and the answers (0 is taken as -ENOMEM). */
	unsigned searches;
	vm_unmapped_area_info search[2];
	unsigned long topdown_answer, bottomup_answer;
};
extern mm_standin_record mm_standins;
