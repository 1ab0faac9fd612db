/*
 * The test mechanism: tokens simple enough to write down in a test, made
 * over any xdr_buf byte range so that head, page and tail data all count.
 */
#include "tests/net/sunrpc/gss_test_mech.h"
#include <qarno/errno.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Implements a GSS mechanism with a keyed hash and an XOR in place of cryptography. The operations
// in gtm_ops count themselves in this record and, deletion apart, return a forced status from it
// before doing any work. The message operations copy the buffer's range into one flat allocation
// and work there, with the same MIC and seal helpers that tests call for expected values.
// Registration clears the record, so set forced results after it.
gss_test_mech_control gss_test_mech_ctl;

namespace {

struct gtm_ctx {
	u8 key;
};

// The key is hashed as if it were the first message byte, so an empty message still depends on it.
// The product wraps modulo 2^32, as the hash requires.
u32 fnv1a(u8 key, const u8 *p, u32 len)
{
	u32 h = 2166136261u;
	h = (h ^ key) * 16777619u;
	for (u32 i = 0; i < len; i++)
		h = (h ^ p[i]) * 16777619u;
	return h;
}

void put_be32(u8 *p, u32 v)
{
	p[0] = v >> 24;
	p[1] = v >> 16;
	p[2] = v >> 8;
	p[3] = v;
}

u32 get_be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

u8 key_of(gss_ctx *ctx) { return static_cast<gtm_ctx *>(ctx->internal_ctx_id)->key; }

int gtm_import(const void *input, size_t len, gss_ctx *ctx, gfp_t gfp)
{
	gss_test_mech_ctl.imports++;
	// Returns before allocating, so a forced failure leaves nothing to delete.
	if (gss_test_mech_ctl.import_result)
		return gss_test_mech_ctl.import_result;
	if (len == 0)
		return -EINVAL;
	gtm_ctx *c = static_cast<gtm_ctx *>(kmalloc(sizeof(*c), gfp));
	if (!c)
		return -ENOMEM;
	c->key = *static_cast<const u8 *>(input);
	gss_test_mech_ctl.last_key = c->key;
	ctx->internal_ctx_id = c;
	return 0;
}

// Frees the gtm_ctx that gtm_import allocated.
void gtm_delete(void *internal)
{
	gss_test_mech_ctl.deletes++;
	kfree(internal);
}

/* The bytes of a buffer's range, in a fresh allocation (null when too long or no memory). */
u8 *gather(xdr_buf *buf, unsigned int base, unsigned int len)
{
	// An empty range still asks for one byte, so that null can mean failure alone.
	u8 *p = static_cast<u8 *>(kmalloc(len ? len : 1, GFP_NOFS));
	if (p && read_bytes_from_xdr_buf(buf, base, p, len)) {
		kfree(p);
		return nullptr;
	}
	return p;
}

u32 gtm_get_mic(gss_ctx *ctx, xdr_buf *msg, xdr_netobj *token)
{
	gss_test_mech_ctl.get_mics++;
	if (gss_test_mech_ctl.get_mic_status)
		return gss_test_mech_ctl.get_mic_status;
	u8 *p = gather(msg, 0, msg->len);
	if (!p)
		return GTM_S_FAILURE;
	// The caller supplies room for 8 bytes in token->data; token->len is output here and is not
	// read first.
	gss_test_mech_mic(key_of(ctx), p, msg->len, token->data);
	token->len = GTM_MIC_LEN;
	kfree(p);
	return GSS_S_COMPLETE;
}

u32 gtm_verify_mic(gss_ctx *ctx, xdr_buf *msg, xdr_netobj *token)
{
	gss_test_mech_ctl.verify_mics++;
	if (gss_test_mech_ctl.verify_mic_status)
		return gss_test_mech_ctl.verify_mic_status;
	u8 *p = gather(msg, 0, msg->len);
	if (!p)
		return GTM_S_FAILURE;
	u8 want[GTM_MIC_LEN];
	gss_test_mech_mic(key_of(ctx), p, msg->len, want);
	kfree(p);
	// The length is tested first, so a short token is never read past its end.
	return token->len == GTM_MIC_LEN && !memcmp(token->data, want, GTM_MIC_LEN) ? GSS_S_COMPLETE : GTM_S_FAILURE;
}

/* The plain bytes come from inpages where the page data is, as the caller moved it. */
u32 gtm_wrap(gss_ctx *ctx, int offset, xdr_buf *buf, page **inpages)
{
	gss_test_mech_ctl.wraps++;
	if (gss_test_mech_ctl.wrap_status)
		return gss_test_mech_ctl.wrap_status;
	// Checks room for the 16 added bytes before anything changes. At offset 4 of a 24-byte buffer
	// n is 20, 36 bytes are written and the length becomes 40.
	if (offset < 0 || (unsigned)offset > buf->len || buf->len + GTM_WRAP_OVERHEAD > buf->buflen)
		return GTM_S_FAILURE;
	u32 n = buf->len - offset;
	// A shallow copy: head and tail are still those of buf, and page data alone is read from
	// inpages.
	xdr_buf src = *buf;
	src.pages = inpages;
	u8 *plain = gather(&src, offset, n);
	u8 *out = static_cast<u8 *>(kmalloc(n + GTM_WRAP_OVERHEAD, GFP_NOFS));
	u32 status = GTM_S_FAILURE;
	if (plain && out) {
		gss_test_mech_seal(key_of(ctx), plain, n, out);
		// Growth goes to the end of the data: the tail when there is page or tail data, else the
		// head. Lengths rise before the write so that its range lies inside the buffer.
		kvec *grow = buf->page_len || buf->tail.iov_len ? &buf->tail : &buf->head;
		grow->iov_len += GTM_WRAP_OVERHEAD;
		buf->len += GTM_WRAP_OVERHEAD;
		write_bytes_to_xdr_buf(buf, offset, out, n + GTM_WRAP_OVERHEAD);
		status = GSS_S_COMPLETE;
	}
	kfree(plain);
	kfree(out);
	return status;
}

u32 gtm_unwrap(gss_ctx *ctx, int offset, xdr_buf *buf)
{
	gss_test_mech_ctl.unwraps++;
	if (gss_test_mech_ctl.unwrap_status)
		return gss_test_mech_ctl.unwrap_status;
	if (offset < 0 || (unsigned)offset > buf->len || buf->len - offset < GTM_WRAP_OVERHEAD)
		return GTM_S_FAILURE;
	u32 avail = buf->len - offset;
	u8 *tok = gather(buf, offset, avail);
	if (!tok)
		return GTM_S_FAILURE;
	u32 status = GTM_S_FAILURE;
	u32 n = get_be32(tok + 4);
	// n comes from the token. Subtracting from avail, known to be at least 16, cannot wrap,
	// whereas n + 16 could.
	if (!memcmp(tok, "WRAP", 4) && n <= avail - GTM_WRAP_OVERHEAD) {
		u8 k = 0xA5 ^ key_of(ctx);
		for (u32 i = 0; i < n; i++)
			tok[8 + i] ^= k;
		u8 want[GTM_MIC_LEN];
		gss_test_mech_mic(key_of(ctx), tok + 8, n, want);
		if (!memcmp(tok + 8 + n, want, GTM_MIC_LEN)) {
			// The buffer changes after the MIC has matched, so a refused token leaves it as it
			// was.
			write_bytes_to_xdr_buf(buf, offset, tok + 8, n);
			// Drops the 16 bytes of overhead and whatever followed the MIC: 40 bytes holding n =
			// 20 lose 20.
			xdr_buf_trim(buf, avail - n);
			status = GSS_S_COMPLETE;
		}
	}
	kfree(tok);
	return status;
}

const gss_api_ops gtm_ops = {
	.gss_import_sec_context = gtm_import,
	.gss_get_mic = gtm_get_mic,
	.gss_verify_mic = gtm_verify_mic,
	.gss_wrap = gtm_wrap,
	.gss_unwrap = gtm_unwrap,
	.gss_delete_sec_context = gtm_delete,
};

u8 gtm_oid[9] = { 0x2b, 0x06, 0x01, 0x04, 0x01, 0x81, 0xfd, 0x59, 0x01 };
gss_pf_desc gtm_pfs[3] = {
	{ GTM_PF_NONE, RPC_GSS_SVC_NONE, "test", nullptr },
	{ GTM_PF_INTEGRITY, RPC_GSS_SVC_INTEGRITY, "testi", nullptr },
	{ GTM_PF_PRIVACY, RPC_GSS_SVC_PRIVACY, "testp", nullptr },
};

} // namespace

