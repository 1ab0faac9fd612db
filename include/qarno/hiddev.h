/*
 * hiddev: the parsed-report interface of USB HID devices, its records as
 * user programs see them (32-bit words, little-endian) and its request
 * numbers, and the hooks the USB HID transport installs.
 */
#pragma once

#include <qarno/types.h>

struct hid_device;
struct hid_field;
struct hid_usage;
struct hid_report;

struct hiddev_event {
	u32 hid;
	s32 value;
};
static_assert(sizeof(hiddev_event) == 8);

constexpr u32 HID_REPORT_ID_UNKNOWN = 0xffffffff, HID_REPORT_ID_FIRST = 0x100, HID_REPORT_ID_NEXT = 0x200,
	      HID_REPORT_ID_MASK = 0xff, HID_REPORT_ID_MAX = 0xff;
constexpr u32 HID_REPORT_TYPE_INPUT = 1, HID_REPORT_TYPE_OUTPUT = 2, HID_REPORT_TYPE_FEATURE = 3,
	      HID_REPORT_TYPE_MIN = 1, HID_REPORT_TYPE_MAX = 3;
constexpr u32 HID_FIELD_INDEX_NONE = 0xffffffff;

struct hiddev_usage_ref {
	u32 report_type;
	u32 report_id;
	u32 field_index;
	u32 usage_index;
	u32 usage_code;
	s32 value;
};
static_assert(sizeof(hiddev_usage_ref) == 24);

constexpr unsigned HID_MAX_MULTI_USAGES = 1024;

struct hiddev_usage_ref_multi {
	hiddev_usage_ref uref;
	u32 num_values;
	s32 values[HID_MAX_MULTI_USAGES];
};
static_assert(sizeof(hiddev_usage_ref_multi) == 4124);

struct hiddev_report_info {
	u32 report_type;
	u32 report_id;
	u32 num_fields;
};
static_assert(sizeof(hiddev_report_info) == 12);

struct hiddev_field_info {
	u32 report_type;
	u32 report_id;
	u32 field_index;
	u32 maxusage;
	u32 flags;
	u32 physical;
	u32 logical;
	u32 application;
	s32 logical_minimum;
	s32 logical_maximum;
	s32 physical_minimum;
	s32 physical_maximum;
	u32 unit_exponent;
	u32 unit;
};
static_assert(sizeof(hiddev_field_info) == 56);

struct hiddev_collection_info {
	u32 index;
	u32 type;
	u32 usage;
	u32 level;
};
static_assert(sizeof(hiddev_collection_info) == 16);

struct hiddev_devinfo {
	u32 bustype;
	u32 busnum;
	u32 devnum;
	u32 ifnum;
	s16 vendor;
	s16 product;
	s16 version;
	u16 pad;
	u32 num_applications;
};
static_assert(sizeof(hiddev_devinfo) == 28);

struct hiddev_string_descriptor {
	s32 index;
	char value[256];
};
static_assert(sizeof(hiddev_string_descriptor) == 260);

/* Reader flags: whole usage references, and report events too (only with the first). */
constexpr unsigned HIDDEV_FLAG_UREF = 0x1, HIDDEV_FLAG_REPORT = 0x2, HIDDEV_FLAGS = 0x3;

constexpr unsigned hiddev_ioc(unsigned dir, unsigned nr, unsigned size)
{
	return dir << 29 | size << 16 | unsigned('H') << 8 | nr;
}
constexpr unsigned HIDIOCGVERSION = hiddev_ioc(2, 1, 4), HIDIOCAPPLICATION = hiddev_ioc(1, 2, 0),
		   HIDIOCGDEVINFO = hiddev_ioc(2, 3, 28), HIDIOCGSTRING = hiddev_ioc(2, 4, 260),
		   HIDIOCINITREPORT = hiddev_ioc(1, 5, 0), HIDIOCGREPORT = hiddev_ioc(4, 7, 12),
		   HIDIOCSREPORT = hiddev_ioc(4, 8, 12), HIDIOCGREPORTINFO = hiddev_ioc(6, 9, 12),
		   HIDIOCGFIELDINFO = hiddev_ioc(6, 10, 56), HIDIOCGUSAGE = hiddev_ioc(6, 11, 24),
		   HIDIOCSUSAGE = hiddev_ioc(4, 12, 24), HIDIOCGUCODE = hiddev_ioc(6, 13, 24),
		   HIDIOCGFLAG = hiddev_ioc(2, 14, 4), HIDIOCSFLAG = hiddev_ioc(4, 15, 4),
		   HIDIOCGCOLLECTIONINDEX = hiddev_ioc(4, 16, 24), HIDIOCGCOLLECTIONINFO = hiddev_ioc(6, 17, 16),
		   HIDIOCGUSAGES = hiddev_ioc(6, 19, 4124), HIDIOCSUSAGES = hiddev_ioc(4, 20, 4124);
constexpr unsigned HIDIOCGNAME(unsigned len) { return hiddev_ioc(2, 6, len); }
constexpr unsigned HIDIOCGPHYS(unsigned len) { return hiddev_ioc(2, 0x12, len); }
static_assert(HIDIOCGVERSION == 0x40044801 && HIDIOCGDEVINFO == 0x401c4803 && HIDIOCGSTRING == 0x41044804 &&
	      HIDIOCGREPORT == 0x800c4807 && HIDIOCGFIELDINFO == 0xc038480a && HIDIOCGFLAG == 0x4004480e &&
	      HIDIOCGCOLLECTIONINFO == 0xc0104811 && HIDIOCGUSAGES == 0xd01c4813 && HIDIOCSUSAGES == 0x901c4814);

constexpr int HIDDEV_VERSION = 0x010004;

/* The transport's hooks on every USB HID device. */
int hiddev_connect(hid_device *hid, unsigned force);
void hiddev_disconnect(hid_device *hid);
void hiddev_hid_event(hid_device *hid, hid_field *field, hid_usage *usage, s32 value);
void hiddev_report_event(hid_device *hid, hid_report *report);
