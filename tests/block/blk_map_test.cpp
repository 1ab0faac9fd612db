/*
 * Packet requests over callers' buffers, executed on a driver that copies
 * each request to or from its 64 KB of device memory: user buffers of a
 * process of the test's own, mapped straight or copied by their
 * alignment; user vectors; kernel buffers; executing and its errors.
 */
#include <qarno/ktest.h>
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/page-flags.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include "tests/ktest/exported.h"
#include "tests/mm/user_process.h"

using namespace upt;

namespace {

constexpr unsigned DEV_SIZE = 65536;

struct pc_device {
	unsigned char mem[DEV_SIZE];
	int errors;         /* what the driver sets in each request */
	int calls;
};
pc_device dev;

/* Copies the request's segments to or from the device memory from offset 0. */
void pc_fn(blk_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q))) {
		dev.calls++;
		unsigned off = 0;
		for (bio *b = rq->bio; b; b = b->bi_next)
			for (unsigned i = b->bi_idx; i < b->bi_vcnt; i++) {
				bio_vec *v = &b->bi_io_vec[i];
				unsigned char *mem = static_cast<unsigned char *>(page_address(v->bv_page)) + v->bv_offset;
				unsigned n = off + v->bv_len <= DEV_SIZE ? v->bv_len : 0;
				if (rq_data_dir(rq))
					memcpy(dev.mem + off, mem, n);
				else
					memcpy(mem, dev.mem + off, n);
				off += v->bv_len;
			}
		rq->errors = dev.errors;
		__blk_end_request_all(rq, dev.errors ? -EIO : 0);
	}
}

void fill(unsigned char *p, size_t n, int seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = (unsigned char)(seed + i * 7 + i / 251);
}

/* A queue of the driver, out of bypass, taking requests of 2 MiB and 512 segments; interrupts on for the scope. */
struct pc_queue {
	blk_queue *q;
	pc_queue()
	{
		local_irq_enable();
		dev.errors = 0;
		dev.calls = 0;
		q = blk_init_queue(pc_fn, nullptr);
		blk_queue_bypass_end(q);
		blk_queue_max_hw_sectors(q, 4096);
		blk_queue_max_segments(q, 512);
	}
	~pc_queue()
	{
		blk_cleanup_queue(q);
		local_irq_disable();
	}
	request *get(int rw)
	{
		request *rq = blk_get_request(q, rw, GFP_KERNEL);
		rq->cmd_type = RQ_TYPE_PACKET;
		return rq;
	}
};

unsigned char ubuf[3 * 4096];

/* The user's bytes at off, read back. */
const unsigned char *user_bytes(unsigned long off, size_t n)
{
	memset(ubuf, 0, sizeof(ubuf));
	KT_EXPECT_EQ(user_read_block(ubuf, (const void *)(UBASE + off), n), 0u);
	return ubuf;
}

} // namespace

/*
 * A buffer aligned for the queue (511) is mapped straight; one that is not
 * goes through bounce pages: its read data reach the user only when the
 * mapping is released, its write data are copied in at mapping.
 */
