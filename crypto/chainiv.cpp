/*
 * The "chainiv" generator: each request's IV is the IV state the previous
 * one left (the first is random). The synchronous form runs requests one
 * at a time with bottom halves off; the asynchronous form lets one run
 * and queues the others, which the "crypto" workqueue runs one per item.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/crypto_skcipher.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/workqueue.h>
#include "geniv.h"

namespace {

// Lays a subrequest inside each request, copies the context's iv into it and into giv, encrypts,
// and copies the updated IV back on success. The givencrypt pointer starts at a seeding function
// that then makes way for the regular one. In the asynchronous form one bit of state is the right
// to use iv, err and the work item: its holder runs one request, then passes the bit on through
// async_chainiv_schedule_work. chainiv_alloc picks the form and keeps a reference on the default
// random generator until chainiv_free.
struct chainiv_ctx {
	alignas(CRYPTO_MINALIGN) u8 iv[0];
};

// A bit number for the bit operations on state, not a mask.
constexpr unsigned CHAINIV_STATE_INUSE = 0;

struct async_chainiv_ctx {
	unsigned long state;
	// Result for the bit's holder to return; written only while the bit is held.
	int err;
	crypto_queue queue;
	work_item postponed;
	// Has no size of its own: the bytes come from the ivsize that chainiv_alloc adds to
	// cra_ctxsize, so it must stay the last member.
	alignas(CRYPTO_MINALIGN) u8 iv[0];
};

using givfn = int(skcipher_givcrypt_request *);

// The subrequest lives in the request's own context, so nothing is allocated and it lasts as long
// as the request. It carries the caller's completion callback and data.
ablkcipher_request *chainiv_subreq(skcipher_givcrypt_request *req, crypto_ablkcipher *geniv, u32 flags)
{
	ablkcipher_request *subreq = static_cast<ablkcipher_request *>(ablkcipher_request_ctx(&req->creq));
	ablkcipher_request_set_tfm(subreq, skcipher_geniv_cipher(geniv));
	ablkcipher_request_set_callback(subreq, flags, req->creq.base.complete, req->creq.base.data);
	ablkcipher_request_set_crypt(subreq, req->creq.src, req->creq.dst, req->creq.nbytes, req->creq.info);
	return subreq;
}

/* Encrypts from iv and keeps the IV state the request leaves; iv is untouched on failure. */
int chainiv_run(skcipher_givcrypt_request *req, ablkcipher_request *subreq, u8 *iv, unsigned ivsize)
{
	// giv must be filled before encrypting, because the cipher updates subreq->info in place.
	memcpy(req->giv, iv, ivsize);
	memcpy(subreq->info, iv, ivsize);
	int err = crypto_ablkcipher_encrypt(subreq);
	if (!err)
		memcpy(iv, subreq->info, ivsize);
	return err;
}

int chainiv_givencrypt(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = static_cast<chainiv_ctx *>(crypto_ablkcipher_ctx(geniv));
	// The encryption runs with bottom halves off, where sleeping is not allowed, so the flag is
	// masked out.
	ablkcipher_request *subreq = chainiv_subreq(req, geniv, req->creq.base.flags & ~CRYPTO_TFM_REQ_MAY_SLEEP);
	// Covers reading iv, encrypting and writing iv back; another request in between would start
	// from the same IV.
	local_bh_disable();
	int err = chainiv_run(req, subreq, ctx->iv, crypto_ablkcipher_ivsize(geniv));
	local_bh_enable();
	return err;
}

int chainiv_givencrypt_first(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = static_cast<chainiv_ctx *>(crypto_ablkcipher_ctx(geniv));
	int err = geniv_seed_once<givfn>(&crypto_ablkcipher_crt(geniv)->givencrypt,
								    chainiv_givencrypt_first, chainiv_givencrypt,
								    ctx->iv, crypto_ablkcipher_ivsize(geniv));
	// A seeding error is returned with no encryption tried.
	return err ? err : chainiv_givencrypt(req);
}

int chainiv_init(crypto_tfm *tfm)
{
	// Room for the subrequest that chainiv_subreq places in the request; async_chainiv_init ends
	// here too, so both forms reserve it.
	tfm->crt_u.ablkcipher.reqsize = sizeof(ablkcipher_request);
	return skcipher_geniv_init(tfm);
}

