/*
 * Page I/O through a layout: the generic page-I/O operations that layout
 * drivers build on, with the fall-back to the metadata server for what a
 * driver does not take or a data server fails; layout return, the return
 * on close around CLOSE, and LAYOUTCOMMIT of data written to data
 * servers.
 */
#include "pnfs.h"

#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/fs.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/wait.h>

namespace {

void mark_inode_dirty_sync(::inode *ino) { __mark_inode_dirty(ino, I_DIRTY_SYNC); }

/* ---- page I/O ---- */

void pnfs_read_through_mds(nfs_pageio_descriptor *desc, nfs_read_data *data)
{
	nfs_pgio_header *hdr = data->header;
	// Several calls can share one header. The first one refused takes back all of the header's
	// pages, and the bit keeps a later one from splicing again. The descriptor switches to the
	// metadata server's operations, and pg_recoalesce has the pages gathered into calls anew.
	if (!test_and_set_bit(NFS_IOHDR_REDO, &hdr->flags)) {
		list_splice_tail_init(&hdr->pages, &desc->pg_list);
		nfs_pageio_reset_read_mds(desc);
		desc->pg_recoalesce = 1;
	}
	nfs_readdata_release(data);
}

void pnfs_write_through_mds(nfs_pageio_descriptor *desc, nfs_write_data *data)
{
	nfs_pgio_header *hdr = data->header;
	if (!test_and_set_bit(NFS_IOHDR_REDO, &hdr->flags)) {
		list_splice_tail_init(&hdr->pages, &desc->pg_list);
		nfs_pageio_reset_write_mds(desc);
		desc->pg_recoalesce = 1;
	}
	nfs_writedata_release(data);
}

pnfs_try_status pnfs_try_to_read_data(nfs_read_data *rdata, const rpc_call_ops *call_ops)
{
	nfs_pgio_header *hdr = rdata->header;
	::inode *ino = hdr->inode;
	// pnfs_ld_read_done finishes the call through these operations, so they have to be in place
	// before the driver starts it.
	hdr->mds_ops = call_ops;
	pnfs_try_status trypnfs = NFS_SERVER(ino)->pnfs_curr_ld->read_pagelist(rdata);
	if (trypnfs != PNFS_NOT_ATTEMPTED)
		nfs_inc_stats(ino, NFSIOS_PNFS_READ);
	return trypnfs;
}

pnfs_try_status pnfs_try_to_write_data(nfs_write_data *wdata, const rpc_call_ops *call_ops, int how)
{
	nfs_pgio_header *hdr = wdata->header;
	::inode *ino = hdr->inode;
	hdr->mds_ops = call_ops;
	pnfs_try_status trypnfs = NFS_SERVER(ino)->pnfs_curr_ld->write_pagelist(wdata, how);
	if (trypnfs != PNFS_NOT_ATTEMPTED)
		nfs_inc_stats(ino, NFSIOS_PNFS_WRITE);
	return trypnfs;
}

void pnfs_do_multiple_reads(nfs_pageio_descriptor *desc, list_head *head)
{
	// The descriptor's reference is taken over for the length of the loop and dropped after it.
	// pg_lseg is cleared first, so the descriptor no longer names a segment when pages go back to
	// it for the metadata server.
	auto *lseg = static_cast<pnfs_layout_segment *>(desc->pg_lseg);
	desc->pg_lseg = nullptr;
	while (!list_empty(head)) {
		nfs_read_data *data = list_first_entry(head, nfs_read_data, list);
		list_del_init(&data->list);
		if (pnfs_try_to_read_data(data, desc->pg_rpc_callops) == PNFS_NOT_ATTEMPTED)
			pnfs_read_through_mds(desc, data);
	}
	pnfs_put_lseg(lseg);
}

void pnfs_do_multiple_writes(nfs_pageio_descriptor *desc, list_head *head, int how)
{
	auto *lseg = static_cast<pnfs_layout_segment *>(desc->pg_lseg);
	desc->pg_lseg = nullptr;
	while (!list_empty(head)) {
		nfs_write_data *data = list_first_entry(head, nfs_write_data, list);
		list_del_init(&data->list);
		if (pnfs_try_to_write_data(data, desc->pg_rpc_callops, how) == PNFS_NOT_ATTEMPTED)
			pnfs_write_through_mds(desc, data);
	}
	pnfs_put_lseg(lseg);
}

pnfs_layout_segment *get_lseg(void *p)
{
	auto *lseg = static_cast<pnfs_layout_segment *>(p);
	if (lseg)
		lseg->pls_refcount++;
	return lseg;
}

void drop_desc_lseg(nfs_pageio_descriptor *desc)
{
	pnfs_put_lseg(static_cast<pnfs_layout_segment *>(desc->pg_lseg));
	desc->pg_lseg = nullptr;
}

/* The requests of head through a metadata-server descriptor; those it refuses stay on head (-EIO). */
int pnfs_resend_to_mds(nfs_pageio_descriptor *pgio, list_head *head, nfs_direct_req *dreq)
{
	LIST_HEAD(failed);
	pgio->pg_dreq = dreq;
	while (!list_empty(head)) {
		nfs_page *req = nfs_list_entry(head->next);
		nfs_list_remove_request(req);
		if (!nfs_pageio_add_request(pgio, req))
			nfs_list_add_request(req, &failed);
	}
	nfs_pageio_complete(pgio);
	if (list_empty(&failed))
		return 0;
	// head was emptied by the loop, so after the splice it holds just the refused requests.
	list_splice_tail_init(&failed, head);
	return -EIO;
}

/* A data server failed: return the layout first when the driver asks for it. */
void pnfs_return_layout_on_error(::inode *ino)
{
	if ((NFS_SERVER(ino)->pnfs_curr_ld->flags & PNFS_LAYOUTRET_ON_ERROR) && NFS_I(ino)->layout)
		_pnfs_return_layout(ino);
}

/* ---- layout return and LAYOUTCOMMIT ---- */

/* The written data's marks give up their references; the segments freed go on tmp_list. */
void pnfs_clear_layoutcommit(::inode *ino, list_head *head)
{
	nfs_inode *nfsi = NFS_I(ino);
	// Taking the inode's bit also cancels a LAYOUTCOMMIT that has not started:
	// pnfs_layoutcommit_inode finds the bit clear and returns 0.
	if (!test_and_clear_bit(NFS_INO_LAYOUTCOMMIT, &nfsi->flags))
		return;
	auto *lo = static_cast<pnfs_layout_hdr *>(nfsi->layout);
	pnfs_layout_segment *lseg, *tmp;
	list_for_each_entry_safe (lseg, tmp, &lo->plh_segs, pls_list) {
		if (!test_and_clear_bit(NFS_LSEG_LAYOUTCOMMIT, &lseg->pls_flags))
			continue;
		// The mark held one reference. A segment that something else still holds keeps a positive
		// count and is left on the header's list.
		if (--lseg->pls_refcount == 0) {
			pnfs_layout_remove_lseg(lo, lseg);
			list_add(&lseg->pls_list, head);
		}
	}
}

void pnfs_list_write_lseg(::inode *ino, list_head *listp)
{
	auto *lo = static_cast<pnfs_layout_hdr *>(NFS_I(ino)->layout);
	pnfs_layout_segment *lseg;
	// Clearing the mark does not drop its reference: that moves to listp, and
	// pnfs_cleanup_layoutcommit puts it. pls_lc_list is a link of its own, so the segment stays on
	// the header's list as well.
	list_for_each_entry (lseg, &lo->plh_segs, pls_list)
		if (lseg->pls_range.iomode == IOMODE_RW && test_and_clear_bit(NFS_LSEG_LAYOUTCOMMIT, &lseg->pls_flags))
			list_add(&lseg->pls_lc_list, listp);
}

void clear_layoutcommitting(nfs_inode *nfsi)
{
	// Cleared before the wake-up, so that a sleeper in pnfs_layoutcommit_inode can take the bit
	// when it wakes.
	clear_bit(NFS_INO_LAYOUTCOMMITTING, &nfsi->flags);
	wake_up_bit(&nfsi->flags, NFS_INO_LAYOUTCOMMITTING);
}

} // namespace

