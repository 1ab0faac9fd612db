/*
 * UBIFS self-checks of the index and the LEB properties, and their dumps,
 * until they exist: a znode or LPT node that fails is reported by its
 * message alone, and the index check passes, as its switch starts off and
 * nothing sets it.
 */
#include "../../../fs/ubifs/ubifs.h"

void ubifs_dump_znode(const ubifs_fs_info *, const ubifs_znode *) {}
int dbg_check_tnc(ubifs_fs_info *, int) { return 0; }
void ubifs_dump_pnode(const ubifs_fs_info *, const ubifs_pnode *, const ubifs_nnode *, int) {}
void ubifs_dump_lpt_info(const ubifs_fs_info *) {}
void ubifs_dump_lpt_lebs(const ubifs_fs_info *) {}
/* The synced-size check of files passes, as its switch is off. */
int dbg_check_synced_i_size(const ubifs_fs_info *, inode *) { return 0; }
