/*
 * Memory-management services: the fault handler, the address-space lock,
 * pinning, the vmalloc-area records, page references, compound blocks, the
 * memory counters, the zone tunables and the memory report. Page
 * allocation itself is in qarno/gfp.h, the rest of vmalloc in
 * qarno/vmalloc.h.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/mm_types.h>
#include <qarno/slab.h>
#include <qarno/types.h>
#include <asm/atomic.h>
#include <asm/pgtable-bits.h>

struct task_struct;

/* handle_mm_fault flags and results. */
constexpr unsigned FAULT_FLAG_WRITE = 0x1;
constexpr unsigned FAULT_FLAG_NONLINEAR = 0x2; /* the offset came from a nonlinear file entry */
constexpr unsigned FAULT_FLAG_MKWRITE = 0x4;   /* page_mkwrite of a page about to become writable */
constexpr unsigned FAULT_FLAG_ALLOW_RETRY = 0x8;
constexpr unsigned FAULT_FLAG_RETRY_NOWAIT = 0x10;
constexpr unsigned FAULT_FLAG_KILLABLE = 0x20;
constexpr unsigned FAULT_FLAG_TRIED = 0x40;

constexpr int VM_FAULT_OOM = 0x1;
constexpr int VM_FAULT_SIGBUS = 0x2;
constexpr int VM_FAULT_MAJOR = 0x4;
constexpr int VM_FAULT_WRITE = 0x8; /* copy-on-write broken, or the page made writable */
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
	/* Bytes of a region without page records: the count done, or <= 0. No path calls it: remote access stops there. */
	int (*access)(vm_area_struct *vma, unsigned long addr, void *buf, int len, int write);
	int (*remap_pages)(vm_area_struct *vma, unsigned long addr, unsigned long size, unsigned long pgoff);
};

/*
 * Removes the user mappings of a file's bytes [start, start + len) (len 0:
 * to the end), private copy-on-write copies too when even_cows.
 */
void unmap_mapping_range(address_space *mapping, loff_t start, loff_t len, int even_cows);

struct zap_details;
/* Removes the entries of [start, start + size) from vma on, or from vma alone, in a batch of their own. */
void zap_page_range(vm_area_struct *vma, unsigned long start, unsigned long size, zap_details *details);
void zap_page_range_single(vm_area_struct *vma, unsigned long start, unsigned long size, zap_details *details);
/* A driver's removal of raw entries: 0, or -1 outside vma or when vma is not VM_PFNMAP. */
int zap_vma_ptes(vm_area_struct *vma, unsigned long address, unsigned long size);
/*
 * fork: copies vma's entries from src into dst, write-protecting private
 * writable pages on both sides. 0 or -ENOMEM.
 */
int copy_page_range(mm_struct *dst, mm_struct *src, vm_area_struct *vma);
/* Tears the mappings and page tables of an address space down (its last user went). */
void exit_mmap(mm_struct *mm);

/* The resident-page counters of an address space. */
inline void add_mm_counter(mm_struct *mm, int member, long value)
{
	__atomic_add_fetch(&mm->rss_stat[member], value, __ATOMIC_RELAXED);
}
inline unsigned long get_mm_counter(const mm_struct *mm, int member)
{
	long v = __atomic_load_n(&mm->rss_stat[member], __ATOMIC_RELAXED);
	return v < 0 ? 0 : (unsigned long)v;
}
inline unsigned long get_mm_rss(const mm_struct *mm)
{
	return get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES);
}
inline void update_hiwater_rss(mm_struct *mm)
{
	if (mm->hiwater_rss < get_mm_rss(mm))
		mm->hiwater_rss = get_mm_rss(mm);
}
/* Raises *maxrss to the space's peak: its high-water mark or what it holds now. */
inline void setmax_mm_hiwater_rss(unsigned long *maxrss, const mm_struct *mm)
{
	unsigned long rss = get_mm_rss(mm), peak = mm->hiwater_rss > rss ? mm->hiwater_rss : rss;
	if (*maxrss < peak)
		*maxrss = peak;
}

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
 * new_vma (mm/mremap.cpp), under vma's reverse-map locks when a reverse
 * walk could meet the new place before the old: the bytes moved, less
 * than len when a table could not be had.
 */
