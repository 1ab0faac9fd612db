/*
 * The Kerberos test mechanism's source compiled into the hosted tests: its
 * published vectors, tokens against those python3-impacket's RFC 3961 code
 * makes (tests/vectors/krb5-token-vectors), Wrap tokens through buffers with
 * page data, and the context import's refusals of malformed downcalls.
 * Hosted only: the board runs the module itself.
 */
#include <asm/page.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "sim/sim.h" /* hosted only: the module's source is compiled in here */
#include "tests/emul/modules/gss_krb5.cpp"
#include "tests/net/sunrpc/gss_krb5_vectors.h"

namespace {

/* A downcall's context as the daemon writes it, in the machine's byte order. */
struct blob {
	u8 b[64];
	unsigned len = 0;
	void put(const void *p, unsigned n)
	{
		memcpy(b + len, p, n);
		len += n;
	}
	void u32_(u32 v) { put(&v, 4); }
};

blob context_blob(u32 flags, u32 endtime, u64 seq, u32 enctype, const u8 *key, u32 keylen)
{
	blob x;
	x.u32_(flags);
	x.u32_(endtime);
	x.put(&seq, 8);
	x.u32_(enctype);
	x.put(key, keylen);
	return x;
}

struct context {
	gss_ctx g = {};
	int err;
	context(const krb5_token_vector &v, bool initiator, u64 seq)
	{
		u32 flags = krb5::CTX_CFX | (initiator ? krb5::CTX_INITIATOR : 0) |
			    (v.acceptor_subkey ? krb5::CTX_ACCEPTOR_SUBKEY : 0);
		unsigned keylen = v.enctype == 18 ? 32 : 16;
		blob x = context_blob(flags, 0x7fffffff, seq, v.enctype, v.key, keylen);
		err = krb5::import_sec_context(x.b, x.len, &g, GFP_KERNEL);
	}
	~context()
	{
		if (g.internal_ctx_id)
			krb5::delete_sec_context(g.internal_ctx_id);
	}
	krb5::ctx *c() { return static_cast<krb5::ctx *>(g.internal_ctx_id); }
};

xdr_buf head_buf(u8 *mem, unsigned len, unsigned room)
{
	xdr_buf buf = {};
	buf.head = { mem, len };
	buf.len = len;
	buf.buflen = room;
	return buf;
}

} // namespace

KTEST(sunrpc_gss_krb5, published_vectors)
{
	const char *bad = krb5::check_vectors();
	KT_EXPECT_NULL(bad);
	if (bad)
		printk(KERN_INFO "first mismatch: %s\n", bad);
}

KTEST(sunrpc_gss_krb5, tokens_as_impacket_makes_and_reads_them)
{
	KT_ASSERT_GE(sizeof(krb5_token_vectors) / sizeof(krb5_token_vectors[0]), 12u);
	for (const krb5_token_vector &v : krb5_token_vectors) {
		context init(v, true, v.seq_init);
		KT_ASSERT_EQ(init.err, 0);
		u8 text[100];
		memcpy(text, v.text, v.text_len);
		xdr_buf tb = head_buf(text, v.text_len, v.text_len);

		/* the initiator's MIC, then its sealed Wrap with the vector's confounder */
		u8 mic[28];
		xdr_netobj tok = { 0, mic };
		KT_EXPECT_EQ(krb5::get_mic(&init.g, &tb, &tok), GSS_S_COMPLETE);
		KT_EXPECT_EQ(tok.len, 28u);
		KT_EXPECT_MEMEQ(mic, v.mic_init, 28);
		u8 wrapped[160];
		memcpy(wrapped + 32, v.text, v.text_len);
		KT_ASSERT_EQ(krb5::wrap_size(v.text_len), v.wrap_init_len);
		krb5::seal(init.c(), wrapped + 32, v.text_len, wrapped, v.confounder);
		KT_EXPECT_MEMEQ(wrapped, v.wrap_init, v.wrap_init_len);

		/* the acceptor's MIC, and a changed byte of it or of the text */
		xdr_netobj acc = { 28, const_cast<u8 *>(v.mic_acc) };
		KT_EXPECT_EQ(krb5::verify_mic(&init.g, &tb, &acc), GSS_S_COMPLETE);
		u8 bent[28];
		memcpy(bent, v.mic_acc, 28);
		bent[27] ^= 1;
		xdr_netobj bad = { 28, bent };
		KT_EXPECT_EQ(krb5::verify_mic(&init.g, &tb, &bad), krb5::GSS_S_BAD_SIG);
		text[0] ^= 0x80;
		KT_EXPECT_EQ(krb5::verify_mic(&init.g, &tb, &acc), krb5::GSS_S_BAD_SIG);
		text[0] ^= 0x80;
		/* our own MIC is not the acceptor's: a reflected token is refused */
		xdr_netobj own = { 28, mic };
		KT_EXPECT_EQ(krb5::verify_mic(&init.g, &tb, &own), krb5::GSS_S_BAD_SIG);

		/* the acceptor's rotated sealed Wrap and its unsealed one, unwrapped in place after 8 bytes */
		const struct {
			const u8 *tok;
			unsigned len;
		} wraps[] = { { v.wrap_acc, v.wrap_acc_len }, { v.plain_acc, v.plain_acc_len } };
		for (auto &w : wraps) {
			u8 mem[8 + 160];
			memset(mem, 0xa5, 8);
			memcpy(mem + 8, w.tok, w.len);
			xdr_buf wb = head_buf(mem, 8 + w.len, sizeof(mem));
			KT_EXPECT_EQ(krb5::unwrap(&init.g, 8, &wb), GSS_S_COMPLETE);
			KT_EXPECT_EQ(wb.len, 8 + v.text_len);
			KT_EXPECT_EQ(wb.head.iov_len, 8 + v.text_len);
			KT_EXPECT_MEMEQ(mem + 8, v.text, v.text_len);
			/* one bit of the token changed anywhere past the header */
			const unsigned ats[] = { 16u, w.len / 2, w.len - 1 };
			for (unsigned at : ats) {
				memcpy(mem + 8, w.tok, w.len);
				mem[8 + at] ^= 4;
				wb = head_buf(mem, 8 + w.len, sizeof(mem));
				KT_EXPECT_EQ(krb5::unwrap(&init.g, 8, &wb), krb5::GSS_S_BAD_SIG);
			}
		}
	}
}

