/* The in-memory model: references, accounting, inode caches, fragment trees, entry lists. */
#include "nodelist.h"

jffs2_wbuf_ino jffs2_wbuf_all_inodes;