unsigned long move_page_tables(vm_area_struct *vma, unsigned long old_addr, vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len, bool need_rmap_locks);
/* The out-of-memory handling of a failed fault; returns. */
void pagefault_out_of_memory();

/* The address-space lock, taken for reading by the fault path and the pinning slow path. */
inline void mmap_read_lock(mm_struct *mm) { down_read(&mm->mmap_sem); }
inline void mmap_read_unlock(mm_struct *mm) { up_read(&mm->mmap_sem); }

/* Pins up to nr_pages user pages from start with the lock held: the count pinned, or a negative error. */
long get_user_pages(task_struct *tsk, mm_struct *mm, unsigned long start, int nr_pages, int write,
		    int force, page **pages, vm_area_struct **vmas);

/* Page-lookup flags of follow_page_mask and __get_user_pages. */
constexpr unsigned FOLL_WRITE = 0x1;    /* write access wanted */
constexpr unsigned FOLL_TOUCH = 0x2;    /* mark the page accessed (and dirty for a write) */
constexpr unsigned FOLL_GET = 0x4;      /* a page reference for the caller */
constexpr unsigned FOLL_DUMP = 0x8;     /* a hole of anonymous memory is an error, not a fault */
constexpr unsigned FOLL_FORCE = 0x10;   /* the may-rights suffice (a debugger writing into text) */
constexpr unsigned FOLL_NOWAIT = 0x20;  /* faults may not wait for I/O */
constexpr unsigned FOLL_MLOCK = 0x40;   /* skip stack guard pages; lock pages of locked mappings */
constexpr unsigned FOLL_HWPOISON = 0x100; /* a poisoned page is -EHWPOISON */
constexpr unsigned FOLL_NUMA = 0x200;   /* placement hint: no effect with one memory node */
/*
 * The page mapped at addr without faulting: the page, NULL when a fault
 * is needed (or for swap and file entries), or an error pointer.
 */
page *follow_page_mask(vm_area_struct *vma, unsigned long addr, unsigned flags, unsigned *page_mask);
/*
 * Pins nr_pages pages from start, faulting them in: the number done, or a
 * negative error when none was. With nonblocking, a fault may drop the
 * lock, which *nonblocking = 0 then reports.
 */
long __get_user_pages(task_struct *tsk, mm_struct *mm, unsigned long start, unsigned long nr_pages,
		      unsigned gup_flags, page **pages, vm_area_struct **vmas, int *nonblocking);
/* Resolves one fault for a futex-style caller: 0, -EFAULT, -ENOMEM or -EHWPOISON. */
int fixup_user_fault(task_struct *tsk, mm_struct *mm, unsigned long addr, unsigned fault_flags);
/* A page of the current address space for a core dump, referenced; NULL for a hole. */
page *get_dump_page(unsigned long addr);
/* Copies between buf and another address space: the bytes copied. */
int __access_remote_vm(task_struct *tsk, mm_struct *mm, unsigned long addr, void *buf, int len, int write);
int access_remote_vm(mm_struct *mm, unsigned long addr, void *buf, int len, int write);
int access_process_vm(task_struct *tsk, unsigned long addr, void *buf, int len, int write);
/*
 * Entries drivers place into their mappings (mm/raw_map.cpp): 0 or a
 * negative error; -EBUSY when the entry is taken, -EFAULT outside vma.
 * vm_insert_page maps a kernel page (and makes vma a mixed map);
 * vm_insert_pfn and vm_insert_mixed a raw frame; remap_pfn_range maps
 * frames from pfn over [addr, addr + size), a private writable vma only
 * whole; vm_iomap_memory maps physical memory [start, start + len) at
 * vma's page offset.
 */
