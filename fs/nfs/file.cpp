/*
 * NFS regular files of versions 2 and 3: their file, page-cache and
 * mapping operations.
 *
 * Data goes through the page cache; what is NFS's own are the consistency
 * points: the attributes and the page cache are revalidated before reads,
 * mappings and appends; dirty data is written back, committed, and its
 * errors reported at flush, fsync and close (once, by the open file that
 * wrote it); locks go to the server's lock manager unless the mount keeps
 * them local.
 */
#include "internal.h"

#include <net/sunrpc/clnt.h>
#include <net/sunrpc/xprt.h>

#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/libfs.h>
#include <qarno/locks.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/splice.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/uio.h>
#include <qarno/vmscan.h>
#include <qarno/writeback.h>

// Connects the VFS to the NFS client through three tables: nfs_file_operations for calls on open
// files, nfs_file_aops for page-cache work and nfs_file_vm_ops for mapped pages. A buffered write
// takes the generic write path, which calls nfs_write_begin and nfs_write_end around the copy into
// a page, and the latter hands the bytes to nfs_updatepage; nfs_file_fsync later writes them back
// and commits them. Writers and fsync share the open context, whose flag bits and error field
// carry a failed or lost write to the next sync. Taking a lock also syncs the mapping and
// refreshes the cache.
int nfs_check_flags(int flags)
{
	// Comparing with the whole mask refuses only the pair; O_APPEND or O_DIRECT alone passes.
	if ((flags & (O_APPEND | O_DIRECT)) == (O_APPEND | O_DIRECT))
		return -EINVAL;
	return 0;
}

int nfs_setlease(::file *, long, file_lock **) { return -EINVAL; }

// The flag check comes before nfs_open, so a refused open leaves nothing there to undo; the open
// is counted either way.
static int nfs_file_open(inode *i, ::file *filp)
{
	nfs_inc_stats(i, NFSIOS_VFSOPEN);
	int res = nfs_check_flags((int)filp->f_flags);
	if (res)
		return res;
	return nfs_open(i, filp);
}

int nfs_file_release(inode *i, ::file *filp)
{
	nfs_inc_stats(i, NFSIOS_VFSRELEASE);
	return nfs_release(i, filp);
}

// have_delegation may be null, which counts as holding no delegation. A forced revalidation
// overrides a held one, so callers then go to the server as if there were none.
static bool nfs_have_read_delegation(inode *i)
{
	const nfs_rpc_ops *ops = NFS_PROTO(i);
	return ops->have_delegation && ops->have_delegation(i, FMODE_NFS_READ) &&
	       !(NFS_I(i)->cache_validity & NFS_INO_REVAL_FORCED);
}

// Brings the cached size up to date, with a round trip only where needed. A read delegation
// settles it at once; otherwise O_DIRECT asks the server unconditionally, and other opens ask when
// the page cache is marked for revalidation or the attributes have timed out.
static int nfs_revalidate_file_size(inode *i, ::file *filp)
{
	nfs_server *server = NFS_SERVER(i);
	if (nfs_have_read_delegation(i))
		return 0;
	if (filp->f_flags & O_DIRECT)
		return nfs_user_errno(__nfs_revalidate_inode(server, i));
	if (NFS_I(i)->cache_validity & NFS_INO_REVAL_PAGECACHE)
		return nfs_user_errno(__nfs_revalidate_inode(server, i));
	if (nfs_attribute_timeout(i))
		return nfs_user_errno(__nfs_revalidate_inode(server, i));
	return 0;
}

loff_t nfs_file_llseek(::file *filp, loff_t offset, int whence)
{
	// Whence 0 (SEEK_SET) and 1 (SEEK_CUR) do not depend on the file size, so they skip the
	// server. SEEK_END would land at a stale end if another client had grown the file.
	if (whence != 0 && whence != 1) {
		int retval = nfs_revalidate_file_size(file_inode(filp), filp);
		if (retval < 0)
			return retval;
	}
	return generic_file_llseek(filp, offset, whence);
}

ssize_t nfs_file_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	inode *i = file_inode(iocb->ki_filp);
	if (iocb->ki_filp->f_flags & O_DIRECT)
		return nfs_user_errno((int)nfs_file_direct_read(iocb, iov, nr_segs, pos));
	// Stale pages must go before the generic read looks them up, or it would serve old data. If
	// revalidation fails, its error is returned and nothing is read.
	ssize_t result = nfs_user_errno(nfs_revalidate_mapping(i, iocb->ki_filp->f_mapping));
	if (!result) {
		result = generic_file_aio_read(iocb, iov, nr_segs, pos);
		if (result > 0)
			nfs_add_stats(i, NFSIOS_NORMALREADBYTES, result);
	}
	return result;
}

