/*
 * Temporary definitions of neighbours' routines that the collector and the
 * reservation code call, until their own land in this branch.
 */
#include "nodelist.h"

#include <qarno/errno.h>
#include <qarno/kdev_t.h>
#include <qarno/string.h>

/* summary.cpp */
void jffs2_sum_reset_collected(jffs2_summary_state *s)
{
	if (s)
		s->collected_size = 0;
}
void jffs2_sum_disable_collecting(jffs2_summary_state *s)
{
	if (s)
		s->collected_size = JFFS2_SUM_DISABLED;
}
int jffs2_sum_is_disabled(jffs2_summary_state *s) { return s && s->collected_size == JFFS2_SUM_DISABLED; }
int jffs2_sum_write_sumnode(jffs2_fs_info *c)
{
	jffs2_sum_disable_collecting(c->summary);
	return 0;
}

/* readinode.cpp, read.cpp */
int jffs2_do_crccheck_inode(jffs2_fs_info *, jffs2_inode_cache *) { return 0; }
int jffs2_read_dnode(jffs2_fs_info *, jffs2_i_info *, jffs2_full_dnode *, u8 *, int, int) { return -EIO; }

/* fs.cpp */
int jffs2_encode_dev(u8 *buf, dev_t rdev)
{
	u32 v = old_valid_dev(rdev) ? old_encode_dev(rdev) : new_encode_dev(rdev);
	int len = old_valid_dev(rdev) ? 2 : 4;
	memcpy(buf, &v, size_t(len));
	return len;
}
jffs2_i_info *jffs2_gc_fetch_inode(jffs2_fs_info *, int, int) { return ERR_PTR<jffs2_i_info>(-EIO); }
void jffs2_gc_release_inode(jffs2_fs_info *, jffs2_i_info *) {}
u8 *jffs2_gc_fetch_page(jffs2_fs_info *, jffs2_i_info *, unsigned long, unsigned long *) { return ERR_PTR<u8>(-EIO); }
void jffs2_gc_release_page(jffs2_fs_info *, u8 *, unsigned long *) {}

/* write.cpp, compr.cpp */
jffs2_full_dnode *jffs2_write_dnode(jffs2_fs_info *, jffs2_i_info *, jffs2_raw_inode *, const u8 *, u32, int)
{
	return ERR_PTR<jffs2_full_dnode>(-EIO);
}
jffs2_full_dirent *jffs2_write_dirent(jffs2_fs_info *, jffs2_i_info *, jffs2_raw_dirent *, const u8 *, u32, int)
{
	return ERR_PTR<jffs2_full_dirent>(-EIO);
}
u16 jffs2_compress(jffs2_fs_info *, jffs2_i_info *, u8 *data_in, u8 **cpage_out, u32 *datalen, u32 *cdatalen)
{
	*cpage_out = data_in;
	*datalen = *cdatalen = min(*datalen, *cdatalen);
	return JFFS2_COMPR_NONE;
}
void jffs2_free_comprbuf(u8 *, u8 *) {}

/* wbuf.cpp, flash_access.cpp, erase.cpp */
int jffs2_flash_read(jffs2_fs_info *c, u64 ofs, size_t len, size_t *retlen, u8 *buf)
{
	return mtd_read(c->mtd, ofs, len, retlen, buf);
}
int jffs2_flash_write(jffs2_fs_info *c, u64 ofs, size_t len, size_t *retlen, const u8 *buf)
{
	return mtd_write(c->mtd, ofs, len, retlen, buf);
}
int jffs2_flush_wbuf_pad(jffs2_fs_info *) { return 0; }
int jffs2_erase_pending_blocks(jffs2_fs_info *, int) { return 0; }
