/*
 * Page requests and the descriptors that batch them.
 *
 * A request names bytes of one page for one open context and lock owner;
 * it is on at most one list at a time and every pointer to it holds a
 * reference. The busy bit is its only long-held exclusion. A descriptor
 * collects requests in file order while each joins the previous one
 * exactly (same credential and lock owner, the previous ending at its page
 * end, the next starting at page base 0 where the previous ended) and the
 * run stays within the size limit; a request that cannot join issues the
 * run through the descriptor's issue operation and starts the next one.
 */
#include "internal.h"

#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/sched/core.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>

// Requests are allocated from this cache, which nfs_init_nfspagecache must create before the first
// one is made. nfs_pageio_add_request tries to append a request to the descriptor's run; when it
// does not fit, nfs_pageio_doio issues the run and the request is tried again. An issue operation
// may set pg_recoalesce to have requests left on the list batched anew. nfs_pageio_complete issues
// the last run, and a negative pg_error ends the work. An issued batch is tracked by a counted
// header, whose last put runs the completion operation.
static kmem_cache *nfs_page_cachep;

static nfs_page *nfs_page_alloc()
{
	// GFP_NOIO keeps memory reclaim from starting I/O, which could end up waiting on the very
	// writes this request is for. Zeroing leaves the busy bit clear.
	nfs_page *p = static_cast<nfs_page *>(kmem_cache_alloc(nfs_page_cachep, GFP_NOIO | __GFP_ZERO));
	if (p)
		INIT_LIST_HEAD(&p->wb_list);
	return p;
}

static void nfs_page_free(nfs_page *p) { kmem_cache_free(nfs_page_cachep, p); }

nfs_page *nfs_create_request(nfs_open_context *ctx, inode *i, page *pg, unsigned offset, unsigned count)
{
	(void)i;
	nfs_lock_context *l_ctx = nfs_get_lock_context(ctx);
	// The error pointer is passed on as it is, so callers must test the result with IS_ERR, not
	// against null.
	if (IS_ERR(l_ctx))
		return reinterpret_cast<nfs_page *>(l_ctx);
	nfs_page *req = nfs_page_alloc();
	if (!req) {
		nfs_put_lock_context(l_ctx);
		return static_cast<nfs_page *>(ERR_PTR(-ENOMEM));
	}
	req->wb_lock_context = l_ctx;
	page_cache_get(pg);
	req->wb_page = pg;
	req->wb_index = page_index(pg);
	req->wb_offset = offset;
	req->wb_pgbase = offset;
	req->wb_bytes = count;
	req->wb_context = get_nfs_open_context(ctx);
	// This one reference belongs to the caller. The page, open context and lock context references
	// taken above are dropped with the last one.
	req->wb_kref = 1;
	return req;
}

void nfs_release_request(nfs_page *req)
{
	if (__atomic_sub_fetch(&req->wb_kref, 1, __ATOMIC_ACQ_REL))
		return;
	// A list that still holds the request would be left pointing at freed memory.
	WARN_ON_ONCE(!list_empty(&req->wb_list));
	if (req->wb_page) {
		page_cache_release(req->wb_page);
		req->wb_page = nullptr;
	}
	if (req->wb_lock_context) {
		nfs_put_lock_context(req->wb_lock_context);
		req->wb_lock_context = nullptr;
	}
	if (req->wb_context) {
		put_nfs_open_context(req->wb_context);
		req->wb_context = nullptr;
	}
	nfs_page_free(req);
}

// True when this caller set the bit and now owns the request; false, without waiting, when it was
// already set.
bool nfs_lock_request(nfs_page *req) { return !test_and_set_bit_lock(PG_BUSY, &req->wb_flags); }

void nfs_unlock_request(nfs_page *req)
{
	if (!test_bit(PG_BUSY, &req->wb_flags)) {
		printk(KERN_ERR "NFS: Invalid unlock attempted\n");
		BUG();
	}
	clear_bit_unlock(PG_BUSY, &req->wb_flags);
	wake_up_bit(&req->wb_flags, PG_BUSY);
}

void nfs_unlock_and_release_request(nfs_page *req)
{
	// The unlock still touches wb_flags to wake waiters, so the reference may only be dropped
	// afterwards.
	nfs_unlock_request(req);
	nfs_release_request(req);
}

static int nfs_wait_bit_uninterruptible(void *)
{
	io_schedule();
	return 0;
}

int nfs_wait_on_request(nfs_page *req)
{
	if (!test_bit(PG_BUSY, &req->wb_flags))
		return 0;
	return out_of_line_wait_on_bit(&req->wb_flags, PG_BUSY, nfs_wait_bit_uninterruptible, TASK_UNINTERRUPTIBLE);
}