int vm_insert_page(vm_area_struct *vma, unsigned long addr, page *pg);
int vm_insert_pfn(vm_area_struct *vma, unsigned long addr, unsigned long pfn);
int vm_insert_mixed(vm_area_struct *vma, unsigned long addr, unsigned long pfn);
int remap_pfn_range(vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size, pgprot_t prot);
int vm_iomap_memory(vm_area_struct *vma, unsigned long start, unsigned long len);
/* The frame of a present entry of an I/O or page-frame map: 0, or -EINVAL. */
int follow_pfn(vm_area_struct *vma, unsigned long addr, unsigned long *pfn);
/* The entry slot of addr, its page table made if need be; NULL without memory. */
pte_t *__get_locked_pte(mm_struct *mm, unsigned long addr);

/*
 * A page-table walk (walk_page_range): any callback may be NULL; a
 * non-zero result ends the walk and is its result. pgd_entry and
 * pud_entry see every directory slot (the same one: two levels), pmd_entry
 * each slot with a table, pte_entry each entry of those, pte_hole each
 * slot's range without a table when pmd_entry or pte_entry is set.
 */
struct mm_walk {
	int (*pgd_entry)(pgd_t *slot, unsigned long addr, unsigned long next, mm_walk *walk);
	int (*pud_entry)(pgd_t *slot, unsigned long addr, unsigned long next, mm_walk *walk);
	int (*pmd_entry)(pgd_t *slot, unsigned long addr, unsigned long next, mm_walk *walk);
	int (*pte_entry)(pte_t *ptep, unsigned long addr, unsigned long next, mm_walk *walk);
	int (*pte_hole)(unsigned long addr, unsigned long next, mm_walk *walk);
	int (*hugetlb_entry)(pte_t *ptep, unsigned long hmask, unsigned long addr, unsigned long next,
			     mm_walk *walk); /* never called: no huge pages */
	mm_struct *mm;
	void *private_;
};
/* Walks [addr, end) of walk->mm, skipping raw frame mappings: 0, the first callback result, or -EINVAL without an mm. */
int walk_page_range(unsigned long addr, unsigned long end, mm_walk *walk);

/*
 * A kernel thread adopts mm as its own and runs on its tables; unuse_mm
 * gives it up (it stays the active one until the next switch).
 */
void use_mm(mm_struct *mm);
void unuse_mm(mm_struct *mm);
/* There is no gate area. */
inline vm_area_struct *get_gate_vma(mm_struct *) { return nullptr; }
inline int in_gate_area_no_mm(unsigned long) { return 0; }
/* Prints prefix, the file mapped at addr in the current address space and its range, if any. */
void print_vma_addr(const char *prefix, unsigned long addr);

/* The mapping holding addr, a stack grown down to it if need be, or NULL. */
vm_area_struct *find_extend_vma(mm_struct *mm, unsigned long addr);
/* A reference on a compound page through one of its tail pages: non-zero when taken. */
int __get_page_tail(page *p);

/*
 * The fault path's steps (mm/memory.cpp), with the entry pointer and the
 * directory slot of addr: result masks of VM_FAULT_*. __do_fault asks the
 * mapping's owner for the page at pgoff; orig_pte is the entry read when
 * the fault began, which must still be there when the page is mapped.
 */
int handle_pte_fault(mm_struct *mm, vm_area_struct *vma, unsigned long addr, pte_t *ptep, pgd_t *slot,
		     unsigned flags);
int __do_fault(mm_struct *mm, vm_area_struct *vma, unsigned long addr, pgd_t *slot, unsigned long pgoff,
	       unsigned flags, pte_t orig_pte);
