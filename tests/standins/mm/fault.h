/*
 * What the recording memory-manager stand-in (mm/fault.cpp) was asked,
 * and the knobs tests turn.
 */
#pragma once

#include <qarno/mm.h>

struct mm_standin_record {
	int mmap_readers;             /* address-space lock: readers now holding it */
	unsigned mm_faults;           /* handle_mm_fault calls */
	unsigned oom_calls;           /* pagefault_out_of_memory calls */
	unsigned gup_calls;           /* get_user_pages calls */
	/* Replaces the stand-in fault handler when set. */
	int (*fault_hook)(mm_struct *mm, vm_area_struct *vma, unsigned long addr, unsigned flags);
	int pte_alloc_error;          /* __pte_alloc_kernel's result when not 0 */
};
extern mm_standin_record mm_standins;