bool nfs_generic_pg_test(nfs_pageio_descriptor *desc, nfs_page *, nfs_page *req)
{
	// With a limit below one page nothing is joined: each request goes out as a run of its own,
	// since the first of a run is never put to this test.
	if (desc->pg_bsize < PAGE_SIZE)
		return false;
	// With a limit of 8192, a second 4096-byte request fits exactly; a third would make 12288 and
	// is refused.
	return desc->pg_count + req->wb_bytes <= desc->pg_bsize;
}

void nfs_pageio_init(nfs_pageio_descriptor *desc, inode *i, const nfs_pageio_ops *pg_ops,
		     const nfs_pgio_completion_ops *compl_ops, size_t bsize, int io_flags)
{
	INIT_LIST_HEAD(&desc->pg_list);
	desc->pg_bytes_written = 0;
	desc->pg_count = 0;
	desc->pg_bsize = bsize;
	desc->pg_base = 0;
	desc->pg_moreio = 0;
	desc->pg_recoalesce = 0;
	desc->pg_inode = i;
	desc->pg_ops = pg_ops;
	desc->pg_completion_ops = compl_ops;
	desc->pg_ioflags = io_flags;
	desc->pg_error = 0;
	desc->pg_rpc_callops = nullptr;
	desc->pg_lseg = nullptr;
	desc->pg_dreq = nullptr;
	desc->pg_layout_private = nullptr;
}

static bool nfs_match_open_context(const nfs_open_context *a, const nfs_open_context *b)
{
	return a->cred == b->cred && a->state == b->state;
}

static bool nfs_match_lock_context(const nfs_lock_context *a, const nfs_lock_context *b)
{
	return a->lockowner == b->lockowner && a->pid == b->pid;
}

static bool nfs_can_coalesce_requests(nfs_page *prev, nfs_page *req, nfs_pageio_descriptor *desc)
{
	if (!nfs_match_open_context(req->wb_context, prev->wb_context))
		return false;
	if (!nfs_match_lock_context(req->wb_lock_context, prev->wb_lock_context))
		return false;
	if (req->wb_pgbase != 0)
		return false;
	// With 4096-byte pages, a previous request at base 512 must hold 3584 bytes to pass; a shorter
	// one would leave a hole in the run.
	if (prev->wb_pgbase + prev->wb_bytes != PAGE_SIZE)
		return false;
	if (req_offset(req) != req_offset(prev) + prev->wb_bytes)
		return false;
	return desc->pg_ops->pg_test(desc, prev, req);
}

static bool nfs_pageio_do_add_request(nfs_pageio_descriptor *desc, nfs_page *req)
{
	// A zero count marks an empty run, whose first request is accepted without any test.
	if (desc->pg_count != 0) {
		nfs_page *prev = nfs_list_entry(desc->pg_list.prev);
		if (!nfs_can_coalesce_requests(prev, req, desc))
			return false;
	} else {
		if (desc->pg_ops->pg_init)
			desc->pg_ops->pg_init(desc, req);
		desc->pg_base = req->wb_pgbase;
	}
	list_move_tail(&req->wb_list, &desc->pg_list);
	desc->pg_count += req->wb_bytes;
	return true;
}

static void nfs_pageio_doio(nfs_pageio_descriptor *desc)
{
	if (!list_empty(&desc->pg_list)) {
		int error = desc->pg_ops->pg_doio(desc);
		if (error < 0)
			desc->pg_error = error;
		else
			desc->pg_bytes_written += desc->pg_count;
	}
	// The count is cleared only when the list was emptied. If requests remain, it is kept so that
	// nfs_do_recoalesce can subtract it again.
	if (list_empty(&desc->pg_list)) {
		desc->pg_count = 0;
		desc->pg_base = 0;
	}
}

static int __nfs_pageio_add_request(nfs_pageio_descriptor *desc, nfs_page *req)
{
	// A successful issue that empties the list makes the second try start a new run, so it
	// succeeds. Returning 0 without pg_error means the request was not added and the caller must
	// recoalesce first.
	while (!nfs_pageio_do_add_request(desc, req)) {
		desc->pg_moreio = 1;
		nfs_pageio_doio(desc);
		if (desc->pg_error < 0)
			return 0;
		desc->pg_moreio = 0;
		if (desc->pg_recoalesce)
			return 0;
	}
	return 1;
}

