/*
 * The transport switch and the service around it: class names, transport
 * names, sends on closing transports, ageing of idle connections, the
 * pool-mode parameter and stopping threads by signal.
 */
#include <qarno/delay.h>
#include <qarno/fdtable.h>
#include <qarno/syscalls.h>
#include <qarno/kthread.h>
#include <qarno/moduleparam.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include "tests/ktest/exported.h"
#include "tests/net/sunrpc/svc_fixture.h"

using namespace svct;

namespace {

const kernel_param *find_param(const char *name)
{
	for (const kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, name))
			return kp;
	return nullptr;
}

svc_xprt *first_temp(svc_server *serv)
{
	return list_empty(&serv->sv_tempsocks) ? nullptr : list_first_entry(&serv->sv_tempsocks, svc_xprt, xpt_list);
}

} // namespace

KTEST(svc_xprt, classes_and_transport_names)
{
	service s;
	KT_EXPECT_EQ(svc_create_xprt(s.serv, "sctp", &init_net, AF_INET, 0, SVC_SOCK_ANONYMOUS), -EPROTONOSUPPORT);
	KT_EXPECT_EQ(svc_create_xprt(s.serv, "udp", &init_net, 1 /* local */, 0, SVC_SOCK_ANONYMOUS), -EAFNOSUPPORT);
	char buf[64];
	KT_EXPECT_EQ(svc_print_xprts(buf, sizeof(buf)), 37);
	KT_EXPECT_STREQ(buf, "tcp 1048576\nudp 32768\ntcp-bc 1048576\n");
	KT_EXPECT_EQ(svc_print_xprts(buf, 25), 22);
	KT_EXPECT_STREQ(buf, "tcp 1048576\nudp 32768\n");
	/* lines that fill the buffer exactly: nothing is written past it */
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(svc_print_xprts(buf, 22), 22);
	KT_EXPECT_EQ(memcmp(buf, "tcp 1048576\nudp 32768\nx", 23), 0);
	/* the newest permanent transport first */
	KT_EXPECT_EQ(svc_xprt_names(s.serv, buf, sizeof(buf)), 18);
	KT_EXPECT_STREQ(buf, "tcp 8098\nudp 8099\n");
	KT_EXPECT_EQ(svc_xprt_names(s.serv, buf, 9), -ENAMETOOLONG);
	KT_EXPECT_STREQ(buf, "");
	KT_EXPECT_EQ(svc_xprt_names(nullptr, buf, sizeof(buf)), 0);
	svc_xprt *x = svc_find_xprt(s.serv, "udp", &init_net, AF_INET, UDP_PORT);
	KT_ASSERT_NOT_NULL(x);
	KT_EXPECT_EQ(x->xpt_ref, 2);
	svc_xprt_put(x);
	KT_EXPECT_NULL(svc_find_xprt(s.serv, "udp", &init_net, AF_INET, UDP_PORT + 5));
	KT_EXPECT_NULL(svc_find_xprt(s.serv, "tcp", &init_net, AF_INET6, 0));
}

KTEST(svc_xprt, send_on_a_closing_transport_gives_0)
{
	service s;
	socket *cl = udp_client();
	KT_ASSERT_NOT_NULL(cl);
	call c = call::header(7, PROG, 1, PROC_NULL);
	__be32 w[16];
	c.wire(w);
	udpt::send(cl, "127.0.0.1", UDP_PORT, c.bytes(), 0, w);
	int len = 0;
	for (int i = 0; i < 4 && len <= 0; i++) {
		udpt::settle();
		len = svc_recv(s.rqstp, 1);
	}
	KT_ASSERT_GT(len, 0);
	svc_xprt *x = s.rqstp->rq_xprt;
	set_bit(SVCX_CLOSE, &x->xpt_flags);
	KT_EXPECT_EQ(svc_process(s.rqstp), 0);
	KT_EXPECT_NULL(s.rqstp->rq_xprt);
	udpt::settle();
	u8 buf[8];
	KT_EXPECT_EQ(udpt::recv(cl, buf, sizeof(buf)).rc, -EAGAIN);
	s.drain(2);
	KT_EXPECT_NULL(svc_find_xprt(s.serv, "udp", &init_net, AF_INET, 0));
	sock_release(cl);
}

