/*
 * UBIFS orphans, until they exist: no orphan is kept, so a commit writes
 * none and the master node says there are none.
 */
#include "../../../fs/ubifs/ubifs.h"

int ubifs_add_orphan(ubifs_fs_info *, u32) { return 0; }
void ubifs_delete_orphan(ubifs_fs_info *, u32) {}

int ubifs_orphan_start_commit(ubifs_fs_info *c)
{
	c->no_orphs = 1;
	return 0;
}

int ubifs_orphan_end_commit(ubifs_fs_info *) { return 0; }
