/*
 * The "ctr" template: counter mode with the whole block as a big-endian
 * counter; and "rfc3686" over it: a nonce from the key's last 4 bytes, an
 * 8-byte IV and a 32-bit block counter from 1. A partial last block uses
 * up a whole counter value.
 */
#include <qarno/crypto_mode.h>
#include <qarno/crypto_skcipher.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "internal.h"

namespace {

/* The largest block an algorithm may register. */
constexpr unsigned CTR_MAX_BLOCK = 4096 / 8;

// Serves both directions, since XOR with the same keystream undoes itself. With 16-byte blocks, 40
// bytes take two rounds of the inner loop and leave 8 for the tail, using three counter values.
int crypto_ctr_crypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	crypto_cipher *child = crypto_mode_child(desc->tfm);
	// The child's encrypt function even when decrypting, because only the counter goes through the
	// cipher.
	void (*fn)(crypto_tfm *, u8 *, const u8 *) = child->__crt_alg->cra_u.cipher.cia_encrypt;
	unsigned bsize = crypto_tfm_alg_blocksize(child);
	alignas(CRYPTO_MINALIGN) u8 ks[CTR_MAX_BLOCK];
	blkcipher_walk walk;
	blkcipher_walk_init(&walk, dst, src, nbytes);
	int err = blkcipher_walk_virt_block(desc, &walk, bsize);
	while (!err && walk.nbytes >= bsize) {
		u8 *ctr = walk.iv, *s = walk.src.virt.addr, *d = walk.dst.virt.addr;
		for (nbytes = walk.nbytes; nbytes >= bsize; nbytes -= bsize, s += bsize, d += bsize) {
			// In place, the keystream needs a buffer of its own, or it would overwrite the input
			// before the XOR. With separate buffers it can be made directly in the output.
			if (s == d) {
				fn(child, ks, ctr);
				crypto_xor(d, ks, bsize);
			} else {
				fn(child, d, ctr);
				crypto_xor(d, s, bsize);
			}
			crypto_inc(ctr, bsize);
		}
		// Reports the bytes not handled, fewer than a block, so that the walk offers them again.
		err = blkcipher_walk_done(desc, &walk, nbytes);
	}
	if (!err && walk.nbytes) {
		// Makes a whole keystream block in ks but writes only walk.nbytes bytes out, so nothing
		// past the end of the output is touched.
		fn(child, ks, walk.iv);
		crypto_xor(ks, walk.src.virt.addr, walk.nbytes);
		memcpy(walk.dst.virt.addr, ks, walk.nbytes);
		crypto_inc(walk.iv, bsize);
		err = blkcipher_walk_done(desc, &walk, 0);
	}
	memset(ks, 0, bsize);
	return err;
}

crypto_instance *crypto_ctr_alloc(rtattr **tb)
{
	crypto_alg *alg;
	crypto_instance *inst = crypto_mode_alloc("ctr", tb, &alg);
	if (IS_ERR(inst))
		return inst;
	unsigned bs = alg->cra_blocksize;
	// Only the block size was needed from alg, so the reference that came with it is dropped here,
	// on the good and the bad path alike.
	crypto_mod_put(alg);
	// Block sizes 8 and 16 pass; 1 and 6 are refused.
	if (bs < 4 || bs % 4) {
		crypto_mode_free(inst);
		return static_cast<crypto_instance *>(ERR_PTR(-EINVAL));
	}
	crypto_alg *a = &inst->alg;
	// A stream mode takes any length, so the instance shows a block size of 1, while its IV is a
	// whole block of the child.
	a->cra_blocksize = 1;
	a->cra_alignmask |= 3;
	a->cra_u.blkcipher.ivsize = bs;
	a->cra_u.blkcipher.geniv = "chainiv";
	a->cra_u.blkcipher.encrypt = crypto_ctr_crypt;
	a->cra_u.blkcipher.decrypt = crypto_ctr_crypt;
	return inst;
}

crypto_template crypto_ctr_tmpl = {
	.alloc = crypto_ctr_alloc,
	.free = crypto_mode_free,
	.name = "ctr",
};

struct rfc3686_ctx {
	// Made by crypto_rfc3686_init_tfm and freed by crypto_rfc3686_exit_tfm.
	crypto_ablkcipher *child;
	u8 nonce[4];
};

