/*
 * Regular files through the page cache. One page is one 4096-byte block
 * and one data node at most. A dirty page carries its space budget from
 * the moment it is dirtied until it is written or dropped: the private
 * mark says it holds one, the checked mark that the block had no node on
 * the flash (a new-page budget, else a dirtied-page one). An inode marked
 * dirty likewise holds a dirty-inode budget until it is written.
 */
#include <qarno/attr.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/slab.h>
#include <qarno/splice.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/writeback.h>
#include <asm/atomic.h>
#include <asm/cacheflush.h>

#include "ubifs.h"

namespace {

bool page_private(const page *pg) { return test_page_bit(pg, PG_private); }
bool page_checked(const page *pg) { return test_page_bit(pg, PG_owner_priv_1); }
void set_checked(page *pg) { set_page_bit(pg, PG_owner_priv_1); }
// Both marks go together: do_readpage asserts that a page it fills has neither, and a leftover
// checked mark would misstate the kind of the next budget.
void clear_marks(page *pg)
{
	clear_page_bit(pg, PG_private);
	clear_page_bit(pg, PG_owner_priv_1);
}

// Relaxed order is enough, since the atomic addition only has to keep the count exact and does not
// publish other data.
void dirty_pg_add(ubifs_fs_info *c, long n) { __atomic_add_fetch(&c->dirty_pg_cnt, n, __ATOMIC_RELAXED); }

/* Gives back what a dirty page held: a new-page budget if it was a hole, else its share of dirtied data. */
void release_page_budget(ubifs_fs_info *c, page *pg)
{
	ubifs_budget_req req = {};
	// The kind of budget is read from the checked mark, so callers must clear the marks only
	// afterwards. recalculate has the release work out the amounts from the counts, as this
	// request never went through ubifs_budget_space.
	if (page_checked(pg)) {
		req.new_page = 1;
		req.recalculate = 1;
	} else {
		req.dd_growth = c->page_budget;
	}
	ubifs_release_budget(c, &req);
}

ubifs_fs_info *fs_of(const inode *i) { return static_cast<ubifs_fs_info *>(i->i_sb->s_fs_info); }

int write_inode_now_op(inode *i) { return i->i_sb->s_op->write_inode(i, nullptr); }

} // namespace

// With a granularity of a second or coarser the plain second counter is enough, and the
// nanoseconds are zero.
timespec ubifs_current_time(inode *i)
{
	if (i->i_sb->s_time_gran < 1000000000u)
		return current_fs_time(i->i_sb);
	return { time_t(get_seconds()), 0 };
}

bool ubifs_inode_is_sync(const inode *i)
{
	return (i->i_sb->s_flags & MS_SYNCHRONOUS) || (i->i_flags & S_SYNC);
}

// Data kept in the inode is written with it, so its length is added, rounded up to 8: a symlink
// target of 10 bytes adds 16. The caller keeps req and must either release it or pass it to
// ubifs_dirty_and_unlock.
int ubifs_budget_inode(ubifs_fs_info *c, const ubifs_inode *ui, ubifs_budget_req *req)
{
	req->dirtied_ino = 1;
	req->dirtied_ino_d = unsigned(ubifs_align(ui->data_len, 8));
	return ubifs_budget_space(c, req);
}

// Expects ui_mutex held and releases it. The dirty state has to be read before __mark_inode_dirty,
// after which the inode counts as dirty either way. If it was clean, the budget in req stays with
// it until it is written.
void ubifs_dirty_and_unlock(ubifs_fs_info *c, inode *i, int flags, ubifs_budget_req *req)
{
	ubifs_inode *ui = ubifs_inode_of(i);
	int release = ui->dirty;
	__mark_inode_dirty(i, flags);
	mutex_unlock(&ui->ui_mutex);
	/* An inode already dirty holds a budget of its own. */
	if (release)
		ubifs_release_budget(c, req);
}

namespace {

/* The block a data node holds, decompressed into addr and zero-filled to its end: its data size, or -EINVAL. */
int decode_data_node(const inode *i, const ubifs_data_node *dn, void *addr)
{
	ubifs_assert(dn->ch.sqnum.get() > ubifs_inode_of(i)->creat_sqnum);
	int len = int(dn->size.get());
	if (len <= 0 || len > UBIFS_BLOCK_SIZE)
		return -EINVAL;
	int dlen = int(dn->ch.len.get()) - UBIFS_DATA_NODE_SZ;
	int out_len = UBIFS_BLOCK_SIZE;
	// The recorded size must lie between 1 and the block size, and decompression must yield
	// exactly that many bytes. A node of size 1000 fills bytes 0 to 999 of the block, and 1000 to
	// 4095 become zero.
	if (ubifs_decompress(dn->data, dlen, addr, &out_len, dn->compr_type.get()) || out_len != len)
		return -EINVAL;
	if (len < UBIFS_BLOCK_SIZE)
		memset(static_cast<u8 *>(addr) + len, 0, size_t(UBIFS_BLOCK_SIZE - len));
	return len;
}

// dn is the caller's buffer for the node and keeps it afterwards, so do_readpage can still look at
// its size. -ENOENT stands for a hole: addr is already zeroed, and the caller decides whether that
// is an error.
int read_block(inode *i, void *addr, u32 block, ubifs_data_node *dn)
{
	ubifs_fs_info *c = fs_of(i);
	ubifs_assert(block <= UBIFS_S_KEY_BLOCK_MASK);
	ubifs_key key = data_key_init(u32(i->i_ino), block);
	int err = ubifs_tnc_lookup(c, &key, dn);
	if (err) {
		if (err == -ENOENT)
			memset(addr, 0, UBIFS_BLOCK_SIZE);
		return err;
	}
	if (decode_data_node(i, dn, addr) > 0)
		return 0;
	ubifs_err("bad data node (block %u, inode %lu)", block, i->i_ino);
	ubifs_dump_node(c, dn);
	return -EINVAL;
}

} // namespace

