/*
 * The AEAD types: aead for algorithms that take the IV from the caller or
 * make it themselves, nivaead for those that expect an IV generator, which
 * a lookup wraps around them on demand (named like the algorithm).
 */
#include <qarno/crypto_aead.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include "internal.h"

// Connects AEAD algorithms to the crypto core through two type records. A lookup returns a plain
// aead, or a nivaead without an IV, as it is; for a nivaead with an IV it has a wrapper built from
// the template the algorithm names, or searches for one under its driver name. aead_geniv_alloc
// makes such a wrapper as an instance whose context holds a spawn on the inner algorithm, and
// aead_geniv_init opens the inner transform and stores it in crt->base. Changes of the tag size go
// through crt->base, which is the transform itself when nothing is wrapped.
static int aead_setkey_aligned(void *tfm, const u8 *key, unsigned keylen)
{
	crypto_tfm *t = static_cast<crypto_tfm *>(tfm);
	return t->__crt_alg->cra_u.aead.setkey(t, key, keylen);
}

static int aead_setkey(crypto_tfm *tfm, const u8 *key, unsigned keylen)
{
	unsigned long mask = crypto_tfm_alg_alignmask(tfm);
	// Only a key that breaks the algorithm's alignment goes through crypto_setkey_aligned: with
	// mask 3, an address ending in 2 leaves 2 and takes that path.
	if (reinterpret_cast<unsigned long>(key) & mask)
		return crypto_setkey_aligned(tfm, mask, key, keylen, false, aead_setkey_aligned);
	return tfm->__crt_alg->cra_u.aead.setkey(tfm, key, keylen);
}

int crypto_aead_setauthsize(crypto_aead *tfm, unsigned authsize)
{
	const aead_alg *alg = &tfm->__crt_alg->cra_u.aead;
	aead_tfm *crt = crypto_aead_crt(tfm);
	if (authsize > alg->maxauthsize)
		return -EINVAL;
	// The algorithm may refuse a size within the limit, so it is asked before either stored size
	// changes. In a generator instance this hook is a copy of the inner algorithm's, hence the
	// call on crt->base.
	if (alg->setauthsize) {
		int err = alg->setauthsize(crt->base, authsize);
		if (err)
			return err;
	}
	// Wrapper and inner transform must agree on the tag size. Without a wrapper both lines write
	// the same field.
	crypto_aead_crt(crt->base)->authsize = authsize;
	crt->authsize = authsize;
	return 0;
}

static int no_givcrypt(aead_givcrypt_request *) { return -ENOSYS; }
// Without an IV there is nothing to generate, so the plain request inside runs unchanged.
static int aead_null_givencrypt(aead_givcrypt_request *req) { return crypto_aead_encrypt(&req->areq); }
static int aead_null_givdecrypt(aead_givcrypt_request *req) { return crypto_aead_decrypt(&req->areq); }

static unsigned crypto_aead_ctxsize(crypto_alg *alg, u32, u32) { return alg->cra_ctxsize; }

static int aead_init_common(crypto_tfm *tfm)
{
	const aead_alg *alg = &tfm->__crt_alg->cra_u.aead;
	// The larger of tag and IV may have at most 512 bytes; 513 is refused before crt is touched.
	if ((alg->maxauthsize > alg->ivsize ? alg->maxauthsize : alg->ivsize) > 4096 / 8)
		return -EINVAL;
	aead_tfm *crt = &tfm->crt_u.aead;
	crt->encrypt = alg->encrypt;
	crt->decrypt = alg->decrypt;
	crt->base = tfm;
	crt->ivsize = alg->ivsize;
	// The longest tag applies until crypto_aead_setauthsize picks another.
	crt->authsize = alg->maxauthsize;
	return 0;
}

static int crypto_init_aead_ops(crypto_tfm *tfm, u32, u32)
{
	int err = aead_init_common(tfm);
	if (err)
		return err;
	const aead_alg *alg = &tfm->__crt_alg->cra_u.aead;
	aead_tfm *crt = &tfm->crt_u.aead;
	// A generator instance has the inner algorithm's setkey in its own record, and it goes into
	// crt directly.
	crt->setkey = (tfm->__crt_alg->cra_flags & CRYPTO_ALG_GENIV) ? alg->setkey : aead_setkey;
	crt->givencrypt = alg->givencrypt ? alg->givencrypt : no_givcrypt;
	crt->givdecrypt = alg->givdecrypt ? alg->givdecrypt : no_givcrypt;
	return 0;
}

static int crypto_init_nivaead_ops(crypto_tfm *tfm, u32, u32)
{
	int err = aead_init_common(tfm);
	if (err)
		return err;
	aead_tfm *crt = &tfm->crt_u.aead;
	crt->setkey = aead_setkey;
	// A nivaead without an IV is handed out unwrapped by crypto_lookup_aead, so it needs working
	// hooks of its own. With an IV, both hooks are left as they were.
	if (!crt->ivsize) {
		crt->givencrypt = aead_null_givencrypt;
		crt->givdecrypt = aead_null_givdecrypt;
	}
	return 0;
}

