/*
 * Reports are fed to a parsed device, and the events that come out are compared with lists of
 * usage and value. feed() passes the bytes in and the recording driver collects what reaches it in
 * the shared rec, which holds the events of the latest feed() alone, so they have to be checked
 * before the next one. The device keeps the previous values of its fields: in array fields presses
 * and releases are the difference between two reports, and the order of the feeds matters. The
 * last test goes the other way, from values set in a field to packed output bytes.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "hid_fixture.h"
#include "tests/ktest/log_text.h"

using namespace hidt;

namespace {

/* The keyboard's events, the eight modifier values left out. */
unsigned key_events(event *out)
{
	unsigned n = 0;
	for (unsigned i = 0; i < rec.n; i++)
		if ((rec.ev[i].hid & 0xffff) < 0xe0)
			out[n++] = rec.ev[i];
	return n;
}

// Order and count have to match as well as content. want may be null when n is 0, since it is then
// not read.
bool keys_are(const event *want, unsigned n)
{
	event got[64];
	unsigned m = key_events(got);
	if (m != n)
		return false;
	for (unsigned i = 0; i < n; i++)
		if (got[i].hid != want[i].hid || got[i].value != want[i].value)
			return false;
	return true;
}

} // namespace

KTEST(hid_report, keyboard_array_presses_and_releases)
{
	hid_device *hdev = parsed(boot_keyboard, sizeof(boot_keyboard));
	KT_ASSERT_NOT_NULL(hdev);
	static const u8 a[] = { 0, 0, 4, 0, 0, 0, 0, 0 };
	static const u8 ab[] = { 0, 0, 5, 4, 0, 0, 0, 0 };
	static const u8 none[] = { 0, 0, 0, 0, 0, 0, 0, 0 };
	static const u8 rollover[] = { 0, 0, 1, 1, 1, 1, 1, 1 };
	static const u8 shift_a[] = { 0x02, 0, 4, 0, 0, 0, 0, 0 };

	// The key array's logical minimum is 0, so the value 4 picks usage[4], 0x00070004. The eight
	// modifier bits add an event each: 8 + 1 = 9.
	KT_EXPECT_EQ(feed(hdev, a, 8), 0);
	static const event press_a[] = { { 0x00070004, 1 } };
	KT_EXPECT_TRUE(keys_are(press_a, 1));
	/* A variable field reports every value, changed or not. */
	KT_EXPECT_EQ(rec.n, 9u);
	KT_EXPECT_EQ(rec.reports, 1u);

	// Key 4 moves from the first slot to the second and yields no event: keys are matched by
	// value, not by slot.
	feed(hdev, ab, 8);
	static const event press_b[] = { { 0x00070005, 1 } };
	KT_EXPECT_TRUE(keys_are(press_b, 1));

	/* ErrorRollOver: the field is ignored and the keys stay down. */
	feed(hdev, rollover, 8);
	KT_EXPECT_TRUE(keys_are(nullptr, 0));
	KT_EXPECT_EQ(hdev->report_enum[0].report_id_hash[0]->field[1]->value[0], 5);

	// Both releases come now, in the order of the slots stored from ab, which the rollover report
	// did not overwrite.
	feed(hdev, none, 8);
	static const event release_both[] = { { 0x00070005, 0 }, { 0x00070004, 0 } };
	KT_EXPECT_TRUE(keys_are(release_both, 2));

	feed(hdev, shift_a, 8);
	KT_EXPECT_EQ(rec.ev[1].hid, 0x000700e1u);
	KT_EXPECT_EQ(rec.ev[1].value, 1);
	destroy(hdev);
}

/*
 * An array whose logical range is wider than its usage list: a value past
 * the list selects no usage, and no event is made from memory beyond it.
 */
