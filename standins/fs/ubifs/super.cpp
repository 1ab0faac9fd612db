/* UBIFS inodes, until they are read: the size recovery of a read-only mount finds none to pin. */
#include <qarno/errno.h>
#include "../../../fs/ubifs/ubifs.h"

inode *ubifs_iget(super_block *, unsigned long) { return static_cast<inode *>(ERR_PTR(-EROFS)); }
