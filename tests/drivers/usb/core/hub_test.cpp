#include <qarno/ktest.h>
#include "drivers/usb/core/hub.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "hub_model.h"

using namespace usbt;

namespace {

/* A rig whose root hub is t's, with nports ports; the hub driver has bound it once this returns. */
struct tree_rig {
	rig r;
	tree &t;
	hub_config hubcfg;
	explicit tree_rig(int nports, u16 characteristics = 0)
		: r(HCD_MEMORY | HCD_USB2, true, "usbt_hcd", false),
		  t(*static_cast<tree *>(kmalloc(sizeof(tree), GFP_KERNEL | __GFP_ZERO)))
	{
		use_tree(r, t, nports);
		hub_descriptor(t.root, nports, characteristics);
		/* A root hub with its own TT, so that full and low speed work on it. */
		r.hcd()->has_tt = 1;
		r.add_result = usb_add_hcd(r.hcd(), 0, 0);
		wait_for([&] { return usb_hub_to_struct_hub(r.root()) != nullptr; });
		/* Activation: power-on, then the status URB. */
		msleep(300);
	}
	~tree_rig()
	{
		if (r.add_result == 0)
			usb_remove_hcd(r.hcd());
		r.add_result = -1;
		kfree(&t);
	}
	usb_device *child(usb_device *hub, int port) { return usb_hub_find_child(hub, port); }
	/* Plugs n into port of the modelled hub on hdev; the child once configured, or null. */
	usb_device *enumerate(usb_device *hdev, node *hub, int port, node *n)
	{
		plug(&t, hub, port, n);
		if (!wait_for([&] { return child(hdev, port) && child(hdev, port)->state == USB_STATE_CONFIGURED; }))
			return nullptr;
		return child(hdev, port);
	}
	/* A high-speed single-TT hub of nports on root port 1 (cfg must outlive it), its status URB held. */
	usb_device *external_hub(node *hub, const hub_config &cfg, int nports)
	{
		device_node(*hub, 0x0409, 0x005a, USB_SPEED_HIGH, cfg.bytes, USB_CLASS_HUB, 1);
		hub_descriptor(*hub, nports);
		usb_device *hdev = enumerate(r.root(), &t.root, 1, hub);
		if (!hdev || !wait_for([&] { return hub->status_urb != nullptr; }))
			return nullptr;
		return hdev;
	}
	/* The hub's held status URB completes now with what the model has to report. */
	void report_now(node *hub)
	{
		unsigned long flags = local_irq_save();
		report(&t, hub);
		local_irq_restore(flags);
	}
};

node *new_node() { return static_cast<node *>(kmalloc(sizeof(node), GFP_KERNEL | __GFP_ZERO)); }

bool in_log(u64 mark, const char *text)
{
	size_t len;
	return strstr(ring_text_since(mark, &len), text) != nullptr;
}

int times_logged(u64 mark, const char *text)
{
	size_t len;
	int n = 0;
	for (const char *p = ring_text_since(mark, &len); (p = strstr(p, text)); p++)
		n++;
	return n;
}

} // namespace

KTEST(usb_hub, device_behind_a_hub_enumerates_and_leaves_with_it)
{
	u64 mark = ring_mark();
	tree_rig tr(2);
	KT_ASSERT_EQ(tr.r.add_result, 0);
	KT_EXPECT_TRUE(in_log(mark, "hub 1-0:1.0: USB hub found\n"));
	KT_EXPECT_TRUE(in_log(mark, "hub 1-0:1.0: 2 ports detected\n"));
	/* Every port powered. */
	KT_EXPECT_EQ(tr.t.count(0x2303, USB_PORT_FEAT_POWER), 2);

	node *hub = static_cast<node *>(kmalloc(sizeof(node), GFP_KERNEL));
	device_node(*hub, 0x0409, 0x005a, USB_SPEED_HIGH, tr.hubcfg.bytes, USB_CLASS_HUB, 1);
	hub_descriptor(*hub, 4);
	plug(&tr.t, &tr.t.root, 1, hub);
	KT_ASSERT_TRUE(wait_for([&] { return usb_hub_to_struct_hub(tr.child(tr.r.root(), 1)) != nullptr; }));
	usb_device *hdev = tr.child(tr.r.root(), 1);
	KT_EXPECT_STREQ(dev_name(&hdev->dev), "1-1");
	KT_EXPECT_EQ(hdev->devnum, 2);
	KT_EXPECT_EQ(hdev->state, USB_STATE_CONFIGURED);
	KT_EXPECT_TRUE(in_log(mark, "usb 1-1: new high-speed USB device number 2 using usbt_hcd\n"));
	KT_EXPECT_TRUE(in_log(mark, "hub 1-1:1.0: 4 ports detected\n"));
	/* A single-TT hub's translator. */
	usb_hub *h = usb_hub_to_struct_hub(hdev);
	KT_EXPECT_TRUE(h->tt.hub == hdev);
	KT_EXPECT_EQ(h->tt.multi, 0);
	KT_EXPECT_EQ(h->tt.think_time, 666u);

	node *kbd = static_cast<node *>(kmalloc(sizeof(node), GFP_KERNEL));
	device_node(*kbd, 0x046d, 0xc31c, USB_SPEED_FULL, plain_config);
	kbd->serial = "K1";
	kbd->desc.iSerialNumber = 3;
	msleep(300);
	plug(&tr.t, hub, 3, kbd);
	KT_ASSERT_TRUE(wait_for([&] { return tr.child(hdev, 3) && tr.child(hdev, 3)->state == USB_STATE_CONFIGURED; }));
	usb_device *kdev = tr.child(hdev, 3);
	KT_EXPECT_STREQ(dev_name(&kdev->dev), "1-1.3");
	KT_EXPECT_TRUE(in_log(mark, "usb 1-1.3: new full-speed USB device number 3 using usbt_hcd\n"));
	KT_EXPECT_TRUE(kdev->tt == &h->tt);
	KT_EXPECT_EQ(kdev->ttport, 3);
	KT_EXPECT_EQ(kdev->route, 3u);
	KT_EXPECT_EQ(kdev->level, 2);
	KT_EXPECT_STREQ(kdev->serial, "K1");
	KT_EXPECT_EQ(kbd->address, 3);

	/* The hub ioctl lists its ports' device numbers. */
	u8 info[128];
	KT_EXPECT_EQ(hub_ioctl(hdev->actconfig->interface[0], 0x40805513, info), 5);
	const u8 want[] = { 4, 0, 0, 3, 0 };
	KT_EXPECT_MEMEQ(info, want, 5);
	KT_EXPECT_EQ(hub_ioctl(hdev->actconfig->interface[0], 0x40805512, info), -ENOSYS);

	/* Unplugging the hub takes its child along, announced after the hub. */
	u64 gone = ring_mark();
	unplug(&tr.t, &tr.t.root, 1);
	KT_ASSERT_TRUE(wait_for([&] { return tr.child(tr.r.root(), 1) == nullptr; }));
	size_t len;
	const char *text = ring_text_since(gone, &len);
	const char *child_gone = strstr(text, "usb 1-1.3: USB disconnect, device number 3\n");
	const char *hub_gone = strstr(text, "usb 1-1: USB disconnect, device number 2\n");
	KT_EXPECT_NOT_NULL(child_gone);
	KT_EXPECT_NOT_NULL(hub_gone);
	KT_EXPECT_TRUE(hub_gone < child_gone);
	/* Both numbers are free again. */
	KT_EXPECT_FALSE(test_bit(2, tr.r.bus()->devmap));
	KT_EXPECT_FALSE(test_bit(3, tr.r.bus()->devmap));
	kfree(kbd);
	kfree(hub);
}

