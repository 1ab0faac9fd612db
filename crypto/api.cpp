/*
 * The algorithm list, registration with its checks and test larval,
 * lookup by name and priority with the larvals that concurrent lookups
 * share, and transform allocation with the cipher and compressor
 * operations. What nobody has registered is asked of the module loader
 * and then of the manager (on the notifier chain), which builds template
 * instances; registrations wait for the manager's test.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "internal.h"

// Keeps the registered algorithms in one list and turns a name into a ready transform.
// Registration adds an algorithm together with a test larval, notifies the manager and waits until
// crypto_alg_tested reports. Lookup picks the best match; if there is none it lists a larval of
// its own, asks the manager, and waits for crypto_alg_tested to fill in the adult. The allocation
// functions build a transform on the result and start again on -EAGAIN. crypto_alg_sem guards the
// list, the state flags and the cra_users lists, and has to be free while anyone waits for a test.
LIST_HEAD(crypto_alg_list);
DECLARE_RWSEM(crypto_alg_sem);
BLOCKING_NOTIFIER_HEAD(crypto_chain);

static bool moribund(const crypto_alg *alg) { return crypto_is_moribund(alg); }

// Pins the module before the algorithm, so a module on its way out yields null and no count
// changes.
crypto_alg *crypto_mod_get(crypto_alg *alg)
{
	if (!try_module_get(alg->cra_module))
		return nullptr;
	__atomic_add_fetch(&alg->cra_refcnt, 1, __ATOMIC_SEQ_CST);
	return alg;
}

// cra_destroy runs on the last put and may free the algorithm. Algorithms without the hook are
// simply left alone at zero.
void crypto_alg_put(crypto_alg *alg)
{
	if (__atomic_sub_fetch(&alg->cra_refcnt, 1, __ATOMIC_SEQ_CST) == 0 && alg->cra_destroy)
		alg->cra_destroy(alg);
}

void crypto_mod_put(crypto_alg *alg)
{
	// The module pointer is saved first because the put may free alg.
	module *m = alg->cra_module;
	crypto_alg_put(alg);
	module_put(m);
}

// Marks an algorithm so that lookups pass over it while it stays listed. Without this, a retry
// after -EAGAIN could choose the same failing algorithm again.
void crypto_shoot_alg(crypto_alg *alg)
{
	down_write(&crypto_alg_sem);
	alg->cra_flags |= CRYPTO_ALG_DYING;
	up_write(&crypto_alg_sem);
}

int crypto_register_notifier(notifier_block *nb) { return blocking_notifier_chain_register(&crypto_chain, nb); }
int crypto_unregister_notifier(notifier_block *nb) { return blocking_notifier_chain_unregister(&crypto_chain, nb); }

// NOTIFY_DONE means that no listener took the message, as happens when the manager isn't loaded;
// it is then loaded and asked once more. Any other answer goes straight back.
int crypto_probing_notify(unsigned long val, void *v)
{
	int ok = blocking_notifier_call_chain(&crypto_chain, val, v);
	if (ok == NOTIFY_DONE) {
		request_module("cryptomgr");
		ok = blocking_notifier_call_chain(&crypto_chain, val, v);
	}
	return ok;
}

static void crypto_larval_destroy(crypto_alg *alg)
{
	crypto_larval *larval = crypto_larval_of(alg);
	if (larval->adult)
		crypto_mod_put(larval->adult);
	kfree(larval);
}

// Makes a placeholder that can sit in the algorithm list. Its reference count is still 0 and has
// to be set by the caller before it is listed: 1 for a test larval, 2 for a lookup larval.
// Priority -1 lets any real algorithm, at 0 or more, win over it.
crypto_larval *crypto_larval_alloc(const char *name, u32 type, u32 mask)
{
	crypto_larval *larval = static_cast<crypto_larval *>(kmalloc(sizeof(*larval), GFP_KERNEL | __GFP_ZERO));
	if (!larval)
		return static_cast<crypto_larval *>(ERR_PTR(-ENOMEM));
	larval->mask = mask;
	larval->alg.cra_flags = CRYPTO_ALG_LARVAL | type;
	larval->alg.cra_priority = -1;
	larval->alg.cra_destroy = crypto_larval_destroy;
	strlcpy(larval->alg.cra_name, name, CRYPTO_MAX_ALG_NAME);
	init_completion(&larval->done);
	return larval;
}

// Unlinks before waking, so no new lookup can join a larval that is finished. Waiters that find no
// adult get -ENOENT. The put drops the creator's reference; the memory stays until the last waiter
// has dropped its own.
void crypto_larval_kill(crypto_alg *alg)
{
	crypto_larval *larval = crypto_larval_of(alg);
	down_write(&crypto_alg_sem);
	list_del_init(&alg->cra_list);
	up_write(&crypto_alg_sem);
	complete_all(&larval->done);
	crypto_alg_put(alg);
}

/* Waits for what the larval stands for; the caller's reference on it goes in every case. */
static crypto_alg *crypto_larval_wait(crypto_alg *alg)
{
	crypto_larval *larval = crypto_larval_of(alg);
	long timeout = wait_for_completion_interruptible_timeout(&larval->done, 60 * HZ);
	alg = larval->adult;
	if (timeout < 0)
		alg = static_cast<crypto_alg *>(ERR_PTR(-EINTR));
	else if (!timeout)
		alg = static_cast<crypto_alg *>(ERR_PTR(-ETIMEDOUT));
	else if (!alg)
		alg = static_cast<crypto_alg *>(ERR_PTR(-ENOENT));
	else if ((crypto_is_test_larval(larval) && !(alg->cra_flags & CRYPTO_ALG_TESTED)) || !crypto_mod_get(alg))
		alg = static_cast<crypto_alg *>(ERR_PTR(-EAGAIN));
	crypto_mod_put(&larval->alg);
	return alg;
}