void pnfs_pageio_init_read(nfs_pageio_descriptor *pgio, ::inode *i, const nfs_pgio_completion_ops *compl_ops)
{
	nfs_server *server = NFS_SERVER(i);
	const pnfs_layoutdriver_type *ld = server->pnfs_curr_ld;
	if (ld)
		nfs_pageio_init(pgio, i, ld->pg_read_ops, compl_ops, server->rsize, 0);
	else
		nfs_pageio_init_read(pgio, i, compl_ops);
}

void pnfs_pageio_init_write(nfs_pageio_descriptor *pgio, ::inode *i, int ioflags,
			    const nfs_pgio_completion_ops *compl_ops)
{
	nfs_server *server = NFS_SERVER(i);
	const pnfs_layoutdriver_type *ld = server->pnfs_curr_ld;
	if (ld)
		nfs_pageio_init(pgio, i, ld->pg_write_ops, compl_ops, server->wsize, ioflags);
	else
		nfs_pageio_init_write(pgio, i, ioflags, compl_ops);
}

void pnfs_generic_pg_init_read(nfs_pageio_descriptor *pgio, nfs_page *req)
{
	WARN_ON_ONCE(pgio->pg_lseg != nullptr);
	// wb_offset is the file position within its page, wb_pgbase the place of the data in the
	// memory page. They differ for direct I/O on a buffer aligned unlike the file, for example 0
	// against 512, and such a request goes to the metadata server.
	if (req->wb_offset != req->wb_pgbase) {
		nfs_pageio_reset_read_mds(pgio);
		return;
	}
	u64 rd_size;
	// How much layout to ask for: the rest of a direct read, or the rest of the file. A request at
	// 8192 in a file of 10000 bytes gives 1808; one at or past the end gives 0, where a negative
	// number would turn into a huge one.
	if (pgio->pg_dreq) {
		rd_size = (u64)nfs_dreq_bytes_left(pgio->pg_dreq);
	} else {
		loff_t left = i_size_read(pgio->pg_inode) - req_offset(req);
		rd_size = left > 0 ? (u64)left : 0;
	}
	pgio->pg_lseg = pnfs_update_layout(pgio->pg_inode, req->wb_context, req_offset(req), rd_size, IOMODE_READ,
					   GFP_KERNEL);
	if (!pgio->pg_lseg)
		nfs_pageio_reset_read_mds(pgio);
}
EXPORT_SYMBOL(pnfs_generic_pg_init_read);

