/*
 * User buffers of packet requests, until the block layer maps them: the
 * data always go through bounce pages of the request's one bio, copied in
 * before a write and out to the user at the unmapping after a read.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/uaccess.h>
#include <asm/page.h>

namespace {

/* What the unmapping needs: the user's buffer and the bounce pages. */
struct bounce {
	void *ubuf;
	unsigned long len;
	bool to_user;
	unsigned npages;
	page *pages[];
};

void free_bounce(bio *b, bounce *bc)
{
	for (unsigned i = 0; i < bc->npages; i++)
		if (bc->pages[i])
			__free_page(bc->pages[i]);
	kfree(bc);
	bio_put(b);
}

/* Copies between the user's buffer and the pages, page by page: 0 or -EFAULT. */
int copy_bounce(bounce *bc, bool to_user)
{
	unsigned long done = 0;
	for (unsigned i = 0; i < bc->npages; i++, done += PAGE_SIZE) {
		unsigned long n = bc->len - done < PAGE_SIZE ? bc->len - done : PAGE_SIZE;
		char *user = static_cast<char *>(bc->ubuf) + done;
		void *mem = page_address(bc->pages[i]);
		if (to_user ? user_write_block(user, mem, n) : user_read_block(mem, user, n))
			return -EFAULT;
	}
	return 0;
}

} // namespace

int blk_rq_map_user(blk_queue *q, request *rq, rq_map_data *, void *ubuf, unsigned long len, gfp_t gfp)
{
	if (!len || !ubuf)
		return -EINVAL;
	unsigned npages = unsigned((len + PAGE_SIZE - 1) / PAGE_SIZE);
	bounce *bc = static_cast<bounce *>(kmalloc(sizeof(bounce) + npages * sizeof(page *), gfp | __GFP_ZERO));
	bio *b = bio_kmalloc(gfp, npages);
	if (!bc || !b) {
		kfree(bc);
		if (b)
			bio_put(b);
		return -ENOMEM;
	}
	bc->ubuf = ubuf;
	bc->len = len;
	bc->npages = npages;
	bc->to_user = !rq_data_dir(rq);
	b->bi_rw = rq_data_dir(rq) ? RQ_WRITE : 0;
	b->bi_private = bc;
	for (unsigned i = 0; i < npages; i++) {
		unsigned n = unsigned(len - i * PAGE_SIZE < PAGE_SIZE ? len - i * PAGE_SIZE : PAGE_SIZE);
		bc->pages[i] = alloc_page(gfp | __GFP_ZERO);
		if (!bc->pages[i] || bio_add_pc_page(q, b, bc->pages[i], n, 0) < int(n)) {
			free_bounce(b, bc);
			return -ENOMEM;
		}
	}
	if (!bc->to_user && copy_bounce(bc, false)) {
		free_bounce(b, bc);
		return -EFAULT;
	}
	blk_rq_bio_prep(q, rq, b);
	return 0;
}

int blk_rq_unmap_user(bio *b)
{
	if (!b)
		return 0;
	bounce *bc = static_cast<bounce *>(b->bi_private);
	int ret = bc->to_user ? copy_bounce(bc, true) : 0;
	free_bounce(b, bc);
	return ret;
}
