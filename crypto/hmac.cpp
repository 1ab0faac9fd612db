/*
 * The "hmac" template (RFC 2104): hmac(H) for any synchronous hash H.
 * setkey hashes the padded key blocks once and keeps H's exported states,
 * so a message costs its own blocks plus one short outer hash.
 */
#include <qarno/errno.h>
#include <qarno/hash.h>
#include <qarno/init.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/*
 * The context, from the first address aligned for the hash: the ipad
 * state, the opad state, then the hash's transform.
 */
unsigned aligned_statesize(crypto_shash *tfm)
{
	unsigned mask = tfm->base.__crt_alg->cra_alignmask;
	return (crypto_shash_statesize(tfm) + mask) & ~mask;
}

// Rounded so that the hash pointer stored behind the states is aligned. A 90-byte state with mask
// 3 takes 92 bytes; with CRYPTO_MINALIGN 16 the pair takes 192.
unsigned pads_size(unsigned ss) { return (2 * ss + CRYPTO_MINALIGN - 1) & ~(CRYPTO_MINALIGN - 1); }

u8 *pads_of(crypto_shash *tfm)
{
	unsigned long mask = tfm->base.__crt_alg->cra_alignmask;
	return reinterpret_cast<u8 *>((reinterpret_cast<unsigned long>(crypto_shash_ctx(tfm)) + mask) & ~mask);
}

crypto_shash **hash_of(crypto_shash *tfm)
{
	return reinterpret_cast<crypto_shash **>(pads_of(tfm) + pads_size(aligned_statesize(tfm)));
}
// The hash's own descriptor lives in the context of the hmac descriptor, which is why descsize
// counts both.
shash_desc *inner(shash_desc *desc) { return static_cast<shash_desc *>(shash_desc_ctx(desc)); }

// The two state slots first serve as scratch for the padded key. That fits because hmac_create
// refuses a hash whose state is smaller than its block or whose digest is larger.
int hmac_setkey(crypto_shash *parent, const u8 *inkey, unsigned keylen)
{
	crypto_shash *hash = *hash_of(parent);
	unsigned bs = crypto_shash_blocksize(parent), ds = crypto_shash_digestsize(hash);
	unsigned ss = aligned_statesize(parent);
	u8 *ipad = pads_of(parent), *opad = ipad + ss;
	SHASH_DESC_ON_STACK(desc, hash);
	desc->tfm = hash;
	desc->flags = crypto_shash_get_flags(parent) & CRYPTO_TFM_REQ_MAY_SLEEP;
	// A long key is replaced by its digest: with 64-byte blocks and a 20-byte digest, an 80-byte
	// key becomes 20 bytes and 44 zeros. A key of exactly one block is used as it is.
	if (keylen > bs) {
		int err = crypto_shash_digest(desc, inkey, keylen, ipad);
		if (err)
			return err;
		keylen = ds;
	} else {
		memcpy(ipad, inkey, keylen);
	}
	memset(ipad + keylen, 0, bs - keylen);
	// Copied before the xors, since both pads start from the same padded key; a key byte 0x0b
	// gives 0x3d in ipad and 0x57 in opad.
	memcpy(opad, ipad, bs);
	for (unsigned i = 0; i < bs; i++) {
		ipad[i] ^= 0x36;
		opad[i] ^= 0x5c;
	}
	/* The states overwrite the pads they were made from. */
	int err = crypto_shash_init(desc);
	if (!err)
		err = crypto_shash_update(desc, ipad, bs);
	if (!err)
		err = crypto_shash_export(desc, ipad);
	if (!err)
		err = crypto_shash_init(desc);
	if (!err)
		err = crypto_shash_update(desc, opad, bs);
	if (!err)
		err = crypto_shash_export(desc, opad);
	return err;
}

void prepare(shash_desc *pdesc)
{
	// Repeated before each operation, so the inner hash follows the flags the caller has set for
	// that call.
	inner(pdesc)->flags = pdesc->flags & CRYPTO_TFM_REQ_MAY_SLEEP;
}

int hmac_import(shash_desc *pdesc, const void *in)
{
	shash_desc *desc = inner(pdesc);
	// The descriptor may be fresh at this point, so its transform is set here; update, final and
	// export rely on an earlier init or import having done it.
	desc->tfm = *hash_of(pdesc->tfm);
	prepare(pdesc);
	return crypto_shash_import(desc, in);
}

int hmac_export(shash_desc *pdesc, void *out)
{
	prepare(pdesc);
	return crypto_shash_export(inner(pdesc), out);
}

// Starting a message is importing the state that has already absorbed the ipad block, so no key
// material is hashed again.
int hmac_init(shash_desc *pdesc) { return hmac_import(pdesc, pads_of(pdesc->tfm)); }

int hmac_update(shash_desc *pdesc, const u8 *data, unsigned len)
{
	prepare(pdesc);
	return crypto_shash_update(inner(pdesc), data, len);
}

