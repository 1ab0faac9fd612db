/*
 * A test module: a layout driver for the files layout type (1), which the
 * system itself does not carry. A layout names a device (its data servers,
 * fetched once by GETDEVICEINFO and kept in the device-ID cache), a stripe
 * unit and the data servers' file handles; reads and writes go to the data
 * server of their stripe through a data-server client of the metadata
 * server's, a WRITE the data server holds unstably is committed there
 * before its pages count as written (unless the layout commits through the
 * metadata server), and whatever a data server cannot do
 * goes to the metadata server instead. LAYOUTCOMMIT carries no body of its
 * own. Everything the server sends is bounded before it is used.
 */
#include <qarno/nfs/pnfs.h>

#include <net/sunrpc/clnt.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/in.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/mm_types.h>
#include <qarno/module.h>
#include <qarno/nfs_fs.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

constexpr u32 LAYOUT_FILES = 1;
/* What one layout or device may name: more is refused, not truncated. */
constexpr u32 FILES_MAX_STRIPES = 16, FILES_MAX_DS = 16, FILES_MAX_NETADDRS = 8, FILES_MAX_STRING = 64;
/* nfl_util: the stripe unit, and the dense-packing and commit-through-metadata-server flags. */
constexpr u32 NFL4_UFLG_MASK = 0x3f, NFL4_UFLG_DENSE = 1, NFL4_UFLG_COMMIT_THRU_MDS = 2;
/* A data server's RPC time-out (tenths of a second) and retries: short, as the metadata server stands by. */
constexpr unsigned FILES_DS_TIMEO = 100, FILES_DS_RETRANS = 2;

struct files_ds {
	sockaddr_in addr;
	nfs_client *clp;               /* null until first used */
};

struct files_device {
	nfs4_deviceid_node node;
	u32 stripe_count;
	u8 stripe_indices[FILES_MAX_STRIPES];
	u32 ds_count;
	files_ds ds[FILES_MAX_DS];
};

struct files_segment {
	pnfs_layout_segment generic;
	files_device *dev;             /* a device-node reference held */
	u32 stripe_unit;
	u32 first_stripe_index;
	u64 pattern_offset;
	bool dense;
	bool commit_mds;               /* unstable data is committed through the metadata server */
	u32 fh_count;                  /* 1, or one per stripe */
	nfs_fh fh[FILES_MAX_STRIPES];
};

files_segment *FILES_LSEG(void *lseg) { return reinterpret_cast<files_segment *>(static_cast<pnfs_layout_segment *>(lseg)); }
files_device *FILES_DEV(nfs4_deviceid_node *d) { return reinterpret_cast<files_device *>(d); }

