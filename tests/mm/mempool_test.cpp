/*
 * Memory pools: the reserve handed out when the source fails, frees that
 * refill it or go to the source, resizing both ways, creation that fails
 * partway, and an allocator that waits for a returned element.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mempool.h>
#include "mempool_fixture.h"
#include "tests/ktest/exported.h"

using namespace poolt;
using sleept::settle;
using sleept::spawn;
using sleept::thread;

constexpr gfp_t POOL_ADDS = __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;

KTEST(mm_mempool, reserve_serves_a_failing_source_and_frees_refill_it)
{
	mempool_t *pool = make_pool(2);
	KT_ASSERT_NOT_NULL(pool);
	KT_EXPECT_EQ(src.made, 2);
	void *top = pool->elements[1], *bottom = pool->elements[0];

	src.fail_from = src.calls + 1;
	KT_EXPECT_EQ((const void *)mempool_alloc(pool, GFP_ATOMIC), (const void *)top);
	/* The first try may not sleep nor start I/O, and draws on no emergency reserve. */
	KT_EXPECT_EQ(src.last_gfp, (gfp_t)(GFP_ATOMIC | POOL_ADDS));
	KT_EXPECT_EQ((const void *)mempool_alloc(pool, GFP_NOIO), (const void *)bottom);
	KT_EXPECT_EQ(src.last_gfp, (gfp_t)(POOL_ADDS));
	/* Empty: the source is tried again with the caller's flags, then nothing without waiting. */
	int calls = src.calls;
	KT_EXPECT_NULL(mempool_alloc(pool, GFP_NOIO & ~__GFP_WAIT));
	KT_EXPECT_EQ(src.calls, calls + 1);

	mempool_free(top, pool);
	mempool_free(bottom, pool);
	KT_EXPECT_EQ(pool->curr_nr, 2);
	KT_EXPECT_EQ(src.freed, 0);
	/* A full reserve passes an element on to the source at once. */
	src.fail_from = 0;
	void *extra = mempool_alloc(pool, GFP_KERNEL);
	KT_EXPECT_EQ(pool->curr_nr, 2);
	mempool_free(extra, pool);
	KT_EXPECT_EQ(src.freed, 1);
	mempool_free(nullptr, pool);
	mempool_destroy(pool);
	KT_EXPECT_EQ(src.freed, 3);
}

KTEST(mm_mempool, resize_frees_or_makes_the_difference)
{
	mempool_t *pool = make_pool(4);
	KT_ASSERT_NOT_NULL(pool);
	KT_EXPECT_EQ(mempool_resize(pool, 1, GFP_KERNEL), 0);
	KT_EXPECT_EQ(src.freed, 3);
	KT_EXPECT_EQ(pool->curr_nr, 1);
	KT_EXPECT_EQ(pool->min_nr, 1);
	int calls = src.calls;
	KT_EXPECT_EQ(mempool_resize(pool, 4, GFP_NOFS), 0);
	KT_EXPECT_EQ(src.calls - calls, 3);
	KT_EXPECT_EQ(src.last_gfp, (gfp_t)GFP_NOFS);
	KT_EXPECT_EQ(pool->curr_nr, 4);
	/* A source that fails leaves the grown reserve short, without an error. */
	src.fail_from = src.calls + 2;
	KT_EXPECT_EQ(mempool_resize(pool, 6, GFP_KERNEL), 0);
	KT_EXPECT_EQ(pool->min_nr, 6);
	KT_EXPECT_EQ(pool->curr_nr, 5);
	KT_EXPECT_EQ(mempool_resize(pool, 5, GFP_KERNEL), 0);
	mempool_destroy(pool);
	KT_EXPECT_EQ(src.freed, src.made);
}

/* A reserve that a resize left short goes whole: no element was taken from it. */
KTEST(mm_mempool, a_reserve_left_short_by_a_resize_is_destroyed)
{
	mempool_t *pool = make_pool(2);
	KT_ASSERT_NOT_NULL(pool);
	src.fail_from = src.calls + 1;
	KT_EXPECT_EQ(mempool_resize(pool, 4, GFP_KERNEL), 0);
	KT_EXPECT_EQ(pool->curr_nr, 2);
	mempool_destroy(pool);
	KT_EXPECT_EQ(src.made, 2);
	KT_EXPECT_EQ(src.freed, 2);
}

KTEST(mm_mempool, creation_failing_partway_frees_what_it_made)
{
	src = {};
	src.fail_from = 3;
	KT_EXPECT_NULL(mempool_create(4, element_alloc, element_free, nullptr));
	KT_EXPECT_EQ(src.made, 2);
	KT_EXPECT_EQ(src.freed, 2);
}

KTEST(mm_mempool, an_empty_pool_waits_for_a_returned_element)
{
	mempool_t *pool = waiting_pool = make_pool(1);
	KT_ASSERT_NOT_NULL(pool);
	src.fail_from = 1 + src.calls;
	void *held = mempool_alloc(pool, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(held);
	thread *t = spawn(alloc_waiting);
	KT_EXPECT_FALSE(t->done);
	mempool_free(held, pool);
	settle();
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ((const void *)(void *)t->result, (const void *)held);
	mempool_free(held, pool);
	mempool_destroy(pool);
}

/* Drivers keep pools of their own. */
KTEST(mm_mempool, the_pool_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(mempool_create), OFFERED(mempool_create_node), OFFERED(mempool_destroy), OFFERED(mempool_alloc),
		OFFERED(mempool_free), OFFERED(mempool_resize), OFFERED(mempool_alloc_slab), OFFERED(mempool_free_slab),
		OFFERED(mempool_kmalloc), OFFERED(mempool_kfree), OFFERED(mempool_alloc_pages), OFFERED(mempool_free_pages),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
