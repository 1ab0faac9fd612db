/*
 * Argument vectors from hostile command strings: runs of every kind of
 * white space, empty strings, words of any byte; against the words a
 * model of the splitting finds.
 */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/ktest/fuzz.h"

KTEST(lib_argv_split_fuzz, vectors_split_at_white_space)
{
	fuzz_rng r(0x61726776);
	char s[64];
	for (int iter = 0; iter < 6000; iter++) {
		fuzz_text(r, s, r.below(sizeof(s)), "ab \t\n\xa0");
		int argc = -1;
		char **argv = argv_split(GFP_KERNEL, s, &argc);
		KT_ASSERT_NOT_NULL(argv);
		/* the model: words between runs of white space */
		int n = 0;
		const char *p = s;
		bool ok = true;
		for (;;) {
			while (*p && ((*p >= 9 && *p <= 13) || *p == ' ' || (u8)*p == 0xa0))
				p++;
			if (!*p)
				break;
			const char *w = p;
			while (*p && !((*p >= 9 && *p <= 13) || *p == ' ' || (u8)*p == 0xa0))
				p++;
			ok &= argv[n] && strlen(argv[n]) == (size_t)(p - w) && !memcmp(argv[n], w, p - w);
			if (!ok)
				break;
			n++;
		}
		ok &= argc == n && !argv[n];
		argv_free(argv);
		FUZZ_EXPECT_TRUE(ok, "argv_split(\"%s\"): %d words\n", fuzz_show(s), argc);
	}
}