KTEST(usb_hub, ports_a_hub_may_have)
{
	u64 mark = ring_mark();
	{
		tree_rig tr(32);
		KT_EXPECT_TRUE(in_log(mark, "hub 1-0:1.0: config failed, hub has too many ports! (err -19)\n"));
		KT_EXPECT_NULL(usb_hub_to_struct_hub(tr.r.root()));
	}
	mark = ring_mark();
	tree_rig tr(31);
	KT_EXPECT_TRUE(in_log(mark, "hub 1-0:1.0: 31 ports detected\n"));
	usb_hub *hub = usb_hub_to_struct_hub(tr.r.root());
	KT_ASSERT_NOT_NULL(hub);
	/* The power-on wait: twice bPwrOn2PwrGood, at least 100 ms. */
	hub->descriptor->bPwrOn2PwrGood = 30;
	KT_EXPECT_EQ(hub_power_on(hub, false), 100u);
	hub->descriptor->bPwrOn2PwrGood = 80;
	KT_EXPECT_EQ(hub_power_on(hub, false), 160u);
}

/* A hub's interrupt report longer than its ports need names no port beyond them (and shifts no bit out of the word). */
KTEST(usb_hub, status_report_beyond_the_ports)
{
	tree_rig tr(1);
	node *hub = new_node();
	hub_config cfg(8);
	usb_device *hdev = tr.external_hub(hub, cfg, 7);
	KT_ASSERT_NOT_NULL(hdev);
	usb_hub *h = usb_hub_to_struct_hub(hdev);
	KT_ASSERT_NOT_NULL(h);
	KT_EXPECT_EQ(h->status_urb->transfer_buffer_length, 8u);
	/* Eight bytes of ones: hub, ports 1-7, then 56 bits that name nothing. */
	tr.t.nlog = 0;
	hub->status_len = 8;
	hub->ports[2].change = USB_PORT_STAT_C_ENABLE;
	tr.report_now(hub);
	msleep(200);
	KT_EXPECT_GT(tr.t.count(0xa300, -1, 2), 0);
	for (int port = 8; port <= 31; port++)
		KT_EXPECT_EQ(tr.t.count(0xa300, -1, port), 0);
	KT_EXPECT_EQ(hub->ports[2].change, 0);
	kfree(hub);
}

/* Also: a 1-byte status endpoint's URB asks for 1 byte (ports 1-7). */
KTEST(usb_hub, ten_interrupt_errors_reset_the_hub)
{
	tree_rig tr(1);
	node *hub = new_node();
	hub_config cfg(1);
	usb_device *hdev = tr.external_hub(hub, cfg, 4);
	KT_ASSERT_NOT_NULL(hdev);
	KT_EXPECT_EQ(usb_hub_to_struct_hub(hdev)->status_urb->transfer_buffer_length, 1u);

	/* Nine failures are only resubmitted. */
	u64 mark = ring_mark();
	hub->fail_status = 9;
	tr.report_now(hub);
	msleep(300);
	KT_EXPECT_EQ(hub->fail_status, 0);
	KT_EXPECT_FALSE(in_log(mark, "reset high-speed USB device"));
	/* The count starts over after a good report; ten in a row make the thread reset the hub. */
	hub->fail_status = 10;
	tr.report_now(hub);
	KT_EXPECT_TRUE(wait_for([&] { return in_log(mark, "usb 1-1: reset high-speed USB device number 2 using usbt_hcd\n"); }));
	KT_EXPECT_TRUE(wait_for([&] { return hub->status_urb != nullptr; }));
	KT_ASSERT_NOT_NULL(usb_hub_to_struct_hub(hdev));
	KT_EXPECT_EQ(usb_hub_to_struct_hub(hdev)->error, 0);
	KT_EXPECT_TRUE(tr.child(tr.r.root(), 1) == hdev);
	kfree(hub);
}

