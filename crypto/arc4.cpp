/* ARC4 as a one-byte cipher (the key stream advances per byte, encryption and decryption alike). */
#include <qarno/crypto.h>
#include <qarno/init.h>

namespace {

struct arc4_ctx {
	u32 S[256];
	u32 x, y;
};

int arc4_set_key(crypto_tfm *tfm, const u8 *in_key, unsigned key_len)
{
	arc4_ctx *ctx = static_cast<arc4_ctx *>(crypto_tfm_ctx(tfm));
	ctx->x = 1;
	ctx->y = 0;
	for (unsigned i = 0; i < 256; i++)
		ctx->S[i] = i;
	unsigned j = 0, k = 0;
	for (unsigned i = 0; i < 256; i++) {
		u32 a = ctx->S[i];
		j = (j + in_key[k] + a) & 0xff;
		ctx->S[i] = ctx->S[j];
		ctx->S[j] = a;
		if (++k >= key_len)
			k = 0;
	}
	return 0;
}

/* x starts at 1 and y at 0, so each call does one step of the usual i, j walk. */
void arc4_crypt_one(crypto_tfm *tfm, u8 *out, const u8 *in)
{
	arc4_ctx *ctx = static_cast<arc4_ctx *>(crypto_tfm_ctx(tfm));
	u32 *S = ctx->S;
	u32 x = ctx->x, y = ctx->y;
	u32 a = S[x];
	y = (y + a) & 0xff;
	u32 b = S[y];
	S[x] = b;
	S[y] = a;
	x = (x + 1) & 0xff;
	*out = u8(*in ^ S[(a + b) & 0xff]);
	ctx->x = x;
	ctx->y = y;
}

crypto_alg arc4_alg = {
	.cra_flags = CRYPTO_ALG_TYPE_CIPHER,
	.cra_blocksize = 1,
	.cra_ctxsize = sizeof(arc4_ctx),
	.cra_name = "arc4",
	.cra_u = { .cipher = { .cia_min_keysize = 1,
			       .cia_max_keysize = 256,
			       .cia_setkey = arc4_set_key,
			       .cia_encrypt = arc4_crypt_one,
			       .cia_decrypt = arc4_crypt_one } },
};

} // namespace

static int __init arc4_init() { return crypto_register_alg(&arc4_alg); }
device_initcall(arc4_init, 078);
