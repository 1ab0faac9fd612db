/*
 * Page requests and page I/O batches (fs/nfs/pagelist.cpp): an nfs_page
 * names a piece of one page to read or write for one open file; a
 * descriptor merges runs of them into one RPC's worth; a header tracks
 * one issued batch and its READ or WRITE records; COMMIT has its own
 * record (fs/nfs/commit.cpp).
 *
 * Locks: [a] atomic; [b] atomic bit operations; [N] the inode's lock
 * (no lock word: nothing between the reads and writes may sleep); [D] the
 * direct request's or the inode's, as the commit information names.
 */
#pragma once

#include <net/sunrpc/sched.h>
#include <qarno/list.h>
#include <qarno/nfs_fs.h>
#include <qarno/nfs_xdr.h>
#include <qarno/types.h>

struct nfs_direct_req;
struct nfs_pageio_descriptor;
struct nfs_pgio_header;
struct nfs_commit_info;
struct page;
struct writeback_control;

/* nfs_page.wb_flags: bit numbers */
constexpr unsigned PG_BUSY = 0, PG_MAPPED = 1, PG_CLEAN = 2;

struct nfs_page {
	list_head wb_list;             /* on exactly one list at a time; self-linked when on none */
	page *wb_page;                 /* reference held */
	nfs_open_context *wb_context;  /* reference held */
	nfs_lock_context *wb_lock_context; /* reference held */
	u32 wb_index;                  /* page index in the file */
	unsigned wb_offset;            /* within that file page, 0-4095 */
	unsigned wb_pgbase;            /* within the page's memory */
	unsigned wb_bytes;
	int wb_kref;                   /* [a] 1 at creation */
	unsigned long wb_flags;        /* [b] PG_* */
	nfs_writeverf wb_verf;         /* of the unstable WRITE that wrote it */
};

inline loff_t req_offset(const nfs_page *req) { return ((loff_t)req->wb_index << 12) + req->wb_offset; }
inline nfs_page *nfs_list_entry(list_head *head) { return list_entry(head, nfs_page, wb_list); }

struct nfs_pageio_ops {
	void (*pg_init)(nfs_pageio_descriptor *desc, nfs_page *req); /* may be null */
	bool (*pg_test)(nfs_pageio_descriptor *desc, nfs_page *prev, nfs_page *req);
	int (*pg_doio)(nfs_pageio_descriptor *desc);
};

struct nfs_pgio_completion_ops {
	void (*error_cleanup)(list_head *head);
	void (*init_hdr)(nfs_pgio_header *hdr);      /* may be null */
	void (*completion)(nfs_pgio_header *hdr);    /* at the header's last reference */
};

struct nfs_pageio_descriptor {
	list_head pg_list;             /* in file order */
	unsigned long pg_bytes_written; /* issued successfully */
	size_t pg_count;               /* bytes in pg_list */
	size_t pg_bsize;               /* largest run */
	unsigned pg_base;
	char pg_moreio;
	char pg_recoalesce;
	inode *pg_inode;
	const nfs_pageio_ops *pg_ops;
	int pg_ioflags;                /* FLUSH_* for writes, 0 for reads */
	int pg_error;
	const rpc_call_ops *pg_rpc_callops;
	const nfs_pgio_completion_ops *pg_completion_ops;
	void *pg_lseg;                 /* version 4 */
	nfs_direct_req *pg_dreq;
	void *pg_layout_private;       /* version 4 */
};

/* nfs_pgio_header.flags: bit numbers */
constexpr unsigned NFS_IOHDR_ERROR = 0, NFS_IOHDR_EOF = 1, NFS_IOHDR_REDO = 2,
		   NFS_IOHDR_NEED_COMMIT = 3, NFS_IOHDR_NEED_RESCHED = 4;

struct nfs_pgio_header {
	::inode *inode;
	rpc_cred *cred;
	list_head pages;               /* the requests of the batch */
	list_head rpc_list;            /* RPC records built, not yet issued */
	int refcnt;                    /* [a] the builder's plus one per RPC record */
	nfs_page *req;                 /* the first request */
	nfs_writeverf *verf;           /* writes only */
	void *lseg;
	loff_t io_start;
	const rpc_call_ops *mds_ops;
	void (*release)(nfs_pgio_header *hdr);
	const nfs_pgio_completion_ops *completion_ops;
	nfs_direct_req *dreq;
	void *layout_private;
	int pnfs_error;
	int error;                     /* of the lowest failing position */
	unsigned long good_bytes;      /* from io_start */
	unsigned long flags;           /* [b] NFS_IOHDR_* */
};

struct nfs_page_array {
	page **pagevec;
	unsigned npages;
	page *page_array[8];
};

