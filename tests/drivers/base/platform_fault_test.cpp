/*
 * Adding a platform device while each of its allocations fails in turn:
 * the failure is returned, its automatic number given back and none of
 * its resources left claimed. Hosted only.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/platform_device.h>
/* Hosted only: the wrapped allocators are the hosted program's. */
#include "sim/sim.h"
#include "tests/kernel/alloc_fault.h"

namespace {

resource qroot = { 0x20002000, 0x20002fff, "qroot", IORESOURCE_MEM, nullptr, nullptr, nullptr };

} // namespace

KTEST(drivers_base_platform_fault, a_failed_allocation_while_adding_unwinds_and_is_returned)
{
	kt_expect_warning("kobject_add_internal");
	static const int ids[] = { PLATFORM_DEVID_NONE, 4, PLATFORM_DEVID_AUTO };
	for (int id : ids) {
		int n, ret = -1;
		for (n = 1; n < 50 && ret; n++) {
			platform_device *pdev = platform_device_alloc("qfail", id);
			KT_ASSERT_NOT_NULL(pdev);
			resource r = { 0x20002100, 0x200021ff, nullptr, IORESOURCE_MEM, &qroot, nullptr, nullptr };
			KT_ASSERT_EQ(platform_device_add_resources(pdev, &r, 1), 0);
			allocfault::allocations = 0;
			allocfault::fail_at = n;
			ret = platform_device_add(pdev);
			allocfault::fail_at = 0;
			if (ret) {
				KT_EXPECT_EQ(ret, -ENOMEM);
				KT_EXPECT_NULL(qroot.child);
				KT_EXPECT_EQ(pdev->id, id);
				KT_EXPECT_FALSE(pdev->id_auto);
				platform_device_put(pdev);
				continue;
			}
			/* A number taken by a failed add was given back. */
			if (id == PLATFORM_DEVID_AUTO)
				KT_EXPECT_STREQ(dev_name(&pdev->dev), "qfail.0.auto");
			platform_device_unregister(pdev);
		}
		KT_EXPECT_EQ(ret, 0);
		KT_EXPECT_GT(n, 2); /* at least one allocation failed */
	}
	KT_EXPECT_NULL(qroot.child);
}
