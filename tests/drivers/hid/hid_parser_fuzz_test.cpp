/*
 * Descriptors mutated from real ones, parsed, and fed reports of any
 * length: the model keeps every field inside its report, and the report
 * path hands over only usages of the field's own table.
 */
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/fuzz.h"
#include "hid_fixture.h"

using namespace hidt;

namespace {

/* Items a descriptor's limits turn on: counts, sizes, ids, ranges, collections, pushes. */
constexpr u8 edgy_items[][3] = {
	{ 0x95, 0xff }, { 0x96, 0x00, 0x30 }, { 0x96, 0x01, 0x30 }, { 0x75, 0x80 }, { 0x75, 0x21 }, { 0x75, 0x00 },
	{ 0x85, 0x00 }, { 0x85, 0xff }, { 0x86, 0x00, 0x01 }, { 0x15, 0x80 }, { 0x26, 0xff, 0x7f }, { 0xa1, 0x01 },
	{ 0xc0 }, { 0xa4 }, { 0xb4 }, { 0x81, 0x00 }, { 0x81, 0x02 }, { 0x19, 0x00 }, { 0x2a, 0xff, 0xff }, { 0xa9, 0x01 },
};

unsigned mutate(fuzz_rng &r, u8 *buf, unsigned len, unsigned cap)
{
	for (unsigned k = 1 + r.below(4); k--;) {
		unsigned at = len ? r.below(len) : 0;
		switch (r.below(4)) {
		case 0:
			if (len)
				buf[at] = (u8)r.next();
			break;
		case 1:
			if (len) {
				memmove(buf + at, buf + at + 1, len - at - 1);
				len--;
			}
			break;
		default: {
			const u8 *item = edgy_items[r.below(ARRAY_SIZE(edgy_items))];
			unsigned n = (item[0] & 3) == 3 ? 5 : 1 + (item[0] & 3);
			if (len + n > cap)
				break;
			memmove(buf + at + n, buf + at, len - at);
			memcpy(buf + at, item, n);
			len += n;
		}
		}
	}
	return len;
}

bool fields_inside(const hid_device *hdev)
{
	for (unsigned t = 0; t < HID_REPORT_TYPES; t++) {
		for (unsigned id = 0; id < HID_MAX_IDS; id++) {
			const hid_report *report = hdev->report_enum[t].report_id_hash[id];
			if (!report)
				continue;
			for (unsigned i = 0; i < report->maxfield; i++) {
				const hid_field *f = report->field[i];
				if ((u64)f->report_offset + (u64)f->report_size * f->report_count > report->size ||
				    f->report_size > 128 || f->maxusage < f->report_count || f->index != i)
					return false;
			}
		}
	}
	return true;
}

} // namespace

KTEST(hid_parser_fuzz, mutated_descriptors_and_reports_stay_inside)
{
	static const struct {
		const u8 *desc;
		unsigned len;
	} seeds[] = { { boot_keyboard, sizeof(boot_keyboard) }, { boot_mouse, sizeof(boot_mouse) } };
	static u8 desc[256], report[72];
	fuzz_rng r(0x48494431);
	unsigned parsed_ok = 0;
	for (unsigned c = 0; c < 400; c++) {
		unsigned len = seeds[c % 2].len;
		memcpy(desc, seeds[c % 2].desc, len);
		len = mutate(r, desc, len, sizeof(desc));
		int ret;
		hid_device *hdev = parsed(desc, len, &ret);
		KT_ASSERT_NOT_NULL(hdev);
		if (!ret) {
			parsed_ok++;
			if (!fields_inside(hdev)) {
				printk("case %u: a field lies outside its report\n", c);
				KT_EXPECT_TRUE(false);
			}
			for (unsigned k = 0; k < 8; k++) {
				unsigned n = 1 + r.below(sizeof(report) - 8);
				for (unsigned i = 0; i < n; i++)
					report[i] = (u8)r.next();
				feed(hdev, report, n);
			}
			if (rec.stray) {
				printk("case %u: %u usages from outside their table\n", c, rec.stray);
				KT_EXPECT_EQ(rec.stray, 0u);
			}
		}
		destroy(hdev);
	}
	/* The mutations leave enough descriptors whole to reach the report path. */
	KT_EXPECT_GT(parsed_ok, 40u);
}
