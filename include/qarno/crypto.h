/*
 * The crypto API: algorithm records kept in one list and found by name or
 * driver name, transforms made from them, templates that build new
 * algorithms (instances) from others, and the single-block cipher and
 * compressor transforms. Registration and lookup may sleep; a transform
 * is used by one caller at a time.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct crypto_tfm;
struct crypto_type;
struct crypto_report;
struct crypto_instance;
struct module;
struct seq_file;
struct scatterlist;

constexpr unsigned CRYPTO_MAX_ALG_NAME = 64;

/* Type codes (flags bits 0-3) and lookup masks. */
constexpr u32 CRYPTO_ALG_TYPE_MASK = 0x0000000f;
constexpr u32 CRYPTO_ALG_TYPE_CIPHER = 0x1;
constexpr u32 CRYPTO_ALG_TYPE_COMPRESS = 0x2;
constexpr u32 CRYPTO_ALG_TYPE_AEAD = 0x3;
constexpr u32 CRYPTO_ALG_TYPE_BLKCIPHER = 0x4;
constexpr u32 CRYPTO_ALG_TYPE_ABLKCIPHER = 0x5;
constexpr u32 CRYPTO_ALG_TYPE_GIVCIPHER = 0x6;
constexpr u32 CRYPTO_ALG_TYPE_HASH = 0x8;
constexpr u32 CRYPTO_ALG_TYPE_SHASH = 0x9;
constexpr u32 CRYPTO_ALG_TYPE_AHASH = 0xa;
constexpr u32 CRYPTO_ALG_TYPE_RNG = 0xc;
constexpr u32 CRYPTO_ALG_TYPE_PCOMPRESS = 0xf;
constexpr u32 CRYPTO_ALG_TYPE_HASH_MASK = 0xe;
constexpr u32 CRYPTO_ALG_TYPE_AHASH_MASK = 0xc;
constexpr u32 CRYPTO_ALG_TYPE_BLKCIPHER_MASK = 0xc;

constexpr u32 CRYPTO_ALG_LARVAL = 0x10;
constexpr u32 CRYPTO_ALG_DEAD = 0x20;
constexpr u32 CRYPTO_ALG_DYING = 0x40;
constexpr u32 CRYPTO_ALG_ASYNC = 0x80;
constexpr u32 CRYPTO_ALG_NEED_FALLBACK = 0x100;
constexpr u32 CRYPTO_ALG_GENIV = 0x200;
constexpr u32 CRYPTO_ALG_TESTED = 0x400;
constexpr u32 CRYPTO_ALG_INSTANCE = 0x800;

/* Transform flags: request bits 8-19, result bits 20-31. */
constexpr u32 CRYPTO_TFM_REQ_MASK = 0x000fff00;
constexpr u32 CRYPTO_TFM_RES_MASK = 0xfff00000;
constexpr u32 CRYPTO_TFM_REQ_WEAK_KEY = 0x00000100;
constexpr u32 CRYPTO_TFM_REQ_MAY_SLEEP = 0x00000200;
constexpr u32 CRYPTO_TFM_REQ_MAY_BACKLOG = 0x00000400;
constexpr u32 CRYPTO_TFM_RES_WEAK_KEY = 0x00100000;
constexpr u32 CRYPTO_TFM_RES_BAD_KEY_LEN = 0x00200000;
constexpr u32 CRYPTO_TFM_RES_BAD_BLOCK_LEN = 0x00800000;

/* The per-transform context starts at this alignment within the allocation. */
constexpr unsigned CRYPTO_MINALIGN = 8;

struct cipher_alg {
	u32 cia_min_keysize;
	u32 cia_max_keysize;
	int (*cia_setkey)(crypto_tfm *tfm, const u8 *key, unsigned keylen);
	void (*cia_encrypt)(crypto_tfm *tfm, u8 *dst, const u8 *src);
	void (*cia_decrypt)(crypto_tfm *tfm, u8 *dst, const u8 *src);
};

struct compress_alg {
	int (*coa_compress)(crypto_tfm *tfm, const u8 *src, unsigned slen, u8 *dst, unsigned *dlen);
	int (*coa_decompress)(crypto_tfm *tfm, const u8 *src, unsigned slen, u8 *dst, unsigned *dlen);
};

