/*
 * Temporary stand-ins for routines of summary.cpp, until they land: just
 * enough for the model, the flash access and erasing to run. Deleted
 * when the real ones are merged.
 */
#include "nodelist.h"

int jffs2_sum_add_kvec(jffs2_fs_info *, const kvec *, unsigned long, u32) { return 0; }
