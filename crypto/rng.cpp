/*
 * The random-number-generator type, the shared default generator, and
 * krng ("stdrng"), which hands out the kernel pool's bytes.
 */
#include <qarno/crypto_rng.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/mutex.h>
#include <qarno/random.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Defines the rng transform type, one reference-counted generator for users in the kernel, and
// krng, which serves requests from the kernel pool. The first crypto_get_default_rng allocates and
// seeds the shared generator and the last crypto_put_default_rng frees it; one mutex guards the
// pointer and the count.
crypto_rng *crypto_default_rng;
static int crypto_default_rng_refcnt;
static DEFINE_MUTEX(crypto_default_rng_lock);

static int rngapi_reset(crypto_tfm *tfm, u8 *seed, unsigned slen)
{
	u8 *buf = nullptr;
	// No seed but a length asks for a random seed. With length 0 the null seed goes through as it
	// is, which is the case for krng, whose seedsize is 0.
	if (!seed && slen) {
		buf = static_cast<u8 *>(kmalloc(slen, GFP_KERNEL));
		if (!buf)
			return -ENOMEM;
		get_random_bytes(buf, slen);
		seed = buf;
	}
	int err = tfm->__crt_alg->cra_u.rng.rng_reset(tfm, seed, slen);
	// Wipes the seed before freeing it. buf is still null here when the caller brought a seed, and
	// only the copy made above is ever freed.
	kzfree(buf);
	return err;
}

static int crypto_init_rng_ops(crypto_tfm *tfm, u32, u32)
{
	tfm->crt_u.rng.rng_gen_random = tfm->__crt_alg->cra_u.rng.rng_make_random;
	// Resets go through the wrapper that can supply a seed, while generation goes straight to the
	// algorithm.
	tfm->crt_u.rng.rng_reset = rngapi_reset;
	return 0;
}

static unsigned crypto_rng_ctxsize(crypto_alg *alg, u32, u32) { return alg->cra_ctxsize; }

static void crypto_rng_show(seq_file *m, crypto_alg *alg)
{
	seq_printf(m, "type         : rng\n");
	seq_printf(m, "seedsize     : %u\n", alg->cra_u.rng.seedsize);
}

static int crypto_rng_report(crypto_report *out, crypto_alg *alg)
{
	crypto_report_rng r = {};
	strlcpy(r.type, "rng", sizeof(r.type));
	r.seedsize = alg->cra_u.rng.seedsize;
	return crypto_report_put(out, CRYPTOCFGA_REPORT_RNG, &r, sizeof(r));
}

constinit const crypto_type crypto_rng_type = {
	.ctxsize = crypto_rng_ctxsize,
	.extsize = nullptr,
	.init = crypto_init_rng_ops,
	.init_tfm = nullptr,
	.show = crypto_rng_show,
	.report = crypto_rng_report,
};

int crypto_get_default_rng()
{
	mutex_lock(&crypto_default_rng_lock);
	int err = 0;
	// Allocation and seeding stay under the mutex, so callers racing for the first reference end
	// up with one generator.
	if (!crypto_default_rng) {
		crypto_rng *rng = crypto_alloc_rng("stdrng", 0, 0);
		err = PTR_ERR(rng);
		if (IS_ERR(rng))
			goto unlock;
		/* A generator that needs a seed gets one from the pool. */
		err = crypto_rng_reset(rng, nullptr, crypto_rng_seedsize(rng));
		if (err) {
			crypto_free_rng(rng);
			goto unlock;
		}
		// Published only once seeding has worked; after a failure the pointer is still null and
		// the next call starts over.
		crypto_default_rng = rng;
	}
	// Each successful call owes one crypto_put_default_rng. A failed call takes no reference and
	// must not be paired with a put.
	crypto_default_rng_refcnt++;
	err = 0;
unlock:
	mutex_unlock(&crypto_default_rng_lock);
	return err;
}

void crypto_put_default_rng()
{
	mutex_lock(&crypto_default_rng_lock);
	if (!--crypto_default_rng_refcnt) {
		crypto_free_rng(crypto_default_rng);
		// Cleared so that the next get allocates a new generator instead of returning the freed
		// one.
		crypto_default_rng = nullptr;
	}
	mutex_unlock(&crypto_default_rng_lock);
}

namespace {

int krng_get_random(crypto_tfm *, u8 *rdata, unsigned dlen)
{
	get_random_bytes(rdata, dlen);
	return 0;
}

int krng_reset(crypto_tfm *, u8 *, unsigned) { return 0; }

crypto_alg krng_alg = {
	.cra_flags = CRYPTO_ALG_TYPE_RNG,
	.cra_priority = 200,
	.cra_name = "stdrng",
	.cra_driver_name = "krng",
	.cra_type = &crypto_rng_type,
	.cra_u = { .rng = { .rng_make_random = krng_get_random, .rng_reset = krng_reset, .seedsize = 0 } },
};

} // namespace

static int __init krng_mod_init() { return crypto_register_alg(&krng_alg); }
device_initcall(krng_mod_init, 415);