struct blkcipher_desc;
struct blkcipher_alg {
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned keylen);
	int (*encrypt)(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes);
	int (*decrypt)(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes);
	const char *geniv;
	unsigned min_keysize;
	unsigned max_keysize;
	unsigned ivsize;
};

struct crypto_async_request;
using crypto_completion_t = void (*)(crypto_async_request *req, int err);

/* The head of every asynchronous request; complete(req, err) reports one that returned -EINPROGRESS or -EBUSY. */
struct crypto_async_request {
	list_head list;
	crypto_completion_t complete;
	void *data;
	crypto_tfm *tfm;
	u32 flags;
};

struct ablkcipher_request;
struct skcipher_givcrypt_request;
struct aead_request;
struct aead_givcrypt_request;
struct hash_desc;

struct ablkcipher_alg {
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned keylen);
	int (*encrypt)(ablkcipher_request *req);
	int (*decrypt)(ablkcipher_request *req);
	int (*givencrypt)(skcipher_givcrypt_request *req);
	int (*givdecrypt)(skcipher_givcrypt_request *req);
	const char *geniv;
	unsigned min_keysize;
	unsigned max_keysize;
	unsigned ivsize;
};

struct aead_alg {
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned keylen);
	int (*setauthsize)(crypto_tfm *tfm, unsigned authsize);
	int (*encrypt)(aead_request *req);
	int (*decrypt)(aead_request *req);
	int (*givencrypt)(aead_givcrypt_request *req);
	int (*givdecrypt)(aead_givcrypt_request *req);
	const char *geniv;
	unsigned ivsize;
	unsigned maxauthsize;
};

struct rng_alg {
	int (*rng_make_random)(crypto_tfm *tfm, u8 *rdata, unsigned dlen);
	int (*rng_reset)(crypto_tfm *tfm, u8 *seed, unsigned slen);
	unsigned seedsize;
};

struct crypto_alg {
	list_head cra_list;
	list_head cra_users;
	u32 cra_flags;
	u32 cra_blocksize;
	u32 cra_ctxsize;
	u32 cra_alignmask;
	int cra_priority;
	int cra_refcnt;
	char cra_name[CRYPTO_MAX_ALG_NAME];
	char cra_driver_name[CRYPTO_MAX_ALG_NAME];
	const crypto_type *cra_type;
	union {
		cipher_alg cipher;
		compress_alg compress;
		blkcipher_alg blkcipher;
		ablkcipher_alg ablkcipher;
		aead_alg aead;
		rng_alg rng;
	} cra_u;
	int (*cra_init)(crypto_tfm *tfm);
	void (*cra_exit)(crypto_tfm *tfm);
	void (*cra_destroy)(crypto_alg *alg);
	module *cra_module;
};

struct cipher_tfm {
	int (*cit_setkey)(crypto_tfm *tfm, const u8 *key, unsigned keylen);
	void (*cit_encrypt_one)(crypto_tfm *tfm, u8 *dst, const u8 *src);
	void (*cit_decrypt_one)(crypto_tfm *tfm, u8 *dst, const u8 *src);
};

struct compress_tfm {
	int (*cot_compress)(crypto_tfm *tfm, const u8 *src, unsigned slen, u8 *dst, unsigned *dlen);
	int (*cot_decompress)(crypto_tfm *tfm, const u8 *src, unsigned slen, u8 *dst, unsigned *dlen);
};

struct blkcipher_tfm {
	void *iv;
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned keylen);
	int (*encrypt)(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes);
	int (*decrypt)(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes);
};

/*
 * Asynchronous block ciphers: requests run on base, which is the
 * transform itself or, for an IV generator, the cipher it wraps; only
 * givencrypt and givdecrypt run on the transform the caller holds.
 */
struct ablkcipher_tfm {
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned keylen);
	int (*encrypt)(ablkcipher_request *req);
	int (*decrypt)(ablkcipher_request *req);
	int (*givencrypt)(skcipher_givcrypt_request *req);
	int (*givdecrypt)(skcipher_givcrypt_request *req);
	crypto_tfm *base;
	unsigned ivsize;
	unsigned reqsize;
};

