/*
 * Through the EHCI driver and the controller model: raw bulk reads from a
 * high-speed device in MB per guest second, with two 64 KB URBs kept in
 * flight as a storage driver would, and the guest milliseconds from a
 * device's connection to its configured state through the hub driver.
 */
#include <qarno/ktime.h>
#include <qarno/printk.h>
#include "ehci_fixture.h"

using namespace ehcit;

namespace {

constexpr u32 URB_BYTES = 65536;
constexpr unsigned TOTAL_BYTES = 16u << 20;

} // namespace

KTEST(bench_ehci, bulk_read_throughput)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	unsigned pipe = usb_rcvbulkpipe(dev.udev, 1);
	xfer a(dev.udev, pipe, URB_BYTES), b(dev.udev, pipe, URB_BYTES);
	xfer *both[2] = { &a, &b };
	s64 start = ktime_to_ns(ktime_get());
	unsigned long long bytes = 0;
	unsigned submitted = 0;
	for (xfer *x : both) {
		KT_ASSERT_EQ(x->submit(), 0);
		submitted += URB_BYTES;
	}
	for (unsigned i = 0; bytes < TOTAL_BYTES; i ^= 1) {
		xfer *x = both[i];
		KT_ASSERT_TRUE(x->wait(1000));
		KT_ASSERT_EQ(x->d.status, 0);
		bytes += x->d.actual;
		x->d = {};
		if (submitted < TOTAL_BYTES) {
			KT_ASSERT_EQ(x->submit(), 0);
			submitted += URB_BYTES;
		}
	}
	s64 ns = ktime_to_ns(ktime_get()) - start;
	unsigned long long kb_per_s = bytes * 1000000000ull / 1024 / (unsigned long long)ns;
	printk(KERN_INFO "bench: ehci bulk read, 64 KB URBs, two in flight: %llu.%02llu MB per guest second\n",
	       kb_per_s / 1024, kb_per_s % 1024 * 100 / 1024);
	kt_bench(bytes / 1024, "KB read");
}

KTEST(bench_ehci, enumeration_time)
{
	controller c;
	model *d = static_cast<model *>(kmalloc(sizeof(model), GFP_KERNEL | __GFP_ZERO));
	d->m.speed = USB_SPEED_HIGH;
	d->m.transfer = transfer;
	unsigned long total = 0;
	constexpr int ROUNDS = 5;
	for (int r = 0; r < ROUNDS; r++) {
		s64 start = ktime_to_ns(ktime_get());
		sim::ehci_sim_attach(0, 0, &d->m);
		usb_device *child = nullptr;
		for (int i = 0; i < 5000; i++) {
			child = usb_hub_find_child(c.hcd->self.root_hub, 1);
			if (child && child->state == USB_STATE_CONFIGURED)
				break;
			msleep(1);
		}
		KT_ASSERT_TRUE(child && child->state == USB_STATE_CONFIGURED);
		total += (unsigned long)((ktime_to_ns(ktime_get()) - start) / 1000000);
		sim::ehci_sim_attach(0, 0, nullptr);
		for (int i = 0; i < 5000 && usb_hub_find_child(c.hcd->self.root_hub, 1); i++)
			msleep(1);
	}
	printk(KERN_INFO "bench: ehci enumeration of a high-speed device, connection to configured: %lu guest ms\n",
	       total / ROUNDS);
	kt_bench(ROUNDS, "devices enumerated");
	kfree(d);
}