gss_api_mech gss_test_mech = { {}, nullptr, { 9, gtm_oid }, "testmech", &gtm_ops, 3, gtm_pfs, "18,17" };

int gss_test_mech_register()
{
	gss_test_mech_ctl = {};
	// Reset along with the record, since the mechanism is a global that tests can write to.
	gss_test_mech.gm_upcall_enctypes = "18,17";
	return gss_mech_register(&gss_test_mech);
}

void gss_test_mech_unregister() { gss_mech_unregister(&gss_test_mech); }

void gss_test_mech_mic(u8 key, const void *data, u32 len, u8 out[GTM_MIC_LEN])
{
	put_be32(out, fnv1a(key, static_cast<const u8 *>(data), len));
	put_be32(out + 4, len);
}

// out must not overlap plain: the output runs 8 bytes ahead of the input, and the MIC is taken
// from the plain bytes last.
void gss_test_mech_seal(u8 key, const void *plain, u32 len, u8 *out)
{
	const u8 *in = static_cast<const u8 *>(plain);
	memcpy(out, "WRAP", 4);
	put_be32(out + 4, len);
	for (u32 i = 0; i < len; i++)
		out[8 + i] = in[i] ^ (0xA5 ^ key);
	gss_test_mech_mic(key, in, len, out + 8 + len);
}
