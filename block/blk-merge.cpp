/*
 * Merging: whether a bio may join a request and two requests become one,
 * the physical segments of bios and requests under the queue's limits,
 * and the scatter list a driver's DMA takes from a request.
 */
#include <asm/page.h>
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/elevator.h>
#include <qarno/genhd.h>
#include <qarno/ioprio.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/scatterlist.h>
#include <qarno/string.h>

static u64 bvec_to_phys(const bio_vec *bv) { return (u64(page_to_pfn(bv->bv_page)) << PAGE_SHIFT) + bv->bv_offset; }

/* The second segment starts where the first ends. */
static bool biovec_phys_mergeable(const bio_vec *a, const bio_vec *b)
{
	return bvec_to_phys(a) + a->bv_len == bvec_to_phys(b);
}

/* Both lie in one aligned window of seg_boundary_mask + 1 bytes. */
static bool biovec_seg_boundary(const blk_queue *q, const bio_vec *a, const bio_vec *b)
{
	u64 mask = q->limits.seg_boundary_mask;
	return (bvec_to_phys(a) | mask) == ((bvec_to_phys(b) + b->bv_len - 1) | mask);
}

/* Whether segment bv may grow the physical segment that ends with prev, now seg_size bytes. */
static bool segment_joins(const blk_queue *q, const bio_vec *prev, const bio_vec *bv, unsigned seg_size)
{
	return seg_size + bv->bv_len <= q->limits.max_segment_size && biovec_phys_mergeable(prev, bv) &&
	       biovec_seg_boundary(q, prev, bv);
}

static unsigned __blk_recalc_rq_segments(blk_queue *q, bio *b)
{
	if (!b)
		return 0;
	bio *fbio = b, *bbio = b;
	bool cluster = q->limits.cluster;
	unsigned seg_size = 0, nr = 0;
	const bio_vec *bvprv = nullptr;
	bool highprv = true;
	for (; b; b = b->bi_next) {
		for (unsigned i = b->bi_idx; i < b->bi_vcnt; i++) {
			const bio_vec *bv = &b->bi_io_vec[i];
			/* A page the device cannot reach is bounced on its own. */
			bool high = page_to_pfn(bv->bv_page) > q->limits.bounce_pfn;
			if (!high && !highprv && cluster && segment_joins(q, bvprv, bv, seg_size)) {
				seg_size += bv->bv_len;
				bvprv = bv;
				continue;
			}
			if (nr == 1 && seg_size > fbio->bi_seg_front_size)
				fbio->bi_seg_front_size = seg_size;
			nr++;
			bvprv = bv;
			seg_size = bv->bv_len;
			highprv = high;
		}
		bbio = b;
	}
	if (nr == 1 && seg_size > fbio->bi_seg_front_size)
		fbio->bi_seg_front_size = seg_size;
	if (seg_size > bbio->bi_seg_back_size)
		bbio->bi_seg_back_size = seg_size;
	return nr;
}

void blk_recalc_rq_segments(request *rq) { rq->nr_phys_segments = (unsigned short)__blk_recalc_rq_segments(rq->q, rq->bio); }

void blk_recount_segments(blk_queue *q, bio *b)
{
	bio *next = b->bi_next;
	b->bi_next = nullptr;
	b->bi_phys_segments = __blk_recalc_rq_segments(q, b);
	b->bi_next = next;
	b->bi_flags |= 1u << BIO_SEG_VALID;
}

/* Whether the last segment of req and the first of next may be one. */
static bool blk_phys_contig_segment(blk_queue *q, request *req, request *next)
{
	if (!q->limits.cluster)
		return false;
	bio *tail = req->biotail, *head = next->bio;
	if (tail->bi_seg_back_size + head->bi_seg_front_size > q->limits.max_segment_size)
		return false;
	if (!bio_has_data(tail))
		return true;
	const bio_vec *last = &tail->bi_io_vec[tail->bi_vcnt - 1], *first = bio_iovec(head);
	return biovec_phys_mergeable(last, first) && biovec_seg_boundary(q, last, first);
}

/* Mapping */

static void blk_segment_map_sg(blk_queue *q, bio_vec *bv, scatterlist *sglist, const bio_vec **bvprv,
			       scatterlist **sg, int *nsegs)
{
	if (*bvprv && q->limits.cluster && segment_joins(q, *bvprv, bv, (*sg)->length)) {
		(*sg)->length += bv->bv_len;
	} else {
		if (!*sg) {
			*sg = sglist;
		} else {
			/* A table reused from a longer request may still end here. */
			sg_unmark_end(*sg);
			*sg = sg_next(*sg);
		}
		sg_set_page(*sg, bv->bv_page, bv->bv_len, bv->bv_offset);
		(*nsegs)++;
	}
	*bvprv = bv;
}

