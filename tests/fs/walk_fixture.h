/*
 * A tree for the path-walk tests: a fresh "rootfs" instance mounted on
 * the namespace's root and made the caller's root and working directory
 * for one scope, with directories,
 * empty files and page-less links made by name. The caller's old root
 * and pwd come back at the end, and the instance is unmounted with
 * everything made in it.
 */
#pragma once

#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "fs/internal.h"
#include "tests/fs/mount_fixture.h"

namespace walkt {

/* A link's text is its inode's i_private. */
inline void *follow_text(dentry *d, walk_state *nd)
{
	nd_set_link(nd, static_cast<char *>(d->d_inode->i_private));
	return nullptr;
}

inline int readlink_text(dentry *d, char *ubuf, int buflen)
{
	return vfs_readlink(d, ubuf, buflen, static_cast<const char *>(d->d_inode->i_private));
}

inline const inode_operations link_iops = {
	.follow_link = follow_text,
	.readlink = readlink_text,
};

/* A new rootfs instance attached nowhere; rootfs is otherwise never grafted. */
inline vfsmount *new_instance()
{
	fs_type *type = get_fs_type("rootfs");
	vfsmount *mnt = vfs_kern_mount(type, 0, "rootfs", nullptr);
	put_filesystem(type);
	mnt->mnt_sb->s_flags &= ~MS_NOUSER;
	return mnt;
}

struct tree {
	vfsmount *mnt;
	dentry *root;
	path saved_root, saved_pwd;
	int dentries, inodes;

	tree()
	{
		dentries = nr_dentry;
		inodes = nr_inodes;
		mnt = new_instance();
		root = mnt->mnt_root;
		/* On top of the namespace's root, so that mounts can go on it. */
		KT_EXPECT_EQ(mntt::add_mount_at(mnt, mntt::ns_root(), mntt::ns_root()->mnt_root), 0);
		get_fs_root(current->fs, &saved_root);
		get_fs_pwd(current->fs, &saved_pwd);
		path top = { mnt, root };
		set_fs_root(current->fs, &top);
		set_fs_pwd(current->fs, &top);
	}
	~tree()
	{
		set_fs_root(current->fs, &saved_root);
		set_fs_pwd(current->fs, &saved_pwd);
		path_put(&saved_root);
		path_put(&saved_pwd);
		mntt::umount(mnt);
		KT_EXPECT_EQ(nr_dentry, dentries);
		KT_EXPECT_EQ(nr_inodes, inodes);
	}

	/* The name's new negative dentry, made by the caller's make. */
	template <typename Make> int make(const char *name, unsigned flags, Make make)
	{
		path parent;
		dentry *d = kern_path_create(AT_FDCWD, name, &parent, flags);
		if (IS_ERR(d))
			return (int)PTR_ERR(d);
		int err = make(parent.dentry->d_inode, d);
		done_path_create(&parent, d);
		return err;
	}
	int mkdir(const char *name, u16 mode = 0755)
	{
		return make(name, WALK_DIRECTORY, [mode](inode *dir, dentry *d) { return dir->i_op->mkdir(dir, d, mode); });
	}
	int create(const char *name, u16 mode = 0644)
	{
		return make(name, 0, [mode](inode *dir, dentry *d) { return dir->i_op->create(dir, d, mode, true); });
	}
	/* A link pinned like the instance's own files. */
	int symlink(const char *name, const char *text)
	{
		return make(name, 0, [text](inode *dir, dentry *d) {
			inode *i = new_inode(dir->i_sb);
			if (!i)
				return -ENOMEM;
			i->i_ino = get_next_ino();
			i->i_mode = S_IFLNK | 0777;
			i->i_op = &link_iops;
			i->i_private = const_cast<char *>(text);
			d_instantiate(d, i);
			dget(d);
			return 0;
		});
	}
	/* The inode at name, without a reference (the tree pins it), or null. */
	inode *at(const char *name, unsigned flags = WALK_FOLLOW)
	{
		path p;
		if (kern_path(name, flags, &p))
			return nullptr;
		inode *i = p.dentry->d_inode;
		path_put(&p);
		return i;
	}
};

} // namespace walkt