int crypto_check_alg(crypto_alg *alg)
{
	// Accepts only masks of the form 2^n - 1: 15 & 16 is 0 and passes, while 12 & 13 is 12 and
	// fails. The align-up arithmetic below depends on that.
	if (alg->cra_alignmask & (alg->cra_alignmask + 1))
		return -EINVAL;
	// The limit of 512 bytes is what the stack buffer in cipher_crypt_unaligned is sized for.
	if (alg->cra_blocksize > 4096 / 8)
		return -EINVAL;
	if (alg->cra_priority < 0)
		return -EINVAL;
	// An empty driver name is derived from the plain one, so "aes" becomes "aes-generic". sizeof
	// counts the terminating zero, so the check covers it as well.
	if (!alg->cra_driver_name[0]) {
		size_t len = strnlen(alg->cra_name, CRYPTO_MAX_ALG_NAME - 1);
		if (len + sizeof("-generic") > CRYPTO_MAX_ALG_NAME)
			return -ENAMETOOLONG;
		memcpy(alg->cra_driver_name, alg->cra_name, len);
		memcpy(alg->cra_driver_name + len, "-generic", sizeof("-generic"));
	}
	return 0;
}

// The caller holds crypto_alg_sem for writing. On success both the algorithm and its test larval
// are listed, and the larval goes back to be passed to crypto_wait_for_test once the semaphore is
// released.
crypto_larval *__crypto_register_alg(crypto_alg *alg, list_head *)
{
	if (alg->cra_flags & CRYPTO_ALG_DEAD)
		return static_cast<crypto_larval *>(ERR_PTR(-EAGAIN));
	INIT_LIST_HEAD(&alg->cra_users);
	// Whatever the caller put in the flags, only crypto_alg_tested may declare the algorithm
	// tested.
	alg->cra_flags &= ~CRYPTO_ALG_TESTED;
	alg->cra_refcnt = 1;
	crypto_alg *q;
	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		if (q == alg)
			return static_cast<crypto_larval *>(ERR_PTR(-EEXIST));
		if (moribund(q))
			continue;
		if (crypto_is_larval(q)) {
			// A larval with the same driver name means that such an algorithm is under test now;
			// crypto_alg_tested finds its larval by that name, so there can't be two.
			if (!strcmp(alg->cra_driver_name, q->cra_driver_name))
				return static_cast<crypto_larval *>(ERR_PTR(-EEXIST));
			continue;
		}
		// One algorithm's driver name must not be another's plain name, or a lookup by that name
		// would be ambiguous. Sharing a plain name is fine; priority decides between those.
		if (!strcmp(q->cra_driver_name, alg->cra_name) || !strcmp(q->cra_name, alg->cra_driver_name))
			return static_cast<crypto_larval *>(ERR_PTR(-EEXIST));
	}
	// The larval carries the tested flag its adult still lacks. Ordinary lookups, which ask for
	// tested algorithms, therefore skip the new algorithm, find the larval and wait on it.
	crypto_larval *larval = crypto_larval_alloc(alg->cra_name, alg->cra_flags | CRYPTO_ALG_TESTED, 0);
	if (IS_ERR(larval))
		return larval;
	larval->adult = crypto_mod_get(alg);
	if (!larval->adult) {
		kfree(larval);
		return static_cast<crypto_larval *>(ERR_PTR(-ENOENT));
	}
	larval->alg.cra_refcnt = 1;
	memcpy(larval->alg.cra_driver_name, alg->cra_driver_name, CRYPTO_MAX_ALG_NAME);
	larval->alg.cra_priority = alg->cra_priority;
	list_add(&alg->cra_list, &crypto_alg_list);
	list_add(&larval->alg.cra_list, &crypto_alg_list);
	return larval;
}