/* Ageing passes every 360 s: idle through two passes closes; a request in between or a holder keeps it. */
KTEST(svc_xprt, idle_connections_age_out_after_two_passes)
{
	service s;
	socket *cl = udpt::make(SOCK_STREAM);
	KT_ASSERT_NOT_NULL(cl);
	KT_ASSERT_EQ(udpt::connect(cl, "127.0.0.1", TCP_PORT), 0);
	s.drain(2);
	svc_xprt *x = first_temp(s.serv);
	KT_ASSERT_NOT_NULL(x);
	timer_list *t = &s.serv->sv_temptimer;
	KT_ASSERT_NOT_NULL(t->function);
	/* 360 s, and what the timer's slack adds */
	KT_EXPECT_GE(t->expires - jiffies, 359ul * HZ);
	KT_EXPECT_LE(t->expires - jiffies, 362ul * HZ);

	t->function(t->data);
	s.drain(2);
	KT_EXPECT_EQ(s.serv->sv_tmpcnt, 1);
	KT_EXPECT_TRUE(test_bit(SVCX_OLD, &x->xpt_flags));

	svc_xprt_get(x); /* a request in progress */
	t->function(t->data);
	s.drain(2);
	KT_EXPECT_EQ(s.serv->sv_tmpcnt, 1);
	svc_xprt_put(x);

	t->function(t->data);
	s.drain(2);
	KT_EXPECT_EQ(s.serv->sv_tmpcnt, 0);
	udpt::settle();
	u8 buf[4];
	KT_EXPECT_EQ(udpt::recv(cl, buf, sizeof(buf)).rc, 0);
	sock_release(cl);
}

int idle_thread(void *) { return 0; }

KTEST(svc_pool_mode, parameter_by_prefix_and_busy_while_pooled)
{
	const kernel_param *kp = find_param("sunrpc.pool_mode");
	KT_ASSERT_NOT_NULL(kp);
	static const struct { const char *val; int rc; const char *reads; } cases[] = {
		{ "global", 0, "global" }, { "percpu", 0, "percpu" }, { "pernode", 0, "pernode" },
		{ "automatic", 0, "auto" }, { "globalx", 0, "global" }, { "glob", -EINVAL, "global" },
		{ "", -EINVAL, "global" },
	};
	char buf[32];
	for (const auto &k : cases) {
		KT_EXPECT_EQ(kp->ops->set(k.val, kp), k.rc);
		KT_EXPECT_EQ(kp->ops->get(buf, kp), (int)strlen(k.reads));
		KT_EXPECT_STREQ(buf, k.reads);
	}
	*static_cast<int *>(kp->arg) = 7;
	kp->ops->get(buf, kp);
	KT_EXPECT_STREQ(buf, "7");
	KT_EXPECT_EQ(kp->ops->set("auto", kp), 0);

	svc_server *serv = svc_create_pooled(&program, 0, nullptr, idle_thread, nullptr);
	KT_ASSERT_NOT_NULL(serv);
	KT_EXPECT_EQ(serv->sv_nrpools, 1u);
	KT_EXPECT_EQ(kp->ops->set("global", kp), -EBUSY);
	svc_destroy(serv);
	KT_EXPECT_EQ(svc_pool_map.count, 0);
	KT_EXPECT_EQ(kp->ops->set("global", kp), 0);
}

namespace {

int thread_exits;

int test_thread(void *data)
{
	svc_rqst *rqstp = static_cast<svc_rqst *>(data);
	allow_signal(SIGINT);
	for (;;) {
		int len = svc_recv(rqstp, 60 * HZ);
		if (len == -EINTR)
			break;
		if (len > 0)
			svc_process(rqstp);
	}
	thread_exits++;
	svc_exit_thread(rqstp);
	return 0;
}

} // namespace

