/*
 * Access advice on mapped ranges: flags that steer readahead, fork and
 * core dumps (splitting or merging the mappings at the range's ends), and
 * advice acted on at once: reading ahead, discarding pages, punching a
 * hole in the file behind a shared mapping.
 */
#include <qarno/backing-dev.h>
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/mmu_gather.h>
#include <qarno/pagemap.h>
#include <qarno/shmem_fs.h>
#include <qarno/sched.h>
#include <qarno/swap.h>
#include <qarno/syscalls.h>
#include <asm/page.h>
#include <asm/pgtable.h>

enum {
	MADV_NORMAL = 0, MADV_RANDOM = 1, MADV_SEQUENTIAL = 2, MADV_WILLNEED = 3, MADV_DONTNEED = 4,
	MADV_REMOVE = 9, MADV_DONTFORK = 10, MADV_DOFORK = 11, MADV_DONTDUMP = 16, MADV_DODUMP = 17,
};

static bool madvise_behavior_valid(int behavior)
{
	switch (behavior) {
	case MADV_NORMAL: case MADV_RANDOM: case MADV_SEQUENTIAL: case MADV_WILLNEED: case MADV_DONTNEED:
	case MADV_REMOVE: case MADV_DONTFORK: case MADV_DOFORK: case MADV_DONTDUMP: case MADV_DODUMP:
		return true;
	default:
		return false;
	}
}

/* Advice that only reads the mappings takes the lock for reading. */
static bool madvise_need_mmap_write(int behavior)
{
	return behavior != MADV_WILLNEED && behavior != MADV_DONTNEED && behavior != MADV_REMOVE;
}

static int madvise_behavior(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end,
			    int behavior)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long new_flags = vma->vm_flags;
	switch (behavior) {
	case MADV_NORMAL:
		new_flags &= ~(VM_RAND_READ | VM_SEQ_READ);
		break;
	case MADV_SEQUENTIAL:
		new_flags = (new_flags & ~VM_RAND_READ) | VM_SEQ_READ;
		break;
	case MADV_RANDOM:
		new_flags = (new_flags & ~VM_SEQ_READ) | VM_RAND_READ;
		break;
	case MADV_DONTFORK:
		new_flags |= VM_DONTCOPY;
		break;
	case MADV_DOFORK:
		if (vma->vm_flags & VM_IO)
			return -EINVAL;
		new_flags &= ~VM_DONTCOPY;
		break;
	case MADV_DONTDUMP:
		new_flags |= VM_DONTDUMP;
		break;
	case MADV_DODUMP:
		if (new_flags & VM_SPECIAL)
			return -EINVAL;
		new_flags &= ~VM_DONTDUMP;
		break;
	}
	if (new_flags == vma->vm_flags) {
		*prev = vma;
		return 0;
	}
	unsigned long pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	*prev = vma_merge(mm, *prev, start, end, new_flags, vma->anon_vma, vma->vm_file, pgoff);
	if (*prev) {
		vma = *prev;
	} else {
		*prev = vma;
		/* Out of records or over the mapping limit: the caller may try again later. */
		if (int error = split_vma_range(mm, vma, start, end))
			return error == -ENOMEM ? -EAGAIN : error;
	}
	vma->vm_flags = new_flags;
	return 0;
}

/* Starts reading each swapped-out page of the table's range into the swap cache; nothing is mapped. */
static int swapin_walk_pmd_entry(pgd_t *slot, unsigned long start, unsigned long end, mm_walk *walk)
{
	auto *vma = static_cast<vm_area_struct *>(walk->private_);
	for (unsigned long addr = start; addr != end; addr += PAGE_SIZE) {
		pte_t pte = *pte_offset(slot, addr);
		if (pte_present(pte) || pte_none(pte) || pte_file(pte))
			continue;
		page *pg = read_swap_cache_async(pte_to_swp_entry(pte), GFP_HIGHUSER_MOVABLE, vma, addr);
		if (pg)
			page_cache_release(pg);
	}
	return 0;
}

static void force_swapin_readahead(vm_area_struct *vma, unsigned long start, unsigned long end)
{
	mm_walk walk = {};
	walk.pmd_entry = swapin_walk_pmd_entry;
	walk.mm = vma->vm_mm;
	walk.private_ = vma;
	walk_page_range(start, end, &walk);
	lru_add_drain();
}

/* A tmpfs file's tree holds swap entries in place of the pages reclaim wrote out. */
static void force_shm_swapin_readahead(address_space *mapping, unsigned long first, unsigned long last)
{
	for (unsigned long index = first; index < last; index++) {
		page *pg = find_get_page(mapping, index);
		if (!radix_tree_exceptional_entry(pg)) {
			if (pg)
				page_cache_release(pg);
			continue;
		}
		pg = read_swap_cache_async(radix_to_swp_entry(pg), GFP_HIGHUSER_MOVABLE, nullptr, 0);
		if (pg)
			page_cache_release(pg);
	}
	lru_add_drain();
}

