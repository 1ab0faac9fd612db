/*
 * Commits: making unstable writes stable.
 *
 * An unstably written request waits, still attached to its page, on a
 * commit list (the inode's, or a direct request's). A scan locks and
 * moves the listed requests to one COMMIT record; the COMMIT covers the
 * whole file. Its reply finishes each request whose write verifier equals
 * the reply's, makes the others dirty again (the server may have lost
 * them) and, on failure, records the error in the open context. Page-cache
 * commits of an inode are serialised by the commit-lock bit from the scan
 * until the last COMMIT of the scan is released.
 */
#include "internal.h"
#include "pnfs.h"

#include <qarno/backing-dev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/vmstat.h>
#include <qarno/wait.h>
#include <qarno/writeback.h>
#include <net/sunrpc/clnt.h>

static inode *nfs_req_inode(const nfs_page *req) { return req->wb_context->dentry->d_inode; }

/* The mount's layout driver, or null: data-server commits are its own. */
static const pnfs_layoutdriver_type *nfs_layout_driver(inode *i) { return NFS_SERVER(i)->pnfs_curr_ld; }

// Runs when a scan finds nothing, when the commit record cannot be allocated, and when the last
// COMMIT is released. The bit is cleared before the wake-up because a woken waiter tests it again
// and would go back to sleep if it were still set.
void nfs_commit_clear_lock(nfs_inode *nfsi)
{
	clear_bit_unlock(NFS_INO_COMMIT, &nfsi->flags);
	wake_up_bit(&nfsi->flags, NFS_INO_COMMIT);
}

static void nfs_commit_release_pages(nfs_commit_data *data);

static const nfs_commit_completion_ops nfs_commit_completion_ops = {
	.error_cleanup = nfs_commit_clear_lock,
	.completion = nfs_commit_release_pages,
};

// A null ds sends the scan and the commit down the metadata-server path. A null dreq marks the
// requests as page-cache ones, which turns on the page accounting and the cap in the scan.
void nfs_init_cinfo_from_inode(nfs_commit_info *cinfo, inode *i)
{
	cinfo->lock = i;
	cinfo->mds = &NFS_I(i)->commit_info;
	const pnfs_layoutdriver_type *ld = nfs_layout_driver(i);
	cinfo->ds = ld && ld->get_ds_info ? ld->get_ds_info(i) : nullptr;
	cinfo->dreq = nullptr;
	cinfo->completion_ops = &nfs_commit_completion_ops;
}

void nfs_init_cinfo(nfs_commit_info *cinfo, inode *i, nfs_direct_req *dreq)
{
	if (dreq)
		nfs_init_cinfo_from_dreq(cinfo, dreq);
	else
		nfs_init_cinfo_from_inode(cinfo, i);
}

// Raised once when a request is first listed and dropped once by nfs_clear_page_commit, when the
// request is withdrawn or its COMMIT ends. An unpaired call makes both counters drift.
static void nfs_mark_page_unstable(page *pg)
{
	inc_zone_page_state(pg, NR_UNSTABLE_NFS);
	inc_bdi_stat(pg->mapping->backing_dev_info, BDI_RECLAIMABLE);
}

static void nfs_clear_page_commit(page *pg)
{
	dec_zone_page_state(pg, NR_UNSTABLE_NFS);
	dec_bdi_stat(pg->mapping->backing_dev_info, BDI_RECLAIMABLE);
}

// PG_CLEAN, list membership and ncommit change together here and in
// nfs_request_remove_commit_list. Dirtying the inode brings writeback round to it again, so that
// the commit gets sent.
void nfs_request_add_commit_list(nfs_page *req, list_head *dst, nfs_commit_info *cinfo)
{
	set_bit(PG_CLEAN, &req->wb_flags);
	nfs_list_add_request(req, dst);
	cinfo->mds->ncommit++;
	if (!cinfo->dreq) {
		nfs_mark_page_unstable(req->wb_page);
		__mark_inode_dirty(nfs_req_inode(req), I_DIRTY_DATASYNC);
	}
}

