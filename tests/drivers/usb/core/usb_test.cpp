/*
 * Checks the bookkeeping the USB core does on device records: names and routes, uevent variables,
 * state changes, the lock taken for a reset, and lookups of descriptors, settings and interfaces.
 * Tests that need a bus start a rig and hang devices below its root hub, either with usb_alloc_dev
 * directly or through the dev wrapper, which cleans up by itself. Configurations and interfaces
 * are built by hand on the test's stack or in static memory, so a device must let go of them
 * before it is torn down.
 */
#include <qarno/ktest.h>
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "usb_fixture.h"

using namespace usbt;

KTEST(usb_device, names_paths_and_routes)
{
	rig r;
	usb_device *rh = r.root();
	KT_EXPECT_STREQ(dev_name(&rh->dev), "usb1");
	KT_EXPECT_STREQ(rh->devpath, "0");
	KT_EXPECT_EQ(rh->route, 0u);
	KT_EXPECT_EQ(rh->level, 0);
	KT_EXPECT_EQ(rh->authorized, 1u);
	KT_EXPECT_TRUE(rh->dev.parent == &r.c.pdev->dev);

	/* A hub on root port 2, then a chain below it: the root port is not in the route. */
	usb_device *hub = usb_alloc_dev(rh, r.bus(), 2);
	// Set by hand before anything is allocated below the hub, since a child's place in the route
	// is worked out from its parent's level.
	hub->level = 1;
	KT_EXPECT_STREQ(dev_name(&hub->dev), "1-2");
	KT_EXPECT_EQ(hub->route, 0u);
	KT_EXPECT_EQ(hub->portnum, 2);
	KT_EXPECT_TRUE(hub->dev.parent == &rh->dev);
	usb_device *child = usb_alloc_dev(hub, r.bus(), 3);
	child->level = 2;
	KT_EXPECT_STREQ(child->devpath, "2.3");
	KT_EXPECT_STREQ(dev_name(&child->dev), "1-2.3");
	KT_EXPECT_EQ(child->route, 3u);
	usb_device *deep = usb_alloc_dev(child, r.bus(), 20);
	KT_EXPECT_STREQ(dev_name(&deep->dev), "1-2.3.20");
	// Each tier below the first hub takes four bits, the nearest one lowest: port 3 gives 0x3, and
	// port 20, held to 15, gives 0xf << 4, together 0xf3. The name keeps the real port number.
	KT_EXPECT_EQ(deep->route, 0xf3u); /* a port of 15 or more counts 15 */
	KT_EXPECT_EQ(int(deep->state), int(USB_STATE_ATTACHED));
	KT_EXPECT_EQ(deep->lpm_disable_count, 1u);
	KT_EXPECT_EQ(deep->can_submit, 1u);
	KT_EXPECT_TRUE(deep->ep_in[0] == &deep->ep0 && deep->ep_out[0] == &deep->ep0);
	KT_EXPECT_EQ(deep->ep0.desc.bLength, 7);
	KT_EXPECT_EQ(deep->ep0.desc.bDescriptorType, 5);

	/* The node below /dev. */
	deep->devnum = 9;
	umode_t mode = 0;
	const char *tmp = nullptr;
	// Bus 1 and device 9 are each padded to three digits. The path is built in allocated memory
	// handed back through tmp, so it is freed only after the comparison.
	KT_EXPECT_STREQ(device_get_devnode(&deep->dev, &mode, &tmp), "bus/usb/001/009");
	kfree(tmp);

	// Read just before the puts and compared as a difference, so the references that the rig and
	// its root hub hold do not matter.
	int held = r.hcd()->kref;
	usb_put_dev(deep);
	usb_put_dev(child);
	usb_put_dev(hub);
	KT_EXPECT_EQ(r.hcd()->kref, held - 3); /* each device held the controller */
}

