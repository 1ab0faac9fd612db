/*
 * Running packet requests over callers' buffers, until request execution
 * and buffer mapping exist: a waited-for request put at the back or front
 * of the dispatch list, user buffers always copied through pages of their
 * own (never mapped in place), kernel buffers mapped page by page.
 */
#include <asm/page.h>
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/completion.h>
#include <qarno/elevator.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>

static void end_sync_rq(request *rq, int)
{
	completion *waiting = static_cast<completion *>(rq->end_io_data);
	rq->end_io_data = nullptr;
	__blk_put_request(rq->q, rq);
	complete(waiting);
}

int blk_execute_rq(blk_queue *q, gendisk *disk, request *rq, int at_head)
{
	completion wait;
	init_completion(&wait);
	rq->rq_disk = disk;
	rq->end_io = end_sync_rq;
	rq->end_io_data = &wait;
	{
		guard<irqsave> g;
		/* The caller looks at the request after it ended. */
		rq->ref_count++;
		if (blk_queue_dying(q)) {
			rq->errors = -ENXIO;
			end_sync_rq(rq, -ENXIO);
		} else {
			__elv_add_request(q, rq, at_head ? ELV_INSERT_FRONT : ELV_INSERT_BACK);
			__blk_run_queue(q);
		}
	}
	wait_for_completion(&wait);
	return rq->errors ? -EIO : 0;
}

namespace {

/* What a copied bio must give back: the user's segments and the direction. */
struct user_copy {
	bool reading;
	unsigned len;
	int nr_iov;
	iovec iov[];
};

void free_pages_of(bio *b)
{
	for (unsigned i = 0; i < b->bi_vcnt; i++)
		__free_page(b->bi_io_vec[i].bv_page);
}

/*
 * Copies between the bio's pages and the user's segments; -EFAULT on a
 * fault. The pages are whole but the last, from offset 0: completion may
 * have moved the segments' own offsets.
 */
int copy_user(bio *b, const user_copy *uc, bool to_user)
{
	int iv = 0;
	size_t in_iov = 0;
	for (unsigned i = 0; i < b->bi_vcnt; i++) {
		char *mem = static_cast<char *>(page_address(b->bi_io_vec[i].bv_page));
		unsigned len = min(unsigned(PAGE_SIZE), uc->len - i * unsigned(PAGE_SIZE)), done = 0;
		while (done < len && iv < uc->nr_iov) {
			const iovec &seg = uc->iov[iv];
			size_t n = min(size_t(len - done), seg.iov_len - in_iov);
			char *u = static_cast<char *>(seg.iov_base) + in_iov;
			size_t left = to_user ? user_write_block(u, mem + done, n) : user_read_block(mem + done, u, n);
			if (left)
				return -EFAULT;
			done += unsigned(n);
			in_iov += n;
			if (in_iov == seg.iov_len) {
				iv++;
				in_iov = 0;
			}
		}
	}
	return 0;
}

} // namespace

int blk_rq_map_user_iov(blk_queue *q, request *rq, map_data *, const iovec *iov, int iov_count, unsigned len,
			gfp_t gfp)
{
	if (!len || iov_count <= 0)
		return -EINVAL;
	unsigned nr_pages = (len + PAGE_SIZE - 1) / PAGE_SIZE;
	user_copy *uc = static_cast<user_copy *>(kmalloc(sizeof(user_copy) + size_t(iov_count) * sizeof(iovec), gfp));
	bio *b = uc ? bio_kmalloc(gfp, nr_pages) : nullptr;
	if (!b) {
		kfree(uc);
		return -ENOMEM;
	}
	uc->reading = !rq_data_dir(rq);
	uc->len = len;
	uc->nr_iov = iov_count;
	memcpy(uc->iov, iov, size_t(iov_count) * sizeof(iovec));
	int ret = 0;
	for (unsigned left = len; left && !ret;) {
		unsigned n = min(left, unsigned(PAGE_SIZE));
		page *pg = alloc_page(gfp | __GFP_ZERO);
		if (!pg)
			ret = -ENOMEM;
		else if (unsigned(bio_add_pc_page(q, b, pg, n, 0)) != n) {
			__free_page(pg);
			ret = -EINVAL;
		}
		left -= n;
	}
	if (!ret && !uc->reading)
		ret = copy_user(b, uc, false);
	if (ret) {
		free_pages_of(b);
		bio_put(b);
		kfree(uc);
		return ret;
	}
	if (!uc->reading)
		b->bi_rw |= RQ_WRITE;
	b->bi_private = uc;
	blk_rq_bio_prep(q, rq, b);
	rq->buffer = nullptr;
	return 0;
}

int blk_rq_map_user(blk_queue *q, request *rq, map_data *md, void *ubuf, unsigned long len, gfp_t gfp)
{
	iovec iov = {ubuf, len};
	return blk_rq_map_user_iov(q, rq, md, &iov, 1, unsigned(len), gfp);
}

int blk_rq_unmap_user(bio *b)
{
	if (!b)
		return 0;
	user_copy *uc = static_cast<user_copy *>(b->bi_private);
	int ret = uc && uc->reading ? copy_user(b, uc, true) : 0;
	free_pages_of(b);
	bio_put(b);
	kfree(uc);
	return ret;
}

static void kern_bio_end(bio *b, int) { bio_put(b); }

int blk_rq_map_kern(blk_queue *q, request *rq, void *kbuf, unsigned len, gfp_t gfp)
{
	if (!len || !kbuf)
		return -EINVAL;
	unsigned long addr = reinterpret_cast<unsigned long>(kbuf);
	unsigned nr_pages = unsigned((addr + len + PAGE_SIZE - 1) / PAGE_SIZE - addr / PAGE_SIZE);
	bio *b = bio_kmalloc(gfp, nr_pages);
	if (!b)
		return -ENOMEM;
	for (unsigned left = len; left;) {
		unsigned off = unsigned(addr & (PAGE_SIZE - 1));
		unsigned n = min(left, unsigned(PAGE_SIZE) - off);
		if (unsigned(bio_add_pc_page(q, b, virt_to_page(reinterpret_cast<void *>(addr)), n, off)) != n) {
			bio_put(b);
			return -EINVAL;
		}
		addr += n;
		left -= n;
	}
	if (rq_data_dir(rq))
		b->bi_rw |= RQ_WRITE;
	b->bi_end_io = kern_bio_end;
	blk_rq_bio_prep(q, rq, b);
	rq->buffer = static_cast<char *>(kbuf);
	return 0;
}
