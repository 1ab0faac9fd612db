/*
 * Asynchronous hashes: the type record, results bounced through an aligned
 * private area when the caller's buffer is misaligned, the default finup,
 * the hash walk over scatter lists, and the two adapters that serve every
 * synchronous hash through this interface and through the legacy one.
 */
#include <qarno/crypto_ahash.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm_types.h>
#include <qarno/printk.h>
#include <qarno/sched/core.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Runs hashes over scatter lists for callers of the request interface, whether the algorithm is
// asynchronous or synchronous. crypto_ahash_init_tfm fills the transform's operations from the
// algorithm's record, or with adapters that walk the list and feed a synchronous descriptor chunk
// by chunk. Final, finup and digest pass through crypto_ahash_op, which swaps a misaligned result
// for a private buffer; the request's own result, callback and data then wait in that area and
// must be put back exactly once. The legacy interface uses the same walk but keeps its descriptor
// in the transform.
static bool misaligned(const void *p, unsigned long mask) { return reinterpret_cast<unsigned long>(p) & mask; }
static bool is_ahash(const crypto_alg *alg) { return alg->cra_type == &crypto_ahash_type; }

unsigned crypto_ahash_digestsize(crypto_ahash *tfm)
{
	// A transform of this type can stand on either kind of algorithm, so the size has to be read
	// from the matching record.
	crypto_alg *alg = tfm->base.__crt_alg;
	return is_ahash(alg) ? __crypto_ahash_alg(alg)->digestsize : __crypto_shash_alg(alg)->digestsize;
}

/* The walk. */

static int hash_walk_next(crypto_hash_walk *walk)
{
	// A chunk lies within one page, since data is that page's address plus the offset.
	unsigned offset = walk->offset, nbytes = 4096 - offset;
	if (nbytes > walk->entrylen)
		nbytes = walk->entrylen;
	walk->data = static_cast<u8 *>(page_address(walk->pg)) + offset;
	/* A misaligned start goes up to the next boundary, so the chunk after it is aligned. */
	if (offset & walk->alignmask) {
		// For offset 5 and alignmask 3 this is 4 - 1 = 3 bytes, so the chunk ends at 8.
		unsigned unaligned = walk->alignmask + 1 - (offset & walk->alignmask);
		if (nbytes > unaligned)
			nbytes = unaligned;
	}
	// entrylen counts what the entry has yet to hand out, so it drops when a chunk is given, not
	// when it has been hashed.
	walk->entrylen -= nbytes;
	return nbytes;
}

static int hash_walk_new_entry(crypto_hash_walk *walk)
{
	scatterlist *sg = walk->sg;
	walk->offset = sg->offset & 4095;
	// An entry may start beyond its first page: offset 5000 means the next page, at 904.
	walk->pg = sg_page(sg) + (sg->offset >> 12);
	// The last entry may be longer than the data, so it is cut to total, which from here on counts
	// only the bytes in later entries.
	walk->entrylen = sg->length < walk->total ? sg->length : walk->total;
	walk->total -= walk->entrylen;
	return hash_walk_next(walk);
}

// Takes the outcome of hashing the last chunk and returns the length of the next one, 0 at the
// end, or the error it was given. Callers can therefore loop on the return value alone.
int crypto_hash_walk_done(crypto_hash_walk *walk, int err)
{
	// After a short chunk that only reached alignment, the walk goes on in the same page. From
	// offset 5 with alignmask 3 it continues at 8; from 4094 it rounds to 4096 and leaves for the
	// next page below.
	if (walk->entrylen && (walk->offset & walk->alignmask) && !err) {
		walk->offset = (walk->offset + walk->alignmask) & ~walk->alignmask;
		/* Rounded up to the page's end, the chunk went to its end: the next page follows. */
		if (walk->offset < 4096) {
			unsigned nbytes = 4096 - walk->offset;
			if (nbytes > walk->entrylen)
				nbytes = walk->entrylen;
			walk->entrylen -= nbytes;
			walk->data = static_cast<u8 *>(page_address(walk->pg)) + walk->offset;
			return nbytes;
		}
	}
	if (walk->flags & CRYPTO_TFM_REQ_MAY_SLEEP)
		_cond_resched();
	// Errors skip the branch above and end the walk here, after the chance to reschedule.
	if (err)
		return err;
	// Bytes left at this point mean that the chunk ran to the end of its page. The rest starts at
	// offset 0 of the following page, as the pages of an entry are contiguous.
	if (walk->entrylen) {
		walk->offset = 0;
		walk->pg++;
		return hash_walk_next(walk);
	}
	if (!walk->total)
		return 0;
	// The list must cover the length given at the start, because the next entry is used as it
	// comes.
	walk->sg = sg_next(walk->sg);
	return hash_walk_new_entry(walk);
}