KTEST(hid_report, array_value_past_the_usages_gives_nothing)
{
	// Usages 4 to 9 are six, but the logical range is 1 to 255, so value v picks usage[v - 1] and
	// only 1 to 6 have one. The maximum takes two bytes because a single 0xff would be read as -1.
	static const u8 desc[] = {
		0x05, 0x07, 0x19, 0x04, 0x29, 0x09, 0x15, 0x01, 0x26, 0xff, 0x00,
		0x75, 0x08, 0x95, 0x01, 0x81, 0x00,
	};
	hid_device *hdev = parsed(desc, sizeof(desc));
	KT_ASSERT_NOT_NULL(hdev);
	KT_ASSERT_EQ(input_report(hdev)->field[0]->maxusage, 6u);
	static const u8 far[] = { 200 }, seven[] = { 7 }, eight[] = { 8 };
	static const u8 three[] = { 3 };
	feed(hdev, far, 1);
	KT_EXPECT_EQ(rec.n, 0u);
	/* Index 6 would be the field's own stored value, 7 the memory after it. */
	feed(hdev, seven, 1);
	KT_EXPECT_EQ(rec.n, 0u);
	feed(hdev, eight, 1);
	KT_EXPECT_EQ(rec.n, 0u);
	feed(hdev, three, 1);
	static const event press[] = { { 0x00070006, 1 } };
	KT_EXPECT_TRUE(events_are(press, 1));
	// The key that was down is still released, although the value replacing it selects no usage.
	feed(hdev, far, 1);
	static const event release[] = { { 0x00070006, 0 } };
	KT_EXPECT_TRUE(events_are(release, 1));
	destroy(hdev);
}

KTEST(hid_report, mouse_values_signed_and_padded)
{
	hid_device *hdev = parsed(boot_mouse, sizeof(boot_mouse));
	KT_ASSERT_NOT_NULL(hdev);
	// 0x05 is binary 101, buttons 1 and 3 down; 0xff is -1 because the logical minimum of X and Y
	// is negative.
	static const u8 move[] = { 0x05, 0xff, 0x02 };
	feed(hdev, move, 3);
	static const event want[] = {
		{ 0x00090001, 1 }, { 0x00090002, 0 }, { 0x00090003, 1 }, { 0x00010030, -1 }, { 0x00010031, 2 },
	};
	KT_EXPECT_TRUE(events_are(want, 5));
	/* One byte of three: the rest reads as zeros. */
	static const u8 press[] = { 0x01 };
	feed(hdev, press, 1);
	static const event want_short[] = {
		{ 0x00090001, 1 }, { 0x00090002, 0 }, { 0x00090003, 0 }, { 0x00010030, 0 }, { 0x00010031, 0 },
	};
	KT_EXPECT_TRUE(events_are(want_short, 5));
	destroy(hdev);
}

KTEST(hid_report, four_bit_values_by_sign_of_the_minimum)
{
	// Both fields are 4 bits wide, the second reusing the size and count of the first. X has the
	// minimum 0xf8, or -8, so the low nibble 0xf is -1; Y has the minimum 0, so the same bits in
	// the high nibble are 15.
	static const u8 desc[] = {
		0x05, 0x01, 0x09, 0x30, 0x15, 0xf8, 0x25, 0x07, 0x75, 0x04, 0x95, 0x01, 0x81, 0x02,
		0x09, 0x31, 0x15, 0x00, 0x25, 0x0f, 0x81, 0x02,
	};
	hid_device *hdev = parsed(desc, sizeof(desc));
	KT_ASSERT_NOT_NULL(hdev);
	static const u8 ff[] = { 0xff };
	feed(hdev, ff, 1);
	static const event want[] = { { 0x00010030, -1 }, { 0x00010031, 15 } };
	KT_EXPECT_TRUE(events_are(want, 2));
	destroy(hdev);
}

