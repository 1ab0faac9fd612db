/*
 * usbfs transfers with each of their allocations failing in turn, the
 * snoop trace on: the request fails with -ENOMEM, the trace tells what
 * came back, and every object and every byte charged is given back.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"
#include "devio_fixture.h"

using namespace usbfst;

namespace {

alignas(4) u8 iso_record[sizeof(usbdevfs_user_urb) + 2 * sizeof(usbdevfs_iso_desc)];
u8 data[64], control_data[8 + 2];

/* One request to fail at each allocation: its number and argument. */
struct transfer {
	unsigned cmd;
	void *arg;
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, usbfs_fault, each_failed_allocation_of_a_transfer_gives_everything_back)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	unsigned ifnum = 0;
	KT_ASSERT_EQ(d.ioctl(USBDEVFS_CLAIMINTERFACE, &ifnum), 0);
	ifnum = 1;
	KT_ASSERT_EQ(d.ioctl(USBDEVFS_CLAIMINTERFACE, &ifnum), 0);
	KT_ASSERT_EQ(set_param("usbcore.usbfs_snoop=1"), 0);

	usbdevfs_bulk_request bulk_in = { 0x81, 16, 1000, addr(data) };
	usbdevfs_user_urb bulk_out = user_urb(USBDEVFS_URB_TYPE_BULK, 0x02, data, 16);
	usb_ctrlrequest setup = { USB_DIR_IN, USB_REQ_GET_STATUS, {}, {}, {} };
	setup.wLength.set(2);
	memcpy(control_data, &setup, sizeof(setup));
	usbdevfs_user_urb control = user_urb(USBDEVFS_URB_TYPE_CONTROL, 0, control_data, sizeof(control_data));
	auto *iso = reinterpret_cast<usbdevfs_user_urb *>(iso_record);
	*iso = user_urb(USBDEVFS_URB_TYPE_ISO, 0x84, data, 0, USBDEVFS_URB_ISO_ASAP);
	iso->number_of_packets = 2;
	iso->iso_frame_desc[0] = { 32, 0, 0 };
	iso->iso_frame_desc[1] = { 16, 0, 0 };
	const transfer transfers[] = {
		{ USBDEVFS_BULK, &bulk_in },
		{ USBDEVFS_SUBMITURB, &bulk_out },
		{ USBDEVFS_SUBMITURB, &control },
		{ USBDEVFS_SUBMITURB, iso },
	};
	for (const transfer &t : transfers) {
		int failed = 0;
		for (int n = 1; n < 20; n++) {
			int before = allocfault::settled_objects();
			allocfault::allocations = 0;
			allocfault::fail_at = n;
			u64 mark = ring_mark();
			long r = d.ioctl(t.cmd, t.arg);
			allocfault::fail_at = 0;
			bool reached = allocfault::allocations >= n;
			size_t len;
			const char *log = ring_text_since(mark, &len);
			if (!reached) {
				KT_EXPECT_EQ(r, t.cmd == USBDEVFS_BULK ? 16l : 0l);
				u32 reaped;
				if (t.cmd == USBDEVFS_SUBMITURB && r == 0)
					KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURB, &reaped), 0);
				KT_EXPECT_EQ(allocfault::settled_objects(), before);
				break;
			}
			failed++;
			KT_EXPECT_EQ(r, -ENOMEM);
			/* A transfer that could not start received nothing, and no bytes are shown for it. */
			if (t.cmd == USBDEVFS_BULK && strstr(log, "ep1 bulk-in, actual_length"))
				KT_EXPECT_NOT_NULL(strstr(log, "ep1 bulk-in, actual_length 0, status -12\n"));
			KT_EXPECT_NULL(strstr(log, "data: "));
			KT_EXPECT_EQ(allocfault::settled_objects(), before);
		}
		KT_EXPECT_GT(failed, 1);
	}
	KT_EXPECT_EQ(set_param("usbcore.usbfs_snoop=0"), 0);

	/* Nothing stays charged: a bulk transfer as long as the whole limit allows still fits it. */
	KT_EXPECT_EQ(set_param("usbcore.usbfs_memory_mb=1"), 0);
	u8 *big = static_cast<u8 *>(kmalloc(1u << 20, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(big);
	usbdevfs_bulk_request whole = { 0x81, u32((1u << 20) - sizeof(urb)), 1000, addr(big) };
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_BULK, &whole), long(whole.len));
	whole.len++;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_BULK, &whole), -ENOMEM);
	kfree(big);
	KT_EXPECT_EQ(set_param("usbcore.usbfs_memory_mb=16"), 0);
}
