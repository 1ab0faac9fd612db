/*
 * Asynchronous hashes over scatter lists, the walk that hands a list to a
 * linear hash chunk by chunk, and the legacy hash interface. Every
 * synchronous hash is also reachable through both: the asynchronous one
 * keeps a synchronous descriptor in each request, the legacy one in the
 * transform (one operation at a time).
 */
#pragma once

#include <qarno/hash.h>
#include <qarno/scatterlist.h>

struct ahash_request {
	crypto_async_request base;
	unsigned nbytes;
	scatterlist *src;
	u8 *result;
	void *priv; /* the unaligned paths' save area */
	alignas(CRYPTO_MINALIGN) u8 __ctx[];
};

struct crypto_ahash {
	int (*init)(ahash_request *req);
	int (*update)(ahash_request *req);
	int (*final)(ahash_request *req);
	int (*finup)(ahash_request *req);
	int (*digest)(ahash_request *req);
	int (*export_)(ahash_request *req, void *out);
	int (*import)(ahash_request *req, const void *in);
	int (*setkey)(crypto_ahash *tfm, const u8 *key, unsigned keylen);
	unsigned reqsize;
	crypto_tfm base;
};

struct ahash_alg {
	int (*init)(ahash_request *req);
	int (*update)(ahash_request *req);
	int (*final)(ahash_request *req);
	int (*finup)(ahash_request *req);
	int (*digest)(ahash_request *req);
	int (*export_)(ahash_request *req, void *out);
	int (*import)(ahash_request *req, const void *in);
	int (*setkey)(crypto_ahash *tfm, const u8 *key, unsigned keylen);
	unsigned digestsize;
	unsigned statesize;
	crypto_alg base;
};

/* An instance of a template that makes asynchronous hashes; its base is the instance's algorithm. */
struct ahash_instance {
	ahash_alg alg;
	crypto_template *tmpl;
	list_head list;
	alignas(CRYPTO_MINALIGN) u8 __ctx[];
};
static_assert(__builtin_offsetof(ahash_instance, tmpl) - __builtin_offsetof(ahash_instance, alg.base) ==
		      __builtin_offsetof(crypto_instance, tmpl),
	      "an ahash instance ends in a crypto instance");

struct crypto_hash_walk {
	u8 *data;
	unsigned offset;
	unsigned alignmask;
	page *pg;
	unsigned entrylen;
	unsigned total;
	scatterlist *sg;
	u32 flags;
};

extern const crypto_type crypto_ahash_type;

inline crypto_ahash *__crypto_ahash_cast(crypto_tfm *tfm) { return container_of(tfm, crypto_ahash, base); }
inline ahash_alg *__crypto_ahash_alg(crypto_alg *alg) { return container_of(alg, ahash_alg, base); }
inline crypto_tfm *crypto_ahash_tfm(crypto_ahash *tfm) { return &tfm->base; }
inline void *crypto_ahash_ctx(crypto_ahash *tfm) { return crypto_tfm_ctx(&tfm->base); }
inline unsigned crypto_ahash_alignmask(crypto_ahash *tfm) { return tfm->base.__crt_alg->cra_alignmask; }
unsigned crypto_ahash_digestsize(crypto_ahash *tfm);
inline unsigned crypto_ahash_reqsize(crypto_ahash *tfm) { return tfm->reqsize; }
inline crypto_ahash *crypto_ahash_reqtfm(ahash_request *req) { return __crypto_ahash_cast(req->base.tfm); }
inline void *ahash_request_ctx(ahash_request *req) { return req->__ctx; }
inline void ahash_request_set_tfm(ahash_request *req, crypto_ahash *tfm) { req->base.tfm = &tfm->base; }
inline void ahash_request_set_callback(ahash_request *req, u32 flags, crypto_completion_t complete, void *data)
{
	req->base.complete = complete;
	req->base.data = data;
	req->base.flags = flags;
}
inline void ahash_request_set_crypt(ahash_request *req, scatterlist *src, u8 *result, unsigned nbytes)
{
	req->src = src;
	req->nbytes = nbytes;
	req->result = result;
}

crypto_ahash *crypto_alloc_ahash(const char *name, u32 type, u32 mask);
inline void crypto_free_ahash(crypto_ahash *tfm) { crypto_destroy_tfm(tfm, &tfm->base); }