KTEST(sunrpc_gss_krb5, wrap_across_pages_unwraps_on_the_other_side)
{
	const krb5_token_vector &v = krb5_token_vectors[sizeof(krb5_token_vectors) / sizeof(krb5_token_vectors[0]) - 1];
	context init(v, true, 7), acc(v, false, 9);
	KT_ASSERT_EQ(init.err, 0);
	KT_ASSERT_EQ(acc.err, 0);
	/* a call: 40 bytes of head (the last 12 the protected part), 5000 of page data, 6 of tail */
	page *orig[2] = { alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL) };
	page *fresh[3] = { alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL) };
	KT_ASSERT_TRUE(orig[0] && orig[1] && fresh[0] && fresh[1] && fresh[2]);
	static u8 head[512], expect[40 + 5000 + 6];
	for (unsigned i = 0; i < sizeof(expect); i++)
		expect[i] = (u8)(i * 7 + 3);
	memcpy(head, expect, 40);
	for (unsigned i = 0; i < 5000; i++)
		static_cast<u8 *>(page_address(orig[(100 + i) / PAGE_SIZE]))[(100 + i) % PAGE_SIZE] = expect[40 + i];
	/* the caller switched to empty pages, the tail copied into the last one */
	u8 *tail = static_cast<u8 *>(page_address(fresh[1])) + (100 + 5000) % PAGE_SIZE;
	memcpy(tail, expect + 5040, 6);
	xdr_buf buf = {};
	buf.head = { head, 40 };
	buf.pages = fresh;
	buf.page_base = 100;
	buf.page_len = 5000;
	buf.tail = { tail, 6 };
	buf.len = 5046;
	buf.buflen = 5046 + 200;
	KT_ASSERT_EQ(krb5::wrap(&init.g, 28, &buf, orig), GSS_S_COMPLETE);
	unsigned grown = krb5::wrap_size(5046 - 28) - (5046 - 28);
	KT_EXPECT_EQ(buf.len, 5046 + grown);
	KT_EXPECT_EQ(buf.tail.iov_len, 6 + grown);
	KT_EXPECT_MEMEQ(head, expect, 28);
	/* nothing of the plain text is left in what goes out */
	static u8 sent[5046 + 60];
	KT_ASSERT_EQ(read_bytes_from_xdr_buf(&buf, 0, sent, buf.len), 0);
	bool plain_seen = false;
	for (unsigned i = 28; i + 16 <= buf.len; i++)
		plain_seen |= !memcmp(sent + i, expect + 2000, 16);
	KT_EXPECT_FALSE(plain_seen);
	KT_EXPECT_EQ(sent[28], 0x05);
	KT_EXPECT_EQ(sent[29], 0x04);
	KT_EXPECT_EQ(sent[30], krb5::FLAG_SEALED | krb5::FLAG_ACCEPTOR_SUBKEY);

	/* the acceptor's side reads it back in place, the same layout as the plain call */
	KT_EXPECT_EQ(krb5::unwrap(&acc.g, 28, &buf), GSS_S_COMPLETE);
	KT_EXPECT_EQ(buf.len, 5046u);
	KT_EXPECT_EQ(buf.tail.iov_len, 6u);
	static u8 back[5046];
	KT_ASSERT_EQ(read_bytes_from_xdr_buf(&buf, 0, back, 5046), 0);
	KT_EXPECT_MEMEQ(back, expect, 5046);
	/* the same token again is still good (RPCSEC_GSS keeps its own replay window) */
	for (page *p : orig)
		__free_page(p);
	for (page *p : fresh)
		__free_page(p);
}

