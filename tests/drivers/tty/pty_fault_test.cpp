/*
 * Opening /dev/ptmx while each of its allocations fails in turn: the open
 * fails, the pseudo-terminal number goes back exactly once and no object
 * is left behind. Hosted only: the wrapped allocators fail the chosen one.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/drivers/tty/pty_fixture.h"
#include "tests/kernel/alloc_fault.h"

using namespace ptyt;

KTEST(pty_fault, a_failed_ptmx_open_gives_its_number_back_once_and_leaves_nothing)
{
	pty_tree p;
	KT_ASSERT_EQ(p.mounted, 0l);
	/* One open first, so that what lookups and the number allocator keep is there before counting. */
	p.close(p.open("ptmx"));
	int start = allocfault::settled_objects();
	int failures = 0;
	for (int n = 1; n < 200; n++) {
		allocfault::fail_at = n;
		allocfault::fail_run = 1;
		allocfault::allocations = 0;
		long m = p.open("ptmx");
		int made = allocfault::allocations;
		allocfault::fail_at = 0;
		allocfault::fail_run = 0;
		if (m >= 0) {
			KT_EXPECT_TRUE(made < n);
			p.close(m);
			break;
		}
		failures++;
		flush_delayed_fput();
		sleept::settle();
		KT_EXPECT_EQ(m, -ENOMEM);
		KT_EXPECT_EQ(pty_count, 0);
		if (ktest_current.failed) {
			printk(KERN_ERR "  failing allocation %d of the open\n", n);
			return;
		}
	}
	KT_EXPECT_TRUE(failures > 10);
	/* Each pair's ttys, ports and disciplines went; the numbers are handed out from 0 again. */
	KT_EXPECT_EQ(allocfault::settled_objects(), start);
	long m = p.open("ptmx");
	KT_EXPECT_EQ(p.get_int(m, TIOCGPTN), 0);
	KT_EXPECT_EQ(pty_count, 1);
}
