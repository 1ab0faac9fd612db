/*
 * File operations: pages are read through the fragment tree and written
 * as data nodes at write time, so there is no page write-back.
 */
#include <qarno/crc32.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/pagemap.h>
#include <qarno/page-flags.h>
#include <qarno/printk.h>
#include <qarno/splice.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <asm/cacheflush.h>

#include "nodelist.h"

namespace {

// Serves regular files: a write passes through jffs2_write_begin, which prepares the page, and
// jffs2_write_end, which puts the copied bytes on the flash at once. Reads come in through
// jffs2_readpage, and write_begin fills a page that is not up to date with the same
// jffs2_do_readpage_nolock. The inode's sem guards its fragment tree, metadata node and version
// counter. The page lock is taken before sem, and write_begin reserves flash space before either
// of them.
u32 now_sec() { return u32(get_seconds()); }

/*
 * The hole node from the old end of the file up to pageofs, then the
 * file's size is pageofs; the reservation is completed in every case.
 */
int write_hole_to(jffs2_fs_info *c, inode *i, jffs2_i_info *f, u32 pageofs)
{
	jffs2_raw_inode ri = {};
	ri.magic = JFFS2_MAGIC;
	ri.nodetype = JFFS2_NODETYPE_INODE;
	ri.totlen = JFFS2_INODE_SIZE;
	// The checksum covers the first 8 bytes, so magic, nodetype and totlen must be set before it.
	ri.hdr_crc = jffs2_crc(&ri, 8);
	ri.ino = u32(i->i_ino);
	ri.version = ++f->highest_version;
	ri.mode = i->i_mode;
	ri.uid = u16(i->i_uid);
	ri.gid = u16(i->i_gid);
	ri.file_size = max(u32(i->i_size), pageofs);
	ri.atime = ri.ctime = ri.mtime = now_sec();
	// With i_size 5000 and pageofs 12288 the node records offset 5000 and dsize 7288; csize 0
	// means that no payload follows.
	ri.offset = u32(i->i_size);
	ri.dsize = pageofs - u32(i->i_size);
	ri.csize = 0;
	ri.compr = JFFS2_COMPR_ZERO;
	// Leaves out the last 8 bytes, where the two checksums live, so the other fields must be final
	// here.
	ri.node_crc = jffs2_crc(&ri, JFFS2_INODE_SIZE - 8);
	ri.data_crc = 0;

	jffs2_full_dnode *fn = jffs2_write_dnode(c, f, &ri, nullptr, 0, JFFS2_ALLOC_NORMAL);
	if (IS_ERR(fn)) {
		if (!jffs2_reservation_lost(fn))
			jffs2_complete_reservation(c);
		return jffs2_write_error(fn);
	}
	jffs2_complete_reservation(c);
	int ret = jffs2_add_full_dnode_to_inode(c, f, fn);
	if (f->metadata) {
		jffs2_mark_node_obsolete(c, f->metadata->ref);
		jffs2_free_full_dnode(f->metadata);
		f->metadata = nullptr;
	}
	if (ret) {
		jffs2_mark_node_obsolete(c, fn->ref);
		jffs2_free_full_dnode(fn);
		return ret;
	}
	i->i_size = pageofs;
	return 0;
}

int jffs2_write_begin(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		      void **fsdata)
{
	(void)filp;
	(void)len;
	(void)fsdata;
	inode *i = mapping->host;
	jffs2_i_info *f = jffs2_inode_info(i);
	jffs2_fs_info *c = jffs2_sb_info(i->i_sb);
	pgoff_t index = pgoff_t(pos >> PAGE_SHIFT);
	u32 pageofs = u32(index << PAGE_SHIFT);
	// With 4096-byte pages and i_size 5000, a write at 12300 gives pageofs 12288 and needs a hole;
	// one at 6000 gives 4096 and does not, since its gap lies inside the page.
	bool hole = pageofs > i->i_size;
	int ret = 0;

	if (hole) {
		u32 alloc_len;
		// Reserved before the page lock and sem are taken, because making room can start a
		// collection, and that takes the sem of the inode whose node it moves.
		ret = jffs2_reserve_space(c, JFFS2_INODE_SIZE, &alloc_len, JFFS2_ALLOC_NORMAL, JFFS2_SUM_INODE_RESERVE);
		if (ret)
			return ret;
	}
	page *pg = grab_cache_page_write_begin(mapping, index, flags);
	if (!pg) {
		if (hole)
			jffs2_complete_reservation(c);
		return -ENOMEM;
	}
	*pagep = pg;

	mutex_lock(&f->sem);
	if (hole) {
		ret = write_hole_to(c, i, f, pageofs);
		if (ret)
			goto out_page;
	}
	// The copy may cover just a part of the page, and write_end may write bytes in front of it, so
	// the old contents must be there first.
	if (!PageUptodate(pg)) {
		ret = jffs2_do_readpage_nolock(i, pg);
		if (ret)
			goto out_page;
	}
	mutex_unlock(&f->sem);
	return 0;

out_page:
	unlock_page(pg);
	page_cache_release(pg);
	mutex_unlock(&f->sem);
	return ret;
}

int jffs2_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		    void *fsdata)
{
	(void)filp;
	(void)len;
	(void)fsdata;
	inode *i = mapping->host;
	jffs2_i_info *f = jffs2_inode_info(i);
	jffs2_fs_info *c = jffs2_sb_info(i->i_sb);
	// With 4096-byte pages, 10 bytes at pos 4101 give start 5, end 15 and aligned_start 4, so 11
	// bytes are written from offset 4.
	unsigned start = unsigned(pos & (PAGE_SIZE - 1));
	unsigned end = start + copied;
	unsigned aligned_start = start & ~3u;

	/* The copy reaches the page's end: the whole page becomes one node. */
	if (end == PAGE_SIZE)
		aligned_start = 0;

	jffs2_raw_inode *ri = jffs2_alloc_raw_inode();
	if (!ri) {
		unlock_page(pg);
		page_cache_release(pg);
		return -ENOMEM;
	}
	memset(ri, 0, sizeof(*ri));
	ri->ino = u32(i->i_ino);
	ri->mode = i->i_mode;
	ri->uid = u16(i->i_uid);
	ri->gid = u16(i->i_gid);
	ri->file_size = u32(i->i_size);
	ri->atime = ri->ctime = ri->mtime = now_sec();

	u32 writtenlen = 0;
	u8 *kaddr = static_cast<u8 *>(page_address(pg));
	int ret = jffs2_write_inode_range(c, f, ri, kaddr + aligned_start,
					  u32(pg->index << PAGE_SHIFT) + aligned_start, end - aligned_start,
					  &writtenlen);
	if (ret)
		set_page_bit(pg, PG_error);

	/* Bytes written before the copy's start belong to the copy's rounding. */
	writtenlen -= min(writtenlen, start - aligned_start);
	if (writtenlen) {
		// Of the 11 bytes in that example 10 count as the copy, so new_end is 4096 + 5 + 10 = 4111
		// and i_blocks becomes 9.
		loff_t new_end = (loff_t(pg->index) << PAGE_SHIFT) + start + writtenlen;
		if (i->i_size < new_end) {
			i->i_size = new_end;
			i->i_blocks = u64((new_end + 511) >> 9);
			i->i_ctime = i->i_mtime = { time_t(ri->ctime), 0 };
		}
	}
	jffs2_free_raw_inode(ri);

	if (start + writtenlen < end) {
		/* Some of the copy did not reach the flash: the page must be read again. */
		set_page_bit(pg, PG_error);
		clear_page_bit(pg, PG_uptodate);
	}
	unlock_page(pg);
	page_cache_release(pg);
	// A short write reports its length; the error code is returned when none of the copied bytes
	// reached the flash.
	return writtenlen > 0 ? int(writtenlen) : ret;
}

