#include <qarno/ktest.h>
#include <qarno/workqueue.h>
#include <qarno/usb/quirks.h>
#include "drivers/usb/core/usb.h"
#include "tests/drivers/base/fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "device_model.h"

using namespace usbt;

namespace {

/*
 * Configuration 1 of two interfaces: 0 (mass storage, bulk 0x81 and 0x02,
 * string 5) and 1 (vendor, settings 0 and 1, setting 1 with iso 0x83),
 * covered by two association descriptors, the first of both. String 4
 * names the configuration; bMaxPower 50.
 */
const u8 two_interfaces[] = {
	9, 2, 73, 0, 2, 1, 4, 0x80, 50,
	8, 11, 0, 2, 0x0e, 3, 0, 0,
	8, 11, 1, 1, 0x01, 1, 0, 0,
	9, 4, 0, 0, 2, 8, 6, 0x50, 5,
	7, 5, 0x81, 2, 0x00, 0x02, 0,
	7, 5, 0x02, 2, 0x00, 0x02, 0,
	9, 4, 1, 0, 0, 0xff, 0, 0, 0,
	9, 4, 1, 1, 1, 0xff, 0, 0, 0,
	7, 5, 0x83, 1, 0x00, 0x04, 1,
};
static_assert(sizeof(two_interfaces) == 73);

model two_interface_model()
{
	model m = {};
	m.desc = device_descriptor(0x1234, 0x5678);
	m.configs[0] = two_interfaces;
	m.strings[4] = "Config One";
	m.strings[5] = "Bulk Iface";
	return m;
}

usb_intf_cache *cache_of(usb_device *udev, int i) { return udev->config[0].intf_cache[i]; }

} // namespace

KTEST(usb_configuration, set_and_unset)
{
	kt_expect_warning("add_uevent_var");
	rig r;
	model m = two_interface_model();
	modelled md(r, m);
	usb_device *udev = md.udev();
	u64 mark = ring_mark();
	KT_ASSERT_EQ(md.registered(), 0);

	/* The generic driver chose configuration 1 and set it. */
	KT_EXPECT_STREQ(m.logged(USB_REQ_SET_CONFIGURATION), " 1/0");
	KT_EXPECT_EQ(int(udev->state), int(USB_STATE_CONFIGURED));
	KT_ASSERT_TRUE(udev->actconfig == &udev->config[0]);
	KT_EXPECT_STREQ(udev->actconfig->string, "Config One");
	usb_interface *i0 = udev->actconfig->interface[0], *i1 = udev->actconfig->interface[1];
	KT_EXPECT_STREQ(dev_name(&i0->dev), "1-1:1.0");
	KT_EXPECT_STREQ(dev_name(&i1->dev), "1-1:1.1");
	KT_EXPECT_TRUE(sysfs_tree::exists(md.path("1-1:1.0")) && sysfs_tree::exists(md.path("1-1:1.1")));
	KT_EXPECT_EQ(i0->minor, -1);
	KT_EXPECT_EQ(cache_of(udev, 0)->ref, 2); /* the device's and the interface's */

	/* Both interfaces lie in the first association; interface 1 in the second too. */
	KT_EXPECT_TRUE(i0->intf_assoc == udev->actconfig->intf_assoc[0]);
	KT_EXPECT_TRUE(i1->intf_assoc == udev->actconfig->intf_assoc[0]);
	KT_EXPECT_EQ(logged_times(mark, "Interface #1 referenced by multiple IADs"), 1);

	/* Setting 0 of each is current; its endpoints are in the tables, the iso one of setting 1 is not. */
	KT_EXPECT_EQ(i1->cur_altsetting->desc.bAlternateSetting, 0);
	KT_EXPECT_TRUE(udev->ep_in[1] == &i0->cur_altsetting->endpoint[0]);
	KT_EXPECT_TRUE(udev->ep_out[2] == &i0->cur_altsetting->endpoint[1]);
	KT_EXPECT_NULL(udev->ep_in[3]);

	/* The interface's uevent. */
	auto *env = static_cast<kobj_uevent_env *>(kmalloc(sizeof(kobj_uevent_env), GFP_KERNEL | __GFP_ZERO));
	KT_EXPECT_EQ(usb_if_device_type.uevent(&i0->dev, env), 0);
	KT_ASSERT_EQ(env->envp_idx, 2);
	KT_EXPECT_STREQ(env->envp[0], "INTERFACE=8/6/80");
	KT_EXPECT_STREQ(env->envp[1], "MODALIAS=usb:v1234p5678d0150dc00dsc00dp00ic08isc06ip50in00");
	env->envp_idx = UEVENT_NUM_ENVP - 1;
	KT_EXPECT_EQ(usb_if_device_type.uevent(&i0->dev, env), -ENOMEM);
	kfree(env);

	/* A value the device does not have: nothing changes, nothing is sent. */
	m.nlog = 0;
	KT_EXPECT_EQ(md.set_config(5), -EINVAL);
	KT_EXPECT_EQ(m.nlog, 0);
	KT_EXPECT_TRUE(udev->actconfig == &udev->config[0]);

	/* -1 unconfigures: interfaces gone, tables cleared but for endpoint 0, SET_CONFIGURATION 0. */
	KT_EXPECT_EQ(md.set_config(-1), 0);
	KT_EXPECT_STREQ(m.logged(USB_REQ_SET_CONFIGURATION), " 0/0");
	KT_EXPECT_NULL(udev->actconfig);
	KT_EXPECT_EQ(int(udev->state), int(USB_STATE_ADDRESS));
	KT_EXPECT_FALSE(sysfs_tree::exists(md.path("1-1:1.0")));
	KT_EXPECT_NULL(udev->ep_in[1]);
	KT_EXPECT_NULL(udev->ep_out[2]);
	KT_EXPECT_TRUE(udev->ep_in[0] == &udev->ep0);
	KT_EXPECT_EQ(cache_of(udev, 0)->ref, 1);

	/* 0 is the same, for a device that has no configuration 0. */
	KT_EXPECT_EQ(md.set_config(1), 0);
	m.nlog = 0;
	KT_EXPECT_EQ(md.set_config(0), 0);
	KT_EXPECT_STREQ(m.logged(USB_REQ_SET_CONFIGURATION), " 0/0");
	KT_EXPECT_NULL(udev->actconfig);

	/* An unauthorized device is only ever unconfigured. */
	udev->authorized = 0;
	m.nlog = 0;
	KT_EXPECT_EQ(md.set_config(1), 0);
	KT_EXPECT_STREQ(m.logged(USB_REQ_SET_CONFIGURATION), " 0/0");
	KT_EXPECT_NULL(udev->actconfig);
}

