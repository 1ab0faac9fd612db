/*
 * A small tree on a fresh instance of "rootfs" for the name
 * and size operations: names looked up in the cache or by the directory,
 * made with the directory's own operations, and a caller's identity for
 * one scope.
 */
#pragma once

#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/fs/testfs_fixture.h"
#include "tests/fs/walk_fixture.h"

namespace treet {

/* The caller's filesystem user and effective capabilities for one scope. */
struct caller {
	const cred *old;
	cred *c;
	caller(u32 fsuid, u32 caps)
	{
		c = prepare_creds();
		c->fsuid = fsuid;
		c->fsgid = fsuid;
		c->cap_effective = kernel_cap_t{ { caps, 0 } };
		old = override_creds(c);
	}
	~caller()
	{
		revert_creds(old);
		put_cred(c);
	}
};

/* The walk tests' tree (a mounted instance, the caller's root and pwd), reached by dentries too. */
struct tree : walkt::tree {
	super_block *sb = root->d_sb;
	path at_path(dentry *d) { return { mnt, d }; }
	/* The child with a reference, maybe negative. */
	dentry *lookup(dentry *dir, const char *name)
	{
		hashed_name q = fst::qname(name);
		dentry *d = d_lookup(dir, &q);
		if (d)
			return d;
		d = d_alloc(dir, &q);
		dir->d_inode->i_op->lookup(dir->d_inode, d, 0);
		return d;
	}
	/* A new child made by the directory's operation, its reference dropped (the tree pins it). */
	dentry *make(dentry *dir, const char *name, u16 mode, u32 uid = 0)
	{
		dentry *d = lookup(dir, name);
		inode *di = dir->d_inode;
		if (S_ISDIR(mode))
			di->i_op->mkdir(di, d, mode);
		else
			di->i_op->create(di, d, mode, true);
		d->d_inode->i_uid = uid;
		dput(d);
		return d;
	}
};

} // namespace treet
