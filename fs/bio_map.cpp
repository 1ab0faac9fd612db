/*
 * Bios over the buffers of packet commands: user pages pinned and pointed
 * at, or bounce pages that the data are copied into before a write and
 * back out of after a read; kernel buffers the same two ways. The bios
 * are kmalloc'd and filled with bio_add_pc_page, so the queue's hardware
 * limits apply; a buffer that does not fit whole is refused, not cut.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include <qarno/writeback.h>
#include <asm/page.h>

namespace {

/* What a bounce-copied bio keeps in bi_private until it is uncopied. */
struct copy_record {
	bio_vec *iovecs;        /* the segments as built: completion moves the bio's own */
	iovec *sgvecs;          /* the caller's buffer */
	int nr_sgvecs;
	bool is_our_pages;
};

} // namespace

/* The first and one-past-last page frames of a buffer; false when its end wraps. */
static bool page_span(unsigned long addr, unsigned long len, unsigned long *start, unsigned long *end)
{
	unsigned long last;
	if (__builtin_add_overflow(addr, len, &last) || __builtin_add_overflow(last, PAGE_SIZE - 1, &last))
		return false;
	*start = addr >> PAGE_SHIFT;
	*end = last >> PAGE_SHIFT;
	return true;
}

static void free_copy_record(copy_record *cr)
{
	kfree(cr->iovecs);
	kfree(cr->sgvecs);
	kfree(cr);
}

static copy_record *alloc_copy_record(int nr_segs, int iov_count, gfp_t gfp)
{
	if (unsigned(iov_count) > UIO_MAXIOV)
		return nullptr;
	copy_record *cr = static_cast<copy_record *>(kmalloc(sizeof(*cr), gfp | __GFP_ZERO));
	if (!cr)
		return nullptr;
	cr->iovecs = static_cast<bio_vec *>(kmalloc(sizeof(bio_vec) * size_t(nr_segs), gfp));
	cr->sgvecs = static_cast<iovec *>(kmalloc(sizeof(iovec) * size_t(iov_count), gfp));
	if (!cr->iovecs || !cr->sgvecs) {
		free_copy_record(cr);
		return nullptr;
	}
	return cr;
}

/*
 * Walks the segments with the lengths of segs, consuming the iovecs in
 * order; after the first failed copy it only walks (and frees). 0 or -EFAULT.
 */
static int __bio_copy_iov(bio *b, const bio_vec *segs, const iovec *iov, int iov_count, bool to_user,
			  bool from_user, bool free_pages)
{
	int ret = 0, iov_idx = 0;
	size_t iov_off = 0;
	for (unsigned i = 0; i < b->bi_vcnt; i++) {
		page *pg = b->bi_io_vec[i].bv_page;
		char *bv_addr = static_cast<char *>(page_address(pg)) + segs[i].bv_offset;
		unsigned bv_len = segs[i].bv_len;
		while (bv_len && iov_idx < iov_count) {
			unsigned bytes = unsigned(min(iov[iov_idx].iov_len - iov_off, size_t(bv_len)));
			char *iov_addr = static_cast<char *>(iov[iov_idx].iov_base) + iov_off;
			if (!ret) {
				size_t left = 0;
				if (to_user)
					left = user_write_block(iov_addr, bv_addr, bytes);
				if (from_user)
					left = user_read_block(bv_addr, iov_addr, bytes);
				if (left)
					ret = -EFAULT;
			}
			bv_len -= bytes;
			bv_addr += bytes;
			iov_off += bytes;
			if (iov[iov_idx].iov_len == iov_off) {
				iov_idx++;
				iov_off = 0;
			}
		}
		if (free_pages)
			__free_page(pg);
	}
	return ret;
}

int bio_uncopy_user(bio *b)
{
	copy_record *cr = static_cast<copy_record *>(b->bi_private);
	int ret = 0;
	/*
	 * A user buffer needs the task's own address space: a worker finishing
	 * a closed file's orphaned requests has none, and the data would land
	 * in whichever space it borrowed. It is dropped then.
	 */
	bool reachable = true;
	if (!get_current()->mm)
		for (int i = 0; reachable && i < cr->nr_sgvecs; i++)
			reachable = (unsigned long)cr->sgvecs[i].iov_base >= USER_ADDR_LIMIT;
	if (bio_flagged(b, BIO_NULL_MAPPED)) {
	} else if (reachable) {
		ret = __bio_copy_iov(b, cr->iovecs, cr->sgvecs, cr->nr_sgvecs, !(b->bi_rw & RQ_WRITE), false,
				     cr->is_our_pages);
	} else if (cr->is_our_pages) {
		for (unsigned i = 0; i < b->bi_vcnt; i++)
			__free_page(b->bi_io_vec[i].bv_page);
	}
	free_copy_record(cr);
	bio_put(b);
	return ret;
}

