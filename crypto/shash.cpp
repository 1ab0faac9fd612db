/*
 * Synchronous hash transforms: registration with the default operations,
 * and the operations with their handling of unaligned buffers (through a
 * small stack copy, never the allocator, except for keys).
 */
#include <qarno/errno.h>
#include <qarno/crypto_ahash.h>
#include <qarno/printk.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* The stack copies of unaligned data and digests: an alignment the hash asks for must fit them. */
constexpr unsigned long SHASH_STACK_ALIGN = 128;

static unsigned long shash_alignmask(shash_desc *desc) { return desc->tfm->base.__crt_alg->cra_alignmask; }
// The mask is the alignment minus one, so a mask of 0 accepts every address.
static bool misaligned(const void *p, unsigned long mask) { return reinterpret_cast<unsigned long>(p) & mask; }

// Installed at registration for hashes without a key, so crypto_shash_setkey can call setkey
// without a null check.
static int shash_no_setkey(crypto_shash *, const u8 *, unsigned) { return -ENOSYS; }

// Adapts the algorithm's setkey to the untyped callback that crypto_setkey_aligned takes.
static int alg_setkey(void *tfm, const u8 *key, unsigned keylen)
{
	crypto_shash *t = static_cast<crypto_shash *>(tfm);
	return crypto_shash_alg(t)->setkey(t, key, keylen);
}

int crypto_shash_setkey(crypto_shash *tfm, const u8 *key, unsigned keylen)
{
	shash_alg *alg = crypto_shash_alg(tfm);
	unsigned long mask = tfm->base.__crt_alg->cra_alignmask;
	if (!misaligned(key, mask))
		return alg->setkey(tfm, key, keylen);
	/* Room for an aligned copy whatever the allocator's own alignment. */
	return crypto_setkey_aligned(tfm, mask, key, keylen, true, alg_setkey);
}

// Sends the bytes up to the next aligned address through a stack copy and hands the rest to the
// algorithm in place. The algorithm may therefore see one update as two.
int crypto_shash_update(shash_desc *desc, const u8 *data, unsigned len)
{
	shash_alg *alg = crypto_shash_alg(desc->tfm);
	unsigned long mask = shash_alignmask(desc);
	if (!misaligned(data, mask))
		return alg->update(desc, data, len);
	alignas(SHASH_STACK_ALIGN) u8 buf[SHASH_STACK_ALIGN];
	// Distance to the next aligned address: with mask 15 and an address ending in 13, that is 3
	// bytes. It is at most mask, and registration keeps mask below SHASH_STACK_ALIGN, so the copy
	// fits in buf.
	unsigned n = mask + 1 - (reinterpret_cast<unsigned long>(data) & mask);
	// Short data may end before the aligned address; the second update then gets length 0.
	if (n > len)
		n = len;
	memcpy(buf, data, n);
	int err = alg->update(desc, buf, n);
	memset(buf, 0, n);
	return err ? err : alg->update(desc, data + n, len - n);
}

/* Apart, so that the digest buffer is on the stack only for misaligned output. */
static __attribute__((noinline)) int shash_final_unaligned(shash_desc *desc, u8 *out)
{
	shash_alg *alg = crypto_shash_alg(desc->tfm);
	// Large enough because registration refuses a digestsize above HASH_MAX_DIGESTSIZE.
	alignas(SHASH_STACK_ALIGN) u8 buf[HASH_MAX_DIGESTSIZE];
	int err = alg->final(desc, buf);
	// On an error the caller's buffer is left untouched.
	if (!err)
		memcpy(out, buf, alg->digestsize);
	memset(buf, 0, alg->digestsize);
	return err;
}

int crypto_shash_final(shash_desc *desc, u8 *out)
{
	if (misaligned(out, shash_alignmask(desc)))
		return shash_final_unaligned(desc, out);
	return crypto_shash_alg(desc->tfm)->final(desc, out);
}

// Works for any alignment, because update and final each check their own buffer. It is also the
// default finup for algorithms that bring none; it calls update and final, not finup, so this
// cannot loop.
static int shash_finup_unaligned(shash_desc *desc, const u8 *data, unsigned len, u8 *out)
{
	int err = crypto_shash_update(desc, data, len);
	return err ? err : crypto_shash_final(desc, out);
}

