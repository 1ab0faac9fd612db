/*
 * Direct I/O: the caller's memory to and from the server, past the page
 * cache.
 *
 * The caller's buffers are pinned in chunks of at least the read or write
 * size and wrapped in page requests that point into them: a request's
 * page index and offset come from the file position, its page base from
 * the user address. They go through the ordinary descriptors with this
 * file's completion operations. One nfs_direct_req tracks the operation:
 * headers in flight, bytes done or the first error, and for writes its own
 * commit list. A write ends through its work item: COMMIT the unstable
 * replies (state 1), rewrite everything file-sync after a verifier change
 * or a failed COMMIT (state 2), or finish (state 0).
 */
#include "internal.h"

#include <qarno/aio.h>
#include <qarno/bug.h>
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/uio.h>
#include <qarno/workqueue.h>
#include <qarno/writeback.h>

/* nfs_direct_req.flags */
constexpr int NFS_ODIRECT_DONE = 0, NFS_ODIRECT_DO_COMMIT = 1, NFS_ODIRECT_RESCHED_WRITES = 2;

// Two counters with separate jobs: io_count reaching zero ends a round of I/O, while kref keeps
// the memory. A synchronous submitter can therefore still read count and error after the
// completion has dropped its reference.
struct nfs_direct_req {
	int kref;                      /* [a] 2 at creation: the submitter's and the completion's */
	nfs_open_context *ctx;         /* reference held */
	nfs_lock_context *l_ctx;       /* reference held */
	kiocb *iocb;                   /* an asynchronous call's; null for a synchronous one */
	::inode *inode;
	int io_count;                  /* [a] the submitter's 1 while scheduling, plus one per header */
	ssize_t count;                 /* bytes completed */
	ssize_t bytes_left;            /* bytes not yet wrapped in requests */
	int error;                     /* the first, 0 none */
	completion done;               /* the synchronous waiter's */
	nfs_commit_list mds_cinfo;     /* unstable requests of a write */
	work_item work;                /* nfs_direct_write_schedule_work */
	// Holds one state value, not a mask: it is assigned and compared whole, although the table of
	// headers uses bit numbers.
	int flags;                     /* NFS_ODIRECT_* */
	nfs_writeverf verf;            /* of the first unstable reply */
};

static kmem_cache *nfs_direct_cachep;

ssize_t nfs_dreq_bytes_left(nfs_direct_req *dreq) { return dreq->bytes_left; }

static void nfs_direct_write_schedule_work(work_item *work);

// Relaxed order is enough to add a count. The drop in put_dreq is acquire-release, so whoever
// takes the last count sees the bytes and errors the other completions stored.
static void get_dreq(nfs_direct_req *dreq) { __atomic_add_fetch(&dreq->io_count, 1, __ATOMIC_RELAXED); }
static bool put_dreq(nfs_direct_req *dreq) { return __atomic_sub_fetch(&dreq->io_count, 1, __ATOMIC_ACQ_REL) == 0; }

// Zeroed memory is relied on: null ctx and l_ctx tell the release there is nothing to put, a null
// iocb means synchronous, and io_count, flags and error start at 0.
static nfs_direct_req *nfs_direct_req_alloc()
{
	nfs_direct_req *dreq = static_cast<nfs_direct_req *>(kmem_cache_alloc(nfs_direct_cachep, GFP_KERNEL | __GFP_ZERO));
	if (!dreq)
		return nullptr;
	dreq->kref = 2;
	init_completion(&dreq->done);
	INIT_LIST_HEAD(&dreq->mds_cinfo.list);
	INIT_WORK(&dreq->work, nfs_direct_write_schedule_work);
	return dreq;
}

static void nfs_direct_req_release(nfs_direct_req *dreq)
{
	if (__atomic_sub_fetch(&dreq->kref, 1, __ATOMIC_ACQ_REL))
		return;
	if (dreq->l_ctx)
		nfs_put_lock_context(dreq->l_ctx);
	if (dreq->ctx)
		put_nfs_open_context(dreq->ctx);
	kmem_cache_free(nfs_direct_cachep, dreq);
}

