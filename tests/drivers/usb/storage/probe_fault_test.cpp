/*
 * Binding usb-storage to a stick with each of its allocations failing in
 * turn: a bind that fails leaves no object behind. Failures the bind
 * survives (in the scan or an upper driver's probe) are not counted.
 */
#include <qarno/async.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include "tests/kernel/alloc_fault.h"
#include "bot_model.h"

using namespace bot;

KTEST(usb_storage_probe_fault, a_failed_bind_leaves_nothing_behind)
{
	model m;
	stick s(m);
	KT_ASSERT_TRUE(s.plugged() != nullptr);
	usb_interface *intf = s.intf();
	KT_ASSERT_NOT_NULL(intf);
	device_release_driver(&intf->dev);
	KT_ASSERT_NULL(intf->dev.driver);

	int failures = 0;
	bool done = false;
	for (int n = 1; n < 200 && !done; n++) {
		int before = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		device_attach(&intf->dev);
		allocfault::fail_at = 0;
		done = allocfault::allocations < n;
		bool bound = intf->dev.driver;
		if (bound) {
			s.plugged();
			device_release_driver(&intf->dev);
		} else {
			failures++;
		}
		async_synchronize_full();
		if (bound)
			continue;
		int after = allocfault::settled_objects();
		if (after != before)
			printk(KERN_ERR "allocation %d: %d objects left\n", n, after - before);
		KT_EXPECT_EQ(after, before);
	}
	KT_EXPECT_TRUE(done);
	KT_EXPECT_GT(failures, 3);
}
