/*
 * The socket transports against tests/peers/rpc-peer on the MAC model's TAP
 * wire: record fragments assembled into one reply, a short fragment that
 * closes the connection, the reconnect back-off, a UDP reply, a refused
 * send whose space comes back before the call waits for it.
 */
#include "net/sunrpc/xprtsock_internal.h"
#include "tests/net/ipv4/tap_fixture.h"

#include <net/net_namespace.h>
#include <net/sock.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/svc.h>
#include "tests/ktest/log_text.h"
#include "tests/net/sunrpc/xprt_fixture.h"
#include <net/sunrpc/xprt.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/delay.h>
#include <qarno/in.h>
#include <qarno/irqflags.h>
#include <qarno/net.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

namespace {

int decode_nothing(rpc_rqst *, xdr_stream *, void *) { return 0; }

const rpc_timeout tcp_to = { 60 * HZ, 60 * HZ, 0, 2, 0 };
const rpc_timeout udp_to = { 5 * HZ, 30 * HZ, 5 * HZ, 5, 0 };

/* One transport to the peer at 10.9.0.1:port and one call on it, never run by the scheduler. */
struct call_rig {
	rpc_xprt *xprt = nullptr;
	rpc_clnt clnt = {};
	rpc_rtt rtt = {};
	rpc_procedure proc = {};
	rpc_task task = {};
	u8 snd[64] = {}, rcv[256] = {};
	size_t rcv_room = sizeof(rcv); /* the reply buffer's capacity */

	/* The transport's guards hold software interrupts off and on again: interrupts are on meanwhile. */
	call_rig(int ident, unsigned short port)
	{
		local_irq_enable();
		if (!rpciod_workqueue)
			rpciod_workqueue = system_wq;
		init_socket_xprt();
		sockaddr_in sin = {};
		sin.sin_family = AF_INET;
		sin.sin_port = htons(port);
		sin.sin_addr.s_addr = htonl(0x0a090001);
		xprt_create_record args = { ident, &init_net, nullptr, reinterpret_cast<sockaddr *>(&sin), sizeof(sin),
					    "10.9.0.1", nullptr };
		rpc_xprt *x = xprt_create_transport(&args);
		if (IS_ERR(x))
			return;
		xprt = x;
		const rpc_timeout *to = ident == XPRT_TRANSPORT_UDP ? &udp_to : &tcp_to;
		proc.p_decode = decode_nothing;
		clnt.cl_xprt = xprt;
		clnt.cl_timeout = to;
		clnt.cl_rtt = &rtt;
		clnt.cl_parent = &clnt;
		rpc_init_rtt(&rtt, to->to_initval);
		task.tk_client = &clnt;
		task.tk_msg.rpc_proc = &proc;
		task.tk_priority = RPC_PRIORITY_NORMAL + 1;
		xprtt::activate(&task);
	}
	~call_rig()
	{
		local_irq_enable(); /* the peer's end was awaited with them off */
		if (xprt)
			for (rpc_wait_queue *q : (rpc_wait_queue *[]){ &xprt->pending, &xprt->sending, &xprt->backlog })
				rpc_wake_up_queued_task(q, &task);
		if (task.tk_rqstp)
			xprt_release(&task);
		if (xprt)
			xprt_put(xprt);
		local_irq_disable();
	}

	/* Waits up to ms for cond, the machine running. */
	template <typename F> bool wait_for(F cond, unsigned ms = 5000)
	{
		for (unsigned waited = 0; !cond() && waited < ms; waited += 10)
			msleep(10);
		return cond();
	}

	/* Woken from its wait, with the callback run as the executor would. */
	bool woken(unsigned ms = 5000)
	{
		bool ok = wait_for([&] { return !RPC_IS_QUEUED(&task); }, ms);
		if (ok)
			xprtt::run_callback(&task);
		return ok;
	}

	bool connect()
	{
		xprt_connect(&task);
		return woken() && xprt_connected(xprt);
	}

