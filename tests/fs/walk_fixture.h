/*
 * A tree for the path-walk tests: a fresh "rootfs" instance mounted on
 * the namespace's root and made the caller's root and working directory
 * for one scope, with directories, empty files and links made by name.
 * The caller's old root and pwd come back at the end, and the instance
 * is unmounted with everything made in it. The references of the
 * dentries and mounts, taken at one moment, say whether a walk gave back
 * what it took.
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
#include <qarno/namespace_ops.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "fs/internal.h"
#include "tests/fs/mount_fixture.h"

namespace walkt {

/* A new rootfs instance attached nowhere; rootfs is otherwise never grafted. */
inline vfsmount *new_instance()
{
	fs_type *type = get_fs_type("rootfs");
	vfsmount *mnt = vfs_kern_mount(type, 0, "rootfs", nullptr);
	put_filesystem(type);
	mnt->mnt_sb->s_flags &= ~MS_NOUSER;
	return mnt;
}

/* A link's text as the tree keeps it: the first i_size bytes of its page 0 ("" without that page). */
struct link_text {
	char s[64] = "";
	explicit link_text(inode *i)
	{
		page *pg = find_get_page(i->i_mapping, 0);
		if (!pg)
			return;
		size_t n = i->i_size < (loff_t)sizeof(s) ? (size_t)i->i_size : sizeof(s) - 1;
		memcpy(s, page_address(pg), n);
		s[n] = 0;
		page_cache_release(pg);
	}
};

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
		return make(name, WALK_DIRECTORY, [mode](inode *dir, dentry *d) { return vfs_mkdir(dir, d, mode); });
	}
	int create(const char *name, u16 mode = 0644)
	{
		return make(name, 0, [mode](inode *dir, dentry *d) { return vfs_create(dir, d, S_IFREG | mode, true); });
	}
	int symlink(const char *name, const char *text)
	{
		return make(name, 0, [text](inode *dir, dentry *d) { return vfs_symlink(dir, d, text); });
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

/* The references of every dentry below two mounts' roots and of the mounts, as they were at one moment. */
struct refs {
	static constexpr int MAX = 64;
	dentry *d[MAX];
	unsigned c[MAX];
	int n;
	vfsmount *m[2];
	int mc[2];

	void walk(dentry *dir)
	{
		dentry *child;
		list_for_each_entry(child, &dir->d_subdirs, d_child) {
			/* An unused one may be freed meanwhile: only those in use are kept. */
			if (n < MAX && child->d_count) {
				d[n] = child;
				c[n++] = child->d_count;
			}
			walk(child);
		}
	}
	void take(vfsmount *a, vfsmount *b)
	{
		n = 0;
		m[0] = a;
		m[1] = b;
		for (int k = 0; k < 2; k++) {
			mc[k] = mnt_get_count(m[k]);
			d[n] = m[k]->mnt_root;
			c[n++] = m[k]->mnt_root->d_count;
			walk(m[k]->mnt_root);
		}
	}
	/* Whether every count is back (grown's one more: a name was made in it); the first that is not is reported. */
	bool back(const dentry *grown = nullptr) const
	{
		for (int k = 0; k < 2; k++)
			if (mnt_get_count(m[k]) != mc[k]) {
				pr_info("mount %d: %d references, was %d\n", k, mnt_get_count(m[k]), mc[k]);
				return false;
			}
		for (int k = 0; k < n; k++)
			if (d[k]->d_count != c[k] + (d[k] == grown)) {
				pr_info("\"%s\": %u references, was %u\n", d[k]->d_name.name, d[k]->d_count, c[k]);
				return false;
			}
		return true;
	}
};

/* A test's operations on a dentry of the tree in place of its filesystem's, as if it had been made with them. */
inline void set_d_op(dentry *d, const dentry_operations *op)
{
	d->d_op = nullptr;
	d->d_flags &= ~(DCACHE_OP_HASH | DCACHE_OP_COMPARE | DCACHE_OP_REVALIDATE | DCACHE_OP_WEAK_REVALIDATE |
			DCACHE_OP_DELETE);
	d_set_d_op(d, op);
}

} // namespace walkt
