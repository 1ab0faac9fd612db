/*
 * The pNFS core against a scripted metadata server on the wire, with a
 * test layout driver of the files layout type: a transport of the test's
 * own hands each COMPOUND to a server that keeps the bytes of its layout
 * or device operation (checked against bytes packed from the RFC 5661
 * layout by tests/vectors/nfs4-proc-vectors) and answers with what the test
 * queued. The lease and session come from the scripted client-id calls of
 * nfs4_script.h. Hosted only: the failure mark lasts 120 s of jiffies.
 */
#include "fs/nfs/callback.h"
#include "fs/nfs/pnfs.h"
#include "tests/fs/exec_recorder.h"
#include "tests/fs/nfs/nfs4_script.h"
#include "tests/fs/nfs/nfs4_session_fixture.h"
#include "tests/fs/nfs/nfs4_wire_fixture.h"
#include "tests/fs/nfs/nfs4proc_vectors.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/console_text.h"
#include "tests/net/sunrpc/scripted_xprt.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/xprt.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/in.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

using namespace nfs4t;

namespace {

constexpr int WIRE_IDENT = 0x504e;
constexpr u32 W_SEQUENCE = 53, W_PUTFH = 22, W_GETATTR = 9, W_READ = 25, W_WRITE = 38, W_GETDEVICEINFO = 47, W_LAYOUTCOMMIT = 49,
	      W_LAYOUTGET = 50, W_LAYOUTRETURN = 51;
constexpr u64 ALL = NFS4_MAX_UINT64;

/* ---- the test layout driver: its records count their frees ---- */

struct drv_state {
	int hdrs_made, hdrs_freed, lsegs_freed, nodes_freed;
	int lseg_error;             /* alloc_lseg answers this error value when set */
	u32 last_body_len;          /* of the last layout it was given */
} ds;

pnfs_layout_hdr *alloc_hdr(inode *, gfp_t gfp)
{
	auto *lo = static_cast<pnfs_layout_hdr *>(kmalloc(sizeof(pnfs_layout_hdr), gfp | __GFP_ZERO));
	ds.hdrs_made += lo != nullptr;
	return lo;
}
void free_hdr(pnfs_layout_hdr *lo)
{
	ds.hdrs_freed++;
	kfree(lo);
}
pnfs_layout_segment *alloc_lseg(pnfs_layout_hdr *, nfs4_layoutget_res *res, gfp_t gfp)
{
	if (ds.lseg_error)
		return static_cast<pnfs_layout_segment *>(ERR_PTR(ds.lseg_error));
	ds.last_body_len = res->layoutp->len;
	return static_cast<pnfs_layout_segment *>(kmalloc(sizeof(pnfs_layout_segment), gfp | __GFP_ZERO));
}
void free_lseg(pnfs_layout_segment *lseg)
{
	ds.lsegs_freed++;
	kfree(lseg);
}
void free_node(nfs4_deviceid_node *d)
{
	ds.nodes_freed++;
	kfree(d);
}

/* What the driver does with each read record it is offered, in order. */
enum offer { DECLINE, TAKE, FAIL };
struct read_plan {
	offer offers[8];
	unsigned offered;
} rp;

pnfs_try_status read_pagelist(nfs_read_data *data)
{
	offer o = rp.offered < 8 ? rp.offers[rp.offered] : TAKE;
	rp.offered++;
	if (o == DECLINE)
		return PNFS_NOT_ATTEMPTED;
	if (o == FAIL) {
		/* the data server failed at once */
		data->header->pnfs_error = -EIO;
		pnfs_ld_read_done(data);
	} else {
		nfs_readdata_release(data);
	}
	return PNFS_ATTEMPTED;
}

const nfs_pageio_ops read_ops = { pnfs_generic_pg_init_read, pnfs_generic_pg_test, pnfs_generic_pg_readpages };

/* What a data server answered: all written, on stable storage; no metadata-server semantics. */
int ds_write_done(rpc_task *, nfs_write_data *) { return 0; }

pnfs_try_status write_pagelist(nfs_write_data *data, int)
{
	offer o = rp.offered < 8 ? rp.offers[rp.offered] : TAKE;
	rp.offered++;
	if (o == DECLINE)
		return PNFS_NOT_ATTEMPTED;
	data->write_done_cb = ds_write_done;
	if (o == FAIL) {
		data->header->pnfs_error = -EIO;
	} else {
		data->res.count = data->args.count;
		data->res.verf->committed = NFS_FILE_SYNC;
	}
	pnfs_ld_write_done(data);
	return PNFS_ATTEMPTED;
}

void init_write(nfs_pageio_descriptor *desc, nfs_page *req) { pnfs_generic_pg_init_write(desc, req, 4096); }
const nfs_pageio_ops write_ops = { init_write, pnfs_generic_pg_test, pnfs_generic_pg_writepages };

/* The batches' end: what each request got, then it is released. */
struct finished {
	unsigned batches, requests;
	int error;
} fin;
void finish(nfs_pgio_header *hdr)
{
	fin.batches++;
	if (test_bit(NFS_IOHDR_ERROR, &hdr->flags))
		fin.error = hdr->error;
	while (!list_empty(&hdr->pages)) {
		nfs_page *req = nfs_list_entry(hdr->pages.next);
		nfs_list_remove_request(req);
		nfs_release_request(req);
		fin.requests++;
	}
	hdr->release(hdr);
}
void cleanup(list_head *) {}
const nfs_pgio_completion_ops test_completion = { cleanup, nullptr, finish };

pnfs_layoutdriver_type test_driver = {
	.pnfs_tblid = {}, .id = LAYOUT_NFSV4_1_FILES, .name = "test-files", .owner = nullptr, .flags = 0,
	.set_layoutdriver = nullptr, .clear_layoutdriver = nullptr, .alloc_layout_hdr = alloc_hdr,
	.free_layout_hdr = free_hdr, .alloc_lseg = alloc_lseg, .free_lseg = free_lseg,
	.pg_read_ops = &read_ops, .pg_write_ops = &write_ops, .get_ds_info = nullptr, .mark_request_commit = nullptr,
	.clear_request_commit = nullptr, .scan_commit_lists = nullptr, .recover_commit_reqs = nullptr,
	.commit_pagelist = nullptr, .read_pagelist = read_pagelist, .write_pagelist = write_pagelist,
	.free_deviceid_node = free_node,
};

/* ---- the scripted metadata server ---- */

/* One answer: the operation's status, and for LAYOUTGET what is granted. */
struct answer {
	u32 status;
	u32 seq;                    /* the layout stateid's sequence value handed out */
	u32 iomode;                 /* 0: the one asked for */
	u64 offset, length;         /* with iomode set */
	u32 roc;
};

struct wire_server {
	answer answers[16];
	unsigned queued, next, calls;
	u32 op[16];                 /* the layout or device operation of each call */
	u8 body[16][128];           /* its bytes to the end of the call's head */
	unsigned len[16];
	u32 uid[16];                /* the uid of the credential each call went out under */
	u32 regrant;                /* when set, the reply size a session re-created while a LAYOUTGET is out grants */
	page *held[32];             /* that LAYOUTGET's reply pages, each with a reference of the server's */
	unsigned nheld;
} ws;

void queue(answer a) { ws.answers[ws.queued++] = a; }

using nfs4w::get32;
using nfs4w::get64;
using nfs4w::pad4;

int wire_send(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	nfs4w::compound call = nfs4w::sent_compound(req);
	const u8 *b = call.b;
	unsigned at = call.at;
	u32 nops = call.nops;
	u8 seq[28];
	bool has_putfh = false;
	u32 op = get32(b + at);
	if (op == W_SEQUENCE) {
		memcpy(seq, b + at + 4, sizeof(seq));
		at += 36;
		op = get32(b + at);
	}
	if (op == W_PUTFH) {
		has_putfh = true;
		at += 8 + pad4(get32(b + at + 4));
		op = get32(b + at);
	}
	if (op == W_LAYOUTGET && ws.regrant) {
		auto *args = static_cast<nfs4_layoutget_args *>(task->tk_msg.rpc_argp);
		nfs4_get_session(NFS_SERVER(args->inode))->fc_attrs.max_resp_sz = ws.regrant;
		for (ws.nheld = 0; ws.nheld < args->layout.pglen / 4096 && ws.nheld < 32; ws.nheld++) {
			ws.held[ws.nheld] = args->layout.pages[ws.nheld];
			get_page(ws.held[ws.nheld]);
		}
	}
	unsigned k = ws.calls++;
	if (k < 16) {
		ws.op[k] = op;
		ws.uid[k] = req->rq_cred ? req->rq_cred->cr_uid : ~0u;
		unsigned n = req->rq_snd_buf.head.iov_len - at;
		ws.len[k] = n < sizeof(ws.body[k]) ? n : sizeof(ws.body[k]);
		memcpy(ws.body[k], b + at, ws.len[k]);
	}
	answer a = ws.next < ws.queued ? ws.answers[ws.next++] : answer{};

	static __be32 body[1024];
	nfs4w::reply_writer r{ body };
	r.w(a.status);
	r.w(0); /* tag */
	/* LAYOUTCOMMIT and WRITE are followed by a GETATTR, answered when they succeed */
	bool getattr = op == W_LAYOUTCOMMIT || op == W_WRITE;
	r.w(getattr && a.status != 0 ? nops - 1 : nops);
	r.sequence(seq);
	if (has_putfh) {
		r.w(W_PUTFH);
		r.w(0);
	}
	r.w(op);
	r.w(a.status);
	if (a.status == 0) {
		const u8 *args = b + at + 4;
		switch (op) {
		case W_LAYOUTGET:
			r.w(a.roc);
			r.stateid(a.seq, "LAYOUT-STATE");
			r.w(1);
			if (a.iomode) {
				r.w64(a.offset);
				r.w64(a.length);
				r.w(a.iomode);
			} else {
				r.w64(get64(args + 12));
				r.w64(get64(args + 20));
				r.w(get32(args + 8));
			}
			r.w(LAYOUT_NFSV4_1_FILES);
			r.w(8);
			r.bytes("LAYOUT!!", 8);
			break;
		case W_LAYOUTRETURN:
			r.w(1);
			r.stateid(a.seq, "LAYOUT-STATE");
			break;
		case W_LAYOUTCOMMIT:
			r.w(0); /* no new size */
			break;
		case W_WRITE:
			/* all of it, on stable storage */
			r.w(get32(args + 28));
			r.w(NFS_FILE_SYNC);
			r.bytes("WRITEVRF", 8);
			break;
		case W_READ: {
			/* stateid, offset, count: that many bytes of 'M' */
			u32 count = get32(args + 24);
			r.w(0);
			r.w(count);
			memset(r.p, 'M', count);
			r.p += (count + 3) / 4;
			break;
		}
		case W_GETDEVICEINFO:
			r.w(LAYOUT_NFSV4_1_FILES);
			r.w(8);
			r.bytes("DEVADDR!", 8);
			r.w(0); /* no notifications */
			break;
		}
		if (getattr) {
			r.w(W_GETATTR);
			r.w(0);
			r.w(0); /* empty bitmap */
			r.w(0); /* no attributes */
		}
	}
	sxprt::reply_across(task, body, (unsigned)((r.p - body) * 4));
	return 0;
}

const rpc_timeout wire_timeout = { 60 * HZ, 60 * HZ, 0, 2, 0 };
constexpr sxprt::params wire_params = { WIRE_IDENT, "pnfs", wire_send, &wire_timeout, IPPROTO_UDP, 8192,
					xprt_set_retrans_timeout_def };

rpc_clnt *make_clnt() { return nfs4w::v4_client<wire_params>(); }

nfs4_minor_ops wire_minor_ops;
const super_operations no_sops = {};

/* A minor-version-1 client and mount over the wire with the test driver, and one 10000-byte file open for both. */
struct rig {
	client c{ 1 };
	nfsit::nfs_ino ino{ c.mount, S_IFREG | 0644 };
	rpc_clnt *clnt = nullptr;
	rpc_cred *cred = nullptr;
	dentry d = {};
	nfs_open_context ctx = {};
	nfs4_state *st = nullptr;
	nfs_iostats stats = {};