	/* A NULL call of program 100003 version 3 with AUTH_NULL, its marker word first on streams. */
	void prepare_call()
	{
		rpc_rqst *req = task.tk_rqstp;
		bool stream = xprt->tsh_size != 0;
		__be32 *p = reinterpret_cast<__be32 *>(snd);
		if (stream)
			*p++ = 0;
		*p++ = req->rq_xid;
		u32 words[] = { 0, 2, 100003, 3, 0, 0, 0, 0, 0 };
		for (u32 w : words)
			*p++ = htonl(w);
		req->rq_snd_buf.head = { snd, (size_t)(reinterpret_cast<u8 *>(p) - snd) };
		req->rq_snd_buf.len = (unsigned)req->rq_snd_buf.head.iov_len;
		req->rq_snd_buf.buflen = sizeof(snd);
		req->rq_rcv_buf.head = { rcv, rcv_room };
		req->rq_rcv_buf.buflen = (unsigned)rcv_room;
	}

	int send()
	{
		task.tk_status = 0;
		int err = xprt_prepare_transmit(&task);
		if (err)
			return err;
		xprt_transmit(&task);
		xprt_end_transmit(&task);
		return task.tk_status;
	}

	bool replied() { return woken() && task.tk_rqstp->rq_reply_bytes_recvd != 0; }
};

/* The XID as the peer printed it: bytes 4-7 of the record ("call HEX"). */
bool call_has_xid(const char *line, __be32 xid, unsigned at)
{
	u8 bytes[64];
	unsigned n = tapt::unhex(line + 5, bytes, sizeof(bytes));
	return n >= at + 4 && !memcmp(bytes + at, &xid, 4);
}

/*
 * The stream's send refused for want of buffer (no send buffer at all),
 * and then, before the refusal reaches the transport, the buffer back and
 * its space reported: what the acknowledgements a socket's release
 * processes do between a refused send and the caller's wait.
 */
const socket_ops *real_ops;
socket_ops refusing_ops;
int refusals;

int refuse_then_report_space(kiocb *iocb, socket *sock, msghdr *m, size_t len)
{
	::sock *sk = sock->sk;
	int sndbuf = sk->sndbuf;
	sk->sndbuf = 0;
	int ret = real_ops->sendmsg(iocb, sock, m, len);
	sk->sndbuf = sndbuf;
	sock->ops = real_ops;
	if (ret == -EAGAIN) {
		refusals++;
		sk->write_space(sk);
	}
	return ret;
}

} // namespace

KTEST(sunrpc_xprtsock_tap, space_reported_before_the_call_waits_is_not_lost)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *args[] = { "twofrag", "10.9.0.1", "2049", "20", nullptr };
	long pid = tapt::start_ready(args, "rpc-peer");
	KT_ASSERT_GT(pid, 0);
	{
		call_rig r(XPRT_TRANSPORT_TCP, 2049);
		KT_ASSERT_NOT_NULL(r.xprt);
		xprt_reserve(&r.task);
		KT_ASSERT_TRUE(r.connect());
		r.prepare_call();
		socket *sock = xs_of(r.xprt)->sock;
		real_ops = sock->ops;
		refusing_ops = *real_ops;
		refusing_ops.sendmsg = refuse_then_report_space;
		sock->ops = &refusing_ops;
		refusals = 0;
		/* refused, but not left waiting for a report that already came */
		KT_EXPECT_EQ(r.send(), -EAGAIN);
		KT_EXPECT_EQ(refusals, 1);
		KT_EXPECT_FALSE(RPC_IS_QUEUED(&r.task));
		if (RPC_IS_QUEUED(&r.task))
			rpc_wake_up_queued_task(&r.xprt->pending, &r.task);
		KT_EXPECT_EQ(sock->flags & (1ul << SOCKETF_ASYNC_NOSPACE | 1ul << SOCKETF_NOSPACE), 0ul);
		/* sent again, the call is answered */
		KT_EXPECT_EQ(r.send(), 0);
		KT_EXPECT_TRUE(r.replied());
		KT_EXPECT_EQ(tapt::finish(pid), 0);
	}
	tapt::wire_down(dev);
}

