/*
 * Temporary definitions of erase.cpp's routines, until it lands: just
 * enough for mounting and writing to run. Deleted when the real ones are
 * merged.
 */
#include "nodelist.h"

int jffs2_erase_pending_blocks(jffs2_fs_info *, int) { return 0; }

void jffs2_free_jeb_node_refs(jffs2_fs_info *, jffs2_erase_block *jeb)
{
	jffs2_free_refblock_chain(jeb->first_node ? jeb->first_node : jeb->spare_refs);
	jeb->first_node = jeb->last_node = jeb->spare_refs = nullptr;
}