struct nfs_read_data {
	nfs_pgio_header *header;       /* null: a free embedded record */
	list_head list;                /* in header->rpc_list */
	rpc_task task;
	nfs_fattr fattr;
	nfs_readargs args;
	nfs_readres res;
	unsigned long timestamp;       /* version 4 */
	int (*read_done_cb)(rpc_task *task, nfs_read_data *data);
	u64 mds_offset;
	nfs_page_array pages;
	nfs_client *ds_clp;
};

struct nfs_read_header {
	nfs_pgio_header header;
	nfs_read_data rpc_data;
};

struct nfs_write_data {
	nfs_pgio_header *header;
	list_head list;
	rpc_task task;
	nfs_fattr fattr;
	nfs_writeverf verf;
	nfs_writeargs args;
	nfs_writeres res;
	unsigned long timestamp;
	int (*write_done_cb)(rpc_task *task, nfs_write_data *data);
	u64 mds_offset;
	nfs_page_array pages;
	nfs_client *ds_clp;
};

struct nfs_write_header {
	nfs_pgio_header header;
	nfs_write_data rpc_data;
	nfs_writeverf verf;
};

struct nfs_commit_completion_ops {
	void (*error_cleanup)(nfs_inode *nfsi);
	void (*completion)(nfs_commit_data *data);
};

struct nfs_commit_info {
	void *lock;                    /* the inode or the direct request whose lock it is */
	nfs_commit_list *mds;
	void *ds;                      /* version 4 layouts; null */
	nfs_direct_req *dreq;
	const nfs_commit_completion_ops *completion_ops;
};

struct nfs_commit_data {
	rpc_task task;
	::inode *inode;
	rpc_cred *cred;
	nfs_fattr fattr;
	nfs_writeverf verf;
	list_head pages;               /* requests being committed */
	list_head list;
	nfs_direct_req *dreq;
	nfs_commitargs args;
	nfs_commitres res;
	nfs_open_context *context;
	void *lseg;
	nfs_client *ds_clp;
	int ds_commit_index;
	const rpc_call_ops *mds_ops;
	const nfs_commit_completion_ops *completion_ops;
	int (*commit_done_cb)(rpc_task *task, nfs_commit_data *data);
};

/* Write flags (nfs_pageio_descriptor.pg_ioflags, nfs_commit_inode). */
constexpr int FLUSH_SYNC = 1, FLUSH_STABLE = 4, FLUSH_LOWPRI = 8, FLUSH_HIGHPRI = 16,
	      FLUSH_COND_STABLE = 32;

/* ---- fs/nfs/pagelist.cpp ---- */
nfs_page *nfs_create_request(nfs_open_context *ctx, inode *i, page *pg, unsigned offset, unsigned count);
void nfs_release_request(nfs_page *req);
bool nfs_lock_request(nfs_page *req);
void nfs_unlock_request(nfs_page *req);
void nfs_unlock_and_release_request(nfs_page *req);
int nfs_wait_on_request(nfs_page *req);
void nfs_pageio_init(nfs_pageio_descriptor *desc, inode *i, const nfs_pageio_ops *pg_ops,
		     const nfs_pgio_completion_ops *compl_ops, size_t bsize, int io_flags);
int nfs_pageio_add_request(nfs_pageio_descriptor *desc, nfs_page *req);
void nfs_pageio_complete(nfs_pageio_descriptor *desc);
void nfs_pageio_cond_complete(nfs_pageio_descriptor *desc, u32 index);
bool nfs_generic_pg_test(nfs_pageio_descriptor *desc, nfs_page *prev, nfs_page *req);
void nfs_pgheader_init(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr,
		       void (*release)(nfs_pgio_header *hdr));
void nfs_set_pgio_error(nfs_pgio_header *hdr, int error, loff_t pos);
bool nfs_pgarray_set(nfs_page_array *p, unsigned pagecount);
/* Drops a reference to a batch; the last runs its completion. */
void nfs_pgio_header_put(nfs_pgio_header *hdr);
int nfs_init_nfspagecache();
void nfs_destroy_nfspagecache();
inline void nfs_list_add_request(nfs_page *req, list_head *head) { list_add_tail(&req->wb_list, head); }
inline void nfs_list_remove_request(nfs_page *req) { list_del_init(&req->wb_list); }

