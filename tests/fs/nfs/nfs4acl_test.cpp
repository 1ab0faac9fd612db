/*
 * "system.nfs4_acl" on a version-4.0 mount: GETACL and SETACL through an
 * RPC client whose transport hands each call to a scripted server that
 * answers with the RFC-packed vectors of tests/vectors/nfs4-xdr-vectors (the
 * reply written across the receive buffer's head and pages, cut to its
 * size as a socket would cut it), with the per-inode cache between them.
 * Hosted only: the mount's records sit on the test's stack.
 */
#include "fs/nfs/delegation.h"
#include "tests/fs/nfs/nfs4_xdr_fixture.h"
#include "tests/fs/nfs/nfs_inode_fixture.h"
#include "tests/net/sunrpc/scripted_xprt.h"
#include "sim/sim.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/xprt.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/in.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/stat.h>
#include <qarno/xattr.h>

namespace {

/* ---- the scripted server: the n-th call gets the n-th reply vector, or none ---- */

constexpr int TEST_IDENT = 0x5155;
constexpr unsigned MAX_SENDS = 4;

struct scripted {
	const char *replies[MAX_SENDS];
	const char *proc[MAX_SENDS];
	unsigned sends;
	u8 body[1024]; /* the last call after its RPC header */
	unsigned body_len;
} srv;

int scripted_send(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	unsigned n = srv.sends++;
	req->rq_xmit_bytes_sent += xdr_buf_length(&req->rq_snd_buf);
	req->rq_bytes_sent = 0;
	if (n < MAX_SENDS)
		srv.proc[n] = task->tk_msg.rpc_proc->p_name;
	srv.body_len = sxprt::call_body(req, srv.body, sizeof(srv.body));
	const nfs_xdr_vector *v = n < MAX_SENDS && srv.replies[n] ? nfs4_xdr_vector_find(srv.replies[n]) : nullptr;
	if (v)
		sxprt::reply_across(task, v->bytes, v->len);
	return 0;
}

const rpc_timeout patient = { 600 * HZ, 600 * HZ, 0, 2, 0 };

constexpr sxprt::params test_params = { TEST_IDENT, "nfs4acl", scripted_send, &patient, IPPROTO_TCP, 65536,
				    xprt_set_retrans_timeout_def };

bool body_is(const char *name)
{
	const nfs_xdr_vector *v = nfs4_xdr_vector_find(name);
	return v && v->len == srv.body_len && !memcmp(v->bytes, srv.body, v->len);
}

/* The last n bytes of a vector: where the ACL of a GETACL reply or a SETACL call sits. */
const u8 *tail_of(const char *name, unsigned n)
{
	const nfs_xdr_vector *v = nfs4_xdr_vector_find(name);
	return v && v->len >= n ? v->bytes + v->len - n : nullptr;
}

constexpr unsigned ACL_LEN = 28;     /* r_getacl: allow OWNER@ */
constexpr unsigned SET_ACL_LEN = 56; /* c_setacl: allow OWNER@, deny EVERYONE@ */

/* the delegation's return writes the inode back, which asks for its super block's type and writeback */
fs_type nfs4_type = { .name = "nfs4" };

/* A 4.0 mount that lists the ACL attribute with ALLOW and DENY entries, one file, its dentry. */
struct world {
	nfsit::server s{ nfs_v4_clientops };
	nfsit::nfs_ino f{ s, S_IFREG | 0644 };
	dentry d = {};
	rpc_clnt *clnt = nullptr;
	world()
	{
		local_irq_enable();
		s.clnt.cl_mvops = &nfs_v4_0_minor_ops;
		s.clnt.cl_hostname = const_cast<char *>("srv");
		INIT_LIST_HEAD(&s.clnt.cl_superblocks);
		list_add(&s.srv.client_link, &s.clnt.cl_superblocks);
		rpc_init_wait_queue(&s.clnt.cl_rpcwaitq, "NFS client");
		s.srv.caps |= NFS_CAP_ACLS;
		s.srv.acl_bitmask = ACL4_SUPPORT_ALLOW_ACL | ACL4_SUPPORT_DENY_ACL;
		s.sb.s_xattr = nfs4_xattr_handlers;
		s.sb.s_type = &nfs4_type;
		s.sb.s_bdi = &s.srv.backing_dev_info;
		f.n->fh = nfs4xt::FH;
		INIT_LIST_HEAD(&f.n->open_files);
		init_rwsem(&f.n->rwsem);
		f.i()->i_count = 1;
		d.d_inode = f.i();
		d.d_sb = &s.sb;
		xprt_register_transport(sxprt::transport<test_params>::named());
		clnt = sxprt::client(TEST_IDENT, &nfs4xt::v4_program, 4, "srv", 0xc0000201, RPC_CLNT_CREATE_NOPING);
		if (IS_ERR(clnt))
			clnt = nullptr;
		else
			s.srv.client = clnt;
		srv = {};
	}
	~world()
	{
		nfs_remove_bad_delegation(f.i());
		nfs4_zap_acl_attr(f.i());
		if (clnt)
			rpc_shutdown_client(clnt);
		local_irq_disable();
	}
	world(const world &) = delete;
	bool ok() const { return clnt && f.n; }
	/* getxattr with the next replies queued: its result, and the calls it made in srv */
	ssize_t get(void *buf, size_t size, const char *r0 = nullptr, const char *name = "system.nfs4_acl")
	{
		srv = {};
		srv.replies[0] = r0;
		return generic_getxattr(&d, name, buf, size);
	}
};

} // namespace

