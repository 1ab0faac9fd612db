/* The dentry and inode caches, until they exist: there are no hash tables to allocate early. */
#include <qarno/fs.h>

void vfs_caches_init_early() {}

/*
 * Until the dentry code is merged: paths and dentries hold no counts.
 * The dentry code replaces these.
 */
#include <qarno/dcache.h>
#include <qarno/path.h>

void dput(dentry *) {}
void path_get(const path *) {}
void path_put(const path *) {}

/* Whether new_dentry is old_dentry or below it, by the parent links alone (no dentry ever moves yet). */
int is_subdir(dentry *new_dentry, dentry *old_dentry)
{
	for (dentry *d = new_dentry;; d = d->d_parent) {
		if (d == old_dentry)
			return 1;
		if (IS_ROOT(d))
			return 0;
	}
}