/* ---- fs/nfs/read.cpp ---- */
extern const nfs_pgio_completion_ops nfs_async_read_completion_ops;
extern const nfs_pageio_ops nfs_pageio_read_ops;
int nfs_readpage(::file *filp, page *pg);
int nfs_readpages(::file *filp, address_space *mapping, list_head *pages, unsigned nr_pages);
int nfs_readpage_async(nfs_open_context *ctx, inode *i, page *pg);
void nfs_pageio_init_read(nfs_pageio_descriptor *pgio, inode *i, const nfs_pgio_completion_ops *compl_ops);
void nfs_pageio_reset_read_mds(nfs_pageio_descriptor *pgio);
int nfs_generic_pagein(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr);
nfs_read_header *nfs_readhdr_alloc();
void nfs_readhdr_free(nfs_pgio_header *hdr);
void nfs_readdata_release(nfs_read_data *rdata);
int nfs_initiate_read(rpc_clnt *clnt, nfs_read_data *data, const rpc_call_ops *call_ops, int flags);
int nfs_readpage_result(rpc_task *task, nfs_read_data *data);
int nfs_init_readpagecache();
void nfs_destroy_readpagecache();

/* ---- fs/nfs/write.cpp ---- */
extern const nfs_pgio_completion_ops nfs_async_write_completion_ops;
extern const nfs_pageio_ops nfs_pageio_write_ops;
extern int nfs_congestion_kb;      /* fs.nfs.nfs_congestion_kb */
int nfs_writepage(page *pg, writeback_control *wbc);
int nfs_writepages(address_space *mapping, writeback_control *wbc);
int nfs_flush_incompatible(::file *filp, page *pg);
int nfs_updatepage(::file *filp, page *pg, unsigned offset, unsigned count);
void nfs_pageio_init_write(nfs_pageio_descriptor *pgio, inode *i, int ioflags,
			   const nfs_pgio_completion_ops *compl_ops);
void nfs_pageio_reset_write_mds(nfs_pageio_descriptor *pgio);
int nfs_generic_flush(nfs_pageio_descriptor *desc, nfs_pgio_header *hdr);
nfs_write_header *nfs_writehdr_alloc();
void nfs_writehdr_free(nfs_pgio_header *hdr);
void nfs_writedata_release(nfs_write_data *wdata);
int nfs_initiate_write(rpc_clnt *clnt, nfs_write_data *data, const rpc_call_ops *call_ops, int how,
		       int flags);
int nfs_writeback_done(rpc_task *task, nfs_write_data *data);
int nfs_wb_all(inode *i);
int nfs_wb_page(inode *i, page *pg);
int nfs_wb_page_cancel(inode *i, page *pg);
int nfs_init_writepagecache();
void nfs_destroy_writepagecache();

/* ---- fs/nfs/commit.cpp ---- */
void nfs_init_cinfo(nfs_commit_info *cinfo, inode *i, nfs_direct_req *dreq);
void nfs_init_cinfo_from_inode(nfs_commit_info *cinfo, inode *i);
void nfs_request_add_commit_list(nfs_page *req, list_head *dst, nfs_commit_info *cinfo);
void nfs_request_remove_commit_list(nfs_page *req, nfs_commit_info *cinfo);
void nfs_mark_request_commit(nfs_page *req, void *lseg, nfs_commit_info *cinfo);
void nfs_clear_request_commit(nfs_page *req);
int nfs_scan_commit(inode *i, list_head *dst, nfs_commit_info *cinfo);
int nfs_scan_commit_list(list_head *src, list_head *dst, nfs_commit_info *cinfo, int max);
void nfs_retry_commit(list_head *page_list, void *lseg, nfs_commit_info *cinfo);
int nfs_commit_inode(inode *i, int how);
int nfs_generic_commit_list(inode *i, list_head *head, int how, nfs_commit_info *cinfo);
void nfs_init_commit(nfs_commit_data *data, list_head *head, void *lseg, nfs_commit_info *cinfo);
int nfs_initiate_commit(rpc_clnt *clnt, nfs_commit_data *data, const rpc_call_ops *call_ops, int how,
			int flags);
nfs_commit_data *nfs_commitdata_alloc();
void nfs_commit_free(nfs_commit_data *data);
void nfs_commitdata_release(nfs_commit_data *data);
int nfs_commit_done(rpc_task *task, nfs_commit_data *data);
int nfs_write_inode(inode *i, writeback_control *wbc);

/* ---- fs/nfs/direct.cpp ---- */
struct kiocb;
struct iovec;
ssize_t nfs_direct_IO(int rw, kiocb *iocb, const iovec *iov, loff_t pos, unsigned long nr_segs);
ssize_t nfs_file_direct_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
ssize_t nfs_file_direct_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
ssize_t nfs_dreq_bytes_left(nfs_direct_req *dreq);
void nfs_init_cinfo_from_dreq(nfs_commit_info *cinfo, nfs_direct_req *dreq);
int nfs_init_directcache();
void nfs_destroy_directcache();
