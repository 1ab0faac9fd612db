/*
 * A HID device with a descriptor of the test's own, parsed, and a driver
 * whose event hook records every usage change the report path delivers.
 * The descriptors are the published examples of real device kinds.
 */
#pragma once

#include <qarno/hid.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace hidt {

/* Boot keyboard: modifiers, a reserved byte, five LEDs, six key slots. */
constexpr u8 boot_keyboard[] = {
	0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01,
	0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
	0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
	0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xc0,
};

/* Boot mouse: three buttons, padding, relative X and Y of -127..127. */
constexpr u8 boot_mouse[] = {
	0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x01, 0xa1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
	0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01,
	0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,
	0xc0, 0xc0,
};

struct event {
	u32 hid;
	s32 value;
};

struct recorder {
	event ev[64];
	unsigned n;
	unsigned reports;
};
inline recorder rec;

inline int record_event(hid_device *, hid_field *, hid_usage *usage, s32 value)
{
	if (rec.n < 64)
		rec.ev[rec.n++] = { usage->hid, value };
	return 1; /* consumed: nothing else sees it */
}

inline void record_report(hid_device *, hid_report *) { rec.reports++; }

inline hid_driver recording_driver = {
	.name = "hid-recorder",
	.event = record_event,
	.report = record_report,
};

/* A zeroed device with an empty model, named for the messages it prints. */
inline hid_device *new_device()
{
	auto *hdev = static_cast<hid_device *>(kmalloc(sizeof(hid_device), GFP_KERNEL | __GFP_ZERO));
	KT_EXPECT_NOT_NULL(hdev);
	if (!hdev)
		return nullptr;
	sema_init(&hdev->driver_lock, 1);
	hdev->dev.init_name = "hidtest";
	hid_close_report(hdev);
	return hdev;
}

/* The device with desc parsed; the result of hid_open_report in *ret. */
inline hid_device *parsed(const u8 *desc, unsigned len, int *ret = nullptr)
{
	hid_device *hdev = new_device();
	if (!hdev)
		return nullptr;
	KT_EXPECT_EQ(hid_parse_report(hdev, desc, len), 0);
	int r = hid_open_report(hdev);
	if (ret)
		*ret = r;
	hdev->driver = &recording_driver;
	rec = {};
	return hdev;
}

inline void destroy(hid_device *hdev)
{
	hid_close_report(hdev);
	kfree(hdev->dev_rdesc);
	kfree(hdev);
}

inline hid_report *input_report(hid_device *hdev, unsigned id = 0)
{
	return hdev->report_enum[HID_INPUT_REPORT].report_id_hash[id];
}

/* Feeds one input report; the recorder holds what it delivered. */
inline int feed(hid_device *hdev, const u8 *data, unsigned len)
{
	static u8 buf[HID_MAX_BUFFER_SIZE + 8];
	memcpy(buf, data, len);
	rec.n = 0;
	return hid_input_report(hdev, HID_INPUT_REPORT, buf, len, 1);
}

/* The recorded events equal want[0..n). */
inline bool events_are(const event *want, unsigned n)
{
	if (rec.n != n)
		return false;
	for (unsigned i = 0; i < n; i++)
		if (rec.ev[i].hid != want[i].hid || rec.ev[i].value != want[i].value)
			return false;
	return true;
}

} // namespace hidt
