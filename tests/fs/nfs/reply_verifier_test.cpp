/*
 * A server's reply verifier as long as AUTH_UNIX allows, against NFS
 * version 3 calls over a scripted transport: every AUTH_UNIX client shares
 * one credential flavour, so what one reply's verifier makes of the reply
 * room must leave later READs, of this mount and of another, whole. The
 * replies are packed here from RFC 5531 and RFC 1813, not by our codecs.
 */
#include "tests/net/sunrpc/scripted_xprt.h"
#include <asm/page.h>
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/in.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/nfs_xdr.h>
#include <qarno/string.h>

extern const rpc_version_record nfs_version3;

namespace {

constexpr int VERF_IDENT = 0x5652;
constexpr u32 NFS3_LOOKUP = 3, NFS3_READ = 6;

/* The verifier the next reply carries: flavour and length (its body is 0xee bytes). */
struct server {
	u32 verf_flavor, verf_len;
	char fill;   /* the byte READ answers with */
	int calls;
} srv;

void w(u8 *&p, u32 v)
{
	__be32 b = cpu_to_be32(v);
	memcpy(p, &b, 4);
	p += 4;
}

int verf_send(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	req->rq_xmit_bytes_sent += req->rq_snd_buf.len;
	req->rq_bytes_sent = 0;
	srv.calls++;
	static u8 flat[1024];
	u8 *p = flat;
	memcpy(p, &req->rq_xid, 4);
	p += 4;
	w(p, RPC_REPLY);
	w(p, RPC_MSG_ACCEPTED);
	w(p, srv.verf_flavor);
	w(p, srv.verf_len);
	memset(p, 0xee, (srv.verf_len + 3) & ~3u);
	p += (srv.verf_len + 3) & ~3u;
	w(p, RPC_SUCCESS);
	if (task->tk_msg.rpc_proc->p_proc == NFS3_LOOKUP) {
		w(p, 2); /* NFS3ERR_NOENT */
		w(p, 0); /* no directory attributes */
	} else {
		/* NFS3_OK, no attributes, count, eof, the data's length and its bytes */
		u32 count = static_cast<nfs_readargs *>(task->tk_msg.rpc_argp)->count;
		w(p, 0);
		w(p, 0);
		w(p, count);
		w(p, 1);
		w(p, count);
		memset(p, srv.fill, count);
		p += (count + 3) & ~3u;
	}
	/* into the receive buffer as a socket copies it: head, pages, tail, cut to their room */
	xdr_buf *rb = &req->rq_private_buf;
	unsigned room = (unsigned)(rb->head.iov_len + rb->page_len + rb->tail.iov_len);
	unsigned len = min((unsigned)(p - flat), room);
	if (write_bytes_to_xdr_buf(rb, 0, flat, len))
		return -EIO;
	guard<bh_disabled> g;
	xprt_complete_rqst(task, (int)len);
	return 0;
}

const rpc_timeout verf_timeout = { 5 * HZ, 5 * HZ, 0, 1, 0 };
constexpr sxprt::params verf_params = { VERF_IDENT, "qverf", verf_send, &verf_timeout, IPPROTO_UDP, 32768,
					xprt_set_retrans_timeout_def };

const rpc_version_record *versions[4] = { nullptr, nullptr, nullptr, &nfs_version3 };
rpc_program_stats verf_stats;
const rpc_program_record nfs3_program = { "nfs", NFS_PROGRAM, 4, versions, &verf_stats, nullptr };

rpc_clnt *mount_client(u32 addr)
{
	return sxprt::client(VERF_IDENT, &nfs3_program, 3, "server", addr, RPC_CLNT_CREATE_NOPING);
}

int lookup(rpc_clnt *clnt)
{
	nfs_fh dir = {};
	dir.size = 8;
	nfs3_diropargs args = { &dir, "missing", 7 };
	nfs_fh fh = {};
	nfs_fattr fattr = {}, dir_attr = {};
	nfs3_diropres res = { &dir_attr, &fh, &fattr };
	rpc_message msg = { &nfs_version3.procs[NFS3_LOOKUP], &args, &res, nullptr };
	return rpc_call_sync(clnt, &msg, 0);
}

/* A READ of count bytes into the page; the call's result. */
int read(rpc_clnt *clnt, page *pg, u32 count)
{
	nfs_fh fh = {};
	fh.size = 8;
	page *pages[1] = { pg };
	nfs_readargs args = {};
	args.fh = &fh;
	args.count = count;
	args.pages = pages;
	nfs_fattr fattr = {};
	nfs_readres res = {};
	res.fattr = &fattr;
	rpc_message msg = { &nfs_version3.procs[NFS3_READ], &args, &res, nullptr };
	return rpc_call_sync(clnt, &msg, 0);
}

/* The first n bytes of the page are all c, the rest untouched (zero). */
bool page_holds(page *pg, char c, unsigned n)
{
	const char *b = static_cast<const char *>(page_address(pg));
	for (unsigned i = 0; i < PAGE_SIZE; i++)
		if (b[i] != (i < n ? c : 0))
			return false;
	return true;
}

/* Two mounts of two servers over the scripted transport. */
struct two_mounts {
	rpc_clnt *a, *b;
	two_mounts()
	{
		local_irq_enable();
		xprt_register_transport(sxprt::transport<verf_params>::named());
		a = mount_client(0x7f000001);
		b = mount_client(0x7f000002);
	}
	~two_mounts()
	{
		if (!IS_ERR(a))
			rpc_shutdown_client(a);
		if (!IS_ERR(b))
			rpc_shutdown_client(b);
		xprt_unregister_transport(&sxprt::transport<verf_params>::cls);
		local_irq_disable();
	}
	two_mounts(const two_mounts &) = delete;
	bool ok() const { return !IS_ERR(a) && !IS_ERR(b); }
};

} // namespace