void pnfs_generic_pg_init_write(nfs_pageio_descriptor *pgio, nfs_page *req, u64 wb_size)
{
	WARN_ON_ONCE(pgio->pg_lseg != nullptr);
	if (req->wb_offset != req->wb_pgbase) {
		nfs_pageio_reset_write_mds(pgio);
		return;
	}
	// GFP_NOFS, unlike the read side, because write-back can run from memory reclaim, which must
	// not enter the file system again.
	pgio->pg_lseg = pnfs_update_layout(pgio->pg_inode, req->wb_context, req_offset(req), wb_size, IOMODE_RW,
					   GFP_NOFS);
	if (!pgio->pg_lseg)
		nfs_pageio_reset_write_mds(pgio);
}
EXPORT_SYMBOL(pnfs_generic_pg_init_write);

bool pnfs_generic_pg_test(nfs_pageio_descriptor *pgio, nfs_page *prev, nfs_page *req)
{
	auto *lseg = static_cast<pnfs_layout_segment *>(pgio->pg_lseg);
	if (!lseg)
		return nfs_generic_pg_test(pgio, prev, req);
	// A group ends where its segment does: with offset 4096 and length 8192 the end is 12288, so a
	// request at 8192 joins and one at 12288 does not. A length of all ones puts the end at the
	// largest offset.
	return (u64)req_offset(req) < end_offset(lseg->pls_range.offset, lseg->pls_range.length);
}
EXPORT_SYMBOL(pnfs_generic_pg_test);

