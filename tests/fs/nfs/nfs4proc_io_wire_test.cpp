/*
 * Version-4 READ, WRITE and DELEGRETURN bytes against the RFC-packed
 * vectors of tests/vectors/nfs4-xdr-vectors: the stateid READ and WRITE carry
 * as the file's delegation, lock and open states stand, and DELEGRETURN
 * sent through an RPC client whose transport hands each call to a
 * scripted server, with what its answers mean to the caller. Hosted only:
 * a DELAY waits 15 s of virtual time.
 */
#include "fs/nfs/delegation.h"
#include "tests/fs/nfs/nfs4_xdr_fixture.h"
#include "tests/fs/nfs/nfs_inode_fixture.h"
#include "tests/net/sunrpc/scripted_xprt.h"
#include "sim/timers.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/stat.h>

namespace {

/* A 4.0 mount and one file on it; the mount's cache bitmask is every attribute the client asks for. */
struct world {
	nfsit::server s{ nfs_v4_clientops };
	nfsit::nfs_ino f{ s, S_IFREG | 0644 };
	nfsit::test_cred cred;
	world()
	{
		s.clnt.cl_mvops = &nfs_v4_0_minor_ops;
		s.clnt.cl_hostname = const_cast<char *>("srv");
		INIT_LIST_HEAD(&s.clnt.cl_superblocks);
		list_add(&s.srv.client_link, &s.clnt.cl_superblocks);
		rpc_init_wait_queue(&s.clnt.cl_rpcwaitq, "NFS client");
		s.srv.cache_consistency_bitmask[0] = s.srv.cache_consistency_bitmask[1] = ~0u;
		f.n->fh = nfs4xt::FH;
		INIT_LIST_HEAD(&f.n->open_files);
		init_rwsem(&f.n->rwsem);
		f.i()->i_count = 1;
	}
	~world() { nfs_remove_bad_delegation(f.i()); }
	world(const world &) = delete;
	void delegate(unsigned type)
	{
		nfs_remove_bad_delegation(f.i());
		nfs_openres r = {};
		r.delegation_type = type;
		r.delegation = nfs4xt::stateid_from(0x90);
		nfs_inode_set_delegation(f.i(), &cred.c, &r);
	}
};

/* ---- the scripted server: the n-th call gets the n-th reply vector, or none ---- */

constexpr int TEST_IDENT = 0x5154;

struct scripted {
	const char *replies[4];
	unsigned sends;
	unsigned long sent_at[4];
	u8 body[1024];                 /* the last call after its RPC header */
	unsigned body_len;
} srv;

int scripted_send(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	unsigned n = srv.sends++;
	if (n < 4)
		srv.sent_at[n] = jiffies;
	req->rq_xmit_bytes_sent += xdr_buf_length(&req->rq_snd_buf);
	req->rq_bytes_sent = 0;
	srv.body_len = sxprt::call_body(req, srv.body, sizeof(srv.body));
	const nfs_xdr_vector *v = n < 4 && srv.replies[n] ? nfs4_xdr_vector_find(srv.replies[n]) : nullptr;
	if (v)
		sxprt::reply(task, v->bytes, v->len);
	return 0;
}

/* Hard and long: a call is sent once unless the reply asks for more. */
const rpc_timeout patient = { 600 * HZ, 600 * HZ, 0, 2, 0 };

constexpr sxprt::params test_params = { TEST_IDENT, "nfs4io", scripted_send, &patient, IPPROTO_TCP, 65536,
				    xprt_set_retrans_timeout_def };

rpc_clnt *make_client()
{
	xprt_register_transport(sxprt::transport<test_params>::named());
	return sxprt::client(TEST_IDENT, &nfs4xt::v4_program, 4, "srv", 0xc0000201, RPC_CLNT_CREATE_NOPING);
}

bool body_is(const char *name)
{
	const nfs_xdr_vector *v = nfs4_xdr_vector_find(name);
	return v && v->len == srv.body_len && !memcmp(v->bytes, srv.body, v->len);
}

} // namespace

