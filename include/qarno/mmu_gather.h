/*
 * The batch that removing page-table entries goes through: the TLB is
 * flushed once per batch, not once per entry. With one processor no other
 * one can still reach a page through a stale entry while this one runs
 * kernel code, so a removed page is released at once (fast mode) and the
 * page vectors never fill.
 */
#pragma once

#include <qarno/mm_types.h>

constexpr unsigned MMU_GATHER_BUNDLE = 8;

struct mmu_gather_batch {
	mmu_gather_batch *next;
	unsigned nr, max;
	page *pages[MMU_GATHER_BUNDLE];
};

/* On the caller's stack, from tlb_gather_mmu to tlb_finish_mmu. */
struct mmu_gather {
	mm_struct *mm;
	unsigned long start, end;  /* the range given to tlb_finish_mmu */
	unsigned need_flush : 1;   /* an entry went since the last flush */
	unsigned fast_mode : 1;    /* pages are released as they are removed */
	unsigned fullmm : 1;       /* the whole address space goes */
	unsigned need_flush_all : 1;
	mmu_gather_batch *active;
	mmu_gather_batch local;
	unsigned batch_count;      /* extra batch pages */
};

void tlb_gather_mmu(mmu_gather *tlb, mm_struct *mm, bool fullmm);
/* Flushes the address space's TLB entries if an entry went since the last flush. */
void tlb_flush_mmu(mmu_gather *tlb);
void tlb_finish_mmu(mmu_gather *tlb, unsigned long start, unsigned long end);
/* Releases a page taken out of the page tables: 1, the batch has room. */
int __tlb_remove_page(mmu_gather *tlb, page *pg);

/* What truncation and madvise restrict a zap to. */
struct zap_details {
	vm_area_struct *nonlinear_vma; /* the nonlinear mapping being swept, or NULL */
	address_space *check_mapping;  /* only this file's pages; NULL: private copies too */
	unsigned long first_index;     /* the hole, in file pages */
	unsigned long last_index;
};

/* Removes the entries of [start, end) in vma and every later mapping overlapping it. */
void unmap_vmas(mmu_gather *tlb, vm_area_struct *vma, unsigned long start, unsigned long end);
/* Removes the entries of [addr, end) of one mapping; addr < end. */
void unmap_page_range(mmu_gather *tlb, vm_area_struct *vma, unsigned long addr, unsigned long end,
		      zap_details *details);
/*
 * Frees the page-table pages no mapping from vma on needs, after taking
 * those mappings off their anon_vmas and files; floor and ceiling bound
 * what may go (ceiling 0: the top of the space).
 */
void free_pgtables(mmu_gather *tlb, vm_area_struct *vma, unsigned long floor, unsigned long ceiling);
void free_pgd_range(mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling);
