/* Socket transport creation: the classes' settings, refused addresses, the local class's connect rule. */
#include "tests/net/sunrpc/xprt_fixture.h"
#include "net/sunrpc/xprtsock_internal.h"

#include <net/af_unix.h>
#include <net/net_namespace.h>
#include <net/sunrpc/xprt.h>
#include <net/sock.h>
#include <qarno/byteorder.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/log_text.h"
#include <qarno/checksum.h>
#include <qarno/net_utils.h>
#include <qarno/skbuff.h>

namespace {

rpc_xprt *create(int ident, sockaddr *addr, size_t len)
{
	xprt_create_record args = { ident, &init_net, nullptr, addr, len, "server", nullptr };
	return xprt_create_transport(&args);
}

using irqs_on = kt_irqs_on;

} // namespace

KTEST(sunrpc_xprtsock_setup, addresses_a_class_cannot_take_are_refused)
{
	irqs_on on;
	sockaddr_un sun = {};
	sun.sun_family = AF_LOCAL;
	memcpy(sun.sun_path, "relative.sock", 14);
	KT_EXPECT_EQ(PTR_ERR(create(XPRT_TRANSPORT_LOCAL, reinterpret_cast<sockaddr *>(&sun), sizeof(sun))), -EINVAL);
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	KT_EXPECT_EQ(PTR_ERR(create(XPRT_TRANSPORT_LOCAL, reinterpret_cast<sockaddr *>(&sin), sizeof(sin))),
		     -EAFNOSUPPORT);
	sockaddr_storage big = {};
	big.ss_family = AF_INET;
	KT_EXPECT_EQ(PTR_ERR(create(XPRT_TRANSPORT_TCP, reinterpret_cast<sockaddr *>(&big), 129)), -EBADF);
	KT_EXPECT_EQ(PTR_ERR(create(XPRT_TRANSPORT_UDP, reinterpret_cast<sockaddr *>(&sun), sizeof(sun))),
		     -EAFNOSUPPORT);
}

KTEST(sunrpc_xprtsock_setup, each_class_takes_its_settings_and_texts)
{
	irqs_on on;
	sockaddr_in6 sin6 = {};
	sin6.sin6_family = AF_INET6;
	sin6.sin6_addr.s6_addr[15] = 1;
	rpc_xprt *x = create(XPRT_TRANSPORT_UDP, reinterpret_cast<sockaddr *>(&sin6), sizeof(sin6));
	KT_ASSERT_FALSE(IS_ERR(x));
	KT_EXPECT_FALSE(xprt_bound(x)); /* port 0: rpcbind is asked */
	KT_EXPECT_EQ(x->prot, 17);
	KT_EXPECT_EQ(x->min_reqs, 16u);
	KT_EXPECT_EQ(x->max_reqs, 16u);
	KT_EXPECT_EQ(x->timeout->to_initval, 5ul * HZ);
	KT_EXPECT_EQ(x->timeout->to_retries, 5u);
	KT_EXPECT_EQ(x->reestablish_timeout, 2ul * HZ);
	KT_EXPECT_EQ(x->idle_timeout, 300ul * HZ);
	KT_EXPECT_STREQ(x->address_strings[RPC_DISPLAY_ADDR], "::1");
	KT_EXPECT_STREQ(x->address_strings[RPC_DISPLAY_HEX_ADDR], "00000000000000000000000000000001");
	KT_EXPECT_STREQ(x->address_strings[RPC_DISPLAY_NETID], "udp6");
	KT_EXPECT_STREQ(x->address_strings[RPC_DISPLAY_PROTO], "udp");
	x->ops->set_port(x, 2049);
	KT_EXPECT_STREQ(x->address_strings[RPC_DISPLAY_PORT], "2049");
	KT_EXPECT_STREQ(x->address_strings[RPC_DISPLAY_HEX_PORT], " 801");
	xprt_put(x);

	sockaddr_un sun = {};
	sun.sun_family = AF_LOCAL;
	memcpy(sun.sun_path, "/var/run/nobody.sock", 21);
	x = create(XPRT_TRANSPORT_LOCAL, reinterpret_cast<sockaddr *>(&sun), sizeof(sun));
	KT_ASSERT_FALSE(IS_ERR(x));
	KT_EXPECT_TRUE(xprt_bound(x));
	KT_EXPECT_EQ(x->prot, 0);
	KT_EXPECT_EQ(x->tsh_size, 1u);
	KT_EXPECT_EQ(x->min_reqs, 2u);
	KT_EXPECT_EQ(x->max_reqs, 65536u);
	KT_EXPECT_EQ(x->timeout->to_initval, 10ul * HZ);
	KT_EXPECT_STREQ(x->address_strings[RPC_DISPLAY_ADDR], "/var/run/nobody.sock");
	KT_EXPECT_STREQ(x->address_strings[RPC_DISPLAY_NETID], "local");
	/* an asynchronous call does not connect a local transport: -ENOTCONN */
	rpc_rqst req = {};
	req.rq_xprt = x;
	req.rq_timeout = 10 * HZ;
	rpc_task task = {};
	task.tk_flags = RPC_TASK_ASYNC;
	task.tk_rqstp = &req;
	task.tk_priority = RPC_PRIORITY_NORMAL + 1;
	xprtt::activate(&task);
	/* running its step, as the executor runs it: the wake-up queues no work for this stack record */
	__atomic_fetch_or(&task.tk_runstate, 1ul << RPC_TASK_RUNNING, __ATOMIC_RELAXED);
	xprt_connect(&task);
	KT_EXPECT_EQ(task.tk_status, -ENOTCONN);
	KT_EXPECT_FALSE(xprt_connected(x));
	rpc_wake_up_queued_task(&x->pending, &task);
	x->ops->release_xprt(x, &task);
	xprt_put(x);
}

