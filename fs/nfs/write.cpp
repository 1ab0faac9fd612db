/*
 * Writes: dirty page-cache data back to the server.
 *
 * A written page carries one request (its private data) holding the dirty
 * byte range. Write-back locks the request, puts the page under
 * write-back and hands the request to a write descriptor, which sends
 * runs of them as WRITE calls of at most the write size. A run goes out
 * file-sync only when it is one call, nothing followed it and the commit
 * list is empty; everything else is unstable and waits on the commit list
 * for COMMIT. After the batch each request is finished (stable), listed
 * for commit, made dirty again (two replies of a batch disagreed on the
 * verifier), or failed with the error kept in its open context.
 *
 * The server's count is outside input: a count above the request is
 * treated as the request (the decoder refuses it), zero is an error, a
 * short stable write continues after the bytes written, a short unstable
 * one is resent whole as file-sync.
 */
#include "internal.h"
#include "pageio_records.h"

#include <qarno/backing-dev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mempool.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmstat.h>
#include <qarno/wait.h>
#include <qarno/writeback.h>
#include <net/sunrpc/clnt.h>

// Turns page writes into requests and requests into WRITE calls. nfs_updatepage widens or creates
// the page's request; nfs_writepage, nfs_writepages and nfs_wb_page later lock it and feed it to a
// descriptor, whose pg_doio builds a header with one or more calls. Replies pass through
// nfs_writeback_done and nfs_writeback_release_common, which gather the outcome in the header, and
// nfs_write_completion then settles the requests one by one. Headers come from a pool made by
// nfs_init_writepagecache, which therefore has to succeed before the first write-back.
constexpr unsigned MIN_POOL_WRITE = 32, MIN_POOL_COMMIT = 4;

static kmem_cache *nfs_wdata_cachep;
static mempool_t *nfs_wdata_mempool;
static kmem_cache *nfs_cdata_cachep;
static mempool_t *nfs_commit_mempool;

// In kilobytes. The thresholds are worked out from it at each use, so a new value written through
// the sysctl counts from the next page that starts or ends write-back.
int nfs_congestion_kb;

// GFP_NOIO because the allocation may happen while pages are being cleaned to free memory, and
// must not start more I/O and wait for it. Pool elements are reused, so old contents are cleared
// before the list head is set up.
nfs_commit_data *nfs_commitdata_alloc()
{
	nfs_commit_data *p = static_cast<nfs_commit_data *>(mempool_alloc(nfs_commit_mempool, GFP_NOIO));
	if (p) {
		memset(p, 0, sizeof(*p));
		INIT_LIST_HEAD(&p->pages);
	}
	return p;
}

void nfs_commit_free(nfs_commit_data *data) { mempool_free(data, nfs_commit_mempool); }

// The header's verf points into the same allocation, so it lives exactly as long as the header. As
// in nfs_commitdata_alloc, the memory is cleared first, which is why the list heads and this
// pointer are set afterwards.
nfs_write_header *nfs_writehdr_alloc()
{
	nfs_write_header *p = static_cast<nfs_write_header *>(mempool_alloc(nfs_wdata_mempool, GFP_NOIO));
	if (p) {
		memset(p, 0, sizeof(*p));
		INIT_LIST_HEAD(&p->header.pages);
		INIT_LIST_HEAD(&p->header.rpc_list);
		p->header.verf = &p->verf;
	}
	return p;
}

void nfs_writehdr_free(nfs_pgio_header *hdr)
{
	// The pool handed out the enclosing nfs_write_header, so that address, not the embedded
	// header's, has to go back.
	mempool_free(container_of(hdr, nfs_write_header, header), nfs_wdata_mempool);
}

static nfs_write_data *nfs_writedata_alloc(nfs_pgio_header *hdr, unsigned pagecount)
{
	return nfs_pgio_data_alloc<nfs_write_header, nfs_write_data>(hdr, pagecount);
}

void nfs_writedata_release(nfs_write_data *wdata) { nfs_pgio_data_release<nfs_write_header>(wdata); }

/* With the inode's lock: the page's request with a reference, or null. */
static nfs_page *nfs_page_find_request_locked(nfs_inode *nfsi, page *pg)
{
	nfs_page *req = nullptr;
	if (test_page_bit(pg, PG_private)) {
		req = reinterpret_cast<nfs_page *>(pg->private_);
	} else if (PageSwapCache(pg)) {
		// A swap-cache page does not carry its request in private_ (nfs_inode_add_request leaves
		// it out), so the commit list is searched one by one. A request of such a page that is not
		// on that list is not found.
		nfs_page *freq;
		list_for_each_entry(freq, &nfsi->commit_info.list, wb_list) {
			if (freq->wb_page == pg) {
				req = freq;
				break;
			}
		}
	}
	if (req)
		__atomic_add_fetch(&req->wb_kref, 1, __ATOMIC_RELAXED);
	return req;
}

static nfs_page *nfs_page_find_request(page *pg)
{
	return nfs_page_find_request_locked(NFS_I(pg->mapping->host), pg);
}