	rig()
	{
		memset(&ws, 0, sizeof(ws));
		memset(&ds, 0, sizeof(ds));
		rpc_clnt *made = make_clnt();
		if (IS_ERR(made) || !ino.n)
			return;
		clnt = made;
		c.mount.srv.client = clnt;
		c.mount.srv.io_stats = &stats;
		c.mount.sb.s_op = &no_sops;
		wire_minor_ops = minor_ops[1];
		wire_minor_ops.call_sync = nfs4_call_sync_sequence;
		wire_minor_ops.match_stateid = nfs41_match_stateid;
		c.clp()->cl_mvops = &wire_minor_ops;
		rpc_init_wait_queue(&c.mount.srv.roc_rpcwaitq, "pNFS ROC");
		cred = rpcauth_lookupcred(clnt->cl_auth, 0);
		inode *i = ino.i();
		nfs4w::v4_file(ino.n);
		i->i_size = 10000;
		st = nfs4w::v4_open_state(c.server(), i, cred);
		nfs4w::v4_open_context(&ctx, &d, i, &c.mount.sb, cred, st);
		/* the page requests' lock context is the open context's own */
		ctx.lock_context.lockowner = current->files;
		ctx.lock_context.pid = current->tgid;
		INIT_LIST_HEAD(&ctx.lock_context.list);
	}
	~rig()
	{
		if (!clnt)
			return;
		settle();
		pnfs_destroy_layout(ino.n);
		unset_pnfs_layoutdriver(c.server());
		pnfs_unregister_layoutdriver(&test_driver);
		c.clp()->cl_rpcclient = &c.clnt;
		nfs4w::v4_close_by_hand(&ctx, st, cred);
		bool was_on = scr.on;
		scr.on = false;
		rpc_shutdown_client(clnt);
		scr.on = was_on;
	}
	rig(const rig &) = delete;
	bool ok() const { return clnt != nullptr; }
	static void settle()
	{
		flush_workqueue(rpciod_workqueue);
		msleep(1);
	}
	pnfs_layout_hdr *lo() { return static_cast<pnfs_layout_hdr *>(ino.n->layout); }
	pnfs_layout_segment *get(loff_t pos, u64 count, u32 iomode)
	{
		return pnfs_update_layout(ino.i(), &ctx, pos, count, iomode, GFP_KERNEL);
	}
	/* The segments in list order, as "iomode:offset+length" words. */
	const char *segs()
	{
		static char text[256];
		text[0] = 0;
		pnfs_layout_segment *l;
		list_for_each_entry (l, &lo()->plh_segs, pls_list) {
			size_t n = strlen(text);
			if (l->pls_range.length == ALL)
				snprintf(text + n, sizeof(text) - n, "%s%u:%llu+all", n ? " " : "", l->pls_range.iomode,
					 l->pls_range.offset);
			else
				snprintf(text + n, sizeof(text) - n, "%s%u:%llu+%llu", n ? " " : "", l->pls_range.iomode,
					 l->pls_range.offset, l->pls_range.length);
		}
		return text;
	}
};

/* Call k carried exactly the named vector's operation. */
bool sent(unsigned k, const char *name)
{
	const nfs_xdr_vector *v = nfs4_proc_vector(name);
	return v && k < ws.calls && ws.len[k] >= v->len && !memcmp(ws.body[k], v->bytes, v->len);
}

/* A lease and session through the scripted client-id calls; the server is a pNFS metadata server. */
int bring_up(rig &r)
{
	set_bit(NFS4CLNT_LEASE_EXPIRED, &r.c.clp()->cl_state);
	nfs4_schedule_state_manager(r.c.clp());
	int ret = nfs4_wait_clnt_recover(r.c.clp());
	r.c.clp()->cl_exchange_flags = EXCHGID4_FLAG_USE_PNFS_MDS;
	/* LAYOUTRETURN goes on the client's own RPC client */
	r.c.clp()->cl_rpcclient = r.clnt;
	return ret;
}

/* body on a fresh rig whose mount chose the test driver for layout type 1, the script on. */
template <typename F> void on_rig(F body)
{
	if (!rpciod_workqueue || !nfsiod_workqueue)
		KT_SKIP_LACKING("the RPC task scheduler");
	script_on();
	{
		irqs_on on;
		rig r;
		KT_ASSERT_TRUE(r.ok());
		KT_ASSERT_EQ(bring_up(r), 0);
		KT_ASSERT_EQ(pnfs_register_layoutdriver(&test_driver), 0);
		set_pnfs_layoutdriver(r.c.server(), &r.ino.n->fh, LAYOUT_NFSV4_1_FILES);
		KT_ASSERT_TRUE(r.c.server()->pnfs_curr_ld == &test_driver);
		body(r);
	}
	script_off();
}

nfs4_stateid layout_stateid(u32 seq)
{
	nfs4_stateid s;
	s.data[0] = (unsigned char)(seq >> 24);
	s.data[1] = (unsigned char)(seq >> 16);
	s.data[2] = (unsigned char)(seq >> 8);
	s.data[3] = (unsigned char)seq;
	memcpy(s.data + 4, "LAYOUT-STATE", 12);
	return s;
}

} // namespace

