#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <qarno/usb/quirks.h>
#include "drivers/usb/core/usb.h"
#include "tests/ktest/log_text.h"
#include "device_model.h"

using namespace usbt;

namespace {

/* A configuration of value 'value' drawing power (in bMaxPower units) whose one interface has that class. */
struct one_interface_config {
	u8 bytes[18];
	one_interface_config(u8 value, u8 power, u8 cls, u8 sub, u8 proto)
		: bytes{ 9, 2, 18, 0, 1, value, 0, 0x80, power, 9, 4, 0, 0, 0, cls, sub, proto, 0 }
	{
	}
};

struct config_spec {
	u8 power, cls, sub, proto;
};

struct notified {
	unsigned long events[8];
	void *data[8];
	int n;
};
notified seen;

int record_event(notifier_block *, unsigned long action, void *data)
{
	if (seen.n < 8) {
		seen.events[seen.n] = action;
		seen.data[seen.n++] = data;
	}
	return NOTIFY_OK;
}

} // namespace

KTEST(usb_generic, configuration_choice)
{
	/* bMaxPower 100 is 200 mA; the port gives 500 (250 units: 500 mA is the limit itself). */
	struct {
		u8 dev_class;
		u8 nconfigs;
		config_spec configs[2];
		int chosen;
		const char *logged;
	} cases[] = {
		/* One configuration of the kind no driver speaks (RNDIS) is still taken. */
		{ 0, 1, { { 100, 2, 2, 0xff } }, 1, nullptr },
		/* The first of two such (RNDIS, then the other kind) is passed over. */
		{ 0, 2, { { 100, 2, 2, 0xff }, { 100, 2, 6, 0 } }, 2, nullptr },
		{ 0, 2, { { 100, 0xef, 1, 1 }, { 100, 8, 6, 0x50 } }, 2, nullptr },
		/* A standard class over a vendor interface. */
		{ 0, 2, { { 100, 0xff, 0, 0 }, { 100, 8, 6, 0x50 } }, 2, nullptr },
		/* A vendor device gets the first that fits the power budget. */
		{ 0xff, 2, { { 250, 8, 6, 0x50 }, { 100, 8, 6, 0x50 } }, 1, nullptr },
		{ 0xff, 2, { { 251, 8, 6, 0x50 }, { 100, 8, 6, 0x50 } }, 2,
		  "rejected 1 configuration due to insufficient available bus power" },
		/* None fits. */
		{ 0, 2, { { 251, 8, 6, 0x50 }, { 255, 8, 6, 0x50 } }, -1,
		  "rejected 2 configurations due to insufficient available bus power" },
	};
	for (auto &c : cases) {
		rig r;
		one_interface_config a(1, c.configs[0].power, c.configs[0].cls, c.configs[0].sub, c.configs[0].proto);
		one_interface_config b(2, c.configs[1].power, c.configs[1].cls, c.configs[1].sub, c.configs[1].proto);
		model m = {};
		m.desc = device_descriptor(0x1234, 0x5678, c.dev_class, c.nconfigs);
		m.configs[0] = a.bytes;
		m.configs[1] = c.nconfigs > 1 ? b.bytes : nullptr;
		modelled md(r, m);
		KT_ASSERT_EQ(usb_get_configuration(md.udev()), 0);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(usb_choose_configuration(md.udev()), c.chosen);
		if (c.logged)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.logged));
		if (c.chosen < 0)
			KT_EXPECT_TRUE(ring_logged_since(mark, "no configuration chosen from 2 choices"));
	}
}

