/*
 * What the pNFS core of the version-4.1 client shares with its layout
 * drivers, which are modules: the driver-type record with its operation
 * table, the per-file layout header and its segments, the LAYOUTCOMMIT
 * call a driver cleans up after, the device-ID node a driver embeds in
 * its own device record, every call the core offers a driver, and the
 * version-4 client's calls a driver's I/O to a data server runs on.
 *
 * Locks: [a] atomic; [b] atomic bit operations; [N] the inode's lock,
 * [L] the client's (on this uniprocessor build without preemption
 * neither takes storage: they mark sequences that must not sleep).
 */
#pragma once

#include <net/sunrpc/sched.h>
#include <qarno/gfp.h>
#include <qarno/list.h>
#include <qarno/nfs4.h>
#include <qarno/nfs_fs.h>
#include <qarno/nfs_fs_sb.h>
#include <qarno/nfs_page.h>
#include <qarno/nfs_xdr.h>
#include <qarno/types.h>

struct inode;
struct module;
struct nfs4_deviceid_node;
struct nfs4_layoutcommit_data;
struct nfs4_session;
struct nfs_direct_req;
struct pnfs_ds_commit_info; /* a layout driver's own */
struct pnfs_layout_hdr;
struct pnfs_layout_segment;
struct rpc_cred;
struct sockaddr;
struct xdr_stream;

/* What read_pagelist and write_pagelist answer. */
enum pnfs_try_status : int { PNFS_ATTEMPTED = 0, PNFS_NOT_ATTEMPTED = 1 };

/* pnfs_layoutdriver_type.flags */
constexpr unsigned PNFS_LAYOUTRET_ON_SETATTR = 1 << 0, PNFS_LAYOUTRET_ON_ERROR = 1 << 1;

struct pnfs_layoutdriver_type {
	list_head pnfs_tblid;          /* pnfs_modules_tbl */
	u32 id;                        /* pnfs_layouttype; 0 is reserved */
	const char *name;
	module *owner;                 /* held while a mount uses the driver */
	unsigned flags;                /* PNFS_LAYOUTRET_* */
	int (*set_layoutdriver)(nfs_server *server, const nfs_fh *mntfh); /* may be null */
	int (*clear_layoutdriver)(nfs_server *server);                    /* may be null */
	/* The driver may embed the header in a larger record. */
	pnfs_layout_hdr *(*alloc_layout_hdr)(::inode *i, gfp_t gfp_flags);
	void (*free_layout_hdr)(pnfs_layout_hdr *lo);
	/* A segment, null, or an error value. */
	pnfs_layout_segment *(*alloc_lseg)(pnfs_layout_hdr *lo, nfs4_layoutget_res *lgr, gfp_t gfp_flags);
	void (*free_lseg)(pnfs_layout_segment *lseg);
	const nfs_pageio_ops *pg_read_ops;
	const nfs_pageio_ops *pg_write_ops;
	/* The data-server commit hooks of the write and commit paths. */
	pnfs_ds_commit_info *(*get_ds_info)(::inode *i);
	void (*mark_request_commit)(nfs_page *req, pnfs_layout_segment *lseg, nfs_commit_info *cinfo);
	void (*clear_request_commit)(nfs_page *req, nfs_commit_info *cinfo);
	int (*scan_commit_lists)(nfs_commit_info *cinfo, int max);
	void (*recover_commit_reqs)(list_head *list, nfs_commit_info *cinfo);
	int (*commit_pagelist)(::inode *i, list_head *mds_pages, int how, nfs_commit_info *cinfo);
	pnfs_try_status (*read_pagelist)(nfs_read_data *nfs_data);
	pnfs_try_status (*write_pagelist)(nfs_write_data *nfs_data, int how);
	void (*free_deviceid_node)(nfs4_deviceid_node *d);
	/* The layout-specific bodies of LAYOUTRETURN and LAYOUTCOMMIT; either may be null (an empty body). */
	void (*encode_layoutreturn)(pnfs_layout_hdr *lo, xdr_stream *xdr, const nfs4_layoutreturn_args *args);
	void (*cleanup_layoutcommit)(nfs4_layoutcommit_data *data); /* may be null */
	void (*encode_layoutcommit)(pnfs_layout_hdr *lo, xdr_stream *xdr, const nfs4_layoutcommit_args *args);
};

