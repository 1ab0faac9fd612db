/*
 * A transport of a class of the test's own (identifier 4242) whose sends
 * always succeed and are counted, with a client record and tasks that are
 * never run: what the transport core does to slots, the send lock, the
 * congestion window and time-outs, seen in its records.
 */
#pragma once

#include <net/net_namespace.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/ktest/irqs_on.h"

namespace xprtt {

constexpr int FAKE_IDENT = 4242;

inline int sends;
inline rpc_xprt_ops fake_ops;

inline int fake_send(rpc_task *) { sends++; return 0; }
inline void fake_nothing(rpc_xprt *) {}
inline void fake_destroy(rpc_xprt *xprt) { xprt_free(xprt); }
inline void fake_buf_free(void *) {}
inline void fake_timer(rpc_xprt *xprt, rpc_task *task) { xprt_adjust_cwnd(xprt, task, -ETIMEDOUT); }

inline unsigned int prealloc = 16, max_slots = 16;
inline const rpc_timeout udp_timeout = { 5 * HZ, 30 * HZ, 5 * HZ, 5, 0 };
inline const rpc_timeout tcp_timeout = { 60 * HZ, 60 * HZ, 0, 2, 0 };

inline rpc_xprt *fake_setup(xprt_create_record *args)
{
	rpc_xprt *xprt = xprt_alloc(args->net, sizeof(rpc_xprt), prealloc, max_slots);
	if (!xprt)
		return static_cast<rpc_xprt *>(ERR_PTR(-ENOMEM));
	xprt->ops = &fake_ops;
	xprt->timeout = &udp_timeout;
	__atomic_fetch_or(&xprt->state, (1ul << XPRT_CONNECTED) | (1ul << XPRT_BOUND), __ATOMIC_RELAXED);
	return xprt;
}

inline rpc_xprt_class fake_class = {
	.list = LIST_HEAD_INIT(fake_class.list), .owner = nullptr, .ident = FAKE_IDENT, .setup = fake_setup,
	.name = "fake",
};

inline int fake_decode(rpc_rqst *, xdr_stream *, void *) { return 0; }

/* A task the scheduler lets sleep, though it is never executed. */
inline void activate(rpc_task *task)
{
	task->tk_count = 1;
	__atomic_fetch_or(&task->tk_runstate, 1ul << RPC_TASK_ACTIVE, __ATOMIC_RELAXED);
}

/* What the executor does first when a woken task runs again: its one-shot callback. */
inline void run_callback(rpc_task *task)
{
	__atomic_fetch_and(&task->tk_runstate, ~(1ul << RPC_TASK_RUNNING), __ATOMIC_RELAXED);
	if (rpc_action cb = task->tk_callback) {
		task->tk_callback = nullptr;
		cb(task);
	}
}

/* The task woken from queue as a time-out or an event would, and its callback run. */
inline void wake(rpc_wait_queue *queue, rpc_task *task)
{
	rpc_wake_up_queued_task(queue, task);
	run_callback(task);
}

/* A transport (datagram-like when cong) with n tasks of one client, for a scope. */
struct rig {
	rpc_xprt *xprt = nullptr;
	rpc_clnt clnt = {};
	rpc_rtt rtt = {};
	rpc_procedure proc = {};
	rpc_task *tasks = nullptr;
	unsigned int n;
	kt_irqs_on irqs; /* the transport's guards hold software interrupts off and on again */

	rig(unsigned int ntasks, bool cong, unsigned int pre, unsigned int max, const rpc_timeout *to = &udp_timeout)
		: n(ntasks)
	{
		sends = 0;
		fake_ops = {};
		fake_ops.reserve_xprt = cong ? xprt_reserve_xprt_cong : xprt_reserve_xprt;
		fake_ops.release_xprt = cong ? xprt_release_xprt_cong : xprt_release_xprt;
		fake_ops.alloc_slot = xprt_alloc_slot;
		fake_ops.buf_free = fake_buf_free;
		fake_ops.send_request = fake_send;
		fake_ops.set_retrans_timeout = cong ? xprt_set_retrans_timeout_rtt : xprt_set_retrans_timeout_def;
		fake_ops.timer = cong ? fake_timer : nullptr;
		fake_ops.release_request = cong ? xprt_release_rqst_cong : nullptr;
		fake_ops.close = fake_nothing;
		fake_ops.destroy = fake_destroy;
		prealloc = pre;
		max_slots = max;
		xprt_register_transport(&fake_class);
		sockaddr_in sin = {};
		sin.sin_family = AF_INET;
		xprt_create_record args = { FAKE_IDENT, &init_net, nullptr, reinterpret_cast<sockaddr *>(&sin), sizeof(sin),
					    "server", nullptr };
		xprt = xprt_create_transport(&args);
		if (IS_ERR(xprt)) {
			xprt = nullptr;
			return;
		}
		proc.p_decode = fake_decode;
		clnt.cl_xprt = xprt;
		clnt.cl_timeout = to;
		clnt.cl_rtt = &rtt;
		clnt.cl_parent = &clnt;
		rpc_init_rtt(&rtt, to->to_initval);
		tasks = static_cast<rpc_task *>(kmalloc(sizeof(rpc_task) * n, GFP_KERNEL | __GFP_ZERO));
		for (unsigned int i = 0; tasks && i < n; i++) {
			tasks[i].tk_client = &clnt;
			tasks[i].tk_msg.rpc_proc = &proc;
			tasks[i].tk_priority = RPC_PRIORITY_NORMAL + 1;
			activate(&tasks[i]);
		}
	}
	~rig()
	{
		for (unsigned int i = 0; tasks && i < n; i++) {
			for (rpc_wait_queue *q : (rpc_wait_queue *[]){ &xprt->pending, &xprt->sending, &xprt->backlog })
				rpc_wake_up_queued_task(q, &tasks[i]);
			if (tasks[i].tk_rqstp)
				xprt_release(&tasks[i]);
		}
		if (xprt)
			xprt_put(xprt);
		kfree(tasks);
		xprt_unregister_transport(&fake_class);
	}
	rpc_task *t(unsigned int i) { return &tasks[i]; }
	rpc_rqst *req(unsigned int i) { return tasks[i].tk_rqstp; }
	bool ok() const { return xprt && tasks; }
};

} // namespace xprtt