// Fills a locked page that carries neither mark. The page stays locked on success and on failure,
// so unlocking is up to the caller. A block without a node leaves the page checked, which later
// selects the new-page budget.
int do_readpage(page *pg)
{
	inode *i = pg->mapping->host;
	loff_t i_size = i_size_read(i);
	// The first block past the end of the file: a size of 0 gives 0, 4096 gives 1 and 4097 gives
	// 2. From that block on the page is zeros, without a look at the index.
	u32 beyond = u32((i_size + UBIFS_BLOCK_SIZE - 1) >> UBIFS_BLOCK_SHIFT);
	u32 block = u32(pg->index);
	void *addr = page_address(pg);
	int err = 0;

	ubifs_assert(!page_checked(pg));
	ubifs_assert(!page_private(pg));

	if (block >= beyond) {
		memset(addr, 0, PAGE_SIZE);
		set_checked(pg);
		goto out;
	}
	{
		auto *dn = static_cast<ubifs_data_node *>(kmalloc(UBIFS_MAX_DATA_NODE_SZ, GFP_NOFS));
		if (!dn) {
			err = -ENOMEM;
			goto error;
		}
		err = read_block(i, addr, block, dn);
		if (err == -ENOENT) {
			set_checked(pg);
			err = 0;
		} else if (!err && block + 1 == beyond) {
			/* A data node may hold stale bytes past the size. */
			int ilen = int(i_size & (UBIFS_BLOCK_SIZE - 1));
			// With a file size of 5000 the last block has 5000 - 4096 = 904 valid bytes. If its
			// node holds 1500, bytes 904 to 1499 are cleared here, and decode_data_node has zeroed
			// the rest. An ilen of 0 means that the file ends on a block boundary and the whole
			// block is valid.
			int dlen = int(dn->size.get());
			if (ilen && ilen < dlen)
				memset(static_cast<u8 *>(addr) + ilen, 0, size_t(dlen - ilen));
		}
		kfree(dn);
		if (err)
			goto error;
	}
out:
	set_page_bit(pg, PG_uptodate);
	clear_page_bit(pg, PG_error);
	flush_dcache_page(pg);
	return 0;
error:
	ubifs_err("cannot read page %lu of inode %lu, error %d", pg->index, i->i_ino, err);
	clear_page_bit(pg, PG_uptodate);
	set_page_bit(pg, PG_error);
	flush_dcache_page(pg);
	return err;
}

