/*
 * The write buffer of flash programmed in whole pages: nodes gather in one
 * page, which goes out when full, or padded when the filesystem needs it
 * on the medium. Reads see the buffered bytes as if they were on the flash.
 * Also the NAND out-of-band clean marker and bad-block marking, and the
 * set-up of each kind of flash.
 *
 * Locks: alloc_sem, then wbuf_sem. Writers and flushes hold wbuf_sem
 * exclusively, readers shared; every flush also needs alloc_sem.
 */
#include "nodelist.h"

#include <qarno/backing-dev.h>
#include <qarno/bug.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>

constexpr u32 WBUF_UNPOSITIONED = 0xffffffff;

static u32 page_start(const jffs2_fs_info *c, u64 x) { return u32(x - x % c->wbuf_pagesize); }
static u32 page_offset(const jffs2_fs_info *c, u64 x) { return u32(x % c->wbuf_pagesize); }
static u32 block_start(const jffs2_fs_info *c, u64 x) { return u32(x - x % c->sector_size); }

/* ---- The inodes with data in the buffer ---- */

static void clear_wbuf_inodes(jffs2_fs_info *c)
{
	jffs2_wbuf_ino *this_ = c->wbuf_inodes;
	if (this_ != &inodirty_nomem)
		while (this_) {
			jffs2_wbuf_ino *next = this_->next;
			kfree(this_);
			this_ = next;
		}
	c->wbuf_inodes = nullptr;
}

/* Whether the buffer holds data of ino (0: of any inode). */
static bool wbuf_holds(jffs2_fs_info *c, u32 ino)
{
	jffs2_wbuf_ino *this_ = c->wbuf_inodes;
	if (this_ == &inodirty_nomem)
		return true;
	if (!ino)
		return this_ != nullptr;
	for (; this_; this_ = this_->next)
		if (this_->ino == ino)
			return true;
	return false;
}

static void note_wbuf_inode(jffs2_fs_info *c, u32 ino)
{
	if (wbuf_holds(c, ino))
		return;
	jffs2_wbuf_ino *new_ = static_cast<jffs2_wbuf_ino *>(kmalloc(sizeof(*new_), GFP_KERNEL));
	if (!new_) {
		/* Without the list every inode counts as having data here. */
		clear_wbuf_inodes(c);
		c->wbuf_inodes = &inodirty_nomem;
		return;
	}
	new_->ino = ino;
	new_->next = c->wbuf_inodes;
	c->wbuf_inodes = new_;
}

/* ---- Writing the page out ---- */

/* Files the blocks that waited for this flush to be erased. */
static void refile_erasable_after_flush(jffs2_fs_info *c)
{
	static unsigned counter;

	while (!list_empty(&c->erasable_after_flush_list)) {
		jffs2_erase_block *jeb = list_first_entry(&c->erasable_after_flush_list, jffs2_erase_block, list);
		list_del(&jeb->list);
		if (((jiffies + counter++) & 127) == 0) {
			list_add_tail(&jeb->list, &c->erasable_list);
		} else {
			list_add_tail(&jeb->list, &c->erase_pending_list);
			c->nr_erasing_blocks++;
			jffs2_garbage_collect_trigger(c);
		}
	}
}

/* Fills the page's tail with zeros, behind a padding node when one fits. */
static void pad_page(jffs2_fs_info *c)
{
	c->wbuf_used = jffs2_pad(c->wbuf_used);
	memset(c->wbuf + c->wbuf_used, 0, c->wbuf_pagesize - c->wbuf_used);
	if (c->wbuf_used + JFFS2_HEADER_SIZE < c->wbuf_pagesize) {
		jffs2_node_header h = jffs2_make_header(JFFS2_NODETYPE_PADDING, c->wbuf_pagesize - c->wbuf_used);
		memcpy(c->wbuf + c->wbuf_used, &h, sizeof(h));
	}
}

/* The padded tail is wasted space of the block. */
static void account_padding(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	u32 waste = c->wbuf_pagesize - c->wbuf_used;

	if (waste > jeb->free_size) {
		pr_crit("jffs2: jffs2_flush_wbuf(): Accounting error. wbuf at 0x%08x has 0x%03x bytes, 0x%03x left.\n",
			c->wbuf_offset, c->wbuf_used, waste);
		pr_crit("jffs2: jffs2_flush_wbuf(): But free_size for block at 0x%08x is only 0x%08x\n", jeb->offset,
			jeb->free_size);
		BUG();
	}
	jffs2_link_node_ref(c, jeb, (c->wbuf_offset + c->wbuf_used) | JFFS2_REF_OBSOLETE, waste, nullptr);
	c->dirty_size -= waste;
	jeb->dirty_size -= waste;
	c->wasted_size += waste;
	jeb->wasted_size += waste;
}

