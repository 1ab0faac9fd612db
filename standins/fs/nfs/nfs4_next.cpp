/*
 * What the NFSv4 client calls of the parts still to come: no layout
 * driver exists.
 */
#include "../../../fs/nfs/callback.h"
#include "../../../fs/nfs/pnfs.h"
#include <qarno/errno.h>
#include <net/sunrpc/msg_prot.h>
#include <qarno/slab.h>

/* ---- layouts: no layout driver ---- */

/* No layout is ever held, so a recall matches none. */
__be32 pnfs_recall_file_layout(nfs_client *, const cb_layoutrecallargs *) { return htonl(NFS4ERR_NOMATCHING_LAYOUT); }
int pnfs_destroy_layouts_byfsid(nfs_client *, const nfs_fsid *, bool) { return 0; }
int pnfs_destroy_layouts_byclid(nfs_client *, bool) { return 0; }
void nfs4_delete_deviceid(const pnfs_layoutdriver_type *, const nfs_client *, const nfs4_deviceid *) {}
void pnfs_destroy_all_layouts(nfs_client *) {}
void set_pnfs_layoutdriver(nfs_server *, const nfs_fh *, u32) {}
void unset_pnfs_layoutdriver(nfs_server *) {}
void pnfs_destroy_layout(nfs_inode *) {}
int _pnfs_return_layout(inode *) { return 0; }
int pnfs_layoutcommit_inode(inode *, bool) { return 0; }
bool pnfs_ld_layoutret_on_setattr(inode *) { return false; }
int pnfs_commit_and_return_layout(inode *) { return 0; }
/* A threshold no layout driver asks for: the open frees it. */
nfs4_threshold *pnfs_mdsthreshold_alloc()
{
	return static_cast<nfs4_threshold *>(kmalloc(sizeof(nfs4_threshold), GFP_NOFS | __GFP_ZERO));
}
bool pnfs_roc(inode *) { return false; }
void pnfs_roc_release(inode *) {}
void pnfs_roc_set_barrier(inode *, u32) {}
bool pnfs_roc_drain(inode *, u32 *, rpc_task *) { return false; }
void pnfs_pageio_init_read(nfs_pageio_descriptor *pgio, inode *i, const nfs_pgio_completion_ops *compl_ops)
{
	nfs_pageio_init_read(pgio, i, compl_ops);
}
void pnfs_pageio_init_write(nfs_pageio_descriptor *pgio, inode *i, int ioflags,
			    const nfs_pgio_completion_ops *compl_ops)
{
	nfs_pageio_init_write(pgio, i, ioflags, compl_ops);
}