// Each header takes its count here and gives it back through put_dreq at the end of its
// completion, on the redo path too.
static void nfs_direct_pgio_init(nfs_pgio_header *hdr) { get_dreq(hdr->dreq); }

// The first nonzero of three values wins: the interrupted wait, the operation's error, the byte
// count. A killed waiter leaves while I/O is still running; the completion's own reference keeps
// the record alive for it.
static ssize_t nfs_direct_wait(nfs_direct_req *dreq)
{
	if (dreq->iocb)
		return -EIOCBQUEUED;
	ssize_t result = wait_for_completion_killable(&dreq->done);
	if (!result)
		result = dreq->error;
	if (!result)
		result = dreq->count;
	return result;
}

// A read gets here when io_count falls to zero, a write from the final state of its work item. The
// reference dropped at the end is the completion's, so the record may be gone on return.
static void nfs_direct_complete(nfs_direct_req *dreq)
{
	if (dreq->iocb) {
		long res = dreq->error ? dreq->error : dreq->count;
		aio_complete(dreq->iocb, res, 0);
	}
	complete_all(&dreq->done);
	nfs_direct_req_release(dreq);
}

static void nfs_direct_read_completion(nfs_pgio_header *hdr)
{
	nfs_direct_req *dreq = hdr->dreq;
	// A header marked for redo contributes neither bytes nor an error; it only gives back its
	// count.
	if (test_bit(NFS_IOHDR_REDO, &hdr->flags))
		goto out_put;
	// An error counts only when the header brought no good bytes; otherwise the good part is added
	// and the caller sees a short read.
	if (test_bit(NFS_IOHDR_ERROR, &hdr->flags) && hdr->good_bytes == 0)
		dreq->error = hdr->error;
	else
		dreq->count += hdr->good_bytes;
	{
		unsigned long bytes = 0;
		while (!list_empty(&hdr->pages)) {
			nfs_page *req = nfs_list_entry(hdr->pages.next);
			page *pg = req->wb_page;
			// The data arrived without going through the user's page tables, so the page must be
			// marked dirty before its reference goes, or its new contents could be lost. With two
			// 4096-byte requests and good_bytes 4096, the first (bytes 0) is dirtied and the
			// second (bytes 4096) is not.
			if (!PageCompound(pg) && bytes < hdr->good_bytes)
				set_page_dirty(pg);
			bytes += req->wb_bytes;
			nfs_list_remove_request(req);
			nfs_release_request(req);
		}
	}
out_put:
	// Nothing below may touch dreq: once this count is given back, another completion can finish
	// the operation and free it.
	if (put_dreq(dreq))
		nfs_direct_complete(dreq);
	hdr->release(hdr);
}

// Read requests are never locked by this path, so dropping the reference is all the cleanup they
// need; the write counterpart must unlock as well.
static void nfs_read_sync_pgio_error(list_head *head)
{
	while (!list_empty(head)) {
		nfs_page *req = nfs_list_entry(head->next);
		nfs_list_remove_request(req);
		nfs_release_request(req);
	}
}

static const nfs_pgio_completion_ops nfs_direct_read_completion_ops = {
	.error_cleanup = nfs_read_sync_pgio_error,
	.init_hdr = nfs_direct_pgio_init,
	.completion = nfs_direct_read_completion,
};

/*
 * Pins one segment in chunks and adds a request per pinned page piece;
 * the bytes started, or the error (-EFAULT) when none were.
 */
