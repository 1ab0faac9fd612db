/*
 * Version 4 in the NFS client: the version module, its superblock
 * operations, and the two-stage mount. A mount of host:/a/b mounts the
 * server's root (host:/) first and then walks /a/b from there, so that
 * referrals and submounts on the way mount themselves; a per-task count
 * keeps referral chains from nesting more than two walks deep.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/mount.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/writeback.h>

#include "../mount.h"
#include "delegation.h"
#include "nfs4_fs.h"
#include "pnfs.h"

namespace {

// Mounting takes two passes through the VFS. An outer mount method swaps the path in its arguments
// for "/", mounts the server's root through an inner file system type, restores the path and lets
// nfs_follow_remote_path walk it. The inner methods create the server record and the superblock.
// Ordinary mounts carry an nfs_mount_context and referrals an nfs_clone_args, so each kind has its
// own inner type. The walk is bracketed by the loop protect and unprotect pair, which share a list
// of walking tasks. Version-specific inode write-back and eviction, and module setup and teardown,
// follow.
constexpr unsigned FS_BINARY_MOUNTDATA = 0x2, FS_RENAME_DOES_D_MOVE = 0x8000;

/* One task inside a version-4 path walk. */
struct nfs_referral_count {
	list_head list;
	// Compared with current by address and not otherwise used here.
	const task_struct *task;
	// Walks this task has open, 1 or 2 while the entry is on the list; at 0 the entry is freed.
	unsigned referral_count;
};
LIST_HEAD(nfs_referral_count_list);

// Null means the calling task is not inside a walk.
nfs_referral_count *nfs_find_referral_count()
{
	nfs_referral_count *p;
	list_for_each_entry(p, &nfs_referral_count_list, list) {
		if (p->task == current)
			return p;
	}
	return nullptr;
}

// A walk may start one nested walk; a third level gets -ELOOP.
constexpr unsigned NFS_MAX_NESTED_REFERRALS = 2;

/* "host:/", or "[host]:/" for an IPv6 literal. */
vfsmount *nfs_do_root_mount(fs_type *fs_type, int flags, void *data, const char *hostname)
{
	// The 5 covers the longer form: "::1" gives "[::1]:/", 7 characters and the terminator, which
	// is 3 + 5 = 8.
	size_t len = strlen(hostname) + 5;
	char *root_devname = static_cast<char *>(kmalloc(len, GFP_KERNEL));
	if (!root_devname)
		return ERR_PTR<vfsmount>(-ENOMEM);
	if (strchr(hostname, ':'))
		snprintf(root_devname, len, "[%s]:/", hostname);
	else
		snprintf(root_devname, len, "%s:/", hostname);
	vfsmount *root_mnt = vfs_kern_mount(fs_type, flags, root_devname, data);
	kfree(root_devname);
	return root_mnt;
}

// Takes over the reference to root_mnt, which may also be an error pointer from the root mount;
// that error is passed on.
dentry *nfs_follow_remote_path(vfsmount *root_mnt, const char *export_path)
{
	if (IS_ERR(root_mnt))
		return ERR_PTR<dentry>(PTR_ERR(root_mnt));
	int ret = nfs_referral_loop_protect();
	if (ret) {
		// mount_subtree is not reached on this path, so the reference must be dropped here.
		mntput(root_mnt);
		return ERR_PTR<dentry>(ret);
	}
	dentry *d = mount_subtree(root_mnt, export_path);
	nfs_referral_loop_unprotect();
	return d;
}

} // namespace

