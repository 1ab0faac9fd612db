/*
 * Temporary stand-ins for routines of flash_access.cpp and nodemgmt.cpp,
 * until they land: direct NOR access and reservations in nextblock or the
 * next free block, just enough for node writing and reading to run.
 * Deleted when the real ones are merged.
 */
#include "nodelist.h"

#include <qarno/errno.h>

int jffs2_flash_read(jffs2_fs_info *c, u64 ofs, size_t len, size_t *retlen, u8 *buf)
{
	return mtd_read(c->mtd, ofs, len, retlen, buf);
}

int jffs2_flash_writev(jffs2_fs_info *c, const kvec *vecs, unsigned long count, u64 to, size_t *retlen, u32)
{
	return mtd_writev(c->mtd, vecs, count, to, retlen);
}

namespace {

int take_space(jffs2_fs_info *c, u32 minsize, u32 *len)
{
	jffs2_erase_block *jeb = c->nextblock;
	if (!jeb || jeb->free_size < minsize) {
		if (list_empty(&c->free_list))
			return -ENOSPC;
		if (jeb)
			list_add_tail(&jeb->list, &c->clean_list);
		jeb = list_first_entry(&c->free_list, jffs2_erase_block, list);
		list_del_init(&jeb->list);
		c->nr_free_blocks--;
		c->nextblock = jeb;
	}
	*len = jeb->free_size;
	return 0;
}

} // namespace

int jffs2_reserve_space(jffs2_fs_info *c, u32 minsize, u32 *len, int, u32)
{
	mutex_lock(&c->alloc_sem);
	int ret = take_space(c, minsize, len);
	if (ret)
		mutex_unlock(&c->alloc_sem);
	return ret;
}

int jffs2_reserve_space_gc(jffs2_fs_info *c, u32 minsize, u32 *len, u32) { return take_space(c, minsize, len); }

void jffs2_complete_reservation(jffs2_fs_info *c) { mutex_unlock(&c->alloc_sem); }

jffs2_raw_node_ref *jffs2_add_physical_node_ref(jffs2_fs_info *c, u32 ofs, u32 len, jffs2_inode_cache *ic)
{
	jffs2_erase_block *jeb = jffs2_block_of(c, ofs & ~3u);
	if (jffs2_prealloc_raw_node_refs(c, jeb, 1))
		return ERR_PTR<jffs2_raw_node_ref>(-ENOMEM);
	return jffs2_link_node_ref(c, jeb, ofs, len, ic);
}
