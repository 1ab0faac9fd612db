/*
 * The "deflate" compressor: raw deflate streams (no header, no checksum)
 * with a 2 KiB window, zlib's default level and memory level 8; work areas
 * (zeroed, from the vmalloc area) made once per transform, streams reset at
 * every call.
 */
#include <qarno/crypto.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/vmalloc.h>
#include <qarno/zlib.h>

namespace {

// Gives each transform one stream per direction, set up in deflate_init and reused by every call
// after a reset. Because the streams belong to the transform, two calls in the same direction on
// it must not overlap. A window of 11 bits is 2048 bytes, and passing it negated is what selects
// raw streams in zlib.
constexpr int DEFLATE_DEF_LEVEL = Z_DEFAULT_COMPRESSION, DEFLATE_DEF_WINBITS = 11, DEFLATE_DEF_MEMLEVEL = 8;

struct deflate_ctx {
	zlib_stream comp_stream;
	zlib_stream decomp_stream;
};

deflate_ctx *ctx_of(crypto_tfm *tfm) { return static_cast<deflate_ctx *>(crypto_tfm_ctx(tfm)); }

int deflate_init(crypto_tfm *tfm)
{
	deflate_ctx *ctx = ctx_of(tfm);
	zlib_stream *c = &ctx->comp_stream, *d = &ctx->decomp_stream;
	c->workspace = vzalloc(zlib_deflate_workspacesize(-DEFLATE_DEF_WINBITS, DEFLATE_DEF_MEMLEVEL));
	if (!c->workspace)
		return -ENOMEM;
	// err is set ahead of each step, so the jumps below need only pick the label that undoes what
	// has been done so far.
	int err = -EINVAL;
	if (zlib_deflateInit2(c, DEFLATE_DEF_LEVEL, Z_DEFLATED, -DEFLATE_DEF_WINBITS, DEFLATE_DEF_MEMLEVEL,
			      Z_DEFAULT_STRATEGY) != Z_OK)
		goto out_comp;
	err = -ENOMEM;
	d->workspace = vzalloc(zlib_inflate_workspacesize());
	if (!d->workspace)
		goto out_deflate;
	err = -EINVAL;
	if (zlib_inflateInit2(d, -DEFLATE_DEF_WINBITS) != Z_OK)
		goto out_decomp;
	return 0;
// The labels fall through in reverse order of setup.
out_decomp:
	vfree(d->workspace);
out_deflate:
	zlib_deflateEnd(c);
out_comp:
	vfree(c->workspace);
	return err;
}

void deflate_exit(crypto_tfm *tfm)
{
	deflate_ctx *ctx = ctx_of(tfm);
	zlib_deflateEnd(&ctx->comp_stream);
	vfree(ctx->comp_stream.workspace);
	zlib_inflateEnd(&ctx->decomp_stream);
	vfree(ctx->decomp_stream.workspace);
}

int deflate_compress(crypto_tfm *tfm, const u8 *src, unsigned slen, u8 *dst, unsigned *dlen)
{
	zlib_stream *s = &ctx_of(tfm)->comp_stream;
	if (zlib_deflateReset(s) != Z_OK)
		return -EINVAL;
	s->next_in = src;
	s->avail_in = slen;
	s->next_out = dst;
	// dlen holds the room in dst on entry and the bytes produced on success; on failure it is left
	// unchanged.
	s->avail_out = *dlen;
	// All input is given at once, so anything but Z_STREAM_END, such as Z_OK when dst is full,
	// counts as failure.
	if (zlib_deflate(s, Z_FINISH) != Z_STREAM_END)
		return -EINVAL;
	*dlen = unsigned(s->total_out);
	return 0;
}

int deflate_decompress(crypto_tfm *tfm, const u8 *src, unsigned slen, u8 *dst, unsigned *dlen)
{
	zlib_stream *s = &ctx_of(tfm)->decomp_stream;
	if (zlib_inflateReset(s) != Z_OK)
		return -EINVAL;
	s->next_in = src;
	s->avail_in = slen;
	s->next_out = dst;
	s->avail_out = *dlen;
	int ret = zlib_inflate(s, Z_SYNC_FLUSH);
	/* A raw stream may need one more byte to show its end. */
	if (ret == Z_OK && !s->avail_in && s->avail_out) {
		static const u8 zerostuff = 0;
		// The byte is a dummy that only lets inflate finish; it is tried when the input is used up
		// and dst still has room.
		s->next_in = &zerostuff;
		s->avail_in = 1;
		ret = zlib_inflate(s, Z_FINISH);
	}
	// Truncated input and a dst that is too small both end here.
	if (ret != Z_STREAM_END)
		return -EINVAL;
	*dlen = unsigned(s->total_out);
	return 0;
}

crypto_alg alg = {
	.cra_flags = CRYPTO_ALG_TYPE_COMPRESS,
	.cra_ctxsize = sizeof(deflate_ctx),
	.cra_name = "deflate",
	.cra_driver_name = "deflate-generic",
	.cra_u = { .compress = { .coa_compress = deflate_compress, .coa_decompress = deflate_decompress } },
	.cra_init = deflate_init,
	.cra_exit = deflate_exit,
};

} // namespace

static int __init deflate_mod_init() { return crypto_register_alg(&alg); }
device_initcall(deflate_mod_init, 400);
