/*
 * HID devices: the model of a device's reports parsed from its report
 * descriptor, the bus that binds drivers to devices, and the moving of
 * report data between the wire and that model.
 *
 * Locks: [D] the device's driver lock (probe, remove and report
 * processing; the report path only tries it).
 */
#pragma once

#include <qarno/device.h>
#include <qarno/list.h>
#include <qarno/semaphore.h>
#include <qarno/types.h>

constexpr unsigned HID_MAX_FIELDS = 256;
constexpr unsigned HID_MAX_USAGES = 12288;
constexpr unsigned HID_MAX_IDS = 256;
constexpr unsigned HID_GLOBAL_STACK_SIZE = 4;
constexpr unsigned HID_COLLECTION_STACK_SIZE = 4;
constexpr unsigned HID_DEFAULT_NUM_COLLECTIONS = 16;
constexpr unsigned HID_MAX_BUFFER_SIZE = 4096;
constexpr unsigned HID_MAX_REPORT_BITS = 128; /* largest report size item */
constexpr unsigned HID_MAX_DESCRIPTOR_SIZE = 4096;

enum : u16 { HID_BUS_ANY = 0xffff };
enum : u16 { HID_GROUP_ANY = 0, HID_GROUP_GENERIC = 1, HID_GROUP_MULTITOUCH = 2, HID_GROUP_SENSOR_HUB = 3 };

/* What hid_connect attaches. */
enum : unsigned {
	HID_CONNECT_HIDINPUT = 0x01,
	HID_CONNECT_HIDINPUT_FORCE = 0x02,
	HID_CONNECT_HIDRAW = 0x04,
	HID_CONNECT_HIDDEV = 0x08,
	HID_CONNECT_HIDDEV_FORCE = 0x10,
	HID_CONNECT_FF = 0x20,
	HID_CONNECT_DEFAULT = 0x2d,
};

enum : unsigned { HID_INPUT_REPORT, HID_OUTPUT_REPORT, HID_FEATURE_REPORT, HID_REPORT_TYPES };

/* Item types and tags. */
enum : u8 { HID_ITEM_FORMAT_SHORT, HID_ITEM_FORMAT_LONG };
enum : u8 { HID_ITEM_TYPE_MAIN, HID_ITEM_TYPE_GLOBAL, HID_ITEM_TYPE_LOCAL, HID_ITEM_TYPE_RESERVED };
enum : u8 {
	HID_MAIN_ITEM_TAG_INPUT = 8,
	HID_MAIN_ITEM_TAG_OUTPUT = 9,
	HID_MAIN_ITEM_TAG_BEGIN_COLLECTION = 10,
	HID_MAIN_ITEM_TAG_FEATURE = 11,
	HID_MAIN_ITEM_TAG_END_COLLECTION = 12,
};
enum : u8 {
	HID_GLOBAL_ITEM_TAG_USAGE_PAGE,
	HID_GLOBAL_ITEM_TAG_LOGICAL_MINIMUM,
	HID_GLOBAL_ITEM_TAG_LOGICAL_MAXIMUM,
	HID_GLOBAL_ITEM_TAG_PHYSICAL_MINIMUM,
	HID_GLOBAL_ITEM_TAG_PHYSICAL_MAXIMUM,
	HID_GLOBAL_ITEM_TAG_UNIT_EXPONENT,
	HID_GLOBAL_ITEM_TAG_UNIT,
	HID_GLOBAL_ITEM_TAG_REPORT_SIZE,
	HID_GLOBAL_ITEM_TAG_REPORT_ID,
	HID_GLOBAL_ITEM_TAG_REPORT_COUNT,
	HID_GLOBAL_ITEM_TAG_PUSH,
	HID_GLOBAL_ITEM_TAG_POP,
};
enum : u8 {
	HID_LOCAL_ITEM_TAG_USAGE = 0,
	HID_LOCAL_ITEM_TAG_USAGE_MINIMUM = 1,
	HID_LOCAL_ITEM_TAG_USAGE_MAXIMUM = 2,
	HID_LOCAL_ITEM_TAG_DELIMITER = 10,
};