int jffs2_readpage_op(file *filp, page *pg) { return jffs2_readpage(filp, pg); }

} // namespace

int jffs2_do_readpage_nolock(inode *i, page *pg)
{
	// Neither lock is taken here: the page's lock and the inode's sem are left to the caller. The
	// two page bits are set as opposites, so a failed read is not mistaken for contents.
	jffs2_i_info *f = jffs2_inode_info(i);
	jffs2_fs_info *c = jffs2_sb_info(i->i_sb);
	u8 *buf = static_cast<u8 *>(page_address(pg));
	int ret = jffs2_read_inode_range(c, f, buf, u32(pg->index << PAGE_SHIFT), PAGE_SIZE);
	if (ret) {
		clear_page_bit(pg, PG_uptodate);
		set_page_bit(pg, PG_error);
	} else {
		set_page_bit(pg, PG_uptodate);
		clear_page_bit(pg, PG_error);
	}
	// The page was filled through its kernel address, which user mappings may see through other
	// cache lines on some processors.
	flush_dcache_page(pg);
	return ret;
}

int jffs2_do_readpage_unlock(void *data, page *pg)
{
	// The page is unlocked on failure too; callers learn of the error from the result and the page
	// bits.
	int ret = jffs2_do_readpage_nolock(static_cast<inode *>(data), pg);
	unlock_page(pg);
	return ret;
}

int jffs2_readpage(file *filp, page *pg)
{
	(void)filp;
	inode *i = pg->mapping->host;
	jffs2_i_info *f = jffs2_inode_info(i);
	// The page arrives locked, so sem comes second, the same order as in jffs2_write_begin.
	mutex_lock(&f->sem);
	int ret = jffs2_do_readpage_unlock(i, pg);
	mutex_unlock(&f->sem);
	return ret;
}

/* Writes the file's dirty pages, then what of the inode the write buffer still holds: 0 or the first error. */
int jffs2_fsync(file *filp, loff_t start, loff_t end, int datasync)
{
	(void)datasync;
	inode *i = filp->f_mapping->host;
	jffs2_fs_info *c = jffs2_sb_info(i->i_sb);
	// Goes first, since nodes written by this step may themselves end up in the write buffer
	// flushed below.
	int ret = filemap_write_and_wait_range(i->i_mapping, start, end);
	if (ret)
		return ret;
	mutex_lock(&i->i_mutex);
	ret = jffs2_flush_wbuf_gc(c, u32(i->i_ino));
	mutex_unlock(&i->i_mutex);
	return ret;
}

// Shared writable mappings are refused by the read-only mmap helper, which fits address operations
// that have no writepage.
const file_operations jffs2_file_operations = {
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = generic_file_aio_write,
	.unlocked_ioctl = jffs2_ioctl,
	.mmap = generic_file_readonly_mmap,
	.open = generic_file_open,
	.fsync = jffs2_fsync,
	.splice_read = generic_file_splice_read,
};

const inode_operations jffs2_file_inode_operations = {
	.setattr = jffs2_setattr,
};

const address_space_operations jffs2_file_address_operations = {
	.readpage = jffs2_readpage_op,
	.write_begin = jffs2_write_begin,
	.write_end = jffs2_write_end,
};