KTEST(nfs4_io_wire, read_and_write_carry_a_delegation_stateid_before_a_lock_one_before_the_open_one)
{
	nfsxt::call c;
	KT_ASSERT_TRUE(c.ok());
	world w;
	static nfs4_state state;
	static nfs4_lock_state lsp;
	static nfs_open_context ctx;
	static int owner_files, other_files;
	memset(&state, 0, sizeof(state));
	memset(static_cast<void *>(&lsp), 0, sizeof(lsp));
	memset(static_cast<void *>(&ctx), 0, sizeof(ctx));
	state.inode = w.f.i();
	state.stateid = state.open_stateid = nfs4xt::stateid_from(0x60);
	INIT_LIST_HEAD(&state.lock_states);
	set_bit(LK_STATE_IN_USE, &state.flags);
	lsp.ls_owner.lo_type = NFS4_POSIX_LOCK_TYPE;
	lsp.ls_owner.lo_u.posix_owner = &owner_files;
	lsp.ls_stateid = nfs4xt::stateid_from(0x70);
	set_bit(NFS_LOCK_INITIALIZED, &lsp.ls_flags);
	list_add(&lsp.ls_locks, &state.lock_states);
	ctx.state = &state;
	nfs_lock_context mine = {}, other = {};
	mine.lockowner = reinterpret_cast<files_struct *>(&owner_files);
	other.lockowner = reinterpret_cast<files_struct *>(&other_files);

	/* (delegation held, lock context, READ as sent) */
	const struct {
		unsigned deleg;
		nfs_lock_context *l_ctx;
		const char *vector;
	} cases[] = {
		{ 0, &other, "c_read40_open" },
		{ 0, &mine, "c_read40_lock" },
		{ FMODE_NFS_READ, &mine, "c_read40_deleg" },
		{ FMODE_NFS_READ | FMODE_NFS_WRITE, &other, "c_read40_deleg" },
	};
	for (auto &k : cases) {
		if (k.deleg)
			w.delegate(k.deleg);
		nfs_readargs r = {};
		r.fh = &w.f.n->fh;
		r.context = &ctx;
		r.lock_context = k.l_ctx;
		r.offset = 8192;
		r.count = 4096;
		r.pages = c.pg;
		nfs4xt::encode(c, NFSPROC4_CLNT_READ, &r);
		KT_EXPECT_TRUE(nfs4xt::sent(c, k.vector));
	}

	/* a WRITE under the write delegation: its stateid, and (as its set-up leaves it) no GETATTR */
	memcpy(c.page_bytes(0), "abcde", 5);
	nfs_writeargs wr = {};
	wr.fh = &w.f.n->fh;
	wr.context = &ctx;
	wr.lock_context = &mine;
	wr.offset = 4096;
	wr.count = 5;
	wr.stable = NFS_UNSTABLE;
	wr.pages = c.pg;
	nfs4xt::encode(c, NFSPROC4_CLNT_WRITE, &wr);
	KT_EXPECT_TRUE(nfs4xt::sent(c, "c_write40_deleg"));

	/* a read delegation does not cover a WRITE: the lock's stateid goes */
	w.delegate(FMODE_NFS_READ);
	nfs4xt::encode(c, NFSPROC4_CLNT_WRITE, &wr);
	u8 sent[64];
	KT_ASSERT_EQ(read_bytes_from_xdr_buf(&c.req.rq_snd_buf, 0, sent, sizeof(sent)), 0);
	/* tag, minor version, count, PUTFH with its 21-byte handle, WRITE: the stateid at byte 48 */
	const nfs4_stateid lock = nfs4xt::stateid_from(0x70);
	KT_EXPECT_MEMEQ(sent + 48, lock.data, 16);
}

KTEST(nfs4_io_wire, delegreturn_goes_out_with_the_attributes_and_what_its_answers_mean)
{
	local_irq_enable();
	world w;
	rpc_clnt *clnt = make_client();
	KT_ASSERT_FALSE(IS_ERR(clnt));
	w.s.srv.client = clnt;
	rpc_cred *cred = rpcauth_lookupcred(clnt->cl_auth, 0);
	KT_ASSERT_FALSE(IS_ERR(cred));
	int refs = cred->cr_count;
	const nfs4_stateid deleg = nfs4xt::stateid_from(0x70);

	/* (sync, replies, result, sends): stale answers count as given back; a bad stateid fails */
	const struct {
		int sync;
		const char *replies[2];
		int result;
		unsigned sends;
	} cases[] = {
		{ 1, { "r_delegreturn" }, 0, 1 },
		{ 1, { "r_delegreturn_expired" }, 0, 1 },
		{ 1, { "r_delegreturn_bad_stateid" }, -EIO, 1 },
		{ 0, { "r_delegreturn_bad_stateid" }, 0, 1 },
		{ 1, { "r_delegreturn_delay", "r_delegreturn" }, 0, 2 },
	};
	for (auto &k : cases) {
		srv = {};
		srv.replies[0] = k.replies[0];
		srv.replies[1] = k.replies[1];
		unsigned long start = jiffies;
		KT_EXPECT_EQ(nfs4_proc_delegreturn(w.f.i(), cred, &deleg, k.sync), k.result);
		flush_workqueue(rpciod_workqueue);
		KT_EXPECT_EQ(srv.sends, k.sends);
		KT_EXPECT_TRUE(body_is("c_delegreturn"));
		if (k.sends == 2)
			KT_EXPECT_GE(srv.sent_at[1] - start, 15ul * HZ);
	}
	/* an answered DELEGRETURN renews the lease at its start */
	w.s.clnt.cl_last_renewal = jiffies - 100 * HZ;
	unsigned long start = jiffies;
	srv = {};
	srv.replies[0] = "r_delegreturn";
	KT_EXPECT_EQ(nfs4_proc_delegreturn(w.f.i(), cred, &deleg, 1), 0);
	KT_EXPECT_TRUE(time_after_eq(w.s.clnt.cl_last_renewal, start));
	KT_EXPECT_EQ(cred->cr_count, refs);
	put_rpccred(cred);
	rpc_shutdown_client(clnt);
	local_irq_disable();
}
