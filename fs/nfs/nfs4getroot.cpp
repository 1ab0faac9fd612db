/* The root file handle of a new version-4 mount, and what the server's root must be. */
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/stat.h>

#include "nfs4_fs.h"

int nfs4_get_rootfh(nfs_server *server, nfs_fh *mntfh)
{
	nfs_fsinfo fsinfo = {};
	fsinfo.fattr = nfs_alloc_fattr();
	if (!fsinfo.fattr)
		return -ENOMEM;
	int ret = nfs4_proc_get_rootfh(server, mntfh, &fsinfo);
	if (ret < 0)
		goto out;
	if (!(fsinfo.fattr->valid & NFS_ATTR_FATTR_TYPE) || !S_ISDIR(fsinfo.fattr->mode)) {
		printk(KERN_ERR "nfs4_get_rootfh: getroot encountered non-directory\n");
		ret = -ENOTDIR;
		goto out;
	}
	if (fsinfo.fattr->valid & NFS_ATTR_FATTR_V4_REFERRAL) {
		printk(KERN_ERR "nfs4_get_rootfh: getroot obtained referral\n");
		ret = -EREMOTE;
		goto out;
	}
	server->fsid = fsinfo.fattr->fsid;
out:
	nfs_free_fattr(fsinfo.fattr);
	return ret;
}
