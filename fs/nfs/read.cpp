/*
 * Reads: filling page-cache pages from the server.
 *
 * A page gets one request for its in-file bytes (the rest is zeroed
 * first); runs of requests become READ calls of at most the read size. A
 * batch (header) ends when its last call is released: pages up to the
 * lowest failing offset become up to date, pages past an end of file are
 * zeroed and up to date, the rest stay not up to date for a later retry.
 * The server's count is outside input: a count above what was asked is
 * refused by the decoder, a short count without end of file is read on,
 * a zero count without it is an error.
 */
#include "internal.h"
#include "pageio_records.h"

#include <asm/cacheflush.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/mempool.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <net/sunrpc/clnt.h>

// Turns page reads into asynchronous READ calls and settles the pages when those finish.
// nfs_readpage and nfs_readpages make one request per page and feed them to a pageio descriptor,
// whose pg_doio hook gathers them under a header, splits or joins them into nfs_read_data records
// and starts the calls. A finished call may lower the header's good_bytes, set its flags or
// restart itself for the missing rest. When the header's last reference goes, nfs_read_completion
// marks and unlocks the pages. The cache declared here must exist before the first read.
static kmem_cache *nfs_rdata_cachep;

// Tells how many bytes of the page lie inside the file. With 4096-byte pages and a size of 10000,
// pages 0 and 1 give 4096, page 2 gives 1808 and page 3 gives 0. Working from size - 1 makes a
// file of exactly 8192 bytes end with a full page 1 instead of an empty page 2.
unsigned nfs_page_length(page *pg)
{
	loff_t size = i_size_read(pg->mapping->host);
	if (size <= 0)
		return 0;
	pgoff_t index = page_index(pg);
	pgoff_t end_index = (pgoff_t)((size - 1) >> PAGE_SHIFT);
	if (index < end_index)
		return PAGE_SIZE;
	if (index == end_index)
		return (unsigned)((size - 1) & (PAGE_SIZE - 1)) + 1;
	return 0;
}

// A start at or past the page's end does nothing, so callers may pass a full length. The flush is
// needed because the kernel wrote through its own mapping, which on some processors user mappings
// do not see at once.
void nfs_zero_page_from(page *pg, unsigned from)
{
	if (from >= PAGE_SIZE)
		return;
	memset(static_cast<char *>(page_address(pg)) + from, 0, PAGE_SIZE - from);
	flush_dcache_page(pg);
}

// The block arrives zeroed, but a zeroed list head is not an empty list, hence the two
// initialisations. The count starts at 0, so whoever issues the calls must take a reference of its
// own.
nfs_read_header *nfs_readhdr_alloc()
{
	nfs_read_header *rhdr = static_cast<nfs_read_header *>(kmem_cache_alloc(nfs_rdata_cachep, GFP_KERNEL | __GFP_ZERO));
	if (rhdr) {
		INIT_LIST_HEAD(&rhdr->header.pages);
		INIT_LIST_HEAD(&rhdr->header.rpc_list);
		rhdr->header.refcnt = 0;
	}
	return rhdr;
}

static nfs_read_data *nfs_readdata_alloc(nfs_pgio_header *hdr, unsigned pagecount)
{
	return nfs_pgio_data_alloc<nfs_read_header, nfs_read_data>(hdr, pagecount);
}

// The cache handed out the enclosing nfs_read_header, so that address has to be recovered from the
// embedded header before freeing.
void nfs_readhdr_free(nfs_pgio_header *hdr)
{
	kmem_cache_free(nfs_rdata_cachep, container_of(hdr, nfs_read_header, header));
}

void nfs_readdata_release(nfs_read_data *rdata) { nfs_pgio_data_release<nfs_read_header>(rdata); }

// For a page wholly past the end of the file: no call is needed, since its right content is zeros.
// The page is zeroed before it is marked up to date, or a reader could see stale memory.
static void nfs_return_empty_page(page *pg)
{
	nfs_zero_page_from(pg, 0);
	set_page_bit(pg, PG_uptodate);
	unlock_page(pg);
}

// Only up-to-date pages are offered to the local cache, and that happens while the page is still
// locked. The request is released last because wb_page is read through it until then.
static void nfs_readpage_release(nfs_page *req)
{
	if (PageUptodate(req->wb_page))
		nfs_readpage_to_fscache(req->wb_page->mapping->host, req->wb_page, 0);
	unlock_page(req->wb_page);
	nfs_release_request(req);
}