static int madvise_willneed(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end)
{
	file *f = vma->vm_file;
	*prev = vma;
	if (!f) {
		force_swapin_readahead(vma, start, end);
		return 0;
	}
	address_space *mapping = f->f_mapping;
	if (mapping->a_ops && mapping->a_ops->get_xip_mem)
		return 0;
	if (end > vma->vm_end)
		end = vma->vm_end;
	unsigned long first = ((start - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
	unsigned long last = ((end - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
	if (mapping->backing_dev_info && (mapping->backing_dev_info->capabilities & BDI_CAP_SWAP_BACKED)) {
		force_shm_swapin_readahead(mapping, first, last);
		return 0;
	}
	force_page_cache_readahead(mapping, f, first, last - first);
	return 0;
}

static int madvise_dontneed(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end)
{
	*prev = vma;
	if (vma->vm_flags & (VM_LOCKED | VM_HUGETLB | VM_PFNMAP))
		return -EINVAL;
	if (vma->vm_flags & VM_NONLINEAR) {
		zap_details details = { vma, nullptr, 0, ~0ul };
		zap_page_range(vma, start, end - start, &details);
	} else {
		zap_page_range(vma, start, end - start, nullptr);
	}
	return 0;
}

static int madvise_remove(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end)
{
	*prev = nullptr;
	if (vma->vm_flags & (VM_LOCKED | VM_NONLINEAR | VM_HUGETLB))
		return -EINVAL;
	file *f = vma->vm_file;
	if (!f || !f->f_mapping || !f->f_mapping->host)
		return -EINVAL;
	if ((vma->vm_flags & (VM_SHARED | VM_WRITE)) != (VM_SHARED | VM_WRITE))
		return -EACCES;
	loff_t offset = (loff_t)(start - vma->vm_start) + ((loff_t)vma->vm_pgoff << PAGE_SHIFT);
	/* The hole punch may sleep on the file: the mappings may change meanwhile, and the walk looks again. */
	mm_struct *mm = vma->vm_mm;
	get_file(f);
	up_read(&mm->mmap_sem);
	int error = do_fallocate(f, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, (loff_t)(end - start));
	fput(f);
	down_read(&mm->mmap_sem);
	return error;
}

static int madvise_vma(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end,
		       int behavior)
{
	switch (behavior) {
	case MADV_REMOVE:
		return madvise_remove(vma, prev, start, end);
	case MADV_WILLNEED:
		return madvise_willneed(vma, prev, start, end);
	case MADV_DONTNEED:
		return madvise_dontneed(vma, prev, start, end);
	default:
		return madvise_behavior(vma, prev, start, end, behavior);
	}
}

long sys_madvise(unsigned long start, size_t len_in, int behavior)
{
	if (!madvise_behavior_valid(behavior))
		return -EINVAL;
	mm_struct *mm = current_mm();
	const bool write = madvise_need_mmap_write(behavior);
	if (write)
		down_write(&mm->mmap_sem);
	else
		down_read(&mm->mmap_sem);

	int error = -EINVAL, unmapped_error = 0;
	unsigned long len = (len_in + PAGE_SIZE - 1) & PAGE_MASK, end = start + len;
	vm_area_struct *vma, *prev;
	blk_plug plug;
	if ((start & ~PAGE_MASK) || (len_in && !len) || end < start)
		goto out;
	error = 0;
	if (end == start)
		goto out;

	vma = find_vma_prev(mm, start, &prev);
	if (vma && start > vma->vm_start)
		prev = vma;
	blk_start_plug(&plug);
	for (;;) {
		error = -ENOMEM;
		if (!vma)
			break;
		/* A hole: advise what is mapped, then report it. */
		if (start < vma->vm_start) {
			unmapped_error = -ENOMEM;
			start = vma->vm_start;
			if (start >= end)
				break;
		}
		unsigned long tmp = vma->vm_end < end ? vma->vm_end : end;
		error = madvise_vma(vma, &prev, start, tmp, behavior);
		if (error)
			break;
		start = tmp;
		if (prev && start < prev->vm_end)
			start = prev->vm_end;
		error = unmapped_error;
		if (start >= end)
			break;
		vma = prev ? prev->vm_next : find_vma(mm, start);
	}
	blk_finish_plug(&plug);
out:
	if (write)
		up_write(&mm->mmap_sem);
	else
		up_read(&mm->mmap_sem);
	return error;
}
