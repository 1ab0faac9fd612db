/*
 * The "bmem" option with hostile values, checked against a model of its
 * rules: sizes and addresses of any magnitude and suffix, missing
 * addresses, and boards of any size the firmware may report.
 */
#include <qarno/ktest.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/fuzz.h"
#include "bmem_model.h"
#include "tests/arch/cpu/boot_memory.h"

using namespace boot_memory;

KTEST(arch_bmem_fuzz, lower_memory_of_4096_mb_or_more_is_256_mb)
{
	static const unsigned long sizes_mb[] = { 4096, 4352, 65536, ~0ul };
	for (unsigned long mb : sizes_mb) {
		board(mb);
		size_t mark = log_mark();
		early("bmem=144M");
		KT_EXPECT_FALSE(logged_since(mark, "bmem:"));
		KT_EXPECT_EQ(n_bmem_regions, 1);
		KT_EXPECT_EQ(bmem_regions[0].addr, 112 * MB);
		KT_EXPECT_EQ(bmem_regions[0].size, 144 * MB);

		/* without the option, the default region up to 256 MB */
		board(mb);
		KT_ASSERT_TRUE(boot());
		KT_EXPECT_EQ(n_bmem_regions, 1);
		KT_EXPECT_EQ(bmem_regions[0].addr, 64 * MB);
		KT_EXPECT_EQ(bmem_regions[0].size, 192 * MB);
		KT_EXPECT_EQ(bmem_regions[0].valid, 1);
		if (ktest_current.failed) {
			printk(KERN_ERR "  with %lu MB\n", mb);
			return;
		}
	}
}

KTEST(arch_bmem_fuzz, values_match_the_model)
{
	using namespace bmem_model;
	fuzz_quiet quiet;
	fuzz_rng r(0x626d656d);
	static const unsigned long boards[] = { 32, 64, 128, 256, 512, 4096, 0x100000 };
	char line[300], value[64], msg[160];
	for (int iter = 0; iter < 6000; iter++) {
		unsigned long dram = boards[r.below(ARRAY_SIZE(boards))];
		board(dram);
		model_regions m = {};
		int words = 1 + r.below(6);
		size_t len = 0;
		u64 mark = ring_mark();
		bool all_logged = true;
		for (int k = 0; k < words; k++) {
			bool bare = r.one_in(20);
			bmem_value(r, value, sizeof(value));
			len += snprintf(line + len, sizeof(line) - len, bare ? "bmem " : "bmem=%s ", value);
			/* each word alone, so that its message is looked for right after it */
			char word[80];
			snprintf(word, sizeof(word), bare ? "bmem" : "bmem=%s", value);
			model_bmem(bare ? nullptr : value, dram, &m, msg, sizeof(msg));
			early(word);
			if (*msg && !ring_logged_since(mark, msg)) {
				all_logged = false;
				break;
			}
			mark = ring_mark();
		}
		FUZZ_EXPECT_TRUE(all_logged, "on %lu MB, \"%s\": missing \"%s\"\n", dram, fuzz_show(line), fuzz_show(msg));
		FUZZ_EXPECT_EQ(n_bmem_regions, m.n, "on %lu MB, \"%s\"\n", dram, fuzz_show(line));
		FUZZ_EXPECT_EQ(bmem_disabled, (int)m.disabled, "on %lu MB, \"%s\"\n", dram, fuzz_show(line));
		FUZZ_EXPECT_TRUE(!memcmp(bmem_regions, m.r, sizeof(m.r[0]) * m.n), "on %lu MB, \"%s\"\n", dram,
				 fuzz_show(line));
	}
}