/* Gives an empty user directory slot a zeroed page table: 0 or -ENOMEM. */
int __pte_alloc(mm_struct *mm, vm_area_struct *vma, pgd_t *slot, unsigned long addr);
/* The page record behind a present entry, or NULL for raw frames and the zero pages. */
page *vm_normal_page(vm_area_struct *vma, unsigned long addr, pte_t pte);
/* Reports a corrupt entry (rate-limited) and taints the kernel; pg may be NULL. */
void print_bad_pte(vm_area_struct *vma, unsigned long addr, pte_t pte, page *pg);
/* Reports a corrupt directory slot and empties it. */
void pmd_clear_bad(pgd_t *slot);

/*
 * One user entry changed with its TLB entry flushed: the new value when it
 * differs (1, else 0); the accessed bit cleared (1 if it was set); the
 * entry cleared (its old value).
 */
int ptep_set_access_flags(vm_area_struct *vma, unsigned long addr, pte_t *ptep, pte_t entry, int dirty);
int ptep_clear_flush_young(vm_area_struct *vma, unsigned long addr, pte_t *ptep);
pte_t ptep_clear_flush(vm_area_struct *vma, unsigned long addr, pte_t *ptep);

/* The frame of the first zero page (set at the core initialisation level). */
extern unsigned long zero_pfn;
extern unsigned long zero_page_mask;
inline bool is_zero_pfn(unsigned long pfn) { return pfn - zero_pfn <= (zero_page_mask >> 12); }

/* The entry protection of a mapping's flags. */
pgprot_t vm_get_page_prot(unsigned long vm_flags);
/* The entry protection of vma's pages (its flags', or a write-notifying mapping's read-only one). */
inline pgprot_t vma_page_prot(const vm_area_struct *vma) { return vma->vm_page_prot; }
/* A private mapping that may be written: its writes copy. */
inline bool is_cow_mapping(unsigned long flags) { return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE; }
/* The offset in pages of addr in vma's backing object. */
inline unsigned long linear_page_index(const vm_area_struct *vma, unsigned long addr)
{
	return ((addr - vma->vm_start) >> 12) + vma->vm_pgoff;
}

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
/* The callback of apply_to_page_range: an entry, the page of its table, its address, the caller's data. */
using pte_fn_t = int (*)(pte_t *pte, page *table, unsigned long addr, void *data);
/*
 * Calls fn for every entry of [addr, addr + size) of mm, making missing
 * page tables: 0, -ENOMEM, or fn's first non-zero result.
 */
int apply_to_page_range(mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data);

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
inline void get_page(page *p)
{
	if ((p->flags & (1ul << PG_tail)) && __get_page_tail(p))
		return;
	atomic_add_return(1, &p->_count);
}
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
/* The memory report: show_free_areas, then the page frames' use counts. */
void show_mem(unsigned filter);
/* The page-use lines of the report, over nr consecutive page records. */
void show_mem_pages(page *first, unsigned long nr);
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
/* /sys/kernel/mm, or null when it could not be made. */
struct kobject;
extern kobject *mm_kobj;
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

/*
 * Making and removing mappings (mm/mmap_region.cpp, mm/munmap.cpp,
 * mm/brk.cpp, mm/stack.cpp). The do_ forms run with mmap_sem held for
 * writing; the vm_ and sys_ forms take it. Results are an address or 0, or
 * a negative error.
 */
constexpr unsigned long PROT_READ = 0x1, PROT_WRITE = 0x2, PROT_EXEC = 0x4;
constexpr unsigned long MAP_PRIVATE = 0x2, MAP_TYPE = 0xf, MAP_NORESERVE = 0x400, MAP_ANONYMOUS = 0x800,
			MAP_GROWSDOWN = 0x1000, MAP_DENYWRITE = 0x2000, MAP_EXECUTABLE = 0x4000, MAP_LOCKED = 0x8000,
			MAP_POPULATE = 0x10000, MAP_NONBLOCK = 0x20000, MAP_HUGETLB = 0x80000;