static ssize_t nfs_direct_schedule_segment(nfs_pageio_descriptor *desc, const iovec *iov, loff_t pos, bool uio,
					   bool write)
{
	nfs_direct_req *dreq = desc->pg_dreq;
	nfs_open_context *ctx = dreq->ctx;
	::inode *i = ctx->dentry->d_inode;
	unsigned long user_addr = reinterpret_cast<unsigned long>(iov->iov_base);
	size_t count = iov->iov_len;
	size_t bsize = write ? NFS_SERVER(i)->wsize : NFS_SERVER(i)->rsize;
	// A chunk is never smaller than a page, even when the mount's transfer size is.
	if (bsize < PAGE_SIZE)
		bsize = PAGE_SIZE;
	page **pagevec = nullptr;
	unsigned max_pages = 0;
	ssize_t started = 0;
	int result = 0;
	/* An empty segment pins nothing and starts nothing. */
	while (count != 0 && result >= 0) {
		unsigned pgbase = user_addr & (PAGE_SIZE - 1);
		size_t bytes = count < bsize ? count : bsize;
		// Counts the pages touched, not just the bytes. With 4096-byte pages, 8192 bytes starting
		// 512 into a page give (512 + 8192 + 4095) >> 12 = 3 pages, holding 3584, 4096 and 512
		// bytes.
		unsigned npages = (unsigned)((pgbase + bytes + PAGE_SIZE - 1) >> PAGE_SHIFT);
		if (!pagevec) {
			max_pages = npages;
			pagevec = static_cast<page **>(kmalloc(max_pages * sizeof(page *), GFP_KERNEL));
			if (!pagevec) {
				result = -ENOMEM;
				break;
			}
		}
		// The vector keeps the size of the first chunk. A later chunk that starts at a less
		// favourable offset may span one page more; it is cut here, and the bytes left over stay
		// in count for the next turn.
		if (npages > max_pages)
			npages = max_pages;
		long pinned;
		if (uio) {
			mmap_read_lock(get_current()->mm);
			// The write argument is inverted: a file read stores into the caller's pages, so they
			// must be pinned for writing, while a file write only reads them.
			pinned = get_user_pages(get_current(), get_current()->mm, user_addr, (int)npages, !write, 0,
						pagevec, nullptr);
			mmap_read_unlock(get_current()->mm);
			if (pinned < 0) {
				result = (int)pinned;
				break;
			}
		} else {
			// A kernel segment is expected to lie within one page, since get_kernel_page pins just
			// one.
			WARN_ON(npages != 1);
			pinned = get_kernel_page(user_addr, !write, pagevec);
			if (WARN_ON(pinned != 1)) {
				result = pinned < 0 ? (int)pinned : -EFAULT;
				break;
			}
		}
		// Fewer pages than asked for: the chunk shrinks to what they cover. One page pinned at
		// offset 512 gives 4096 - 512 = 3584 bytes, and the next turn tries again from the first
		// unpinned address.
		if ((unsigned)pinned < npages) {
			size_t got = (size_t)pinned << PAGE_SHIFT;
			// As pgbase is below PAGE_SIZE, this means that no page was pinned. result stays 0, so
			// the function returns the bytes started earlier or, without any, -EFAULT.
			if (got <= pgbase) {
				for (long k = 0; k < pinned; k++)
					put_page(pagevec[k]);
				break;
			}
			bytes = got - pgbase;
			npages = (unsigned)pinned;
		}
		for (unsigned k = 0; k < npages; k++) {
			// Only the first piece can start inside a page; pgbase is zeroed after it, so later
			// pieces run from the page start to the page end or to the end of the chunk.
			unsigned req_len = bytes < PAGE_SIZE - pgbase ? (unsigned)bytes : PAGE_SIZE - pgbase;
			nfs_page *req = nfs_create_request(ctx, i, pagevec[k], pgbase, req_len);
			if (IS_ERR(req)) {
				result = (int)PTR_ERR(req);
				break;
			}
			// Index and offset describe the place in the file, while pgbase describes the place in
			// memory, and the two need not agree: file position 4196 gives index 1 and offset 100,
			// even if the user's data begins 512 into its page.
			req->wb_index = (u32)(pos >> PAGE_SHIFT);
			req->wb_offset = (unsigned)(pos & (PAGE_SIZE - 1));
			// Write requests travel locked until a completion or an error cleanup unlocks them, so
			// the refusal path below has to undo the lock too.
			if (write)
				nfs_lock_request(req);
			if (!nfs_pageio_add_request(desc, req)) {
				result = desc->pg_error;
				if (write)
					nfs_unlock_request(req);
				nfs_release_request(req);
				break;
			}
			// These move together only after the descriptor has accepted the request, so on a
			// failure started and bytes_left cover exactly the accepted pieces.
			pgbase = 0;
			bytes -= req_len;
			started += req_len;
			user_addr += req_len;
			pos += req_len;
			count -= req_len;
			dreq->bytes_left -= req_len;
		}
		// All pins of the chunk go, including those for pages that got no request after a failure.
		// From here on the accepted pages are held only through their requests.
		for (unsigned k = 0; k < (unsigned)pinned; k++)
			put_page(pagevec[k]);
	}
	kfree(pagevec);
	// An error after some progress is not reported here; the short count makes the callers stop at
	// this segment.
	if (started)
		return started;
	return result < 0 ? (ssize_t)result : -EFAULT;
}