static void aead_show(seq_file *m, crypto_alg *alg, const char *type, const char *geniv)
{
	const aead_alg *a = &alg->cra_u.aead;
	seq_printf(m, "type         : %s\n", type);
	seq_printf(m, "async        : %s\n", (alg->cra_flags & CRYPTO_ALG_ASYNC) ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "ivsize       : %u\n", a->ivsize);
	seq_printf(m, "maxauthsize  : %u\n", a->maxauthsize);
	seq_printf(m, "geniv        : %s\n", geniv);
}

static int aead_report(crypto_report *out, crypto_alg *alg, const char *type, const char *geniv)
{
	// Cleared first, because strlcpy does not fill the arrays beyond the terminator.
	crypto_report_aead r = {};
	strlcpy(r.type, type, sizeof(r.type));
	strlcpy(r.geniv, geniv, sizeof(r.geniv));
	r.blocksize = alg->cra_blocksize;
	r.maxauthsize = alg->cra_u.aead.maxauthsize;
	r.ivsize = alg->cra_u.aead.ivsize;
	return crypto_report_put(out, CRYPTOCFGA_REPORT_AEAD, &r, sizeof(r));
}

// The result goes to a %s and to strlcpy, neither of which takes null, so both helpers replace a
// missing name.
static const char *builtin_geniv(crypto_alg *alg) { return alg->cra_u.aead.geniv ? alg->cra_u.aead.geniv : "<built-in>"; }
static const char *niv_geniv(crypto_alg *alg) { return alg->cra_u.aead.geniv ? alg->cra_u.aead.geniv : ""; }

static void crypto_aead_show(seq_file *m, crypto_alg *alg) { aead_show(m, alg, "aead", builtin_geniv(alg)); }
static int crypto_aead_report(crypto_report *out, crypto_alg *alg)
{
	return aead_report(out, alg, "aead", builtin_geniv(alg));
}
static void crypto_nivaead_show(seq_file *m, crypto_alg *alg) { aead_show(m, alg, "nivaead", niv_geniv(alg)); }
static int crypto_nivaead_report(crypto_report *out, crypto_alg *alg)
{
	return aead_report(out, alg, "nivaead", niv_geniv(alg));
}

// The record's address also serves as a tag: crypto_lookup_aead compares cra_type with it to see
// whether an algorithm still needs a wrapper.
constinit const crypto_type crypto_aead_type = {
	.ctxsize = crypto_aead_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_aead_ops,
	.init_tfm = nullptr,
	.show = crypto_aead_show,
	.report = crypto_aead_report,
};

constinit const crypto_type crypto_nivaead_type = {
	.ctxsize = crypto_aead_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_nivaead_ops,
	.init_tfm = nullptr,
	.show = crypto_nivaead_show,
	.report = crypto_nivaead_report,
};

/*
 * There is no default generator: an algorithm that names none cannot be
 * wrapped here, but a wrapper may still come under its driver name (from
 * a module); -EAGAIN when one did.
 */
static int aead_unwrappable(crypto_alg *alg)
{
	// With the GENIV bit in both type and mask, only a wrapper can match, not the bare algorithm
	// of the same driver name.
	crypto_alg *larval = crypto_larval_lookup(alg->cra_driver_name, CRYPTO_ALG_TYPE_AEAD | CRYPTO_ALG_GENIV,
						  CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV);
	if (IS_ERR(larval))
		return PTR_ERR(larval);
	int err = -EAGAIN;
	// A larval is a mere placeholder, so no wrapper came. It is killed before the reference is
	// dropped, which has to happen in both cases.
	if (crypto_is_larval(larval)) {
		err = -ENOENT;
		crypto_larval_kill(larval);
	}
	crypto_mod_put(larval);
	return err;
}

crypto_alg *crypto_lookup_aead(const char *name, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg))
		return alg;
	if (alg->cra_type == &crypto_aead_type || !alg->cra_u.aead.ivsize)
		return alg;
	crypto_mod_put(alg);
	// The second lookup leaves the tested bit out of the mask, so an algorithm that has not passed
	// its tests yet is found as well.
	alg = crypto_alg_mod_lookup(name, type | CRYPTO_ALG_TESTED, mask & ~CRYPTO_ALG_TESTED);
	if (IS_ERR(alg))
		return alg;
	if (alg->cra_type == &crypto_aead_type) {
		// Applies the caller's own wish about the tested bit again. If neither type nor mask has
		// it, a tested algorithm gives 1 ^ 0 ^ 1 = 0 and is kept, an untested one 0 ^ 0 ^ 1 = 1
		// and becomes -ENOENT.
		if ((alg->cra_flags ^ type ^ ~mask) & CRYPTO_ALG_TESTED) {
			crypto_mod_put(alg);
			alg = static_cast<crypto_alg *>(ERR_PTR(-ENOENT));
		}
		return alg;
	}
	int err;
	if (alg->cra_u.aead.geniv)
		err = crypto_geniv_build(alg, alg->cra_u.aead.geniv, CRYPTO_ALG_TYPE_AEAD | CRYPTO_ALG_GENIV,
					 CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV, type, mask);
	else
		err = aead_unwrappable(alg);
	crypto_mod_put(alg);
	// The bare algorithm is never returned from here, only the code in err; a wrapper is picked up
	// by another lookup.
	return static_cast<crypto_alg *>(ERR_PTR(err));
}