KTEST(usb_configuration, a_refused_configuration_leaves_the_device_addressed)
{
	rig r;
	model m = two_interface_model();
	m.set_config_status = -EPIPE;
	modelled md(r, m);
	usb_device *udev = md.udev();
	u64 mark = ring_mark();
	KT_ASSERT_EQ(md.registered(), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "can't set config #1, error -32"));
	KT_EXPECT_NULL(udev->actconfig);
	KT_EXPECT_EQ(int(udev->state), int(USB_STATE_ADDRESS));
	KT_EXPECT_NULL(udev->config[0].interface[0]);
	KT_EXPECT_NULL(udev->ep_in[1]);
	KT_EXPECT_NULL(udev->ep_out[2]);
	/* The interfaces made for it were released, with their references on the settings. */
	KT_EXPECT_EQ(cache_of(udev, 0)->ref, 1);
	KT_EXPECT_EQ(cache_of(udev, 1)->ref, 1);
	KT_EXPECT_FALSE(sysfs_tree::exists(md.path("1-1:1.0")));
}

KTEST(usb_configuration, a_configuration_over_the_power_limit_is_still_set)
{
	static const u8 hungry[] = { 9, 2, 18, 0, 1, 1, 0, 0x80, 250, 9, 4, 0, 0, 0, 8, 6, 0x50, 0 };
	rig r;
	model m = {};
	m.desc = device_descriptor(0x1234, 0x5678);
	m.configs[0] = hungry;
	modelled md(r, m);
	md.udev()->bus_mA = 100;
	u64 mark = ring_mark();
	KT_ASSERT_EQ(md.registered(), 0);
	/* The generic driver does not choose it... */
	KT_EXPECT_NULL(md.udev()->actconfig);
	KT_EXPECT_TRUE(ring_logged_since(mark, "rejected 1 configuration due to insufficient available bus power"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "no configuration chosen from 1 choice\n"));
	/* ...but asked for, it is set, with a warning. */
	KT_EXPECT_EQ(md.set_config(1), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "new config #1 exceeds power limit by 400mA"));
	KT_EXPECT_TRUE(md.udev()->actconfig != nullptr);
}

