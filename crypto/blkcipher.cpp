/*
 * Synchronous block-cipher transforms and their walk. Whole blocks that lie
 * in one page of both lists, aligned, are handed to the mode where they
 * are; unaligned data goes through a bounce page a page at a time, and a
 * block that straddles a boundary through a small buffer one block at a
 * time.
 */
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/hardirq.h>
#include <qarno/kernel.h>
#include <qarno/scatterwalk.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/crypto_skcipher.h>
#include "internal.h"

// A walk entry point sets the flags and block size, blkcipher_walk_first opens both lists, and
// blkcipher_walk_next prepares one step. The mode works on walk->nbytes bytes and hands the count
// it left undone, or a negative error, to blkcipher_walk_done, which settles the step and then
// prepares another or releases the walk. A mode has to loop until walk->nbytes is 0, because
// stopping earlier leaves mappings and buffers held and the IV not written back. The remaining
// code builds the transform type: key checks, context sizing, and synchronous or asynchronous
// operations over the same algorithm functions.
static unsigned walk_alignmask(blkcipher_desc *desc) { return desc->tfm->__crt_alg->cra_alignmask; }

// Declared early because blkcipher_walk_done and blkcipher_walk_next call each other.
static int blkcipher_walk_next(blkcipher_desc *desc, blkcipher_walk *walk);

/* The mapped address a slow or copying step handed out, also after its conversion to a page. */
static u8 *step_addr(const blkcipher_walk *walk, const blkcipher_walk_pos &pos)
{
	// In a physical walk to_phys has replaced the address by a page and offset, so it is rebuilt
	// from those.
	if (walk->flags & BLKCIPHER_WALK_PHYS)
		return static_cast<u8 *>(page_address(pos.phys.page)) + pos.phys.offset;
	return pos.virt.addr;
}

/* Releases the mappings of a fast step, also when the walk is aborted after it. */
static void blkcipher_unmap(blkcipher_walk *walk)
{
	// Slow, copying and physical steps hold no mapping. The flag is cleared at the end, so a
	// second call does nothing.
	if (!(walk->flags & BLKCIPHER_WALK_MAPPED))
		return;
	// Without DIFF both addresses come from one mapping, which must be released once. With it, dst
	// was mapped last and is released first.
	if (walk->flags & BLKCIPHER_WALK_DIFF)
		scatterwalk_unmap(walk->dst.virt.addr);
	scatterwalk_unmap(walk->src.virt.addr);
	walk->flags &= ~BLKCIPHER_WALK_MAPPED;
}

// With nbytes 60 and 16-byte blocks a mode does 48 bytes and passes err = 12: n becomes 48 and the
// 12 bytes are offered again in the next step. A negative err leaves n at 0 and copies no bounce
// data to the output.
int blkcipher_walk_done(blkcipher_desc *desc, blkcipher_walk *walk, int err)
{
	unsigned n = 0;
	// Comes first because preparing the next step overwrites the addresses and flags that this
	// reads.
	blkcipher_unmap(walk);
	if (err >= 0) {
		unsigned left = unsigned(err);
		n = walk->nbytes - left;
		err = 0;
		// SLOW is tested before COPY: an unaligned slow step carries both flags, and its result
		// lies at walk->dst, not at the start of the page.
		if (!(walk->flags & BLKCIPHER_WALK_SLOW)) {
			if (walk->flags & BLKCIPHER_WALK_COPY) {
				void *d = scatterwalk_map(&walk->out);
				memcpy(d, walk->page, n);
				scatterwalk_unmap(d);
			}
			walk->in.offset += n;
			walk->out.offset += n;
		} else if (WARN_ON(left)) {
			/* A block of the small buffer is done whole or not at all. */
			err = -EINVAL;
		} else {
			// Only the output moves here; the input already moved when blkcipher_next_slow
			// gathered the block.
			scatterwalk_copychunks(step_addr(walk, walk->dst), &walk->out, n, 1);
		}
	}
	// This nbytes is provisional: blkcipher_walk_next replaces it by the size of the next step,
	// while 0 ends the mode's loop.
	walk->total = walk->nbytes = crypto_walk_end_step(&walk->in, &walk->out, walk->total, n, err, desc->flags);
	if (walk->total)
		return blkcipher_walk_next(desc, walk);
	// Must precede the frees, since an IV copied for alignment may live in walk->buffer.
	if (walk->iv != desc->info)
		memcpy(desc->info, walk->iv, crypto_blkcipher_ivsize(desc->tfm));
	// The small buffer may be the bounce page itself, which is freed once, as a page, below.
	if (walk->buffer != walk->page)
		kfree(walk->buffer);
	if (walk->page)
		free_page(reinterpret_cast<unsigned long>(walk->page));
	return err;
}

