/*
 * Descriptors go through the HID parser, and the model it builds is compared with values worked
 * out by hand for collections, reports, fields and usages. Most tests hand raw bytes to parsed(),
 * check the returned device and destroy() it; the fix-up test takes the steps itself, because the
 * driver has to be set between hid_parse_report() and hid_open_report(). Refused descriptors are
 * checked by return code, by the text logged since a ring_mark(), and by the lack of a left-over
 * model. A device is expected back even from a failed parse, so those cases destroy theirs too.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/log_text.h"
#include "hid_fixture.h"

using namespace hidt;

KTEST(hid_parser, boot_keyboard_model)
{
	hid_device *hdev = parsed(boot_keyboard, sizeof(boot_keyboard));
	KT_ASSERT_NOT_NULL(hdev);
	KT_EXPECT_EQ(hdev->status & HID_STAT_PARSED, HID_STAT_PARSED);
	KT_EXPECT_EQ(hdev->maxcollection, 1u);
	KT_EXPECT_EQ(hdev->maxapplication, 1u);
	KT_EXPECT_EQ(hdev->collection[0].usage, 0x00010006u);

	hid_report *in = input_report(hdev);
	KT_ASSERT_NOT_NULL(in);
	KT_EXPECT_EQ(hdev->report_enum[HID_INPUT_REPORT].numbered, 0u);
	KT_EXPECT_EQ(in->size, 64u);
	KT_ASSERT_EQ(in->maxfield, 2u); /* the reserved byte has no usage: padding only */
	// 8 modifier bits, 8 reserved bits and 6 keys of 8 bits: 8 + 8 + 48 = 64. The reserved byte
	// makes no field but still moves the offset on, so the keys are field 1 and start at bit 16.
	hid_field *mods = in->field[0], *keys = in->field[1];
	KT_EXPECT_EQ(mods->report_offset, 0u);
	KT_EXPECT_EQ(mods->report_size, 1u);
	KT_EXPECT_EQ(mods->report_count, 8u);
	KT_EXPECT_EQ(mods->flags, 2u);
	KT_EXPECT_EQ(mods->usage[0].hid, 0x000700e0u);
	KT_EXPECT_EQ(mods->usage[7].hid, 0x000700e7u);
	KT_EXPECT_EQ(mods->application, 0x00010006u);
	KT_EXPECT_EQ(keys->report_offset, 16u);
	KT_EXPECT_EQ(keys->report_size, 8u);
	KT_EXPECT_EQ(keys->report_count, 6u);
	KT_EXPECT_EQ(keys->maxusage, 102u);
	KT_EXPECT_EQ(keys->usage[101].hid, 0x00070065u);
	KT_EXPECT_EQ(keys->logical_maximum, 101);

	hid_report *out = hdev->report_enum[HID_OUTPUT_REPORT].report_id_hash[0];
	KT_ASSERT_NOT_NULL(out);
	KT_EXPECT_EQ(out->size, 8u);
	KT_ASSERT_EQ(out->maxfield, 1u);
	KT_EXPECT_EQ(out->field[0]->report_count, 5u);
	KT_EXPECT_EQ(out->field[0]->usage[4].hid, 0x00080005u);
	destroy(hdev);
}

KTEST(hid_parser, boot_mouse_model)
{
	hid_device *hdev = parsed(boot_mouse, sizeof(boot_mouse));
	KT_ASSERT_NOT_NULL(hdev);
	KT_EXPECT_EQ(hdev->maxcollection, 2u);
	KT_EXPECT_EQ(hdev->collection[1].type, (u32)HID_COLLECTION_PHYSICAL);
	KT_EXPECT_EQ(hdev->collection[1].level, 1u);
	hid_report *in = input_report(hdev);
	KT_ASSERT_NOT_NULL(in);
	KT_EXPECT_EQ(in->size, 24u);
	KT_ASSERT_EQ(in->maxfield, 2u);
	hid_field *xy = in->field[1];
	KT_EXPECT_EQ(xy->report_offset, 8u);
	KT_EXPECT_EQ(xy->logical_minimum, -127);
	KT_EXPECT_EQ(xy->logical_maximum, 127);
	// Variable (2) plus relative (4). The field sits in the inner collection: physical gives that
	// one's usage, while application still gives the outer one's.
	KT_EXPECT_EQ(xy->flags, 6u);
	KT_EXPECT_EQ(xy->physical, 0x00010001u);
	KT_EXPECT_EQ(xy->application, 0x00010002u);
	KT_EXPECT_EQ(xy->usage[1].hid, 0x00010031u);
	KT_EXPECT_EQ(xy->usage[1].collection_index, 1u);
	destroy(hdev);
}

