/*
 * Submounts and paths: a directory of another server file system below
 * an export becomes a mount of its own when a path walk crosses it, kept
 * on an expiry list and unmounted after one to two periods of disuse.
 * nfs_path builds the server:path names such mounts (and /proc/mounts)
 * show.
 */
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/mount.h>
#include <qarno/path.h>
#include <qarno/seqlock.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

#include "internal.h"

// The delay between two expiry scans, in the jiffies that schedule_delayed_work takes.
int nfs_mountpoint_expiry_timeout = 500 * 1000;

namespace {
LIST_HEAD(nfs_automount_list);

delayed_work nfs_automount_task;
// Set once the work item has been initialised by the first automount. Until then the item must not
// be cancelled, which is why nfs_release_automount_timer tests this first.
bool nfs_automount_task_ready;

// Rearms itself only while automounts remain; after the list has emptied, the next nfs_d_automount
// starts the scans again.
void nfs_expire_automounts(work_item *)
{
	mark_mounts_for_expiry(&nfs_automount_list);
	if (!list_empty(&nfs_automount_list))
		schedule_delayed_work(&nfs_automount_task, nfs_mountpoint_expiry_timeout);
}

// A size of 0 means that no file handle is known for this inode, so there is nothing to ask the
// server about and the attributes held in the inode are reported.
int nfs_namespace_getattr(vfsmount *mnt, dentry *d, kstat *stat)
{
	if (NFS_FH(d->d_inode)->size != 0)
		return nfs_getattr(mnt, d, stat);
	generic_fillattr(d->d_inode, stat);
	return 0;
}

// Without a handle no SETATTR can be addressed to the server, so the change is refused.
int nfs_namespace_setattr(dentry *d, attr_change *attr)
{
	if (NFS_FH(d->d_inode)->size != 0)
		return nfs_setattr(d, attr);
	return -EACCES;
}
} // namespace

const inode_operations nfs_mountpoint_inode_operations = {
	.setattr = nfs_setattr,
	.getattr = nfs_getattr,
};
const inode_operations nfs_referral_inode_operations = {
	.setattr = nfs_namespace_setattr,
	.getattr = nfs_namespace_getattr,
};

// Fills the buffer from its end backwards, because the walk runs from the dentry up to the root.
// For b in a below a root whose d_fsdata is "host:/export" it holds "/b", then "/a/b", then
// "host:/export/a/b". The result therefore starts somewhere inside the buffer, and *p is left at
// the "/a/b" part.
char *nfs_path(char **p, dentry *d, char *buffer, ssize_t buflen, unsigned flags)
{
	char *end;
	int namelen;
	unsigned seq;
	const char *base;
	dentry *droot = d;
rename_retry:
	end = buffer + buflen;
	*--end = '\0';
	buflen--;
	// Names and parents can change during the walk; the sequence count reveals a rename, so that a
	// path mixed from old and new names is not returned.
	seq = read_seqcount_begin(&rename_lock);
	droot = d;
	while (droot->d_parent != droot) {
		namelen = droot->d_name.len;
		// Each component costs its name plus one slash, and the room is checked before anything is
		// written.
		buflen -= namelen + 1;
		if (buflen < 0)
			goto Elong_unlock;
		end -= namelen;
		memcpy(end, droot->d_name.name, namelen);
		*--end = '/';
		droot = droot->d_parent;
	}
	if (read_seqcount_retry(&rename_lock, seq))
		goto rename_retry;
	// Only the root itself reaches this point without a leading slash. With the flag it gives
	// "host:/export/", without it "host:/export".
	if ((flags & NFS_PATH_CANONICAL) && *end != '/') {
		if (--buflen < 0)
			goto Elong;
		*--end = '/';
	}
	*p = end;
	base = static_cast<const char *>(droot->d_fsdata);
	// With no server prefix recorded, the caller gets the bare path and a warning is logged once.
	if (!base) {
		WARN_ON_ONCE(1);
		return end;
	}
	namelen = strlen(base);
	/*
	 * The prefix's trailing slashes go whenever the path goes on with
	 * one (always in canonical form): "host:/" and "/dir" make
	 * "host:/dir", the device name of a mount of host:/dir.
	 */
	if (*end == '/') {
		while (namelen > 0 && base[namelen - 1] == '/')
			namelen--;
	}
	buflen -= namelen;
	if (buflen < 0)
		goto Elong;
	end -= namelen;
	memcpy(end, base, namelen);
	return end;
// A length found too great during a rename may belong to no real path, so the count is consulted
// before the error is believed.
Elong_unlock:
	if (read_seqcount_retry(&rename_lock, seq))
		goto rename_retry;
Elong:
	return ERR_PTR<char>(-ENAMETOOLONG);
}

