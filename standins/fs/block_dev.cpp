/*
 * Block devices, until block-device files exist: a record per number with
 * an inode whose page cache reads whole pages from the disk (zeros past
 * its end), opened and closed with the least of the real bookkeeping (an
 * open takes over the caller's reference, which a failed open and the
 * close give back): a
 * whole disk's first open reads its table again when it was marked so,
 * a partition's open counts on its disk's. There is no bdev filesystem,
 * so no device inode opens onto these, and nothing is written back.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

long nr_blockdev_pages() { return 0; }
void bdev_cache_init() {}
void bd_forget(inode *) {}
void invalidate_bdev(block_device *bdev)
{
	if (bdev && bdev->bd_inode)
		invalidate_mapping_pages(bdev->bd_inode->i_mapping, 0, ~pgoff_t(0));
}
/* Nothing can be frozen: there is nothing to thaw. */
int thaw_bdev(block_device *, super_block *) { return -EINVAL; }

/* Nothing to open a block-device inode onto. */
static int blkdev_open(inode *, file *) { return -ENXIO; }
const file_operations def_blk_fops = { .open = blkdev_open };

struct standin_bdev {
	block_device bdev;
	inode ino;
	int count;
	standin_bdev *next;
};

static constinit standin_bdev *all_bdevs;

static void end_read(bio *b, int error)
{
	page *pg = b->bi_io_vec[0].bv_page;
	if (error)
		set_page_bit(pg, PG_error);
	else
		set_page_bit(pg, PG_uptodate);
	complete(static_cast<completion *>(b->bi_private));
	bio_put(b);
}

/* A whole page, or the part of it before the disk's end and zeros after. */
static int bdev_readpage(file *, page *pg)
{
	block_device *bdev = pg->mapping->host->i_bdev;
	u64 sector = u64(pg->index) * (PAGE_SIZE / 512), end = u64(pg->mapping->host->i_size) >> 9;
	unsigned bytes = end > sector ? unsigned(min_t<u64>(end - sector, PAGE_SIZE / 512)) << 9 : 0;
	memset(static_cast<char *>(page_address(pg)) + bytes, 0, PAGE_SIZE - bytes);
	if (!bytes) {
		set_page_bit(pg, PG_uptodate);
		unlock_page(pg);
		return 0;
	}
	completion done;
	init_completion(&done);
	bio *b = bio_alloc(GFP_KERNEL, 1);
	b->bi_bdev = bdev;
	b->bi_sector = sector;
	b->bi_end_io = end_read;
	b->bi_private = &done;
	bio_add_page(b, pg, bytes, 0);
	submit_bio(READ, b);
	wait_for_completion(&done);
	unlock_page(pg);
	return 0;
}

static const address_space_operations bdev_aops = { .readpage = bdev_readpage };

block_device *bdget(dev_t dev)
{
	for (standin_bdev *b = all_bdevs; b; b = b->next)
		if (b->bdev.bd_dev == dev) {
			b->count++;
			return &b->bdev;
		}
	standin_bdev *b = static_cast<standin_bdev *>(kmalloc(sizeof(*b), GFP_KERNEL | __GFP_ZERO));
	if (!b)
		return nullptr;
	inode *ino = &b->ino;
	inode_init_once(ino);
	ino->i_count = 1;
	ino->i_mode = S_IFBLK;
	ino->i_rdev = dev;
	ino->i_bdev = &b->bdev;
	ino->i_blkbits = 9;
	ino->i_mapping = &ino->i_data;
	ino->i_data.host = ino;
	ino->i_data.a_ops = &bdev_aops;
	ino->i_data.backing_dev_info = &default_backing_dev_info;
	mapping_set_gfp_mask(&ino->i_data, GFP_KERNEL);
	b->bdev.bd_dev = dev;
	b->bdev.bd_inode = ino;
	b->count = 1;
	b->next = all_bdevs;
	all_bdevs = b;
	return &b->bdev;
}