// Offers the new algorithm to the manager. If nobody takes the message even after the module load,
// the algorithm is passed as tested with no error. The larval is killed on every path, which also
// drops its reference on the adult.
void crypto_wait_for_test(crypto_larval *larval)
{
	int err = crypto_probing_notify(CRYPTO_MSG_ALG_REGISTER, larval->adult);
	if (err != NOTIFY_STOP) {
		if (WARN_ON(err != NOTIFY_DONE))
			goto out;
		crypto_alg_tested(larval->alg.cra_driver_name, 0);
	}
	err = wait_for_completion_interruptible(&larval->done);
	WARN_ON(err);
out:
	crypto_larval_kill(&larval->alg);
}

// The tester's report. It completes the larval of that driver name, and on success also hands the
// algorithm to waiting lookups and detaches what was built on those it supersedes. Those instances
// gather on a local list, released after the semaphore.
void crypto_alg_tested(const char *name, int err)
{
	crypto_larval *test = nullptr;
	crypto_alg *q, *alg;
	LIST_HEAD(list);
	down_write(&crypto_alg_sem);
	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		if (moribund(q) || !crypto_is_larval(q))
			continue;
		if (!strcmp(q->cra_driver_name, name)) {
			test = crypto_larval_of(q);
			break;
		}
	}
	if (!test) {
		up_write(&crypto_alg_sem);
		pr_err("alg: Unexpected test result for %s: %d\n", name, err);
		return;
	}
	// Hides the larval from further lookups, and a second report for the same name no longer finds
	// it.
	test->alg.cra_flags |= CRYPTO_ALG_DEAD;
	alg = test->adult;
	// An empty cra_list means the algorithm was unregistered during its test; it must not be
	// offered to anyone then, but the waiters still have to be woken.
	if (err || list_empty(&alg->cra_list))
		goto complete;
	alg->cra_flags |= CRYPTO_ALG_TESTED;
	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		if (q == alg || moribund(q))
			continue;
		if (crypto_is_larval(q)) {
			crypto_larval *l = crypto_larval_of(q);
			/* A lookup waiting for this name gets the new algorithm. */
			if ((strcmp(alg->cra_name, q->cra_name) && strcmp(alg->cra_driver_name, q->cra_name)) ||
			    l->adult || ((q->cra_flags ^ alg->cra_flags) & l->mask))
				continue;
			l->adult = crypto_mod_get(alg);
			continue;
		}
		if (strcmp(alg->cra_name, q->cra_name))
			continue;
		// Suppose the new algorithm has priority 300. Instances on a namesake of priority 100 are
		// detached, those on one of 400 stay. An equal driver name counts as a replacement
		// whatever the priority.
		if (strcmp(alg->cra_driver_name, q->cra_driver_name) && q->cra_priority > alg->cra_priority)
			continue;
		/* What was built on the one it supersedes is built again on it at the next lookup. */
		crypto_remove_spawns(q, &list, alg);
	}
