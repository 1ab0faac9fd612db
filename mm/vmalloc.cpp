/*
 * The vmalloc area: ranges are reserved first-fit in address order, kept
 * in a tree by address and a list in address order; freed ranges stay
 * reserved, unmapped, until enough have gathered that one TLB flush covers
 * them all (the lazy purge). vmalloc backs a range page by page.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/fs.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/printk.h>
#include <qarno/rbtree.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <qarno/proc_fs.h>
#include <asm/cacheflush.h>
#include <asm/fault.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

namespace {

// Hands out kernel address ranges and maps pages into them. A request passes through
// get_vm_area_node or the small-mapping blocks to alloc_vmap_area, which reserves a range in the
// tree and list, and then to map_kernel_range_noflush, which fills the page tables. Freeing clears
// the entries first and marks the range VA_LAZY_FREE; it stays in the tree until
// purge_vmap_area_lazy turns the mark into VA_PURGING, flushes the TLB and drops the record.
// VA_VM_AREA tells that a vm_struct is attached, as opposed to a range held by a block or by
// vm_map_ram.
constexpr unsigned long VA_LAZY_FREE = 0x1, VA_PURGING = 0x2, VA_VM_AREA = 0x4;
// A purge starts once the count exceeds this, so 8192 pages (32 MB with 4 KB pages) still wait and
// page 8193 triggers it.
constexpr unsigned long LAZY_MAX = 8192; /* pages of freed ranges before a purge */
constexpr gfp_t RECLAIM_MASK = 0x13ef0;

// One reserved range, half-open: va_end is the first address past it, so neighbours may touch
// without overlapping. The record must stay in both the tree and the list for as long as stale TLB
// entries for the range may exist.
struct vmap_area {
	unsigned long va_start, va_end;
	unsigned long flags;
	rb_node node;
	list_head list;
	list_head purge_list;
	vm_struct *vm;
	struct vmap_block *block; /* a block of small mappings owns the range */
};

constinit rb_root vmap_area_root;
constinit list_head vmap_area_list = LIST_HEAD_INIT(vmap_area_list);
constinit vm_struct *vmlist;
// Pages in ranges marked VA_LAZY_FREE: free_vmap_area_noflush adds to it, and a purge takes off
// what it collected.
constinit unsigned long vmap_lazy_nr;
/* Where the last search ended, the largest hole it passed below that, and what it was asked. */
constinit rb_node *free_vmap_cache;
constinit unsigned long cached_hole_size, cached_vstart, cached_align;
constinit bool purge_next_free; /* the counter stays true: the next free purges by this instead */
constinit bool vmap_initialized; /* vmalloc_init ran: no more early areas */

// Sizes within the last page of the address space wrap to 0, and callers test for that zero. With
// 4 KB pages, 1 gives 4096 and 4097 gives 8192.
constexpr unsigned long PAGE_ALIGN(unsigned long x) { return (x + PAGE_SIZE - 1) & PAGE_MASK; }
// The mask works only for a power of two. The sum may wrap, so find_vmap_hole compares the result
// with the value it passed in.
unsigned long round_up_to(unsigned long x, unsigned long align) { return (x + align - 1) & ~(align - 1); }

// The descent goes by containment, but only the exact start of a range is accepted: an address
// inside a range yields null. Code holding an inner address must first compute the start, as
// vb_free does.
vmap_area *find_vmap_area(unsigned long addr)
{
	rb_node *n = vmap_area_root.node;
	while (n) {
		vmap_area *va = rb_entry(n, vmap_area, node);
		if (addr < va->va_start)
			n = n->left;
		else if (addr >= va->va_end)
			n = n->right;
		else
			return va->va_start == addr ? va : nullptr;
	}
	return nullptr;
}

// An overlap with an existing range means the bookkeeping is broken, so it stops the kernel. The
// list position comes from the tree predecessor, which keeps the list in address order without
// walking it; with no predecessor the record goes to the head.
void insert_vmap_area(vmap_area *va)
{
	rb_node **link = &vmap_area_root.node, *parent = nullptr;
	while (*link) {
		parent = *link;
		vmap_area *t = rb_entry(parent, vmap_area, node);
		if (va->va_start < t->va_end && va->va_end > t->va_start)
			BUG();
		link = va->va_start < t->va_start ? &parent->left : &parent->right;
	}
	rb_link_node(&va->node, parent, link);
	rb_insert_color(&va->node, &vmap_area_root);
	rb_node *prev = rb_prev(&va->node);
	list_add(&va->list, prev ? &rb_entry(prev, vmap_area, node)->list : &vmap_area_list);
}

void purge_fragmented_blocks();

/* One TLB flush for every lazily freed range, then their records go. */
void purge_vmap_area_lazy()
{
	LIST_HEAD(batch);
	unsigned long start = ~0ul, end = 0, nr = 0;
	vmap_area *va, *n;
	list_for_each_entry(va, &vmap_area_list, list) {
		if (!(va->flags & VA_LAZY_FREE))
			continue;
		start = va->va_start < start ? va->va_start : start;
		end = va->va_end > end ? va->va_end : end;
		nr += (va->va_end - va->va_start) >> PAGE_SHIFT;
		// Swapping the mark keeps find_vm_area from returning the range while a later purge can no
		// longer collect it twice.
		va->flags = (va->flags & ~VA_LAZY_FREE) | VA_PURGING;
		list_add_tail(&va->purge_list, &batch);
	}
	vmap_lazy_nr -= nr;
	// The flush has to come before the records leave the tree. Once a range is erased, the next
	// search may hand it out, and a stale translation would then reach the old pages.
	if (nr)
		flush_tlb_kernel_range(start, end);
	list_for_each_entry_safe(va, n, &batch, purge_list) {
		// The cached position may be the record about to be freed, or may lie above the hole that
		// now opens. It moves to the predecessor of the erased area, so the next search sees the
		// hole; this must happen while the node is still linked, as rb_prev needs it.
		if (free_vmap_cache) {
			if (va->va_end < cached_vstart)
				free_vmap_cache = nullptr;
			else if (va->va_start <= rb_entry(free_vmap_cache, vmap_area, node)->va_start)
				free_vmap_cache = rb_prev(&va->node);
		}
		rb_erase(&va->node, &vmap_area_root);
		list_del(&va->list);
		kfree(va);
	}
}

