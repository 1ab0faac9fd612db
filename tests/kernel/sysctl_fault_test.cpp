/* Sysctl handlers meeting user buffers that fault, inside a page too: the hosted build's user windows. */
#include <qarno/coredump.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/sysctl.h>
#include "sim/usermem.h"
#include "sysctl_fixture.h"

using namespace sysctlt;

KTEST(kernel_sysctl, user_buffer_faults)
{
	sysctl_user u;
	void *bad = reinterpret_cast<void *>(UNMAPPED);
	ints[0] = 5;
	ctl_table *cp = entry("kernel/core_pattern");
	KT_ASSERT_NOT_NULL(cp);
	static unsigned long bits[2] = { 0x8e, 0 };
	static unsigned long *map = bits;
	static ctl_table bt = { "b", &map, 64, 0644, nullptr, proc_do_large_bitmap, nullptr, nullptr, nullptr };
	ctl_table *tables[] = { &int_table, cp, &bt, entry("kernel/tainted") };
	for (ctl_table *t : tables) {
		for (int write = 0; write <= 1; write++) {
			size_t len = 4;
			loff_t pos = 0;
			KT_EXPECT_EQ(t->proc_handler(t, write, bad, &len, &pos), -EFAULT);
			KT_EXPECT_EQ(pos, 0);
		}
	}
	KT_EXPECT_EQ(ints[0], 5);
	KT_EXPECT_STREQ(core_pattern, "core");
	KT_EXPECT_EQ(bits[0], 0x8eul);

	/* a write whose end faults takes nothing */
	KT_ASSERT_EQ(usermem_set_fault(USER_BASE, USER_BASE + 4), 0);
	KT_EXPECT_EQ(write_at(&int_table, "12345678"), -EFAULT);
	KT_EXPECT_EQ(ints[0], 5);
	/* a read that runs into the fault */
	size_t len = 100;
	loff_t pos = 0;
	ints[0] = 123456;
	KT_EXPECT_EQ(proc_dointvec(&int_table, 0, ubuf(), &len, &pos), -EFAULT);
}
