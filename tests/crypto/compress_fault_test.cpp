/*
 * Compressor transforms made with each allocation failing in turn (the
 * transform, then each work area): -ENOMEM with nothing left, or a
 * transform that works. Hosted only.
 */
#include <qarno/crypto.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/kernel/alloc_fault_steps.h"

KTEST(crypto_compress_fault, a_compressor_is_made_whole_or_not_at_all)
{
	static const char *const names[] = { "deflate", "lzo" };
	static const u8 text[] = "one two three, one two three, one two three";
	for (const char *name : names) {
		printk(KERN_INFO "compressor %s\n", name);
		crypto_tfm *tfm = nullptr;
		each_allocation_failing(
			40,
			[&] {
				tfm = crypto_alloc_base(name, CRYPTO_ALG_TYPE_COMPRESS, CRYPTO_ALG_TYPE_MASK);
				return IS_ERR(tfm) ? int(PTR_ERR(tfm)) : 0;
			},
			[&](int ret) {
				if (ret) {
					KT_EXPECT_EQ(ret, -ENOMEM);
					return;
				}
				u8 packed[128], out[64];
				unsigned plen = sizeof(packed), dlen = sizeof(out);
				KT_EXPECT_EQ(crypto_comp_compress(tfm, text, sizeof(text), packed, &plen), 0);
				KT_EXPECT_EQ(crypto_comp_decompress(tfm, packed, plen, out, &dlen), 0);
				KT_EXPECT_EQ(dlen, (unsigned)sizeof(text));
				KT_EXPECT_MEMEQ(out, text, sizeof(text));
				crypto_free_tfm(tfm);
			});
	}
}