// Walks the requests in file order, with bytes holding the header offset at which the current page
// starts. A header marked for redo leaves its pages untouched. The header is released in either
// case.
static void nfs_read_completion(nfs_pgio_header *hdr)
{
	if (!test_bit(NFS_IOHDR_REDO, &hdr->flags)) {
		unsigned long bytes = 0;
		bool eof = test_bit(NFS_IOHDR_EOF, &hdr->flags);
		bool error = test_bit(NFS_IOHDR_ERROR, &hdr->flags);
		while (!list_empty(&hdr->pages)) {
			nfs_page *req = nfs_list_entry(hdr->pages.next);
			page *pg = req->wb_page;
			if (eof) {
				// With good_bytes 5000 and 4096-byte pages, page 0 is kept, page 1 is zeroed from
				// byte 904 (5000 - 4096), and page 2, which starts at 8192, is zeroed whole. The
				// first test must come first: the subtraction is unsigned and would wrap.
				if (bytes > hdr->good_bytes)
					nfs_zero_page_from(pg, 0);
				else if (hdr->good_bytes - bytes < PAGE_SIZE)
					nfs_zero_page_from(pg, hdr->good_bytes & (PAGE_SIZE - 1));
			}
			bytes += req->wb_bytes;
			// bytes now marks the page's end, so after an error a page counts only if all its data
			// lies below the failing offset.
			if (!error || bytes <= hdr->good_bytes)
				set_page_bit(pg, PG_uptodate);
			nfs_list_remove_request(req);
			nfs_readpage_release(req);
		}
	}
	hdr->release(hdr);
}

// Used when no header could be set up. The pages are unlocked without being marked up to date, so
// waiters wake and a later read can try again.
static void nfs_async_read_error(list_head *head)
{
	while (!list_empty(head)) {
		nfs_page *req = nfs_list_entry(head->next);
		nfs_list_remove_request(req);
		nfs_readpage_release(req);
	}
}

const nfs_pgio_completion_ops nfs_async_read_completion_ops = {
	.error_cleanup = nfs_async_read_error,
	.init_hdr = nullptr,
	.completion = nfs_read_completion,
};

// Here offset counts from the start of the header's first request, so it moves the file position
// and the position in the page vector alike. It is 0 unless a page is read in pieces.
static void nfs_read_rpcsetup(nfs_read_data *data, unsigned count, unsigned offset)
{
	nfs_page *req = data->header->req;
	data->args.fh = NFS_FH(data->header->inode);
	data->args.offset = req_offset(req) + offset;
	data->mds_offset = data->args.offset;
	data->args.pgbase = req->wb_pgbase + offset;
	data->args.pages = data->pages.pagevec;
	data->args.count = count;
	// Takes a reference so that the open context outlives the asynchronous call, even if the file
	// is closed meanwhile.
	data->args.context = get_nfs_open_context(req->wb_context);
	data->args.lock_context = req->wb_lock_context;
	data->res.fattr = &data->fattr;
	data->res.count = count;
	data->res.eof = 0;
	nfs_fattr_init(&data->fattr);
}

// Returns once the call has been started; the outcome arrives through call_ops. The message and
// setup records can live on this stack because rpc_run_task takes what it needs from them before
// it returns.
int nfs_initiate_read(rpc_clnt *clnt, nfs_read_data *data, const rpc_call_ops *call_ops, int flags)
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
		.flags = (unsigned short)(RPC_TASK_ASYNC | flags | ((i->i_flags & S_SWAPFILE) ? RPC_TASK_SWAPPER | RPC_TASK_ROOTCREDS : 0)),
		.priority = RPC_PRIORITY_NORMAL,
	};
	// Supplies the procedure left null above, so it must come before the task is started.
	NFS_PROTO(i)->read_setup(data, &msg);
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return (int)PTR_ERR(task);
	// Drops only the reference returned to this function; the running task keeps its own.
	rpc_put_task(task);
	return 0;
}

static void nfs_read_prepare(rpc_task *task, void *calldata)
{
	nfs_read_data *data = static_cast<nfs_read_data *>(calldata);
	NFS_PROTO(data->header->inode)->read_rpc_prepare(task, data);
}

// A nonzero result from the protocol's read_done stops further handling here and in the caller.
// Zero does not mean the read succeeded: the caller still has to check tk_status.
int nfs_readpage_result(rpc_task *task, nfs_read_data *data)
{
	inode *i = data->header->inode;
	int status = NFS_PROTO(i)->read_done(task, data);
	if (status != 0)
		return status;
	nfs_add_stats(i, NFSIOS_SERVERREADBYTES, data->res.count);
	// Flags the inode, so that later reads fail early in nfs_readpage and nfs_readpages without
	// asking the server again.
	if (task->tk_status == -ESTALE) {
		set_bit(NFS_INO_STALE, &NFS_I(i)->flags);
		nfs_mark_for_revalidate(i);
	}
	return 0;
}

