/* The "lzo" compressor: LZO1X-1 with a 16 KiB work area (vmalloc) per transform, safe decompression. */
#include <qarno/crypto.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/lzo.h>
#include <qarno/vmalloc.h>

namespace {

struct lzo_ctx {
	void *lzo_comp_mem;
};

lzo_ctx *ctx_of(crypto_tfm *tfm) { return static_cast<lzo_ctx *>(crypto_tfm_ctx(tfm)); }

int lzo_init(crypto_tfm *tfm)
{
	ctx_of(tfm)->lzo_comp_mem = vmalloc(LZO1X_1_MEM_COMPRESS);
	return ctx_of(tfm)->lzo_comp_mem ? 0 : -ENOMEM;
}

void lzo_exit(crypto_tfm *tfm) { vfree(ctx_of(tfm)->lzo_comp_mem); }

/* The caller gives dst room for the worst case of slen bytes: the room is not checked. */
int lzo_compress(crypto_tfm *tfm, const u8 *src, unsigned slen, u8 *dst, unsigned *dlen)
{
	size_t out = 0;
	if (lzo1x_1_compress(src, slen, dst, &out, ctx_of(tfm)->lzo_comp_mem) != LZO_E_OK)
		return -EINVAL;
	*dlen = unsigned(out);
	return 0;
}

int lzo_decompress(crypto_tfm *, const u8 *src, unsigned slen, u8 *dst, unsigned *dlen)
{
	size_t out = *dlen;
	if (lzo1x_decompress_safe(src, slen, dst, &out) != LZO_E_OK)
		return -EINVAL;
	*dlen = unsigned(out);
	return 0;
}

crypto_alg alg = {
	.cra_flags = CRYPTO_ALG_TYPE_COMPRESS,
	.cra_ctxsize = sizeof(lzo_ctx),
	.cra_name = "lzo",
	.cra_u = { .compress = { .coa_compress = lzo_compress, .coa_decompress = lzo_decompress } },
	.cra_init = lzo_init,
	.cra_exit = lzo_exit,
};

} // namespace

static int __init lzo_mod_init() { return crypto_register_alg(&alg); }
device_initcall(lzo_mod_init, 410);
