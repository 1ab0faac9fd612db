/*
 * What the client says about itself and accepts from the server when it
 * makes itself known: the boot verifier, the owner names, the EXCHANGE_ID
 * flags a reply may carry, the CREATE_SESSION channels it asks for and
 * takes, and what EXCHANGE_ID, DESTROY_CLIENTID and BIND_CONN_TO_SESSION
 * answers leave in the client (over a scripted transport).
 */
#include "tests/fs/nfs/nfs4_session_fixture.h"
#include "tests/fs/nfs/nfs4_wire_fixture.h"
#include "tests/ktest/irqs_on.h"
#include <net/net_namespace.h>
#include <net/sunrpc/clnt.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

struct identity {
	nfs4pt::client c;
	rpc_clnt clnt = {};
	char saved[sizeof(nfs4_client_id_uniquifier)];
	identity()
	{
		memcpy(saved, nfs4_client_id_uniquifier, sizeof(saved));
		c.clp.rpc_ops = &nfs_v4_clientops;
		c.clp.cl_rpcclient = &clnt;
		c.clp.cl_net = &init_net;
		memcpy(clnt.cl_nodename, "settopbox", 9);
		clnt.cl_nodelen = 9;
	}
	~identity() { memcpy(nfs4_client_id_uniquifier, saved, sizeof(saved)); }
};

} // namespace

KTEST(nfs4_clientid, the_owner_name_carries_the_whole_unique_id)
{
	identity id;
	nfs41_exchange_id_args args = {};
	/* no unique id: the node name */
	nfs4_client_id_uniquifier[0] = '\0';
	args.id_len = nfs4_init_uniform_client_string(&id.c.clp, args.id, sizeof(args.id));
	KT_EXPECT_EQ(args.id_len, 23u);
	KT_EXPECT_MEMEQ(args.id, "Qarno NFSv4.1 settopbox", 23);
	/* the longest unique id the parameter takes: 63 characters, all of them sent */
	const char *uniq = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
	KT_ASSERT_EQ(strlen(uniq), 63u);
	strcpy(nfs4_client_id_uniquifier, uniq);
	args.id_len = nfs4_init_uniform_client_string(&id.c.clp, args.id, sizeof(args.id));
	KT_EXPECT_EQ(args.id_len, 14u + 63u);
	KT_EXPECT_MEMEQ(args.id, "Qarno NFSv4.1 ", 14);
	KT_EXPECT_MEMEQ(args.id + 14, uniq, 63);
	/* two boxes whose ids differ only at the end present different owners */
	char other[sizeof(args.id)];
	nfs4_client_id_uniquifier[62] = '-';
	unsigned other_len = nfs4_init_uniform_client_string(&id.c.clp, other, sizeof(other));
	KT_EXPECT_EQ(other_len, args.id_len);
	KT_EXPECT_NE(memcmp(other, args.id, args.id_len), 0);
	/* minor version 0 with migration support uses the same form */
	id.c.clp.cl_minorversion = 0;
	nfs4_setclientid sc = {};
	sc.sc_name_len = nfs4_init_uniform_client_string(&id.c.clp, sc.sc_name, sizeof(sc.sc_name));
	KT_EXPECT_EQ(sc.sc_name_len, 77u);
	KT_EXPECT_MEMEQ(sc.sc_name, "Qarno NFSv4.0 0123", 18);
}

KTEST(nfs4_clientid, the_boot_verifier_and_the_purge_verifier)
{
	identity id;
	nfs4_verifier v;
	const nfs_net *nn = nfs_net_of(&init_net);
	nfs4_init_boot_verifier(&id.c.clp, &v);
	u32 words[2];
	memcpy(words, v.data, 8);
	KT_EXPECT_EQ(words[0], static_cast<u32>(nn->boot_time.tv_sec));
	KT_EXPECT_EQ(words[1], static_cast<u32>(nn->boot_time.tv_nsec));
	/* purging: a time that never occurs, 0 s and 1000000001 ns, host order */
	set_bit(NFS4CLNT_PURGE_STATE, &id.c.clp.cl_state);
	nfs4_init_boot_verifier(&id.c.clp, &v);
	const u8 purge[8] = { 0, 0, 0, 0, 0x01, 0xca, 0x9a, 0x3b };
	KT_EXPECT_MEMEQ(v.data, purge, 8);
}

