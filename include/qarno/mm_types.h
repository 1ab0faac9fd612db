/*
 * Address spaces, mappings and page records as the processor layer sees
 * them. Stand-in (mm/standins.cpp) until memory management and the task
 * records exist: only the fields the processor layer uses, in no fixed
 * order; memory management replaces these with its full records.
 *
 * Locks: one processor and no kernel preemption; the page tables of an
 * address space are changed only by its own tasks and by the fault path.
 * The address-space lock (mmap_sem) arrives with the read-write semaphores.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

typedef unsigned long pgd_t; /* a directory slot: KSEG0 address of a page table */

/* The processor's per-address-space word (asm/mmu_context.h). */
struct mm_context_t {
	unsigned long asid[1]; /* version << 8 | ASID; 0 = none on this processor yet */
	unsigned long vdso;    /* user address of the signal-return page */
};

struct vm_area_struct;

struct file;

struct mm_struct {
	vm_area_struct *mmap;      /* mappings in address order, linked by vm_next */
	pgd_t *pgd;                /* the page directory: 1024 slots */
	unsigned long cpu_vm_mask; /* bit 0: active on this processor */
	mm_context_t context;
	/* The user-mapping placement policy (arch_pick_mmap_layout) and the program break. */
	unsigned long (*get_unmapped_area)(file *filp, unsigned long addr, unsigned long len, unsigned long pgoff,
					   unsigned long flags);
	void (*unmap_area)(mm_struct *mm, unsigned long addr);
	unsigned long mmap_base;
	unsigned long brk;
};

/* Mapping flags. */
constexpr unsigned long VM_READ = 0x1;
constexpr unsigned long VM_WRITE = 0x2;
constexpr unsigned long VM_EXEC = 0x4;
constexpr unsigned long VM_SHARED = 0x8;
constexpr unsigned long VM_GROWSDOWN = 0x100;

struct vm_area_struct {
	mm_struct *vm_mm;
	unsigned long vm_start, vm_end; /* [start, end), page aligned */
	vm_area_struct *vm_next;
	unsigned long vm_flags;
};

/* The page cache of one file, as far as cache coherence asks. */
struct address_space {
	void *i_mmap;                /* root of the tree of mapping vmas; NULL = none */
	list_head i_mmap_nonlinear;  /* non-linear vmas; empty = points to itself */
};

/* Page flags used by the processor layer (bit numbers). */
constexpr unsigned long PG_referenced = 2;
constexpr unsigned long PG_dcache_dirty = 9; /* lines of the kernel address not yet written back */
constexpr unsigned long PG_reserved = 10;

/* The record of one page frame; mem_map[n] describes frame n. */
struct page {
	unsigned long flags;   /* PG_* bits; changed atomically */
	unsigned long mapping; /* address_space *, bit 0 set = anonymous */
	int _mapcount;         /* -1 when no page table maps the page */
	int _count;            /* references */
};

/* The kernel's address space: its directory is swapper_pg_dir. */
extern mm_struct init_mm;

/*
 * The page records, from frame 0, and their number; NULL and 0 until the
 * page allocator sets them up (tests may point them at their own array).
 */
extern page *mem_map;
extern unsigned long max_mapnr;

inline unsigned long page_to_pfn(const page *p) { return (unsigned long)(p - mem_map); }
inline page *pfn_to_page(unsigned long pfn) { return mem_map + pfn; }
/* The kernel (direct-map) address of a page. */
inline void *page_address(const page *p) { return (void *)(0x80000000ul + (page_to_pfn(p) << 12)); }
inline bool page_mapped(const page *p) { return p->_mapcount >= 0; }

/* The file mapping of a page-cache page; NULL for anonymous pages and pages without one. */
address_space *page_mapping(page *p);

/* The first mapping of mm that ends above addr, or NULL. */
vm_area_struct *find_vma(mm_struct *mm, unsigned long addr);

/*
 * The current task's address space (NULL for a kernel thread) and the one
 * whose page tables the processor runs on (a kernel thread borrows the
 * previous task's). Stand-ins until the task records exist: tests set
 * stand_in_current_mm / stand_in_active_mm.
 */
extern mm_struct *stand_in_current_mm;
extern mm_struct *stand_in_active_mm;
inline mm_struct *current_mm() { return stand_in_current_mm; }
inline mm_struct *current_active_mm() { return stand_in_active_mm; }