void bdput(block_device *bdev)
{
	standin_bdev *sb = container_of(bdev, standin_bdev, bdev);
	if (--sb->count)
		return;
	truncate_inode_pages(&sb->ino.i_data, 0);
	for (standin_bdev **p = &all_bdevs; *p; p = &(*p)->next)
		if (*p == sb) {
			*p = sb->next;
			break;
		}
	kfree(sb);
}

void bd_set_size(block_device *bdev, loff_t size) { bdev->bd_inode->i_size = size; }

void check_disk_size_change(gendisk *disk, block_device *bdev)
{
	loff_t disk_size = loff_t(get_capacity(disk)) << 9, bdev_size = bdev->bd_inode->i_size;
	if (disk_size != bdev_size) {
		char name[BDEVNAME_SIZE];
		disk_name(disk, 0, name);
		printk(KERN_INFO "%s: detected capacity change from %lld to %lld\n", name, bdev_size, disk_size);
		bd_set_size(bdev, disk_size);
		truncate_inode_pages(bdev->bd_inode->i_mapping, 0);
	}
}

int __invalidate_device(block_device *bdev, bool)
{
	truncate_inode_pages(bdev->bd_inode->i_mapping, 0);
	return 0;
}

int fsync_bdev(block_device *) { return 0; }

int blkdev_get(block_device *bdev, unsigned mode, void *)
{
	int partno;
	gendisk *disk = get_gendisk(bdev->bd_dev, &partno);
	if (!disk) {
		bdput(bdev);
		return -ENXIO;
	}
	int ret = 0;
	if (!bdev->bd_openers) {
		bdev->bd_disk = disk;
		if (!partno) {
			bdev->bd_contains = bdev;
			bdev->bd_part = disk_get_part(disk, 0);
			if (disk->fops->open && (ret = disk->fops->open(bdev, mode)))
				goto fail;
			bd_set_size(bdev, loff_t(get_capacity(disk)) << 9);
			if (bdev->bd_invalidated)
				rescan_partitions(disk, bdev);
		} else {
			block_device *whole = bdget_disk(disk, 0);
			ret = whole ? blkdev_get(whole, mode, nullptr) : -ENOMEM;
			if (ret)
				goto fail;
			bdev->bd_contains = whole;
			bdev->bd_part = disk_get_part(disk, partno);
			if (!(disk->flags & GENHD_FL_UP) || !bdev->bd_part || !bdev->bd_part->nr_sects) {
				blkdev_put(whole, mode);
				ret = -ENXIO;
				goto fail;
			}
			bd_set_size(bdev, loff_t(bdev->bd_part->nr_sects) << 9);
		}
	} else {
		put_disk(disk);
		if (bdev->bd_contains == bdev && bdev->bd_invalidated)
			rescan_partitions(disk, bdev);
	}
	bdev->bd_openers++;
	if (bdev->bd_contains != bdev)
		bdev->bd_contains->bd_part_count++;
	bdev->bd_inode->i_count++;
	return 0;
fail:
	if (bdev->bd_part)
		put_device(part_to_dev(bdev->bd_part));
	bdev->bd_part = nullptr;
	bdev->bd_disk = nullptr;
	bdev->bd_contains = nullptr;
	put_disk(disk);
	bdput(bdev);
	return ret;
}

void blkdev_put(block_device *bdev, unsigned mode)
{
	bdev->bd_inode->i_count--;
	if (bdev->bd_contains != bdev)
		bdev->bd_contains->bd_part_count--;
	if (--bdev->bd_openers) {
		bdput(bdev);
		return;
	}
	gendisk *disk = bdev->bd_disk;
	truncate_inode_pages(bdev->bd_inode->i_mapping, 0);
	if (bdev->bd_contains == bdev) {
		if (disk->fops->release)
			disk->fops->release(disk, mode);
	} else {
		blkdev_put(bdev->bd_contains, mode);
	}
	put_device(part_to_dev(bdev->bd_part));
	bdev->bd_part = nullptr;
	bdev->bd_disk = nullptr;
	bdev->bd_contains = nullptr;
	put_disk(disk);
	bdput(bdev);
}