// Kilobytes to pages: with 4 KiB pages the shift is 2, so 262144 KB gives 65536 pages.
static unsigned long congestion_on_thresh() { return (unsigned long)nfs_congestion_kb >> (PAGE_SHIFT - 10); }
// Lies below the on threshold so that the congested state does not flip with each page. With
// 262144 KB and 4 KiB pages it is 65536 - 16384 = 49152 pages.
static unsigned long congestion_off_thresh()
{
	return congestion_on_thresh() - ((unsigned long)nfs_congestion_kb >> 4);
}

// Counts the page against its server, not its file, and marks the backing device congested once
// the count passes the threshold. A page already under write-back is not counted twice;
// nfs_end_page_writeback takes the count back.
static int nfs_set_page_writeback(page *pg)
{
	int ret = test_set_page_writeback(pg);
	WARN_ON_ONCE(ret != 0);
	if (!ret) {
		nfs_server *nfss = NFS_SERVER(pg->mapping->host);
		if ((unsigned long)__atomic_add_fetch(&nfss->writeback, 1, __ATOMIC_RELAXED) > congestion_on_thresh())
			set_bdi_congested(&nfss->backing_dev_info, BLK_RW_ASYNC);
	}
	return ret;
}

static void nfs_end_page_writeback(page *pg)
{
	nfs_server *nfss = NFS_SERVER(pg->mapping->host);
	end_page_writeback(pg);
	if ((unsigned long)__atomic_sub_fetch(&nfss->writeback, 1, __ATOMIC_RELAXED) < congestion_off_thresh())
		clear_bdi_congested(&nfss->backing_dev_info, BLK_RW_ASYNC);
}

void nfs_mark_request_dirty(nfs_page *req) { __set_page_dirty_nobuffers(req->wb_page); }

// Gives up on sending for now and uses up the caller's lock and reference. The page is dirtied
// before the request is unlocked and write-back ends, so whoever was waiting for either finds it
// dirty again. The request stays attached to the page for the next attempt.
static void nfs_redirty_request(nfs_page *req)
{
	page *pg = req->wb_page;
	nfs_mark_request_dirty(req);
	nfs_unlock_request(req);
	nfs_end_page_writeback(pg);
	nfs_release_request(req);
}

// Attaches a new request to its page and leaves it locked for the caller. The extra reference
// belongs to the page and is dropped by nfs_inode_remove_request.
static void nfs_inode_add_request(inode *i, nfs_page *req)
{
	nfs_inode *nfsi = NFS_I(i);
	nfs_lock_request(req);
	// Under a write delegation the client itself advances the change count, once as the inode goes
	// from no requests to its first.
	if (nfsi->npages == 0 && NFS_PROTO(i)->have_delegation && NFS_PROTO(i)->have_delegation(i, FMODE_NFS_WRITE))
		i->i_version++;
	if (!PageSwapCache(req->wb_page)) {
		set_bit(PG_MAPPED, &req->wb_flags);
		set_page_bit(req->wb_page, PG_private);
		req->wb_page->private_ = reinterpret_cast<unsigned long>(req);
	}
	nfsi->npages++;
	__atomic_add_fetch(&req->wb_kref, 1, __ATOMIC_RELAXED);
}

// Undoes nfs_inode_add_request and drops the page's reference only. A caller that goes on using
// the request, to unlock it for instance, needs a reference of its own.
void nfs_inode_remove_request(nfs_page *req)
{
	inode *i = req->wb_context->dentry->d_inode;
	nfs_inode *nfsi = NFS_I(i);
	if (!PageSwapCache(req->wb_page)) {
		req->wb_page->private_ = 0;
		clear_page_bit(req->wb_page, PG_private);
		clear_bit(PG_MAPPED, &req->wb_flags);
	}
	nfsi->npages--;
	nfs_release_request(req);
}

/* Grows the file when the write ends past its size. */
static void nfs_grow_file(page *pg, unsigned offset, unsigned count)
{
	inode *i = pg->mapping->host;
	loff_t i_size = i_size_read(i);
	// For an empty file i_size - 1 is negative and becomes a huge index, hence the i_size > 0 test
	// below: without it page 0 would seem to lie inside the file and the size would never grow.
	// With size 5000 and 4 KiB pages the index is 1, so a write to page 0 returns early.
	pgoff_t end_index = (pgoff_t)((i_size - 1) >> PAGE_SHIFT);
	if (i_size > 0 && page_index(pg) < end_index)
		return;
	loff_t end = ((loff_t)page_index(pg) << PAGE_SHIFT) + offset + count;
	if (i_size >= end)
		return;
	i_size_write(i, end);
	nfs_inc_stats(i, NFSIOS_EXTENDWRITE);
}

// Marks the page up to date only when the dirty range starts at 0 and covers the page's whole
// valid length, as then no byte of it still has to come from the server. It must run after
// nfs_grow_file, because nfs_page_length depends on the file size.
static void nfs_mark_uptodate(page *pg, unsigned base, unsigned count)
{
	if (PageUptodate(pg))
		return;
	if (base != 0)
		return;
	if (count != nfs_page_length(pg))
		return;
	set_page_bit(pg, PG_uptodate);
}