/* The next bounce page: the caller's (null when they ran out) or a fresh one. */
static page *bounce_page(blk_queue *q, map_data *md, unsigned *entry, gfp_t gfp)
{
	if (!md)
		return alloc_page(q->bounce_gfp | gfp);
	unsigned per_entry = 1u << md->page_order;
	if (*entry == unsigned(md->nr_entries) * per_entry)
		return nullptr;
	page *pg = md->pages[*entry / per_entry] + *entry % per_entry;
	(*entry)++;
	return pg;
}

bio *bio_copy_user_iov(blk_queue *q, map_data *md, const iovec *iov, int iov_count, int write_to_vm, gfp_t gfp)
{
	unsigned long nr_pages = 0, len = 0;
	for (int i = 0; i < iov_count; i++) {
		unsigned long start, end;
		if (!page_span((unsigned long)iov[i].iov_base, iov[i].iov_len, &start, &end))
			return ERR_PTR<bio>(-EINVAL);
		nr_pages += end - start;
		len += iov[i].iov_len;
	}
	unsigned offset = md ? unsigned(md->offset & ~PAGE_MASK) : 0;
	if (offset)
		nr_pages++;
	if (nr_pages > BIO_KMALLOC_MAX_VECS)
		return ERR_PTR<bio>(-ENOMEM);
	copy_record *cr = alloc_copy_record(int(nr_pages), iov_count, gfp);
	if (!cr)
		return ERR_PTR<bio>(-ENOMEM);
	bio *b = bio_kmalloc(gfp, unsigned(nr_pages));
	if (!b) {
		free_copy_record(cr);
		return ERR_PTR<bio>(-ENOMEM);
	}
	if (!write_to_vm)
		b->bi_rw |= RQ_WRITE;
	int ret = 0;
	unsigned entry = md ? unsigned(md->offset / PAGE_SIZE) : 0;
	while (len) {
		unsigned bytes = unsigned(min(PAGE_SIZE - offset, len));
		page *pg = bounce_page(q, md, &entry, gfp);
		if (!pg) {
			ret = -ENOMEM;
			break;
		}
		if (unsigned(bio_add_pc_page(q, b, pg, bytes, offset)) < bytes) {
			if (!md)
				__free_page(pg);
			break;
		}
		len -= bytes;
		offset = 0;
	}
	if (!ret && ((!write_to_vm && !(md && md->null_mapped)) || (md && md->from_user)))
		ret = __bio_copy_iov(b, b->bi_io_vec, iov, iov_count, false, true, false);
	if (ret) {
		if (!md)
			for (unsigned i = 0; i < b->bi_vcnt; i++)
				__free_page(b->bi_io_vec[i].bv_page);
		bio_put(b);
		free_copy_record(cr);
		return ERR_PTR<bio>(ret);
	}
	memcpy(cr->iovecs, b->bi_io_vec, sizeof(bio_vec) * b->bi_vcnt);
	memcpy(cr->sgvecs, iov, sizeof(iovec) * size_t(iov_count));
	cr->nr_sgvecs = iov_count;
	cr->is_our_pages = !md;
	b->bi_private = cr;
	return b;
}

bio *bio_copy_user(blk_queue *q, map_data *md, unsigned long uaddr, unsigned len, int write_to_vm, gfp_t gfp)
{
	iovec iov = { (void *)uaddr, len };
	return bio_copy_user_iov(q, md, &iov, 1, write_to_vm, gfp);
}

static void release_pages(page **pages, unsigned long nr)
{
	for (unsigned long i = 0; i < nr; i++)
		if (pages[i])
			put_page(pages[i]);
}

/* Pins one iovec's pages into pages and adds them: -EFAULT when not all could be pinned. */
static int map_user_iovec(blk_queue *q, bio *b, const iovec *v, page **pages, unsigned long nr, int write_to_vm)
{
	unsigned long uaddr = (unsigned long)v->iov_base, len = v->iov_len;
	int got = get_user_pages_fast(uaddr, int(nr), write_to_vm, pages);
	if (got < int(nr))
		return -EFAULT;
	unsigned offset = unsigned(uaddr & ~PAGE_MASK);
	unsigned long j = 0;
	for (; j < nr && len; j++) {
		unsigned bytes = unsigned(min(PAGE_SIZE - offset, len));
		if (unsigned(bio_add_pc_page(q, b, pages[j], bytes, offset)) < bytes)
			break;
		len -= bytes;
		offset = 0;
	}
	/* Pages that did not fit go back at once; the slots are reused by the next iovec. */
	for (; j < nr; j++) {
		put_page(pages[j]);
		pages[j] = nullptr;
	}
	return 0;
}

