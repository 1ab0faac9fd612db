/* UBIFS dumps, until they exist: a node or LEB that fails is reported by its message alone. */
#include "../../../fs/ubifs/ubifs.h"

void ubifs_dump_node(const ubifs_fs_info *, const void *) {}
void ubifs_dump_leb(const ubifs_fs_info *, int) {}