namespace {

// One descriptor and its outcome. desc is zero-filled past the bytes given, so len has to say how
// many of the 12 are parsed.
struct parse_case {
	const char *what;
	u8 desc[12];
	unsigned len;
	const char *message; /* null: the parse succeeds */
};

/* A usage and a one-bit input field, appended so a descriptor ends in a field. */
#define FIELD 0x09, 0x30, 0x81, 0x02

// Limits are tried on both sides: a count of 12288 (bytes 00 30, low byte first) parses and 12289
// does not. Rows that succeed end in FIELD, because the test then looks for an input report. The
// 4-byte delimiter is 0x00010000, zero in its low half, so it opens a set only if the whole value
// is read. A maximum below the minimum is refused at the input item 0x81, not where it is set:
// size 1, type 0, tag 8, as the message says.
constexpr parse_case parse_cases[] = {
	{ "count 12288", { 0x05, 0x01, 0x75, 0x01, 0x96, 0x00, 0x30, FIELD }, 11, nullptr },
	{ "count 12289", { 0x96, 0x01, 0x30 }, 3, "invalid report_count 12289\n" },
	{ "size 128", { 0x75, 0x80, 0x95, 0x01, FIELD }, 8, nullptr },
	{ "size 0", { 0x75, 0x00, 0x95, 0x01, FIELD }, 8, nullptr },
	{ "size 129", { 0x75, 0x81 }, 2, "invalid report_size 129\n" },
	{ "fifth push", { 0xa4, 0xa4, 0xa4, 0xa4, 0xa4 }, 5, "global environment stack overflow\n" },
	{ "pop of nothing", { 0xb4 }, 1, "global environment stack underflow\n" },
	{ "fifth nested collection", { 0xa1, 0x01, 0xa1, 0x00, 0xa1, 0x00, 0xa1, 0x00, 0xa1, 0x00 }, 10,
	  "collection stack overflow\n" },
	{ "end of no collection", { 0xc0 }, 1, "collection stack underflow\n" },
	{ "empty descriptor", {}, 0, "item fetching failed at offset 0\n" },
	{ "truncated item", { 0x05, 0x01, 0x09 }, 3, "item fetching failed at offset 1\n" },
	{ "long item", { 0xfe, 0x00, 0x00 }, 3, "unexpected long global item\n" },
	{ "open collection", { 0xa1, 0x01 }, 2, "unbalanced collection at end of report description\n" },
	{ "open delimiter", { 0xa9, 0x01 }, 2, "unbalanced delimiter at end of report description\n" },
	{ "nested delimiters", { 0xa9, 0x01, 0xa9, 0x01 }, 4, "nested delimiters\n" },
	{ "close of no delimiter", { 0xa9, 0x00 }, 2, "bogus close delimiter\n" },
	{ "4-byte delimiter opening", { 0xab, 0x00, 0x00, 0x01, 0x00 }, 5,
	  "unbalanced delimiter at end of report description\n" },
	{ "report id 0", { 0x85, 0x00 }, 2, "report_id 0 is invalid\n" },
	{ "report id past the table", { 0x86, 0x00, 0x01 }, 3, "report_id 256 is invalid\n" },
	{ "unknown global tag", { 0xc4 }, 1, "unknown global tag 0xc\n" },
	{ "maximum below minimum", { 0x15, 0x05, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, FIELD }, 12,
	  "item 0 1 0 8 parsing failed\n" },
};

} // namespace

KTEST(hid_parser, limits_and_refusals)
{
	for (const parse_case &c : parse_cases) {
		// Taken before the parse, so that a message logged by an earlier row cannot satisfy this
		// one.
		u64 mark = ring_mark();
		int ret;
		hid_device *hdev = parsed(c.desc, c.len, &ret);
		KT_ASSERT_NOT_NULL(hdev);
		size_t len;
		const char *log = ring_text_since(mark, &len);
		if (!c.message) {
			KT_EXPECT_EQ(ret, 0);
			KT_EXPECT_NOT_NULL(input_report(hdev));
		} else {
			if (ret != -EINVAL || !strstr(log, c.message))
				printk("case: %s\n", c.what);
			KT_EXPECT_EQ(ret, -EINVAL);
			KT_EXPECT_NOT_NULL(strstr(log, c.message));
			/* Nothing of the partial model is left. */
			KT_EXPECT_EQ(hdev->status & HID_STAT_PARSED, 0u);
			// The fifth nested collection, for one, fails with four already open, so the array has
			// to be torn down here and not merely left unset.
			KT_EXPECT_NULL(hdev->collection);
			KT_EXPECT_NULL(input_report(hdev));
			KT_EXPECT_TRUE(list_empty(&hdev->report_enum[HID_INPUT_REPORT].report_list));
		}
		destroy(hdev);
	}
}