/* pnfs_layout_hdr.plh_flags: bit numbers */
constexpr unsigned NFS_LAYOUT_RO_FAILED = 0, NFS_LAYOUT_RW_FAILED = 1, NFS_LAYOUT_BULK_RECALL = 2,
		   NFS_LAYOUT_ROC = 3;

/* One per file with a layout; allocated by the driver. */
struct pnfs_layout_hdr {
	int plh_refcount;              /* [a] one per segment and per set fail bit, plus users */
	list_head plh_layouts;         /* [L] nfs_server.layouts; self-linked when on none */
	list_head plh_bulk_destroy;    /* a bulk destruction's private list */
	list_head plh_segs;            /* [N] pnfs_layout_segment.pls_list, in range order */
	nfs4_stateid plh_stateid;      /* [N] */
	int plh_outstanding;           /* [a] LAYOUTGETs in flight */
	unsigned long plh_block_lgets; /* [N] LAYOUTGET refused while not 0 */
	u32 plh_barrier;               /* [N] replies whose stateid sequence is not newer are dropped */
	unsigned long plh_retry_timestamp; /* jiffies of the last LAYOUTGET failure */
	unsigned long plh_flags;       /* [b] NFS_LAYOUT_* */
	loff_t plh_lwb;                /* [N] end of the data written since the last LAYOUTCOMMIT */
	rpc_cred *plh_lc_cred;         /* the opener's, for LAYOUTCOMMIT; reference held */
	::inode *plh_inode;
};

/* pnfs_layout_segment.pls_flags: bit numbers */
constexpr unsigned NFS_LSEG_VALID = 0, NFS_LSEG_ROC = 1, NFS_LSEG_LAYOUTCOMMIT = 2;

/* One LAYOUTGET's range; allocated by the driver. */
struct pnfs_layout_segment {
	list_head pls_list;            /* [N] pnfs_layout_hdr.plh_segs */
	list_head pls_lc_list;         /* nfs4_layoutcommit_data.lseg_list */
	pnfs_layout_range pls_range;
	int pls_refcount;              /* [a] the list's while valid, plus users */
	unsigned long pls_flags;       /* [b] NFS_LSEG_* */
	pnfs_layout_hdr *pls_layout;
};

/* One LAYOUTCOMMIT call, with its own task. */
struct nfs4_layoutcommit_data {
	rpc_task task;
	nfs_fattr fattr;
	list_head lseg_list;           /* pnfs_layout_segment.pls_lc_list */
	rpc_cred *cred;
	nfs4_layoutcommit_args args;
	nfs4_layoutcommit_res res;
};

/*
 * ---- the device-ID cache (fs/nfs/pnfs_dev.cpp). A driver embeds the
 * node in its own record and frees it through free_deviceid_node ----
 */
/* nfs4_deviceid_node.flags: bit numbers */
constexpr unsigned NFS_DEVICEID_INVALID = 0, NFS_DEVICEID_UNAVAILABLE = 1;

struct nfs4_deviceid_node {
	hlist_node node;               /* a chain of nfs4_deviceid_cache */
	hlist_node tmpnode;            /* a purge's private list */
	const pnfs_layoutdriver_type *ld;
	const ::nfs_client *nfs_client;
	unsigned long flags;           /* [b] NFS_DEVICEID_* */
	unsigned long timestamp_unavailable; /* jiffies */
	nfs4_deviceid deviceid;
	int ref;                       /* [a] the cache's while cached, plus users */
};

void nfs4_init_deviceid_node(nfs4_deviceid_node *d, const pnfs_layoutdriver_type *ld,
			     const nfs_client *clp, const nfs4_deviceid *id);
nfs4_deviceid_node *nfs4_find_get_deviceid(const pnfs_layoutdriver_type *ld, const nfs_client *clp,
					   const nfs4_deviceid *id);
/*
 * The node now cached, with a reference for the caller: d itself (its
 * creator's reference is the caller's, the cache takes one more), or an
 * equal node already cached (d is left unlinked: the caller puts it).
 */