complete:
	complete_all(&test->done);
	up_write(&crypto_alg_sem);
	crypto_remove_final(&list);
}

int crypto_register_alg(crypto_alg *alg)
{
	int err = crypto_check_alg(alg);
	if (err)
		return err;
	down_write(&crypto_alg_sem);
	crypto_larval *larval = __crypto_register_alg(alg, nullptr);
	up_write(&crypto_alg_sem);
	if (IS_ERR(larval))
		return PTR_ERR(larval);
	// The test result isn't returned. An algorithm that fails stays listed without the tested
	// flag, so ordinary lookups pass over it.
	crypto_wait_for_test(larval);
	return 0;
}

int crypto_unregister_alg(crypto_alg *alg)
{
	LIST_HEAD(list);
	down_write(&crypto_alg_sem);
	if (!alg->cra_list.next || list_empty(&alg->cra_list)) {
		up_write(&crypto_alg_sem);
		return -ENOENT;
	}
	alg->cra_flags |= CRYPTO_ALG_DEAD;
	crypto_notify(CRYPTO_MSG_ALG_UNREGISTER, alg);
	list_del_init(&alg->cra_list);
	crypto_remove_spawns(alg, &list, nullptr);
	up_write(&crypto_alg_sem);
	// The count has to be back to the one set at registration. A transform still open here would
	// go on using an algorithm whose owner believes it is gone.
	BUG_ON(alg->cra_refcnt != 1);
	if (alg->cra_destroy)
		alg->cra_destroy(alg);
	crypto_remove_final(&list);
	return 0;
}

int crypto_register_algs(crypto_alg *algs, int count)
{
	for (int i = 0; i < count; i++) {
		int err = crypto_register_alg(&algs[i]);
		if (err) {
			// Undoes the ones already registered, last first, so the caller sees either the whole
			// set or none of it.
			while (--i >= 0)
				crypto_unregister_alg(&algs[i]);
			return err;
		}
	}
	return 0;
}

// Goes on past a failure and only logs it, so one algorithm that isn't listed doesn't keep the
// others registered.
int crypto_unregister_algs(crypto_alg *algs, int count)
{
	for (int i = 0; i < count; i++) {
		int err = crypto_unregister_alg(&algs[i]);
		if (err)
			pr_err("Failed to unregister %s %s: %d\n", algs[i].cra_driver_name, algs[i].cra_name, err);
	}
	return 0;
}

// Chooses under the caller's hold of crypto_alg_sem and returns the winner with a reference. A
// driver-name match ends the search at once; among plain-name matches the highest priority wins,
// and on a tie the one met first.
static crypto_alg *__crypto_alg_lookup(const char *name, u32 type, u32 mask)
{
	crypto_alg *q, *alg = nullptr;
	// Below the larvals' -1, so a larval is still returned when nothing better matches.
	int best = -2;
	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		if (moribund(q) || ((q->cra_flags ^ type) & mask))
			continue;
		// A lookup larval may be shared only by requests with the same mask, since its adult is
		// chosen by that mask and might not suit others.
		if (crypto_is_larval(q) && !crypto_is_test_larval(crypto_larval_of(q)) &&
		    crypto_larval_of(q)->mask != mask)
			continue;
		bool exact = !strcmp(q->cra_driver_name, name);
		bool fuzzy = !strcmp(q->cra_name, name);
		if (!exact && !(fuzzy && q->cra_priority > best))
			continue;
		if (!crypto_mod_get(q))
			continue;
		best = q->cra_priority;
		// The previous candidate is released only after the new one is pinned, so a failed
		// crypto_mod_get leaves the earlier choice intact.
		if (alg)
			crypto_mod_put(alg);
		alg = q;
		if (exact)
			break;
	}
	return alg;
}