// The caller must have cleared the page-table entries already. The purge may free va before this
// returns, so va must not be used afterwards.
void free_vmap_area_noflush(vmap_area *va)
{
	va->flags |= VA_LAZY_FREE;
	vmap_lazy_nr += (va->va_end - va->va_start) >> PAGE_SHIFT;
	if (vmap_lazy_nr > LAZY_MAX || purge_next_free) {
		purge_next_free = false;
		purge_vmap_area_lazy();
	}
}

/*
 * The search continues above the last range it gave unless a hole seen
 * below that could hold the request, or the range or alignment asked for
 * differs: then it starts from the lowest area that could end past the
 * candidate.
 */
bool find_vmap_hole(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
		    unsigned long *result)
{
	// A smaller bound or alignment restarts the search because it may fit a place the earlier
	// search had to pass over. A larger one keeps the position, since it cannot make a skipped
	// hole usable.
	if (!free_vmap_cache || size < cached_hole_size || vstart < cached_vstart || align < cached_align) {
		cached_hole_size = 0;
		free_vmap_cache = nullptr;
	}
	cached_vstart = vstart;
	cached_align = align;
	unsigned long addr = 0;
	vmap_area *first = nullptr;
	if (free_vmap_cache) {
		first = rb_entry(free_vmap_cache, vmap_area, node);
		addr = round_up_to(first->va_end, align);
		// The cached area ends below the requested start, or rounding wrapped past the top; either
		// way the position is useless and the tree search below takes over.
		if (addr < vstart || addr < first->va_end) {
			free_vmap_cache = nullptr;
			first = nullptr;
		}
	}
	if (!free_vmap_cache) {
		addr = round_up_to(vstart, align);
		if (addr < vstart)
			return false;
		// Finds the lowest area ending at or above addr. Going left looks for a lower one, and an
		// area that also starts at or below addr ends the descent, since anything lower ends
		// before it.
		for (rb_node *n = vmap_area_root.node; n;) {
			vmap_area *t = rb_entry(n, vmap_area, node);
			if (t->va_end >= addr) {
				first = t;
				if (t->va_start <= addr)
					break;
				n = n->left;
			} else {
				n = n->right;
			}
		}
	}
	// With areas 0x1000-0x3000 and 0x5000-0x6000, a request for 0x3000 from 0x1000 moves to
	// 0x3000, finds a hole of only 0x2000, records it and ends at 0x6000. A following request for
	// 0x1000 is smaller than the recorded hole, so the search restarts and returns 0x3000.
	for (; first; first = list_is_last(&first->list, &vmap_area_list) ? nullptr
									 : list_next_entry(first, list)) {
		if (addr + size < addr)
			return false;
		// Leaves the loop both when the candidate fits before this area and when it passes vend;
		// the test after the loop tells the two apart.
		if (addr + size <= first->va_start || addr + size > vend)
			break;
		if (first->va_start > addr && first->va_start - addr > cached_hole_size)
			cached_hole_size = first->va_start - addr;
		if (first->va_end > addr) {
			addr = round_up_to(first->va_end, align);
			if (addr < first->va_end)
				return false;
		}
	}
	// Also needed when the list ran out, because the last step may have moved addr past vend
	// without another check.
	if (addr + size < addr || addr + size > vend)
		return false;
	*result = addr;
	return true;
}

vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
			   gfp_t gfp)
{
	// Sizes are whole, non-zero pages and alignments are powers of two; the rounding and the
	// half-open ranges depend on it.
	BUG_ON(!size || (size & ~PAGE_MASK) || (align & (align - 1)));
	vmap_area *va = static_cast<vmap_area *>(kmalloc(sizeof(vmap_area), gfp & RECLAIM_MASK));
	if (!va)
		return nullptr;
	for (bool purged = false;; purged = true) {
		unsigned long addr;
		if (find_vmap_hole(size, align, vstart, vend, &addr)) {
			va->va_start = addr;
			va->va_end = addr + size;
			va->flags = 0;
			va->vm = nullptr;
			va->block = nullptr;
			insert_vmap_area(va);
			// The next search resumes right above this range, so a run of similar requests does
			// not walk the areas again.
			free_vmap_cache = &va->node;
			return va;
		}
		if (purged)
			break;
		// The order matters: empty blocks are first turned into lazily freed ranges, and the purge
		// then really releases them. Only one retry follows, as a second purge would have nothing
		// new to give.
		purge_fragmented_blocks();
		purge_vmap_area_lazy();
	}
	if (__printk_ratelimit("alloc_vmap_area"))
		printk(KERN_WARNING "vmap allocation for size %lu failed: use vmalloc=<size> to increase size.\n", size);
	kfree(va);
	return nullptr;
}

pte_t kernel_entry(page *pg, pgprot_t prot) { return pfn_pte(page_to_pfn(pg), prot); }