static void nfs_readpage_retry(rpc_task *task, nfs_read_data *data)
{
	nfs_readargs *argp = &data->args;
	nfs_readres *resp = &data->res;
	nfs_inc_stats(data->header->inode, NFSIOS_SHORTREAD);
	// Without progress a restart could repeat for ever, so an empty reply that does not signal end
	// of file becomes an I/O error at the current offset.
	if (resp->count == 0) {
		nfs_set_pgio_error(data->header, -EIO, argp->offset);
		return;
	}
	// Moves all positions past the data received: after 5000 of 8192 bytes at offset 0, the next
	// call asks for 3192 bytes at 5000. pgbase may exceed a page, as it counts from the start of
	// the unchanged page vector.
	data->mds_offset += resp->count;
	argp->offset += resp->count;
	argp->pgbase += resp->count;
	argp->count -= resp->count;
	rpc_restart_call_prepare(task);
}

// Sorts a finished call into four cases: failed, end of file, short, or complete. The last needs
// no action, because good_bytes already covers the whole range.
static void nfs_readpage_result_common(rpc_task *task, void *calldata)
{
	nfs_read_data *data = static_cast<nfs_read_data *>(calldata);
	nfs_pgio_header *hdr = data->header;
	if (nfs_readpage_result(task, data) != 0)
		return;
	if (task->tk_status < 0) {
		nfs_set_pgio_error(hdr, task->tk_status, data->args.offset);
		return;
	}
	/* a reply claiming more than was asked never moves the bounds past the request */
	u32 count = data->res.count <= data->args.count ? data->res.count : data->args.count;
	data->res.count = count;
	if (data->res.eof) {
		// For a header of 12288 bytes starting at 0, a READ at 8192 that returns 1000 bytes and
		// end of file gives a bound of 9192, which becomes good_bytes. An error noted earlier lay
		// further on, past the file's end, and so no longer counts. A bound at or beyond the
		// present limit changes nothing.
		loff_t bound = data->args.offset + count;
		if (bound < hdr->io_start + (loff_t)hdr->good_bytes) {
			set_bit(NFS_IOHDR_EOF, &hdr->flags);
			clear_bit(NFS_IOHDR_ERROR, &hdr->flags);
			hdr->good_bytes = (unsigned long)(bound - hdr->io_start);
		}
	} else if (count != data->args.count) {
		nfs_readpage_retry(task, data);
	}
}

static void nfs_readpage_release_common(void *calldata) { nfs_readdata_release(static_cast<nfs_read_data *>(calldata)); }

static const rpc_call_ops nfs_read_common_ops = {
	.rpc_call_prepare = nfs_read_prepare,
	.rpc_call_done = nfs_readpage_result_common,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs_readpage_release_common,
};

// Starts every record even after one fails, and returns the first error. Each is unlinked before
// it is started, since the call may finish and release it at any moment afterwards.
static int nfs_do_multiple_reads(list_head *head, const rpc_call_ops *call_ops)
{
	int ret = 0;
	while (!list_empty(head)) {
		nfs_read_data *data = list_first_entry(head, nfs_read_data, list);
		list_del_init(&data->list);
		int ret2 = nfs_initiate_read(NFS_SERVER(data->header->inode)->client, data, call_ops, 0);
		if (ret == 0)
			ret = ret2;
	}
	return ret;
}

static int nfs_pagein_error(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr)
{
	return nfs_pgio_build_error<nfs_read_data>(desc, hdr, nfs_readdata_release);
}

/* A size limit below a page: one request read in pieces, issued last piece first. */
static int nfs_pagein_multi(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr)
{
	nfs_page *req = hdr->req;
	page *pg = req->wb_page;
	size_t rsize = desc->pg_bsize, nbytes = desc->pg_count;
	unsigned offset = 0;
	do {
		size_t len = nbytes < rsize ? nbytes : rsize;
		nfs_read_data *data = nfs_readdata_alloc(hdr, 1);
		if (!data)
			return nfs_pagein_error(desc, hdr);
		data->pages.pagevec[0] = pg;
		nfs_read_rpcsetup(data, (unsigned)len, offset);
		list_add(&data->list, &hdr->rpc_list);
		nbytes -= len;
		offset += (unsigned)len;
	} while (nbytes != 0);
	// Moved only after every record has been allocated, so a failure in the loop finds the request
	// still on its original list.
	nfs_list_remove_request(req);
	nfs_list_add_request(req, &hdr->pages);
	desc->pg_rpc_callops = &nfs_read_common_ops;
	return 0;
}

