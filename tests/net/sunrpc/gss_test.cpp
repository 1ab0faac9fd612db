/*
 * GSS token headers against what openssl reads in them, the checker's
 * refusals of malformed headers, and the mechanism registry with a fake
 * mechanism.
 */
#include <net/sunrpc/gss_api.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/module.h>
#include <qarno/string.h>
#include "tests/fs/exec_recorder.h"
#include "tests/net/sunrpc/gss_token_vectors.h"
#include "tests/ktest/irqs_on.h"

namespace {

// Compares GSS token headers with recorded vectors, reads them back through the verifier, gives it
// a table of malformed ones, then drives the mechanism registry with two fake mechanisms. The OID
// krb5 serves all three tests, in the last one as the main fake's own. The registry is global, so
// that test takes both fakes out again before it ends.
const xdr_netobj krb5 = { 9, const_cast<u8 *>(gss_vector_oid) };
u8 token[72 * 1024];

} // namespace

KTEST(sunrpc_gss, token_headers_as_openssl_reads_them)
{
	KT_ASSERT_GE(gss_token_vector_count, 10u);
	for (unsigned i = 0; i < gss_token_vector_count; i++) {
		const gss_token_vector &v = gss_token_vectors[i];
		KT_EXPECT_EQ(g_token_size(&krb5, v.body_len), (int)v.total);
		// Wipes what the previous vector left, so that stale header bytes cannot pass for new
		// ones.
		memset(token, 0x5a, v.total);
		unsigned char *p = token;
		g_make_token_header(&krb5, v.body_len, &p);
		KT_EXPECT_EQ(p - token, (long)v.header_len);
		KT_EXPECT_MEMEQ(token, v.header, v.header_len);
		// Outer tag and length, two bytes of OID tag and length, nine OID bytes. A 100-byte body
		// gives 2 + 2 + 9 = 13, so 113 in total.
		KT_EXPECT_EQ(v.header_len, v.der_header + 2 + 9);

		unsigned char *cur = token;
		int body = -1;
		KT_EXPECT_EQ(g_verify_token_header(&krb5, &body, &cur, v.total), 0u);
		// The length comes back less the body's first two bytes, yet the cursor stops in front of
		// them.
		KT_EXPECT_EQ(body, (int)v.body_len - 2);
		KT_EXPECT_EQ(cur, token + v.header_len);
	}
	/* The four-byte length form, beyond what the vectors reach. */
	unsigned char *p = token;
	// With the 11 bytes of the OID element the length is 0x01000000, the smallest that needs four
	// bytes. Just the header is written, so the buffer need not hold 16 MiB.
	g_make_token_header(&krb5, 16777216 - 11, &p);
	KT_EXPECT_MEMEQ(token, "\x60\x84\x01\x00\x00\x00\x06\x09", 8);
	KT_EXPECT_EQ(g_token_size(&krb5, 16777216 - 11), 1 + 5 + 16777216);
	KT_EXPECT_EQ(g_token_size(&krb5, 100), 113);
	KT_EXPECT_EQ(g_token_size(&krb5, 200), 214);
}

KTEST(sunrpc_gss, malformed_headers_are_refused)
{
	static const u8 other_oid[9] = { 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x03 };
	const xdr_netobj other = { 9, const_cast<u8 *>(other_oid) };
	// len is what the verifier is told; bytes not spelled out are zero. A length of 0x0d covers 2
	// + 9 OID bytes and two body bytes; in 15 bytes, 0x0e claims 14 where 13 remain.
	struct {
		const char *what;
		u8 bytes[24];
		int len;
		u32 result;
	} cases[] = {
		{ "empty", {}, 0, G_BAD_TOK_HEADER },
		{ "another tag", { 0x61, 0x0d, 0x06, 0x09 }, 15, G_BAD_TOK_HEADER },
		{ "length one more than present", { 0x60, 0x0e, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 1, 2 },
		  15, G_BAD_TOK_HEADER },
		{ "long form with no length bytes", { 0x60, 0x80, 0x06, 0x09 }, 4, G_BAD_TOK_HEADER },
		{ "long form with five length bytes", { 0x60, 0x85, 0, 0, 0, 0, 0x0d }, 20, G_BAD_TOK_HEADER },
		{ "long form past the end", { 0x60, 0x82, 0x00 }, 3, G_BAD_TOK_HEADER },
		{ "negative length", { 0x60, 0x84, 0x80, 0x00, 0x00, 0x00, 0x06 }, 20, G_BAD_TOK_HEADER },
		{ "no OID tag", { 0x60, 0x02, 0x05, 0x00 }, 4, G_BAD_TOK_HEADER },
		{ "OID past the end", { 0x60, 0x04, 0x06, 0x09, 0x2a, 0x86 }, 6, G_BAD_TOK_HEADER },
		{ "own OID, one body byte", { 0x60, 0x0c, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 1 },
		  14, G_BAD_TOK_HEADER },
		{ "other OID, one body byte", { 0x60, 0x0c, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x03, 1 },
		  14, G_BAD_TOK_HEADER },
		{ "other OID, two body bytes", { 0x60, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x03, 1, 2 },
		  15, G_WRONG_MECH },
		{ "long form, well formed", { 0x60, 0x81, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02, 1, 2 },
		  16, 0 },
	};
	for (auto &c : cases) {
		unsigned char *cur = c.bytes;
		int body = -1;
		u32 got = g_verify_token_header(&krb5, &body, &cur, c.len);
		KT_EXPECT_EQ(got, c.result);
		// A refusal leaves the cursor alone, so the same token can be tried against another
		// mechanism.
		if (got)
			KT_EXPECT_EQ(cur, c.bytes);
		// The same bytes pass for the mechanism they name, so the OID alone caused the refusal.
		if (!strcmp(c.what, "other OID, two body bytes")) {
			cur = c.bytes;
			KT_EXPECT_EQ(g_verify_token_header(&other, &body, &cur, c.len), 0u);
			KT_EXPECT_EQ(body, 0);
		}
	}
}

