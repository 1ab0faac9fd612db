/*
 * Authenticated encryption: associated data is authenticated, the payload
 * encrypted and authenticated, and a tag of authsize bytes appended on
 * encryption and checked on decryption (-EBADMSG on a mismatch). An AEAD
 * algorithm that expects an IV generator is wrapped on lookup, as the
 * block ciphers are; requests run on the transform's base, IV-generating
 * requests on the transform the caller holds.
 */
#pragma once

#include <qarno/scatterwalk.h>
#include <qarno/slab.h>

using crypto_aead = crypto_tfm;

/* Variable-length: the bytes after the struct are the algorithm's per-request context, so a
   request needs crypto_aead_reqsize bytes beyond sizeof and cannot be copied by plain assignment. */
struct aead_request {
	crypto_async_request base;
	unsigned assoclen;
	unsigned cryptlen; /* the payload; on decryption with the tag */
	u8 *iv;
	scatterlist *assoc;
	scatterlist *src;
	scatterlist *dst;
	alignas(CRYPTO_MINALIGN) u8 __ctx[];
};

/* areq has to stay the last member, because its trailing __ctx runs on into the extra room that
   aead_givcrypt_alloc reserves. */
struct aead_givcrypt_request {
	u64 seq;
	u8 *giv;
	aead_request areq;
};

extern const crypto_type crypto_aead_type;
extern const crypto_type crypto_nivaead_type;

inline aead_tfm *crypto_aead_crt(crypto_aead *tfm) { return &tfm->crt_u.aead; }
inline unsigned crypto_aead_ivsize(crypto_aead *tfm) { return tfm->crt_u.aead.ivsize; }
inline unsigned crypto_aead_authsize(crypto_aead *tfm) { return tfm->crt_u.aead.authsize; }
inline unsigned crypto_aead_reqsize(crypto_aead *tfm) { return tfm->crt_u.aead.reqsize; }
inline unsigned crypto_aead_alignmask(crypto_aead *tfm) { return tfm->__crt_alg->cra_alignmask; }
inline void *crypto_aead_ctx(crypto_aead *tfm) { return crypto_tfm_ctx(tfm); }
inline crypto_aead *crypto_aead_reqtfm(aead_request *req) { return req->base.tfm; }
inline void *aead_request_ctx(aead_request *req) { return req->__ctx; }

/* Stores the base, not tfm itself, so crypto_aead_encrypt and crypto_aead_decrypt later take their
   function pointers from the base. For an IV generator, crypto_aead_reqtfm therefore returns the
   wrapped transform, not the one passed here. */
inline void aead_request_set_tfm(aead_request *req, crypto_aead *tfm) { req->base.tfm = tfm->crt_u.aead.base; }
inline void aead_request_set_callback(aead_request *req, u32 flags, crypto_completion_t complete, void *data)
{
	req->base.complete = complete;
	req->base.data = data;
	/* Replaces the whole flags word, unlike crypto_tfm_set_flags, which ORs bits in. */
	req->base.flags = flags;
}
/* Only pointers are kept: the lists and the iv buffer must outlive the request, which for an
   asynchronous one means until complete runs. With a 16-byte tag, a 64-byte payload is passed as
   cryptlen 64 to encrypt and 80 to decrypt. */
inline void aead_request_set_crypt(aead_request *req, scatterlist *src, scatterlist *dst, unsigned cryptlen, u8 *iv)
{
	req->src = src;
	req->dst = dst;
	req->cryptlen = cryptlen;
	req->iv = iv;
}
inline void aead_request_set_assoc(aead_request *req, scatterlist *assoc, unsigned assoclen)
{
	req->assoc = assoc;
	req->assoclen = assoclen;
}
inline aead_request *aead_request_alloc(crypto_aead *tfm, gfp_t gfp)
{
	/* The memory is not zeroed and only the transform is set below, so the callback, crypt and
	   assoc setters must run before the request is submitted. */
	auto *req = static_cast<aead_request *>(kmalloc(sizeof(aead_request) + crypto_aead_reqsize(tfm), gfp));
	if (req)
		aead_request_set_tfm(req, tfm);
	return req;
}
inline void aead_request_free(aead_request *req) { kzfree(req); }

inline int crypto_aead_setkey(crypto_aead *tfm, const u8 *key, unsigned keylen)
{
	aead_tfm *crt = crypto_aead_crt(tfm);
	/* The function comes from the caller's transform but is handed the base, so the key lands
	   where the requests will run. */
	return crt->setkey(crt->base, key, keylen);
}
int crypto_aead_setauthsize(crypto_aead *tfm, unsigned authsize);
inline int crypto_aead_encrypt(aead_request *req) { return crypto_aead_crt(crypto_aead_reqtfm(req))->encrypt(req); }
inline int crypto_aead_decrypt(aead_request *req) { return crypto_aead_crt(crypto_aead_reqtfm(req))->decrypt(req); }

/* Keeps tfm itself, in contrast to aead_request_set_tfm: givencrypt and givdecrypt must be found
   on the generator, not on the cipher beneath it. */
inline void aead_givcrypt_set_tfm(aead_givcrypt_request *req, crypto_aead *tfm) { req->areq.base.tfm = tfm; }
inline crypto_aead *aead_givcrypt_reqtfm(aead_givcrypt_request *req) { return req->areq.base.tfm; }
inline void aead_givcrypt_set_giv(aead_givcrypt_request *req, u8 *giv, u64 seq)
{
	req->giv = giv;
	req->seq = seq;
}
inline aead_givcrypt_request *aead_givcrypt_alloc(crypto_aead *tfm, gfp_t gfp)
{
	/* sizeof already covers the embedded areq, so only the context behind it is added. */
	auto *req = static_cast<aead_givcrypt_request *>(
		kmalloc(sizeof(aead_givcrypt_request) + crypto_aead_reqsize(tfm), gfp));
	if (req)
		aead_givcrypt_set_tfm(req, tfm);
	return req;
}
inline void aead_givcrypt_free(aead_givcrypt_request *req) { kzfree(req); }
inline int crypto_aead_givencrypt(aead_givcrypt_request *req)
{
	return crypto_aead_crt(aead_givcrypt_reqtfm(req))->givencrypt(req);
}
inline int crypto_aead_givdecrypt(aead_givcrypt_request *req)
{
	return crypto_aead_crt(aead_givcrypt_reqtfm(req))->givdecrypt(req);
}

crypto_aead *crypto_alloc_aead(const char *name, u32 type, u32 mask);
inline void crypto_free_aead(crypto_aead *tfm) { crypto_free_tfm(tfm); }

crypto_alg *crypto_lookup_aead(const char *name, u32 type, u32 mask);
int crypto_grab_aead(crypto_spawn *spawn, const char *name, u32 type, u32 mask);

/* IV-generator instances over the AEAD algorithm named by tb[1]. */
crypto_instance *aead_geniv_alloc(crypto_template *tmpl, rtattr **tb, u32 type, u32 mask);
void aead_geniv_free(crypto_instance *inst);
int aead_geniv_init(crypto_tfm *tfm);
void aead_geniv_exit(crypto_tfm *tfm);
inline crypto_aead *aead_geniv_base(crypto_aead *tfm) { return tfm->crt_u.aead.base; }
