/*
 * The minimum mapping address: vm.mmap_min_addr's write rule, the two
 * values kept equal, and the free-area search refusing low answers.
 */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include "tests/kernel/sysctl_fixture.h"

using namespace sysctlt;

namespace {

unsigned long finder(file *, unsigned long addr, unsigned long, unsigned long, unsigned long) { return addr; }

/* An empty address space whose finder answers the hint. */
mm_struct mm;
struct space {
	mm_struct *saved = get_current()->mm;
	space()
	{
		mm = {};
		init_rwsem(&mm.mmap_sem);
		mm.get_unmapped_area = finder;
		get_current()->mm = &mm;
	}
	~space() { get_current()->mm = saved; }
};

} // namespace

KTEST(security_min_addr, sysctl_writes_need_raw_io_and_move_the_minimum_at_once)
{
	sysctl_user u;
	ctl_table *t = entry("vm/mmap_min_addr");
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_EQ(mmap_min_addr, 4096ul);
	KT_EXPECT_STREQ(read_all(t), "4096\n");

	space s;
	const kernel_cap_t full = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_RAWIO);
	/* Page 0 for a task without the privilege, whether fixed or found. */
	KT_EXPECT_EQ(get_unmapped_area(nullptr, 0, 4096, 0, 0), (unsigned long)-EPERM);
	KT_EXPECT_EQ(cap_mmap_addr(4095), -EPERM);
	KT_EXPECT_EQ(cap_mmap_addr(4096), 0);
	KT_EXPECT_EQ(write_at(t, "0\n"), -EPERM);
	KT_EXPECT_EQ(dac_mmap_min_addr, 4096ul);

	test_cred().cap_effective = full;
	get_current()->flags &= ~PF_SUPERPRIV;
	KT_EXPECT_EQ(cap_mmap_addr(0), 0);
	KT_EXPECT_TRUE(get_current()->flags & PF_SUPERPRIV);
	KT_EXPECT_EQ(write_at(t, "0\n"), 0);
	KT_EXPECT_EQ(dac_mmap_min_addr, 0ul);
	KT_EXPECT_EQ(mmap_min_addr, 0ul);

	/* Now everybody may map page 0. */
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_RAWIO);
	KT_EXPECT_EQ(get_unmapped_area(nullptr, 0, 4096, 0, 0), 0ul);
	test_cred().cap_effective = full;
	KT_EXPECT_EQ(write_at(t, "65536\n"), 0);
	KT_EXPECT_EQ(mmap_min_addr, 65536ul);
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_RAWIO);
	KT_EXPECT_EQ(get_unmapped_area(nullptr, 0x8000, 4096, 0, 0), (unsigned long)-EPERM);
	test_cred().cap_effective = full;
	KT_EXPECT_EQ(write_at(t, "4096\n"), 0);
}