KTEST(nfs4acl, size_query_then_fetch_costs_one_getacl_and_the_cache_answers_until_dropped)
{
	world w;
	KT_ASSERT_TRUE(w.ok());
	const u8 *acl = tail_of("r_getacl", ACL_LEN);
	KT_ASSERT_NOT_NULL(acl);
	static u8 buf[64];

	KT_EXPECT_EQ(w.get(nullptr, 0, "r_getacl"), (ssize_t)ACL_LEN);
	KT_EXPECT_EQ(srv.sends, 1u);
	KT_EXPECT_TRUE(body_is("c_getacl"));
	/* from the cache: the value, a too-small buffer, the length again */
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(w.get(buf, ACL_LEN), (ssize_t)ACL_LEN);
	KT_EXPECT_EQ(srv.sends, 0u);
	KT_EXPECT_MEMEQ(buf, acl, ACL_LEN);
	KT_EXPECT_EQ(buf[ACL_LEN], 0xee);
	KT_EXPECT_EQ(w.get(buf, ACL_LEN - 1), (ssize_t)-ERANGE);
	KT_EXPECT_EQ(w.get(nullptr, 0), (ssize_t)ACL_LEN);
	KT_EXPECT_EQ(srv.sends, 0u);

	/* a change the attributes revealed: the next read asks again */
	NFS_I(w.f.i())->cache_validity |= NFS_INO_INVALID_ACL;
	memset(buf, 0, sizeof(buf));
	KT_EXPECT_EQ(w.get(buf, sizeof(buf), "r_getacl"), (ssize_t)ACL_LEN);
	KT_EXPECT_EQ(srv.sends, 1u);
	KT_EXPECT_MEMEQ(buf, acl, ACL_LEN);
	KT_EXPECT_EQ(NFS_I(w.f.i())->cache_validity & NFS_INO_INVALID_ACL, 0ul);

	/* a fetch that does not fit the buffer: -ERANGE, but the ACL is cached */
	nfs4_zap_acl_attr(w.f.i());
	KT_EXPECT_EQ(w.get(buf, ACL_LEN - 4, "r_getacl"), (ssize_t)-ERANGE);
	KT_EXPECT_EQ(srv.sends, 1u);
	KT_EXPECT_EQ(w.get(buf, ACL_LEN), (ssize_t)ACL_LEN);
	KT_EXPECT_EQ(srv.sends, 0u);
}