/* Hands the in-use bit on: to the work item while requests wait, else back. */
int async_chainiv_schedule_work(async_chainiv_ctx *ctx)
{
	// Read while the bit is still held; once it is cleared, the next holder may overwrite err.
	int err = ctx->err;
	if (!ctx->queue.qlen) {
		clear_bit(CHAINIV_STATE_INUSE, &ctx->state);
		// A request may be queued between the first qlen test and clear_bit; its sender saw the
		// bit taken and left. Looking again catches it. If someone else has taken the bit by then,
		// scheduling is that holder's job.
		if (!ctx->queue.qlen || test_and_set_bit(CHAINIV_STATE_INUSE, &ctx->state))
			return err;
	}
	bool queued = queue_work(kcrypto_wq, &ctx->postponed);
	// Only the bit's holder queues the item, so it cannot be pending already.
	BUG_ON(!queued);
	return err;
}

int async_chainiv_postpone_request(skcipher_givcrypt_request *req, async_chainiv_ctx *ctx)
{
	local_bh_disable();
	// Queue first, then try the bit: if it is taken, the holder's second look at qlen comes after
	// its clear_bit and finds this request.
	int err = crypto_enqueue_request(&ctx->queue, &req->creq.base);
	local_bh_enable();
	if (test_and_set_bit(CHAINIV_STATE_INUSE, &ctx->state))
		return err;
	// async_chainiv_schedule_work returns ctx->err, so the enqueue result goes through it.
	ctx->err = err;
	return async_chainiv_schedule_work(ctx);
}

// Entered with the bit held, by a sender or by the work item, and gives it up through
// async_chainiv_schedule_work.
int async_chainiv_tail(skcipher_givcrypt_request *req, async_chainiv_ctx *ctx)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	ablkcipher_request *subreq = static_cast<ablkcipher_request *>(ablkcipher_request_ctx(&req->creq));
	ctx->err = chainiv_run(req, subreq, ctx->iv, crypto_ablkcipher_ivsize(geniv));
	return async_chainiv_schedule_work(ctx);
}

int async_chainiv_givencrypt(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = static_cast<async_chainiv_ctx *>(crypto_ablkcipher_ctx(geniv));
	// Filled before the paths part, since the work item runs a postponed request from this same
	// subrequest.
	chainiv_subreq(req, geniv, req->creq.base.flags);
	if (test_and_set_bit(CHAINIV_STATE_INUSE, &ctx->state))
		return async_chainiv_postpone_request(req, ctx);
	// The bit is free but older requests wait, so this one joins the queue rather than overtake
	// them. The bit must be cleared first: async_chainiv_postpone_request would otherwise find it
	// set and leave the work unscheduled.
	if (ctx->queue.qlen) {
		clear_bit(CHAINIV_STATE_INUSE, &ctx->state);
		return async_chainiv_postpone_request(req, ctx);
	}
	return async_chainiv_tail(req, ctx);
}

int async_chainiv_givencrypt_first(skcipher_givcrypt_request *req)
{
	crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	auto *ctx = static_cast<async_chainiv_ctx *>(crypto_ablkcipher_ctx(geniv));
	/* Seeded under the in-use bit; a caller that finds it taken goes on unseeded-by-itself. */
	if (!test_and_set_bit(CHAINIV_STATE_INUSE, &ctx->state)) {
		givfn **slot = &crypto_ablkcipher_crt(geniv)->givencrypt;
		int err = 0;
		// Several first callers can get this far; those after the first find the slot changed and
		// leave iv alone.
		if (*slot == async_chainiv_givencrypt_first) {
			*slot = async_chainiv_givencrypt;
			err = crypto_rng_get_bytes(crypto_default_rng, ctx->iv, crypto_ablkcipher_ivsize(geniv));
		}
		// async_chainiv_givencrypt takes the bit itself, so it must be free again before that
		// call.
		clear_bit(CHAINIV_STATE_INUSE, &ctx->state);
		if (err)
			return err;
	}
	return async_chainiv_givencrypt(req);
}