KTEST(block_map, user_buffers_mapped_or_copied_by_alignment)
{
	static const struct {
		unsigned long off;
		unsigned len;
		int rw;
		bool direct;
	} cases[] = {
		{ 0, 8192, READ, true },   { 512, 1536, READ, true }, { 1, 5000, READ, false },
		{ 512, 700, READ, false }, { 0, 4096, WRITE, true },  { 3, 6000, WRITE, false },
	};
	proc p;
	pc_queue pq;
	static unsigned char data[8192], old[8192 + 2];
	for (const auto &c : cases) {
		fill(dev.mem, DEV_SIZE, 11);
		fill(old, sizeof(old), 99);
		KT_ASSERT_EQ(user_write_block((void *)(UBASE + c.off - (c.off ? 1 : 0)), old, c.len + 2), 0u);
		request *rq = pq.get(c.rw);
		KT_ASSERT_EQ(blk_rq_map_user(pq.q, rq, nullptr, (void *)(UBASE + c.off), c.len, GFP_KERNEL), 0);
		bio *b = rq->bio;
		KT_EXPECT_EQ(bio_flagged(b, BIO_USER_MAPPED), c.direct);
		KT_EXPECT_EQ(bool(rq->cmd_flags & RQ_COPY_USER), !c.direct);
		KT_EXPECT_EQ(blk_rq_bytes(rq), c.len);
		KT_EXPECT_EQ(blk_execute_rq(pq.q, nullptr, rq, 0), 0);
		if (c.rw == READ && !c.direct)
			KT_EXPECT_MEMEQ(user_bytes(c.off, 16), old + (c.off ? 1 : 0), 16);
		KT_EXPECT_EQ(blk_rq_unmap_user(b), 0);
		blk_put_request(rq);
		if (c.rw == READ) {
			KT_EXPECT_MEMEQ(user_bytes(c.off, c.len), dev.mem, c.len);
		} else {
			memcpy(data, user_bytes(c.off, c.len), c.len);
			KT_EXPECT_MEMEQ(dev.mem, data, c.len);
		}
		/* Nothing around the buffer is touched. */
		KT_EXPECT_EQ(user_bytes(c.off + c.len, 1)[0], old[c.len + (c.off ? 1 : 0)]);
	}
	KT_EXPECT_EQ(dev.calls, 6);
}

/* 1 MiB starting 512 bytes into a page spans 257 pages: a bio of 1 MiB - 4096 and one of 4096. */
KTEST(block_map, large_buffers_go_in_chunks_of_256_pages)
{
	proc p;
	pc_queue pq;
	request *rq = pq.get(READ);
	KT_ASSERT_EQ(blk_rq_map_user(pq.q, rq, nullptr, (void *)(UBASE + 512), 1u << 20, GFP_KERNEL), 0);
	bio *b = rq->bio;
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_EQ(b->bi_size, (1u << 20) - 4096);
	KT_ASSERT_NOT_NULL(b->bi_next);
	KT_EXPECT_EQ(b->bi_next->bi_size, 4096u);
	KT_EXPECT_NULL(b->bi_next->bi_next);
	KT_EXPECT_EQ(blk_rq_bytes(rq), 1u << 20);
	KT_EXPECT_EQ(blk_execute_rq(pq.q, nullptr, rq, 0), 0);
	KT_EXPECT_EQ(blk_rq_unmap_user(b), 0);
	blk_put_request(rq);
	KT_EXPECT_MEMEQ(user_bytes(512, 4096), dev.mem, 4096);
}

static int refuse_all(blk_queue *, bvec_merge_data *, bio_vec *) { return 0; }

