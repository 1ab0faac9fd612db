/*
 * Adding a controller with each of its allocations failing in turn: every
 * failure unwinds what the steps before it did, drops each reference it
 * took once, and leaves no object held.
 */
#include <qarno/ktest.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"
#include "usb_fixture.h"

using namespace usbt;

namespace {

/* The root hub of the add under test, held by the test from its registration on. */
usb_device *held_root;

int hold_root_hub(notifier_block *, unsigned long action, void *data)
{
	auto *dev = static_cast<device *>(data);
	if (action == BUS_NOTIFY_ADD_DEVICE && is_usb_device(dev) && !to_usb_device(dev)->parent)
		held_root = usb_get_dev(to_usb_device(dev));
	return 0;
}

notifier_block hold_nb = { .notifier_call = hold_root_hub };

} // namespace

KTEST(usb_hcd_fault, every_failed_allocation_of_an_add_unwinds)
{
	kt_expect_warning("kobject_add_internal");
	/* The board's controllers stay away for the whole test: their root hubs are not the add's. */
	board_controllers(false);
	KT_ASSERT_EQ(bus_register_notifier(&usb_bus_type, &hold_nb), 0);
	int failed = 0;
	for (int n = 1; n < 400; n++) {
		rig r(HCD_MEMORY | HCD_USB2, true, "usbt_hcd", false);
		int before = allocfault::settled_objects();
		held_root = nullptr;
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		u64 mark = ring_mark();
		int result = usb_add_hcd(r.hcd(), 0, 0);
		allocfault::fail_at = 0;
		/* A pool or a root-hub descriptor that cannot be had fails the add without a message of its own. */
		size_t len;
		const char *said = ring_text_since(mark, &len);
		KT_EXPECT_NULL(strstr(said, "pool alloc failed"));
		KT_EXPECT_NULL(strstr(said, "device descriptor"));
		bool reached = allocfault::allocations >= n;
		if (result == 0)
			usb_remove_hcd(r.hcd());
		else
			failed++;
		/* Ours is the last reference to a root hub that was registered. */
		if (held_root) {
			KT_EXPECT_EQ(held_root->dev.kobj.kref, 1);
			usb_put_dev(held_root);
		}
		KT_EXPECT_EQ(allocfault::settled_objects(), before);
		KT_EXPECT_EQ(r.hcd()->kref, 1);
		KT_EXPECT_TRUE(r.hcd()->self.root_hub == nullptr);
		if (!reached)
			break;
	}
	bus_unregister_notifier(&usb_bus_type, &hold_nb);
	KT_EXPECT_GT(failed, 5);

	/* Everything given back: the next controller is bus 1 again. */
	{
		rig last;
		KT_EXPECT_EQ(last.bus()->busnum, 1);
	}
	board_controllers(true);
}

KTEST(usb_hcd_fault, a_create_that_cannot_allocate_gives_null_and_says_nothing)
{
	rig r(HCD_MEMORY | HCD_USB2, true, "usbt_hcd", false);
	int failed = 0;
	for (int n = 1; n < 10; n++) {
		int before = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		u64 mark = ring_mark();
		usb_hcd *hcd = usb_create_hcd(&r.drv, &r.c.pdev->dev, "again");
		allocfault::fail_at = 0;
		bool reached = allocfault::allocations >= n;
		if (hcd) {
			usb_put_hcd(hcd);
		} else {
			failed++;
			size_t len;
			KT_EXPECT_STREQ(ring_text_since(mark, &len), "");
		}
		/* The record goes back with its lock when the lock is the allocation that failed. */
		KT_EXPECT_EQ(allocfault::settled_objects(), before);
		if (!reached)
			break;
	}
	KT_EXPECT_EQ(failed, 2);
	dev_set_drvdata(&r.c.pdev->dev, r.hcd());
}