int pnfs_generic_pg_readpages(nfs_pageio_descriptor *desc)
{
	nfs_read_header *rhdr = nfs_readhdr_alloc();
	if (!rhdr) {
		desc->pg_completion_ops->error_cleanup(&desc->pg_list);
		drop_desc_lseg(desc);
		return -ENOMEM;
	}
	nfs_pgio_header *hdr = &rhdr->header;
	nfs_pgheader_init(desc, hdr, pnfs_readhdr_free);
	// The header needs a reference beside the descriptor's, because its I/O can go on after the
	// descriptor's is dropped; pnfs_readhdr_free puts it.
	hdr->lseg = get_lseg(desc->pg_lseg);
	// Holds the header over this function. Calls started in the loop may complete before it ends,
	// and without this count the last of them could finish the header while its rpc_list is still
	// being walked.
	__atomic_add_fetch(&hdr->refcnt, 1, __ATOMIC_RELAXED);
	int ret = nfs_generic_pagein(desc, hdr);
	if (ret != 0)
		drop_desc_lseg(desc);
	else
		pnfs_do_multiple_reads(desc, &hdr->rpc_list);
	nfs_pgio_header_put(hdr);
	return ret;
}
EXPORT_SYMBOL(pnfs_generic_pg_readpages);

int pnfs_generic_pg_writepages(nfs_pageio_descriptor *desc)
{
	nfs_write_header *whdr = nfs_writehdr_alloc();
	if (!whdr) {
		// Without a header no completion will run for these pages, so they are ended here and the
		// descriptor's segment reference goes too.
		desc->pg_completion_ops->error_cleanup(&desc->pg_list);
		drop_desc_lseg(desc);
		return -ENOMEM;
	}
	nfs_pgio_header *hdr = &whdr->header;
	nfs_pgheader_init(desc, hdr, pnfs_writehdr_free);
	hdr->lseg = get_lseg(desc->pg_lseg);
	__atomic_add_fetch(&hdr->refcnt, 1, __ATOMIC_RELAXED);
	int ret = nfs_generic_flush(desc, hdr);
	if (ret != 0)
		drop_desc_lseg(desc);
	else
		pnfs_do_multiple_writes(desc, &hdr->rpc_list, desc->pg_ioflags);
	nfs_pgio_header_put(hdr);
	return ret;
}
EXPORT_SYMBOL(pnfs_generic_pg_writepages);

void pnfs_readhdr_free(nfs_pgio_header *hdr)
{
	pnfs_put_lseg(static_cast<pnfs_layout_segment *>(hdr->lseg));
	hdr->lseg = nullptr;
	nfs_readhdr_free(hdr);
}
EXPORT_SYMBOL(pnfs_readhdr_free);

void pnfs_writehdr_free(nfs_pgio_header *hdr)
{
	pnfs_put_lseg(static_cast<pnfs_layout_segment *>(hdr->lseg));
	hdr->lseg = nullptr;
	nfs_writehdr_free(hdr);
}
EXPORT_SYMBOL(pnfs_writehdr_free);

int pnfs_write_done_resend_to_mds(::inode *ino, list_head *head, const nfs_pgio_completion_ops *compl_ops,
				  nfs_direct_req *dreq)
{
	nfs_pageio_descriptor pgio;
	nfs_pageio_init_write(&pgio, ino, FLUSH_STABLE, compl_ops);
	return pnfs_resend_to_mds(&pgio, head, dreq);
}
EXPORT_SYMBOL(pnfs_write_done_resend_to_mds);

int pnfs_read_done_resend_to_mds(::inode *ino, list_head *head, const nfs_pgio_completion_ops *compl_ops,
				 nfs_direct_req *dreq)
{
	nfs_pageio_descriptor pgio;
	nfs_pageio_init_read(&pgio, ino, compl_ops);
	return pnfs_resend_to_mds(&pgio, head, dreq);
}
EXPORT_SYMBOL(pnfs_read_done_resend_to_mds);

void pnfs_ld_write_done(nfs_write_data *data)
{
	nfs_pgio_header *hdr = data->header;
	if (!hdr->pnfs_error) {
		pnfs_set_layoutcommit(data);
		hdr->mds_ops->rpc_call_done(&data->task, data);
	} else {
		pnfs_return_layout_on_error(hdr->inode);
		// The first failed call of a header resends all of its pages, and its status becomes the
		// result of that resend; a later one skips the resend. rpc_release runs either way.
		if (!test_and_set_bit(NFS_IOHDR_REDO, &hdr->flags))
			data->task.tk_status =
				pnfs_write_done_resend_to_mds(hdr->inode, &hdr->pages, hdr->completion_ops, hdr->dreq);
	}
	hdr->mds_ops->rpc_release(data);
}
EXPORT_SYMBOL(pnfs_ld_write_done);