/* Threads sleeping in svc_recv are handed calls as they come, and leave when signalled. */
KTEST(svc_set_num_threads, threads_serve_then_stop_on_signal)
{
	udpt::lo_up lo;
	svc_init_xprt_sock();
	svc_server *serv = svc_create_pooled(&program, 0, nullptr, test_thread, nullptr);
	KT_ASSERT_NOT_NULL(serv);
	KT_EXPECT_EQ(svc_create_xprt(serv, "udp", &init_net, AF_INET, UDP_PORT, SVC_SOCK_ANONYMOUS), (int)UDP_PORT);
	thread_exits = 0;
	KT_EXPECT_EQ(svc_set_num_threads(serv, nullptr, 3), 0);
	KT_EXPECT_EQ(serv->sv_nrthreads, 4u);
	KT_EXPECT_EQ(serv->sv_pools[0].sp_nrthreads, 3u);
	msleep(10);
	KT_EXPECT_FALSE(list_empty(&serv->sv_pools[0].sp_threads));

	socket *cl = udp_client();
	KT_ASSERT_NOT_NULL(cl);
	for (u32 xid = 1; xid <= 3; xid++) {
		__be32 w[16];
		call c = call::header(xid, PROG, 1, PROC_NULL);
		c.wire(w);
		udpt::send(cl, "127.0.0.1", UDP_PORT, c.bytes(), 0, w);
		udpt::received r = {};
		unsigned long start = jiffies;
		while ((r = udpt::recv(cl, w, sizeof(w))).rc == -EAGAIN && jiffies - start < HZ)
			msleep(1);
		KT_EXPECT_EQ(r.rc, 24);
		KT_EXPECT_EQ(ntohl(w[0]), xid);
		KT_EXPECT_LT(jiffies - start, HZ / 10);
	}
	sock_release(cl);
	KT_EXPECT_EQ(svc_set_num_threads(serv, nullptr, 0), 0);
	for (int i = 0; i < 100 && thread_exits < 3; i++)
		msleep(10);
	KT_EXPECT_EQ(thread_exits, 3);
	KT_EXPECT_EQ(serv->sv_nrthreads, 1u);
	svc_close_net(serv, &init_net);
	svc_destroy(serv);
}

/*
 * A deferred call is dropped, then replayed from its saved copy when
 * revisited, also by a thread that has served nothing before; too many
 * waiting frees it.
 */
KTEST(svc_xprt, deferred_call_replayed_on_revisit)
{
	service s;
	socket *cl = udp_client();
	KT_ASSERT_NOT_NULL(cl);
	static const struct { int too_many, nwords; bool fresh_thread; } cases[] = {
		{ 0, 6, false }, { 0, 6, true }, { 1, 0, false },
	};
	for (const auto &k : cases) {
		deferred = nullptr;
		KT_EXPECT_EQ(udp_exchange(s, cl, call::header(0x4455, PROG, 1, PROC_DEFER)).n, 0);
		KT_ASSERT_NOT_NULL(deferred);
		deferred->revisit(deferred, k.too_many);
		svc_rqst *first = s.rqstp;
		if (k.fresh_thread) {
			s.rqstp = svc_prepare_thread(s.serv, &s.serv->sv_pools[0], 0);
			KT_ASSERT_FALSE(IS_ERR(s.rqstp));
		}
		s.serve();
		if (k.fresh_thread) {
			svc_exit_thread(s.rqstp);
			s.rqstp = first;
		}
		udpt::settle();
		u32 in[16];
		udpt::received r = udpt::recv(cl, in, sizeof(in));
		KT_EXPECT_EQ(r.rc > 0 ? r.rc / 4 : 0, k.nwords);
		if (r.rc > 0)
			KT_EXPECT_EQ(ntohl(in[0]), 0x4455u);
	}
	sock_release(cl);
}

namespace {

/* A descriptor of the test task for a kernel socket, as a daemon would pass one. */
int socket_fd(socket *s)
{
	file *f = sock_alloc_file(s, 0, nullptr);
	if (IS_ERR(f))
		return PTR_ERR(f);
	int fd = get_unused_fd_flags(0);
	if (fd >= 0)
		fd_install(fd, f);
	return fd;
}

} // namespace

KTEST(svc_xprt, addsock_adopts_unconnected_sockets_only)
{
	service s;
	char name[64];
	socket *tcp = udpt::make(SOCK_STREAM);
	KT_ASSERT_NOT_NULL(tcp);
	KT_ASSERT_EQ(udpt::connect(tcp, "127.0.0.1", TCP_PORT), 0);
	int fd = socket_fd(tcp);
	KT_ASSERT_GE(fd, 0);
	KT_EXPECT_EQ(svc_addsock(s.serv, fd, name, sizeof(name)), -EISCONN);
	sys_close(fd);

	/* No rpcbind runs here: the adopted socket's port is not registered. */
	svct::vers1.vs_hidden = svct::vers3.vs_hidden = 1;
	socket *udp = udpt::make();
	KT_ASSERT_NOT_NULL(udp);
	KT_ASSERT_EQ(udpt::bind(udp, "127.0.0.1", 8097), 0);
	fd = socket_fd(udp);
	KT_ASSERT_GE(fd, 0);
	KT_EXPECT_EQ(svc_addsock(s.serv, fd, name, sizeof(name)), 24);
	KT_EXPECT_STREQ(name, "ipv4 udp 127.0.0.1 8097\n");
	KT_EXPECT_EQ(svc_xprt_names(s.serv, name, sizeof(name)), 27);
	KT_EXPECT_STREQ(name, "udp 8097\ntcp 8098\nudp 8099\n");
	KT_EXPECT_EQ(svc_addsock(s.serv, 1000, name, sizeof(name)), -EBADF);
	sys_close(fd);
	svct::vers1.vs_hidden = svct::vers3.vs_hidden = 0;
}

