/*
 * Checks the host controller core against a model controller: bus numbering, start and removal,
 * death, buffer pools, local memory, bus times, authorization, shared controllers, bandwidth and
 * streams. A rig supplies a controller, normally already added, and dev attaches a device to it.
 * Tests that need extra driver operations build the rig without adding it, set the operations,
 * then call usb_add_hcd themselves. Results are read from return values, the kernel log since a
 * mark, sysfs text and what the model's callbacks recorded.
 */
#include <qarno/ktest.h>
#include "tests/drivers/base/fixture.h"
#include "tests/ktest/log_text.h"
#include "usb_fixture.h"

using namespace usbt;

namespace {

// Calls the attribute's store method directly, without opening a file. Returns the bytes it took,
// its negative errno, or -ENOENT when the path has no node.
ssize_t attr_store(const char *path, device *dev, const char *value)
{
	sysfs_dirent *sd = sysfs_tree::node(path);
	if (!sd)
		return -ENOENT;
	device_attribute *a = container_of(sd->s_attr.attr, device_attribute, attr);
	return a->store(dev, a, value, strlen(value));
}

} // namespace

KTEST(usb_hcd, bus_numbers_run_out_at_63_and_are_reused_lowest_first)
{
	rig r;
	KT_ASSERT_EQ(r.add_result, 0);
	KT_EXPECT_EQ(r.bus()->busnum, 1);
	KT_EXPECT_STREQ(dev_name(&r.root()->dev), "usb1");
	usb_hcd *more[63] = {};
	for (int i = 0; i < 62; i++) {
		more[i] = usb_create_hcd(&r.drv, &r.c.pdev->dev, "more");
		*reinterpret_cast<controller **>(more[i]->hcd_priv) = &r.c;
		// hcd_priv has to point at the model before the add, which already calls the driver's
		// operations.
		KT_ASSERT_EQ(usb_add_hcd(more[i], 0, 0), 0);
		// The rig holds bus 1, so the extra controllers get 2 to 63 and all 63 numbers are in use.
		KT_EXPECT_EQ(more[i]->self.busnum, i + 2);
	}
	u64 mark = ring_mark();
	more[62] = usb_create_hcd(&r.drv, &r.c.pdev->dev, "more");
	*reinterpret_cast<controller **>(more[62]->hcd_priv) = &r.c;
	// The failed add leaves the record usable; the same one is added again below.
	KT_EXPECT_EQ(usb_add_hcd(more[62], 0, 0), -E2BIG);
	KT_EXPECT_TRUE(ring_logged_since(mark, "usbcore: too many buses\n"));

	usb_remove_hcd(more[3]); /* bus 5 */
	usb_remove_hcd(more[1]); /* bus 3 */
	// Bus 5 was freed before bus 3, so getting 3 shows that numbers are not handed out in the
	// order they were freed.
	KT_EXPECT_EQ(usb_add_hcd(more[62], 0, 0), 0);
	KT_EXPECT_EQ(more[62]->self.busnum, 3);
	for (int i = 0; i < 63; i++) {
		// These two are off the bus already, but like all the others they still hold the reference
		// from their creation, dropped below.
		if (i != 1 && i != 3)
			usb_remove_hcd(more[i]);
		usb_put_hcd(more[i]);
	}
	// Creating the others on the same device replaced its driver data; the rig's own controller is
	// put back.
	dev_set_drvdata(&r.c.pdev->dev, r.hcd());
}

KTEST(usb_hcd, a_controller_of_no_known_speed_leaves_no_bus)
{
	{
		// The inner scope ends the failed rig before the good one is built, so that bus 1 must be
		// free again.
		u64 mark = ring_mark();
		rig bad(HCD_MEMORY | 0x30);
		KT_EXPECT_EQ(bad.add_result, -EINVAL);
		// The bus is registered before the speed is looked at, so the failure has to take it back.
		KT_EXPECT_TRUE(ring_logged_since(mark, "USB bus 1 deregistered"));
		KT_EXPECT_TRUE(bad.root() == nullptr);
		// The controller's start is never reached.
		KT_EXPECT_EQ(bad.c.starts, 0);
	}
	rig good;
	KT_EXPECT_EQ(good.add_result, 0);
	KT_EXPECT_EQ(good.bus()->busnum, 1);
	KT_EXPECT_EQ(good.c.resets, 1);
	KT_EXPECT_EQ(good.c.starts, 1);
	KT_EXPECT_EQ(good.root()->devnum, 1);
	// The root hub took address 1, so the next device starts looking at 2.
	KT_EXPECT_EQ(good.bus()->devnum_next, 2);
	/* The generic driver set the root hub's one configuration. */
	KT_EXPECT_EQ(int(good.root()->state), int(USB_STATE_CONFIGURED));
	KT_EXPECT_EQ(int(good.root()->speed), int(USB_SPEED_HIGH));
	KT_EXPECT_EQ(good.root()->descriptor.bDeviceClass, USB_CLASS_HUB);
	KT_EXPECT_EQ(good.hcd()->state, HC_STATE_RUNNING);
}