static int hash_walk_start(crypto_hash_walk *walk, scatterlist *sg, unsigned nbytes, unsigned alignmask, u32 flags)
{
	walk->total = nbytes;
	// Without data only total is set. The callers see 0 and must not touch the other fields.
	if (!nbytes)
		return 0;
	walk->alignmask = alignmask;
	walk->sg = sg;
	walk->flags = flags;
	return hash_walk_new_entry(walk);
}

int crypto_hash_walk_first(ahash_request *req, crypto_hash_walk *walk)
{
	return hash_walk_start(walk, req->src, req->nbytes, crypto_ahash_alignmask(crypto_ahash_reqtfm(req)),
			       req->base.flags);
}

int crypto_hash_walk_first_compat(hash_desc *hdesc, crypto_hash_walk *walk, scatterlist *sg, unsigned nbytes)
{
	return hash_walk_start(walk, sg, nbytes, crypto_tfm_alg_alignmask(hdesc->tfm), hdesc->flags);
}

/* Synchronous descriptors over lists. */

static int shash_walk_update(shash_desc *desc, crypto_hash_walk *walk, int nbytes)
{
	// nbytes changes its meaning on the way: a chunk length going into the update, then the
	// update's result, which crypto_hash_walk_done turns into the next length. An empty walk skips
	// the loop and returns 0.
	for (; nbytes > 0; nbytes = crypto_hash_walk_done(walk, nbytes))
		nbytes = crypto_shash_update(desc, walk->data, nbytes);
	return nbytes;
}

int shash_ahash_update(ahash_request *req, shash_desc *desc)
{
	crypto_hash_walk walk;
	return shash_walk_update(desc, &walk, crypto_hash_walk_first(req, &walk));
}

int shash_ahash_finup(ahash_request *req, shash_desc *desc)
{
	crypto_hash_walk walk;
	int nbytes = crypto_hash_walk_first(req, &walk);
	// With no data there is no last chunk to give to finup, so final alone produces the digest.
	if (!nbytes)
		return crypto_shash_final(desc, req->result);
	do {
		// The last chunk goes in together with the final step. The walk then has nothing left, so
		// crypto_hash_walk_done returns 0 or the error and the loop stops.
		nbytes = crypto_hash_walk_last(&walk) ? crypto_shash_finup(desc, walk.data, nbytes, req->result)
						      : crypto_shash_update(desc, walk.data, nbytes);
		nbytes = crypto_hash_walk_done(&walk, nbytes);
	} while (nbytes > 0);
	return nbytes;
}

/* Data within one entry and the rest of its page: hashed in one call. */
static u8 *one_piece(scatterlist *sg, unsigned nbytes)
{
	unsigned offset = sg->offset & 4095;
	// The bounds are strict: at offset 4000, 95 bytes pass, while 96 reach the page's end and take
	// the walk, which gives the same digest.
	if (nbytes >= sg->length || nbytes >= 4096 - offset)
		return nullptr;
	return static_cast<u8 *>(page_address(sg_page(sg) + (sg->offset >> 12))) + offset;
}