static int nfs_do_recoalesce(nfs_pageio_descriptor *desc)
{
	LIST_HEAD(head);
	do {
		// The splice goes to the front of head, so on a further pass the requests handed back come
		// before those not yet added again, and file order holds.
		list_splice_init(&desc->pg_list, &head);
		// nfs_pageio_doio added the whole count on issue, but these requests will be issued and
		// counted again.
		desc->pg_bytes_written -= desc->pg_count;
		desc->pg_count = 0;
		desc->pg_base = 0;
		desc->pg_recoalesce = 0;
		while (!list_empty(&head)) {
			nfs_page *req = nfs_list_entry(head.next);
			if (__nfs_pageio_add_request(desc, req))
				continue;
			if (desc->pg_error < 0)
				return 0;
			break;
		}
	} while (desc->pg_recoalesce);
	return 1;
}

int nfs_pageio_add_request(nfs_pageio_descriptor *desc, nfs_page *req)
{
	int ret;
	do {
		ret = __nfs_pageio_add_request(desc, req);
		if (ret)
			break;
		if (desc->pg_error < 0)
			break;
		// The returned requests are batched first, then the loop offers req again, as it has not
		// been added yet.
		ret = nfs_do_recoalesce(desc);
	} while (ret);
	return ret;
}

void nfs_pageio_complete(nfs_pageio_descriptor *desc)
{
	for (;;) {
		nfs_pageio_doio(desc);
		if (!desc->pg_recoalesce)
			break;
		if (!nfs_do_recoalesce(desc))
			break;
	}
}

void nfs_pageio_cond_complete(nfs_pageio_descriptor *desc, u32 index)
{
	if (!list_empty(&desc->pg_list)) {
		nfs_page *prev = nfs_list_entry(desc->pg_list.prev);
		// With the last request at index 7, index 8 may still join the run; any other index
		// cannot, so the run is issued now.
		if (index != prev->wb_index + 1)
			nfs_pageio_complete(desc);
	}
}

void nfs_pgheader_init(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr, void (*release)(nfs_pgio_header *hdr))
{
	// The list must not be empty: its first request supplies the credential and the start offset
	// for the whole batch.
	hdr->req = nfs_list_entry(desc->pg_list.next);
	hdr->inode = desc->pg_inode;
	hdr->cred = hdr->req->wb_context->cred;
	hdr->io_start = req_offset(hdr->req);
	// Starts as the full batch and is only ever lowered by nfs_set_pgio_error in this file.
	hdr->good_bytes = desc->pg_count;
	hdr->dreq = desc->pg_dreq;
	hdr->layout_private = desc->pg_layout_private;
	hdr->release = release;
	hdr->completion_ops = desc->pg_completion_ops;
	if (hdr->completion_ops->init_hdr)
		hdr->completion_ops->init_hdr(hdr);
}

void nfs_pgio_header_put(nfs_pgio_header *hdr)
{
	// The caller must not use hdr after its put, since another holder's put may already have run
	// the completion.
	if (__atomic_sub_fetch(&hdr->refcnt, 1, __ATOMIC_ACQ_REL) == 0)
		hdr->completion_ops->completion(hdr);
}

void nfs_set_pgio_error(nfs_pgio_header *hdr, int error, loff_t pos)
{
	/* the earliest failure wins, whatever order the batch's calls end in */
	if (pos >= hdr->io_start + (loff_t)hdr->good_bytes)
		return;
	// With io_start 8192 and good_bytes 12288, a failure at 12288 cuts good_bytes to 4096; a later
	// report at 16384 is then past the good range and ignored.
	set_bit(NFS_IOHDR_ERROR, &hdr->flags);
	clear_bit(NFS_IOHDR_EOF, &hdr->flags);
	hdr->good_bytes = (unsigned long)(pos - hdr->io_start);
	hdr->error = error;
}

bool nfs_pgarray_set(nfs_page_array *p, unsigned pagecount)
{
	p->npages = pagecount;
	// The inline array needs no allocation; a release must compare pagevec with page_array before
	// freeing it.
	if (pagecount <= ARRAY_SIZE(p->page_array)) {
		p->pagevec = p->page_array;
		return true;
	}
	p->pagevec = static_cast<page **>(kmalloc(pagecount * sizeof(page *), GFP_KERNEL | __GFP_ZERO));
	if (!p->pagevec)
		p->npages = 0;
	return p->pagevec != nullptr;
}

int nfs_init_nfspagecache()
{
	nfs_page_cachep = kmem_cache_create("nfs_page", sizeof(nfs_page), 0, SLAB_HWCACHE_ALIGN, nullptr);
	return nfs_page_cachep ? 0 : -ENOMEM;
}

void nfs_destroy_nfspagecache() { kmem_cache_destroy(nfs_page_cachep); }