crypto_alg *crypto_alg_lookup(const char *name, u32 type, u32 mask)
{
	down_read(&crypto_alg_sem);
	crypto_alg *alg = __crypto_alg_lookup(name, type, mask);
	up_read(&crypto_alg_sem);
	return alg;
}

/* Puts a lookup larval for name in the list, unless something of that name came meanwhile. */
static crypto_alg *crypto_larval_add(const char *name, u32 type, u32 mask)
{
	crypto_larval *larval = crypto_larval_alloc(name, type, mask);
	if (IS_ERR(larval))
		return reinterpret_cast<crypto_alg *>(larval);
	// One reference is for the wait or the put in crypto_alg_mod_lookup, the other for
	// crypto_larval_kill.
	larval->alg.cra_refcnt = 2;
	down_write(&crypto_alg_sem);
	// The first lookup ran without the write lock, so another thread may have registered the
	// algorithm or listed a larval since. Looking again here keeps matching requests on one
	// larval.
	crypto_alg *alg = __crypto_alg_lookup(name, type, mask);
	if (!alg) {
		alg = &larval->alg;
		list_add(&alg->cra_list, &crypto_alg_list);
	}
	up_write(&crypto_alg_sem);
	if (alg != &larval->alg) {
		// This larval was never listed and has no adult, so it can be freed directly without its
		// counts.
		kfree(larval);
		if (crypto_is_larval(alg))
			alg = crypto_larval_wait(alg);
	}
	return alg;
}

// Returns a real algorithm, an error, or a new larval that the caller itself must have filled and
// then kill. Larvals of others are waited for here and don't come back to the caller.
crypto_alg *crypto_larval_lookup(const char *name, u32 type, u32 mask)
{
	if (!name || !*name)
		return static_cast<crypto_alg *>(ERR_PTR(-ENOENT));
	mask &= ~(CRYPTO_ALG_LARVAL | CRYPTO_ALG_DEAD);
	// Bits outside the mask carry no demand; clearing them keeps them out of the flags of a larval
	// made from type.
	type &= mask;
	crypto_alg *alg = crypto_alg_lookup(name, type, mask);
	if (!alg) {
		/* The name goes to the loader as one argument, never as a format. */
		request_module("%s", name);
		if (!((type ^ CRYPTO_ALG_NEED_FALLBACK) & mask & CRYPTO_ALG_NEED_FALLBACK))
			request_module("%s-all", name);
		alg = crypto_alg_lookup(name, type, mask);
	}
	if (alg)
		return crypto_is_larval(alg) ? crypto_larval_wait(alg) : alg;
	return crypto_larval_add(name, type, mask);
}

crypto_alg *crypto_alg_mod_lookup(const char *name, u32 type, u32 mask)
{
	// Callers that don't mention the tested flag get tested algorithms only. Naming it in type or
	// mask leaves the choice to the caller, which is how an untested algorithm can be reached.
	if (!((type | mask) & CRYPTO_ALG_TESTED)) {
		type |= CRYPTO_ALG_TESTED;
		mask |= CRYPTO_ALG_TESTED;
	}
	crypto_alg *larval = crypto_larval_lookup(name, type, mask);
	if (IS_ERR(larval) || !crypto_is_larval(larval))
		return larval;
	crypto_alg *alg;
	if (crypto_probing_notify(CRYPTO_MSG_ALG_REQUEST, larval) == NOTIFY_STOP) {
		alg = crypto_larval_wait(larval);
	} else {
		// Nobody will fill this larval, so the reference the wait would have dropped goes here,
		// and the kill wakes others that joined it with -ENOENT.
		crypto_mod_put(larval);
		alg = static_cast<crypto_alg *>(ERR_PTR(-ENOENT));
	}
	crypto_larval_kill(larval);
	return alg;
}

int crypto_has_alg(const char *name, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg))
		return 0;
	crypto_mod_put(alg);
	return 1;
}

/* Single-block ciphers: key-length checks and alignment bounces. */

