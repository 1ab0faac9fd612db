/*
 * A wireless device allocated and registered while each allocation fails
 * in turn: wiphy_new gives null or a device, wiphy_register an error or
 * success, and once the driver has freed what it got nothing is left, no
 * object and no node under /sys/class/ieee80211. Hosted only: the wrapped
 * allocators fail a chosen allocation and count the objects held.
 */
#include "tests/drivers/base/fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/net/wireless/registry_fixture.h"

using namespace allocfault;
using namespace wlt;

KTEST_AT(KT_STAGE_MOUNTS, wireless_registry_fault, each_failed_allocation_of_a_new_device_is_given_back)
{
	kt_expect_warning("kobject_add_internal");
	irqs_on on;
	char before[512];
	strlcpy(before, sysfs_tree::names("class/ieee80211"), sizeof(before));
	int failures = 0, n = 1;
	for (; n < 400; n++) {
		int objects = settled_objects();
		allocations = 0;
		fail_at = n;
		int err = -ENOMEM;
		{
			radio r;
			if (r.w)
				err = r.reg();
			fail_at = 0;
			if (err) {
				failures++;
				/* The device core answers a name it could not copy with -EINVAL. */
				KT_EXPECT_TRUE(err == -ENOMEM || err == -EINVAL);
			}
		}
		KT_EXPECT_EQ(settled_objects(), objects);
		KT_EXPECT_STREQ(sysfs_tree::names("class/ieee80211"), before);
		if (allocations < n)
			break;
	}
	KT_EXPECT_LT(n, 400);
	KT_EXPECT_GT(failures, 3);
}
