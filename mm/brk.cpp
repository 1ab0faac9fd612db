/*
 * The heap: brk moves the break, growing the heap mapping by do_brk
 * (which the program loader also uses for its bss) or unmapping its top.
 * A refused move leaves the break where it was.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/slab.h>
#include <qarno/syscalls.h>
#include <asm/page.h>
#include "internal.h"

// Rounds up to a page boundary: with 4096-byte pages, 1 becomes 4096 and 4096 stays as it is.
static unsigned long page_align(unsigned long addr) { return (addr + PAGE_SIZE - 1) & PAGE_MASK; }

unsigned long do_brk(unsigned long addr, unsigned long len)
{
	mm_struct *mm = current_mm();
	len = page_align(len);
	if (!len)
		return addr;
	unsigned long flags = VM_READ | VM_WRITE | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_ACCOUNT |
			      mm->def_flags;
	unsigned long error = get_unmapped_area(nullptr, addr, len, 0, MAP_FIXED);
	// Success is a page-aligned address, while a negative errno has low bits set, so the offset
	// bits alone tell them apart.
	if (error & ~PAGE_MASK)
		return error;
	if (flags & VM_LOCKED) {
		unsigned long locked = (len >> PAGE_SHIFT) + mm->locked_vm;
		if (locked > task_rlimit(get_current(), RLIMIT_MEMLOCK) >> PAGE_SHIFT && !capable(CAP_IPC_LOCK))
			return -EAGAIN;
	}
	vm_area_struct *prev;
	rb_node **link, *parent;
	// Each munmap can reshape the tree, so the lookup runs again until nothing overlaps; prev,
	// link and parent are then fresh for the merge or link below.
	while (find_vma_links(mm, addr, addr + len, &prev, &link, &parent))
		if (do_munmap(mm, addr, len))
			return -ENOMEM;
	if (!may_expand_vm(mm, len >> PAGE_SHIFT) || mm->map_count > sysctl_max_map_count)
		return -ENOMEM;
	// This charges the pages, so it comes after the checks that can refuse without undoing
	// anything; the failed allocation below has to give the charge back.
	if (cap_vm_enough_memory(mm, (long)(len >> PAGE_SHIFT)))
		return -ENOMEM;

	// The page offset follows the address, so adjacent anonymous areas have continuous offsets and
	// can merge.
	if (!vma_merge(mm, prev, addr, addr + len, flags, nullptr, nullptr, addr >> PAGE_SHIFT)) {
		auto *vma = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
		if (!vma) {
			vm_unacct_memory((long)(len >> PAGE_SHIFT));
			return -ENOMEM;
		}
		*vma = {};
		INIT_LIST_HEAD(&vma->anon_vma_chain);
		vma->vm_mm = mm;
		vma->vm_start = addr;
		vma->vm_end = addr + len;
		vma->vm_pgoff = addr >> PAGE_SHIFT;
		vma->vm_flags = flags;
		vma->vm_page_prot = vm_get_page_prot(flags);
		vma_link(mm, vma, prev, link, parent);
	}
	mm->total_vm += len >> PAGE_SHIFT;
	if (flags & VM_LOCKED)
		mm->locked_vm += len >> PAGE_SHIFT;
	return addr;
}

unsigned long vm_brk(unsigned long addr, unsigned long len)
{
	mm_struct *mm = current_mm();
	down_write(&mm->mmap_sem);
	unsigned long ret = do_brk(addr, len);
	up_write(&mm->mmap_sem);
	if (ret == addr && (mm->def_flags & VM_LOCKED))
		populate_range(mm, addr, len);
	return ret;
}

long sys_brk(unsigned long brk)
{
	mm_struct *mm = current_mm();
	down_write(&mm->mmap_sem);
	// A refusal returns the old break rather than an errno, so brk(0), below min_brk, reads the
	// current break.
	unsigned long retval = mm->brk;
	unsigned long min_brk = get_current()->brk_randomized ? mm->start_brk : mm->end_data;
	unsigned long newbrk, oldbrk;
	bool populate = false;
	if (brk < min_brk)
		goto out;
	/* The heap and the data segment count against the data limit together. */
	if (unsigned long rlim = task_rlimit(get_current(), RLIMIT_DATA);
	    rlim < RLIM_INFINITY && (brk - mm->start_brk) + (mm->end_data - mm->start_data) > rlim)
		goto out;
	newbrk = page_align(brk);
	oldbrk = page_align(mm->brk);
	// A move from 0x1100 to 0x1800 rounds to 0x2000 both times: only mm->brk changes.
	if (oldbrk == newbrk)
		goto set_brk;
	// Shrinking from 0x5100 to 0x2800 unmaps 0x3000 up to 0x6000; the page still partly in use
	// stays.
	if (brk <= mm->brk) {
		if (!do_munmap(mm, newbrk, oldbrk - newbrk))
			goto set_brk;
		goto out;
	}
	/* One free page stays between the heap and the next mapping. */
	if (vm_area_struct *next = find_vma(mm, oldbrk); next && newbrk + PAGE_SIZE > next->vm_start)
		goto out;
	if (do_brk(oldbrk, newbrk - oldbrk) != oldbrk)
		goto out;
	// Set only after growth, so newbrk - oldbrk cannot underflow when populating after the unlock.
	populate = mm->def_flags & VM_LOCKED;
set_brk:
	mm->brk = brk;
	retval = brk;
out:
	up_write(&mm->mmap_sem);
	if (populate)
		populate_range(mm, oldbrk, newbrk - oldbrk);
	return (long)retval;
}
