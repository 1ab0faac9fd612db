/* Until garbage collection exists, no index LEB it freed waits for a commit. */
#include <qarno/errno.h>
#include "../../../fs/ubifs/ubifs.h"

int ubifs_get_idx_gc_leb(ubifs_fs_info *) { return -ENOSPC; }