/* A block across a boundary: gathered into the small buffer, worked on there, scattered by the step's end. */
static int blkcipher_next_slow(blkcipher_desc *desc, blkcipher_walk *walk, unsigned bsize, unsigned alignmask)
{
	unsigned aligned_bsize = crypto_walk_align(bsize, alignmask);
	// A buffer left by the IV copy or an earlier slow step is reused; failing that, the bounce
	// page serves, and only then is memory allocated.
	if (!walk->buffer)
		walk->buffer = static_cast<u8 *>(walk->page);
	if (!walk->buffer) {
		walk->buffer = static_cast<u8 *>(kmalloc(crypto_walk_bounce_size(aligned_bsize, alignmask), GFP_ATOMIC));
		if (!walk->buffer)
			return blkcipher_walk_done(desc, walk, -ENOMEM);
	}
	// The output block comes first and the input block at least aligned_bsize after it, both
	// inside the one buffer.
	u8 *dst = crypto_walk_spot(crypto_walk_align_ptr(walk->buffer, alignmask), bsize);
	u8 *src = crypto_walk_spot(dst + aligned_bsize, bsize);
	scatterwalk_copychunks(src, &walk->in, bsize, 0);
	walk->src.virt.addr = src;
	walk->dst.virt.addr = dst;
	walk->nbytes = bsize;
	// Makes blkcipher_walk_done scatter the block from dst and reject a partly processed one.
	walk->flags |= BLKCIPHER_WALK_SLOW;
	return 0;
}

static void to_phys(blkcipher_walk_pos *pos)
{
	// Kept in a local because the page and offset take the place of the address in pos.
	u8 *addr = pos->virt.addr;
	pos->phys.page = virt_to_page(addr);
	pos->phys.offset = reinterpret_cast<unsigned long>(addr) & (PAGE_SIZE - 1);
}

// Example with 16-byte blocks, total 100, 60 bytes left in the input page and 200 in the output
// page: the step offers 60 bytes and the mode does 48. The 12 that remain in the input page are
// less than a block, so the next step is a slow one of 16 bytes.
static int blkcipher_walk_next(blkcipher_desc *desc, blkcipher_walk *walk)
{
	// Compared with the algorithm's own block size, not walk_blocksize, so a short tail is
	// accepted when the walk uses larger blocks.
	if (walk->total < desc->tfm->__crt_alg->cra_blocksize) {
		desc->flags |= CRYPTO_TFM_RES_BAD_BLOCK_LEN;
		return blkcipher_walk_done(desc, walk, -EINVAL);
	}
	unsigned alignmask = walk_alignmask(desc);
	// PHYS is kept, as it belongs to the whole walk; the cleared flags describe a single step.
	walk->flags &= ~(BLKCIPHER_WALK_SLOW | BLKCIPHER_WALK_COPY | BLKCIPHER_WALK_DIFF | BLKCIPHER_WALK_MAPPED);
	// One test covers both lists: offsets 0x20 and 0x02 with mask 0xf give 2, so the step is
	// copied though the input is aligned.
	if ((walk->in.offset | walk->out.offset) & alignmask) {
		walk->flags |= BLKCIPHER_WALK_COPY;
		if (!walk->page) {
			walk->page = reinterpret_cast<void *>(__get_free_page(GFP_ATOMIC));
			if (!walk->page)
				return blkcipher_walk_done(desc, walk, -ENOMEM);
		}
	}
	// Shrinks to the tail at the end, so that a final piece shorter than walk_blocksize does not
	// force a slow step by itself.
	unsigned bsize = min(walk->walk_blocksize, walk->total);
	unsigned n = min(walk->total, min(scatterwalk_pagelen(&walk->in), scatterwalk_pagelen(&walk->out)));
	if (n < bsize) {
		// An error from here has already ended the walk through blkcipher_walk_done.
		int err = blkcipher_next_slow(desc, walk, bsize, alignmask);
		if (err)
			return err;
	} else {
		walk->nbytes = n;
		if (walk->flags & BLKCIPHER_WALK_COPY) {
			/* Unaligned: the mode works in place on the bounce page. */
			void *s = scatterwalk_map(&walk->in);
			memcpy(walk->page, s, n);
			scatterwalk_unmap(s);
			walk->src.virt.addr = walk->dst.virt.addr = static_cast<u8 *>(walk->page);
		} else if (walk->flags & BLKCIPHER_WALK_PHYS) {
			walk->src.phys.page = scatterwalk_page(&walk->in);
			walk->src.phys.offset = walk->in.offset & (PAGE_SIZE - 1);
			walk->dst.phys.page = scatterwalk_page(&walk->out);
			walk->dst.phys.offset = walk->out.offset & (PAGE_SIZE - 1);
			return 0;
		} else {
			walk->src.virt.addr = walk->dst.virt.addr = static_cast<u8 *>(scatterwalk_map(&walk->in));
			walk->flags |= BLKCIPHER_WALK_MAPPED;
			// One mapping is enough when input and output are the same bytes of the same page;
			// otherwise the output gets its own.
			if (scatterwalk_page(&walk->in) != scatterwalk_page(&walk->out) ||
			    (walk->in.offset ^ walk->out.offset) & (PAGE_SIZE - 1)) {
				walk->flags |= BLKCIPHER_WALK_DIFF;
				walk->dst.virt.addr = static_cast<u8 *>(scatterwalk_map(&walk->out));
			}
			return 0;
		}
	}
	// Reached by slow and copying steps only; a fast physical step has filled in its pages above.
	if (walk->flags & BLKCIPHER_WALK_PHYS) {
		to_phys(&walk->src);
		to_phys(&walk->dst);
	}
	return 0;
}