/* Widens the page's request over [offset, offset + bytes) when the ranges touch; null: make a new one. */
static nfs_page *nfs_try_to_update_request(inode *i, page *pg, unsigned offset, unsigned bytes)
{
	if (!test_page_bit(pg, PG_private))
		return nullptr;
	unsigned end = offset + bytes;
	for (;;) {
		nfs_page *req = nfs_page_find_request_locked(NFS_I(i), pg);
		if (!req)
			return nullptr;
		unsigned rqend = req->wb_offset + req->wb_bytes;
		// Ranges that just meet still merge: a request for [100, 300) and a write of [300, 400)
		// become [100, 400). A write from 301 would leave a gap that one range cannot describe, so
		// the old data is written out first and null then asks for a new request.
		if (offset > rqend || end < req->wb_offset) {
			nfs_release_request(req);
			int error = nfs_wb_page(i, pg);
			return error ? static_cast<nfs_page *>(ERR_PTR(error)) : nullptr;
		}
		if (nfs_lock_request(req)) {
			if (offset < req->wb_offset) {
				req->wb_offset = offset;
				req->wb_pgbase = offset;
			}
			// rqend was taken before wb_offset moved, so the old end is kept. For [100, 300) and a
			// write of [50, 120) the offset becomes 50 and the length 300 - 50 = 250.
			req->wb_bytes = (end > rqend ? end : rqend) - req->wb_offset;
			// The bytes have changed since they were last sent, so a COMMIT of the earlier WRITE
			// would no longer cover them.
			nfs_clear_request_commit(req);
			return req;
		}
		// Another holder has the request locked. After the wait it may be gone or have a different
		// range, so the lookup starts again.
		nfs_wait_on_request(req);
		nfs_release_request(req);
	}
}

// Returns the page's request locked and with a reference, whether widened or new, or an error
// pointer. nfs_writepage_setup gives back both.
static nfs_page *nfs_setup_write_request(nfs_open_context *ctx, page *pg, unsigned offset, unsigned bytes)
{
	inode *i = pg->mapping->host;
	nfs_page *req = nfs_try_to_update_request(i, pg, offset, bytes);
	if (req)
		return req;
	req = nfs_create_request(ctx, i, pg, offset, bytes);
	if (IS_ERR(req))
		return req;
	nfs_inode_add_request(i, req);
	return req;
}

static int nfs_writepage_setup(nfs_open_context *ctx, page *pg, unsigned offset, unsigned count)
{
	nfs_page *req = nfs_setup_write_request(ctx, pg, offset, count);
	if (IS_ERR(req))
		return (int)PTR_ERR(req);
	nfs_grow_file(pg, offset, count);
	nfs_mark_uptodate(pg, req->wb_pgbase, req->wb_bytes);
	nfs_mark_request_dirty(req);
	nfs_unlock_and_release_request(req);
	return 0;
}

// Writes the page out first when its pending request belongs to another open context or lock
// owner, since one request carries a single context. It then looks again, and returns 0 once there
// is no request or the one found matches.
int nfs_flush_incompatible(::file *filp, page *pg)
{
	nfs_open_context *ctx = nfs_file_open_context(filp);
	for (;;) {
		nfs_page *req = nfs_page_find_request(pg);
		if (!req)
			return 0;
		nfs_lock_context *l_ctx = req->wb_lock_context;
		bool do_flush = req->wb_page != pg || req->wb_context != ctx;
		// The lock owner is the pair of file table and thread group; a difference in either one
		// forces the flush.
		if (l_ctx)
			do_flush |= l_ctx->lockowner != get_current()->files || l_ctx->pid != get_current()->tgid;
		nfs_release_request(req);
		if (!do_flush)
			return 0;
		int status = nfs_wb_page(pg->mapping->host, pg);
		if (status)
			return status;
	}
}

/* The page's cached data may be trusted beyond the bytes just written. */
static bool nfs_write_pageuptodate(page *pg, inode *i)
{
	nfs_inode *nfsi = NFS_I(i);
	// With a read delegation the up-to-date flag is enough unless a forced revalidation is
	// pending. Without one, a cache marked invalid or due for revalidation rules the page out even
	// if the flag is set.
	if (NFS_PROTO(i)->have_delegation && NFS_PROTO(i)->have_delegation(i, FMODE_NFS_READ) &&
	    !(nfsi->cache_validity & NFS_INO_REVAL_FORCED))
		return PageUptodate(pg);
	if (nfsi->cache_validity & (NFS_INO_INVALID_DATA | NFS_INO_REVAL_PAGECACHE))
		return false;
	return PageUptodate(pg);
}