KTEST(nfs_reply_verifier, a_long_verifier_in_one_reply_leaves_later_reads_of_every_mount_whole)
{
	if (!rpciod_workqueue)
		KT_SKIP_LACKING("the RPC task scheduler");
	two_mounts m;
	rpc_clnt *a = m.a, *b = m.b;
	page *pg = alloc_page(GFP_KERNEL | __GFP_ZERO);
	KT_ASSERT_TRUE(m.ok());
	KT_ASSERT_NOT_NULL(pg);

	/*
	 * LOOKUPs answered with verifiers from one a little past the room a
	 * call keeps for it to the longest whose reply still fits the LOOKUP's
	 * buffer, each followed by READs answered with an empty one
	 */
	const struct {
		u32 flavor, len;
	} verfs[] = { { RPC_AUTH_SHORT, 348 }, { RPC_AUTH_UNIX, 348 }, { RPC_AUTH_SHORT, 109 }, { RPC_AUTH_SHORT, 12 } };
	char fill = 'a';
	for (const auto &v : verfs) {
		srv = { v.flavor, v.len, 0, 0 };
		KT_EXPECT_EQ(lookup(a), -ENOENT);
		srv.verf_flavor = RPC_AUTH_NULL;
		srv.verf_len = 0;
		rpc_clnt *mounts[2] = { b, a };
		const u32 counts[2] = { 1000, 4096 };
		for (rpc_clnt *clnt : mounts) {
			for (u32 count : counts) {
				memset(page_address(pg), 0, PAGE_SIZE);
				srv.fill = fill;
				KT_EXPECT_EQ(read(clnt, pg, count), (int)count);
				bool whole = page_holds(pg, fill, count);
				if (!whole)
					printk("after a %u-byte verifier: READ of %u on mount %s\n", v.len, count,
					       clnt == a ? "a" : "b");
				KT_EXPECT_TRUE(whole);
				fill++;
			}
		}
		KT_EXPECT_EQ(srv.calls, 5);
	}
	__free_page(pg);
}

/*
 * The reply slack a verifier leaves is the room every AUTH_UNIX mount's
 * next replies keep for theirs: two words and the verifier's, but never
 * more than the 29 words a call's receive buffer was sized with (the
 * largest credential's). With a larger slack the reply's pages would be
 * placed past the receive buffer's head.
 */
KTEST(nfs_reply_verifier, a_verifier_sets_the_shared_reply_slack_no_larger_than_the_call_slack)
{
	if (!rpciod_workqueue)
		KT_SKIP_LACKING("the RPC task scheduler");
	two_mounts m;
	KT_ASSERT_TRUE(m.ok());
	KT_ASSERT_EQ(m.a->cl_auth->au_cslack, 29u);
	const struct {
		u32 flavor, len;
		unsigned slack; /* words */
	} cases[] = {
		{ RPC_AUTH_NULL, 0, 2 },     { RPC_AUTH_SHORT, 12, 5 },  { RPC_AUTH_SHORT, 104, 28 },
		{ RPC_AUTH_SHORT, 108, 29 }, { RPC_AUTH_SHORT, 109, 29 }, { RPC_AUTH_UNIX, 348, 29 },
		{ RPC_AUTH_NULL, 0, 2 },
	};
	for (const auto &c : cases) {
		srv = { c.flavor, c.len, 0, 0 };
		KT_EXPECT_EQ(lookup(m.a), -ENOENT);
		KT_EXPECT_EQ(m.a->cl_auth->au_rslack, c.slack);
		/* the other mount's next calls are sized by it too */
		KT_EXPECT_EQ(m.b->cl_auth->au_rslack, c.slack);
		if (m.a->cl_auth->au_rslack != c.slack)
			printk("a %u-byte verifier left a reply slack of %u words\n", c.len, m.a->cl_auth->au_rslack);
	}
}
