/* UBIFS LEB properties, until they exist: the dirt the index reports is not kept. */
#include "../../../fs/ubifs/ubifs.h"

int ubifs_update_one_lp(ubifs_fs_info *, int, int, int, int, int) { return 0; }