/*
 * The peer's reply: a fragment of XID, REPLY and 4 bytes, then a last one
 * of 12. A buffer that the first fragment fills keeps that, and the call
 * completes with it; the last fragment is dropped.
 */
KTEST(sunrpc_xprtsock_tap, a_tcp_reply_in_two_fragments_is_one_reply)
{
	static const struct {
		size_t room;
		unsigned received;
	} cases[] = { { 256, 24 }, { 12, 12 } };
	static const u8 rest[] = { 0, 0, 0, 1, 0xa0, 0xa1, 0xa2, 0xa3, 0xb0, 0xb1, 0xb2, 0xb3,
				   0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbb };
	for (const auto &c : cases) {
		net_device *dev = tapt::wire_up();
		KT_ASSERT_NOT_NULL(dev);
		const char *args[] = { "twofrag", "10.9.0.1", "2049", "20", nullptr };
		long pid = tapt::start_ready(args, "rpc-peer");
		KT_ASSERT_GT(pid, 0);
		{
			call_rig r(XPRT_TRANSPORT_TCP, 2049);
			KT_ASSERT_NOT_NULL(r.xprt);
			KT_EXPECT_STREQ(r.xprt->address_strings[RPC_DISPLAY_ADDR], "10.9.0.1");
			KT_EXPECT_STREQ(r.xprt->address_strings[RPC_DISPLAY_PORT], "2049");
			KT_EXPECT_STREQ(r.xprt->address_strings[RPC_DISPLAY_HEX_ADDR], "0a090001");
			KT_EXPECT_STREQ(r.xprt->address_strings[RPC_DISPLAY_HEX_PORT], " 801");
			KT_EXPECT_STREQ(r.xprt->address_strings[RPC_DISPLAY_NETID], "tcp");
			r.rcv_room = c.room;
			xprt_reserve(&r.task);
			KT_ASSERT_NOT_NULL(r.task.tk_rqstp);
			KT_ASSERT_TRUE(r.connect());
			r.prepare_call();
			KT_EXPECT_EQ(r.send(), 0);
			KT_ASSERT_TRUE(r.replied());
			rpc_rqst *req = r.task.tk_rqstp;
			KT_EXPECT_EQ(req->rq_reply_bytes_recvd, c.received);
			KT_EXPECT_EQ(req->rq_private_buf.len, c.received);
			/* the XID was matched, not copied: the buffer keeps what it held there */
			static const u8 zero[20] = {};
			KT_EXPECT_MEMEQ(r.rcv, zero, 4);
			KT_EXPECT_MEMEQ(r.rcv + 4, rest, c.received - 4);
			KT_EXPECT_MEMEQ(r.rcv + c.received, zero, 24 - c.received);
			KT_EXPECT_EQ(r.xprt->stat.recvs, 1ul);
			KT_EXPECT_EQ(tapt::finish(pid), 0);
			const char *call = tapt::line_of("call ");
			KT_ASSERT_NOT_NULL(call);
			/* one last fragment of 40 bytes */
			KT_EXPECT_EQ(strncmp(call, "call 80000028", 13), 0);
			KT_EXPECT_TRUE(call_has_xid(call, req->rq_xid, 4));
		}
		tapt::wire_down(dev);
	}
}

