/*
 * Making mappings: the system call, its checks of the request against the
 * file and the limits, and mmap_region, which clears the range, charges
 * the commit, merges or links a new mapping and lets the file's mmap
 * operation set it up. Everything is checked before the address space
 * changes, except that a fixed request has already lost what it covered.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/locks.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/slab.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "internal.h"

constexpr unsigned int READ_IMPLIES_EXEC = 0x0400000;

static unsigned long page_align(unsigned long len) { return (len + PAGE_SIZE - 1) & PAGE_MASK; }

bool may_expand_vm(mm_struct *mm, unsigned long npages)
{
	unsigned long lim = task_rlimit(get_current(), RLIMIT_AS) >> PAGE_SHIFT;
	return mm->total_vm + npages <= lim;
}

static bool mlock_within_limit(mm_struct *mm, unsigned long len)
{
	unsigned long locked = (len >> PAGE_SHIFT) + mm->locked_vm;
	return locked <= task_rlimit(get_current(), RLIMIT_MEMLOCK) >> PAGE_SHIFT || capable(CAP_IPC_LOCK);
}

static bool noexec_mount(const file *filp) { return filp->f_path.mnt->mnt_flags & MNT_NOEXEC; }

/* The mapping type's checks and flags for a file: 0 or the error. */
static int file_mapping_flags(file *filp, unsigned long prot, unsigned long flags, unsigned long *vm_flags)
{
	inode *ino = file_inode(filp);
	switch (flags & MAP_TYPE) {
	case MAP_SHARED:
		if ((prot & PROT_WRITE) && !(filp->f_mode & FMODE_WRITE))
			return -EACCES;
		/* Writes to an append-only file only ever append: no shared writable view of it. */
		if ((ino->i_flags & S_APPEND) && (filp->f_mode & FMODE_WRITE))
			return -EACCES;
		/* Another owner's record lock would forbid the writes a shared mapping makes behind it. */
		if (locks_verify_locked(ino))
			return -EAGAIN;
		*vm_flags |= VM_SHARED | VM_MAYSHARE;
		if (!(filp->f_mode & FMODE_WRITE))
			*vm_flags &= ~(VM_MAYWRITE | VM_SHARED);
		[[fallthrough]];
	case MAP_PRIVATE:
		if (!(filp->f_mode & FMODE_READ))
			return -EACCES;
		if (noexec_mount(filp)) {
			if (*vm_flags & VM_EXEC)
				return -EPERM;
			*vm_flags &= ~VM_MAYEXEC;
		}
		if (!filp->f_op || !filp->f_op->mmap)
			return -ENODEV;
		return 0;
	default:
		return -EINVAL;
	}
}

unsigned long do_mmap_pgoff(file *filp, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flags, unsigned long pgoff, unsigned long *populate)
{
	mm_struct *mm = current_mm();
	*populate = 0;

	if ((prot & PROT_READ) && (current_personality() & READ_IMPLIES_EXEC))
		if (!(filp && noexec_mount(filp)))
			prot |= PROT_EXEC;
	if (!len)
		return -EINVAL;
	if (!(flags & MAP_FIXED)) {
		addr &= PAGE_MASK;
		if (addr && addr < mmap_min_addr)
			addr = page_align(mmap_min_addr);
	}
	len = page_align(len);
	if (!len)
		return -ENOMEM;
	if (pgoff + (len >> PAGE_SHIFT) < pgoff)
		return -EOVERFLOW;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;

	addr = get_unmapped_area(filp, addr, len, pgoff, flags);
	if (addr & ~PAGE_MASK)
		return addr;

	unsigned long vm_flags = (prot & (PROT_READ | PROT_WRITE | PROT_EXEC)) |
				 ((flags & MAP_GROWSDOWN) ? VM_GROWSDOWN : 0) |
				 ((flags & MAP_DENYWRITE) ? VM_DENYWRITE : 0) | mm->def_flags | VM_MAYREAD |
				 VM_MAYWRITE | VM_MAYEXEC;
	if (flags & MAP_LOCKED) {
		if (!can_do_mlock())
			return -EPERM;
		vm_flags |= VM_LOCKED;
	}
	if ((vm_flags & VM_LOCKED) && !mlock_within_limit(mm, len))
		return -EAGAIN;

	if (filp) {
		if (int err = file_mapping_flags(filp, prot, flags, &vm_flags))
			return err;
	} else {
		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			pgoff = 0;
			vm_flags |= VM_SHARED | VM_MAYSHARE;
			break;
		case MAP_PRIVATE:
			pgoff = addr >> PAGE_SHIFT;
			break;
		default:
			return -EINVAL;
		}
	}
	if ((flags & MAP_NORESERVE) && sysctl_overcommit_memory != OVERCOMMIT_NEVER)
		vm_flags |= VM_NORESERVE;

	addr = mmap_region(filp, addr, len, vm_flags, pgoff);
	if (!IS_ERR_VALUE(addr) &&
	    ((vm_flags & VM_LOCKED) || (flags & (MAP_POPULATE | MAP_NONBLOCK)) == MAP_POPULATE))
		*populate = len;
	return addr;
}

/* Clears [addr, end) of other mappings and finds where a new one goes there. */
static int clear_range(mm_struct *mm, unsigned long addr, unsigned long end, vm_area_struct **prev,
		       rb_node ***link, rb_node **parent)
{
	while (find_vma_links(mm, addr, end, prev, link, parent))
		if (do_munmap(mm, addr, end - addr))
			return -ENOMEM;
	return 0;
}