int blk_rq_map_sg(blk_queue *q, request *rq, scatterlist *sglist)
{
	const bio_vec *bvprv = nullptr;
	scatterlist *sg = nullptr;
	int nsegs = 0;
	for (bio *b = rq->bio; b; b = b->bi_next)
		for (unsigned i = b->bi_idx; i < b->bi_vcnt; i++)
			blk_segment_map_sg(q, &b->bi_io_vec[i], sglist, &bvprv, &sg, &nsegs);
	if (sg && (rq->cmd_flags & RQ_COPY_USER) && (blk_rq_bytes(rq) & q->dma_pad_mask)) {
		unsigned pad_len = (q->dma_pad_mask & ~blk_rq_bytes(rq)) + 1;
		sg->length += pad_len;
		rq->extra_len += pad_len;
	}
	if (q->dma_drain_size && q->dma_drain_needed && q->dma_drain_needed(rq)) {
		if (rq->cmd_flags & RQ_WRITE)
			memset(q->dma_drain_buffer, 0, q->dma_drain_size);
		if (sg) {
			sg_unmark_end(sg);
			sg = sg_next(sg);
		} else {
			sg = sglist;
		}
		sg_set_page(sg, virt_to_page(q->dma_drain_buffer), q->dma_drain_size,
			    unsigned(reinterpret_cast<unsigned long>(q->dma_drain_buffer) & (PAGE_SIZE - 1)));
		nsegs++;
		rq->extra_len += q->dma_drain_size;
	}
	if (sg)
		sg_mark_end(sg);
	return nsegs;
}

int blk_bio_map_sg(blk_queue *q, bio *b, scatterlist *sglist)
{
	const bio_vec *bvprv = nullptr;
	scatterlist *sg = nullptr;
	int nsegs = 0;
	for (unsigned i = b->bi_idx; i < b->bi_vcnt; i++)
		blk_segment_map_sg(q, &b->bi_io_vec[i], sglist, &bvprv, &sg, &nsegs);
	if (sg)
		sg_mark_end(sg);
	BUG_ON(bio_flagged(b, BIO_SEG_VALID) && unsigned(nsegs) > b->bi_phys_segments);
	return nsegs;
}

/* Bio into request */

unsigned blk_queue_get_max_sectors(blk_queue *q, const request *rq)
{
	if (rq->cmd_type == RQ_TYPE_PACKET)
		return q->limits.max_hw_sectors;
	if (rq->cmd_flags & RQ_DISCARD)
		return min(q->limits.max_discard_sectors, ~0u >> 9);
	if (rq->cmd_flags & RQ_WRITE_SAME)
		return q->limits.max_write_same_sectors;
	return q->limits.max_sectors;
}

static unsigned blk_rq_get_max_sectors(const request *rq) { return blk_queue_get_max_sectors(rq->q, rq); }

static void *bio_data_or_null(bio *b) { return bio_has_data(b) ? static_cast<char *>(page_address(bio_iovec(b)->bv_page)) + bio_iovec(b)->bv_offset : nullptr; }

/* Write-same requests merge only when they write the same block. */
static bool blk_write_same_mergeable(bio *a, bio *b) { return bio_data_or_null(a) == bio_data_or_null(b); }

static int refuse_merge(blk_queue *q, request *req)
{
	req->cmd_flags |= RQ_NOMERGE;
	if (req == q->last_merge)
		q->last_merge = nullptr;
	return 0;
}

static int ll_new_hw_segment(blk_queue *q, request *req, bio *b)
{
	unsigned nr = b->bi_phys_segments;
	if (req->nr_phys_segments + nr > q->limits.max_segments)
		return refuse_merge(q, req);
	req->nr_phys_segments = (unsigned short)(req->nr_phys_segments + nr);
	return 1;
}

static int ll_merge_fn(blk_queue *q, request *req, bio *seam, bio *b)
{
	if (blk_rq_sectors(req) + bio_sectors(b) > blk_rq_get_max_sectors(req))
		return refuse_merge(q, req);
	if (!bio_flagged(seam, BIO_SEG_VALID))
		blk_recount_segments(q, seam);
	if (!bio_flagged(b, BIO_SEG_VALID))
		blk_recount_segments(q, b);
	return ll_new_hw_segment(q, req, b);
}

int ll_back_merge_fn(blk_queue *q, request *req, bio *b) { return ll_merge_fn(q, req, req->biotail, b); }
int ll_front_merge_fn(blk_queue *q, request *req, bio *b) { return ll_merge_fn(q, req, req->bio, b); }

/* The bits that must agree for two pieces of I/O to be one. */
constexpr u32 RQ_MERGE_KIND = RQ_DISCARD | RQ_SECURE | RQ_WRITE_SAME;

