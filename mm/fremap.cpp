/*
 * Nonlinear file mappings: remap_file_pages makes chosen pages of a
 * shared file mapping appear at chosen addresses inside it, each
 * not-present entry then holding the file page its address shows.
 */
#include <qarno/backing-dev.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/page-flags.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/swap.h>
#include <qarno/syscalls.h>
#include <qarno/writeback.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "internal.h"

/* The most file pages a nonlinear entry can name. */
constexpr unsigned long MAX_NONLINEAR_PGOFF = 1ul << 28;

/* Whatever the entry held goes: a page's mapping, or a swap slot. */
static void zap_pte(mm_struct *mm, vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	pte_t pte = *ptep;
	if (pte_present(pte)) {
		flush_cache_page(vma, addr, pte_pfn(pte));
		pte = ptep_clear_flush(vma, addr, ptep);
		if (page *pg = vm_normal_page(vma, addr, pte)) {
			if (pte_dirty(pte))
				set_page_dirty(pg);
			page_remove_rmap(pg);
			put_page(pg);
			update_hiwater_rss(mm);
			add_mm_counter(mm, MM_FILEPAGES, -1);
		}
	} else {
		if (!pte_file(pte))
			free_swap_and_cache(pte_to_swp_entry(pte));
		pte_clear(ptep);
	}
}

int generic_file_remap_pages(vm_area_struct *vma, unsigned long addr, unsigned long size, unsigned long pgoff)
{
	mm_struct *mm = vma->vm_mm;
	for (unsigned long end = addr + size; addr < end; addr += PAGE_SIZE, pgoff++) {
		pte_t *ptep = __get_locked_pte(mm, addr);
		if (!ptep)
			return -ENOMEM;
		if (!pte_none(*ptep))
			zap_pte(mm, vma, addr, ptep);
		set_pte_at(mm, addr, ptep, pgoff_to_pte(pgoff));
	}
	return 0;
}

/* The linear mapping turns nonlinear: off the file's tree, onto its list. */
static void make_nonlinear(vm_area_struct *vma)
{
	address_space *mapping = vma->vm_file->f_mapping;
	mutex_lock(&mapping->i_mmap_mutex);
	vma_interval_tree_remove(vma, &mapping->i_mmap);
	vma->vm_flags |= VM_NONLINEAR;
	list_add_tail(&vma->shared.nonlinear, &mapping->i_mmap_nonlinear);
	mutex_unlock(&mapping->i_mmap_mutex);
}

long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot, unsigned long pgoff,
			  unsigned long flags)
{
	if (prot)
		return -EINVAL;
	start &= PAGE_MASK;
	size &= PAGE_MASK;
	if (start + size <= start)
		return -EINVAL;
	if (pgoff + (size >> PAGE_SHIFT) < pgoff || pgoff + (size >> PAGE_SHIFT) >= MAX_NONLINEAR_PGOFF)
		return -EINVAL;

	mm_struct *mm = current_mm();
	bool has_write_lock = false;
	int err = -EINVAL;
	/* The mapping's flags as they were: mmap_region may free the record. */
	unsigned long vm_flags = 0;
	down_read(&mm->mmap_sem);
	vm_area_struct *vma;
retry:
	vma = find_vma(mm, start);
	if (!vma || !(vma->vm_flags & VM_SHARED) || !vma->vm_ops || !vma->vm_ops->remap_pages)
		goto out;
	if (start < vma->vm_start || start + size > vma->vm_end)
		goto out;

	if (!(vma->vm_flags & VM_NONLINEAR)) {
		if (vma->vm_private_data)
			goto out;
		if (pgoff == linear_page_index(vma, start)) {
			err = 0;
			goto out;
		}
		if (!has_write_lock)
			goto get_write_lock;
		address_space *mapping = vma->vm_file->f_mapping;
		/* Dirty pages are counted per mapping: a new linear mapping does instead. */
		if (bdi_cap_account_dirty(mapping->backing_dev_info)) {
			file *f = get_file(vma->vm_file);
			vm_flags = vma->vm_flags;
			unsigned long addr = mmap_region(f, start, size, vm_flags, pgoff);
			fput(f);
			if (IS_ERR_VALUE(addr)) {
				err = (int)addr;
			} else {
				BUG_ON(addr != start);
				err = 0;
			}
			goto out_populate;
		}
		make_nonlinear(vma);
	}

	if (vma->vm_flags & VM_LOCKED) {
		if (!has_write_lock)
			goto get_write_lock;
		unsigned long locked_flags = vma->vm_flags;
		munlock_vma_pages_range(vma, start, start + size);
		vma->vm_flags = locked_flags;
	}
	err = vma->vm_ops->remap_pages(vma, start, size, pgoff);
	vm_flags = vma->vm_flags;

out_populate:
	{
		bool populate = !err && ((vm_flags & VM_LOCKED) || !(flags & MAP_NONBLOCK));
		if (has_write_lock)
			up_write(&mm->mmap_sem);
		else
			up_read(&mm->mmap_sem);
		if (populate)
			__mm_populate(start, size, 1);
		return err;
	}

get_write_lock:
	up_read(&mm->mmap_sem);
	down_write(&mm->mmap_sem);
	has_write_lock = true;
	goto retry;

out:
	if (has_write_lock)
		up_write(&mm->mmap_sem);
	else
		up_read(&mm->mmap_sem);
	return err;
}
