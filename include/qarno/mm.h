/*
 * Memory-management services: the fault handler, the address-space lock,
 * pinning, the vmalloc-area records, page references, compound blocks, the
 * memory counters, the zone tunables and the memory report. Page
 * allocation itself is in qarno/gfp.h, the rest of vmalloc in
 * qarno/vmalloc.h. The fault side is a stand-in (standins/mm/) until
 * address spaces exist; see there for how little it does.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/mm_types.h>
#include <qarno/slab.h>
#include <qarno/types.h>

struct task_struct;

/* handle_mm_fault flags and results. */
constexpr unsigned FAULT_FLAG_WRITE = 0x1;
constexpr unsigned FAULT_FLAG_ALLOW_RETRY = 0x8;
constexpr unsigned FAULT_FLAG_RETRY_NOWAIT = 0x10;
constexpr unsigned FAULT_FLAG_KILLABLE = 0x20;
constexpr unsigned FAULT_FLAG_TRIED = 0x40;

constexpr int VM_FAULT_OOM = 0x1;
constexpr int VM_FAULT_SIGBUS = 0x2;
constexpr int VM_FAULT_MAJOR = 0x4;
constexpr int VM_FAULT_HWPOISON = 0x10;
constexpr int VM_FAULT_NOPAGE = 0x100; /* the handler installed the entry itself, or there is no page */
constexpr int VM_FAULT_LOCKED = 0x200; /* the page comes back locked */
constexpr int VM_FAULT_HWPOISON_LARGE = 0x20;
constexpr int VM_FAULT_RETRY = 0x400;
constexpr int VM_FAULT_ERROR = VM_FAULT_OOM | VM_FAULT_SIGBUS | VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE;

/* A fault handed to a mapping's owner: what is wanted, and the page it answers with. */
struct vm_fault {
	unsigned flags;        /* FAULT_FLAG_* */
	unsigned long pgoff;   /* offset in the file, in pages */
	void *virtual_address; /* the faulting user address */
	::page *page;          /* the page found, with a reference */
};

/* The operations of a mapping's owner; any slot may be NULL. */
struct vm_operations_struct {
	void (*open)(vm_area_struct *vma);
	void (*close)(vm_area_struct *vma);
	/* VM_FAULT_* bits; with VM_FAULT_LOCKED the page is locked. */
	int (*fault)(vm_area_struct *vma, vm_fault *vmf);
	/* A read-only page is about to become writable: VM_FAULT_* bits. */
	int (*page_mkwrite)(vm_area_struct *vma, vm_fault *vmf);
	int (*remap_pages)(vm_area_struct *vma, unsigned long addr, unsigned long size, unsigned long pgoff);
};

/*
 * Removes the user mappings of a file's bytes [start, start + len) (len 0:
 * to the end), private copy-on-write copies too when even_cows.
 */
void unmap_mapping_range(address_space *mapping, loff_t start, loff_t len, int even_cows);

/* Nonlinear remapping of a file mapping's pages (remap_file_pages): 0 or a negative error. */
int generic_file_remap_pages(vm_area_struct *vma, unsigned long addr, unsigned long size, unsigned long pgoff);

/*
 * Resolves a fault at addr in vma: a result mask of VM_FAULT_*; with
 * VM_FAULT_RETRY the address-space lock has been released.
 */
int handle_mm_fault(mm_struct *mm, vm_area_struct *vma, unsigned long addr, unsigned flags);
/* Grows a grows-down vma to cover addr: 0 or a negative error. */
int expand_stack(vm_area_struct *vma, unsigned long addr);
/*
 * Moves the entries of [old_addr, old_addr + len) of vma to new_addr in
 * new_vma (mm/mremap.cpp): the bytes moved, less than len when a table
 * could not be had.
 */
unsigned long move_page_tables(vm_area_struct *vma, unsigned long old_addr, vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len);
/* The out-of-memory handling of a failed fault; returns. */
void pagefault_out_of_memory();

/*
 * The address-space lock (mm_struct's mmap_sem once the read-write
 * semaphores exist), taken for reading by the fault path and the pinning
 * slow path.
 */
void mmap_read_lock(mm_struct *mm);
void mmap_read_unlock(mm_struct *mm);

/* Pins up to nr_pages user pages from start with the lock held: the count pinned, or a negative error. */
long get_user_pages(task_struct *tsk, mm_struct *mm, unsigned long start, int nr_pages, int write,
		    int force, page **pages, vm_area_struct **vmas);