static int blkcipher_walk_first(blkcipher_desc *desc, blkcipher_walk *walk)
{
	if (WARN_ON_ONCE(in_irq()))
		return -EDEADLK;
	walk->nbytes = walk->total;
	// The mode's loop must not run here: buffer and page are still unset, and blkcipher_walk_done
	// would read them.
	if (!walk->total)
		return 0;
	walk->buffer = nullptr;
	walk->page = nullptr;
	walk->iv = static_cast<u8 *>(desc->info);
	unsigned alignmask = walk_alignmask(desc);
	if (reinterpret_cast<unsigned long>(walk->iv) & alignmask) {
		walk->iv = crypto_walk_copy_iv(&walk->buffer, walk->iv, walk->walk_blocksize,
					       crypto_blkcipher_ivsize(desc->tfm), alignmask);
		if (!walk->iv)
			return -ENOMEM;
	}
	scatterwalk_start(&walk->in, walk->in.sg);
	scatterwalk_start(&walk->out, walk->out.sg);
	return blkcipher_walk_next(desc, walk);
}

int blkcipher_walk_virt(blkcipher_desc *desc, blkcipher_walk *walk)
{
	walk->flags = 0;
	walk->walk_blocksize = desc->tfm->__crt_alg->cra_blocksize;
	return blkcipher_walk_first(desc, walk);
}

int blkcipher_walk_phys(blkcipher_desc *desc, blkcipher_walk *walk)
{
	walk->flags = BLKCIPHER_WALK_PHYS;
	walk->walk_blocksize = desc->tfm->__crt_alg->cra_blocksize;
	return blkcipher_walk_first(desc, walk);
}

// For a mode whose cra_blocksize is smaller than its working unit: with cra_blocksize 1 and
// blocksize 16, steps hold at least 16 bytes until the tail.
int blkcipher_walk_virt_block(blkcipher_desc *desc, blkcipher_walk *walk, unsigned blocksize)
{
	walk->flags = 0;
	walk->walk_blocksize = blocksize;
	return blkcipher_walk_first(desc, walk);
}

static int blk_setkey(void *tfm, const u8 *key, unsigned keylen)
{
	crypto_tfm *t = static_cast<crypto_tfm *>(tfm);
	return t->__crt_alg->cra_u.blkcipher.setkey(t, key, keylen);
}

// The length is checked before the algorithm sees the key, and a bad one is also reported in
// crt_flags. A misaligned key takes the detour through crypto_setkey_aligned, which gets
// blk_setkey for the final call.
static int blkcipher_setkey(crypto_tfm *tfm, const u8 *key, unsigned keylen)
{
	const blkcipher_alg *cipher = &tfm->__crt_alg->cra_u.blkcipher;
	unsigned long mask = crypto_tfm_alg_alignmask(tfm);
	if (keylen < cipher->min_keysize || keylen > cipher->max_keysize) {
		tfm->crt_flags |= CRYPTO_TFM_RES_BAD_KEY_LEN;
		return -EINVAL;
	}
	if (!(reinterpret_cast<unsigned long>(key) & mask))
		return cipher->setkey(tfm, key, keylen);
	return crypto_setkey_aligned(tfm, mask, key, keylen, false, blk_setkey);
}

