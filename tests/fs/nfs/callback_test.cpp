/*
 * The NFSv4 callback service on "lo": its threads, its listeners and
 * their port, and whole callbacks sent over TCP to the minor-version-0
 * listener, each reply compared byte for byte with one packed from the
 * callback XDR (tests/vectors/nfs4-cb-vectors). Minor-version-1 COMPOUNDs are
 * program version 4 on the same listener, with a session client at
 * 127.0.0.1. The delegation the callbacks act on is scripted: the
 * delegation calls are wrapped (hosted only).
 */
#include "tests/fs/nfs/callback_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"
#include "tests/net/sunrpc/xprt_fixture.h"
#include "net/sunrpc/xprtsock_internal.h"

#include <net/sunrpc/netns.h>
#include <net/sunrpc/svc_xprt.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>

using namespace cbt;

KTEST(nfs4_callback, one_thread_and_one_listener_serve_all_minor_version_0_clients)
{
	udpt::lo_up lo;
	unsigned short saved = nfs_callback_set_tcpport;
	nfs_callback_set_tcpport = PINNED_PORT;
	transport a, b;
	nfs_net *nn = nfs_net_of(&init_net);
	unsigned rpcb_users = sunrpc_net_of(&init_net)->rpcb_users;
	KT_ASSERT_EQ(nfs_callback_up(0, a.xprt), 0);
	/* never registered with rpcbind: no local rpcbind client was even made */
	KT_EXPECT_EQ(sunrpc_net_of(&init_net)->rpcb_users, rpcb_users);
	KT_EXPECT_EQ(nfs_callback_up(0, b.xprt), 0);
	KT_EXPECT_EQ(threads_named("nfsv4.0-svc"), 1);
	KT_EXPECT_EQ(nn->nfs_callback_tcpport, PINNED_PORT);
	KT_EXPECT_EQ(nn->cb_users[0], 2);
	{
		connection c(PINNED_PORT);
		KT_EXPECT_NOT_NULL(c.s);
		if (c.s)
			expect_exchange(c, "null", "null");
	}
	/* the first client's going keeps the thread and the listener */
	nfs_callback_down(0, &init_net);
	KT_EXPECT_EQ(threads_named("nfsv4.0-svc"), 1);
	{
		connection c(PINNED_PORT);
		KT_EXPECT_NOT_NULL(c.s);
	}
	nfs_callback_down(0, &init_net);
	msleep(5);
	KT_EXPECT_EQ(threads_named("nfsv4.0-svc"), 0);
	KT_EXPECT_EQ(nn->cb_users[0], 0);
	socket *s = udpt::make(SOCK_STREAM);
	KT_ASSERT_NOT_NULL(s);
	KT_EXPECT_EQ(udpt::connect(s, "127.0.0.1", PINNED_PORT), -ECONNREFUSED);
	sock_release(s);
	nfs_callback_set_tcpport = saved;
}