KTEST(usb_hub, resets_restore_or_reenumerate)
{
	tree_rig tr(2);
	KT_EXPECT_EQ(usb_reset_device(tr.r.root()), -EISDIR);
	node *dn = new_node();
	device_node(*dn, 0x0781, 0x5567, USB_SPEED_HIGH, plain_config);
	dn->serial = "AA01";
	dn->desc.iSerialNumber = 3;
	usb_device *udev = tr.enumerate(tr.r.root(), &tr.t.root, 1, dn);
	KT_ASSERT_NOT_NULL(udev);

	/* The same device comes back: same record, address and configuration. */
	u64 mark = ring_mark();
	tr.t.nlog = 0;
	usb_lock_device(udev);
	KT_EXPECT_EQ(usb_reset_device(udev), 0);
	usb_unlock_device(udev);
	KT_EXPECT_TRUE(in_log(mark, "usb 1-1: reset high-speed USB device number 2 using usbt_hcd\n"));
	KT_EXPECT_EQ(udev->devnum, 2);
	KT_EXPECT_EQ(dn->address, 2);
	KT_EXPECT_EQ(udev->state, USB_STATE_CONFIGURED);
	KT_EXPECT_TRUE(tr.child(tr.r.root(), 1) == udev);
	KT_EXPECT_EQ(tr.t.count(0x2303, USB_PORT_FEAT_RESET, 1), 2);

	/* Other firmware: the record keeps its descriptor throughout, and the port is enumerated afresh. */
	mark = ring_mark();
	tr.t.watched = udev;
	dn->desc.idProduct.set(0x5568);
	usb_get_dev(udev);
	usb_lock_device(udev);
	KT_EXPECT_EQ(usb_reset_device(udev), -ENODEV);
	usb_unlock_device(udev);
	tr.t.watched = nullptr;
	KT_EXPECT_EQ(tr.t.nseen, 1);
	KT_EXPECT_EQ(tr.t.seen_products[0], 0x5567);
	KT_EXPECT_EQ(udev->descriptor.idProduct.get(), 0x5567);
	KT_EXPECT_TRUE(in_log(mark, "usb 1-1: device firmware changed\n"));
	KT_EXPECT_TRUE(wait_for([&] { return tr.child(tr.r.root(), 1) && tr.child(tr.r.root(), 1) != udev &&
					 tr.child(tr.r.root(), 1)->state == USB_STATE_CONFIGURED; }));
	KT_EXPECT_TRUE(in_log(mark, "usb 1-1: USB disconnect, device number 2\n"));
	KT_EXPECT_TRUE(in_log(mark, "usb 1-1: new high-speed USB device number 3 using usbt_hcd\n"));
	KT_EXPECT_EQ(udev->state, USB_STATE_NOTATTACHED);
	KT_EXPECT_EQ(usb_reset_device(udev), -EINVAL);
	usb_put_dev(udev);

	/* Another serial number alone is another device too. */
	udev = tr.child(tr.r.root(), 1);
	mark = ring_mark();
	dn->serial = "AA02";
	usb_lock_device(udev);
	KT_EXPECT_EQ(usb_reset_device(udev), -ENODEV);
	usb_unlock_device(udev);
	KT_EXPECT_TRUE(in_log(mark, "usb 1-1: device firmware changed\n"));
	KT_EXPECT_TRUE(wait_for([&] { return in_log(mark, "new high-speed USB device number 4"); }));
	kfree(dn);
}

namespace {

/* One configuration whose interface 0 has alternate settings 0 and 2, no endpoints. */
constexpr u8 alt_config[27] = { 9, 2, 27, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xff, 0, 0, 0,
				 9, 4, 0, 2, 0, 0xff, 0, 0, 0 };

struct reset_calls {
	int probes, disconnects, pre, post;
	tree *t;
	int port_resets_at_disconnect;
} calls_seen;
int reset_probe(usb_interface *, const usb_device_id *) { return calls_seen.probes++, 0; }
void reset_disconnect(usb_interface *)
{
	calls_seen.disconnects++;
	calls_seen.port_resets_at_disconnect = calls_seen.t->count(0x2303, USB_PORT_FEAT_RESET, 1);
}
int reset_pre(usb_interface *) { return calls_seen.pre++, 0; }
int reset_post(usb_interface *) { return calls_seen.post++, 0; }
const usb_device_id reset_ids[] = {
	{ .match_flags = USB_DEVICE_ID_MATCH_VENDOR | USB_DEVICE_ID_MATCH_PRODUCT, .idVendor = 0x1d6b, .idProduct = 0x7e57 },
	{},
};

} // namespace

/*
 * After a reset only an interface in a setting other than 0 gets
 * SET_INTERFACE back; a driver with both reset operations stays bound
 * through it, one without post-reset is unbound and bound again.
 */
KTEST(usb_hub, a_reset_restores_settings_and_drivers)
{
	tree_rig tr(2);
	calls_seen = {};
	calls_seen.t = &tr.t;
	usb_driver drv = {};
	drv.name = "usbt-reset";
	drv.probe = reset_probe;
	drv.disconnect = reset_disconnect;
	drv.pre_reset = reset_pre;
	drv.post_reset = reset_post;
	drv.id_table = reset_ids;
	KT_ASSERT_EQ(usb_register_driver(&drv, nullptr, "usbt"), 0);
	node *dn = new_node();
	device_node(*dn, 0x1d6b, 0x7e57, USB_SPEED_HIGH, alt_config);
	usb_device *udev = tr.enumerate(tr.r.root(), &tr.t.root, 1, dn);
	KT_ASSERT_NOT_NULL(udev);
	KT_EXPECT_TRUE(wait_for([&] { return calls_seen.probes == 1; }));

	usb_lock_device(udev);
	KT_EXPECT_EQ(usb_set_interface(udev, 0, 2), 0);
	KT_EXPECT_EQ(dn->set_interface_count, 1);
	KT_EXPECT_EQ(usb_reset_device(udev), 0);
	KT_EXPECT_EQ(dn->set_interface_count, 2);
	KT_EXPECT_EQ(dn->set_interface_value, 2);
	KT_EXPECT_EQ(dn->set_interface_index, 0);
	KT_EXPECT_EQ(udev->actconfig->interface[0]->cur_altsetting->desc.bAlternateSetting, 2);
	KT_EXPECT_EQ(calls_seen.pre, 1);
	KT_EXPECT_EQ(calls_seen.post, 1);
	KT_EXPECT_EQ(calls_seen.disconnects, 0);

	KT_EXPECT_EQ(usb_set_interface(udev, 0, 0), 0);
	KT_EXPECT_EQ(dn->set_interface_count, 3);
	KT_EXPECT_EQ(usb_reset_device(udev), 0);
	KT_EXPECT_EQ(dn->set_interface_count, 3);
	KT_EXPECT_EQ(udev->state, USB_STATE_CONFIGURED);

	drv.post_reset = nullptr;
	int port_resets = tr.t.count(0x2303, USB_PORT_FEAT_RESET, 1);
	KT_EXPECT_EQ(usb_reset_device(udev), 0);
	usb_unlock_device(udev);
	KT_EXPECT_EQ(calls_seen.pre, 2);
	KT_EXPECT_EQ(calls_seen.disconnects, 1);
	/* unbound before the port was reset */
	KT_EXPECT_EQ(calls_seen.port_resets_at_disconnect, port_resets);
	KT_EXPECT_GT(tr.t.count(0x2303, USB_PORT_FEAT_RESET, 1), port_resets);
	KT_EXPECT_EQ(calls_seen.probes, 2);
	KT_EXPECT_NOT_NULL(udev->actconfig->interface[0]->dev.driver);

	usb_deregister(&drv);
	kfree(dn);
}