// Joins all gathered requests into one READ, with one page vector entry per request in list order.
static int nfs_pagein_one(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr)
{
	// Rounds up to whole pages: 5000 bytes from base 0 need two 4096-byte pages.
	unsigned npages = (unsigned)((desc->pg_base + desc->pg_count + PAGE_SIZE - 1) >> PAGE_SHIFT);
	nfs_read_data *data = nfs_readdata_alloc(hdr, npages);
	if (!data)
		return nfs_pagein_error(desc, hdr);
	page **pages = data->pages.pagevec;
	while (!list_empty(&desc->pg_list)) {
		nfs_page *req = nfs_list_entry(desc->pg_list.next);
		nfs_list_remove_request(req);
		nfs_list_add_request(req, &hdr->pages);
		*pages++ = req->wb_page;
	}
	nfs_read_rpcsetup(data, (unsigned)desc->pg_count, 0);
	list_add(&data->list, &hdr->rpc_list);
	desc->pg_rpc_callops = &nfs_read_common_ops;
	return 0;
}

// A limit of exactly one page takes the joined path; only a smaller one splits.
int nfs_generic_pagein(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr)
{
	if (desc->pg_bsize < PAGE_SIZE)
		return nfs_pagein_multi(desc, hdr);
	return nfs_pagein_one(desc, hdr);
}

static int nfs_generic_pg_readpages(nfs_pageio_descriptor *desc)
{
	nfs_read_header *rhdr = nfs_readhdr_alloc();
	// No header means no completion will ever run, so the gathered pages have to be unlocked here.
	if (!rhdr) {
		desc->pg_completion_ops->error_cleanup(&desc->pg_list);
		return -ENOMEM;
	}
	nfs_pgio_header *hdr = &rhdr->header;
	nfs_pgheader_init(desc, hdr, nfs_readhdr_free);
	// Holds the header while records are built and started. Without it, a first call that finished
	// quickly could drop the last reference and complete the header before the others were issued.
	__atomic_add_fetch(&hdr->refcnt, 1, __ATOMIC_RELAXED);
	int ret = nfs_generic_pagein(desc, hdr);
	if (ret == 0)
		ret = nfs_do_multiple_reads(&hdr->rpc_list, desc->pg_rpc_callops);
	nfs_pgio_header_put(hdr);
	return ret;
}

const nfs_pageio_ops nfs_pageio_read_ops = {
	.pg_init = nullptr,
	.pg_test = nfs_generic_pg_test,
	.pg_doio = nfs_generic_pg_readpages,
};

void nfs_pageio_init_read(nfs_pageio_descriptor *pgio, inode *i, const nfs_pgio_completion_ops *compl_ops)
{
	nfs_pageio_init(pgio, i, &nfs_pageio_read_ops, compl_ops, NFS_SERVER(i)->rsize, 0);
}

// Restores the operations and the size limit together, because nfs_generic_pagein chooses its path
// by pg_bsize.
void nfs_pageio_reset_read_mds(nfs_pageio_descriptor *pgio)
{
	pgio->pg_ops = &nfs_pageio_read_ops;
	pgio->pg_bsize = NFS_SERVER(pgio->pg_inode)->rsize;
}

// Expects a locked page and sees to its unlocking: at once for an empty page or a failed request,
// otherwise when the read completes.
int nfs_readpage_async(nfs_open_context *ctx, inode *i, page *pg)
{
	unsigned len = nfs_page_length(pg);
	if (len == 0) {
		nfs_return_empty_page(pg);
		return 0;
	}
	nfs_page *new_req = nfs_create_request(ctx, i, pg, 0, len);
	if (IS_ERR(new_req)) {
		unlock_page(pg);
		return (int)PTR_ERR(new_req);
	}
	// The READ covers only the first len bytes, so the tail must be cleared before the page can be
	// marked up to date.
	if (len < PAGE_SIZE)
		nfs_zero_page_from(pg, len);
	nfs_pageio_descriptor pgio;
	NFS_PROTO(i)->read_pageio_init(&pgio, i, &nfs_async_read_completion_ops);
	nfs_pageio_add_request(&pgio, new_req);
	nfs_pageio_complete(&pgio);
	NFS_I(i)->read_io += pgio.pg_bytes_written;
	return 0;
}

