/*
 * The "ctr" template: counter mode with the whole block as a big-endian
 * counter; and "rfc3686" over it: a nonce from the key's last 4 bytes, an
 * 8-byte IV and a 32-bit block counter from 1. A partial last block uses
 * up a whole counter value.
 */
#include <qarno/crypto_mode.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

int crypto_ctr_crypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	crypto_cipher *child = crypto_mode_child(desc->tfm);
	void (*fn)(crypto_tfm *, u8 *, const u8 *) = child->__crt_alg->cra_u.cipher.cia_encrypt;
	unsigned bsize = crypto_tfm_alg_blocksize(child);
	alignas(CRYPTO_MINALIGN) u8 ks[BLKCIPHER_MAX_BLOCK];
	blkcipher_walk walk;
	blkcipher_walk_init(&walk, dst, src, nbytes);
	int err = blkcipher_walk_virt_block(desc, &walk, bsize);
	while (!err && walk.nbytes >= bsize) {
		u8 *ctr = walk.iv, *s = walk.src.virt, *d = walk.dst.virt;
		for (nbytes = walk.nbytes; nbytes >= bsize; nbytes -= bsize, s += bsize, d += bsize) {
			if (s == d) {
				fn(child, ks, ctr);
				crypto_xor(d, ks, bsize);
			} else {
				fn(child, d, ctr);
				crypto_xor(d, s, bsize);
			}
			crypto_inc(ctr, bsize);
		}
		err = blkcipher_walk_done(desc, &walk, nbytes);
	}
	if (!err && walk.nbytes) {
		fn(child, ks, walk.iv);
		crypto_xor(ks, walk.src.virt, walk.nbytes);
		memcpy(walk.dst.virt, ks, walk.nbytes);
		crypto_inc(walk.iv, bsize);
		err = blkcipher_walk_done(desc, &walk, 0);
	}
	memset(ks, 0, sizeof(ks));
	return err;
}

crypto_instance *crypto_ctr_alloc(rtattr **tb)
{
	crypto_alg *alg;
	crypto_instance *inst = crypto_mode_alloc("ctr", tb, &alg);
	if (IS_ERR(inst))
		return inst;
	unsigned bs = alg->cra_blocksize;
	crypto_mod_put(alg);
	if (bs < 4 || bs % 4 || bs > BLKCIPHER_MAX_BLOCK) {
		crypto_mode_free(inst);
		return static_cast<crypto_instance *>(ERR_PTR(-EINVAL));
	}
	crypto_alg *a = &inst->alg;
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
	crypto_blkcipher *child;
	u8 nonce[4];
};

rfc3686_ctx *rfc_ctx(crypto_tfm *tfm) { return static_cast<rfc3686_ctx *>(crypto_tfm_ctx(tfm)); }

int crypto_rfc3686_setkey(crypto_tfm *parent, const u8 *key, unsigned keylen)
{
	if (keylen < 4)
		return -EINVAL;
	keylen -= 4;
	memcpy(rfc_ctx(parent)->nonce, key + keylen, 4);
	return crypto_child_setkey(parent, rfc_ctx(parent)->child, key, keylen);
}

int crypto_rfc3686_crypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	rfc3686_ctx *ctx = rfc_ctx(desc->tfm);
	alignas(CRYPTO_MINALIGN) u8 iv[16];
	memcpy(iv, ctx->nonce, 4);
	memcpy(iv + 4, desc->info, 8);
	static const u8 one[4] = { 0, 0, 0, 1 };
	memcpy(iv + 12, one, 4);
	blkcipher_desc child = { ctx->child, iv, desc->flags };
	int err = crypto_blkcipher_encrypt_iv(&child, dst, src, nbytes);
	desc->flags |= child.flags & CRYPTO_TFM_RES_MASK;
	return err;
}

int crypto_rfc3686_init_tfm(crypto_tfm *tfm)
{
	crypto_spawn *spawn = static_cast<crypto_spawn *>(crypto_instance_ctx(crypto_tfm_alg_instance(tfm)));
	crypto_tfm *child = crypto_spawn_tfm(spawn, CRYPTO_ALG_TYPE_BLKCIPHER, CRYPTO_ALG_TYPE_MASK);
	if (IS_ERR(child))
		return PTR_ERR(child);
	rfc_ctx(tfm)->child = child;
	return 0;
}

void crypto_rfc3686_exit_tfm(crypto_tfm *tfm) { crypto_free_blkcipher(rfc_ctx(tfm)->child); }

crypto_instance *crypto_rfc3686_alloc(rtattr **tb)
{
	int err = crypto_check_attr_type(tb, CRYPTO_ALG_TYPE_BLKCIPHER);
	if (err)
		return static_cast<crypto_instance *>(ERR_PTR(err));
	crypto_alg *alg = crypto_attr_alg2(tb[1], nullptr, CRYPTO_ALG_TYPE_BLKCIPHER, CRYPTO_ALG_TYPE_MASK);
	if (IS_ERR(alg))
		return reinterpret_cast<crypto_instance *>(alg);
	crypto_instance *inst = static_cast<crypto_instance *>(crypto_alloc_instance2("rfc3686", alg, 0));
	if (IS_ERR(inst))
		goto out_put;
	err = -EINVAL;
	if (alg->cra_u.blkcipher.ivsize != 16 || alg->cra_blocksize != 1 ||
	    (err = crypto_init_spawn(static_cast<crypto_spawn *>(crypto_instance_ctx(inst)), alg, inst,
				     CRYPTO_ALG_TYPE_MASK))) {
		kfree(inst);
		inst = static_cast<crypto_instance *>(ERR_PTR(err));
		goto out_put;
	}
	{
		crypto_alg *a = &inst->alg;
		a->cra_flags = CRYPTO_ALG_TYPE_BLKCIPHER;
		a->cra_type = &crypto_blkcipher_type;
		a->cra_priority = alg->cra_priority;
		a->cra_blocksize = 1;
		a->cra_alignmask = alg->cra_alignmask;
		a->cra_u.blkcipher.ivsize = 8;
		a->cra_u.blkcipher.min_keysize = alg->cra_u.blkcipher.min_keysize + 4;
		a->cra_u.blkcipher.max_keysize = alg->cra_u.blkcipher.max_keysize + 4;
		a->cra_u.blkcipher.geniv = "seqiv";
		a->cra_u.blkcipher.setkey = crypto_rfc3686_setkey;
		a->cra_u.blkcipher.encrypt = crypto_rfc3686_crypt;
		a->cra_u.blkcipher.decrypt = crypto_rfc3686_crypt;
		a->cra_ctxsize = sizeof(rfc3686_ctx);
		a->cra_init = crypto_rfc3686_init_tfm;
		a->cra_exit = crypto_rfc3686_exit_tfm;
	}
out_put:
	crypto_mod_put(alg);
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
	if (err)
		crypto_unregister_template(&crypto_ctr_tmpl);
	return err;
}
device_initcall(crypto_ctr_module_init, 074);