int __jffs2_flush_wbuf(jffs2_fs_info *c, int pad)
{
	if (!jffs2_is_writebuffered(c))
		return 0;
	if (!mutex_is_locked(&c->alloc_sem)) {
		pr_crit("jffs2: jffs2_flush_wbuf() called with alloc_sem not locked!\n");
		BUG();
	}
	if (!c->wbuf_used)
		return 0;

	jffs2_erase_block *jeb = jffs2_block_of(c, c->wbuf_offset);
	if (jffs2_prealloc_raw_node_refs(c, jeb, (c->nextblock ? c->nextblock->reserved_refs : 0) + 1))
		return -ENOMEM;
	if (pad)
		pad_page(c);

	size_t retlen;
	int ret = mtd_write(c->mtd, c->wbuf_offset, c->wbuf_pagesize, &retlen, c->wbuf);
	if (ret) {
		pr_warn("jffs2: jffs2_flush_wbuf(): Write failed with %d\n", ret);
	} else if (retlen != c->wbuf_pagesize) {
		pr_warn("jffs2: jffs2_flush_wbuf(): Write was short: %zd instead of %d\n", retlen, c->wbuf_pagesize);
		ret = -EIO;
	}
	if (ret) {
		c->wbuf_write_failures++;
		jffs2_wbuf_recover(c);
		return ret;
	}

	if (pad && c->wbuf_used < c->wbuf_pagesize)
		account_padding(c, jeb);
	refile_erasable_after_flush(c);
	clear_wbuf_inodes(c);
	memset(c->wbuf, 0xff, c->wbuf_pagesize);
	c->wbuf_offset += c->wbuf_pagesize;
	c->wbuf_used = 0;
	return 0;
}

/* A padded write-out, tried twice: the recovery may leave data in the buffer. Holds wbuf_sem. */
static int flush_padded_twice(jffs2_fs_info *c)
{
	int ret = __jffs2_flush_wbuf(c, 1);
	if (ret)
		ret = __jffs2_flush_wbuf(c, 1);
	return ret;
}

/*
 * A flush during which a page write failed fails, even when a retry or the
 * collector's later writes went through: the recovery may have lost nodes
 * of the failed page, and the callers (fsync, sync) must not report them
 * durable.
 */
static int flush_result(const jffs2_fs_info *c, u32 failures_before, int ret)
{
	return !ret && c->wbuf_write_failures != failures_before ? -EIO : ret;
}

int jffs2_flush_wbuf_pad(jffs2_fs_info *c)
{
	if (!c->wbuf)
		return 0;
	down_write(&c->wbuf_sem);
	u32 failures = c->wbuf_write_failures;
	int ret = flush_result(c, failures, flush_padded_twice(c));
	up_write(&c->wbuf_sem);
	return ret;
}

int jffs2_flush_wbuf_gc(jffs2_fs_info *c, u32 ino)
{
	int ret = 0;

	if (!c->wbuf)
		return 0;
	mutex_lock(&c->alloc_sem);
	if (!wbuf_holds(c, ino)) {
		mutex_unlock(&c->alloc_sem);
		return 0;
	}

	u32 old_offset = c->wbuf_offset, old_used = c->wbuf_used, failures = c->wbuf_write_failures;
	if (c->unchecked_size) {
		/* A collection pass would only check inodes now: pad instead. */
		down_write(&c->wbuf_sem);
		ret = flush_padded_twice(c);
		up_write(&c->wbuf_sem);
	} else {
		/* The collector's writes push the page out with useful data instead of padding. */
		while (old_used && old_offset == c->wbuf_offset) {
			mutex_unlock(&c->alloc_sem);
			ret = jffs2_garbage_collect_pass(c);
			mutex_lock(&c->alloc_sem);
			if (ret) {
				down_write(&c->wbuf_sem);
				ret = flush_padded_twice(c);
				up_write(&c->wbuf_sem);
				break;
			}
		}
	}
	mutex_unlock(&c->alloc_sem);
	return flush_result(c, failures, ret);
}

