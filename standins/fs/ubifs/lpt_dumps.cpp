/* UBIFS LPT dumps, until they exist: an LPT node or area that fails is reported by its message alone. */
#include "../../../fs/ubifs/ubifs.h"

void ubifs_dump_pnode(const ubifs_fs_info *, const ubifs_pnode *, const ubifs_nnode *, int) {}
void ubifs_dump_lpt_info(const ubifs_fs_info *) {}
void ubifs_dump_lpt_lebs(const ubifs_fs_info *) {}
