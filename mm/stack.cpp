/*
 * Stacks grow down on demand: a fault just below a grows-down mapping
 * moves its start, within the address-space, stack and lock limits and
 * the commit, and never into another mapping that abuts it.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <asm/page.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include "internal.h"

/* The checks and charges of growing vma by grow pages to size bytes. */
static int acct_stack_growth(vm_area_struct *vma, unsigned long size, unsigned long grow)
{
	mm_struct *mm = vma->vm_mm;
	if (!may_expand_vm(mm, grow))
		return -ENOMEM;
	if (size > task_rlimit(get_current(), RLIMIT_STACK))
		return -ENOMEM;
	if (vma->vm_flags & VM_LOCKED) {
		unsigned long locked = mm->locked_vm + grow;
		if (locked > task_rlimit(get_current(), RLIMIT_MEMLOCK) >> PAGE_SHIFT && !capable(CAP_IPC_LOCK))
			return -ENOMEM;
	}
	if (cap_vm_enough_memory(mm, (long)grow))
		return -ENOMEM;
	if (vma->vm_flags & VM_LOCKED)
		mm->locked_vm += grow;
	vm_stat_account(mm, vma->vm_flags, vma->vm_file, (long)grow);
	return 0;
}

int expand_downwards(vm_area_struct *vma, unsigned long address)
{
	if (anon_vma_prepare(vma))
		return -ENOMEM;
	address &= PAGE_MASK;
	if (int error = cap_mmap_addr(address))
		return error;
	int error = 0;
	/* Reverse walks read the anon_vma tree under the family's rwsem: the start moves while they are kept out. */
	anon_vma_lock_write(vma->anon_vma);
	if (address < vma->vm_start) {
		unsigned long grow = (vma->vm_start - address) >> PAGE_SHIFT;
		error = -ENOMEM;
		/* The offset counts down to the new start: it may not pass 0. */
		if (grow <= vma->vm_pgoff) {
			error = acct_stack_growth(vma, vma->vm_end - address, grow);
			if (!error) {
				anon_vma_interval_tree_pre_update_vma(vma);
				vma->vm_start = address;
				vma->vm_pgoff -= grow;
				anon_vma_interval_tree_post_update_vma(vma);
				vma_gap_update(vma);
			}
		}
	}
	anon_vma_unlock_write(vma->anon_vma);
	return error;
}

int expand_stack(vm_area_struct *vma, unsigned long address)
{
	address &= PAGE_MASK;
	/* A stack never grows into a mapping that abuts it, unless that one is a stack too. */
	vm_area_struct *prev = vma->vm_prev;
	if (prev && prev->vm_end == address && !(prev->vm_flags & VM_GROWSDOWN))
		return -ENOMEM;
	return expand_downwards(vma, address);
}

vm_area_struct *find_extend_vma(mm_struct *mm, unsigned long addr)
{
	addr &= PAGE_MASK;
	vm_area_struct *vma = find_vma(mm, addr);
	if (!vma)
		return nullptr;
	if (vma->vm_start <= addr)
		return vma;
	unsigned long start = vma->vm_start;
	if (!(vma->vm_flags & VM_GROWSDOWN) || expand_stack(vma, addr))
		return nullptr;
	/* A locked stack keeps every page resident, the ones it just grew by too. */
	if (vma->vm_flags & VM_LOCKED)
		__mlock_vma_pages_range(vma, addr, start, nullptr);
	return vma;
}
