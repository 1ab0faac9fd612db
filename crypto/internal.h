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
