/*
 * Synchronous hashes: the transform is read-only while hashing, the
 * running state lives in the caller's descriptor, so one transform serves
 * any number of concurrent operations.
 */
#pragma once

#include <qarno/crypto.h>

struct crypto_shash;

struct shash_desc {
	crypto_shash *tfm;
	u32 flags;
	alignas(CRYPTO_MINALIGN) u8 __ctx[];
};

/* Registration takes sizes up to these, so buffers of this size hold any hash's. */
constexpr unsigned HASH_MAX_DIGESTSIZE = 512;
constexpr unsigned HASH_MAX_DESCSIZE = 512;

/* A descriptor on the stack with room for any registered hash's state. */
#define SHASH_DESC_ON_STACK(name, ctx)                                                         \
	alignas(CRYPTO_MINALIGN) u8 __##name##_desc[sizeof(shash_desc) + HASH_MAX_DESCSIZE];  \
	shash_desc *name = reinterpret_cast<shash_desc *>(__##name##_desc)

struct shash_alg {
	int (*init)(shash_desc *desc);
	int (*update)(shash_desc *desc, const u8 *data, unsigned len);
	int (*final)(shash_desc *desc, u8 *out);
	int (*finup)(shash_desc *desc, const u8 *data, unsigned len, u8 *out);
	int (*digest)(shash_desc *desc, const u8 *data, unsigned len, u8 *out);
	int (*export_)(shash_desc *desc, void *out);
	int (*import)(shash_desc *desc, const void *in);
	int (*setkey)(crypto_shash *tfm, const u8 *key, unsigned keylen);
	unsigned descsize;
	unsigned digestsize;
	unsigned statesize;
	crypto_alg base;
};

struct crypto_shash {
	unsigned descsize;
	crypto_tfm base;
};

struct shash_instance {
	shash_alg alg; /* its base is the instance's algorithm */
	crypto_template *tmpl;
	list_head list;
	alignas(CRYPTO_MINALIGN) u8 __ctx[];
};
static_assert(__builtin_offsetof(shash_instance, tmpl) - __builtin_offsetof(shash_instance, alg.base) ==
		      __builtin_offsetof(crypto_instance, tmpl),
	      "a shash instance ends in a crypto instance");

struct crypto_shash_spawn {
	crypto_spawn base;
};

extern const crypto_type crypto_shash_type;

inline crypto_tfm *crypto_shash_tfm(crypto_shash *tfm) { return &tfm->base; }
inline crypto_shash *__crypto_shash_cast(crypto_tfm *tfm) { return container_of(tfm, crypto_shash, base); }
inline shash_alg *__crypto_shash_alg(crypto_alg *alg) { return container_of(alg, shash_alg, base); }
inline shash_alg *crypto_shash_alg(crypto_shash *tfm) { return __crypto_shash_alg(tfm->base.__crt_alg); }
inline void *crypto_shash_ctx(crypto_shash *tfm) { return crypto_tfm_ctx(&tfm->base); }
inline void *shash_desc_ctx(shash_desc *desc) { return desc->__ctx; }
inline unsigned crypto_shash_digestsize(crypto_shash *tfm) { return crypto_shash_alg(tfm)->digestsize; }
inline unsigned crypto_shash_blocksize(crypto_shash *tfm) { return tfm->base.__crt_alg->cra_blocksize; }
inline unsigned crypto_shash_descsize(crypto_shash *tfm) { return tfm->descsize; }
inline unsigned crypto_shash_statesize(crypto_shash *tfm) { return crypto_shash_alg(tfm)->statesize; }
inline u32 crypto_shash_get_flags(crypto_shash *tfm) { return tfm->base.crt_flags; }
inline crypto_instance *shash_crypto_instance(shash_instance *inst)
{
	return reinterpret_cast<crypto_instance *>(&inst->alg.base);
}
inline shash_instance *shash_alg_instance(crypto_shash *tfm)
{
	return container_of(tfm->base.__crt_alg, shash_instance, alg.base);
}
inline void *shash_instance_ctx(shash_instance *inst) { return inst->__ctx; }

crypto_shash *crypto_alloc_shash(const char *name, u32 type, u32 mask);
inline void crypto_free_shash(crypto_shash *tfm) { crypto_destroy_tfm(tfm, &tfm->base); }

int crypto_shash_setkey(crypto_shash *tfm, const u8 *key, unsigned keylen);
int crypto_shash_update(shash_desc *desc, const u8 *data, unsigned len);
int crypto_shash_final(shash_desc *desc, u8 *out);
int crypto_shash_finup(shash_desc *desc, const u8 *data, unsigned len, u8 *out);
int crypto_shash_digest(shash_desc *desc, const u8 *data, unsigned len, u8 *out);
inline int crypto_shash_init(shash_desc *desc) { return crypto_shash_alg(desc->tfm)->init(desc); }
inline int crypto_shash_export(shash_desc *desc, void *out) { return crypto_shash_alg(desc->tfm)->export_(desc, out); }
inline int crypto_shash_import(shash_desc *desc, const void *in) { return crypto_shash_alg(desc->tfm)->import(desc, in); }

int crypto_register_shash(shash_alg *alg);
int crypto_unregister_shash(shash_alg *alg);
int crypto_register_shashes(shash_alg *algs, int count);
int crypto_unregister_shashes(shash_alg *algs, int count);
int shash_register_instance(crypto_template *tmpl, shash_instance *inst);
void shash_free_instance(crypto_instance *inst);
int crypto_init_shash_spawn(crypto_shash_spawn *spawn, shash_alg *alg, crypto_instance *inst);
shash_alg *shash_attr_alg(rtattr *rta, u32 type, u32 mask);
inline crypto_shash *crypto_spawn_shash(crypto_shash_spawn *spawn)
{
	return static_cast<crypto_shash *>(crypto_spawn_tfm2(&spawn->base));
}
