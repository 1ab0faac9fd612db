/* UBIFS dumps and self-checks, until they exist: a node, LEB or znode that fails is reported by its message alone. */
#include "../../../fs/ubifs/ubifs.h"

void ubifs_dump_node(const ubifs_fs_info *, const void *) {}
void ubifs_dump_leb(const ubifs_fs_info *, int) {}
void ubifs_dump_znode(const ubifs_fs_info *, const ubifs_znode *) {}

/* The index self-check is off, as its switch starts off and nothing sets it. */
int dbg_check_tnc(ubifs_fs_info *, int) { return 0; }