int shash_ahash_digest(ahash_request *req, shash_desc *desc)
{
	u8 *data = req->nbytes ? one_piece(req->src, req->nbytes) : nullptr;
	if (data) {
		int err = crypto_shash_digest(desc, data, req->nbytes, req->result);
		if (req->base.flags & CRYPTO_TFM_REQ_MAY_SLEEP)
			_cond_resched();
		return err;
	}
	// Empty data and data in several pieces come here; shash_ahash_finup handles both.
	int err = crypto_shash_init(desc);
	return err ? err : shash_ahash_finup(req, desc);
}

/* The asynchronous adapter: the request's context is a synchronous descriptor. */

static crypto_shash *adapter_shash(ahash_request *req)
{
	return *static_cast<crypto_shash **>(crypto_ahash_ctx(crypto_ahash_reqtfm(req)));
}

static shash_desc *adapter_desc(ahash_request *req)
{
	auto *desc = static_cast<shash_desc *>(ahash_request_ctx(req));
	// The request's context has no valid descriptor until this has run, so it belongs in every
	// operation that can come first on a request: init, finup, digest and import.
	desc->tfm = adapter_shash(req);
	desc->flags = req->base.flags;
	return desc;
}

static int shash_async_init(ahash_request *req) { return crypto_shash_init(adapter_desc(req)); }
static int shash_async_update(ahash_request *req)
{
	// Update, final and export use the descriptor as init or import left it, including the flags
	// of that time.
	return shash_ahash_update(req, static_cast<shash_desc *>(ahash_request_ctx(req)));
}
static int shash_async_final(ahash_request *req)
{
	return crypto_shash_final(static_cast<shash_desc *>(ahash_request_ctx(req)), req->result);
}
static int shash_async_finup(ahash_request *req) { return shash_ahash_finup(req, adapter_desc(req)); }
static int shash_async_digest(ahash_request *req) { return shash_ahash_digest(req, adapter_desc(req)); }
static int shash_async_export(ahash_request *req, void *out)
{
	return crypto_shash_export(static_cast<shash_desc *>(ahash_request_ctx(req)), out);
}
// Import may come without an init before it, so the descriptor is set up here too.
static int shash_async_import(ahash_request *req, const void *in) { return crypto_shash_import(adapter_desc(req), in); }
static int shash_async_setkey(crypto_ahash *tfm, const u8 *key, unsigned keylen)
{
	return crypto_shash_setkey(*static_cast<crypto_shash **>(crypto_ahash_ctx(tfm)), key, keylen);
}

static void crypto_exit_shash_ops_async(crypto_tfm *tfm)
{
	crypto_free_shash(*static_cast<crypto_shash **>(crypto_tfm_ctx(tfm)));
}

/* A synchronous transform of the same algorithm, with its own reference. */
static crypto_shash *adapter_make_shash(crypto_alg *alg)
{
	// The synchronous transform needs a reference of its own, because freeing it drops one. The
	// get fails for an algorithm that is going away.
	if (!crypto_mod_get(alg))
		return static_cast<crypto_shash *>(ERR_PTR(-EAGAIN));
	auto *shash = static_cast<crypto_shash *>(crypto_create_tfm(alg, &crypto_shash_type));
	// No transform exists to own the reference, so it is returned here.
	if (IS_ERR(shash))
		crypto_mod_put(alg);
	return shash;
}

static int crypto_init_shash_ops_async(crypto_tfm *tfm)
{
	crypto_shash *shash = adapter_make_shash(tfm->__crt_alg);
	if (IS_ERR(shash))
		return PTR_ERR(shash);
	*static_cast<crypto_shash **>(crypto_tfm_ctx(tfm)) = shash;
	// Set only after the context holds the transform, since the exit handler frees what it finds
	// there.
	tfm->exit = crypto_exit_shash_ops_async;
	crypto_ahash *crt = __crypto_ahash_cast(tfm);
	crt->init = shash_async_init;
	crt->update = shash_async_update;
	crt->final = shash_async_final;
	crt->finup = shash_async_finup;
	crt->digest = shash_async_digest;
	crt->setkey = shash_async_setkey;
	crt->export_ = shash_async_export;
	crt->import = shash_async_import;
	// Each request must have room for the descriptor and the algorithm's state behind it.
	crt->reqsize = sizeof(shash_desc) + crypto_shash_descsize(shash);
	return 0;
}

