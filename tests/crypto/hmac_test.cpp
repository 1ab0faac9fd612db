/* hmac(H) built on demand by name, against RFC 2202 and RFC 4231 and the host's own HMAC. */
#include <qarno/crypto.h>
#include <qarno/hash.h>
#include <qarno/ktest.h>
#include <qarno/module.h>
#include <qarno/string.h>

#include "vectors.h"

using namespace crypto_test;

namespace {

struct hmac_case {
	const char *alg;
	u8 keybyte;
	unsigned keylen; /* keybyte repeated; or the text key when keylen is 0 */
	const char *key;
	const char *data;
	const char *mac;
};

const char HI[] = "Hi There";
const char LARGE[] = "Test Using Larger Than Block-Size Key - Hash Key First";

const hmac_case cases[] = {
	/* RFC 2202 */
	{ "hmac(md5)", 0x0b, 16, nullptr, HI, "9294727a3638bb1c13f48ef8158bfc9d" },
	{ "hmac(md5)", 0, 0, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738" },
	{ "hmac(md5)", 0xaa, 80, nullptr, LARGE, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd" },
	/* RFC 4231 */
	{ "hmac(sha256)", 0x0b, 20, nullptr, HI, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
	{ "hmac(sha256)", 0, 0, "Jefe", "what do ya want for nothing?",
	  "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
	{ "hmac(sha256)", 0xaa, 131, nullptr, LARGE, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
	/* a key of exactly the block size is used as is, one more byte is hashed first; an empty key */
	{ "hmac(md5)", 0x0b, 64, nullptr, HI, "9901fb2cc405836204730f2a3d553855" },
	{ "hmac(md5)", 0x0b, 65, nullptr, HI, "d6075bee4d9180d8d1a299295e7cc9cb" },
	{ "hmac(sha256)", 0x0b, 64, nullptr, HI, "21cd586aeca0579d99a1c938127c92525a371f807bc5ba6eb78bc825bd4f2be3" },
	{ "hmac(sha256)", 0x0b, 65, nullptr, HI, "727b82fba264393c5d67fd6d6ad783e9019a1fa6a857fccb70f5852f04be5d5d" },
	{ "hmac(md5)", 0, 0, "", HI, "72c33c78cac0b7a581ac263a344ed01d" },
	{ "hmac(sha256)", 0, 0, "", HI, "e48411262715c8370cd5e7bf8e82bef53bd53712d007f3429351843b77c7bb9b" },
};

} // namespace

KTEST(crypto_hmac, published_and_host_macs)
{
	static u8 key[200];
	for (const hmac_case &c : cases) {
		unsigned keylen = c.keylen;
		if (keylen)
			memset(key, c.keybyte, keylen);
		else
			memcpy(key, c.key, keylen = strlen(c.key));
		KT_EXPECT_STREQ(hash_hex(c.alg, key, keylen, c.data, strlen(c.data)), c.mac);
	}
}

KTEST(crypto_hmac, instance_names_and_state_export)
{
	crypto_shash *tfm = crypto_alloc_shash("hmac(md5)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	crypto_alg *alg = tfm->base.__crt_alg;
	KT_EXPECT_STREQ(alg->cra_name, "hmac(md5)");
	KT_EXPECT_STREQ(alg->cra_driver_name, "hmac(md5-generic)");
	KT_EXPECT_TRUE(alg->cra_flags & CRYPTO_ALG_INSTANCE);
	KT_EXPECT_TRUE(alg->cra_flags & CRYPTO_ALG_TESTED);
	/* a second lookup finds the registered instance */
	crypto_shash *again = crypto_alloc_shash("hmac(md5-generic)", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(again));
	KT_EXPECT_EQ(again->base.__crt_alg, alg);
	crypto_free_shash(again);

	/* export after update, import into a fresh descriptor, final: RFC 2202 case 2 */
	KT_ASSERT_EQ(crypto_shash_setkey(tfm, reinterpret_cast<const u8 *>("Jefe"), 4), 0);
	SHASH_DESC_ON_STACK(a, tfm);
	SHASH_DESC_ON_STACK(b, tfm);
	a->tfm = b->tfm = tfm;
	a->flags = b->flags = 0;
	u8 state[256], out[16];
	const char *msg = "what do ya want for nothing?";
	crypto_shash_init(a);
	crypto_shash_update(a, reinterpret_cast<const u8 *>(msg), 10);
	KT_ASSERT_EQ(crypto_shash_export(a, state), 0);
	KT_ASSERT_EQ(crypto_shash_import(b, state), 0);
	crypto_shash_update(b, reinterpret_cast<const u8 *>(msg) + 10, strlen(msg) - 10);
	crypto_shash_final(b, out);
	KT_EXPECT_STREQ(tohex(out, 16), "750c783e6ab0b503eaa86e310a5db738");
	crypto_free_shash(tfm);
}

/* Names that are not a template over a hash end in -ENOENT. */
KTEST(crypto_hmac, refused_instances)
{
	static const char *const names[] = { "hmac(aes)", "hmac(nosuch)", "hmac()", "hmac(md5", "nosuch(md5)" };
	for (const char *name : names)
		KT_EXPECT_EQ(PTR_ERR(crypto_alloc_shash(name, 0, 0)), long(-ENOENT));
}

namespace {

/* md5-generic's operations under an alignmask of 127, counting states handed over at addresses it refuses. */
shash_alg md5_128;
int (*md5_export)(shash_desc *, void *);
int (*md5_import)(shash_desc *, const void *);
int misaligned;

int export_128(shash_desc *desc, void *out)
{
	misaligned += (reinterpret_cast<unsigned long>(out) & 127) != 0;
	return md5_export(desc, out);
}

int import_128(shash_desc *desc, const void *in)
{
	misaligned += (reinterpret_cast<unsigned long>(in) & 127) != 0;
	return md5_import(desc, in);
}

} // namespace

/* The pad states in the transform sit where the inner hash's alignment wants them. */
KTEST(crypto_hmac, pad_states_are_aligned_for_the_hash)
{
	crypto_alg *base = crypto_alg_mod_lookup("md5-generic", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(base));
	md5_128 = *__crypto_shash_alg(base);
	crypto_mod_put(base);
	md5_export = md5_128.export_;
	md5_import = md5_128.import;
	md5_128.export_ = export_128;
	md5_128.import = import_128;
	md5_128.base = {};
	md5_128.base.cra_blocksize = 64;
	md5_128.base.cra_alignmask = 127;
	md5_128.base.cra_ctxsize = base->cra_ctxsize;
	strlcpy(md5_128.base.cra_name, "kt-md5-128", CRYPTO_MAX_ALG_NAME);
	KT_ASSERT_EQ(crypto_register_shash(&md5_128), 0);
	/* several transforms, so that their contexts fall at different offsets */
	crypto_shash *tfms[4];
	for (auto &tfm : tfms) {
		tfm = crypto_alloc_shash("hmac(kt-md5-128)", 0, 0);
		KT_ASSERT_FALSE(IS_ERR(tfm));
	}
	/* The two states (128 bytes each here) and the inner transform's pointer lie inside the context. */
	for (auto *tfm : tfms) {
		unsigned long ctx = reinterpret_cast<unsigned long>(crypto_shash_ctx(tfm));
		unsigned long pads = (ctx + 127) & ~127ul;
		KT_EXPECT_LE(pads + 2 * 128 + sizeof(void *), ctx + tfm->base.__crt_alg->cra_ctxsize);
	}
	misaligned = 0;
	for (auto *tfm : tfms) {
		KT_ASSERT_EQ(crypto_shash_setkey(tfm, reinterpret_cast<const u8 *>("Jefe"), 4), 0);
		static const char data[] = "what do ya want for nothing?";
		SHASH_DESC_ON_STACK(desc, tfm);
		desc->tfm = tfm;
		desc->flags = 0;
		u8 mac[16];
		KT_ASSERT_EQ(crypto_shash_digest(desc, reinterpret_cast<const u8 *>(data), 28, mac), 0);
		KT_EXPECT_STREQ(tohex(mac, 16), "750c783e6ab0b503eaa86e310a5db738");
	}
	KT_EXPECT_EQ(misaligned, 0);
	for (auto *tfm : tfms)
		crypto_free_shash(tfm);
	KT_EXPECT_EQ(crypto_unregister_shash(&md5_128), 0);
}

namespace {

/* md5-generic's operations with the sizes changed. */
shash_alg md5_like(const char *name, unsigned blocksize, unsigned statesize)
{
	crypto_alg *base = crypto_alg_mod_lookup("md5-generic", 0, 0);
	shash_alg a = *__crypto_shash_alg(base);
	crypto_mod_put(base);
	a.statesize = statesize;
	a.base = {};
	a.base.cra_blocksize = blocksize;
	a.base.cra_ctxsize = base->cra_ctxsize;
	strlcpy(a.base.cra_name, name, CRYPTO_MAX_ALG_NAME);
	return a;
}

} // namespace

/* The template's own refusals, each dropping its reference on the hash. */
KTEST(crypto_hmac, a_hash_too_wide_for_its_block_or_a_wrong_type_is_refused)
{
	static shash_alg wide, thin;
	wide = md5_like("kt-md5-wide", 8, 88);
	thin = md5_like("kt-md5-thin", 64, 32);
	KT_ASSERT_EQ(crypto_register_shash(&wide), 0);
	KT_ASSERT_EQ(crypto_register_shash(&thin), 0);
	crypto_template *tmpl = crypto_lookup_template("hmac");
	KT_ASSERT_NOT_NULL(tmpl);
	struct {
		const char *hash;
		u32 type;
	} cases[] = {
		{ "kt-md5-wide", CRYPTO_ALG_TYPE_SHASH }, /* digest 16 over blocks of 8 */
		{ "kt-md5-thin", CRYPTO_ALG_TYPE_SHASH }, /* a state of 32 under blocks of 64 */
		{ "md5", CRYPTO_ALG_TYPE_CIPHER },
	};
	for (auto &c : cases) {
		struct {
			rtattr attr;
			crypto_attr_type data;
		} ptype = { { sizeof(ptype), CRYPTOA_TYPE }, { c.type, CRYPTO_ALG_TYPE_MASK } };
		struct {
			rtattr attr;
			crypto_attr_alg data;
		} palg = { { sizeof(palg), CRYPTOA_ALG }, {} };
		strlcpy(palg.data.name, c.hash, sizeof(palg.data.name));
		rtattr *tb[3] = { &ptype.attr, &palg.attr, nullptr };
		crypto_alg *h = crypto_alg_mod_lookup(c.hash, 0, 0);
		KT_ASSERT_FALSE(IS_ERR(h));
		int refs = h->cra_refcnt;
		KT_EXPECT_EQ(tmpl->create(tmpl, tb), -EINVAL);
		KT_EXPECT_EQ(h->cra_refcnt, refs);
		crypto_mod_put(h);
	}
	module_put(tmpl->owner);
	KT_EXPECT_EQ(crypto_unregister_shash(&wide), 0);
	KT_EXPECT_EQ(crypto_unregister_shash(&thin), 0);
}