struct aead_tfm {
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned keylen);
	int (*encrypt)(aead_request *req);
	int (*decrypt)(aead_request *req);
	int (*givencrypt)(aead_givcrypt_request *req);
	int (*givdecrypt)(aead_givcrypt_request *req);
	crypto_tfm *base;
	unsigned ivsize;
	unsigned authsize;
	unsigned reqsize;
};

struct rng_tfm {
	int (*rng_gen_random)(crypto_tfm *tfm, u8 *rdata, unsigned dlen);
	int (*rng_reset)(crypto_tfm *tfm, u8 *seed, unsigned slen);
};

/* The legacy hash interface over a synchronous hash. */
struct hash_tfm {
	int (*init)(hash_desc *desc);
	int (*update)(hash_desc *desc, scatterlist *sg, unsigned nbytes);
	int (*final)(hash_desc *desc, u8 *out);
	int (*digest)(hash_desc *desc, scatterlist *sg, unsigned nbytes, u8 *out);
	int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned keylen);
	unsigned digestsize;
};

struct crypto_tfm {
	u32 crt_flags;
	union {
		cipher_tfm cipher;
		compress_tfm compress;
		blkcipher_tfm blkcipher;
		ablkcipher_tfm ablkcipher;
		aead_tfm aead;
		rng_tfm rng;
		hash_tfm hash;
	} crt_u;
	void (*exit)(crypto_tfm *tfm);
	crypto_alg *__crt_alg;
	alignas(CRYPTO_MINALIGN) u8 __crt_ctx[];
};

/*
 * Where a type's report goes: attributes of a 4-byte length and type and a
 * payload padded to 4 bytes, appended to data while room lasts.
 */
struct crypto_report {
	u8 *data;
	unsigned len;
	unsigned room;
};
/* Appends one attribute; 0, or -EMSGSIZE when it does not fit. */
int crypto_report_put(crypto_report *out, u16 type, const void *payload, unsigned len);
/* Attribute types of the reports. */
constexpr u16 CRYPTOCFGA_REPORT_HASH = 3, CRYPTOCFGA_REPORT_BLKCIPHER = 4, CRYPTOCFGA_REPORT_AEAD = 5,
	      CRYPTOCFGA_REPORT_COMPRESS = 6, CRYPTOCFGA_REPORT_RNG = 7;

/* The report records: 64-byte strings, zero-padded, and numbers in the processor's order. */
struct crypto_report_blkcipher {
	char type[CRYPTO_MAX_ALG_NAME];
	char geniv[CRYPTO_MAX_ALG_NAME];
	u32 blocksize, min_keysize, max_keysize, ivsize;
};
static_assert(sizeof(crypto_report_blkcipher) == 144);
struct crypto_report_aead {
	char type[CRYPTO_MAX_ALG_NAME];
	char geniv[CRYPTO_MAX_ALG_NAME];
	u32 blocksize, maxauthsize, ivsize;
};
static_assert(sizeof(crypto_report_aead) == 140);
struct crypto_report_hash {
	char type[CRYPTO_MAX_ALG_NAME];
	u32 blocksize, digestsize;
};
static_assert(sizeof(crypto_report_hash) == 72);
struct crypto_report_comp {
	char type[CRYPTO_MAX_ALG_NAME];
};
struct crypto_report_rng {
	char type[CRYPTO_MAX_ALG_NAME];
	u32 seedsize;
};
static_assert(sizeof(crypto_report_rng) == 68);

/* A frontend: how transforms of a family of algorithms are sized and set up. */
struct crypto_type {
	unsigned (*ctxsize)(crypto_alg *alg, u32 type, u32 mask);
	unsigned (*extsize)(crypto_alg *alg);
	int (*init)(crypto_tfm *tfm, u32 type, u32 mask);
	int (*init_tfm)(crypto_tfm *tfm);
	void (*show)(seq_file *m, crypto_alg *alg);
	int (*report)(crypto_report *out, crypto_alg *alg);
	crypto_alg *(*lookup)(const char *name, u32 type, u32 mask);
	u32 type;
	u32 maskclear;
	u32 maskset;
	u32 tfmsize;
};

