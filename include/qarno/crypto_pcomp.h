/*
 * Partial (streaming) compression: compressors that work in steps over
 * the caller's buffers. No algorithm of this kind is built in; the type
 * exists for modules.
 */
#pragma once

#include <qarno/crypto.h>

struct comp_request {
	const void *next_in;
	void *next_out;
	unsigned avail_in;
	unsigned avail_out;
};

struct crypto_pcomp {
	crypto_tfm base;
};

struct pcomp_alg {
	int (*compress_setup)(crypto_pcomp *tfm, const void *params, unsigned len);
	int (*compress_init)(crypto_pcomp *tfm);
	int (*compress_update)(crypto_pcomp *tfm, comp_request *req);
	int (*compress_final)(crypto_pcomp *tfm, comp_request *req);
	int (*decompress_setup)(crypto_pcomp *tfm, const void *params, unsigned len);
	int (*decompress_init)(crypto_pcomp *tfm);
	int (*decompress_update)(crypto_pcomp *tfm, comp_request *req);
	int (*decompress_final)(crypto_pcomp *tfm, comp_request *req);
	crypto_alg base;
};

extern const crypto_type crypto_pcomp_type;

inline pcomp_alg *crypto_pcomp_alg(crypto_pcomp *tfm) { return container_of(tfm->base.__crt_alg, pcomp_alg, base); }
crypto_pcomp *crypto_alloc_pcomp(const char *name, u32 type, u32 mask);
inline void crypto_free_pcomp(crypto_pcomp *tfm) { crypto_destroy_tfm(tfm, &tfm->base); }
int crypto_register_pcomp(pcomp_alg *alg);
int crypto_unregister_pcomp(pcomp_alg *alg);