static void aead_adjust(u32 *type, u32 *mask)
{
	*type = (*type & ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV)) | CRYPTO_ALG_TYPE_AEAD;
	*mask = (*mask & ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV)) | CRYPTO_ALG_TYPE_MASK;
}

int crypto_grab_aead(crypto_spawn *spawn, const char *name, u32 type, u32 mask)
{
	// Whatever type the caller gave is replaced by AEAD, and GENIV is dropped from the mask so
	// that wrapped and bare algorithms both match.
	aead_adjust(&type, &mask);
	return crypto_grab_spawn(spawn, name, type, mask, crypto_lookup_aead);
}

crypto_aead *crypto_alloc_aead(const char *name, u32 type, u32 mask)
{
	aead_adjust(&type, &mask);
	return crypto_alloc_loop(name, type, mask, crypto_lookup_aead);
}

crypto_instance *aead_geniv_alloc(crypto_template *tmpl, rtattr **tb, u32 type, u32 mask)
{
	const char *name;
	bool same_name;
	crypto_instance *inst = crypto_geniv_start(tb, CRYPTO_ALG_TYPE_AEAD, &name, &type, &mask, &same_name);
	if (IS_ERR(inst))
		return inst;
	crypto_spawn *spawn = static_cast<crypto_spawn *>(crypto_instance_ctx(inst));
	crypto_alg *a = &inst->alg;
	u32 itype = (type & ~(CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV)) | CRYPTO_ALG_TYPE_AEAD;
	// GENIV is set in the mask but cleared in the type, so a wrapper cannot be wrapped again.
	u32 imask = mask | CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_GENIV;
	crypto_alg *alg = crypto_alg_mod_lookup(name, itype, imask);
	// Set before the first goto, as C++ forbids jumping over an initialisation; it counts only if
	// the test below finds an error.
	int err = PTR_ERR(alg);
	if (IS_ERR(alg))
		goto out_free;
	err = crypto_init_spawn(spawn, alg, inst, imask);
	crypto_mod_put(alg);
	if (err)
		goto out_free;
	err = -EINVAL;
	if (!alg->cra_u.aead.ivsize)
		goto out_drop;
	// A wrapper that takes the algorithm's own name must come from the generator the algorithm
	// asks for: if it names "seqiv", a template called "eseqiv" gets -EINVAL.
	if (same_name && (!alg->cra_u.aead.geniv || strcmp(tmpl->name, alg->cra_u.aead.geniv)))
		goto out_drop;
	err = crypto_geniv_take_over(a, alg, tmpl->name, same_name, CRYPTO_ALG_TYPE_AEAD, &crypto_aead_type);
	if (err)
		goto out_drop;
	// The inner algorithm's sizes and operations are taken over whole, then its IV hooks are
	// cleared. The template must set its own, since crypto_init_aead_ops turns a null one into
	// -ENOSYS.
	a->cra_u.aead = alg->cra_u.aead;
	a->cra_u.aead.givencrypt = nullptr;
	a->cra_u.aead.givdecrypt = nullptr;
	return inst;
out_drop:
	crypto_drop_spawn(spawn);
out_free:
	kfree(inst);
	return static_cast<crypto_instance *>(ERR_PTR(err));
}

void aead_geniv_free(crypto_instance *inst) { crypto_free_spawn_instance(inst); }

int aead_geniv_init(crypto_tfm *tfm)
{
	crypto_spawn *spawn = static_cast<crypto_spawn *>(crypto_instance_ctx(crypto_tfm_alg_instance(tfm)));
	crypto_tfm *aead = crypto_spawn_tfm(spawn, CRYPTO_ALG_TYPE_AEAD, CRYPTO_ALG_TYPE_MASK);
	if (IS_ERR(aead))
		return PTR_ERR(aead);
	tfm->crt_u.aead.base = aead;
	// Added to what is already there, so that the wrapper's request has room for the inner one.
	tfm->crt_u.aead.reqsize += crypto_aead_reqsize(aead);
	return 0;
}

// Frees the inner transform that aead_geniv_init stored in base.
void aead_geniv_exit(crypto_tfm *tfm) { crypto_free_aead(tfm->crt_u.aead.base); }