int nfs_updatepage(::file *filp, page *pg, unsigned offset, unsigned count)
{
	nfs_open_context *ctx = nfs_file_open_context(filp);
	inode *i = pg->mapping->host;
	nfs_inc_stats(i, NFSIOS_VFSUPDATEPAGE);
	// Widens the write to the whole valid page, so that scattered small writes fall into one
	// request instead of forcing a flush at each gap. Bytes 100 to 149 of a page with 4096 valid
	// bytes become offset 0, count 4096; with only 120 valid bytes the count is 150. File locks
	// and O_DSYNC keep the exact range, as bytes outside it may belong to others or cost extra
	// synchronous I/O.
	if (nfs_write_pageuptodate(pg, i) && i->i_flock == nullptr && !(filp->f_flags & O_DSYNC)) {
		unsigned len = nfs_page_length(pg);
		count = offset + count > len ? offset + count : len;
		offset = 0;
	}
	int status = nfs_writepage_setup(ctx, pg, offset, count);
	if (status < 0)
		nfs_zap_mapping(i, pg->mapping);
	else
		__set_page_dirty_nobuffers(pg);
	return status;
}

// Locks the page's request and passes it to the descriptor. The reference from the lookup travels
// with it and is dropped by nfs_write_completion, or by nfs_redirty_request on failure. A page
// without a request has nothing to send and gives 0.
static int nfs_page_async_flush(nfs_pageio_descriptor *pgio, page *pg, bool nonblock)
{
	nfs_page *req;
	for (;;) {
		req = nfs_page_find_request(pg);
		if (!req)
			return 0;
		if (nfs_lock_request(req))
			break;
		// A background pass does not sleep on a busy request; nfs_do_writepage turns this -EAGAIN
		// into a redirtied page and success.
		if (nonblock) {
			nfs_release_request(req);
			return -EAGAIN;
		}
		nfs_wait_on_request(req);
		nfs_release_request(req);
	}
	nfs_set_page_writeback(pg);
	WARN_ON_ONCE(test_bit(PG_CLEAN, &req->wb_flags));
	if (!nfs_pageio_add_request(pgio, req)) {
		nfs_redirty_request(req);
		return pgio->pg_error;
	}
	return 0;
}

static int nfs_do_writepage(page *pg, writeback_control *wbc, nfs_pageio_descriptor *pgio)
{
	inode *i = pg->mapping->host;
	nfs_inc_stats(i, NFSIOS_VFSWRITEPAGE);
	nfs_add_stats(i, NFSIOS_WRITEPAGES, 1);
	nfs_pageio_cond_complete(pgio, (u32)page_index(pg));
	int ret = nfs_page_async_flush(pgio, pg, wbc->sync_mode == WB_SYNC_NONE);
	if (ret == -EAGAIN) {
		redirty_page_for_writepage(wbc, pg);
		ret = 0;
	}
	return ret;
}

// Reclaim asks for stable writes because an unstable one keeps its page tied to a request until
// COMMIT. The other cases are stable only if the conditions in the flush functions hold.
static int wb_priority(const writeback_control *wbc)
{
	if (wbc->for_reclaim)
		return FLUSH_HIGHPRI | FLUSH_STABLE;
	if (wbc->periodic || wbc->background)
		return FLUSH_LOWPRI | FLUSH_COND_STABLE;
	return FLUSH_COND_STABLE;
}

static int nfs_writepage_locked(page *pg, writeback_control *wbc)
{
	inode *i = pg->mapping->host;
	nfs_pageio_descriptor pgio;
	NFS_PROTO(i)->write_pageio_init(&pgio, i, wb_priority(wbc), &nfs_async_write_completion_ops);
	int err = nfs_do_writepage(pg, wbc, &pgio);
	// Requests may still be gathered in the descriptor until this call sends them, so pg_error is
	// looked at only afterwards.
	nfs_pageio_complete(&pgio);
	if (err < 0)
		return err;
	if (pgio.pg_error < 0)
		return pgio.pg_error;
	return 0;
}

int nfs_writepage(page *pg, writeback_control *wbc)
{
	int ret = nfs_writepage_locked(pg, wbc);
	unlock_page(pg);
	return ret;
}

static int nfs_writepages_callback(page *pg, writeback_control *wbc, void *data)
{
	int ret = nfs_do_writepage(pg, wbc, static_cast<nfs_pageio_descriptor *>(data));
	unlock_page(pg);
	return ret;
}

int nfs_writepages(address_space *mapping, writeback_control *wbc)
{
	inode *i = mapping->host;
	unsigned long *bitlock = &NFS_I(i)->flags;
	// NFS_INO_FLUSHING lets one nfs_writepages at a time work on an inode. The wait can be broken
	// by a fatal signal, in which case nothing has been started and the bit is not held.
	int err = out_of_line_wait_on_bit_lock(bitlock, NFS_INO_FLUSHING, nfs_wait_bit_killable, TASK_KILLABLE);
	if (err)
		return err;
	nfs_inc_stats(i, NFSIOS_VFSWRITEPAGES);
	nfs_pageio_descriptor pgio;
	NFS_PROTO(i)->write_pageio_init(&pgio, i, wb_priority(wbc), &nfs_async_write_completion_ops);
	err = write_cache_pages(mapping, wbc, nfs_writepages_callback, &pgio);
	// Sends the last gathered run while the bit is still held, so the next flusher starts only
	// after this one has issued its calls.
	nfs_pageio_complete(&pgio);
	clear_bit_unlock(NFS_INO_FLUSHING, bitlock);
	wake_up_bit(bitlock, NFS_INO_FLUSHING);
	if (err < 0)
		return err;
	if (pgio.pg_error < 0)
		return pgio.pg_error;
	return 0;
}