KTEST(hid_report, report_ids_and_empty_reports)
{
	static const u8 desc[] = {
		0x05, 0x01, 0x85, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02,
		0x85, 0x02, 0x09, 0x31, 0x81, 0x02,
	};
	hid_device *hdev = parsed(desc, sizeof(desc));
	KT_ASSERT_NOT_NULL(hdev);
	static const u8 r2[] = { 2, 9 }, r7[] = { 7, 9 };
	KT_EXPECT_EQ(feed(hdev, r2, 2), 0);
	static const event want[] = { { 0x00010031, 9 } };
	KT_EXPECT_TRUE(events_are(want, 1));
	KT_EXPECT_EQ(feed(hdev, r7, 2), -1);
	KT_EXPECT_EQ(rec.n, 0u);
	KT_EXPECT_EQ(feed(hdev, r2, 0), -1);
	hdev->driver = nullptr;
	KT_EXPECT_EQ(feed(hdev, r2, 2), -ENODEV);
	// The driver goes back first, so that the next refusal comes from the held lock and not from
	// the missing driver.
	hdev->driver = &recording_driver;
	down(&hdev->driver_lock);
	KT_EXPECT_EQ(feed(hdev, r2, 2), -EBUSY);
	up(&hdev->driver_lock);
	destroy(hdev);
}

namespace {

struct {
	int result;
	unsigned calls;
} raw;

int raw_hook(hid_device *, hid_report *, u8 *, int) { return raw.calls++, raw.result; }

int failing_event(hid_device *, hid_field *, hid_usage *, s32) { return -5; }

} // namespace

/* A driver's raw_event and event hooks see what their tables admit; what they consume goes no further. */
KTEST(hid_report, driver_hooks_follow_their_tables)
{
	static const u8 desc[] = {
		0x05, 0x01, 0x85, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02,
		0x85, 0x02, 0x09, 0x31, 0x81, 0x02,
	};
	hid_device *hdev = parsed(desc, sizeof(desc));
	KT_ASSERT_NOT_NULL(hdev);
	static const hid_report_id feature_only[] = { { HID_FEATURE_REPORT }, { HID_TERMINATOR } };
	static const hid_report_id any[] = { { HID_ANY_ID }, { HID_TERMINATOR } };
	static const hid_report_id input[] = { { HID_INPUT_REPORT }, { HID_TERMINATOR } };
	static const struct {
		const hid_report_id *table;
		int hook_result;
		unsigned calls, events;
		int result;
	} cases[] = {
		{ nullptr, 0, 1, 1, 0 },      /* no table admits all; 0 lets the report through */
		{ feature_only, 1, 0, 1, 0 }, /* not admitted: the hook is not asked */
		{ any, 1, 1, 0, 0 },	      /* consumed */
		{ input, -5, 1, 0, -5 },      /* refused: its error is the result */
	};
	// A copy, so the hooks and tables changed below stay out of the shared recording_driver. Its
	// event hook is kept, which is how rec.n shows whether a report got past raw_event.
	hid_driver drv = recording_driver;
	drv.raw_event = raw_hook;
	hdev->driver = &drv;
	static const u8 r2[] = { 2, 9 }, r1[] = { 1, 3 };
	for (auto &c : cases) {
		drv.report_table = c.table;
		raw = { c.hook_result, 0 };
		KT_EXPECT_EQ(feed(hdev, r2, 2), c.result);
		KT_EXPECT_EQ(raw.calls, c.calls);
		KT_EXPECT_EQ(rec.n, c.events);
	}

	// With the raw hook gone, the usage table alone decides: X in report 1 is held back from the
	// event hook and Y in report 2 reaches it, and both feeds return 0.
	drv.raw_event = nullptr;
	static const hid_usage_id only_y[] = { { 0x00010031, HID_ANY_ID, HID_ANY_ID }, { 0, HID_TERMINATOR, 0 } };
	drv.usage_table = only_y;
	KT_EXPECT_EQ(feed(hdev, r1, 2), 0);
	KT_EXPECT_EQ(rec.n, 0u);
	KT_EXPECT_EQ(feed(hdev, r2, 2), 0);
	static const event want[] = { { 0x00010031, 9 } };
	KT_EXPECT_TRUE(events_are(want, 1));

	drv.event = failing_event;
	drv.usage_table = nullptr;
	// Unlike an error from raw_event, one from the event hook is only logged, and the feed still
	// returns 0.
	u64 mark = ring_mark();
	KT_EXPECT_EQ(feed(hdev, r2, 2), 0);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "hid-recorder's event failed with -5\n"));
	destroy(hdev);
}