int crypto_setkey_aligned(void *tfm, unsigned long mask, const u8 *key, unsigned keylen, bool sleep,
			  int (*setkey)(void *tfm, const u8 *key, unsigned keylen))
{
	// Aligning skips at most mask bytes, hence the extra room. With mask 15 and a buffer at
	// 0x1008, the key goes to 0x1010.
	u8 *buf = static_cast<u8 *>(kmalloc(keylen + mask, sleep ? GFP_KERNEL : GFP_ATOMIC));
	if (!buf)
		return -ENOMEM;
	u8 *aligned = reinterpret_cast<u8 *>((reinterpret_cast<unsigned long>(buf) + mask) & ~mask);
	memcpy(aligned, key, keylen);
	int ret = setkey(tfm, aligned, keylen);
	memset(aligned, 0, keylen);
	kfree(buf);
	return ret;
}

static int cia_setkey(void *tfm, const u8 *key, unsigned keylen)
{
	crypto_tfm *t = static_cast<crypto_tfm *>(tfm);
	return t->__crt_alg->cra_u.cipher.cia_setkey(t, key, keylen);
}

static int cipher_setkey(crypto_tfm *tfm, const u8 *key, unsigned keylen)
{
	const cipher_alg *cia = &tfm->__crt_alg->cra_u.cipher;
	// Clears the results of an earlier call, so the flags describe this key alone.
	tfm->crt_flags &= ~CRYPTO_TFM_RES_MASK;
	if (keylen < cia->cia_min_keysize || keylen > cia->cia_max_keysize) {
		tfm->crt_flags |= CRYPTO_TFM_RES_BAD_KEY_LEN;
		return -EINVAL;
	}
	if (reinterpret_cast<unsigned long>(key) & crypto_tfm_alg_alignmask(tfm))
		return crypto_setkey_aligned(tfm, crypto_tfm_alg_alignmask(tfm), key, keylen, false, cia_setkey);
	return cia->cia_setkey(tfm, key, keylen);
}

static void cipher_crypt_unaligned(void (*fn)(crypto_tfm *, u8 *, const u8 *), crypto_tfm *tfm, u8 *dst,
				   const u8 *src)
{
	unsigned long mask = crypto_tfm_alg_alignmask(tfm);
	unsigned size = crypto_tfm_alg_blocksize(tfm);
	if ((reinterpret_cast<unsigned long>(dst) | reinterpret_cast<unsigned long>(src)) & mask) {
		/* Room to align the block to the cipher's own mask (masks past 127 get 128). */
		constexpr unsigned long align_max = 128;
		// 512 bytes for the largest block and 127 for the shift, so the aligned block fits
		// wherever raw starts.
		u8 raw[4096 / 8 + align_max - 1];
		u8 *buf = reinterpret_cast<u8 *>((reinterpret_cast<unsigned long>(raw) + (mask & (align_max - 1))) &
						 ~(mask & (align_max - 1)));
		memcpy(buf, src, size);
		// Works in place on the aligned copy, so dst and src may also be the same block.
		fn(tfm, buf, buf);
		memcpy(dst, buf, size);
		memset(buf, 0, size);
		return;
	}
	fn(tfm, dst, src);
}

static void cipher_encrypt_unaligned(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	cipher_crypt_unaligned(tfm->__crt_alg->cra_u.cipher.cia_encrypt, tfm, dst, src);
}

static void cipher_decrypt_unaligned(crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	cipher_crypt_unaligned(tfm->__crt_alg->cra_u.cipher.cia_decrypt, tfm, dst, src);
}

static int crypto_init_cipher_ops(crypto_tfm *tfm)
{
	cipher_tfm *ops = &tfm->crt_u.cipher;
	const cipher_alg *cia = &tfm->__crt_alg->cra_u.cipher;
	ops->cit_setkey = cipher_setkey;
	// Decided once per transform: a cipher with no alignment demand is called directly and skips
	// the address check for each block.
	ops->cit_encrypt_one = crypto_tfm_alg_alignmask(tfm) ? cipher_encrypt_unaligned : cia->cia_encrypt;
	ops->cit_decrypt_one = crypto_tfm_alg_alignmask(tfm) ? cipher_decrypt_unaligned : cia->cia_decrypt;
	return 0;
}