namespace {

/* Fills pg from the bulk buffer, starting at branch *n; 0 or -EINVAL. */
int populate_page(page *pg, bulk_read_info *bu, int *n)
{
	inode *i = pg->mapping->host;
	loff_t i_size = i_size_read(i);
	u32 page_block = u32(pg->index);
	u8 *addr = static_cast<u8 *>(page_address(pg));
	// nn walks the branches in ascending block order and goes back through n, so the next page
	// continues where this one stopped. With nodes for blocks 7, 8 and 10, page 9 meets block 10,
	// becomes a hole and leaves nn alone, and page 10 then uses that same branch.
	int nn = *n, read = 0;

	if (!i_size || pg->index > pgoff_t((i_size - 1) >> PAGE_SHIFT)) {
		memset(addr, 0, PAGE_SIZE);
		set_checked(pg);
		goto out;
	}
	{
		int offs = bu->zbranch[0].offs;
		for (;;) {
			if (nn >= bu->cnt) {
				set_checked(pg);
				memset(addr, 0, PAGE_SIZE);
				break;
			}
			u32 block = key_block(bu->zbranch[nn].key);
			if (block < page_block) {
				nn++;
				continue;
			}
			if (block != page_block) {
				set_checked(pg);
				memset(addr, 0, PAGE_SIZE);
				break;
			}
			// The buffer is one contiguous piece of flash that starts at the first branch, so a
			// node lies at its own offset less that of the first.
			auto *dn = reinterpret_cast<ubifs_data_node *>(static_cast<u8 *>(bu->buf) + bu->zbranch[nn].offs - offs);
			read = decode_data_node(i, dn, addr);
			if (read < 0)
				goto out_err;
			nn++;
			break;
		}
		// The last page of the file is trimmed as in do_readpage. For a hole read is 0 and there
		// is nothing to cut.
		if (pg->index == pgoff_t((i_size - 1) >> PAGE_SHIFT)) {
			int ilen = int(i_size & (PAGE_SIZE - 1));
			if (ilen && ilen < read)
				memset(addr + ilen, 0, size_t(read - ilen));
		}
	}
out:
	set_page_bit(pg, PG_uptodate);
	clear_page_bit(pg, PG_error);
	flush_dcache_page(pg);
	*n = nn;
	return 0;
out_err:
	clear_page_bit(pg, PG_uptodate);
	set_page_bit(pg, PG_error);
	flush_dcache_page(pg);
	ubifs_err("bad data node (block %u, inode %lu)", page_block, i->i_ino);
	return -EINVAL;
}

/* 1 if page1 was filled (and unlocked) from one read of consecutive data nodes, else 0. */
int ubifs_do_bulk_read(ubifs_fs_info *c, bulk_read_info *bu, page *page1)
{
	pgoff_t offset = page1->index, end_index;
	address_space *mapping = page1->mapping;
	inode *i = mapping->host;
	ubifs_inode *ui = ubifs_inode_of(i);
	int err, page_idx, page_cnt, ret = 0, n = 0;
	bool allocated = false;
	loff_t isize;

	err = ubifs_tnc_get_bu_keys(c, bu);
	if (err)
		goto out_warn;
	// With no more keys ahead there is nothing left to gain from bulk reading. This read still
	// goes on, but the count of sequential pages starts over.
	if (bu->eof) {
		ui->read_in_a_row = 1;
		ui->bulk_read = 0;
	}
	page_cnt = bu->blk_cnt;
	if (!page_cnt)
		goto out_bu_off;
	// blk_cnt counts the blocks covered and cnt the nodes found. If cnt is 0 the flash is not
	// read, and populate_page turns the pages into holes.
	if (bu->cnt) {
		if (!bu->buf) {
			// From the start of the first node to the end of the last: offsets 8192 and 16384 with
			// a last length of 2000 give 10192.
			int len = bu->zbranch[bu->cnt - 1].offs + bu->zbranch[bu->cnt - 1].len - bu->zbranch[0].offs;
			/* The span bounds the one read into the buffer: refuse one no LEB can hold. */
			if (len <= 0 || len > c->leb_size) {
				ubifs_assert(len > 0 && len <= c->leb_size);
				goto out_bu_off;
			}
			bu->buf = kmalloc(size_t(len), GFP_NOFS | __GFP_NOWARN);
			if (!bu->buf)
				goto out_bu_off;
			bu->buf_len = len;
			allocated = true;
		}
		err = ubifs_tnc_bulk_read(c, bu);
		if (err)
			goto out_warn;
	}
	err = populate_page(page1, bu, &n);
	if (err)
		goto out_warn;
	// page1 is done and unlocked, so the result is 1 even if a later page fails, and the caller
	// must not unlock it again.
	unlock_page(page1);
	ret = 1;

	isize = i_size_read(i);
	if (isize == 0)
		goto out_free;
	end_index = pgoff_t((isize - 1) >> PAGE_SHIFT);
	// The other pages are only read ahead. One that cannot be obtained or filled ends the run
	// without an error to the reader, and one already up to date is left alone, as it may hold
	// newer data than the flash.
	for (page_idx = 1; page_idx < page_cnt; page_idx++) {
		pgoff_t page_offset = offset + pgoff_t(page_idx);
		if (page_offset > end_index)
			break;
		page *pg = find_or_create_page(mapping, page_offset, GFP_NOFS | __GFP_COLD);
		if (!pg)
			break;
		if (!PageUptodate(pg))
			err = populate_page(pg, bu, &n);
		unlock_page(pg);
		page_cache_release(pg);
		if (err)
			break;
	}
	// Set to the last page of the run, so that a reader asking for the one after it still counts
	// as sequential. A full run of 8 pages from page 10 leaves 17.
	ui->last_page_read = offset + pgoff_t(page_idx) - 1;
out_free:
	// Only a buffer made in this call is freed, and the pointer is reset so that the mount's
	// record does not carry a freed buffer into its next use.
	if (allocated) {
		kfree(bu->buf);
		bu->buf = nullptr;
	}
	return ret;
// A failed bulk read is not passed to the reader: the result stays 0 and ubifs_readpage reads the
// single page itself.
out_warn:
	ubifs_warn("ignoring error %d and skipping bulk-read", err);
	goto out_free;
out_bu_off:
	ui->read_in_a_row = 1;
	ui->bulk_read = 0;
	goto out_free;
}

/* Decides on a bulk read for page pg and runs it: 1 if pg was filled and unlocked. */
int ubifs_bulk_read(page *pg)
{
	inode *i = pg->mapping->host;
	ubifs_fs_info *c = fs_of(i);
	ubifs_inode *ui = ubifs_inode_of(i);
	pgoff_t index = pg->index, last_page_read = ui->last_page_read;
	bulk_read_info *bu;
	bool allocated;
	int err = 0;

	ui->last_page_read = index;
	if (!c->bulk_read)
		return 0;
	// The mutex is not worth waiting for with the page locked: while someone else works on the
	// inode, the page is read on its own.
	if (!mutex_trylock(&ui->ui_mutex))
		return 0;
	if (index != last_page_read + 1) {
		ui->read_in_a_row = 1;
		if (ui->bulk_read)
			ui->bulk_read = 0;
		goto out_unlock;
	}
	if (!ui->bulk_read) {
		// The third page in a row turns bulk reading on. A jump to page 5 sets the count to 1,
		// page 6 makes it 2 and page 7 makes it 3. After that it stays on until a jump, the end of
		// the keys or a bulk read that cannot be set up.
		ui->read_in_a_row += 1;
		if (ui->read_in_a_row < 3)
			goto out_unlock;
		ui->bulk_read = 1;
	}
	/* The mount's record when it is free; else one of our own, whose buffer is made to the span found. */
	allocated = !mutex_trylock(&c->bu_mutex);
	if (!allocated) {
		bu = c->bu;
	} else {
		bu = static_cast<bulk_read_info *>(kmalloc(sizeof(*bu), GFP_NOFS | __GFP_NOWARN));
		if (!bu)
			goto out_unlock;
		bu->buf = nullptr;
	}
	// Set afresh on each call, since the mount's record is shared between files. buf_len goes in
	// as the limit, and ubifs_do_bulk_read replaces it with the true length when it allocates the
	// buffer.
	bu->buf_len = c->max_bu_buf_len;
	bu->key = data_key_init(u32(i->i_ino), u32(index));
	err = ubifs_do_bulk_read(c, bu, pg);
	if (allocated)
		kfree(bu);
	else
		mutex_unlock(&c->bu_mutex);
out_unlock:
	mutex_unlock(&ui->ui_mutex);
	return err;
}

// A successful bulk read has already unlocked the page, while do_readpage has not, so only the
// second path unlocks. A read failure shows in the page flags: PG_error set and PG_uptodate clear.
int ubifs_readpage(file *, page *pg)
{
	if (ubifs_bulk_read(pg))
		return 0;
	do_readpage(pg);
	unlock_page(pg);
	return 0;
}

/* The slow path of write_begin: budget first, with room-making allowed, then the page. */
int write_begin_slow(address_space *mapping, loff_t pos, unsigned len, page **pagep, void **fsdata, unsigned flags)
{
	inode *i = mapping->host;
	ubifs_fs_info *c = fs_of(i);
	pgoff_t index = pgoff_t(pos >> PAGE_SHIFT);
	ubifs_budget_req req = {};
	// Making room may start write-back, which would wait for a page locked here, so the budget
	// comes before the page is known. It assumes the costliest case, a page over a hole, and is
	// corrected below.
	req.new_page = 1;
	int appending = pos + len > i_size_read(i);
	ubifs_inode *ui = ubifs_inode_of(i);

	if (appending)
		req.dirtied_ino = 1;
	int err = ubifs_budget_space(c, &req);
	if (err)
		return err;

	page *pg = grab_cache_page_write_begin(mapping, index, flags);
	if (!pg) {
		ubifs_release_budget(c, &req);
		return -ENOMEM;
	}
	if (!PageUptodate(pg)) {
		if (!(pos & (PAGE_SIZE - 1)) && len == PAGE_SIZE) {
			// The whole page is about to be overwritten, so it is not read. It counts as a hole
			// even if the block has a node, which keeps the larger budget, and fsdata tells
			// ubifs_write_end that the contents are not real yet.
			set_checked(pg);
			*fsdata = reinterpret_cast<void *>(1);
		} else {
			err = do_readpage(pg);
			if (err) {
				unlock_page(pg);
				page_cache_release(pg);
				ubifs_release_budget(c, &req);
				return err;
			}
		}
		set_page_bit(pg, PG_uptodate);
		clear_page_bit(pg, PG_error);
	}

	if (page_private(pg)) {
		/* Already budgeted: give back the new-page part. */
		ubifs_budget_req rel = {};
		rel.new_page = 1;
		rel.recalculate = 1;
		ubifs_release_budget(c, &rel);
	} else if (!page_checked(pg)) {
		// The block has a node on the flash, so the new-page budget becomes one for a changed
		// page.
		ubifs_convert_page_budget(c);
	}

	if (appending) {
		// ubifs_write_end expects this mutex to be held for an appending write and releases it. An
		// inode already dirty has its own budget, so the one taken above goes back.
		mutex_lock(&ui->ui_mutex);
		if (ui->dirty)
			ubifs_release_dirty_inode_budget(c, ui);
	}
	*pagep = pg;
	return 0;
}

/* The budget for a write into pg, taken without making room; the inode mutex stays held when appending. */
int allocate_budget(ubifs_fs_info *c, page *pg, ubifs_inode *ui, int appending)
{
	ubifs_budget_req req = {};
	req.fast = 1;

	// A private page has its budget, so only an append can need more, and then only for a clean
	// inode. On an append ui_mutex stays held on every return, failure included, so that the dirty
	// state cannot change before ubifs_write_end; the caller unlocks it on failure.
	if (page_private(pg)) {
		if (!appending)
			return 0;
		mutex_lock(&ui->ui_mutex);
		if (ui->dirty)
			return 0;
		req.dirtied_ino = 1;
	} else {
		if (page_checked(pg))
			req.new_page = 1;
		else
			req.dirtied_page = 1;
		if (appending) {
			mutex_lock(&ui->ui_mutex);
			if (!ui->dirty)
				req.dirtied_ino = 1;
		}
	}
	return ubifs_budget_space(c, &req);
}

// Locks the page first and asks for a budget that needs no write-back; if that is refused, it
// undoes its steps and starts again in write_begin_slow. On success the page stays locked and
// referenced, and an append also keeps ui_mutex held, until ubifs_write_end lets go of them.
int ubifs_write_begin(file *, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		      void **fsdata)
{
	inode *i = mapping->host;
	ubifs_fs_info *c = fs_of(i);
	ubifs_inode *ui = ubifs_inode_of(i);
	pgoff_t index = pgoff_t(pos >> PAGE_SHIFT);
	int appending = pos + len > i_size_read(i);
	bool skipped_read = false;

	ubifs_assert(ui->ui_size == i->i_size);
	ubifs_assert(!c->ro_media && !c->ro_mount);
	if (c->ro_error)
		return -EROFS;

	page *pg = grab_cache_page_write_begin(mapping, index, flags);
	if (!pg)
		return -ENOMEM;

	if (!PageUptodate(pg)) {
		if (!(pos & (PAGE_SIZE - 1)) && len == PAGE_SIZE) {
			set_checked(pg);
			skipped_read = true;
		} else {
			int err = do_readpage(pg);
			if (err) {
				unlock_page(pg);
				page_cache_release(pg);
				return err;
			}
		}
		set_page_bit(pg, PG_uptodate);
		clear_page_bit(pg, PG_error);
	}

	int err = allocate_budget(c, pg, ui, appending);
	if (err) {
		ubifs_assert(err == -ENOSPC);
		// The page was marked up to date before any data arrived. Both marks must go before it is
		// unlocked, or its old memory would pass for file contents.
		if (skipped_read) {
			clear_page_bit(pg, PG_owner_priv_1);
			clear_page_bit(pg, PG_uptodate);
		}
		/* The fast path never makes room while it holds a locked page. */
		if (appending)
			mutex_unlock(&ui->ui_mutex);
		unlock_page(pg);
		page_cache_release(pg);
		*fsdata = nullptr;
		return write_begin_slow(mapping, pos, len, pagep, fsdata, flags);
	}
	*fsdata = skipped_read ? reinterpret_cast<void *>(1) : nullptr;
	*pagep = pg;
	return 0;
}

/* Undoes write_begin's budget for a short copy into a page whose read was skipped. */
void cancel_budget(ubifs_fs_info *c, page *pg, ubifs_inode *ui, int appending)
{
	// Only a clean inode had a budget taken for this write, so only then is one given back. In the
	// same way a page that was private before keeps the budget of its earlier write.
	if (appending) {
		if (!ui->dirty)
			ubifs_release_dirty_inode_budget(c, ui);
		mutex_unlock(&ui->ui_mutex);
	}
	if (!page_private(pg))
		release_page_budget(c, pg);
}

int ubifs_write_end(file *, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		    void *fsdata)
{
	inode *i = mapping->host;
	ubifs_inode *ui = ubifs_inode_of(i);
	ubifs_fs_info *c = fs_of(i);
	loff_t end_pos = pos + len;
	int appending = end_pos > i_size_read(i);

	if (copied < len && fsdata) {
		/* The rest of the page was never read: read it and have the caller repeat. */
		cancel_budget(c, pg, ui, appending);
		clear_page_bit(pg, PG_owner_priv_1);
		// do_readpage gives 0 or a negative error, and either is returned through copied. With 0
		// bytes accepted the caller copies again, this time into a page with real contents.
		copied = unsigned(do_readpage(pg));
		goto out;
	}
	// The budget from ubifs_write_begin now passes to the page. A page that was private before is
	// already counted and dirty.
	if (!page_private(pg)) {
		set_page_bit(pg, PG_private);
		dirty_pg_add(c, 1);
		__set_page_dirty_nobuffers(pg);
	}
	if (appending) {
		// ui_mutex has been held since the budget was taken. Both size fields change under it, as
		// ubifs_write_begin asserts that they are equal, and I_DIRTY_DATASYNC makes even a
		// data-only ubifs_fsync write the inode with its new size.
		i_size_write(i, end_pos);
		ui->ui_size = end_pos;
		__mark_inode_dirty(i, I_DIRTY_DATASYNC);
		ubifs_assert(mutex_is_locked(&ui->ui_mutex));
		mutex_unlock(&ui->ui_mutex);
	}
out:
	unlock_page(pg);
	page_cache_release(pg);
	return int(copied);
}

int ubifs_set_page_dirty(page *pg)
{
	int ret = __set_page_dirty_nobuffers(pg);
	/* Only write_end and page_mkwrite dirty pages, and they do it first. */
	ubifs_assert(ret == 0);
	return ret;
}

int ubifs_writepage(page *pg, writeback_control *)
{
	inode *i = pg->mapping->host;
	ubifs_inode *ui = ubifs_inode_of(i);
	loff_t i_size = i_size_read(i);
	pgoff_t end_index = pgoff_t(i_size >> PAGE_SHIFT);
	int len = int(i_size & (PAGE_SIZE - 1));
	void *kaddr = page_address(pg);

	ubifs_assert(page_private(pg));
	/* Wholly past the size: a truncation is under way and invalidation gives the budget back. */
	if (pg->index > end_index || (pg->index == end_index && !len)) {
		unlock_page(pg);
		return 0;
	}
	loff_t synced_i_size = ui->synced_i_size;
	if (pg->index < end_index) {
		// The inode goes out before data that the last synced size does not cover. With a synced
		// size of 6000 and a file size of 20000, page 0 is written directly, while pages 1 to 3
		// have the inode written first.
		if (pg->index >= pgoff_t(synced_i_size >> PAGE_SHIFT)) {
			int err = write_inode_now_op(i);
			if (err) {
				unlock_page(pg);
				return err;
			}
		}
		return do_writepage(pg, PAGE_SIZE);
	}
	/* The page across the size: bytes past it must not reach the flash. */
	memset(static_cast<u8 *>(kaddr) + len, 0, PAGE_SIZE - size_t(len));
	flush_dcache_page(pg);
	if (i_size > synced_i_size) {
		int err = write_inode_now_op(i);
		if (err) {
			unlock_page(pg);
			return err;
		}
	}
	return do_writepage(pg, len);
}

void ubifs_invalidatepage(page *pg, unsigned long offset)
{
	inode *i = pg->mapping->host;
	ubifs_fs_info *c = fs_of(i);

	ubifs_assert(page_private(pg));
	// A nonzero offset drops only the tail. The start of the page is still dirty data waiting to
	// be written, so its budget and marks stay.
	if (offset)
		return;
	release_page_budget(c, pg);
	dirty_pg_add(c, -1);
	clear_marks(pg);
}

// Writing and invalidation both clear the private mark, so a private page is not expected to get
// this far; the failing assertion reports it if one does.
int ubifs_releasepage(page *pg, gfp_t)
{
	if (PageWriteback(pg))
		return 0;
	ubifs_assert(page_private(pg));
	ubifs_assert(0);
	clear_marks(pg);
	return 1;
}

/* Takes a dirty-inode budget and sets the modification and change times to now, before data is written. */
int update_mctime(inode *i)
{
	timespec now = ubifs_current_time(i);
	ubifs_inode *ui = ubifs_inode_of(i);
	ubifs_fs_info *c = fs_of(i);

	// Skips the budget and the inode update when neither time would change, which spares many
	// small writes that fall within one tick of the clock.
	if (timespec_equal(&i->i_mtime, &now) && timespec_equal(&i->i_ctime, &now))
		return 0;
	ubifs_budget_req req = {};
	int err = ubifs_budget_inode(c, ui, &req);
	if (err)
		return err;
	mutex_lock(&ui->ui_mutex);
	i->i_mtime = i->i_ctime = now;
	ubifs_dirty_and_unlock(c, i, I_DIRTY_SYNC, &req);
	return 0;
}

// The times are set here because ubifs_new_inode gives its inodes S_NOCMTIME, which makes the
// generic write path leave them alone.
ssize_t ubifs_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	int err = update_mctime(iocb->ki_filp->f_mapping->host);
	if (err)
		return err;
	return generic_file_aio_write(iocb, iov, nr_segs, pos);
}