bool blk_rq_merge_ok(request *rq, bio *b)
{
	/* The bio's top half is its priority, not request flags. */
	if (!rq_mergeable(rq) || (b->bi_rw & RQ_NOMERGE_FLAGS & RQ_COMMON_MASK))
		return false;
	if ((rq->cmd_flags ^ b->bi_rw) & (RQ_MERGE_KIND | RQ_WRITE))
		return false;
	if (!rq->rq_disk || !b->bi_bdev || rq->rq_disk != b->bi_bdev->bd_disk || rq->special)
		return false;
	if ((rq->cmd_flags & RQ_WRITE_SAME) && !blk_write_same_mergeable(rq->bio, b))
		return false;
	return true;
}

int blk_try_merge(request *rq, bio *b)
{
	if (blk_rq_pos(rq) + blk_rq_sectors(rq) == b->bi_sector)
		return ELV_BACK_MERGE;
	if (blk_rq_pos(rq) - bio_sectors(b) == b->bi_sector)
		return ELV_FRONT_MERGE;
	return ELV_NO_MERGE;
}

void blk_rq_set_mixed_merge(request *rq)
{
	if (rq->cmd_flags & RQ_MIXED_MERGE)
		return;
	u32 ff = rq->cmd_flags & RQ_FAILFAST_MASK;
	for (bio *b = rq->bio; b; b = b->bi_next) {
		WARN_ON_ONCE_AT((b->bi_rw & RQ_FAILFAST_MASK) && (b->bi_rw & RQ_FAILFAST_MASK) != ff,
				"block/blk-merge", __LINE__);
		b->bi_rw |= ff;
	}
	rq->cmd_flags |= RQ_MIXED_MERGE;
}

/* Request into request */

static int ll_merge_requests_fn(blk_queue *q, request *req, request *next)
{
	if (req->special || next->special)
		return 0;
	if (blk_rq_sectors(req) + blk_rq_sectors(next) > blk_rq_get_max_sectors(req))
		return 0;
	unsigned total = req->nr_phys_segments + next->nr_phys_segments;
	if (blk_phys_contig_segment(q, req, next)) {
		unsigned seg_size = req->biotail->bi_seg_back_size + next->bio->bi_seg_front_size;
		if (req->nr_phys_segments == 1)
			req->bio->bi_seg_front_size = seg_size;
		if (next->nr_phys_segments == 1)
			next->biotail->bi_seg_back_size = seg_size;
		total--;
	}
	if (total > q->limits.max_segments)
		return 0;
	req->nr_phys_segments = (unsigned short)total;
	return 1;
}

/* next leaves the disk's in-flight count: its I/O is now req's. */
static void blk_account_io_merge(request *next)
{
	hd_struct *part = next->part;
	if (!part || !(next->cmd_flags & RQ_IO_STAT) || !blk_fs_request(next) || !next->rq_disk)
		return;
	part_round_stats(0, part);
	part_dec_in_flight(part, rq_data_dir(next));
	/* The partition may have been deleted meanwhile: this hold can be its last. */
	hd_struct_put(part);
}

/* Merges next, which is to follow req, into req; 1 when done (next is then freed). */
static int attempt_merge(blk_queue *q, request *req, request *next)
{
	if (!rq_mergeable(req) || !rq_mergeable(next))
		return 0;
	if ((req->cmd_flags ^ next->cmd_flags) & RQ_MERGE_KIND)
		return 0;
	if (blk_rq_pos(req) + blk_rq_sectors(req) != blk_rq_pos(next))
		return 0;
	if (rq_data_dir(req) != rq_data_dir(next) || req->rq_disk != next->rq_disk || next->special)
		return 0;
	if ((req->cmd_flags & RQ_WRITE_SAME) && !blk_write_same_mergeable(req->bio, next->bio))
		return 0;
	if (!ll_merge_requests_fn(q, req, next))
		return 0;
	if (((req->cmd_flags | next->cmd_flags) & RQ_MIXED_MERGE) ||
	    (req->cmd_flags & RQ_FAILFAST_MASK) != (next->cmd_flags & RQ_FAILFAST_MASK)) {
		blk_rq_set_mixed_merge(req);
		blk_rq_set_mixed_merge(next);
	}
	if (time_after(req->start_time, next->start_time))
		req->start_time = next->start_time;
	req->biotail->bi_next = next->bio;
	req->biotail = next->biotail;
	req->data_len += blk_rq_bytes(next);
	elv_merge_requests(q, req, next);
	blk_account_io_merge(next);
	req->ioprio = (unsigned short)ioprio_best(req->ioprio, next->ioprio);
	if (next->cpu != -1)
		req->cpu = next->cpu;
	next->bio = nullptr;
	__blk_put_request(q, next);
	return 1;
}

int attempt_back_merge(blk_queue *q, request *rq)
{
	request *next = elv_latter_request(q, rq);
	return next ? attempt_merge(q, rq, next) : 0;
}

int attempt_front_merge(blk_queue *q, request *rq)
{
	request *prev = elv_former_request(q, rq);
	return prev ? attempt_merge(q, prev, rq) : 0;
}

int blk_attempt_req_merge(blk_queue *q, request *rq, request *next) { return attempt_merge(q, rq, next); }
