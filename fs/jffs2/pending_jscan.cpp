/*
 * Temporary definitions of routines other JFFS2 files will provide; each goes
 * when the real one is merged.
 */
#include <qarno/errno.h>

#include "nodelist.h"

void jffs2_add_fd_to_list(jffs2_fs_info *, jffs2_full_dirent *, jffs2_full_dirent **) {}

int jffs2_add_full_dnode_to_inode(jffs2_fs_info *, jffs2_i_info *, jffs2_full_dnode *) { return -ENOSYS; }

void jffs2_add_ino_cache(jffs2_fs_info *, jffs2_inode_cache *) {}

jffs2_raw_node_ref * jffs2_add_physical_node_ref(jffs2_fs_info *, u32, u32, jffs2_inode_cache *) { return nullptr; }

jffs2_full_dirent * jffs2_alloc_full_dirent(int) { return nullptr; }

jffs2_inode_cache * jffs2_alloc_inode_cache() { return nullptr; }

jffs2_raw_dirent * jffs2_alloc_raw_dirent() { return nullptr; }

jffs2_raw_inode * jffs2_alloc_raw_inode() { return nullptr; }

int jffs2_check_nand_cleanmarker(jffs2_fs_info *, jffs2_erase_block *) { return -ENOSYS; }

int jffs2_check_oob_empty(jffs2_fs_info *, jffs2_erase_block *, int) { return -ENOSYS; }

void jffs2_complete_reservation(jffs2_fs_info *) {}

int jffs2_create_slab_caches() { return 0; }

void jffs2_dataflash_cleanup(jffs2_fs_info *) {}

int jffs2_dataflash_setup(jffs2_fs_info *) { return 0; }

void jffs2_destroy_slab_caches() {}

void jffs2_do_clear_inode(jffs2_fs_info *, jffs2_i_info *) {}

int jffs2_do_create(jffs2_fs_info *, jffs2_i_info *, jffs2_i_info *, jffs2_raw_inode *, const hashed_name *) { return -ENOSYS; }

int jffs2_do_link(jffs2_fs_info *, jffs2_i_info *, u32, u8, const char *, int, u32) { return -ENOSYS; }

int jffs2_do_new_inode(jffs2_fs_info *, jffs2_i_info *, u32, jffs2_raw_inode *) { return -ENOSYS; }

int jffs2_do_read_inode(jffs2_fs_info *, jffs2_i_info *, u32, jffs2_raw_inode *) { return -ENOSYS; }

int jffs2_do_unlink(jffs2_fs_info *, jffs2_i_info *, const char *, int, jffs2_i_info *, u32) { return -ENOSYS; }

int jffs2_flash_read(jffs2_fs_info *, u64, size_t, size_t *, u8 *) { return -ENOSYS; }

int jffs2_flash_writev(jffs2_fs_info *, const kvec *, unsigned long, u64, size_t *, u32) { return -ENOSYS; }

int jffs2_flush_wbuf_gc(jffs2_fs_info *, u32) { return 0; }

int jffs2_flush_wbuf_pad(jffs2_fs_info *) { return 0; }

void jffs2_free_full_dirent(jffs2_full_dirent *) {}

void jffs2_free_full_dnode(jffs2_full_dnode *) {}

void jffs2_free_ino_caches(jffs2_fs_info *) {}

void jffs2_free_jeb_node_refs(jffs2_fs_info *, jffs2_erase_block *) {}

void jffs2_free_raw_dirent(jffs2_raw_dirent *) {}

void jffs2_free_raw_inode(jffs2_raw_inode *) {}

void jffs2_free_raw_node_refs(jffs2_fs_info *) {}

void jffs2_garbage_collect_trigger(jffs2_fs_info *) {}

jffs2_inode_cache * jffs2_get_ino_cache(jffs2_fs_info *, u32) { return nullptr; }

int jffs2_inocache_hash_size(u32) { return 128; }

jffs2_raw_node_ref * jffs2_link_node_ref(jffs2_fs_info *, jffs2_erase_block *, u32, u32, jffs2_inode_cache *) { return nullptr; }

void jffs2_mark_node_obsolete(jffs2_fs_info *, jffs2_raw_node_ref *) {}

void jffs2_nand_flash_cleanup(jffs2_fs_info *) {}

int jffs2_nand_flash_setup(jffs2_fs_info *) { return 0; }

void jffs2_nor_wbuf_flash_cleanup(jffs2_fs_info *) {}

int jffs2_nor_wbuf_flash_setup(jffs2_fs_info *) { return 0; }

int jffs2_prealloc_raw_node_refs(jffs2_fs_info *, jffs2_erase_block *, int) { return 0; }

int jffs2_read_dnode(jffs2_fs_info *, jffs2_i_info *, jffs2_full_dnode *, u8 *, int, int) { return -ENOSYS; }

int jffs2_read_inode_range(jffs2_fs_info *, jffs2_i_info *, u8 *, u32, u32) { return -ENOSYS; }

int jffs2_reserve_space(jffs2_fs_info *, u32, u32 *, int, u32) { return -ENOSYS; }

int jffs2_scan_dirty_space(jffs2_fs_info *, jffs2_erase_block *, u32) { return 0; }

int jffs2_start_garbage_collect_thread(jffs2_fs_info *) { return 0; }

void jffs2_stop_garbage_collect_thread(jffs2_fs_info *) {}

u32 jffs2_truncate_fragtree(jffs2_fs_info *, rb_root *, u32) { return -ENOSYS; }

void jffs2_ubivol_cleanup(jffs2_fs_info *) {}

int jffs2_ubivol_setup(jffs2_fs_info *) { return 0; }

jffs2_full_dirent * jffs2_write_dirent(jffs2_fs_info *, jffs2_i_info *, jffs2_raw_dirent *, const u8 *, u32, int) { return ERR_PTR<jffs2_full_dirent>(-ENOSYS); }

jffs2_full_dnode * jffs2_write_dnode(jffs2_fs_info *, jffs2_i_info *, jffs2_raw_inode *, const u8 *, u32, int) { return ERR_PTR<jffs2_full_dnode>(-ENOSYS); }

int jffs2_write_inode_range(jffs2_fs_info *, jffs2_i_info *, jffs2_raw_inode *, unsigned char *, u32, u32, u32 *) { return -ENOSYS; }