KTEST(usb_device, uevent_names_bus_and_device_numbers)
{
	// Announced ahead for the overfull environment further down, where adding DEVNUM makes
	// add_uevent_var warn.
	kt_expect_warning("add_uevent_var");
	rig r;
	dev d(r, 1, USB_SPEED_FULL, USB_STATE_ADDRESS, 7);
	auto *env = static_cast<kobj_uevent_env *>(kmalloc(sizeof(kobj_uevent_env), GFP_KERNEL | __GFP_ZERO));
	KT_EXPECT_EQ(usb_device_type.uevent(&d.udev->dev, env), 0);
	// An assertion, because the two strings read next are there only if both variables were added.
	KT_ASSERT_EQ(env->envp_idx, 2);
	KT_EXPECT_STREQ(env->envp[0], "BUSNUM=001");
	KT_EXPECT_STREQ(env->envp[1], "DEVNUM=007");
	/* Full: the second variable does not fit. */
	env->envp_idx = UEVENT_NUM_ENVP - 1;
	KT_EXPECT_EQ(usb_device_type.uevent(&d.udev->dev, env), -ENOMEM);
	kfree(env);
	KT_EXPECT_STREQ(usb_device_type.name, "usb_device");
	KT_EXPECT_STREQ(usb_if_device_type.name, "usb_interface");
	KT_EXPECT_TRUE(is_usb_device(&d.udev->dev) && !is_usb_interface(&d.udev->dev));
}

KTEST(usb_device, speed_strings)
{
	// Indexed by the numeric speed. Value 6 is the first past super-speed, and 1000 below is far
	// outside the table; both must give the fallback name.
	const char *const names[] = { "UNKNOWN", "low-speed", "full-speed", "high-speed", "wireless", "super-speed", "UNKNOWN" };
	for (int s = 0; s < 7; s++)
		KT_EXPECT_STREQ(usb_speed_string(usb_device_speed(s)), names[s]);
	KT_EXPECT_STREQ(usb_speed_string(usb_device_speed(1000)), "UNKNOWN");
}

KTEST(usb_device, extra_descriptor_walk)
{
	void *found = nullptr;
	// The walk steps by each length byte: 2 bytes of type 0x24, then 5 bytes of type 0x21 at
	// offset 2. The tail at offset 7 claims 4 bytes where 2 are left, so its type 0x30 is not
	// returned.
	char good[] = { 2, 0x24, 5, 0x21, 1, 2, 3, 4, 0x30 };
	KT_EXPECT_EQ(__usb_get_extra_descriptor(good, sizeof(good), 0x21, &found), 0);
	KT_EXPECT_TRUE(found == good + 2);
	KT_EXPECT_EQ(__usb_get_extra_descriptor(good, sizeof(good), 0x30, &found), -1); /* one byte is no descriptor */

	u64 mark = ring_mark();
	// A length of 1 cannot cover the two-byte header, so the walk stops there and never reaches
	// the 0x21 behind it. The log prints the type in decimal: 0x24 is 36.
	char bogus[] = { 1, 0x24, 5, 0x21, 0, 0, 0 };
	KT_EXPECT_EQ(__usb_get_extra_descriptor(bogus, sizeof(bogus), 0x21, &found), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "usbcore: bogus descriptor, type 36 length 1\n"));
	// The second descriptor has the wanted type but claims 9 bytes with 4 left, so it must not be
	// returned.
	char overlong[] = { 2, 0x24, 9, 0x21, 0, 0 };
	KT_EXPECT_EQ(__usb_get_extra_descriptor(overlong, sizeof(overlong), 0x21, &found), -1);
}

