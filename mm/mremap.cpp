/*
 * Resizing and moving mappings: a mapping grows in place when the space
 * above it is free, else it moves, its page-table entries (never its
 * pages) going with it. exec's shift of the new stack moves entries too.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/security.h>
#include <qarno/syscalls.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include "internal.h"

constexpr unsigned long MREMAP_MAYMOVE = 1, MREMAP_FIXED = 2;

static unsigned long PAGE_ALIGN(unsigned long len) { return (len + PAGE_SIZE - 1) & PAGE_MASK; }
/* Entries moved between chances to reschedule. */
constexpr unsigned long MOVE_BATCH = 64 * PAGE_SIZE;

/*
 * The entries of [old_addr, old_end), all in one table, into new_slot's
 * table. Under the reverse-map locks, when asked, a walk sees each entry
 * at its old place or at its new one, never at neither.
 */
static void move_ptes(vm_area_struct *vma, pgd_t *old_slot, unsigned long old_addr, unsigned long old_end,
		      pgd_t *new_slot, unsigned long new_addr, bool need_rmap_locks)
{
	mm_struct *mm = vma->vm_mm;
	address_space *mapping = nullptr;
	anon_vma *av = nullptr;
	if (need_rmap_locks) {
		if (vma->vm_file) {
			mapping = vma->vm_file->f_mapping;
			mutex_lock(&mapping->i_mmap_mutex);
		}
		if ((av = vma->anon_vma))
			anon_vma_lock_write(av);
	}
	for (; old_addr < old_end; old_addr += PAGE_SIZE, new_addr += PAGE_SIZE) {
		pte_t *old_pte = pte_offset(old_slot, old_addr);
		if (pte_none(*old_pte))
			continue;
		pte_t pte = ptep_get_and_clear(mm, old_addr, old_pte);
		set_pte_at(mm, new_addr, pte_offset(new_slot, new_addr), pte);
	}
	if (av)
		anon_vma_unlock_write(av);
	if (mapping)
		mutex_unlock(&mapping->i_mmap_mutex);
}

unsigned long move_page_tables(vm_area_struct *vma, unsigned long old_addr, vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len, bool need_rmap_locks)
{
	mm_struct *mm = vma->vm_mm;
	const unsigned long old_end = old_addr + len;
	flush_cache_range(vma, old_addr, old_end);
	for (unsigned long extent; old_addr < old_end; old_addr += extent, new_addr += extent) {
		_cond_resched();
		extent = pgd_addr_end(old_addr, old_end) - old_addr;
		pgd_t *old_slot = pgd_offset(mm, old_addr);
		if (pgd_none(*old_slot))
			continue;
		pgd_t *new_slot = pgd_offset(mm, new_addr);
		if (pgd_none(*new_slot) && __pte_alloc(mm, new_vma, new_slot, new_addr))
			break;
		unsigned long new_extent = pgd_addr_end(new_addr, new_addr + extent) - new_addr;
		if (extent > new_extent)
			extent = new_extent;
		if (extent > MOVE_BATCH)
			extent = MOVE_BATCH;
		move_ptes(vma, old_slot, old_addr, old_addr + extent, new_slot, new_addr, need_rmap_locks);
	}
	unsigned long done = len - (old_end - old_addr);
	if (done)
		flush_tlb_range(vma, old_end - len, old_end - len + done);
	return done;
}

static bool locked_within_limit(mm_struct *mm, unsigned long more)
{
	unsigned long limit = task_rlimit(get_current(), RLIMIT_MEMLOCK);
	return (mm->locked_vm << PAGE_SHIFT) + more <= limit || capable(CAP_IPC_LOCK);
}