namespace {

// Not const, because registration fills in auth_domain_name and unregistration clears it.
gss_pf_desc pfs[3] = {
	{ 390003, RPC_GSS_SVC_NONE, "krb5", nullptr },
	{ 390004, RPC_GSS_SVC_INTEGRITY, "krb5i", nullptr },
	{ 390005, RPC_GSS_SVC_PRIVACY, "krb5p", nullptr },
};
int imported, deleted;
// Refused imports count too. The accepted length, 7, is that of the word "context" passed below.
int fake_import(const void *, size_t len, gss_ctx *ctx, gfp_t)
{
	imported++;
	ctx->internal_ctx_id = &imported;
	return len == 7 ? 0 : -EINVAL;
}
void fake_delete(void *) { deleted++; }
const gss_api_ops fake_ops = { .gss_import_sec_context = fake_import, .gss_delete_sec_context = fake_delete };
gss_api_mech fake = { {}, nullptr, krb5, "fakemech", &fake_ops, 3, pfs, nullptr };

module going;
u8 going_oid[3] = { 1, 2, 3 };
gss_pf_desc going_pf = { 390100, RPC_GSS_SVC_NONE, "gone", nullptr };
gss_api_mech going_mech = { {}, &going, { 3, going_oid }, "goingmech", &fake_ops, 1, &going_pf, nullptr };

using irqs_on = kt_irqs_on;

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, sunrpc_gss, the_registry_finds_mechanisms_and_asks_for_modules_once)
{
	irqs_on on;
	exec_recorder_install();
	// Makes the module request fail, so that a look-up that misses stays a miss.
	exec_result = -ENOENT;
	KT_ASSERT_EQ(gss_mech_register(&fake), 0);
	KT_EXPECT_STREQ(pfs[2].auth_domain_name, "gss/krb5p");
	going.state = MODULE_STATE_GOING;
	KT_ASSERT_EQ(gss_mech_register(&going_mech), 0);

	// The counts below are relative to this one: hits ask for no module, and misses by flavour or
	// name ask once each. A miss by OID asks for none.
	int calls = exec_calls;
	KT_EXPECT_EQ(gss_mech_get_by_name("fakemech"), &fake);
	KT_EXPECT_EQ(gss_mech_get_by_pseudoflavor(390004), &fake);
	KT_EXPECT_EQ(gss_mech_get_by_OID(&krb5), &fake);
	KT_EXPECT_EQ(exec_calls, calls);
	KT_EXPECT_NULL(gss_mech_get_by_pseudoflavor(999));
	KT_EXPECT_EQ(exec_calls, calls + 1);
	KT_EXPECT_STREQ(exec_last.argv[exec_last.argc - 1], "rpc-auth-gss-999");
	/* A mechanism whose module is going is not there. */
	KT_EXPECT_NULL(gss_mech_get_by_name("goingmech"));
	KT_EXPECT_EQ(exec_calls, calls + 2);
	KT_EXPECT_STREQ(exec_last.argv[exec_last.argc - 1], "rpc-auth-gss-goingmech");
	KT_EXPECT_NULL(gss_mech_get_by_OID(&going_mech.gm_oid));
	KT_EXPECT_EQ(exec_calls, calls + 2);

	u32 flavours[4];
	// The mechanism registered last is listed first: 390100, then the three flavours of fake. A
	// module that is going hides its mechanism from look-ups but not from this list.
	KT_EXPECT_EQ(gss_mech_list_pseudoflavors(flavours, 4), 4);
	KT_EXPECT_EQ(flavours[0], 390100u);
	KT_EXPECT_EQ(flavours[3], 390005u);
	// An array one entry short is an error, not a truncated list.
	KT_EXPECT_EQ(gss_mech_list_pseudoflavors(flavours, 3), -ENOMEM);
	KT_EXPECT_EQ(gss_svc_to_pseudoflavor(&fake, RPC_GSS_SVC_INTEGRITY), 390004u);
	KT_EXPECT_EQ(gss_svc_to_pseudoflavor(&fake, 7), 8u);
	KT_EXPECT_EQ(gss_pseudoflavor_to_service(&fake, 390005), 3u);
	KT_EXPECT_EQ(gss_pseudoflavor_to_service(&fake, 390006), 0u);
	KT_EXPECT_STREQ(gss_service_to_auth_domain_name(&fake, RPC_GSS_SVC_NONE), "gss/krb5");
	KT_EXPECT_NULL(gss_service_to_auth_domain_name(&fake, 4));

	gss_ctx *ctx = nullptr;
	KT_EXPECT_EQ(gss_import_sec_context("context", 7, &fake, &ctx, GFP_KERNEL), 0);
	KT_ASSERT_NOT_NULL(ctx);
	KT_EXPECT_EQ(ctx->mech_type, &fake);
	KT_EXPECT_EQ(gss_delete_sec_context(&ctx), GSS_S_COMPLETE);
	KT_EXPECT_NULL(ctx);
	KT_EXPECT_EQ(deleted, 1);
	// The first deletion cleared ctx through its address, so a second one finds no context.
	KT_EXPECT_EQ(gss_delete_sec_context(&ctx), GSS_S_NO_CONTEXT);

	gss_mech_unregister(&going_mech);
	gss_mech_unregister(&fake);
	KT_EXPECT_NULL(pfs[0].auth_domain_name);
	KT_EXPECT_EQ(gss_mech_list_pseudoflavors(flavours, 4), 0);
}
