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
