/*
 * Temporary definitions of erase.cpp's routines that the reservation code
 * and the mount call, until erase.cpp lands in this branch.
 */
#include "nodelist.h"

int jffs2_erase_pending_blocks(jffs2_fs_info *, int) { return 0; }

void jffs2_free_jeb_node_refs(jffs2_fs_info *, jffs2_erase_block *jeb)
{
	jeb->first_node = jeb->last_node = nullptr;
}