KTEST(usb_configuration, alternate_settings)
{
	rig r;
	model m = two_interface_model();
	modelled md(r, m);
	usb_device *udev = md.udev();
	KT_ASSERT_EQ(md.registered(), 0);
	usb_interface *i0 = udev->actconfig->interface[0], *i1 = udev->actconfig->interface[1];

	m.nlog = 0;
	KT_EXPECT_EQ(md.set_interface(1, 1), 0);
	KT_EXPECT_STREQ(m.logged(USB_REQ_SET_INTERFACE), " 1/1");
	KT_EXPECT_EQ(i1->cur_altsetting->desc.bAlternateSetting, 1);
	KT_EXPECT_TRUE(udev->ep_in[3] == &i1->cur_altsetting->endpoint[0]);
	KT_EXPECT_TRUE(sysfs_tree::exists(md.path("1-1:1.1/ep_83")));

	/* No such setting, no such interface. */
	u64 mark = ring_mark();
	m.nlog = 0;
	KT_EXPECT_EQ(md.set_interface(1, 5), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "selecting invalid altsetting 5"));
	KT_EXPECT_EQ(md.set_interface(7, 0), -EINVAL);
	KT_EXPECT_EQ(m.nlog, 0);

	/* A stall with two settings is an error: the old setting stays, endpoints and all. */
	m.set_intf_status = -EPIPE;
	KT_EXPECT_EQ(md.set_interface(1, 0), -EPIPE);
	KT_EXPECT_EQ(i1->cur_altsetting->desc.bAlternateSetting, 1);
	KT_EXPECT_TRUE(udev->ep_in[3] == &i1->cur_altsetting->endpoint[0]);

	/* With one setting it is the device's way to say it has no other: each endpoint's halt is cleared. */
	m.nlog = 0;
	KT_EXPECT_EQ(md.set_interface(0, 0), 0);
	KT_EXPECT_STREQ(m.logged(USB_REQ_SET_INTERFACE), " 0/0");
	KT_EXPECT_STREQ(m.logged(USB_REQ_CLEAR_FEATURE), " 0/129 0/2");
	KT_EXPECT_TRUE(udev->ep_in[1] == &i0->cur_altsetting->endpoint[0]);

	/* A device that must not get SET_INTERFACE: treated as that stall, nothing sent. */
	m.set_intf_status = 0;
	udev->quirks |= USB_QUIRK_NO_SET_INTF;
	m.nlog = 0;
	KT_EXPECT_EQ(md.set_interface(0, 0), 0);
	KT_EXPECT_STREQ(m.logged(USB_REQ_SET_INTERFACE), "");
	KT_EXPECT_STREQ(m.logged(USB_REQ_CLEAR_FEATURE), " 0/129 0/2");
	udev->quirks = 0;

	/* Resending the configuration puts every interface back on setting 0. */
	m.nlog = 0;
	usb_lock_device(udev);
	KT_EXPECT_EQ(usb_reset_configuration(udev), 0);
	usb_unlock_device(udev);
	KT_EXPECT_STREQ(m.logged(USB_REQ_SET_CONFIGURATION), " 1/0");
	KT_EXPECT_EQ(i1->cur_altsetting->desc.bAlternateSetting, 0);
	KT_EXPECT_NULL(udev->ep_in[3]);
	KT_EXPECT_TRUE(udev->ep_in[1] == &i0->cur_altsetting->endpoint[0]);
	KT_EXPECT_FALSE(sysfs_tree::exists(md.path("1-1:1.1/ep_83")));

	/* A suspended device takes neither. */
	usb_set_device_state(udev, USB_STATE_SUSPENDED);
	KT_EXPECT_EQ(md.set_interface(1, 1), -EHOSTUNREACH);
	KT_EXPECT_EQ(usb_reset_configuration(udev), -EHOSTUNREACH);
	usb_set_device_state(udev, USB_STATE_CONFIGURED);
}

KTEST(usb_configuration, a_queued_request_is_cancelled_by_a_direct_one)
{
	rig r;
	model m = two_interface_model();
	modelled md(r, m);
	usb_device *udev = md.udev();
	KT_ASSERT_EQ(md.registered(), 0);

	/* Queued while the device is locked, then overtaken by a direct change: it does nothing. */
	usb_lock_device(udev);
	KT_EXPECT_EQ(usb_driver_set_configuration(udev, -1), 0);
	m.nlog = 0;
	KT_EXPECT_EQ(usb_set_configuration(udev, 1), 0);
	usb_unlock_device(udev);
	flush_scheduled_work();
	KT_EXPECT_STREQ(m.logged(USB_REQ_SET_CONFIGURATION), " 1/0");
	KT_EXPECT_TRUE(udev->actconfig != nullptr);

	/* Not overtaken, it runs. */
	KT_EXPECT_EQ(usb_driver_set_configuration(udev, -1), 0);
	flush_scheduled_work();
	KT_EXPECT_NULL(udev->actconfig);
	KT_EXPECT_STREQ(m.logged(USB_REQ_SET_CONFIGURATION), " 1/0 0/0");
}

/* A device driver's probe picks the configuration itself, under the device lock it is called with. */
KTEST(usb_configuration, offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(usb_set_configuration),
		OFFERED(usb_driver_set_configuration),
		OFFERED(usb_set_interface),
		OFFERED(usb_reset_configuration),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