// Each successful call needs one nfs_referral_loop_unprotect from the same task; a failed call
// needs none. The entry is allocated before the search, though a nested walk only raises the
// existing count.
int nfs_referral_loop_protect()
{
	nfs_referral_count *new_ = static_cast<nfs_referral_count *>(kmalloc(sizeof(*new_), GFP_KERNEL));
	if (!new_)
		return -ENOMEM;
	new_->task = current;
	new_->referral_count = 1;
	int ret = 0;
	nfs_referral_count *p = nfs_find_referral_count();
	if (p != nullptr) {
		if (p->referral_count >= NFS_MAX_NESTED_REFERRALS)
			ret = -ELOOP;
		else
			p->referral_count++;
	} else {
		list_add(&new_->list, &nfs_referral_count_list);
		// The list owns the entry now; clearing the pointer turns the kfree below into a no-op.
		new_ = nullptr;
	}
	kfree(new_);
	return ret;
}

// Must follow a successful nfs_referral_loop_protect in the same task, since the entry is taken to
// exist.
void nfs_referral_loop_unprotect()
{
	nfs_referral_count *p = nfs_find_referral_count();
	p->referral_count--;
	if (p->referral_count == 0) {
		list_del(&p->list);
		kfree(p);
	}
}

namespace {
/* Named "nfs4" like the user's type, but mounted only from here. */
constexpr fs_type nfs4_type(dentry *(*mount)(fs_type *, int, const char *, void *))
{
	return {
		.name = "nfs4",
		.fs_flags = FS_RENAME_DOES_D_MOVE | FS_BINARY_MOUNTDATA,
		.mount = mount,
		.kill_sb = nfs_kill_super,
		.owner = nullptr,
		.next = nullptr,
		.fs_supers = {},
	};
}
} // namespace

// Inner stage of an ordinary mount; its data is the nfs_mount_context.
constinit fs_type nfs4_remote_fs_type = nfs4_type(nfs4_remote_mount);
constinit fs_type nfs4_referral_fs_type = nfs4_type(nfs4_referral_mount);
// Inner stage started by nfs4_referral_mount; its data is the nfs_clone_args.
constinit fs_type nfs4_remote_referral_fs_type = nfs4_type(nfs4_remote_referral_mount);

const super_operations nfs4_sops = {
	.alloc_inode = nfs_alloc_inode,
	.destroy_inode = nfs_destroy_inode,
	.dirty_inode = nullptr,
	.write_inode = nfs4_write_inode,
	.drop_inode = nfs_drop_inode,
	.evict_inode = nfs4_evict_inode,
	.put_super = nfs_put_super,
	.sync_fs = nullptr,
	.freeze_fs = nullptr,
	.unfreeze_fs = nullptr,
	.statfs = nfs_statfs,
	.remount_fs = nfs_remount,
	.umount_begin = nfs_umount_begin,
	.show_options = nfs_show_options,
	.show_devname = nfs_show_devname,
	.show_path = nfs_show_path,
	.show_stats = nfs_show_stats,
};

nfs_subversion nfs_v4 = {
	.owner = nullptr,
	.nfs_fs = &nfs4_fs_type,
	.rpc_vers = &nfs_version4,
	.rpc_ops = &nfs_v4_clientops,
	.sops = &nfs4_sops,
	.xattr = nfs4_xattr_handlers,
	.list = LIST_HEAD_INIT(nfs_v4.list),
};

// Changes the caller's parsed arguments only for the duration of the root mount. They are restored
// before the result is looked at, so a failed mount leaves them intact too.
dentry *nfs4_try_mount(int flags, const char *, nfs_mount_context *mount_info, nfs_subversion *)
{
	nfs_mount_args *data = mount_info->parsed;
	char *export_path = data->nfs_server.export_path;
	// Points at a literal, so it must be replaced before anyone writes to or frees the path.
	data->nfs_server.export_path = const_cast<char *>("/");
	vfsmount *root_mnt = nfs_do_root_mount(&nfs4_remote_fs_type, flags, mount_info, data->nfs_server.hostname);
	data->nfs_server.export_path = export_path;
	return nfs_follow_remote_path(root_mnt, export_path);
}