// Clears entries only. Flushing the caches before and the TLB after is left to the caller, which
// lets the lazy path put off the TLB flush.
void vunmap_page_range(unsigned long addr, unsigned long end)
{
	BUG_ON(addr >= end);
	for (; addr < end; addr += PAGE_SIZE) {
		pgd_t *slot = pgd_offset_k(addr);
		/* An empty slot has nothing to clear; a corrupt one is reported and emptied. */
		if (pgd_none(*slot) || pgd_bad(*slot)) {
			if (!pgd_none(*slot))
				pmd_clear_bad(slot);
			// Stops on the last page of this directory span, so that the loop's own step lands on
			// the first page of the next one.
			addr = (addr & ~(PGDIR_SIZE - 1)) + PGDIR_SIZE - PAGE_SIZE;
			if (!addr)
				break;
			continue;
		}
		pte_t *ptep = pte_offset(slot, addr);
		if (!pte_none(*ptep) && !pte_present(*ptep))
			WARN_ON_AT(1, "mm/vmalloc", 43);
		pte_clear(ptep);
	}
}

// Keeps vmlist sorted by address, which vcopy and get_vmalloc_info rely on. Clearing VM_UNLIST
// records that the area is linked, and remove_vm_area reads it to decide whether to unlink.
void insert_vmlist(vm_struct *area)
{
	vm_struct **p = &vmlist;
	while (*p && (unsigned long)(*p)->addr < (unsigned long)area->addr)
		p = &(*p)->next;
	area->next = *p;
	*p = area;
	area->flags &= ~VM_UNLIST;
}

vm_struct *get_vm_area_node(unsigned long size, unsigned long align, unsigned long flags, unsigned long start,
			    unsigned long end, gfp_t gfp, const void *caller)
{
	BUG_ON(in_interrupt());
	if (flags & VM_IOREMAP) {
		// I/O mappings are aligned to a power of two above their size, between one page and 512
		// KB. For 0x5000 bytes the highest set bit is 14, so bit becomes 15 and the alignment
		// 0x8000.
		int bit = size ? (int)__fls(size) + 1 : 0;
		bit = bit > 19 ? 19 : bit < (int)PAGE_SHIFT ? (int)PAGE_SHIFT : bit;
		align = 1ul << bit;
	}
	size = PAGE_ALIGN(size);
	// Refuses an empty request, one whose rounding wrapped to 0, and one so large that the extra
	// page added below would wrap.
	if (!size || !PAGE_ALIGN(size + PAGE_SIZE))
		return nullptr;
	// Zeroed, because later code reads pages, nr_pages and phys_addr to learn what the area owns.
	vm_struct *area = static_cast<vm_struct *>(kmalloc(sizeof(vm_struct), (gfp & RECLAIM_MASK) | __GFP_ZERO));
	if (!area)
		return nullptr;
	// The extra page is a guard: reserved but not mapped, so running off the end faults instead of
	// reaching the next area. area->size includes it until remove_vm_area takes it off.
	vmap_area *va = alloc_vmap_area(size + PAGE_SIZE, align, start, end, gfp);
	if (!va) {
		kfree(area);
		return nullptr;
	}
	area->addr = (void *)va->va_start;
	area->size = size + PAGE_SIZE;
	area->flags = flags;
	area->caller = caller;
	va->vm = area;
	va->flags |= VA_VM_AREA;
	if (!(flags & VM_UNLIST))
		insert_vmlist(area);
	return area;
}

// nr_pages counts only the pages actually obtained, so this also serves an area whose allocation
// stopped halfway. The array goes back the way it came: VM_VPAGES marks one that was itself taken
// from vmalloc.
void free_pages_of(vm_struct *area)
{
	for (unsigned i = 0; i < area->nr_pages; i++) {
		BUG_ON(!area->pages[i]);
		__free_pages(area->pages[i], 0);
	}
	if (area->flags & VM_VPAGES)
		vfree(area->pages);
	else
		kfree(area->pages);
}

bool bad_free_address(const void *addr)
{
	if ((unsigned long)addr & ~PAGE_MASK) {
		printk(KERN_ERR "Trying to vfree() bad address (%p)\n", addr);
		return true;
	}
	return false;
}

void *vmalloc_range(unsigned long size, unsigned long align, gfp_t gfp, pgprot_t prot, unsigned long flags,
		    const void *caller);

int alloc_area_pages(vm_struct *area, gfp_t gfp, pgprot_t prot)
{
	unsigned nr = (area->size - PAGE_SIZE) >> PAGE_SHIFT;
	unsigned long array_size = nr * sizeof(page *);
	gfp_t nested = (gfp & RECLAIM_MASK) | __GFP_ZERO;
	// A pointer array larger than a page comes from vmalloc_range itself. The recursion ends
	// because the array is far smaller than the area it describes.
	if (array_size > PAGE_SIZE) {
		area->pages = static_cast<page **>(
			vmalloc_range(array_size, PAGE_SIZE, nested | __GFP_HIGHMEM, vmalloc_prot(), 0, area->caller));
		area->flags |= VM_VPAGES;
	} else {
		area->pages = static_cast<page **>(kmalloc(array_size, nested));
	}
	if (!area->pages)
		return -ENOMEM;
	// The counter rises only after the page is stored, so on failure it equals the number of pages
	// vfree must give back.
	for (; area->nr_pages < nr; area->nr_pages++) {
		page *pg = alloc_page(gfp | __GFP_NOWARN);
		if (!pg)
			return -ENOMEM;
		area->pages[area->nr_pages] = pg;
	}
	// map_vm_area advances the cursor it is given; a copy keeps area->pages at the start of the
	// array for the later free.
	page **cursor = area->pages;
	return map_vm_area(area, prot, &cursor);
}