// Runs for the whole header and settles its requests in order. Each is unlocked, its page leaves
// write-back and the flush reference is dropped, whatever the outcome was. A header marked for
// redo is only released.
static void nfs_write_completion(nfs_pgio_header *hdr)
{
	if (test_bit(NFS_IOHDR_REDO, &hdr->flags))
		goto out;
	{
		nfs_commit_info cinfo;
		nfs_init_cinfo_from_inode(&cinfo, hdr->inode);
		unsigned long bytes = 0;
		while (!list_empty(&hdr->pages)) {
			nfs_page *req = nfs_list_entry(hdr->pages.next);
			bytes += req->wb_bytes;
			nfs_list_remove_request(req);
			// bytes is the running end of the requests seen so far. With good_bytes 5000 and
			// requests of 4096 bytes, the first ends at 4096 and is treated as written, the second
			// ends at 8192 and fails.
			if (test_bit(NFS_IOHDR_ERROR, &hdr->flags) && hdr->good_bytes < bytes) {
				nfs_zap_mapping(hdr->inode, hdr->inode->i_mapping);
				nfs_context_set_write_error(req->wb_context, hdr->error);
				nfs_inode_remove_request(req);
			} else if (test_bit(NFS_IOHDR_NEED_RESCHED, &hdr->flags)) {
				nfs_mark_request_dirty(req);
			} else if (test_bit(NFS_IOHDR_NEED_COMMIT, &hdr->flags)) {
				// The request keeps the verifier of its WRITE, as the later COMMIT reply has to be
				// compared with it to tell whether the server still had the data.
				memcpy(&req->wb_verf, &hdr->verf->verifier, sizeof(req->wb_verf.verifier));
				req->wb_verf.committed = hdr->verf->committed;
				nfs_mark_request_commit(req, hdr->lseg, &cinfo);
			} else {
				nfs_inode_remove_request(req);
			}
			page *pg = req->wb_page;
			nfs_unlock_request(req);
			nfs_end_page_writeback(pg);
			nfs_release_request(req);
		}
	}
out:
	hdr->release(hdr);
}

static void nfs_async_write_error(list_head *head)
{
	while (!list_empty(head)) {
		nfs_page *req = nfs_list_entry(head->next);
		nfs_list_remove_request(req);
		nfs_redirty_request(req);
	}
}

const nfs_pgio_completion_ops nfs_async_write_completion_ops = {
	.error_cleanup = nfs_async_write_error,
	.init_hdr = nullptr,
	.completion = nfs_write_completion,
};

// Fills in one call for count bytes starting offset bytes into the header's first request. The
// open context is taken with a reference for the call. File-sync is chosen when it is demanded, or
// when it is conditional and no request waits for commit.
static void nfs_write_rpcsetup(nfs_write_data *data, unsigned count, unsigned offset, int how,
			       nfs_commit_info *cinfo)
{
	nfs_page *req = data->header->req;
	data->args.fh = NFS_FH(data->header->inode);
	data->args.offset = req_offset(req) + offset;
	data->mds_offset = data->args.offset;
	data->args.pgbase = req->wb_pgbase + offset;
	data->args.pages = data->pages.pagevec;
	data->args.count = count;
	data->args.context = get_nfs_open_context(req->wb_context);
	data->args.lock_context = req->wb_lock_context;
	if ((how & FLUSH_STABLE) || ((how & FLUSH_COND_STABLE) && cinfo->mds->ncommit == 0))
		data->args.stable = NFS_FILE_SYNC;
	else
		data->args.stable = NFS_UNSTABLE;
	data->res.fattr = &data->fattr;
	data->res.count = count;
	data->res.verf = &data->verf;
	nfs_fattr_init(&data->fattr);
}

// Having both priority bits or neither gives normal priority.
int nfs_flush_task_priority(int how)
{
	switch (how & (FLUSH_HIGHPRI | FLUSH_LOWPRI)) {
	case FLUSH_HIGHPRI:
		return RPC_PRIORITY_HIGH;
	case FLUSH_LOWPRI:
		return RPC_PRIORITY_LOW;
	}
	return RPC_PRIORITY_NORMAL;
}

