/*
 * Callers' buffers into packet requests: a user buffer in chunks of at
 * most 1 MiB, each mapped straight or through bounce pages by the bio
 * layer; a user I/O vector into one bio; a kernel buffer mapped, or copied
 * when it is unaligned or on the stack. After completion the chain is
 * released, with read data copied back to copied buffers.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/sched.h>
#include <qarno/uio.h>
#include <asm/page.h>
#include <asm/thread_info.h>

namespace {

constexpr unsigned long BIO_MAX_SIZE = BIO_MAX_PAGES << PAGE_SHIFT;

} // namespace

int blk_rq_append_bio(blk_queue *q, request *rq, bio *b)
{
	if (!rq->bio) {
		blk_rq_bio_prep(q, rq, b);
		return 0;
	}
	if (!ll_back_merge_fn(q, rq, b))
		return -EINVAL;
	rq->biotail->bi_next = b;
	rq->biotail = b;
	rq->data_len += b->bi_size;
	return 0;
}

static int __blk_rq_unmap_user(bio *b)
{
	if (!b)
		return 0;
	if (bio_flagged(b, BIO_USER_MAPPED)) {
		bio_unmap_user(b);
		return 0;
	}
	return bio_uncopy_user(b);
}

int blk_rq_unmap_user(bio *b)
{
	int ret = 0;
	while (b) {
		bio *mapped = bio_flagged(b, BIO_BOUNCED) ? static_cast<bio *>(b->bi_private) : b;
		int ret2 = __blk_rq_unmap_user(mapped);
		if (ret2 && !ret)
			ret = ret2;
		bio *done = b;
		b = b->bi_next;
		bio_put(done);
	}
	return ret;
}

/* One chunk: the bytes mapped, or the error. */
static int __blk_rq_map_user(blk_queue *q, request *rq, map_data *md, unsigned long uaddr, unsigned long len,
			     gfp_t gfp)
{
	int reading = !rq_data_dir(rq);
	bio *b = !md && blk_rq_aligned(q, uaddr, len) ? bio_map_user(q, nullptr, uaddr, unsigned(len), reading, gfp)
						       : bio_copy_user(q, md, uaddr, unsigned(len), reading, gfp);
	if (IS_ERR(b))
		return int(PTR_ERR(b));
	if (md && md->null_mapped)
		b->bi_flags |= 1u << BIO_NULL_MAPPED;
	/* Unmapping walks the chain again. */
	bio_get(b);
	int ret = b->bi_size ? blk_rq_append_bio(q, rq, b) : -EINVAL;
	if (!ret)
		return int(b->bi_size);
	bio_endio(b, 0);
	__blk_rq_unmap_user(b);
	bio_put(b);
	return ret;
}

int blk_rq_map_user(blk_queue *q, request *rq, map_data *md, void *ubuf, unsigned long len, gfp_t gfp)
{
	if (len > (unsigned long)q->limits.max_hw_sectors << 9 || !len)
		return -EINVAL;
	if (!ubuf && (!md || !md->null_mapped))
		return -EINVAL;
	unsigned long uaddr = (unsigned long)ubuf, done = 0;
	bio *first = nullptr;
	while (done != len) {
		unsigned long map_len = min(len - done, BIO_MAX_SIZE);
		unsigned long end = (uaddr + map_len + PAGE_SIZE - 1) >> PAGE_SHIFT, start = uaddr >> PAGE_SHIFT;
		if (end - start > BIO_MAX_PAGES)
			map_len -= PAGE_SIZE;
		int ret = __blk_rq_map_user(q, rq, md, uaddr, map_len, gfp);
		if (ret < 0) {
			blk_rq_unmap_user(first);
			rq->bio = nullptr;
			return ret;
		}
		if (!first)
			first = rq->bio;
		done += unsigned(ret);
		uaddr += unsigned(ret);
		if (md)
			md->offset += unsigned(ret);
	}
	if (!bio_flagged(first, BIO_USER_MAPPED))
		rq->cmd_flags |= RQ_COPY_USER;
	rq->buffer = nullptr;
	return 0;
}

int blk_rq_map_user_iov(blk_queue *q, request *rq, map_data *md, const iovec *iov, int iov_count, unsigned len,
			gfp_t gfp)
{
	if (!iov || iov_count <= 0)
		return -EINVAL;
	bool unaligned = false;
	for (int i = 0; i < iov_count; i++) {
		if (!iov[i].iov_len)
			return -EINVAL;
		if ((unsigned long)iov[i].iov_base & queue_dma_alignment(q))
			unaligned = true;
	}
	int reading = !rq_data_dir(rq);
	bio *b = unaligned || (len & q->dma_pad_mask) || md ? bio_copy_user_iov(q, md, iov, iov_count, reading, gfp)
							    : bio_map_user_iov(q, nullptr, iov, iov_count, reading, gfp);
	if (IS_ERR(b))
		return int(PTR_ERR(b));
	if (b->bi_size != len) {
		/* Releasing the mapping or copy drops every reference the bio has. */
		bio_endio(b, 0);
		__blk_rq_unmap_user(b);
		return -EINVAL;
	}
	if (!bio_flagged(b, BIO_USER_MAPPED))
		rq->cmd_flags |= RQ_COPY_USER;
	bio_get(b);
	blk_rq_bio_prep(q, rq, b);
	rq->buffer = nullptr;
	return 0;
}

/* Whether p lies on the current task's kernel stack. */
static bool object_is_on_stack(const void *p)
{
	const char *stack = static_cast<const char *>(get_current()->stack), *c = static_cast<const char *>(p);
	return c >= stack && c < stack + THREAD_SIZE;
}

int blk_rq_map_kern(blk_queue *q, request *rq, void *kbuf, unsigned len, gfp_t gfp)
{
	int reading = !rq_data_dir(rq);
	if (len > q->limits.max_hw_sectors << 9 || !len || !kbuf)
		return -EINVAL;
	/* Only the direct map has page records to point a bio at. */
	char *last = static_cast<char *>(kbuf) + len - 1;
	bool do_copy = !blk_rq_aligned(q, (unsigned long)kbuf, len) || object_is_on_stack(kbuf) ||
		       !__virt_addr_valid(kbuf) || !__virt_addr_valid(last);
	bio *b = do_copy ? bio_copy_kern(q, kbuf, len, gfp, reading) : bio_map_kern(q, kbuf, len, gfp);
	if (IS_ERR(b))
		return int(PTR_ERR(b));
	if (!reading)
		b->bi_rw |= RQ_WRITE;
	if (do_copy)
		rq->cmd_flags |= RQ_COPY_USER;
	int ret = blk_rq_append_bio(q, rq, b);
	if (ret) {
		/* Ended as a write: nothing unread is copied over the caller's buffer. */
		b->bi_rw |= RQ_WRITE;
		bio_endio(b, 0);
		return ret;
	}
	rq->buffer = nullptr;
	return 0;
}