// Runs before a mapped page becomes writable. This is the last point where a store through the
// mapping can be refused for lack of space; later it could only fail during write-back, with the
// data already accepted.
int ubifs_vm_page_mkwrite(vm_area_struct *vma, vm_fault *vmf)
{
	page *pg = vmf->page;
	inode *i = vma->vm_file->f_mapping->host;
	ubifs_fs_info *c = fs_of(i);
	ubifs_inode *ui = ubifs_inode_of(i);
	timespec now = ubifs_current_time(i);
	ubifs_budget_req req = {};
	req.new_page = 1;
	bool update_time = false;

	ubifs_assert(!c->ro_media && !c->ro_mount);
	if (c->ro_error)
		return VM_FAULT_SIGBUS;
	if (!timespec_equal(&i->i_mtime, &now) || !timespec_equal(&i->i_ctime, &now)) {
		update_time = true;
		req.dirtied_ino = 1;
	}
	int err = ubifs_budget_space(c, &req);
	if (err) {
		if (err == -ENOSPC)
			ubifs_warn("out of space for mmapped file (inode number %lu)", i->i_ino);
		return VM_FAULT_SIGBUS;
	}

	lock_page(pg);
	// The page was not locked during budgeting, so a truncation may have removed it from the
	// mapping in the meantime.
	if (pg->mapping != i->i_mapping || (loff_t(pg->index) << PAGE_SHIFT) > i_size_read(i)) {
		unlock_page(pg);
		ubifs_release_budget(c, &req);
		return VM_FAULT_SIGBUS;
	}
	// Now that the page is locked, the assumed new-page budget is corrected: given back if the
	// page already holds one, converted if the block has a node, and kept for a hole.
	if (page_private(pg)) {
		ubifs_budget_req rel = {};
		rel.new_page = 1;
		rel.recalculate = 1;
		ubifs_release_budget(c, &rel);
	} else {
		if (!page_checked(pg))
			ubifs_convert_page_budget(c);
		set_page_bit(pg, PG_private);
		dirty_pg_add(c, 1);
		__set_page_dirty_nobuffers(pg);
	}
	if (update_time) {
		mutex_lock(&ui->ui_mutex);
		i->i_mtime = i->i_ctime = now;
		int release = ui->dirty;
		__mark_inode_dirty(i, I_DIRTY_SYNC);
		mutex_unlock(&ui->ui_mutex);
		if (release)
			ubifs_release_dirty_inode_budget(c, ui);
	}
	// If the device needs the page unchanged while it is being written, this waits for such a
	// write to end before the process may store into it.
	wait_for_stable_page(pg);
	unlock_page(pg);
	return 0;
}