static ssize_t nfs_direct_read_schedule_iovec(nfs_direct_req *dreq, const iovec *iov, unsigned long nr_segs,
					      loff_t pos, bool uio)
{
	nfs_pageio_descriptor desc;
	ssize_t result = -EINVAL;
	size_t requested_bytes = 0;
	NFS_PROTO(dreq->inode)->read_pageio_init(&desc, dreq->inode, &nfs_direct_read_completion_ops);
	// The submitter's count keeps io_count above zero while early headers complete, so the
	// operation cannot end before the last segment is scheduled.
	get_dreq(dreq);
	// Must be set before the first segment, which finds the operation through the descriptor.
	desc.pg_dreq = dreq;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		result = nfs_direct_schedule_segment(&desc, &iov[seg], pos, uio, false);
		if (result < 0)
			break;
		requested_bytes += result;
		// A partly started segment ends the scheduling, since going on with the next one would
		// leave a hole in the transferred range.
		if ((size_t)result < iov[seg].iov_len)
			break;
		pos += iov[seg].iov_len;
	}
	// Sends what the descriptor still gathers; it has to come before the submitter's count is
	// given back.
	nfs_pageio_complete(&desc);
	// With nothing started no header will ever complete, so the completion's reference is dropped
	// here. The caller still drops its own.
	if (requested_bytes == 0) {
		nfs_direct_req_release(dreq);
		return result < 0 ? result : -EIO;
	}
	if (put_dreq(dreq))
		nfs_direct_complete(dreq);
	return 0;
}

static size_t iov_total(const iovec *iov, unsigned long nr_segs)
{
	size_t count = 0;
	for (unsigned long seg = 0; seg < nr_segs; seg++)
		count += iov[seg].iov_len;
	return count;
}

// Returns null with *err set on failure. On success the caller owns one reference and the future
// completion the other.
static nfs_direct_req *nfs_direct_start(kiocb *iocb, ::inode *i, size_t count, ssize_t *err)
{
	nfs_direct_req *dreq = nfs_direct_req_alloc();
	if (!dreq) {
		*err = -ENOMEM;
		return nullptr;
	}
	dreq->inode = i;
	dreq->bytes_left = (ssize_t)count;
	dreq->ctx = get_nfs_open_context(nfs_file_open_context(iocb->ki_filp));
	dreq->l_ctx = nfs_get_lock_context(dreq->ctx);
	if (IS_ERR(dreq->l_ctx)) {
		*err = PTR_ERR(dreq->l_ctx);
		// Cleared so that the release does not put an error pointer. Both references are then
		// dropped, because neither a submitter nor a completion will follow.
		dreq->l_ctx = nullptr;
		nfs_direct_req_release(dreq);
		nfs_direct_req_release(dreq);
		return nullptr;
	}
	if (!is_sync_kiocb(iocb))
		dreq->iocb = iocb;
	return dreq;
}