/* A reference on a compound page through one of its tail pages: non-zero when taken. */
int __get_page_tail(page *p);

/*
 * The steps behind handle_mm_fault, get_user_pages and __pte_alloc_kernel
 * (standins/mm/memory.cpp): a zeroed anonymous page for a missing entry
 * (with the write bit for a write), the pinning walk that faults pages in,
 * and a zeroed page table for an empty kernel slot.
 */
int do_anonymous_page(mm_struct *mm, vm_area_struct *vma, unsigned long addr, unsigned flags);
long __get_user_pages(task_struct *tsk, mm_struct *mm, unsigned long start, int nr_pages, int write,
		      int force, page **pages, vm_area_struct **vmas);
int alloc_kernel_pte_table(pgd_t *slot);

/* A reserved range of the vmalloc area (get_vm_area), linked by next. */
struct vm_struct {
	vm_struct *next;
	void *addr;         /* start, page aligned */
	unsigned long size; /* bytes, a guard page included */
	unsigned long flags;
	page **pages;
	unsigned nr_pages;
	unsigned long phys_addr;
	const void *caller;
};
constexpr unsigned long VM_IOREMAP = 0x1;

vm_struct *get_vm_area(unsigned long size, unsigned long flags);
/* Unlinks the area that starts at addr: its record, or NULL. */
vm_struct *remove_vm_area(const void *addr);
/* Unmaps a vmalloc-area mapping (the pages are not freed). */
void vunmap(const void *addr);
/* Gives an empty kernel directory slot a zeroed page table: 0 or -ENOMEM. */
int __pte_alloc_kernel(pgd_t *slot, unsigned long addr);

/*
 * Compound blocks (__GFP_COMP): the head page carries PG_head, the second
 * page the destructor and the order, every other page PG_tail and its
 * head in first_page.
 */
void prep_compound_page(page *pg, unsigned long order);
/* The destructor: frees the block with the order its head records. */
void free_compound_page(page *pg);
inline page *compound_head(page *pg) { return (pg->flags & (1ul << PG_tail)) ? pg->first_page : pg; }
inline unsigned long compound_order(const page *pg)
{
	return (pg->flags & (1ul << PG_head)) ? pg[1].compound_order : 0;
}

/* Page references; the last put frees the page. */
void get_page(page *p);
void put_page(page *p);

/* Start-up: zone boundaries, page records and free lists from the end of low memory (paging_init). */
void free_area_init_nodes(unsigned long *max_zone_pfn);

/* Virtually contiguous memory: its address, or NULL. */
void *vmalloc(unsigned long size);
void vfree(const void *addr);

/* Managed pages above the high watermarks of the zones up to an index: Normal only, or both. */
unsigned long nr_free_zone_pages(int offset);
unsigned long nr_free_buffer_pages();
unsigned long nr_free_pagecache_pages();

/* Counters: pages managed by the page allocator, pages of RAM, pages the zones' reserves hold back. */
extern unsigned long totalram_pages;
/* Pages of low memory and of all memory, as the zones were sized at start-up. */
extern unsigned long nr_kernel_pages, nr_all_pages;
extern unsigned long num_physpages;
extern unsigned long totalreserve_pages;
extern unsigned long dirty_balance_reserve;
extern void *high_memory;

/*
 * The zone tunables (vm.min_free_kbytes, vm.lowmem_reserve_ratio,
 * vm.percpu_pagelist_fraction) and what they set: watermarks and the
 * migrate reserve, lowmem reserves, the reserve totals. The watermark
 * set-up takes zonelists_mutex.
 */
extern int min_free_kbytes;
extern int sysctl_lowmem_reserve_ratio[1];
extern int percpu_pagelist_fraction;
struct mutex;
extern mutex zonelists_mutex;
void setup_per_zone_wmarks();
void __setup_per_zone_wmarks();
void setup_per_zone_lowmem_reserve();
void calculate_totalreserve_pages();
/* Start-up (device initialisation call): min_free_kbytes from low memory, then the marks and reserves. */
int init_per_zone_wmark_min();
struct ctl_table;
int min_free_kbytes_sysctl_handler(ctl_table *table, int write, void *buffer, size_t *length, loff_t *ppos);
int lowmem_reserve_ratio_sysctl_handler(ctl_table *table, int write, void *buffer, size_t *length, loff_t *ppos);
int percpu_pagelist_fraction_sysctl_handler(ctl_table *table, int write, void *buffer, size_t *length,
					    loff_t *ppos);
