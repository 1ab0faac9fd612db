/*
 * Address spaces built by hand for the copy and teardown tests: mappings
 * linked by the mapping layer (a file mapping into its file's tree, with
 * the deny-write and shared-writable counts), and entries
 * installed as the fault path installs them (a counted page table, the
 * page's reverse mapping and the resident counters). A test file is an
 * inode, a page cache and an open file that the test keeps a reference
 * on, so no teardown ever releases it.
 */
#pragma once

#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/writeback.h>
#include <asm/atomic.h>
#include <asm/mmu_context.h>
#include <asm/page.h>
#include <asm/pgtable.h>

namespace ast {

struct test_file {
	inode ino;
	address_space mapping;
	address_space_operations ops;
	file filp;

	test_file()
	{
		memset(static_cast<void *>(this), 0, sizeof(*this));
		ops.set_page_dirty = __set_page_dirty_no_writeback;
		mapping.a_ops = &ops;
		mapping.host = &ino;
		mutex_init(&mapping.i_mmap_mutex);
		INIT_LIST_HEAD(&mapping.i_mmap_nonlinear);
		filp.f_count = 1;
		filp.f_mapping = &mapping;
		filp.f_inode = &ino;
	}
	test_file(const test_file &) = delete;
	/* A page of the file's cache at index (the test holds the one reference). */
	page *cache_page(unsigned long index)
	{
		page *pg = alloc_page(GFP_KERNEL | __GFP_ZERO);
		if (pg) {
			pg->mapping = &mapping;
			pg->index = index;
		}
		return pg;
	}
	static void drop_cache_page(page *pg)
	{
		pg->mapping = nullptr;
		pg->flags &= ~(1ul << PG_dirty | 1ul << PG_referenced | 1ul << PG_active);
		put_page(pg);
	}
};

/* Links a new mapping of [start, end) of filp (or anonymous) into mm: NULL if that fails. */
inline vm_area_struct *add_vma(mm_struct *mm, unsigned long start, unsigned long end, unsigned long flags,
			       file *filp, unsigned long pgoff)
{
	auto *vma = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
	if (!vma)
		return nullptr;
	*vma = {};
	INIT_LIST_HEAD(&vma->anon_vma_chain);
	vma->vm_mm = mm;
	vma->vm_start = start;
	vma->vm_end = end;
	vma->vm_flags = flags;
	vma->vm_page_prot = vm_get_page_prot(flags);
	vma->vm_pgoff = pgoff;
	if (filp)
		vma->vm_file = get_file(filp);
	/* Linking also enters a file mapping in its file's tree and counts it. */
	if (insert_vm_struct(mm, vma)) {
		if (filp)
			fput(filp);
		kmem_cache_free(vm_area_cachep, vma);
		return nullptr;
	}
	mm->total_vm += (end - start) >> PAGE_SHIFT;
	return vma;
}

inline vm_area_struct *add_vma(mm_struct *mm, unsigned long start, unsigned long end, unsigned long flags,
			       test_file *tf = nullptr, unsigned long pgoff = 0)
{
	return add_vma(mm, start, end, flags, tf ? &tf->filp : nullptr, pgoff);
}

/* The entry for addr, 0 when its slot has no table. */
inline pte_t pte_at(mm_struct *mm, unsigned long addr)
{
	pgd_t *slot = pgd_offset(mm, addr);
	return pgd_none(*slot) ? 0 : *pte_offset(slot, addr);
}

/* Installs pg at addr as a fault would: readable, and writable and dirty when the mapping is writable. */
inline bool install(mm_struct *mm, vm_area_struct *vma, unsigned long addr, page *pg)
{
	pgd_t *slot = pgd_offset(mm, addr);
	if (pgd_none(*slot) && __pte_alloc(mm, vma, slot, addr))
		return false;
	const pte_layout &b = pte_bits();
	pte_t pte = pfn_pte(page_to_pfn(pg), protection_map[vma->vm_flags & 0xf]) | b.accessed | b.valid;
	if (vma->vm_flags & VM_WRITE)
		pte |= b.write | b.modified | b.dirty;
	set_pte(pte_offset(slot, addr), pte);
	return true;
}

/* A zeroed anonymous page at addr, filled with byte; NULL on shortage. */
inline page *map_anon(mm_struct *mm, vm_area_struct *vma, unsigned long addr, int byte)
{
	if (anon_vma_prepare(vma))
		return nullptr;
	page *pg = alloc_page(GFP_HIGHUSER_MOVABLE | __GFP_ZERO);
	if (!pg)
		return nullptr;
	memset(page_address(pg), byte, PAGE_SIZE);
	if (!install(mm, vma, addr, pg)) {
		put_page(pg);
		return nullptr;
	}
	page_add_new_anon_rmap(pg, vma, addr);
	add_mm_counter(mm, MM_ANONPAGES, 1);
	return pg;
}

/* A page-cache page mapped at addr, with a reference for the entry. */
inline bool map_file(mm_struct *mm, vm_area_struct *vma, unsigned long addr, page *pg)
{
	if (!install(mm, vma, addr, pg))
		return false;
	get_page(pg);
	page_add_file_rmap(pg);
	add_mm_counter(mm, MM_FILEPAGES, 1);
	return true;
}

/* The user slots holding a page table. */
inline unsigned tables(mm_struct *mm)
{
	unsigned n = 0;
	for (unsigned i = 0; i < USER_PTRS_PER_PGD; i++)
		n += !pgd_none(mm->pgd[i]);
	return n;
}

/*
 * dup_mm run as the task whose address space parent is. A switch back to
 * the task while the copy yields loads the parent's directory as the
 * running one: the caller's comes back, so that no freed directory is
 * left running once the parent goes.
 */
inline mm_struct *fork_of(mm_struct *parent)
{
	task_struct *me = get_current();
	mm_struct *mm = me->mm, *active = me->active_mm;
	unsigned long running = pgd_current[0];
	me->mm = me->active_mm = parent;
	mm_struct *child = dup_mm(me);
	me->mm = mm;
	me->active_mm = active;
	pgd_current[0] = running;
	return child;
}

} // namespace ast