enum : unsigned { HID_COLLECTION_PHYSICAL, HID_COLLECTION_APPLICATION, HID_COLLECTION_LOGICAL };

/* Main item data bits. */
enum : unsigned { HID_MAIN_ITEM_CONSTANT = 0x1, HID_MAIN_ITEM_VARIABLE = 0x2, HID_MAIN_ITEM_RELATIVE = 0x4 };

enum : u32 {
	HID_UP_GENDESK = 0x00010000,
	HID_UP_KEYBOARD = 0x00070000,
	HID_UP_LED = 0x00080000,
	HID_UP_BUTTON = 0x00090000,
	HID_UP_CONSUMER = 0x000c0000,
	HID_UP_DIGITIZER = 0x000d0000,
	HID_USAGE_PAGE = 0xffff0000,
	HID_USAGE = 0x0000ffff,
};
enum : u32 {
	HID_GD_POINTER = 0x00010001,
	HID_GD_MOUSE = 0x00010002,
	HID_GD_JOYSTICK = 0x00010004,
	HID_GD_GAMEPAD = 0x00010005,
	HID_GD_KEYBOARD = 0x00010006,
	HID_KB_ERRORROLLOVER = 0x00070001,
	HID_DG_CONTACTID = 0x000d0051,
};

/* Quirk bits of hid_device. */
enum : u32 {
	HID_QUIRK_INVERT = 0x00000001,
	HID_QUIRK_NOTOUCH = 0x00000002,
	HID_QUIRK_IGNORE = 0x00000004,
	HID_QUIRK_NOGET = 0x00000008,
	HID_QUIRK_HIDDEV_FORCE = 0x00000010,
	HID_QUIRK_BADPAD = 0x00000020,
	HID_QUIRK_MULTI_INPUT = 0x00000040,
	HID_QUIRK_HIDINPUT_FORCE = 0x00000080,
	HID_QUIRK_SKIP_OUTPUT_REPORTS = 0x00010000,
	HID_QUIRK_FULLSPEED_INTERVAL = 0x10000000,
	HID_QUIRK_NO_INIT_REPORTS = 0x20000000,
	HID_QUIRK_NO_IGNORE = 0x40000000,
	HID_QUIRK_NO_INPUT_SYNC = 0x80000000,
};

enum : unsigned { HID_STAT_ADDED = 0x1, HID_STAT_PARSED = 0x2 };
enum : unsigned { HID_CLAIMED_INPUT = 0x1, HID_CLAIMED_HIDDEV = 0x2, HID_CLAIMED_HIDRAW = 0x4 };

struct hid_device;
struct hid_driver;
struct hid_ll_driver;
struct hid_report;
struct input_dev;

/* One input device made for a HID device. */
struct hid_input {
	list_head list;
	hid_report *report;	/* one input per report: the one it was made for */
	input_dev *input;
	bool registered;
};

struct hid_usage {
	u32 hid;		/* page << 16 | id */
	u32 collection_index;
	u32 usage_index;
	u16 code;		/* the input event it maps to; type 0 unmapped */
	u8 type;
	s8 hat_min, hat_max, hat_dir;
};

/* One main item with usages; the record, its usages and its values are one allocation. */
struct hid_field {
	u32 physical, logical, application;
	hid_usage *usage;
	u32 maxusage;
	u32 flags;
	u32 report_offset;	/* bits, report id byte excluded */
	u32 report_size;	/* bits per value */
	u32 report_count;
	u32 report_type;
	s32 *value;
	s32 logical_minimum, logical_maximum;
	s32 physical_minimum, physical_maximum;
	s32 unit_exponent;
	u32 unit;
	struct hid_report *report;
	u32 index;
	hid_input *hidinput;
	u16 dpad;
};

struct hid_report {
	list_head list;
	u32 id;
	u32 type;
	hid_field *field[HID_MAX_FIELDS];
	u32 maxfield;
	u32 size;		/* bits, padding included, id byte excluded */
	hid_device *device;
};

struct hid_report_enum {
	u32 numbered;
	list_head report_list;
	hid_report *report_id_hash[HID_MAX_IDS];
};