/* Refusals that come before any rpcbind call, each reported once per program at its first version. */
KTEST(svc_register, refused_families_and_protocols)
{
	kt_expect_warning("svc_register");
	svc_server *serv = svc_create(&program, 0, nullptr);
	KT_ASSERT_NOT_NULL(serv);
	static const struct { int family; unsigned short proto, port; int rc; const char *logged; } cases[] = {
		{ AF_INET, 0, 0, -EINVAL, nullptr },
		{ 1 /* local */, IPPROTO_UDP, 111, -EAFNOSUPPORT, "svc: failed to register svctestv1 RPC service (errno 124).\n" },
		{ AF_INET, 132 /* SCTP */, 111, -ENOPROTOOPT, "svc: failed to register svctestv1 RPC service (errno 99).\n" },
		{ AF_INET6, 132, 111, -ENOPROTOOPT, "svc: failed to register svctestv1 RPC service (errno 99).\n" },
	};
	for (const auto &k : cases) {
		u64 mark = ring_mark();
		KT_EXPECT_EQ(svc_register(serv, &init_net, k.family, k.proto, k.port), k.rc);
		if (k.logged)
			KT_EXPECT_EQ(logged_times(mark, k.logged), 1);
		KT_EXPECT_FALSE(ring_logged_since(mark, "svctestv3"));
	}
	svc_destroy(serv);
}

KTEST(svc_xprt, print_addr_formats)
{
	static svc_rqst r; /* large: not on the stack */
	char buf[64];
	sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(&r.rq_addr);
	*sin = udpt::sin("192.0.2.7", 2049);
	KT_EXPECT_STREQ(svc_print_addr(&r, buf, sizeof(buf)), "192.0.2.7, port=2049");
	sin->sin_family = 1;
	KT_EXPECT_STREQ(svc_print_addr(&r, buf, sizeof(buf)), "unknown address type: 1");
	KT_EXPECT_FALSE(svc_port_is_privileged(reinterpret_cast<sockaddr *>(sin)));
	*sin = udpt::sin("192.0.2.7", 1023);
	KT_EXPECT_TRUE(svc_port_is_privileged(reinterpret_cast<sockaddr *>(sin)));
	*sin = udpt::sin("192.0.2.7", 1024);
	KT_EXPECT_FALSE(svc_port_is_privileged(reinterpret_cast<sockaddr *>(sin)));
}

/* A received request reserves a whole message on its transport; svc_reserve shrinks it, the release gives it back. */
KTEST(svc_xprt, reservations)
{
	service s;
	socket *cl = udp_client();
	KT_ASSERT_NOT_NULL(cl);
	call c = call::header(9, PROG, 1, PROC_NULL);
	__be32 w[16];
	c.wire(w);
	udpt::send(cl, "127.0.0.1", UDP_PORT, c.bytes(), 0, w);
	int len = 0;
	for (int i = 0; i < 4 && len <= 0; i++) {
		udpt::settle();
		len = svc_recv(s.rqstp, 1);
	}
	KT_ASSERT_EQ(len, 40);
	svc_xprt *x = s.rqstp->rq_xprt;
	KT_EXPECT_EQ(s.rqstp->rq_reserved, 8192);
	KT_EXPECT_EQ(x->xpt_reserved, 8192);
	svc_reserve(s.rqstp, 9000); /* only ever shrinks */
	KT_EXPECT_EQ(x->xpt_reserved, 8192);
	svc_reserve(s.rqstp, 100);
	KT_EXPECT_EQ(s.rqstp->rq_reserved, 100);
	KT_EXPECT_EQ(x->xpt_reserved, 100);
	svc_xprt_get(x);
	KT_EXPECT_GT(svc_process(s.rqstp), 0);
	KT_EXPECT_EQ(x->xpt_reserved, 0);
	svc_xprt_put(x);
	sock_release(cl);
}

