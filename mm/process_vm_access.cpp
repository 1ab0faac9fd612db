/*
 * Copying between the caller's memory and another process's, named by
 * its id, as a debugger allowed to attach may: the other side's pages
 * are pinned in batches and copied with the caller's user copies, the
 * data flowing in vector order whatever the segments' cuts.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/mm.h>
#include <qarno/pid.h>
#include <qarno/ptrace.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include <qarno/writeback.h>
#include <asm/page.h>

constexpr unsigned long PVM_MAX_KMALLOC_PAGES = PAGE_SIZE * 2;
constexpr unsigned long PVM_MAX_PP_ARRAY_COUNT = 16;
/* The vector checker's type for addresses of another process: lengths checked, not addresses. */
constexpr int CHECK_IOVEC_ONLY = -1;

/* Where the copy stands on the caller's side. */
struct local_cursor {
	const iovec *iov;
	unsigned long nr, index;
	size_t offset;
};

static void release_pages(page **pages, unsigned long nr, bool dirty)
{
	for (unsigned long i = 0; i < nr; i++) {
		if (dirty)
			set_page_dirty_lock(pages[i]);
		put_page(pages[i]);
	}
}

/*
 * Copies between pinned pages (from start_offset in the first) and the
 * local segments: 0 or -EFAULT, the bytes copied added to *copied and
 * the pages touched counted in *touched.
 */
static int copy_pages(page **pages, unsigned long nr_pages, size_t start_offset, size_t len, local_cursor *lc,
		      bool write, size_t *copied, unsigned long *touched)
{
	size_t done = 0;
	unsigned long pg = 0;
	*touched = 0;
	while (pg < nr_pages && lc->index < lc->nr && done < len) {
		const iovec &seg = lc->iov[lc->index];
		if (lc->offset >= seg.iov_len) {
			lc->index++;
			lc->offset = 0;
			continue;
		}
		size_t bytes = min(min(PAGE_SIZE - start_offset, len - done), seg.iov_len - lc->offset);
		char *target = static_cast<char *>(page_address(pages[pg])) + start_offset;
		char *local = static_cast<char *>(seg.iov_base) + lc->offset;
		*touched = pg + 1;
		size_t left = write ? user_read_block(target, local, bytes) : user_write_block(local, target, bytes);
		*copied += bytes - left;
		if (left)
			return -EFAULT;
		done += bytes;
		lc->offset += bytes;
		start_offset = (start_offset + bytes) % PAGE_SIZE;
		if (lc->offset == seg.iov_len) {
			lc->index++;
			lc->offset = 0;
			/* The next local segment goes on where this one stopped in the page. */
			if (start_offset)
				continue;
		}
		if (!start_offset)
			pg++;
	}
	return 0;
}

/* One remote segment: its pages pinned in batches, each batch copied. */
static int rw_remote_segment(unsigned long addr, size_t len, local_cursor *lc, page **pages, unsigned long max_pages,
			     task_struct *task, mm_struct *mm, bool write, size_t *copied)
{
	if (!len)
		return 0;
	unsigned long nr_pages = (addr + len - 1) / PAGE_SIZE - addr / PAGE_SIZE + 1;
	unsigned long pa = addr & PAGE_MASK;
	size_t start_offset = addr & ~PAGE_MASK, left = len;
	while (nr_pages && lc->index < lc->nr) {
		unsigned long batch = min(nr_pages, max_pages);
		down_read(&mm->mmap_sem);
		long pinned = get_user_pages(task, mm, pa, (int)batch, write, 0, pages, nullptr);
		up_read(&mm->mmap_sem);
		if (pinned < (long)batch) {
			if (pinned > 0)
				release_pages(pages, (unsigned long)pinned, false);
			return -EFAULT;
		}
		size_t bytes = min(left, batch * PAGE_SIZE - start_offset);
		size_t before = *copied;
		unsigned long touched;
		int err = copy_pages(pages, batch, start_offset, bytes, lc, write, copied, &touched);
		release_pages(pages, touched, write);
		if (touched < batch)
			release_pages(pages + touched, batch - touched, false);
		if (err)
			return err;
		left -= *copied - before;
		nr_pages -= batch;
		pa += batch * PAGE_SIZE;
		start_offset = 0;
	}
	return 0;
}