/* Refusals leave the request without bios. */
KTEST(block_map, user_mapping_errors)
{
	proc p;
	pc_queue pq;
	static const struct {
		unsigned long addr;
		unsigned long len;
		int rw;
		int err;
	} cases[] = {
		{ UBASE, 0, READ, -EINVAL },
		{ UBASE, 4096ul * 512 + 512, READ, -EINVAL }, /* over max_hw_sectors */
		{ 0, 512, READ, -EINVAL },
		{ UEND, 4096, READ, -EFAULT },                /* nothing mapped there: pinning fails */
		{ UEND + 1, 100, WRITE, -EFAULT },            /* copying in fails */
		{ UEND - 4096, 8192, READ, -EFAULT },         /* the second page is not there */
	};
	for (const auto &c : cases) {
		request *rq = pq.get(c.rw);
		KT_EXPECT_EQ(blk_rq_map_user(pq.q, rq, nullptr, (void *)c.addr, c.len, GFP_KERNEL), c.err);
		KT_EXPECT_NULL(rq->bio);
		blk_put_request(rq);
	}
	/* Vectors: none, an empty element, a size that is not the total. */
	iovec v[2] = { { (void *)UBASE, 512 }, { (void *)(UBASE + 4096), 0 } };
	request *rq = pq.get(READ);
	KT_EXPECT_EQ(blk_rq_map_user_iov(pq.q, rq, nullptr, nullptr, 1, 512, GFP_KERNEL), -EINVAL);
	KT_EXPECT_EQ(blk_rq_map_user_iov(pq.q, rq, nullptr, v, 0, 512, GFP_KERNEL), -EINVAL);
	KT_EXPECT_EQ(blk_rq_map_user_iov(pq.q, rq, nullptr, v, 2, 512, GFP_KERNEL), -EINVAL);
	v[1].iov_len = 1024;
	KT_EXPECT_EQ(blk_rq_map_user_iov(pq.q, rq, nullptr, v, 2, 2048, GFP_KERNEL), -EINVAL);
	KT_EXPECT_NULL(rq->bio);
	blk_put_request(rq);
	/* More iovecs than a copy takes. */
	static iovec many[1025];
	for (iovec &e : many)
		e = { (void *)(UBASE + 1), 1 };
	KT_EXPECT_EQ(PTR_ERR(bio_copy_user_iov(pq.q, nullptr, many, 1025, 1, GFP_KERNEL)), long(-ENOMEM));
	/* A queue that takes no page at all: refused, not chunked forever. */
	blk_queue_merge_bvec(pq.q, refuse_all);
	rq = pq.get(READ);
	KT_EXPECT_EQ(blk_rq_map_user(pq.q, rq, nullptr, (void *)UBASE, 4096, GFP_KERNEL), -EINVAL);
	KT_EXPECT_NULL(rq->bio);
	blk_put_request(rq);
}

/*
 * Straight mapping by itself: an address off the queue's DMA alignment is
 * refused; releasing a read mapping dirties every page the device filled,
 * a write mapping's pages stay clean.
 */
KTEST(block_map, straight_mappings_align_and_dirty_what_was_read)
{
	proc p;
	pc_queue pq;
	static unsigned char zero[2 * 4096];
	KT_ASSERT_EQ(user_write_block((void *)UBASE, zero, sizeof(zero)), 0u);
	static const unsigned long offs[] = { 1, 256, 511 };
	for (unsigned long off : offs)
		KT_EXPECT_EQ(PTR_ERR(bio_map_user(pq.q, nullptr, UBASE + off, 512, 1, GFP_KERNEL)), long(-EINVAL));
	static const struct {
		int write_to_vm;
		bool dirty;
	} cases[] = { { 1, true }, { 0, false } };
	for (const auto &c : cases) {
		bio *b = bio_map_user(pq.q, nullptr, UBASE + 512, 4096, c.write_to_vm, GFP_KERNEL);
		KT_ASSERT_FALSE(IS_ERR(b));
		KT_ASSERT_EQ(b->bi_vcnt, 2u);
		KT_EXPECT_EQ(bool(b->bi_rw & RQ_WRITE), !c.write_to_vm);
		page *pages[2] = { b->bi_io_vec[0].bv_page, b->bi_io_vec[1].bv_page };
		for (page *pg : pages)
			clear_page_bit(pg, PG_dirty);
		bio_unmap_user(b);
		for (page *pg : pages)
			KT_EXPECT_EQ(bool(PageDirty(pg)), c.dirty);
	}
}

