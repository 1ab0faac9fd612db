/*
 * Core-file names whose buffer grows while another dump grows its own:
 * the size recorded is the size allocated.
 */
#include <qarno/coredump.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
/* Hosted only: the wrapped allocators are the hosted program's. */
#include "sim/sim.h"
#include "tests/kernel/alloc_fault.h"

namespace {

/* Another dump's name grows three times while this one's allocation sleeps. */
void other_dump_grows(size_t size)
{
	if (size < 2 * CORENAME_MAX_SIZE)
		return;
	allocfault::before_kmalloc = nullptr;
	call_count += 3;
}

} // namespace

KTEST(fs_coredump, a_name_grown_while_another_grows_keeps_the_size_it_allocated)
{
	char saved[CORENAME_MAX_SIZE];
	memcpy(saved, core_pattern, sizeof(saved));
	/* Longer than the first buffer of 128 bytes: one growth. */
	memset(core_pattern, 'c', sizeof(core_pattern) - 1);
	core_pattern[sizeof(core_pattern) - 1] = 0;
	int count = call_count;

	core_name cn = {};
	allocfault::before_kmalloc = other_dump_grows;
	int err = format_corename(&cn, 11);
	allocfault::before_kmalloc = nullptr;
	KT_EXPECT_EQ(err, 0);
	KT_ASSERT_NOT_NULL(cn.corename);
	KT_EXPECT_EQ(cn.used, CORENAME_MAX_SIZE - 1);
	KT_EXPECT_EQ(cn.size, CORENAME_MAX_SIZE * (count + 1));
	KT_EXPECT_LE((size_t)cn.size, ksize(cn.corename));
	KT_EXPECT_EQ(call_count, count + 4);
	kfree(cn.corename);

	/* The growth failing ends the name with -ENOMEM. */
	call_count = count;
	allocfault::allocations = 0;
	allocfault::fail_at = 2;
	cn = {};
	err = format_corename(&cn, 11);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(err, -ENOMEM);
	kfree(cn.corename);
	call_count = count;
	memcpy(core_pattern, saved, sizeof(saved));
}
