/*
 * Allocation failures of the scheduler: its start failed at each of its
 * allocations gives every object back, and call buffers from the pool
 * outlast an allocator that fails while the general allocator's do not.
 */
#include <net/sunrpc/sched.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/kernel/alloc_fault.h"

KTEST(sunrpc_sched_fault, a_start_failing_at_each_allocation_leaves_nothing)
{
	rpc_destroy_mempool();
	int base = allocfault::settled_objects();
	int n;
	for (n = 1; n < 200; n++) {
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int err = rpc_init_mempool();
		allocfault::fail_at = 0;
		if (allocfault::allocations < n) {
			KT_EXPECT_EQ(err, 0);
			break;
		}
		KT_EXPECT_EQ(err, -ENOMEM);
		KT_EXPECT_NULL(rpciod_workqueue);
		KT_EXPECT_EQ(allocfault::settled_objects(), base);
	}
	KT_EXPECT_GT(n, 10);
	KT_ASSERT_NOT_NULL(rpciod_workqueue);
}

KTEST(sunrpc_sched_fault, buffers_up_to_2044_bytes_come_from_the_pool)
{
	static rpc_task task;
	const struct {
		size_t size;
		bool from_pool;
	} cases[] = { { 16, true }, { 2044, true }, { 2045, false }, { 8000, false } };
	for (auto &c : cases) {
		allocfault::allocations = 0;
		allocfault::fail_at = 1;
		allocfault::fail_run = 8;
		void *buf = rpc_malloc(&task, c.size);
		allocfault::fail_at = 0;
		allocfault::fail_run = 0;
		KT_EXPECT_EQ(buf != nullptr, c.from_pool);
		rpc_free(buf);
		buf = rpc_malloc(&task, c.size);
		KT_EXPECT_NOT_NULL(buf);
		memset(buf, 0xab, c.size);
		rpc_free(buf);
	}
	KT_EXPECT_NULL(rpc_malloc(&task, 0xfffffffe));
}