int crypto_ahash_setkey(crypto_ahash *tfm, const u8 *key, unsigned keylen);
int crypto_ahash_final(ahash_request *req);
int crypto_ahash_finup(ahash_request *req);
int crypto_ahash_digest(ahash_request *req);
inline int crypto_ahash_init(ahash_request *req) { return crypto_ahash_reqtfm(req)->init(req); }
inline int crypto_ahash_update(ahash_request *req) { return crypto_ahash_reqtfm(req)->update(req); }
inline int crypto_ahash_export(ahash_request *req, void *out) { return crypto_ahash_reqtfm(req)->export_(req, out); }
inline int crypto_ahash_import(ahash_request *req, const void *in) { return crypto_ahash_reqtfm(req)->import(req, in); }

int crypto_register_ahash(ahash_alg *alg);
int crypto_unregister_ahash(ahash_alg *alg);

inline crypto_instance *ahash_crypto_instance(ahash_instance *inst)
{
	return reinterpret_cast<crypto_instance *>(&inst->alg.base);
}
inline ahash_instance *ahash_instance_of(crypto_instance *inst) { return container_of(&inst->alg, ahash_instance, alg.base); }
inline void *ahash_instance_ctx(ahash_instance *inst) { return inst->__ctx; }
/* A zeroed instance named "name(alg)" of alg's names, with head bytes in its context (-ENAMETOOLONG, -ENOMEM). */
ahash_instance *ahash_alloc_instance(const char *name, crypto_alg *alg, unsigned ctxsize);
int ahash_register_instance(crypto_template *tmpl, ahash_instance *inst);
/* Drops the spawn at the start of the instance's context and frees it. */
void ahash_free_instance(crypto_instance *inst);
/* A spawn on a hash (synchronous or not) made into asynchronous transforms. */
int crypto_init_ahash_spawn(crypto_spawn *spawn, crypto_alg *alg, crypto_instance *inst);
crypto_alg *ahash_attr_alg(rtattr *rta, u32 type, u32 mask);
inline crypto_ahash *crypto_spawn_ahash(crypto_spawn *spawn)
{
	return static_cast<crypto_ahash *>(crypto_spawn_tfm2(spawn));
}

/* The walk: the length of the first chunk at walk->data (0 for none); done gives the next, 0 or an error. */
int crypto_hash_walk_first(ahash_request *req, crypto_hash_walk *walk);
int crypto_hash_walk_first_compat(hash_desc *hdesc, crypto_hash_walk *walk, scatterlist *sg, unsigned nbytes);
int crypto_hash_walk_done(crypto_hash_walk *walk, int err);
inline bool crypto_hash_walk_last(const crypto_hash_walk *walk) { return !(walk->entrylen | walk->total); }

/* A synchronous descriptor run over a request's list. */
int shash_ahash_update(ahash_request *req, shash_desc *desc);
int shash_ahash_finup(ahash_request *req, shash_desc *desc);
int shash_ahash_digest(ahash_request *req, shash_desc *desc);

/* The legacy interface: a transform allocated with the hash type and mask. */
using crypto_hash = crypto_tfm;
struct hash_desc {
	crypto_hash *tfm;
	u32 flags;
};
inline crypto_hash *crypto_alloc_hash(const char *name, u32 type, u32 mask)
{
	return crypto_alloc_base(name, (type & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_HASH,
				 (mask & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_HASH_MASK);
}
inline void crypto_free_hash(crypto_hash *tfm) { crypto_free_tfm(tfm); }
inline int crypto_hash_init(hash_desc *desc) { return desc->tfm->crt_u.hash.init(desc); }
inline int crypto_hash_update(hash_desc *desc, scatterlist *sg, unsigned nbytes)
{
	return desc->tfm->crt_u.hash.update(desc, sg, nbytes);
}
inline int crypto_hash_final(hash_desc *desc, u8 *out) { return desc->tfm->crt_u.hash.final(desc, out); }
inline int crypto_hash_digest(hash_desc *desc, scatterlist *sg, unsigned nbytes, u8 *out)
{
	return desc->tfm->crt_u.hash.digest(desc, sg, nbytes, out);
}
inline int crypto_hash_setkey(crypto_hash *tfm, const u8 *key, unsigned keylen)
{
	return tfm->crt_u.hash.setkey(tfm, key, keylen);
}
inline unsigned crypto_hash_digestsize(crypto_hash *tfm) { return tfm->crt_u.hash.digestsize; }

/* The adapters' set-up, for the synchronous type record. */
int crypto_init_shash_ops(crypto_tfm *tfm);
unsigned crypto_shash_compat_ctxsize();