inline void *crypto_tfm_ctx(crypto_tfm *tfm) { return tfm->__crt_ctx; }
inline crypto_alg *crypto_tfm_alg(crypto_tfm *tfm) { return tfm->__crt_alg; }
inline unsigned crypto_tfm_alg_blocksize(crypto_tfm *tfm) { return tfm->__crt_alg->cra_blocksize; }
inline unsigned crypto_tfm_alg_alignmask(crypto_tfm *tfm) { return tfm->__crt_alg->cra_alignmask; }
inline u32 crypto_tfm_get_flags(crypto_tfm *tfm) { return tfm->crt_flags; }
inline void crypto_tfm_set_flags(crypto_tfm *tfm, u32 flags) { tfm->crt_flags |= flags; }
inline void crypto_tfm_clear_flags(crypto_tfm *tfm, u32 flags) { tfm->crt_flags &= ~flags; }

/* Registry. */
int crypto_register_alg(crypto_alg *alg);
int crypto_unregister_alg(crypto_alg *alg);
int crypto_register_algs(crypto_alg *algs, int count);
int crypto_unregister_algs(crypto_alg *algs, int count);
int crypto_check_alg(crypto_alg *alg);
crypto_alg *crypto_alg_lookup(const char *name, u32 type, u32 mask);
crypto_alg *crypto_alg_mod_lookup(const char *name, u32 type, u32 mask);
crypto_alg *crypto_mod_get(crypto_alg *alg);
void crypto_mod_put(crypto_alg *alg);
void crypto_shoot_alg(crypto_alg *alg);
int crypto_has_alg(const char *name, u32 type, u32 mask);

/* Transforms. */
crypto_tfm *crypto_alloc_base(const char *name, u32 type, u32 mask);
crypto_tfm *__crypto_alloc_tfm(crypto_alg *alg, u32 type, u32 mask);
void *crypto_alloc_tfm(const char *name, const crypto_type *frontend, u32 type, u32 mask);
void *crypto_create_tfm(crypto_alg *alg, const crypto_type *frontend);
crypto_alg *crypto_find_alg(const char *name, const crypto_type *frontend, u32 type, u32 mask);
void crypto_destroy_tfm(void *mem, crypto_tfm *tfm);
inline void crypto_free_tfm(crypto_tfm *tfm) { crypto_destroy_tfm(tfm, tfm); }