KTEST(nfs4_callback, port_0_is_chosen_by_the_system_and_a_port_in_use_fails_until_freed)
{
	udpt::lo_up lo;
	unsigned short saved = nfs_callback_set_tcpport;
	transport a;
	nfs_net *nn = nfs_net_of(&init_net);

	nfs_callback_set_tcpport = 0;
	KT_ASSERT_EQ(nfs_callback_up(0, a.xprt), 0);
	u16 chosen = nn->nfs_callback_tcpport;
	KT_EXPECT_NE(chosen, 0);
	{
		connection c(chosen);
		KT_EXPECT_NOT_NULL(c.s);
	}
	nfs_callback_down(0, &init_net);
	msleep(5);

	socket *holder = udpt::make(SOCK_STREAM);
	KT_ASSERT_NOT_NULL(holder);
	KT_ASSERT_EQ(udpt::bind(holder, "0.0.0.0", PINNED_PORT + 1), 0);
	KT_ASSERT_EQ(kernel_listen(holder, 1), 0);
	nfs_callback_set_tcpport = PINNED_PORT + 1;
	/* another service's use of the local rpcbind client survives the failure */
	sunrpc_net *sn = sunrpc_net_of(&init_net);
	unsigned rpcb_users = sn->rpcb_users;
	sn->rpcb_users = rpcb_users + 1;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(nfs_callback_up(0, a.xprt), -EADDRINUSE);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NFS: callback service start failed\n"));
	KT_EXPECT_EQ(sn->rpcb_users, rpcb_users + 1);
	sn->rpcb_users = rpcb_users;
	KT_EXPECT_EQ(nn->cb_users[0], 0);
	KT_EXPECT_EQ(threads_named("nfsv4.0-svc"), 0);
	sock_release(holder);
	KT_EXPECT_EQ(nfs_callback_up(0, a.xprt), 0);
	KT_EXPECT_EQ(nn->nfs_callback_tcpport, PINNED_PORT + 1);
	KT_EXPECT_EQ(nn->cb_users[0], 1);
	nfs_callback_down(0, &init_net);
	nfs_callback_set_tcpport = saved;
}