void pnfs_ld_read_done(nfs_read_data *data)
{
	nfs_pgio_header *hdr = data->header;
	if (!hdr->pnfs_error) {
		__nfs4_read_done_cb(data);
		hdr->mds_ops->rpc_call_done(&data->task, data);
	} else {
		pnfs_return_layout_on_error(hdr->inode);
		if (!test_and_set_bit(NFS_IOHDR_REDO, &hdr->flags))
			data->task.tk_status =
				pnfs_read_done_resend_to_mds(hdr->inode, &hdr->pages, hdr->completion_ops, hdr->dreq);
	}
	hdr->mds_ops->rpc_release(data);
}
EXPORT_SYMBOL(pnfs_ld_read_done);

/* ---- layout return ---- */

int _pnfs_return_layout(::inode *ino)
{
	nfs_inode *nfsi = NFS_I(ino);
	auto *lo = static_cast<pnfs_layout_hdr *>(nfsi->layout);
	if (!lo)
		return 0;
	nfs4_stateid stateid = lo->plh_stateid;
	pnfs_get_layout_hdr(lo); /* the LAYOUTRETURN's */
	// Judged before the segments are invalidated, as that can empty the list. A layout that had no
	// segments to begin with sends no LAYOUTRETURN.
	bool empty = list_empty(&lo->plh_segs);
	LIST_HEAD(tmp_list);
	pnfs_clear_layoutcommit(ino, &tmp_list);
	pnfs_mark_matching_lsegs_invalid(lo, &tmp_list, nullptr);
	if (empty) {
		pnfs_free_lseg_list(&tmp_list);
		pnfs_put_layout_hdr(lo);
		return 0;
	}
	// Holds off new LAYOUTGETs during the return. If the allocation below fails, this count and
	// the header reference are undone here; otherwise both still stand when nfs4_proc_layoutreturn
	// is called.
	lo->plh_block_lgets++;
	pnfs_free_lseg_list(&tmp_list);
	auto *lrp = static_cast<nfs4_layoutreturn *>(kmalloc(sizeof(nfs4_layoutreturn), GFP_KERNEL | __GFP_ZERO));
	if (!lrp) {
		lo->plh_block_lgets--;
		pnfs_put_layout_hdr(lo);
		return -ENOMEM;
	}
	nfs_server *server = NFS_SERVER(ino);
	lrp->args.stateid = stateid;
	lrp->args.layout_type = server->pnfs_curr_ld->id;
	lrp->args.inode = ino;
	lrp->args.layout = lo;
	lrp->clp = server->nfs_client;
	return nfs4_proc_layoutreturn(lrp);
}
EXPORT_SYMBOL(_pnfs_return_layout);

int pnfs_commit_and_return_layout(::inode *ino)
{
	auto *lo = static_cast<pnfs_layout_hdr *>(NFS_I(ino)->layout);
	if (!lo)
		return 0;
	pnfs_get_layout_hdr(lo);
	// Spans the wait, the LAYOUTCOMMIT and the return, and nests with the count
	// _pnfs_return_layout adds. A layout granted in between could let new writes start that this
	// commit does not cover.
	lo->plh_block_lgets++;
	// The order matters: finished writes set the marks and the last byte, and the LAYOUTCOMMIT
	// then sends them. Returning the layout first would clear the marks with nothing committed, so
	// after a failed commit the layout is kept.
	filemap_fdatawait(ino->i_mapping);
	int ret = pnfs_layoutcommit_inode(ino, true);
	if (ret == 0)
		ret = _pnfs_return_layout(ino);
	lo->plh_block_lgets--;
	pnfs_put_layout_hdr(lo);
	return ret;
}

bool pnfs_ld_layoutret_on_setattr(::inode *ino)
{
	const pnfs_layoutdriver_type *ld = NFS_SERVER(ino)->pnfs_curr_ld;
	return ld && (ld->flags & PNFS_LAYOUTRET_ON_SETATTR);
}

