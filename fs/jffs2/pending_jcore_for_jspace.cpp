/*
 * Temporary stand-ins for routines of nodemgmt.cpp, gc.cpp and wbuf_recover.cpp, until they land: just
 * enough for the model, the flash access and erasing to run. Deleted
 * when the real ones are merged.
 */
#include "nodelist.h"

/* Moves the node's bytes to dirty space. */
void jffs2_mark_node_obsolete(jffs2_fs_info *c, jffs2_raw_node_ref *ref)
{
	if (jffs2_ref_obsolete(ref))
		return;
	jffs2_erase_block *jeb = jffs2_block_of(c, jffs2_ref_offset(ref));
	u32 len = __jffs2_ref_totlen(c, jeb, ref);
	if (jffs2_ref_state(ref) == JFFS2_REF_UNCHECKED) {
		jeb->unchecked_size -= len;
		c->unchecked_size -= len;
	} else {
		jeb->used_size -= len;
		c->used_size -= len;
	}
	jeb->dirty_size += len;
	c->dirty_size += len;
	ref->flash_offset = jffs2_ref_offset(ref) | JFFS2_REF_OBSOLETE;
}

int jffs2_thread_should_wake(jffs2_fs_info *) { return 0; }
void jffs2_garbage_collect_trigger(jffs2_fs_info *) {}
int jffs2_garbage_collect_pass(jffs2_fs_info *) { return -EIO; }
void jffs2_wbuf_recover(jffs2_fs_info *) {}
void jffs2_block_refile(jffs2_fs_info *, jffs2_erase_block *, int) {}
