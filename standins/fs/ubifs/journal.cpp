/* The UBIFS journal, until it exists: no change reaches the flash, and each is refused as on a read-only mount. */
#include <qarno/errno.h>
#include "../../../fs/ubifs/ubifs.h"

int ubifs_jnl_update(ubifs_fs_info *, const inode *, const hashed_name *, const inode *, int, int) { return -EROFS; }
int ubifs_jnl_write_data(ubifs_fs_info *, const inode *, const ubifs_key *, const void *, int) { return -EROFS; }
int ubifs_jnl_rename(ubifs_fs_info *, const inode *, const dentry *, const inode *, const dentry *, int) { return -EROFS; }
int ubifs_jnl_truncate(ubifs_fs_info *, const inode *, loff_t, loff_t) { return -EROFS; }
int ubifs_jnl_delete_xattr(ubifs_fs_info *, const inode *, const inode *, const hashed_name *) { return -EROFS; }
int ubifs_jnl_change_xattr(ubifs_fs_info *, const inode *, const inode *) { return -EROFS; }
