/*
 * Queue limits: the defaults, the setters drivers call when they set a
 * queue up (each with its clamping rule), and the stacking of a lower
 * device's limits into those of a device built on it.
 */
#include <qarno/blkdev.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gcd.h>
#include <qarno/genhd.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>

// Gives a queue its starting limits, lets drivers adjust them one setter at a time, and folds a
// lower device's limits into those of the device on top. blk_queue_make_request resets the whole
// limits record, so a driver's own limits have to be set after it. Some setters store what they
// are given, others clamp and log, and the block size setters keep logical <= physical <= io_min.
// Stacking runs from disk_stack_limits through bdev_stack_limits to blk_stack_limits, which
// narrows the upper record in place and reports misalignment. blk_max_low_pfn, filled at boot by
// blk_settings_init, steers the bounce decision.
constinit unsigned long blk_max_low_pfn, blk_max_pfn;

constexpr gfp_t GFP_BOUNCE_DMA = 0x1u; /* bounce pages from the DMA zone */

void blk_queue_prep_rq(blk_queue *q, prep_rq_fn_t *pfn) { q->prep_rq_fn = pfn; }
void blk_queue_unprep_rq(blk_queue *q, unprep_rq_fn_t *ufn) { q->unprep_rq_fn = ufn; }
void blk_queue_merge_bvec(blk_queue *q, merge_bvec_fn_t *mbfn) { q->merge_bvec_fn = mbfn; }
void blk_queue_softirq_done(blk_queue *q, softirq_done_fn_t *fn) { q->softirq_done_fn = fn; }
void blk_queue_rq_timeout(blk_queue *q, unsigned timeout) { q->rq_timeout = timeout; }
void blk_queue_rq_timed_out(blk_queue *q, rq_timed_out_fn_t *fn) { q->rq_timed_out_fn = fn; }
void blk_queue_lld_busy(blk_queue *q, lld_busy_fn_t *fn) { q->lld_busy_fn = fn; }
void blk_queue_max_discard_sectors(blk_queue *q, unsigned sectors) { q->limits.max_discard_sectors = sectors; }
void blk_queue_max_write_same_sectors(blk_queue *q, unsigned sectors) { q->limits.max_write_same_sectors = sectors; }
// Takes opt unchecked; blk_stack_limits later drops a combined value that is no multiple of the
// physical block size.
void blk_limits_io_opt(queue_limits *lim, unsigned opt) { lim->io_opt = opt; }
void blk_queue_io_opt(blk_queue *q, unsigned opt) { blk_limits_io_opt(&q->limits, opt); }
// Stores the mask even when it is smaller than the present one, while blk_queue_update_dma_pad can
// only raise it.
void blk_queue_dma_pad(blk_queue *q, unsigned mask) { q->dma_pad_mask = mask; }
void blk_queue_dma_alignment(blk_queue *q, int mask) { q->dma_alignment = unsigned(mask); }

void blk_set_default_limits(queue_limits *lim)
{
	// Fields not named below stay 0, so a queue announces no discard or write-same sectors until
	// its driver sets them.
	memset(lim, 0, sizeof(*lim));
	lim->max_segments = BLK_MAX_SEGMENTS;
	lim->seg_boundary_mask = 0xffffffff;
	lim->max_segment_size = BLK_MAX_SEGMENT_SIZE;
	lim->max_sectors = lim->max_hw_sectors = BLK_SAFE_MAX_SECTORS;
	lim->logical_block_size = lim->physical_block_size = lim->io_min = 512;
	lim->bounce_pfn = ~0ul;
	lim->cluster = 1;
}

void blk_set_stacking_limits(queue_limits *lim)
{
	blk_set_default_limits(lim);
	/* Inherit the bottom devices' limits instead of capping them. */
	lim->discard_zeroes_data = 1;
	// blk_stack_limits keeps the smaller of each pair, so these start at the top of their range:
	// 0xffff against a bottom's 128 gives 128.
	lim->max_segments = 0xffff;
	lim->max_hw_sectors = lim->max_sectors = ~0u;
	lim->max_write_same_sectors = ~0u;
}

