/*
 * Removing mappings: munmap splits the mappings that straddle the range,
 * detaches the ones inside it from list and tree, clears their page-table
 * entries and frees what only they used; exit does the same for the whole
 * space at once.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/mmu_gather.h>
#include <asm/page.h>
#include <qarno/sched.h>
#include <qarno/swap.h>
#include <asm/cacheflush.h>
#include "internal.h"

static unsigned long vma_pages(const vm_area_struct *vma) { return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT; }

/*
 * The locked mappings from vma up to end stop locking their pages: a page
 * another mapping still maps is not left mlocked on their account.
 */
static void munlock_regions(mm_struct *mm, vm_area_struct *vma, unsigned long end)
{
	for (vm_area_struct *v = vma; v && v->vm_start < end; v = v->vm_next)
		if (v->vm_flags & VM_LOCKED) {
			mm->locked_vm -= vma_pages(v);
			munlock_vma_pages_range(v, v->vm_start, v->vm_end);
		}
}

void unmap_region(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, unsigned long start, unsigned long end)
{
	vm_area_struct *next = prev ? prev->vm_next : mm->mmap;
	mmu_gather tlb;
	lru_add_drain();
	tlb_gather_mmu(&tlb, mm, false);
	unsigned long rss = mm->rss_stat[MM_FILEPAGES] + mm->rss_stat[MM_ANONPAGES];
	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
	unmap_vmas(&tlb, vma, start, end);
	free_pgtables(&tlb, vma, prev ? prev->vm_end : 0, next ? next->vm_start : 0);
	tlb_finish_mmu(&tlb, start, end);
}

/* Takes the mappings from vma up to end out of list and tree; they stay linked to each other, the last ending the list. */
static void detach_vmas_to_be_unmapped(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, unsigned long end)
{
	vm_area_struct **insertion_point = prev ? &prev->vm_next : &mm->mmap, *tail = nullptr;
	vma->vm_prev = nullptr;
	do {
		vma_rb_erase(vma, &mm->mm_rb);
		mm->map_count--;
		tail = vma;
		vma = vma->vm_next;
	} while (vma && vma->vm_start < end);
	*insertion_point = vma;
	if (vma) {
		vma->vm_prev = prev;
		vma_gap_update(vma);
	} else {
		mm->highest_vm_end = prev ? prev->vm_end : 0;
	}
	tail->vm_next = nullptr;
	if (mm->unmap_area) {
		unsigned long addr;
		if (mm->unmap_area == arch_unmap_area)
			addr = prev ? prev->vm_end : mm->mmap_base;
		else
			addr = vma ? vma->vm_start : mm->mmap_base;
		mm->unmap_area(mm, addr);
	}
	mm->mmap_cache = nullptr;
}

int do_munmap(mm_struct *mm, unsigned long start, size_t len)
{
	if ((start & ~PAGE_MASK) || start > TASK_SIZE || len > TASK_SIZE - start)
		return -EINVAL;
	len = (len + PAGE_SIZE - 1) & PAGE_MASK;
	if (!len)
		return -EINVAL;
	unsigned long end = start + len;
	vm_area_struct *vma = find_vma(mm, start);
	if (!vma || vma->vm_start >= end)
		return 0;
	vm_area_struct *prev = vma->vm_prev;

	if (start > vma->vm_start) {
		/* A hole inside one mapping adds a mapping: the limit applies. */
		if (end < vma->vm_end && mm->map_count >= sysctl_max_map_count)
			return -ENOMEM;
		if (__split_vma(mm, vma, start, 0))
			return -ENOMEM;
		prev = vma;
	}
	vm_area_struct *last = find_vma(mm, end);
	if (last && end > last->vm_start && __split_vma(mm, last, end, 1))
		return -ENOMEM;
	vma = prev ? prev->vm_next : mm->mmap;

	if (mm->locked_vm)
		munlock_regions(mm, vma, end);

	detach_vmas_to_be_unmapped(mm, vma, prev, end);
	unmap_region(mm, vma, prev, start, end);

	if (mm->total_vm > mm->hiwater_vm)
		mm->hiwater_vm = mm->total_vm;
	long nr_accounted = 0;
	while (vma) {
		long pages = (long)vma_pages(vma);
		vm_stat_account(mm, vma->vm_flags, vma->vm_file, -pages);
		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += pages;
		vma = remove_vma(vma);
	}
	vm_unacct_memory(nr_accounted);
	return 0;
}

int vm_munmap(unsigned long start, size_t len)
{
	mm_struct *mm = current_mm();
	down_write(&mm->mmap_sem);
	int ret = do_munmap(mm, start, len);
	up_write(&mm->mmap_sem);
	return ret;
}

long sys_munmap(unsigned long addr, size_t len) { return vm_munmap(addr, len); }

void exit_mmap(mm_struct *mm)
{
	if (mm->locked_vm)
		munlock_regions(mm, mm->mmap, ~0ul);
	vm_area_struct *vma = mm->mmap;
	if (!vma)
		return;
	lru_add_drain();
	flush_cache_mm(mm);
	mmu_gather tlb;
	tlb_gather_mmu(&tlb, mm, true);
	unmap_vmas(&tlb, vma, 0, ~0ul);
	free_pgtables(&tlb, vma, 0, 0);
	tlb_finish_mmu(&tlb, 0, ~0ul);

	long nr_accounted = 0;
	while (vma) {
		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += (long)vma_pages(vma);
		vma = remove_vma(vma);
	}
	vm_unacct_memory(nr_accounted);
	WARN_ON_AT(mm->nr_ptes, "mm/mmap", 2711);
}
