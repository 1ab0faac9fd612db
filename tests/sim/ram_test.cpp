/* The simulated RAM object: clearing without making pages resident. */
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "sim/sim.h"

namespace {
alignas(4096) u8 pages[4 * 4096];

const u8 *uncached(const u8 *p) { return (const u8 *)((unsigned long)p - sim::RAM_CACHED + sim::RAM_UNCACHED); }
} // namespace

KTEST(sim_ram, clear_zeroes_exactly_the_range_in_both_aliases)
{
	memset(pages, 0xa5, sizeof(pages));
	sim::ram_clear(pages + 100, 2 * 4096 + 50);
	/* Only the page wholly inside the range is a hole again; asked first, as reading it faults it back in. */
	KT_EXPECT_TRUE(sim::ram_page_written((unsigned long)pages));
	KT_EXPECT_FALSE(sim::ram_page_written((unsigned long)pages + 4096));
	KT_EXPECT_TRUE(sim::ram_page_written((unsigned long)pages + 2 * 4096));
	KT_EXPECT_EQ(pages[99], 0xa5);
	KT_EXPECT_EQ(pages[2 * 4096 + 150], 0xa5);
	size_t nonzero = 0;
	for (size_t i = 100; i < 2 * 4096 + 150; i++)
		nonzero += pages[i] != 0 || uncached(pages)[i] != 0;
	KT_EXPECT_EQ(nonzero, 0u);
}

KTEST(sim_ram, short_clear_inside_one_page)
{
	memset(pages, 0xa5, sizeof(pages));
	sim::ram_clear(pages + 4096 + 10, 20);
	KT_EXPECT_EQ(pages[4096 + 9], 0xa5);
	KT_EXPECT_EQ(pages[4096 + 10], 0);
	KT_EXPECT_EQ(uncached(pages)[4096 + 29], 0);
	KT_EXPECT_EQ(pages[4096 + 30], 0xa5);
}
