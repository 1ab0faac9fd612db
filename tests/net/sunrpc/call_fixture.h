/*
 * One call in progress without a wire: a client, a transport that is bound
 * and connected, a request slot and a task, the steps of the state machine
 * run by hand, and the reply a scripted server would have sent written
 * into the slot's receive buffer.
 */
#pragma once

#include "net/sunrpc/clnt_internal.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/stats.h>
#include <qarno/bitops.h>
#include <qarno/jiffies.h>
#include <qarno/string.h>

namespace callt {

inline void fake_release_xprt(rpc_xprt *, rpc_task *) {}
inline void fake_buf_free(void *) {}
inline const rpc_xprt_ops fake_ops = {
	.set_buffer_size = nullptr,
	.reserve_xprt = nullptr,
	.release_xprt = fake_release_xprt,
	.alloc_slot = nullptr,
	.rpcbind = nullptr,
	.set_port = nullptr,
	.connect = nullptr,
	.buf_alloc = nullptr,
	.buf_free = fake_buf_free,
	.send_request = nullptr,
	.set_retrans_timeout = nullptr,
	.timer = nullptr,
	.release_request = nullptr,
	.close = nullptr,
	.destroy = nullptr,
	.print_stats = nullptr,
};

inline rpc_procedure test_proc = {
	.p_proc = 1,
	.p_encode = nullptr,
	.p_decode = nullptr,
	.p_arglen = 1,
	.p_replen = 1,
	.p_count = 0,
	.p_timer = 0,
	.p_statidx = 1,
	.p_name = "TEST",
};

struct fixture {
	rpc_xprt xprt;
	rpc_clnt clnt;
	rpc_rqst req;
	rpc_task task;
	rpc_program_stats stats;
	rpc_timeout to;
	rpc_cred *cred;
	alignas(4) u8 call[512];
	alignas(4) u8 reply[512];
};
inline fixture f;

/* (Re)fills the slot, as the transport hands one out. */
inline void attach_slot()
{
	rpc_rqst *req = &f.req;
	memset(req, 0, sizeof(*req));
	req->rq_xprt = &f.xprt;
	req->rq_task = &f.task;
	req->rq_cred = get_rpccred(f.cred);
	INIT_LIST_HEAD(&req->rq_list);
	req->rq_snd_buf.head.iov_base = f.call;
	req->rq_snd_buf.head.iov_len = sizeof(f.call);
	req->rq_snd_buf.buflen = sizeof(f.call);
	req->rq_majortimeo = jiffies - 1;
	req->rq_timeout = f.to.to_initval;
	f.task.tk_rqstp = req;
}

/* A hard, chatty client of program "qtest" on server "peer", with the given auth and credential. */
inline void setup(rpc_auth *auth, rpc_cred *cred, unsigned short flags = 0)
{
	memset(&f, 0, sizeof(f));
	f.to = { 5 * HZ, 30 * HZ, 5 * HZ, 5, 0 };
	f.xprt.count = 1;
	f.xprt.ops = &fake_ops;
	f.xprt.timeout = &f.to;
	f.xprt.servername = "peer";
	f.xprt.state = (1ul << XPRT_BOUND) | (1ul << XPRT_CONNECTED);
	f.xprt.min_reqs = f.xprt.num_reqs = f.xprt.max_reqs = 1;
	INIT_LIST_HEAD(&f.xprt.free);
	INIT_LIST_HEAD(&f.xprt.recv);
	rpc_init_wait_queue(&f.xprt.binding, "xprt_binding");
	rpc_init_wait_queue(&f.xprt.pending, "xprt_pending");
	rpc_init_priority_wait_queue(&f.xprt.sending, "xprt_sending");
	rpc_init_priority_wait_queue(&f.xprt.backlog, "xprt_backlog");

	f.clnt.cl_count = 1;
	INIT_LIST_HEAD(&f.clnt.cl_tasks);
	INIT_LIST_HEAD(&f.clnt.cl_clients);
	f.clnt.cl_xprt = &f.xprt;
	f.clnt.cl_prog = 400123;
	f.clnt.cl_vers = 1;
	f.clnt.cl_protname = "qtest";
	f.clnt.cl_auth = auth;
	f.clnt.cl_stats = &f.stats;
	f.clnt.cl_chatty = 1;
	f.clnt.cl_timeout = &f.to;
	f.clnt.cl_rtt = &f.clnt.cl_rtt_default;
	f.clnt.cl_parent = &f.clnt;

	f.cred = cred;
	/* as the refresh step leaves it */
	set_bit(RPCAUTH_CRED_UPTODATE, &cred->cr_flags);
	f.task.tk_count = 1;
	f.task.tk_client = &f.clnt;
	f.task.tk_msg.rpc_proc = &test_proc;
	f.task.tk_flags = flags;
	f.task.tk_garb_retry = f.task.tk_cred_retry = f.task.tk_rebind_retry = 2;
	attach_slot();
}

/* The reply: words in host order, of which nbytes arrived (all of them when 0). */
inline void set_reply(const u32 *words, unsigned nwords, unsigned nbytes = ~0u)
{
	rpc_rqst *req = &f.req;
	memset(f.reply, 0, sizeof(f.reply));
	for (unsigned i = 0; i < nwords; i++)
		reinterpret_cast<__be32 *>(f.reply)[i] = cpu_to_be32(words[i]);
	if (nbytes == ~0u)
		nbytes = nwords * 4;
	xdr_buf *bufs[] = { &req->rq_rcv_buf, &req->rq_private_buf };
	for (xdr_buf *b : bufs) {
		memset(b, 0, sizeof(*b));
		b->head.iov_base = f.reply;
		b->head.iov_len = sizeof(f.reply);
		b->buflen = sizeof(f.reply);
		b->len = nbytes;
	}
	req->rq_reply_bytes_recvd = nbytes;
}

inline bool exited(int status) { return f.task.tk_action == rpc_exit_task && f.task.tk_status == status; }

} // namespace callt