/* A request's own part, aligned for the instance: the counter block, then the child's request. */
struct rfc3686_req_ctx {
	// Bytes 0-3 are the nonce, 4-11 the request's IV, 12-15 the block counter.
	u8 iv[16];
	// Must stay last: the child's own request context follows it, in the room counted by reqsize.
	ablkcipher_request subreq;
};

rfc3686_ctx *rfc_ctx(crypto_tfm *tfm) { return static_cast<rfc3686_ctx *>(crypto_tfm_ctx(tfm)); }

// Rounds the context address up to the instance's alignment: with mask 15, 0x1008 becomes 0x1010.
// The slack for this is reserved in crypto_rfc3686_init_tfm.
rfc3686_req_ctx *rfc_reqctx(ablkcipher_request *req)
{
	unsigned long mask = crypto_tfm_alg_alignmask(crypto_ablkcipher_reqtfm(req));
	return reinterpret_cast<rfc3686_req_ctx *>((reinterpret_cast<unsigned long>(ablkcipher_request_ctx(req)) + mask) &
						    ~mask);
}

int crypto_rfc3686_setkey(crypto_tfm *parent, const u8 *key, unsigned keylen)
{
	if (keylen < 4)
		return -EINVAL;
	// A 20-byte key splits into 16 bytes for the child and the nonce from bytes 16-19. What is
	// left is for the child to accept or refuse.
	keylen -= 4;
	memcpy(rfc_ctx(parent)->nonce, key + keylen, 4);
	crypto_ablkcipher *child = rfc_ctx(parent)->child;
	// Request flags go down to the child before its setkey, and result flags come back up after
	// it, so the caller sees why a key was refused.
	crypto_tfm_clear_flags(child, CRYPTO_TFM_REQ_MASK);
	crypto_tfm_set_flags(child, crypto_tfm_get_flags(parent) & CRYPTO_TFM_REQ_MASK);
	int err = crypto_ablkcipher_setkey(child, key, keylen);
	crypto_tfm_set_flags(parent, crypto_tfm_get_flags(child) & CRYPTO_TFM_RES_MASK);
	return err;
}

// Used for both directions, as counter mode is its own inverse.
int crypto_rfc3686_crypt(ablkcipher_request *req)
{
	rfc3686_ctx *ctx = rfc_ctx(crypto_ablkcipher_reqtfm(req));
	rfc3686_req_ctx *rctx = rfc_reqctx(req);
	memcpy(rctx->iv, ctx->nonce, 4);
	// Only read: the child advances the copy in rctx->iv, so the caller's 8 bytes stay as they
	// were.
	memcpy(rctx->iv + 4, req->info, 8);
	static const u8 one[4] = { 0, 0, 0, 1 };
	memcpy(rctx->iv + 12, one, 4);
	ablkcipher_request *subreq = &rctx->subreq;
	ablkcipher_request_set_tfm(subreq, ctx->child);
	// The child reports straight to the caller's callback, which works because nothing is left to
	// do here after it finishes.
	ablkcipher_request_set_callback(subreq, req->base.flags, req->base.complete, req->base.data);
	ablkcipher_request_set_crypt(subreq, req->src, req->dst, req->nbytes, rctx->iv);
	return crypto_ablkcipher_encrypt(subreq);
}

int crypto_rfc3686_init_tfm(crypto_tfm *tfm)
{
	crypto_spawn *spawn = static_cast<crypto_spawn *>(crypto_instance_ctx(crypto_tfm_alg_instance(tfm)));
	crypto_ablkcipher *child = crypto_spawn_tfm(spawn, CRYPTO_ALG_TYPE_BLKCIPHER, CRYPTO_ALG_TYPE_BLKCIPHER_MASK);
	if (IS_ERR(child))
		return PTR_ERR(child);
	rfc_ctx(tfm)->child = child;
	// The context is already aligned to CRYPTO_MINALIGN, so only a stricter mask needs slack: with
	// a minimum of 8, mask 15 gives 8 more bytes and mask 7 gives none.
	unsigned align = crypto_tfm_alg_alignmask(tfm) & ~(CRYPTO_MINALIGN - 1);
	tfm->crt_u.ablkcipher.reqsize = align + sizeof(rfc3686_req_ctx) + crypto_ablkcipher_reqsize(child);
	return 0;
}