/* ---- The delayed flush ---- */

static bool read_only(const jffs2_fs_info *c) { return c->sb && (c->sb->s_flags & MS_RDONLY); }

void jffs2_dirty_trigger(jffs2_fs_info *c)
{
	if (read_only(c) || c->wbuf_flush_queued)
		return;
	queue_delayed_work(system_long_wq, &c->wbuf_flush_work, msecs_to_jiffies(dirty_writeback_interval * 10));
	c->wbuf_flush_queued = 1;
}

void delayed_wbuf_sync(work_item *work)
{
	jffs2_fs_info *c = container_of(to_delayed_work(work), jffs2_fs_info, wbuf_flush_work);

	c->wbuf_flush_queued = 0;
	if (!read_only(c))
		jffs2_flush_wbuf_gc(c, 0);
}

/* ---- Buffered writes and reads ---- */

/* Copies what fits into the page; nothing when a whole page can go out directly. */
static u32 fill_wbuf(jffs2_fs_info *c, const u8 *buf, u32 len)
{
	if (len && !c->wbuf_used && len >= c->wbuf_pagesize)
		return 0;
	if (len > c->wbuf_pagesize - c->wbuf_used)
		len = c->wbuf_pagesize - c->wbuf_used;
	memcpy(c->wbuf + c->wbuf_used, buf, len);
	c->wbuf_used += len;
	return len;
}

static int fill_and_flush(jffs2_fs_info *c, const u8 *buf, u32 len, u32 *done)
{
	*done = fill_wbuf(c, buf, len);
	return c->wbuf_used == c->wbuf_pagesize ? __jffs2_flush_wbuf(c, 0) : 0;
}

/* Puts the buffer at the page of to, with nothing of it filled before to. */
static void position_wbuf(jffs2_fs_info *c, u64 to)
{
	c->wbuf_offset = page_start(c, to);
	c->wbuf_used = page_offset(c, to);
}

/* Steps 1-4 of a buffered write: the buffer positioned at to, an earlier page out. */
static int prepare_wbuf(jffs2_fs_info *c, u64 to)
{
	if (c->wbuf_offset == WBUF_UNPOSITIONED) {
		position_wbuf(c, to);
		memset(c->wbuf, 0xff, c->wbuf_pagesize);
	}
	if (block_start(c, to) != block_start(c, c->wbuf_offset)) {
		if (c->wbuf_used) {
			int ret = __jffs2_flush_wbuf(c, 1);
			if (ret)
				return ret;
		}
		position_wbuf(c, to);
	}
	if (to != jffs2_pad(c->wbuf_offset + c->wbuf_used) || (to >> 32)) {
		pr_crit("jffs2: %s(): Non-contiguous write to %08lx\n", "jffs2_flash_writev", (unsigned long)to);
		if (c->wbuf_used)
			pr_crit("jffs2: wbuf was previously %08x-%08x\n", c->wbuf_offset, c->wbuf_offset + c->wbuf_used);
		BUG();
	}
	if (c->wbuf_used != page_offset(c, to)) {
		c->wbuf_used = page_offset(c, to);
		if (!c->wbuf_used) {
			/* The previous node ended the page: it is complete as it is. */
			c->wbuf_used = c->wbuf_pagesize;
			return __jffs2_flush_wbuf(c, 0);
		}
	}
	return 0;
}

int jffs2_flash_writev(jffs2_fs_info *c, const kvec *vecs, unsigned long count, u64 to, size_t *retlen, u32 ino)
{
	if (!jffs2_is_writebuffered(c))
		return jffs2_flash_direct_writev(c, vecs, count, to, retlen);

	down_write(&c->wbuf_sem);
	u64 pos = to;
	size_t donelen = 0;
	int ret = prepare_wbuf(c, to);
	if (ret)
		goto outerr;

	for (unsigned long i = 0; i < count; i++) {
		const u8 *d = static_cast<const u8 *>(vecs[i].iov_base);
		u32 v = u32(vecs[i].iov_len), done;

		ret = fill_and_flush(c, d, v, &done);
		if (ret)
			goto outerr;
		v -= done, d += done, pos += done, donelen += done;

		if (v >= c->wbuf_pagesize) {
			size_t want = page_start(c, v), wrote;
			ret = mtd_write(c->mtd, pos, want, &wrote, d);
			if (ret < 0 || wrote != want) {
				jffs2_block_refile(c, jffs2_block_of(c, u32(pos)), 1);
				goto outerr;
			}
			v -= u32(wrote), d += wrote, pos += wrote, donelen += wrote;
			c->wbuf_offset = u32(pos);
		}

		ret = fill_and_flush(c, d, v, &done);
		if (ret)
			goto outerr;
		pos += done, donelen += done;
	}
	*retlen = donelen;

	ret = jffs2_sum_add_kvec(c, vecs, count, u32(to));
	if (!ret && c->wbuf_used && ino) {
		jffs2_dirty_trigger(c);
		note_wbuf_inode(c, ino);
	}
	up_write(&c->wbuf_sem);
	return ret;

outerr:
	*retlen = 0;
	up_write(&c->wbuf_sem);
	return ret;
}