// Follows the order of nfs_file_read, revalidate and then read, but without its O_DIRECT branch.
ssize_t nfs_file_splice_read(::file *filp, loff_t *ppos, pipe_info *pipe, size_t count, unsigned flags)
{
	inode *i = file_inode(filp);
	ssize_t res = nfs_user_errno(nfs_revalidate_mapping(i, filp->f_mapping));
	if (!res) {
		res = generic_file_splice_read(filp, ppos, pipe, count, flags);
		if (res > 0)
			nfs_add_stats(i, NFSIOS_NORMALREADBYTES, res);
	}
	return res;
}

int nfs_file_mmap(::file *filp, vm_area_struct *vma);

/* In-file bytes of the page at index: the whole page, the last page's part, or 0. */
static unsigned nfs_in_file_length(inode *i, pgoff_t index)
{
	loff_t size = i_size_read(i);
	if (size <= 0)
		return 0;
	// Using size - 1 keeps an exact multiple of the page size from yielding an extra page. With
	// 4096-byte pages, size 10000 gives last = 2 and, below, 1807 + 1 = 1808 bytes in that page;
	// size 8192 gives last = 1 and 4096 bytes.
	pgoff_t last = (pgoff_t)((size - 1) >> PAGE_SHIFT);
	if (index < last)
		return PAGE_SIZE;
	if (index > last)
		return 0;
	return (unsigned)((size - 1) & (PAGE_SIZE - 1)) + 1;
}

/* Whether a write of len at pos into pg must first read the page's other bytes from the server. */
static bool nfs_want_read_modify_write(::file *filp, page *pg, loff_t pos, unsigned len)
{
	unsigned pglen = nfs_in_file_length(pg->mapping->host, pg->index);
	unsigned offset = (unsigned)(pos & (PAGE_SIZE - 1));
	unsigned end = offset + len;
	// The read is made only if the file is open for reading, the page is neither up to date nor
	// carrying a write request (PG_private), and it holds file data the write may leave uncovered.
	// With pglen 1808, a write of 2000 bytes at offset 0 covers everything and needs no read; one
	// starting at offset 100 does.
	if ((filp->f_mode & FMODE_READ) && !PageUptodate(pg) && !test_page_bit(pg, PG_private) && pglen &&
	    (end < pglen || offset))
		return true;
	return false;
}

// On success the page is handed back locked and referenced, for nfs_write_end to unlock and
// release. On failure both have been given up already, so *pagep must not be used even if it was
// set.
static int nfs_write_begin(::file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned flags,
			   page **pagep, void **)
{
	pgoff_t index = (pgoff_t)(pos >> PAGE_SHIFT);
	bool once_thru = false;
	for (;;) {
		// Holds new writes back while the inode is being flushed. The wait is killable, so a fatal
		// signal ends the write with an error.
		int ret = out_of_line_wait_on_bit(&NFS_I(mapping->host)->flags, NFS_INO_FLUSHING, nfs_wait_bit_killable,
						  TASK_KILLABLE);
		if (ret)
			return ret;
		page *pg = grab_cache_page_write_begin(mapping, index, flags);
		if (!pg)
			return -ENOMEM;
		*pagep = pg;
		// Data pending on this page from an incompatible open context must go out first, as one
		// request cannot carry both.
		ret = nfs_flush_incompatible(filp, pg);
		if (ret) {
			unlock_page(pg);
			page_cache_release(pg);
			return ret;
		}
		if (once_thru || !nfs_want_read_modify_write(filp, pg, pos, len))
			return 0;
		// Limits the read to one per call: if the page is still not up to date afterwards, the
		// write goes on instead of looping.
		once_thru = true;
		ret = nfs_readpage(filp, pg);
		// nfs_readpage gives up the page lock, so only the reference is dropped here. The next
		// turn looks the page up again, and locking it waits for the read to end.
		page_cache_release(pg);
		if (ret)
			return ret;
	}
}

static void zero_range(page *pg, unsigned from, unsigned to)
{
	if (from < to)
		memset(static_cast<char *>(page_address(pg)) + from, 0, to - from);
}