static int crypto_compress(crypto_tfm *tfm, const u8 *src, unsigned slen, u8 *dst, unsigned *dlen)
{
	return tfm->__crt_alg->cra_u.compress.coa_compress(tfm, src, slen, dst, dlen);
}

static int crypto_decompress(crypto_tfm *tfm, const u8 *src, unsigned slen, u8 *dst, unsigned *dlen)
{
	return tfm->__crt_alg->cra_u.compress.coa_decompress(tfm, src, slen, dst, dlen);
}

static int crypto_init_compress_ops(crypto_tfm *tfm)
{
	tfm->crt_u.compress.cot_compress = crypto_compress;
	tfm->crt_u.compress.cot_decompress = crypto_decompress;
	return 0;
}

static int crypto_init_ops(crypto_tfm *tfm, u32 type, u32 mask)
{
	const crypto_type *t = tfm->__crt_alg->cra_type;
	// A type with its own init takes over completely; the switch serves plain ciphers and
	// compressors, and other types are a bug in the caller.
	if (t)
		return t->init(tfm, type, mask);
	switch (tfm->__crt_alg->cra_flags & CRYPTO_ALG_TYPE_MASK) {
	case CRYPTO_ALG_TYPE_CIPHER:
		return crypto_init_cipher_ops(tfm);
	case CRYPTO_ALG_TYPE_COMPRESS:
		return crypto_init_compress_ops(tfm);
	}
	BUG();
	return -EINVAL;
}

/* The exit step: a wrapping frontend's hook (cipher and compress have none). */
static void crypto_exit_ops(crypto_tfm *tfm)
{
	if (tfm->__crt_alg->cra_type && tfm->exit)
		tfm->exit(tfm);
}

// kmalloc memory is taken to be aligned to CRYPTO_MINALIGN, so extra room is added just for what a
// larger mask needs beyond that. If CRYPTO_MINALIGN is 8, a mask of 15 adds 8 bytes and a mask of
// 7 adds none.
static unsigned crypto_ctxsize(crypto_alg *alg, u32 type, u32 mask)
{
	unsigned len = alg->cra_alignmask & ~(CRYPTO_MINALIGN - 1);
	return len + (alg->cra_type ? alg->cra_type->ctxsize(alg, type, mask) : alg->cra_ctxsize);
}

/* Runs the algorithm's initialiser unless a frontend wraps another transform. */
static int crypto_init_alg(crypto_tfm *tfm)
{
	crypto_alg *alg = tfm->__crt_alg;
	if (tfm->exit || !alg->cra_init)
		return 0;
	int err = alg->cra_init(tfm);
	if (err)
		crypto_exit_ops(tfm);
	return err;
}

// The caller passes in its reference on alg. A successful transform keeps it until
// crypto_destroy_tfm; after an error it is still the caller's to put.
crypto_tfm *__crypto_alloc_tfm(crypto_alg *alg, u32 type, u32 mask)
{
	unsigned size = sizeof(crypto_tfm) + crypto_ctxsize(alg, type, mask);
	// The zeroing matters: crypto_init_alg and crypto_exit_ops read a null exit as "no hook set".
	crypto_tfm *tfm = static_cast<crypto_tfm *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
	if (!tfm)
		return static_cast<crypto_tfm *>(ERR_PTR(-ENOMEM));
	tfm->__crt_alg = alg;
	int err = crypto_init_ops(tfm, type, mask);
	if (!err)
		err = crypto_init_alg(tfm);
	if (err) {
		// -EAGAIN from an initialiser means that this algorithm can't be used any more, for
		// instance an instance whose spawn has lost its algorithm. Marking it lets the retry build
		// or find another.
		if (err == -EAGAIN)
			crypto_shoot_alg(alg);
		kfree(tfm);
		return static_cast<crypto_tfm *>(ERR_PTR(err));
	}
	return tfm;
}