/*
 * The parser lowers the count of configurations to those it holds; the
 * device still says what it said. A reset compares what the device says
 * now with what it said then, not with the lowered count.
 */
KTEST(usb_hub, a_reset_compares_the_configuration_count_the_device_gave)
{
	tree_rig tr(2);
	node *dn = new_node();
	/* Two configurations declared; the model stalls every index but 0. */
	device_node(*dn, 0x0781, 0x5567, USB_SPEED_HIGH, plain_config);
	dn->desc.bNumConfigurations = 2;
	usb_device *udev = tr.enumerate(tr.r.root(), &tr.t.root, 1, dn);
	KT_ASSERT_NOT_NULL(udev);
	KT_EXPECT_EQ(udev->descriptor.bNumConfigurations, 1);

	u64 mark = ring_mark();
	usb_lock_device(udev);
	KT_EXPECT_EQ(usb_reset_device(udev), 0);
	usb_unlock_device(udev);
	KT_EXPECT_FALSE(in_log(mark, "device firmware changed"));
	KT_EXPECT_TRUE(tr.child(tr.r.root(), 1) == udev);
	KT_EXPECT_EQ(udev->descriptor.bNumConfigurations, 1);

	/* A device that now declares three is other firmware. */
	mark = ring_mark();
	dn->desc.bNumConfigurations = 3;
	usb_lock_device(udev);
	KT_EXPECT_EQ(usb_reset_device(udev), -ENODEV);
	usb_unlock_device(udev);
	KT_EXPECT_TRUE(in_log(mark, "usb 1-1: device firmware changed\n"));
	KT_EXPECT_TRUE(wait_for([&] { return in_log(mark, "new high-speed USB device number 3"); }));
	kfree(dn);
}

KTEST(usb_hub, ports_that_do_not_enumerate)
{
	tree_rig tr(2);
	node *dn = new_node();

	/* A reset that never ends: 800 ms a try, five tries an attempt, four attempts. */
	u64 mark = ring_mark();
	device_node(*dn, 0x0781, 0x5567, USB_SPEED_HIGH, plain_config);
	tr.t.root.ports[1].stuck_reset = 1;
	plug(&tr.t, &tr.t.root, 1, dn);
	KT_EXPECT_TRUE(wait_for([&] { return in_log(mark, "hub 1-0:1.0: unable to enumerate USB device on port 1\n"); },
				30000));
	KT_EXPECT_TRUE(in_log(mark, "hub 1-0:1.0: Cannot enable port 1.  Maybe the USB cable is bad?\n"));
	KT_EXPECT_EQ(tr.t.count(0x2303, USB_PORT_FEAT_RESET, 1), 20);
	KT_EXPECT_NULL(tr.child(tr.r.root(), 1));
	tr.t.root.ports[1].stuck_reset = 0;
	unplug(&tr.t, &tr.t.root, 1);
	msleep(500);

	/* bMaxPacketSize0 9: the 64-byte reads fail with -EPROTO, the old scheme's packet size is refused. */
	struct {
		usb_device_speed speed;
		u8 maxp0;
		const char *text;
		bool enumerates;
	} cases[] = {
		{ USB_SPEED_HIGH, 9, "usb 1-2: device descriptor read/64, error -71\n", false },
		{ USB_SPEED_LOW, 16, "usb 1-2: Invalid ep0 maxpacket: 16\n", false },
		{ USB_SPEED_HIGH, 8, "usb 1-2: Using ep0 maxpacket: 8\n", true },
		{ USB_SPEED_FULL, 8, nullptr, true },
	};
	for (auto &c : cases) {
		mark = ring_mark();
		device_node(*dn, 0x0781, 0x5567, c.speed, plain_config);
		dn->desc.bMaxPacketSize0 = c.maxp0;
		tr.t.nlog = 0;
		plug(&tr.t, &tr.t.root, 2, dn);
		if (c.enumerates)
			KT_EXPECT_TRUE(wait_for([&] { return tr.child(tr.r.root(), 2) &&
							 tr.child(tr.r.root(), 2)->state == USB_STATE_CONFIGURED; }));
		else
			KT_EXPECT_TRUE(wait_for([&] { return in_log(mark, "unable to enumerate USB device on port 2\n"); },
						20000));
		if (c.text)
			KT_EXPECT_TRUE(in_log(mark, c.text));
		else
			KT_EXPECT_FALSE(in_log(mark, "maxpacket"));
		/* Attempts 0 and 1 read 64 bytes (twice each), 2 and 3 take the old scheme's 8. */
		if (c.maxp0 == 9) {
			KT_EXPECT_EQ(times_logged(mark, "device descriptor read/64, error -71\n"), 4);
			KT_EXPECT_EQ(times_logged(mark, "Invalid ep0 maxpacket: 9\n"), 2);
		}
		unplug(&tr.t, &tr.t.root, 2);
		KT_EXPECT_TRUE(wait_for([&] { return tr.child(tr.r.root(), 2) == nullptr; }));
		msleep(300);
	}

	/* Every number of the bus taken: the attempt stops at once. */
	for (int i = 1; i < 128; i++)
		set_bit(unsigned(i), tr.r.bus()->devmap);
	mark = ring_mark();
	device_node(*dn, 0x0781, 0x5567, USB_SPEED_HIGH, plain_config);
	tr.t.nlog = 0;
	plug(&tr.t, &tr.t.root, 2, dn);
	KT_EXPECT_TRUE(wait_for([&] { return in_log(mark, "hub 1-0:1.0: unable to enumerate USB device on port 2\n"); }));
	KT_EXPECT_EQ(tr.t.count(0x2303, USB_PORT_FEAT_RESET, 2), 0);
	unplug(&tr.t, &tr.t.root, 2);
	msleep(300);
	kfree(dn);
}