KTEST(usb_hcd, a_removal_says_its_state_and_the_bus_it_gives_back)
{
	rig r;
	u64 mark = ring_mark();
	usb_remove_hcd(r.hcd());
	// The test removed the controller itself, so the rig should no longer count it as added.
	r.add_result = -1;
	char expect[200];
	const char *name = dev_name(&r.c.pdev->dev);
	snprintf(expect, sizeof(expect),
		 "platform %s: remove, state 1\n"
		 "usb usb1: USB disconnect, device number 1\n"
		 "platform %s: USB bus 1 deregistered\n",
		 name, name);
	size_t len;
	// The whole text since the mark is compared, so an extra message or another order fails too.
	KT_EXPECT_STREQ(ring_text_since(mark, &len), expect);
	KT_EXPECT_EQ(r.hcd()->state, HC_STATE_HALT);
	KT_EXPECT_EQ(r.c.stops, 1);
}

KTEST(usb_hcd, a_dead_controller_takes_no_interrupts_and_no_urbs)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	d.ep(0x81, USB_ENDPOINT_XFER_BULK, 512);
	// A live controller passes the interrupt to its driver; after the death below the same call
	// answers IRQ_NONE.
	KT_EXPECT_EQ(int(usb_hcd_irq(0, r.hcd())), int(IRQ_HANDLED));
	KT_EXPECT_EQ(usb_get_current_frame_number(d.udev), 42);
	u64 mark = ring_mark();
	usb_hc_died(r.hcd());
	KT_EXPECT_TRUE(ring_logged_since(mark, "HC died; cleaning up\n"));
	KT_EXPECT_EQ(int(usb_hcd_irq(0, r.hcd())), int(IRQ_NONE));
	KT_EXPECT_EQ(int(r.root()->state), int(USB_STATE_NOTATTACHED));
	test_urb t(d.udev, usb_rcvbulkpipe(d.udev, 1), 64);
	// A refused submission leaves no trace: no completion call, only the test's own reference, and
	// no URB counted on the device.
	KT_EXPECT_EQ(t.submit(), -ESHUTDOWN);
	KT_EXPECT_EQ(t.d.calls, 0);
	KT_EXPECT_EQ(t.u->kref, 1);
	KT_EXPECT_EQ(d.udev->urbnum, 0);
	KT_EXPECT_EQ(usb_get_current_frame_number(d.udev), -ESHUTDOWN);
}

