/*
 * Backchannel requests: a small pool of preallocated request slots on a
 * client's TCP transport, into which the receive path copies the calls a
 * server sends back over the connection, and the one-step task that sends
 * each reply. The pool and its count are under the preallocation lock
 * (bottom halves held off; the receive path already holds them off).
 */
#include "xprtsock_internal.h"

#include <net/sunrpc/sched.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcsock.h>
#include <net/sunrpc/xprt.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>

using bc_pa_lock = guard<bh_disabled>;

// The largest request bc_malloc grants: one page less the size word in front. With 4096-byte pages
// that is 4092 bytes.
constexpr size_t BC_MAX_BUFFER = PAGE_SIZE - sizeof(u32);

static bool bc_in_use(const rpc_rqst *req)
{
	return __atomic_load_n(&req->rq_bc_pa_state, __ATOMIC_RELAXED) & (1ul << RPC_BC_PA_IN_USE);
}

// Either page may be missing when setup failed halfway. The slot was allocated zeroed, so a page
// not yet attached reads as null and is skipped.
static void xprt_free_request_pages(rpc_rqst *req)
{
	if (req->rq_rcv_buf.head.iov_base)
		free_page(reinterpret_cast<unsigned long>(req->rq_rcv_buf.head.iov_base));
	if (req->rq_snd_buf.head.iov_base)
		free_page(reinterpret_cast<unsigned long>(req->rq_snd_buf.head.iov_base));
}

// Frees a slot that is still linked through rq_bc_pa_list, be it on the pool or on setup's
// temporary list. A slot handed out by xprt_alloc_bc_request is off the list and goes back through
// xprt_free_bc_request instead.
void xprt_free_allocation(rpc_rqst *req)
{
	WARN_ON_ONCE(bc_in_use(req));
	xprt_free_request_pages(req);
	list_del(&req->rq_bc_pa_list);
	kfree(req);
}

// buflen is the room and len the bytes in use: a receive buffer starts with the whole page as its
// head, a send buffer with an empty head.
static void xdr_buf_init_page(xdr_buf *buf, void *page_addr, unsigned int head_len)
{
	memset(buf, 0, sizeof(*buf));
	buf->head.iov_base = page_addr;
	buf->head.iov_len = head_len;
	buf->buflen = PAGE_SIZE;
	buf->len = head_len;
}

// Builds the slots on a private list first, because the GFP_KERNEL allocations may sleep and so
// must stay outside the lock. The pool sees all min_reqs slots or none.
int xprt_setup_backchannel(rpc_xprt *xprt, unsigned int min_reqs)
{
	LIST_HEAD(tmp_list);
	for (unsigned int i = 0; i < min_reqs; i++) {
		rpc_rqst *req = static_cast<rpc_rqst *>(kmalloc(sizeof(rpc_rqst), GFP_KERNEL | __GFP_ZERO));
		if (!req) {
			printk(KERN_ERR "Failed to create bc rpc_rqst\n");
			goto out_free;
		}
		// Linked before its pages are allocated, so that out_free finds a half-built slot too.
		list_add(&req->rq_bc_pa_list, &tmp_list);
		req->rq_xprt = xprt;
		INIT_LIST_HEAD(&req->rq_list);
		INIT_LIST_HEAD(&req->rq_bc_list);
		unsigned long rcv = __get_free_page(GFP_KERNEL);
		if (!rcv) {
			printk(KERN_ERR "Failed to create bc receive xbuf\n");
			goto out_free;
		}
		xdr_buf_init_page(&req->rq_rcv_buf, reinterpret_cast<void *>(rcv), PAGE_SIZE);
		unsigned long snd = __get_free_page(GFP_KERNEL);
		if (!snd) {
			printk(KERN_ERR "Failed to create bc snd xbuf\n");
			goto out_free;
		}
		xdr_buf_init_page(&req->rq_snd_buf, reinterpret_cast<void *>(snd), 0);
	}
	{
		bc_pa_lock g;
		list_splice_init(&tmp_list, &xprt->bc_pa_list);
		// Raised together with the splice under one lock, so the count and the list agree.
		xprt->bc_alloc_count += (int)min_reqs;
	}
	return 0;
out_free:
	while (!list_empty(&tmp_list)) {
		rpc_rqst *req = list_first_entry(&tmp_list, rpc_rqst, rq_bc_pa_list);
		xprt_free_allocation(req);
	}
	return -ENOMEM;
}

