/*
 * The dentry and inode caches, until they exist: there are no hash tables
 * to allocate early, and no caches or initial root to make later.
 */
#include <qarno/fs.h>

void vfs_caches_init_early() {}

void vfs_caches_init(unsigned long) {}