void crypto_rfc3686_exit_tfm(crypto_tfm *tfm) { crypto_free_ablkcipher(rfc_ctx(tfm)->child); }

// The mode may be of either cipher type, and each keeps its key sizes in a different member of
// cra_u.
unsigned skcipher_keysize(const crypto_alg *alg, bool max)
{
	bool blk = (alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_BLKCIPHER;
	if (blk)
		return max ? alg->cra_u.blkcipher.max_keysize : alg->cra_u.blkcipher.min_keysize;
	return max ? alg->cra_u.ablkcipher.max_keysize : alg->cra_u.ablkcipher.min_keysize;
}

/* Binds the mode named by tb[1] and fills inst; on failure nothing stays bound. */
int rfc3686_fill(crypto_instance *inst, const char *name, u32 sync)
{
	crypto_spawn *spawn = static_cast<crypto_spawn *>(crypto_instance_ctx(inst));
	int err = crypto_grab_skcipher(spawn, name, 0, sync);
	if (err)
		return err;
	crypto_alg *alg = spawn->alg, *a = &inst->alg;
	err = -EINVAL;
	// The mode must take the whole 16-byte counter block as its IV and accept any length, as
	// ctr(aes) does.
	if (crypto_skcipher_ivsize(alg) == 16 && alg->cra_blocksize == 1) {
		err = -ENAMETOOLONG;
		// snprintf returns the length it wanted to write, so a result at or over the limit means
		// the name was cut.
		if (snprintf(a->cra_name, CRYPTO_MAX_ALG_NAME, "rfc3686(%s)", alg->cra_name) < int(CRYPTO_MAX_ALG_NAME) &&
		    snprintf(a->cra_driver_name, CRYPTO_MAX_ALG_NAME, "rfc3686(%s)", alg->cra_driver_name) <
			    int(CRYPTO_MAX_ALG_NAME))
			err = 0;
	}
	if (err) {
		crypto_drop_spawn(spawn);
		return err;
	}
	// Of the mode's flags, only the asynchronous one is passed on.
	a->cra_flags = CRYPTO_ALG_TYPE_ABLKCIPHER | (alg->cra_flags & CRYPTO_ALG_ASYNC);
	a->cra_type = &crypto_ablkcipher_type;
	a->cra_priority = alg->cra_priority;
	a->cra_blocksize = 1;
	a->cra_alignmask = alg->cra_alignmask;
	// Filled by position, so the order must match the structure. The key sizes grow by the 4 nonce
	// bytes: 16 to 32 becomes 20 to 36.
	a->cra_u.ablkcipher = { crypto_rfc3686_setkey,
				crypto_rfc3686_crypt,
				crypto_rfc3686_crypt,
				nullptr,
				nullptr,
				"seqiv",
				skcipher_keysize(alg, false) + 4,
				skcipher_keysize(alg, true) + 4,
				8 };
	a->cra_ctxsize = sizeof(rfc3686_ctx);
	a->cra_init = crypto_rfc3686_init_tfm;
	a->cra_exit = crypto_rfc3686_exit_tfm;
	return 0;
}

crypto_instance *crypto_rfc3686_alloc(rtattr **tb)
{
	const char *name;
	u32 sync;
	crypto_instance *inst = crypto_alloc_wrapper_instance(tb, CRYPTO_ALG_TYPE_BLKCIPHER, &name, &sync);
	if (IS_ERR(inst))
		return inst;
	int err = rfc3686_fill(inst, name, sync);
	if (err) {
		// Freeing the memory is enough, since rfc3686_fill has already dropped the spawn.
		kfree(inst);
		return static_cast<crypto_instance *>(ERR_PTR(err));
	}
	return inst;
}

crypto_template crypto_rfc3686_tmpl = {
	.alloc = crypto_rfc3686_alloc,
	.free = crypto_mode_free,
	.name = "rfc3686",
};

} // namespace

static int __init crypto_ctr_module_init()
{
	int err = crypto_register_template(&crypto_ctr_tmpl);
	if (err)
		return err;
	err = crypto_register_template(&crypto_rfc3686_tmpl);
	// Both templates are registered or neither is.
	if (err)
		crypto_unregister_template(&crypto_ctr_tmpl);
	return err;
}
device_initcall(crypto_ctr_module_init, 375);