KTEST(nfs4_clientid, exchange_id_replies_with_impossible_flags_are_refused)
{
	struct {
		u32 flags;
		int err;
	} rows[] = {
		{ 0x40000, 0 },                        /* a data server alone */
		{ 0x10000, 0 },
		{ 0x20000, 0 },
		{ 0x80000000u | 0x20000 | 0x103, 0 },  /* confirmed, referrals, migration, bind principal */
		{ 0x10000 | 0x20000, -EINVAL },        /* metadata server and not pNFS */
		{ 0x20000 | 0x40000, 0 },
		{ 0, -EINVAL },                        /* no role at all */
		{ 0x1 | 0x2, -EINVAL },
		{ 0x10000 | 0x4, -EINVAL },            /* a bit outside the reply's mask */
		{ 0x10000 | 0x40000000, -EINVAL },
		{ 0x10000 | 0x80000, -EINVAL },
	};
	for (auto &r : rows)
		KT_EXPECT_EQ(nfs4_check_cl_exchange_flags(r.flags), r.err);
}

KTEST(nfs4_clientid, create_session_asks_for_its_channels_and_checks_the_grant)
{
	nfs4pt::client c;
	nfs41_create_session_args args = {};
	args.client = &c.clp;
	nfs4_init_channel_attrs(&args);
	const nfs4_channel_attrs fc = { 8192, 8192, 0, 8, max_session_slots };
	const nfs4_channel_attrs bc = { 4096, 4096, 0, 2, 1 };
	KT_EXPECT_MEMEQ(&args.fc_attrs, &fc, sizeof(fc));
	KT_EXPECT_MEMEQ(&args.bc_attrs, &bc, sizeof(bc));
	/* a session's own targets replace the 8192 defaults */
	c.session.fc_target_max_rqst_sz = 65536;
	c.session.fc_target_max_resp_sz = 32768;
	nfs41_create_session_args big = {};
	big.client = &c.clp;
	nfs4_init_channel_attrs(&big);
	KT_EXPECT_EQ(big.fc_attrs.max_rqst_sz, 65536u);
	KT_EXPECT_EQ(big.fc_attrs.max_resp_sz, 32768u);

	struct {
		nfs4_channel_attrs granted;
		int err;
		u32 reqs_after;
	} fore[] = {
		{ { 8192, 8192, 0, 8, 16 }, 0, 16 },
		{ { 1048576, 8192, 4096, 16, 2000 }, 0, 1024 }, /* more slots than a table holds */
		{ { 8192, 8192, 0, 8, 0 }, -EINVAL, 0 },
		{ { 8192, 16384, 0, 8, 16 }, -EINVAL, 16 },     /* larger replies than asked */
		{ { 8192, 8192, 0, 7, 16 }, -EINVAL, 16 },
		/*
		 * Small channels are the grant's to choose: a page of data need
		 * not fit. (The slot tables' set-up refuses a channel smaller than
		 * the framing plus the smallest I/O size, nfs4session_test.)
		 */
		{ { 8192, 904 + 1024, 0, 8, 16 }, 0, 16 },
		{ { 1044 + 1024, 8192, 0, 8, 16 }, 0, 16 },
		{ { 8192, 904 + 4096, 0, 8, 16 }, 0, 16 },
	};
	for (auto &r : fore) {
		c.session.fc_attrs = r.granted;
		KT_EXPECT_EQ(nfs4_verify_fore_channel_attrs(&args, &c.session), r.err);
		if (r.reqs_after)
			KT_EXPECT_EQ(c.session.fc_attrs.max_reqs, r.reqs_after);
	}
	struct {
		nfs4_channel_attrs granted;
		int err;
	} back[] = {
		{ { 4096, 4096, 0, 2, 1 }, 0 },
		{ { 2048, 8192, 0, 2, 1 }, 0 },
		{ { 8192, 4096, 0, 2, 1 }, -EINVAL },
		{ { 4096, 2048, 0, 2, 1 }, -EINVAL },
		{ { 4096, 4096, 64, 2, 1 }, -EINVAL },
		{ { 4096, 4096, 0, 3, 1 }, -EINVAL },
		{ { 4096, 4096, 0, 2, 2 }, -EINVAL },
	};
	for (auto &r : back) {
		c.session.bc_attrs = r.granted;
		KT_EXPECT_EQ(nfs4_verify_back_channel_attrs(&args, &c.session), r.err);
	}
}