KTEST(hid_parser, collection_array_grows_past_sixteen)
{
	// Each collection is closed before the next opens, three bytes apiece, so the nesting limit is
	// not reached and only the length of the array is tested.
	static u8 desc[17 * 3];
	for (unsigned i = 0; i < 17; i++) {
		desc[3 * i] = 0xa1;
		desc[3 * i + 1] = 0x00;
		desc[3 * i + 2] = 0xc0;
	}
	hid_device *hdev = parsed(desc, sizeof(desc));
	KT_ASSERT_NOT_NULL(hdev);
	KT_EXPECT_EQ(hdev->status & HID_STAT_PARSED, HID_STAT_PARSED);
	KT_EXPECT_EQ(hdev->maxcollection, 17u);
	KT_EXPECT_EQ(hdev->collection_size, 32u);
	destroy(hdev);
}

KTEST(hid_parser, usages_padding_and_globals)
{
	// Size and count are globals and hold until replaced; usages are locals and end with each
	// input item. The layout is thus 4 bits of padding, four 4-bit values in bits 4 to 19, two
	// single 4-bit values and a key byte.
	static const u8 desc[] = {
		0x05, 0x01,				/* generic desktop */
		0x75, 0x04, 0x95, 0x01, 0x81, 0x01,	/* 4 bits of padding, no usage */
		0x09, 0x30, 0x09, 0x31, 0x55, 0x0e,	/* X, Y; exponent 0x0e */
		0x95, 0x04, 0x81, 0x02,			/* four values of two usages */
		0x0b, 0xe9, 0x00, 0x0c, 0x00,		/* a usage with its own page */
		0x55, 0x10, 0x95, 0x01, 0x81, 0x02,
		0xa9, 0x01, 0x09, 0x32, 0xa9, 0x00,	/* first delimiter set: used */
		0xa9, 0x01, 0x09, 0x33, 0xa9, 0x00,	/* second: skipped */
		0x81, 0x02,
		0x05, 0x07, 0x19, 0x04, 0x29, 0x65, 0x75, 0x08, 0x95, 0x01, 0x81, 0x00,
	};
	hid_device *hdev = parsed(desc, sizeof(desc));
	KT_ASSERT_NOT_NULL(hdev);
	hid_report *in = input_report(hdev);
	KT_ASSERT_NOT_NULL(in);
	KT_ASSERT_EQ(in->maxfield, 4u);
	// The padding makes no field, so field 0 is X and Y. With four values for two usages the last
	// one repeats: X, Y, Y, Y.
	hid_field *xy = in->field[0];
	KT_EXPECT_EQ(xy->report_offset, 4u);
	KT_EXPECT_EQ(xy->maxusage, 4u);
	KT_EXPECT_EQ(xy->usage[1].hid, 0x00010031u);
	KT_EXPECT_EQ(xy->usage[3].hid, 0x00010031u);
	KT_EXPECT_EQ(xy->usage[3].usage_index, 3u);
	// An exponent that fits in a nibble is read as signed, 0x0e giving 14 - 16 = -2; 0x10 does not
	// fit and stays 16.
	KT_EXPECT_EQ(xy->unit_exponent, -2);
	KT_EXPECT_EQ(in->field[1]->usage[0].hid, 0x000c00e9u);
	KT_EXPECT_EQ(in->field[1]->unit_exponent, 16);
	KT_EXPECT_EQ(in->field[2]->maxusage, 1u);
	KT_EXPECT_EQ(in->field[2]->usage[0].hid, 0x00010032u);
	KT_EXPECT_EQ(in->field[3]->maxusage, 98u);
	KT_EXPECT_EQ(in->field[3]->usage[0].hid, 0x00070004u);
	KT_EXPECT_EQ(in->field[3]->usage[97].hid, 0x00070065u);
	destroy(hdev);
}

