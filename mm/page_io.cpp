/*
 * Page I/O between swap-cache pages and their slots: one block I/O
 * descriptor per page to the area's device, at the slot's block as the
 * extents map it, or the filesystem's own I/O for files whose filesystem
 * asks for it (SWAP_AREA_FILE). Also the conversion of a swap file's
 * block map into extents.
 */
#include <qarno/bio.h>
#include <qarno/block_device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/kdev_t.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/swap.h>
#include <qarno/swapops.h>
#include <qarno/uio.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>

static bio *get_swap_bio(gfp_t gfp, page *pg, void (*end_io)(bio *, int))
{
	bio *b = bio_alloc(gfp, 1);
	if (!b)
		return nullptr;
	b->bi_sector = map_swap_page(pg, &b->bi_bdev) << (PAGE_SHIFT - 9);
	b->bi_io_vec[0] = { pg, PAGE_SIZE, 0 };
	b->bi_vcnt = 1;
	b->bi_size = PAGE_SIZE;
	b->bi_end_io = end_io;
	return b;
}

/*
 * Names the disk and sector the slot lies at (for a swap file, the disk
 * under its filesystem): completion has moved the bio's own sector past
 * what it transferred, so it is taken from the slot again.
 */
static void report_io_error(const char *what, bio *b)
{
	block_device *bdev;
	u64 sector = map_swap_page(b->bi_io_vec[0].bv_page, &bdev) << (PAGE_SHIFT - 9);
	dev_t dev = bdev->bd_inode->i_rdev;
	printk(KERN_ALERT "%s-error on swap-device (%u:%u:%llu)\n", what, MAJOR(dev), MINOR(dev),
	       (unsigned long long)sector);
}

static void end_swap_bio_write(bio *b, int)
{
	page *pg = b->bi_io_vec[0].bv_page;
	if (!(bio_flagged(b, BIO_UPTODATE))) {
		/* The data stays: the page is written again later. */
		set_page_bit(pg, PG_error);
		set_page_dirty(pg);
		report_io_error("Write", b);
		clear_page_bit(pg, PG_reclaim);
	}
	end_page_writeback(pg);
	bio_put(b);
}

static void end_swap_bio_read(bio *b, int)
{
	page *pg = b->bi_io_vec[0].bv_page;
	if (bio_flagged(b, BIO_UPTODATE)) {
		set_page_bit(pg, PG_uptodate);
	} else {
		set_page_bit(pg, PG_error);
		clear_page_bit(pg, PG_uptodate);
		report_io_error("Read", b);
	}
	unlock_page(pg);
	bio_put(b);
}

/* The filesystem's own write of one slot (SWAP_AREA_FILE). */
static int swap_file_write(swap_area *sis, page *pg)
{
	static DEFINE_RATELIMIT_STATE(swap_write_errors, 5 * HZ, 10);
	file *swap_file = sis->swap_file;
	address_space *mapping = swap_file->f_mapping;
	loff_t pos = (loff_t)__page_file_index(pg) << PAGE_SHIFT;
	kiocb kiocb = { swap_file, pos };
	kiocb.ki_nbytes = kiocb.ki_left = PAGE_SIZE;
	iovec iov = { page_address(pg), PAGE_SIZE };
	set_page_writeback(pg);
	unlock_page(pg);
	ssize_t ret = mapping->a_ops->direct_IO(0x40000001, &kiocb, &iov, pos, 1);
	if (ret == PAGE_SIZE) {
		count_vm_event(PSWPOUT);
		ret = 0;
	} else {
		set_page_dirty(pg);
		clear_page_bit(pg, PG_reclaim);
		if (___ratelimit(&swap_write_errors, "swap_writepage"))
			printk(KERN_ERR "Write error on dio swapfile (%llu)\n", (unsigned long long)pos);
	}
	end_page_writeback(pg);
	return (int)ret;
}

int swap_writepage(page *pg, writeback_control *wbc)
{
	if (try_to_free_swap(pg)) {
		/* No one holds the slot any more: nothing to write. */
		unlock_page(pg);
		return 0;
	}
	swap_area *sis = page_swap_info(pg);
	if (sis->flags & SWAP_AREA_FILE)
		return swap_file_write(sis, pg);
	bio *b = get_swap_bio(GFP_NOIO, pg, end_swap_bio_write);
	if (!b) {
		set_page_dirty(pg);
		unlock_page(pg);
		return -ENOMEM;
	}
	count_vm_event(PSWPOUT);
	set_page_writeback(pg);
	unlock_page(pg);
	submit_bio(wbc && wbc->sync_mode == WB_SYNC_ALL ? int(RQ_WRITE | RQ_SYNC) : int(RQ_WRITE), b);
	return 0;
}

int swap_readpage(page *pg)
{
	BUG_ON(!PageLocked(pg));
	BUG_ON(PageUptodate(pg));
	swap_area *sis = page_swap_info(pg);
	if (sis->flags & SWAP_AREA_FILE) {
		file *swap_file = sis->swap_file;
		int ret = swap_file->f_mapping->a_ops->readpage(swap_file, pg);
		if (!ret)
			count_vm_event(PSWPIN);
		return ret;
	}
	bio *b = get_swap_bio(GFP_KERNEL, pg, end_swap_bio_read);
	if (!b) {
		unlock_page(pg);
		return -ENOMEM;
	}
	count_vm_event(PSWPIN);
	submit_bio(READ, b);
	return 0;
}

/* The file's first block of page probe, when the page's blocks are one aligned run: 1, 0 (skip), or -EINVAL (hole). */
static int page_blocks(inode *i, sector_t probe, unsigned blocks_per_page, sector_t *first)
{
	*first = bmap(i, probe);
	if (!*first)
		return -EINVAL;
	if (*first % blocks_per_page)
		return 0;
	for (unsigned n = 1; n < blocks_per_page; n++) {
		sector_t block = bmap(i, probe + n);
		if (!block)
			return -EINVAL;
		if (block != *first + n)
			return 0;
	}
	return 1;
}

int generic_swapfile_activate(swap_area *sis, file *swap_file, u64 *span)
{
	inode *i = swap_file->f_mapping->host;
	unsigned blkbits = i->i_blkbits, blocks_per_page = PAGE_SIZE >> blkbits;
	sector_t probe = 0, last_block = (sector_t)(i_size_read(i) >> blkbits);
	unsigned long page_no = 0;
	u64 lowest_block = ~0ull, highest_block = 0;
	int nr_extents = 0;

	while (probe + blocks_per_page <= last_block && page_no < sis->max) {
		sector_t first;
		int run = page_blocks(i, probe, blocks_per_page, &first);
		if (run < 0) {
			printk(KERN_ERR "swapon: swapfile has holes\n");
			return -EINVAL;
		}
		if (!run) {
			/* Not page-aligned on disk: try the next block. */
			probe++;
			continue;
		}
		u64 first_page = first >> (PAGE_SHIFT - blkbits);
		if (page_no) {
			lowest_block = min(lowest_block, first_page);
			highest_block = max(highest_block, first_page);
		}
		int ret = add_swap_extent(sis, page_no, 1, first_page);
		if (ret < 0)
			return ret;
		nr_extents += ret;
		page_no++;
		probe += blocks_per_page;
	}
	*span = 1 + highest_block - lowest_block;
	if (!page_no)
		page_no = 1; /* swapon then reports an empty area */
	sis->max = (unsigned)page_no;
	sis->pages = (unsigned)page_no - 1;
	sis->highest_bit = (unsigned)page_no - 1;
	return nr_extents;
}