KTEST(pnfs, drivers_need_an_id_the_segment_hooks_and_an_id_of_their_own)
{
	size_t mark = log_mark();
	pnfs_layoutdriver_type zero = test_driver, hookless = test_driver, twin = test_driver;
	zero.id = 0;
	hookless.free_lseg = nullptr;
	KT_EXPECT_EQ(pnfs_register_layoutdriver(&zero), -EINVAL);
	KT_EXPECT_EQ(pnfs_register_layoutdriver(&hookless), -EINVAL);
	KT_ASSERT_EQ(pnfs_register_layoutdriver(&test_driver), 0);
	KT_EXPECT_EQ(pnfs_register_layoutdriver(&twin), -EINVAL);
	KT_EXPECT_STREQ(console_since(mark), "NFS: pnfs_register_layoutdriver id 0 is reserved\n"
					     "NFS: pnfs_register_layoutdriver Layout driver must provide alloc_lseg and free_lseg.\n"
					     "NFS: pnfs_register_layoutdriver Module with id 1 already loaded!\n");
	/* a server that is neither a pNFS server nor a plain one gets no driver */
	nfs_client clp = {};
	clp.cl_exchange_flags = EXCHGID4_FLAG_USE_PNFS_DS;
	nfs_server srv = {};
	srv.nfs_client = &clp;
	mark = log_mark();
	set_pnfs_layoutdriver(&srv, nullptr, LAYOUT_NFSV4_1_FILES);
	KT_EXPECT_NULL(srv.pnfs_curr_ld);
	KT_EXPECT_STREQ(console_since(mark), "NFS: set_pnfs_layoutdriver: id 1 cl_exchange_flags 0x40000\n");
	/* a plain server with the driver: chosen and counted, and counted off again */
	clp.cl_exchange_flags = EXCHGID4_FLAG_USE_NON_PNFS;
	set_pnfs_layoutdriver(&srv, nullptr, LAYOUT_NFSV4_1_FILES);
	KT_EXPECT_TRUE(srv.pnfs_curr_ld == &test_driver);
	KT_EXPECT_EQ(clp.cl_mds_count, 1);
	unset_pnfs_layoutdriver(&srv);
	KT_EXPECT_NULL(srv.pnfs_curr_ld);
	KT_EXPECT_EQ(clp.cl_mds_count, 0);
	pnfs_unregister_layoutdriver(&test_driver);
}

/*
 * A layout driver is a module: it registers, takes and drops layouts, asks
 * for and caches its devices, and issues and completes I/O through these.
 */
