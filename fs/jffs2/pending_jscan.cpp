/*
 * Temporary definitions of routines other JFFS2 files will provide, just
 * enough for mounting to run; each goes when the real one is merged.
 */
#include <qarno/errno.h>

#include "nodelist.h"

// Gives the mount the routines it links against: flash access goes straight to the MTD layer and
// new nodes are linked without further checks. Setup and cleanup hooks do nothing and report
// success where they return a value, so mounting proceeds. Operations on inodes, entries and file
// data fail with -ENOSYS, so reading or changing files stops at the first such call.
jffs2_raw_node_ref *jffs2_add_physical_node_ref(jffs2_fs_info *c, u32 ofs, u32 len, jffs2_inode_cache *ic)
{
	// The caller must pass the right place: ofs is not compared with the first free byte, and no
	// full block is refiled here.
	return jffs2_link_node_ref(c, jffs2_block_of(c, ofs), ofs, len, ic);
}

int jffs2_check_nand_cleanmarker(jffs2_fs_info *, jffs2_erase_block *) { return 0; }

int jffs2_check_oob_empty(jffs2_fs_info *, jffs2_erase_block *, int) { return 0; }

// Nothing to release, as jffs2_reserve_space below takes no lock and does not succeed.
void jffs2_complete_reservation(jffs2_fs_info *) {}

void jffs2_dataflash_cleanup(jffs2_fs_info *) {}

int jffs2_dataflash_setup(jffs2_fs_info *) { return 0; }

void jffs2_do_clear_inode(jffs2_fs_info *, jffs2_i_info *) {}

int jffs2_do_create(jffs2_fs_info *, jffs2_i_info *, jffs2_i_info *, jffs2_raw_inode *, const hashed_name *) { return -ENOSYS; }

int jffs2_do_link(jffs2_fs_info *, jffs2_i_info *, u32, u8, const char *, int, u32) { return -ENOSYS; }

int jffs2_do_new_inode(jffs2_fs_info *, jffs2_i_info *, u32, jffs2_raw_inode *) { return -ENOSYS; }

int jffs2_do_read_inode(jffs2_fs_info *, jffs2_i_info *, u32, jffs2_raw_inode *) { return -ENOSYS; }

int jffs2_do_unlink(jffs2_fs_info *, jffs2_i_info *, const char *, int, jffs2_i_info *, u32) { return -ENOSYS; }

int jffs2_flash_read(jffs2_fs_info *c, u64 ofs, size_t len, size_t *retlen, u8 *buf)
{
	return mtd_read(c->mtd, ofs, len, retlen, buf);
}

int jffs2_flash_writev(jffs2_fs_info *c, const kvec *vecs, unsigned long count, u64 to, size_t *retlen, u32)
{
	// The unnamed last argument is dropped and no write buffer comes between, which is why the
	// flush routines below can simply return 0.
	return mtd_writev(c->mtd, vecs, count, to, retlen);
}

int jffs2_flush_wbuf_gc(jffs2_fs_info *, u32) { return 0; }

int jffs2_flush_wbuf_pad(jffs2_fs_info *) { return 0; }

void jffs2_free_jeb_node_refs(jffs2_fs_info *, jffs2_erase_block *jeb)
{
	jeb->first_node = jeb->last_node = nullptr;
}

void jffs2_nand_flash_cleanup(jffs2_fs_info *) {}

int jffs2_nand_flash_setup(jffs2_fs_info *) { return 0; }

void jffs2_nor_wbuf_flash_cleanup(jffs2_fs_info *) {}

int jffs2_nor_wbuf_flash_setup(jffs2_fs_info *) { return 0; }

int jffs2_read_dnode(jffs2_fs_info *, jffs2_i_info *, jffs2_full_dnode *, u8 *, int, int) { return -ENOSYS; }

int jffs2_read_inode_range(jffs2_fs_info *, jffs2_i_info *, u8 *, u32, u32) { return -ENOSYS; }

// *len is left unset, so callers must look at the result first.
int jffs2_reserve_space(jffs2_fs_info *, u32, u32 *, int, u32) { return -ENOSYS; }

int jffs2_start_garbage_collect_thread(jffs2_fs_info *) { return 0; }

void jffs2_stop_garbage_collect_thread(jffs2_fs_info *) {}

void jffs2_ubivol_cleanup(jffs2_fs_info *) {}

int jffs2_ubivol_setup(jffs2_fs_info *) { return 0; }

// The error travels inside the pointer, so callers need IS_ERR; a test for null would take it for
// a real entry.
jffs2_full_dirent * jffs2_write_dirent(jffs2_fs_info *, jffs2_i_info *, jffs2_raw_dirent *, const u8 *, u32, int) { return ERR_PTR<jffs2_full_dirent>(-ENOSYS); }

jffs2_full_dnode * jffs2_write_dnode(jffs2_fs_info *, jffs2_i_info *, jffs2_raw_inode *, const u8 *, u32, int) { return ERR_PTR<jffs2_full_dnode>(-ENOSYS); }

// The count of bytes written is not set either.
int jffs2_write_inode_range(jffs2_fs_info *, jffs2_i_info *, jffs2_raw_inode *, unsigned char *, u32, u32, u32 *) { return -ENOSYS; }
