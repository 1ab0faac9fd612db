/*
 * Page tables of user address spaces and the page-fault path.
 *
 * Two levels: a directory slot per 4 MB, pointing at a table of 1024
 * entries, or at invalid_pte_table while it has none. A fault on an entry
 * that is none maps anonymous memory (the shared zero page for a read, a
 * zeroed page of its own for a write) or asks the mapping's owner for a
 * file page; a write to a present write-protected entry breaks the sharing
 * by copying the page, or reuses it when nobody else maps it.
 *
 * Every step that can sleep re-reads the entry afterwards and gives up
 * quietly (result 0) when it changed: the access is retried and faults
 * again if it still must. The caller holds the address-space lock for
 * reading; a fault callback may drop it only when the flags allow a retry.
 */
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/uaccess.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>
#include <asm/cacheflush.h>
#include <asm/page-gen.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include "internal.h"

constinit page *mem_map = nullptr;
constinit unsigned long max_mapnr = 0;
constinit void *high_memory;
constinit unsigned long zero_pfn;

pgprot_t vm_get_page_prot(unsigned long vm_flags) { return protection_map[vm_flags & 0xf]; }

static int __init init_zero_pfn()
{
	zero_pfn = virt_to_pfn((void *)empty_zero_page);
	return 0;
}
core_initcall(init_zero_pfn, 003);

int __pte_alloc(mm_struct *mm, vm_area_struct *, pgd_t *slot, unsigned long)
{
	page *table = alloc_pages(GFP_KERNEL | __GFP_REPEAT | __GFP_ZERO, 0);
	if (!table)
		return -ENOMEM;
	inc_zone_page_state(table, NR_PAGETABLE);
	if (pgd_none(*slot)) {
		*slot = (pgd_t)page_address(table);
		mm->nr_ptes++;
	} else {
		/* A fault that slept in the allocation filled it meanwhile. */
		dec_zone_page_state(table, NR_PAGETABLE);
		__free_pages(table, 0);
	}
	return 0;
}

int __pte_alloc_kernel(pgd_t *slot, unsigned long)
{
	unsigned long table = __get_free_pages(GFP_KERNEL | __GFP_REPEAT | __GFP_ZERO, 0);
	if (!table)
		return -ENOMEM;
	if (pgd_none(*slot))
		*slot = table;
	else
		free_pages(table, 0);
	return 0;
}

void pmd_clear_bad(pgd_t *slot)
{
	printk(KERN_ERR "%s:%d: bad pgd %08lx.\n", "/usr/src/kernel/mm/memory", 411, *slot);
	*slot = (pgd_t)invalid_pte_table;
}

bool report_burst_allows(report_burst *b, const char *what)
{
	/* A window that has passed ends its burst, however few it showed. */
	if (b->nr_shown && !time_before(jiffies, b->resume)) {
		if (b->nr_unshown) {
			printk(KERN_ALERT "BUG: Bad page %s: %lu messages suppressed\n", what, b->nr_unshown);
			b->nr_unshown = 0;
		}
		b->nr_shown = 0;
	}
	if (b->nr_shown == 60) {
		b->nr_unshown++;
		return false;
	}
	if (b->nr_shown++ == 0)
		b->resume = jiffies + 60 * HZ;
	return true;
}

void print_bad_pte(vm_area_struct *vma, unsigned long addr, pte_t pte, page *pg)
{
	static constinit report_burst burst;
	if (!report_burst_allows(&burst, "map"))
		return;

	pgd_t slot = *pgd_offset(vma->vm_mm, addr);
	address_space *mapping = vma->vm_file ? vma->vm_file->f_mapping : nullptr;
	printk(KERN_ALERT "BUG: Bad page map in process %s  pte:%08llx pmd:%08llx\n", get_current()->comm,
	       (unsigned long long)pte, (unsigned long long)slot);
	if (pg)
		dump_page(pg);
	printk(KERN_ALERT "addr:%p vm_flags:%08lx anon_vma:%p mapping:%p index:%lx\n", (void *)addr, vma->vm_flags,
	       (void *)vma->anon_vma, (void *)mapping, linear_page_index(vma, addr));
	char sym[128];
	if (vma->vm_ops) {
		sprint_symbol(sym, (unsigned long)vma->vm_ops->fault);
		printk(KERN_ALERT "vma->vm_ops->fault: %s\n", sym);
	}
	if (vma->vm_file && vma->vm_file->f_op) {
		sprint_symbol(sym, (unsigned long)vma->vm_file->f_op->mmap);
		printk(KERN_ALERT "vma->vm_file->f_op->mmap: %s\n", sym);
	}
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

page *vm_normal_page(vm_area_struct *vma, unsigned long addr, pte_t pte)
{
	unsigned long pfn = pte_pfn(pte);

	if (vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)) {
		if (vma->vm_flags & VM_MIXEDMAP) {
			if (pfn < min_low_pfn || pfn >= max_mapnr)
				return nullptr;
			goto out;
		}
		/* remap_pfn_range's frames follow pgoff linearly; a private copy breaks the line. */
		if (pfn == vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT))
			return nullptr;
		if (!is_cow_mapping(vma->vm_flags))
			return nullptr;
	}
	if (is_zero_pfn(pfn))
		return nullptr;
	if (unlikely(pfn > highest_memmap_pfn)) {
		print_bad_pte(vma, addr, pte, nullptr);
		return nullptr;
	}