/* Single-block ciphers. */
using crypto_cipher = crypto_tfm;
inline crypto_cipher *crypto_alloc_cipher(const char *name, u32 type, u32 mask)
{
	return crypto_alloc_base(name, (type & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_CIPHER,
				 mask | CRYPTO_ALG_TYPE_MASK);
}
inline void crypto_free_cipher(crypto_cipher *tfm) { crypto_free_tfm(tfm); }
inline int crypto_cipher_setkey(crypto_cipher *tfm, const u8 *key, unsigned keylen)
{
	return tfm->crt_u.cipher.cit_setkey(tfm, key, keylen);
}
inline void crypto_cipher_encrypt_one(crypto_cipher *tfm, u8 *dst, const u8 *src)
{
	tfm->crt_u.cipher.cit_encrypt_one(tfm, dst, src);
}
inline void crypto_cipher_decrypt_one(crypto_cipher *tfm, u8 *dst, const u8 *src)
{
	tfm->crt_u.cipher.cit_decrypt_one(tfm, dst, src);
}

/* Compressors: dlen is the room at dst on entry, the bytes produced on return. */
inline int crypto_comp_compress(crypto_tfm *tfm, const u8 *src, unsigned slen, u8 *dst, unsigned *dlen)
{
	return tfm->crt_u.compress.cot_compress(tfm, src, slen, dst, dlen);
}
inline int crypto_comp_decompress(crypto_tfm *tfm, const u8 *src, unsigned slen, u8 *dst, unsigned *dlen)
{
	return tfm->crt_u.compress.cot_decompress(tfm, src, slen, dst, dlen);
}

/* Templates, instances and spawns. */
struct rtattr {
	u16 rta_len;
	u16 rta_type;
};
constexpr u16 CRYPTOA_ALG = 1, CRYPTOA_TYPE = 2, CRYPTOA_U32 = 3;
struct crypto_attr_alg {
	char name[CRYPTO_MAX_ALG_NAME];
};
struct crypto_attr_type {
	u32 type;
	u32 mask;
};
struct crypto_attr_num {
	u32 num;
};

struct crypto_template {
	list_head list;
	list_head instances;
	module *owner;
	crypto_instance *(*alloc)(rtattr **tb);
	void (*free)(crypto_instance *inst);
	int (*create)(crypto_template *tmpl, rtattr **tb);
	char name[CRYPTO_MAX_ALG_NAME];
};

struct crypto_instance {
	crypto_alg alg;
	crypto_template *tmpl;
	list_head list;
	alignas(CRYPTO_MINALIGN) u8 __ctx[];
};

struct crypto_spawn {
	list_head list;
	crypto_alg *alg;
	crypto_instance *inst;
	const crypto_type *frontend;
	u32 mask;
};

inline void *crypto_instance_ctx(crypto_instance *inst) { return inst->__ctx; }
inline crypto_instance *crypto_tfm_alg_instance(crypto_tfm *tfm)
{
	return container_of(tfm->__crt_alg, crypto_instance, alg);
}

int crypto_register_template(crypto_template *tmpl);
void crypto_unregister_template(crypto_template *tmpl);
crypto_template *crypto_lookup_template(const char *name);
int crypto_register_instance(crypto_template *tmpl, crypto_instance *inst);
int crypto_unregister_instance(crypto_alg *alg);
void *crypto_alloc_instance2(const char *name, crypto_alg *alg, unsigned head);
crypto_instance *crypto_alloc_instance(const char *name, crypto_alg *alg);
int crypto_init_spawn(crypto_spawn *spawn, crypto_alg *alg, crypto_instance *inst, u32 mask);
int crypto_init_spawn2(crypto_spawn *spawn, crypto_alg *alg, crypto_instance *inst, const crypto_type *frontend);
void crypto_drop_spawn(crypto_spawn *spawn);
crypto_tfm *crypto_spawn_tfm(crypto_spawn *spawn, u32 type, u32 mask);
void *crypto_spawn_tfm2(crypto_spawn *spawn);

crypto_attr_type *crypto_get_attr_type(rtattr **tb);
int crypto_check_attr_type(rtattr **tb, u32 type);
const char *crypto_attr_alg_name(rtattr *rta);
crypto_alg *crypto_attr_alg2(rtattr *rta, const crypto_type *frontend, u32 type, u32 mask);
int crypto_attr_u32(rtattr *rta, u32 *num);

/*
 * Calls setkey(tfm, copy, keylen) on a copy of key aligned to mask + 1,
 * zeroed and freed afterwards; sleep says whether the copy may wait.
 */
int crypto_setkey_aligned(void *tfm, unsigned long mask, const u8 *key, unsigned keylen, bool sleep,
			  int (*setkey)(void *tfm, const u8 *key, unsigned keylen));

/* Request queues of asynchronous algorithms; the owner serialises the calls. */
struct crypto_queue {
	list_head list;
	list_head *backlog;
	unsigned qlen;
	unsigned max_qlen;
};
void crypto_init_queue(crypto_queue *queue, unsigned max_qlen);
/* -EINPROGRESS queued; -EBUSY full (queued as backlog when the request may be). */
int crypto_enqueue_request(crypto_queue *queue, crypto_async_request *request);
void *__crypto_dequeue_request(crypto_queue *queue, unsigned offset);
crypto_async_request *crypto_dequeue_request(crypto_queue *queue);
int crypto_tfm_in_queue(crypto_queue *queue, crypto_tfm *tfm);
inline crypto_async_request *crypto_get_backlog(crypto_queue *queue)
{
	return queue->backlog == &queue->list ? nullptr : container_of(queue->backlog, crypto_async_request, list);
}

/* The "crypto" workqueue: deferred work of asynchronous algorithms. */
struct workqueue;
extern workqueue *kcrypto_wq;

void crypto_xor(u8 *dst, const u8 *src, unsigned size);
void crypto_inc(u8 *a, unsigned size);

/*
 * The registry's notifier chain: the manager listens there for lookups
 * that found nothing and for registrations to test.
 */
struct notifier_block;
int crypto_register_notifier(notifier_block *nb);
int crypto_unregister_notifier(notifier_block *nb);
/* The self-test of a new registration; there are no test vectors, so always 0. */
int alg_test(const char *driver, const char *alg, u32 type, u32 mask);

/* /proc/crypto's lines for one list entry. */
void crypto_show_alg(seq_file *m, crypto_alg *alg);
/* Walks the algorithm list under its read lock; stops when fn returns non-zero. */
extern list_head crypto_alg_list;