/* Misaligned results: the operation writes into an aligned private area. */

struct ahash_request_priv {
	crypto_completion_t complete;
	void *data;
	// Where the caller wants the digest; req->result points into ubuf meanwhile.
	u8 *result;
	void *outer; /* the area of an operation this one runs inside (the default finup in a bounce) */
	alignas(CRYPTO_MINALIGN) u8 ubuf[];
};

static int ahash_save_req(ahash_request *req, crypto_completion_t cplt)
{
	crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	unsigned long mask = crypto_ahash_alignmask(tfm);
	// Rounding ubuf up to the alignment skips at most mask bytes, hence the extra room. The
	// allocation may sleep only if the request allows it.
	auto *priv = static_cast<ahash_request_priv *>(
		kmalloc(sizeof(ahash_request_priv) + crypto_ahash_digestsize(tfm) + mask,
			(req->base.flags & CRYPTO_TFM_REQ_MAY_SLEEP) ? GFP_KERNEL : GFP_ATOMIC));
	if (!priv)
		return -ENOMEM;
	priv->result = req->result;
	priv->complete = req->base.complete;
	priv->data = req->base.data;
	// A default finup inside a bounce saves the request a second time. Keeping the earlier area
	// lets the two be undone in reverse order, the inner digest going to the outer buffer first.
	priv->outer = req->priv;
	req->result = reinterpret_cast<u8 *>((reinterpret_cast<unsigned long>(priv->ubuf) + mask) & ~mask);
	req->base.complete = cplt;
	// The completion handlers find the request through this pointer, so data must hold the request
	// itself until it is restored.
	req->base.data = req;
	req->priv = priv;
	return 0;
}

/* The caller's result, callback and data come back before the area goes: nothing points into it after. */
static void ahash_restore_req(ahash_request *req, int err)
{
	auto *priv = static_cast<ahash_request_priv *>(req->priv);
	// Only success leaves a digest to copy; after an error the caller's buffer is untouched.
	if (!err)
		memcpy(priv->result, req->result, crypto_ahash_digestsize(crypto_ahash_reqtfm(req)));
	req->result = priv->result;
	req->base.complete = priv->complete;
	req->base.data = priv->data;
	req->priv = priv->outer;
	kzfree(priv);
}

static void ahash_op_unaligned_done(crypto_async_request *areq, int err)
{
	auto *req = static_cast<ahash_request *>(areq->data);
	// This code says that a queued request has started, not that it has ended, so the private area
	// is still in use.
	if (err == -EINPROGRESS)
		return;
	// Restoring first puts the caller's callback back into complete. In the other order the next
	// line would call this handler again.
	ahash_restore_req(req, err);
	req->base.complete(&req->base, err);
}

/*
 * Whether the operation goes on without the caller: -EINPROGRESS, or
 * -EBUSY for a request that may wait in the backlog (queued all the same).
 * A refused request (-EBUSY without the backlog) is finished here.
 */
static bool pending(const ahash_request *req, int err)
{
	return err == -EINPROGRESS || (err == -EBUSY && (req->base.flags & CRYPTO_TFM_REQ_MAY_BACKLOG));
}

// Runs op directly if the result is aligned. Otherwise the request is redirected first, and undone
// either here, when op ends at once, or in ahash_op_unaligned_done.
static int crypto_ahash_op(ahash_request *req, int (*op)(ahash_request *))
{
	if (!misaligned(req->result, crypto_ahash_alignmask(crypto_ahash_reqtfm(req))))
		return op(req);
	int err = ahash_save_req(req, ahash_op_unaligned_done);
	if (err)
		return err;
	err = op(req);
	// A pending operation is restored by its completion; doing it here too would free the area
	// twice.
	if (!pending(req, err))
		ahash_restore_req(req, err);
	return err;
}

int crypto_ahash_final(ahash_request *req) { return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->final); }
int crypto_ahash_finup(ahash_request *req) { return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->finup); }
int crypto_ahash_digest(ahash_request *req) { return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->digest); }

