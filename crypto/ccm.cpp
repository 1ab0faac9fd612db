/*
 * CCM for 16-byte block ciphers: "ccm_base(M,X)" over a counter mode M
 * with a 16-byte IV and a cipher X, "ccm(X)" naming ccm_base(ctr(X),X),
 * and "rfc4309(A)", the IPsec ESP form over a CCM algorithm A (3-byte
 * salt at the key's end, 8-byte IV, L = 4, seqiv as its IV generator).
 * The tag is the CBC-MAC of B0, the associated data and the plaintext,
 * encrypted with counter block 0; the payload takes counters 1, 2, ...
 */
#include <qarno/crypto_aead.h>
#include <qarno/crypto_skcipher.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include "internal.h"

namespace {

// A template's alloc function resolves names and ends in ccm_fill, which binds a block cipher and
// a counter mode to the instance; crypto_ccm_init_tfm later turns both into transforms. Encryption
// computes the MAC over the plaintext, then runs the counter mode over the MAC and payload
// together. Decryption runs the counter mode first, then computes the MAC over the recovered
// plaintext and compares. State between these stages sits in ccm_req_ctx inside the request, so
// the completion callbacks can finish what the direct path would have finished. The rfc4309 code
// wraps such an algorithm by building an inner request with a full IV block.
struct ccm_instance_ctx {
	crypto_spawn cipher;
	crypto_spawn ctr;
};

// Both transforms receive the same key in crypto_ccm_setkey.
struct ccm_ctx {
	crypto_cipher *cipher;
	crypto_ablkcipher *ctr;
};

struct ccm_req_ctx {
	u8 odata[16]; /* the running CBC-MAC, then the encrypted tag */
	u8 idata[16]; /* a block being filled */
	u8 auth_tag[16];
	// Bytes waiting in idata: 0 to 15 whenever compute_mac returns.
	unsigned ilen;
	u32 flags;
	// One entry for the 16-byte tag block and one that chains to the caller's list.
	scatterlist src[2];
	scatterlist dst[2];
	ablkcipher_request abreq; /* last: the counter mode's context follows */
};

ccm_ctx *ccm_of(crypto_aead *tfm) { return static_cast<ccm_ctx *>(crypto_aead_ctx(tfm)); }

ccm_req_ctx *ccm_reqctx(aead_request *req)
{
	// Rounding up can skip bytes at the start of the context; crypto_ccm_init_tfm adds slack for
	// them to reqsize.
	unsigned long mask = crypto_aead_alignmask(crypto_aead_reqtfm(req));
	return reinterpret_cast<ccm_req_ctx *>((reinterpret_cast<unsigned long>(aead_request_ctx(req)) + mask) & ~mask);
}

/* A child's setkey with the parent's request flags, bringing its result flags back. */
int forward_setkey(crypto_tfm *parent, crypto_tfm *child, const u8 *key, unsigned keylen,
		   int (*setkey)(crypto_tfm *tfm, const u8 *key, unsigned keylen))
{
	// The child's old request flags are cleared first, so that a flag from an earlier call does
	// not linger.
	crypto_tfm_clear_flags(child, CRYPTO_TFM_REQ_MASK);
	crypto_tfm_set_flags(child, crypto_tfm_get_flags(parent) & CRYPTO_TFM_REQ_MASK);
	int err = setkey(child, key, keylen);
	// Copied back before err is returned, so the caller sees the reason for a rejected key.
	crypto_tfm_set_flags(parent, crypto_tfm_get_flags(child) & CRYPTO_TFM_RES_MASK);
	return err;
}

int ctr_setkey(crypto_tfm *ctr, const u8 *key, unsigned keylen)
{
	/* The key goes to where the counter mode runs: the wrapped cipher's transform. */
	return forward_setkey(ctr, ctr->crt_u.ablkcipher.base, key, keylen,
			      [](crypto_tfm *t, const u8 *k, unsigned l) { return t->crt_u.ablkcipher.setkey(t, k, l); });
}

// The counter mode is keyed first; if it refuses the key, the cipher is left untouched.
int crypto_ccm_setkey(crypto_tfm *aead, const u8 *key, unsigned keylen)
{
	ccm_ctx *ctx = ccm_of(aead);
	int err = forward_setkey(aead, ctx->ctr, key, keylen, ctr_setkey);
	if (err)
		return err;
	return forward_setkey(aead, ctx->cipher, key, keylen, crypto_cipher_setkey);
}

int crypto_ccm_setauthsize(crypto_tfm *, unsigned authsize)
{
	// Odd sizes are refused because the first MAC block stores the size as (m - 2) / 2, which
	// could not tell 9 from 8.
	return (authsize >= 4 && authsize <= 16 && !(authsize & 1)) ? 0 : -EINVAL;
}

/* The last csize bytes of block: the message length, big-endian; -EOVERFLOW when it does not fit. */
int set_msg_len(u8 *block, unsigned msglen, unsigned csize)
{
	// The field can be up to 8 bytes wide while the length has 4, so the leading bytes have to be
	// zeroed.
	memset(block, 0, csize);
	block += csize;
	// Testing csize < 4 first also keeps the shift below 32 bits. With csize 2, 65535 fits and
	// 65536 is refused.
	if (csize < 4 && msglen >= 1u << (8 * csize))
		return -EOVERFLOW;
	// Written backwards from the end: length 0x1234 in 3 bytes becomes 00 12 34.
	for (unsigned i = 1; i <= (csize < 4 ? csize : 4); i++, msglen >>= 8)
		block[-int(i)] = u8(msglen);
	return 0;
}

/* Absorbs n bytes into the CBC-MAC, whole blocks straight from data. */
void compute_mac(crypto_cipher *cipher, const u8 *data, unsigned n, ccm_req_ctx *p)
{
	// Input may arrive in pieces of any size. With ilen 2 and n 20, 14 bytes complete the waiting
	// block, which is absorbed; the other 6 are too few for a block and stay in idata with ilen 6.
	while (n) {
		if (p->ilen || n < 16) {
			unsigned take = 16 - p->ilen < n ? 16 - p->ilen : n;
			memcpy(p->idata + p->ilen, data, take);
			p->ilen += take;
			data += take;
			n -= take;
			// All input is used up and the block is still short; it waits for the next call or for
			// the padding.
			if (p->ilen < 16)
				break;
			crypto_xor(p->odata, p->idata, 16);
			p->ilen = 0;
		} else {
			crypto_xor(p->odata, data, 16);
			data += 16;
			n -= 16;
		}
		// Reached only after a full block has been folded into odata by either branch.
		crypto_cipher_encrypt_one(cipher, p->odata, p->odata);
	}
}

/* Feeds len bytes of a list, then pads the last partial block with zeros. */
void get_data_to_compute(crypto_cipher *cipher, ccm_req_ctx *p, scatterlist *sg, unsigned len)
{
	scatter_walk walk;
	scatterwalk_start(&walk, sg);
	while (len) {
		unsigned n = scatterwalk_pagelen(&walk);
		// The current entry has nothing left, so go on to the next one. The list must hold at
		// least len bytes, or this would run off its end.
		if (!n) {
			scatterwalk_start(&walk, sg_next(walk.sg));
			continue;
		}
		// Stops at len even inside a page, which keeps a tag stored behind the payload out of the
		// MAC.
		if (n > len)
			n = len;
		u8 *data = static_cast<u8 *>(scatterwalk_map(&walk));
		compute_mac(cipher, data, n, p);
		scatterwalk_unmap(data);
		walk.offset += n;
		len -= n;
		scatterwalk_done(&walk, 0, len);
		if (p->flags & CRYPTO_TFM_REQ_MAY_SLEEP)
			_cond_resched();
	}
	// Leaves ilen at 0, so the payload starts on a fresh block after the associated data. For 20
	// bytes of associated data with a 2-byte length, 22 bytes make one block and 6 bytes, padded
	// with 10 zeros.
	if (p->ilen) {
		memset(p->idata + p->ilen, 0, 16 - p->ilen);
		crypto_xor(p->odata, p->idata, 16);
		crypto_cipher_encrypt_one(cipher, p->odata, p->odata);
		p->ilen = 0;
	}
}

// Leaves the unencrypted MAC in p->odata. plain must list the plaintext: the source when
// encrypting, the destination after decryption.
int crypto_ccm_auth(aead_request *req, scatterlist *plain, unsigned cryptlen)
{
	crypto_aead *aead = crypto_aead_reqtfm(req);
	crypto_cipher *cipher = ccm_of(aead)->cipher;
	ccm_req_ctx *p = ccm_reqctx(req);
	// iv[0] holds the width of the length field minus one. The callers have checked it with iv_ok,
	// so l is 2 to 8.
	unsigned m = crypto_aead_authsize(aead), l = req->iv[0] + 1;
	memcpy(p->odata, req->iv, 16);
	// With a 16-byte tag this adds 8 * 7 = 0x38; for iv[0] = 3 the byte becomes 0x3b, or 0x7b once
	// associated data sets 0x40.
	p->odata[0] |= u8(8 * ((m - 2) / 2));
	if (req->assoclen)
		p->odata[0] |= 0x40;
	// Overwrites the last l bytes of the copied IV, so a counter left there by the decryption pass
	// does no harm.
	int err = set_msg_len(p->odata + 16 - l, cryptlen, l);
	if (err)
		return err;
	crypto_cipher_encrypt_one(cipher, p->odata, p->odata);
	p->ilen = 0;
	if (req->assoclen) {
		unsigned a = req->assoclen;
		// The length prefix is itself part of the MAC input: 20 bytes give 00 14, while from
		// 0xff00 on the marker ff fe and four length bytes are used. It waits in idata, and the
		// associated data follows directly behind it.
		if (a < 0xff00) {
			p->idata[0] = u8(a >> 8);
			p->idata[1] = u8(a);
			p->ilen = 2;
		} else {
			u8 enc[6] = { 0xff, 0xfe, u8(a >> 24), u8(a >> 16), u8(a >> 8), u8(a) };
			memcpy(p->idata, enc, 6);
			p->ilen = 6;
		}
		get_data_to_compute(cipher, p, req->assoc, a);
	}
	if (cryptlen)
		get_data_to_compute(cipher, p, plain, cryptlen);
	return 0;
}

/* Tags compare in time independent of where they differ. */
bool tags_differ(const u8 *a, const u8 *b, unsigned n)
{
	// Differences are collected over all n bytes with no early exit.
	u8 d = 0;
	for (unsigned i = 0; i < n; i++)
		d |= a[i] ^ b[i];
	return d;
}

void encrypt_finish(aead_request *req)
{
	ccm_req_ctx *p = ccm_reqctx(req);
	// The tag goes right behind the ciphertext, so dst needs room for cryptlen + authsize bytes.
	scatterwalk_map_and_copy(p->odata, req->dst, req->cryptlen, crypto_aead_authsize(crypto_aead_reqtfm(req)), 1);
}

// Runs after the counter mode: dst then holds the plaintext and auth_tag the decrypted received
// tag. The plaintext is already in dst when a mismatch returns -EBADMSG, so the caller must
// discard it.
int decrypt_finish(aead_request *req)
{
	crypto_aead *aead = crypto_aead_reqtfm(req);
	ccm_req_ctx *p = ccm_reqctx(req);
	unsigned authsize = crypto_aead_authsize(aead);
	int err = crypto_ccm_auth(req, req->dst, req->cryptlen - authsize);
	if (err)
		return err;
	return tags_differ(p->auth_tag, p->odata, authsize) ? -EBADMSG : 0;
}

// Asynchronous counterpart of the end of crypto_ccm_encrypt; areq->data is the request that
// ccm_ctr registered.
void crypto_ccm_encrypt_done(crypto_async_request *areq, int err)
{
	auto *req = static_cast<aead_request *>(areq->data);
	if (!err)
		encrypt_finish(req);
	req->base.complete(&req->base, err);
}

void crypto_ccm_decrypt_done(crypto_async_request *areq, int err)
{
	auto *req = static_cast<aead_request *>(areq->data);
	if (!err)
		err = decrypt_finish(req);
	req->base.complete(&req->base, err);
}

/* The counter mode over block then the request's lists, from counter block 0. */
int ccm_ctr(aead_request *req, u8 *block, unsigned len, crypto_completion_t done, bool enc)
{
	ccm_req_ctx *p = ccm_reqctx(req);
	u8 *iv = req->iv;
	// Clears the counter field, iv[0] + 1 bytes at the end: for iv[0] = 3, bytes 12 to 15. The tag
	// block thus meets counter 0 and the payload starts at counter 1.
	memset(iv + 15 - iv[0], 0, iv[0] + 1);
	scatterwalk_chain_buf(p->src, block, 16, req->src);
	// For an in-place request one chained list serves as both input and output. In either case
	// block is transformed in place.
	scatterlist *dst = p->src;
	if (req->src != req->dst) {
		scatterwalk_chain_buf(p->dst, block, 16, req->dst);
		dst = p->dst;
	}
	ablkcipher_request *abreq = &p->abreq;
	ablkcipher_request_set_tfm(abreq, ccm_of(crypto_aead_reqtfm(req))->ctr);
	ablkcipher_request_set_callback(abreq, p->flags, done, req);
	// The extra 16 bytes are the tag block in front of the payload.
	ablkcipher_request_set_crypt(abreq, p->src, dst, len + 16, iv);
	return enc ? crypto_ablkcipher_encrypt(abreq) : crypto_ablkcipher_decrypt(abreq);
}

// Keeps the length field at 2 to 8 bytes. Without this check the offsets computed from iv[0] could
// fall outside the 16-byte blocks.
bool iv_ok(const aead_request *req) { return req->iv[0] >= 1 && req->iv[0] <= 7; }

int crypto_ccm_encrypt(aead_request *req)
{
	if (!iv_ok(req))
		return -EINVAL;
	ccm_req_ctx *p = ccm_reqctx(req);
	p->flags = req->base.flags;
	// The MAC has to come first, because an in-place counter mode overwrites the plaintext.
	int err = crypto_ccm_auth(req, req->src, req->cryptlen);
	if (err)
		return err;
	// A nonzero result also covers a request still in progress; its tag is then written by
	// crypto_ccm_encrypt_done.
	err = ccm_ctr(req, p->odata, req->cryptlen, crypto_ccm_encrypt_done, true);
	if (!err)
		encrypt_finish(req);
	return err;
}

int crypto_ccm_decrypt(aead_request *req)
{
	crypto_aead *aead = crypto_aead_reqtfm(req);
	unsigned authsize = crypto_aead_authsize(aead);
	// The length is tested first so that the subtraction below cannot wrap.
	if (req->cryptlen < authsize || !iv_ok(req))
		return -EINVAL;
	ccm_req_ctx *p = ccm_reqctx(req);
	p->flags = req->base.flags;
	unsigned len = req->cryptlen - authsize;
	// Fetched before the counter mode runs, which then decrypts it inside auth_tag. Only authsize
	// bytes are loaded and later compared.
	scatterwalk_map_and_copy(p->auth_tag, req->src, len, authsize, 0);
	int err = ccm_ctr(req, p->auth_tag, len, crypto_ccm_decrypt_done, false);
	return err ? err : decrypt_finish(req);
}

int crypto_ccm_init_tfm(crypto_tfm *tfm)
{
	auto *ictx = static_cast<ccm_instance_ctx *>(crypto_instance_ctx(crypto_tfm_alg_instance(tfm)));
	ccm_ctx *ctx = ccm_of(tfm);
	crypto_cipher *cipher = crypto_spawn_tfm(&ictx->cipher, CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK);
	if (IS_ERR(cipher))
		return PTR_ERR(cipher);
	// The wider mask does not fix the type, which makes a blkcipher algorithm present its
	// asynchronous interface here.
	crypto_ablkcipher *ctr = crypto_spawn_tfm(&ictx->ctr, CRYPTO_ALG_TYPE_BLKCIPHER, CRYPTO_ALG_TYPE_BLKCIPHER_MASK);
	if (IS_ERR(ctr)) {
		crypto_free_cipher(cipher);
		return PTR_ERR(ctr);
	}
	ctx->cipher = cipher;
	ctx->ctr = ctr;
	// Only alignment beyond CRYPTO_MINALIGN needs slack: if that is 8, an alignmask of 15 adds 8
	// bytes. The counter mode's own request context comes after ccm_req_ctx.
	unsigned align = crypto_tfm_alg_alignmask(tfm) & ~(CRYPTO_MINALIGN - 1);
	tfm->crt_u.aead.reqsize = align + sizeof(ccm_req_ctx) + crypto_ablkcipher_reqsize(ctr);
	return 0;
}

void crypto_ccm_exit_tfm(crypto_tfm *tfm)
{
	crypto_free_cipher(ccm_of(tfm)->cipher);
	crypto_free_ablkcipher(ccm_of(tfm)->ctr);
}

/* The requester demands a synchronous algorithm: then only synchronous parts. */
u32 requires_sync(const crypto_attr_type *algt) { return (algt->type ^ CRYPTO_ALG_ASYNC) & algt->mask & CRYPTO_ALG_ASYNC; }

/* Binds both spawns of inst and fills its algorithm; on failure nothing stays bound. */
int ccm_fill(crypto_instance *inst, crypto_alg *cipher, const char *full_name, const char *ctr_name, u32 sync)
{
	auto *ictx = static_cast<ccm_instance_ctx *>(crypto_instance_ctx(inst));
	int err = crypto_init_spawn(&ictx->cipher, cipher, inst, CRYPTO_ALG_TYPE_MASK);
	if (err)
		return err;
	// Set by hand, since crypto_grab_skcipher is not given the instance.
	ictx->ctr.inst = inst;
	err = crypto_grab_skcipher(&ictx->ctr, ctr_name, 0, sync);
	if (err) {
		crypto_drop_spawn(&ictx->cipher);
		return err;
	}
	crypto_alg *ctr = ictx->ctr.alg;
	crypto_alg *a = &inst->alg;
	err = -EINVAL;
	// The mode has to behave as a stream cipher with a full-block IV: payloads of any length are
	// passed through unpadded.
	if (crypto_skcipher_ivsize(ctr) == 16 && ctr->cra_blocksize == 1) {
		err = -ENAMETOOLONG;
		if (snprintf(a->cra_driver_name, CRYPTO_MAX_ALG_NAME, "ccm_base(%s,%s)", ctr->cra_driver_name,
			     cipher->cra_driver_name) < int(CRYPTO_MAX_ALG_NAME))
			err = 0;
	}
	if (err) {
		crypto_drop_spawn(&ictx->ctr);
		crypto_drop_spawn(&ictx->cipher);
		return err;
	}
	// Reads the full CRYPTO_MAX_ALG_NAME bytes, so full_name must be a buffer of that size and not
	// a short string.
	memcpy(a->cra_name, full_name, CRYPTO_MAX_ALG_NAME);
	// The instance is asynchronous exactly when its counter mode is.
	a->cra_flags = CRYPTO_ALG_TYPE_AEAD | (ctr->cra_flags & CRYPTO_ALG_ASYNC);
	a->cra_priority = cipher->cra_priority + ctr->cra_priority;
	a->cra_blocksize = 1;
	// The 3 asks for at least 4-byte alignment even if both parts accept less.
	a->cra_alignmask = cipher->cra_alignmask | ctr->cra_alignmask | 3;
	a->cra_type = &crypto_aead_type;
	a->cra_u.aead = { crypto_ccm_setkey, crypto_ccm_setauthsize, crypto_ccm_encrypt, crypto_ccm_decrypt,
			  nullptr, nullptr, nullptr, 16, 16 };
	a->cra_ctxsize = sizeof(ccm_ctx);
	a->cra_init = crypto_ccm_init_tfm;
	a->cra_exit = crypto_ccm_exit_tfm;
	return 0;
}

crypto_instance *crypto_ccm_alloc_common(rtattr **tb, const char *full_name, const char *ctr_name,
					 const char *cipher_name)
{
	crypto_attr_type *algt = crypto_get_attr_type(tb);
	if (IS_ERR(algt))
		return reinterpret_cast<crypto_instance *>(algt);
	// Refuses a request whose type, in the bits its mask cares about, is not AEAD.
	if ((algt->type ^ CRYPTO_ALG_TYPE_AEAD) & algt->mask)
		return static_cast<crypto_instance *>(ERR_PTR(-EINVAL));
	crypto_alg *cipher = crypto_alg_mod_lookup(cipher_name, CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK);
	if (IS_ERR(cipher))
		return reinterpret_cast<crypto_instance *>(cipher);
	// This error stands unless the cipher has 16-byte blocks. The two spawns asked for below match
	// ccm_instance_ctx.
	crypto_instance *inst = static_cast<crypto_instance *>(ERR_PTR(-EINVAL));
	if (cipher->cra_blocksize == 16)
		inst = crypto_alloc_instance_spawns(2);
	if (!IS_ERR(inst)) {
		int err = ccm_fill(inst, cipher, full_name, ctr_name, requires_sync(algt));
		if (err) {
			kfree(inst);
			inst = static_cast<crypto_instance *>(ERR_PTR(err));
		}
	}
	// Drops the reference taken by the lookup, on success and failure alike.
	crypto_mod_put(cipher);
	return inst;
}

/* "fmt" of the names, or -ENAMETOOLONG. */
bool name_fits(char *out, const char *fmt, const char *a, const char *b = nullptr)
{
	// snprintf returns the length the full text needs, so a result of CRYPTO_MAX_ALG_NAME or more
	// means truncation. A format with one %s ignores the extra argument.
	return snprintf(out, CRYPTO_MAX_ALG_NAME, fmt, a, b) < int(CRYPTO_MAX_ALG_NAME);
}

// For the argument "aes" this gives the counter mode "ctr(aes)" and the algorithm name "ccm(aes)".
crypto_instance *crypto_ccm_alloc(rtattr **tb)
{
	const char *cipher_name = crypto_attr_alg_name(tb[1]);
	if (IS_ERR(cipher_name))
		return static_cast<crypto_instance *>(const_cast<void *>(static_cast<const void *>(cipher_name)));
	char ctr_name[CRYPTO_MAX_ALG_NAME], full_name[CRYPTO_MAX_ALG_NAME];
	if (!name_fits(ctr_name, "ctr(%s)", cipher_name) || !name_fits(full_name, "ccm(%s)", cipher_name))
		return static_cast<crypto_instance *>(ERR_PTR(-ENAMETOOLONG));
	return crypto_ccm_alloc_common(tb, full_name, ctr_name, cipher_name);
}

// Here the counter mode is named explicitly in the first parameter and the cipher in the second.
crypto_instance *crypto_ccm_base_alloc(rtattr **tb)
{
	const char *ctr_name = crypto_attr_alg_name(tb[1]);
	if (IS_ERR(ctr_name))
		return static_cast<crypto_instance *>(const_cast<void *>(static_cast<const void *>(ctr_name)));
	const char *cipher_name = crypto_attr_alg_name(tb[2]);
	if (IS_ERR(cipher_name))
		return static_cast<crypto_instance *>(const_cast<void *>(static_cast<const void *>(cipher_name)));
	char full_name[CRYPTO_MAX_ALG_NAME];
	if (!name_fits(full_name, "ccm_base(%s,%s)", ctr_name, cipher_name))
		return static_cast<crypto_instance *>(ERR_PTR(-ENAMETOOLONG));
	return crypto_ccm_alloc_common(tb, full_name, ctr_name, cipher_name);
}

void crypto_ccm_free(crypto_instance *inst)
{
	auto *ictx = static_cast<ccm_instance_ctx *>(crypto_instance_ctx(inst));
	crypto_drop_spawn(&ictx->cipher);
	crypto_drop_spawn(&ictx->ctr);
	kfree(inst);
}

struct rfc4309_ctx {
	crypto_aead *child;
	// The salt, cut from the key's end by setkey and placed in each request's IV block.
	u8 nonce[3];
};

rfc4309_ctx *rfc_of(crypto_aead *tfm) { return static_cast<rfc4309_ctx *>(crypto_aead_ctx(tfm)); }

int crypto_rfc4309_setkey(crypto_tfm *parent, const u8 *key, unsigned keylen)
{
	if (keylen < 3)
		return -EINVAL;
	// A 19-byte key splits into 16 bytes for the child and 3 of salt; the child judges the
	// remaining length.
	keylen -= 3;
	memcpy(rfc_of(parent)->nonce, key + keylen, 3);
	return forward_setkey(parent, rfc_of(parent)->child, key, keylen, crypto_aead_setkey);
}

int crypto_rfc4309_setauthsize(crypto_tfm *parent, unsigned authsize)
{
	// Narrower than plain CCM, which also takes 4, 6, 10 and 14.
	if (authsize != 8 && authsize != 12 && authsize != 16)
		return -EINVAL;
	return crypto_aead_setauthsize(rfc_of(parent)->child, authsize);
}

/* The inner request, with the CCM IV block: L' = 3, the salt, the 8-byte IV, room for the counter. */
aead_request *crypto_rfc4309_crypt(aead_request *req)
{
	crypto_aead *aead = crypto_aead_reqtfm(req);
	crypto_aead *child = rfc_of(aead)->child;
	unsigned long mask = crypto_aead_alignmask(child);
	// The request context holds the aligned inner request, the child's own context, then the
	// aligned 16-byte IV block. crypto_rfc4309_init_tfm has to reserve space for this same layout.
	auto *subreq = reinterpret_cast<aead_request *>(
		(reinterpret_cast<unsigned long>(aead_request_ctx(req)) + CRYPTO_MINALIGN - 1) & ~(CRYPTO_MINALIGN - 1));
	unsigned inner = (crypto_aead_reqsize(child) + CRYPTO_MINALIGN - 1) & ~(CRYPTO_MINALIGN - 1);
	u8 *iv = reinterpret_cast<u8 *>((reinterpret_cast<unsigned long>(subreq + 1) + inner + mask) & ~mask);
	iv[0] = 3;
	memcpy(iv + 1, rfc_of(aead)->nonce, 3);
	// Bytes 12 to 15 stay unset; the CCM code above overwrites them with the message length and
	// clears them for the counter.
	memcpy(iv + 4, req->iv, 8);
	aead_request_set_tfm(subreq, child);
	// The caller's callback is passed on directly, as nothing is left to do here once the inner
	// request ends.
	aead_request_set_callback(subreq, req->base.flags, req->base.complete, req->base.data);
	aead_request_set_crypt(subreq, req->src, req->dst, req->cryptlen, iv);
	aead_request_set_assoc(subreq, req->assoc, req->assoclen);
	return subreq;
}

int crypto_rfc4309_encrypt(aead_request *req) { return crypto_aead_encrypt(crypto_rfc4309_crypt(req)); }
int crypto_rfc4309_decrypt(aead_request *req) { return crypto_aead_decrypt(crypto_rfc4309_crypt(req)); }

int crypto_rfc4309_init_tfm(crypto_tfm *tfm)
{
	auto *spawn = static_cast<crypto_spawn *>(crypto_instance_ctx(crypto_tfm_alg_instance(tfm)));
	crypto_aead *child = crypto_spawn_tfm(spawn, CRYPTO_ALG_TYPE_AEAD, CRYPTO_ALG_TYPE_MASK);
	if (IS_ERR(child))
		return PTR_ERR(child);
	rfc_of(tfm)->child = child;
	unsigned inner = (crypto_aead_reqsize(child) + CRYPTO_MINALIGN - 1) & ~(CRYPTO_MINALIGN - 1);
	// CRYPTO_MINALIGN and the child's alignmask cover the two roundings in crypto_rfc4309_crypt;
	// the 16 is the IV block.
	tfm->crt_u.aead.reqsize = CRYPTO_MINALIGN + sizeof(aead_request) + inner + crypto_aead_alignmask(child) + 16;
	return 0;
}

void crypto_rfc4309_exit_tfm(crypto_tfm *tfm) { crypto_free_aead(rfc_of(tfm)->child); }

crypto_instance *crypto_rfc4309_alloc(rtattr **tb)
{
	const char *name;
	u32 sync;
	crypto_instance *inst = crypto_alloc_wrapper_instance(tb, CRYPTO_ALG_TYPE_AEAD, &name, &sync);
	if (IS_ERR(inst))
		return inst;
	auto *spawn = static_cast<crypto_spawn *>(crypto_instance_ctx(inst));
	int err = crypto_grab_aead(spawn, name, 0, sync);
	if (err)
		goto out_free;
	{
		// The inner scope lets the earlier goto reach its label without jumping past these
		// initialisations, which C++ forbids.
		crypto_alg *alg = spawn->alg;
		crypto_alg *a = &inst->alg;
		err = -EINVAL;
		// The IV block built here is 16 bytes long, and a block size of 1 lets payloads have any
		// length.
		if (alg->cra_u.aead.ivsize != 16 || alg->cra_blocksize != 1)
			goto out_drop;
		err = -ENAMETOOLONG;
		if (!name_fits(a->cra_name, "rfc4309(%s)", alg->cra_name) ||
		    !name_fits(a->cra_driver_name, "rfc4309(%s)", alg->cra_driver_name))
			goto out_drop;
		a->cra_flags = CRYPTO_ALG_TYPE_AEAD | (alg->cra_flags & CRYPTO_ALG_ASYNC);
		a->cra_priority = alg->cra_priority;
		a->cra_blocksize = 1;
		a->cra_alignmask = alg->cra_alignmask;
		a->cra_type = &crypto_nivaead_type;
		// Callers supply an 8-byte IV; the other 8 bytes of the inner block are filled in here or
		// by the child.
		a->cra_u.aead = { crypto_rfc4309_setkey, crypto_rfc4309_setauthsize, crypto_rfc4309_encrypt,
				  crypto_rfc4309_decrypt, nullptr, nullptr, "seqiv", 8, 16 };
		a->cra_ctxsize = sizeof(rfc4309_ctx);
		a->cra_init = crypto_rfc4309_init_tfm;
		a->cra_exit = crypto_rfc4309_exit_tfm;
		return inst;
	}
// The labels undo in reverse order: a failed grab has no spawn to drop and enters at out_free.
out_drop:
	crypto_drop_spawn(spawn);
out_free:
	kfree(inst);
	return static_cast<crypto_instance *>(ERR_PTR(err));
}

crypto_template crypto_ccm_base_tmpl = { .alloc = crypto_ccm_base_alloc, .free = crypto_ccm_free, .name = "ccm_base" };
crypto_template crypto_ccm_tmpl = { .alloc = crypto_ccm_alloc, .free = crypto_ccm_free, .name = "ccm" };
crypto_template crypto_rfc4309_tmpl = {
	.alloc = crypto_rfc4309_alloc,
	.free = crypto_free_spawn_instance,
	.name = "rfc4309",
};

} // namespace

static int __init crypto_ccm_module_init()
{
	crypto_template *tmpls[] = { &crypto_ccm_base_tmpl, &crypto_ccm_tmpl, &crypto_rfc4309_tmpl };
	// If one registration fails, those before it are undone in reverse: a failure at i = 2
	// unregisters 1, then 0.
	for (int i = 0; i < 3; i++) {
		int err = crypto_register_template(tmpls[i]);
		if (err) {
			while (--i >= 0)
				crypto_unregister_template(tmpls[i]);
			return err;
		}
	}
	return 0;
}
device_initcall(crypto_ccm_module_init, 380);
