/*
 * Asynchronous block ciphers and IV generation: requests over scatter
 * lists, the givcipher form whose givencrypt picks the IV itself (from the
 * caller's 64-bit sequence number), and the IV-generator templates that
 * wrap a cipher with an IV under the cipher's own name. A synchronous
 * block cipher allocated through this interface runs through an adapter
 * and completes at once.
 */
#pragma once

#include <qarno/scatterwalk.h>
#include <qarno/slab.h>

using crypto_ablkcipher = crypto_tfm;

struct ablkcipher_request {
	crypto_async_request base;
	unsigned nbytes;
	void *info; /* the IV */
	scatterlist *src;
	scatterlist *dst;
	alignas(CRYPTO_MINALIGN) u8 __ctx[];
};

struct skcipher_givcrypt_request {
	u64 seq;
	u8 *giv; /* where the generated IV goes */
	ablkcipher_request creq;
};

extern const crypto_type crypto_ablkcipher_type;
extern const crypto_type crypto_givcipher_type;
/* The generator wrapped around synchronous ciphers with an IV (set at start-up). */
extern const char *skcipher_default_geniv;

inline ablkcipher_tfm *crypto_ablkcipher_crt(crypto_ablkcipher *tfm) { return &tfm->crt_u.ablkcipher; }
inline unsigned crypto_ablkcipher_ivsize(crypto_ablkcipher *tfm) { return tfm->crt_u.ablkcipher.ivsize; }
inline unsigned crypto_ablkcipher_reqsize(crypto_ablkcipher *tfm) { return tfm->crt_u.ablkcipher.reqsize; }
inline void *crypto_ablkcipher_ctx(crypto_ablkcipher *tfm) { return crypto_tfm_ctx(tfm); }
inline crypto_ablkcipher *crypto_ablkcipher_reqtfm(ablkcipher_request *req) { return req->base.tfm; }
inline void *ablkcipher_request_ctx(ablkcipher_request *req) { return req->__ctx; }

/* Plain requests go to the transform's base (the wrapped cipher of an IV generator). */
inline void ablkcipher_request_set_tfm(ablkcipher_request *req, crypto_ablkcipher *tfm)
{
	req->base.tfm = tfm->crt_u.ablkcipher.base;
}
inline void ablkcipher_request_set_callback(ablkcipher_request *req, u32 flags, crypto_completion_t complete,
					    void *data)
{
	req->base.complete = complete;
	req->base.data = data;
	req->base.flags = flags;
}
inline void ablkcipher_request_set_crypt(ablkcipher_request *req, scatterlist *src, scatterlist *dst,
					 unsigned nbytes, void *iv)
{
	req->src = src;
	req->dst = dst;
	req->nbytes = nbytes;
	req->info = iv;
}
inline ablkcipher_request *ablkcipher_request_alloc(crypto_ablkcipher *tfm, gfp_t gfp)
{
	auto *req = static_cast<ablkcipher_request *>(
		kmalloc(sizeof(ablkcipher_request) + crypto_ablkcipher_reqsize(tfm), gfp));
	if (req)
		ablkcipher_request_set_tfm(req, tfm);
	return req;
}
inline void ablkcipher_request_free(ablkcipher_request *req) { kzfree(req); }

inline int crypto_ablkcipher_setkey(crypto_ablkcipher *tfm, const u8 *key, unsigned keylen)
{
	ablkcipher_tfm *crt = crypto_ablkcipher_crt(tfm);
	return crt->setkey(crt->base, key, keylen);
}
inline int crypto_ablkcipher_encrypt(ablkcipher_request *req)
{
	return crypto_ablkcipher_crt(crypto_ablkcipher_reqtfm(req))->encrypt(req);
}
inline int crypto_ablkcipher_decrypt(ablkcipher_request *req)
{
	return crypto_ablkcipher_crt(crypto_ablkcipher_reqtfm(req))->decrypt(req);
}

/* IV-generating requests stay on the transform the caller holds. */
inline void skcipher_givcrypt_set_tfm(skcipher_givcrypt_request *req, crypto_ablkcipher *tfm)
{
	req->creq.base.tfm = tfm;
}
inline crypto_ablkcipher *skcipher_givcrypt_reqtfm(skcipher_givcrypt_request *req) { return req->creq.base.tfm; }
inline void skcipher_givcrypt_set_giv(skcipher_givcrypt_request *req, u8 *giv, u64 seq)
{
	req->giv = giv;
	req->seq = seq;
}
inline skcipher_givcrypt_request *skcipher_givcrypt_alloc(crypto_ablkcipher *tfm, gfp_t gfp)
{
	auto *req = static_cast<skcipher_givcrypt_request *>(
		kmalloc(sizeof(skcipher_givcrypt_request) + crypto_ablkcipher_reqsize(tfm), gfp));
	if (req)
		skcipher_givcrypt_set_tfm(req, tfm);
	return req;
}
inline void skcipher_givcrypt_free(skcipher_givcrypt_request *req) { kzfree(req); }
inline int crypto_skcipher_givencrypt(skcipher_givcrypt_request *req)
{
	return crypto_ablkcipher_crt(skcipher_givcrypt_reqtfm(req))->givencrypt(req);
}
inline int crypto_skcipher_givdecrypt(skcipher_givcrypt_request *req)
{
	return crypto_ablkcipher_crt(skcipher_givcrypt_reqtfm(req))->givdecrypt(req);
}

crypto_ablkcipher *crypto_alloc_ablkcipher(const char *name, u32 type, u32 mask);
inline void crypto_free_ablkcipher(crypto_ablkcipher *tfm) { crypto_free_tfm(tfm); }

crypto_alg *crypto_lookup_skcipher(const char *name, u32 type, u32 mask);
int crypto_grab_skcipher(crypto_spawn *spawn, const char *name, u32 type, u32 mask);
const char *crypto_default_geniv(const crypto_alg *alg);
/* The cipher's ivsize, whichever block-cipher type it has. */
unsigned crypto_skcipher_ivsize(const crypto_alg *alg);

/* IV-generator instances over the cipher named by tb[1]; the template sets givencrypt, ctxsize, init and exit. */
crypto_instance *skcipher_geniv_alloc(crypto_template *tmpl, rtattr **tb, u32 type, u32 mask);
void skcipher_geniv_free(crypto_instance *inst);
int skcipher_geniv_init(crypto_tfm *tfm);
void skcipher_geniv_exit(crypto_tfm *tfm);
inline crypto_ablkcipher *skcipher_geniv_cipher(crypto_ablkcipher *tfm) { return tfm->crt_u.ablkcipher.base; }