static int nfs_write_end(::file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
			 void *)
{
	(void)len;
	unsigned offset = (unsigned)(pos & (PAGE_SIZE - 1));
	if (!PageUptodate(pg)) {
		unsigned pglen = nfs_in_file_length(mapping->host, pg->index);
		unsigned end = offset + copied;
		// No file data lies in this page yet, so zeros on both sides of the copied bytes make it
		// complete.
		if (pglen == 0) {
			zero_range(pg, 0, offset);
			zero_range(pg, end, PAGE_SIZE);
			set_page_bit(pg, PG_uptodate);
		} else if (end >= pglen) {
			// The copy reaches the old end of file, so the rest is zeros. Bytes before offset are
			// still unknown, hence PG_uptodate only for offset 0: with pglen 1808, copying 2000
			// bytes to offset 0 zeroes 2000 to 4096 and completes the page.
			zero_range(pg, end, PAGE_SIZE);
			if (offset == 0)
				set_page_bit(pg, PG_uptodate);
		} else {
			// File bytes between end and pglen were never read, so the page stays not up to date;
			// only the part past the end of file can be zeroed.
			zero_range(pg, pglen, PAGE_SIZE);
		}
	}
	// The page stays locked until the write is recorded. Passing copied rather than len means that
	// a short copy sends only the bytes that arrived.
	int status = nfs_updatepage(filp, pg, offset, copied);
	unlock_page(pg);
	page_cache_release(pg);
	if (status < 0)
		return status;
	NFS_I(mapping->host)->write_io += copied;
	return (int)copied;
}

// Besides synchronous mounts, inodes and opens, a write error already noted in the open context
// forces a sync, so the error surfaces at this write instead of waiting for close.
static bool nfs_need_sync_write(::file *filp, inode *i)
{
	if ((i->i_sb->s_flags & MS_SYNCHRONOUS) || (i->i_flags & S_SYNC) || (filp->f_flags & O_DSYNC))
		return true;
	nfs_open_context *ctx = nfs_file_open_context(filp);
	return test_bit(NFS_CONTEXT_ERROR_WRITE, &ctx->flags);
}

ssize_t nfs_file_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	::file *filp = iocb->ki_filp;
	inode *i = file_inode(filp);
	size_t count = 0;
	for (unsigned long seg = 0; seg < nr_segs; seg++)
		count += iov[seg].iov_len;
	if (filp->f_flags & O_DIRECT)
		return nfs_user_errno((int)nfs_file_direct_write(iocb, iov, nr_segs, pos));
	if (i->i_flags & S_SWAPFILE) {
		printk(KERN_INFO "NFS: attempt to write to active swap file!\n");
		return -EBUSY;
	}
	ssize_t result;
	// The append position is the file size, which must be current before the generic code picks
	// the offset. This runs before the test for an empty write, so even that can return a
	// revalidation error.
	if (filp->f_flags & O_APPEND) {
		result = nfs_revalidate_file_size(i, filp);
		if (result)
			return result;
	}
	if (!count)
		return 0;
	result = generic_file_aio_write(iocb, iov, nr_segs, pos);
	if (result < 0)
		return result;
	ssize_t written = result;
	// A sync failure replaces the byte count although the data reached the page cache, and the
	// bytes are then left out of the statistics.
	if (nfs_need_sync_write(filp, i)) {
		int err = vfs_fsync(filp, 0);
		if (err < 0)
			result = err;
	}
	if (result > 0)
		nfs_add_stats(i, NFSIOS_NORMALWRITTENBYTES, written);
	return result;
}

ssize_t nfs_file_splice_write(pipe_info *pipe, ::file *filp, loff_t *ppos, size_t count, unsigned flags)
{
	inode *i = file_inode(filp);
	ssize_t ret = generic_file_splice_write(pipe, filp, ppos, count, flags);
	ssize_t written = ret;
	if (ret >= 0 && nfs_need_sync_write(filp, i)) {
		int err = vfs_fsync(filp, 0);
		if (err < 0)
			ret = err;
	}
	if (ret > 0)
		nfs_add_stats(i, NFSIOS_NORMALWRITTENBYTES, written);
	return ret;
}

