/*
 * Pinning user pages and reaching another address space's memory: the
 * page lookup without faulting, the loop that faults pages in until the
 * lookup succeeds, and the remote copies built on it. Callers hold the
 * address-space lock for reading.
 *
 * The loop prefers a partial count to an error: an error comes back only
 * when no page was done.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/swap.h>
#include <qarno/writeback.h>
#include <asm/bmem.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "internal.h"

namespace {

/* The lowest page of a stack that no stack continues below: left alone by locking. */
bool stack_guard_page(const vm_area_struct *vma, unsigned long addr)
{
	if (!(vma->vm_flags & VM_GROWSDOWN) || addr != vma->vm_start)
		return false;
	const vm_area_struct *prev = vma->vm_prev;
	return !prev || prev->vm_end != addr || !(prev->vm_flags & VM_GROWSDOWN);
}

/* A reference for the caller; a tail page's is held on its head. */
void get_page_foll(page *pg)
{
	if (PageTail(pg))
		__get_page_tail(pg);
	else
		get_page(pg);
}

/* A fault done for tsk, if any: counted as major or minor. */
void count_fault(task_struct *tsk, int ret)
{
	if (!tsk)
		return;
	if (ret & VM_FAULT_MAJOR)
		tsk->maj_flt++;
	else
		tsk->min_flt++;
}

} // namespace

page *follow_page_mask(vm_area_struct *vma, unsigned long addr, unsigned flags, unsigned *page_mask)
{
	*page_mask = 0;
	mm_struct *mm = vma->vm_mm;
	pgd_t *slot = pgd_offset(mm, addr);
	if (pgd_none(*slot) || pgd_bad(*slot))
		goto no_page_table;
	{
		pte_t pte = *pte_offset(slot, addr);
		if (!pte_present(pte)) {
			if (pte_none(pte))
				goto no_page_table;
			return nullptr;
		}
		if ((flags & FOLL_WRITE) && !pte_write(pte))
			return nullptr;
		page *pg = vm_normal_page(vma, addr, pte);
		if (!pg) {
			if ((flags & FOLL_DUMP) || !is_zero_pfn(pte_pfn(pte)))
				return ERR_PTR<page>(-EFAULT);
			pg = pfn_to_page(pte_pfn(pte));
		}
		if (flags & FOLL_GET)
			get_page_foll(pg);
		if (flags & FOLL_TOUCH) {
			if ((flags & FOLL_WRITE) && !pte_dirty(pte) && !PageDirty(pg))
				set_page_dirty(pg);
			mark_page_accessed(pg);
		}
		/*
		 * A page of a locked mapping stays mlocked; one truncated meanwhile
		 * has no mapping. A page still queued for the LRU cannot move to
		 * the unevictable list: the queue goes first.
		 */
		if ((flags & FOLL_MLOCK) && (vma->vm_flags & VM_LOCKED) && trylock_page(pg)) {
			if (pg->mapping) {
				lru_add_drain();
				mlock_vma_page(pg);
			}
			unlock_page(pg);
		}
		return pg;
	}

no_page_table:
	/* A hole a dump would fill with a fault: it reads as zeros in the dump instead. */
	if ((flags & FOLL_DUMP) && (!vma->vm_ops || !vma->vm_ops->fault))
		return ERR_PTR<page>(-EFAULT);
	return nullptr;
}

long __get_user_pages(task_struct *tsk, mm_struct *mm, unsigned long start, unsigned long nr_pages,
		      unsigned gup_flags, page **pages, vm_area_struct **vmas, int *nonblocking)
{
	if (!nr_pages)
		return 0;
	unsigned long vm_flags = (gup_flags & FOLL_WRITE) ? (VM_WRITE | VM_MAYWRITE) : (VM_READ | VM_MAYREAD);
	vm_flags &= (gup_flags & FOLL_FORCE) ? (VM_MAYREAD | VM_MAYWRITE) : (VM_READ | VM_WRITE);
	if (!(gup_flags & FOLL_FORCE))
		gup_flags |= FOLL_NUMA;

	long i = 0;
	do {
		vm_area_struct *vma = find_extend_vma(mm, start);
		/*
		 * A reserved region mapped into user space has no page records
		 * the mapping knows of: the board pins its frames. The mapping's
		 * rights still decide, or a write pin would pass a read-only one.
		 */
		if (vma && (vma->vm_flags & vm_flags)) {
			page *pg = nullptr;
			if (!bmem_get_page(mm, vma, start, pages ? &pg : nullptr)) {
				if (pages)
					pages[i] = pg;
				if (vmas)
					vmas[i] = vma;
				i++;
				start += PAGE_SIZE;
				nr_pages--;
				continue;
			}
		}
		if (!vma || (vma->vm_flags & (VM_IO | VM_PFNMAP)) || !(vm_flags & vma->vm_flags))
			return i ? i : -EFAULT;

		do {
			unsigned foll_flags = gup_flags;
			if (fatal_signal_pending(get_current()))
				return i ? i : -ERESTARTSYS;
			_cond_resched();

			page *pg;
			unsigned page_mask;
			while (!(pg = follow_page_mask(vma, start, foll_flags, &page_mask))) {
				if ((foll_flags & FOLL_MLOCK) && stack_guard_page(vma, start))
					goto next_page;
				unsigned fault_flags = 0;
				if (foll_flags & FOLL_WRITE)
					fault_flags |= FAULT_FLAG_WRITE;
				if (nonblocking)
					fault_flags |= FAULT_FLAG_ALLOW_RETRY;
				if (foll_flags & FOLL_NOWAIT)
					fault_flags |= FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_RETRY_NOWAIT;

				int ret = handle_mm_fault(mm, vma, start, fault_flags);
				if (ret & VM_FAULT_ERROR) {
					if (ret & VM_FAULT_OOM)
						return i ? i : -ENOMEM;
					if (ret & (VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE)) {
						if (i)
							return i;
						return (gup_flags & FOLL_HWPOISON) ? -EHWPOISON : -EFAULT;
					}
					if (ret & VM_FAULT_SIGBUS)
						return i ? i : -EFAULT;
					BUG();
				}
				count_fault(tsk, ret);
				if (ret & VM_FAULT_RETRY) {
					if (nonblocking)
						*nonblocking = 0;
					return i;
				}
				/*
				 * A forced write broke copy-on-write in a read-only
				 * mapping: the entry stays read-only, so look it up as
				 * a read from now on.
				 */
				if ((ret & VM_FAULT_WRITE) && !(vma->vm_flags & VM_WRITE))
					foll_flags &= ~FOLL_WRITE;
				_cond_resched();
			}
			if (IS_ERR(pg))
				return i ? i : PTR_ERR(pg);
			if (pages) {
				pages[i] = pg;
				flush_anon_page(vma, pg, start);
				flush_dcache_page(pg);
			}
		next_page:
			if (vmas)
				vmas[i] = vma;
			i++;
			start += PAGE_SIZE;
			nr_pages--;
		} while (nr_pages && start < vma->vm_end);
	} while (nr_pages);
	return i;
}

