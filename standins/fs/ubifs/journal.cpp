/*
 * The UBIFS journal and the index shrinker, until they exist: inodes are
 * not written or deleted (-EROFS), and nothing is shrunk.
 */
#include <qarno/errno.h>
#include "../../../fs/ubifs/ubifs.h"

int ubifs_jnl_write_inode(ubifs_fs_info *, const inode *) { return -EROFS; }
int ubifs_jnl_delete_inode(ubifs_fs_info *, const inode *) { return -EROFS; }

int ubifs_shrinker_register() { return 0; }
void ubifs_shrinker_unregister() {}