KTEST(usb_hcd, buffers_come_from_the_smallest_pool_that_fits)
{
	rig r;
	char path[64];
	snprintf(path, sizeof(path), "devices/platform/%s/pools", dev_name(&r.c.pdev->dev));
	dma_addr_t dma33, dma3000, dma2048;
	// 33 bytes do not fit the 32-byte pool, so the block comes from the 128-byte one and is
	// aligned to 128.
	void *b33 = hcd_buffer_alloc(r.bus(), 33, GFP_KERNEL, &dma33);
	void *b2048 = hcd_buffer_alloc(r.bus(), 2048, GFP_KERNEL, &dma2048);
	// Larger than the biggest pool, so it is allocated outside them and shows up in no line of the
	// listing.
	void *b3000 = hcd_buffer_alloc(r.bus(), 3000, GFP_KERNEL, &dma3000);
	KT_ASSERT_TRUE(b33 && b2048 && b3000);
	KT_EXPECT_EQ(dma33 % 128, 0u);
	/* One page each; a 2048-byte block ending on the page's end is never made, so that page holds one. */
	KT_EXPECT_STREQ(sysfs_tree::attr_text(path, &r.c.pdev->dev), "poolinfo - 0.1\n"
							  "buffer-2048         1    2 2048  1\n"
							  "buffer-512          0    0  512  0\n"
							  "buffer-128          1   32  128  1\n"
							  "buffer-32           0    0   32  0\n");
	// The size picks the pool on the way back as well, so it must be the one given at allocation.
	hcd_buffer_free(r.bus(), 33, b33, dma33);
	hcd_buffer_free(r.bus(), 2048, b2048, dma2048);
	hcd_buffer_free(r.bus(), 3000, b3000, dma3000);
	// The blocks in use drop to 0 while the pages stay with their pools: 32 blocks of 128 bytes
	// are still listed as one page.
	KT_EXPECT_STREQ(sysfs_tree::attr_text(path, &r.c.pdev->dev), "poolinfo - 0.1\n"
							  "buffer-2048         0    2 2048  1\n"
							  "buffer-512          0    0  512  0\n"
							  "buffer-128          0   32  128  1\n"
							  "buffer-32           0    0   32  0\n");

	/* Through the device: the same pools. */
	dev d(r, 1, USB_SPEED_HIGH);
	void *c = usb_alloc_coherent(d.udev, 100, GFP_KERNEL, &dma33);
	KT_EXPECT_STRNE(sysfs_tree::attr_text(path, &r.c.pdev->dev), "");
	usb_free_coherent(d.udev, 100, c, dma33);
	// Without a device there is no controller to ask, and the result is null.
	KT_EXPECT_TRUE(usb_alloc_coherent(nullptr, 100, GFP_KERNEL, &dma33) == nullptr);
}

KTEST(usb_hcd, local_memory_carries_the_data_both_ways)
{
	/* No DMA mask: the controller only reaches its own memory. */
	rig r(HCD_MEMORY | HCD_LOCAL_MEM | HCD_USB11, false);
	KT_ASSERT_EQ(r.add_result, 0);
	dev d(r, 1, USB_SPEED_FULL);
	d.ep(0x81, USB_ENDPOINT_XFER_BULK, 64);
	d.ep(0x02, USB_ENDPOINT_XFER_BULK, 64);
	// Runs while the URB is mapped, so transfer_buffer is the copy in the controller's memory.
	// Flipping the OUT bytes there makes an unwanted copy back visible.
	r.c.answer = [](controller *, urb *u) {
		auto *b = static_cast<u8 *>(u->transfer_buffer);
		if (usb_urb_dir_in(u)) {
			for (unsigned i = 0; i < u->transfer_buffer_length; i++)
				b[i] = u8(0x40 + i);
		} else {
			/* what the device saw is kept for the test */
			for (unsigned i = 0; i < u->transfer_buffer_length; i++)
				b[i] ^= 0xff;
		}
		u->actual_length = u->transfer_buffer_length;
		return 0;
	};
	test_urb out(d.udev, usb_sndbulkpipe(d.udev, 2), 16);
	for (int i = 0; i < 16; i++)
		out.buf[i] = u8(i);
	KT_ASSERT_EQ(out.submit(), 0);
	KT_ASSERT_TRUE(out.wait());
	// The log has one entry per transfer, in order: 0 is the OUT, 1 the IN, 2 the control
	// transfer.
	KT_EXPECT_TRUE(r.c.log[0].buffer != out.buf);
	KT_EXPECT_TRUE((r.c.log[0].flags & URB_MAP_LOCAL) != 0);
	/* An OUT transfer's data is not copied back. */
	KT_EXPECT_EQ(out.buf[3], 3);
	// Unmapping must give the caller's pointer back, or the buffer could not be used or freed
	// afterwards.
	KT_EXPECT_TRUE(out.u->transfer_buffer == out.buf);

	test_urb in(d.udev, usb_rcvbulkpipe(d.udev, 1), 8);
	KT_ASSERT_EQ(in.submit(), 0);
	KT_ASSERT_TRUE(in.wait());
	KT_EXPECT_TRUE(r.c.log[1].buffer != in.buf);
	const u8 expect[8] = { 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47 };
	// For an IN transfer the data is copied home before the completion.
	KT_EXPECT_MEMEQ(in.buf, expect, 8);
	KT_EXPECT_TRUE(in.u->transfer_buffer == in.buf);
	KT_EXPECT_EQ(in.u->transfer_dma, 0u);
	// The flag tells that a mapping is still to be undone, so it has to be gone by now.
	KT_EXPECT_EQ(in.u->transfer_flags & URB_MAP_LOCAL, 0u);
	/* A control URB's setup packet travels there too, and comes back home. */
	test_urb ctl(d.udev, usb_rcvctrlpipe(d.udev, 0), 2);
	KT_ASSERT_EQ(ctl.submit(), 0);
	KT_ASSERT_TRUE(ctl.wait());
	KT_EXPECT_TRUE((r.c.log[2].flags & URB_SETUP_MAP_LOCAL) != 0);
	KT_EXPECT_TRUE(ctl.u->setup_packet == reinterpret_cast<unsigned char *>(&ctl.setup));
}

