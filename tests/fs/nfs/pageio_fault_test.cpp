/*
 * Reads and writes against the server model with each allocation of the
 * page I/O failing in turn: the call fails or succeeds, never hangs, the
 * data the server ends up with is right whenever the write reports
 * success, and every object comes back. Hosted only (the allocator
 * wrappers).
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "tests/fs/nfs/nfs_model.h"
#include "tests/kernel/alloc_fault.h"

using namespace nfsmt;

namespace {
alignas(4096) u8 buf[40960];
}

KTEST(nfs_pageio_fault, reads_with_each_allocation_failing)
{
	{
		/* what the first read of a process makes once and keeps */
		mounted t(8192, 8192, 40000);
		KT_ASSERT_TRUE(t.ok());
		KT_EXPECT_EQ(t.read(0, buf, sizeof(buf)), 40000);
	}
	for (int at = 1; at < 200; at++) {
		int before, ran;
		{
			mounted t(8192, 8192, 40000);
			KT_ASSERT_TRUE(t.ok());
			before = allocfault::settled_objects();
			allocfault::allocations = 0;
			allocfault::fail_at = at;
			ssize_t got = t.read(0, buf, sizeof(buf));
			ran = allocfault::allocations;
			allocfault::fail_at = 0;
			/* a failed read leaves nothing locked: the same read now succeeds */
			if (got != 40000) {
				KT_EXPECT_LT(got, (ssize_t)40000);
				KT_EXPECT_EQ(t.read(0, buf, sizeof(buf)), 40000);
			}
			KT_EXPECT_TRUE(matches_pattern(buf, 0, 40000));
			truncate_inode_pages(t.fi->i_mapping, 0);
			mounted::settle();
			int after = allocfault::settled_objects();
			if (after != before)
				printk("fault at %d of %d: %d objects more\n", at, ran, after - before);
			KT_EXPECT_EQ(after, before);
		}
		if (at > ran)
			break;
	}
}

KTEST(nfs_pageio_fault, writes_with_each_allocation_failing)
{
	for (int at = 1; at < 200; at++) {
		int ran;
		{
			mounted t(8192, 8192, 0);
			KT_ASSERT_TRUE(t.ok());
			fill_pattern(buf, 0, 40000);
			allocfault::allocations = 0;
			allocfault::fail_at = at;
			ssize_t put = t.write(0, buf, 40000);
			int synced = t.fsync();
			ran = allocfault::allocations;
			allocfault::fail_at = 0;
			/* what fsync reported good is on the server; otherwise the next fsync gets it there */
			if (put == 40000 && synced != 0)
				KT_EXPECT_EQ(t.fsync(), 0);
			if (put == 40000)
				KT_EXPECT_TRUE(matches_pattern(m->data, 0, 40000));
		}
		if (at > ran)
			break;
	}
}