static ssize_t nfs_direct_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos, bool uio)
{
	::file *filp = iocb->ki_filp;
	address_space *mapping = filp->f_mapping;
	size_t count = iov_total(iov, nr_segs);
	nfs_add_stats(mapping->host, NFSIOS_DIRECTREADBYTES, (long)count);
	if (!count)
		return 0;
	// The read bypasses the page cache, so dirty cached data must reach the server first or the
	// caller would get older bytes.
	ssize_t result = nfs_sync_mapping(mapping);
	if (result)
		return result;
	nfs_direct_req *dreq = nfs_direct_start(iocb, mapping->host, count, &result);
	if (!dreq)
		return result;
	NFS_I(mapping->host)->read_io += count;
	result = nfs_direct_read_schedule_iovec(dreq, iov, nr_segs, pos, uio);
	if (!result)
		result = nfs_direct_wait(dreq);
	nfs_direct_req_release(dreq);
	// Moves the position for synchronous calls only: an asynchronous one has -EIOCBQUEUED here,
	// which is negative.
	if (result > 0)
		iocb->ki_pos = pos + result;
	return result;
}

ssize_t nfs_file_direct_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	return nfs_direct_read(iocb, iov, nr_segs, pos, true);
}

/* ---- writes ---- */

static void nfs_direct_commit_complete(nfs_commit_data *data);
static void nfs_direct_error_cleanup(nfs_inode *) {}

static const nfs_commit_completion_ops nfs_direct_commit_completion_ops = {
	.error_cleanup = nfs_direct_error_cleanup,
	.completion = nfs_direct_commit_complete,
};

// Directs the commit code to the operation's own list instead of the inode's. The result points
// into dreq, so it must not outlive it.
void nfs_init_cinfo_from_dreq(nfs_commit_info *cinfo, nfs_direct_req *dreq)
{
	cinfo->lock = dreq;
	cinfo->mds = &dreq->mds_cinfo;
	cinfo->ds = nullptr;
	cinfo->dreq = dreq;
	cinfo->completion_ops = &nfs_direct_commit_completion_ops;
}

// A changed verifier tells that the server may have restarted and lost unstable data, so a COMMIT
// can no longer vouch for the earlier replies.
static bool nfs_direct_verf_differs(const nfs_writeverf *a, const nfs_writeverf *b)
{
	return memcmp(a->verifier, b->verifier, sizeof(a->verifier)) != 0 || a->committed != b->committed;
}

static void nfs_direct_write_completion(nfs_pgio_header *hdr)
{
	nfs_direct_req *dreq = hdr->dreq;
	nfs_commit_info cinfo;
	nfs_init_cinfo_from_dreq(&cinfo, dreq);
	if (test_bit(NFS_IOHDR_REDO, &hdr->flags))
		goto out_put;
	{
		bool bit = false;
		// Unlike a read, a write keeps an error even if part of the header succeeded. Resetting
		// the state makes the work item finish, and later headers no longer add bytes because
		// error is set.
		if (test_bit(NFS_IOHDR_ERROR, &hdr->flags)) {
			dreq->flags = 0;
			dreq->error = hdr->error;
		}
		if (dreq->error == 0) {
			dreq->count += hdr->good_bytes;
			if (test_bit(NFS_IOHDR_NEED_RESCHED, &hdr->flags)) {
				dreq->flags = NFS_ODIRECT_RESCHED_WRITES;
				bit = true;
			} else if (test_bit(NFS_IOHDR_NEED_COMMIT, &hdr->flags)) {
				// The first unstable reply stores its verifier and asks for a COMMIT; a later
				// reply that differs turns this into a rewrite, which later replies cannot turn
				// back. Verifiers A, A, B move flags through 1, 1, 2, and the requests of all
				// three are listed and rewritten. A reply needing neither step is already stable,
				// so its requests are just released.
				if (dreq->flags == NFS_ODIRECT_RESCHED_WRITES) {
					bit = true;
				} else if (dreq->flags == 0) {
					dreq->verf = *hdr->verf;
					dreq->flags = NFS_ODIRECT_DO_COMMIT;
					bit = true;
				} else if (dreq->flags == NFS_ODIRECT_DO_COMMIT) {
					if (nfs_direct_verf_differs(&dreq->verf, hdr->verf))
						dreq->flags = NFS_ODIRECT_RESCHED_WRITES;
					bit = true;
				}
			}
		}
		while (!list_empty(&hdr->pages)) {
			nfs_page *req = nfs_list_entry(hdr->pages.next);
			nfs_list_remove_request(req);
			if (bit) {
				// The commit list needs a reference of its own, as the unlock-and-release below
				// drops the one the request came with.
				__atomic_add_fetch(&req->wb_kref, 1, __ATOMIC_RELAXED);
				nfs_mark_request_commit(req, hdr->lseg, &cinfo);
			}
			nfs_unlock_and_release_request(req);
		}
	}
out_put:
	// The last header does not complete the write itself: the work item decides between COMMIT,
	// rewrite and finish, and the first two send more RPCs.
	if (put_dreq(dreq))
		schedule_work(&dreq->work);
	hdr->release(hdr);
}