/* The mapping at addr that may take the new length: it, or the error as a pointer. */
static vm_area_struct *vma_to_resize(unsigned long addr, unsigned long old_len, unsigned long new_len,
				     unsigned long *charged)
{
	mm_struct *mm = current_mm();
	vm_area_struct *vma = find_vma(mm, addr);
	if (!vma || vma->vm_start > addr || old_len > vma->vm_end - addr)
		return ERR_PTR<vm_area_struct>(-EFAULT);
	if (new_len > old_len) {
		if (vma->vm_flags & (VM_DONTEXPAND | VM_PFNMAP))
			return ERR_PTR<vm_area_struct>(-EFAULT);
		unsigned long pgoff = vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT);
		if (pgoff + (new_len >> PAGE_SHIFT) < pgoff)
			return ERR_PTR<vm_area_struct>(-EINVAL);
	}
	unsigned long grow = new_len > old_len ? new_len - old_len : 0;
	if ((vma->vm_flags & VM_LOCKED) && !locked_within_limit(mm, grow))
		return ERR_PTR<vm_area_struct>(-EAGAIN);
	if (!may_expand_vm(mm, grow >> PAGE_SHIFT))
		return ERR_PTR<vm_area_struct>(-ENOMEM);
	if (vma->vm_flags & VM_ACCOUNT) {
		if (cap_vm_enough_memory(mm, (long)(grow >> PAGE_SHIFT)))
			return ERR_PTR<vm_area_struct>(-EFAULT);
		*charged = grow >> PAGE_SHIFT;
	}
	return vma;
}

static unsigned long move_vma(vm_area_struct *vma, unsigned long old_addr, unsigned long old_len,
			      unsigned long new_len, unsigned long new_addr, bool *locked)
{
	mm_struct *mm = vma->vm_mm;
	const unsigned long vm_flags = vma->vm_flags;
	if (mm->map_count >= sysctl_max_map_count - 3)
		return (unsigned long)-ENOMEM;
	unsigned long pgoff = vma->vm_pgoff + ((old_addr - vma->vm_start) >> PAGE_SHIFT);
	bool need_rmap_locks;
	vm_area_struct *new_vma = copy_vma(&vma, new_addr, new_len, pgoff, &need_rmap_locks);
	if (!new_vma)
		return (unsigned long)-ENOMEM;
	unsigned long moved = move_page_tables(vma, old_addr, new_vma, new_addr, old_len, need_rmap_locks);
	unsigned long result = new_addr;
	if (moved < old_len) {
		/* Back where they were: the old mapping stays whole, the new one goes. */
		move_page_tables(new_vma, new_addr, vma, old_addr, moved, true);
		vma = new_vma;
		old_len = new_len;
		old_addr = new_addr;
		result = (unsigned long)-ENOMEM;
	}

	/* The charge moves with the pages: unmapping the old range must not give it back. */
	unsigned long excess = 0;
	bool split = false;
	if (vm_flags & VM_ACCOUNT) {
		vma->vm_flags &= ~VM_ACCOUNT;
		excess = vma->vm_end - vma->vm_start - old_len;
		split = old_addr > vma->vm_start && old_addr + old_len < vma->vm_end;
	}
	unsigned long hiwater_vm = mm->hiwater_vm;
	vm_stat_account(mm, vma->vm_flags, vma->vm_file, (long)(new_len >> PAGE_SHIFT));
	if (do_munmap(mm, old_addr, old_len) < 0) {
		vm_unacct_memory((long)(excess >> PAGE_SHIFT));
		excess = 0;
	}
	mm->hiwater_vm = hiwater_vm;
	if (excess) {
		vma->vm_flags |= VM_ACCOUNT;
		if (split)
			vma->vm_next->vm_flags |= VM_ACCOUNT;
	}
	if (vm_flags & VM_LOCKED) {
		mm->locked_vm += new_len >> PAGE_SHIFT;
		*locked = true;
	}
	return result;
}