// Clearing the bit atomically makes a second call a no-op, so ncommit cannot drop twice for one
// request. The page counters are left alone, since a scanned request is still unstable until its
// COMMIT is answered.
void nfs_request_remove_commit_list(nfs_page *req, nfs_commit_info *cinfo)
{
	if (!test_and_clear_bit(PG_CLEAN, &req->wb_flags))
		return;
	nfs_list_remove_request(req);
	cinfo->mds->ncommit--;
}

// A null lseg, or a driver without the hook, puts the request on the metadata server's list.
void nfs_mark_request_commit(nfs_page *req, void *lseg, nfs_commit_info *cinfo)
{
	if (lseg) {
		const pnfs_layoutdriver_type *ld = nfs_layout_driver(nfs_req_inode(req));
		if (ld && ld->mark_request_commit) {
			ld->mark_request_commit(req, static_cast<pnfs_layout_segment *>(lseg), cinfo);
			return;
		}
	}
	nfs_request_add_commit_list(req, &cinfo->mds->list, cinfo);
}

void nfs_clear_request_commit(nfs_page *req)
{
	// Without this test, a request that was never listed would still lower the page counters
	// below.
	if (!test_bit(PG_CLEAN, &req->wb_flags))
		return;
	inode *i = nfs_req_inode(req);
	nfs_commit_info cinfo;
	nfs_init_cinfo_from_inode(&cinfo, i);
	const pnfs_layoutdriver_type *ld = nfs_layout_driver(i);
	if (ld && ld->clear_request_commit)
		ld->clear_request_commit(req, &cinfo);
	else
		nfs_request_remove_commit_list(req, &cinfo);
	nfs_clear_page_commit(req->wb_page);
}

// Returns how many requests moved. One that somebody else has locked stays listed for a later
// scan: with A, B and C listed and B locked, A and C move, the result is 2 and ncommit falls from
// 3 to 1.
int nfs_scan_commit_list(list_head *src, list_head *dst, nfs_commit_info *cinfo, int max)
{
	int ret = 0;
	nfs_page *req, *tmp;
	list_for_each_entry_safe(req, tmp, src, wb_list) {
		if (!nfs_lock_request(req))
			continue;
		// This reference and the request lock travel with the request until
		// nfs_unlock_and_release_request drops both.
		__atomic_add_fetch(&req->wb_kref, 1, __ATOMIC_RELAXED);
		nfs_request_remove_commit_list(req, cinfo);
		nfs_list_add_request(req, dst);
		ret++;
		// The cap binds page-cache scans only; a direct request's list is walked to its end.
		if (ret == max && !cinfo->dreq)
			break;
	}
	return ret;
}

int nfs_scan_commit(inode *i, list_head *dst, nfs_commit_info *cinfo)
{
	// Requests a layout driver keeps on its own lists are reached only if they are counted in
	// mds->ncommit as well.
	if (cinfo->mds->ncommit == 0)
		return 0;
	const int max = 0x7fffffff;
	int ret = nfs_scan_commit_list(&cinfo->mds->list, dst, cinfo, max);
	/* what it holds for its data servers only the layout driver knows */
	if (cinfo->ds) {
		const pnfs_layoutdriver_type *ld = nfs_layout_driver(i);
		if (ld && ld->scan_commit_lists)
			ret += ld->scan_commit_lists(cinfo, max - ret);
	}
	return ret;
}

// Undoes a scan: each request is listed again, which raises ncommit once more, then loses the
// scan's lock and reference.
void nfs_retry_commit(list_head *page_list, void *lseg, nfs_commit_info *cinfo)
{
	while (!list_empty(page_list)) {
		nfs_page *req = nfs_list_entry(page_list->next);
		nfs_list_remove_request(req);
		nfs_mark_request_commit(req, lseg, cinfo);
		/* counted once already, when it was first listed */
		if (!cinfo->dreq)
			nfs_clear_page_commit(req->wb_page);
		nfs_unlock_and_release_request(req);
	}
}

void nfs_commitdata_release(nfs_commit_data *data)
{
	put_nfs_open_context(data->context);
	nfs_commit_free(data);
}

static void nfs_commit_prepare(rpc_task *task, void *calldata)
{
	nfs_commit_data *data = static_cast<nfs_commit_data *>(calldata);
	NFS_PROTO(data->inode)->commit_rpc_prepare(task, data);
}