/* Work that comes while a transport is queued or held queues it once; the thread's release looks at it again. */
KTEST(svc_xprt, busy_transport_is_queued_once)
{
	service s;
	svc_thread_pool *pool = &s.serv->sv_pools[0];
	svc_xprt *udp = svc_find_xprt(s.serv, "udp", &init_net, AF_INET, UDP_PORT);
	KT_ASSERT_NOT_NULL(udp);
	auto queued = [&] {
		int n = 0;
		list_head *p;
		list_for_each(p, &pool->sp_sockets)
			n++;
		return n;
	};
	int before = queued();
	unsigned long packets = pool->sp_packets;
	KT_EXPECT_TRUE(test_bit(SVCX_BUSY, &udp->xpt_flags));
	svc_xprt_enqueue(udp);
	svc_xprt_enqueue(udp);
	KT_EXPECT_EQ(queued(), before);
	KT_EXPECT_EQ(pool->sp_packets, packets + 2);
	/* served with nothing to read: released, and queued again while its data flag says so */
	KT_EXPECT_EQ(svc_recv(s.rqstp, 1), -EAGAIN);
	svc_xprt_put(udp);
}

/* An ICMP error that comes between a call and its reply fails the send once: the reply is sent again and arrives. */
KTEST(svc_xprt, udp_send_refused_once_is_retried)
{
	service s;
	socket *cl = udp_client();
	KT_ASSERT_NOT_NULL(cl);
	__be32 w[16];
	call::header(5, PROG, 1, PROC_NULL).wire(w);
	udpt::send(cl, "127.0.0.1", UDP_PORT, 40, 0, w);
	int len = 0;
	for (int i = 0; i < 4 && len <= 0; i++) {
		udpt::settle();
		len = svc_recv(s.rqstp, 1);
	}
	KT_ASSERT_EQ(len, 40);
	container_of(s.rqstp->rq_xprt, svc_sock, sk_xprt)->sk_sk->err = ECONNREFUSED;
	KT_EXPECT_EQ(svc_process(s.rqstp), 24);
	udpt::settle();
	KT_EXPECT_EQ(udpt::recv(cl, w, sizeof(w)).rc, 24);
	sock_release(cl);
}

/*
 * A message size beyond what a request's pages hold (no buffer size gives
 * one) is cut to the most pages a request has: both when a thread's pages
 * are made and when they are filled for a call, with a bare warning.
 */
KTEST(svc_xprt, a_message_beyond_the_request_pages_is_cut_with_a_bare_warning)
{
	kt_expect_warning("net/sunrpc/svc.cpp");
	kt_expect_warning("net/sunrpc/svc_xprt.cpp");
	service s;
	KT_ASSERT_NOT_NULL(s.serv);
	KT_ASSERT_FALSE(IS_ERR(s.rqstp));
	auto pages_of = [](svc_rqst *rqstp) {
		unsigned n = 0;
		for (page *p : rqstp->rq_pages)
			n += p != nullptr;
		return n;
	};
	s.serv->sv_max_mesg = 2 * 1048576;
	u64 mark = ring_mark();
	svc_rqst *big = svc_prepare_thread(s.serv, &s.serv->sv_pools[0], 0);
	KT_ASSERT_FALSE(IS_ERR(big));
	KT_EXPECT_EQ(pages_of(big), (unsigned)RPCSVC_MAXPAGES);
	svc_exit_thread(big);
	KT_EXPECT_EQ(svc_recv(s.rqstp, 1), -EAGAIN);
	KT_EXPECT_EQ(pages_of(s.rqstp), (unsigned)RPCSVC_MAXPAGES - 1);
	size_t len;
	const char *text = ring_text_since(mark, &len);
	KT_EXPECT_NOT_NULL(strstr(text, "WARNING: at /usr/src/kernel/net/sunrpc/svc.cpp:"));
	KT_EXPECT_NOT_NULL(strstr(text, "WARNING: at /usr/src/kernel/net/sunrpc/svc_xprt.cpp:"));
	KT_EXPECT_NULL(strstr(text, "pages="));
}

/* What a service module loaded later calls of the transport switch and the socket classes. */
KTEST(svc_xprt, calls_offered_to_modules_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(svc_reg_xprt_class), OFFERED(svc_unreg_xprt_class), OFFERED(svc_print_xprts),
		OFFERED(svc_xprt_init),      OFFERED(svc_create_xprt),      OFFERED(svc_find_xprt),
		OFFERED(svc_xprt_names),     OFFERED(svc_xprt_put),         OFFERED(svc_xprt_enqueue),
		OFFERED(svc_xprt_received),  OFFERED(svc_wake_up),          OFFERED(svc_recv),
		OFFERED(svc_send),           OFFERED(svc_drop),             OFFERED(svc_reserve),
		OFFERED(svc_close_xprt),     OFFERED(svc_close_net),        OFFERED(svc_print_addr),
		OFFERED(svc_xprt_copy_addrs), OFFERED(svc_pool_stats_open), OFFERED(svc_sock_update_bufs),
		OFFERED(svc_addsock),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