unsigned long mmap_region(file *filp, unsigned long addr, unsigned long len, unsigned long vm_flags,
			  unsigned long pgoff)
{
	mm_struct *mm = current_mm();
	const unsigned long orig = addr;
	vm_area_struct *prev;
	rb_node **link, *parent;
	if (clear_range(mm, addr, addr + len, &prev, &link, &parent))
		return -ENOMEM;
	if (!may_expand_vm(mm, len >> PAGE_SHIFT))
		return -ENOMEM;

	unsigned long charged = 0;
	if ((vm_flags & (VM_WRITE | VM_SHARED | VM_NORESERVE)) == VM_WRITE) {
		charged = len >> PAGE_SHIFT;
		if (cap_vm_enough_memory(mm, (long)charged))
			return -ENOMEM;
		vm_flags |= VM_ACCOUNT;
	}

	vm_area_struct *vma = vma_merge(mm, prev, addr, addr + len, vm_flags, nullptr, filp, pgoff);
	if (vma)
		goto out;

	vma = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
	if (!vma) {
		vm_unacct_memory((long)charged);
		return -ENOMEM;
	}
	*vma = {};
	vma->vm_mm = mm;
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags;
	vma->vm_page_prot = vm_get_page_prot(vm_flags);
	vma->vm_pgoff = pgoff;
	INIT_LIST_HEAD(&vma->anon_vma_chain);

	{
		int error = -EINVAL;
		bool denied = false;
		if (filp) {
			if (vm_flags & VM_GROWSDOWN)
				goto free_vma;
			if (vm_flags & VM_DENYWRITE) {
				/* Held for the mmap operation; the linked mapping then holds its own. */
				error = deny_write_access(filp);
				if (error)
					goto free_vma;
				denied = true;
			}
			vma->vm_file = get_file(filp);
			error = filp->f_op->mmap(filp, vma);
			if (error)
				goto unmap_and_free;
			if (WARN_ON_ONCE_AT(addr != vma->vm_start, "mm/mmap", 1519))
				addr = vma->vm_start;
			pgoff = vma->vm_pgoff;
			vm_flags = vma->vm_flags;
		} else if (vm_flags & VM_SHARED) {
			if (vm_flags & VM_GROWSDOWN)
				goto free_vma;
			error = shmem_zero_setup(vma);
			if (error)
				goto free_vma;
		}
		if (vma_wants_writenotify(vma)) {
			/* Writes fault first, so the file hears of them; an uncached mapping stays uncached. */
			u32 shift = pte_bits().cache_shift, mask = 7u << shift;
			bool uncached = (vma->vm_page_prot & mask) == _CACHE_UNCACHED << shift;
			vma->vm_page_prot = vm_get_page_prot(vm_flags & ~VM_SHARED);
			if (uncached)
				vma->vm_page_prot = (vma->vm_page_prot & ~mask) | _CACHE_UNCACHED << shift;
		}
		/* The mmap operation may have moved it: look again, and refuse a move onto another mapping. */
		if (find_vma_links(mm, vma->vm_start, vma->vm_end, &prev, &link, &parent)) {
			vma->vm_start = orig;
			vma->vm_end = orig + len;
			error = -EINVAL;
			find_vma_links(mm, orig, orig + len, &prev, &link, &parent);
			goto unmap_and_free;
		}
		vma_link(mm, vma, prev, link, parent);
		if (denied)
			allow_write_access(filp);
		goto out;

	unmap_and_free:
		if (denied)
			allow_write_access(filp);
		{
			/* The mapping's own reference: the mmap operation may have put another file there. */
			file *f = vma->vm_file;
			vma->vm_file = nullptr;
			fput(f);
		}
		unmap_region(mm, vma, prev, vma->vm_start, vma->vm_end);
	free_vma:
		kmem_cache_free(vm_area_cachep, vma);
		vm_unacct_memory((long)charged);
		return (unsigned long)error;
	}

out:
	/* The mapping's own file: a shared anonymous one has just got its shmem file, and unmapping counts that. */
	vm_stat_account(mm, vm_flags, vma->vm_file, (long)(len >> PAGE_SHIFT));
	if (vm_flags & VM_LOCKED) {
		if (vm_flags & VM_SPECIAL)
			vma->vm_flags &= ~VM_LOCKED;
		else
			mm->locked_vm += len >> PAGE_SHIFT;
	}
	return addr;
}

void populate_range(mm_struct *mm, unsigned long start, unsigned long len)
{
	(void)mm; /* always the caller's */
	__mm_populate(start, len, 1);
}

unsigned long vm_mmap_pgoff(file *filp, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flag, unsigned long pgoff)
{
	mm_struct *mm = current_mm();
	unsigned long populate;
	down_write(&mm->mmap_sem);
	unsigned long ret = do_mmap_pgoff(filp, addr, len, prot, flag, pgoff, &populate);
	up_write(&mm->mmap_sem);
	if (populate)
		populate_range(mm, ret, populate);
	return ret;
}

unsigned long vm_mmap(file *filp, unsigned long addr, unsigned long len, unsigned long prot, unsigned long flag,
		      unsigned long offset)
{
	if (offset + page_align(len) < offset)
		return -EINVAL;
	if (offset & ~PAGE_MASK)
		return -EINVAL;
	return vm_mmap_pgoff(filp, addr, len, prot, flag, offset >> PAGE_SHIFT);
}

long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		    unsigned long fd, unsigned long pgoff)
{
	if (flags & MAP_HUGETLB)
		return -EINVAL;
	file *filp = nullptr;
	if (!(flags & MAP_ANONYMOUS)) {
		filp = fget((unsigned)fd);
		if (!filp)
			return -EBADF;
	}
	flags &= ~(MAP_EXECUTABLE | MAP_DENYWRITE);
	unsigned long ret = vm_mmap_pgoff(filp, addr, len, prot, flags, pgoff);
	if (filp)
		fput(filp);
	return (long)ret;
}