KTEST(nfs4acl, an_acl_beyond_a_page_gives_its_length_then_needs_a_buffer_that_holds_it)
{
	world w;
	KT_ASSERT_TRUE(w.ok());
	static u8 buf[8192];
	const u8 *acl = tail_of("r_getacl_5000", 5000);
	KT_ASSERT_NOT_NULL(acl);
	/* one page fetched: the length only, and nothing cached but the length */
	KT_EXPECT_EQ(w.get(nullptr, 0, "r_getacl_5000"), (ssize_t)5000);
	KT_EXPECT_EQ(NFS_I(w.f.i())->nfs4_acl, nullptr);
	KT_EXPECT_EQ(w.get(buf, 4096, "r_getacl_5000"), (ssize_t)-ERANGE);
	KT_EXPECT_EQ(srv.sends, 1u);
	/* two pages hold it; kept as a length, so the next fetch asks again */
	KT_EXPECT_EQ(w.get(buf, sizeof(buf), "r_getacl_5000"), (ssize_t)5000);
	KT_EXPECT_EQ(srv.sends, 1u);
	KT_EXPECT_MEMEQ(buf, acl, 5000);
	KT_EXPECT_EQ(w.get(nullptr, 0), (ssize_t)5000);
	KT_EXPECT_EQ(srv.sends, 0u);
	KT_EXPECT_EQ(w.get(buf, sizeof(buf), "r_getacl_5000"), (ssize_t)5000);
	KT_EXPECT_EQ(srv.sends, 1u);
	/* a size query learns a length beyond what one call fetches; the fetch is refused */
	nfs4_zap_acl_attr(w.f.i());
	KT_EXPECT_EQ(w.get(nullptr, 0, "r_getacl_70000"), (ssize_t)70000);
	KT_EXPECT_EQ(w.get(buf, sizeof(buf), "r_getacl_70000"), (ssize_t)-ERANGE);
	KT_EXPECT_EQ(srv.sends, 1u);
	/* a length that would read as an error is no length a size query reports */
	nfs4_zap_acl_attr(w.f.i());
	KT_EXPECT_EQ(w.get(nullptr, 0, "r_getacl_hugelen"), (ssize_t)-ERANGE);
	KT_EXPECT_EQ(w.get(buf, sizeof(buf), "r_getacl_hugelen"), (ssize_t)-ERANGE);
	KT_EXPECT_EQ(srv.sends, 1u);
	/* more than 16 pages is refused before any call */
	KT_EXPECT_EQ(w.get(buf, 16 * 4096 + 1, "r_getacl"), (ssize_t)-ERANGE);
	KT_EXPECT_EQ(srv.sends, 0u);
}

KTEST(nfs4acl, setxattr_sends_the_acl_in_a_setattr_after_the_delegation_and_drops_the_caches)
{
	world w;
	KT_ASSERT_TRUE(w.ok());
	const u8 *value = tail_of("c_setacl", SET_ACL_LEN);
	KT_ASSERT_NOT_NULL(value);
	static u8 buf[64];
	KT_EXPECT_EQ(w.get(nullptr, 0, "r_getacl"), (ssize_t)ACL_LEN);

	nfs_openres r = {};
	r.delegation_type = FMODE_READ;
	r.delegation = nfs4xt::stateid_from(0x70);
	/* a credential that goes on the wire */
	rpc_cred *cred = rpcauth_lookupcred(w.clnt->cl_auth, 0);
	KT_ASSERT_FALSE(IS_ERR(cred));
	nfs_inode_set_delegation(w.f.i(), cred, &r);
	put_rpccred(cred);
	KT_ASSERT_NOT_NULL(NFS_I(w.f.i())->delegation);
	srv = {};
	srv.replies[0] = "r_delegreturn";
	srv.replies[1] = "r_setacl";
	KT_EXPECT_EQ(generic_setxattr(&w.d, "system.nfs4_acl", value, SET_ACL_LEN, 0), 0);
	KT_EXPECT_EQ(srv.sends, 2u);
	KT_EXPECT_STREQ(srv.proc[0], "DELEGRETURN");
	KT_EXPECT_STREQ(srv.proc[1], "SETACL");
	KT_EXPECT_TRUE(body_is("c_setacl"));
	KT_EXPECT_NULL(NFS_I(w.f.i())->delegation);
	KT_EXPECT_NE(NFS_I(w.f.i())->cache_validity & NFS_INO_INVALID_ATTR, 0ul);
	KT_EXPECT_NULL(NFS_I(w.f.i())->nfs4_acl);

	/* a refusal (ATTRNOTSUPP, which the status table leaves as -EIO) still drops the cache */
	NFS_I(w.f.i())->cache_validity &= ~NFS_INO_INVALID_ATTR;
	KT_EXPECT_EQ(w.get(buf, sizeof(buf), "r_getacl"), (ssize_t)ACL_LEN);
	srv = {};
	srv.replies[0] = "r_setacl_attrnotsupp";
	KT_EXPECT_EQ(generic_setxattr(&w.d, "system.nfs4_acl", value, SET_ACL_LEN, 0), -EIO);
	KT_EXPECT_EQ(srv.sends, 1u);
	KT_EXPECT_NULL(NFS_I(w.f.i())->nfs4_acl);
	/* more than 16 pages: refused before any call */
	srv = {};
	KT_EXPECT_EQ(generic_setxattr(&w.d, "system.nfs4_acl", buf, 16 * 4096 + 1, 0), -ERANGE);
	KT_EXPECT_EQ(srv.sends, 0u);
}