nfs4_deviceid_node *nfs4_insert_deviceid_node(nfs4_deviceid_node *d);
/* True when that was the last reference and the driver freed the node. */
bool nfs4_put_deviceid_node(nfs4_deviceid_node *d);
void nfs4_delete_deviceid(const pnfs_layoutdriver_type *ld, const nfs_client *clp, const nfs4_deviceid *id);
void nfs4_mark_deviceid_unavailable(nfs4_deviceid_node *node);
bool nfs4_test_deviceid_unavailable(nfs4_deviceid_node *node);

/* ---- drivers, headers and segments (fs/nfs/pnfs.cpp) ---- */
int pnfs_register_layoutdriver(pnfs_layoutdriver_type *ld); /* 0 or -EINVAL */
void pnfs_unregister_layoutdriver(pnfs_layoutdriver_type *ld);
void pnfs_get_layout_hdr(pnfs_layout_hdr *lo);
void pnfs_put_layout_hdr(pnfs_layout_hdr *lo);
void pnfs_put_lseg(pnfs_layout_segment *lseg); /* null is ignored */
/* Segments matching the range (all when null) invalidated, the freed ones on tmp_list; the count still in use. */
int pnfs_mark_matching_lsegs_invalid(pnfs_layout_hdr *lo, list_head *tmp_list,
				     const pnfs_layout_range *recall_range);
void pnfs_free_lseg_list(list_head *tmp_list);
void pnfs_set_layout_stateid(pnfs_layout_hdr *lo, const nfs4_stateid *new_stateid, bool update_barrier);
/* A segment with a reference, or null: the I/O goes to the metadata server. */
pnfs_layout_segment *pnfs_update_layout(::inode *ino, nfs_open_context *ctx, loff_t pos, u64 count,
					u32 iomode, gfp_t gfp_flags);
void pnfs_set_lo_fail(pnfs_layout_segment *lseg);

/* ---- page I/O, layout return, LAYOUTCOMMIT (fs/nfs/pnfs_io.cpp) ---- */
void pnfs_generic_pg_init_read(nfs_pageio_descriptor *pgio, nfs_page *req);
void pnfs_generic_pg_init_write(nfs_pageio_descriptor *pgio, nfs_page *req, u64 wb_size);
bool pnfs_generic_pg_test(nfs_pageio_descriptor *pgio, nfs_page *prev, nfs_page *req);
int pnfs_generic_pg_readpages(nfs_pageio_descriptor *desc);
int pnfs_generic_pg_writepages(nfs_pageio_descriptor *desc);
void pnfs_readhdr_free(nfs_pgio_header *hdr);
void pnfs_writehdr_free(nfs_pgio_header *hdr);
void pnfs_ld_read_done(nfs_read_data *data);
void pnfs_ld_write_done(nfs_write_data *data);
int pnfs_read_done_resend_to_mds(::inode *ino, list_head *head, const nfs_pgio_completion_ops *compl_ops,
				 nfs_direct_req *dreq);
int pnfs_write_done_resend_to_mds(::inode *ino, list_head *head, const nfs_pgio_completion_ops *compl_ops,
				  nfs_direct_req *dreq);
int _pnfs_return_layout(::inode *ino);
void pnfs_set_layoutcommit(nfs_write_data *wdata);
int pnfs_layoutcommit_inode(::inode *ino, bool sync);

/* ---- the device procedures (fs/nfs/nfs4proc_pnfs.cpp) ---- */
int nfs4_proc_getdeviceinfo(nfs_server *server, pnfs_device *dev);
int nfs4_proc_getdevicelist(nfs_server *server, const nfs_fh *fh, pnfs_devicelist *devlist);

/*
 * ---- a data server's client, its session and the sequence part of its
 * calls (fs/nfs/nfs4client.cpp, nfs4session.cpp, nfs4proc_sequence.cpp) ----
 */
nfs_client *nfs4_set_ds_client(nfs_client *mds_clp, const sockaddr *ds_addr, int ds_addrlen,
			       int ds_proto, unsigned ds_timeo, unsigned ds_retrans);
int nfs4_init_ds_session(nfs_client *clp, unsigned long lease_time);
int nfs41_setup_sequence(nfs4_session *session, nfs4_sequence_args *args, nfs4_sequence_res *res,
			 rpc_task *task);
int nfs4_sequence_done(rpc_task *task, nfs4_sequence_res *res);