static unsigned long mremap_to(unsigned long addr, unsigned long old_len, unsigned long new_addr,
			       unsigned long new_len, bool *locked)
{
	mm_struct *mm = current_mm();
	if (new_addr & ~PAGE_MASK || new_len > TASK_SIZE || new_addr > TASK_SIZE - new_len)
		return (unsigned long)-EINVAL;
	if (addr < new_addr ? new_addr < addr + old_len : new_addr + new_len > addr)
		return (unsigned long)-EINVAL;
	if (int err = do_munmap(mm, new_addr, new_len))
		return (unsigned long)err;
	if (old_len >= new_len) {
		int err = do_munmap(mm, addr + new_len, old_len - new_len);
		if (err && old_len != new_len)
			return (unsigned long)err;
		old_len = new_len;
	}
	unsigned long charged = 0;
	vm_area_struct *vma = vma_to_resize(addr, old_len, new_len, &charged);
	if (IS_ERR(vma))
		return (unsigned long)PTR_ERR(vma);
	unsigned long map_flags = MAP_FIXED | ((vma->vm_flags & VM_MAYSHARE) ? MAP_SHARED : 0);
	unsigned long ret = get_unmapped_area(vma->vm_file, new_addr, new_len,
					      vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT), map_flags);
	if (!(ret & ~PAGE_MASK))
		ret = move_vma(vma, addr, old_len, new_len, new_addr, locked);
	if (ret & ~PAGE_MASK)
		vm_unacct_memory((long)charged);
	return ret;
}

/* Whether vma can grow in place by delta bytes: nothing above it in the way. */
static bool vma_expandable(vm_area_struct *vma, unsigned long delta)
{
	unsigned long end = vma->vm_end + delta;
	if (end < vma->vm_end)
		return false;
	if (vma->vm_next && vma->vm_next->vm_start < end)
		return false;
	return !(get_unmapped_area(nullptr, vma->vm_start, end - vma->vm_start, 0, MAP_FIXED) & ~PAGE_MASK);
}

static unsigned long do_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
			       unsigned long new_addr, bool *locked)
{
	mm_struct *mm = current_mm();
	if (flags & ~(MREMAP_FIXED | MREMAP_MAYMOVE) || addr & ~PAGE_MASK)
		return (unsigned long)-EINVAL;
	old_len = PAGE_ALIGN(old_len);
	new_len = PAGE_ALIGN(new_len);
	if (!new_len)
		return (unsigned long)-EINVAL;
	if (flags & MREMAP_FIXED) {
		if (!(flags & MREMAP_MAYMOVE))
			return (unsigned long)-EINVAL;
		return mremap_to(addr, old_len, new_addr, new_len, locked);
	}
	if (old_len >= new_len) {
		int err = do_munmap(mm, addr + new_len, old_len - new_len);
		return err && old_len != new_len ? (unsigned long)err : addr;
	}

	unsigned long charged = 0;
	vm_area_struct *vma = vma_to_resize(addr, old_len, new_len, &charged);
	if (IS_ERR(vma))
		return (unsigned long)PTR_ERR(vma);
	unsigned long ret = (unsigned long)-ENOMEM;
	if (old_len == vma->vm_end - addr && vma_expandable(vma, new_len - old_len)) {
		long pages = (long)((new_len - old_len) >> PAGE_SHIFT);
		if (vma_adjust(vma, vma->vm_start, addr + new_len, vma->vm_pgoff, nullptr))
			goto out;
		vm_stat_account(mm, vma->vm_flags, vma->vm_file, pages);
		if (vma->vm_flags & VM_LOCKED) {
			mm->locked_vm += (unsigned long)pages;
			*locked = true;
		}
		return addr;
	}
	if (flags & MREMAP_MAYMOVE) {
		unsigned long map_flags = (vma->vm_flags & VM_MAYSHARE) ? MAP_SHARED : 0;
		new_addr = get_unmapped_area(vma->vm_file, 0, new_len,
					     vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT), map_flags);
		ret = new_addr;
		if (!(new_addr & ~PAGE_MASK))
			ret = move_vma(vma, addr, old_len, new_len, new_addr, locked);
	}
out:
	if (ret & ~PAGE_MASK)
		vm_unacct_memory((long)charged);
	return ret;
}

long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
		unsigned long new_addr)
{
	mm_struct *mm = current_mm();
	bool locked = false;
	down_write(&mm->mmap_sem);
	unsigned long ret = do_mremap(addr, old_len, new_len, flags, new_addr, &locked);
	up_write(&mm->mmap_sem);
	/* The grown part of a locked mapping is faulted in now. */
	if (locked && new_len > old_len && !(ret & ~PAGE_MASK))
		__mm_populate(ret + PAGE_ALIGN(old_len), PAGE_ALIGN(new_len) - PAGE_ALIGN(old_len), 1);
	return (long)ret;
}