KTEST(hid_parser, report_id_numbers_the_type)
{
	static const u8 desc[] = { 0x85, 0x03, 0x05, 0x01, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02 };
	hid_device *hdev = parsed(desc, sizeof(desc));
	KT_ASSERT_NOT_NULL(hdev);
	KT_EXPECT_EQ(hdev->report_enum[HID_INPUT_REPORT].numbered, 1u);
	// ID 3 fills slot 3 and leaves slot 0 empty. The size of 8 bits covers the value, not the ID
	// byte before it.
	KT_EXPECT_NULL(input_report(hdev, 0));
	KT_ASSERT_NOT_NULL(input_report(hdev, 3));
	KT_EXPECT_EQ(input_report(hdev, 3)->size, 8u);
	destroy(hdev);
}

/*
 * 2731 items of 128 x 12288 bits pass 2^32 bits: the 32-bit offsets of
 * the fields after them would wrap to small numbers and overlap.
 */
KTEST(hid_parser, report_bits_past_32_bits_refused)
{
	// One item is 128 x 12288 = 1572864 bits. 2730 of them make 4293918720, still below 2^32; one
	// more makes 4295491584, which would wrap to 524288 in 32 bits.
	constexpr unsigned items = 2731;
	static u8 desc[5 + items + 4];
	unsigned n = 0;
	desc[n++] = 0x75;
	desc[n++] = 0x80;
	desc[n++] = 0x96;
	desc[n++] = 0x00;
	desc[n++] = 0x30;
	for (unsigned i = 0; i < items; i++)
		desc[n++] = 0x80; /* an input item without data: padding */
	desc[n++] = 0x09;
	desc[n++] = 0x30;
	desc[n++] = 0x81;
	desc[n++] = 0x02;
	u64 mark = ring_mark();
	int ret;
	hid_device *hdev = parsed(desc, n, &ret);
	KT_ASSERT_NOT_NULL(hdev);
	size_t len;
	KT_EXPECT_EQ(ret, -EINVAL);
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "report 0 is too long\n"));
	KT_EXPECT_NULL(input_report(hdev));
	destroy(hdev);
}

namespace {

/* The boot mouse's descriptor in place of whatever the device carries. */
const u8 *fixup_to_mouse(hid_device *, u8 *, unsigned *size)
{
	*size = sizeof(boot_mouse);
	return boot_mouse;
}

/* A fix-up that could not build its descriptor. */
const u8 *fixup_to_none(hid_device *, u8 *, unsigned *) { return nullptr; }

} // namespace

/*
 * The descriptor a driver's fix-up returns is the one parsed, kept as a
 * copy of its own; a fix-up that returns none refuses the model as out
 * of memory, with nothing kept.
 */
KTEST(hid_parser, the_fixup_result_is_parsed_and_none_is_refused)
{
	static const struct {
		const u8 *(*fixup)(hid_device *, u8 *, unsigned *);
		int ret;
	} cases[] = { { fixup_to_mouse, 0 }, { fixup_to_none, -ENOMEM } };
	for (const auto &c : cases) {
		hid_driver drv = { .name = "hid-fixup", .report_fixup = c.fixup };
		hid_device *hdev = new_device();
		KT_ASSERT_NOT_NULL(hdev);
		KT_ASSERT_EQ(hid_parse_report(hdev, boot_keyboard, sizeof(boot_keyboard)), 0);
		// Set after the device's own descriptor is stored and before the open, whose result
		// depends on what the fix-up returns.
		hdev->driver = &drv;
		KT_EXPECT_EQ(hid_open_report(hdev), c.ret);
		if (!c.ret) {
			KT_EXPECT_EQ(hdev->rsize, u32(sizeof(boot_mouse)));
			// Another address with the same bytes: the model holds its own copy and does not point
			// into the driver's static array.
			KT_EXPECT_TRUE(hdev->rdesc != boot_mouse);
			KT_EXPECT_MEMEQ(hdev->rdesc, boot_mouse, sizeof(boot_mouse));
			KT_EXPECT_EQ(hdev->maxapplication, 1u);
			KT_EXPECT_EQ(input_report(hdev)->size, 24u);
		} else {
			KT_EXPECT_EQ(hdev->status & HID_STAT_PARSED, 0u);
			KT_EXPECT_NULL(hdev->rdesc);
			KT_EXPECT_EQ(hdev->rsize, 0u);
			KT_EXPECT_NULL(hdev->collection);
		}
		/* The device's own descriptor is untouched either way. */
		KT_EXPECT_EQ(hdev->dev_rsize, u32(sizeof(boot_keyboard)));
		KT_EXPECT_MEMEQ(hdev->dev_rdesc, boot_keyboard, sizeof(boot_keyboard));
		hid_close_report(hdev);
		destroy(hdev);
	}
}
