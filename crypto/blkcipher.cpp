/*
 * Synchronous block-cipher transforms and their walk. Whole blocks that lie
 * in one page of both lists, aligned, are handed to the mode in place; a
 * block that straddles a boundary or sits unaligned goes through the walk's
 * own buffer one block at a time.
 */
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/scatterwalk.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/crypto_skcipher.h>
#include "internal.h"

static unsigned walk_alignmask(blkcipher_desc *desc) { return desc->tfm->__crt_alg->cra_alignmask; }

static int blkcipher_walk_next(blkcipher_desc *desc, blkcipher_walk *walk);

static int blkcipher_walk_end(blkcipher_desc *desc, blkcipher_walk *walk, int err)
{
	walk->total = walk->nbytes = 0;
	if (walk->iv != desc->info)
		memcpy(desc->info, walk->iv, crypto_blkcipher_ivsize(desc->tfm));
	return err;
}

int blkcipher_walk_done(blkcipher_desc *desc, blkcipher_walk *walk, int err)
{
	if (err < 0) {
		walk->total = 0;
		return blkcipher_walk_end(desc, walk, err);
	}
	unsigned n = walk->nbytes - err;
	if (walk->flags & BLKCIPHER_WALK_SLOW) {
		if (WARN_ON(err)) {
			walk->total = 0;
			return blkcipher_walk_end(desc, walk, -EINVAL);
		}
		scatterwalk_copychunks(walk->buffer, &walk->out, walk->bsize, 1);
		n = walk->bsize;
	} else {
		walk->in.offset += n;
		walk->out.offset += n;
	}
	unsigned remaining = walk->total - n;
	scatterwalk_done(&walk->in, 0, remaining);
	scatterwalk_done(&walk->out, 1, remaining);
	walk->total = walk->nbytes = remaining;
	if (remaining)
		return blkcipher_walk_next(desc, walk);
	return blkcipher_walk_end(desc, walk, 0);
}

static int blkcipher_walk_next(blkcipher_desc *desc, blkcipher_walk *walk)
{
	if (walk->total < desc->tfm->__crt_alg->cra_blocksize) {
		desc->flags |= CRYPTO_TFM_RES_BAD_BLOCK_LEN;
		return blkcipher_walk_end(desc, walk, -EINVAL);
	}
	walk->flags &= ~BLKCIPHER_WALK_SLOW;
	unsigned bsize = walk->total < walk->walk_blocksize ? walk->total : walk->walk_blocksize;
	unsigned n = walk->total;
	unsigned inlen = scatterwalk_pagelen(&walk->in), outlen = scatterwalk_pagelen(&walk->out);
	n = n < inlen ? n : inlen;
	n = n < outlen ? n : outlen;
	if (n < bsize || ((walk->in.offset | walk->out.offset) & walk_alignmask(desc))) {
		scatterwalk_copychunks(walk->buffer, &walk->in, bsize, 0);
		walk->src.virt = walk->dst.virt = walk->buffer;
		walk->nbytes = walk->bsize = bsize;
		walk->flags |= BLKCIPHER_WALK_SLOW;
		return 0;
	}
	walk->nbytes = n;
	walk->src.virt = static_cast<u8 *>(scatterwalk_map(&walk->in));
	walk->dst.virt = static_cast<u8 *>(scatterwalk_map(&walk->out));
	return 0;
}

static int blkcipher_walk_first(blkcipher_desc *desc, blkcipher_walk *walk)
{
	if (WARN_ON_ONCE(in_irq()))
		return -EDEADLK;
	walk->nbytes = walk->total;
	walk->flags = 0;
	if (!walk->total)
		return 0;
	walk->iv = static_cast<u8 *>(desc->info);
	unsigned ivsize = crypto_blkcipher_ivsize(desc->tfm);
	if (ivsize && (reinterpret_cast<unsigned long>(walk->iv) & walk_alignmask(desc))) {
		memcpy(walk->ivbuf, walk->iv, ivsize);
		walk->iv = walk->ivbuf;
	}
	scatterwalk_start(&walk->in, walk->in.sg);
	scatterwalk_start(&walk->out, walk->out.sg);
	return blkcipher_walk_next(desc, walk);
}

int blkcipher_walk_virt(blkcipher_desc *desc, blkcipher_walk *walk)
{
	walk->walk_blocksize = desc->tfm->__crt_alg->cra_blocksize;
	return blkcipher_walk_first(desc, walk);
}

int blkcipher_walk_virt_block(blkcipher_desc *desc, blkcipher_walk *walk, unsigned blocksize)
{
	walk->walk_blocksize = blocksize;
	return blkcipher_walk_first(desc, walk);
}

static int blk_setkey(void *tfm, const u8 *key, unsigned keylen)
{
	crypto_tfm *t = static_cast<crypto_tfm *>(tfm);
	return t->__crt_alg->cra_u.blkcipher.setkey(t, key, keylen);
}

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
	blkcipher_desc desc = { tfm, req->info, req->base.flags };
	/* Completes here: the request's callback is never called. */
	return (enc ? alg->encrypt : alg->decrypt)(&desc, req->dst, req->src, req->nbytes);
}

int skcipher_async_encrypt(ablkcipher_request *req) { return async_crypt(req, true); }
int skcipher_async_decrypt(ablkcipher_request *req) { return async_crypt(req, false); }

static unsigned crypto_blkcipher_ctxsize(crypto_alg *alg, u32, u32)
{
	unsigned len = (alg->cra_ctxsize + CRYPTO_MINALIGN - 1) & ~(CRYPTO_MINALIGN - 1);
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