const vm_operations_struct ubifs_file_vm_ops = {
	.fault = filemap_fault,
	.page_mkwrite = ubifs_vm_page_mkwrite,
	.remap_pages = generic_file_remap_pages,
};

int ubifs_file_mmap(file *f, vm_area_struct *vma)
{
	int err = generic_file_mmap(f, vma);
	if (err)
		return err;
	// Must follow generic_file_mmap, which installs its own operations. Without this table
	// page_mkwrite would not run, and mapped pages would become dirty with no budget.
	vma->vm_ops = &ubifs_file_vm_ops;
	return 0;
}

/* Attribute changes and truncation. */

void do_attr_changes(inode *i, const attr_change *attr)
{
	unsigned gran = i->i_sb->s_time_gran;
	if (attr->valid & ATTR_UID)
		i->i_uid = attr->uid;
	if (attr->valid & ATTR_GID)
		i->i_gid = attr->gid;
	if (attr->valid & ATTR_ATIME)
		i->i_atime = timespec_trunc(attr->atime, gran);
	if (attr->valid & ATTR_MTIME)
		i->i_mtime = timespec_trunc(attr->mtime, gran);
	if (attr->valid & ATTR_CTIME)
		i->i_ctime = timespec_trunc(attr->ctime, gran);
	if (attr->valid & ATTR_MODE) {
		u16 mode = attr->mode;
		// The group was changed above, so the test is against the new one: the set-group-ID bit
		// survives only for a member of that group or a holder of CAP_FSETID.
		if (!in_group_p(i->i_gid) && !capable(CAP_FSETID))
			mode &= u16(~S_ISGID);
		i->i_mode = mode;
	}
}