// Runs under i_mutex after nfs_file_fsync has written the range back. Returns 0, an error, or
// -EAGAIN when written data has to be sent again.
int nfs_file_fsync_commit(::file *filp, loff_t, loff_t, int)
{
	nfs_open_context *ctx = nfs_file_open_context(filp);
	inode *i = file_inode(filp);
	nfs_inc_stats(i, NFSIOS_VFSFSYNC);
	// Both bits are taken before the commit and tested again after it, so that events of the
	// earlier writeback and of the commit itself are caught.
	bool do_resend = test_and_clear_bit(NFS_CONTEXT_RESEND_WRITES, &ctx->flags);
	bool have_error = test_and_clear_bit(NFS_CONTEXT_ERROR_WRITE, &ctx->flags);
	int status = nfs_commit_inode(i, FLUSH_SYNC);
	have_error |= test_bit(NFS_CONTEXT_ERROR_WRITE, &ctx->flags);
	int ret = 0;
	if (have_error) {
		clear_bit(NFS_CONTEXT_ERROR_WRITE, &ctx->flags);
		// Zeroing the field hands the error to a single caller. A stored write error wins over the
		// commit's own status.
		ret = ctx->error;
		ctx->error = 0;
		if (ret)
			return nfs_user_errno(ret);
	}
	if (status < 0)
		return nfs_user_errno(status);
	do_resend |= test_bit(NFS_CONTEXT_RESEND_WRITES, &ctx->flags);
	if (do_resend)
		return -EAGAIN;
	return 0;
}

static int nfs_file_fsync(::file *filp, loff_t start, loff_t end, int datasync)
{
	inode *i = file_inode(filp);
	int ret;
	do {
		ret = filemap_write_and_wait_range(i->i_mapping, start, end);
		if (ret != 0)
			break;
		mutex_lock(&i->i_mutex);
		ret = nfs_file_fsync_commit(filp, start, end, datasync);
		mutex_unlock(&i->i_mutex);
		// After -EAGAIN the next turn covers the whole file, since the writes to resend may lie
		// outside the range the caller gave.
		start = 0;
		end = LLONG_MAX_RANGE;
	} while (ret == -EAGAIN);
	return ret;
}

int nfs_file_flush(::file *filp, void *)
{
	inode *i = file_inode(filp);
	nfs_inc_stats(i, NFSIOS_VFSFLUSH);
	if (!(filp->f_mode & FMODE_WRITE))
		return 0;
	const nfs_rpc_ops *ops = NFS_PROTO(i);
	// A write delegation keeps other clients from using the file meanwhile, so writeback is only
	// started here. Without one, the full fsync lets the next opener elsewhere see the data.
	if (ops->have_delegation && ops->have_delegation(i, FMODE_NFS_WRITE))
		return filemap_fdatawrite(filp->f_mapping);
	return vfs_fsync(filp, 0);
}

// VM_FAULT_LOCKED returns the page still locked and the store may go ahead. The other two results
// unlock it: VM_FAULT_NOPAGE makes the access fault again, VM_FAULT_SIGBUS reports that the write
// could not be set up.
static int nfs_vm_page_mkwrite(vm_area_struct *vma, vm_fault *vmf)
{
	page *pg = vmf->page;
	::file *filp = vma->vm_file;
	inode *i = file_inode(filp);
	int ret = VM_FAULT_NOPAGE;
	nfs_fscache_wait_on_page_write(NFS_I(i), pg);
	lock_page(pg);
	address_space *mapping = pg->mapping;
	// Truncation may have taken the page out of the file before it was locked; the repeated fault
	// then looks up the current state.
	if (mapping != i->i_mapping)
		goto out_unlock;
	wait_on_page_writeback(pg);
	{
		// The store's exact bytes are not known, so the page's whole in-file part is recorded as
		// written. Length 0 means that the page now lies past the end of file.
		unsigned pagelen = nfs_page_length(pg);
		if (pagelen == 0)
			goto out_unlock;
		ret = VM_FAULT_LOCKED;
		if (nfs_flush_incompatible(filp, pg) == 0 && nfs_updatepage(filp, pg, 0, pagelen) == 0)
			return ret;
		ret = VM_FAULT_SIGBUS;
	}
out_unlock:
	unlock_page(pg);
	return ret;
}

static const vm_operations_struct nfs_file_vm_ops = {
	.open = nullptr,
	.close = nullptr,
	.fault = filemap_fault,
	.page_mkwrite = nfs_vm_page_mkwrite,
	.remap_pages = generic_file_remap_pages,
};