out:
	return pfn_to_page(pfn);
}

namespace {

/* Zeroes a page for user_addr, writing it back when the kernel address is of another cache colour. */
void clear_user_highpage(page *pg, unsigned long user_addr)
{
	void *kaddr = page_address(pg);
	clear_page(kaddr);
	if (pages_do_alias((unsigned long)kaddr, user_addr))
		flush_data_cache_page((unsigned long)kaddr);
}

/* The entry made writable (and dirty) if the mapping allows writes. */
inline pte_t maybe_mkwrite(pte_t pte, const vm_area_struct *vma)
{
	if (likely(vma->vm_flags & VM_WRITE))
		pte = pte_mkwrite(pte);
	return pte;
}

/*
 * The lowest page of a stack: a mapping ending exactly there must itself
 * be a stack (two stacks may touch); otherwise the stack is grown by one
 * more page below so that the page under the lowest stays a guard.
 */
int check_stack_guard_page(vm_area_struct *vma, unsigned long addr)
{
	addr &= PAGE_MASK;
	if ((vma->vm_flags & VM_GROWSDOWN) && addr == vma->vm_start) {
		vm_area_struct *prev = vma->vm_prev;
		if (prev && prev->vm_end == addr)
			return prev->vm_flags & VM_GROWSDOWN ? 0 : -ENOMEM;
		expand_downwards(vma, addr - PAGE_SIZE);
	}
	return 0;
}

int do_anonymous_page(mm_struct *mm, vm_area_struct *vma, unsigned long addr, pte_t *ptep, unsigned flags)
{
	if (check_stack_guard_page(vma, addr) < 0)
		return VM_FAULT_SIGBUS;

	if (!(flags & FAULT_FLAG_WRITE)) {
		pte_t entry = pfn_pte(page_to_pfn(zero_page_at(addr)), vma_page_prot(vma));
		if (!pte_none(*ptep))
			return 0;
		set_pte_at(mm, addr, ptep, entry);
		update_mmu_cache(vma, addr, ptep);
		return 0;
	}

	if (unlikely(anon_vma_prepare(vma)))
		return VM_FAULT_OOM;
	page *pg = alloc_page(GFP_HIGHUSER_MOVABLE);
	if (!pg)
		return VM_FAULT_OOM;
	clear_user_highpage(pg, addr);
	__set_page_bit(pg, PG_uptodate);

	pte_t entry = mk_pte(pg, vma_page_prot(vma));
	if (vma->vm_flags & VM_WRITE)
		entry = pte_mkwrite(pte_mkdirty(entry));
	if (!pte_none(*ptep)) {
		put_page(pg);
		return 0;
	}
	add_mm_counter(mm, MM_ANONPAGES, 1);
	page_add_new_anon_rmap(pg, vma, addr);
	set_pte_at(mm, addr, ptep, entry);
	update_mmu_cache(vma, addr, ptep);
	return 0;
}

/*
 * A write fault on a present entry that forbids writing: the page is
 * copied, or reused in place when this mapping is its only user (or the
 * mapping is shared and writable). Out of line: the new-page fault stays short.
 */
__noinline int do_wp_page(mm_struct *mm, vm_area_struct *vma, unsigned long addr, pte_t *ptep, pgd_t *, pte_t orig_pte)
{
	page *old = vm_normal_page(vma, addr, orig_pte);
	page *dirty_page = nullptr;
	int ret = 0, page_mkwrite = 0;

	if (!old) {
		/* A raw frame: a shared writable mapping writes it in place; a private one copies. */
		if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED))
			goto reuse;
		goto gotten;
	}

	if (page_anon(old)) {
		if (!trylock_page(old)) {
			get_page(old);
			lock_page(old);
			if (*ptep != orig_pte) {
				unlock_page(old);
				put_page(old);
				return 0;
			}
			put_page(old);
		}
		if (reuse_swap_page(old)) {
			page_move_anon_rmap(old, vma, addr);
			unlock_page(old);
			goto reuse;
		}
		unlock_page(old);
	} else if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED)) {
		if (vma->vm_ops && vma->vm_ops->page_mkwrite) {
			vm_fault vmf = { FAULT_FLAG_WRITE | FAULT_FLAG_MKWRITE, old->index, (void *)(addr & PAGE_MASK),
					 old };
			/* This reference becomes the page-to-dirty's. */
			get_page(old);
			int tmp = vma->vm_ops->page_mkwrite(vma, &vmf);
			if (unlikely(tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))) {
				put_page(old);
				return tmp;
			}
			if (!(tmp & VM_FAULT_LOCKED)) {
				lock_page(old);
				if (!old->mapping) {
					/* Truncated meanwhile. */
					unlock_page(old);
					put_page(old);
					return 0;
				}
			}
			if (*ptep != orig_pte) {
				unlock_page(old);
				put_page(old);
				return 0;
			}
			page_mkwrite = 1;
			dirty_page = old;
			goto reuse;
		}
		dirty_page = old;
		get_page(dirty_page);
		goto reuse;
	}
	goto gotten;