void blk_queue_make_request(blk_queue *q, make_request_fn_t *mfn)
{
	q->nr_requests = BLKDEV_MAX_RQ;
	q->make_request_fn = mfn;
	blk_queue_dma_alignment(q, 511);
	blk_queue_congestion_threshold(q);
	q->nr_batching = BLK_BATCH_REQ;
	// Overwrites every limit, bounce_pfn included, so the bounce limit has to be set after this
	// call.
	blk_set_default_limits(&q->limits);
	// Widened before the shift, since the address of a frame may not fit an unsigned long. Shifted
	// back it equals blk_max_low_pfn, which is not below itself, so a new queue gets no DMA-zone
	// flag.
	blk_queue_bounce_limit(q, u64(blk_max_low_pfn) << PAGE_SHIFT);
}

void blk_queue_bounce_limit(blk_queue *q, u64 dma_mask)
{
	unsigned long b_pfn = static_cast<unsigned long>(dma_mask >> PAGE_SHIFT);
	q->bounce_gfp = GFP_NOIO;
	// Only a device that cannot reach the last low frame needs its bounce pages from the DMA zone.
	if (b_pfn < blk_max_low_pfn)
		q->bounce_gfp |= GFP_BOUNCE_DMA;
	q->limits.bounce_pfn = b_pfn;
}

void blk_limits_max_hw_sectors(queue_limits *lim, unsigned max_hw_sectors)
{
	// A request must be able to carry one whole page: with 4096-byte pages the floor is 8 sectors,
	// so 4 becomes 8.
	if (max_hw_sectors < (PAGE_SIZE >> 9)) {
		max_hw_sectors = 1 << (PAGE_SHIFT - 9);
		printk(KERN_INFO "%s: set to minimum %d\n", "blk_limits_max_hw_sectors", int(max_hw_sectors));
	}
	lim->max_hw_sectors = max_hw_sectors;
	// The soft limit is reset along with the hard one and never exceeds it, so an earlier
	// max_sectors setting is lost here.
	lim->max_sectors = min(max_hw_sectors, BLK_DEF_MAX_SECTORS);
}

void blk_queue_max_hw_sectors(blk_queue *q, unsigned max_hw_sectors)
{
	blk_limits_max_hw_sectors(&q->limits, max_hw_sectors);
}

void blk_queue_max_segments(blk_queue *q, unsigned short max_segments)
{
	if (!max_segments) {
		max_segments = 1;
		printk("%s: set to minimum %d\n", "blk_queue_max_segments", int(max_segments));
	}
	q->limits.max_segments = max_segments;
}

void blk_queue_max_segment_size(blk_queue *q, unsigned max_size)
{
	if (max_size < PAGE_SIZE) {
		max_size = PAGE_SIZE;
		printk("%s: set to minimum %d\n", "blk_queue_max_segment_size", int(max_size));
	}
	q->limits.max_segment_size = max_size;
}

void blk_queue_segment_boundary(blk_queue *q, unsigned long mask)
{
	// The mask is a size minus one, so the smallest window allowed is a single page: with
	// 4096-byte pages 0x1ff becomes 0xfff.
	if (mask < PAGE_SIZE - 1) {
		mask = PAGE_SIZE - 1;
		printk(KERN_INFO "%s: set to minimum %lx\n", "blk_queue_segment_boundary", mask);
	}
	q->limits.seg_boundary_mask = mask;
}

void blk_queue_logical_block_size(blk_queue *q, unsigned short size)
{
	q->limits.logical_block_size = size;
	// Larger sizes are pulled up, never down: 4096 on a default queue makes all three sizes 4096,
	// and a later 512 lowers only the logical one.
	if (q->limits.physical_block_size < size)
		q->limits.physical_block_size = size;
	if (q->limits.io_min < q->limits.physical_block_size)
		q->limits.io_min = q->limits.physical_block_size;
}

void blk_queue_physical_block_size(blk_queue *q, unsigned size)
{
	q->limits.physical_block_size = max(size, unsigned(q->limits.logical_block_size));
	if (q->limits.io_min < q->limits.physical_block_size)
		q->limits.io_min = q->limits.physical_block_size;
}

void blk_queue_alignment_offset(blk_queue *q, unsigned offset)
{
	// The mask needs a power of two and uses the physical size of this moment, so set that first:
	// 3584 survives with 4096-byte blocks but becomes 0 with 512-byte ones.
	q->limits.alignment_offset = offset & (q->limits.physical_block_size - 1);
	q->limits.misaligned = 0;
}

void blk_limits_io_min(queue_limits *lim, unsigned min)
{
	// Raised to the larger block size, since no smaller transfer can be a sensible minimum.
	lim->io_min = max(min, max(unsigned(lim->logical_block_size), lim->physical_block_size));
}