int skcipher_async_setkey(crypto_tfm *tfm, const u8 *key, unsigned keylen)
{
	return blkcipher_setkey(tfm, key, keylen);
}

static int async_crypt(ablkcipher_request *req, bool enc)
{
	crypto_tfm *tfm = req->base.tfm;
	const blkcipher_alg *alg = &tfm->__crt_alg->cra_u.blkcipher;
	// The descriptor can live on the stack because the work is finished when the function returns.
	blkcipher_desc desc = { tfm, req->info, req->base.flags };
	/* Completes here: the request's callback is never called. */
	return (enc ? alg->encrypt : alg->decrypt)(&desc, req->dst, req->src, req->nbytes);
}

int skcipher_async_encrypt(ablkcipher_request *req) { return async_crypt(req, true); }
int skcipher_async_decrypt(ablkcipher_request *req) { return async_crypt(req, false); }

static unsigned crypto_blkcipher_ctxsize(crypto_alg *alg, u32, u32)
{
	unsigned len = (alg->cra_ctxsize + CRYPTO_MINALIGN - 1) & ~(CRYPTO_MINALIGN - 1);
	// Room for the IV behind the rounded context, plus alignmask spare bytes, the most that
	// rounding the IV's address up can consume.
	return len + alg->cra_u.blkcipher.ivsize + alg->cra_alignmask;
}

static void crypto_init_blkcipher_ops_async(crypto_tfm *tfm)
{
	ablkcipher_tfm *crt = &tfm->crt_u.ablkcipher;
	crt->setkey = skcipher_async_setkey;
	crt->encrypt = skcipher_async_encrypt;
	crt->decrypt = skcipher_async_decrypt;
	if (!tfm->__crt_alg->cra_u.blkcipher.ivsize) {
		crt->givencrypt = skcipher_null_givencrypt;
		crt->givdecrypt = skcipher_null_givdecrypt;
	}
	crt->base = tfm;
	crt->ivsize = tfm->__crt_alg->cra_u.blkcipher.ivsize;
}

static int crypto_init_blkcipher_ops(crypto_tfm *tfm, u32, u32 mask)
{
	crypto_alg *alg = tfm->__crt_alg;
	const blkcipher_alg *cipher = &alg->cra_u.blkcipher;
	if (cipher->ivsize > 4096 / 8)
		return -EINVAL;
	/* Asked for by a mask that does not fix the type: the asynchronous interface. */
	if ((mask & CRYPTO_ALG_TYPE_MASK) != CRYPTO_ALG_TYPE_MASK) {
		crypto_init_blkcipher_ops_async(tfm);
		return 0;
	}
	blkcipher_tfm *crt = &tfm->crt_u.blkcipher;
	crt->setkey = blkcipher_setkey;
	crt->encrypt = cipher->encrypt;
	crt->decrypt = cipher->decrypt;
	unsigned long addr = reinterpret_cast<unsigned long>(crypto_tfm_ctx(tfm));
	// Must follow the same rounding as crypto_blkcipher_ctxsize, or the IV would run past the
	// allocated context.
	addr += (alg->cra_ctxsize + CRYPTO_MINALIGN - 1) & ~(CRYPTO_MINALIGN - 1);
	crt->iv = reinterpret_cast<void *>((addr + alg->cra_alignmask) & ~static_cast<unsigned long>(alg->cra_alignmask));
	return 0;
}

static void crypto_blkcipher_show(seq_file *m, crypto_alg *alg)
{
	const blkcipher_alg *c = &alg->cra_u.blkcipher;
	crypto_skcipher_show(m, alg, "blkcipher", false, c->min_keysize, c->max_keysize, c->ivsize,
			     c->geniv ? c->geniv : "<default>");
}

static int crypto_blkcipher_report(crypto_report *out, crypto_alg *alg)
{
	const blkcipher_alg *c = &alg->cra_u.blkcipher;
	return crypto_skcipher_report(out, alg, "blkcipher", c->min_keysize, c->max_keysize, c->ivsize,
				      c->geniv ? c->geniv : "<default>");
}

constinit const crypto_type crypto_blkcipher_type = {
	.ctxsize = crypto_blkcipher_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_blkcipher_ops,
	.init_tfm = nullptr,
	.show = crypto_blkcipher_show,
	.report = crypto_blkcipher_report,
};