reuse: {
	flush_cache_page(vma, addr, pte_pfn(orig_pte));
	pte_t entry = maybe_mkwrite(pte_mkdirty(pte_mkyoung(orig_pte)), vma);
	if (ptep_set_access_flags(vma, addr, ptep, entry, 1))
		update_mmu_cache(vma, addr, ptep);
	ret |= VM_FAULT_WRITE;
	if (!dirty_page)
		return ret;
	if (!page_mkwrite) {
		wait_on_page_locked(dirty_page);
		set_page_dirty_balance(dirty_page, 0);
		if (vma->vm_file)
			file_update_time(vma->vm_file);
		put_page(dirty_page);
		return ret;
	}
	address_space *mapping = dirty_page->mapping;
	set_page_dirty(dirty_page);
	unlock_page(dirty_page);
	put_page(dirty_page);
	if (mapping)
		balance_dirty_pages_ratelimited(mapping);
	return ret;
}

gotten: {
	if (old)
		get_page(old);
	if (unlikely(anon_vma_prepare(vma)))
		goto oom;
	page *new_page = alloc_page(GFP_HIGHUSER_MOVABLE);
	if (!new_page)
		goto oom;
	if (is_zero_pfn(pte_pfn(orig_pte)))
		clear_user_highpage(new_page, addr);
	else if (old)
		copy_user_highpage(new_page, old, addr, vma);
	else {
		/* A raw frame: read through the user address; one that cannot be read gives a zeroed copy. */
		pagefault_disable();
		size_t left = user_read_block_inatomic(page_address(new_page), (const void *)(addr & PAGE_MASK), PAGE_SIZE);
		pagefault_enable();
		if (left)
			clear_page(page_address(new_page));
	}
	__set_page_bit(new_page, PG_uptodate);

	if (*ptep == orig_pte) {
		if (old) {
			if (!page_anon(old)) {
				add_mm_counter(mm, MM_FILEPAGES, -1);
				add_mm_counter(mm, MM_ANONPAGES, 1);
			}
		} else
			add_mm_counter(mm, MM_ANONPAGES, 1);
		flush_cache_page(vma, addr, pte_pfn(orig_pte));
		pte_t entry = maybe_mkwrite(pte_mkdirty(mk_pte(new_page, vma_page_prot(vma))), vma);
		ptep_clear_flush(vma, addr, ptep);
		page_add_new_anon_rmap(new_page, vma, addr);
		set_pte_at(mm, addr, ptep, entry);
		update_mmu_cache(vma, addr, ptep);
		if (old)
			page_remove_rmap(old);
		/* The old page is the caller's now: its mapping's reference goes below. */
		new_page = old;
		ret |= VM_FAULT_WRITE;
	}
	if (new_page)
		put_page(new_page);
	if (old) {
		/* A locked mapping that took the copy no longer maps old: another may, unlocked. */
		if ((ret & VM_FAULT_WRITE) && (vma->vm_flags & VM_LOCKED)) {
			lock_page(old);
			munlock_vma_page(old);
			unlock_page(old);
		}
		put_page(old);
	}
	return ret;
}

oom:
	if (old)
		put_page(old);
	return VM_FAULT_OOM;
}

} // namespace