/* The debounce polls every 25 ms: 100 ms of a steady connection ends it, a bouncing one gives up after 81 polls. */
KTEST(usb_hub, connections_are_debounced)
{
	tree_rig tr(2);
	node *dn = new_node();
	const struct {
		int bounce, status_reads;
		bool enumerates;
	} cases[] = {
		/* The thread's read, then polls at 0, 25, 50, 75 and 100 ms. */
		{ 0, 1 + 5, true },
		/* Never 100 ms alike: 0 to 2000 ms, and the port is left as if empty. */
		{ 200, 1 + 81, false },
	};
	for (auto &c : cases) {
		device_node(*dn, 0x0781, 0x5567, USB_SPEED_HIGH, plain_config);
		u64 mark = ring_mark();
		tr.t.nlog = 0;
		tr.t.root.ports[2].bounce = c.bounce;
		plug(&tr.t, &tr.t.root, 2, dn);
		if (c.enumerates)
			KT_EXPECT_TRUE(wait_for([&] { return tr.child(tr.r.root(), 2) != nullptr; }));
		else
			KT_EXPECT_TRUE(wait_for([&] { return in_log(mark, "hub 1-0:1.0: connect-debounce failed, port 2 disabled\n"); }));
		msleep(100);
		/* Status reads of the port before its first reset, or in all when none came. */
		int reads = 0;
		for (int i = 0; i < tr.t.nlog; i++) {
			const hub_request &q = tr.t.log[i];
			if (q.typeReq == 0x2303 && q.wValue == USB_PORT_FEAT_RESET && q.wIndex == 2)
				break;
			reads += q.typeReq == 0xa300 && q.wIndex == 2;
		}
		KT_EXPECT_EQ(reads, c.status_reads);
		KT_EXPECT_EQ(tr.t.count(0x2303, USB_PORT_FEAT_RESET, 2) > 0, c.enumerates);
		KT_EXPECT_EQ(in_log(mark, "connect-debounce failed"), !c.enumerates);
		if (!c.enumerates)
			KT_EXPECT_NULL(tr.child(tr.r.root(), 2));
		tr.t.root.ports[2].bounce = 0;
		unplug(&tr.t, &tr.t.root, 2);
		KT_EXPECT_TRUE(wait_for([&] { return tr.child(tr.r.root(), 2) == nullptr; }));
		msleep(300);
	}
	kfree(dn);
}

KTEST(usb_hub, removed_ports_claims_and_tt_clears)
{
	tree_rig tr(1);
	node *hub = new_node();
	usb_device *hdev = tr.external_hub(hub, tr.hubcfg, 2);
	KT_ASSERT_NOT_NULL(hdev);
	node *dn = new_node();
	device_node(*dn, 0x046d, 0xc31c, USB_SPEED_FULL, plain_config);
	/* The device will be number 5. */
	tr.r.bus()->devnum_next = 5;
	usb_device *udev = tr.enumerate(hdev, hub, 2, dn);
	KT_ASSERT_NOT_NULL(udev);
	KT_EXPECT_EQ(udev->devnum, 5);

	/* A failed split on its IN bulk endpoint 2 clears the single TT's buffer: value 0x9052, index 1. */
	urb *u = usb_alloc_urb(0, GFP_KERNEL);
	u->dev = udev;
	u->pipe = usb_rcvbulkpipe(udev, 2);
	tr.t.nlog = 0;
	KT_EXPECT_EQ(usb_hub_clear_tt_buffer(u), 0);
	msleep(50);
	KT_EXPECT_EQ(tr.t.count(0x2308, 0x9052, 1), 1);
	usb_free_urb(u);

	/* Claims: one owner a port. */
	int a, b;
	KT_EXPECT_EQ(usb_hub_claim_port(hdev, 0, &a), -EINVAL);
	KT_EXPECT_EQ(usb_hub_claim_port(hdev, 3, &a), -EINVAL);
	KT_EXPECT_EQ(usb_hub_claim_port(hdev, 2, &a), 0);
	KT_EXPECT_EQ(usb_hub_claim_port(hdev, 2, &b), -EBUSY);
	KT_EXPECT_EQ(usb_device_is_owned(udev), 1);
	KT_EXPECT_EQ(usb_hub_release_port(hdev, 2, &b), -ENOENT);
	KT_EXPECT_EQ(usb_device_is_owned(udev), 1);
	usb_hub_release_all_ports(hdev, &a);
	KT_EXPECT_EQ(usb_device_is_owned(udev), 0);

	/* Removed through "remove": the port stays empty until its connection changes. */
	u64 mark = ring_mark();
	usb_lock_device(udev);
	KT_EXPECT_EQ(usb_remove_device(udev), 0);
	usb_unlock_device(udev);
	KT_EXPECT_TRUE(wait_for([&] { return tr.child(hdev, 2) == nullptr; }));
	KT_EXPECT_TRUE(in_log(mark, "usb 1-1.2: USB disconnect, device number 5\n"));
	msleep(500);
	KT_EXPECT_NULL(tr.child(hdev, 2));
	KT_EXPECT_EQ(usb_remove_device(tr.r.root()), -EINVAL);
	unplug(&tr.t, hub, 2);
	msleep(300);
	KT_EXPECT_NOT_NULL(tr.enumerate(hdev, hub, 2, dn));
	kfree(dn);
	kfree(hub);
}