KTEST(sunrpc_xprtsock_tap, a_marker_announcing_4_bytes_closes_the_connection)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *args[] = { "short", "10.9.0.1", "2049", "20", nullptr };
	long pid = tapt::start_ready(args, "rpc-peer");
	KT_ASSERT_GT(pid, 0);
	{
		call_rig r(XPRT_TRANSPORT_TCP, 2049);
		KT_ASSERT_NOT_NULL(r.xprt);
		xprt_reserve(&r.task);
		KT_ASSERT_TRUE(r.connect());
		r.prepare_call();
		KT_EXPECT_EQ(r.send(), 0);
		/* the waiting call is woken to go round again, the connection goes */
		KT_EXPECT_TRUE(r.wait_for([&] { return !xprt_connected(r.xprt) && !xs_of(r.xprt)->sock; }));
		KT_EXPECT_TRUE(r.woken());
		KT_EXPECT_EQ(r.task.tk_status, -EAGAIN);
		KT_EXPECT_EQ(r.task.tk_rqstp->rq_reply_bytes_recvd, 0u);
		KT_EXPECT_EQ(tapt::finish(pid), 0);
		KT_EXPECT_TRUE(tapt::said("closed"));
	}
	tapt::wire_down(dev);
}

KTEST(sunrpc_xprtsock_tap, refused_connects_back_off_3_then_6_s)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *args[] = { "refuse", "10.9.0.1", "2050", "40", nullptr };
	long pid = tapt::start_ready(args, "rpc-peer");
	KT_ASSERT_GT(pid, 0);
	{
		call_rig r(XPRT_TRANSPORT_TCP, 2050);
		KT_ASSERT_NOT_NULL(r.xprt);
		xprt_reserve(&r.task);
		unsigned long expected[] = { 3 * HZ, 6 * HZ, 12 * HZ };
		unsigned long refused[3];
		for (int i = 0; i < 3; i++) {
			r.task.tk_status = 0;
			xprt_connect(&r.task);
			/* refused: the call is woken with -EAGAIN */
			KT_EXPECT_TRUE(r.woken(15000));
			KT_EXPECT_EQ(r.task.tk_status, -EAGAIN);
			refused[i] = jiffies;
			KT_EXPECT_EQ(r.xprt->reestablish_timeout, expected[i]);
			xprt_release_xprt(r.xprt, &r.task);
		}
		/* the second attempt waited 3 s, the third 6 s (a round trip and a poll more) */
		KT_EXPECT_GE(refused[1] - refused[0], 3ul * HZ);
		KT_EXPECT_LT(refused[1] - refused[0], 3ul * HZ + HZ / 4);
		KT_EXPECT_GE(refused[2] - refused[1], 6ul * HZ);
		KT_EXPECT_LT(refused[2] - refused[1], 6ul * HZ + HZ / 4);
		KT_EXPECT_EQ(tapt::finish(pid), 0);
		/*
		 * The host saw three SYNs, each gap at least its back-off on the host's clock:
		 * a loaded host delays the kernel's sends and stretches the gaps unevenly, so
		 * no upper bound or ratio holds there.
		 */
		const char *gaps = tapt::line_of("gaps ");
		KT_ASSERT_NOT_NULL(gaps);
		unsigned g1a, g1b, g2a, g2b;
		KT_ASSERT_EQ(sscanf(gaps, "gaps %u.%u %u.%u", &g1a, &g1b, &g2a, &g2b), 4);
		unsigned g1 = g1a * 10 + g1b, g2 = g2a * 10 + g2b;
		KT_EXPECT_GE(g1, 30u);
		KT_EXPECT_GE(g2, 60u);
	}
	tapt::wire_down(dev);
}