dentry *nfs4_remote_mount(fs_type *, int flags, const char *dev_name, void *info)
{
	nfs_mount_context *mount_info = static_cast<nfs_mount_context *>(info);
	mount_info->set_security = nfs_set_sb_security;
	nfs_server *server = nfs4_create_server(mount_info, &nfs_v4);
	if (IS_ERR(server))
		return ERR_PTR<dentry>(PTR_ERR(server));
	return nfs_fs_mount_common(server, flags, dev_name, mount_info, &nfs_v4);
}

// Builds its mount context on the stack, since a referral arrives with clone arguments instead of
// parsed options.
dentry *nfs4_remote_referral_mount(fs_type *, int flags, const char *dev_name, void *raw_data)
{
	nfs_mount_context mount_info = {
		.fill_super = nfs_fill_super,
		.set_security = nfs_clone_sb_security,
		.parsed = nullptr,
		.cloned = static_cast<nfs_clone_args *>(raw_data),
		.mntfh = nullptr,
	};
	// Preset for both failures tested below: missing clone arguments and a failed handle
	// allocation.
	dentry *mntroot = ERR_PTR<dentry>(-ENOMEM);
	mount_info.mntfh = nfs_alloc_fhandle();
	if (mount_info.cloned == nullptr || mount_info.mntfh == nullptr)
		goto out;
	{
		nfs_server *server = nfs4_create_referral_server(mount_info.cloned, mount_info.mntfh);
		if (IS_ERR(server)) {
			mntroot = ERR_PTR<dentry>(PTR_ERR(server));
			goto out;
		}
		mntroot = nfs_fs_mount_common(server, flags, dev_name, &mount_info, &nfs_v4);
	}
out:
	nfs_free_fhandle(mount_info.mntfh);
	return mntroot;
}

// The same path swap as in nfs4_try_mount, done on the clone arguments.
dentry *nfs4_referral_mount(fs_type *, int flags, const char *, void *raw_data)
{
	nfs_clone_args *data = static_cast<nfs_clone_args *>(raw_data);
	char *export_path = data->mnt_path;
	data->mnt_path = const_cast<char *>("/");
	vfsmount *root_mnt = nfs_do_root_mount(&nfs4_remote_referral_fs_type, flags, data, data->hostname);
	data->mnt_path = export_path;
	return nfs_follow_remote_path(root_mnt, export_path);
}

// Pages go first, while layout and delegation still exist; the common NFS teardown runs last,
// after both have been given up.
void nfs4_evict_inode(inode *i)
{
	truncate_inode_pages(&i->i_data, 0);
	clear_inode(i);
	if (NFS_SERVER(i)->pnfs_curr_ld && NFS_I(i)->layout)
		_pnfs_return_layout(i);
	pnfs_destroy_layout(NFS_I(i));
	nfs_inode_return_delegation_noreclaim(i);
	nfs_clear_inode(i);
}

// The layout commit is considered only after a successful inode write, and waits only for
// WB_SYNC_ALL. Its error replaces the earlier result.
int nfs4_write_inode(inode *i, writeback_control *wbc)
{
	int ret = nfs_write_inode(i, wbc);
	if (ret >= 0 && (NFS_I(i)->flags & (1UL << NFS_INO_LAYOUTCOMMIT))) {
		int status = pnfs_layoutcommit_inode(i, wbc->sync_mode == WB_SYNC_ALL);
		if (status < 0)
			return status;
	}
	return ret;
}

// Registers the version last, so that no mount can find it before id mapping and sysctls are up.
int init_nfs_v4()
{
	int err = nfs_idmap_init();
	if (err)
		return err;
	err = nfs4_register_sysctl();
	if (err) {
		nfs_idmap_quit();
		return err;
	}
	register_nfs_version(&nfs_v4);
	return 0;
}
/* After the NFS core and versions 2 and 3. */
device_initcall(init_nfs_v4, 260);

// Undoes init_nfs_v4 in reverse order.
void exit_nfs_v4()
{
	unregister_nfs_version(&nfs_v4);
	nfs4_unregister_sysctl();
	nfs_idmap_quit();
}