void *vmalloc_range(unsigned long size, unsigned long align, gfp_t gfp, pgprot_t prot, unsigned long flags,
		    const void *caller)
{
	unsigned long real = PAGE_ALIGN(size);
	// Zero and wrapped sizes stop here, as do requests for more pages than the machine has, before
	// any address space is taken.
	if (!real || (real >> PAGE_SHIFT) > totalram_pages) {
		warn_alloc_failed(gfp, 0, "vmalloc: allocation failure: %lu bytes\n", size);
		return nullptr;
	}
	// VM_UNLIST keeps the area off vmlist while its pages are still being gathered, so the walkers
	// of that list do not meet it half built.
	vm_struct *area = get_vm_area_node(real, align, VM_ALLOC | VM_UNLIST | flags, VMALLOC_START, VMALLOC_END,
					   gfp, caller);
	if (!area)
		return nullptr;
	int err = alloc_area_pages(area, gfp, prot);
	if (err) {
		// Without an array there are no pages to return, so only the range and its record go.
		if (!area->pages) {
			kfree(remove_vm_area(area->addr));
			return nullptr;
		}
		warn_alloc_failed(gfp, 0, "vmalloc: allocation failure, allocated %ld of %ld bytes\n",
				  (long)area->nr_pages << PAGE_SHIFT, (long)area->size);
		// Returns the pages obtained so far and clears whatever was mapped. VM_UNLIST is still
		// set, so removal does not look for the area on vmlist.
		vfree(area->addr);
		return nullptr;
	}
	insert_vmlist(area);
	return area->addr;
}

} // namespace

pgprot_t vmalloc_prot()
{
	const pte_layout &b = pte_bits();
	return _page_cachable_default | b.global | b.present | b.valid | b.accessed | b.read | b.write | b.dirty |
	       b.modified;
}

// Returns the number of pages mapped, or -ENOMEM. On failure the entries already set stay in
// place, and the caller must unmap the whole range. Cache flushing is the caller's as well.
int map_kernel_range_noflush(unsigned long addr, unsigned long size, pgprot_t prot, page **pages)
{
	unsigned long end = addr + size;
	BUG_ON(addr >= end);
	const pte_layout &b = pte_bits();
	int nr = 0;
	for (; addr < end; addr += PAGE_SIZE, nr++) {
		pgd_t *slot = pgd_offset_k(addr);
		if (pgd_none(*slot) && __pte_alloc_kernel(slot, addr))
			return -ENOMEM;
		pte_t *ptep = pte_offset(slot, addr);
		if (WARN_ON_AT(!pte_none(*ptep), "mm/vmalloc", 106) || WARN_ON_AT(!pages[nr], "mm/vmalloc", 108))
			return -ENOMEM;
		set_pte(ptep, kernel_entry(pages[nr], prot));
		// Entries pair up by address, slot 6 with slot 7, and an empty partner gets the global bit
		// so that both halves agree. pte_none must therefore treat an entry holding just that bit
		// as empty, or mapping the next page would trip the warning above.
		pte_t *buddy = (pte_t *)((unsigned long)ptep ^ sizeof(pte_t));
		if (pte_none(*buddy))
			*buddy |= b.global;
	}
	return nr;
}

void unmap_kernel_range_noflush(unsigned long addr, unsigned long size) { vunmap_page_range(addr, addr + size); }

// Caches are flushed while the old translations still exist, the TLB once they are gone. The
// reservation itself stays, unlike with remove_vm_area.
void unmap_kernel_range(unsigned long addr, unsigned long size)
{
	__flush_cache_vunmap();
	vunmap_page_range(addr, addr + size);
	flush_tlb_kernel_range(addr, addr + size);
}

// The guard page is left out of the mapped size. The cursor advances only on success, by the
// number of pages used.
int map_vm_area(vm_struct *area, pgprot_t prot, page ***cursor)
{
	unsigned long addr = (unsigned long)area->addr, size = area->size - PAGE_SIZE;
	int err = map_kernel_range_noflush(addr, size, prot, *cursor);
	__flush_cache_vmap();
	if (err < 0)
		return err;
	*cursor += err;
	return 0;
}

vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start, unsigned long end,
				const void *caller)
{
	return get_vm_area_node(size, PAGE_SIZE, flags, start, end, GFP_KERNEL, caller);
}

vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	// The return address is taken here and not in the shared helper, so that the area records who
	// asked for it; s_show prints it.
	return __get_vm_area_caller(size, flags, VMALLOC_START, VMALLOC_END, __builtin_return_address(0));
}

vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return __get_vm_area_caller(size, flags, VMALLOC_START, VMALLOC_END, caller);
}

vm_struct *__get_vm_area(unsigned long size, unsigned long flags, unsigned long start, unsigned long end)
{
	return __get_vm_area_caller(size, flags, start, end, __builtin_return_address(0));
}

vm_struct *find_vm_area(const void *addr)
{
	vmap_area *va = find_vmap_area((unsigned long)addr);
	return va && (va->flags & VA_VM_AREA) && !(va->flags & (VA_LAZY_FREE | VA_PURGING)) ? va->vm : nullptr;
}

// Unmaps the range and passes the vm_struct to the caller, who must kfree it; the backing pages
// are not touched. Null means that no live area starts at addr.
vm_struct *remove_vm_area(const void *addr)
{
	vm_struct *area = find_vm_area(addr);
	if (!area)
		return nullptr;
	vmap_area *va = find_vmap_area((unsigned long)addr);
	if (!(area->flags & VM_UNLIST)) {
		vm_struct **p = &vmlist;
		while (*p != area)
			p = &(*p)->next;
		*p = area->next;
	}
	__flush_cache_vunmap();
	vunmap_page_range(va->va_start, va->va_end);
	// The caller may free the vm_struct at once while the range waits for its purge, so the link
	// between them is cut before the range is handed over.
	va->vm = nullptr;
	va->flags &= ~VA_VM_AREA;
	free_vmap_area_noflush(va);
	// The returned record gives the usable size, without the guard page.
	area->size -= PAGE_SIZE;
	return area;
}

void free_vm_area(vm_struct *area) { kfree(remove_vm_area(area->addr)); }