void blk_queue_io_min(blk_queue *q, unsigned min) { blk_limits_io_min(&q->limits, min); }

void blk_queue_update_dma_pad(blk_queue *q, unsigned mask)
{
	if (mask > q->dma_pad_mask)
		q->dma_pad_mask = mask;
}

void blk_queue_update_dma_alignment(blk_queue *q, int mask)
{
	BUG_ON(mask > int(PAGE_SIZE));
	if (unsigned(mask) > q->dma_alignment)
		q->dma_alignment = unsigned(mask);
}

int blk_queue_dma_drain(blk_queue *q, dma_drain_needed_fn_t *dma_drain_needed, void *buf, unsigned size)
{
	// One segment goes to the drain and at least one must remain for data. A later
	// blk_queue_max_segments overwrites the reduced count, so that call belongs before this one.
	if (q->limits.max_segments < 2)
		return -EINVAL;
	/* The drain takes the last entry of the scatter list. */
	q->limits.max_segments--;
	q->dma_drain_needed = dma_drain_needed;
	q->dma_drain_buffer = buf;
	q->dma_drain_size = size;
	return 0;
}

void blk_queue_flush(blk_queue *q, unsigned flush)
{
	WARN_ON_ONCE_AT(flush & ~(RQ_FLUSH | RQ_FUA), "block/blk-settings", __LINE__);
	// FUA is accepted only together with FLUSH; alone it is dropped with a warning, and the queue
	// ends up with neither.
	if (WARN_ON_ONCE_AT(!(flush & RQ_FLUSH) && (flush & RQ_FUA), "block/blk-settings", __LINE__))
		flush &= ~RQ_FUA;
	q->flush_flags = flush & (RQ_FLUSH | RQ_FUA);
}

void blk_queue_flush_queueable(blk_queue *q, bool queueable) { q->flush_not_queueable = !queueable; }

/* Stacking */

/* The smaller of two values of which 0 means "no limit". */
static unsigned long min_not_zero(unsigned long a, unsigned long b)
{
	if (!a)
		return b;
	if (!b)
		return a;
	return min(a, b);
}

/* Where the bottom's natural alignment falls at sector start, in bytes. */
static unsigned queue_limit_alignment_offset(const queue_limits *lim, u64 start)
{
	// The masks below stand in for a remainder and need a power of two. With granularity 4096 and
	// offset 3584, start 0 gives 3584, while start 63 lies 3584 bytes into a block and gives 0.
	unsigned granularity = max(lim->physical_block_size, lim->io_min);
	unsigned alignment = unsigned((start << 9) & (granularity - 1));
	return (granularity + lim->alignment_offset - alignment) & (granularity - 1);
}

static unsigned queue_limit_discard_alignment(const queue_limits *lim, u64 start)
{
	if (!lim->max_discard_sectors)
		return 0;
	unsigned granularity = lim->discard_granularity >> 9;
	if (!granularity)
		return 0;
	// Counted in sectors and with a true remainder, as this granularity need not be a power of
	// two. For 2048 sectors, alignment 0 and start 63 the result is 1985 sectors, or 1016320
	// bytes.
	unsigned alignment = lim->discard_alignment >> 9;
	unsigned offset = unsigned(start % granularity);
	return ((granularity + alignment - offset) % granularity) << 9;
}

