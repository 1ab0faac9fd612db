/*
 * msync: the shared file mappings of a range are written to their files
 * on a synchronous request; an asynchronous one or an invalidation only
 * checks the range, the page cache being what the mappings show.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <asm/page.h>

constexpr unsigned long MS_ASYNC = 1, MS_INVALIDATE = 2, MS_SYNC = 4;

long sys_msync(unsigned long start, size_t len, int flags)
{
	if ((unsigned long)flags & ~(MS_ASYNC | MS_INVALIDATE | MS_SYNC))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if ((flags & MS_ASYNC) && (flags & MS_SYNC))
		return -EINVAL;
	len = (len + PAGE_SIZE - 1) & PAGE_MASK;
	unsigned long end = start + len;
	if (end < start)
		return -ENOMEM;
	if (end == start)
		return 0;

	mm_struct *mm = current_mm();
	int unmapped_error = 0;
	down_read(&mm->mmap_sem);
	vm_area_struct *vma = find_vma(mm, start);
	for (;;) {
		if (!vma) {
			up_read(&mm->mmap_sem);
			return -ENOMEM;
		}
		if (start < vma->vm_start) {
			start = vma->vm_start;
			if (start >= end) {
				up_read(&mm->mmap_sem);
				return -ENOMEM;
			}
			unmapped_error = -ENOMEM;
		}
		if ((flags & MS_INVALIDATE) && (vma->vm_flags & VM_LOCKED)) {
			up_read(&mm->mmap_sem);
			return -EBUSY;
		}
		file *f = vma->vm_file;
		start = vma->vm_end;
		if ((flags & MS_SYNC) && f && (vma->vm_flags & VM_SHARED)) {
			get_file(f);
			up_read(&mm->mmap_sem);
			/* A file without a flush of its own (a device's memory) refuses, as fsync would. */
			int error = vfs_fsync(f, 0);
			fput(f);
			if (error || start >= end)
				return error ? error : unmapped_error;
			down_read(&mm->mmap_sem);
			vma = find_vma(mm, start);
		} else {
			if (start >= end) {
				up_read(&mm->mmap_sem);
				return unmapped_error;
			}
			vma = vma->vm_next;
		}
	}
}
