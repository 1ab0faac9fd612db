/*
 * Buffered writes into buffer-backed pages, until they exist: a write to
 * part of a page that is not up to date first reads the whole page
 * through its buffers and waits for it; the end of the write dirties the
 * page, which dirties every buffer on it, so writeback writes the page's
 * blocks whole.
 */
#include <qarno/buffer_head.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/writeback.h>

int block_write_begin(address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		      get_block_t *get_block)
{
	page *pg = grab_cache_page_write_begin(mapping, pgoff_t(pos >> PAGE_SHIFT), flags);
	if (!pg)
		return -ENOMEM;
	unsigned from = unsigned(pos & (PAGE_SIZE - 1));
	if (!PageUptodate(pg) && (from || len < PAGE_SIZE)) {
		/* The read unlocks the page when its last buffer completes. */
		int err = block_read_full_page(pg, get_block);
		lock_page(pg);
		if (!err && !PageUptodate(pg))
			err = -EIO;
		if (err) {
			unlock_page(pg);
			page_cache_release(pg);
			return err;
		}
	}
	*pagep = pg;
	return 0;
}

int block_write_end(file *, address_space *, loff_t pos, unsigned len, unsigned copied, page *pg, void *)
{
	if (copied < len && !PageUptodate(pg))
		copied = 0;
	if (!(pos & (PAGE_SIZE - 1)) && copied == PAGE_SIZE)
		set_page_bit(pg, PG_uptodate);
	if (copied)
		set_page_dirty(pg);
	return int(copied);
}