// The task is embedded in data, which is how nfs_writeback_release_common can read its final
// status. Without FLUSH_SYNC the result only tells whether the call was started; with it the
// task's own status is returned.
int nfs_initiate_write(rpc_clnt *clnt, nfs_write_data *data, const rpc_call_ops *call_ops, int how, int flags)
{
	inode *i = data->header->inode;
	rpc_message msg = {
		.rpc_proc = nullptr,
		.rpc_argp = &data->args,
		.rpc_resp = &data->res,
		.rpc_cred = data->header->cred,
	};
	rpc_task_setup_record setup = {
		.task = &data->task,
		.rpc_client = clnt,
		.rpc_message = &msg,
		.callback_ops = call_ops,
		.callback_data = data,
		.workqueue = reinterpret_cast<::workqueue *>(nfsiod_workqueue),
		.flags = (unsigned short)(RPC_TASK_ASYNC | flags),
		.priority = (signed char)nfs_flush_task_priority(how),
	};
	NFS_PROTO(i)->write_setup(data, &msg);
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return (int)PTR_ERR(task);
	int ret = 0;
	if (how & FLUSH_SYNC) {
		ret = rpc_wait_for_completion_task(task);
		if (ret == 0)
			ret = task->tk_status;
	}
	rpc_put_task(task);
	return ret;
}

static void nfs_write_prepare(rpc_task *task, void *calldata)
{
	nfs_write_data *data = static_cast<nfs_write_data *>(calldata);
	NFS_PROTO(data->header->inode)->write_rpc_prepare(task, data);
}

// Examines one reply and either accepts it, records an error in the header or restarts the call. A
// nonzero result of the version's write_done is passed on before the reply is used.
int nfs_writeback_done(rpc_task *task, nfs_write_data *data)
{
	nfs_writeargs *argp = &data->args;
	nfs_writeres *resp = &data->res;
	inode *i = data->header->inode;
	int status = NFS_PROTO(i)->write_done(task, data);
	if (status != 0)
		return status;
	/* never more than was sent, whatever the server says */
	if (resp->count > argp->count)
		resp->count = argp->count;
	nfs_add_stats(i, NFSIOS_SERVERWRITTENBYTES, resp->count);
	if (task->tk_status < 0) {
		nfs_set_pgio_error(data->header, task->tk_status, argp->offset);
		return 0;
	}
	if (task->tk_status >= 0 && resp->count < argp->count) {
		static unsigned long complain;
		static bool complained;
		nfs_inc_stats(i, NFSIOS_SHORTWRITE);
		if (resp->count == 0) {
			/* jiffies start just below the wrap: a zero stamp would silence the first 5 minutes */
			if (!complained || time_before(complain, jiffies)) {
				printk(KERN_WARNING "NFS: Server wrote zero bytes, expected %u.\n", argp->count);
				complain = jiffies + 300 * HZ;
				complained = true;
			}
			nfs_set_pgio_error(data->header, -EIO, argp->offset);
			// The negative status also keeps nfs_writeback_release_common from counting this reply
			// towards a commit.
			task->tk_status = -EIO;
			return 0;
		}
		if (resp->verf->committed != NFS_UNSTABLE) {
			// Moves the call past the stable part: of 8192 bytes at offset 0 with 4096 written,
			// the restart sends 4096 bytes from offset 4096. pgbase may run beyond the first page,
			// as it counts from the start of the page vector.
			data->mds_offset += resp->count;
			argp->offset += resp->count;
			argp->pgbase += resp->count;
			argp->count -= resp->count;
		} else {
			argp->stable = NFS_FILE_SYNC;
		}
		rpc_restart_call_prepare(task);
	}
	return 0;
}

static void nfs_writeback_done_common(rpc_task *task, void *calldata)
{
	nfs_writeback_done(task, static_cast<nfs_write_data *>(calldata));
}

// A data-sync reply needs a commit only when the header has no layout segment; file-sync never
// does and unstable always does.
static bool nfs_write_need_commit(nfs_write_data *data)
{
	if (data->verf.committed == NFS_DATA_SYNC)
		return data->header->lseg == nullptr;
	return data->verf.committed != NFS_FILE_SYNC;
}

static bool nfs_verf_differs(const nfs_writeverf *a, const nfs_writeverf *b)
{
	return memcmp(a->verifier, b->verifier, sizeof(a->verifier)) != 0 || a->committed != b->committed;
}

// Merges one call's result into the header, then frees the call. The first reply that needs a
// commit stores its verifier and later ones are compared with it: for A, A, B the third sets
// NEED_RESCHED and the header's requests are dirtied again, since a changed verifier means the
// server may have lost unstable data.
static void nfs_writeback_release_common(void *calldata)
{
	nfs_write_data *data = static_cast<nfs_write_data *>(calldata);
	nfs_pgio_header *hdr = data->header;
	int status = data->task.tk_status;
	if (status >= 0 && nfs_write_need_commit(data) && !test_bit(NFS_IOHDR_NEED_RESCHED, &hdr->flags)) {
		if (!test_and_set_bit(NFS_IOHDR_NEED_COMMIT, &hdr->flags))
			*hdr->verf = data->verf;
		else if (nfs_verf_differs(hdr->verf, &data->verf))
			set_bit(NFS_IOHDR_NEED_RESCHED, &hdr->flags);
	}
	nfs_writedata_release(data);
}