// Once past the checks, this function no longer unlocks the page itself; only the out_unlock exits
// do.
int nfs_readpage(::file *filp, page *pg)
{
	inode *i = pg->mapping->host;
	nfs_inc_stats(i, NFSIOS_VFSREADPAGE);
	nfs_add_stats(i, NFSIOS_READPAGES, 1);
	// Local changes must reach the server first, or the data read back would overwrite them.
	int error = nfs_wb_page(i, pg);
	if (error)
		goto out_unlock;
	if (PageUptodate(pg))
		goto out_unlock;
	error = -ESTALE;
	if (NFS_STALE(i))
		goto out_unlock;
	{
		nfs_open_context *ctx;
		// Without a file, any open context of this inode that allows reading is borrowed. Either
		// branch yields a reference, dropped by the put below.
		if (!filp) {
			error = -EBADF;
			ctx = nfs_find_open_context(i, nullptr, FMODE_NFS_READ);
			if (!ctx)
				goto out_unlock;
		} else {
			ctx = get_nfs_open_context(nfs_file_open_context(filp));
		}
		// Synchronous mounts and inodes skip the local cache and go to the server. Elsewhere a
		// nonzero result from the cache means the page has to be read from there too.
		if (!(i->i_sb->s_flags & MS_SYNCHRONOUS) && !(i->i_flags & S_SYNC) &&
		    nfs_readpage_from_fscache(ctx, i, pg) == 0)
			error = 0;
		else
			error = nfs_readpage_async(ctx, i, pg);
		put_nfs_open_context(ctx);
	}
	return error;
out_unlock:
	unlock_page(pg);
	return error;
}

struct nfs_readdesc {
	nfs_pageio_descriptor *pgio;
	nfs_open_context *ctx;
};

// Called for one page at a time by read_cache_pages. It only queues the request; calls go out when
// the descriptor is full or completed.
static int readpage_async_filler(void *data, page *pg)
{
	nfs_readdesc *desc = static_cast<nfs_readdesc *>(data);
	unsigned len = nfs_page_length(pg);
	if (len == 0) {
		nfs_return_empty_page(pg);
		return 0;
	}
	nfs_page *new_req = nfs_create_request(desc->ctx, pg->mapping->host, pg, 0, len);
	if (IS_ERR(new_req)) {
		unlock_page(pg);
		return (int)PTR_ERR(new_req);
	}
	if (len < PAGE_SIZE)
		nfs_zero_page_from(pg, len);
	// A refused request was not taken over by the descriptor, so it is released and its page
	// unlocked here.
	if (!nfs_pageio_add_request(desc->pgio, new_req)) {
		nfs_release_request(new_req);
		unlock_page(pg);
		return desc->pgio->pg_error;
	}
	return 0;
}

int nfs_readpages(::file *filp, address_space *mapping, list_head *pages, unsigned nr_pages)
{
	inode *i = mapping->host;
	nfs_inc_stats(i, NFSIOS_VFSREADPAGES);
	if (NFS_STALE(i))
		return -ESTALE;
	nfs_readdesc desc;
	if (!filp) {
		desc.ctx = nfs_find_open_context(i, nullptr, FMODE_NFS_READ);
		if (!desc.ctx)
			return -EBADF;
	} else {
		desc.ctx = get_nfs_open_context(nfs_file_open_context(filp));
	}
	// A zero result means the local cache took care of the whole list. Otherwise nr_pages and the
	// list may have been reduced, and the remainder is read below.
	if (nfs_readpages_from_fscache(desc.ctx, i, mapping, pages, &nr_pages) == 0) {
		put_nfs_open_context(desc.ctx);
		return 0;
	}
	nfs_pageio_descriptor pgio;
	NFS_PROTO(i)->read_pageio_init(&pgio, i, &nfs_async_read_completion_ops);
	desc.pgio = &pgio;
	int ret = read_cache_pages(mapping, pages, readpage_async_filler, &desc);
	// Sends whatever is still queued, so it must run even when read_cache_pages failed, and before
	// pg_bytes_written is read.
	nfs_pageio_complete(&pgio);
	NFS_I(i)->read_io += pgio.pg_bytes_written;
	// Bytes are rounded up to pages: 5000 bytes count as two 4096-byte pages.
	nfs_add_stats(i, NFSIOS_READPAGES, (long)((pgio.pg_bytes_written + PAGE_SIZE - 1) >> PAGE_SHIFT));
	put_nfs_open_context(desc.ctx);
	return ret;
}

int nfs_init_readpagecache()
{
	nfs_rdata_cachep = kmem_cache_create("nfs_read_data", sizeof(nfs_read_header), 0, SLAB_HWCACHE_ALIGN, nullptr);
	return nfs_rdata_cachep ? 0 : -ENOMEM;
}

// Every header must have been freed by now, as they all come from this cache.
void nfs_destroy_readpagecache() { kmem_cache_destroy(nfs_rdata_cachep); }