KTEST(usb_generic, binding_configures_and_notifies)
{
	static const u8 config[] = { 9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 8, 6, 0x50, 0 };
	notifier_block nb = { .notifier_call = record_event };
	seen = {};
	/* The board's controllers come and go with rigs; they stay away while the events are counted. */
	board_controllers(false);
	KT_ASSERT_EQ(usb_register_notify(&nb), 0);
	{
		rig r;
		KT_EXPECT_EQ(seen.n, 2); /* the bus, then its root hub */
		KT_EXPECT_EQ(seen.events[0], USB_BUS_ADD);
		KT_EXPECT_TRUE(seen.data[0] == r.bus());
		KT_EXPECT_EQ(seen.events[1], USB_DEVICE_ADD);
		KT_EXPECT_TRUE(seen.data[1] == r.root());

		model m = {};
		m.desc = device_descriptor(0x1234, 0x5678);
		m.configs[0] = config;
		seen = {};
		{
			modelled md(r, m);
			KT_EXPECT_EQ(md.registered(), 0);
			KT_EXPECT_TRUE(md.udev()->dev.driver == &usb_generic_driver.drvwrap.driver);
			KT_EXPECT_EQ(seen.n, 1);
			KT_EXPECT_EQ(seen.events[0], USB_DEVICE_ADD);
			KT_EXPECT_TRUE(seen.data[0] == md.udev());
			/* Told after the configuration was set. */
			KT_EXPECT_TRUE(md.udev()->actconfig != nullptr);
		}
		/* Unbinding tells the removal and unconfigures. */
		KT_EXPECT_EQ(seen.n, 2);
		KT_EXPECT_EQ(seen.events[1], USB_DEVICE_REMOVE);
		KT_EXPECT_STREQ(m.logged(USB_REQ_SET_CONFIGURATION), " 1/0 0/0");

		/* A device not authorized stays bound, unconfigured, and is announced all the same. */
		seen = {};
		m.nlog = 0;
		modelled md(r, m);
		md.udev()->authorized = 0;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(device_add(&md.udev()->dev), 0);
		md.added = true;
		KT_EXPECT_TRUE(ring_logged_since(mark, "Device is not authorized for usage"));
		KT_EXPECT_TRUE(md.udev()->dev.driver == &usb_generic_driver.drvwrap.driver);
		KT_EXPECT_EQ(m.nlog, 0);
		KT_EXPECT_EQ(seen.n, 1);
		seen = {};
	}
	/* The device's removal, the root hub's, then the bus's. */
	KT_EXPECT_EQ(usb_unregister_notify(&nb), 0);
	board_controllers(true);
	KT_ASSERT_EQ(seen.n, 3);
	KT_EXPECT_EQ(seen.events[0], USB_DEVICE_REMOVE);
	KT_EXPECT_EQ(seen.events[1], USB_DEVICE_REMOVE);
	KT_EXPECT_EQ(seen.events[2], USB_BUS_REMOVE);
}

KTEST(usb_generic, quirk_tables)
{
	/* Interface 0 of class 0x0e, subclass sub: a camera's video control when sub is 1. */
	struct {
		u16 vendor, product;
		u8 sub;
		u32 device_quirks; /* once addressed */
		u32 quirks;        /* once the configurations are read */
	} cases[] = {
		{ 0x046d, 0xc122, 2, USB_QUIRK_DELAY_INIT, USB_QUIRK_DELAY_INIT },
		{ 0x0971, 0x2000, 2, USB_QUIRK_NO_SET_INTF, USB_QUIRK_NO_SET_INTF },
		{ 0x1908, 0x1315, 2, USB_QUIRK_HONOR_BNUMINTERFACES, USB_QUIRK_HONOR_BNUMINTERFACES },
		{ 0x10d6, 0x2200, 2, USB_QUIRK_STRING_FETCH_255, USB_QUIRK_STRING_FETCH_255 },
		{ 0x04e8, 0x6601, 2, USB_QUIRK_CONFIG_INTF_STRINGS, USB_QUIRK_CONFIG_INTF_STRINGS },
		{ 0x8086, 0xf1a5, 2, USB_QUIRK_RESET_RESUME, USB_QUIRK_RESET_RESUME },
		{ 0x8086, 0xf1a6, 2, 0, 0 },
		/* The interface entry: any product of the vendor with such an interface in some configuration. */
		{ 0x046d, 0x0990, 1, 0, USB_QUIRK_RESET_RESUME },
		{ 0x046d, 0xc122, 1, USB_QUIRK_DELAY_INIT, USB_QUIRK_DELAY_INIT | USB_QUIRK_RESET_RESUME },
		{ 0x046e, 0x0990, 1, 0, 0 },
	};
	for (auto &c : cases) {
		rig r;
		one_interface_config a(1, 50, 0x0e, c.sub, 0);
		model m = {};
		m.desc = device_descriptor(c.vendor, c.product);
		m.configs[0] = a.bytes;
		modelled md(r, m);
		usb_device *udev = md.udev();
		usb_detect_quirks(udev);
		KT_EXPECT_EQ(udev->quirks, c.device_quirks);
		KT_EXPECT_EQ(udev->persist_enabled, 1u);
		KT_ASSERT_EQ(usb_get_configuration(udev), 0);
		usb_detect_interface_quirks(udev);
		KT_EXPECT_EQ(udev->quirks, c.quirks);
	}
}