/* What a pass-through driver built as a module calls to put its buffers into bios and requests. */
KTEST(block_map, buffer_mappings_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(bio_map_user),  OFFERED(bio_map_user_iov),  OFFERED(bio_unmap_user), OFFERED(bio_copy_user),
		OFFERED(bio_copy_user_iov), OFFERED(bio_uncopy_user), OFFERED(bio_map_kern),   OFFERED(bio_copy_kern),
		OFFERED(blk_rq_map_user), OFFERED(blk_rq_map_user_iov), OFFERED(blk_rq_unmap_user), OFFERED(blk_rq_map_kern),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/* A vector goes into one bio: straight when every element is aligned, else copied; the data land in each element. */
KTEST(block_map, user_vectors)
{
	proc p;
	pc_queue pq;
	static const unsigned long seconds[] = { 4096, 4096 + 3 };
	for (unsigned long second : seconds) {
		fill(dev.mem, DEV_SIZE, int(second));
		iovec v[2] = { { (void *)UBASE, 512 }, { (void *)(UBASE + second), 1024 } };
		request *rq = pq.get(READ);
		KT_ASSERT_EQ(blk_rq_map_user_iov(pq.q, rq, nullptr, v, 2, 1536, GFP_KERNEL), 0);
		bio *b = rq->bio;
		KT_EXPECT_NULL(b->bi_next);
		KT_EXPECT_EQ(bio_flagged(b, BIO_USER_MAPPED), second == 4096);
		KT_EXPECT_EQ(blk_execute_rq(pq.q, nullptr, rq, 0), 0);
		KT_EXPECT_EQ(blk_rq_unmap_user(b), 0);
		blk_put_request(rq);
		KT_EXPECT_MEMEQ(user_bytes(0, 512), dev.mem, 512);
		KT_EXPECT_MEMEQ(user_bytes(second, 1024), dev.mem + 512, 1024);
	}
}

/*
 * Pages of the caller's own: the copy goes through them, from the
 * record's offset, which moves on by what was mapped; they are not freed.
 * Pages that run out fail the mapping and are not freed either.
 */
KTEST(block_map, caller_pages_hold_the_copy)
{
	proc p;
	pc_queue pq;
	fill(dev.mem, DEV_SIZE, 5);
	page *pages[2] = { alloc_page(GFP_KERNEL | __GFP_ZERO), alloc_page(GFP_KERNEL | __GFP_ZERO) };
	int count0 = pages[0]->_count, count1 = pages[1]->_count;
	map_data md = { pages, 0, 2, 100, 0, 0 };
	request *rq = pq.get(READ);
	KT_ASSERT_EQ(blk_rq_map_user(pq.q, rq, &md, (void *)UBASE, 5000, GFP_KERNEL), 0);
	bio *b = rq->bio;
	KT_EXPECT_FALSE(bio_flagged(b, BIO_USER_MAPPED));
	KT_EXPECT_EQ(b->bi_io_vec[0].bv_page, pages[0]);
	KT_EXPECT_EQ(b->bi_io_vec[0].bv_offset, 100u);
	KT_EXPECT_EQ(md.offset, 5100ul);
	KT_EXPECT_EQ(blk_execute_rq(pq.q, nullptr, rq, 0), 0);
	KT_EXPECT_MEMEQ(static_cast<unsigned char *>(page_address(pages[0])) + 100, dev.mem, 3996);
	KT_EXPECT_EQ(blk_rq_unmap_user(b), 0);
	blk_put_request(rq);
	KT_EXPECT_MEMEQ(user_bytes(0, 5000), dev.mem, 5000);
	/* 9000 bytes from offset 0 need three pages. */
	md.offset = 0;
	rq = pq.get(READ);
	KT_EXPECT_EQ(blk_rq_map_user(pq.q, rq, &md, (void *)UBASE, 9000, GFP_KERNEL), -ENOMEM);
	KT_EXPECT_NULL(rq->bio);
	blk_put_request(rq);
	KT_EXPECT_EQ(pages[0]->_count, count0);
	KT_EXPECT_EQ(pages[1]->_count, count1);
	__free_page(pages[0]);
	__free_page(pages[1]);
}

/* A page-aligned kernel buffer is mapped; one on the stack is copied, read data back at completion. */
KTEST(block_map, kernel_buffers)
{
	pc_queue pq;
	fill(dev.mem, DEV_SIZE, 21);
	page *pg = alloc_pages(GFP_KERNEL | __GFP_ZERO, 1);
	unsigned char *heap = static_cast<unsigned char *>(page_address(pg));
	request *rq = pq.get(READ);
	KT_ASSERT_EQ(blk_rq_map_kern(pq.q, rq, heap, 6144, GFP_KERNEL), 0);
	KT_EXPECT_EQ(rq->cmd_flags & RQ_COPY_USER, 0u);
	KT_EXPECT_EQ(rq->bio->bi_io_vec[0].bv_page, pg);
	KT_EXPECT_EQ(blk_execute_rq(pq.q, nullptr, rq, 0), 0);
	blk_put_request(rq);
	KT_EXPECT_MEMEQ(heap, dev.mem, 6144);

	alignas(512) unsigned char stack[1024];
	memset(stack, 0, sizeof(stack));
	rq = pq.get(READ);
	KT_ASSERT_EQ(blk_rq_map_kern(pq.q, rq, stack, 1024, GFP_KERNEL), 0);
	KT_EXPECT_EQ(rq->cmd_flags & RQ_COPY_USER, RQ_COPY_USER);
	KT_EXPECT_EQ(blk_execute_rq(pq.q, nullptr, rq, 0), 0);
	blk_put_request(rq);
	KT_EXPECT_MEMEQ(stack, dev.mem, 1024);
	/* Written from an unaligned heap buffer: copied at mapping. */
	fill(heap + 1, 700, 77);
	rq = pq.get(WRITE);
	KT_ASSERT_EQ(blk_rq_map_kern(pq.q, rq, heap + 1, 700, GFP_KERNEL), 0);
	KT_EXPECT_EQ(rq->cmd_flags & RQ_COPY_USER, RQ_COPY_USER);
	fill(heap + 1, 700, 0);
	KT_EXPECT_EQ(blk_execute_rq(pq.q, nullptr, rq, 0), 0);
	blk_put_request(rq);
	fill(heap + 1, 700, 77);
	KT_EXPECT_MEMEQ(dev.mem, heap + 1, 700);

	/* Refused: empty, no buffer, and one the queue cannot take whole (no partial mappings). */
	rq = pq.get(READ);
	KT_EXPECT_EQ(blk_rq_map_kern(pq.q, rq, heap, 0, GFP_KERNEL), -EINVAL);
	KT_EXPECT_EQ(blk_rq_map_kern(pq.q, rq, nullptr, 512, GFP_KERNEL), -EINVAL);
	blk_queue_max_segments(pq.q, 1);
	blk_queue_max_segment_size(pq.q, 4096);
	KT_EXPECT_EQ(blk_rq_map_kern(pq.q, rq, heap, 8192, GFP_KERNEL), -EINVAL);
	KT_EXPECT_NULL(rq->bio);
	blk_put_request(rq);
	__free_pages(pg, 1);
}

/* A driver's error gives -EIO with the request still the caller's to read; a dying queue fails it with -ENXIO. */
KTEST(block_map, execute_reports_errors)
{
	pc_queue pq;
	dev.errors = 0x2;
	request *rq = pq.get(READ);
	KT_EXPECT_EQ(blk_execute_rq(pq.q, nullptr, rq, 1), -EIO);
	KT_EXPECT_EQ(rq->errors, 0x2);
	/* The sense buffer lent for the call is taken back. */
	KT_EXPECT_NULL(rq->sense);
	KT_EXPECT_EQ(rq->ref_count, 1);
	blk_put_request(rq);
	dev.errors = 0;
	rq = pq.get(READ);
	queue_flag_set(QUEUE_DYING, pq.q);
	KT_EXPECT_EQ(blk_execute_rq(pq.q, nullptr, rq, 0), -EIO);
	queue_flag_clear(QUEUE_DYING, pq.q);
	KT_EXPECT_EQ(rq->errors, -ENXIO);
	KT_EXPECT_EQ(dev.calls, 1);
	blk_put_request(rq);
}
