/*
 * Stand-in for the allocators that later work provides (see the README):
 * power-of-two size classes with free lists over a fixed arena, and object
 * caches on top of them. Enough for the library and start-up code to
 * allocate and free; no page allocator, no reclaim.
 */
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

constexpr unsigned MIN_SHIFT = 4, MAX_SHIFT = 16; /* 16 bytes .. 64 KB */
constexpr size_t ARENA_SIZE = 4u << 20;

struct chunk_header {
	u32 shift;
	u32 magic;
};
static_assert(sizeof(chunk_header) == 8, "keeps objects 8-byte aligned");
constexpr u32 LIVE = 0x6b6d616c, FREE = 0x66726565;

struct free_chunk {
	free_chunk *next;
};

alignas(8) constinit u8 arena[ARENA_SIZE];
constinit size_t arena_used;
constinit free_chunk *free_lists[MAX_SHIFT + 1];

unsigned class_of(size_t size)
{
	unsigned shift = MIN_SHIFT;
	while (shift <= MAX_SHIFT && (size_t(1) << shift) < size + sizeof(chunk_header))
		shift++;
	return shift;
}

} // namespace

void *__kmalloc(size_t size, gfp_t flags)
{
	unsigned shift = class_of(size);
	if (shift > MAX_SHIFT)
		return nullptr;
	chunk_header *h;
	if (free_chunk *f = free_lists[shift]) {
		free_lists[shift] = f->next;
		h = reinterpret_cast<chunk_header *>(f);
	} else {
		size_t need = size_t(1) << shift;
		if (need > ARENA_SIZE - arena_used)
			return nullptr;
		h = reinterpret_cast<chunk_header *>(arena + arena_used);
		arena_used += need;
	}
	h->shift = shift;
	h->magic = LIVE;
	if (flags & __GFP_ZERO)
		memset(h + 1, 0, size);
	return h + 1;
}

void kfree(const void *p)
{
	if (!p)
		return;
	chunk_header *h = const_cast<chunk_header *>(static_cast<const chunk_header *>(p)) - 1;
	if (h->magic != LIVE)
		return; /* a double or foreign free: keep the lists sound */
	h->magic = FREE;
	unsigned shift = h->shift; /* next overlays the header's shift word */
	free_chunk *f = reinterpret_cast<free_chunk *>(h);
	f->next = free_lists[shift];
	free_lists[shift] = f;
}

/* The arena needs no set-up: kmalloc works from the first instruction. */
bool slab_is_available() { return true; }

struct kmem_cache {
	const char *name;
	size_t size;
	void (*ctor)(void *);
};

kmem_cache *kmem_cache_create(const char *name, size_t size, size_t, unsigned long, void (*ctor)(void *))
{
	kmem_cache *c = static_cast<kmem_cache *>(__kmalloc(sizeof(kmem_cache), GFP_KERNEL));
	if (c)
		*c = { name, size, ctor };
	return c;
}

void *kmem_cache_alloc(kmem_cache *c, gfp_t flags)
{
	void *p = __kmalloc(c->size, flags);
	if (p && c->ctor)
		c->ctor(p);
	return p;
}

void kmem_cache_free(kmem_cache *, void *p) { kfree(p); }

/*
 * Boot-time memory, until the boot-time allocator exists: allocations come
 * from the arena above and are never given back; what setup_arch hands over,
 * reserves and lists is recorded for the tests of its callers.
 */
#include <qarno/bootmem.h>
#include <qarno/kernel.h>
#include "standins.h"

constinit unsigned long min_low_pfn, max_low_pfn, max_pfn;
constinit bootmem_record bootmem_records;

void *__alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long)
{
	if (align < 8)
		align = 8;
	if (size > ~0ul - align)
		return nullptr;
	void *p = __kmalloc(size + align - 1, 0);
	if (!p)
		return nullptr;
	char *a = reinterpret_cast<char *>(((uintptr_t)p + align - 1) & ~(uintptr_t)(align - 1));
	memset(a, 0, size);
	return a;
}

