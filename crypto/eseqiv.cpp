/*
 * The "eseqiv" generator, for ciphers whose IV is one block: one extra
 * block holding the sequence number is encrypted in front of the data,
 * from a random salt as the first IV, and its ciphertext is the IV.
 */
#include <qarno/crypto_skcipher.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/mm_types.h>
#include "geniv.h"

namespace {

// Produces an IV for each request by encrypting a sequence-number block ahead of the caller's data
// in the same inner request. The first givencrypt seeds the salt through geniv_seed_once, and
// later ones enter eseqiv_givencrypt directly. The block sits either right before the caller's
// data or in the request's private tail; in the second case the resulting IV is copied to
// req->giv, by eseqiv_givencrypt on synchronous success or by eseqiv_complete after an
// asynchronous one. The instance holds a reference to the default generator from eseqiv_alloc
// until eseqiv_free.
struct eseqiv_request_ctx {
	scatterlist src[2];
	scatterlist dst[2];
	alignas(CRYPTO_MINALIGN) u8 tail[0];
};

struct eseqiv_ctx {
	// Offset of the inner request from the request context's tail, past the private IV block; set
	// in eseqiv_init.
	unsigned reqoff;
	alignas(CRYPTO_MINALIGN) u8 salt[0];
};

u8 *sg_address(scatterlist *sg) { return static_cast<u8 *>(page_address(sg_page(sg))) + sg->offset; }

/* The IV block, then list; when list starts right after the block, one entry covers both. */
void eseqiv_chain(scatterlist head[2], scatterlist *list, u8 *block, unsigned ivsize)
{
	// With a 16-byte IV block at 0x1000 and 64 bytes of data at 0x1010, a single 80-byte entry
	// results, followed by the list's second entry.
	if (sg_address(list) == block + ivsize)
		scatterwalk_chain_buf(head, block, ivsize + list->length, sg_next(list));
	else
		scatterwalk_chain_buf(head, block, ivsize, list);
}

void eseqiv_complete(crypto_async_request *base, int err)
{
	auto *req = static_cast<skcipher_givcrypt_request *>(base->data);
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *reqctx = static_cast<eseqiv_request_ctx *>(ablkcipher_request_ctx(&req->creq));
	if (!err) {
		unsigned mask = crypto_tfm_alg_alignmask(geniv);
		// Must round exactly as eseqiv_givencrypt does, since the block's address is recomputed
		// here, not stored.
		u8 *block = reinterpret_cast<u8 *>((reinterpret_cast<unsigned long>(reqctx->tail) + mask) & ~mask);
		memcpy(req->giv, block, crypto_ablkcipher_ivsize(geniv));
	}
	req->creq.base.complete(&req->creq.base, err);
}

int eseqiv_givencrypt(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = static_cast<eseqiv_ctx *>(crypto_ablkcipher_ctx(geniv));
	auto *reqctx = static_cast<eseqiv_request_ctx *>(ablkcipher_request_ctx(&req->creq));
	auto *subreq = reinterpret_cast<ablkcipher_request *>(reqctx->tail + ctx->reqoff);
	unsigned ivsize = crypto_ablkcipher_ivsize(geniv);
	scatterlist *osrc = req->creq.src, *odst = req->creq.dst;
	u8 *block = req->giv;
	// When the block is already in req->giv there is nothing to copy back, so the inner request
	// reports straight to the caller.
	crypto_completion_t complete = req->creq.base.complete;
	void *data = req->creq.base.data;
	/* The caller reserved the block in front of the data, or the private area stands in. */
	if (sg_address(osrc) != block + ivsize && sg_address(odst) != block + ivsize) {
		unsigned mask = crypto_tfm_alg_alignmask(geniv);
		block = reinterpret_cast<u8 *>((reinterpret_cast<unsigned long>(reqctx->tail) + mask) & ~mask);
		complete = eseqiv_complete;
		data = req;
	}
	ablkcipher_request_set_tfm(subreq, skcipher_geniv_cipher(geniv));
	ablkcipher_request_set_callback(subreq, req->creq.base.flags, complete, data);
	geniv_seq_block(block, ivsize, req->seq);
	eseqiv_chain(reqctx->src, osrc, block, ivsize);
	scatterlist *dst = reqctx->src;
	if (osrc != odst) {
		eseqiv_chain(reqctx->dst, odst, block, ivsize);
		dst = reqctx->dst;
	}
	ablkcipher_request_set_crypt(subreq, reqctx->src, dst, req->creq.nbytes + ivsize, req->creq.info);
	// The salt must be in place before the encrypt call, which uses this buffer as the IV for the
	// sequence block.
	memcpy(req->creq.info, ctx->salt, ivsize);
	int err = crypto_ablkcipher_encrypt(subreq);
	// An asynchronous start returns a nonzero code and skips this copy; eseqiv_complete then makes
	// it.
	if (!err && block != req->giv)
		memcpy(req->giv, block, ivsize);
	return err;
}

using givfn = int(skcipher_givcrypt_request *);

// A racing caller that still held this pointer finds the slot already swapped, gets 0 from
// geniv_seed_once and goes on to encrypt.
int eseqiv_givencrypt_first(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = static_cast<eseqiv_ctx *>(crypto_ablkcipher_ctx(geniv));
	int err = geniv_seed_once<givfn>(&crypto_ablkcipher_crt(geniv)->givencrypt,
								    eseqiv_givencrypt_first, eseqiv_givencrypt,
								    ctx->salt, crypto_ablkcipher_ivsize(geniv));
	return err ? err : eseqiv_givencrypt(req);
}

int eseqiv_init(crypto_tfm *tfm)
{
	auto *ctx = static_cast<eseqiv_ctx *>(crypto_tfm_ctx(tfm));
	unsigned alignmask = crypto_tfm_alg_alignmask(tfm);
	/* The private IV block, aligned for the cipher, then the inner request. */
	unsigned reqsize = (alignmask & ~(CRYPTO_MINALIGN - 1)) + crypto_ablkcipher_ivsize(tfm);
	// The tail is aligned to CRYPTO_MINALIGN, so only the excess alignment needs slack. With a
	// mask of 15, CRYPTO_MINALIGN 8 and a 16-byte IV, that is 8 + 16 = 24 bytes.
	reqsize = (reqsize + CRYPTO_MINALIGN - 1) & ~(CRYPTO_MINALIGN - 1);
	ctx->reqoff = reqsize;
	tfm->crt_u.ablkcipher.reqsize = sizeof(eseqiv_request_ctx) + reqsize + sizeof(ablkcipher_request);
	return skcipher_geniv_init(tfm);
}

crypto_template eseqiv_tmpl;

crypto_instance *eseqiv_alloc(rtattr **tb)
{
	int err = crypto_get_default_rng();
	if (err)
		return static_cast<crypto_instance *>(ERR_PTR(err));
	crypto_instance *inst = skcipher_geniv_alloc(&eseqiv_tmpl, tb, 0, 0);
	if (IS_ERR(inst)) {
		crypto_put_default_rng();
		return inst;
	}
	crypto_alg *a = &inst->alg;
	// The sequence number must fill exactly one cipher block, for its ciphertext to serve as the
	// whole IV.
	if (a->cra_u.ablkcipher.ivsize != a->cra_blocksize) {
		skcipher_geniv_free(inst);
		crypto_put_default_rng();
		return static_cast<crypto_instance *>(ERR_PTR(-EINVAL));
	}
	a->cra_u.ablkcipher.givencrypt = eseqiv_givencrypt_first;
	a->cra_init = eseqiv_init;
	a->cra_exit = skcipher_geniv_exit;
	// The salt is a zero-length array, so its ivsize bytes are added here.
	a->cra_ctxsize = sizeof(eseqiv_ctx) + a->cra_u.ablkcipher.ivsize;
	return inst;
}

void eseqiv_free(crypto_instance *inst)
{
	skcipher_geniv_free(inst);
	crypto_put_default_rng();
}

} // namespace

static int __init eseqiv_module_init()
{
	eseqiv_tmpl.alloc = eseqiv_alloc;
	eseqiv_tmpl.free = eseqiv_free;
	memcpy(eseqiv_tmpl.name, "eseqiv", sizeof("eseqiv"));
	return crypto_register_template(&eseqiv_tmpl);
}
device_initcall(eseqiv_module_init, 340);