int crypto_shash_finup(shash_desc *desc, const u8 *data, unsigned len, u8 *out)
{
	unsigned long mask = shash_alignmask(desc);
	// The algorithm's own finup gets both buffers directly, so one misaligned buffer is enough to
	// take the split path.
	if (misaligned(data, mask) || misaligned(out, mask))
		return shash_finup_unaligned(desc, data, len, out);
	return crypto_shash_alg(desc->tfm)->finup(desc, data, len, out);
}

// Also the default digest: init followed by finup, which still uses the algorithm's own finup when
// the buffers are aligned.
static int shash_digest_unaligned(shash_desc *desc, const u8 *data, unsigned len, u8 *out)
{
	int err = crypto_shash_init(desc);
	return err ? err : crypto_shash_finup(desc, data, len, out);
}

int crypto_shash_digest(shash_desc *desc, const u8 *data, unsigned len, u8 *out)
{
	unsigned long mask = shash_alignmask(desc);
	if (misaligned(data, mask) || misaligned(out, mask))
		return shash_digest_unaligned(desc, data, len, out);
	return crypto_shash_alg(desc->tfm)->digest(desc, data, len, out);
}

// Copies the descriptor context as raw bytes, which fits only contexts that keep their meaning
// when copied. shash_default_import is the exact reverse, and registration installs the two as a
// pair.
static int shash_default_export(shash_desc *desc, void *out)
{
	memcpy(out, shash_desc_ctx(desc), crypto_shash_descsize(desc->tfm));
	return 0;
}

static int shash_default_import(shash_desc *desc, const void *in)
{
	memcpy(shash_desc_ctx(desc), in, crypto_shash_descsize(desc->tfm));
	return 0;
}

// Legacy callers are told apart by the type bits of the mask they pass, not by the type.
static bool legacy_use(u32 mask) { return (mask & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_HASH_MASK; }
static unsigned crypto_shash_ctxsize(crypto_alg *, u32, u32 mask)
{
	// The legacy interface needs context space of its own; other callers get none through this
	// hook.
	return legacy_use(mask) ? crypto_shash_compat_ctxsize() : 0;
}
static unsigned crypto_shash_extsize(crypto_alg *alg) { return alg->cra_ctxsize; }
/* Without the frontend, only the legacy hash interface makes shash transforms. */
static int crypto_shash_init_ops(crypto_tfm *tfm, u32, u32 mask)
{
	return legacy_use(mask) ? crypto_init_shash_ops(tfm) : -EINVAL;
}

static int crypto_shash_init_tfm(crypto_tfm *tfm)
{
	crypto_shash *hash = __crypto_shash_cast(tfm);
	// Each transform carries its own descsize, starting from the algorithm's value.
	hash->descsize = __crypto_shash_alg(tfm->__crt_alg)->descsize;
	return 0;
}

static void crypto_shash_show(seq_file *m, crypto_alg *alg)
{
	shash_alg *salg = __crypto_shash_alg(alg);
	seq_printf(m, "type         : shash\n");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "digestsize   : %u\n", salg->digestsize);
}

static int crypto_shash_report(crypto_report *out, crypto_alg *alg)
{
	crypto_report_hash r = {};
	strlcpy(r.type, "shash", sizeof(r.type));
	r.blocksize = alg->cra_blocksize;
	r.digestsize = __crypto_shash_alg(alg)->digestsize;
	return crypto_report_put(out, CRYPTOCFGA_REPORT_HASH, &r, sizeof(r));
}

// The type and mask fields narrow lookups through this record to shash algorithms. tfmsize is the
// number of bytes in crypto_shash ahead of the embedded crypto_tfm.
constinit const crypto_type crypto_shash_type = {
	.ctxsize = crypto_shash_ctxsize,
	.extsize = crypto_shash_extsize,
	.init = crypto_shash_init_ops,
	.init_tfm = crypto_shash_init_tfm,
	.show = crypto_shash_show,
	.report = crypto_shash_report,
	.lookup = nullptr,
	.type = CRYPTO_ALG_TYPE_SHASH,
	.maskclear = ~CRYPTO_ALG_TYPE_MASK,
	.maskset = CRYPTO_ALG_TYPE_MASK,
	.tfmsize = __builtin_offsetof(crypto_shash, base),
};