static const rpc_call_ops nfs_write_common_ops = {
	.rpc_call_prepare = nfs_write_prepare,
	.rpc_call_done = nfs_writeback_done_common,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs_writeback_release_common,
};

static int nfs_flush_error(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr)
{
	return nfs_pgio_build_error<nfs_write_data>(desc, hdr, nfs_writedata_release);
}

// Splits a single request over several calls when the write size is below a page. With a write
// size of 1024 and 2500 bytes the calls take 1024, 1024 and 452 bytes at offsets 0, 1024 and 2048.
static int nfs_flush_multi(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr)
{
	nfs_page *req = hdr->req;
	page *pg = req->wb_page;
	size_t wsize = desc->pg_bsize, nbytes = desc->pg_count;
	unsigned offset = 0;
	nfs_commit_info cinfo;
	nfs_init_cinfo(&cinfo, desc->pg_inode, desc->pg_dreq);
	// Cleared before the first call is set up, so the pieces of one request all ask for the same
	// stability.
	if ((desc->pg_ioflags & FLUSH_COND_STABLE) && (desc->pg_moreio || cinfo.mds->ncommit || desc->pg_count > wsize))
		desc->pg_ioflags &= ~FLUSH_COND_STABLE;
	do {
		size_t len = nbytes < wsize ? nbytes : wsize;
		nfs_write_data *data = nfs_writedata_alloc(hdr, 1);
		if (!data)
			return nfs_flush_error(desc, hdr);
		data->pages.pagevec[0] = pg;
		nfs_write_rpcsetup(data, (unsigned)len, offset, desc->pg_ioflags, &cinfo);
		list_add(&data->list, &hdr->rpc_list);
		nbytes -= len;
		offset += (unsigned)len;
	} while (nbytes != 0);
	// The request moves to the header only once its calls are all built; nfs_write_completion
	// walks that list.
	nfs_list_remove_request(req);
	nfs_list_add_request(req, &hdr->pages);
	desc->pg_rpc_callops = &nfs_write_common_ops;
	return 0;
}

// Gathers the descriptor's requests into one call and moves them to the header.
static int nfs_flush_one(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr)
{
	nfs_commit_info cinfo;
	nfs_init_cinfo(&cinfo, desc->pg_inode, desc->pg_dreq);
	// Rounds up to whole pages, counting the start within the first one. With 4 KiB pages, base
	// 100 and 8092 bytes give 2 pages, and one byte more gives 3.
	unsigned npages = (unsigned)((desc->pg_base + desc->pg_count + PAGE_SIZE - 1) >> PAGE_SHIFT);
	nfs_write_data *data = nfs_writedata_alloc(hdr, npages);
	if (!data)
		return nfs_flush_error(desc, hdr);
	page **pages = data->pages.pagevec;
	while (!list_empty(&desc->pg_list)) {
		nfs_page *req = nfs_list_entry(desc->pg_list.next);
		nfs_list_remove_request(req);
		nfs_list_add_request(req, &hdr->pages);
		*pages++ = req->wb_page;
	}
	if ((desc->pg_ioflags & FLUSH_COND_STABLE) && (desc->pg_moreio || cinfo.mds->ncommit))
		desc->pg_ioflags &= ~FLUSH_COND_STABLE;
	nfs_write_rpcsetup(data, (unsigned)desc->pg_count, 0, desc->pg_ioflags, &cinfo);
	list_add(&data->list, &hdr->rpc_list);
	desc->pg_rpc_callops = &nfs_write_common_ops;
	return 0;
}

int nfs_generic_flush(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr)
{
	if (desc->pg_bsize < PAGE_SIZE)
		return nfs_flush_multi(desc, hdr);
	return nfs_flush_one(desc, hdr);
}

// Starts the calls one by one and returns the first error, but goes on after a failure so that
// none is left on the list. Each is unlinked before it starts, because its release may free it at
// once.
static int nfs_do_multiple_writes(list_head *head, const rpc_call_ops *call_ops, int how)
{
	int ret = 0;
	while (!list_empty(head)) {
		nfs_write_data *data = list_first_entry(head, nfs_write_data, list);
		list_del_init(&data->list);
		int ret2 = nfs_initiate_write(NFS_SERVER(data->header->inode)->client, data, call_ops, how, 0);
		if (ret == 0)
			ret = ret2;
	}
	return ret;
}

static int nfs_generic_pg_writepages(nfs_pageio_descriptor *desc)
{
	nfs_write_header *whdr = nfs_writehdr_alloc();
	if (!whdr) {
		// No header means no completion will run, so the requests are redirtied and unlocked here.
		desc->pg_completion_ops->error_cleanup(&desc->pg_list);
		return -ENOMEM;
	}
	nfs_pgio_header *hdr = &whdr->header;
	nfs_pgheader_init(desc, hdr, nfs_writehdr_free);
	// Holds the header while calls are being started. Without this reference the first replies
	// could finish it before the remaining calls had gone out.
	__atomic_add_fetch(&hdr->refcnt, 1, __ATOMIC_RELAXED);
	int ret = nfs_generic_flush(desc, hdr);
	if (ret == 0)
		ret = nfs_do_multiple_writes(&hdr->rpc_list, desc->pg_rpc_callops, desc->pg_ioflags);
	nfs_pgio_header_put(hdr);
	return ret;
}