/* A report of no bits pads nothing: the buffer past its one byte is left alone. */
KTEST(hid_report, zero_bit_report_pads_nothing)
{
	static const u8 desc[] = { 0x05, 0x01, 0x09, 0x30, 0x75, 0x00, 0x95, 0x01, 0x81, 0x02 };
	hid_device *hdev = parsed(desc, sizeof(desc));
	KT_ASSERT_NOT_NULL(hdev);
	KT_ASSERT_EQ(input_report(hdev)->size, 0u);
	static u8 buf[HID_MAX_BUFFER_SIZE + 8];
	memset(buf, 0xaa, sizeof(buf));
	// Called directly on buf, so that the bytes after the call can be compared with the 0xaa fill.
	KT_EXPECT_EQ(hid_input_report(hdev, HID_INPUT_REPORT, buf, 1, 1), 0);
	KT_EXPECT_EQ(buf[1], 0xaa);
	KT_EXPECT_EQ(buf[HID_MAX_BUFFER_SIZE - 1], 0xaa);
	destroy(hdev);
}

KTEST(hid_report, set_field_and_output_packing)
{
	hid_device *hdev = parsed(boot_keyboard, sizeof(boot_keyboard));
	KT_ASSERT_NOT_NULL(hdev);
	hid_report *leds = hdev->report_enum[HID_OUTPUT_REPORT].report_id_hash[0];
	KT_ASSERT_NOT_NULL(leds);
	KT_EXPECT_EQ(hid_set_field(leds->field[0], 1, 1), 0); /* caps lock */
	KT_EXPECT_EQ(hid_set_field(leds->field[0], 4, 1), 0); /* kana */
	KT_EXPECT_EQ(hid_set_field(leds->field[0], 5, 1), -1);
	// The first byte starts as 0xee to show that old bits are cleared: LEDs 1 and 4 give 0x02 +
	// 0x10 = 0x12 and nothing else. This report has no ID, so its data starts at byte 0.
	u8 out[1 + 7] = { 0xee, 0, 0, 0, 0, 0, 0, 0 };
	hid_output_report(leds, out);
	KT_EXPECT_EQ(out[0], 0x12);

	static const u8 desc[] = {
		0x05, 0x08, 0x85, 0x04, 0x09, 0x01, 0x15, 0x81, 0x25, 0x7f, 0x75, 0x08, 0x95, 0x02, 0x91, 0x02,
	};
	hid_device *signed_dev = parsed(desc, sizeof(desc));
	KT_ASSERT_NOT_NULL(signed_dev);
	hid_report *r = signed_dev->report_enum[HID_OUTPUT_REPORT].report_id_hash[4];
	KT_ASSERT_NOT_NULL(r);
	// The width of the field sets the limit, not its logical range: -128 is below the minimum of
	// -127 but fits in 8 signed bits, while 200 does not. The refused 200 leaves the 127 in place,
	// as the packed 0x7f shows.
	KT_EXPECT_EQ(hid_set_field(r->field[0], 0, -128), 0);
	KT_EXPECT_EQ(hid_set_field(r->field[0], 1, 127), 0);
	KT_EXPECT_EQ(hid_set_field(r->field[0], 1, 200), -1);
	u8 packed[1 + 2 + 7] = {};
	hid_output_report(r, packed);
	static const u8 want[] = { 4, 0x80, 0x7f };
	KT_EXPECT_MEMEQ(packed, want, 3);
	destroy(signed_dev);
	destroy(hdev);
}
