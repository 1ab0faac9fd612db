/*
 * The walk of an asynchronous block-cipher request, for drivers that hand
 * pages to hardware: each step is a page and offset in both lists. A block
 * that straddles a boundary, or unaligned data, goes through a pending
 * buffer worked on in place; the buffers are written to their places once
 * the hardware has finished (__ablkcipher_walk_complete).
 */
#include <qarno/bug.h>
#include <qarno/crypto_skcipher.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/kernel.h>
#include <qarno/scatterwalk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "internal.h"

namespace {

struct ablkcipher_buffer {
	list_head entry;
	scatter_walk dst; /* where the data go */
	unsigned len;
	u8 *data;
};

unsigned walk_alignmask(ablkcipher_request *req) { return crypto_tfm_alg_alignmask(req->base.tfm); }

int ablkcipher_walk_next(ablkcipher_request *req, ablkcipher_walk *walk);

/* A pending buffer for the next bsize bytes, gathered from the source; 0 or -ENOMEM. */
int ablkcipher_next_slow(ablkcipher_walk *walk, unsigned bsize, unsigned alignmask)
{
	unsigned aligned_bsize = crypto_walk_align(bsize, alignmask);
	unsigned head = crypto_walk_align(sizeof(ablkcipher_buffer), alignmask);
	auto *p = static_cast<ablkcipher_buffer *>(
		kmalloc(head + crypto_walk_bounce_size(aligned_bsize, alignmask), GFP_ATOMIC));
	if (!p)
		return -ENOMEM;
	p->data = crypto_walk_spot(crypto_walk_align_ptr(reinterpret_cast<u8 *>(p) + head, alignmask), bsize);
	p->dst = walk->out;
	p->len = bsize;
	scatterwalk_copychunks(p->data, &walk->in, bsize, 0);
	list_add_tail(&p->entry, &walk->buffers);
	walk->nbytes = bsize;
	walk->flags |= ABLKCIPHER_WALK_SLOW;
	walk->src.page = walk->dst.page = virt_to_page(p->data);
	walk->src.offset = walk->dst.offset = reinterpret_cast<unsigned long>(p->data) & (PAGE_SIZE - 1);
	return 0;
}

int ablkcipher_walk_next(ablkcipher_request *req, ablkcipher_walk *walk)
{
	if (walk->total < walk->blocksize) {
		req->base.flags |= CRYPTO_TFM_RES_BAD_BLOCK_LEN;
		return ablkcipher_walk_done(req, walk, -EINVAL);
	}
	unsigned alignmask = walk_alignmask(req);
	walk->flags &= ~ABLKCIPHER_WALK_SLOW;
	unsigned bsize = min(walk->blocksize, walk->total);
	unsigned n = min(walk->total, min(scatterwalk_pagelen(&walk->in), scatterwalk_pagelen(&walk->out)));
	if (n < bsize || ((walk->in.offset | walk->out.offset) & alignmask)) {
		if (ablkcipher_next_slow(walk, bsize, alignmask))
			return ablkcipher_walk_done(req, walk, -ENOMEM);
		return 0;
	}
	walk->src.page = scatterwalk_page(&walk->in);
	walk->src.offset = walk->in.offset & (PAGE_SIZE - 1);
	walk->dst.page = scatterwalk_page(&walk->out);
	walk->dst.offset = walk->out.offset & (PAGE_SIZE - 1);
	walk->nbytes = n;
	return 0;
}

} // namespace

void __ablkcipher_walk_complete(ablkcipher_walk *walk)
{
	ablkcipher_buffer *p, *tmp;
	list_for_each_entry_safe(p, tmp, &walk->buffers, entry) {
		scatterwalk_copychunks(p->data, &p->dst, p->len, 1);
		scatterwalk_done(&p->dst, 1, 0);
		list_del(&p->entry);
		kfree(p);
	}
}

int ablkcipher_walk_done(ablkcipher_request *req, ablkcipher_walk *walk, int err)
{
	unsigned n = 0;
	if (err >= 0) {
		unsigned left = unsigned(err);
		n = walk->nbytes - left;
		err = 0;
		if (!(walk->flags & ABLKCIPHER_WALK_SLOW)) {
			walk->in.offset += n;
			walk->out.offset += n;
		} else if (WARN_ON(left)) {
			err = -EINVAL;
		} else {
			/* Its bytes are written when the request completes. */
			scatterwalk_skip(&walk->out, n);
		}
	}
	walk->total = walk->nbytes =
		crypto_walk_end_step(&walk->in, &walk->out, walk->total, n, err, req->base.flags);
	if (walk->total)
		return ablkcipher_walk_next(req, walk);
	if (walk->iv != req->info)
		memcpy(req->info, walk->iv, crypto_ablkcipher_ivsize(req->base.tfm));
	kfree(walk->iv_buffer);
	walk->iv_buffer = nullptr;
	return err;
}

int ablkcipher_walk_phys(ablkcipher_request *req, ablkcipher_walk *walk)
{
	crypto_tfm *tfm = req->base.tfm;
	walk->blocksize = crypto_tfm_alg_blocksize(tfm);
	if (WARN_ON_ONCE(in_irq()))
		return -EDEADLK;
	walk->nbytes = walk->total;
	if (!walk->total)
		return 0;
	walk->flags = 0;
	walk->iv_buffer = nullptr;
	walk->iv = static_cast<u8 *>(req->info);
	unsigned alignmask = crypto_tfm_alg_alignmask(tfm);
	if (reinterpret_cast<unsigned long>(walk->iv) & alignmask) {
		walk->iv = crypto_walk_copy_iv(&walk->iv_buffer, walk->iv, walk->blocksize,
					       crypto_ablkcipher_ivsize(tfm), alignmask);
		if (!walk->iv)
			return -ENOMEM;
	}
	scatterwalk_start(&walk->in, walk->in.sg);
	scatterwalk_start(&walk->out, walk->out.sg);
	return ablkcipher_walk_next(req, walk);
}