KTEST(usb_device, states_and_wake_up)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH, USB_STATE_ADDRESS);
	usb_configuration config = {};
	config.desc.bmAttributes = USB_CONFIG_ATT_ONE | USB_CONFIG_ATT_WAKEUP;
	d.udev->actconfig = &config;
	usb_set_device_state(d.udev, USB_STATE_CONFIGURED);
	KT_EXPECT_TRUE(device_can_wakeup(&d.udev->dev));
	/* Suspending and resuming keep it; other states clear it. */
	unsigned long before = d.udev->active_duration;
	unsigned long t0 = jiffies;
	usb_set_device_state(d.udev, USB_STATE_SUSPENDED);
	msleep(30);
	usb_set_device_state(d.udev, USB_STATE_CONFIGURED);
	KT_EXPECT_TRUE(device_can_wakeup(&d.udev->dev));
	// The counter moves by minus the time spent suspended, so 30 ticks asleep change it by -30.
	// The subtraction is unsigned, hence the casts to a signed type.
	KT_EXPECT_EQ(long(d.udev->active_duration - before), -long(jiffies - t0));
	usb_set_device_state(d.udev, USB_STATE_ADDRESS);
	KT_EXPECT_FALSE(device_can_wakeup(&d.udev->dev));
	config.desc.bmAttributes = USB_CONFIG_ATT_ONE;
	usb_set_device_state(d.udev, USB_STATE_CONFIGURED);
	KT_EXPECT_FALSE(device_can_wakeup(&d.udev->dev));
	// config goes out of scope before d is destroyed, so the device must not still point to it.
	d.udev->actconfig = nullptr;

	/* Once gone, always gone. */
	usb_set_device_state(d.udev, USB_STATE_NOTATTACHED);
	usb_set_device_state(d.udev, USB_STATE_CONFIGURED);
	KT_EXPECT_EQ(int(d.udev->state), int(USB_STATE_NOTATTACHED));
	/* A root hub's wake-up is never touched here. */
	usb_set_device_state(r.root(), USB_STATE_DEFAULT);
	KT_EXPECT_TRUE(device_can_wakeup(&r.root()->dev));
}

KTEST(usb_device, lock_for_reset)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	usb_interface intf = {};
	// An interface being unbound refuses the lock at once; waiting could deadlock if the unbinding
	// side holds the device lock.
	intf.condition = USB_INTERFACE_UNBINDING;
	KT_EXPECT_EQ(usb_lock_device_for_reset(d.udev, &intf), -EINTR);
	intf.condition = USB_INTERFACE_BOUND;
	// The lock stays held until usb_unlock_device below, which is what makes the next attempt time
	// out; without it the test could not go on.
	KT_ASSERT_EQ(usb_lock_device_for_reset(d.udev, &intf), 0);
	/* Held by someone else: given up after a second, not waited for. */
	unsigned long t0 = jiffies;
	KT_EXPECT_EQ(usb_lock_device_for_reset(d.udev, nullptr), -EBUSY);
	KT_EXPECT_GE(jiffies - t0, 1000ul);
	KT_EXPECT_LT(jiffies - t0, 1500ul);
	usb_unlock_device(d.udev);

	usb_set_device_state(d.udev, USB_STATE_SUSPENDED);
	t0 = jiffies;
	KT_EXPECT_EQ(usb_lock_device_for_reset(d.udev, nullptr), -EHOSTUNREACH);
	// Not a tick may pass: a suspended device is refused before any waiting for the lock.
	KT_EXPECT_EQ(jiffies, t0);
	usb_set_device_state(d.udev, USB_STATE_NOTATTACHED);
	KT_EXPECT_EQ(usb_lock_device_for_reset(d.udev, nullptr), -ENODEV);
}