KTEST(sunrpc_xprtsock_tap, a_udp_reply_completes_its_call_and_opens_the_window)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *args[] = { "udp", "10.9.0.1", "2049", "20", nullptr };
	long pid = tapt::start_ready(args, "rpc-peer");
	KT_ASSERT_GT(pid, 0);
	{
		call_rig r(XPRT_TRANSPORT_UDP, 2049);
		KT_ASSERT_NOT_NULL(r.xprt);
		KT_EXPECT_EQ(r.xprt->tsh_size, 0u);
		KT_EXPECT_EQ(r.xprt->max_payload, 64384u);
		xprt_reserve(&r.task);
		KT_ASSERT_NOT_NULL(r.task.tk_rqstp);
		KT_ASSERT_TRUE(r.connect());
		r.prepare_call();
		KT_EXPECT_EQ(r.send(), 0);
		KT_ASSERT_TRUE(r.replied());
		rpc_rqst *req = r.task.tk_rqstp;
		KT_EXPECT_EQ(req->rq_reply_bytes_recvd, 24u);
		KT_EXPECT_MEMEQ(r.rcv, &req->rq_xid, 4);
		static const u8 rest[] = { 0, 0, 0, 1, 0xc0, 0xc1, 0xc2, 0xc3 };
		KT_EXPECT_MEMEQ(r.rcv + 4, rest, sizeof(rest));
		KT_EXPECT_EQ(r.xprt->cwnd, 512ul);
		KT_EXPECT_EQ(tapt::finish(pid), 0);
		const char *call = tapt::line_of("call ");
		KT_ASSERT_NOT_NULL(call);
		KT_EXPECT_TRUE(call_has_xid(call, req->rq_xid, 0));
	}
	tapt::wire_down(dev);
}

KTEST(sunrpc_xprtsock_tap, a_second_callback_with_one_slot_overflows_and_disconnects)
{
	net_device *dev = tapt::wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *args[] = { "callbacks", "10.9.0.1", "2049", "20", nullptr };
	long pid = tapt::start_ready(args, "rpc-peer");
	KT_ASSERT_GT(pid, 0);
	u64 mark = ring_mark();
	{
		call_rig r(XPRT_TRANSPORT_TCP, 2049);
		KT_ASSERT_NOT_NULL(r.xprt);
		static svc_server serv;
		INIT_LIST_HEAD(&serv.sv_cb_list);
		init_waitqueue_head(&serv.sv_cb_waitq);
		r.xprt->bc_serv = &serv;
		KT_ASSERT_EQ(xprt_setup_backchannel(r.xprt, 1), 0);
		KT_EXPECT_EQ(r.xprt->bc_alloc_count, 1);
		xprt_reserve(&r.task);
		KT_ASSERT_TRUE(r.connect());
		xprt_release_xprt(r.xprt, &r.task);
		KT_EXPECT_TRUE(r.wait_for([&] { return !list_empty(&serv.sv_cb_list) && !xprt_connected(r.xprt); }));
		KT_EXPECT_TRUE(ring_logged_since(mark, "Callback slot table overflowed\n"));
		KT_ASSERT_FALSE(list_empty(&serv.sv_cb_list));
		rpc_rqst *req = list_first_entry(&serv.sv_cb_list, rpc_rqst, rq_bc_list);
		KT_EXPECT_TRUE(list_is_last(&req->rq_bc_list, &serv.sv_cb_list));
		/* the whole first call: XID, CALL and the eight words after them */
		KT_EXPECT_EQ(req->rq_private_buf.len, 40u);
		KT_EXPECT_EQ(req->rq_xid, htonl(0x11111111));
		const __be32 *w = static_cast<const __be32 *>(req->rq_private_buf.head.iov_base);
		KT_EXPECT_EQ(ntohl(w[1]), 0u);
		KT_EXPECT_EQ(ntohl(w[3]), 0x40000000u);
		KT_EXPECT_TRUE(list_empty(&r.xprt->bc_pa_list));
		list_del_init(&req->rq_bc_list);
		xprt_free_bc_request(req);
		KT_EXPECT_FALSE(list_empty(&r.xprt->bc_pa_list));
		xprt_destroy_backchannel(r.xprt, 1);
		KT_EXPECT_TRUE(list_empty(&r.xprt->bc_pa_list));
		KT_EXPECT_EQ(tapt::finish(pid), 0);
		KT_EXPECT_TRUE(tapt::said("closed"));
	}
	tapt::wire_down(dev);
}