KTEST(usb_hub, bus_powered_hub_on_a_bus_powered_port)
{
	tree_rig tr(1);
	node *hub = new_node();
	hub_config cfg;
	device_node(*hub, 0x0409, 0x005a, USB_SPEED_HIGH, cfg.bytes, USB_CLASS_HUB, 1);
	hub_descriptor(*hub, 2);
	hub->self_powered = false;
	usb_device *hdev = tr.enumerate(tr.r.root(), &tr.t.root, 1, hub);
	KT_ASSERT_NOT_NULL(hdev);
	KT_ASSERT_TRUE(wait_for([&] { return hub->status_urb != nullptr; }));
	/* Bus-powered: each port gets a unit load. */
	usb_hub *h = usb_hub_to_struct_hub(hdev);
	KT_EXPECT_EQ(h->mA_per_port, 100u);
	KT_EXPECT_TRUE(test_bit(HUB_LIMITED_POWER, &h->flags));

	/* Another bus-powered hub below it is refused once, with no further attempt. */
	node *second = new_node();
	device_node(*second, 0x0409, 0x005b, USB_SPEED_HIGH, cfg.bytes, USB_CLASS_HUB, 1);
	hub_descriptor(*second, 2);
	second->self_powered = false;
	u64 mark = ring_mark();
	plug(&tr.t, hub, 1, second);
	KT_EXPECT_TRUE(wait_for([&] { return in_log(mark, "hub 1-1:1.0: unable to enumerate USB device on port 1\n"); }));
	KT_EXPECT_EQ(times_logged(mark, "usb 1-1.1: can't connect bus-powered hub to this port\n"), 1);
	KT_EXPECT_EQ(times_logged(mark, "new high-speed USB device"), 1);
	KT_EXPECT_NULL(tr.child(hdev, 1));
	unplug(&tr.t, &tr.t.root, 1);
	KT_EXPECT_TRUE(wait_for([&] { return tr.child(tr.r.root(), 1) == nullptr; }));
	kfree(second);
	kfree(hub);
}

/* The thread's handling of each port change: the feature that clears it, and what it says. */
KTEST(usb_hub, port_changes_cleared_and_reported)
{
	tree_rig tr(2);
	KT_ASSERT_EQ(tr.r.add_result, 0);
	struct {
		u16 change, status; /* raised on the empty port 2 */
		u16 feature;
		const char *text;
		int powered; /* port power requests the handling sends */
	} const cases[] = {
		{ USB_PORT_STAT_C_OVERCURRENT, USB_PORT_STAT_OVERCURRENT, USB_PORT_FEAT_C_OVER_CURRENT,
		  "hub 1-0:1.0: over-current condition on port 2\n", 2 },
		{ USB_PORT_STAT_C_OVERCURRENT, 0, USB_PORT_FEAT_C_OVER_CURRENT, nullptr, 2 },
		{ USB_PORT_STAT_C_CONFIG_ERROR, 0, USB_PORT_FEAT_C_PORT_CONFIG_ERROR,
		  "hub 1-0:1.0: config error on port 2\n", 0 },
		{ USB_PORT_STAT_C_LINK_STATE, 0, USB_PORT_FEAT_C_PORT_LINK_STATE, nullptr, 0 },
		{ USB_PORT_STAT_C_RESET, 0, USB_PORT_FEAT_C_RESET, nullptr, 0 },
	};
	port_model &p = tr.t.root.ports[2];
	for (const auto &c : cases) {
		u64 mark = ring_mark();
		unsigned long flags = local_irq_save();
		tr.t.nlog = 0;
		p.status = u16(p.status | c.status);
		p.change = c.change;
		changed(&tr.t, &tr.t.root);
		local_irq_restore(flags);
		KT_EXPECT_TRUE(wait_for([&] { return tr.t.count(0x2301, c.feature, 2) == 1; }));
		msleep(300);
		KT_EXPECT_EQ(p.change, 0);
		KT_EXPECT_EQ(tr.t.count(0x2301, c.feature, 2), 1);
		KT_EXPECT_EQ(tr.t.count(0x2303, USB_PORT_FEAT_POWER), c.powered);
		/* Said once, or not at all. */
		KT_EXPECT_EQ(times_logged(mark, " on port 2\n"), c.text ? 1 : 0);
		if (c.text)
			KT_EXPECT_TRUE(in_log(mark, c.text));
		p.status = u16(p.status & ~c.status);
	}

	/* A port the hub disabled under its device is enumerated afresh. */
	node *dn = new_node();
	device_node(*dn, 0x0781, 0x5567, USB_SPEED_HIGH, plain_config);
	usb_device *udev = tr.enumerate(tr.r.root(), &tr.t.root, 1, dn);
	KT_ASSERT_NOT_NULL(udev);
	u64 mark = ring_mark();
	unsigned long flags = local_irq_save();
	tr.t.root.ports[1].status &= u16(~USB_PORT_STAT_ENABLE);
	tr.t.root.ports[1].change = USB_PORT_STAT_C_ENABLE;
	changed(&tr.t, &tr.t.root);
	local_irq_restore(flags);
	KT_EXPECT_TRUE(wait_for([&] { return in_log(mark, "new high-speed USB device number 3"); }));
	KT_EXPECT_TRUE(in_log(mark, "hub 1-0:1.0: port 1 disabled by hub (EMI?), re-enabling...\n"));
	KT_EXPECT_TRUE(in_log(mark, "usb 1-1: USB disconnect, device number 2\n"));
	KT_EXPECT_TRUE(wait_for([&] { return tr.child(tr.r.root(), 1) && tr.child(tr.r.root(), 1)->state == USB_STATE_CONFIGURED; }));

	/* A wake-up on a port with a device leaves the port alone; on an empty one it disables the port. */
	tr.t.nlog = 0;
	usb_wakeup_notification(tr.r.root(), 1);
	msleep(300);
	KT_EXPECT_EQ(tr.t.count(0x2301, USB_PORT_FEAT_ENABLE), 0);
	flags = local_irq_save();
	tr.t.root.ports[2].change = USB_PORT_STAT_C_SUSPEND;
	local_irq_restore(flags);
	usb_wakeup_notification(tr.r.root(), 2);
	KT_EXPECT_TRUE(wait_for([&] { return tr.t.count(0x2301, USB_PORT_FEAT_ENABLE, 2) == 1; }));
	KT_EXPECT_EQ(tr.t.count(0x2301, USB_PORT_FEAT_C_SUSPEND, 2), 1);
	KT_EXPECT_EQ(tr.t.count(0x2301, USB_PORT_FEAT_ENABLE), 1);
	kfree(dn);
}