// The count falls by the full max_reqs even when fewer slots are on the list, the rest being in
// use. With 4 slots, 1 of them in use, destroying 4 frees 3 and leaves the count at 0;
// xprt_free_bc_request then frees the last one.
void xprt_destroy_backchannel(rpc_xprt *xprt, unsigned int max_reqs)
{
	if (max_reqs == 0)
		return;
	bc_pa_lock g;
	xprt->bc_alloc_count -= (int)max_reqs;
	while (max_reqs-- && !list_empty(&xprt->bc_pa_list)) {
		rpc_rqst *req = list_first_entry(&xprt->bc_pa_list, rpc_rqst, rq_bc_pa_list);
		xprt_free_allocation(req);
	}
}

rpc_rqst *xprt_alloc_bc_request(rpc_xprt *xprt)
{
	bc_pa_lock g;
	if (list_empty(&xprt->bc_pa_list))
		return nullptr;
	rpc_rqst *req = list_first_entry(&xprt->bc_pa_list, rpc_rqst, rq_bc_pa_list);
	// The _init form leaves the slot's link pointing at itself, so it can be freed later without
	// another unlink.
	list_del_init(&req->rq_bc_pa_list);
	__atomic_fetch_or(&req->rq_bc_pa_state, 1ul << RPC_BC_PA_IN_USE, __ATOMIC_RELAXED);
	req->rq_reply_bytes_recvd = 0;
	req->rq_bytes_sent = 0;
	// Work goes on in a copy, so the length set on receipt leaves rq_rcv_buf describing the whole
	// page for the slot's next use.
	req->rq_private_buf = req->rq_rcv_buf;
	return req;
}

// Returns a slot to the pool, or frees it when teardown has already taken the count to zero or
// below. The in-use bit is cleared first, while the slot is still out of other callers' reach.
void xprt_free_bc_request(rpc_rqst *req)
{
	rpc_xprt *xprt = req->rq_xprt;
	WARN_ON_ONCE(!bc_in_use(req));
	__atomic_fetch_and(&req->rq_bc_pa_state, ~(1ul << RPC_BC_PA_IN_USE), __ATOMIC_RELAXED);
	bc_pa_lock g;
	if (xprt->bc_alloc_count <= 0) {
		/* the last session went meanwhile: nothing waits for this slot */
		xprt_free_request_pages(req);
		kfree(req);
		return;
	}
	list_add(&req->rq_bc_pa_list, &xprt->bc_pa_list);
}

void xprt_bc_request_received(rpc_xprt *xprt, rpc_rqst *req, size_t copied)
{
	req->rq_private_buf.len = (unsigned)copied;
	svc_server *bc_serv = xprt->bc_serv;
	// With no service to take the call, the slot goes straight back, or the pool would run dry.
	if (!bc_serv) {
		xprt_free_bc_request(req);
		return;
	}
	list_add_tail(&req->rq_bc_list, &bc_serv->sv_cb_list);
	wake_up(&bc_serv->sv_cb_waitq);
}

/* Buffers of the backchannel class: one page, its size in the first word. */
void *bc_malloc(rpc_task *, size_t size)
{
	if (size > BC_MAX_BUFFER) {
		WARN_ON_ONCE(1);
		return nullptr;
	}
	unsigned long addr = __get_free_page(GFP_KERNEL);
	if (!addr)
		return nullptr;
	u32 *word = reinterpret_cast<u32 *>(addr);
	*word = PAGE_SIZE;
	// The caller gets the address just past the size word; bc_free steps back one word to find the
	// page.
	return word + 1;
}

void bc_free(void *buffer)
{
	if (!buffer)
		return;
	free_page(reinterpret_cast<unsigned long>(static_cast<u32 *>(buffer) - 1));
}

/*
 * Sending on the backchannel class: the record goes straight onto the
 * socket of the server connection it rides on, under that connection's
 * send mutex so that it never splits a reply the server is writing.
 */