KTEST(usb_hcd, bus_times_of_the_usb_2_formulas)
{
	/* USB 2.0 section 5.11.3 in integer steps, computed apart; nanoseconds. */
	struct {
		// A worked case, 64 bytes OUT at high speed: with bit stuffing they are 7 * 8 * 64 / 6 =
		// 597 bit times; (55 * 8 + 3 + 597) * 2.083 ns gives 2166, and 5 ns of host delay make
		// 2171.
		int speed, in, isoc, bytes;
		long ns;
	} const cases[] = {
		{ USB_SPEED_HIGH, 1, 1, 1024, 20551 }, /* about 21 us for a full high-speed iso packet */
		{ USB_SPEED_HIGH, 0, 0, 64, 2171 },
		{ USB_SPEED_FULL, 1, 1, 1023, 806166 },
		{ USB_SPEED_FULL, 0, 1, 188, 154053 },
		{ USB_SPEED_FULL, 1, 0, 64, 60239 },
		{ USB_SPEED_LOW, 1, 0, 8, 117897 },
		{ USB_SPEED_LOW, 0, 0, 8, 117198 },
		{ USB_SPEED_SUPER, 1, 0, 8, -1 },
	};
	u64 mark = ring_mark();
	for (auto &c : cases)
		KT_EXPECT_EQ(usb_calc_bus_time(c.speed, c.in, c.isoc, c.bytes), c.ns);
	/* A speed without a formula is only the -1. */
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "");
}

KTEST(usb_hcd, authorized_default_decides_for_new_devices)
{
	rig r;
	char path[80];
	// The attribute belongs to the root hub, so the setting is one of this bus.
	snprintf(path, sizeof(path), "devices/platform/%s/usb%d/authorized_default", dev_name(&r.c.pdev->dev),
		 r.bus()->busnum);
	KT_EXPECT_STREQ(sysfs_tree::attr_text(path, &r.root()->dev), "1\n");
	{
		// The scope ends each device before the next one takes the same port.
		dev d(r, 1, USB_SPEED_HIGH);
		KT_EXPECT_EQ(d.udev->authorized, 1u);
	}
	KT_EXPECT_EQ(attr_store(path, &r.root()->dev, "0\n"), 2);
	KT_EXPECT_STREQ(sysfs_tree::attr_text(path, &r.root()->dev), "0\n");
	// Text that is no number is refused and the setting stays at 0, as the device made next shows.
	KT_EXPECT_EQ(attr_store(path, &r.root()->dev, "x"), -EINVAL);
	{
		dev d(r, 1, USB_SPEED_HIGH);
		KT_EXPECT_EQ(d.udev->authorized, 0u);
	}
	// Any number other than 0 switches it on, and it reads back as 1.
	KT_EXPECT_EQ(attr_store(path, &r.root()->dev, "7"), 1);
	KT_EXPECT_STREQ(sysfs_tree::attr_text(path, &r.root()->dev), "1\n");
	/* The root hub itself always is. */
	KT_EXPECT_EQ(r.root()->authorized, 1u);
}