void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal)
{
	void *p = __alloc_bootmem_nopanic(size, align, goal);
	if (!p)
		panic("Out of memory in __alloc_bootmem (%lu bytes)", size);
	return p;
}

static void record_range(bootmem_range *table, int *count, unsigned long start, unsigned long size)
{
	if (*count < BOOTMEM_RECORD_MAX)
		table[*count] = { start, size };
	(*count)++;
}

unsigned long init_bootmem_node(int nid, unsigned long mapstart, unsigned long startpfn, unsigned long endpfn)
{
	bootmem_records.node = nid;
	bootmem_records.mapstart = mapstart;
	bootmem_records.startpfn = startpfn;
	bootmem_records.endpfn = endpfn;
	return bootmem_bootmap_bytes(endpfn - startpfn);
}

void free_bootmem(unsigned long physaddr, unsigned long size)
{
	record_range(bootmem_records.freed, &bootmem_records.nr_freed, physaddr, size);
}

int reserve_bootmem(unsigned long physaddr, unsigned long size, int)
{
	record_range(bootmem_records.reserved, &bootmem_records.nr_reserved, physaddr, size);
	return 0;
}

int memblock_add_node(unsigned long base, unsigned long size, int)
{
	record_range(bootmem_records.memblock, &bootmem_records.nr_memblock, base, size);
	return 0;
}

/* One processor, no nodes to build lists for: nothing to set up yet. */
void setup_per_cpu_areas() {}
void build_all_zonelists(pglist_data *, zone *) {}
void page_alloc_init() {}

/*
 * Address spaces and page records, until memory management and the task
 * records exist (qarno/mm_types.h): the kernel's address space, no page
 * records and the mapping list walked in order.
 */
#include <qarno/mm_types.h>
#include <asm/pgtable.h>

constinit mm_struct init_mm = {
	.mmap = nullptr,
	.mm_rb = RB_ROOT,
	.pgd = swapper_pg_dir,
	.mm_users = 2,
	.mm_count = 1,
	.mmap_sem = __RWSEM_INITIALIZER(init_mm.mmap_sem),
	.mmlist = LIST_HEAD_INIT(init_mm.mmlist),
	.cpu_vm_mask = 1,
	.context = {},
	.ioctx_list = LIST_HEAD_INIT(init_mm.ioctx_list),
};
constinit page *mem_map = nullptr;
constinit unsigned long max_mapnr = 0;

vm_area_struct *find_vma(mm_struct *mm, unsigned long addr)
{
	for (vm_area_struct *v = mm->mmap; v; v = v->vm_next)
		if (v->vm_end > addr)
			return v;
	return nullptr;
}

/* No swap cache yet: a mapping word is a file's page cache unless it marks an anonymous page. */
address_space *page_mapping(page *p)
{
	if (p->mapping & 1)
		return nullptr;
	return reinterpret_cast<address_space *>(p->mapping);
}

/*
 * The services of qarno/mm.h, until memory management exists. Pages come
 * from the arena above, page aligned, and go back to a free list of single
 * pages (blocks of higher order are never given back). The fault handler
 * maps anonymous zeroed pages (a test may replace it with its own); the
 * vmalloc area is handed out upwards and never reused; the address-space
 * lock is a count of readers, for the tests of its callers.
 */
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <asm/cacheflush.h>
#include <asm/fault.h>
#include <asm/io.h>
#include <asm/tlbflush.h>

constinit unsigned long totalram_pages, num_physpages;
constinit void *high_memory;
constinit int sysctl_legacy_va_layout;
constinit int randomize_va_space = 1;
constinit mm_standin_record mm_standins;