struct hid_collection {
	u32 type;
	u32 usage;
	u32 level;
};

struct hid_item {
	u8 format;
	u8 size;
	u8 type;
	u8 tag;
	union {
		u8 u8_;
		s8 s8_;
		u16 u16_;
		s16 s16_;
		u32 u32_;
		s32 s32_;
		const u8 *longdata;
	} data;
};

struct hid_global {
	u32 usage_page;
	s32 logical_minimum, logical_maximum;
	s32 physical_minimum, physical_maximum;
	s32 unit_exponent;
	u32 unit;
	u32 report_id, report_size, report_count;
};

struct hid_local {
	u32 usage[HID_MAX_USAGES];
	u32 collection_index[HID_MAX_USAGES];
	u32 usage_index;
	u32 usage_minimum;
	u32 delimiter_depth;
	u32 delimiter_branch;
};

struct hid_parser {
	hid_global global;
	hid_global global_stack[HID_GLOBAL_STACK_SIZE];
	u32 global_stack_ptr;
	hid_local local;
	u32 collection_stack[HID_COLLECTION_STACK_SIZE];
	u32 collection_stack_ptr;
	hid_device *device;
};

enum hid_type { HID_TYPE_OTHER, HID_TYPE_USBMOUSE, HID_TYPE_USBNONE };

struct hid_device {
	const u8 *dev_rdesc;	/* as read from the device */
	u32 dev_rsize;
	const u8 *rdesc;	/* as parsed */
	u32 rsize;
	hid_collection *collection;
	u32 collection_size;
	u32 maxcollection;
	u32 maxapplication;
	u16 bus;
	u16 group;
	u32 vendor;
	u32 product;
	u32 version;
	hid_type type;
	u32 country;
	hid_report_enum report_enum[HID_REPORT_TYPES];
	semaphore driver_lock;
	device dev;
	hid_driver *driver;		/* [D] */
	const hid_ll_driver *ll_driver;
	u32 status;
	u32 claimed;
	u32 quirks;
	list_head inputs;
	void *hiddev;
	void *hidraw;
	int minor;
	int open;
	char name[128];
	char phys[64];
	char uniq[64];
	void *driver_data;
	int (*ff_init)(hid_device *hdev);
	int (*hiddev_connect)(hid_device *hdev, unsigned force);
	void (*hiddev_disconnect)(hid_device *hdev);
	void (*hiddev_hid_event)(hid_device *hdev, hid_field *field, hid_usage *usage, s32 value);
	void (*hiddev_report_event)(hid_device *hdev, hid_report *report);
	int (*hid_get_raw_report)(hid_device *hdev, unsigned char report_number, u8 *buf, size_t count,
				  unsigned char report_type);
	int (*hid_output_raw_report)(hid_device *hdev, u8 *buf, size_t count, unsigned char report_type);
};

/* Report and usage filters of a driver's raw_event and event hooks. */
constexpr u32 HID_ANY_ID = ~0u;
constexpr u32 HID_TERMINATOR = ~0u - 1;
struct hid_report_id {
	u32 report_type;
};
struct hid_usage_id {
	u32 usage_hid;
	u32 usage_type;
	u32 usage_code;
};

struct hid_device_id {
	u16 bus;
	u16 group;
	u32 vendor;
	u32 product;
	u32 driver_data;
};
static_assert(sizeof(hid_device_id) == 16);

struct hid_driver {
	const char *name;
	const hid_device_id *id_table;
	list_head dyn_list;	/* ids added through new_id */
	int (*probe)(hid_device *hdev, const hid_device_id *id);
	void (*remove)(hid_device *hdev);
	const hid_report_id *report_table;
	int (*raw_event)(hid_device *hdev, hid_report *report, u8 *data, int size);
	const hid_usage_id *usage_table;
	int (*event)(hid_device *hdev, hid_field *field, hid_usage *usage, s32 value);
	void (*report)(hid_device *hdev, hid_report *report);
	const u8 *(*report_fixup)(hid_device *hdev, u8 *buf, unsigned *size);
	/* Positive: the hook chose usage's type and code, *bit and *max; negative: leave it unmapped; 0: the default. */
	int (*input_mapping)(hid_device *hdev, hid_input *hidinput, hid_field *field, hid_usage *usage,
			     unsigned long **bit, int *max);
	/* Negative: declare nothing for the usage as mapped. */
	int (*input_mapped)(hid_device *hdev, hid_input *hidinput, hid_field *field, hid_usage *usage,
			    unsigned long **bit, int *max);
	void (*input_configured)(hid_device *hdev, hid_input *hidinput);
	void (*feature_mapping)(hid_device *hdev, hid_field *field, hid_usage *usage);
	device_driver driver;
};

