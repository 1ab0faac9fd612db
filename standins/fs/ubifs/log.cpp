/* The UBIFS log, until it exists: a mount has no buds. */
#include "../../../fs/ubifs/ubifs.h"

ubifs_bud *ubifs_search_bud(ubifs_fs_info *, int) { return nullptr; }