// Runs with the bit inherited from whoever queued the item, and handles one request.
void async_chainiv_do_postponed(work_item *work)
{
	async_chainiv_ctx *ctx = container_of(work, async_chainiv_ctx, postponed);
	local_bh_disable();
	auto *req = static_cast<skcipher_givcrypt_request *>(
		__crypto_dequeue_request(&ctx->queue, __builtin_offsetof(skcipher_givcrypt_request, creq.base)));
	local_bh_enable();
	if (!req) {
		// With nothing dequeued, the bit still has to be handed back.
		async_chainiv_schedule_work(ctx);
		return;
	}
	ablkcipher_request *subreq = static_cast<ablkcipher_request *>(ablkcipher_request_ctx(&req->creq));
	// A work item runs in process context, so the cipher may sleep here even if the sender could
	// not.
	subreq->base.flags |= CRYPTO_TFM_REQ_MAY_SLEEP;
	int err = async_chainiv_tail(req, ctx);
	local_bh_disable();
	req->creq.base.complete(&req->creq.base, err);
	local_bh_enable();
}

int async_chainiv_init(crypto_tfm *tfm)
{
	auto *ctx = static_cast<async_chainiv_ctx *>(crypto_tfm_ctx(tfm));
	crypto_init_queue(&ctx->queue, 100);
	INIT_WORK(&ctx->postponed, async_chainiv_do_postponed);
	return chainiv_init(tfm);
}

void async_chainiv_exit(crypto_tfm *tfm)
{
	auto *ctx = static_cast<async_chainiv_ctx *>(crypto_tfm_ctx(tfm));
	// A set bit or a waiting request means the context is still in use and must not go away.
	BUG_ON(test_bit(CHAINIV_STATE_INUSE, &ctx->state) || ctx->queue.qlen);
	skcipher_geniv_exit(tfm);
}

crypto_template chainiv_tmpl;

crypto_instance *chainiv_alloc(rtattr **tb)
{
	crypto_attr_type *algt = crypto_get_attr_type(tb);
	if (IS_ERR(algt))
		return reinterpret_cast<crypto_instance *>(algt);
	// Taken before the instance exists, because both forms seed from this generator; the failure
	// path below drops it again.
	int err = crypto_get_default_rng();
	if (err)
		return static_cast<crypto_instance *>(ERR_PTR(err));
	crypto_instance *inst = skcipher_geniv_alloc(&chainiv_tmpl, tb, 0, 0);
	if (IS_ERR(inst)) {
		crypto_put_default_rng();
		return inst;
	}
	crypto_alg *a = &inst->alg;
	a->cra_u.ablkcipher.givencrypt = chainiv_givencrypt_first;
	a->cra_init = chainiv_init;
	a->cra_exit = skcipher_geniv_exit;
	a->cra_ctxsize = sizeof(chainiv_ctx);
	/* Asynchronous unless the requester demands a synchronous algorithm. */
	if (!((algt->type ^ CRYPTO_ALG_ASYNC) & algt->mask & CRYPTO_ALG_ASYNC)) {
		// With ASYNC set in mask and clear in type, the test above is nonzero and the synchronous
		// setup stays; with mask 0 it is zero and these lines replace it.
		a->cra_flags |= CRYPTO_ALG_ASYNC;
		a->cra_u.ablkcipher.givencrypt = async_chainiv_givencrypt_first;
		a->cra_init = async_chainiv_init;
		a->cra_exit = async_chainiv_exit;
		a->cra_ctxsize = sizeof(async_chainiv_ctx);
	}
	// Storage for the trailing iv: a 16-byte IV adds 16 bytes to either context.
	a->cra_ctxsize += a->cra_u.ablkcipher.ivsize;
	return inst;
}

void chainiv_free(crypto_instance *inst)
{
	skcipher_geniv_free(inst);
	crypto_put_default_rng();
}

} // namespace

static int __init chainiv_module_init()
{
	// The fields are set before registering, since the template can be looked up from then on.
	chainiv_tmpl.alloc = chainiv_alloc;
	chainiv_tmpl.free = chainiv_free;
	memcpy(chainiv_tmpl.name, "chainiv", sizeof("chainiv"));
	return crypto_register_template(&chainiv_tmpl);
}
device_initcall(chainiv_module_init, 335);
