#include <qarno/ktest.h>
#include "drivers/usb/core/hub.h"
#include "tests/ktest/log_text.h"
#include "hub_model.h"

using namespace usbt;

namespace {

/* A rig whose root hub is t's, with nports ports; the hub driver has bound it once this returns. */
struct tree_rig {
	rig r;
	tree &t;
	hub_config hubcfg;
	explicit tree_rig(int nports)
		: r(HCD_MEMORY | HCD_USB2, true, "usbt_hcd", false),
		  t(*static_cast<tree *>(kmalloc(sizeof(tree), GFP_KERNEL | __GFP_ZERO)))
	{
		use_tree(r, t, nports);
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
};

bool in_log(u64 mark, const char *text)
{
	size_t len;
	return strstr(ring_text_since(mark, &len), text) != nullptr;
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