static void nfs_write_sync_pgio_error(list_head *head)
{
	while (!list_empty(head)) {
		nfs_page *req = nfs_list_entry(head->next);
		nfs_list_remove_request(req);
		nfs_unlock_and_release_request(req);
	}
}

static const nfs_pgio_completion_ops nfs_direct_write_completion_ops = {
	.error_cleanup = nfs_write_sync_pgio_error,
	.init_hdr = nfs_direct_pgio_init,
	.completion = nfs_direct_write_completion,
};

static void nfs_direct_write_reschedule(nfs_direct_req *dreq)
{
	nfs_commit_info cinfo;
	nfs_init_cinfo_from_dreq(&cinfo, dreq);
	LIST_HEAD(reqs);
	LIST_HEAD(failed);
	nfs_scan_commit(dreq->inode, &reqs, &cinfo);
	/*
	 * Only the rewritten bytes are counted again; bytes a file-sync reply
	 * already made stable stay counted, or the caller would see a short
	 * write of data that all reached the server.
	 */
	nfs_page *req, *tmp;
	// Example: of 12288 bytes counted, 4096 were file-sync and 8192 are listed. The count falls to
	// 4096, and the rewrite's completions add the 8192 again.
	list_for_each_entry(req, &reqs, wb_list)
		dreq->count -= req->wb_bytes;
	if (dreq->count < 0)
		dreq->count = 0;
	// io_count had dropped to zero before this round, so the rewrite holds its own count while
	// scheduling, as the first submission did.
	get_dreq(dreq);
	nfs_pageio_descriptor desc;
	// Stable writes need no COMMIT afterwards, so a rewrite normally ends in state 0.
	NFS_PROTO(dreq->inode)->write_pageio_init(&desc, dreq->inode, FLUSH_STABLE, &nfs_direct_write_completion_ops);
	desc.pg_dreq = dreq;
	// The safe iterator is needed because an accepted request moves from this list to the
	// descriptor.
	list_for_each_entry_safe(req, tmp, &reqs, wb_list) {
		if (!nfs_pageio_add_request(&desc, req)) {
			nfs_list_remove_request(req);
			nfs_list_add_request(req, &failed);
			// State 0 with an error set makes the work item finish the write and report -EIO.
			dreq->flags = 0;
			dreq->error = -EIO;
		}
		// A scanned request carries two references, the commit list's and the scan's. One goes
		// here; the other goes with the unlock, in the write completion or in the loop over
		// failed.
		nfs_release_request(req);
	}
	nfs_pageio_complete(&desc);
	while (!list_empty(&failed)) {
		req = nfs_list_entry(failed.next);
		nfs_list_remove_request(req);
		nfs_unlock_and_release_request(req);
	}
	if (put_dreq(dreq))
		schedule_work(&dreq->work);
}