static void bc_sendto(rpc_rqst *req)
{
	// The first word of the head is reserved for the record marker, whose length excludes the
	// marker itself: a len of 104 is announced as 100.
	xdr_buf *xbufp = &req->rq_snd_buf;
	*static_cast<__be32 *>(xbufp->head.iov_base) = htonl(RPC_LAST_STREAM_FRAGMENT | (xbufp->len - 4));
	int len = svc_stream_sendto(req->rq_xprt->bc_xprt, xbufp);
	if (len < 0 || (unsigned)len != xbufp->len)
		printk(KERN_NOTICE "Error sending entire callback!\n");
}

int bc_send_request(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	svc_xprt *xprt = req->rq_xprt->bc_xprt;
	if (!mutex_trylock(&xprt->xpt_mutex)) {
		// Queue first, then try again: the holder may have released the mutex between the failed
		// attempt and the queueing, and that wake-up would have been missed. If the second attempt
		// succeeds, the task must be taken off the queue again.
		rpc_sleep_on(&xprt->xpt_bc_pending, task, nullptr);
		if (!mutex_trylock(&xprt->xpt_mutex))
			return -EAGAIN;
		rpc_wake_up_queued_task(&xprt->xpt_bc_pending, task);
	}
	if (!test_bit(SVCX_DEAD, &xprt->xpt_flags))
		bc_sendto(req);
	mutex_unlock(&xprt->xpt_mutex);
	return 0;
}

/* The reply task. */

static void call_bc_transmit(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	int status = xprt_prepare_transmit(task);
	if (status == -EAGAIN) {
		task->tk_status = 0;
		// The transport was not available, so the same step runs again once the task is resumed;
		// the status is cleared so the retry starts clean.
		task->tk_action = call_bc_transmit;
		return;
	}
	if (status < 0) {
		printk(KERN_NOTICE "RPC: Could not send backchannel reply error: %d\n", status);
		goto done;
	}
	xprt_transmit(task);
	xprt_end_transmit(task);
	switch (task->tk_status) {
	case 0:
		break;
	case -EHOSTDOWN:
	case -EHOSTUNREACH:
	case -ENETUNREACH:
	case -ETIMEDOUT:
		printk(KERN_NOTICE "RPC: Could not send backchannel reply error: %d\n", task->tk_status);
		// The cookie names the connection the request belongs to, so that a newer connection is
		// not torn down for an old failure.
		xprt_conditional_disconnect(req->rq_xprt, req->rq_connect_cookie);
		break;
	case -EAGAIN:
		WARN_ON_ONCE(1);
		[[fallthrough]];
	default:
		printk(KERN_NOTICE "RPC: Could not send backchannel reply error: %d\n", task->tk_status);
		break;
	}
done:
	task->tk_action = rpc_exit_task;
	rpc_wake_up_queued_task(&req->rq_xprt->pending, task);
}

// Runs the reply as a task and returns it with a reference for the caller. If no task can be made,
// the slot is released here, so the caller must not release it again.
rpc_task *rpc_run_bc_task(rpc_rqst *req, const rpc_call_ops *tk_ops)
{
	rpc_task_setup_record setup = {};
	setup.callback_ops = tk_ops;
	rpc_task *task = rpc_new_task(&setup);
	if (IS_ERR(task)) {
		xprt_free_bc_request(req);
		return task;
	}
	task->tk_rqstp = req;
	xdr_buf *xbufp = &req->rq_snd_buf;
	// bc_sendto takes the record's length from len, so the three parts are summed before the task
	// runs.
	xbufp->len = (unsigned)xbufp->head.iov_len + xbufp->page_len + (unsigned)xbufp->tail.iov_len;
	task->tk_action = call_bc_transmit;
	// One reference is used up by the execution, the other keeps the task readable for the caller
	// afterwards.
	__atomic_add_fetch(&task->tk_count, 1, __ATOMIC_SEQ_CST);
	WARN_ON_ONCE(__atomic_load_n(&task->tk_count, __ATOMIC_SEQ_CST) != 2);
	rpc_execute(task);
	return task;
}

int bc_send(rpc_rqst *req)
{
	static const rpc_call_ops nothing = {};
	rpc_task *task = rpc_run_bc_task(req, &nothing);
	if (IS_ERR(task))
		return (int)PTR_ERR(task);
	// A count of 1 shows that the task has already finished and dropped its own reference, so
	// tk_status is final.
	WARN_ON_ONCE(__atomic_load_n(&task->tk_count, __ATOMIC_SEQ_CST) != 1);
	int ret = task->tk_status;
	rpc_put_task(task);
	return ret;
}
