/* Flash writes that bypass the write buffer, and the single-piece write. */
#include "nodelist.h"

int jffs2_flash_direct_writev(jffs2_fs_info *c, const kvec *vecs, unsigned long count, u64 to, size_t *retlen)
{
	/* The buffered path records its nodes in the summary itself. */
	if (!jffs2_is_writebuffered(c)) {
		int res = jffs2_sum_add_kvec(c, vecs, count, u32(to));
		if (res) {
			*retlen = 0;
			return res;
		}
	}
	return mtd_writev(c->mtd, vecs, count, to, retlen);
}

int jffs2_flash_direct_write(jffs2_fs_info *c, u64 ofs, size_t len, size_t *retlen, const u8 *buf)
{
	int ret = mtd_write(c->mtd, ofs, len, retlen, buf);
	kvec vec = { const_cast<u8 *>(buf), len };
	int res = jffs2_sum_add_kvec(c, &vec, 1, u32(ofs));
	return res ? res : ret;
}

int jffs2_flash_write(jffs2_fs_info *c, u64 ofs, size_t len, size_t *retlen, const u8 *buf)
{
	if (!jffs2_is_writebuffered(c))
		return jffs2_flash_direct_write(c, ofs, len, retlen, buf);
	kvec vec = { const_cast<u8 *>(buf), len };
	return jffs2_flash_writev(c, &vec, 1, ofs, retlen, 0);
}