/* A bounded reader of XDR from the server. */
struct xdr_in {
	const u8 *p, *end;
	bool u32_(u32 *v)
	{
		if (end - p < 4)
			return false;
		*v = (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
		p += 4;
		return true;
	}
	bool u64_(u64 *v)
	{
		u32 hi, lo;
		if (!u32_(&hi) || !u32_(&lo))
			return false;
		*v = (u64)hi << 32 | lo;
		return true;
	}
	/* len bytes and their padding; len is the server's, checked against what is left */
	bool bytes(u32 len, const u8 **out)
	{
		u32 padded = (len + 3) & ~3u;
		if (padded < len || (u32)(end - p) < padded)
			return false;
		*out = p;
		p += padded;
		return true;
	}
};

/* The pages' first len bytes in one buffer; len never past the pages. */
u8 *files_copy_pages(page **pages, u32 pglen, u32 len, gfp_t gfp)
{
	if (len > pglen)
		return nullptr;
	u8 *buf = static_cast<u8 *>(kmalloc(len ? len : 1, gfp));
	if (!buf)
		return nullptr;
	for (u32 done = 0; done < len; done += PAGE_SIZE) {
		u32 n = len - done < PAGE_SIZE ? len - done : (u32)PAGE_SIZE;
		memcpy(buf + done, page_address(pages[done / PAGE_SIZE]), n);
	}
	return buf;
}

/* "a.b.c.d.p1.p2" as an IPv4 address and port; false for anything else. */
bool files_parse_uaddr(const u8 *s, u32 len, sockaddr_in *sin)
{
	u32 part[6] = {};
	unsigned n = 0;
	bool digit = false;
	for (u32 i = 0; i < len; i++) {
		if (s[i] == '.') {
			if (!digit || ++n == 6)
				return false;
			digit = false;
		} else if (s[i] >= '0' && s[i] <= '9') {
			part[n] = part[n] * 10 + (s[i] - '0');
			if (part[n] > 255)
				return false;
			digit = true;
		} else {
			return false;
		}
	}
	if (n != 5 || !digit)
		return false;
	memset(sin, 0, sizeof(*sin));
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = htonl(part[0] << 24 | part[1] << 16 | part[2] << 8 | part[3]);
	sin->sin_port = htons((u16)(part[4] << 8 | part[5]));
	return true;
}

/* nfsv4_1_file_layout_ds_addr4: the stripe indices and, per data server, its first TCP IPv4 address. */
int files_decode_device(files_device *dev, const u8 *buf, u32 len)
{
	xdr_in x = { buf, buf + len };
	u32 cnt;
	if (!x.u32_(&cnt) || cnt == 0 || cnt > FILES_MAX_STRIPES)
		return -EINVAL;
	dev->stripe_count = cnt;
	u32 idx[FILES_MAX_STRIPES];
	for (u32 i = 0; i < cnt; i++)
		if (!x.u32_(&idx[i]))
			return -EINVAL;
	if (!x.u32_(&cnt) || cnt == 0 || cnt > FILES_MAX_DS)
		return -EINVAL;
	dev->ds_count = cnt;
	for (u32 i = 0; i < dev->stripe_count; i++) {
		if (idx[i] >= dev->ds_count)
			return -EINVAL;
		dev->stripe_indices[i] = (u8)idx[i];
	}
	for (u32 d = 0; d < dev->ds_count; d++) {
		u32 naddr;
		if (!x.u32_(&naddr) || naddr == 0 || naddr > FILES_MAX_NETADDRS)
			return -EINVAL;
		bool found = false;
		for (u32 a = 0; a < naddr; a++) {
			u32 nlen, ulen;
			const u8 *netid, *uaddr;
			if (!x.u32_(&nlen) || nlen > FILES_MAX_STRING || !x.bytes(nlen, &netid))
				return -EINVAL;
			if (!x.u32_(&ulen) || ulen > FILES_MAX_STRING || !x.bytes(ulen, &uaddr))
				return -EINVAL;
			if (!found && nlen == 3 && !memcmp(netid, "tcp", 3) &&
			    files_parse_uaddr(uaddr, ulen, &dev->ds[d].addr))
				found = true;
		}
		if (!found) {
			printk(KERN_WARNING "pnfs_files: data server %u has no TCP IPv4 address\n", d);
			return -EINVAL;
		}
	}
	return 0;
}

void files_free_deviceid_node(nfs4_deviceid_node *d)
{
	files_device *dev = FILES_DEV(d);
	for (u32 i = 0; i < dev->ds_count; i++)
		if (dev->ds[i].clp)
			nfs_put_client(dev->ds[i].clp);
	kfree(dev);
}

extern pnfs_layoutdriver_type files_layout_type;

/* The device of id: the cached node, or one made from GETDEVICEINFO and cached; a reference for the caller. */
files_device *files_get_device(nfs_server *server, const nfs4_deviceid *id, gfp_t gfp)
{
	nfs_client *clp = server->nfs_client;
	nfs4_deviceid_node *d = nfs4_find_get_deviceid(&files_layout_type, clp, id);
	if (d)
		return FILES_DEV(d);
	page *pg = alloc_page(gfp);
	files_device *dev = static_cast<files_device *>(kmalloc(sizeof(files_device), gfp | __GFP_ZERO));
	if (!pg || !dev) {
		if (pg)
			__free_page(pg);
		kfree(dev);
		return nullptr;
	}
	pnfs_device pdev = {};
	memcpy(&pdev.dev_id, id, sizeof(*id));
	pdev.layout_type = LAYOUT_FILES;
	pdev.pages = &pg;
	pdev.pgbase = 0;
	pdev.pglen = PAGE_SIZE;
	int status = nfs4_proc_getdeviceinfo(server, &pdev);
	if (status == 0 && pdev.mincount > pdev.pglen)
		status = -EINVAL;
	if (status == 0)
		status = files_decode_device(dev, static_cast<const u8 *>(page_address(pg)), pdev.mincount);
	__free_page(pg);
	if (status) {
		printk(KERN_WARNING "pnfs_files: no usable device from GETDEVICEINFO (%d)\n", status);
		kfree(dev);
		return nullptr;
	}
	nfs4_init_deviceid_node(&dev->node, &files_layout_type, clp, id);
	d = nfs4_insert_deviceid_node(&dev->node);
	if (d != &dev->node) {
		/* another look-up cached it first: ours was never reachable */
		kfree(dev);
	}
	return FILES_DEV(d);
}

pnfs_layout_hdr *files_alloc_layout_hdr(::inode *, gfp_t gfp)
{
	return static_cast<pnfs_layout_hdr *>(kmalloc(sizeof(pnfs_layout_hdr), gfp | __GFP_ZERO));
}

void files_free_layout_hdr(pnfs_layout_hdr *lo) { kfree(lo); }

void files_free_lseg(pnfs_layout_segment *lseg)
{
	files_segment *fl = FILES_LSEG(lseg);
	if (fl->dev)
		nfs4_put_deviceid_node(&fl->dev->node);
	kfree(fl);
}

/* nfsv4_1_file_layout4: device id, nfl_util, first stripe index, pattern offset, file handles. */
int files_decode_layout(files_segment *fl, nfs4_deviceid *id, const u8 *buf, u32 len)
{
	xdr_in x = { buf, buf + len };
	const u8 *p;
	u32 util, cnt;
	if (!x.bytes(sizeof(id->data), &p))
		return -EINVAL;
	memcpy(id->data, p, sizeof(id->data));
	if (!x.u32_(&util) || !x.u32_(&fl->first_stripe_index) || !x.u64_(&fl->pattern_offset) || !x.u32_(&cnt))
		return -EINVAL;
	fl->stripe_unit = util & ~NFL4_UFLG_MASK;
	fl->dense = util & NFL4_UFLG_DENSE;
	if (fl->stripe_unit == 0 || fl->stripe_unit % PAGE_SIZE || cnt == 0 || cnt > FILES_MAX_STRIPES)
		return -EINVAL;
	fl->commit_mds = util & NFL4_UFLG_COMMIT_THRU_MDS;
	fl->fh_count = cnt;
	for (u32 i = 0; i < cnt; i++) {
		u32 n;
		if (!x.u32_(&n) || n == 0 || n > NFS_MAXFHSIZE || !x.bytes(n, &p))
			return -EINVAL;
		fl->fh[i].size = (u16)n;
		memcpy(fl->fh[i].data, p, n);
	}
	return 0;
}

pnfs_layout_segment *files_alloc_lseg(pnfs_layout_hdr *lo, nfs4_layoutget_res *lgr, gfp_t gfp)
{
	nfs4_layoutdriver_data *body = lgr->layoutp;
	if (lgr->type != LAYOUT_FILES || !body)
		return ERR_PTR<pnfs_layout_segment>(-EINVAL);
	files_segment *fl = static_cast<files_segment *>(kmalloc(sizeof(files_segment), gfp | __GFP_ZERO));
	if (!fl)
		return nullptr;
	u8 *buf = files_copy_pages(body->pages, body->pglen, body->len, gfp);
	nfs4_deviceid id;
	int status = buf ? files_decode_layout(fl, &id, buf, body->len) : -EINVAL;
	kfree(buf);
	if (status == 0) {
		fl->dev = files_get_device(NFS_SERVER(lo->plh_inode), &id, gfp);
		/* every stripe needs a handle: one for all, or one each */
		if (!fl->dev || (fl->fh_count != 1 && fl->fh_count != fl->dev->stripe_count) ||
		    fl->first_stripe_index >= fl->dev->stripe_count)
			status = -EINVAL;
	}
	if (status) {
		printk(KERN_WARNING "pnfs_files: layout refused (%d)\n", status);
		files_free_lseg(&fl->generic);
		return ERR_PTR<pnfs_layout_segment>(status);
	}
	return &fl->generic;
}

/* The stripe of a file offset, counted from the pattern's start. */
u32 files_stripe(const files_segment *fl, u64 offset)
{
	u64 rel = offset >= fl->pattern_offset ? offset - fl->pattern_offset : 0;
	u64 n = div_u64(rel, fl->stripe_unit) + fl->first_stripe_index;
	return do_div(n, fl->dev->stripe_count);
}

u64 files_ds_offset(const files_segment *fl, u64 offset)
{
	if (!fl->dense)
		return offset;
	u64 rel = offset >= fl->pattern_offset ? offset - fl->pattern_offset : 0;
	u32 within;
	u64 unit_no = div_u64_rem(rel, fl->stripe_unit, &within);
	return div_u64(unit_no, fl->dev->stripe_count) * fl->stripe_unit + within;
}

nfs_fh *files_fh(files_segment *fl, u32 stripe) { return &fl->fh[fl->fh_count == 1 ? 0 : stripe]; }

/* The data server of a stripe, connected and with its session up; null sends the I/O to the metadata server. */
files_ds *files_prepare_ds(files_segment *fl, u32 stripe)
{
	files_device *dev = fl->dev;
	files_ds *ds = &dev->ds[dev->stripe_indices[stripe]];
	if (nfs4_test_deviceid_unavailable(&dev->node))
		return nullptr;
	if (ds->clp)
		return ds;
	nfs_client *mds = NFS_SERVER(fl->generic.pls_layout->plh_inode)->nfs_client;
	nfs_client *clp = nfs4_set_ds_client(mds, reinterpret_cast<const sockaddr *>(&ds->addr), sizeof(ds->addr),
					     IPPROTO_TCP, FILES_DS_TIMEO, FILES_DS_RETRANS);
	int status = IS_ERR(clp) ? (int)PTR_ERR(clp) : nfs4_init_ds_session(clp, mds->cl_lease_time);
	if (status) {
		printk(KERN_WARNING "pnfs_files: data server %pI4:%u unusable (%d)\n", &ds->addr.sin_addr,
		       ntohs(ds->addr.sin_port), status);
		if (!IS_ERR(clp))
			nfs_put_client(clp);
		nfs4_mark_deviceid_unavailable(&dev->node);
		return nullptr;
	}
	if (ds->clp)
		nfs_put_client(clp); /* connected meanwhile by another I/O */
	else
		ds->clp = clp;
	return ds;
}

/* A data-server failure: the device rests for a while and the I/O goes to the metadata server. */
void files_ds_failed(nfs_pgio_header *hdr, int status)
{
	files_segment *fl = FILES_LSEG(hdr->lseg);
	printk(KERN_WARNING "pnfs_files: data server I/O failed (%d); the metadata server takes it\n", status);
	nfs4_mark_deviceid_unavailable(&fl->dev->node);
	hdr->pnfs_error = status;
}

/* ---- what READ and WRITE to a data server share (Data: nfs_read_data or nfs_write_data) ---- */

/* The data server of the record's offset, the record aimed at it; null leaves the record as it was. */
template <typename Data> files_ds *files_aim(Data *data)
{
	files_segment *fl = FILES_LSEG(data->header->lseg);
	u64 offset = data->args.offset;
	u32 stripe = files_stripe(fl, offset);
	files_ds *ds = files_prepare_ds(fl, stripe);
	if (!ds)
		return nullptr;
	data->ds_clp = ds->clp;
	data->args.fh = files_fh(fl, stripe);
	data->args.offset = files_ds_offset(fl, offset);
	data->mds_offset = offset;
	return ds;
}

template <typename Data> void files_ds_prepare(rpc_task *task, void *calldata)
{
	auto *data = static_cast<Data *>(calldata);
	nfs41_setup_sequence(data->ds_clp->cl_session, &data->args.seq_args, &data->res.seq_res, task);
}

using files_resend = int (*)(::inode *ino, list_head *head, const nfs_pgio_completion_ops *compl_ops,
			     nfs_direct_req *dreq);

/* Whether the data server answered; after a failure the I/O goes to the metadata server, once. */
template <typename Data> bool files_ds_answered(rpc_task *task, Data *data, files_resend resend)
{
	nfs_pgio_header *hdr = data->header;
	if (!nfs4_sequence_done(task, &data->res.seq_res))
		return false;
	if (task->tk_status >= 0)
		return true;
	files_ds_failed(hdr, task->tk_status);
	if (!test_and_set_bit(NFS_IOHDR_REDO, &hdr->flags))
		task->tk_status = resend(hdr->inode, &hdr->pages, hdr->completion_ops, hdr->dreq);
	return false;
}

template <typename Data> void files_ds_release(void *calldata)
{
	auto *data = static_cast<Data *>(calldata);
	data->header->mds_ops->rpc_release(data);
}

/* ---- READ ---- */

void files_read_call_done(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs_read_data *>(calldata);
	if (files_ds_answered(task, data, pnfs_read_done_resend_to_mds))
		data->header->mds_ops->rpc_call_done(task, data);
}

const rpc_call_ops files_read_call_ops = {
	.rpc_call_prepare = files_ds_prepare<nfs_read_data>,
	.rpc_call_done = files_read_call_done,
	.rpc_count_stats = nullptr,
	.rpc_release = files_ds_release<nfs_read_data>,
};

pnfs_try_status files_read_pagelist(nfs_read_data *data)
{
	files_ds *ds = files_aim(data);
	if (!ds)
		return PNFS_NOT_ATTEMPTED;
	nfs_initiate_read(ds->clp->cl_rpcclient, data, &files_read_call_ops, 0);
	return PNFS_ATTEMPTED;
}

/* ---- WRITE, and the data server's COMMIT of what it holds unstably ---- */

struct files_commit {
	nfs_commit_data cdata;         /* first: the task's calldata */
	nfs_pgio_header *hdr;          /* a reference held until the COMMIT is done */
	nfs_writeverf write_verf;
};

files_commit *FILES_COMMIT(void *calldata)
{
	return reinterpret_cast<files_commit *>(static_cast<nfs_commit_data *>(calldata));
}

void files_commit_prepare(rpc_task *task, void *calldata)
{
	nfs_commit_data *cdata = &FILES_COMMIT(calldata)->cdata;
	nfs41_setup_sequence(cdata->ds_clp->cl_session, &cdata->args.seq_args, &cdata->res.seq_res, task);
}

void files_commit_done(rpc_task *task, void *calldata)
{
	nfs4_sequence_done(task, &FILES_COMMIT(calldata)->cdata.res.seq_res);
}

void files_commit_release(void *calldata)
{
	files_commit *c = FILES_COMMIT(calldata);
	nfs_pgio_header *hdr = c->hdr;
	int status = c->cdata.task.tk_status;
	if (status < 0 || memcmp(c->cdata.verf.verifier, c->write_verf.verifier, sizeof(c->write_verf.verifier))) {
		/* the data server may have lost the data: the pages are written again */
		files_ds_failed(hdr, status < 0 ? status : -EIO);
		set_bit(NFS_IOHDR_NEED_RESCHED, &hdr->flags);
	}
	kfree(c);
	nfs_pgio_header_put(hdr);
}

const rpc_call_ops files_commit_call_ops = {
	.rpc_call_prepare = files_commit_prepare,
	.rpc_call_done = files_commit_done,
	.rpc_count_stats = nullptr,
	.rpc_release = files_commit_release,
};

/* COMMIT of what one WRITE left unstable, on the data server that holds it; false when none could start. */
bool files_commit_write(nfs_write_data *data)
{
	nfs_pgio_header *hdr = data->header;
	files_commit *c = static_cast<files_commit *>(kmalloc(sizeof(files_commit), GFP_ATOMIC | __GFP_ZERO));
	if (!c)
		return false;
	nfs_commit_data *cdata = &c->cdata;
	INIT_LIST_HEAD(&cdata->pages);
	INIT_LIST_HEAD(&cdata->list);
	c->hdr = hdr;
	c->write_verf = data->verf;
	cdata->inode = hdr->inode;
	cdata->cred = hdr->cred;
	cdata->args.fh = data->args.fh;
	cdata->args.offset = data->args.offset;
	cdata->args.count = data->args.count;
	cdata->res.fattr = &cdata->fattr;
	cdata->res.verf = &cdata->verf;
	cdata->ds_clp = data->ds_clp;
	nfs_fattr_init(&cdata->fattr);
	__atomic_add_fetch(&hdr->refcnt, 1, __ATOMIC_RELAXED);
	/* the task is the record's own, so it always starts, and its release ends the record */
	nfs_initiate_commit(data->ds_clp->cl_rpcclient, cdata, &files_commit_call_ops, 0, 0);
	return true;
}

/* After the generic checks of a WRITE's reply: the metadata server is to learn of the data. */
int files_write_done_cb(rpc_task *task, nfs_write_data *data)
{
	if (task->tk_status >= 0)
		pnfs_set_layoutcommit(data);
	return 0;
}

void files_write_call_done(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs_write_data *>(calldata);
	nfs_pgio_header *hdr = data->header;
	if (!files_ds_answered(task, data, pnfs_write_done_resend_to_mds))
		return;
	hdr->mds_ops->rpc_call_done(task, data);
	/*
	 * A whole reply held unstably: commit it there, and let the pages go only after that
	 * (a layout that commits through the metadata server leaves it to the write-back's COMMIT).
	 */
	if (task->tk_status >= 0 && data->res.count == data->args.count && data->verf.committed == NFS_UNSTABLE &&
	    !FILES_LSEG(hdr->lseg)->commit_mds && !test_bit(NFS_IOHDR_REDO, &hdr->flags)) {
		if (files_commit_write(data))
			data->verf.committed = NFS_FILE_SYNC;
		else
			set_bit(NFS_IOHDR_NEED_RESCHED, &hdr->flags);
	}
}

const rpc_call_ops files_write_call_ops = {
	.rpc_call_prepare = files_ds_prepare<nfs_write_data>,
	.rpc_call_done = files_write_call_done,
	.rpc_count_stats = nullptr,
	.rpc_release = files_ds_release<nfs_write_data>,
};

pnfs_try_status files_write_pagelist(nfs_write_data *data, int how)
{
	files_ds *ds = files_aim(data);
	if (!ds)
		return PNFS_NOT_ATTEMPTED;
	data->write_done_cb = files_write_done_cb;
	nfs_initiate_write(ds->clp->cl_rpcclient, data, &files_write_call_ops, how, 0);
	return PNFS_ATTEMPTED;
}

/* ---- coalescing: one RPC stays within one stripe unit, so within one data server ---- */

bool files_pg_test(nfs_pageio_descriptor *desc, nfs_page *prev, nfs_page *req)
{
	if (!pnfs_generic_pg_test(desc, prev, req))
		return false;
	if (!desc->pg_lseg)
		return true;
	files_segment *fl = FILES_LSEG(desc->pg_lseg);
	u64 p = (u64)req_offset(prev), r = (u64)req_offset(req);
	u64 base = fl->pattern_offset;
	if (p < base || r < base)
		return p < base && r < base;
	return div_u64(p - base, fl->stripe_unit) == div_u64(r - base, fl->stripe_unit);
}

const nfs_pageio_ops files_pg_read_ops = {
	.pg_init = pnfs_generic_pg_init_read,
	.pg_test = files_pg_test,
	.pg_doio = pnfs_generic_pg_readpages,
};

/* A write asks for a layout over the whole file: later writes find it. */
void files_pg_init_write(nfs_pageio_descriptor *desc, nfs_page *req)
{
	pnfs_generic_pg_init_write(desc, req, NFS4_MAX_UINT64);
}

const nfs_pageio_ops files_pg_write_ops = {
	.pg_init = files_pg_init_write,
	.pg_test = files_pg_test,
	.pg_doio = pnfs_generic_pg_writepages,
};

pnfs_layoutdriver_type files_layout_type = {
	.pnfs_tblid = {},
	.id = LAYOUT_FILES,
	.name = "LAYOUT_NFSV4_1_FILES",
	.owner = THIS_MODULE,
	.flags = 0,
	.set_layoutdriver = nullptr,
	.clear_layoutdriver = nullptr,
	.alloc_layout_hdr = files_alloc_layout_hdr,
	.free_layout_hdr = files_free_layout_hdr,
	.alloc_lseg = files_alloc_lseg,
	.free_lseg = files_free_lseg,
	.pg_read_ops = &files_pg_read_ops,
	.pg_write_ops = &files_pg_write_ops,
	.get_ds_info = nullptr,
	.mark_request_commit = nullptr,
	.clear_request_commit = nullptr,
	.scan_commit_lists = nullptr,
	.recover_commit_reqs = nullptr,
	.commit_pagelist = nullptr,
	.read_pagelist = files_read_pagelist,
	.write_pagelist = files_write_pagelist,
	.free_deviceid_node = files_free_deviceid_node,
	.encode_layoutreturn = nullptr,
	.cleanup_layoutcommit = nullptr,
	.encode_layoutcommit = nullptr,
};

} // namespace

static int __init pnfs_files_init()
{
	printk(KERN_INFO "pnfs_files: the files layout driver registers\n");
	return pnfs_register_layoutdriver(&files_layout_type);
}

static void pnfs_files_exit() { pnfs_unregister_layoutdriver(&files_layout_type); }

module_init(pnfs_files_init);
module_exit(pnfs_files_exit);
MODULE_INFO(alias, "nfs-layouttype4-1");
MODULE_INFO(intree, "Y");
