/*
 * The asynchronous block-cipher types (ablkcipher, and givcipher with its
 * own IV generation), their lookup, spawn and allocation entry points, and
 * the IV-generator wrapping: a cipher with an IV but no generator is
 * wrapped on its first asynchronous lookup in an instance of its generator
 * template, named exactly like the cipher, and the lookup answers -EAGAIN
 * so that the caller looks again and finds the wrapper.
 */
#include <qarno/crypto_skcipher.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include "internal.h"

// Finds or builds the cipher behind a name and fills in the operations of the transforms made from
// it. crypto_alloc_ablkcipher and crypto_grab_skcipher widen the requested type and pass
// crypto_lookup_skcipher as their lookup. When that finds a cipher with an IV that is not yet a
// givcipher, crypto_geniv_build has the generator template make an instance and registers it;
// skcipher_geniv_alloc does the shared part of that work. skcipher_geniv_init later ties the
// wrapper's transform to the inner cipher. The pointer below is shared state, null until
// skcipher_module_init sets it.
const char *skcipher_default_geniv;

// The blkcipher type keeps its IV size in its own union member; any other type is read as
// ablkcipher, which givcipher shares, so alg must be one of these three.
unsigned crypto_skcipher_ivsize(const crypto_alg *alg)
{
	return (alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_BLKCIPHER ? alg->cra_u.blkcipher.ivsize
										 : alg->cra_u.ablkcipher.ivsize;
}

/* Key-length check and aligned copy of the key, then the algorithm's own setkey. */
static int ablk_setkey_aligned(void *tfm, const u8 *key, unsigned keylen)
{
	crypto_tfm *t = static_cast<crypto_tfm *>(tfm);
	return t->__crt_alg->cra_u.ablkcipher.setkey(t, key, keylen);
}

// The length is checked before the key is touched, and a bad one also sets a result flag on the
// transform. With an alignment mask of 15, a key at an address ending in 8 gives 8 & 15 = 8 and
// takes the aligned-copy path.
static int ablkcipher_setkey(crypto_tfm *tfm, const u8 *key, unsigned keylen)
{
	const ablkcipher_alg *cipher = &tfm->__crt_alg->cra_u.ablkcipher;
	unsigned long mask = crypto_tfm_alg_alignmask(tfm);
	if (keylen < cipher->min_keysize || keylen > cipher->max_keysize) {
		tfm->crt_flags |= CRYPTO_TFM_RES_BAD_KEY_LEN;
		return -EINVAL;
	}
	if (reinterpret_cast<unsigned long>(key) & mask)
		return crypto_setkey_aligned(tfm, mask, key, keylen, false, ablk_setkey_aligned);
	return cipher->setkey(tfm, key, keylen);
}

// Used when the cipher has no IV: there is nothing to generate, so the embedded ordinary request
// is run as it is.
int skcipher_null_givencrypt(skcipher_givcrypt_request *req) { return crypto_ablkcipher_encrypt(&req->creq); }
int skcipher_null_givdecrypt(skcipher_givcrypt_request *req) { return crypto_ablkcipher_decrypt(&req->creq); }
static int no_givdecrypt(skcipher_givcrypt_request *) { return -ENOSYS; }

static unsigned crypto_ablkcipher_ctxsize(crypto_alg *alg, u32, u32) { return alg->cra_ctxsize; }

static int crypto_init_ablkcipher_ops(crypto_tfm *tfm, u32, u32)
{
	const ablkcipher_alg *alg = &tfm->__crt_alg->cra_u.ablkcipher;
	ablkcipher_tfm *crt = &tfm->crt_u.ablkcipher;
	if (alg->ivsize > 4096 / 8)
		return -EINVAL;
	crt->setkey = ablkcipher_setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	// With a nonzero IV size both giv operations stay unset here; crypto_init_givcipher_ops is
	// what fills them for such ciphers.
	if (!alg->ivsize) {
		crt->givencrypt = skcipher_null_givencrypt;
		crt->givdecrypt = skcipher_null_givdecrypt;
	}
	crt->base = tfm;
	crt->ivsize = alg->ivsize;
	return 0;
}

static int crypto_init_givcipher_ops(crypto_tfm *tfm, u32, u32)
{
	crypto_alg *calg = tfm->__crt_alg;
	const ablkcipher_alg *alg = &calg->cra_u.ablkcipher;
	ablkcipher_tfm *crt = &tfm->crt_u.ablkcipher;
	if (alg->ivsize > 4096 / 8)
		return -EINVAL;
	// A generator instance gets its algorithm's setkey directly, without the length check and
	// aligned copy of ablkcipher_setkey; a cipher with a generator of its own still goes through
	// them.
	crt->setkey = (calg->cra_flags & CRYPTO_ALG_GENIV) ? alg->setkey : ablkcipher_setkey;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	crt->givencrypt = alg->givencrypt;
	crt->givdecrypt = alg->givdecrypt ? alg->givdecrypt : no_givdecrypt;
	crt->base = tfm;
	crt->ivsize = alg->ivsize;
	return 0;
}

void crypto_skcipher_show(seq_file *m, crypto_alg *alg, const char *type, bool async, unsigned min_keysize,
			  unsigned max_keysize, unsigned ivsize, const char *geniv)
{
	seq_printf(m, "type         : %s\n", type);
	if (async)
		seq_printf(m, "async        : %s\n", (alg->cra_flags & CRYPTO_ALG_ASYNC) ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "min keysize  : %u\n", min_keysize);
	seq_printf(m, "max keysize  : %u\n", max_keysize);
	seq_printf(m, "ivsize       : %u\n", ivsize);
	seq_printf(m, "geniv        : %s\n", geniv);
}

int crypto_skcipher_report(crypto_report *out, crypto_alg *alg, const char *type, unsigned min_keysize,
			   unsigned max_keysize, unsigned ivsize, const char *geniv)
{
	// Zeroed first, so the bytes after the two strings are defined when the whole structure is put
	// into the report; strlcpy cuts names that are too long.
	crypto_report_blkcipher r = {};
	strlcpy(r.type, type, sizeof(r.type));
	strlcpy(r.geniv, geniv, sizeof(r.geniv));
	r.blocksize = alg->cra_blocksize;
	r.min_keysize = min_keysize;
	r.max_keysize = max_keysize;
	r.ivsize = ivsize;
	return crypto_report_put(out, CRYPTOCFGA_REPORT_BLKCIPHER, &r, sizeof(r));
}

static void crypto_ablkcipher_show(seq_file *m, crypto_alg *alg)
{
	const ablkcipher_alg *a = &alg->cra_u.ablkcipher;
	// No named generator means that crypto_lookup_skcipher will ask crypto_default_geniv for one.
	crypto_skcipher_show(m, alg, "ablkcipher", true, a->min_keysize, a->max_keysize, a->ivsize,
			     a->geniv ? a->geniv : "<default>");
}

static int crypto_ablkcipher_report(crypto_report *out, crypto_alg *alg)
{
	const ablkcipher_alg *a = &alg->cra_u.ablkcipher;
	return crypto_skcipher_report(out, alg, "ablkcipher", a->min_keysize, a->max_keysize, a->ivsize,
				      a->geniv ? a->geniv : "<default>");
}

static void crypto_givcipher_show(seq_file *m, crypto_alg *alg)
{
	const ablkcipher_alg *a = &alg->cra_u.ablkcipher;
	crypto_skcipher_show(m, alg, "givcipher", true, a->min_keysize, a->max_keysize, a->ivsize,
			     a->geniv ? a->geniv : "<built-in>");
}

static int crypto_givcipher_report(crypto_report *out, crypto_alg *alg)
{
	const ablkcipher_alg *a = &alg->cra_u.ablkcipher;
	return crypto_skcipher_report(out, alg, "givcipher", a->min_keysize, a->max_keysize, a->ivsize,
				      a->geniv ? a->geniv : "<built-in>");
}

constinit const crypto_type crypto_ablkcipher_type = {
	.ctxsize = crypto_ablkcipher_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_ablkcipher_ops,
	.init_tfm = nullptr,
	.show = crypto_ablkcipher_show,
	.report = crypto_ablkcipher_report,
};

constinit const crypto_type crypto_givcipher_type = {
	.ctxsize = crypto_ablkcipher_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_givcipher_ops,
	.init_tfm = nullptr,
	.show = crypto_givcipher_show,
	.report = crypto_givcipher_report,
};

// A 16-byte block with an 8-byte IV gives "chainiv"; with a 16-byte IV, an asynchronous cipher
// gets "eseqiv" and a synchronous one the shared default.
const char *crypto_default_geniv(const crypto_alg *alg)
{
	if (crypto_skcipher_ivsize(alg) != alg->cra_blocksize)
		return "chainiv";
	return (alg->cra_flags & CRYPTO_ALG_ASYNC) ? "eseqiv" : skcipher_default_geniv;
}

// Does not return 0: -EAGAIN stands for success too, telling the caller to repeat the lookup, and
// other errors are real failures.
int crypto_geniv_build(crypto_alg *alg, const char *geniv, u32 ltype, u32 lmask, u32 type, u32 mask)
{
	struct {
		rtattr attr;
		crypto_attr_type data;
	} ptype;
	struct {
		rtattr attr;
		crypto_attr_alg data;
	} palg;
	// Laid out as a template expects its parameters: the type first, the algorithm name second,
	// then a null end mark.
	rtattr *tb[3] = { &ptype.attr, &palg.attr, nullptr };
	crypto_alg *larval = crypto_larval_lookup(alg->cra_driver_name, ltype, lmask);
	if (IS_ERR(larval))
		return PTR_ERR(larval);
	int err = -EAGAIN;
	// A real algorithm came back instead of a placeholder, so there is nothing to build; only the
	// reference is dropped.
	if (!crypto_is_larval(larval))
		goto drop_larval;
	ptype.attr = { sizeof(ptype), CRYPTOA_TYPE };
	// The GENIV bit in the mask is what crypto_geniv_start turns into same_name, so the wrapper
	// takes the cipher's own names.
	ptype.data = { type | CRYPTO_ALG_GENIV, mask | CRYPTO_ALG_GENIV };
	palg.attr = { sizeof(palg), CRYPTOA_ALG };
	memset(palg.data.name, 0, sizeof(palg.data.name));
	/* Exactly this implementation is wrapped. */
	memcpy(palg.data.name, alg->cra_driver_name, CRYPTO_MAX_ALG_NAME);
	{
		crypto_template *tmpl = crypto_lookup_template(geniv);
		err = -ENOENT;
		if (!tmpl)
			goto kill_larval;
		crypto_instance *inst = tmpl->alloc(tb);
		err = PTR_ERR(inst);
		if (!IS_ERR(inst)) {
			// Once registered, the instance must not be freed here; after a failed registration it
			// still belongs to this function.
			err = crypto_register_instance(tmpl, inst);
			if (err)
				tmpl->free(inst);
			else
				err = -EAGAIN;
		}
		module_put(tmpl->owner);
	}
kill_larval:
	// Reached on success as well as failure, since the placeholder has done its job either way.
	crypto_larval_kill(larval);
drop_larval:
	crypto_mod_put(larval);
	return err;
}

crypto_alg *crypto_lookup_skcipher(const char *name, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg))
		return alg;
	// A givcipher already has its generator, and a cipher without an IV needs none.
	if ((alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_GIVCIPHER || !crypto_skcipher_ivsize(alg))
		return alg;
	crypto_mod_put(alg);
	// Repeats the lookup with the tested state no longer filtered, so a wrapper that exists but
	// has not passed its test is found instead of being built again.
	alg = crypto_alg_mod_lookup(name, type | CRYPTO_ALG_TESTED, mask & ~CRYPTO_ALG_TESTED);
	if (IS_ERR(alg))
		return alg;
	if ((alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_GIVCIPHER) {
		// Applies the caller's tested filter by hand. With the bit clear in both type and mask, a
		// tested wrapper gives 1 ^ 0 ^ 1 = 0 and is returned, while an untested one gives 0 ^ 0 ^
		// 1 = 1 and becomes -ENOENT.
		if ((alg->cra_flags ^ type ^ ~mask) & CRYPTO_ALG_TESTED) {
			crypto_mod_put(alg);
			alg = static_cast<crypto_alg *>(ERR_PTR(-ENOENT));
		}
		return alg;
	}
	const char *geniv = (alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_BLKCIPHER
				    ? alg->cra_u.blkcipher.geniv
				    : alg->cra_u.ablkcipher.geniv;
	type = (type & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_GIVCIPHER;
	mask |= CRYPTO_ALG_TYPE_MASK;
	int err = crypto_geniv_build(alg, geniv ? geniv : crypto_default_geniv(alg), type, mask, type, mask);
	// The reference is held until now because the build reads the driver name, and perhaps the
	// generator name, from alg.
	crypto_mod_put(alg);
	return static_cast<crypto_alg *>(ERR_PTR(err));
}

// Drops the caller's type and GENIV bits and asks for the blkcipher family under its looser mask,
// so that synchronous, asynchronous and givcipher entries can match.
static void skcipher_adjust(u32 *type, u32 *mask)
{
	*type = (*type & ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV)) | CRYPTO_ALG_TYPE_BLKCIPHER;
	*mask = (*mask & ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV)) | CRYPTO_ALG_TYPE_BLKCIPHER_MASK;
}

int crypto_grab_skcipher(crypto_spawn *spawn, const char *name, u32 type, u32 mask)
{
	skcipher_adjust(&type, &mask);
	return crypto_grab_spawn(spawn, name, type, mask, crypto_lookup_skcipher);
}

crypto_ablkcipher *crypto_alloc_ablkcipher(const char *name, u32 type, u32 mask)
{
	skcipher_adjust(&type, &mask);
	return crypto_alloc_loop(name, type, mask, crypto_lookup_skcipher);
}

// Returns an unregistered instance or an error pointer. givencrypt and givdecrypt are left null
// for the template: crypto_init_givcipher_ops has a fallback only for a null givdecrypt.
crypto_instance *skcipher_geniv_alloc(crypto_template *tmpl, rtattr **tb, u32 type, u32 mask)
{
	const char *name;
	bool same_name;
	crypto_instance *inst = crypto_geniv_start(tb, CRYPTO_ALG_TYPE_GIVCIPHER, &name, &type, &mask, &same_name);
	if (IS_ERR(inst))
		return inst;
	crypto_spawn *spawn = static_cast<crypto_spawn *>(crypto_instance_ctx(inst));
	crypto_alg *a = &inst->alg;
	u32 itype = type, imask = mask;
	skcipher_adjust(&itype, &imask);
	// skcipher_adjust cleared GENIV in the type, so setting it in the mask excludes generator
	// instances and the wrapper cannot be built around another wrapper.
	imask |= CRYPTO_ALG_GENIV;
	crypto_alg *alg = crypto_alg_mod_lookup(name, itype, imask);
	int err = PTR_ERR(alg);
	if (IS_ERR(alg))
		goto out_free;
	err = crypto_init_spawn(spawn, alg, inst, imask);
	crypto_mod_put(alg);
	if (err)
		goto out_free;
	if ((alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_BLKCIPHER) {
		const blkcipher_alg *b = &alg->cra_u.blkcipher;
		// A synchronous cipher is reached through the skcipher_async adapters; an asynchronous
		// one, below, lends its own functions.
		a->cra_u.ablkcipher = { skcipher_async_setkey, skcipher_async_encrypt, skcipher_async_decrypt,
					nullptr, nullptr, b->geniv, b->min_keysize, b->max_keysize, b->ivsize };
	} else {
		const ablkcipher_alg *b = &alg->cra_u.ablkcipher;
		a->cra_u.ablkcipher = { b->setkey, b->encrypt, b->decrypt, nullptr, nullptr,
					b->geniv, b->min_keysize, b->max_keysize, b->ivsize };
	}
	err = -EINVAL;
	if (!a->cra_u.ablkcipher.ivsize)
		goto out_drop;
	// Only the cipher's own generator may take over its names. If the cipher resolves to "chainiv"
	// and this template is "eseqiv", the answer is -EAGAIN.
	if (same_name) {
		const char *geniv = a->cra_u.ablkcipher.geniv ? a->cra_u.ablkcipher.geniv : crypto_default_geniv(alg);
		err = -EAGAIN;
		if (strcmp(tmpl->name, geniv))
			goto out_drop;
	}
	err = crypto_geniv_take_over(a, alg, tmpl->name, same_name, CRYPTO_ALG_TYPE_GIVCIPHER, &crypto_givcipher_type);
	if (err)
		goto out_drop;
	return inst;
out_drop:
	crypto_drop_spawn(spawn);
out_free:
	kfree(inst);
	return static_cast<crypto_instance *>(ERR_PTR(err));
}

// Checks the request and sets up an instance with room for one spawn. The caller's type and mask
// are extended, not replaced, and the outputs are meaningful only if no error pointer is returned.
crypto_instance *crypto_geniv_start(rtattr **tb, u32 want, const char **name, u32 *type, u32 *mask,
				    bool *same_name)
{
	crypto_attr_type *algt = crypto_get_attr_type(tb);
	if (IS_ERR(algt))
		return reinterpret_cast<crypto_instance *>(algt);
	// XOR marks the differing bits and the mask keeps those the requester cares about, so a bit
	// outside the mask cannot cause a refusal.
	if ((algt->type ^ (want | CRYPTO_ALG_GENIV)) & algt->mask)
		return static_cast<crypto_instance *>(ERR_PTR(-EINVAL));
	*name = crypto_attr_alg_name(tb[1]);
	if (IS_ERR(*name))
		return static_cast<crypto_instance *>(const_cast<void *>(static_cast<const void *>(*name)));
	*type |= algt->type;
	*mask |= algt->mask;
	/* Only synchronous inner algorithms, when the requester demands that. */
	if ((*mask & CRYPTO_ALG_ASYNC) && !(*type & CRYPTO_ALG_ASYNC))
		*mask |= CRYPTO_ALG_ASYNC;
	*same_name = algt->mask & CRYPTO_ALG_GENIV;
	return crypto_alloc_instance_spawns(1);
}

// Without same_name, template "eseqiv" over "cbc(aes)" becomes "eseqiv(cbc(aes))". snprintf
// returns the length it needed, so a result that would be cut is refused.
int crypto_geniv_take_over(crypto_alg *a, const crypto_alg *alg, const char *tmpl, bool same_name, u32 type,
			   const crypto_type *frontend)
{
	if (same_name) {
		memcpy(a->cra_name, alg->cra_name, CRYPTO_MAX_ALG_NAME);
		memcpy(a->cra_driver_name, alg->cra_driver_name, CRYPTO_MAX_ALG_NAME);
	} else if (snprintf(a->cra_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", tmpl, alg->cra_name) >= int(CRYPTO_MAX_ALG_NAME) ||
		   snprintf(a->cra_driver_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", tmpl, alg->cra_driver_name) >=
			   int(CRYPTO_MAX_ALG_NAME)) {
		return -ENAMETOOLONG;
	}
	// Of the inner cipher's flags only ASYNC is carried over; its tested state, for one, is not
	// inherited.
	a->cra_flags = type | CRYPTO_ALG_GENIV | (alg->cra_flags & CRYPTO_ALG_ASYNC);
	a->cra_priority = alg->cra_priority;
	a->cra_blocksize = alg->cra_blocksize;
	a->cra_alignmask = alg->cra_alignmask;
	a->cra_type = frontend;
	return 0;
}

void skcipher_geniv_free(crypto_instance *inst) { crypto_free_spawn_instance(inst); }

// Must run after crypto_init_givcipher_ops, which points base at the wrapper itself; here base is
// redirected to the inner cipher.
int skcipher_geniv_init(crypto_tfm *tfm)
{
	crypto_spawn *spawn = static_cast<crypto_spawn *>(crypto_instance_ctx(crypto_tfm_alg_instance(tfm)));
	crypto_tfm *cipher = crypto_spawn_tfm(spawn, CRYPTO_ALG_TYPE_BLKCIPHER, CRYPTO_ALG_TYPE_BLKCIPHER_MASK);
	if (IS_ERR(cipher))
		return PTR_ERR(cipher);
	tfm->crt_u.ablkcipher.base = cipher;
	// Added to the present value, so request space already asked for by the template is kept.
	tfm->crt_u.ablkcipher.reqsize += crypto_ablkcipher_reqsize(cipher);
	return 0;
}

// Releases the inner cipher that skcipher_geniv_init stored in base.
void skcipher_geniv_exit(crypto_tfm *tfm) { crypto_free_ablkcipher(tfm->crt_u.ablkcipher.base); }

static int __init skcipher_module_init()
{
	skcipher_default_geniv = "chainiv";
	return 0;
}
device_initcall(skcipher_module_init, 330);