int nfs_file_mmap(::file *filp, vm_area_struct *vma)
{
	inode *i = file_inode(filp);
	int status = generic_file_mmap(filp, vma);
	if (!status) {
		// Installed after generic_file_mmap so that this table, and with it nfs_vm_page_mkwrite,
		// is the one that stays.
		vma->vm_ops = &nfs_file_vm_ops;
		status = nfs_user_errno(nfs_revalidate_mapping(i, filp->f_mapping));
	}
	return status;
}

static int nfs_release_page(page *pg, gfp_t gfp)
{
	/* never from inside a file-system transaction: rpciod would wait for a COMMIT only it can carry */
	unsigned int busy = get_current()->flags & (PF_FSTRANS | PF_MEMALLOC_NOIO);
	// The commit sends RPCs and may sleep, so the caller must allow all that GFP_KERNEL does.
	if (pg->mapping && (gfp & GFP_KERNEL) == GFP_KERNEL && !busy) {
		int how = FLUSH_SYNC;
		// kswapd starts the commit without waiting, as the RPC may itself need memory that kswapd
		// has to free.
		if (current_is_kswapd())
			how = 0;
		nfs_commit_inode(pg->mapping->host, how);
	}
	if (test_page_bit(pg, PG_private))
		return 0;
	return nfs_fscache_release_page(pg, gfp);
}

static void nfs_invalidate_page(page *pg, unsigned long offset)
{
	// With a nonzero offset the page's first bytes still belong to the file, so its pending writes
	// must not be cancelled.
	if (offset != 0)
		return;
	nfs_wb_page_cancel(pg->mapping->host, pg);
	nfs_fscache_invalidate_page(pg, pg->mapping->host);
}

static int nfs_launder_page(page *pg)
{
	inode *i = pg->mapping->host;
	nfs_fscache_wait_on_page_write(NFS_I(i), pg);
	return nfs_wb_page(i, pg);
}

// The span is rounded up to whole pages: with 4096-byte pages, 10000 bytes give 3. The xs_swapper
// call with 1 is paired with the one with 0 in nfs_swap_deactivate.
static int nfs_swap_activate(void *, ::file *filp, sector_t *span)
{
	*span = (sector_t)((i_size_read(file_inode(filp)) + PAGE_SIZE - 1) >> PAGE_SHIFT);
	xs_swapper(NFS_SERVER(file_inode(filp))->client->cl_xprt, 1);
	return 0;
}

static void nfs_swap_deactivate(::file *filp) { xs_swapper(NFS_SERVER(file_inode(filp))->client->cl_xprt, 0); }

const address_space_operations nfs_file_aops = {
	.writepage = nfs_writepage,
	.readpage = nfs_readpage,
	.writepages = nfs_writepages,
	.set_page_dirty = __set_page_dirty_nobuffers,
	.readpages = nfs_readpages,
	.write_begin = nfs_write_begin,
	.write_end = nfs_write_end,
	.bmap = nullptr,
	.invalidatepage = nfs_invalidate_page,
	.releasepage = nfs_release_page,
	.page_freed = nullptr,
	.direct_IO = nfs_direct_IO,
	.get_xip_mem = nullptr,
	.migratepage = nullptr,
	.launder_page = nfs_launder_page,
	.is_partially_uptodate = nullptr,
	.error_remove_page = generic_error_remove_page,
	.swap_activate = nfs_swap_activate,
	.swap_deactivate = nfs_swap_deactivate,
};

/* ---- locks ---- */

static bool is_time_granular(const timespec *ts) { return ts->tv_sec == 0 && ts->tv_nsec <= 1000; }

// posix_test_lock sets fl_type to F_UNLCK when it finds no local conflict, so the requested type
// is saved and put back before the server is asked. A local conflict is answered without asking.
static int do_getlk(::file *filp, int cmd, file_lock *fl, bool is_local)
{
	inode *i = file_inode(filp);
	u8 saved_type = fl->fl_type;
	posix_test_lock(filp, fl);
	if (fl->fl_type != F_UNLCK)
		return 0;
	fl->fl_type = saved_type;
	if (nfs_have_read_delegation(i) || is_local) {
		fl->fl_type = F_UNLCK;
		return 0;
	}
	return NFS_PROTO(i)->lock(filp, cmd, fl);
}

static int do_vfs_lock(::file *filp, file_lock *fl)
{
	switch (fl->fl_flags & (FLK_POSIX | FLK_FLOCK)) {
	case FLK_POSIX:
		return posix_lock_file_wait(filp, fl);
	case FLK_FLOCK:
		return flock_lock_file_wait(filp, fl);
	default:
		BUG();
	}
	return 0;
}

