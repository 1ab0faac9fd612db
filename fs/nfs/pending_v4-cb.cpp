/*
 * What the callback operations call of parts not merged here yet, each
 * weak so that the real definition wins: the delegation calls (v4-io's)
 * find no delegation, and with no layout driver there is no layout
 * header or device-ID cache to recall from.
 */
#include "callback.h"
#include "delegation.h"

#include <qarno/errno.h>

__attribute__((weak)) ::inode *nfs_delegation_find_inode(nfs_client *, const nfs_fh *) { return nullptr; }
__attribute__((weak)) int nfs_async_inode_return_delegation(::inode *, const nfs4_stateid *) { return -ENOENT; }
__attribute__((weak)) void nfs_expire_all_delegation_types(nfs_client *, unsigned) {}

__attribute__((weak)) __be32 pnfs_recall_file_layout(nfs_client *, const cb_layoutrecallargs *)
{
	return htonl(NFS4ERR_NOMATCHING_LAYOUT);
}
__attribute__((weak)) int pnfs_destroy_layouts_byfsid(nfs_client *, const nfs_fsid *, bool) { return 0; }
__attribute__((weak)) int pnfs_destroy_layouts_byclid(nfs_client *, bool) { return 0; }
__attribute__((weak)) void nfs4_delete_deviceid(const pnfs_layoutdriver_type *, const nfs_client *,
						const nfs4_deviceid *)
{
}
