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

/* The mount's own checks of the index size, the LEB properties, the whole filesystem and its space pass for the same reason. */
int dbg_check_idx_size(ubifs_fs_info *, long long) { return 0; }
int dbg_check_lprops(ubifs_fs_info *) { return 0; }
int dbg_check_filesystem(ubifs_fs_info *) { return 0; }
void dbg_save_space_info(ubifs_fs_info *) {}
int dbg_check_space_info(ubifs_fs_info *) { return 0; }
int dbg_check_dir(ubifs_fs_info *, const inode *) { return 0; }
int dbg_check_inode_size(ubifs_fs_info *, const inode *, loff_t) { return 0; }
void ubifs_dump_budg(ubifs_fs_info *) {}
void ubifs_dump_lprops(ubifs_fs_info *) {}