namespace {

/* The server: each call gets the next of up to 12 replies built from these. */
struct answers {
	u32 op;                 /* OP_EXCHANGE_ID, OP_DESTROY_CLIENTID or OP_BIND_CONN_TO_SESSION */
	u32 status[12];         /* DESTROY_CLIENTID's, one per call */
	const char *scope;      /* EXCHANGE_ID's server scope */
	u32 flags, seqid;
	const char *sessid;     /* BIND_CONN_TO_SESSION's session, direction and RDMA mode */
	u32 dir, rdma;
	unsigned sends;
	unsigned long sent_at[12];
} srv;

int answer_send(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	req->rq_xmit_bytes_sent += xdr_buf_length(&req->rq_snd_buf);
	req->rq_bytes_sent = 0;
	unsigned n = srv.sends++;
	if (n >= 12)
		return 0;
	srv.sent_at[n] = jiffies;
	static __be32 body[64];
	nfs4w::reply_writer w = { body };
	u32 status = srv.op == OP_DESTROY_CLIENTID ? srv.status[n] : 0;
	w.w(status);
	w.w(0); /* tag */
	w.w(1);
	w.w(srv.op);
	w.w(status);
	if (srv.op == OP_EXCHANGE_ID) {
		w.w64(0xC11E47);
		w.w(srv.seqid);
		w.w(srv.flags);
		w.w(0);          /* no state protection */
		w.w64(7);        /* owner's minor id */
		w.w(4);
		w.bytes("OWNR", 4);
		unsigned len = strlen(srv.scope);
		u8 padded[16] = {};
		memcpy(padded, srv.scope, len);
		w.w(len);
		w.bytes(padded, nfs4w::pad4(len));
		w.w(0);          /* no implementation id */
	} else if (srv.op == OP_BIND_CONN_TO_SESSION) {
		w.bytes(srv.sessid, 16);
		w.w(srv.dir);
		w.w(srv.rdma);
	}
	sxprt::reply(task, body, static_cast<unsigned>(reinterpret_cast<u8 *>(w.p) - reinterpret_cast<u8 *>(body)));
	return 0;
}

const rpc_timeout patient = { 600 * HZ, 600 * HZ, 0, 2, 0 };
constexpr sxprt::params answer_params = { 0x5137, "nfs4cid", answer_send, &patient, IPPROTO_TCP, 65536,
				      xprt_set_retrans_timeout_def };

} // namespace

KTEST(nfs4_clientid, exchange_id_keeps_the_grant_and_flags_a_changed_server_scope)
{
	kt_irqs_on on;
	identity id;
	rpc_clnt *clnt = nfs4w::v4_client<answer_params>();
	KT_ASSERT_FALSE(IS_ERR(clnt));
	nfs_client *clp = &id.c.clp;
	clp->cl_rpcclient = clnt;
	clp->cl_seqid = 99;
	const struct {
		const char *scope;
		u32 flags, seqid;
		bool mismatch;
		u32 seqid_after;
	} rows[] = {
		{ "scopeA", 0x10000, 5, false, 5 },               /* the first scope is taken */
		{ "scopeA", 0x80000000u | 0x10000, 9, false, 5 }, /* confirmed: the sequence id stays */
		{ "scopeA", 0x10000, 6, false, 6 },
		{ "scopeAB", 0x10000, 6, true, 6 },               /* another length */
		{ "scopeXB", 0x10000, 6, true, 6 },               /* other bytes */
	};
	for (auto &r : rows) {
		srv = {};
		srv.op = OP_EXCHANGE_ID;
		srv.scope = r.scope;
		srv.flags = r.flags;
		srv.seqid = r.seqid;
		clear_bit(NFS4CLNT_SERVER_SCOPE_MISMATCH, &clp->cl_state);
		KT_EXPECT_EQ(nfs4_proc_exchange_id(clp, nullptr), 0);
		KT_EXPECT_EQ(srv.sends, 1u);
		KT_EXPECT_EQ(clp->cl_clientid, 0xC11E47ull);
		KT_EXPECT_EQ(clp->cl_exchange_flags, 0x10000u);
		KT_EXPECT_EQ(clp->cl_seqid, r.seqid_after);
		KT_EXPECT_EQ(test_bit(NFS4CLNT_SERVER_SCOPE_MISMATCH, &clp->cl_state), r.mismatch);
		KT_ASSERT_NOT_NULL(clp->cl_serverscope);
		KT_EXPECT_EQ(clp->cl_serverscope->server_scope_sz, static_cast<u32>(strlen(r.scope)));
		KT_EXPECT_MEMEQ(clp->cl_serverscope->server_scope, r.scope, strlen(r.scope));
		KT_ASSERT_NOT_NULL(clp->cl_serverowner);
		KT_EXPECT_MEMEQ(clp->cl_serverowner->major_id, "OWNR", 4);
	}
	/* a refused grant leaves the client as it was */
	srv = {};
	srv.op = OP_EXCHANGE_ID;
	srv.scope = "other";
	srv.flags = 0x10000 | 0x20000;
	srv.seqid = 1;
	clear_bit(NFS4CLNT_SERVER_SCOPE_MISMATCH, &clp->cl_state);
	KT_EXPECT_EQ(nfs4_proc_exchange_id(clp, nullptr), -EINVAL);
	KT_EXPECT_EQ(clp->cl_seqid, 6u);
	KT_EXPECT_FALSE(test_bit(NFS4CLNT_SERVER_SCOPE_MISMATCH, &clp->cl_state));
	KT_EXPECT_MEMEQ(clp->cl_serverscope->server_scope, "scopeXB", 7);
	kfree(clp->cl_serverowner);
	kfree(clp->cl_serverscope);
	kfree(clp->cl_implid);
	rpc_shutdown_client(clnt);
}