namespace {

/* The removed area for vfree and vunmap; a bad address only warns. */
vm_struct *unmap_for_free(const void *addr)
{
	BUG_ON(in_interrupt());
	if (!addr || bad_free_address(addr))
		return nullptr;
	vm_struct *area = remove_vm_area(addr);
	if (!area)
		printk(KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
	return area;
}

} // namespace

// Releases the pages too, provided the area has an array of them. Null and misaligned addresses
// are tolerated, but a call from interrupt context stops the kernel even for null.
void vfree(const void *addr)
{
	vm_struct *area = unmap_for_free(addr);
	if (area && area->pages)
		free_pages_of(area);
	kfree(area);
}

// Leaves the mapped pages to their owner, which is the difference from vfree.
void vunmap(const void *addr) { kfree(unmap_for_free(addr)); }

void *__vmalloc(unsigned long size, gfp_t gfp, pgprot_t prot)
{
	return vmalloc_range(size, PAGE_SIZE, gfp, prot, 0, __builtin_return_address(0));
}
void *vmalloc(unsigned long size)
{
	return vmalloc_range(size, PAGE_SIZE, GFP_KERNEL | __GFP_HIGHMEM, vmalloc_prot(), 0,
			     __builtin_return_address(0));
}
void *vzalloc(unsigned long size)
{
	return vmalloc_range(size, PAGE_SIZE, GFP_KERNEL | __GFP_HIGHMEM | __GFP_ZERO, vmalloc_prot(), 0,
			     __builtin_return_address(0));
}
void *vmalloc_user(unsigned long size)
{
	// VM_USERMAP is what remap_vmalloc_range_check demands, and zeroing keeps old memory contents
	// from reaching user space through such a mapping.
	return vmalloc_range(size, 0x40000, GFP_KERNEL | __GFP_HIGHMEM | __GFP_ZERO, vmalloc_prot(), VM_USERMAP,
			     __builtin_return_address(0));
}
void *vmalloc_32(unsigned long size)
{
	// Without __GFP_HIGHMEM the pages do not come from high memory.
	return vmalloc_range(size, PAGE_SIZE, GFP_KERNEL, vmalloc_prot(), 0, __builtin_return_address(0));
}
void *vmalloc_32_user(unsigned long size)
{
	return vmalloc_range(size, PAGE_SIZE, GFP_KERNEL | __GFP_ZERO, vmalloc_prot(), VM_USERMAP,
			     __builtin_return_address(0));
}

namespace {

// data points at the caller's array cursor, which advances by one per entry. With a null array
// nothing is stored, and the walk serves only to create the tables.
int note_entry(pte_t *pte, page *, unsigned long, void *data)
{
	pte_t ***cursor = static_cast<pte_t ***>(data);
	if (*cursor)
		*(*cursor)++ = pte;
	return 0;
}

} // namespace

vm_struct *alloc_vm_area(size_t size, pte_t **ptes)
{
	vm_struct *area = __get_vm_area_caller(size, VM_IOREMAP, VMALLOC_START, VMALLOC_END,
					       __builtin_return_address(0));
	if (!area)
		return nullptr;
	/* Every entry's table exists from here on, so the caller may fill them where it cannot allocate. */
	if (apply_to_page_range(&init_mm, (unsigned long)area->addr, size, note_entry, &ptes)) {
		free_vm_area(area);
		return nullptr;
	}
	return area;
}

// The pages stay the caller's: area->pages is not set, so freeing the area does not free them. A
// count of 0 fails in get_vm_area_node.
void *vmap(page **pages, unsigned count, unsigned long flags, pgprot_t prot)
{
	if (count > totalram_pages)
		return nullptr;
	vm_struct *area = __get_vm_area_caller((unsigned long)count << PAGE_SHIFT, flags, VMALLOC_START,
					       VMALLOC_END, __builtin_return_address(0));
	if (!area)
		return nullptr;
	if (map_vm_area(area, prot, &pages)) {
		vunmap(area->addr);
		return nullptr;
	}
	return area->addr;
}

namespace {

/*
 * Small mappings share 4 MB blocks: a mapping of up to 32 pages takes the
 * first free run of its power of two, aligned to it, so a run never
 * crosses a bitmap word. Unmapped runs turn dirty and are not reused; the
 * block's range goes back when every page is dirty.
 */
constexpr unsigned VMAP_BBMAP_BITS = 1024, VMAP_MAX_ALLOC = 32;
// 1024 pages, or 4 MB. The block is also aligned to this size, so masking any address inside it
// gives its start.
constexpr unsigned long VMAP_BLOCK_SIZE = (unsigned long)VMAP_BBMAP_BITS << PAGE_SHIFT;

// Pages still mapped number 1024 - free - dirty. Mapping 5 pages takes a run of 8 and leaves free
// at 1016; unmapping them raises dirty to 8 while free stays, because bits in alloc_map are not
// cleared.
struct vmap_block {
	vmap_area *va;
	unsigned free, dirty;
	u32 alloc_map[VMAP_BBMAP_BITS / 32], dirty_map[VMAP_BBMAP_BITS / 32];
	list_head free_list; /* on vmap_block_queue while free > 0 */
	list_head all;       /* on vmap_blocks */
};

constinit list_head vmap_block_queue = LIST_HEAD_INIT(vmap_block_queue);
constinit list_head vmap_blocks = LIST_HEAD_INIT(vmap_blocks);

// The smallest power of two that holds count: 1 gives 0, 5 gives 3, 32 gives 5.
unsigned order_of(unsigned count)
{
	unsigned order = 0;
	while ((1u << order) < count)
		order++;
	return order;
}

// A run of 32 is handled apart because shifting a 32-bit value by 32 is undefined. Index 40 with n
// of 8 gives 0xff00, to be applied to word 1.
u32 run_mask(unsigned index, unsigned n) { return (n == 32 ? ~0u : (1u << n) - 1) << (index % 32); }

vmap_block *new_vmap_block()
{
	vmap_block *vb = static_cast<vmap_block *>(kmalloc(sizeof(vmap_block), GFP_KERNEL | __GFP_ZERO));
	if (!vb)
		return nullptr;
	vb->va = alloc_vmap_area(VMAP_BLOCK_SIZE, VMAP_BLOCK_SIZE, VMALLOC_START, VMALLOC_END, GFP_KERNEL);
	if (!vb->va) {
		kfree(vb);
		return nullptr;
	}
	vb->va->block = vb;
	vb->free = VMAP_BBMAP_BITS;
	list_add(&vb->free_list, &vmap_block_queue);
	list_add(&vb->all, &vmap_blocks);
	return vb;
}

// A non-zero free means the block is still on the queue, so a caller that has taken it off must
// set free to 0 first.
void free_vmap_block(vmap_block *vb)
{
	if (vb->free)
		list_del(&vb->free_list);
	list_del(&vb->all);
	vb->va->block = nullptr;
	free_vmap_area_noflush(vb->va);
	kfree(vb);
}

/* A block with nothing mapped but no run left to give is of no more use. */
void purge_fragmented_blocks()
{
	vmap_block *vb, *n;
	list_for_each_entry_safe(vb, n, &vmap_block_queue, free_list) {
		// free plus dirty reaching 1024 means nothing is mapped, as with 1000 and 24; a block not
		// yet used qualifies as well.
		if (vb->free + vb->dirty != VMAP_BBMAP_BITS || vb->dirty == VMAP_BBMAP_BITS)
			continue;
		list_del(&vb->free_list);
		vb->free = 0;
		vb->dirty = VMAP_BBMAP_BITS;
		memset(vb->alloc_map, 0xff, sizeof(vb->alloc_map));
		memset(vb->dirty_map, 0xff, sizeof(vb->dirty_map));
		free_vmap_block(vb);
	}
}

unsigned long vb_alloc_from_queue(unsigned order)
{
	unsigned n = 1u << order;
	vmap_block *vb, *next;
	LIST_HEAD(purge);
	unsigned long addr = 0;
	list_for_each_entry_safe(vb, next, &vmap_block_queue, free_list) {
		if (vb->free < n)
			continue;
		// Stepping by the run length keeps runs aligned to their size, so one mask in one word
		// covers the whole run.
		for (unsigned i = 0; i < VMAP_BBMAP_BITS; i += n) {
			u32 mask = run_mask(i, n);
			if (vb->alloc_map[i / 32] & mask)
				continue;
			vb->alloc_map[i / 32] |= mask;
			vb->free -= n;
			if (!vb->free)
				list_del(&vb->free_list);
			addr = vb->va->va_start + ((unsigned long)i << PAGE_SHIFT);
			break;
		}
		if (addr)
			break;
		// The block had enough free pages by count but no usable run, and nothing in it is mapped.
		// It is set aside and freed after the walk.
		if (vb->free + vb->dirty == VMAP_BBMAP_BITS)
			list_move(&vb->free_list, &purge);
	}
	list_for_each_entry_safe(vb, next, &purge, free_list) {
		vb->free = 0; /* off the queue already */
		vb->dirty = VMAP_BBMAP_BITS;
		free_vmap_block(vb);
	}
	return addr;
}

unsigned long vb_alloc(unsigned count)
{
	unsigned order = order_of(count);
	unsigned long addr = vb_alloc_from_queue(order);
	// A new block goes to the front of the queue, so the second try finds room in it at once.
	if (!addr && new_vmap_block())
		addr = vb_alloc_from_queue(order);
	return addr;
}

// count must be the one given when mapping, since the run length is worked out from it again. For
// page 40 and a count of 5, n is 8 and bits 8 to 15 of word 1 turn dirty; finding one already
// dirty means a double unmap and stops the kernel.
void vb_free(unsigned long addr, unsigned count)
{
	unsigned n = 1u << order_of(count);
	vmap_area *va = find_vmap_area(addr & ~(VMAP_BLOCK_SIZE - 1));
	BUG_ON(!va || !va->block);
	vmap_block *vb = va->block;
	__flush_cache_vunmap();
	vunmap_page_range(addr, addr + ((unsigned long)n << PAGE_SHIFT));
	unsigned index = (addr - va->va_start) >> PAGE_SHIFT;
	u32 mask = run_mask(index, n);
	BUG_ON(vb->dirty_map[index / 32] & mask);
	vb->dirty_map[index / 32] |= mask;
	vb->dirty += n;
	if (vb->dirty == VMAP_BBMAP_BITS)
		free_vmap_block(vb);
}

} // namespace

// Up to 32 pages share a block; more get a range of their own, with no guard page and no
// vm_struct. The same count must be given to vm_unmap_ram, which chooses its path by it.
void *vm_map_ram(page **pages, unsigned count, int, pgprot_t prot)
{
	if (WARN_ON_AT(!count, "mm/vmalloc", 907))
		return nullptr;
	unsigned long size = (unsigned long)count << PAGE_SHIFT, addr;
	if (count <= VMAP_MAX_ALLOC) {
		addr = vb_alloc(count);
	} else {
		vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, GFP_KERNEL);
		addr = va ? va->va_start : 0;
	}
	if (!addr)
		return nullptr;
	int err = map_kernel_range_noflush(addr, size, prot, pages);
	__flush_cache_vmap();
	if (err < 0) {
		// Clears the entries set before the failure and gives the range or run back.
		vm_unmap_ram((void *)addr, count);
		return nullptr;
	}
	return (void *)addr;
}