static void nfs_direct_commit_complete(nfs_commit_data *data)
{
	nfs_direct_req *dreq = data->dreq;
	nfs_commit_info cinfo;
	nfs_init_cinfo_from_dreq(&cinfo, dreq);
	int status = data->task.tk_status;
	// The COMMIT must return the verifier saved from the first unstable reply; otherwise its
	// requests go back on the list for rewriting. The state remains set, so requests of COMMITs
	// that complete later are rewritten as well.
	if (status < 0 || nfs_direct_verf_differs(&dreq->verf, &data->verf))
		dreq->flags = NFS_ODIRECT_RESCHED_WRITES;
	while (!list_empty(&data->pages)) {
		nfs_page *req = nfs_list_entry(data->pages.next);
		nfs_list_remove_request(req);
		if (dreq->flags == NFS_ODIRECT_RESCHED_WRITES) {
			// Back on the list, the request keeps the list's reference; only the scan's goes with
			// the unlock below.
			nfs_mark_request_commit(req, nullptr, &cinfo);
		} else {
			/* the commit list's reference */
			nfs_release_request(req);
		}
		nfs_unlock_and_release_request(req);
	}
	// While COMMITs are out this counter plays the part of io_count: the last one to finish runs
	// the work item, which completes the write or starts the rewrite.
	if (__atomic_sub_fetch(&cinfo.mds->rpcs_out, 1, __ATOMIC_ACQ_REL) == 0)
		schedule_work(&dreq->work);
}

static void nfs_direct_commit_schedule(nfs_direct_req *dreq)
{
	nfs_commit_info cinfo;
	nfs_init_cinfo_from_dreq(&cinfo, dreq);
	LIST_HEAD(mds_list);
	nfs_scan_commit(dreq->inode, &mds_list, &cinfo);
	// If the COMMITs cannot be issued, the data is rewritten file-sync instead of failing the
	// write.
	if (nfs_generic_commit_list(dreq->inode, &mds_list, 0, &cinfo) < 0)
		nfs_direct_write_reschedule(dreq);
}

/*
 * A WRITE error after an unstable reply ends the write with that reply's
 * requests still listed for a COMMIT that will not come: they go now.
 */
static void nfs_direct_release_commit_list(nfs_direct_req *dreq)
{
	nfs_commit_info cinfo;
	nfs_init_cinfo_from_dreq(&cinfo, dreq);
	LIST_HEAD(reqs);
	nfs_scan_commit(dreq->inode, &reqs, &cinfo);
	while (!list_empty(&reqs)) {
		nfs_page *req = nfs_list_entry(reqs.next);
		nfs_list_remove_request(req);
		nfs_release_request(req); /* the scan's reference */
		nfs_unlock_and_release_request(req);
	}
}

// Cached pages are invalidated before anyone is told of the end, so that a caller reading through
// the cache afterwards does not find the old contents. The completion comes last because it may
// free dreq.
static void nfs_direct_write_complete(nfs_direct_req *dreq, ::inode *i)
{
	nfs_direct_release_commit_list(dreq);
	nfs_zap_mapping(i, i->i_mapping);
	inode_dio_done(i);
	nfs_direct_complete(dreq);
}

static void nfs_direct_write_schedule_work(work_item *work)
{
	nfs_direct_req *dreq = container_of(work, nfs_direct_req, work);
	int flags = dreq->flags;
	// Taken and cleared before the step starts: completions of the step's RPCs set the state for
	// the next run and may do so before the call below returns.
	dreq->flags = 0;
	switch (flags) {
	case NFS_ODIRECT_DO_COMMIT:
		nfs_direct_commit_schedule(dreq);
		break;
	case NFS_ODIRECT_RESCHED_WRITES:
		nfs_direct_write_reschedule(dreq);
		break;
	default:
		nfs_direct_write_complete(dreq, dreq->inode);
	}
}

