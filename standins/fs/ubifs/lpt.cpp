/* The LEB properties tree of a new filesystem, until it can be written: no volume is formatted. */
#include <qarno/errno.h>
#include "../../../fs/ubifs/ubifs.h"

int ubifs_create_dflt_lpt(ubifs_fs_info *, int *, int, int *, int *) { return -EINVAL; }
