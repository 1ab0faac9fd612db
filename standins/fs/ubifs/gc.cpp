/* Until garbage collection exists, no index LEB it freed waits for a commit. */
#include <qarno/errno.h>
#include "../../../fs/ubifs/ubifs.h"

int ubifs_get_idx_gc_leb(ubifs_fs_info *) { return -ENOSPC; }

/* Nothing is collected, so room-making goes on to the commit. */
int ubifs_garbage_collect(ubifs_fs_info *, int) { return -ENOSPC; }

/* Nor is a single LEB collected: recovery finds no room for the collector. */
int ubifs_garbage_collect_leb(ubifs_fs_info *, ubifs_lprops *) { return -ENOSPC; }