/* A local transport that tries again after a refused connect keeps one socket, not one per try. */
KTEST(sunrpc_xprtsock_setup, local_retries_keep_one_socket)
{
	irqs_on irqs;
	sockaddr_un sun = {};
	sun.sun_family = AF_LOCAL;
	memcpy(sun.sun_path, "/var/run/nobody.sock", 21);
	int before = sockets_in_use;
	rpc_xprt *x = create(XPRT_TRANSPORT_LOCAL, reinterpret_cast<sockaddr *>(&sun), sizeof(sun));
	KT_ASSERT_FALSE(IS_ERR(x));
	rpc_task task = {};
	task.tk_flags = RPC_TASK_SOFTCONN;
	for (int i = 0; i < 3; i++) {
		x->ops->connect(x, &task);
		KT_EXPECT_FALSE(xprt_connected(x));
		KT_EXPECT_EQ(sockets_in_use, before + 1);
	}
	xprt_put(x);
	KT_EXPECT_EQ(sockets_in_use, before);
}

/* UDP buffer sizes asked for: each socket buffer is (size + 1,024) x slots x 2, locked against tuning. */
KTEST(sunrpc_xprtsock_setup, udp_buffer_sizes_are_one_request_and_its_margin_per_slot_twice)
{
	irqs_on on;
	if (!rpciod_workqueue)
		rpciod_workqueue = system_wq;
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_port = htons(2049);
	sin.sin_addr.s_addr = htonl(0x7f000001);
	rpc_xprt *x = create(XPRT_TRANSPORT_UDP, reinterpret_cast<sockaddr *>(&sin), sizeof(sin));
	KT_ASSERT_FALSE(IS_ERR(x));
	KT_EXPECT_EQ(x->max_reqs, 16u);
	/* asked before the socket exists: applied when the worker makes it */
	x->ops->set_buffer_size(x, 1000, 2000);
	rpc_task task = {};
	x->ops->connect(x, &task);
	for (int waited = 0; !xprt_connected(x) && waited < 5000; waited += 10)
		msleep(10);
	KT_ASSERT_TRUE(xprt_connected(x));
	sock *sk = xs_of(x)->inet;
	KT_ASSERT_NOT_NULL(sk);
	KT_EXPECT_EQ(sk->sndbuf, (1000 + 1024) * 16 * 2);
	KT_EXPECT_EQ(sk->rcvbuf, (2000 + 1024) * 16 * 2);
	KT_EXPECT_EQ(sk->userlocks & (SOCK_SNDBUF_LOCK | SOCK_RCVBUF_LOCK), SOCK_SNDBUF_LOCK | SOCK_RCVBUF_LOCK);
	/* asked on a live socket: applied at once */
	x->ops->set_buffer_size(x, 32768 + 100, 8192 + 100);
	KT_EXPECT_EQ(sk->sndbuf, (32868 + 1024) * 16 * 2);
	KT_EXPECT_EQ(sk->rcvbuf, (8292 + 1024) * 16 * 2);
	xprt_put(x);
}

/*
 * A UDP reply's copy with its checksum: the sum proves the payload, and a
 * good sum on a datagram whose device sum the stack could not take is the
 * device's fault, reported as such. A reply larger than the buffer is
 * refused whether or not the stack verified its sum.
 */
KTEST(sunrpc_xprtsock_copy, a_good_sum_over_a_device_sum_reports_the_device)
{
	struct {
		unsigned ip_summed;
		bool corrupt;
		unsigned room; /* bytes of the reply buffer; the payload is 8 */
		int result;
		bool fault;
	} cases[] = {
		{ CHECKSUM_NONE, false, 8, 0, false },
		{ CHECKSUM_COMPLETE, false, 8, 0, true },
		{ CHECKSUM_COMPLETE, true, 8, -1, false },
		{ CHECKSUM_NONE, true, 8, -1, false },
		{ CHECKSUM_NONE, false, 4, -1, false },
		{ CHECKSUM_UNNECESSARY, false, 8, 0, false },
		{ CHECKSUM_UNNECESSARY, false, 4, -1, false },
	};
	for (const auto &c : cases) {
		skbuff *skb = alloc_skb(64, GFP_KERNEL);
		KT_ASSERT_TRUE(skb != nullptr);
		u8 *d = static_cast<u8 *>(skb_put(skb, 16));
		const u8 dgram[16] = { 0x03, 0x01, 0x02, 0x9a, 0x00, 0x10, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1 };
		memcpy(d, dgram, sizeof(dgram));
		u16 check = csum_fold(csum_partial(d, 16, 0));
		memcpy(d + 6, &check, 2);
		if (c.corrupt)
			d[15] ^= 0x40;
		skb->csum = 0;
		skb->ip_summed = c.ip_summed;
		u8 buf[8] = {};
		xdr_buf xdr = {};
		xdr.head = { buf, sizeof(buf) };
		xdr.head.iov_len = c.room;
		xdr.buflen = xdr.len = c.room;
		net_ratelimit_state.printed = 0;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(csum_partial_copy_to_xdr(&xdr, skb), c.result);
		KT_EXPECT_EQ(ring_logged_since(mark, "<unknown>: hw csum failure\n"), c.fault);
		if (!c.corrupt)
			KT_EXPECT_EQ(memcmp(buf, dgram + 8, c.room), 0);
		kfree_skb(skb);
	}
}