long get_user_pages(task_struct *tsk, mm_struct *mm, unsigned long start, int nr_pages, int write, int force,
		    page **pages, vm_area_struct **vmas)
{
	unsigned flags = FOLL_TOUCH;
	if (pages)
		flags |= FOLL_GET;
	if (write)
		flags |= FOLL_WRITE;
	if (force)
		flags |= FOLL_FORCE;
	return __get_user_pages(tsk, mm, start, nr_pages, flags, pages, vmas, nullptr);
}

int fixup_user_fault(task_struct *tsk, mm_struct *mm, unsigned long addr, unsigned fault_flags)
{
	vm_area_struct *vma = find_extend_vma(mm, addr);
	if (!vma || addr < vma->vm_start)
		return -EFAULT;
	/* A fault the mapping does not allow resolves nothing: the caller would retry it for ever. */
	if (!(vma->vm_flags & ((fault_flags & FAULT_FLAG_WRITE) ? VM_WRITE : VM_READ)))
		return -EFAULT;
	int ret = handle_mm_fault(mm, vma, addr, fault_flags);
	if (ret & VM_FAULT_ERROR) {
		if (ret & VM_FAULT_OOM)
			return -ENOMEM;
		if (ret & (VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE))
			return -EHWPOISON;
		if (ret & VM_FAULT_SIGBUS)
			return -EFAULT;
		BUG();
	}
	count_fault(tsk, ret);
	return 0;
}

page *get_dump_page(unsigned long addr)
{
	vm_area_struct *vma;
	page *pg;
	if (__get_user_pages(get_current(), current_mm(), addr, 1, FOLL_FORCE | FOLL_DUMP | FOLL_GET, &pg, &vma,
			     nullptr) < 1)
		return nullptr;
	flush_cache_page(vma, addr, page_to_pfn(pg));
	return pg;
}

int __access_remote_vm(task_struct *tsk, mm_struct *mm, unsigned long addr, void *buf, int len, int write)
{
	char *p = static_cast<char *>(buf);
	mmap_read_lock(mm);
	while (len) {
		page *pg;
		vm_area_struct *vma;
		/* Mappings without page records end the copy. */
		if (get_user_pages(tsk, mm, addr, 1, write, 1, &pg, &vma) <= 0)
			break;
		int offset = addr & (PAGE_SIZE - 1);
		int bytes = len;
		if (bytes > (int)PAGE_SIZE - offset)
			bytes = PAGE_SIZE - offset;
		char *kaddr = static_cast<char *>(page_address(pg));
		if (write) {
			copy_to_user_page(vma, pg, addr, kaddr + offset, p, bytes);
			set_page_dirty_lock(pg);
		} else {
			copy_from_user_page(vma, pg, addr, p, kaddr + offset, bytes);
		}
		put_page(pg);
		len -= bytes;
		p += bytes;
		addr += bytes;
	}
	mmap_read_unlock(mm);
	return p - static_cast<char *>(buf);
}

int access_remote_vm(mm_struct *mm, unsigned long addr, void *buf, int len, int write)
{
	return __access_remote_vm(nullptr, mm, addr, buf, len, write);
}

int access_process_vm(task_struct *tsk, unsigned long addr, void *buf, int len, int write)
{
	mm_struct *mm = get_task_mm(tsk);
	if (!mm)
		return 0;
	int ret = __access_remote_vm(tsk, mm, addr, buf, len, write);
	mmput(mm);
	return ret;
}
