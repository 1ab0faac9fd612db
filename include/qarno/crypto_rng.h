/*
 * Random-number generators, and the default one ("stdrng") that the IV
 * generators share: made by its first holder, freed with its last.
 */
#pragma once

#include <qarno/crypto.h>

using crypto_rng = crypto_tfm;

extern const crypto_type crypto_rng_type;
extern crypto_rng *crypto_default_rng;

inline crypto_rng *crypto_alloc_rng(const char *name, u32 type, u32 mask)
{
	return crypto_alloc_base(name, (type & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_RNG, mask | CRYPTO_ALG_TYPE_MASK);
}
inline void crypto_free_rng(crypto_rng *tfm) { crypto_free_tfm(tfm); }
inline int crypto_rng_get_bytes(crypto_rng *tfm, u8 *rdata, unsigned dlen)
{
	return tfm->crt_u.rng.rng_gen_random(tfm, rdata, dlen);
}
/* A seed of none with a length: that many bytes from the kernel's pool. */
inline int crypto_rng_reset(crypto_rng *tfm, u8 *seed, unsigned slen) { return tfm->crt_u.rng.rng_reset(tfm, seed, slen); }
inline unsigned crypto_rng_seedsize(crypto_rng *tfm) { return tfm->__crt_alg->cra_u.rng.seedsize; }

int crypto_get_default_rng();
void crypto_put_default_rng();