KTEST(nfs4_callback, minor_version_1_serves_the_back_channel_and_2_is_unknown)
{
	udpt::lo_up lo;
	transport a;
	KT_ASSERT_EQ(nfs_callback_up(1, a.xprt), 0);
	KT_EXPECT_EQ(threads_named("nfsv4.1-svc"), 1);
	KT_EXPECT_EQ(threads_named("nfsv4.0-svc"), 0);
	KT_ASSERT_NOT_NULL(a.xprt->bc_serv);
	KT_EXPECT_NOT_NULL(a.xprt->bc_serv->sv_bc_xprt);
	KT_EXPECT_EQ(nfs_net_of(&init_net)->cb_users[1], 1);
	nfs_callback_down(1, &init_net);
	msleep(5);
	KT_EXPECT_EQ(threads_named("nfsv4.1-svc"), 0);
	KT_EXPECT_EQ(nfs_net_of(&init_net)->cb_users[1], 0);

	u64 mark = ring_mark();
	KT_EXPECT_EQ(nfs_callback_up(2, a.xprt), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NFS: unknown callback version: 2\n"));
}

KTEST(nfs4_callback, minor_version_0_compounds_find_their_client_by_ident)
{
	scene_here sc;
	KT_ASSERT_TRUE(sc->ready());
	connection c(PINNED_PORT);
	KT_ASSERT_NOT_NULL(c.s);

	/* GETATTR under a write delegation with dirty pages, then the recall */
	expect_exchange(c, "getattr_recall", "getattr_recall");
	KT_EXPECT_EQ(scr.recalls, 1);
	KT_EXPECT_EQ(sc->ni.vfs_inode.i_count, 10);

	static const struct {
		const char *call, *reply;
	} cases[] = {
		{"getattr_recall_auth_null", nullptr},     /* a COMPOUND without credentials is dropped */
		{"unknown_ident", nullptr},                /* no client: no reply at all */
		{"getattr_size", "getattr_size"},
		{"getattr_mtime", "getattr_mtime"},
		{"recall_then_getattr_none", "recall_then_getattr_none"},
		{"recall_wrong_stateid", "recall_wrong_stateid"},
		{"v40_unknown_op", "v40_unknown_op"},
		{"v40_sequence", "v40_sequence"},
		{"three_ops_two_sent", "three_ops_two_sent"},
		{"tag_500", "tag_500"},
		{"tag_501", "tag_501"},
		{"minor_2", "minor_2"},
		{"fh_129", "fh_129"},
		{"fh_65544", "fh_65544"},
	};
	for (const auto &k : cases)
		expect_exchange(c, k.call, k.reply);
	/* recall_then_getattr_none's and three_ops_two_sent's; the wrong stateid marked nothing */
	KT_EXPECT_EQ(scr.recalls, 3);

	/* a read delegation answers no attributes */
	sc->deleg.type = FMODE_NFS_READ;
	expect_exchange(c, "getattr_size", "getattr_size_read_deleg");
	KT_EXPECT_EQ(sc->ni.vfs_inode.i_count, 10);
}

KTEST(nfs4_callback, minor_version_1_compounds_start_with_a_sequence_on_the_back_channel_slot)
{
	scene_here sc;
	KT_ASSERT_TRUE(sc->ready());
	connection c(PINNED_PORT);
	KT_ASSERT_NOT_NULL(c.s);
	nfs4_slot_table *bc = &sc->session.bc_slot_table;

	static const struct {
		const char *call, *reply;
		u32 seq_before, seq_after;   /* of the back-channel slot */
		int recalls;                 /* CB_RECALLs that reached the delegation */
	} cases[] = {
		{"seq_next", "seq_next", 5, 6, 1},
		{"seq_replay_uncached", "seq_replay_uncached", 6, 6, 0},
		{"seq_replay_cachethis", "seq_replay_cachethis", 6, 6, 0},
		{"seq_misordered", "seq_misordered", 5, 5, 0},
		{"seq_badslot", "seq_badslot", 5, 5, 0},
		{"seq_badsession", "seq_badsession", 5, 5, 0},
		{"seq_wrap_0", "seq_wrap_0", 0xFFFFFFFF, 0, 0},
		{"seq_wrap_1", "seq_wrap_1", 0xFFFFFFFF, 1, 0},
		{"seq_refcall_in_flight", "seq_refcall_in_flight", 5, 6, 0},
		{"seq_refcall_answered", "seq_refcall_answered", 5, 6, 0},
		{"recall_first", "recall_first", 5, 5, 0},
		{"seq_second", "seq_second", 5, 6, 0},
		{"seq_notify", "seq_notify", 5, 6, 0},
		{"seq_unknown_op", "seq_unknown_op", 5, 6, 0},
		{"devnotify_two", "devnotify_two", 5, 6, 0},
		{"devnotify_bitmap_2", "devnotify_bitmap_2", 5, 6, 0},
		{"devnotify_type_1", "devnotify_type_1", 5, 6, 0},
		{"recallany_bad_mask", "recallany_bad_mask", 5, 6, 0},
		{"recallany_empty", "recallany_empty", 5, 6, 0},
		{"recallany_layouts", "recallany_layouts", 5, 6, 0},
		{"layoutrecall_file", "layoutrecall_file", 5, 6, 0},
	};
	for (const auto &k : cases) {
		sc->bc_slot.seq_nr = k.seq_before;
		int recalls = scr.recalls;
		expect_exchange(c, k.call, k.reply);
		if (sc->bc_slot.seq_nr != k.seq_after)
			printk("callback %s: slot sequence %u\n", k.call, sc->bc_slot.seq_nr);
		KT_EXPECT_EQ(sc->bc_slot.seq_nr, k.seq_after);
		KT_EXPECT_EQ(scr.recalls - recalls, k.recalls);
		/* the slot is held for one COMPOUND only */
		KT_EXPECT_EQ(bc->highest_used_slotid, NFS4_NO_SLOT);
	}
	KT_EXPECT_EQ(scr.expire_calls, 0);

	/* a draining session holds callbacks off, or refuses them when it is about to be replaced */
	sc->bc_slot.seq_nr = 5;
	set_bit(NFS4_SESSION_DRAINING, &sc->session.session_state);
	expect_exchange(c, "seq_next", "seq_draining");
	set_bit(NFS4CLNT_SESSION_RESET, &sc->clp1->cl_state);
	expect_exchange(c, "seq_next", "seq_reset");
	clear_bit(NFS4CLNT_SESSION_RESET, &sc->clp1->cl_state);
	clear_bit(NFS4_SESSION_DRAINING, &sc->session.session_state);
	KT_EXPECT_EQ(sc->bc_slot.seq_nr, 5u);

	/* the fore channel shrinks to the server's target and the manager is to tell the server */
	sc->bc_slot.seq_nr = 5;
	expect_exchange(c, "recallslot_3", "recallslot_3");
	KT_EXPECT_LE(sc->session.fc_slot_table.max_slotid, 3u);
	KT_EXPECT_EQ(sc->session.fc_slot_table.target_highest_slotid, 3u);
	KT_EXPECT_TRUE(test_bit(NFS4CLNT_CHECK_LEASE, &sc->clp1->cl_state));

	sc->bc_slot.seq_nr = 5;
	expect_exchange(c, "recallany_rw", "recallany_rw");
	KT_EXPECT_EQ(scr.expire_calls, 1);
	KT_EXPECT_EQ(scr.expired_modes, FMODE_NFS_READ | FMODE_NFS_WRITE);
	/* every client reference the callbacks took went back */
	KT_EXPECT_EQ(sc->clp1->cl_count, 1);
	KT_EXPECT_EQ(sc->ni.vfs_inode.i_count, 10);
}

KTEST(nfs4_callback, counts_beyond_what_the_request_holds_fail_where_its_bytes_end)
{
	scene_here sc;
	KT_ASSERT_TRUE(sc->ready());
	connection c(PINNED_PORT);
	KT_ASSERT_NOT_NULL(c.s);
	/*
	 * 150,000,000 device notifications, 100,000 referring-call lists or calls, in a few hundred
	 * bytes; and five notifications announced whose first one is refused for itself
	 */
	static const char *const cases[] = {"devnotify_huge_count", "rclists_huge_count", "refcalls_huge_count",
					    "devnotify_count_past_bad_item"};
	for (const char *k : cases) {
		sc->bc_slot.seq_nr = 5;
		expect_exchange(c, k, k);
	}
	KT_EXPECT_EQ(sc->session.bc_slot_table.highest_used_slotid, NFS4_NO_SLOT);
}

namespace {

/* The replies the fore channel's transport sent back, in the order sent. */
struct sent_reply {
	u8 bytes[4096];
	unsigned len;
} bc_sent[4];
unsigned bc_nsent;

int capture_send(rpc_task *task)
{
	const xdr_buf *b = &task->tk_rqstp->rq_snd_buf;
	if (bc_nsent < sizeof(bc_sent) / sizeof(bc_sent[0]) && b->head.iov_len <= sizeof(bc_sent[0].bytes)) {
		memcpy(bc_sent[bc_nsent].bytes, b->head.iov_base, b->head.iov_len);
		bc_sent[bc_nsent].len = (unsigned)b->head.iov_len;
	}
	bc_nsent++;
	return 0;
}

/* A client's fore-channel transport to 127.0.0.1 with one back-channel slot; what it sends is kept. */
struct fore_channel {
	rpc_xprt *xprt = nullptr;
	fore_channel()
	{
		bc_nsent = 0;
		xprtt::fake_ops = {};
		xprtt::fake_ops.reserve_xprt = xprt_reserve_xprt;
		xprtt::fake_ops.release_xprt = xprt_release_xprt;
		xprtt::fake_ops.alloc_slot = xprt_alloc_slot;
		xprtt::fake_ops.buf_free = xprtt::fake_buf_free;
		xprtt::fake_ops.send_request = capture_send;
		xprtt::fake_ops.set_retrans_timeout = xprt_set_retrans_timeout_def;
		xprtt::fake_ops.close = xprtt::fake_nothing;
		xprtt::fake_ops.destroy = xprtt::fake_destroy;
		xprt_register_transport(&xprtt::fake_class);
		sockaddr_in sin = loopback(2049);
		xprt_create_record args = { xprtt::FAKE_IDENT, &init_net, nullptr, reinterpret_cast<sockaddr *>(&sin),
					    sizeof(sin), "srv", nullptr };
		xprt = xprt_create_transport(&args);
		if (IS_ERR(xprt) || xprt_setup_backchannel(xprt, 1)) {
			xprt = nullptr;
			return;
		}
		xprt->prot = IPPROTO_TCP; /* back channels ride TCP only */
		memcpy(&xprt->addr, &sin, sizeof(sin));
		xprt->addrlen = sizeof(sin);
	}
	~fore_channel()
	{
		if (xprt) {
			xprt_destroy_backchannel(xprt, 1);
			xprt_put(xprt);
		}
		xprt_unregister_transport(&xprtt::fake_class);
	}
	/* A call as the receive path hands it over: the slot's page holds stale bytes after it. */
	bool deliver(const nfs_xdr_vector *v, const u8 *stale, unsigned nstale)
	{
		rpc_rqst *req = xprt_alloc_bc_request(xprt);
		if (!req)
			return false;
		u8 *page = static_cast<u8 *>(req->rq_private_buf.head.iov_base);
		memcpy(page, v->bytes, v->len);
		memcpy(page + v->len, stale, nstale);
		memcpy(&req->rq_xid, v->bytes, 4);
		guard<bh_disabled> g;
		xprt_bc_request_received(xprt, req, v->len);
		return true;
	}
};

} // namespace

KTEST(nfs4_callback, minor_version_1_callbacks_are_answered_on_the_fore_channel_connection)
{
	scene_here sc;
	KT_ASSERT_TRUE(sc->ready());
	fore_channel fc;
	KT_ASSERT_NOT_NULL(fc.xprt);
	KT_ASSERT_EQ(nfs_callback_up(1, fc.xprt), 0);

	const nfs_xdr_vector *null41 = call_vector("null41");
	KT_ASSERT_NOT_NULL(null41);
	KT_ASSERT_TRUE(fc.deliver(null41, nullptr, 0));
	msleep(5);
	/* the slot is back in the pool once its reply went */
	KT_ASSERT_TRUE(fc.deliver(call_vector("bc_three_ops_two_sent"), nullptr, 0));
	msleep(5);
	/*
	 * The same call in the slot's page again, after it the bytes of one
	 * more CB_RECALL left by an earlier callback: only what arrived counts.
	 */
	const nfs_xdr_vector *shortv = call_vector("bc_three_ops_two_sent");
	KT_ASSERT_NOT_NULL(shortv);
	static const unsigned RECALL_OP_LEN = 4 + 16 + 4 + 4 + 8;
	sc->bc_slot.seq_nr = 5;
	KT_ASSERT_TRUE(fc.deliver(shortv, shortv->bytes + shortv->len - RECALL_OP_LEN, RECALL_OP_LEN));
	msleep(5);

	KT_ASSERT_EQ(bc_nsent, 3u);
	static const char *const want[] = {"null41", "bc_three_ops_two_sent", "bc_three_ops_two_sent"};
	for (unsigned i = 0; i < 3; i++) {
		const nfs_xdr_vector *rv = reply_vector(want[i]);
		KT_ASSERT_NOT_NULL(rv);
		/* room for the record marker, which the transport writes as it sends */
		KT_EXPECT_EQ(bc_sent[i].len, rv->len + 4);
		KT_EXPECT_MEMEQ(bc_sent[i].bytes + 4, rv->bytes, rv->len);
	}
	KT_EXPECT_EQ(scr.recalls, 2);
	nfs_callback_down(1, &init_net);
	msleep(5);
	KT_EXPECT_EQ(threads_named("nfsv4.1-svc"), 0);
}

KTEST(nfs4_callback, bringing_the_service_up_failing_at_each_allocation_leaves_nothing)
{
	udpt::lo_up lo;
	unsigned short saved = nfs_callback_set_tcpport;
	nfs_callback_set_tcpport = PINNED_PORT;
	fore_channel fc;
	KT_ASSERT_NOT_NULL(fc.xprt);
	nfs_net *nn = nfs_net_of(&init_net);
	for (u32 v = 0; v <= 1; v++) {
		int base = allocfault::settled_objects();
		for (int n = 1; n < 100; n++) {
			allocfault::allocations = 0;
			allocfault::fail_at = n;
			fc.xprt->bc_serv = nullptr;
			int r = nfs_callback_up(v, fc.xprt);
			allocfault::fail_at = 0;
			bool reached = allocfault::allocations >= n;
			if (r == 0) {
				nfs_callback_down((int)v, &init_net);
				msleep(2);
			} else {
				KT_EXPECT_TRUE(reached);
				/* the service this call made is gone: the connection must not deliver to it */
				KT_EXPECT_NULL(fc.xprt->bc_serv);
			}
			KT_EXPECT_EQ(nn->cb_users[v], 0);
			KT_EXPECT_EQ(threads_named(v ? "nfsv4.1-svc" : "nfsv4.0-svc"), 0);
			int now = allocfault::settled_objects();
			if (now != base)
				printk("minor version %u, allocation %d failing: %d objects, %d before\n", v, n, now, base);
			KT_EXPECT_EQ(now, base);
			if (!reached)
				break;
		}
	}
	nfs_callback_set_tcpport = saved;
}

KTEST(nfs4_callback, who_may_call_back)
{
	static svc_rqst rq;
	static svc_server serv;
	static svc_xprt bc_xprt;
	static svc_auth_flavour_ops null_ops = {}, unix_ops = {}, gss_ops = {};
	null_ops.flavour = RPC_AUTH_NULL;
	unix_ops.flavour = RPC_AUTH_UNIX;
	gss_ops.flavour = RPC_AUTH_GSS;
	rq = {};
	serv = {};
	rq.rq_server = &serv;
	/* before decoding: AUTH_NULL only for CB_NULL, GSS not on a back channel */
	static const struct {
		svc_auth_flavour_ops *ops;
		u32 proc;
		bool back_channel;
		int outcome;
	} auth[] = {
		{&null_ops, 0, false, SVC_OK},  {&null_ops, 1, false, SVC_DROP}, {&unix_ops, 1, false, SVC_OK},
		{&unix_ops, 1, true, SVC_OK},   {&gss_ops, 1, false, SVC_OK},    {&gss_ops, 1, true, SVC_DROP},
		{&gss_ops, 0, true, SVC_DROP},
	};
	for (const auto &k : auth) {
		rq.rq_authop = k.ops;
		rq.rq_proc = k.proc;
		serv.sv_bc_xprt = k.back_channel ? &bc_xprt : nullptr;
		KT_EXPECT_EQ(nfs_callback_authenticate(&rq), k.outcome);
	}

	/* after the client is known: a GSS caller is "nfs@" and that client's server name, for minor version 0 only */
	static nfs_client v0, v1;
	v0 = {};
	v1 = {};
	v0.cl_hostname = const_cast<char *>("srv.example");
	v1.cl_hostname = const_cast<char *>("srv.example");
	v1.cl_minorversion = 1;
	static const struct {
		svc_auth_flavour_ops *ops;
		nfs_client *clp;
		const char *principal;
		int allowed;
	} who[] = {
		{&unix_ops, &v0, nullptr, 1},         {&unix_ops, &v1, nullptr, 1},
		{&gss_ops, &v0, "nfs@srv.example", 1}, {&gss_ops, &v0, "nfs@srv.exampl", 0},
		{&gss_ops, &v0, "nfs@srv.example2", 0}, {&gss_ops, &v0, "nfs@", 0}, {&gss_ops, &v0, "", 0},
		{&gss_ops, &v0, "host@srv.example", 0}, {&gss_ops, &v0, nullptr, 0},
		{&gss_ops, &v1, "nfs@srv.example", 0},
	};
	for (const auto &k : who) {
		rq.rq_authop = k.ops;
		rq.rq_cred.cr_principal = const_cast<char *>(k.principal);
		KT_EXPECT_EQ(check_gss_callback_principal(k.clp, &rq), k.allowed);
	}
}
