/*
 * The default generator's lifetime, the reset wrapper's seed, krng's
 * listing, and the partial-compression type with a test algorithm.
 */
#include <qarno/crypto_pcomp.h>
#include <qarno/errno.h>
#include <qarno/crypto_rng.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>

#include "vectors.h"

using namespace crypto_test;

namespace {

// Drives the generator and partial-compression interfaces through real registration and lookup,
// with small stub algorithms in place of working ones. The reset stub records its arguments in the
// variables below, and the second test reads them back to see what the wrapper passed on. Order
// matters: the first test expects no default generator and krng as the winner, while the second
// leaves a higher-priority generator registered, so the first has to run before it.
const u8 *seen_seed;
unsigned seen_len;
int resets;
int rec_reset(crypto_tfm *, u8 *seed, unsigned slen)
{
	resets++;
	// Only the pointer is kept. The test compares it with null and never reads through it, so the
	// buffer need not outlive the call.
	seen_seed = seed;
	seen_len = slen;
	return 0;
}
int rec_random(crypto_tfm *, u8 *rdata, unsigned dlen)
{
	memset(rdata, 0x42, dlen);
	return 0;
}

} // namespace

KTEST(crypto_rng, the_default_generator_lives_from_its_first_holder_to_its_last)
{
	KT_ASSERT_NULL(crypto_default_rng);
	KT_ASSERT_EQ(crypto_get_default_rng(), 0);
	crypto_rng *rng = crypto_default_rng;
	KT_ASSERT_NOT_NULL(rng);
	KT_EXPECT_STREQ(rng->__crt_alg->cra_driver_name, "krng");
	KT_EXPECT_EQ(crypto_get_default_rng(), 0);
	KT_EXPECT_EQ(crypto_default_rng, rng);
	u8 a[16] = {}, b[16] = {};
	KT_EXPECT_EQ(crypto_rng_get_bytes(rng, a, 16), 0);
	KT_EXPECT_EQ(crypto_rng_get_bytes(rng, b, 16), 0);
	KT_EXPECT_NE(memcmp(a, b, 16), 0);
	crypto_put_default_rng();
	// Two gets need two puts: the first leaves the same generator in place, the second clears the
	// pointer.
	KT_EXPECT_EQ(crypto_default_rng, rng);
	crypto_put_default_rng();
	KT_EXPECT_NULL(crypto_default_rng);

	crypto_alg *krng = crypto_alg_mod_lookup("stdrng", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(krng));
	KT_EXPECT_STREQ(show(krng), "name         : stdrng\n"
				    "driver       : krng\n"
				    "module       : kernel\n"
				    "priority     : 200\n"
				    "refcnt       : 2\n"
				    "selftest     : passed\n"
				    "type         : rng\n"
				    "seedsize     : 0\n\n");
	// The listing's refcnt of 2 includes the reference taken by the lookup, so this put has to
	// follow the comparison.
	crypto_mod_put(krng);
}

KTEST(crypto_rng, reset_without_a_seed_draws_one_of_the_length_asked)
{
	static crypto_alg alg = {};
	alg.cra_flags = CRYPTO_ALG_TYPE_RNG;
	alg.cra_type = &crypto_rng_type;
	// Above krng's 200 under the shared name "stdrng", so a lookup by that name now prefers this
	// one.
	alg.cra_priority = 300;
	strlcpy(alg.cra_name, "stdrng", sizeof(alg.cra_name));
	strlcpy(alg.cra_driver_name, "kt-rng", sizeof(alg.cra_driver_name));
	alg.cra_u.rng = { rec_random, rec_reset, 8 };
	KT_ASSERT_EQ(crypto_register_alg(&alg), 0);
	crypto_rng *rng = crypto_alloc_rng("kt-rng", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(rng));
	KT_EXPECT_EQ(crypto_rng_reset(rng, nullptr, 0), 0);
	KT_EXPECT_NULL(seen_seed);
	KT_EXPECT_EQ(seen_len, 0u);
	KT_EXPECT_EQ(crypto_rng_reset(rng, nullptr, 8), 0);
	KT_EXPECT_NOT_NULL(seen_seed);
	KT_EXPECT_EQ(seen_len, 8u);
	crypto_free_rng(rng);
	/* the better generator becomes the default, seeded with its seed size */
	resets = 0;
	KT_ASSERT_EQ(crypto_get_default_rng(), 0);
	KT_EXPECT_STREQ(crypto_default_rng->__crt_alg->cra_driver_name, "kt-rng");
	// seen_len still holds 8 from the earlier reset, so the counter is what shows that a new reset
	// ran.
	KT_EXPECT_EQ(resets, 1);
	KT_EXPECT_EQ(seen_len, 8u);
	crypto_put_default_rng();
}

namespace {

int kt_setup(crypto_pcomp *, const void *, unsigned) { return 0; }

} // namespace

KTEST(crypto_rng, partial_compressors_register_and_allocate)
{
	// Static because registration keeps using the object itself: crypto_pcomp_alg() must return
	// this very address.
	static pcomp_alg alg = {};
	alg.compress_setup = kt_setup;
	strlcpy(alg.base.cra_name, "kt-pcomp", sizeof(alg.base.cra_name));
	KT_ASSERT_EQ(crypto_register_pcomp(&alg), 0);
	crypto_pcomp *tfm = crypto_alloc_pcomp("kt-pcomp", 0, 0);
	KT_ASSERT_FALSE(IS_ERR(tfm));
	KT_EXPECT_EQ(crypto_pcomp_alg(tfm), &alg);
	KT_EXPECT_EQ(crypto_pcomp_alg(tfm)->compress_setup(tfm, nullptr, 0), 0);
	const char *text = show(&alg.base);
	// The tail is 22 characters: 13 for the padded label, 2 for the colon and space, 5 for
	// "pcomp", 2 newlines.
	KT_EXPECT_STREQ(text + strlen(text) - 22, "type         : pcomp\n\n");
	/* its report: the type name alone */
	static u8 out[72];
	crypto_report r = { out, 0, sizeof(out) };
	KT_EXPECT_EQ(alg.base.cra_type->report(&r, &alg.base), 0);
	static const u8 head[4] = { 68, 0, 6, 0 };
	// 4 header bytes plus a 64-byte name field; the header's first two bytes repeat the 68, low
	// byte first.
	KT_EXPECT_EQ(r.len, 68u);
	KT_EXPECT_MEMEQ(out, head, 4);
	KT_EXPECT_STREQ(reinterpret_cast<char *>(out + 4), "pcomp");
	crypto_free_pcomp(tfm);
	/* a compressor of the other kind is not one */
	KT_EXPECT_EQ(PTR_ERR(crypto_alloc_pcomp("deflate", 0, 0)), long(-ENOENT));
	KT_EXPECT_EQ(crypto_unregister_pcomp(&alg), 0);
}