static void ahash_def_finup_done2(crypto_async_request *areq, int err)
{
	auto *req = static_cast<ahash_request *>(areq->data);
	if (err == -EINPROGRESS)
		return;
	ahash_restore_req(req, err);
	req->base.complete(&req->base, err);
}

// Second half of the default finup, entered directly when update finished at once or from
// ahash_def_finup_done1 when it did not. A failed update skips final and only restores the
// request.
static int ahash_def_finup_finish1(ahash_request *req, int err)
{
	if (!err) {
		req->base.complete = ahash_def_finup_done2;
		// This may run inside a completion callback, where sleeping is not allowed.
		req->base.flags &= ~CRYPTO_TFM_REQ_MAY_SLEEP;
		// Called directly, not through crypto_ahash_final, as the result already points to an
		// aligned area.
		err = crypto_ahash_reqtfm(req)->final(req);
	}
	if (!pending(req, err))
		ahash_restore_req(req, err);
	return err;
}

static void ahash_def_finup_done1(crypto_async_request *areq, int err)
{
	auto *req = static_cast<ahash_request *>(areq->data);
	if (err == -EINPROGRESS)
		return;
	err = ahash_def_finup_finish1(req, err);
	// Not pending means that the request has been restored, so complete is the callback from
	// before the finup.
	if (!pending(req, err))
		req->base.complete(&req->base, err);
}

// Builds finup from update and final. The request is saved even when its result is aligned,
// because the steps need their own callback between them.
static int ahash_def_finup(ahash_request *req)
{
	int err = ahash_save_req(req, ahash_def_finup_done1);
	if (err)
		return err;
	err = crypto_ahash_reqtfm(req)->update(req);
	return pending(req, err) ? err : ahash_def_finup_finish1(req, err);
}

static int ahash_setkey_aligned(void *tfm, const u8 *key, unsigned keylen)
{
	auto *t = static_cast<crypto_ahash *>(tfm);
	return t->setkey(t, key, keylen);
}

static int ahash_nosetkey(crypto_ahash *, const u8 *, unsigned) { return -ENOSYS; }
static int ahash_no_export(ahash_request *, void *) { return -ENOSYS; }
static int ahash_no_import(ahash_request *, const void *) { return -ENOSYS; }

int crypto_ahash_setkey(crypto_ahash *tfm, const u8 *key, unsigned keylen)
{
	unsigned long mask = crypto_ahash_alignmask(tfm);
	if (misaligned(key, mask))
		return crypto_setkey_aligned(tfm, mask, key, keylen, true, ahash_setkey_aligned);
	return tfm->setkey(tfm, key, keylen);
}

/* The type record. */

static unsigned crypto_ahash_extsize(crypto_alg *alg)
{
	// An adapter's context is only a pointer to the synchronous transform.
	return is_ahash(alg) ? alg->cra_ctxsize : sizeof(crypto_shash *);
}

static int crypto_ahash_init_tfm(crypto_tfm *tfm)
{
	crypto_ahash *hash = __crypto_ahash_cast(tfm);
	// Defaults for what an algorithm may leave out. They are set before the branch, and the
	// adapter replaces all three.
	hash->setkey = ahash_nosetkey;
	hash->export_ = ahash_no_export;
	hash->import = ahash_no_import;
	if (!is_ahash(tfm->__crt_alg))
		return crypto_init_shash_ops_async(tfm);
	ahash_alg *alg = __crypto_ahash_alg(tfm->__crt_alg);
	hash->init = alg->init;
	hash->update = alg->update;
	hash->final = alg->final;
	// Of the main operations only finup has a substitute; init, update, final and digest are taken
	// as the algorithm gives them.
	hash->finup = alg->finup ? alg->finup : ahash_def_finup;
	hash->digest = alg->digest;
	if (alg->setkey)
		hash->setkey = alg->setkey;
	if (alg->export_)
		hash->export_ = alg->export_;
	if (alg->import)
		hash->import = alg->import;
	return 0;
}

