/*
 * A place in the tree: a mount and a dentry. A path handed out by a
 * lookup holds a reference on each half; path_put releases both (the
 * dentry first).
 */
#pragma once

struct dentry;
struct vfsmount;

struct path {
	vfsmount *mnt;
	::dentry *dentry;
};

inline bool path_equal(const path *a, const path *b) { return a->mnt == b->mnt && a->dentry == b->dentry; }
/* Takes the mount, then the dentry (when not null). */
void path_get(const path *p);
/* Drops the dentry, then the mount. */
void path_put(const path *p);