int __do_fault(mm_struct *mm, vm_area_struct *vma, unsigned long addr, pgd_t *, unsigned long pgoff,
	       unsigned flags, pte_t orig_pte)
{
	page *cow_page = nullptr, *dirty_page = nullptr;
	int page_mkwrite = 0;
	pte_t *ptep = pte_offset(pgd_offset(mm, addr), addr);

	if ((flags & FAULT_FLAG_WRITE) && !(vma->vm_flags & VM_SHARED)) {
		if (unlikely(anon_vma_prepare(vma)))
			return VM_FAULT_OOM;
		cow_page = alloc_page(GFP_HIGHUSER_MOVABLE);
		if (!cow_page)
			return VM_FAULT_OOM;
	}

	vm_fault vmf = { flags, pgoff, (void *)(addr & PAGE_MASK), nullptr };
	int ret = vma->vm_ops->fault(vma, &vmf);
	if (unlikely(ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE | VM_FAULT_RETRY))) {
		if (cow_page)
			put_page(cow_page);
		return ret;
	}
	if (unlikely(!(ret & VM_FAULT_LOCKED)))
		lock_page(vmf.page);

	page *pg = vmf.page;
	bool anon = false;
	if (flags & FAULT_FLAG_WRITE) {
		if (!(vma->vm_flags & VM_SHARED)) {
			pg = cow_page;
			anon = true;
			copy_user_highpage(pg, vmf.page, addr, vma);
			__set_page_bit(pg, PG_uptodate);
		} else if (vma->vm_ops->page_mkwrite) {
			unlock_page(pg);
			vmf.flags = FAULT_FLAG_WRITE | FAULT_FLAG_MKWRITE;
			int tmp = vma->vm_ops->page_mkwrite(vma, &vmf);
			if (unlikely(tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))) {
				put_page(vmf.page);
				return tmp;
			}
			if (!(tmp & VM_FAULT_LOCKED)) {
				lock_page(pg);
				if (!pg->mapping) {
					unlock_page(pg);
					put_page(pg);
					return 0;
				}
			}
			page_mkwrite = 1;
		}
	}

	if (likely(*ptep == orig_pte)) {
		pte_t entry = mk_pte(pg, vma_page_prot(vma));
		if (flags & FAULT_FLAG_WRITE)
			entry = maybe_mkwrite(pte_mkdirty(entry), vma);
		if (anon) {
			add_mm_counter(mm, MM_ANONPAGES, 1);
			page_add_new_anon_rmap(pg, vma, addr);
		} else {
			add_mm_counter(mm, MM_FILEPAGES, 1);
			page_add_file_rmap(pg);
			if (flags & FAULT_FLAG_WRITE) {
				dirty_page = pg;
				get_page(dirty_page);
			}
		}
		set_pte_at(mm, addr, ptep, entry);
		update_mmu_cache(vma, addr, ptep);
	} else {
		/* Another fault mapped the address meanwhile: nothing of ours is mapped. */
		if (cow_page)
			put_page(cow_page);
		anon = true;
	}

	if (dirty_page) {
		address_space *mapping = pg->mapping;
		int dirtied = set_page_dirty(dirty_page);
		unlock_page(dirty_page);
		put_page(dirty_page);
		if ((dirtied || page_mkwrite) && mapping)
			balance_dirty_pages_ratelimited(mapping);
		if (vma->vm_file && !page_mkwrite)
			file_update_time(vma->vm_file);
	} else {
		unlock_page(vmf.page);
		/* The owner's page is not mapped when a copy is, or when nothing is. */
		if (anon)
			put_page(vmf.page);
	}
	return ret;
}

/*
 * A fault on a swap entry: the page is found in the swap cache or read
 * back with the slots around it, mapped again, and its slot reference
 * dropped. The reference the lookup took becomes the mapping's.
 */
