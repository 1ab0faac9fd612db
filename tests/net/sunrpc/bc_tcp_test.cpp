/*
 * The backchannel class on a server connection over "lo": a call goes out
 * on the connection's own socket as one last fragment, the client's reply
 * to it comes back through the server's receive path and completes it, a
 * second user of the connection shares its transport, and a connection
 * that is gone sends nothing.
 */
#include "tests/net/sunrpc/svc_fixture.h"
#include "tests/net/sunrpc/xprt_fixture.h"

#include <net/sunrpc/xprt.h>

using namespace svct;

namespace {

constexpr u32 CB_PROG = 0x40000000;

/* The backchannel transport of the service's one connection (that of cl). */
rpc_xprt *bc_transport(service &s, svc_xprt **connp)
{
	if (list_empty(&s.serv->sv_tempsocks))
		return static_cast<rpc_xprt *>(ERR_PTR(-ENOTCONN));
	svc_xprt *conn = list_first_entry(&s.serv->sv_tempsocks, svc_xprt, xpt_list);
	*connp = conn;
	xprt_create_record args = { XPRT_TRANSPORT_BC_TCP, &init_net, nullptr,
				    reinterpret_cast<sockaddr *>(&conn->xpt_remote), conn->xpt_remotelen,
				    "127.0.0.1", conn };
	return xprt_create_transport(&args);
}

/* One call on the backchannel transport, sent by hand as the executor would. */
struct bc_call {
	rpc_xprt *xprt;
	rpc_clnt clnt = {};
	rpc_rtt rtt = {};
	rpc_procedure proc = {};
	rpc_task task = {};
	__be32 snd[11] = {}, rcv[16] = {};

	explicit bc_call(rpc_xprt *x) : xprt(x)
	{
		proc.p_decode = xprtt::fake_decode;
		clnt.cl_xprt = xprt;
		clnt.cl_timeout = &xprtt::tcp_timeout;
		clnt.cl_rtt = &rtt;
		clnt.cl_parent = &clnt;
		rpc_init_rtt(&rtt, xprtt::tcp_timeout.to_initval);
		task.tk_client = &clnt;
		task.tk_msg.rpc_proc = &proc;
		xprtt::activate(&task);
		xprt_reserve(&task);
	}
	~bc_call()
	{
		rpc_wake_up_queued_task(&xprt->pending, &task);
		if (task.tk_rqstp)
			xprt_release(&task);
	}
	/* A NULL call of the callback program, version 1, AUTH_NULL; the marker's word first. */
	int send()
	{
		rpc_rqst *req = task.tk_rqstp;
		u32 words[] = { 0, 0, 2, CB_PROG, 1, 0, 0, 0, 0, 0 };
		snd[1] = req->rq_xid;
		for (unsigned i = 1; i < 10; i++)
			snd[i + 1] = htonl(words[i]);
		req->rq_snd_buf.head = { snd, sizeof(snd) };
		req->rq_snd_buf.len = sizeof(snd);
		req->rq_snd_buf.buflen = sizeof(snd);
		req->rq_rcv_buf.head = { rcv, sizeof(rcv) };
		req->rq_rcv_buf.buflen = sizeof(rcv);
		task.tk_status = 0;
		int err = xprt_prepare_transmit(&task);
		if (err)
			return err;
		xprt_transmit(&task);
		xprt_end_transmit(&task);
		return task.tk_status;
	}
};

} // namespace

