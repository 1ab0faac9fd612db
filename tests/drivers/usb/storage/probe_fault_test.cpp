/*
 * Binding usb-storage to a stick with each of its allocations failing in
 * turn: whether the bind fails or survives the failure (in the scan, an
 * upper driver's probe, or the /proc/scsi entries, which are only
 * reported), once the interface is unbound every object is back.
 */
#include <qarno/async.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "mm/slab.h"
#include "tests/kernel/alloc_fault.h"
#include "bot_model.h"

using namespace bot;

namespace {

/*
 * The objects held, but for the I/O contexts a worker thread makes at its
 * first request: they live with the thread, which the bind did not start.
 */
int held_objects()
{
	if (!allocfault::watched)
		allocfault::watched = allocfault::cache_named("blkdev_ioc");
	int held = allocfault::settled_objects();
	return held - allocfault::watched_objects;
}

} // namespace

KTEST(usb_storage_probe_fault, every_object_is_back_after_a_bind_failed_or_survived_at_each_allocation)
{
	kt_expect_warning("kobject_add_internal");
	kt_expect_warning("remove_proc_entry");
	model m;
	stick s(m);
	KT_ASSERT_TRUE(s.plugged() != nullptr);
	usb_interface *intf = s.intf();
	KT_ASSERT_NOT_NULL(intf);
	device_release_driver(&intf->dev);
	KT_ASSERT_NULL(intf->dev.driver);

	int failures = 0, survived = 0;
	bool done = false;
	for (int n = 1; n < 200 && !done; n++) {
		int before = held_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		device_attach(&intf->dev);
		allocfault::fail_at = 0;
		done = allocfault::allocations < n;
		bool bound = intf->dev.driver;
		if (bound) {
			survived++;
			/* The device stays registered: only its scan is waited for. */
			s.scanned();
			device_release_driver(&intf->dev);
		} else {
			failures++;
		}
		async_synchronize_full();
		int after = held_objects();
		if (after != before)
			printk(KERN_ERR "allocation %d (%s): %d objects left\n", n, bound ? "bound" : "failed",
			       after - before);
		KT_EXPECT_EQ(after, before);
	}
	KT_EXPECT_TRUE(done);
	KT_EXPECT_GT(failures, 3);
	KT_EXPECT_GT(survived, 3);
	allocfault::watched = nullptr;
}