KTEST(usb_hcd, a_shared_controller_shares_its_primary_s_lock_and_death)
{
	rig r;
	usb_hcd *primary = r.hcd();
	// Both controllers sit on one device and are served by the same model.
	usb_hcd *shared = usb_create_shared_hcd(&r.drv, &r.c.pdev->dev, "shared", primary);
	KT_ASSERT_NOT_NULL(shared);
	*reinterpret_cast<controller **>(shared->hcd_priv) = &r.c;
	KT_EXPECT_TRUE(shared->bandwidth_mutex == primary->bandwidth_mutex);
	KT_EXPECT_TRUE(primary->primary_hcd == primary && shared->primary_hcd == primary);
	// The two point at each other, so the death of one can find the other's bus.
	KT_EXPECT_TRUE(primary->shared_hcd == shared && shared->shared_hcd == primary);
	KT_EXPECT_TRUE(usb_hcd_is_primary_hcd(primary));
	KT_EXPECT_FALSE(usb_hcd_is_primary_hcd(shared));
	KT_ASSERT_EQ(usb_add_hcd(shared, 0, 0), 0);
	KT_EXPECT_EQ(shared->self.busnum, 2);

	/* One controller dies: both its buses go. */
	usb_hc_died(primary);
	KT_EXPECT_EQ(int(r.root()->state), int(USB_STATE_NOTATTACHED));
	KT_EXPECT_EQ(int(shared->self.root_hub->state), int(USB_STATE_NOTATTACHED));

	// The partner goes before the primary, which the rig still owns.
	usb_remove_hcd(shared);
	usb_put_hcd(shared);
	// The last put of the partner must also clear the primary's link, or that would point at freed
	// memory.
	KT_EXPECT_NULL(primary->shared_hcd);
	/* The primary's lock outlives its partner. */
	mutex_lock(primary->bandwidth_mutex);
	mutex_unlock(primary->bandwidth_mutex);
	dev_set_drvdata(&r.c.pdev->dev, primary);
}

namespace {

/* What a controller that keeps bandwidth schedules was asked, in order. */
char bw_log[256];
// What bw_check answers; a test sets an errno here to have a configuration refused.
int bw_check_result;

// Appends one word, with a space before all but the first. Dropping endpoint 0x82 gives "-82";
// calls without an endpoint end in 00, as in "check00".
void bw_note(const char *what, usb_host_endpoint *ep)
{
	size_t n = strlen(bw_log);
	snprintf(bw_log + n, sizeof(bw_log) - n, "%s%s%02x", n ? " " : "", what, ep ? ep->desc.bEndpointAddress : 0);
}
int bw_add(usb_hcd *, usb_device *, usb_host_endpoint *ep) { return bw_note("+", ep), 0; }
int bw_drop(usb_hcd *, usb_device *, usb_host_endpoint *ep) { return bw_note("-", ep), 0; }
int bw_check(usb_hcd *, usb_device *) { return bw_note("check", nullptr), bw_check_result; }
void bw_reset(usb_hcd *, usb_device *) { bw_note("reset", nullptr); }

} // namespace

KTEST(usb_hcd, bandwidth_of_a_new_configuration)
{
	rig plain;
	dev d0(plain, 1, USB_SPEED_HIGH);
	/* A driver without schedules is never asked. */
	KT_EXPECT_EQ(usb_hcd_alloc_bandwidth(d0.udev, nullptr, nullptr, nullptr), 0);

	// Built without adding the controller, so that the operations below are in place before the
	// core first uses the driver.
	rig r(HCD_MEMORY | HCD_USB2, true, "usbt_hcd", false);
	r.drv.add_endpoint = bw_add;
	r.drv.drop_endpoint = bw_drop;
	r.drv.check_bandwidth = bw_check;
	r.drv.reset_bandwidth = bw_reset;
	KT_ASSERT_EQ(r.add_result = usb_add_hcd(r.hcd(), 0, 0), 0);
	dev d(r, 1, USB_SPEED_HIGH);
	d.ep(0x01, USB_ENDPOINT_XFER_BULK, 512);
	d.ep(0x82, USB_ENDPOINT_XFER_BULK, 512);

	/* The new configuration's interface: settings 1 and 0, setting 0's endpoints are added. */
	alignas(usb_intf_cache) static u8 mem[sizeof(usb_intf_cache) + 2 * sizeof(usb_altsetting)];
	auto *cache = reinterpret_cast<usb_intf_cache *>(mem);
	// Setting 0 is stored second and owns 0x83 and 0x04, while setting 1 is stored first and owns
	// 0x85. Code that took the first stored setting instead of number 0 would log +85.
	usb_host_endpoint eps[3] = {};
	eps[0].desc.bEndpointAddress = 0x83;
	eps[1].desc.bEndpointAddress = 0x04;
	eps[2].desc.bEndpointAddress = 0x85;
	cache->num_altsetting = 2;
	cache->altsetting[0].desc.bAlternateSetting = 1;
	cache->altsetting[0].desc.bNumEndpoints = 1;
	cache->altsetting[0].endpoint = &eps[2];
	cache->altsetting[1].desc.bNumEndpoints = 2;
	cache->altsetting[1].endpoint = eps;
	usb_configuration config = {};
	config.desc.bNumInterfaces = 1;
	config.intf_cache[0] = cache;

	bw_log[0] = 0;
	KT_EXPECT_EQ(usb_hcd_alloc_bandwidth(d.udev, &config, nullptr, nullptr), 0);
	// The endpoints in use are dropped before the new ones are added, so the check sees the final
	// schedule.
	KT_EXPECT_STREQ(bw_log, "-01 -82 +83 +04 check00");

	bw_log[0] = 0;
	bw_check_result = -ENOSPC;
	KT_EXPECT_EQ(usb_hcd_alloc_bandwidth(d.udev, &config, nullptr, nullptr), -ENOSPC);
	// A refused check is followed by a reset, which discards the drops and adds just made.
	KT_EXPECT_STREQ(bw_log, "-01 -82 +83 +04 check00 reset00");

	/* Unconfiguring drops everything and is never refused. */
	bw_log[0] = 0;
	// The check still answers -ENOSPC here, yet the call returns 0 and makes no reset.
	KT_EXPECT_EQ(usb_hcd_alloc_bandwidth(d.udev, nullptr, nullptr, nullptr), 0);
	KT_EXPECT_STREQ(bw_log, "-01 -82 check00");
	// The result is global and would otherwise carry over.
	bw_check_result = 0;
}