/* count: the bytes the write checks allow, which may end within any segment. */
static ssize_t nfs_direct_write_schedule_iovec(nfs_direct_req *dreq, const iovec *iov, unsigned long nr_segs,
					       loff_t pos, size_t count, bool uio)
{
	nfs_pageio_descriptor desc;
	::inode *i = dreq->inode;
	ssize_t result = 0;
	size_t requested_bytes = 0;
	NFS_PROTO(i)->write_pageio_init(&desc, i, FLUSH_COND_STABLE, &nfs_direct_write_completion_ops);
	desc.pg_dreq = dreq;
	get_dreq(dreq);
	// Balanced by inode_dio_done, either in nfs_direct_write_complete or below when nothing was
	// started.
	__atomic_add_fetch(&i->i_dio_count, 1, __ATOMIC_RELAXED);
	NFS_I(i)->write_io += count;
	for (unsigned long seg = 0; seg < nr_segs && requested_bytes < count; seg++) {
		size_t left = count - requested_bytes;
		// Cuts the segment at the allowed count: with count 5000 and two segments of 4096, the
		// second is cut to 904 bytes.
		iovec cut = { iov[seg].iov_base, iov[seg].iov_len < left ? iov[seg].iov_len : left };
		result = nfs_direct_schedule_segment(&desc, &cut, pos, uio, true);
		if (result < 0)
			break;
		requested_bytes += result;
		if ((size_t)result < cut.iov_len)
			break;
		pos += cut.iov_len;
	}
	nfs_pageio_complete(&desc);
	// No completion will come, so both the inode's direct I/O count and the completion's reference
	// are undone here.
	if (requested_bytes == 0) {
		inode_dio_done(i);
		nfs_direct_req_release(dreq);
		return result < 0 ? result : -EIO;
	}
	// Even if every header has already completed, the write still ends through the work item,
	// which may have to COMMIT first.
	if (put_dreq(dreq))
		schedule_work(&dreq->work);
	return 0;
}

static ssize_t nfs_direct_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos, bool uio)
{
	::file *filp = iocb->ki_filp;
	address_space *mapping = filp->f_mapping;
	::inode *i = mapping->host;
	size_t count = iov_total(iov, nr_segs);
	nfs_add_stats(i, NFSIOS_DIRECTWRITTENBYTES, (long)count);
	ssize_t result = generic_write_checks(filp, &pos, &count, 0);
	if (result)
		return result;
	// bytes_left and the result are signed, so a count that would turn negative is refused.
	if ((ssize_t)count < 0)
		return -EINVAL;
	if (!count)
		return 0;
	// Dirty cached pages go out first; written back later, they could overwrite the data sent
	// directly.
	result = nfs_sync_mapping(mapping);
	if (result)
		return result;
	nfs_direct_req *dreq = nfs_direct_start(iocb, i, count, &result);
	if (!dreq)
		return result;
	/* the checks may have moved the position (O_APPEND) or shortened the count */
	result = nfs_direct_write_schedule_iovec(dreq, iov, nr_segs, pos, count, uio);
	if (!result)
		result = nfs_direct_wait(dreq);
	nfs_direct_req_release(dreq);
	if (result > 0) {
		pos += result;
		iocb->ki_pos = pos;
		// The cached size only grows here; a write inside the file leaves it alone.
		if (pos > i_size_read(i))
			i_size_write(i, pos);
	}
	return result;
}

ssize_t nfs_file_direct_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	return nfs_direct_write(iocb, iov, nr_segs, pos, true);
}

constexpr int KERNEL_WRITE_BIT = 0x40000000;

ssize_t nfs_direct_IO(int rw, kiocb *iocb, const iovec *iov, loff_t pos, unsigned long nr_segs)
{
	// Only the plain values 0 and 1 mean user memory. With the extra bit set the segments are
	// kernel addresses: 0x40000000 is a kernel read, 0x40000001 a kernel write.
	bool uio = rw == 0 || rw == 1;
	if ((rw & ~KERNEL_WRITE_BIT) == 0)
		return nfs_direct_read(iocb, iov, nr_segs, pos, uio);
	return nfs_direct_write(iocb, iov, nr_segs, pos, uio);
}

int nfs_init_directcache()
{
	nfs_direct_cachep = kmem_cache_create("nfs_direct_cache", sizeof(nfs_direct_req), 0,
					      SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, nullptr);
	return nfs_direct_cachep ? 0 : -ENOMEM;
}

// Every nfs_direct_req must have been released by now, since a slab cache may only be destroyed
// when it is empty.
void nfs_destroy_directcache() { kmem_cache_destroy(nfs_direct_cachep); }