namespace {


struct free_page {
	free_page *next;
};
constinit free_page *free_single_pages;
constinit vm_struct *vm_areas;
constinit unsigned long vm_next_free = VMALLOC_START;

bool has_page_records(unsigned long pfn) { return mem_map && pfn < max_mapnr; }

page *page_of(unsigned long kaddr)
{
	unsigned long pfn = (kaddr - KSEG0) >> PAGE_SHIFT;
	return has_page_records(pfn) ? pfn_to_page(pfn) : nullptr;
}

/* The stand-in fault handler: a zeroed page for a missing entry, the write bit for a write. */
int anonymous_fault(mm_struct *mm, vm_area_struct *vma, unsigned long addr, unsigned flags)
{
	pgd_t *slot = pgd_offset(mm, addr);
	if (pgd_none(*slot)) {
		unsigned long table = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
		if (!table)
			return VM_FAULT_OOM;
		*slot = table;
	}
	pte_t *ptep = pte_offset(slot, addr);
	const pte_layout &b = pte_bits();
	pte_t pte = *ptep;
	if (!pte_present(pte)) {
		unsigned long pg = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
		if (!pg)
			return VM_FAULT_OOM;
		pte = pfn_pte((pg - KSEG0) >> PAGE_SHIFT, protection_map[vma->vm_flags & 0xf]);
	}
	if ((flags & FAULT_FLAG_WRITE) && (vma->vm_flags & VM_WRITE))
		pte |= b.write | b.modified | b.dirty;
	set_pte(ptep, pte);
	return 0;
}

} // namespace

int handle_mm_fault(mm_struct *mm, vm_area_struct *vma, unsigned long addr, unsigned flags)
{
	mm_standins.mm_faults++;
	if (mm_standins.fault_hook)
		return mm_standins.fault_hook(mm, vma, addr, flags);
	return anonymous_fault(mm, vma, addr, flags);
}

int expand_stack(vm_area_struct *vma, unsigned long addr)
{
	if (mm_standins.expand_stack_error)
		return mm_standins.expand_stack_error;
	vma->vm_start = addr & ~(PAGE_SIZE - 1);
	return 0;
}

void pagefault_out_of_memory() { mm_standins.oom_calls++; }

void mmap_read_lock(mm_struct *) { mm_standins.mmap_readers++; }
void mmap_read_unlock(mm_struct *) { mm_standins.mmap_readers--; }

/*
 * The slow pinning path: each page faulted in as needed, referenced and
 * written back at the user colour (flush_anon_page, flush_dcache_page) as
 * the generic code does for pages the kernel is about to access.
 */
long get_user_pages(task_struct *, mm_struct *mm, unsigned long start, int nr_pages, int write, int,
		    page **pages, vm_area_struct **vmas)
{
	mm_standins.gup_calls++;
	long done = 0;
	for (; done < nr_pages; done++, start += PAGE_SIZE) {
		vm_area_struct *vma = find_vma(mm, start);
		if (!vma || vma->vm_start > start || (write && !(vma->vm_flags & VM_WRITE)))
			break;
		pte_t *ptep = pte_offset(pgd_offset(mm, start), start);
		if ((!pgd_none(*pgd_offset(mm, start)) && pte_present(*ptep) && (!write || pte_write(*ptep))) ||
		    handle_mm_fault(mm, vma, start, write ? FAULT_FLAG_WRITE : 0) == 0) {
			ptep = pte_offset(pgd_offset(mm, start), start);
			if (pages) {
				page *pg = has_page_records(pte_pfn(*ptep)) ? pfn_to_page(pte_pfn(*ptep)) : nullptr;
				if (!pg)
					break;
				get_page(pg);
				flush_anon_page(vma, pg, start);
				flush_dcache_page(pg);
				pages[done] = pg;
			}
			if (vmas)
				vmas[done] = vma;
			continue;
		}
		break;
	}
	return done ? done : -EFAULT;
}

int __get_page_tail(page *p)
{
	p->_count++;
	return 1;
}

vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	size = ((size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1)) + PAGE_SIZE; /* a guard page */
	if (!size || size > VMALLOC_END - vm_next_free)
		return nullptr;
	vm_struct *area = static_cast<vm_struct *>(kmalloc(sizeof(vm_struct), GFP_KERNEL | __GFP_ZERO));
	if (!area)
		return nullptr;
	area->addr = (void *)vm_next_free;
	area->size = size;
	area->flags = flags;
	area->next = vm_areas;
	vm_areas = area;
	vm_next_free += size;
	return area;
}