/* What host controller and interface drivers of modules call here. */
KTEST(usb_hub, offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(usb_hub_find_child),
		OFFERED(usb_wakeup_notification),
		OFFERED(ehci_cf_port_reset_rwsem),
		OFFERED(usb_reset_device),
		OFFERED(usb_queue_reset_device),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/* With "usbcore.blinkenlights" and no port blinking, a green marker walks the ports every 666 jiffies. */
KTEST(usb_hub, blinkenlights_cycle)
{
	bool saved = blinkenlights;
	blinkenlights = true;
	tree_rig tr(3, HUB_CHAR_PORTIND);
	usb_hub *hub = usb_hub_to_struct_hub(tr.r.root());
	KT_ASSERT_NOT_NULL(hub);
	KT_EXPECT_TRUE(test_bit(HUB_HAS_INDICATORS, &hub->flags));
	/* The log's SET_FEATURE PORT_INDICATOR requests: wIndex is the selector and the port. */
	auto indicator = [&](int selector, int port) {
		return tr.t.count(0x2303, USB_PORT_FEAT_INDICATOR, selector << 8 | port);
	};
	tr.t.nlog = 0;
	unsigned long start = jiffies;
	/* Port 1 starts as the marker: at each step the marker goes back to automatic and the next port turns green. */
	const int greens[] = { 2, 3, 1, 2 };
	for (int step = 0; step < 4; step++) {
		KT_EXPECT_TRUE(wait_for([&] { return indicator(HUB_LED_GREEN, greens[step]) > (step == 3 ? 1 : 0); },
					1000));
		KT_EXPECT_EQ(hub->indicator[greens[step] - 1], 1);
	}
	KT_EXPECT_GE(jiffies - start, 3 * 666ul);
	/* Port 1 was the marker at the first step and again after the wrap. */
	KT_EXPECT_EQ(indicator(HUB_LED_AUTO, 1), 2);
	blinkenlights = saved;
}

/* Hubs may sit at levels 0 to 5: one at level 6 (five external hubs above it) is refused. */
KTEST(usb_hub, hubs_nested_too_deep)
{
	tree_rig tr(1);
	node *hubs = static_cast<node *>(kmalloc(6 * sizeof(node), GFP_KERNEL | __GFP_ZERO));
	usb_device *hdev = tr.r.root();
	node *above = &tr.t.root;
	u64 mark = ring_mark();
	for (int level = 1; level <= 6; level++) {
		node *n = &hubs[level - 1];
		device_node(*n, 0x0409, u16(0x0050 + level), USB_SPEED_HIGH, tr.hubcfg.bytes, USB_CLASS_HUB, 1);
		hub_descriptor(*n, 1);
		usb_device *dev = tr.enumerate(hdev, above, 1, n);
		KT_ASSERT_NOT_NULL(dev);
		KT_EXPECT_EQ(dev->level, level);
		if (level < 6) {
			KT_ASSERT_TRUE(wait_for([&] { return n->status_urb != nullptr; }));
			KT_EXPECT_NOT_NULL(usb_hub_to_struct_hub(dev));
		} else {
			KT_EXPECT_NULL(usb_hub_to_struct_hub(dev));
		}
		hdev = dev;
		above = n;
	}
	KT_EXPECT_EQ(times_logged(mark, "hub 1-1.1.1.1.1.1:1.0: Unsupported bus topology: hub nested too deep\n"), 1);
	KT_EXPECT_EQ(times_logged(mark, "USB hub found\n"), 5);
	unplug(&tr.t, &tr.t.root, 1);
	KT_EXPECT_TRUE(wait_for([&] { return tr.child(tr.r.root(), 1) == nullptr; }));
	kfree(hubs);
}

/* The schemes by parameter, on a device whose 64-byte reads fail (bMaxPacketSize0 9). */
KTEST(usb_hub, descriptor_schemes_by_parameter)
{
	tree_rig tr(1);
	node *dn = new_node();
	const struct {
		bool old_first, both;
		int attempts, reads64, refused;
	} cases[] = {
		{ false, false, 2, 4, 0 },
		{ true, true, 4, 4, 2 },
	};
	bool saved_old = old_scheme_first, saved_both = use_both_schemes;
	for (auto &c : cases) {
		old_scheme_first = c.old_first;
		use_both_schemes = c.both;
		device_node(*dn, 0x0781, 0x5567, USB_SPEED_HIGH, plain_config);
		dn->desc.bMaxPacketSize0 = 9;
		u64 mark = ring_mark();
		plug(&tr.t, &tr.t.root, 1, dn);
		KT_EXPECT_TRUE(wait_for([&] { return in_log(mark, "unable to enumerate USB device on port 1\n"); }, 20000));
		KT_EXPECT_EQ(times_logged(mark, "new high-speed USB device number"), c.attempts);
		KT_EXPECT_EQ(times_logged(mark, "device descriptor read/64, error -71\n"), c.reads64);
		KT_EXPECT_EQ(times_logged(mark, "Invalid ep0 maxpacket: 9\n"), c.refused);
		/* The old scheme first: its refusal comes before any 64-byte read. */
		if (c.old_first) {
			size_t len;
			const char *text = ring_text_since(mark, &len);
			KT_EXPECT_TRUE(strstr(text, "Invalid ep0 maxpacket: 9") < strstr(text, "read/64"));
		}
		unplug(&tr.t, &tr.t.root, 1);
		msleep(500);
	}
	old_scheme_first = saved_old;
	use_both_schemes = saved_both;
	kfree(dn);
}

/* A device or hub that is gone (-ENODEV) still has its failed reads logged. */
KTEST(usb_hub, reads_from_a_device_gone_are_logged)
{
	tree_rig tr(1);
	node *dn = new_node();
	const struct {
		int answered;
		const char *texts[2];
	} cases[] = {
		{ 0, { "usb 1-1: device descriptor read/64, error -19\n", "usb 1-1: device descriptor read/8, error -19\n" } },
		{ 1, { "usb 1-1: device descriptor read/all, error -19\n", nullptr } },
		{ 2, { "usb 1-1: can't read configurations, error -19\n", nullptr } },
	};
	for (auto &c : cases) {
		device_node(*dn, 0x0781, 0x5567, USB_SPEED_HIGH, plain_config);
		dn->gone = true;
		dn->descriptors_left = c.answered;
		u64 mark = ring_mark();
		plug(&tr.t, &tr.t.root, 1, dn);
		KT_EXPECT_TRUE(wait_for([&] { return in_log(mark, "unable to enumerate USB device on port 1\n"); }, 20000));
		for (const char *text : c.texts)
			if (text)
				KT_EXPECT_TRUE(in_log(mark, text));
		unplug(&tr.t, &tr.t.root, 1);
		msleep(500);
	}
	kfree(dn);

	/* The hub's own status reads and port disabling, once its device is gone. */
	node *hub = new_node();
	hub_config cfg(1);
	usb_device *hdev = tr.external_hub(hub, cfg, 2);
	KT_ASSERT_NOT_NULL(hdev);
	usb_hub *h = usb_hub_to_struct_hub(hdev);
	KT_ASSERT_NOT_NULL(h);
	u64 mark = ring_mark();
	usb_lock_device(hdev);
	usb_set_device_state(hdev, USB_STATE_NOTATTACHED);
	u16 status, change;
	KT_EXPECT_EQ(hub_port_status(h, 1, &status, &change), -ENODEV);
	KT_EXPECT_EQ(hub_hub_status(h, &status, &change), -ENODEV);
	KT_EXPECT_EQ(hub_port_disable(h, 2, 0), -ENODEV);
	KT_EXPECT_EQ(hub_port_reset(h, 1, nullptr, 10, false), -ENODEV);
	usb_unlock_device(hdev);
	KT_EXPECT_TRUE(in_log(mark, "hub 1-1:1.0: hub_port_status failed (err = -19)\n"));
	KT_EXPECT_TRUE(in_log(mark, "hub 1-1:1.0: hub_hub_status failed (err = -19)\n"));
	KT_EXPECT_TRUE(in_log(mark, "hub 1-1:1.0: cannot disable port 2 (err = -19)\n"));
	KT_EXPECT_TRUE(in_log(mark, "hub 1-1:1.0: cannot reset port 1 (err = -19)\n"));
	unplug(&tr.t, &tr.t.root, 1);
	KT_EXPECT_TRUE(wait_for([&] { return tr.child(tr.r.root(), 1) == nullptr; }));
	kfree(hub);
}

/*
 * A SuperSpeed device is capable of link power management only with its
 * own exit latencies and its hub's (a root hub's are in its BOS set); a
 * missing one is warned.
 */
KTEST(usb_hub, superspeed_lpm_needs_the_latencies_of_device_and_hub)
{
	rig r;
	KT_ASSERT_EQ(r.add_result, 0);
	usb_device *root = r.root();
	usb_device *hub = usb_alloc_dev(root, r.bus(), 1);
	KT_ASSERT_NOT_NULL(hub);
	/* Enumeration gives a hub its level before it has children. */
	hub->level = 1;
	usb_device *below_root = usb_alloc_dev(root, r.bus(), 2);
	usb_device *below_hub = usb_alloc_dev(hub, r.bus(), 3);
	KT_ASSERT_TRUE(below_root && below_hub);
	usb_ss_cap_descriptor ss_cap = {};
	usb_bos root_bos = {}, with_latencies = {}, without = {};
	with_latencies.ss_cap = &ss_cap;
	root_bos.ss_cap = &ss_cap;
	const char *no_latencies = "No LPM exit latency info found.  Power management will be impacted.\n";
	const char *hub_missing = "Parent hub missing LPM exit latency info.  Power management will be impacted.\n";
	const struct {
		usb_device *udev;
		usb_bos *bos, *root_bos;
		bool hub_capable;
		const char *warned; /* at warning level */
		bool capable;
	} cases[] = {
		{ below_root, &without, &root_bos, false, no_latencies, false },
		{ below_root, &with_latencies, &root_bos, false, nullptr, true },
		{ below_root, &with_latencies, nullptr, false, hub_missing, false },
		{ below_hub, &with_latencies, &root_bos, false, hub_missing, false },
		{ below_hub, &with_latencies, nullptr, true, nullptr, true },
	};
	usb_bos *saved_root_bos = root->bos;
	for (auto &c : cases) {
		root->bos = c.root_bos;
		hub->lpm_capable = c.hub_capable;
		c.udev->speed = USB_SPEED_SUPER;
		c.udev->bos = c.bos;
		c.udev->lpm_capable = !c.capable;
		u64 mark = ring_mark();
		set_lpm_capability(c.udev);
		KT_EXPECT_EQ(int(c.udev->lpm_capable), int(c.capable));
		if (c.warned) {
			KT_EXPECT_TRUE(in_log(mark, c.warned));
			KT_EXPECT_EQ(newest_level(), 4u);
		} else {
			KT_EXPECT_FALSE(in_log(mark, "LPM"));
		}
		c.udev->bos = nullptr;
	}
	root->bos = saved_root_bos;
	usb_put_dev(below_hub);
	usb_put_dev(below_root);
	usb_put_dev(hub);
}
