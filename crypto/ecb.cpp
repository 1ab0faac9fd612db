/* The "ecb" template, and the instance set-up it shares with "ctr". */
#include <qarno/crypto_mode.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/slab.h>
#include "internal.h"

// Builds block-cipher mode instances around a single-block cipher and runs one of them, which
// passes each whole block through the cipher independently. crypto_mode_alloc looks the cipher up
// and copies its sizes, and crypto_ecb_alloc then adds the two data functions. When a transform is
// created, crypto_mode_init_tfm opens a child cipher from the instance's spawn and keeps its
// pointer as the whole context. Keys go down to that child and result flags come back up, so a key
// must be set before data is walked through ecb_crypt.
int crypto_child_setkey(crypto_tfm *parent, crypto_tfm *child, const u8 *key, unsigned keylen)
{
	crypto_tfm_clear_flags(child, CRYPTO_TFM_REQ_MASK);
	crypto_tfm_set_flags(child, crypto_tfm_get_flags(parent) & CRYPTO_TFM_REQ_MASK);
	int err = child->__crt_alg->cra_type ? child->crt_u.blkcipher.setkey(child, key, keylen)
					     : crypto_cipher_setkey(child, key, keylen);
	// Runs on failure too: a rejected key returns an error, and its reason, such as the weak-key
	// flag des_setkey raises, has to reach the parent's caller.
	crypto_tfm_set_flags(parent, crypto_tfm_get_flags(child) & CRYPTO_TFM_RES_MASK);
	return err;
}

int crypto_mode_setkey(crypto_tfm *parent, const u8 *key, unsigned keylen)
{
	return crypto_child_setkey(parent, crypto_mode_child(parent), key, keylen);
}

int crypto_mode_init_tfm(crypto_tfm *tfm)
{
	crypto_spawn *spawn = static_cast<crypto_spawn *>(crypto_instance_ctx(crypto_tfm_alg_instance(tfm)));
	// The type and mask admit a bare cipher, whose cia_encrypt and cia_decrypt ecb_crypt calls
	// directly.
	crypto_tfm *child = crypto_spawn_tfm(spawn, CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK);
	if (IS_ERR(child))
		return PTR_ERR(child);
	*static_cast<crypto_cipher **>(crypto_tfm_ctx(tfm)) = child;
	return 0;
}

void crypto_mode_exit_tfm(crypto_tfm *tfm) { crypto_free_cipher(crypto_mode_child(tfm)); }

void crypto_mode_free(crypto_instance *inst) { crypto_free_spawn_instance(inst); }

// On success the caller also owns a reference to *cipher and must drop it with crypto_mod_put. On
// an error pointer there is nothing to drop, and *cipher must not be used.
crypto_instance *crypto_mode_alloc(const char *name, rtattr **tb, crypto_alg **cipher)
{
	int err = crypto_check_attr_type(tb, CRYPTO_ALG_TYPE_BLKCIPHER);
	if (err)
		return static_cast<crypto_instance *>(ERR_PTR(err));
	crypto_alg *alg = crypto_attr_alg2(tb[1], nullptr, CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK);
	if (IS_ERR(alg))
		return reinterpret_cast<crypto_instance *>(alg);
	crypto_instance *inst = crypto_alloc_instance(name, alg);
	if (IS_ERR(inst)) {
		crypto_mod_put(alg);
	} else {
		crypto_alg *a = &inst->alg;
		a->cra_flags = CRYPTO_ALG_TYPE_BLKCIPHER;
		a->cra_priority = alg->cra_priority;
		a->cra_blocksize = alg->cra_blocksize;
		a->cra_alignmask = alg->cra_alignmask;
		a->cra_type = &crypto_blkcipher_type;
		a->cra_u.blkcipher.min_keysize = alg->cra_u.cipher.cia_min_keysize;
		a->cra_u.blkcipher.max_keysize = alg->cra_u.cipher.cia_max_keysize;
		a->cra_u.blkcipher.setkey = crypto_mode_setkey;
		// The context is one pointer, the child stored by crypto_mode_init_tfm.
		a->cra_ctxsize = sizeof(crypto_cipher *);
		a->cra_init = crypto_mode_init_tfm;
		a->cra_exit = crypto_mode_exit_tfm;
	}
	*cipher = alg;
	return inst;
}

namespace {

int ecb_crypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes, bool enc)
{
	crypto_cipher *child = crypto_mode_child(desc->tfm);
	const cipher_alg *c = &child->__crt_alg->cra_u.cipher;
	void (*fn)(crypto_tfm *, u8 *, const u8 *) = enc ? c->cia_encrypt : c->cia_decrypt;
	unsigned bsize = crypto_tfm_alg_blocksize(child);
	blkcipher_walk walk;
	blkcipher_walk_init(&walk, dst, src, nbytes);
	int err = blkcipher_walk_virt(desc, &walk);
	while (!err && (nbytes = walk.nbytes)) {
		u8 *s = walk.src.virt.addr, *d = walk.dst.virt.addr;
		// Whole blocks only; the remainder goes to blkcipher_walk_done. With 8-byte blocks, a step
		// of 20 bytes makes two calls and hands back 4.
		for (; nbytes >= bsize; nbytes -= bsize, s += bsize, d += bsize)
			fn(child, d, s);
		err = blkcipher_walk_done(desc, &walk, nbytes);
	}
	return err;
}

int crypto_ecb_encrypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	return ecb_crypt(desc, dst, src, nbytes, true);
}

int crypto_ecb_decrypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	return ecb_crypt(desc, dst, src, nbytes, false);
}

crypto_instance *crypto_ecb_alloc(rtattr **tb)
{
	crypto_alg *alg;
	crypto_instance *inst = crypto_mode_alloc("ecb", tb, &alg);
	if (IS_ERR(inst))
		return inst;
	inst->alg.cra_u.blkcipher.encrypt = crypto_ecb_encrypt;
	inst->alg.cra_u.blkcipher.decrypt = crypto_ecb_decrypt;
	// The sizes are copied by now, so the lookup's reference can go.
	crypto_mod_put(alg);
	return inst;
}

crypto_template crypto_ecb_tmpl = {
	.alloc = crypto_ecb_alloc,
	.free = crypto_mode_free,
	.name = "ecb",
};

} // namespace

static int __init crypto_ecb_module_init() { return crypto_register_template(&crypto_ecb_tmpl); }
device_initcall(crypto_ecb_module_init, 370);