const nfs_pageio_ops nfs_pageio_write_ops = {
	.pg_init = nullptr,
	.pg_test = nfs_generic_pg_test,
	.pg_doio = nfs_generic_pg_writepages,
};

void nfs_pageio_init_write(nfs_pageio_descriptor *pgio, inode *i, int ioflags, const nfs_pgio_completion_ops *compl_ops)
{
	nfs_pageio_init(pgio, i, &nfs_pageio_write_ops, compl_ops, NFS_SERVER(i)->wsize, ioflags);
}

void nfs_pageio_reset_write_mds(nfs_pageio_descriptor *pgio)
{
	pgio->pg_ops = &nfs_pageio_write_ops;
	pgio->pg_bsize = NFS_SERVER(pgio->pg_inode)->wsize;
}

int nfs_wb_all(inode *i)
{
	writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	wbc.pages_to_write = 0x7fffffff;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX_RANGE;
	return sync_inode(i, &wbc);
}

// Drops the page's pending write without sending it. Write-back already under way is waited for,
// and a busy request is waited for and looked up again; an error from that wait ends the attempt.
int nfs_wb_page_cancel(inode *i, page *pg)
{
	for (;;) {
		wait_on_page_writeback(pg);
		nfs_page *req = nfs_page_find_request(pg);
		if (!req)
			return 0;
		if (nfs_lock_request(req)) {
			nfs_clear_request_commit(req);
			nfs_inode_remove_request(req);
			cancel_dirty_page(pg);
			nfs_unlock_and_release_request(req);
			return 0;
		}
		int ret = nfs_wait_on_request(req);
		nfs_release_request(req);
		if (ret < 0)
			return ret;
	}
	(void)i;
}

// Brings one page to the point where it is neither dirty nor holds a request, writing and
// committing as often as that takes. The page must be locked by the caller, and it stays locked.
int nfs_wb_page(inode *i, page *pg)
{
	loff_t range_start = (loff_t)page_index(pg) << PAGE_SHIFT;
	writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	wbc.pages_to_write = 0;
	wbc.range_start = range_start;
	wbc.range_end = range_start + PAGE_SIZE - 1;
	for (;;) {
		wait_on_page_writeback(pg);
		if (clear_page_dirty_for_io(pg)) {
			int ret = nfs_writepage_locked(pg, &wbc);
			if (ret < 0)
				return ret;
			continue;
		}
		if (!test_page_bit(pg, PG_private))
			return 0;
		// The page is clean but still has its request, so the data was written unstable and awaits
		// COMMIT. The loop then checks again, because a commit can leave the page dirty.
		int ret = nfs_commit_inode(i, FLUSH_SYNC);
		if (ret < 0)
			return ret;
	}
}

int nfs_init_writepagecache()
{
	nfs_wdata_cachep = kmem_cache_create("nfs_write_data", sizeof(nfs_write_header), 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!nfs_wdata_cachep)
		return -ENOMEM;
	nfs_wdata_mempool = mempool_create(MIN_POOL_WRITE, mempool_alloc_slab, mempool_free_slab, nfs_wdata_cachep);
	if (!nfs_wdata_mempool)
		goto out_destroy_write_cache;
	nfs_cdata_cachep = kmem_cache_create("nfs_commit_data", sizeof(nfs_commit_data), 0, SLAB_HWCACHE_ALIGN, nullptr);
	if (!nfs_cdata_cachep)
		goto out_destroy_write_mempool;
	nfs_commit_mempool = mempool_create(MIN_POOL_COMMIT, mempool_alloc_slab, mempool_free_slab, nfs_cdata_cachep);
	if (!nfs_commit_mempool)
		goto out_destroy_commit_cache;
	{
		// Grows with the square root of memory: 1 GiB in 4 KiB pages is 262144 pages, root 512,
		// giving 32768 KB. The cap of 262144 KB is reached at 64 GiB.
		unsigned long kb = int_sqrt(totalram_pages) * 64;
		nfs_congestion_kb = (int)(kb > 256 * 1024 ? 256 * 1024 : kb);
	}
	return 0;
out_destroy_commit_cache:
	kmem_cache_destroy(nfs_cdata_cachep);
out_destroy_write_mempool:
	mempool_destroy(nfs_wdata_mempool);
out_destroy_write_cache:
	kmem_cache_destroy(nfs_wdata_cachep);
	return -ENOMEM;
}

// Each pool goes before its cache, since its reserved elements are returned to that cache.
void nfs_destroy_writepagecache()
{
	mempool_destroy(nfs_commit_mempool);
	kmem_cache_destroy(nfs_cdata_cachep);
	mempool_destroy(nfs_wdata_mempool);
	kmem_cache_destroy(nfs_wdata_cachep);
}