static int do_unlk(::file *filp, int cmd, file_lock *fl, bool is_local)
{
	// Dirty data goes out before the unlock, since another client may take the lock and read at
	// once. The result is not looked at, because the lock has to be given up in either case.
	nfs_sync_mapping(filp->f_mapping);
	if (!is_local)
		return NFS_PROTO(file_inode(filp))->lock(filp, cmd, fl);
	return do_vfs_lock(filp, fl);
}

static int do_setlk(::file *filp, int cmd, file_lock *fl, bool is_local)
{
	inode *i = file_inode(filp);
	int status = nfs_sync_mapping(filp->f_mapping);
	if (status != 0)
		return status;
	if (!is_local)
		status = NFS_PROTO(i)->lock(filp, cmd, fl);
	else
		status = do_vfs_lock(filp, fl);
	if (status < 0)
		return status;
	nfs_sync_mapping(filp->f_mapping);
	if (!nfs_have_read_delegation(i)) {
		// Changes made by other clients must show once the lock is held. Time stamps with steps of
		// up to 1000 ns tell close changes apart, so revalidating is enough; steps of 1000000 ns
		// could hide one, so the caches are dropped.
		if (is_time_granular(&NFS_SERVER(i)->time_delta))
			__nfs_revalidate_inode(NFS_SERVER(i), i);
		else
			nfs_zap_caches(i);
	}
	return status;
}

int nfs_lock(::file *filp, int cmd, file_lock *fl)
{
	inode *i = file_inode(filp);
	nfs_inc_stats(i, NFSIOS_VFSLOCK);
	/* mandatory locking: set-group-ID without group execute */
	if ((i->i_mode & (S_ISGID | 0x008)) == S_ISGID && fl->fl_type != F_UNLCK)
		return -ENOLCK;
	const nfs_rpc_ops *ops = NFS_PROTO(i);
	if (ops->lock_check_bounds) {
		int ret = ops->lock_check_bounds(fl);
		if (ret < 0)
			return ret;
	}
	bool is_local = NFS_SERVER(i)->flags & NFS_MOUNT_LOCAL_FCNTL;
	// Queries are picked out before fl_type is examined, or one carrying F_UNLCK would be run as
	// an unlock.
	if (cmd == F_GETLK || cmd == F_GETLK64)
		return nfs_user_errno(do_getlk(filp, cmd, fl, is_local));
	if (fl->fl_type == F_UNLCK)
		return nfs_user_errno(do_unlk(filp, cmd, fl, is_local));
	return nfs_user_errno(do_setlk(filp, cmd, fl, is_local));
}

int nfs_flock(::file *filp, int cmd, file_lock *fl)
{
	if (!(fl->fl_flags & FLK_FLOCK))
		return -ENOLCK;
	if (fl->fl_type & LOCK_MAND)
		return -EINVAL;
	bool is_local = NFS_SERVER(file_inode(filp))->flags & NFS_MOUNT_LOCAL_FLOCK;
	// The request becomes a lock on the whole range, 0 to OFFSET_MAX, owned by the open file
	// rather than the process, as flock semantics require.
	fl->fl_owner = filp;
	fl->fl_start = 0;
	fl->fl_end = OFFSET_MAX;
	if (fl->fl_type == F_UNLCK)
		return nfs_user_errno(do_unlk(filp, cmd, fl, is_local));
	return nfs_user_errno(do_setlk(filp, cmd, fl, is_local));
}

const file_operations nfs_file_operations = {
	.owner = nullptr,
	.llseek = nfs_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = nfs_file_read,
	.aio_write = nfs_file_write,
	.readdir = nullptr,
	.poll = nullptr,
	.unlocked_ioctl = nullptr,
	.compat_ioctl = nullptr,
	.mmap = nfs_file_mmap,
	.open = nfs_file_open,
	.flush = nfs_file_flush,
	.release = nfs_file_release,
	.fsync = nfs_file_fsync,
	.aio_fsync = nullptr,
	.fasync = nullptr,
	.lock = nfs_lock,
	.sendpage = nullptr,
	.get_unmapped_area = nullptr,
	.check_flags = nfs_check_flags,
	.flock = nfs_flock,
	.splice_write = nfs_file_splice_write,
	.splice_read = nfs_file_splice_read,
	.setlease = nfs_setlease,
	.fallocate = nullptr,
	.show_fdinfo = nullptr,
};