int nfs_commit_done(rpc_task *task, nfs_commit_data *data) { return NFS_PROTO(data->inode)->commit_done(task, data); }

static void nfs_commit_done_common(rpc_task *task, void *calldata)
{
	nfs_commit_done(task, static_cast<nfs_commit_data *>(calldata));
}

static void nfs_commit_release(void *calldata)
{
	nfs_commit_data *data = static_cast<nfs_commit_data *>(calldata);
	// The completion still needs the page list, the status and the verifier in data, so it must
	// run before the release.
	data->completion_ops->completion(data);
	nfs_commitdata_release(data);
}

static const rpc_call_ops nfs_commit_ops = {
	.rpc_call_prepare = nfs_commit_prepare,
	.rpc_call_done = nfs_commit_done_common,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs_commit_release,
};

// Returning 0 means the task was started, not that the server committed anything; that status
// reaches the completion through the task. Once the task runs, its release callback may free data,
// so data must not be touched after rpc_run_task.
int nfs_initiate_commit(rpc_clnt *clnt, nfs_commit_data *data, const rpc_call_ops *call_ops, int how, int flags)
{
	rpc_message msg = {
		.rpc_proc = nullptr,
		.rpc_argp = &data->args,
		.rpc_resp = &data->res,
		.rpc_cred = data->cred,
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
	NFS_PROTO(data->inode)->commit_setup(data, &msg);
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return (int)PTR_ERR(task);
	if (how & FLUSH_SYNC)
		rpc_wait_for_completion_task(task);
	rpc_put_task(task);
	return 0;
}

// The list must not be empty, as its first request supplies the inode, the credential and the open
// context. The splice empties head and hands the requests to data.
void nfs_init_commit(nfs_commit_data *data, list_head *head, void *lseg, nfs_commit_info *cinfo)
{
	nfs_page *first = nfs_list_entry(head->next);
	inode *i = nfs_req_inode(first);
	list_splice_init(head, &data->pages);
	data->inode = i;
	data->cred = first->wb_context->cred;
	data->lseg = lseg;
	data->mds_ops = &nfs_commit_ops;
	data->completion_ops = cinfo->completion_ops;
	data->dreq = cinfo->dreq;
	data->args.fh = NFS_FH(i);
	data->args.offset = 0;
	// With offset 0, a count of 0 means through to the end of the file, so the requests' own
	// ranges need not be worked out.
	data->args.count = 0;
	data->context = get_nfs_open_context(first->wb_context);
	data->res.fattr = &data->fattr;
	data->res.verf = &data->verf;
	nfs_fattr_init(&data->fattr);
}

int nfs_generic_commit_list(inode *i, list_head *head, int how, nfs_commit_info *cinfo)
{
	if (cinfo->ds) {
		const pnfs_layoutdriver_type *ld = nfs_layout_driver(i);
		if (ld && ld->commit_pagelist) {
			int status = ld->commit_pagelist(i, head, how, cinfo);
			// Any other status means the driver has dealt with the list; this one leaves it to the
			// ordinary path below.
			if (status != PNFS_NOT_ATTEMPTED)
				return status;
		}
	}
	nfs_commit_data *data = nfs_commitdata_alloc();
	if (!data) {
		nfs_retry_commit(head, nullptr, cinfo);
		cinfo->completion_ops->error_cleanup(NFS_I(i));
		return -ENOMEM;
	}
	nfs_init_commit(data, head, nullptr, cinfo);
	// Counted before sending, because the reply may be handled before nfs_initiate_commit returns.
	// Counted later, the release would take 0 to -1, miss the zero test and leave the commit lock
	// held.
	__atomic_add_fetch(&cinfo->mds->rpcs_out, 1, __ATOMIC_RELAXED);
	return nfs_initiate_commit(NFS_SERVER(i)->client, data, data->mds_ops, how, 0);
}

static void nfs_commit_release_pages(nfs_commit_data *data)
{
	int status = data->task.tk_status;
	while (!list_empty(&data->pages)) {
		nfs_page *req = nfs_list_entry(data->pages.next);
		nfs_list_remove_request(req);
		nfs_clear_page_commit(req->wb_page);
		if (status < 0) {
			nfs_context_set_write_error(req->wb_context, status);
			nfs_inode_remove_request(req);
		} else if (!memcmp(req->wb_verf.verifier, data->verf.verifier, sizeof(req->wb_verf.verifier))) {
			nfs_inode_remove_request(req);
		} else {
			/* a new verifier: the server may have lost what it held unstably */
			nfs_mark_request_dirty(req);
			set_bit(NFS_CONTEXT_RESEND_WRITES, &req->wb_context->flags);
		}
		nfs_unlock_and_release_request(req);
	}
	nfs_commit_info cinfo;
	nfs_init_cinfo_from_inode(&cinfo, data->inode);
	// With two COMMITs out, the first release goes from 2 to 1 and keeps the lock; the second
	// reaches 0 and clears it.
	if (__atomic_sub_fetch(&cinfo.mds->rpcs_out, 1, __ATOMIC_ACQ_REL) == 0)
		nfs_commit_clear_lock(NFS_I(data->inode));
}

/* 1 when the commit lock was taken; 0 when busy and the caller may not wait; or the wait's error. */
static int nfs_commit_set_lock(nfs_inode *nfsi, bool may_wait)
{
	if (!test_and_set_bit_lock(NFS_INO_COMMIT, &nfsi->flags))
		return 1;
	if (!may_wait)
		return 0;
	// This wait also takes the bit, so its 0 is turned into 1 for the caller.
	int ret = out_of_line_wait_on_bit_lock(&nfsi->flags, NFS_INO_COMMIT, nfs_wait_bit_killable, TASK_KILLABLE);
	return ret ? ret : 1;
}

// Returns the number of requests sent for commit, 0 if there were none or the lock was busy, or a
// negative error. A positive result does not tell whether the server's COMMIT succeeded.
int nfs_commit_inode(inode *i, int how)
{
	bool may_wait = how & FLUSH_SYNC;
	int res = nfs_commit_set_lock(NFS_I(i), may_wait);
	if (res <= 0) {
		__mark_inode_dirty(i, I_DIRTY_DATASYNC);
		return res;
	}
	LIST_HEAD(head);
	nfs_commit_info cinfo;
	nfs_init_cinfo_from_inode(&cinfo, i);
	res = nfs_scan_commit(i, &head, &cinfo);
	// With no COMMIT sent, no release would ever clear the lock, so it is cleared here.
	if (res == 0) {
		nfs_commit_clear_lock(NFS_I(i));
		return 0;
	}
	int error = nfs_generic_commit_list(i, &head, how, &cinfo);
	if (error < 0)
		return error;
	if (!may_wait) {
		__mark_inode_dirty(i, I_DIRTY_DATASYNC);
		return res;
	}
	// Unlike the wait in nfs_commit_set_lock, this one only waits for the bit to clear and does
	// not take it.
	error = out_of_line_wait_on_bit(&NFS_I(i)->flags, NFS_INO_COMMIT, nfs_wait_bit_killable, TASK_KILLABLE);
	return error < 0 ? error : res;
}

int nfs_write_inode(inode *i, writeback_control *wbc)
{
	nfs_inode *nfsi = NFS_I(i);
	if (nfsi->commit_info.ncommit == 0)
		return 0;
	int flags = FLUSH_SYNC;
	// For background writeback with 10 pages, 5 waiting commits are put off and 6 are sent without
	// waiting. A data-integrity sync skips this test and waits.
	if (wbc->sync_mode == WB_SYNC_NONE) {
		/* much is still being written: leave the commit for later */
		if (nfsi->commit_info.ncommit <= nfsi->npages / 2) {
			__mark_inode_dirty(i, I_DIRTY_DATASYNC);
			return 0;
		}
		flags = 0;
	}
	int ret = nfs_commit_inode(i, flags);
	if (ret < 0) {
		__mark_inode_dirty(i, I_DIRTY_DATASYNC);
		return ret;
	}
	if (wbc->sync_mode == WB_SYNC_NONE) {
		// Committed requests count against the writeback quota, floored at zero: 3 left minus 5
		// committed gives 0, not -2.
		wbc->pages_to_write -= ret;
		if (wbc->pages_to_write < 0)
			wbc->pages_to_write = 0;
	}
	return 0;
}
