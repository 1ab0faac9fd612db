/* UBIFS inode reading, until it exists: no inode can be read from the flash. */
#include <qarno/errno.h>
#include "../../../fs/ubifs/ubifs.h"

inode *ubifs_iget(super_block *, unsigned long) { return ERR_PTR<inode>(-ENOENT); }