// Called for shrinking only. The page cache is cut first, then a dirty last page is written, and
// the journal records the truncation at the end.
int do_truncation(ubifs_fs_info *c, inode *i, const attr_change *attr)
{
	loff_t old_size = i->i_size, new_size = attr->size;
	ubifs_inode *ui = ubifs_inode_of(i);
	ubifs_budget_req req = {};
	req.dirtied_ino = 1;
	req.dirtied_ino_d = UBIFS_TRUN_NODE_SZ;
	// Cutting to 10000 leaves 10000 - 8192 = 1808 bytes in block 2, which has to be rewritten and
	// so is budgeted. Cutting to 8192 gives 0 and no block to rewrite.
	int offset = int(new_size & (UBIFS_BLOCK_SIZE - 1));
	bool budgeted = true;

	if (offset)
		req.dirtied_page = 1;
	int err = ubifs_budget_space(c, &req);
	if (err) {
		/* Truncation to 0 frees space like a deletion: always allowed. */
		if (new_size || err != -ENOSPC)
			return err;
		budgeted = false;
	}

	truncate_setsize(i, new_size);

	if (offset) {
		pgoff_t index = pgoff_t(new_size >> PAGE_SHIFT);
		page *pg = find_lock_page(i->i_mapping, index);
		if (pg) {
			if (PageDirty(pg)) {
				/* The journal cuts the last data node: it must see current data. */
				ubifs_assert(page_private(pg));
				clear_page_dirty_for_io(pg);
				// do_writepage returns the page's budget and unlocks it, so only the reference
				// from find_lock_page remains to be dropped. A clean page needs both steps here.
				err = do_writepage(pg, offset);
				page_cache_release(pg);
				if (err)
					goto out_budg;
			} else {
				unlock_page(pg);
				page_cache_release(pg);
			}
		}
	}

	mutex_lock(&ui->ui_mutex);
	// The journal update writes the inode too, so size, times and attributes must be in place
	// before it is called.
	ui->ui_size = i->i_size;
	i->i_mtime = i->i_ctime = ubifs_current_time(i);
	do_attr_changes(i, attr);
	err = ubifs_jnl_truncate(c, i, old_size, new_size);
	mutex_unlock(&ui->ui_mutex);
out_budg:
	if (budgeted) {
		ubifs_release_budget(c, &req);
	} else {
		// Getting here without a budget means a cut to 0 on a full flash, so the no-space marks
		// are reset as after an unbudgeted deletion.
		c->nospace = c->nospace_rp = 0;
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
	}
	return err;
}