static ssize_t process_vm_rw_core(int pid, const iovec *lvec, unsigned long liovcnt, const iovec *rvec,
				  unsigned long riovcnt, bool write)
{
	unsigned long max_span = 0;
	for (unsigned long i = 0; i < riovcnt; i++) {
		if (!rvec[i].iov_len)
			continue;
		unsigned long base = (unsigned long)rvec[i].iov_base;
		unsigned long span = (base + rvec[i].iov_len) / PAGE_SIZE - base / PAGE_SIZE + 1;
		max_span = max(max_span, span);
	}
	if (!max_span)
		return 0;

	page *pp_stack[PVM_MAX_PP_ARRAY_COUNT];
	page **pages = pp_stack;
	unsigned long max_pages = PVM_MAX_PP_ARRAY_COUNT;
	if (max_span > PVM_MAX_PP_ARRAY_COUNT) {
		size_t bytes = min(PVM_MAX_KMALLOC_PAGES, sizeof(page *) * max_span);
		pages = static_cast<page **>(kmalloc(bytes, GFP_KERNEL));
		if (!pages)
			return -ENOMEM;
		max_pages = bytes / sizeof(page *);
	}

	ssize_t rc;
	rcu_read_lock();
	task_struct *task = find_task_by_vpid(pid);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	if (!task) {
		rc = -ESRCH;
		goto free_pages;
	}
	{
		mm_struct *mm = mm_access(task, PTRACE_MODE_ATTACH);
		if (!mm || IS_ERR(mm)) {
			rc = !mm ? -ESRCH : PTR_ERR(mm) == -EACCES ? -EPERM : PTR_ERR(mm);
			goto put_task;
		}
		local_cursor lc = { lvec, liovcnt, 0, 0 };
		size_t copied = 0;
		int err = 0;
		for (unsigned long i = 0; i < riovcnt && lc.index < liovcnt && !err; i++)
			err = rw_remote_segment((unsigned long)rvec[i].iov_base, rvec[i].iov_len, &lc, pages, max_pages,
						task, mm, write, &copied);
		rc = copied ? (ssize_t)copied : err;
		mmput(mm);
	}
put_task:
	put_task_struct(task);
free_pages:
	if (pages != pp_stack)
		kfree(pages);
	return rc;
}

static ssize_t process_vm_rw(int pid, const iovec *lvec, unsigned long liovcnt, const iovec *rvec,
			     unsigned long riovcnt, unsigned long flags, bool write)
{
	if (flags)
		return -EINVAL;
	iovec iovstack_l[UIO_FASTIOV], iovstack_r[UIO_FASTIOV];
	iovec *iov_l = iovstack_l, *iov_r = iovstack_r;
	ssize_t rc = rw_copy_check_uvector(write ? WRITE : READ, lvec, liovcnt, UIO_FASTIOV, iovstack_l, &iov_l);
	if (rc > 0) {
		rc = rw_copy_check_uvector(CHECK_IOVEC_ONLY, rvec, riovcnt, UIO_FASTIOV, iovstack_r, &iov_r);
		if (rc > 0)
			rc = process_vm_rw_core(pid, iov_l, liovcnt, iov_r, riovcnt, write);
	}
	if (iov_r != iovstack_r)
		kfree(iov_r);
	if (iov_l != iovstack_l)
		kfree(iov_l);
	return rc;
}

long sys_process_vm_readv(int pid, const iovec *lvec, unsigned long liovcnt, const iovec *rvec,
			  unsigned long riovcnt, unsigned long flags)
{
	return process_vm_rw(pid, lvec, liovcnt, rvec, riovcnt, flags, false);
}

long sys_process_vm_writev(int pid, const iovec *lvec, unsigned long liovcnt, const iovec *rvec,
			   unsigned long riovcnt, unsigned long flags)
{
	return process_vm_rw(pid, lvec, liovcnt, rvec, riovcnt, flags, true);
}
