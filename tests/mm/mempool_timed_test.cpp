/*
 * A memory pool's waiting allocator gives the source another try after
 * five seconds even when no element comes back, counted in exact ticks.
 */
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/mempool.h>
/* Exact ticks: the simulation's virtual clock, so hosted only. */
#include "sim/sim.h"
#include "mempool_fixture.h"

using namespace poolt;

KTEST(mm_mempool_timed, a_waiting_allocator_retries_the_source_after_5000_jiffies)
{
	mempool_t *pool = waiting_pool = make_pool(1);
	KT_ASSERT_NOT_NULL(pool);
	src.fail_from = 1 + src.calls;
	void *held = mempool_alloc(pool, GFP_KERNEL);
	unsigned long start = jiffies;
	sleept::thread *t = sleept::spawn(alloc_waiting);
	int calls = src.calls;
	KT_EXPECT_FALSE(t->done);
	src.fail_from = 0;
	sleept::next_timer();
	/* Not before the 5000 jiffies; the timer's slack (a 256th of the wait) may add a few. */
	KT_EXPECT_GE(jiffies - start, 5000ul);
	KT_EXPECT_LE(jiffies - start, 5000ul + 5000 / 256);
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(src.calls, calls + 1);
	KT_EXPECT_NOT_NULL((void *)t->result);
	mempool_free((void *)t->result, pool);
	mempool_free(held, pool);
	mempool_destroy(pool);
}
