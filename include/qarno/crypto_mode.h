/* What the mode templates share: the child-cipher key forwarding and the instance of a single-block cipher. */
#pragma once

#include <qarno/scatterwalk.h>

/* Hands the key to the child with the parent's request flags and brings its result flags back. */
int crypto_child_setkey(crypto_tfm *parent, crypto_tfm *child, const u8 *key, unsigned keylen);

/*
 * The instance "name(X)" of a blkcipher mode over the single-block cipher X
 * named by tb[1], with X's sizes; the caller fills in what differs and
 * drops the reference on X given back in *cipher (on success only).
 */
crypto_instance *crypto_mode_alloc(const char *name, rtattr **tb, crypto_alg **cipher);
void crypto_mode_free(crypto_instance *inst);
int crypto_mode_init_tfm(crypto_tfm *tfm);
void crypto_mode_exit_tfm(crypto_tfm *tfm);
int crypto_mode_setkey(crypto_tfm *parent, const u8 *key, unsigned keylen);
inline crypto_cipher *crypto_mode_child(crypto_tfm *tfm) { return *static_cast<crypto_cipher **>(crypto_tfm_ctx(tfm)); }
