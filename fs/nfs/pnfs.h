/*
 * The pNFS core's own parts: the layout procedures' call records, the
 * device-ID cache's table, and the calls the rest of the version-4.1
 * client makes into the core. What a layout driver shares with the core
 * is in qarno/nfs/pnfs.h.
 *
 * Locks: as in qarno/nfs/pnfs.h.
 */
#pragma once

#include "nfs4_fs.h"

#include <qarno/jiffies.h>
#include <qarno/list.h>
#include <qarno/nfs/pnfs.h>
#include <qarno/nfs4.h>
#include <qarno/nfs_page.h>
#include <qarno/nfs_xdr.h>
#include <qarno/rcupdate.h>
#include <qarno/types.h>

struct cb_layoutrecallargs;

/* One LAYOUTGET call. */
struct nfs4_layoutget {
	nfs4_layoutget_args args;
	nfs4_layoutget_res res;
	pnfs_layout_segment **lsegpp;  /* where the segment the reply made goes, or null */
	gfp_t gfp_flags;
};

/* One LAYOUTRETURN call. */
struct nfs4_layoutreturn {
	nfs4_layoutreturn_args args;
	nfs4_layoutreturn_res res;
	rpc_cred *cred;
	nfs_client *clp;
	int rpc_status;
};

/* ---- the device-ID cache (fs/nfs/pnfs_dev.cpp) ---- */
constexpr unsigned NFS4_DEVICE_ID_HASH_BITS = 5, NFS4_DEVICE_ID_HASH_SIZE = 1u << NFS4_DEVICE_ID_HASH_BITS;
/* How long a device stays unavailable after a failure: 120 s in jiffies. */
constexpr unsigned long PNFS_DEVICE_RETRY_TIMEOUT = 120 * HZ;

void nfs4_deviceid_purge_client(const nfs_client *clp);
void nfs4_deviceid_mark_client_invalid(nfs_client *clp);
/* The chain of a device ID (exposed for the tests). */
unsigned nfs4_deviceid_hash(const nfs4_deviceid *id);

/* ---- drivers, headers and segments (fs/nfs/pnfs.cpp) ---- */
/* With the first layout type the server announced (0: none). */
void set_pnfs_layoutdriver(nfs_server *server, const nfs_fh *mntfh, u32 id);
void unset_pnfs_layoutdriver(nfs_server *server);

/* The stateid a LAYOUTGET sends; -EAGAIN when none may be sent. */
int pnfs_choose_layoutget_stateid(nfs4_stateid *dst, pnfs_layout_hdr *lo, nfs4_state *open_state);
/* A successful LAYOUTGET as a segment (reference for the caller), null, or an error value. */
pnfs_layout_segment *pnfs_layout_process(nfs4_layoutget *lgp);
/* Unlinks a segment no longer valid from its header (the header reference it held goes). */
void pnfs_layout_remove_lseg(pnfs_layout_hdr *lo, pnfs_layout_segment *lseg);
/* Drops the list's reference of a valid segment; true when that freed it onto tmp_list. */
bool mark_lseg_invalid(pnfs_layout_segment *lseg, list_head *tmp_list);
void pnfs_layout_io_set_failed(pnfs_layout_hdr *lo, u32 iomode);
nfs4_threshold *pnfs_mdsthreshold_alloc();
void pnfs_destroy_layout(nfs_inode *nfsi);
/* 0, or -EAGAIN when some segment is still held by I/O. */
int pnfs_destroy_layouts_byfsid(nfs_client *clp, const nfs_fsid *fsid, bool is_recall);
int pnfs_destroy_layouts_byclid(nfs_client *clp, bool is_recall);
void pnfs_destroy_all_layouts(nfs_client *clp);
/* CB_LAYOUTRECALL of one file: NFS4ERR_DELAY or NFS4ERR_NOMATCHING_LAYOUT (wire order). */
__be32 pnfs_recall_file_layout(nfs_client *clp, const cb_layoutrecallargs *args);

/* Range arithmetic: an end of all ones reaches the end of the file. */
inline u64 end_offset(u64 start, u64 len)
{
	u64 end = start + len;
	return end >= start ? end : NFS4_MAX_UINT64;
}
/* The sequence value of a stateid: its first four bytes, big-endian. */
inline u32 pnfs_stateid_seq(const nfs4_stateid *s)
{
	return (u32)s->data[0] << 24 | (u32)s->data[1] << 16 | (u32)s->data[2] << 8 | s->data[3];
}
/* Sequence values: a is newer than b when the 32-bit difference is positive as a signed number. */
inline bool pnfs_seqid_is_newer(u32 a, u32 b) { return static_cast<s32>(static_cast<u32>(a - b)) > 0; }

/* ---- page I/O, layout return, LAYOUTCOMMIT (fs/nfs/pnfs_io.cpp) ---- */
void pnfs_pageio_init_read(nfs_pageio_descriptor *pgio, ::inode *i, const nfs_pgio_completion_ops *compl_ops);
void pnfs_pageio_init_write(nfs_pageio_descriptor *pgio, ::inode *i, int ioflags,
			    const nfs_pgio_completion_ops *compl_ops);
int pnfs_commit_and_return_layout(::inode *ino);
/* Whether SETATTR returns the layout first (the driver's flag). */
bool pnfs_ld_layoutret_on_setattr(::inode *ino);
bool pnfs_roc(::inode *ino);
void pnfs_roc_release(::inode *ino);
void pnfs_roc_set_barrier(::inode *ino, u32 barrier);
bool pnfs_roc_drain(::inode *ino, u32 *barrier, rpc_task *task);
void pnfs_cleanup_layoutcommit(nfs4_layoutcommit_data *data);

/* ---- the layout procedures (fs/nfs/nfs4proc_pnfs.cpp) ---- */
extern const rpc_call_ops nfs4_layoutget_call_ops, nfs4_layoutreturn_call_ops, nfs4_layoutcommit_ops;
/* The record is released in every case; the segment made goes to *lgp->lsegpp. */
int nfs4_proc_layoutget(nfs4_layoutget *lgp, gfp_t gfp_flags);
int nfs4_proc_layoutreturn(nfs4_layoutreturn *lrp);
int nfs4_proc_layoutcommit(nfs4_layoutcommit_data *data, bool sync);
