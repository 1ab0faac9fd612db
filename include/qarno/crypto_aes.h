/* The generic AES cipher's context and tables, for other AES users. */
#pragma once

#include <qarno/crypto.h>

constexpr unsigned AES_BLOCK_SIZE = 16;
constexpr unsigned AES_MIN_KEY_SIZE = 16, AES_MAX_KEY_SIZE = 32;
constexpr unsigned AES_MAX_KEYLENGTH_U32 = 60;

struct crypto_aes_ctx {
	u32 key_enc[AES_MAX_KEYLENGTH_U32];
	u32 key_dec[AES_MAX_KEYLENGTH_U32];
	u32 key_length;
};
static_assert(sizeof(crypto_aes_ctx) == 484);

/* Round tables: for a byte x the column of S[x] (or Si[x]) multiplied out, and its byte rotations. */
extern const u32 crypto_ft_tab[4][256];
extern const u32 crypto_fl_tab[4][256];
extern const u32 crypto_it_tab[4][256];
extern const u32 crypto_il_tab[4][256];
/* The key schedule's round constants: x^(i-1) in GF(2^8), i = 1 ... 10. */
extern const u32 rco_tab[10];

int crypto_aes_expand_key(crypto_aes_ctx *ctx, const u8 *in_key, unsigned key_len);
int crypto_aes_set_key(crypto_tfm *tfm, const u8 *in_key, unsigned key_len);