KTEST(usb_device, settings_by_number)
{
	/* Interface 3 with settings 0 and 2, interface 5 with setting 0. */
	alignas(usb_intf_cache) static u8 three_mem[sizeof(usb_intf_cache) + 2 * sizeof(usb_altsetting)];
	// The settings sit in an array at the end of the cache, so room for them is added to the size
	// of the struct. Static memory starts zeroed, which leaves the unset setting numbers at 0.
	alignas(usb_intf_cache) static u8 five_mem[sizeof(usb_intf_cache) + sizeof(usb_altsetting)];
	struct {
		usb_intf_cache &c;
	} three = { *reinterpret_cast<usb_intf_cache *>(three_mem) }, five = { *reinterpret_cast<usb_intf_cache *>(five_mem) };
	three.c.num_altsetting = 2;
	three.c.altsetting[0].desc.bInterfaceNumber = 3;
	three.c.altsetting[1].desc.bInterfaceNumber = 3;
	three.c.altsetting[1].desc.bAlternateSetting = 2;
	five.c.num_altsetting = 1;
	five.c.altsetting[0].desc.bInterfaceNumber = 5;
	usb_configuration config = {};
	config.desc.bNumInterfaces = 2;
	config.desc.bConfigurationValue = 1;
	config.intf_cache[0] = &three.c;
	config.intf_cache[1] = &five.c;

	// Setting 2 is stored at index 1, so this and the search for setting 1 below tell a match by
	// number from one by index.
	KT_EXPECT_TRUE(usb_find_alt_setting(&config, 3, 2) == &three.c.altsetting[1]);
	KT_EXPECT_TRUE(usb_find_alt_setting(&config, 5, 0) == &five.c.altsetting[0]);
	u64 mark = ring_mark();
	// An unknown interface is passed over silently; only a known interface lacking the setting is
	// logged.
	KT_EXPECT_NULL(usb_find_alt_setting(&config, 4, 0));
	KT_EXPECT_FALSE(ring_logged_since(mark, "Did not find"));
	KT_EXPECT_NULL(usb_find_alt_setting(&config, 3, 1));
	KT_EXPECT_TRUE(ring_logged_since(mark, "Did not find alt setting 1 for intf 3, config 1\n"));

	usb_interface intf = {};
	intf.altsetting = three.c.altsetting;
	intf.num_altsetting = 2;
	KT_EXPECT_TRUE(usb_altnum_to_altsetting(&intf, 2) == &three.c.altsetting[1]);
	KT_EXPECT_NULL(usb_altnum_to_altsetting(&intf, 1));

	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	// Without an active configuration there is nothing to search, and the answer is null.
	KT_EXPECT_NULL(usb_ifnum_to_if(d.udev, 3));
	config.interface[0] = &intf;
	d.udev->actconfig = &config;
	usb_interface other = {};
	other.altsetting = five.c.altsetting;
	config.interface[1] = &other;
	KT_EXPECT_TRUE(usb_ifnum_to_if(d.udev, 3) == &intf);
	KT_EXPECT_TRUE(usb_ifnum_to_if(d.udev, 5) == &other);
	KT_EXPECT_NULL(usb_ifnum_to_if(d.udev, 0));
	// other is destroyed before d, so the configuration pointing to it is taken off the device
	// first.
	d.udev->actconfig = nullptr;
}

/* What interface and host controller drivers of modules call on devices. */
KTEST(usb_device, offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(usb_get_dev),
		OFFERED(usb_put_dev),
		OFFERED(usb_get_intf),
		OFFERED(usb_put_intf),
		OFFERED(usb_ifnum_to_if),
		OFFERED(usb_altnum_to_altsetting),
		OFFERED(usb_find_alt_setting),
		OFFERED(__usb_get_extra_descriptor),
		OFFERED(usb_find_interface),
		OFFERED(usb_lock_device_for_reset),
		OFFERED(usb_get_current_frame_number),
		OFFERED(usb_alloc_coherent),
		OFFERED(usb_free_coherent),
		OFFERED(usb_disabled),
		OFFERED(usb_disable_lpm),
		OFFERED(usb_unlocked_disable_lpm),
		OFFERED(usb_disable_ltm),
		OFFERED(usb_enable_lpm),
		OFFERED(usb_unlocked_enable_lpm),
		OFFERED(usb_enable_ltm),
		OFFERED(usb_speed_string),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