KTEST(pnfs, what_a_layout_driver_calls_is_offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(pnfs_register_layoutdriver), OFFERED(pnfs_unregister_layoutdriver),
		OFFERED(pnfs_get_layout_hdr), OFFERED(pnfs_put_layout_hdr), OFFERED(pnfs_put_lseg),
		OFFERED(pnfs_mark_matching_lsegs_invalid), OFFERED(pnfs_free_lseg_list),
		OFFERED(pnfs_set_layout_stateid), OFFERED(pnfs_update_layout), OFFERED(pnfs_set_lo_fail),
		OFFERED(pnfs_generic_pg_init_read), OFFERED(pnfs_generic_pg_init_write), OFFERED(pnfs_generic_pg_test),
		OFFERED(pnfs_generic_pg_readpages), OFFERED(pnfs_generic_pg_writepages), OFFERED(pnfs_readhdr_free),
		OFFERED(pnfs_writehdr_free), OFFERED(pnfs_ld_read_done), OFFERED(pnfs_ld_write_done),
		OFFERED(pnfs_read_done_resend_to_mds), OFFERED(pnfs_write_done_resend_to_mds),
		OFFERED(_pnfs_return_layout), OFFERED(pnfs_set_layoutcommit), OFFERED(pnfs_layoutcommit_inode),
		OFFERED(nfs4_proc_getdeviceinfo), OFFERED(nfs4_proc_getdevicelist), OFFERED(nfs4_init_deviceid_node),
		OFFERED(nfs4_find_get_deviceid), OFFERED(nfs4_insert_deviceid_node), OFFERED(nfs4_put_deviceid_node),
		OFFERED(nfs4_delete_deviceid), OFFERED(nfs4_mark_deviceid_unavailable),
		OFFERED(nfs4_test_deviceid_unavailable),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(pnfs, layoutget_goes_out_as_packed_and_segments_sort_by_offset_then_length_then_mode)
{
	on_rig([](rig &r) {
		/* a read at 100: from its page, to the end of the file rounded up, with the open stateid */
		queue({ 0, 1, IOMODE_RW, 0, 4096, 0 });
		pnfs_layout_segment *rw = r.get(100, 9900, IOMODE_READ);
		KT_ASSERT_NOT_NULL(rw);
		KT_EXPECT_EQ(ws.calls, 1u);
		KT_EXPECT_TRUE(sent(0, "layoutget_read"));
		KT_EXPECT_EQ(ds.last_body_len, 8u);
		/* a read at 5000 is beyond it: a READ layout over the whole file goes first */
		queue({ 0, 2, IOMODE_READ, 0, ALL, 0 });
		pnfs_layout_segment *rd = r.get(5000, 4096, IOMODE_READ);
		KT_ASSERT_NOT_NULL(rd);
		KT_EXPECT_STREQ(r.segs(), "1:0+all 2:0+4096");
		/* held segments answer without a call */
		const struct {
			loff_t pos;
			u32 iomode;
			pnfs_layout_segment *found;
		} cases[] = { { 100, IOMODE_READ, rd }, { 100, IOMODE_RW, rw }, { 4095, IOMODE_RW, rw } };
		for (auto &k : cases) {
			pnfs_layout_segment *l = r.get(k.pos, 1, k.iomode);
			KT_EXPECT_TRUE(l == k.found);
			pnfs_put_lseg(l);
		}
		KT_EXPECT_EQ(ws.calls, 2u);
		/* a write at 5000 matches nothing: LAYOUTGET with the layout stateid */
		queue({ 0, 3, 0, 0, 0, 0 });
		pnfs_layout_segment *rw2 = r.get(5000, 4096, IOMODE_RW);
		KT_ASSERT_NOT_NULL(rw2);
		KT_EXPECT_TRUE(sent(2, "layoutget_rw"));
		KT_EXPECT_STREQ(r.segs(), "1:0+all 2:0+4096 2:4096+8192");
		KT_EXPECT_EQ(memcmp(&r.lo()->plh_stateid, "\0\0\0\3", 4), 0);
		pnfs_put_lseg(rw);
		pnfs_put_lseg(rd);
		pnfs_put_lseg(rw2);
	});
}

KTEST(pnfs, the_opens_thresholds_send_small_files_and_small_io_to_the_metadata_server)
{
	on_rig([](rig &r) {
		/* a 100 kB file that has read 50 kB and written nothing (the counts go with each header) */
		r.ino.i()->i_size = 100 * 1024;
		/* (hint bits, sizes, mode, metadata server): both hints must hold when both are given */
		const struct {
			u32 bm;
			u64 rd_sz, wr_sz, rd_io_sz, wr_io_sz;
			u32 iomode;
			bool mds;
		} cases[] = {
			{ THRESHOLD_RD, 1024 * 1024, 0, 0, 0, IOMODE_READ, true },
			{ THRESHOLD_RD, 100 * 1024, 0, 0, 0, IOMODE_READ, false },
			{ THRESHOLD_RD, 1024 * 1024, 0, 0, 0, IOMODE_RW, false },
			{ THRESHOLD_RD | THRESHOLD_RD_IO, 1024 * 1024, 0, 50 * 1024, 0, IOMODE_READ, false },
			{ THRESHOLD_RD | THRESHOLD_RD_IO, 1024 * 1024, 0, 50 * 1024 + 1, 0, IOMODE_READ, true },
			{ THRESHOLD_WR_IO, 0, 0, 0, 1, IOMODE_RW, true },
			{ 0, 1024 * 1024, 1024 * 1024, 1 << 30, 1 << 30, IOMODE_READ, false },
		};
		static nfs4_threshold t;
		r.ctx.mdsthreshold = &t;
		for (auto &k : cases) {
			t = { k.bm, LAYOUT_NFSV4_1_FILES, k.rd_sz, k.wr_sz, k.rd_io_sz, k.wr_io_sz };
			r.ino.n->read_io = 50 * 1024;
			unsigned calls = ws.calls;
			queue({ 0, calls + 1, 0, 0, 0, 0 });
			pnfs_layout_segment *l = r.get(0, 4096, k.iomode);
			KT_EXPECT_EQ(l == nullptr, k.mds);
			KT_EXPECT_EQ(ws.calls - calls, k.mds ? 0u : 1u);
			ws.queued = ws.next;
			pnfs_put_lseg(l);
			pnfs_destroy_layout(r.ino.n);
		}
		r.ctx.mdsthreshold = nullptr;
	});
}

KTEST(pnfs, a_failed_layoutget_keeps_the_mode_on_the_metadata_server_for_120_seconds)
{
	on_rig([](rig &r) {
		queue({ 0, 1, IOMODE_RW, 0, 4096, 0 });
		pnfs_put_lseg(r.get(0, 4096, IOMODE_RW));
		queue({ NFS4ERR_LAYOUTUNAVAILABLE, 0, 0, 0, 0, 0 });
		KT_EXPECT_NULL(r.get(5000, 4096, IOMODE_RW));
		KT_EXPECT_EQ(ws.calls, 2u);
		/* the mode failed: its segments are gone and nothing is asked for 120 s; reads still may */
		KT_EXPECT_STREQ(r.segs(), "");
		KT_EXPECT_NULL(r.get(0, 4096, IOMODE_RW));
		r.lo()->plh_retry_timestamp = jiffies - 120 * HZ;
		KT_EXPECT_NULL(r.get(0, 4096, IOMODE_RW));
		KT_EXPECT_EQ(ws.calls, 2u);
		queue({ 0, 2, 0, 0, 0, 0 });
		pnfs_put_lseg(r.get(0, 4096, IOMODE_READ));
		KT_EXPECT_EQ(ws.calls, 3u);
		r.lo()->plh_retry_timestamp = jiffies - 120 * HZ - 1;
		queue({ 0, 3, 0, 0, 0, 0 });
		pnfs_layout_segment *l = r.get(0, 4096, IOMODE_RW);
		KT_EXPECT_NOT_NULL(l);
		KT_EXPECT_EQ(ws.calls, 4u);
		pnfs_put_lseg(l);
		/* a layout for no I/O mode, or of no length: refused before the driver sees it, and the mode fails */
		ds.last_body_len = 0;
		queue({ 0, 4, IOMODE_ANY, 8192, 4096, 0 });
		KT_EXPECT_NULL(r.get(8192, 100, IOMODE_READ));
		KT_EXPECT_TRUE(test_bit(NFS_LAYOUT_RO_FAILED, &r.lo()->plh_flags));
		r.lo()->plh_retry_timestamp = jiffies - 121 * HZ;
		queue({ 0, 4, IOMODE_READ, 8192, 0, 0 });
		KT_EXPECT_NULL(r.get(8192, 100, IOMODE_READ));
		KT_EXPECT_EQ(ds.last_body_len, 0u);
		KT_EXPECT_EQ(ws.calls, 6u);
		r.lo()->plh_retry_timestamp = jiffies - 121 * HZ;
		/* a driver out of memory for the segment: no layout, and no mark */
		ds.lseg_error = -ENOMEM;
		queue({ 0, 4, 0, 0, 0, 0 });
		KT_EXPECT_NULL(r.get(8192, 100, IOMODE_READ));
		KT_EXPECT_EQ(ws.calls, 7u);
		KT_EXPECT_FALSE(test_bit(NFS_LAYOUT_RO_FAILED, &r.lo()->plh_flags));
	});
}

KTEST(pnfs, layoutget_without_memory_gets_no_layout_and_keeps_the_header_references_even)
{
	on_rig([](rig &r) {
		queue({ 0, 1, 0, 0, 0, 0 });
		pnfs_layout_segment *first = r.get(0, 4096, IOMODE_READ);
		KT_ASSERT_NOT_NULL(first);
		pnfs_layout_hdr *lo = r.lo();
		int refs = lo->plh_refcount;
		/* every allocation of the next LAYOUTGET failing in turn: no layout, no mark, the header as it was */
		pnfs_layout_segment *l = nullptr;
		int n;
		for (n = 1; n < 60; n++) {
			queue({ 0, 2, 0, 0, 0, 0 });
			allocfault::allocations = 0;
			allocfault::fail_at = n;
			l = r.get(8192, 100, IOMODE_READ);
			allocfault::fail_at = 0;
			if (l)
				break;
			r.settle();
			KT_EXPECT_TRUE(r.lo() == lo);
			KT_EXPECT_EQ(lo->plh_refcount, refs);
			KT_EXPECT_EQ(ds.hdrs_freed, 0);
			KT_EXPECT_FALSE(test_bit(NFS_LAYOUT_RO_FAILED, &lo->plh_flags));
			/* an answer not asked for stays queued for the next try */
			ws.queued = ws.next;
		}
		KT_EXPECT_NOT_NULL(l);
		KT_EXPECT_GT(n, 2);
		pnfs_put_lseg(l);
		pnfs_put_lseg(first);
	});
}

KTEST(pnfs, layoutget_frees_the_reply_pages_it_took_whatever_the_session_grants_meanwhile)
{
	on_rig([](rig &r) {
		nfs4_session *ses = nfs4_get_session(r.c.server());
		const u32 granted = ses->fc_attrs.max_resp_sz;
		const unsigned allocated = (granted + 4095) / 4096;
		/* re-created with a grant a page smaller, then one far larger, while the call is out */
		const u32 regrants[] = { granted - 4096, granted * 2 };
		u32 seq = 1;
		for (u32 regrant : regrants) {
			ws.regrant = regrant;
			/* each asks for a page of the file nothing held covers */
			queue({ 0, seq, IOMODE_READ, 4096 * (seq - 1), 4096, 0 });
			pnfs_layout_segment *l = r.get(4096 * (seq - 1) + 100, 100, IOMODE_READ);
			r.settle();
			ws.regrant = 0;
			ses->fc_attrs.max_resp_sz = granted;
			KT_EXPECT_NOT_NULL(l);
			if (l)
				pnfs_put_lseg(l);
			/* the call's own references are gone from every page it took: only the server's is left */
			KT_EXPECT_EQ(ws.nheld, allocated);
			unsigned kept = 0;
			for (unsigned i = 0; i < ws.nheld; i++) {
				kept += ws.held[i]->_count != 1;
				put_page(ws.held[i]);
			}
			KT_EXPECT_EQ(kept, 0u);
			seq++;
		}
	});
}

/* A thread that wakes every 10 s while a call waits out minutes of virtual time. */
int tick(void *)
{
	while (!kthread_should_stop())
		schedule_timeout_interruptible(10 * HZ);
	return 0;
}

KTEST(pnfs, a_layout_to_try_later_is_asked_for_every_15_s_until_the_initial_time_out_has_passed)
{
	on_rig([](rig &r) {
		task_struct *ticker = kthread_create(tick, nullptr, "pnfs-ticker");
		KT_ASSERT_FALSE(IS_ERR(ticker));
		wake_up_process(ticker);
		unsigned long start = jiffies;
		for (int i = 0; i < 8; i++)
			queue({ NFS4ERR_LAYOUTTRYLATER, 0, 0, 0, 0, 0 });
		KT_EXPECT_NULL(r.get(0, 4096, IOMODE_READ));
		/* at 0, 15, 30 and 45 s, then at 60 s the answer stands: the read mode fails for a while */
		KT_EXPECT_EQ(ws.calls, 5u);
		KT_EXPECT_GE(jiffies - start, 60 * HZ);
		KT_EXPECT_LT(jiffies - start, 75 * HZ);
		KT_EXPECT_TRUE(test_bit(NFS_LAYOUT_RO_FAILED, &r.lo()->plh_flags));
		kthread_stop(ticker);
	});
}

KTEST(pnfs, close_waits_on_pnfs_roc_while_io_holds_a_segment_to_return_on_close)
{
	on_rig([](rig &r) {
		queue({ 0, 1, IOMODE_READ, 0, ALL, 1 });
		pnfs_layout_segment *held = r.get(0, 4096, IOMODE_READ);
		KT_ASSERT_NOT_NULL(held);
		KT_EXPECT_TRUE(test_bit(NFS_LAYOUT_ROC, &r.lo()->plh_flags));
		KT_EXPECT_TRUE(pnfs_roc(r.ino.i()));
		KT_EXPECT_EQ(r.lo()->plh_block_lgets, 1ul);
		nfs4pt::task t;
		u32 barrier = 0;
		KT_EXPECT_TRUE(pnfs_roc_drain(r.ino.i(), &barrier, &t.t));
		KT_EXPECT_TRUE(t.queued() && t.queue() == &r.c.server()->roc_rpcwaitq);
		/* the I/O ends: the segment leaves, the CLOSE task is woken, the barrier is the stateid's */
		pnfs_put_lseg(held);
		KT_EXPECT_FALSE(t.queued());
		KT_EXPECT_FALSE(pnfs_roc_drain(r.ino.i(), &barrier, &t.t));
		KT_EXPECT_EQ(barrier, 1u);
		pnfs_roc_set_barrier(r.ino.i(), barrier);
		KT_EXPECT_EQ(r.lo()->plh_barrier, 1u);
		int hdrs = ds.hdrs_freed;
		pnfs_roc_release(r.ino.i());
		KT_EXPECT_EQ(ds.hdrs_freed, hdrs + 1);
		/* with nothing marked, CLOSE returns nothing */
		queue({ 0, 2, 0, 0, 0, 0 });
		pnfs_put_lseg(r.get(0, 4096, IOMODE_READ));
		KT_EXPECT_FALSE(pnfs_roc(r.ino.i()));
	});
}

KTEST(pnfs, stateid_sequences_compare_across_the_wrap_and_replies_not_newer_than_the_barrier_are_dropped)
{
	/* (held, new, segments held, adopted): the 32-bit difference as a signed number */
	const struct {
		u32 held, seq;
		bool segments, adopted;
	} cases[] = {
		{ 5, 6, true, true }, { 6, 5, true, false }, { 6, 6, true, false },
		{ 0xffffffff, 0, true, true }, { 0, 0xffffffff, true, false },
		{ 1, 0x80000001, true, false }, { 0x80000001, 1, true, false }, { 1, 0x80000000, true, true },
		{ 9, 3, false, true },
	};
	for (auto &k : cases) {
		pnfs_layout_hdr lo = {};
		INIT_LIST_HEAD(&lo.plh_segs);
		pnfs_layout_segment seg = {};
		if (k.segments)
			list_add(&seg.pls_list, &lo.plh_segs);
		lo.plh_stateid = layout_stateid(k.held);
		nfs4_stateid s = layout_stateid(k.seq);
		pnfs_set_layout_stateid(&lo, &s, true);
		KT_EXPECT_EQ(pnfs_stateid_seq(&lo.plh_stateid), k.adopted ? k.seq : k.held);
	}
	on_rig([](rig &r) {
		queue({ 0, 1, 0, 0, 0, 0 });
		pnfs_layout_segment *held = r.get(0, 4096, IOMODE_READ);
		KT_ASSERT_NOT_NULL(held);
		/* a layout whose sequence has come close to the wrap */
		r.lo()->plh_stateid = layout_stateid(0xfffffffe);
		r.lo()->plh_barrier = 0xfffffffd;
		/* a recall with a newer stateid while I/O holds the segment: DELAY, and the barrier moves to it */
		cb_layoutrecallargs rc = {};
		rc.cbl_recall_type = RETURN_FILE;
		rc.cbl_layout_type = LAYOUT_NFSV4_1_FILES;
		rc.cbl_fh = r.ino.n->fh;
		rc.cbl_range = { IOMODE_ANY, 0, ALL };
		rc.cbl_stateid = layout_stateid(0xffffffff);
		cb_process_state cps = {};
		cps.clp = r.c.clp();
		KT_EXPECT_EQ(nfs4_callback_layoutrecall(&rc, nullptr, &cps), htonl(NFS4ERR_DELAY));
		KT_EXPECT_EQ(r.lo()->plh_barrier, 0xffffffffu);
		KT_EXPECT_EQ(ds.lsegs_freed, 0);
		/* a reply at the barrier is forgotten; one past it (across the wrap) is taken */
		int lsegs_freed = ds.lsegs_freed;
		queue({ 0, 0xffffffff, 0, 0, 0, 0 });
		KT_EXPECT_NULL(r.get(0, 4096, IOMODE_RW));
		KT_EXPECT_EQ(ds.lsegs_freed, lsegs_freed + 1);
		queue({ 0, 0, 0, 0, 0, 0 });
		pnfs_layout_segment *after = r.get(0, 4096, IOMODE_RW);
		KT_EXPECT_NOT_NULL(after);
		KT_EXPECT_EQ(pnfs_stateid_seq(&r.lo()->plh_stateid), 0u);
		/* the recalled segment lives on until its I/O ends */
		KT_EXPECT_STREQ(r.segs(), "2:0+4096 1:0+4096");
		pnfs_put_lseg(held);
		KT_EXPECT_EQ(ds.lsegs_freed, lsegs_freed + 2);
		KT_EXPECT_STREQ(r.segs(), "2:0+4096");
		/* nothing of that mode left to recall */
		rc.cbl_range = { IOMODE_READ, 0, ALL };
		KT_EXPECT_EQ(nfs4_callback_layoutrecall(&rc, nullptr, &cps), htonl(NFS4ERR_NOMATCHING_LAYOUT));
		/* a file handle of no layout */
		rc.cbl_fh.data[0] ^= 1;
		KT_EXPECT_EQ(nfs4_callback_layoutrecall(&rc, nullptr, &cps), htonl(NFS4ERR_NOMATCHING_LAYOUT));
		pnfs_put_lseg(after);
	});
}

KTEST(pnfs, a_bulk_recall_with_io_in_flight_blocks_layouts_until_the_last_segment_goes)
{
	on_rig([](rig &r) {
		queue({ 0, 1, 0, 0, 0, 0 });
		pnfs_layout_segment *held = r.get(0, 4096, IOMODE_READ);
		queue({ 0, 2, 0, 0, 0, 0 });
		pnfs_put_lseg(r.get(4096, 4096, IOMODE_READ));
		KT_ASSERT_NOT_NULL(held);
		int hdrs = ds.hdrs_freed;
		cb_layoutrecallargs rc = {};
		rc.cbl_recall_type = RETURN_FSID;
		rc.cbl_fsid = r.c.server()->fsid;
		cb_process_state cps = {};
		cps.clp = r.c.clp();
		KT_EXPECT_EQ(nfs4_callback_layoutrecall(&rc, nullptr, &cps), htonl(NFS4ERR_DELAY));
		KT_EXPECT_STREQ(r.segs(), "1:0+4096");
		KT_EXPECT_TRUE(test_bit(NFS_LAYOUT_BULK_RECALL, &r.lo()->plh_flags));
		/* off the mount's list: a file recall finds nothing more to return; no layout is asked for */
		rc.cbl_recall_type = RETURN_FILE;
		rc.cbl_fh = r.ino.n->fh;
		rc.cbl_range = { IOMODE_ANY, 0, ALL };
		KT_EXPECT_EQ(nfs4_callback_layoutrecall(&rc, nullptr, &cps), htonl(NFS4ERR_NOMATCHING_LAYOUT));
		KT_EXPECT_NULL(r.get(8192, 100, IOMODE_READ));
		KT_EXPECT_EQ(ws.calls, 2u);
		/* the I/O ends: the segment and then the header go */
		pnfs_put_lseg(held);
		KT_EXPECT_EQ(ds.hdrs_freed, hdrs + 1);
		KT_EXPECT_NULL(r.ino.n->layout);
		/* with nothing left, a recall of all layouts finds none */
		rc.cbl_recall_type = RETURN_ALL;
		KT_EXPECT_EQ(nfs4_callback_layoutrecall(&rc, nullptr, &cps), htonl(NFS4ERR_NOMATCHING_LAYOUT));
	});
}

KTEST(pnfs, a_layout_stateid_the_server_forgot_drops_the_layout_and_asks_again_with_the_open_stateid)
{
	on_rig([](rig &r) {
		queue({ 0, 1, 0, 0, 0, 0 });
		pnfs_put_lseg(r.get(0, 4096, IOMODE_READ));
		queue({ NFS4ERR_BAD_STATEID, 0, 0, 0, 0, 0 });
		queue({ 0, 2, 0, 0, 0, 0 });
		pnfs_layout_segment *l = r.get(5000, 4096, IOMODE_READ);
		KT_ASSERT_NOT_NULL(l);
		KT_EXPECT_EQ(ws.calls, 3u);
		/* LAYOUTGET's stateid: op, signal, type, mode, offset, length, minimum length, then 16 bytes */
		KT_EXPECT_MEMEQ(ws.body[1] + 40, "\0\0\0\1LAYOUT-STATE", 16);
		KT_EXPECT_MEMEQ(ws.body[2] + 40, "\0\0\0\1OPEN-STATEID", 16);
		KT_EXPECT_EQ(ds.lsegs_freed, 1);
		KT_EXPECT_STREQ(r.segs(), "1:4096+8192");
		pnfs_put_lseg(l);
	});
}

KTEST(pnfs, an_expired_lease_drops_the_layout_and_asks_again_once_the_lease_is_recovered)
{
	on_rig([](rig &r) {
		queue({ 0, 1, 0, 0, 0, 0 });
		pnfs_put_lseg(r.get(0, 4096, IOMODE_READ));
		unsigned renews = scr.calls[RENEW];
		queue({ NFS4ERR_EXPIRED, 0, 0, 0, 0, 0 });
		queue({ 0, 2, 0, 0, 0, 0 });
		pnfs_layout_segment *l = r.get(5000, 4096, IOMODE_READ);
		KT_ASSERT_NOT_NULL(l);
		/* the lease was checked before the second LAYOUTGET, which carries the open stateid */
		KT_EXPECT_EQ(scr.calls[RENEW], renews + 1);
		KT_EXPECT_EQ(ws.calls, 3u);
		KT_EXPECT_MEMEQ(ws.body[2] + 40, "\0\0\0\1OPEN-STATEID", 16);
		KT_EXPECT_EQ(ds.lsegs_freed, 1);
		/* the open state itself was not handed to recovery */
		KT_EXPECT_FALSE(test_bit(NFS_STATE_RECLAIM_NOGRACE, &r.st->flags));
		pnfs_put_lseg(l);
	});
}

KTEST(pnfs, a_lost_lease_invalidates_the_clients_devices_and_destroys_its_layouts_for_good)
{
	on_rig([](rig &r) {
		queue({ 0, 1, 0, 0, 0, 0 });
		pnfs_layout_segment *held = r.get(0, 4096, IOMODE_READ);
		KT_ASSERT_NOT_NULL(held);
		nfs4_deviceid id = {};
		auto *d = static_cast<nfs4_deviceid_node *>(kmalloc(sizeof(nfs4_deviceid_node), GFP_KERNEL));
		nfs4_init_deviceid_node(d, &test_driver, r.c.clp(), &id);
		nfs4_deviceid_node *kept = nfs4_insert_deviceid_node(d); /* a layout's */
		pnfs_destroy_all_layouts(r.c.clp());
		KT_EXPECT_TRUE(test_bit(NFS_DEVICEID_INVALID, &kept->flags));
		KT_EXPECT_NULL(nfs4_find_get_deviceid(&test_driver, r.c.clp(), &id));
		KT_EXPECT_EQ(ds.nodes_freed, 0);
		KT_EXPECT_TRUE(nfs4_put_deviceid_node(kept));
		/* not a recall: no bulk mark; but no LAYOUTGET for the file again */
		KT_EXPECT_FALSE(test_bit(NFS_LAYOUT_BULK_RECALL, &r.lo()->plh_flags));
		KT_EXPECT_NULL(r.get(0, 4096, IOMODE_READ));
		KT_EXPECT_EQ(ws.calls, 1u);
		pnfs_put_lseg(held);
		KT_EXPECT_NULL(r.ino.n->layout);
	});
}

KTEST(pnfs, layoutcommit_carries_the_last_byte_written_and_layoutreturn_the_layout_stateid)
{
	on_rig([](rig &r) {
		queue({ 0, 1, 0, 0, 0, 0 });
		pnfs_layout_segment *rw = r.get(0, 8192, IOMODE_RW);
		KT_ASSERT_NOT_NULL(rw);
		/* the opener was another user: LAYOUTCOMMIT goes out under that user, LAYOUTRETURN under the caller's */
		auth_cred other = { 4242, 4242, nullptr, nullptr, 0 };
		rpc_cred *opener = r.clnt->cl_auth->au_ops->lookup_cred(r.clnt->cl_auth, &other, 0);
		KT_ASSERT_FALSE(IS_ERR(opener));
		if (r.lo()->plh_lc_cred)
			put_rpccred(r.lo()->plh_lc_cred);
		r.lo()->plh_lc_cred = opener;
		/* two writes through a data server, ending at 8192 and 4096 */
		static nfs_write_header wh;
		memset(static_cast<void *>(&wh), 0, sizeof(wh));
		wh.header.inode = r.ino.i();
		wh.header.lseg = rw;
		wh.rpc_data.header = &wh.header;
		const struct {
			u64 offset;
			u32 count;
		} writes[] = { { 4096, 4096 }, { 0, 4096 } };
		for (auto &w : writes) {
			wh.rpc_data.mds_offset = w.offset;
			wh.rpc_data.res.count = w.count;
			pnfs_set_layoutcommit(&wh.rpc_data);
		}
		KT_EXPECT_EQ(rw->pls_refcount, 3); /* the list's, ours, the mark's */
		KT_EXPECT_TRUE(r.ino.i()->i_state & I_DIRTY_SYNC);
		/* one at a time: an asynchronous one meanwhile leaves the inode dirty */
		set_bit(NFS_INO_LAYOUTCOMMITTING, &r.ino.n->flags);
		r.ino.i()->i_state = 0;
		KT_EXPECT_EQ(pnfs_layoutcommit_inode(r.ino.i(), false), -EAGAIN);
		KT_EXPECT_TRUE(r.ino.i()->i_state & I_DIRTY_SYNC);
		clear_bit(NFS_INO_LAYOUTCOMMITTING, &r.ino.n->flags);
		/* sent with the layout stateid; a server that no longer knows the layout: done all the same */
		r.lo()->plh_stateid = layout_stateid(2);
		queue({ NFS4ERR_BADLAYOUT, 0, 0, 0, 0, 0 });
		KT_EXPECT_EQ(pnfs_layoutcommit_inode(r.ino.i(), true), 0);
		r.settle();
		KT_EXPECT_TRUE(sent(1, "layoutcommit_8191"));
		KT_EXPECT_EQ(ws.uid[1], 4242u);
		KT_EXPECT_EQ(r.lo()->plh_lwb, 0);
		KT_EXPECT_EQ(rw->pls_refcount, 2);
		KT_EXPECT_FALSE(test_bit(NFS_INO_LAYOUTCOMMIT, &r.ino.n->flags) ||
				test_bit(NFS_INO_LAYOUTCOMMITTING, &r.ino.n->flags));
		/* nothing written since: no call */
		KT_EXPECT_EQ(pnfs_layoutcommit_inode(r.ino.i(), true), 0);
		KT_EXPECT_EQ(ws.calls, 2u);

		/* the return: the layout stateid, the server's new one adopted, LAYOUTGET allowed again */
		pnfs_put_lseg(rw);
		pnfs_layout_hdr *lo = r.lo();
		pnfs_get_layout_hdr(lo); /* a user keeps the header past its last segment */
		queue({ 0, 3, 0, 0, 0, 0 });
		KT_EXPECT_EQ(_pnfs_return_layout(r.ino.i()), 0);
		r.settle();
		KT_EXPECT_TRUE(sent(2, "layoutreturn"));
		KT_EXPECT_EQ(ws.uid[2], r.cred->cr_uid);
		KT_EXPECT_EQ(ds.lsegs_freed, 1);
		KT_EXPECT_EQ(pnfs_stateid_seq(&lo->plh_stateid), 3u);
		KT_EXPECT_EQ(lo->plh_block_lgets, 0ul);
		/* without segments nothing is sent */
		KT_EXPECT_EQ(_pnfs_return_layout(r.ino.i()), 0);
		KT_EXPECT_EQ(ws.calls, 3u);
		int hdrs = ds.hdrs_freed;
		pnfs_put_layout_hdr(lo);
		KT_EXPECT_EQ(ds.hdrs_freed, hdrs + 1);
	});
}

KTEST(pnfs, a_setattr_the_driver_asks_it_of_commits_then_returns_the_layout)
{
	on_rig([](rig &r) {
		inode *i = r.ino.i();
		address_space_init_once(&i->i_data);
		i->i_data.host = i;
		i->i_mapping = &i->i_data;
		KT_EXPECT_FALSE(pnfs_ld_layoutret_on_setattr(i));
		test_driver.flags = PNFS_LAYOUTRET_ON_SETATTR;
		KT_EXPECT_TRUE(pnfs_ld_layoutret_on_setattr(i));
		test_driver.flags = 0;
		queue({ 0, 1, 0, 0, 0, 0 });
		pnfs_layout_segment *rw = r.get(0, 4096, IOMODE_RW);
		KT_ASSERT_NOT_NULL(rw);
		static nfs_write_header wh;
		memset(static_cast<void *>(&wh), 0, sizeof(wh));
		wh.header.inode = i;
		wh.header.lseg = rw;
		wh.rpc_data.header = &wh.header;
		wh.rpc_data.res.count = 4096;
		pnfs_set_layoutcommit(&wh.rpc_data);
		pnfs_put_lseg(rw);
		queue({ 0, 0, 0, 0, 0, 0 });
		queue({ 0, 2, 0, 0, 0, 0 });
		KT_EXPECT_EQ(pnfs_commit_and_return_layout(i), 0);
		r.settle();
		KT_ASSERT_EQ(ws.calls, 3u);
		KT_EXPECT_EQ(ws.op[1], W_LAYOUTCOMMIT);
		KT_EXPECT_EQ(ws.op[2], W_LAYOUTRETURN);
		KT_EXPECT_EQ(ds.lsegs_freed, 1);
		KT_EXPECT_NULL(r.ino.n->layout);
		/* no layout: nothing to do */
		KT_EXPECT_EQ(pnfs_commit_and_return_layout(i), 0);
		KT_EXPECT_EQ(ws.calls, 3u);
	});
}

KTEST(pnfs, getdeviceinfo_goes_out_as_packed_and_its_device_is_cached_once)
{
	on_rig([](rig &r) {
		page *pg = alloc_page(GFP_KERNEL);
		KT_ASSERT_NOT_NULL(pg);
		page *pages[1] = { pg };
		pnfs_device dev = {};
		for (unsigned i = 0; i < 16; i++)
			dev.dev_id.data[i] = (unsigned char)(0xd0 + i);
		dev.layout_type = LAYOUT_NFSV4_1_FILES;
		dev.pages = pages;
		dev.pglen = 4096;
		/* the way a driver uses it: look up, else ask and insert */
		for (int round = 0; round < 2; round++) {
			nfs4_deviceid_node *d = nfs4_find_get_deviceid(&test_driver, r.c.clp(), &dev.dev_id);
			if (!d) {
				KT_EXPECT_EQ(nfs4_proc_getdeviceinfo(r.c.server(), &dev), 0);
				d = static_cast<nfs4_deviceid_node *>(kmalloc(sizeof(*d), GFP_KERNEL));
				nfs4_init_deviceid_node(d, &test_driver, r.c.clp(), &dev.dev_id);
				nfs4_deviceid_node *c = nfs4_insert_deviceid_node(d);
				if (c != d)
					nfs4_put_deviceid_node(d);
				d = c;
			}
			nfs4_put_deviceid_node(d);
		}
		KT_EXPECT_EQ(ws.calls, 1u);
		KT_EXPECT_TRUE(sent(0, "getdeviceinfo"));
		KT_EXPECT_EQ(dev.mincount, 8u);
		KT_EXPECT_MEMEQ(page_address(pg), "DEVADDR!", 8);
		__free_page(pg);
		/* the last mount of the driver going purges the client's devices */
		unset_pnfs_layoutdriver(r.c.server());
		KT_EXPECT_EQ(ds.nodes_freed, 1);
	});
}

KTEST(pnfs, reads_the_driver_declines_or_a_data_server_fails_go_to_the_metadata_server)
{
	on_rig([](rig &r) {
		/* the metadata server's READ is version 4's; one 4096-byte page in records of 1024 */
		r.c.mount.ops.read_setup = nfs_v4_clientops.read_setup;
		r.c.mount.ops.read_rpc_prepare = nfs_v4_clientops.read_rpc_prepare;
		r.c.mount.ops.read_done = nfs_v4_clientops.read_done;
		r.c.mount.srv.rsize = 1024;
		page *pg = alloc_page(GFP_KERNEL);
		KT_ASSERT_NOT_NULL(pg);
		/* (offers, records the driver sees, READs on the wire, LAYOUTRETURN sent, pNFS reads counted) */
		const struct {
			offer offers[4];
			bool return_on_error;
			unsigned offered, reads;
			bool layoutreturn;
			unsigned long pnfs_reads;
		} cases[] = {
			{ { TAKE, TAKE, TAKE, TAKE }, false, 4, 0, false, 4 },
			{ { TAKE, DECLINE, DECLINE, TAKE }, false, 4, 4, false, 2 },
			{ { FAIL, TAKE, TAKE, TAKE }, true, 4, 4, true, 4 },
		};
		for (auto &k : cases) {
			memset(page_address(pg), 0, 4096);
			rp = {};
			memcpy(rp.offers, k.offers, sizeof(k.offers));
			fin = {};
			test_driver.flags = k.return_on_error ? PNFS_LAYOUTRET_ON_ERROR : 0;
			r.stats.events[NFSIOS_PNFS_READ] = 0;
			unsigned calls = ws.calls;
			queue({ 0, calls + 1, 0, 0, 0, 0 }); /* LAYOUTGET */
			if (k.layoutreturn)
				queue({ 0, calls + 2, 0, 0, 0, 0 });
			nfs_page *req = nfs_create_request(&r.ctx, r.ino.i(), pg, 0, 4096);
			KT_ASSERT_FALSE(IS_ERR(req));
			nfs_pageio_descriptor desc;
			pnfs_pageio_init_read(&desc, r.ino.i(), &test_completion);
			KT_EXPECT_TRUE(desc.pg_ops == &read_ops);
			KT_EXPECT_EQ(nfs_pageio_add_request(&desc, req), 1);
			nfs_pageio_complete(&desc);
			r.settle();
			KT_EXPECT_EQ(rp.offered, k.offered);
			unsigned reads = 0, returns = 0;
			for (unsigned c = calls; c < ws.calls && c < 16; c++) {
				reads += ws.op[c] == W_READ;
				returns += ws.op[c] == W_LAYOUTRETURN;
			}
			KT_EXPECT_EQ(ws.op[calls], W_LAYOUTGET);
			KT_EXPECT_EQ(reads, k.reads);
			KT_EXPECT_EQ(returns, k.layoutreturn ? 1u : 0u);
			KT_EXPECT_EQ(r.stats.events[NFSIOS_PNFS_READ], k.pnfs_reads);
			/* every request ends once, without error; what the metadata server sent is in the page */
			KT_EXPECT_EQ(fin.requests, 1u);
			KT_EXPECT_EQ(fin.error, 0);
			if (k.reads)
				KT_EXPECT_MEMEQ(page_address(pg), "MMMMMMMM", 8);
			pnfs_destroy_layout(r.ino.n);
		}
		test_driver.flags = 0;
		/* a first request that does not start at its page base goes to the metadata server unasked */
		unsigned calls = ws.calls;
		nfs_page *req = nfs_create_request(&r.ctx, r.ino.i(), pg, 0, 4096);
		req->wb_pgbase = 512;
		nfs_pageio_descriptor desc;
		pnfs_pageio_init_read(&desc, r.ino.i(), &test_completion);
		desc.pg_ops->pg_init(&desc, req);
		KT_EXPECT_TRUE(desc.pg_ops == &nfs_pageio_read_ops);
		KT_EXPECT_EQ(ws.calls, calls);
		nfs_release_request(req);
		__free_page(pg);
	});
}

KTEST(pnfs, writes_through_a_data_server_await_layoutcommit_and_failed_ones_go_stable_to_the_metadata_server)
{
	on_rig([](rig &r) {
		r.c.mount.ops.write_setup = nfs_v4_clientops.write_setup;
		r.c.mount.ops.write_rpc_prepare = nfs_v4_clientops.write_rpc_prepare;
		r.c.mount.ops.write_done = nfs_v4_clientops.write_done;
		page *pg = alloc_page(GFP_KERNEL);
		KT_ASSERT_NOT_NULL(pg);
		memset(page_address(pg), 'W', 4096);
		/* (the driver, WRITEs on the wire, how stable, LAYOUTCOMMIT needed): a failed write is sent again stable */
		const struct {
			offer what;
			unsigned writes;
			u32 stable;
			bool layoutcommit;
		} cases[] = { { TAKE, 0, 0, true }, { FAIL, 1, NFS_FILE_SYNC, false }, { DECLINE, 1, NFS_UNSTABLE, false } };
		for (auto &k : cases) {
			rp = {};
			rp.offers[0] = k.what;
			fin = {};
			unsigned calls = ws.calls;
			queue({ 0, calls + 1, 0, 0, 0, 0 }); /* LAYOUTGET */
			nfs_page *req = nfs_create_request(&r.ctx, r.ino.i(), pg, 0, 4096);
			KT_ASSERT_FALSE(IS_ERR(req));
			nfs_pageio_descriptor desc;
			pnfs_pageio_init_write(&desc, r.ino.i(), 0, &test_completion);
			KT_EXPECT_TRUE(desc.pg_ops == &write_ops);
			KT_EXPECT_EQ(nfs_pageio_add_request(&desc, req), 1);
			nfs_pageio_complete(&desc);
			r.settle();
			unsigned writes = 0;
			for (unsigned c = calls; c < ws.calls && c < 16; c++) {
				if (ws.op[c] != W_WRITE)
					continue;
				writes++;
				/* stateid, offset 0, how stable, the page's 4096 bytes */
				KT_EXPECT_EQ(get64(ws.body[c] + 20), 0ull);
				KT_EXPECT_EQ(get32(ws.body[c] + 28), k.stable);
				KT_EXPECT_EQ(get32(ws.body[c] + 32), 4096u);
			}
			KT_EXPECT_EQ(writes, k.writes);
			KT_EXPECT_EQ(fin.requests, 1u);
			KT_EXPECT_EQ(fin.error, 0);
			KT_EXPECT_EQ(test_bit(NFS_INO_LAYOUTCOMMIT, &r.ino.n->flags), k.layoutcommit);
			if (k.layoutcommit) {
				KT_EXPECT_EQ(r.lo()->plh_lwb, 4096);
				queue({ 0, 0, 0, 0, 0, 0 });
				KT_EXPECT_EQ(pnfs_layoutcommit_inode(r.ino.i(), true), 0);
				r.settle();
				KT_EXPECT_EQ(ws.op[ws.calls - 1], W_LAYOUTCOMMIT);
				KT_EXPECT_EQ(get64(ws.body[ws.calls - 1] + 44), 4095ull); /* the last byte written */
			}
			pnfs_destroy_layout(r.ino.n);
		}
		__free_page(pg);
	});
}

KTEST_AT(KT_STAGE_MOUNTS, pnfs_modules, an_unknown_layout_type_is_asked_of_the_loader_once_then_plain_nfs)
{
	exec_recorder_install();
	sleept::settle();
	exec_exit_code = 1;
	static nfs_client clp;
	static nfs_server srv;
	clp = {};
	srv = {};
	clp.cl_exchange_flags = EXCHGID4_FLAG_USE_PNFS_MDS;
	srv.nfs_client = &clp;
	int calls = exec_calls;
	sleept::thread *t = sleept::spawn([](void *) -> long {
		set_pnfs_layoutdriver(&srv, nullptr, LAYOUT_NFSV4_1_FILES);
		return 0;
	});
	sleept::settle();
	KT_EXPECT_EQ(t->result, 0l);
	KT_EXPECT_EQ(exec_calls - calls, 1);
	KT_EXPECT_STREQ(exec_last.argv[3], "nfs-layouttype4-1");
	KT_EXPECT_NULL(srv.pnfs_curr_ld);
	KT_EXPECT_EQ(clp.cl_mds_count, 0);
	/* no type: nothing asked */
	set_pnfs_layoutdriver(&srv, nullptr, 0);
	KT_EXPECT_EQ(exec_calls - calls, 1);
}