static void crypto_ahash_show(seq_file *m, crypto_alg *alg)
{
	seq_printf(m, "type         : ahash\n");
	seq_printf(m, "async        : %s\n", (alg->cra_flags & CRYPTO_ALG_ASYNC) ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "digestsize   : %u\n", __crypto_ahash_alg(alg)->digestsize);
}

static int crypto_ahash_report(crypto_report *out, crypto_alg *alg)
{
	crypto_report_hash r = {};
	strlcpy(r.type, "ahash", sizeof(r.type));
	r.blocksize = alg->cra_blocksize;
	r.digestsize = __crypto_ahash_alg(alg)->digestsize;
	return crypto_report_put(out, CRYPTOCFGA_REPORT_HASH, &r, sizeof(r));
}

// The lookup can also yield synchronous algorithms, which is why the size and init hooks test
// is_ahash. tfmsize is the part of crypto_ahash that lies before the embedded base.
constinit const crypto_type crypto_ahash_type = {
	.ctxsize = nullptr,
	.extsize = crypto_ahash_extsize,
	.init = nullptr,
	.init_tfm = crypto_ahash_init_tfm,
	.show = crypto_ahash_show,
	.report = crypto_ahash_report,
	.lookup = nullptr,
	.type = CRYPTO_ALG_TYPE_AHASH,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_AHASH_MASK,
	.tfmsize = __builtin_offsetof(crypto_ahash, base),
};

crypto_ahash *crypto_alloc_ahash(const char *name, u32 type, u32 mask)
{
	return static_cast<crypto_ahash *>(crypto_alloc_tfm(name, &crypto_ahash_type, type, mask));
}