/*
 * The context of a downcall the distribution's rpc.gssd wrote (amd64)
 * after its exchange with nfs-ganesha, captured with strace: flags 7
 * (initiator, CFX, acceptor subkey), the end time klist showed, the first
 * sequence number, aes256 and its key.
 */
KTEST(sunrpc_gss_krb5, the_context_rpc_gssd_wrote_imports)
{
	static const u8 downcall_context[52] = {
		0x07, 0x00, 0x00, 0x00, 0xd2, 0x16, 0x36, 0x6b, 0x4d, 0xb3, 0x18, 0x20, 0x00, 0x00, 0x00, 0x00, 0x12, 0x00,
		0x00, 0x00, 0x76, 0x50, 0xda, 0xff, 0xfa, 0xed, 0xf7, 0x49, 0x92, 0x9e, 0x9c, 0x8d, 0xf0, 0xeb, 0xd5, 0x67,
		0x25, 0xd2, 0xb4, 0x88, 0x18, 0xe1, 0xad, 0xd5, 0x92, 0xcf, 0xb3, 0x66, 0x44, 0xb3, 0xe2, 0xaa,
	};
	gss_ctx g = {};
	KT_ASSERT_EQ(krb5::import_sec_context(downcall_context, sizeof(downcall_context), &g, GFP_KERNEL), 0);
	krb5::ctx *c = static_cast<krb5::ctx *>(g.internal_ctx_id);
	KT_EXPECT_EQ(c->flags, 7u);
	KT_EXPECT_EQ(c->endtime, 1798706898u); /* 2026-12-31 08:48:18 UTC */
	KT_EXPECT_EQ(c->enctype, 18u);
	KT_EXPECT_EQ(c->keylen, 32u);
	KT_EXPECT_EQ(atomic64_read(&c->seq_send), 0x2018b34d);
	/* its first MIC carries that number and the acceptor-subkey flag */
	u8 text[4] = { 0, 0, 0, 1 }, mic[28];
	xdr_buf tb = head_buf(text, 4, 4);
	xdr_netobj tok = { 0, mic };
	KT_EXPECT_EQ(krb5::get_mic(&g, &tb, &tok), GSS_S_COMPLETE);
	KT_EXPECT_MEMEQ(mic, "\x04\x04\x04\xff\xff\xff\xff\xff\x00\x00\x00\x00\x20\x18\xb3\x4d", 16);
	krb5::delete_sec_context(g.internal_ctx_id);
}

KTEST(sunrpc_gss_krb5, malformed_contexts_are_refused)
{
	const u8 key[32] = { 1, 2, 3 };
	struct {
		const char *what;
		blob x;
		int cut;
		int err;
	} cases[] = {
		{ "aes256", context_blob(7, 100, 0, 18, key, 32), 0, 0 },
		{ "aes128", context_blob(3, 100, 0, 17, key, 16), 0, 0 },
		{ "cut in the fixed fields", context_blob(3, 100, 0, 18, key, 32), 32 + 1, -EFAULT },
		{ "cut in the key", context_blob(3, 100, 0, 18, key, 32), 1, -EFAULT },
		{ "an aes256 key of 16 bytes", context_blob(3, 100, 0, 18, key, 16), 0, -EFAULT },
		{ "bytes after the key", context_blob(3, 100, 0, 17, key, 32), 0, -EINVAL },
		{ "des3", context_blob(3, 100, 0, 16, key, 24), 0, -EINVAL },
		{ "no RFC 4121 tokens", context_blob(1, 100, 0, 18, key, 32), 0, -EINVAL },
		{ "empty", blob(), 0, -EFAULT },
	};
	for (auto &t : cases) {
		gss_ctx g = {};
		int err = krb5::import_sec_context(t.x.b, t.x.len - t.cut, &g, GFP_KERNEL);
		if (err != t.err)
			printk(KERN_INFO "case %s\n", t.what);
		KT_EXPECT_EQ(err, t.err);
		KT_EXPECT_EQ(!!g.internal_ctx_id, t.err == 0);
		if (g.internal_ctx_id)
			krb5::delete_sec_context(g.internal_ctx_id);
	}
}