bool pnfs_roc(::inode *ino)
{
	auto *lo = static_cast<pnfs_layout_hdr *>(NFS_I(ino)->layout);
	if (!lo || !test_and_clear_bit(NFS_LAYOUT_ROC, &lo->plh_flags) ||
	    test_bit(NFS_LAYOUT_BULK_RECALL, &lo->plh_flags))
		return false;
	LIST_HEAD(tmp_list);
	bool found = false;
	pnfs_layout_segment *lseg, *tmp;
	list_for_each_entry_safe (lseg, tmp, &lo->plh_segs, pls_list) {
		if (test_bit(NFS_LSEG_ROC, &lseg->pls_flags)) {
			// Drops only the list's reference. A segment still held by I/O stays on plh_segs,
			// where pnfs_roc_drain finds it and waits.
			mark_lseg_invalid(lseg, &tmp_list);
			found = true;
		}
	}
	if (!found)
		return false;
	// After a true result the caller has to end with pnfs_roc_release, which undoes this count and
	// the reference; after false it must not.
	lo->plh_block_lgets++;
	pnfs_get_layout_hdr(lo); /* given up by pnfs_roc_release */
	pnfs_free_lseg_list(&tmp_list);
	return true;
}

void pnfs_roc_release(::inode *ino)
{
	auto *lo = static_cast<pnfs_layout_hdr *>(NFS_I(ino)->layout);
	if (!lo)
		return;
	lo->plh_block_lgets--;
	pnfs_put_layout_hdr(lo);
}

void pnfs_roc_set_barrier(::inode *ino, u32 barrier)
{
	auto *lo = static_cast<pnfs_layout_hdr *>(NFS_I(ino)->layout);
	// The barrier only moves forward, in wrapping order: 2 replaces 0xfffffffe, the difference
	// being 4, while 5 does not replace 9.
	if (lo && pnfs_seqid_is_newer(barrier, lo->plh_barrier))
		lo->plh_barrier = barrier;
}

bool pnfs_roc_drain(::inode *ino, u32 *barrier, rpc_task *task)
{
	auto *lo = static_cast<pnfs_layout_hdr *>(NFS_I(ino)->layout);
	if (!lo)
		return false;
	pnfs_layout_segment *lseg;
	// One return-on-close segment still listed is enough to put the task to sleep; true tells the
	// caller to wait, and *barrier is not set. With none left, a stateid sequence of 7 and 2
	// outstanding LAYOUTGETs give a barrier of 9.
	list_for_each_entry (lseg, &lo->plh_segs, pls_list) {
		if (test_bit(NFS_LSEG_ROC, &lseg->pls_flags)) {
			rpc_sleep_on(&NFS_SERVER(ino)->roc_rpcwaitq, task, nullptr);
			return true;
		}
	}
	/* CLOSE returns no layout stateid: assume every outstanding LAYOUTGET moved it */
	*barrier = pnfs_stateid_seq(&lo->plh_stateid) + (u32)__atomic_load_n(&lo->plh_outstanding, __ATOMIC_RELAXED);
	return false;
}

/* ---- LAYOUTCOMMIT ---- */

void pnfs_set_layoutcommit(nfs_write_data *wdata)
{
	nfs_pgio_header *hdr = wdata->header;
	::inode *ino = hdr->inode;
	nfs_inode *nfsi = NFS_I(ino);
	auto *lseg = static_cast<pnfs_layout_segment *>(hdr->lseg);
	// The position just past the data, counted in the file and not in the data server's object:
	// 4096 bytes written at 8192 give 12288, and the LAYOUTCOMMIT then names 12287 as the last
	// byte written.
	loff_t end_pos = (loff_t)(wdata->mds_offset + wdata->res.count);
	bool mark_as_dirty = !test_and_set_bit(NFS_INO_LAYOUTCOMMIT, &nfsi->flags);
	// However many writes mark a segment, the marks hold one reference, so the count rises only
	// when the bit was clear.
	if (!test_and_set_bit(NFS_LSEG_LAYOUTCOMMIT, &lseg->pls_flags))
		lseg->pls_refcount++; /* given up after the LAYOUTCOMMIT, or by a layout return */
	pnfs_layout_hdr *lo = lseg->pls_layout;
	if (end_pos > lo->plh_lwb)
		lo->plh_lwb = end_pos;
	if (mark_as_dirty)
		mark_inode_dirty_sync(ino);
}
EXPORT_SYMBOL(pnfs_set_layoutcommit);