// Takes every change except shrinking, so a size given here is the old one or larger. Growing
// writes no data: the added range has no nodes and reads as zeros.
int do_setattr(ubifs_fs_info *c, inode *i, const attr_change *attr)
{
	ubifs_inode *ui = ubifs_inode_of(i);
	ubifs_budget_req req = {};
	int err = ubifs_budget_inode(c, ui, &req);
	if (err)
		return err;
	if (attr->valid & ATTR_SIZE)
		truncate_setsize(i, attr->size);

	mutex_lock(&ui->ui_mutex);
	if (attr->valid & ATTR_SIZE) {
		i->i_mtime = i->i_ctime = ubifs_current_time(i);
		ui->ui_size = i->i_size;
	}
	do_attr_changes(i, attr);
	// A new size also sets I_DIRTY_DATASYNC, which ubifs_fsync looks at when it syncs data only.
	ubifs_dirty_and_unlock(c, i, (attr->valid & ATTR_SIZE) ? I_DIRTY_SYNC | I_DIRTY_DATASYNC : I_DIRTY_SYNC, &req);
	if (ubifs_inode_is_sync(i))
		err = write_inode_now_op(i);
	return err;
}

} // namespace

// Writes the first len bytes of a locked private page as one data node, then ends its budget and
// unlocks it. This happens after a failed write too, but the file system then goes read-only,
// because data already accepted could not be stored.
int do_writepage(page *pg, int len)
{
	inode *i = pg->mapping->host;
	ubifs_fs_info *c = fs_of(i);
	int err = 0;

	set_page_writeback(pg);
	if (len) {
		ubifs_key key = data_key_init(u32(i->i_ino), u32(pg->index));
		err = ubifs_jnl_write_data(c, i, &key, page_address(pg), len);
		if (err) {
			set_page_bit(pg, PG_error);
			ubifs_err("cannot write page %lu of inode %lu, error %d", pg->index, i->i_ino, err);
			ubifs_ro_mode(c, err);
		}
	}
	ubifs_assert(page_private(pg));
	// The release reads the checked mark, so it comes before clear_marks. All of it is done under
	// the page lock, since the next writer may budget the page anew as soon as it is unlocked.
	release_page_budget(c, pg);
	dirty_pg_add(c, -1);
	clear_marks(pg);
	unlock_page(pg);
	end_page_writeback(pg);
	return err;
}

