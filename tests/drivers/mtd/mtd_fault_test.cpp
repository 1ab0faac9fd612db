/*
 * Registering a flash device and partitions with each allocation failing
 * in turn: a refused registration gives back every object taken and
 * leaves no device behind, and one that got through, however partly,
 * unregisters without a fault.
 * Hosted only: it needs the wrapped allocators.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/partitions.h>
#include <qarno/printk.h>
#include <qarno/vmalloc.h>
#include "sim/sim.h"
#include "tests/drivers/mtd/ram_mtd.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/grace_period.h"

namespace {

bool registered(const char *name)
{
	mtd_info *m = get_mtd_device_nm(name);
	if (IS_ERR(m))
		return false;
	put_mtd_device(m);
	return true;
}

/*
 * Runs add with each allocation failing in turn until one run fails none:
 * failure is its result then, and undo what its caller does after it; del
 * undoes a success.
 */
template <typename Add, typename Del, typename Undo>
void sweep(const char *what, int failure, Add add, Del del, Undo undo, const char *const *names)
{
	int n = 1;
	for (; n < 4000; n++) {
		int held = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int ret = add();
		allocfault::fail_at = 0;
		bool failed_one = allocfault::allocations >= n;
		if (!ret) {
			KT_ASSERT_EQ(del(), 0);
		} else {
			KT_EXPECT_EQ(ret, failure);
			KT_EXPECT_EQ(undo(), 0);
			for (const char *const *p = names; *p; p++)
				KT_EXPECT_FALSE(registered(*p));
		}
		/*
		 * Only a refused registration is counted: one that got through
		 * with a failure absorbed (a disk left partly registered, as
		 * its adding allows) may keep objects until its records go.
		 */
		int left = ret ? allocfault::settled_objects() - held : 0;
		if (left)
			printk(KERN_ERR "%s, allocation %d: result %d, %d objects left\n", what, n, ret, left);
		KT_EXPECT_EQ(left, 0);
		if (!failed_one || left)
			break;
	}
	KT_EXPECT_LT(n, 4000);
}

} // namespace

KTEST(mtd_fault, every_failed_allocation_of_a_registration_is_given_back)
{
	kt_expect_warning("kobject_add_internal");
	kt_expect_warning("add_disk");
	ramtd::dev d(256 * 1024, 0x10000, "qfault");
	KT_ASSERT_TRUE(d.ok());
	/* The first registration makes what stays for later ones (the caches' first slabs). */
	KT_ASSERT_EQ(add_mtd_device(&d.mtd), 0);
	KT_ASSERT_EQ(del_mtd_device(&d.mtd), 0);
	static const char *const device[] = { "qfault", nullptr };
	/* A device that cannot be registered gives 1, not an error number. */
	sweep("device", 1, [&] { return add_mtd_device(&d.mtd); }, [&] { return del_mtd_device(&d.mtd); },
	      [] { return 0; }, device);

	static const mtd_partition parts[] = {
		{ .name = "qf-boot", .size = 0x10000, .offset = 0 },
		{ .name = "qf-rest", .size = 0, .offset = MTD_PART_OFS_APPEND },
	};
	static const char *const partitions[] = { "qf-boot", "qf-rest", nullptr };
	/* The partitions added before a failure stay registered: the caller removes them. */
	auto del = [&] { return del_mtd_partitions(&d.mtd); };
	sweep("partitions", -ENOMEM, [&] { return add_mtd_partitions(&d.mtd, parts, 2); }, del, del, partitions);
}