int do_swap_page(mm_struct *mm, vm_area_struct *vma, unsigned long addr, pte_t *ptep, pgd_t *slot, unsigned flags,
		 pte_t orig_pte)
{
	unsigned long entry = pte_to_swp_entry(orig_pte);
	int ret = 0, exclusive = 0;
	page *pg = lookup_swap_cache(entry);
	if (!pg) {
		pg = swapin_readahead(entry, GFP_HIGHUSER_MOVABLE, vma, addr);
		if (!pg)
			return *ptep == orig_pte ? VM_FAULT_OOM : 0;
		ret = VM_FAULT_MAJOR;
		count_vm_event(PGMAJFAULT);
	}
	if (!trylock_page(pg) && !__lock_page_or_retry(pg, mm, flags)) {
		page_cache_release(pg);
		return ret | VM_FAULT_RETRY;
	}
	/* Taken out of the cache, or the entry changed, while the page was locked. */
	if (!PageSwapCache(pg) || pg->private_ != entry || *ptep != orig_pte)
		goto out_page;
	if (unlikely(!PageUptodate(pg))) {
		ret = VM_FAULT_SIGBUS;
		goto out_page;
	}
	{
		add_mm_counter(mm, MM_ANONPAGES, 1);
		add_mm_counter(mm, MM_SWAPENTS, -1);
		pte_t pte = mk_pte(pg, vma_page_prot(vma));
		if ((flags & FAULT_FLAG_WRITE) && reuse_swap_page(pg)) {
			/* No one else has it: written in place, no copy. */
			pte = maybe_mkwrite(pte_mkdirty(pte), vma);
			flags &= ~FAULT_FLAG_WRITE;
			ret |= VM_FAULT_WRITE;
			exclusive = 1;
		}
		set_pte_at(mm, addr, ptep, pte);
		do_page_add_anon_rmap(pg, vma, addr, exclusive);
		swap_free(entry);
		if (vm_swap_full() || (vma->vm_flags & VM_LOCKED) || test_page_bit(pg, PG_mlocked))
			try_to_free_swap(pg);
		unlock_page(pg);
		if (flags & FAULT_FLAG_WRITE) {
			ret |= do_wp_page(mm, vma, addr, ptep, slot, pte);
			return ret & VM_FAULT_ERROR ? ret & VM_FAULT_ERROR : ret;
		}
		update_mmu_cache(vma, addr, ptep);
		return ret;
	}
out_page:
	unlock_page(pg);
	page_cache_release(pg);
	return ret;
}

int handle_pte_fault(mm_struct *mm, vm_area_struct *vma, unsigned long addr, pte_t *ptep, pgd_t *slot,
		     unsigned flags)
{
	pte_t entry = *ptep;
	if (!pte_present(entry)) {
		if (pte_none(entry)) {
			if (vma->vm_ops && vma->vm_ops->fault) {
				unsigned long pgoff = linear_page_index(vma, addr);
				return __do_fault(mm, vma, addr, slot, pgoff, flags, entry);
			}
			return do_anonymous_page(mm, vma, addr, ptep, flags);
		}
		if (pte_file(entry)) {
			if (unlikely(!(vma->vm_flags & VM_NONLINEAR))) {
				print_bad_pte(vma, addr, entry, nullptr);
				return VM_FAULT_SIGBUS;
			}
			return __do_fault(mm, vma, addr, slot, pte_to_pgoff(entry), flags | FAULT_FLAG_NONLINEAR, entry);
		}
		return do_swap_page(mm, vma, addr, ptep, slot, flags, entry);
	}

	if (flags & FAULT_FLAG_WRITE) {
		if (!pte_write(entry))
			return do_wp_page(mm, vma, addr, ptep, slot, entry);
		entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	if (ptep_set_access_flags(vma, addr, ptep, entry, flags & FAULT_FLAG_WRITE))
		update_mmu_cache(vma, addr, ptep);
	else if (flags & FAULT_FLAG_WRITE)
		/* Another fault made it writable already: a stale TLB entry may still say otherwise. */
		local_flush_tlb_page(vma, addr);
	return 0;
}

int handle_mm_fault(mm_struct *mm, vm_area_struct *vma, unsigned long addr, unsigned flags)
{
	get_current()->state = TASK_RUNNING;
	{
		guard<irqsave> g;
		__count_vm_event(PGFAULT);
	}
	pgd_t *slot = pgd_offset(mm, addr);
	if (pgd_none(*slot) && __pte_alloc(mm, vma, slot, addr))
		return VM_FAULT_OOM;
	return handle_pte_fault(mm, vma, addr, pte_offset(slot, addr), slot, flags);
}

void print_vma_addr(const char *prefix, unsigned long addr)
{
	/* The path may need to sleep. */
	if (preempt_count())
		return;
	mm_struct *mm = current_mm();
	if (!mm)
		return;
	mmap_read_lock(mm);
	vm_area_struct *vma = find_vma(mm, addr);
	if (vma && vma->vm_start <= addr && vma->vm_file) {
		char *buf = (char *)__get_free_pages(GFP_KERNEL, 0);
		if (buf) {
			const char *name = d_path(&vma->vm_file->f_path, buf, PAGE_SIZE);
			if (IS_ERR(name))
				name = "?";
			else if (const char *slash = strrchr(name, '/'))
				name = slash + 1;
			printk("%s%s[%lx+%lx]", prefix, name, vma->vm_start, vma->vm_end - vma->vm_start);
			free_pages((unsigned long)buf, 0);
		}
	}
	mmap_read_unlock(mm);
}