// Narrows t to what both devices can take, b beginning at sector start of its disk. Returns -1
// when this step finds a misalignment; one inherited from b sets t->misaligned but leaves the
// result 0. The limits are merged either way.
int blk_stack_limits(queue_limits *t, queue_limits *b, u64 start)
{
	int ret = 0;
	t->max_sectors = unsigned(min_not_zero(t->max_sectors, b->max_sectors));
	t->max_hw_sectors = unsigned(min_not_zero(t->max_hw_sectors, b->max_hw_sectors));
	// A plain minimum, because 0 is a real value here: one bottom without write-same takes it from
	// the top.
	t->max_write_same_sectors = min(t->max_write_same_sectors, b->max_write_same_sectors);
	t->bounce_pfn = min_not_zero(t->bounce_pfn, b->bounce_pfn);
	t->seg_boundary_mask = min_not_zero(t->seg_boundary_mask, b->seg_boundary_mask);
	t->max_segments = (unsigned short)min_not_zero(t->max_segments, b->max_segments);
	t->max_integrity_segments = (unsigned short)min_not_zero(t->max_integrity_segments, b->max_integrity_segments);
	t->max_segment_size = unsigned(min_not_zero(t->max_segment_size, b->max_segment_size));
	t->misaligned |= b->misaligned;

	unsigned alignment = queue_limit_alignment_offset(b, start);
	if (t->alignment_offset != alignment) {
		unsigned top = max(t->physical_block_size, t->io_min) + t->alignment_offset;
		unsigned bottom = max(b->physical_block_size, b->io_min) + alignment;
		// Differing offsets are still fine if the larger sum is a multiple of the smaller: 7680
		// over 512 passes, 7680 over 4096 leaves 3584 and is misaligned.
		if (max(top, bottom) & (min(top, bottom) - 1)) {
			t->misaligned = 1;
			ret = -1;
		}
	}

	t->logical_block_size = max(t->logical_block_size, b->logical_block_size);
	t->physical_block_size = max(t->physical_block_size, b->physical_block_size);
	t->io_min = max(t->io_min, b->io_min);
	t->io_opt = unsigned(lcm(t->io_opt, b->io_opt));
	t->cluster &= b->cluster;
	t->discard_zeroes_data &= b->discard_zeroes_data;

	// These checks run after the merge and in this order, since each relies on the size settled
	// before it. With physical blocks of 4096, an io_opt of 6144 leaves 2048 over and is cleared
	// to 0.
	if (t->physical_block_size & (t->logical_block_size - 1)) {
		t->physical_block_size = t->logical_block_size;
		t->misaligned = 1;
		ret = -1;
	}
	if (t->io_min & (t->physical_block_size - 1)) {
		t->io_min = t->physical_block_size;
		t->misaligned = 1;
		ret = -1;
	}
	if (t->io_opt & (t->physical_block_size - 1)) {
		t->io_opt = 0;
		t->misaligned = 1;
		ret = -1;
	}

	t->alignment_offset =
		unsigned(lcm(t->alignment_offset, alignment) & (max(t->physical_block_size, t->io_min) - 1));
	if (t->alignment_offset & (t->logical_block_size - 1)) {
		t->misaligned = 1;
		ret = -1;
	}

	// A bottom without a discard granularity leaves the top's granularity, alignment and maximum
	// as they are.
	if (b->discard_granularity) {
		alignment = queue_limit_discard_alignment(b, start);
		if (t->discard_granularity != 0 && t->discard_alignment != alignment) {
			unsigned top = t->discard_granularity + t->discard_alignment;
			unsigned bottom = b->discard_granularity + alignment;
			if ((max(top, bottom) % min(top, bottom)) != 0)
				t->discard_misaligned = 1;
		}
		t->max_discard_sectors = unsigned(min_not_zero(t->max_discard_sectors, b->max_discard_sectors));
		t->discard_granularity = max(t->discard_granularity, b->discard_granularity);
		// The granularity is merged first: it is then at least b's non-zero one, so the remainder
		// never divides by zero.
		t->discard_alignment = unsigned(lcm(t->discard_alignment, alignment) % t->discard_granularity);
	}
	return ret;
}

// The result is dropped; a caller can still find a misalignment in t->limits.misaligned.
void blk_queue_stack_limits(blk_queue *t, blk_queue *b) { blk_stack_limits(&t->limits, &b->limits, 0); }

int bdev_stack_limits(queue_limits *t, block_device *bdev, u64 start)
{
	blk_queue *bq = bdev_get_queue(bdev);
	// A partition's sectors count from its own start, but alignment is a matter of the whole disk:
	// sector 8 of a partition at 2048 becomes 2056.
	start += bdev->bd_part ? bdev->bd_part->start_sect : 0;
	return blk_stack_limits(t, &bq->limits, start);
}

void disk_stack_limits(gendisk *disk, block_device *bdev, u64 offset)
{
	blk_queue *t = disk->queue;
	// offset is in bytes and becomes sectors here, 8192 giving 16. A misalignment is only logged,
	// and the stacked limits stay in force.
	if (bdev_stack_limits(&t->limits, bdev, offset >> 9) < 0) {
		char top[BDEVNAME_SIZE], bottom[BDEVNAME_SIZE];
		strlcpy(top, disk->disk_name, sizeof(top));
		bdevname(bdev, bottom);
		printk(KERN_NOTICE "%s: Warning: Device %s is misaligned\n", top, bottom);
	}
}

static int __init blk_settings_init()
{
	blk_max_low_pfn = max_low_pfn - 1;
	blk_max_pfn = max_pfn - 1;
	return 0;
}
subsys_initcall(blk_settings_init, 007);
