/*
 * Mount tests' fixture: a filesystem whose every instance holds the same
 * small tree, "/" with the directories a, b, c, d, e and a/x, the file f
 * and the symbolic link l, and helpers that attach, find and unmount
 * instances in the caller's namespace the way the mount calls will.
 */
#pragma once

#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mount.h>
#include <qarno/nsproxy.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "fs/mount.h"

namespace mntt {

inline constinit int instances_killed = 0;

/* Walks may pass through the directories; names not in the tree are negative. */
inline dentry *dir_lookup(inode *, dentry *d, unsigned)
{
	d_add(d, nullptr);
	return nullptr;
}
inline constinit inode_operations dir_iops = { .lookup = dir_lookup };

inline dentry *add_node(dentry *parent, const char *name, unsigned mode)
{
	inode *i = new_inode(parent->d_sb);
	if (!i)
		return nullptr;
	i->i_ino = get_next_ino();
	i->i_mode = (u16)mode;
	if (S_ISDIR(mode))
		i->i_op = &dir_iops;
	dentry *d = d_alloc_name(parent, name);
	if (!d) {
		iput(i);
		return nullptr;
	}
	d_add(d, i); /* the creation reference pins it until the instance is killed */
	return d;
}

inline int tree_fill(super_block *sb, void *, int)
{
	inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_ino = get_next_ino();
	root->i_mode = S_IFDIR | 0755;
	root->i_op = &dir_iops;
	sb->s_root = d_make_root(root);
	if (!sb->s_root)
		return -ENOMEM;
	dentry *a = add_node(sb->s_root, "a", S_IFDIR | 0755);
	static const char *const dirs[] = { "b", "c", "d", "e" };
	for (const char *name : dirs)
		if (!add_node(sb->s_root, name, S_IFDIR | 0755))
			return -ENOMEM;
	if (!a || !add_node(a, "x", S_IFDIR | 0755) || !add_node(sb->s_root, "f", S_IFREG | 0644) ||
	    !add_node(sb->s_root, "l", S_IFLNK | 0777))
		return -ENOMEM;
	return 0;
}

inline dentry *tree_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_nodev(type, flags, data, tree_fill);
}

inline void tree_kill(super_block *sb)
{
	instances_killed++;
	kill_litter_super(sb);
}

inline constinit fs_type tree_fs = {
	.name = "mnttree",
	.fs_flags = 0,
	.mount = tree_mount,
	.kill_sb = tree_kill,
	.owner = nullptr,
	.next = nullptr,
	.fs_supers = {},
};

/* A new instance, attached nowhere. */
inline vfsmount *new_tree() { return vfs_kern_mount(&tree_fs, 0, "tree", nullptr); }

/* The dentry at a slash-separated name below the mount's root, without a reference (the instance pins it). */
inline dentry *at(vfsmount *mnt, const char *name)
{
	dentry *d = mnt->mnt_root;
	while (*name) {
		const char *end = strchr(name, '/');
		unsigned len = end ? (unsigned)(end - name) : (unsigned)strlen(name);
		hashed_name q = { full_name_hash((const unsigned char *)name, len), len, (const unsigned char *)name };
		dentry *child = d_lookup(d, &q);
		if (!child)
			return nullptr;
		dput(child);
		d = child;
		name += len + (end ? 1 : 0);
	}
	return d;
}

inline mount_record *rec(vfsmount *m) { return real_mount(m); }
inline mount_namespace *my_ns() { return current->nsproxy->mnt_ns; }
inline vfsmount *ns_root() { return &my_ns()->root->mnt; }

/* What the mount call does with a new mount: add it at (mnt, name); the tree keeps its reference. */
inline int add_mount_at(vfsmount *m, vfsmount *mnt, dentry *d, int flags = 0)
{
	path p = { mntget(mnt), dget(d) };
	int err = do_add_mount(rec(m), &p, flags);
	dput(p.dentry);
	mntput(p.mnt);
	return err;
}

inline int add_mount(vfsmount *m, vfsmount *mnt, const char *name, int flags = 0)
{
	return add_mount_at(m, mnt, at(mnt, name), flags);
}

/* A new instance added at (mnt, name), or null. */
inline vfsmount *mount_tree_at(vfsmount *mnt, const char *name)
{
	vfsmount *m = new_tree();
	if (IS_ERR(m))
		return nullptr;
	if (add_mount(m, mnt, name)) {
		mntput(m);
		return nullptr;
	}
	return m;
}

/* What a bind mount does with a tree: graft it at (mnt, name) keeping its propagation. */
inline int graft_at(mount_record *tree, vfsmount *mnt, const char *name)
{
	path p = { mnt, at(mnt, name) };
	down_write(&namespace_sem);
	int err = graft_tree(tree, &p);
	up_write(&namespace_sem);
	return err;
}

/* Unmounts the tree at m, with propagation, and releases it. */
inline void umount(vfsmount *m, int propagate = 1)
{
	LIST_HEAD(kill);
	down_write(&namespace_sem);
	br_write_lock(&vfsmount_lock);
	umount_tree(rec(m), propagate, &kill);
	br_write_unlock(&vfsmount_lock);
	up_write(&namespace_sem);
	release_mounts(&kill);
}

/* The mount stacked first on (mnt, name), without a reference, or null. */
inline mount_record *mounted_on(vfsmount *mnt, const char *name)
{
	dentry *d = at(mnt, name);
	return d ? __lookup_mnt(mnt, d, 1) : nullptr;
}

/* Makes m shared (with a new peer group when it has none), slave, private or unbindable. */
inline int set_propagation(vfsmount *m, int type)
{
	down_write(&namespace_sem);
	int err = type == MS_SHARED ? invent_group_ids(rec(m), false) : 0;
	if (!err) {
		br_write_lock(&vfsmount_lock);
		change_mnt_propagation(rec(m), type);
		br_write_unlock(&vfsmount_lock);
	}
	up_write(&namespace_sem);
	return err;
}

inline int children(vfsmount *m)
{
	int n = 0;
	for (mount_record *p = next_mnt(rec(m), rec(m)); p; p = next_mnt(p, rec(m)))
		n++;
	return n;
}

} // namespace mntt