namespace {

int streams_freed;
// Grants as many streams as asked, so the caller's 4 comes back unchanged.
int st_alloc(usb_hcd *, usb_device *, usb_host_endpoint **, unsigned, unsigned num_streams, gfp_t)
{
	return int(num_streams);
}
int st_free(usb_hcd *, usb_device *, usb_host_endpoint **, unsigned, gfp_t) { return ++streams_freed, 0; }

} // namespace

/* Streams reach a controller that has both stream operations, for bulk endpoints of a SuperSpeed device only. */
KTEST(usb_hcd, streams_need_both_operations_superspeed_and_bulk)
{
	rig r(HCD_MEMORY | HCD_USB2, true, "usbt_hcd", false);
	// alloc_streams is left unset for now; with one of the pair missing, the core must act as if
	// there were neither.
	r.drv.free_streams = st_free;
	KT_ASSERT_EQ(r.add_result = usb_add_hcd(r.hcd(), 0, 0), 0);
	dev d(r, 1, USB_SPEED_SUPER);
	usb_host_endpoint *bulk[] = { d.ep(0x81, USB_ENDPOINT_XFER_BULK, 1024) };
	usb_host_endpoint *intr[] = { d.ep(0x82, USB_ENDPOINT_XFER_INT, 64, 4) };
	static usb_interface intf;
	// The stream calls find the device through the interface's parent; nothing else of the
	// interface is set.
	intf.dev.parent = &d.udev->dev;
	streams_freed = 0;

	/* Freeing alone is no stream support: neither call reaches the controller. */
	KT_EXPECT_EQ(usb_alloc_streams(&intf, bulk, 1, 4, GFP_KERNEL), -EINVAL);
	usb_free_streams(&intf, bulk, 1, GFP_KERNEL);
	KT_EXPECT_EQ(streams_freed, 0);

	r.drv.alloc_streams = st_alloc;
	KT_EXPECT_EQ(usb_alloc_streams(&intf, bulk, 1, 4, GFP_KERNEL), 4);
	usb_free_streams(&intf, bulk, 1, GFP_KERNEL);
	KT_EXPECT_EQ(streams_freed, 1);
	// The operations are complete and the device is SuperSpeed, so the endpoint type alone causes
	// the refusal.
	KT_EXPECT_EQ(usb_alloc_streams(&intf, intr, 1, 4, GFP_KERNEL), -EINVAL);
	usb_free_streams(&intf, intr, 1, GFP_KERNEL);
	// The same bulk endpoint worked above, so lowering the speed is the one thing that changed.
	d.udev->speed = USB_SPEED_HIGH;
	KT_EXPECT_EQ(usb_alloc_streams(&intf, bulk, 1, 4, GFP_KERNEL), -EINVAL);
	usb_free_streams(&intf, bulk, 1, GFP_KERNEL);
	// Still 1: the frees for the interrupt endpoint and for the high-speed device never reached
	// the controller.
	KT_EXPECT_EQ(streams_freed, 1);
}