int crypto_register_ahash(ahash_alg *alg)
{
	// Digest and exported state may each have at most 512 bytes.
	if (alg->digestsize > 512 || alg->statesize > 512)
		return -EINVAL;
	alg->base.cra_type = &crypto_ahash_type;
	alg->base.cra_flags = (alg->base.cra_flags & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_AHASH;
	return crypto_register_alg(&alg->base);
}

int crypto_unregister_ahash(ahash_alg *alg) { return crypto_unregister_alg(&alg->base); }

ahash_instance *ahash_alloc_instance(const char *name, crypto_alg *alg, unsigned ctxsize)
{
	// The zeroed memory holds the instance and, behind it, ctxsize bytes of context for the
	// template.
	auto *inst = static_cast<ahash_instance *>(kmalloc(sizeof(ahash_instance) + ctxsize, GFP_KERNEL | __GFP_ZERO));
	if (!inst)
		return static_cast<ahash_instance *>(ERR_PTR(-ENOMEM));
	crypto_alg *a = &inst->alg.base;
	// snprintf returns the length it wanted, so a value at or above the limit means a truncated
	// name. "cryptd" over "sha1" gives "cryptd(sha1)".
	if (snprintf(a->cra_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", name, alg->cra_name) >= int(CRYPTO_MAX_ALG_NAME) ||
	    snprintf(a->cra_driver_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", name, alg->cra_driver_name) >=
		    int(CRYPTO_MAX_ALG_NAME)) {
		kfree(inst);
		return static_cast<ahash_instance *>(ERR_PTR(-ENAMETOOLONG));
	}
	return inst;
}

int ahash_register_instance(crypto_template *tmpl, ahash_instance *inst)
{
	ahash_alg *alg = &inst->alg;
	// The same limits and type bits as in crypto_register_ahash. A refused instance is not freed
	// here and stays with the caller.
	if (alg->digestsize > 512 || alg->statesize > 512)
		return -EINVAL;
	alg->base.cra_type = &crypto_ahash_type;
	alg->base.cra_flags = (alg->base.cra_flags & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_AHASH;
	return crypto_register_instance(tmpl, ahash_crypto_instance(inst));
}

void ahash_free_instance(crypto_instance *inst)
{
	/* The context is aligned from the ahash record's start, not the embedded instance's. */
	ahash_instance *ainst = ahash_instance_of(inst);
	// The spawn must be the first thing in the instance's context, as the start of the context is
	// taken for it.
	crypto_drop_spawn(static_cast<crypto_spawn *>(ahash_instance_ctx(ainst)));
	kfree(ainst);
}

int crypto_init_ahash_spawn(crypto_spawn *spawn, crypto_alg *alg, crypto_instance *inst)
{
	return crypto_init_spawn2(spawn, alg, inst, &crypto_ahash_type);
}

crypto_alg *ahash_attr_alg(rtattr *rta, u32 type, u32 mask) { return crypto_attr_alg2(rta, &crypto_ahash_type, type, mask); }

/* The legacy adapter: one descriptor in the transform's context. */

static shash_desc *compat_desc(crypto_tfm *tfm) { return *static_cast<shash_desc **>(crypto_tfm_ctx(tfm)); }

static int shash_compat_init(hash_desc *hdesc)
{
	// The running state sits in the transform and not in hdesc, so one transform can carry only
	// one legacy hash at a time.
	shash_desc *desc = compat_desc(hdesc->tfm);
	desc->flags = hdesc->flags;
	return crypto_shash_init(desc);
}

static int shash_compat_update(hash_desc *hdesc, scatterlist *sg, unsigned nbytes)
{
	crypto_hash_walk walk;
	return shash_walk_update(compat_desc(hdesc->tfm), &walk, crypto_hash_walk_first_compat(hdesc, &walk, sg, nbytes));
}

static int shash_compat_final(hash_desc *hdesc, u8 *out) { return crypto_shash_final(compat_desc(hdesc->tfm), out); }

static int shash_compat_digest(hash_desc *hdesc, scatterlist *sg, unsigned nbytes, u8 *out)
{
	u8 *data = nbytes ? one_piece(sg, nbytes) : nullptr;
	if (data) {
		shash_desc *desc = compat_desc(hdesc->tfm);
		desc->flags = hdesc->flags;
		int err = crypto_shash_digest(desc, data, nbytes, out);
		if (hdesc->flags & CRYPTO_TFM_REQ_MAY_SLEEP)
			_cond_resched();
		return err;
	}
	int err = shash_compat_init(hdesc);
	if (!err)
		err = shash_compat_update(hdesc, sg, nbytes);
	return err ? err : shash_compat_final(hdesc, out);
}

static int shash_compat_setkey(crypto_tfm *tfm, const u8 *key, unsigned keylen)
{
	return crypto_shash_setkey(compat_desc(tfm)->tfm, key, keylen);
}

static void crypto_exit_shash_ops_compat(crypto_tfm *tfm)
{
	shash_desc *desc = compat_desc(tfm);
	// The transform is freed first, while the descriptor still holds the pointer to it. kzfree
	// then wipes the hash state along with the memory.
	crypto_free_shash(desc->tfm);
	kzfree(desc);
}

unsigned crypto_shash_compat_ctxsize() { return sizeof(shash_desc *); }

// Prepares a legacy transform: a synchronous transform, then a descriptor for it, then the
// operations that reach both through the context.
int crypto_init_shash_ops(crypto_tfm *tfm)
{
	crypto_shash *shash = adapter_make_shash(tfm->__crt_alg);
	if (IS_ERR(shash))
		return PTR_ERR(shash);
	auto *desc = static_cast<shash_desc *>(kmalloc(sizeof(shash_desc) + crypto_shash_descsize(shash), GFP_KERNEL));
	if (!desc) {
		// The exit handler is not installed yet, so the transform has to be freed here.
		crypto_free_shash(shash);
		return -ENOMEM;
	}
	desc->tfm = shash;
	*static_cast<shash_desc **>(crypto_tfm_ctx(tfm)) = desc;
	tfm->exit = crypto_exit_shash_ops_compat;
	hash_tfm *crt = &tfm->crt_u.hash;
	crt->init = shash_compat_init;
	crt->update = shash_compat_update;
	crt->final = shash_compat_final;
	crt->digest = shash_compat_digest;
	crt->setkey = shash_compat_setkey;
	crt->digestsize = crypto_shash_digestsize(shash);
	return 0;
}
