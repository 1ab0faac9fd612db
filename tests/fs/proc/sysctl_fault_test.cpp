/*
 * /proc/sys listings while each allocation fails in turn: a listing that
 * could not make an entry's dentry reports the shortage instead of ending
 * as if the directory had no more entries. Hosted only: the wrapped
 * allocators fail a chosen allocation.
 */
#include <qarno/ktest.h>
#include <qarno/sysctl.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/irqs_on.h"
#include "proc_fixture.h"

using namespace allocfault;
using namespace proct;

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysctl_fault, a_listing_short_of_memory_fails_with_enomem)
{
	kt_irqs_on on;
	static int a = 1, b = 2;
	static ctl_table table[] = {
		{ .procname = "a", .data = &a, .maxlen = sizeof(int), .mode = 0644, .child = nullptr,
		  .proc_handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr, .extra2 = nullptr },
		{ .procname = "b", .data = &b, .maxlen = sizeof(int), .mode = 0644, .child = nullptr,
		  .proc_handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr, .extra2 = nullptr },
		{},
	};
	ctl_table_header *h = register_sysctl("gt_lsfault", table);
	KT_ASSERT_NOT_NULL(h);
	{
		mounted m;
		KT_ASSERT_EQ(m.err, 0l);
		file *f = filp_open("/proc/sys/gt_lsfault", O_RDONLY | O_DIRECTORY, 0);
		KT_ASSERT_FALSE(IS_ERR(f));
		int failures = 0, n, ret = -1;
		listing l;
		/* Each failure leaves the dentries made before it cached: the sweep ends once none is missing. */
		for (n = 1; n < 20; n++) {
			l = { {}, 0, 100 };
			f->f_pos = 2;
			allocations = 0;
			fail_at = n;
			ret = vfs_readdir(f, collect, &l);
			fail_at = 0;
			if (ret >= 0)
				break;
			failures++;
			KT_EXPECT_EQ(ret, -ENOMEM);
		}
		KT_EXPECT_EQ(ret, 1);
		KT_EXPECT_STREQ(l.text, "a@2:8 b@3:8");
		KT_EXPECT_GT(failures, 0);
		close(f);
	}
	unregister_sysctl_table(h);
}
