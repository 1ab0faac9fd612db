/*
 * The "seqiv" generator for block ciphers and AEAD algorithms: the IV is
 * the big-endian sequence number XORed with a random salt drawn at the
 * transform's first request.
 */
#include <qarno/crypto_aead.h>
#include <qarno/crypto_skcipher.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include "geniv.h"

namespace {

// Generates an IV for each request and encrypts with it, for block ciphers and AEADs in parallel
// sets of functions. A transform's first request goes through a _first function that has the salt
// seeded, then joins the normal path. That path builds the IV, copies it to giv and passes a
// subrequest, kept in the request's own context, to the underlying cipher. Misaligned IV buffers
// are replaced by a private one, which seqiv_finish copies back and frees, either right after the
// call or from the completion callback.
struct seqiv_ctx {
	alignas(4) u8 salt[0];
};

seqiv_ctx *ctx_of(crypto_tfm *tfm) { return static_cast<seqiv_ctx *>(crypto_tfm_ctx(tfm)); }

// Builds the sequence block in info and masks it there. As the salt stays the same for a
// transform, different blocks give different IVs.
void seqiv_geniv(seqiv_ctx *ctx, u8 *info, u64 seq, unsigned ivsize)
{
	geniv_seq_block(info, ivsize, seq);
	crypto_xor(info, ctx->salt, ivsize);
}

/* The IV buffer to encrypt with: the caller's, or a copy when it is misaligned for the cipher. */
u8 *seqiv_info(u8 *info, unsigned alignmask, unsigned ivsize, u32 flags)
{
	// The mask is the alignment minus one: with 15, an address ending in 8 leaves 8, so a private
	// buffer is needed.
	if (!(reinterpret_cast<unsigned long>(info) & alignmask))
		return info;
	// The buffer comes back unfilled, since seqiv_geniv writes the IV afterwards. Null means no
	// memory, which the callers turn into -ENOMEM.
	return static_cast<u8 *>(kmalloc(ivsize, (flags & CRYPTO_TFM_REQ_MAY_SLEEP) ? GFP_KERNEL : GFP_ATOMIC));
}

/*
 * A private IV goes back to the caller's buffer once the encryption is
 * done. A backlogged request is still to run: its IV is freed when it
 * completes.
 */
void seqiv_finish(u8 *info, u8 *callers, unsigned ivsize, int err, u32 flags)
{
	// The caller's own buffer needs neither copy nor free. -EBUSY without the backlog flag means
	// the request was refused: no completion will follow, so the buffer is freed at once.
	if (info == callers || err == -EINPROGRESS || (err == -EBUSY && (flags & CRYPTO_TFM_REQ_MAY_BACKLOG)))
		return;
	if (!err)
		memcpy(callers, info, ivsize);
	kfree(info);
}

// Installed only when the IV is private. With flags 0, -EBUSY counts as final here. -EINPROGRESS,
// the notice that a backlogged request has started, leaves the IV alone and is passed on; the
// callback then runs again with the real result.
void seqiv_complete(crypto_async_request *base, int err)
{
	auto *req = static_cast<skcipher_givcrypt_request *>(base->data);
	auto *subreq = static_cast<ablkcipher_request *>(ablkcipher_request_ctx(&req->creq));
	seqiv_finish(static_cast<u8 *>(subreq->info), static_cast<u8 *>(req->creq.info),
		     crypto_ablkcipher_ivsize(skcipher_givcrypt_reqtfm(req)), err, 0);
	req->creq.base.complete(&req->creq.base, err);
}

// The AEAD counterpart of seqiv_complete, with the same rules for the private IV.
void seqiv_aead_complete(crypto_async_request *base, int err)
{
	auto *req = static_cast<aead_givcrypt_request *>(base->data);
	auto *subreq = static_cast<aead_request *>(aead_request_ctx(&req->areq));
	seqiv_finish(subreq->iv, req->areq.iv, crypto_aead_ivsize(aead_givcrypt_reqtfm(req)), err, 0);
	req->areq.base.complete(&req->areq.base, err);
}

int seqiv_givencrypt(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *subreq = static_cast<ablkcipher_request *>(ablkcipher_request_ctx(&req->creq));
	unsigned ivsize = crypto_ablkcipher_ivsize(geniv);
	u8 *callers = static_cast<u8 *>(req->creq.info);
	u8 *info = seqiv_info(callers, crypto_tfm_alg_alignmask(geniv), ivsize, req->creq.base.flags);
	if (!info)
		return -ENOMEM;
	ablkcipher_request_set_tfm(subreq, skcipher_geniv_cipher(geniv));
	// With the caller's buffer there is nothing to do afterwards, so the caller's completion is
	// attached directly. Otherwise seqiv_complete runs first and finds the request through the
	// data pointer.
	if (info == callers)
		ablkcipher_request_set_callback(subreq, req->creq.base.flags, req->creq.base.complete,
						req->creq.base.data);
	else
		ablkcipher_request_set_callback(subreq, req->creq.base.flags, seqiv_complete, req);
	ablkcipher_request_set_crypt(subreq, req->creq.src, req->creq.dst, req->creq.nbytes, info);
	seqiv_geniv(ctx_of(geniv), info, req->seq, ivsize);
	// Copied before encryption starts: the cipher may update the IV buffer while chaining, and an
	// asynchronous one may finish before the call returns.
	memcpy(req->giv, info, ivsize);
	int err = crypto_ablkcipher_encrypt(subreq);
	seqiv_finish(info, callers, ivsize, err, req->creq.base.flags);
	return err;
}

int seqiv_aead_givencrypt(aead_givcrypt_request *req)
{
	crypto_aead *geniv = aead_givcrypt_reqtfm(req);
	auto *subreq = static_cast<aead_request *>(aead_request_ctx(&req->areq));
	unsigned ivsize = crypto_aead_ivsize(geniv);
	u8 *callers = req->areq.iv;
	u8 *info = seqiv_info(callers, crypto_aead_alignmask(geniv), ivsize, req->areq.base.flags);
	if (!info)
		return -ENOMEM;
	aead_request_set_tfm(subreq, aead_geniv_base(geniv));
	if (info == callers)
		aead_request_set_callback(subreq, req->areq.base.flags, req->areq.base.complete, req->areq.base.data);
	else
		aead_request_set_callback(subreq, req->areq.base.flags, seqiv_aead_complete, req);
	aead_request_set_crypt(subreq, req->areq.src, req->areq.dst, req->areq.cryptlen, info);
	// Beyond the cipher path, the associated data has to be handed on to the subrequest.
	aead_request_set_assoc(subreq, req->areq.assoc, req->areq.assoclen);
	seqiv_geniv(ctx_of(geniv), info, req->seq, ivsize);
	memcpy(req->giv, info, ivsize);
	int err = crypto_aead_encrypt(subreq);
	seqiv_finish(info, callers, ivsize, err, req->areq.base.flags);
	return err;
}

using givfn = int(skcipher_givcrypt_request *);
using aead_givfn = int(aead_givcrypt_request *);

int seqiv_givencrypt_first(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	// Gets the transform's own givencrypt pointer along with the seeding and the normal function,
	// so that seeding is a one-time step for the transform. On an error the request is not
	// encrypted.
	int err = geniv_seed_once<givfn>(&crypto_ablkcipher_crt(geniv)->givencrypt,
								    seqiv_givencrypt_first, seqiv_givencrypt,
								    ctx_of(geniv)->salt, crypto_ablkcipher_ivsize(geniv));
	return err ? err : seqiv_givencrypt(req);
}

int seqiv_aead_givencrypt_first(aead_givcrypt_request *req)
{
	crypto_aead *geniv = aead_givcrypt_reqtfm(req);
	int err = geniv_seed_once<aead_givfn>(&crypto_aead_crt(geniv)->givencrypt,
								     seqiv_aead_givencrypt_first, seqiv_aead_givencrypt,
								     ctx_of(geniv)->salt, crypto_aead_ivsize(geniv));
	return err ? err : seqiv_aead_givencrypt(req);
}

int seqiv_init(crypto_tfm *tfm)
{
	// Room for the subrequest that seqiv_givencrypt keeps in the request's context.
	tfm->crt_u.ablkcipher.reqsize = sizeof(ablkcipher_request);
	return skcipher_geniv_init(tfm);
}

int seqiv_aead_init(crypto_tfm *tfm)
{
	tfm->crt_u.aead.reqsize = sizeof(aead_request);
	return aead_geniv_init(tfm);
}

crypto_template seqiv_tmpl;

crypto_instance *seqiv_alloc(rtattr **tb)
{
	crypto_attr_type *algt = crypto_get_attr_type(tb);
	// The error is carried in the pointer itself, so a cast is enough to return it.
	if (IS_ERR(algt))
		return reinterpret_cast<crypto_instance *>(algt);
	// The instance holds this reference until seqiv_free, so the generator exists whenever a
	// transform needs its salt. The failure path below gives it back.
	int err = crypto_get_default_rng();
	if (err)
		return static_cast<crypto_instance *>(ERR_PTR(err));
	// XOR leaves the bits that differ from the AEAD type; none left under the mask means an AEAD
	// was asked for.
	bool aead = !((algt->type ^ CRYPTO_ALG_TYPE_AEAD) & CRYPTO_ALG_TYPE_MASK);
	crypto_instance *inst = aead ? aead_geniv_alloc(&seqiv_tmpl, tb, 0, 0) : skcipher_geniv_alloc(&seqiv_tmpl, tb, 0, 0);
	if (IS_ERR(inst)) {
		crypto_put_default_rng();
		return inst;
	}
	crypto_alg *a = &inst->alg;
	if (aead) {
		a->cra_u.aead.givencrypt = seqiv_aead_givencrypt_first;
		a->cra_init = seqiv_aead_init;
		a->cra_exit = aead_geniv_exit;
		a->cra_ctxsize = a->cra_u.aead.ivsize;
	} else {
		a->cra_u.ablkcipher.givencrypt = seqiv_givencrypt_first;
		a->cra_init = seqiv_init;
		a->cra_exit = skcipher_geniv_exit;
		a->cra_ctxsize = a->cra_u.ablkcipher.ivsize;
	}
	// Adds 3 to the mask bits: 0 becomes 3 and 15 stays 15. The salt is aligned to 4 bytes, and
	// seqiv_info checks the IV buffer against this mask.
	a->cra_alignmask |= alignof(u32) - 1;
	// The salt lies at the end of the context and takes ivsize bytes, so a 16-byte IV adds 16 to
	// the structure's size.
	a->cra_ctxsize += sizeof(seqiv_ctx);
	return inst;
}

void seqiv_free(crypto_instance *inst)
{
	// The type bits must lead to the same family that seqiv_alloc used to build the instance.
	if ((inst->alg.cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_AEAD)
		aead_geniv_free(inst);
	else
		skcipher_geniv_free(inst);
	crypto_put_default_rng();
}

} // namespace

static int __init seqiv_module_init()
{
	seqiv_tmpl.alloc = seqiv_alloc;
	seqiv_tmpl.free = seqiv_free;
	// sizeof counts the terminating zero, so 6 bytes are copied.
	memcpy(seqiv_tmpl.name, "seqiv", sizeof("seqiv"));
	return crypto_register_template(&seqiv_tmpl);
}
device_initcall(seqiv_module_init, 345);
