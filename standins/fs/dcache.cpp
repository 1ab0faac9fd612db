/* The dentry and inode caches, until they exist: there are no hash tables to allocate early. */
#include <qarno/fs.h>

void vfs_caches_init_early() {}
