/*
 * The "bmem" option with hostile values, checked against a model of its
 * rules: sizes and addresses of any magnitude and suffix, missing
 * addresses, and boards of any size the firmware may report.
 */
#include <qarno/ktest.h>
#include "../../ktest/console_text.h"
#include "../../ktest/fuzz.h"
#include "../cpu/boot_memory.h"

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