struct zone;
/* Puts the zone back on the boot page set, freeing its own. */
void zone_pcp_reset(zone *z);
/* Start-up: each populated zone gets its own page set from the per-CPU allocator. */
void setup_per_cpu_pageset();

/*
 * The memory report of allocation failures: per-CPU sets, global counters,
 * each populated zone and its free blocks by order. Filter bit 0 leaves
 * out nodes without memory.
 */
bool skip_free_areas_node(unsigned filter, int nid);
void show_free_areas(unsigned filter);
/* The library's memory report: show_free_areas with a heading. */
void show_mem(unsigned filter);
/* The swap cache's lines of the report. */
void show_swap_cache_info();

/* The free-range search of the mmap layout. */
struct vm_unmapped_area_info {
	unsigned long flags; /* VM_UNMAPPED_AREA_TOPDOWN or 0 */
	unsigned long length;
	unsigned long low_limit;
	unsigned long high_limit;
	unsigned long align_mask;
	unsigned long align_offset;
};
constexpr unsigned long VM_UNMAPPED_AREA_TOPDOWN = 1;
/* A free address for the search, or a negative error (not page aligned). */
unsigned long unmapped_area(const vm_unmapped_area_info *info);
unsigned long unmapped_area_topdown(const vm_unmapped_area_info *info);
extern int sysctl_legacy_va_layout;
/* The address-randomisation setting: 0 off, 1 (the default) stack and mappings, 2 the break too. */
extern int randomize_va_space;
/* The unmap policies installed with the bottom-up and the top-down layout. */
void arch_unmap_area(mm_struct *mm, unsigned long addr);
void arch_unmap_area_topdown(mm_struct *mm, unsigned long addr);
/*
 * A free range for a new mapping, from the file's finder or the address
 * space's: its address, or -ENOMEM, -EINVAL (the finder's answer was not
 * page aligned) or -EPERM (below mmap_min_addr without privilege).
 */
unsigned long get_unmapped_area(file *filp, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags);
/* The lowest address an unprivileged mapping may take (security/min_addr.cpp keeps it). */
extern unsigned long mmap_min_addr;
/* The program loader's mappings of the current address space: addresses or negative errors. */
unsigned long vm_mmap(file *f, unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		      unsigned long offset);
unsigned long vm_brk(unsigned long addr, unsigned long len);
int vm_munmap(unsigned long start, size_t len);
/* Charges pages to the memory commitment (admin: the caller may use the reserve): 0, else -ENOMEM. */
int __vm_enough_memory(mm_struct *mm, long pages, int cap_sys_admin);

/*
 * The placement of user mappings (arch/mips/mm/mmap.cpp): the layout of a
 * new address space, the two search directions and the randomised break.
 */
constexpr unsigned long TASK_SIZE = 0x7fff8000ul;          /* user mappings end below */
constexpr unsigned long TASK_UNMAPPED_BASE = 0x2aaa8000ul; /* a third of it, page aligned */
constexpr unsigned long MAP_SHARED = 0x1, MAP_FIXED = 0x10;
void arch_pick_mmap_layout(mm_struct *mm);
unsigned long arch_get_unmapped_area(file *filp, unsigned long addr, unsigned long len, unsigned long pgoff,
				     unsigned long flags);
unsigned long arch_get_unmapped_area_topdown(file *filp, unsigned long addr, unsigned long len,
					     unsigned long pgoff, unsigned long flags);
unsigned long arch_randomize_brk(mm_struct *mm);

/* The architecture's part of start-up and of freeing start-up memory (arch/mips/mm/init.cpp). */
void mem_init();
void free_init_pages(const char *what, unsigned long begin, unsigned long end); /* physical */
void free_initmem();
void free_initrd_mem(unsigned long start, unsigned long end); /* kernel addresses */
/* Start-up, before the initialisation levels: tmpfs and its internal mount; 0 or a negative error. */
int shmem_init();
/* The page allocator's count of free pages. */
unsigned long nr_free_pages();

/*
 * Pin user pages of the current address space without its lock when the
 * page tables already hold them (arch/mips/mm/gup.cpp). get_user_pages_fast
 * falls back to get_user_pages for the rest: the count pinned, or the slow
 * path's negative error when nothing was. __get_user_pages_fast never
 * sleeps and pins only what the tables hold: the count, possibly 0.
 */
int get_user_pages_fast(unsigned long start, int nr_pages, int write, page **pages);
int __get_user_pages_fast(unsigned long start, int nr_pages, int write, page **pages);