// Called when a walk crosses into another file system. The version's submount operation does the
// mounting; this function supplies the handle and attribute buffers, which are freed on success
// and failure alike.
vfsmount *nfs_d_automount(::path *p)
{
	dentry *d = p->dentry;
	if (IS_ROOT(d))
		return ERR_PTR<vfsmount>(-ESTALE);
	vfsmount *mnt = ERR_PTR<vfsmount>(-ENOMEM);
	nfs_server *server = NFS_SERVER(d->d_inode);
	nfs_fh *fh = nfs_alloc_fhandle();
	nfs_fattr *fattr = nfs_alloc_fattr();
	if (fh && fattr) {
		mnt = server->nfs_client->rpc_ops->submount(server, d, fh, fattr);
		if (!IS_ERR(mnt)) {
			if (!nfs_automount_task_ready) {
				INIT_DELAYED_WORK(&nfs_automount_task, nfs_expire_automounts);
				nfs_automount_task_ready = true;
			}
			// The extra reference keeps the new mount busy, so an expiry scan that runs before the
			// walk has attached it does not drop it.
			mntget(mnt);
			mnt_set_expiry(mnt, &nfs_automount_list);
			schedule_delayed_work(&nfs_automount_task, nfs_mountpoint_expiry_timeout);
		}
	}
	nfs_free_fattr(fattr);
	nfs_free_fhandle(fh);
	return mnt;
}

// Mounts the directory under the canonical name that nfs_path gives it. An error from nfs_path,
// such as a name too long for the page, is passed on in place of a mount.
vfsmount *nfs_do_submount(dentry *d, nfs_fh *fh, nfs_fattr *fattr, u32 authflavor)
{
	nfs_clone_args mountdata = {
		.sb = d->d_sb,
		.dentry = d,
		.fh = fh,
		.fattr = fattr,
		.hostname = nullptr,
		.mnt_path = nullptr,
		.addr = nullptr,
		.addrlen = 0,
		.authflavor = authflavor,
	};
	char *page = reinterpret_cast<char *>(__get_free_page(GFP_KERNEL));
	if (!page)
		return ERR_PTR<vfsmount>(-ENOMEM);
	char *dummy;
	char *devname = nfs_path(&dummy, d, page, 4096, NFS_PATH_CANONICAL);
	vfsmount *mnt = IS_ERR(devname) ? ERR_PTR<vfsmount>(PTR_ERR(devname))
					: vfs_kern_mount(&nfs_xdev_fs_type, 0, devname, &mountdata);
	// devname points into this page, so the page can go only after the mount call has returned.
	free_page(reinterpret_cast<unsigned long>(page));
	return mnt;
}

// Looks the name up again in its parent to fill fh and fattr for the new mount, which then uses
// the same authentication flavor as the parent's client.
vfsmount *nfs_submount(nfs_server *server, dentry *d, nfs_fh *fh, nfs_fattr *fattr)
{
	// A rename could change the parent meanwhile, so a counted reference is held across the
	// lookup.
	dentry *parent = dget_parent(d);
	int err = server->nfs_client->rpc_ops->lookup(parent->d_inode, &d->d_name, fh, fattr);
	dput(parent);
	if (err != 0)
		return ERR_PTR<vfsmount>(err);
	return nfs_do_submount(d, fh, fattr, server->client->cl_auth->au_flavor);
}

// The scan is cancelled only when no automount is left that still depends on it.
void nfs_release_automount_timer()
{
	if (nfs_automount_task_ready && list_empty(&nfs_automount_list))
		cancel_delayed_work(&nfs_automount_task);
}
