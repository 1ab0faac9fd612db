/*
 * A HID device with a descriptor of the test's own, parsed, and a driver
 * whose event hook records every usage change the report path delivers.
 * The descriptors are the published examples of real device kinds.
 */
#pragma once

#include <qarno/errno.h>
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
	unsigned stray; /* usages handed over from outside their field's table */
};
inline recorder rec;

inline int record_event(hid_device *, hid_field *field, hid_usage *usage, s32 value)
{
	if (usage < field->usage || usage >= field->usage + field->maxusage) {
		rec.stray++;
		return 1;
	}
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

/* A device not added to the bus, named for the messages it prints. */
inline hid_device *new_device()
{
	hid_device *hdev = hid_allocate_device();
	KT_EXPECT_FALSE(IS_ERR(hdev));
	if (IS_ERR(hdev))
		return nullptr;
	hdev->dev.init_name = "hidtest";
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
	hdev->driver = nullptr;
	hid_destroy_device(hdev);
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

namespace hidt {

/* A transport whose device carries the test's descriptor; it counts what the core asked of it. */
struct transport {
	const u8 *desc;
	unsigned len;
	int starts, stops, opens, closes;
	u8 sent[64];
	unsigned sent_len;
	int sent_type;
};
inline transport tr;

inline int tr_parse(hid_device *hdev) { return hid_parse_report(hdev, tr.desc, tr.len); }
inline int tr_start(hid_device *) { return ++tr.starts, 0; }
inline void tr_stop(hid_device *) { tr.stops++; }
inline int tr_open(hid_device *) { return ++tr.opens, 0; }
inline void tr_close(hid_device *) { tr.closes++; }

inline const hid_ll_driver test_ll = {
	.start = tr_start,
	.stop = tr_stop,
	.open = tr_open,
	.close = tr_close,
	.power = nullptr,
	.hidinput_input_event = nullptr,
	.parse = tr_parse,
};

inline int tr_output(hid_device *, u8 *buf, size_t count, unsigned char type)
{
	tr.sent_len = min(count, sizeof(tr.sent));
	memcpy(tr.sent, buf, tr.sent_len);
	tr.sent_type = type;
	return (int)count;
}

/* A device of the test transport added to the bus (and so bound, when a driver takes it). */
struct added {
	hid_device *hdev = nullptr;
	int err;
	added(const u8 *desc, unsigned len, u16 bus, u32 vendor, u32 product, const char *name = "Test Device")
	{
		tr = {};
		tr.desc = desc;
		tr.len = len;
		hdev = hid_allocate_device();
		if (IS_ERR(hdev)) {
			err = PTR_ERR(hdev);
			hdev = nullptr;
			return;
		}
		hdev->ll_driver = &test_ll;
		hdev->bus = bus;
		hdev->vendor = vendor;
		hdev->product = product;
		hdev->version = 0x111;
		hdev->hid_output_raw_report = tr_output;
		strlcpy(hdev->name, name, sizeof(hdev->name));
		strlcpy(hdev->phys, "test-0/input0", sizeof(hdev->phys));
		err = hid_add_device(hdev);
	}
	~added()
	{
		if (hdev)
			hid_destroy_device(hdev);
	}
	/* Feeds one input report. */
	int feed(const u8 *data, unsigned n)
	{
		static u8 buf[HID_MAX_BUFFER_SIZE + 8];
		memcpy(buf, data, n);
		return hid_input_report(hdev, HID_INPUT_REPORT, buf, n, 1);
	}
	input_dev *input()
	{
		if (list_empty(&hdev->inputs))
			return nullptr;
		return container_of(hdev->inputs.next, hid_input, list)->input;
	}
};

} // namespace hidt
