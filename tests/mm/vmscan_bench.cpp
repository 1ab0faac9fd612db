/*
 * Direct reclaim of 16 MB of clean page-cache pages, call after call
 * until none is left: printed per page reclaimed per second of host time
 * on standard error, never judged.
 */
#include <qarno/ktest.h>
#include "sim/host.h"
#include "tests/ktest/bench_rate.h"
#include "clean_cache.h"

KTEST(bench_vmscan, direct_reclaim_of_clean_page_cache_pages)
{
	constexpr unsigned long PAGES = 4096;
	clean_cache c;
	KT_ASSERT_TRUE(c.fill(PAGES));
	u64 ns = c.timed_reclaim_all(host::monotonic_ns);
	KT_EXPECT_EQ(c.mapping.nrpages, 0ul);
	bench_print_rate("clean page-cache pages reclaimed", PAGES, ns);
}