unsigned long do_mmap_pgoff(file *filp, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flags, unsigned long pgoff, unsigned long *populate);
unsigned long mmap_region(file *filp, unsigned long addr, unsigned long len, unsigned long vm_flags,
			  unsigned long pgoff);
unsigned long vm_mmap_pgoff(file *filp, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flag, unsigned long pgoff);
/* As vm_mmap_pgoff with a byte offset: -EINVAL if it is not page aligned or the end wraps. */
unsigned long vm_mmap(file *filp, unsigned long addr, unsigned long len, unsigned long prot, unsigned long flag,
		      unsigned long offset);
/* 0, also when nothing was mapped there, or a negative error. */
int do_munmap(mm_struct *mm, unsigned long start, size_t len);
int vm_munmap(unsigned long start, size_t len);
unsigned long do_brk(unsigned long addr, unsigned long len);
unsigned long vm_brk(unsigned long addr, unsigned long len);
/* Whether npages more keep the address space within its limit. */
bool may_expand_vm(mm_struct *mm, unsigned long npages);
/* Frees every mapping and page table of an address space with no users left. */
void exit_mmap(mm_struct *mm);
/* Grows a grows-down mapping to cover addr (the fault path adds the guard page). */
int expand_downwards(vm_area_struct *vma, unsigned long address);
/* The mapping holding addr, a stack grown down to it, or NULL. */
vm_area_struct *find_extend_vma(mm_struct *mm, unsigned long addr);

/*
 * Committed memory (mm/overcommit.cpp): pages promised to private writable
 * mappings, and the policy that refuses more: 0 heuristic, 1 always, 2
 * never beyond swap plus overcommit_ratio percent of RAM.
 */
extern int sysctl_overcommit_memory;
extern int sysctl_overcommit_ratio;
extern long long vm_committed_as;
constexpr int OVERCOMMIT_GUESS = 0, OVERCOMMIT_ALWAYS = 1, OVERCOMMIT_NEVER = 2;
/* Charges pages: 0, or -ENOMEM with nothing charged. admin: the caller may use the administrator's reserve. */
int __vm_enough_memory(mm_struct *mm, long pages, int admin);
inline void vm_unacct_memory(long pages) { vm_committed_as -= pages; }
inline unsigned long vm_memory_committed() { return (unsigned long)vm_committed_as; }

/* A shared anonymous mapping's backing object: 0 or a negative error. */
int shmem_zero_setup(vm_area_struct *vma);
/*
 * Protection changes (mm/mprotect.cpp), with mmap_sem held for writing.
 * change_protection gives the present entries of [start, end) newprot
 * (dirty ones writable at once when dirty_accountable) and flushes the TLB
 * if any changed: the count changed. mprotect_fixup gives [start, end) of
 * vma the flags newflags, splitting or merging; *pprev becomes the mapping
 * that covers the range. 0 or a negative error.
 */
unsigned long change_protection(vm_area_struct *vma, unsigned long start, unsigned long end, pgprot_t newprot,
				int dirty_accountable, int prot_numa);
int mprotect_fixup(vm_area_struct *vma, vm_area_struct **pprev, unsigned long start, unsigned long end,
		   unsigned long newflags);
/* Splits vma so that [start, end) becomes a mapping of its own, vma's record: 0 or the split's error. */
int split_vma_range(mm_struct *mm, vm_area_struct *vma, unsigned long start, unsigned long end);
/* Residency (mm/mincore.cpp): 1 when the page at pgoff of mapping is up to date in memory; vec gets a byte per page. */
unsigned char mincore_page(address_space *mapping, unsigned long pgoff);
void mincore_unmapped_range(vm_area_struct *vma, unsigned long addr, unsigned long end, unsigned char *vec);
/* Whether a shared writable mapping's first write to a page must fault, so the owner hears of it. */
bool vma_wants_writenotify(vm_area_struct *vma);