KTEST(nfs4acl, names_listing_and_servers_without_acls)
{
	world w;
	KT_ASSERT_TRUE(w.ok());
	static char list[32];
	/* the name listed with its zero byte; a 10-byte buffer takes nothing */
	KT_EXPECT_EQ(generic_listxattr(&w.d, nullptr, 0), (ssize_t)16);
	memset(list, 'x', sizeof(list));
	KT_EXPECT_EQ(nfs4_xattr_handlers[0]->list(&w.d, list, 10, nullptr, 0, 0), 16u);
	KT_EXPECT_EQ(list[0], 'x');
	KT_EXPECT_EQ(generic_listxattr(&w.d, list, sizeof(list)), (ssize_t)16);
	KT_EXPECT_MEMEQ(list, "system.nfs4_acl", 16);
	KT_EXPECT_NULL(nfs4_xattr_handlers[1]);
	/* a name past the prefix */
	KT_EXPECT_EQ(w.get(nullptr, 0, "r_getacl", "system.nfs4_acl.x"), (ssize_t)-EINVAL);
	KT_EXPECT_EQ(generic_setxattr(&w.d, "system.nfs4_aclx", list, 4, 0), -EINVAL);
	KT_EXPECT_EQ(srv.sends, 0u);
	/* a server that lists the attribute but sends none */
	KT_EXPECT_EQ(w.get(nullptr, 0, "r_getacl_noacl"), (ssize_t)-EOPNOTSUPP);
	KT_EXPECT_EQ(srv.sends, 1u);

	/* (caps, ACL-support bits): any one missing means no ACL attribute, and no call */
	const struct {
		unsigned caps;
		u32 bits;
	} without[] = {
		{ 0, ACL4_SUPPORT_ALLOW_ACL | ACL4_SUPPORT_DENY_ACL },
		{ NFS_CAP_ACLS, ACL4_SUPPORT_ALLOW_ACL },
		{ NFS_CAP_ACLS, ACL4_SUPPORT_DENY_ACL | ACL4_SUPPORT_AUDIT_ACL },
	};
	for (auto &k : without) {
		w.s.srv.caps = k.caps;
		w.s.srv.acl_bitmask = k.bits;
		KT_EXPECT_EQ(w.get(nullptr, 0, "r_getacl"), (ssize_t)-EOPNOTSUPP);
		KT_EXPECT_EQ(generic_setxattr(&w.d, "system.nfs4_acl", list, 4, 0), -EOPNOTSUPP);
		KT_EXPECT_EQ(generic_listxattr(&w.d, nullptr, 0), (ssize_t)0);
		KT_EXPECT_EQ(srv.sends, 0u);
	}
}
