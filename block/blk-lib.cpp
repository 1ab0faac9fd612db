/*
 * Range commands on a block device: discard, write-same and zeroing of a
 * sector range, each split into bios by the queue's limits, submitted
 * together and waited for. One failed bio fails the batch; a device
 * answering EOPNOTSUPP to part of a discard does not.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/bitops.h>
#include <qarno/block_device.h>
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <asm/page.h>

namespace {

/* On the submitter's stack, shared by the batch's bios. */
struct bio_batch {
	int done;               /* 1 for the submitter and one per bio in flight, atomic */
	unsigned long flags;    /* BIO_UPTODATE until a bio fails */
	completion *wait;
};

constexpr sector_t MAX_BIO_SECTORS = 0xffffffffu >> 9;

} // namespace

static void bio_batch_end_io(bio *b, int err)
{
	bio_batch *bb = static_cast<bio_batch *>(b->bi_private);
	if (err && err != -EOPNOTSUPP)
		__atomic_and_fetch(&bb->flags, ~(1ul << BIO_UPTODATE), __ATOMIC_RELAXED);
	if (!__atomic_sub_fetch(&bb->done, 1, __ATOMIC_ACQ_REL))
		complete(bb->wait);
	bio_put(b);
}

static void batch_init(bio_batch *bb, completion *wait)
{
	init_completion(wait);
	bb->done = 1;
	bb->flags = 1ul << BIO_UPTODATE;
	bb->wait = wait;
}

static void batch_submit(bio_batch *bb, block_device *bdev, sector_t sector, bio *b, u32 type)
{
	b->bi_sector = sector;
	b->bi_bdev = bdev;
	b->bi_end_io = bio_batch_end_io;
	b->bi_private = bb;
	__atomic_add_fetch(&bb->done, 1, __ATOMIC_RELAXED);
	submit_bio(int(type), b);
}

/* Drops the submitter's count and waits for the rest: whether every bio succeeded. */
static bool batch_wait(bio_batch *bb)
{
	if (__atomic_sub_fetch(&bb->done, 1, __ATOMIC_ACQ_REL))
		wait_for_completion_io(bb->wait);
	return test_bit(BIO_UPTODATE, &bb->flags);
}

static unsigned bdev_discard_alignment(block_device *bdev, blk_queue *q)
{
	if (bdev->bd_whole && bdev != bdev->bd_whole)
		return bdev->bd_part->discard_alignment;
	return q->limits.discard_alignment;
}

int blkdev_issue_discard(block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, unsigned long flags)
{
	blk_queue *q = bdev_get_queue(bdev);
	if (!q)
		return -ENXIO;
	if (!blk_queue_flag(q, QUEUE_DISCARD))
		return -EOPNOTSUPP;
	sector_t granularity = max(q->limits.discard_granularity >> 9, 1u);
	sector_t alignment = (bdev_discard_alignment(bdev, q) >> 9) % granularity;
	/* Whole units per bio, so that every bio after the first starts aligned. */
	sector_t max_sectors = min(sector_t(q->limits.max_discard_sectors), MAX_BIO_SECTORS);
	max_sectors -= max_sectors % granularity;
	if (!max_sectors)
		return -EOPNOTSUPP;
	u32 type = RQ_WRITE | RQ_DISCARD;
	if (flags & BLKDEV_DISCARD_SECURE) {
		if (!blk_queue_flag(q, QUEUE_SECDISCARD))
			return -EOPNOTSUPP;
		type |= RQ_SECURE;
	}
	completion wait;
	bio_batch bb;
	batch_init(&bb, &wait);
	int ret = 0;
	blk_plug plug;
	blk_start_plug(&plug);
	while (nr_sects) {
		/* No data, but a segment slot: the driver may make its command's payload the bio's one segment. */
		bio *b = bio_alloc(gfp, 1);
		if (!b) {
			ret = -ENOMEM;
			break;
		}
		sector_t req_sects = min(nr_sects, max_sectors), end_sect = sector + req_sects;
		if (req_sects < nr_sects && end_sect % granularity != alignment) {
			end_sect = (end_sect - alignment) / granularity * granularity + alignment;
			req_sects = end_sect - sector;
		}
		b->bi_size = unsigned(req_sects << 9);
		nr_sects -= req_sects;
		batch_submit(&bb, bdev, sector, b, type);
		sector = end_sect;
	}
	blk_finish_plug(&plug);
	if (!batch_wait(&bb))
		ret = -EIO;
	return ret;
}

int blkdev_issue_write_same(block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, page *pg)
{
	blk_queue *q = bdev_get_queue(bdev);
	if (!q)
		return -ENXIO;
	sector_t max_sectors = q->limits.max_write_same_sectors;
	if (!max_sectors)
		return -EOPNOTSUPP;
	/* A bio's size is 32 bits of bytes: past that, whole blocks that fit. */
	sector_t block_sectors = max(unsigned(q->limits.logical_block_size) >> 9, 1u);
	max_sectors = min(max_sectors, MAX_BIO_SECTORS - MAX_BIO_SECTORS % block_sectors);
	completion wait;
	bio_batch bb;
	batch_init(&bb, &wait);
	int ret = 0;
	while (nr_sects) {
		bio *b = bio_alloc(gfp, 1);
		if (!b) {
			ret = -ENOMEM;
			break;
		}
		b->bi_vcnt = 1;
		b->bi_io_vec[0] = { pg, q->limits.logical_block_size, 0 };
		sector_t sects = min(nr_sects, max_sectors);
		b->bi_size = unsigned(sects << 9);
		nr_sects -= sects;
		batch_submit(&bb, bdev, sector, b, RQ_WRITE | RQ_WRITE_SAME);
		sector += sects;
	}
	if (!batch_wait(&bb))
		ret = -ENOTSUPP;
	return ret;
}

int __blkdev_issue_zeroout(block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp)
{
	completion wait;
	bio_batch bb;
	batch_init(&bb, &wait);
	int ret = 0;
	page *zero = zero_page_at(0);
	while (nr_sects) {
		bio *b = bio_alloc(gfp, unsigned(min(nr_sects, sector_t(BIO_MAX_PAGES))));
		if (!b) {
			ret = -ENOMEM;
			break;
		}
		b->bi_sector = sector;
		b->bi_bdev = bdev;
		sector_t start = sector;
		while (nr_sects) {
			unsigned sz = unsigned(min(sector_t(PAGE_SIZE >> 9), nr_sects));
			unsigned added = unsigned(bio_add_page(b, zero, sz << 9, 0));
			nr_sects -= added >> 9;
			sector += added >> 9;
			if (added < sz << 9)
				break;
		}
		/* A queue that takes not even one piece would never get the range done. */
		if (!b->bi_size) {
			bio_put(b);
			ret = -EIO;
			break;
		}
		batch_submit(&bb, bdev, start, b, RQ_WRITE);
	}
	if (!batch_wait(&bb))
		ret = -EIO;
	return ret;
}

int blkdev_issue_zeroout(block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp)
{
	blk_queue *q = bdev_get_queue(bdev);
	if (q && q->limits.max_write_same_sectors) {
		if (!blkdev_issue_write_same(bdev, sector, nr_sects, gfp, zero_page_at(0)))
			return 0;
		char name[BDEVNAME_SIZE];
		pr_err("%s: WRITE SAME failed. Manually zeroing.\n", bdevname(bdev, name));
	}
	return __blkdev_issue_zeroout(bdev, sector, nr_sects, gfp);
}