KTEST(nfs4_clientid, destroy_clientid_waits_out_a_busy_server_ten_times_at_most)
{
	kt_irqs_on on;
	nfs4pt::client c;
	rpc_clnt *clnt = nfs4w::v4_client<answer_params>();
	KT_ASSERT_FALSE(IS_ERR(clnt));
	c.clp.cl_rpcclient = clnt;
	constexpr u32 BUSY = NFS4ERR_CLIENTID_BUSY, DELAY = NFS4ERR_DELAY;
	const struct {
		u32 status[12];
		unsigned sends;
		int result;
		u32 flags_after;
	} rows[] = {
		{ { 0 }, 1, 0, 0 },
		{ { BUSY, DELAY, 0 }, 3, 0, 0 },
		{ { NFS4ERR_STALE_CLIENTID }, 1, -NFS4ERR_STALE_CLIENTID, 0 },
		{ { NFS4ERR_SERVERFAULT }, 1, -EREMOTEIO, 0x10000 },  /* the id may still be held */
		{ { BUSY, BUSY, BUSY, BUSY, BUSY, DELAY, BUSY, BUSY, BUSY, BUSY, 0 }, 10, 0, 0 },
	};
	for (auto &r : rows) {
		srv = {};
		srv.op = OP_DESTROY_CLIENTID;
		memcpy(srv.status, r.status, sizeof(srv.status));
		c.clp.cl_exchange_flags = 0x10000;
		KT_EXPECT_EQ(nfs4_destroy_clientid(&c.clp), r.result);
		KT_EXPECT_EQ(srv.sends, r.sends);
		KT_EXPECT_EQ(c.clp.cl_exchange_flags, r.flags_after);
		/* a second apart */
		for (unsigned i = 1; i < srv.sends && i < 12; i++)
			KT_EXPECT_GE(srv.sent_at[i] - srv.sent_at[i - 1], static_cast<unsigned long>(HZ));
	}
	/* no client id, or one to keep: nothing is sent */
	srv = {};
	c.clp.cl_exchange_flags = 0;
	KT_EXPECT_EQ(nfs4_destroy_clientid(&c.clp), 0);
	c.clp.cl_exchange_flags = 0x10000;
	c.clp.cl_preserve_clid = true;
	KT_EXPECT_EQ(nfs4_destroy_clientid(&c.clp), 0);
	KT_EXPECT_EQ(srv.sends, 0u);
	rpc_shutdown_client(clnt);
}

KTEST(nfs4_clientid, a_connection_is_bound_only_to_our_session_both_ways_without_rdma)
{
	kt_irqs_on on;
	nfs4pt::client c;
	rpc_clnt *clnt = nfs4w::v4_client<answer_params>();
	KT_ASSERT_FALSE(IS_ERR(clnt));
	c.clp.cl_rpcclient = clnt;
	memcpy(c.session.sess_id.data, "OUR-SESSION-ID-!", 16);
	const struct {
		const char *sessid;
		u32 dir, rdma;
		int result;
	} rows[] = {
		{ "OUR-SESSION-ID-!", 3, 0, 0 },
		{ "OUR-SESSION-ID-?", 3, 0, -EIO }, /* another session */
		{ "OUR-SESSION-ID-!", 1, 0, -EIO }, /* the fore channel only */
		{ "OUR-SESSION-ID-!", 2, 0, -EIO },
		{ "OUR-SESSION-ID-!", 3, 1, -EIO }, /* RDMA */
	};
	for (auto &r : rows) {
		srv = {};
		srv.op = OP_BIND_CONN_TO_SESSION;
		srv.sessid = r.sessid;
		srv.dir = r.dir;
		srv.rdma = r.rdma;
		KT_EXPECT_EQ(nfs4_proc_bind_conn_to_session(&c.clp, nullptr), r.result);
		KT_EXPECT_EQ(srv.sends, 1u);
	}
	rpc_shutdown_client(clnt);
}