void vm_unmap_ram(const void *mem, unsigned count)
{
	unsigned long addr = (unsigned long)mem;
	BUG_ON(!addr || addr < VMALLOC_START || addr > VMALLOC_END || (addr & ~PAGE_MASK));
	if (count <= VMAP_MAX_ALLOC) {
		vb_free(addr, count);
		return;
	}
	vmap_area *va = find_vmap_area(addr);
	// Ranges owned by a block or a vm_struct, or already freed, must not come through here; the
	// size check that follows catches a wrong count.
	BUG_ON(!va || va->block || (va->flags & (VA_VM_AREA | VA_LAZY_FREE | VA_PURGING)));
	BUG_ON(va->va_end - va->va_start != (unsigned long)count << PAGE_SHIFT);
	__flush_cache_vunmap();
	vunmap_page_range(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
}

/* Unmapped block pages may still sit in the TLB: flushed with the lazily freed ranges. */
void vm_unmap_aliases()
{
	unsigned long start = ~0ul, end = 0;
	vmap_block *vb;
	// The bounds are gathered before the purge, because the purge may free some of these blocks.
	// Blocks that survive with dirty pages are not on the lazy path, so the final flush is what
	// covers them.
	list_for_each_entry(vb, &vmap_blocks, all) {
		if (!vb->dirty)
			continue;
		start = vb->va->va_start < start ? vb->va->va_start : start;
		end = vb->va->va_end > end ? vb->va->va_end : end;
	}
	purge_fragmented_blocks();
	purge_vmap_area_lazy();
	if (end)
		flush_tlb_kernel_range(start, end);
}

void set_iounmap_nonlazy() { purge_next_free = true; }

unsigned long vmap_lazy_pages() { return vmap_lazy_nr; }

// Null when the address has no page table or its entry is not present, which copy_area relies on
// to detect holes.
page *vmalloc_to_page(const void *vaddr)
{
	unsigned long addr = (unsigned long)vaddr;
	pgd_t *slot = pgd_offset_k(addr);
	if (pgd_none(*slot))
		return nullptr;
	pte_t pte = *pte_offset(slot, addr);
	return pte_present(pte) ? pfn_to_page(pte_pfn(pte)) : nullptr;
}

unsigned long vmalloc_to_pfn(const void *addr) { return page_to_pfn(vmalloc_to_page(addr)); }

bool is_vmalloc_or_module_addr(const void *p)
{
	unsigned long a = (unsigned long)p;
	return a >= VMALLOC_START && a < VMALLOC_END;
}

namespace {

/* Copies page by page; an unmapped page reads as zeros and takes no writes. */
void copy_area(char *buf, unsigned long addr, unsigned long n, bool write)
{
	while (n) {
		// A piece ends at the page boundary: offset 0xff0 with 0x30 bytes left copies 0x10, then
		// 0x20. The copy uses the page's own kernel address, so a hole in the area cannot fault.
		unsigned long off = addr & ~PAGE_MASK, len = PAGE_SIZE - off < n ? PAGE_SIZE - off : n;
		page *pg = vmalloc_to_page((void *)addr);
		char *kaddr = pg ? (char *)page_address(pg) + off : nullptr;
		if (write) {
			if (kaddr)
				memcpy(kaddr, buf, len);
		} else if (kaddr) {
			memcpy(buf, kaddr, len);
		} else {
			memset(buf, 0, len);
		}
		buf += len;
		addr += len;
		n -= len;
	}
}

// Walks vmlist in address order. Gaps between areas and the tail read as zeros and swallow writes,
// yet they count as transferred: the result is the full count if some area was reached, and 0
// otherwise.
long vcopy(char *buf, char *addr_p, unsigned long count, bool write)
{
	unsigned long addr = (unsigned long)addr_p;
	// A range running past the top of the address space is cut there. With 32-bit addresses,
	// 0xfffff000 and a count of 0x2000 leave 0x1000.
	if (addr + count < count)
		count = -addr;
	unsigned long left = count;
	bool touched = false;
	for (vm_struct *v = vmlist; v && left; v = v->next) {
		unsigned long start = (unsigned long)v->addr, end = start + v->size - PAGE_SIZE;
		if (end <= addr)
			continue;
		if (addr < start) {
			unsigned long gap = start - addr < left ? start - addr : left;
			if (!write)
				memset(buf, 0, gap);
			buf += gap;
			addr += gap;
			left -= gap;
			if (!left)
				break;
		}
		unsigned long n = end - addr < left ? end - addr : left;
		// Device mappings are not accessed, as a read or write there can have side effects; reads
		// see zeros.
		if (v->flags & VM_IOREMAP) {
			if (!write)
				memset(buf, 0, n);
		} else {
			copy_area(buf, addr, n, write);
		}
		touched = true;
		buf += n;
		addr += n;
		left -= n;
	}
	if (!touched)
		return 0;
	if (!write)
		memset(buf, 0, left);
	return count;
}

} // namespace

long vread(char *buf, char *addr, unsigned long count) { return vcopy(buf, addr, count, false); }
long vwrite(char *buf, char *addr, unsigned long count) { return vcopy(buf, addr, count, true); }

int remap_vmalloc_range_check(const vm_area_struct *vma, const void *addr, unsigned long pgoff)
{
	if ((unsigned long)addr & ~PAGE_MASK)
		return -EINVAL;
	vm_struct *area = find_vm_area(addr);
	if (!area || !(area->flags & VM_USERMAP))
		return -EINVAL;
	/* The offset is the caller's: the sum is taken in 64 bits so it cannot wrap below the area's size. */
	u64 want = (u64)(vma->vm_end - vma->vm_start) + ((u64)pgoff << PAGE_SHIFT);
	// The guard page is not part of what may be mapped. In an area of 4 usable pages, 3 pages at
	// offset 1 just fit, while at offset 2 they would need 5 and are refused.
	return want > area->size - PAGE_SIZE ? -EINVAL : 0;
}

int remap_vmalloc_range(vm_area_struct *vma, void *addr, unsigned long pgoff)
{
	int ret = remap_vmalloc_range_check(vma, addr, pgoff);
	if (ret)
		return ret;
	char *kaddr = static_cast<char *>(addr) + (pgoff << PAGE_SHIFT);
	for (unsigned long uaddr = vma->vm_start; uaddr < vma->vm_end; uaddr += PAGE_SIZE, kaddr += PAGE_SIZE) {
		// On failure the pages inserted so far stay in the vma, and its flags are left unchanged.
		ret = vm_insert_page(vma, uaddr, vmalloc_to_page(kaddr));
		if (ret)
			return ret;
	}
	vma->vm_flags |= VM_DONTEXPAND | VM_DONTDUMP;
	return 0;
}

namespace {

/* The areas in address order; the list is stable while the reader does not sleep. */
void *s_start(seq_file *, loff_t *pos)
{
	// The position is an index, so a restarted read walks from the head again; an index past the
	// end gives null, which ends the output.
	vm_struct *v = vmlist;
	for (loff_t n = *pos; v && n > 0; n--)
		v = v->next;
	return v;
}

void *s_next(seq_file *, void *p, loff_t *pos)
{
	++*pos;
	return static_cast<vm_struct *>(p)->next;
}

void s_stop(seq_file *, void *) {}

int s_show(seq_file *m, void *p)
{
	// The index of a word is the bit number it names in the flags, so the order here must follow
	// the VM_ values.
	static const char *const words[] = { " ioremap", " vmalloc", " vmap", " user", " vpages" };
	const vm_struct *v = static_cast<const vm_struct *>(p);
	seq_printf(m, "0x%pK-0x%pK %7ld", v->addr, (char *)v->addr + v->size, (long)v->size);
	if (v->caller)
		seq_printf(m, " %pS", v->caller);
	if (v->nr_pages)
		seq_printf(m, " pages=%d", (int)v->nr_pages);
	if (v->phys_addr)
		seq_printf(m, " phys=%llx", (unsigned long long)v->phys_addr);
	for (unsigned i = 0; i < ARRAY_SIZE(words); i++)
		if (v->flags & (1ul << i))
			seq_puts(m, words[i]);
	seq_putc(m, '\n');
	return 0;
}

int vmalloc_open(inode *, file *f) { return seq_open(f, &vmalloc_op); }

} // namespace

constinit const seq_operations vmalloc_op = { s_start, s_stop, s_next, s_show };

constinit const file_operations proc_vmalloc_operations = seq_file_operations(vmalloc_open);

size_t vmallocinfo_text(char *buf, size_t size)
{
	seq_file m = {};
	m.buf = buf;
	m.size = size;
	loff_t pos = 0;
	for (void *p = s_start(&m, &pos); p && m.count < m.size; p = s_next(&m, p, &pos))
		s_show(&m, p);
	s_stop(&m, nullptr);
	// Output that fills the buffer stops the loop, and the length reported does not exceed size.
	return m.count < size ? m.count : size;
}

static int __init proc_vmalloc_init()
{
	proc_create("vmallocinfo", 0400, nullptr, &proc_vmalloc_operations);
	return 0;
}
device_initcall(proc_vmalloc_init, 100);

// Links the caller's own vm_struct, which must therefore stay valid. Only allowed before
// vmalloc_init, which is what turns these records into reservations; an overlap with an earlier
// one stops the kernel.
void __init vm_area_add_early(vm_struct *vm)
{
	BUG_ON(vmap_initialized);
	vm_struct **p = &vmlist;
	for (; *p; p = &(*p)->next) {
		vm_struct *t = *p;
		if ((unsigned long)t->addr >= (unsigned long)vm->addr) {
			BUG_ON((unsigned long)t->addr < (unsigned long)vm->addr + vm->size);
			break;
		}
		BUG_ON((unsigned long)t->addr + t->size > (unsigned long)vm->addr);
	}
	vm->next = *p;
	*p = vm;
}

void __init vm_area_register_early(vm_struct *vm, size_t align)
{
	static constinit unsigned long vm_init_off __initdata;
	unsigned long addr = round_up_to(VMALLOC_START + vm_init_off, align);
	// Each early area starts where the previous one ended, rounded up to a page: an area of 0x1800
	// bytes at offset 0 moves the offset to 0x2000. vm->size must be set by the caller.
	vm_init_off = PAGE_ALIGN(addr + vm->size) - VMALLOC_START;
	vm->addr = (void *)addr;
	vm_area_add_early(vm);
}

void __init vmalloc_init()
{
	/* The early areas get their reservations; their records stay as they were placed. */
	for (vm_struct *v = vmlist; v; v = v->next) {
		vmap_area *va = static_cast<vmap_area *>(kmalloc(sizeof(vmap_area), __GFP_ZERO));
		BUG_ON(!va);
		va->va_start = (unsigned long)v->addr;
		va->va_end = va->va_start + v->size;
		va->flags = VA_VM_AREA;
		va->vm = v;
		// From here on the hole search sees the early ranges as taken; without this they could be
		// handed out again.
		insert_vmap_area(va);
	}
	vmap_initialized = true;
}

void get_vmalloc_info(vmalloc_info *vmi)
{
	vmi->used = 0;
	unsigned long prev_end = VMALLOC_START, largest = 0;
	// Only areas on vmlist are counted, guard pages included. Lazily freed ranges and those of
	// vm_map_ram have no record there and so appear as free space.
	for (vm_struct *v = vmlist; v; v = v->next) {
		unsigned long addr = (unsigned long)v->addr;
		if (addr < VMALLOC_START)
			continue;
		if (addr >= VMALLOC_END)
			break;
		vmi->used += v->size;
		if (addr > prev_end && addr - prev_end > largest)
			largest = addr - prev_end;
		prev_end = addr + v->size;
	}
	// The space after the last area is a hole too, and with no areas it is the whole range.
	if (VMALLOC_END - prev_end > largest)
		largest = VMALLOC_END - prev_end;
	vmi->largest_chunk = largest;
}