int jffs2_flash_read(jffs2_fs_info *c, u64 ofs, size_t len, size_t *retlen, u8 *buf)
{
	if (!jffs2_is_writebuffered(c))
		return mtd_read(c->mtd, ofs, len, retlen, buf);

	down_read(&c->wbuf_sem);
	int ret = mtd_read(c->mtd, ofs, len, retlen, buf);
	if ((ret == -EBADMSG || ret == -EUCLEAN) && *retlen == len) {
		/* The callers' CRCs decide. */
		if (ret == -EBADMSG)
			pr_warn("jffs2: mtd->read(0x%zx bytes from 0x%llx) returned ECC error\n", len, ofs);
		ret = 0;
	}
	if (c->wbuf_pagesize && c->wbuf_used && block_start(c, ofs) == block_start(c, c->wbuf_offset)) {
		if (ofs >= c->wbuf_offset) {
			u32 from = u32(ofs - c->wbuf_offset);
			if (from <= c->wbuf_used)
				memcpy(buf, c->wbuf + from, min_t<size_t>(c->wbuf_used - from, len));
		} else {
			u32 into = u32(c->wbuf_offset - ofs);
			if (into <= len)
				memcpy(buf + into, c->wbuf, min_t<size_t>(len - into, c->wbuf_used));
		}
	}
	up_read(&c->wbuf_sem);
	return ret;
}

/* ---- NAND out-of-band clean marker and bad blocks ---- */

static const u8 oob_cleanmarker[8] = { 0x85, 0x19, 0x03, 0x20, 0x08, 0x00, 0x00, 0x00 };

static u32 oob_marker_len(const jffs2_fs_info *c) { return min_t<u32>(u32(c->oob_usable), 8); }

/* Reads len OOB bytes of the block's first pages into oob_buffer: 0 or the error, reported. */
static int read_block_oob(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 len)
{
	mtd_oob_request ops = {};
	ops.mode = MTD_OOB_MODE_AUTO;
	ops.ooblen = len;
	ops.oobbuf = c->oob_buffer;
	int ret = mtd_read_oob(c->mtd, jeb->offset, &ops);
	if ((ret && ret != -EUCLEAN) || ops.oobretlen != ops.ooblen) {
		pr_err("jffs2: cannot read OOB for EB at %08x, requested %zd bytes, read %zd bytes, error %d\n",
		       jeb->offset, size_t(ops.ooblen), size_t(ops.oobretlen), ret);
		return !ret || ret == -EUCLEAN ? -EIO : ret;
	}
	return 0;
}

int jffs2_check_oob_empty(jffs2_fs_info *c, jffs2_erase_block *jeb, int mode)
{
	u32 len = 4 * u32(c->oob_usable), skip = mode ? oob_marker_len(c) : 0;
	int ret = read_block_oob(c, jeb, len);
	if (ret)
		return ret;
	for (u32 i = skip; i < len; i++)
		if (c->oob_buffer[i] != 0xff)
			return 1;
	return 0;
}

int jffs2_check_nand_cleanmarker(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	u32 len = oob_marker_len(c);
	int ret = read_block_oob(c, jeb, len);
	if (ret)
		return ret;
	return memcmp(c->oob_buffer, oob_cleanmarker, len) ? 1 : 0;
}

