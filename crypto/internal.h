/*
 * What the registry, the template code and the manager share: the list's
 * lock, larvals (placeholders that lookups wait on while an algorithm is
 * built or tested) and the notifier events the manager answers.
 */
#pragma once

#include <qarno/completion.h>
#include <qarno/crypto.h>
#include <qarno/notifier.h>
#include <qarno/rwsem.h>
#include <qarno/scatterwalk.h>
#include <asm/page.h>

extern rwsem crypto_alg_sem;
extern blocking_notifier_head crypto_chain;

enum {
	CRYPTO_MSG_ALG_REQUEST,
	CRYPTO_MSG_ALG_REGISTER,
	CRYPTO_MSG_ALG_UNREGISTER,
	CRYPTO_MSG_TMPL_REGISTER,
	CRYPTO_MSG_TMPL_UNREGISTER,
};

struct crypto_larval {
	crypto_alg alg;
	crypto_alg *adult;
	completion done;
	u32 mask;
};

inline bool crypto_is_larval(const crypto_alg *alg) { return alg->cra_flags & CRYPTO_ALG_LARVAL; }
inline bool crypto_is_moribund(const crypto_alg *alg) { return alg->cra_flags & (CRYPTO_ALG_DEAD | CRYPTO_ALG_DYING); }
/* A registration's larval carries the driver name; a lookup's has none. */
inline bool crypto_is_test_larval(const crypto_larval *larval) { return larval->alg.cra_driver_name[0]; }
inline crypto_larval *crypto_larval_of(crypto_alg *alg) { return container_of(alg, crypto_larval, alg); }

crypto_larval *crypto_larval_alloc(const char *name, u32 type, u32 mask);
void crypto_larval_kill(crypto_alg *alg);
crypto_alg *crypto_larval_lookup(const char *name, u32 type, u32 mask);
void crypto_alg_tested(const char *name, int err);
int crypto_probing_notify(unsigned long val, void *v);
inline void crypto_notify(unsigned long val, void *v) { blocking_notifier_call_chain(&crypto_chain, val, v); }

/* Links alg under the write lock; its test larval, or an error. */
crypto_larval *__crypto_register_alg(crypto_alg *alg, list_head *list);
void crypto_wait_for_test(crypto_larval *larval);
void crypto_remove_spawns(crypto_alg *alg, list_head *list, crypto_alg *nalg);
void crypto_remove_final(list_head *list);
void crypto_alg_put(crypto_alg *alg);

/* The allocation loop: look up, make the transform, again while the answer is -EAGAIN. */
crypto_tfm *crypto_alloc_loop(const char *name, u32 type, u32 mask,
			      crypto_alg *(*lookup)(const char *name, u32 type, u32 mask));
/* A zeroed instance with room for n spawns in its context. */
crypto_instance *crypto_alloc_instance_spawns(unsigned n);
/*
 * The start of an instance wrapping the one algorithm named by tb[1]: the
 * requested type checked against type (-EINVAL), the name in *name, a
 * zeroed instance whose one spawn belongs to it, and in *sync the
 * asynchronous bit to mask when the requester demands a synchronous one.
 */
crypto_instance *crypto_alloc_wrapper_instance(rtattr **tb, u32 type, const char **name, u32 *sync);
/*
 * Builds the generator instance geniv over exactly alg (its driver name),
 * behind a larval for that name looked up with ltype and lmask, from a
 * table of type and mask; -EAGAIN when it (or another's) is there.
 */
int crypto_geniv_build(crypto_alg *alg, const char *geniv, u32 ltype, u32 lmask, u32 type, u32 mask);

/* Synchronous block ciphers through the asynchronous interface. */
struct ablkcipher_request;
struct skcipher_givcrypt_request;
int skcipher_async_setkey(crypto_tfm *tfm, const u8 *key, unsigned keylen);
int skcipher_async_encrypt(ablkcipher_request *req);
int skcipher_async_decrypt(ablkcipher_request *req);
int skcipher_null_givencrypt(skcipher_givcrypt_request *req);
int skcipher_null_givdecrypt(skcipher_givcrypt_request *req);

/* The /proc/crypto lines and the report record the block-cipher types share. */
void crypto_skcipher_show(seq_file *m, crypto_alg *alg, const char *type, bool async, unsigned min_keysize,
			  unsigned max_keysize, unsigned ivsize, const char *geniv);
int crypto_skcipher_report(crypto_report *out, crypto_alg *alg, const char *type, unsigned min_keysize,
			   unsigned max_keysize, unsigned ivsize, const char *geniv);

/*
 * An IV generator's instance a takes over alg's sizes and priority, and
 * its names (same_name) or "tmpl(name)"; 0 or -ENAMETOOLONG.
 */
int crypto_geniv_take_over(crypto_alg *a, const crypto_alg *alg, const char *tmpl, bool same_name, u32 type,
			   const crypto_type *frontend);
/* Drops the one spawn in the instance's context and frees it. */
void crypto_free_spawn_instance(crypto_instance *inst);
/*
 * The start of an IV generator's instance: the table's type accepts want,
 * *name is the inner algorithm's, *type and *mask gain the table's, and
 * same_name says a lookup asked for it (it takes the inner one's names).
 */
crypto_instance *crypto_geniv_start(rtattr **tb, u32 want, const char **name, u32 *type, u32 *mask,
				    bool *same_name);
/* Binds spawn (its inst set) to what lookup finds; the lookup's reference is dropped. */
int crypto_grab_spawn(crypto_spawn *spawn, const char *name, u32 type, u32 mask,
		      crypto_alg *(*lookup)(const char *name, u32 type, u32 mask));

/* ---- The block-cipher walks' bounce memory ---- */

inline unsigned crypto_walk_align(unsigned len, unsigned alignmask) { return (len + alignmask) & ~alignmask; }
inline u8 *crypto_walk_align_ptr(u8 *p, unsigned alignmask)
{
	return reinterpret_cast<u8 *>((reinterpret_cast<unsigned long>(p) + alignmask) & ~static_cast<unsigned long>(alignmask));
}
/* len bytes at p, or from the start of the page p's last byte is in when they would cross into it. */
inline u8 *crypto_walk_spot(u8 *p, unsigned len)
{
	unsigned long start = reinterpret_cast<unsigned long>(p), last = start + len - 1;
	if ((start ^ last) & ~(PAGE_SIZE - 1))
		return reinterpret_cast<u8 *>(last & ~(PAGE_SIZE - 1));
	return p;
}
/* Room for two block spots at an aligned start, from memory aligned only to CRYPTO_MINALIGN. */
inline unsigned crypto_walk_bounce_size(unsigned aligned_bsize, unsigned alignmask)
{
	return aligned_bsize * 3 - (alignmask + 1) + (alignmask & ~(CRYPTO_MINALIGN - 1));
}
/*
 * An aligned copy of an unaligned IV, after two block spots (so that the
 * memory also serves as the walk's small buffer) in *buffer: the copy, or
 * none when the memory cannot be had.
 */
u8 *crypto_walk_copy_iv(u8 **buffer, const u8 *iv, unsigned blocksize, unsigned ivsize, unsigned alignmask);
/*
 * The end of a walk's step of n bytes, or of the walk on an error: both
 * cursors finished, and a chance to reschedule when the request may
 * sleep; the bytes still to do.
 */
unsigned crypto_walk_end_step(scatter_walk *in, scatter_walk *out, unsigned total, unsigned n, int err, u32 flags);