crypto_shash *crypto_alloc_shash(const char *name, u32 type, u32 mask)
{
	return static_cast<crypto_shash *>(crypto_alloc_tfm(name, &crypto_shash_type, type, mask));
}

// Checks the limits that the stack buffers rely on and fills in missing operations, so the calls
// above need no null checks for those. update and final get no default: an algorithm has to bring
// them.
static int shash_prepare_alg(shash_alg *alg)
{
	crypto_alg *base = &alg->base;
	if (alg->digestsize > HASH_MAX_DIGESTSIZE || alg->descsize > HASH_MAX_DESCSIZE || alg->statesize > 512)
		return -EINVAL;
	// Masks up to 127 pass. A larger one would ask for more alignment than the stack copies have.
	if (base->cra_alignmask >= SHASH_STACK_ALIGN)
		return -EINVAL;
	base->cra_type = &crypto_shash_type;
	// Whatever type bits the algorithm came with are replaced; its other flags stay.
	base->cra_flags = (base->cra_flags & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_SHASH;
	if (!alg->finup)
		alg->finup = shash_finup_unaligned;
	if (!alg->digest)
		alg->digest = shash_digest_unaligned;
	// Export decides for both: without it, any import is replaced too, and statesize follows
	// descsize. md4 gets 88 bytes this way. An algorithm with its own export must also set import
	// and statesize.
	if (!alg->export_) {
		alg->export_ = shash_default_export;
		alg->import = shash_default_import;
		alg->statesize = alg->descsize;
	}
	if (!alg->setkey)
		alg->setkey = shash_no_setkey;
	return 0;
}

int crypto_register_shash(shash_alg *alg)
{
	// Defaults must be in place before the algorithm is registered, as it can be used from then
	// on.
	int err = shash_prepare_alg(alg);
	return err ? err : crypto_register_alg(&alg->base);
}

int crypto_unregister_shash(shash_alg *alg) { return crypto_unregister_alg(&alg->base); }

int crypto_register_shashes(shash_alg *algs, int count)
{
	for (int i = 0; i < count; i++) {
		int err = crypto_register_shash(&algs[i]);
		if (err) {
			// Undoes the earlier registrations in reverse, so the caller gets all or none. A
			// failure at index 2 unregisters 1, then 0; the failed entry itself is not touched.
			while (--i >= 0)
				crypto_unregister_shash(&algs[i]);
			return err;
		}
	}
	return 0;
}

int crypto_unregister_shashes(shash_alg *algs, int count)
{
	// Goes backwards through the array. A failure is logged and the loop carries on; the result is
	// 0 either way.
	for (int i = count - 1; i >= 0; i--) {
		int err = crypto_unregister_shash(&algs[i]);
		if (err)
			pr_err("Failed to unregister %s %s: %d\n", algs[i].base.cra_driver_name, algs[i].base.cra_name,
			       err);
	}
	return 0;
}

int shash_register_instance(crypto_template *tmpl, shash_instance *inst)
{
	// An instance passes the same checks and gets the same defaults as a static algorithm.
	int err = shash_prepare_alg(&inst->alg);
	return err ? err : crypto_register_instance(tmpl, shash_crypto_instance(inst));
}

void shash_free_instance(crypto_instance *inst)
{
	/* The shash record's context is aligned from its own start, not the embedded instance's. */
	shash_instance *sinst = container_of(&inst->alg, shash_instance, alg.base);
	// The spawn lies in the instance's own context, so it must be dropped before the memory is
	// freed.
	crypto_drop_spawn(static_cast<crypto_spawn *>(shash_instance_ctx(sinst)));
	kfree(sinst);
}

int crypto_init_shash_spawn(crypto_shash_spawn *spawn, shash_alg *alg, crypto_instance *inst)
{
	return crypto_init_spawn2(&spawn->base, &alg->base, inst, &crypto_shash_type);
}

shash_alg *shash_attr_alg(rtattr *rta, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_attr_alg2(rta, &crypto_shash_type, type, mask);
	// An error pointer is passed on by a cast; converting it to the enclosing shash_alg would
	// shift its value and lose the error code.
	return IS_ERR(alg) ? reinterpret_cast<shash_alg *>(alg) : __crypto_shash_alg(alg);
}