int jffs2_write_nand_cleanmarker(jffs2_fs_info *c, jffs2_erase_block *jeb)
{
	mtd_oob_request ops = {};
	ops.mode = MTD_OOB_MODE_AUTO;
	ops.ooblen = oob_marker_len(c);
	ops.oobbuf = const_cast<u8 *>(oob_cleanmarker);
	int ret = mtd_write_oob(c->mtd, jeb->offset, &ops);
	if (ret || ops.oobretlen != ops.ooblen) {
		pr_err("jffs2: cannot write OOB for EB at %08x, requested %zd bytes, read %zd bytes, error %d\n",
		       jeb->offset, size_t(ops.ooblen), size_t(ops.oobretlen), ret);
		return ret ? ret : -EIO;
	}
	return 0;
}

int jffs2_write_nand_badblock(jffs2_fs_info *c, jffs2_erase_block *jeb, u32 bad_offset)
{
	/* One failure may be passing: the block gets another try. */
	if (++jeb->bad_count < 2)
		return 0;
	pr_warn("jffs2: marking eraseblock at %08x as bad\n", bad_offset);
	int ret = mtd_block_markbad(c->mtd, bad_offset);
	return ret ? ret : 1;
}

/* ---- Set-up and clean-up by kind of flash ---- */

/* A write buffer of pagesize bytes, unpositioned. */
static int alloc_wbuf(jffs2_fs_info *c, u32 pagesize)
{
	init_rwsem(&c->wbuf_sem);
	INIT_DELAYED_WORK(&c->wbuf_flush_work, delayed_wbuf_sync);
	c->wbuf_pagesize = pagesize;
	c->wbuf_offset = WBUF_UNPOSITIONED;
	c->wbuf_used = 0;
	c->wbuf = static_cast<u8 *>(kmalloc(pagesize, GFP_KERNEL));
	return c->wbuf ? 0 : -ENOMEM;
}

static void free_wbuf(jffs2_fs_info *c)
{
	kfree(c->wbuf);
	c->wbuf = nullptr;
}

static void report_wbuf(jffs2_fs_info *c)
{
	pr_info("jffs2: write-buffering enabled buffer (%d) erasesize (%d)\n", c->wbuf_pagesize, c->sector_size);
}

int jffs2_nand_flash_setup(jffs2_fs_info *c)
{
	if (!c->mtd->oobsize)
		return 0;
	c->cleanmarker_size = 0;
	if (!c->mtd->ecc_layout || !c->mtd->ecc_layout->oobavail) {
		pr_err("jffs2: inconsistent device description\n");
		return -EINVAL;
	}
	c->oob_usable = int(c->mtd->ecc_layout->oobavail);
	if (alloc_wbuf(c, c->mtd->writesize))
		return -ENOMEM;
	c->oob_buffer = static_cast<u8 *>(kmalloc(4 * c->oob_usable, GFP_KERNEL));
	if (!c->oob_buffer) {
		free_wbuf(c);
		return -ENOMEM;
	}
	return 0;
}

void jffs2_nand_flash_cleanup(jffs2_fs_info *c)
{
	free_wbuf(c);
	kfree(c->oob_buffer);
	c->oob_buffer = nullptr;
}

int jffs2_dataflash_setup(jffs2_fs_info *c)
{
	c->cleanmarker_size = 0;
	if (alloc_wbuf(c, c->mtd->erasesize))
		return -ENOMEM;
	/* Several device blocks to one erase block, so a block holds more than a page. */
	c->sector_size = 8 * c->mtd->erasesize;
	while (c->sector_size < 8192)
		c->sector_size *= 2;
	c->flash_size = u32(c->mtd->size);
	if (c->flash_size % c->sector_size) {
		c->flash_size -= c->flash_size % c->sector_size;
		pr_warn("jffs2: flash size adjusted to %dKiB\n", c->flash_size / 1024);
	}
	report_wbuf(c);
	return 0;
}

void jffs2_dataflash_cleanup(jffs2_fs_info *c) { free_wbuf(c); }

int jffs2_nor_wbuf_flash_setup(jffs2_fs_info *c)
{
	c->cleanmarker_size = max_t<u32>(16, c->mtd->writesize);
	return alloc_wbuf(c, c->mtd->writesize);
}

void jffs2_nor_wbuf_flash_cleanup(jffs2_fs_info *c) { free_wbuf(c); }

int jffs2_ubivol_setup(jffs2_fs_info *c)
{
	c->cleanmarker_size = 0;
	if (c->mtd->writesize == 1)
		return 0;
	if (alloc_wbuf(c, c->mtd->writesize))
		return -ENOMEM;
	report_wbuf(c);
	return 0;
}

void jffs2_ubivol_cleanup(jffs2_fs_info *c) { free_wbuf(c); }