/* Power levels of the transport's power operation. */
enum : int { PM_HINT_FULLON = 1 << 5, PM_HINT_NORMAL = 1 << 1 };

struct hid_ll_driver {
	int (*start)(hid_device *hdev);
	void (*stop)(hid_device *hdev);
	int (*open)(hid_device *hdev);
	void (*close)(hid_device *hdev);
	int (*power)(hid_device *hdev, int level);
	int (*hidinput_input_event)(input_dev *dev, unsigned type, unsigned code, int value);
	int (*parse)(hid_device *hdev);
};

extern int hid_debug;
extern int hid_ignore_special_drivers;

/* The bus. */
hid_device *hid_allocate_device();	/* or an error pointer */
int hid_add_device(hid_device *hdev);
void hid_destroy_device(hid_device *hdev);
int __hid_register_driver(hid_driver *hdrv, module *owner, const char *mod_name);
void hid_unregister_driver(hid_driver *hdrv);
int hid_connect(hid_device *hdev, unsigned connect_mask);
void hid_disconnect(hid_device *hdev);
/* Starts the transport and, with a mask, connects; the transport stops again on failure. */
int hid_hw_start(hid_device *hdev, unsigned connect_mask);
bool hid_ignore(hid_device *hdev);
const hid_device_id *hid_match_id(hid_device *hdev, const hid_device_id *id);

/* The parser. */
int hid_parse_report(hid_device *hdev, const u8 *start, unsigned size);
int hid_open_report(hid_device *hdev);
void hid_close_report(hid_device *hdev);
hid_report *hid_register_report(hid_device *hdev, unsigned type, unsigned id);
s32 hid_snto32(u32 value, unsigned n);
/* The next item from start, before end: the byte after it, or null when it does not fit. */
const u8 *fetch_item(const u8 *start, const u8 *end, hid_item *item);

/* Report bytes for a size in bits; a report of no bits has none. */
inline u32 hid_report_len_bytes(u32 bits) { return bits ? ((bits - 1) >> 3) + 1 : 0; }

/* Report processing. */
int hid_input_report(hid_device *hdev, int type, u8 *data, int size, int interrupt);
int hid_report_raw_event(hid_device *hdev, int type, u8 *data, int size, int interrupt);
int hid_set_field(hid_field *field, unsigned offset, s32 value);
/* 1 when an input device of the device has a key down: transports do not suspend then. */
int hid_check_keys_pressed(hid_device *hdev);
void hid_output_report(hid_report *report, u8 *data);

/* The input consumer (hid-input.cpp). */
int hidinput_connect(hid_device *hdev, unsigned force);
/* Whether a collection of this usage is one the input layer serves. */
inline bool hid_is_input_application(u32 u)
{
	return (u >= 0x00010000 && u <= 0x00010008) || u == 0x00010080 || u == 0x000c0001 ||
	       (u >= 0x000d0002 && u <= 0x000d0006);
}
void hidinput_disconnect(hid_device *hdev);
void hidinput_hid_event(hid_device *hdev, hid_field *field, hid_usage *usage, s32 value);
void hidinput_report_event(hid_device *hdev, hid_report *report);
/* The index of the output usage mapped to (type, code), its field in *field; -1 for none. */
int hidinput_find_field(hid_device *hdev, unsigned type, unsigned code, hid_field **field);
hid_field *hidinput_get_led_field(hid_device *hdev);
unsigned hidinput_count_leds(hid_device *hdev);
int hidinput_calc_abs_res(const hid_field *field, unsigned code);