KTEST(sunrpc_bc_tcp, a_call_rides_the_server_connection_and_its_reply_completes_it)
{
	service s;
	KT_ASSERT_EQ(s.tcp_port, (int)TCP_PORT);
	socket *cl = tcp_client(s);
	KT_ASSERT_NOT_NULL(cl);
	svc_xprt *conn = nullptr;
	rpc_xprt *x = bc_transport(s, &conn);
	KT_ASSERT_FALSE(IS_ERR(x));
	KT_EXPECT_TRUE(conn->xpt_bc_xprt == x);
	KT_EXPECT_TRUE(x->bc_xprt == conn);
	KT_EXPECT_TRUE(xprt_connected(x));
	KT_EXPECT_TRUE(xprt_bound(x));
	KT_EXPECT_EQ(x->tsh_size, 1u);
	KT_EXPECT_EQ(x->idle_timeout, 0ul);
	KT_EXPECT_STREQ(x->address_strings[RPC_DISPLAY_PROTO], "tcp");
	KT_EXPECT_STREQ(x->address_strings[RPC_DISPLAY_NETID], "tcp");
	/* a second user shares it, and it stays as it was made */
	svc_xprt *same = nullptr;
	rpc_xprt *again = bc_transport(s, &same);
	KT_EXPECT_TRUE(again == x);
	KT_EXPECT_STREQ(x->servername, "127.0.0.1");
	xprt_put(again);
	{
		bc_call c(x);
		KT_ASSERT_NOT_NULL(c.task.tk_rqstp);
		KT_EXPECT_EQ(c.send(), 0);
		/* one last fragment of the call's 40 bytes, as the other end reads it */
		u32 in[16] = {};
		KT_ASSERT_EQ(read_bytes(cl, in, sizeof(in)), 44);
		KT_EXPECT_EQ(ntohl(in[0]), RPC_LAST_STREAM_FRAGMENT | 40);
		KT_EXPECT_EQ(in[1], c.task.tk_rqstp->rq_xid);
		const u32 want[9] = { 0, 2, CB_PROG, 1, 0, 0, 0, 0, 0 };
		for (int i = 0; i < 9; i++)
			KT_EXPECT_EQ(ntohl(in[i + 2]), want[i]);
		/* the reply: accepted, success, no verifier */
		__be32 reply[7] = { htonl(RPC_LAST_STREAM_FRAGMENT | 24), in[1], htonl(1), 0, 0, 0, 0 };
		KT_EXPECT_EQ(send_bytes(cl, reply, sizeof(reply)), (int)sizeof(reply));
		s.drain(2);
		KT_EXPECT_EQ(c.task.tk_rqstp->rq_reply_bytes_recvd, 24u);
		KT_EXPECT_FALSE(RPC_IS_QUEUED(&c.task));
		KT_EXPECT_EQ(x->stat.recvs, 1ul);
	}
	xprt_put(x);
	sock_release(cl);
}

KTEST(sunrpc_bc_tcp, a_dead_connection_sends_nothing)
{
	service s;
	socket *cl = tcp_client(s);
	KT_ASSERT_NOT_NULL(cl);
	svc_xprt *conn = nullptr;
	rpc_xprt *x = bc_transport(s, &conn);
	KT_ASSERT_FALSE(IS_ERR(x));
	{
		bc_call c(x);
		KT_ASSERT_NOT_NULL(c.task.tk_rqstp);
		set_bit(SVCX_DEAD, &conn->xpt_flags);
		KT_EXPECT_EQ(c.send(), 0);
		clear_bit(SVCX_DEAD, &conn->xpt_flags);
		u32 in[4];
		KT_EXPECT_EQ(read_bytes(cl, in, sizeof(in)), -EAGAIN);
	}
	xprt_put(x);
	sock_release(cl);
}

/* A server reply holding the connection's send mutex: the call waits on the connection and goes when it is let go. */
KTEST(sunrpc_bc_tcp, a_call_behind_a_held_send_mutex_waits_and_goes_when_released)
{
	service s;
	socket *cl = tcp_client(s);
	KT_ASSERT_NOT_NULL(cl);
	svc_xprt *conn = nullptr;
	rpc_xprt *x = bc_transport(s, &conn);
	KT_ASSERT_FALSE(IS_ERR(x));
	{
		bc_call c(x);
		KT_ASSERT_NOT_NULL(c.task.tk_rqstp);
		mutex_lock(&conn->xpt_mutex);
		KT_EXPECT_EQ(c.send(), -EAGAIN);
		KT_EXPECT_TRUE(RPC_IS_QUEUED(&c.task));
		KT_EXPECT_TRUE(c.task.tk_waitqueue == &conn->xpt_bc_pending);
		u32 in[16] = {};
		KT_EXPECT_EQ(read_bytes(cl, in, sizeof(in)), -EAGAIN);
		/* what the server's sender does when its reply is out */
		mutex_unlock(&conn->xpt_mutex);
		rpc_wake_up(&conn->xpt_bc_pending);
		KT_EXPECT_FALSE(RPC_IS_QUEUED(&c.task));
		KT_EXPECT_EQ(c.send(), 0);
		KT_ASSERT_EQ(read_bytes(cl, in, sizeof(in)), 44);
		KT_EXPECT_EQ(ntohl(in[0]), RPC_LAST_STREAM_FRAGMENT | 40);
		KT_EXPECT_EQ(in[1], c.task.tk_rqstp->rq_xid);
	}
	xprt_put(x);
	sock_release(cl);
}
