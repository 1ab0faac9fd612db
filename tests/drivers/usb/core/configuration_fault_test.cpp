/*
 * Setting a configuration with each of its allocations failing in turn:
 * a failure before the device is asked changes nothing, a later one
 * leaves the device addressed or configured with the interfaces that
 * could be registered, and unconfiguring afterwards leaves no object
 * held and every setting cache with only the device's reference.
 */
#include <qarno/ktest.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"
#include "device_model.h"

using namespace usbt;

namespace {

const u8 two_interfaces[] = {
	9, 2, 41, 0, 2, 1, 0, 0x80, 50,
	/* Vendor classes: no interface driver's probe adds allocations of its own. */
	9, 4, 0, 0, 1, 0xff, 6, 0x50, 0,
	7, 5, 0x81, 2, 0x00, 0x02, 0,
	9, 4, 1, 0, 1, 0xff, 0, 0, 0,
	7, 5, 0x02, 2, 0x00, 0x02, 0,
};
static_assert(sizeof(two_interfaces) == 41);

} // namespace

KTEST(usb_configuration_fault, every_failed_allocation_of_a_configuration_change)
{
	kt_expect_warning("kobject_add_internal");
	rig r;
	model m = {};
	m.desc = device_descriptor(0x1234, 0x5678);
	m.configs[0] = two_interfaces;
	modelled md(r, m);
	usb_device *udev = md.udev();
	KT_ASSERT_EQ(md.registered(), 0);
	KT_ASSERT_EQ(md.set_config(-1), 0);

	int unchanged = 0;
	for (int n = 1; n < 200; n++) {
		int before = allocfault::settled_objects();
		m.nlog = 0;
		u64 mark = ring_mark();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int result = md.set_config(1);
		allocfault::fail_at = 0;
		bool reached = allocfault::allocations >= n;
		if (result == -ENOMEM && m.nlog == 0) {
			/* Refused before anything was asked of the device: still addressed, without interfaces. */
			unchanged++;
			KT_EXPECT_NULL(udev->actconfig);
			KT_EXPECT_EQ(int(udev->state), int(USB_STATE_ADDRESS));
			KT_EXPECT_NULL(udev->config[0].interface[0]);
			if (n <= 3)
				KT_EXPECT_TRUE(ring_logged_since(mark, "Out of memory"));
		}
		KT_EXPECT_EQ(md.set_config(-1), 0);
		KT_EXPECT_EQ(udev->config[0].intf_cache[0]->ref, 1);
		KT_EXPECT_EQ(udev->config[0].intf_cache[1]->ref, 1);
		KT_EXPECT_EQ(allocfault::settled_objects(), before);
		if (!reached) {
			KT_EXPECT_EQ(result, 0);
			break;
		}
	}
	/* At least the array of interfaces and each of the two interfaces; the request's own allocations may add to them. */
	KT_EXPECT_GE(unchanged, 3);
	KT_EXPECT_EQ(md.set_config(1), 0);
	KT_EXPECT_TRUE(udev->actconfig != nullptr);
}

/*
 * Reading two configurations with each allocation failing in turn: a raw
 * buffer is kept only for a configuration parsed whole and counted (with
 * the length the parser walked), nothing is kept of the one that failed,
 * the count is that of the raw buffers (none when an array could not be
 * had), and destroying what was read gives every object back.
 */
KTEST(usb_configuration_fault, every_failed_allocation_of_reading_the_configurations)
{
	rig r;
	model m = {};
	m.desc = device_descriptor(0x1234, 0x5678, 0, 2);
	m.configs[0] = two_interfaces;
	m.configs[1] = two_interfaces;
	modelled md(r, m);
	usb_device *udev = md.udev();
	int failed = 0;
	for (int n = 1; n < 200; n++) {
		int before = allocfault::settled_objects();
		udev->descriptor = m.desc;
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		int result = usb_get_configuration(udev);
		allocfault::fail_at = 0;
		bool reached = allocfault::allocations >= n;
		int held = udev->descriptor.bNumConfigurations, raw = 0;
		for (int i = 0; udev->rawdescriptors && i < 2; i++) {
			if (!udev->rawdescriptors[i])
				continue;
			raw++;
			KT_EXPECT_LT(i, held);
			KT_EXPECT_EQ(udev->config[i].desc.wTotalLength.get(), u16(sizeof(two_interfaces)));
		}
		KT_EXPECT_EQ(raw, held);
		if (result) {
			failed++;
			KT_EXPECT_EQ(result, -ENOMEM);
			KT_EXPECT_LT(raw, 2);
		} else {
			KT_EXPECT_EQ(held, 2);
			KT_EXPECT_EQ(raw, 2);
		}
		usb_destroy_configuration(udev);
		KT_EXPECT_EQ(allocfault::settled_objects(), before);
		if (!reached) {
			KT_EXPECT_EQ(result, 0);
			break;
		}
	}
	/* The three arrays, the head buffer, and for each configuration its raw buffer and two caches at least. */
	KT_EXPECT_GE(failed, 10);
}