int ubifs_setattr(dentry *d, attr_change *attr)
{
	inode *i = d->d_inode;
	ubifs_fs_info *c = fs_of(i);

	int err = inode_change_ok(i, attr);
	if (err)
		return err;
	err = dbg_check_synced_i_size(c, i);
	if (err)
		return err;
	// Only a smaller size has to remove data nodes through the journal; an equal or larger one is
	// an ordinary inode change.
	if ((attr->valid & ATTR_SIZE) && attr->size < i->i_size)
		return do_truncation(c, i, attr);
	return do_setattr(c, i, attr);
}

int ubifs_getattr(vfsmount *, dentry *d, kstat *stat)
{
	inode *i = d->d_inode;
	ubifs_inode *ui = ubifs_inode_of(i);

	mutex_lock(&ui->ui_mutex);
	generic_fillattr(i, stat);
	stat->blksize = UBIFS_BLOCK_SIZE;
	stat->size = ui->ui_size;
	if (S_ISREG(i->i_mode)) {
		// Rounded up to whole blocks and given in units of 512 bytes: a size of 5000 with 100
		// bytes of extended attributes is 5100, which becomes 8192 and is reported as 16.
		long long size = (long long)ui->xattr_size + ui->ui_size;
		stat->blocks = u64(((size + UBIFS_BLOCK_SIZE - 1) & ~(long long)(UBIFS_BLOCK_SIZE - 1)) >> 9);
	} else {
		stat->blocks = 0;
	}
	mutex_unlock(&ui->ui_mutex);
	return 0;
}

// The order is needed: pages and inode may end up in write-buffers, so these are flushed last. A
// read-only mount has nothing to write and returns at once.
int ubifs_fsync(file *f, loff_t start, loff_t end, int datasync)
{
	inode *i = f->f_mapping->host;
	ubifs_fs_info *c = fs_of(i);

	if (c->ro_mount)
		return 0;
	int err = filemap_write_and_wait_range(i->i_mapping, start, end);
	if (err)
		return err;
	mutex_lock(&i->i_mutex);
	// A data-only sync skips the inode unless I_DIRTY_DATASYNC is set, as it is after a change of
	// size.
	if (!datasync || (i->i_state & I_DIRTY_DATASYNC)) {
		err = write_inode_now_op(i);
		if (err) {
			mutex_unlock(&i->i_mutex);
			return err;
		}
	}
	err = ubifs_sync_wbufs_by_inode(c, u32(i->i_ino));
	mutex_unlock(&i->i_mutex);
	return err;
}

// Lends out the inode's own copy of the target, which must end in a zero byte as ubifs_symlink
// leaves it. Nothing is allocated, so the cookie is null and there is nothing to put back.
void *ubifs_follow_link(dentry *d, walk_state *nd)
{
	nd_set_link(nd, static_cast<char *>(ubifs_inode_of(d->d_inode)->data));
	return nullptr;
}

const address_space_operations ubifs_file_address_operations = {
	.writepage = ubifs_writepage,
	.readpage = ubifs_readpage,
	.set_page_dirty = ubifs_set_page_dirty,
	.write_begin = ubifs_write_begin,
	.write_end = ubifs_write_end,
	.invalidatepage = ubifs_invalidatepage,
	.releasepage = ubifs_releasepage,
};

// ubifs_new_inode also gives this table to devices, FIFOs and sockets, so its handlers must not
// assume a regular file.
const inode_operations ubifs_file_inode_operations = {
	.setattr = ubifs_setattr,
	.getattr = ubifs_getattr,
	.setxattr = ubifs_setxattr,
	.getxattr = ubifs_getxattr,
	.listxattr = ubifs_listxattr,
	.removexattr = ubifs_removexattr,
};

const inode_operations ubifs_symlink_inode_operations = {
	.follow_link = ubifs_follow_link,
	.readlink = generic_readlink,
	.setattr = ubifs_setattr,
	.getattr = ubifs_getattr,
};

// do_sync_write goes through the aio_write handler, so plain writes reach ubifs_aio_write and its
// time update as well.
const file_operations ubifs_file_operations = {
	.llseek = generic_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = generic_file_aio_read,
	.aio_write = ubifs_aio_write,
	.unlocked_ioctl = ubifs_ioctl,
	.mmap = ubifs_file_mmap,
	.fsync = ubifs_fsync,
	.splice_write = generic_file_splice_write,
	.splice_read = generic_file_splice_read,
};