// Repeats lookup and allocation as long as the error is -EAGAIN. A pending signal ends the loop
// with -EINTR, so a task can't be held here forever.
crypto_tfm *crypto_alloc_loop(const char *name, u32 type, u32 mask,
			      crypto_alg *(*lookup)(const char *name, u32 type, u32 mask))
{
	for (;;) {
		crypto_alg *alg = lookup(name, type, mask);
		long err;
		if (IS_ERR(alg)) {
			err = PTR_ERR(alg);
		} else {
			crypto_tfm *tfm = __crypto_alloc_tfm(alg, type, mask);
			if (!IS_ERR(tfm))
				return tfm;
			crypto_mod_put(alg);
			err = PTR_ERR(tfm);
		}
		if (err != -EAGAIN)
			return static_cast<crypto_tfm *>(ERR_PTR(err));
		if (signal_pending(current))
			return static_cast<crypto_tfm *>(ERR_PTR(-EINTR));
	}
}

crypto_tfm *crypto_alloc_base(const char *name, u32 type, u32 mask)
{
	return crypto_alloc_loop(name, type, mask, crypto_alg_mod_lookup);
}

// The block holds the frontend's own structure first, then the crypto_tfm, then the context. The
// start of the block is returned, so the crypto_tfm inside lies tfmsize bytes further on.
void *crypto_create_tfm(crypto_alg *alg, const crypto_type *frontend)
{
	unsigned total = frontend->tfmsize + sizeof(crypto_tfm) + frontend->extsize(alg);
	u8 *mem = static_cast<u8 *>(kmalloc(total, GFP_KERNEL | __GFP_ZERO));
	if (!mem)
		return ERR_PTR(-ENOMEM);
	crypto_tfm *tfm = reinterpret_cast<crypto_tfm *>(mem + frontend->tfmsize);
	tfm->__crt_alg = alg;
	int err = frontend->init_tfm(tfm);
	if (!err)
		err = crypto_init_alg(tfm);
	if (err) {
		if (err == -EAGAIN)
			crypto_shoot_alg(alg);
		kfree(mem);
		return ERR_PTR(err);
	}
	return mem;
}

crypto_alg *crypto_find_alg(const char *name, const crypto_type *frontend, u32 type, u32 mask)
{
	crypto_alg *(*lookup)(const char *, u32, u32) = crypto_alg_mod_lookup;
	if (frontend) {
		// The frontend drops the bits it doesn't let callers choose and then forces its own type
		// and mask, so the result is of a kind it can drive.
		type = (type & frontend->maskclear) | frontend->type;
		mask = (mask & frontend->maskclear) | frontend->maskset;
		if (frontend->lookup)
			lookup = frontend->lookup;
	}
	return lookup(name, type, mask);
}

void *crypto_alloc_tfm(const char *name, const crypto_type *frontend, u32 type, u32 mask)
{
	for (;;) {
		crypto_alg *alg = crypto_find_alg(name, frontend, type, mask);
		long err;
		if (IS_ERR(alg)) {
			err = PTR_ERR(alg);
		} else {
			void *mem = crypto_create_tfm(alg, frontend);
			if (!IS_ERR(mem))
				return mem;
			crypto_mod_put(alg);
			err = PTR_ERR(mem);
		}
		if (err != -EAGAIN)
			return ERR_PTR(err);
		if (signal_pending(current))
			return ERR_PTR(-EINTR);
	}
}

// mem is the start of the allocation and tfm the part inside it; they differ for transforms from
// crypto_create_tfm. A null mem is accepted and ignored.
void crypto_destroy_tfm(void *mem, crypto_tfm *tfm)
{
	if (!mem)
		return;
	crypto_alg *alg = tfm->__crt_alg;
	// Mirrors crypto_init_alg: with an exit hook set, cra_init was not run for this transform, so
	// cra_exit isn't either.
	if (!tfm->exit && alg->cra_exit)
		alg->cra_exit(tfm);
	crypto_exit_ops(tfm);
	crypto_mod_put(alg);
	// Clears the block before freeing, because the context may hold key material.
	kzfree(mem);
}
