/*
 * A set-up run with each of its allocations failing in turn, from the
 * first, until a run reaches its end with none failed (at most limit
 * runs): try() runs with the chosen allocation failing and gives its
 * result, undo(result) after, with nothing failing. Every run must give
 * back all the cache objects it took. Hosted only (the wrapped
 * allocators). The number of the run that failed none.
 */
#pragma once

#include <qarno/printk.h>
#include <qarno/ktest.h>
#include "tests/kernel/alloc_fault.h"

template <typename Try, typename Undo> int each_allocation_failing(int limit, Try try_, Undo undo)
{
	int at = 1;
	for (; at < limit; at++) {
		int held = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = at;
		int ret = try_();
		allocfault::fail_at = 0;
		bool failed_one = allocfault::allocations >= at;
		undo(ret);
		int left = allocfault::settled_objects() - held;
		if (left)
			printk(KERN_ERR "allocation %d: result %d, %d objects left\n", at, ret, left);
		KT_EXPECT_EQ(left, 0);
		if (left || !failed_one)
			break;
	}
	KT_EXPECT_GT(at, 2);
	KT_EXPECT_LT(at, limit);
	return at;
}