static bio *__bio_map_user_iov(blk_queue *q, block_device *bdev, const iovec *iov, int iov_count, int write_to_vm,
			       gfp_t gfp)
{
	unsigned long nr_pages = 0;
	for (int i = 0; i < iov_count; i++) {
		unsigned long uaddr = (unsigned long)iov[i].iov_base, start, end;
		if (!page_span(uaddr, iov[i].iov_len, &start, &end) || (uaddr & queue_dma_alignment(q)))
			return ERR_PTR<bio>(-EINVAL);
		nr_pages += end - start;
	}
	if (!nr_pages)
		return ERR_PTR<bio>(-EINVAL);
	if (nr_pages > BIO_KMALLOC_MAX_VECS)
		return ERR_PTR<bio>(-ENOMEM);
	bio *b = bio_kmalloc(gfp, unsigned(nr_pages));
	if (!b)
		return ERR_PTR<bio>(-ENOMEM);
	page **pages = static_cast<page **>(kmalloc(nr_pages * sizeof(page *), gfp | __GFP_ZERO));
	if (!pages) {
		bio_put(b);
		return ERR_PTR<bio>(-ENOMEM);
	}
	unsigned long cur = 0;
	for (int i = 0; i < iov_count; i++) {
		unsigned long start = 0, end = 0;
		page_span((unsigned long)iov[i].iov_base, iov[i].iov_len, &start, &end);
		if (map_user_iovec(q, b, &iov[i], pages + cur, end - start, write_to_vm)) {
			release_pages(pages, nr_pages);
			kfree(pages);
			bio_put(b);
			return ERR_PTR<bio>(-EFAULT);
		}
		while (cur < nr_pages && pages[cur])
			cur++;
	}
	kfree(pages);
	if (!write_to_vm)
		b->bi_rw |= RQ_WRITE;
	b->bi_bdev = bdev;
	b->bi_flags |= 1u << BIO_USER_MAPPED;
	return b;
}

bio *bio_map_user_iov(blk_queue *q, block_device *bdev, const iovec *iov, int iov_count, int write_to_vm, gfp_t gfp)
{
	bio *b = __bio_map_user_iov(q, bdev, iov, iov_count, write_to_vm, gfp);
	if (IS_ERR(b))
		return b;
	/* Survives its completion until bio_unmap_user. */
	bio_get(b);
	return b;
}

bio *bio_map_user(blk_queue *q, block_device *bdev, unsigned long uaddr, unsigned len, int write_to_vm, gfp_t gfp)
{
	iovec iov = { (void *)uaddr, len };
	return bio_map_user_iov(q, bdev, &iov, 1, write_to_vm, gfp);
}

void bio_unmap_user(bio *b)
{
	for (unsigned i = 0; i < b->bi_vcnt; i++) {
		page *pg = b->bi_io_vec[i].bv_page;
		if (!(b->bi_rw & RQ_WRITE))
			set_page_dirty_lock(pg);
		put_page(pg);
	}
	bio_put(b);
	bio_put(b);
}

static void bio_map_kern_endio(bio *b, int) { bio_put(b); }

bio *bio_map_kern(blk_queue *q, void *data, unsigned len, gfp_t gfp)
{
	unsigned long kaddr = (unsigned long)data, start, end;
	if (!page_span(kaddr, len, &start, &end))
		return ERR_PTR<bio>(-EINVAL);
	unsigned long nr_pages = end - start;
	bio *b = nr_pages <= BIO_KMALLOC_MAX_VECS ? bio_kmalloc(gfp, unsigned(nr_pages)) : nullptr;
	if (!b)
		return ERR_PTR<bio>(-ENOMEM);
	unsigned offset = unsigned(kaddr & ~PAGE_MASK);
	char *p = static_cast<char *>(data);
	for (unsigned left = len; left;) {
		unsigned bytes = unsigned(min(PAGE_SIZE - offset, (unsigned long)left));
		if (unsigned(bio_add_pc_page(q, b, virt_to_page(p), bytes, offset)) < bytes)
			break;
		p += bytes;
		left -= bytes;
		offset = 0;
	}
	b->bi_end_io = bio_map_kern_endio;
	/* No partial mappings. */
	if (b->bi_size != len) {
		bio_put(b);
		return ERR_PTR<bio>(-EINVAL);
	}
	return b;
}

static void bio_copy_kern_endio(bio *b, int)
{
	copy_record *cr = static_cast<copy_record *>(b->bi_private);
	bool read = !(b->bi_rw & RQ_WRITE);
	char *p = static_cast<char *>(cr->sgvecs[0].iov_base);
	for (unsigned i = 0; i < b->bi_vcnt; i++) {
		page *pg = b->bi_io_vec[i].bv_page;
		unsigned len = cr->iovecs[i].bv_len;
		if (read)
			memcpy(p, page_address(pg), len);
		__free_page(pg);
		p += len;
	}
	free_copy_record(cr);
	bio_put(b);
}

bio *bio_copy_kern(blk_queue *q, void *data, unsigned len, gfp_t gfp, int reading)
{
	iovec iov = { data, len };
	bio *b = bio_copy_user_iov(q, nullptr, &iov, 1, 1, gfp);
	if (IS_ERR(b))
		return b;
	if (!reading) {
		char *p = static_cast<char *>(data);
		for (unsigned i = 0; i < b->bi_vcnt; i++) {
			memcpy(page_address(b->bi_io_vec[i].bv_page), p, b->bi_io_vec[i].bv_len);
			p += b->bi_io_vec[i].bv_len;
		}
	}
	b->bi_end_io = bio_copy_kern_endio;
	return b;
}