// Expects the inner digest in out and replaces it with the final one. The inner descriptor is
// reused, as its hash is finished by then.
int hmac_outer(shash_desc *pdesc, u8 *out)
{
	crypto_shash *parent = pdesc->tfm;
	shash_desc *desc = inner(pdesc);
	int err = crypto_shash_import(desc, pads_of(parent) + aligned_statesize(parent));
	return err ? err : crypto_shash_finup(desc, out, crypto_shash_digestsize(parent), out);
}

int hmac_final(shash_desc *pdesc, u8 *out)
{
	prepare(pdesc);
	int err = crypto_shash_final(inner(pdesc), out);
	return err ? err : hmac_outer(pdesc, out);
}

int hmac_finup(shash_desc *pdesc, const u8 *data, unsigned len, u8 *out)
{
	prepare(pdesc);
	int err = crypto_shash_finup(inner(pdesc), data, len, out);
	return err ? err : hmac_outer(pdesc, out);
}

int hmac_init_tfm(crypto_tfm *tfm)
{
	crypto_shash *parent = __crypto_shash_cast(tfm);
	shash_instance *inst = shash_alg_instance(parent);
	crypto_shash *hash = crypto_spawn_shash(static_cast<crypto_shash_spawn *>(shash_instance_ctx(inst)));
	if (IS_ERR(hash))
		return PTR_ERR(hash);
	// Taken from the hash actually opened, as inner() places that hash's descriptor behind the
	// outer one.
	parent->descsize = sizeof(shash_desc) + crypto_shash_descsize(hash);
	*hash_of(parent) = hash;
	return 0;
}

void hmac_exit_tfm(crypto_tfm *tfm) { crypto_free_shash(*hash_of(__crypto_shash_cast(tfm))); }

int hmac_create(crypto_template *tmpl, rtattr **tb)
{
	int err = crypto_check_attr_type(tb, CRYPTO_ALG_TYPE_SHASH);
	if (err)
		return err;
	shash_alg *salg = shash_attr_alg(tb[1], 0, 0);
	if (IS_ERR(salg))
		return PTR_ERR(salg);
	crypto_alg *alg = &salg->base;
	unsigned ds = salg->digestsize, ss = salg->statesize;
	err = -EINVAL;
	// hmac_setkey depends on both bounds: a digested key must fit in a block, and a block must fit
	// in a state slot.
	if (ds > alg->cra_blocksize || ss < alg->cra_blocksize)
		goto out_put_alg;
	{
		void *p = crypto_alloc_instance2("hmac", alg, __builtin_offsetof(shash_instance, alg.base));
		err = PTR_ERR(p);
		if (IS_ERR(p))
			goto out_put_alg;
		shash_instance *inst = static_cast<shash_instance *>(p);
		err = crypto_init_shash_spawn(static_cast<crypto_shash_spawn *>(shash_instance_ctx(inst)), salg,
					      shash_crypto_instance(inst));
		if (err) {
			// The spawn is not set up yet, so the memory is freed directly; after a failed
			// registration shash_free_instance is used instead.
			kfree(inst);
			goto out_put_alg;
		}
		ss = (ss + alg->cra_alignmask) & ~alg->cra_alignmask;
		inst->alg.base.cra_priority = alg->cra_priority;
		inst->alg.base.cra_blocksize = alg->cra_blocksize;
		inst->alg.base.cra_alignmask = alg->cra_alignmask;
		inst->alg.digestsize = ds;
		// The rounded size is stored, so aligned_statesize gives the same value on the transform
		// as pads_size was given for the context.
		inst->alg.statesize = ss;
		inst->alg.descsize = sizeof(shash_desc) + salg->descsize;
		/* The context is only minimally aligned: room to reach the hash's alignment. */
		inst->alg.base.cra_ctxsize = pads_size(ss) + sizeof(crypto_shash *) +
					     (alg->cra_alignmask & ~(CRYPTO_MINALIGN - 1));
		inst->alg.base.cra_init = hmac_init_tfm;
		inst->alg.base.cra_exit = hmac_exit_tfm;
		inst->alg.init = hmac_init;
		inst->alg.update = hmac_update;
		inst->alg.final = hmac_final;
		inst->alg.finup = hmac_finup;
		inst->alg.export_ = hmac_export;
		inst->alg.import = hmac_import;
		inst->alg.setkey = hmac_setkey;
		err = shash_register_instance(tmpl, inst);
		if (err)
			shash_free_instance(shash_crypto_instance(inst));
	}
out_put_alg:
	// Success falls through to here as well: the reference from shash_attr_alg is dropped on each
	// path after the lookup succeeds.
	crypto_mod_put(alg);
	return err;
}

crypto_template hmac_tmpl = {
	.free = shash_free_instance,
	.create = hmac_create,
	.name = "hmac",
};

} // namespace

static int __init hmac_module_init() { return crypto_register_template(&hmac_tmpl); }
device_initcall(hmac_module_init, 350);