void pnfs_cleanup_layoutcommit(nfs4_layoutcommit_data *data)
{
	::inode *ino = data->args.inode;
	nfs_server *server = NFS_SERVER(ino);
	if (server->pnfs_curr_ld && server->pnfs_curr_ld->cleanup_layoutcommit)
		server->pnfs_curr_ld->cleanup_layoutcommit(data);
	while (!list_empty(&data->lseg_list)) {
		pnfs_layout_segment *lseg = list_first_entry(&data->lseg_list, pnfs_layout_segment, pls_lc_list);
		list_del_init(&lseg->pls_lc_list);
		pnfs_put_lseg(lseg);
	}
	// Comes last, so that the next LAYOUTCOMMIT starts only after these segments are let go.
	clear_layoutcommitting(NFS_I(ino));
}

int pnfs_layoutcommit_inode(::inode *ino, bool sync)
{
	nfs_inode *nfsi = NFS_I(ino);
	nfs_server *server = NFS_SERVER(ino);
	if (!test_bit(NFS_INO_LAYOUTCOMMIT, &nfsi->flags))
		return 0;
	int status = 0;
	auto *data = static_cast<nfs4_layoutcommit_data *>(
		kmalloc(sizeof(nfs4_layoutcommit_data), GFP_NOFS | __GFP_ZERO));
	if (!data) {
		status = -ENOMEM;
		goto out;
	}
	// Looked at again because the allocation may sleep, and another caller may have taken the work
	// meanwhile.
	if (!test_bit(NFS_INO_LAYOUTCOMMIT, &nfsi->flags))
		goto out_free;
	// This bit is a lock that lets one LAYOUTCOMMIT run per inode. An asynchronous caller that
	// finds it taken gets -EAGAIN and leaves the inode dirty for a later try; a synchronous one
	// sleeps, and owns the bit when the wait returns 0.
	if (test_and_set_bit(NFS_INO_LAYOUTCOMMITTING, &nfsi->flags)) {
		if (!sync) {
			status = -EAGAIN;
			goto out_free;
		}
		status = out_of_line_wait_on_bit_lock(&nfsi->flags, NFS_INO_LAYOUTCOMMITTING, nfs_wait_bit_killable,
						      TASK_KILLABLE);
		if (status)
			goto out_free;
	}
	INIT_LIST_HEAD(&data->lseg_list);
	// The LAYOUTCOMMIT waited for may have covered this data too. Then the lock bit has to be
	// given up for the next waiter, and status stays 0.
	if (!test_and_clear_bit(NFS_INO_LAYOUTCOMMIT, &nfsi->flags)) {
		clear_layoutcommitting(nfsi);
		goto out_free;
	}
	{
		auto *lo = static_cast<pnfs_layout_hdr *>(nfsi->layout);
		pnfs_list_write_lseg(ino, &data->lseg_list);
		loff_t end_pos = lo->plh_lwb;
		// Reset along with taking the marks, so that a write ending later sets the bit and its own
		// last byte for the next LAYOUTCOMMIT.
		lo->plh_lwb = 0;
		nfs4_stateid_copy(&data->args.stateid, &lo->plh_stateid);
		data->args.inode = ino;
		data->args.fh = NFS_FH(ino);
		data->cred = lo->plh_lc_cred ? get_rpccred(lo->plh_lc_cred) : nullptr;
		nfs_fattr_init(&data->fattr);
		data->args.bitmask = server->cache_consistency_bitmask;
		data->res.fattr = &data->fattr;
		data->args.lastbytewritten = (u64)end_pos - 1;
		data->res.server = server;
	}
	// From here on data is not freed in this function, even on an error; the segments and the lock
	// bit are given back through pnfs_cleanup_layoutcommit.
	status = nfs4_proc_layoutcommit(data, sync);
out:
	// Any failure, the lack of memory included, dirties the inode again so that write-back comes
	// back to it.
	if (status)
		mark_inode_dirty_sync(ino);
	return status;
out_free:
	kfree(data);
	goto out;
}
EXPORT_SYMBOL(pnfs_layoutcommit_inode);