/* The area's entries are cleared (and their TLB entries flushed) as it is unlinked. */
vm_struct *remove_vm_area(const void *addr)
{
	for (vm_struct **pp = &vm_areas; *pp; pp = &(*pp)->next) {
		if ((*pp)->addr != addr)
			continue;
		vm_struct *area = *pp;
		*pp = area->next;
		unsigned long start = (unsigned long)area->addr, end = start + area->size - PAGE_SIZE;
		for (unsigned long a = start; a < end; a += PAGE_SIZE) {
			pgd_t *slot = pgd_offset_k(a);
			if (!pgd_none(*slot))
				pte_clear(pte_offset(slot, a));
		}
		flush_tlb_kernel_range(start, end);
		return area;
	}
	return nullptr;
}

void vunmap(const void *addr) { kfree(remove_vm_area(addr)); }

int __pte_alloc_kernel(pgd_t *slot, unsigned long)
{
	if (mm_standins.pte_alloc_error)
		return mm_standins.pte_alloc_error;
	unsigned long table = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
	if (!table)
		return -ENOMEM;
	if (pgd_none(*slot))
		*slot = table;
	else
		free_pages(table, 0);
	return 0;
}

unsigned long __get_free_pages(gfp_t gfp, unsigned order)
{
	size_t size = PAGE_SIZE << order;
	unsigned long addr;
	if (order == 0 && free_single_pages) {
		addr = (unsigned long)free_single_pages;
		free_single_pages = free_single_pages->next;
	} else {
		/* A block of twice the size holds an aligned one; the arena's classes stop at 64 KB. */
		void *raw = __kmalloc(2 * size - 8, 0);
		if (!raw)
			return 0;
		addr = ((unsigned long)raw + size - 1) & ~(size - 1);
	}
	if (gfp & __GFP_ZERO)
		memset((void *)addr, 0, size);
	return addr;
}

void free_pages(unsigned long addr, unsigned order)
{
	if (!addr)
		return;
	for (unsigned long i = 0; i < (1ul << order); i++) {
		free_page *f = reinterpret_cast<free_page *>(addr + i * PAGE_SIZE);
		f->next = free_single_pages;
		free_single_pages = f;
	}
}

page *alloc_pages(gfp_t gfp, unsigned order)
{
	unsigned long addr = __get_free_pages(gfp, order);
	page *p = addr ? page_of(addr) : nullptr;
	if (addr && !p)
		free_pages(addr, order);
	if (p)
		p->_count = 1;
	return p;
}

void __free_pages(page *p, unsigned order)
{
	if (--p->_count == 0)
		free_pages((unsigned long)page_address(p), order);
}

void split_page(page *p, unsigned order)
{
	for (unsigned long i = 1; i < (1ul << order); i++)
		p[i]._count = 1;
}

void get_page(page *p) { p->_count++; }
void put_page(page *p) { __free_pages(p, 0); }

void free_area_init_nodes(unsigned long *max_zone_pfn) { mm_standins.zone_end_pfn = max_zone_pfn[0]; }

/* Nothing was handed to the boot-time allocator to give on. */
unsigned long free_all_bootmem() { return 0; }

/* The free-range searches record what they were asked and answer what the test set (default -ENOMEM). */
static unsigned long record_search(const vm_unmapped_area_info *info, bool topdown)
{
	unsigned n = mm_standins.searches++;
	if (n < 2)
		mm_standins.search[n] = *info;
	unsigned long answer = topdown ? mm_standins.topdown_answer : mm_standins.bottomup_answer;
	return answer ? answer : (unsigned long)-ENOMEM;
}

unsigned long unmapped_area(const vm_unmapped_area_info *info) { return record_search(info, false); }
unsigned long unmapped_area_topdown(const vm_unmapped_area_info *info) { return record_search(info, true); }

/* Nothing caches free holes yet. */
void arch_unmap_area(mm_struct *, unsigned long) {}
void arch_unmap_area_topdown(mm_struct *, unsigned long) {}

/* The free single pages the stand-in page allocator holds. */
unsigned long nr_free_pages()
{
	unsigned long n = 0;
	for (free_page *f = free_single_pages; f; f = f->next)
		n++;
	return n;
}
