/*
 * ARC4 as a one-byte cipher (the key stream advances per byte, encryption
 * and decryption alike), and as ecb(arc4) over scatter lists.
 */
#include <qarno/crypto.h>
#include <qarno/init.h>
#include <qarno/scatterwalk.h>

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

/* The key stream runs on over every piece of the walk. */
int ecb_arc4_crypt(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	blkcipher_walk walk;
	blkcipher_walk_init(&walk, dst, src, nbytes);
	int err = blkcipher_walk_virt(desc, &walk);
	while (!err && (nbytes = walk.nbytes)) {
		u8 *s = walk.src.virt.addr, *d = walk.dst.virt.addr;
		for (unsigned i = 0; i < nbytes; i++)
			arc4_crypt_one(desc->tfm, d + i, s + i);
		err = blkcipher_walk_done(desc, &walk, 0);
	}
	return err;
}

crypto_alg arc4_algs[2] = {
	{
		.cra_flags = CRYPTO_ALG_TYPE_CIPHER,
		.cra_blocksize = 1,
		.cra_ctxsize = sizeof(arc4_ctx),
		.cra_name = "arc4",
		.cra_u = { .cipher = { .cia_min_keysize = 1,
				       .cia_max_keysize = 256,
				       .cia_setkey = arc4_set_key,
				       .cia_encrypt = arc4_crypt_one,
				       .cia_decrypt = arc4_crypt_one } },
	},
	{
		.cra_flags = CRYPTO_ALG_TYPE_BLKCIPHER,
		.cra_blocksize = 1,
		.cra_ctxsize = sizeof(arc4_ctx),
		.cra_priority = 100,
		.cra_name = "ecb(arc4)",
		.cra_type = &crypto_blkcipher_type,
		.cra_u = { .blkcipher = { .setkey = arc4_set_key,
					  .encrypt = ecb_arc4_crypt,
					  .decrypt = ecb_arc4_crypt,
					  .min_keysize = 1,
					  .max_keysize = 256 } },
	},
};

} // namespace

static int __init arc4_init() { return crypto_register_algs(arc4_algs, 2); }
device_initcall(arc4_init, 395);
