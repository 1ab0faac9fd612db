/*
 * Binding zd1201 to the adapter model with each allocation failing in
 * turn (the driver's, the USB core's and the controller driver's while
 * the probe runs): whether the bind fails or survives, once the
 * interface is unbound every object is back.
 */
#include <qarno/errno.h>
#include <qarno/firmware.h>
#include <qarno/ktest.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/usb.h>
#include "tests/drivers/net/wireless/zd1201_fixture.h"
#include "tests/kernel/alloc_fault.h"

using namespace zdt;

KTEST(zd1201_probe_fault, every_object_is_back_after_a_bind_failed_or_survived_at_each_allocation)
{
	kt_expect_warning("kobject_add_internal");
	stick s;
	KT_ASSERT_NOT_NULL(s.dev);
	usb_interface *intf = usb_ifnum_to_if(to_usb_device(s.dev->dev.parent), 0);
	KT_ASSERT_NOT_NULL(intf);
	device_release_driver(&intf->dev);
	KT_ASSERT_NULL(intf->dev.driver);

	/* A failed look-up falls back to user space: let that give up at once. */
	int old_timeout = loading_timeout;
	loading_timeout = 1;
	int failures = 0, survived = 0;
	bool done = false;
	for (int n = 1; n < 600 && !done; n++) {
		int before = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		device_attach(&intf->dev);
		allocfault::fail_at = 0;
		done = allocfault::allocations < n;
		bool bound = intf->dev.driver;
		if (bound) {
			survived++;
			device_release_driver(&intf->dev);
		} else {
			failures++;
		}
		int after = allocfault::settled_objects();
		if (after != before)
			printk(KERN_ERR "allocation %d (%s): %d objects left\n", n, bound ? "bound" : "failed",
			       after - before);
		KT_EXPECT_EQ(after, before);
	}
	loading_timeout = old_timeout;
	KT_EXPECT_TRUE(done);
	KT_EXPECT_GT(failures, 10);
	KT_EXPECT_GT(survived, 0);
}

/* A frame still being reassembled when the stick goes is freed with it, whatever arrives while it goes. */
KTEST(zd1201_probe_fault, partial_frames_go_with_the_stick)
{
	stick s(false);
	put_firmware("zd1201.fw", "ZD1201FW", 2500);
	int before = allocfault::settled_objects();
	KT_ASSERT_NOT_NULL(s.plug());
	KT_ASSERT_EQ(s.up(), 0);
	s.settle();
	static u8 x[200], p[40];
	for (unsigned seq = 0; seq < 12; seq++) {
		unsigned n = rx_transfer(x, STA_MAC, AP_BSSID, p, 40, u16(0x0100 + (seq << 4)), 0x0608, 40);
		s.inject(x, n);
	}
	s.settle();
	s.unplug();
	KT_EXPECT_EQ(allocfault::settled_objects(), before);
}
