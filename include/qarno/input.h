/*
 * The input core: drivers describe a device in an input_dev and report
 * events one at a time through input_event; the core drops what changes
 * nothing, batches the rest per packet and hands each batch to the
 * handlers connected to the device through input_handle records.
 *
 * Locks: [E] the event lock: interrupts masked (one processor); [D] the
 * device's mutex; [G] the global input mutex (registration, matching);
 * [I] set by the driver before the device registers. Handle lists are
 * read-copy-update lists: delivery walks them under [E] only, writers hold
 * [D] and wait for readers (synchronize_sched) before freeing a handle.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/device.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/timer.h>
#include <qarno/types.h>

struct file;

/* Event types. */
enum : unsigned {
	EV_SYN = 0x00,
	EV_KEY = 0x01,
	EV_REL = 0x02,
	EV_ABS = 0x03,
	EV_MSC = 0x04,
	EV_SW = 0x05,
	EV_LED = 0x11,
	EV_SND = 0x12,
	EV_REP = 0x14,
	EV_FF = 0x15,
	EV_PWR = 0x16,
	EV_FF_STATUS = 0x17,
	EV_MAX = 0x1f,
	EV_CNT = 0x20,
};

enum : unsigned { SYN_REPORT = 0, SYN_CONFIG = 1, SYN_MT_REPORT = 2, SYN_DROPPED = 3 };

/* Highest code of each type, and the bit count of its map. */
enum : unsigned {
	INPUT_PROP_POINTER = 0,
	INPUT_PROP_DIRECT = 1,
	INPUT_PROP_BUTTONPAD = 2,
	INPUT_PROP_SEMI_MT = 3,
	INPUT_PROP_MAX = 0x1f,
	INPUT_PROP_CNT = 0x20,
};
enum : unsigned { KEY_MAX = 0x2ff };
enum : unsigned { REL_X = 0, REL_Y = 1, REL_Z = 2, REL_HWHEEL = 6, REL_DIAL = 7, REL_WHEEL = 8, REL_MISC = 9,
		  REL_MAX = 0x0f, REL_CNT = 0x10 };
enum : unsigned {
	ABS_X = 0x00,
	ABS_Y = 0x01,
	ABS_Z = 0x02,
	ABS_RX = 0x03,
	ABS_RY = 0x04,
	ABS_RZ = 0x05,
	ABS_THROTTLE = 0x06,
	ABS_RUDDER = 0x07,
	ABS_WHEEL = 0x08,
	ABS_GAS = 0x09,
	ABS_BRAKE = 0x0a,
	ABS_HAT0X = 0x10,
	ABS_HAT0Y = 0x11,
	ABS_PRESSURE = 0x18,
	ABS_DISTANCE = 0x19,
	ABS_TILT_X = 0x1a,
	ABS_TILT_Y = 0x1b,
	ABS_TOOL_WIDTH = 0x1c,
	ABS_VOLUME = 0x20,
	ABS_MISC = 0x28,
	ABS_MT_SLOT = 0x2f,
	ABS_MT_TOUCH_MAJOR = 0x30,
	ABS_MT_TOUCH_MINOR = 0x31,
	ABS_MT_WIDTH_MAJOR = 0x32,
	ABS_MT_WIDTH_MINOR = 0x33,
	ABS_MT_ORIENTATION = 0x34,
	ABS_MT_POSITION_X = 0x35,
	ABS_MT_POSITION_Y = 0x36,
	ABS_MT_TOOL_TYPE = 0x37,
	ABS_MT_BLOB_ID = 0x38,
	ABS_MT_TRACKING_ID = 0x39,
	ABS_MT_PRESSURE = 0x3a,
	ABS_MT_DISTANCE = 0x3b,
	ABS_MT_TOOL_X = 0x3c,
	ABS_MT_TOOL_Y = 0x3d,
	ABS_MAX = 0x3f,
	ABS_CNT = 0x40,
};
enum : unsigned { SW_LID = 0, SW_RFKILL_ALL = 3, SW_MAX = 0x0f, SW_CNT = 0x10 };
enum : unsigned { MSC_SERIAL = 0, MSC_PULSELED = 1, MSC_GESTURE = 2, MSC_RAW = 3, MSC_SCAN = 4, MSC_TIMESTAMP = 5,
		  MSC_MAX = 0x07, MSC_CNT = 0x08 };
enum : unsigned {
	LED_NUML = 0,
	LED_CAPSL = 1,
	LED_SCROLLL = 2,
	LED_COMPOSE = 3,
	LED_KANA = 4,
	LED_SLEEP = 5,
	LED_SUSPEND = 6,
	LED_MUTE = 7,
	LED_MISC = 8,
	LED_MAIL = 9,
	LED_CHARGING = 10,
	LED_MAX = 0x0f,
	LED_CNT = 0x10,
};
enum : unsigned { SND_CLICK = 0, SND_BELL = 1, SND_TONE = 2, SND_MAX = 0x07, SND_CNT = 0x08 };
enum : unsigned { REP_DELAY = 0, REP_PERIOD = 1, REP_MAX = 1, REP_CNT = 2 };
enum : unsigned {
	FF_RUMBLE = 0x50,
	FF_PERIODIC = 0x51,
	FF_CONSTANT = 0x52,
	FF_SPRING = 0x53,
	FF_FRICTION = 0x54,
	FF_DAMPER = 0x55,
	FF_INERTIA = 0x56,
	FF_RAMP = 0x57,
	FF_EFFECT_MIN = FF_RUMBLE,
	FF_EFFECT_MAX = FF_RAMP,
	FF_SQUARE = 0x58,
	FF_TRIANGLE = 0x59,
	FF_SINE = 0x5a,
	FF_SAW_UP = 0x5b,
	FF_SAW_DOWN = 0x5c,
	FF_CUSTOM = 0x5d,
	FF_WAVEFORM_MIN = FF_SQUARE,
	FF_WAVEFORM_MAX = FF_CUSTOM,
	FF_GAIN = 0x60,
	FF_AUTOCENTER = 0x61,
	FF_MAX = 0x7f,
	FF_CNT = 0x80,
};

/* Key and button codes the core, the console and the multi-touch calls name. */
enum : unsigned {
	KEY_RESERVED = 0,
	KEY_ESC = 1,
	KEY_1 = 2,
	KEY_2 = 3,
	KEY_0 = 11,
	KEY_BACKSPACE = 14,
	KEY_TAB = 15,
	KEY_Q = 16,
	KEY_W = 17,
	KEY_E = 18,
	KEY_ENTER = 28,
	KEY_LEFTCTRL = 29,
	KEY_A = 30,
	KEY_S = 31,
	KEY_D = 32,
	KEY_LEFTSHIFT = 42,
	KEY_Z = 44,
	KEY_RIGHTSHIFT = 54,
	KEY_LEFTALT = 56,
	KEY_SPACE = 57,
	KEY_CAPSLOCK = 58,
	KEY_F1 = 59,
	KEY_NUMLOCK = 69,
	KEY_SCROLLLOCK = 70,
	KEY_SYSRQ = 99,
	KEY_RIGHTALT = 100,
	KEY_UP = 103,
	KEY_LEFT = 105,
	KEY_RIGHT = 106,
	KEY_DOWN = 108,
	KEY_MUTE = 113,
	KEY_MIN_INTERESTING = KEY_MUTE,
	KEY_VOLUMEDOWN = 114,
	KEY_VOLUMEUP = 115,
	KEY_POWER = 116,
	KEY_PAUSE = 119,
	KEY_HANGEUL = 122,
	KEY_HANJA = 123,
	KEY_MENU = 139,
	KEY_BLUETOOTH = 237,
	KEY_WLAN = 238,
	KEY_UWB = 239,
	KEY_UNKNOWN = 240,
	KEY_WIMAX = 246,
	KEY_RFKILL = 247,
	BTN_MISC = 0x100,
	BTN_0 = 0x100,
	BTN_MOUSE = 0x110,
	BTN_LEFT = 0x110,
	BTN_RIGHT = 0x111,
	BTN_MIDDLE = 0x112,
	BTN_JOYSTICK = 0x120,
	BTN_TRIGGER = 0x120,
	BTN_GAMEPAD = 0x130,
	BTN_DIGI = 0x140,
	BTN_TOOL_PEN = 0x140,
	BTN_TOOL_FINGER = 0x145,
	BTN_TOOL_QUINTTAP = 0x148,
	BTN_TOUCH = 0x14a,
	BTN_STYLUS = 0x14b,
	BTN_TOOL_DOUBLETAP = 0x14d,
	BTN_TOOL_TRIPLETAP = 0x14e,
	BTN_TOOL_QUADTAP = 0x14f,
	KEY_OK = 0x160,
	KEY_BRL_DOT1 = 0x1f1,
	KEY_BRL_DOT8 = 0x1f8,
	KEY_BRL_DOT10 = 0x1fa,
	BTN_TRIGGER_HAPPY = 0x2c0,
	KEY_CNT = 0x300,
};

enum : u16 {
	BUS_PCI = 0x01,
	BUS_USB = 0x03,
	BUS_HIL = 0x04,
	BUS_BLUETOOTH = 0x05,
	BUS_VIRTUAL = 0x06,
	BUS_I8042 = 0x11,
	BUS_HOST = 0x19,
	BUS_I2C = 0x18,
};

struct input_id {
	u16 bustype;
	u16 vendor;
	u16 product;
	u16 version;
};
static_assert(sizeof(input_id) == 8);

struct input_absinfo {
	s32 value;
	s32 minimum;
	s32 maximum;
	s32 fuzz;
	s32 flat;
	s32 resolution;
};
static_assert(sizeof(input_absinfo) == 24);

/* A keymap request; also the user format of the event devices' keymap ioctls. */
enum : u8 { INPUT_KEYMAP_BY_INDEX = 1 };
struct input_keymap_entry {
	u8 flags;
	u8 len;		/* bytes of scancode in use */
	u16 index;
	u32 keycode;
	u8 scancode[32];
};
static_assert(sizeof(input_keymap_entry) == 40);

/* One event of a batch. */
struct input_value {
	u16 type;
	u16 code;
	s32 value;
};

struct input_handle;
struct input_mt;
struct ff_device;

struct input_dev {
	const char *name;			/* [I] each may be null */
	const char *phys;
	const char *uniq;
	input_id id;				/* [I] */

	unsigned long propbit[BITS_TO_LONGS(INPUT_PROP_CNT)];	/* [I] capabilities */
	unsigned long evbit[BITS_TO_LONGS(EV_CNT)];
	unsigned long keybit[BITS_TO_LONGS(KEY_CNT)];
	unsigned long relbit[BITS_TO_LONGS(REL_CNT)];
	unsigned long absbit[BITS_TO_LONGS(ABS_CNT)];
	unsigned long mscbit[BITS_TO_LONGS(MSC_CNT)];
	unsigned long ledbit[BITS_TO_LONGS(LED_CNT)];
	unsigned long sndbit[BITS_TO_LONGS(SND_CNT)];
	unsigned long ffbit[BITS_TO_LONGS(FF_CNT)];
	unsigned long swbit[BITS_TO_LONGS(SW_CNT)];

	unsigned hint_events_per_packet;	/* raised at registration */

	unsigned keycodemax;			/* [I] flat keymap: entries, */
	unsigned keycodesize;			/* entry width 1, 2 or 4 (0: none), */
	void *keycode;				/* the entries */
	/* [E] store ke, returning the code it replaced in *old_keycode. */
	int (*setkeycode)(input_dev *dev, const input_keymap_entry *ke, unsigned *old_keycode);
	int (*getkeycode)(input_dev *dev, input_keymap_entry *ke);

	ff_device *ff;

	unsigned repeat_key;			/* [E] */
	timer_list timer;			/* autorepeat; data is the device only when the core repeats */
	int rep[REP_CNT];			/* delay and period, ms */

	input_mt *mt;
	input_absinfo *absinfo;			/* ABS_CNT records, allocated on demand */

	unsigned long key[BITS_TO_LONGS(KEY_CNT)];	/* [E] state */
	unsigned long led[BITS_TO_LONGS(LED_CNT)];
	unsigned long snd[BITS_TO_LONGS(SND_CNT)];
	unsigned long sw[BITS_TO_LONGS(SW_CNT)];

	int (*open)(input_dev *dev);		/* each may be null */
	void (*close)(input_dev *dev);
	int (*flush)(input_dev *dev, file *f);
	/* [E] Events that must reach the hardware: LEDs, sounds, repeat, force feedback, power. */
	int (*event)(input_dev *dev, unsigned type, unsigned code, int value);

	input_handle *grab;			/* read-copy-update */

	::mutex mutex;
	unsigned users;				/* [D] */
	bool going_away;			/* [D] */

	::device dev;				/* class "input" */

	list_head h_list;			/* [D] its handles, filters first */
	list_head node;				/* [G] on the device list */

	unsigned num_vals;			/* [E] the batch */
	unsigned max_vals;
	input_value *vals;

	bool devres_managed;
};

inline input_dev *to_input_dev(::device *d) { return container_of(d, input_dev, dev); }
inline void *input_get_drvdata(input_dev *dev) { return dev_get_drvdata(&dev->dev); }
/* 0, or -ENOMEM when the device's private record (which holds the pointer) cannot be allocated. */
inline int input_set_drvdata(input_dev *dev, void *data) { return dev_set_drvdata(&dev->dev, data); }

/* Match flags of an id entry: which identity fields must be equal. */
enum : unsigned long {
	INPUT_DEVICE_ID_MATCH_BUS = 1,
	INPUT_DEVICE_ID_MATCH_VENDOR = 2,
	INPUT_DEVICE_ID_MATCH_PRODUCT = 4,
	INPUT_DEVICE_ID_MATCH_VERSION = 8,
	/* Carried only: every entry's bitmaps are compared. */
	INPUT_DEVICE_ID_MATCH_EVBIT = 0x10,
	INPUT_DEVICE_ID_MATCH_KEYBIT = 0x20,
	INPUT_DEVICE_ID_MATCH_RELBIT = 0x40,
	INPUT_DEVICE_ID_MATCH_ABSBIT = 0x80,
};

/* One entry of a handler's id table; flags and driver_info both 0 end it. */
struct input_device_id {
	unsigned long flags;
	u16 bustype;
	u16 vendor;
	u16 product;
	u16 version;
	unsigned long evbit[BITS_TO_LONGS(EV_CNT)];
	unsigned long keybit[BITS_TO_LONGS(KEY_CNT)];
	unsigned long relbit[BITS_TO_LONGS(REL_CNT)];
	unsigned long absbit[BITS_TO_LONGS(ABS_CNT)];
	unsigned long mscbit[BITS_TO_LONGS(MSC_CNT)];
	unsigned long ledbit[BITS_TO_LONGS(LED_CNT)];
	unsigned long sndbit[BITS_TO_LONGS(SND_CNT)];
	unsigned long ffbit[BITS_TO_LONGS(FF_CNT)];
	unsigned long swbit[BITS_TO_LONGS(SW_CNT)];
	unsigned long driver_info;
};

struct input_handler {
	void *priv;
	/* [E] One value; used when events is null. */
	void (*event)(input_handle *handle, unsigned type, unsigned code, int value);
	/* [E] A whole batch. May be null. */
	void (*events)(input_handle *handle, const input_value *vals, unsigned count);
	/* [E] True swallows the event; filter handles see events first. May be null. */
	bool (*filter)(input_handle *handle, unsigned type, unsigned code, int value);
	/* [G] A finer test after the id table matched. May be null: every match counts. */
	bool (*match)(input_handler *handler, input_dev *dev);
	int (*connect)(input_handler *handler, input_dev *dev, const input_device_id *id);
	void (*disconnect)(input_handle *handle);
	/* Called once the handle is linked, and again after a grab ends. May be null. */
	void (*start)(input_handle *handle);
	bool legacy_minors;
	int minor;		/* first legacy minor */
	const char *name;
	const input_device_id *id_table;
	list_head h_list;	/* [G] its handles */
	list_head node;		/* [G] on the list of handlers */
};

/* One handler attached to one device. */
struct input_handle {
	void *priv;
	int open;		/* opens through input_open_device */
	const char *name;
	input_dev *dev;
	input_handler *handler;
	list_head d_node;	/* [D] on dev->h_list */
	list_head h_node;	/* [G] on handler->h_list */
};

/* ---- Devices (drivers) ---- */

input_dev *input_allocate_device();
input_dev *devm_input_allocate_device(::device *parent);
void input_free_device(input_dev *dev);
int input_register_device(input_dev *dev);
void input_unregister_device(input_dev *dev);
void input_reset_device(input_dev *dev);

void input_event(input_dev *dev, unsigned type, unsigned code, int value);
void input_inject_event(input_handle *handle, unsigned type, unsigned code, int value);

inline void input_report_key(input_dev *dev, unsigned code, int value) { input_event(dev, EV_KEY, code, !!value); }
inline void input_report_rel(input_dev *dev, unsigned code, int value) { input_event(dev, EV_REL, code, value); }
inline void input_report_abs(input_dev *dev, unsigned code, int value) { input_event(dev, EV_ABS, code, value); }
inline void input_report_ff_status(input_dev *dev, unsigned code, int value) { input_event(dev, EV_FF_STATUS, code, value); }
inline void input_report_switch(input_dev *dev, unsigned code, int value) { input_event(dev, EV_SW, code, !!value); }
inline void input_sync(input_dev *dev) { input_event(dev, EV_SYN, SYN_REPORT, 0); }
inline void input_mt_sync(input_dev *dev) { input_event(dev, EV_SYN, SYN_MT_REPORT, 0); }

void input_set_capability(input_dev *dev, unsigned type, unsigned code);
void input_alloc_absinfo(input_dev *dev);
void input_set_abs_params(input_dev *dev, unsigned axis, int min, int max, int fuzz, int flat);
inline int input_abs_get_val(const input_dev *dev, unsigned axis) { return dev->absinfo ? dev->absinfo[axis].value : 0; }
inline void input_abs_set_val(input_dev *dev, unsigned axis, int val)
{
	input_alloc_absinfo(dev);
	if (dev->absinfo)
		dev->absinfo[axis].value = val;
}
inline void input_abs_set_res(input_dev *dev, unsigned axis, int res)
{
	input_alloc_absinfo(dev);
	if (dev->absinfo)
		dev->absinfo[axis].resolution = res;
}

int input_scancode_to_scalar(const input_keymap_entry *ke, unsigned *scancode);
int input_get_keycode(input_dev *dev, input_keymap_entry *ke);
int input_set_keycode(input_dev *dev, const input_keymap_entry *ke);

/* ---- Handlers ---- */

int input_register_handler(input_handler *handler);
void input_unregister_handler(input_handler *handler);
/* The first non-zero result of fn over the handler's handles, or 0. */
int input_handler_for_each_handle(input_handler *handler, void *data, int (*fn)(input_handle *, void *));
int input_register_handle(input_handle *handle);
void input_unregister_handle(input_handle *handle);
int input_grab_device(input_handle *handle);
void input_release_device(input_handle *handle);
int input_open_device(input_handle *handle);
void input_close_device(input_handle *handle);
int input_flush_device(input_handle *handle, file *f);

/* Minors of character major 13 shared by the handlers: legacy ranges first, then 256..1023. */
constexpr unsigned INPUT_MAJOR = 13;
constexpr int INPUT_FIRST_DYNAMIC_DEV = 256;
constexpr int INPUT_MAX_CHAR_DEVICES = 1024;
int input_get_new_minor(int legacy_base, unsigned legacy_num, bool allow_dynamic);
void input_free_minor(unsigned minor);

extern device_class input_class;

/* ---- Multi-touch slots ---- */

enum : unsigned {
	INPUT_MT_POINTER = 1,	/* pointer device: tool keys and pointer emulation */
	INPUT_MT_DIRECT = 2,	/* direct device (touch screen) */
	INPUT_MT_DROP_UNUSED = 4, /* end contacts not reported in a frame */
	INPUT_MT_TRACK = 8,	/* in-kernel slot assignment */
};
enum : int { MT_TOOL_FINGER = 0, MT_TOOL_PEN = 1 };

constexpr unsigned ABS_MT_FIRST = ABS_MT_TOUCH_MAJOR;
constexpr unsigned ABS_MT_LAST = ABS_MT_TOOL_Y;
constexpr unsigned INPUT_MT_AXES = ABS_MT_LAST - ABS_MT_FIRST + 1;

struct input_mt_slot {
	int abs[INPUT_MT_AXES];
	unsigned frame;
	unsigned key;
};

struct input_mt {
	int trkid;
	int num_slots;
	int slot;
	unsigned flags;
	unsigned frame;
	int *red;		/* slots x slots cost matrix, INPUT_MT_TRACK only */
	struct input_mt_slot slots[];
};

struct input_mt_pos {
	s16 x, y;
};

inline bool input_is_mt_value(unsigned axis) { return axis >= ABS_MT_FIRST && axis <= ABS_MT_LAST; }
inline bool input_is_mt_axis(unsigned axis) { return axis == ABS_MT_SLOT || input_is_mt_value(axis); }
inline int input_mt_get_value(const input_mt_slot *slot, unsigned code) { return slot->abs[code - ABS_MT_FIRST]; }
inline void input_mt_set_value(input_mt_slot *slot, unsigned code, int value) { slot->abs[code - ABS_MT_FIRST] = value; }
inline bool input_mt_is_active(const input_mt_slot *slot) { return input_mt_get_value(slot, ABS_MT_TRACKING_ID) >= 0; }
inline void input_mt_slot(input_dev *dev, int slot) { input_event(dev, EV_ABS, ABS_MT_SLOT, slot); }

int input_mt_init_slots(input_dev *dev, unsigned num_slots, unsigned flags);
void input_mt_destroy_slots(input_dev *dev);
void input_mt_report_slot_state(input_dev *dev, unsigned tool_type, bool active);
void input_mt_report_finger_count(input_dev *dev, int count);
void input_mt_report_pointer_emulation(input_dev *dev, bool use_count);
void input_mt_sync_frame(input_dev *dev);
int input_mt_get_slot_by_key(input_dev *dev, int key);
int input_mt_assign_slots(input_dev *dev, int *slots, const input_mt_pos *pos, int num_pos);

/* ---- Force feedback ---- */

struct ff_envelope {
	u16 attack_length;
	u16 attack_level;
	u16 fade_length;
	u16 fade_level;
};
struct ff_periodic_effect {
	u16 waveform;
	u16 period;
	s16 magnitude;
	s16 offset;
	u16 phase;
	ff_envelope envelope;
	u32 custom_len;
	u32 custom_data;	/* a user address */
};
struct ff_rumble_effect {
	u16 strong_magnitude;
	u16 weak_magnitude;
};

/* Also the user format of the upload ioctls. */
struct ff_effect {
	u16 type;
	s16 id;			/* -1: a new effect */
	u16 direction;
	u16 trigger_button;
	u16 trigger_interval;
	u16 replay_length;
	u16 replay_delay;
	union {
		ff_periodic_effect periodic;
		ff_rumble_effect rumble;
		u8 raw[28];
	} u;
};
static_assert(sizeof(ff_effect) == 44 && __builtin_offsetof(ff_effect, u) == 16);

struct ff_device {
	int (*upload)(input_dev *dev, ff_effect *effect, ff_effect *old);
	int (*erase)(input_dev *dev, int effect_id);
	int (*playback)(input_dev *dev, int effect_id, int value);
	void (*set_gain)(input_dev *dev, u16 gain);
	void (*set_autocenter)(input_dev *dev, u16 magnitude);
	void (*destroy)(ff_device *ff);
	void *priv;		/* kfree'd with the state */
	unsigned long ffbit[BITS_TO_LONGS(FF_CNT)];	/* what the driver itself plays */
	::mutex mutex;
	int max_effects;
	ff_effect *effects;
	file *effect_owners[];
};

int input_ff_create(input_dev *dev, unsigned max_effects);
void input_ff_destroy(input_dev *dev);
int input_ff_upload(input_dev *dev, ff_effect *effect, file *f);
int input_ff_erase(input_dev *dev, int effect_id, file *f);
int input_ff_event(input_dev *dev, unsigned type, unsigned code, int value);

/* The 16-byte user form of an event; named as struct input_event beside the function. */
struct input_event {
	s32 sec;
	s32 usec;
	u16 type;
	u16 code;
	s32 value;
};
static_assert(sizeof(struct input_event) == 16);

int input_event_from_user(const char *buffer, struct input_event *event);
int input_event_to_user(char *buffer, const struct input_event *event);
int input_ff_effect_from_user(const char *buffer, size_t size, ff_effect *effect);

/* ---- Event device ioctls: direction in bits 29-31 (1 none, 2 read, 4 write), size in 16-28 ---- */

constexpr unsigned INPUT_IOC_NONE = 1, INPUT_IOC_READ = 2, INPUT_IOC_WRITE = 4;
constexpr unsigned input_ioc(unsigned dir, unsigned type, unsigned nr, unsigned size)
{
	return dir << 29 | (size & 0x1fff) << 16 | type << 8 | nr;
}
constexpr unsigned input_ioc_dir(unsigned cmd) { return cmd >> 29; }
constexpr unsigned input_ioc_type(unsigned cmd) { return (cmd >> 8) & 0xff; }
constexpr unsigned input_ioc_nr(unsigned cmd) { return cmd & 0xff; }
constexpr unsigned input_ioc_size(unsigned cmd) { return (cmd >> 16) & 0x1fff; }

constexpr unsigned EV_VERSION = 0x010001;
constexpr unsigned EVIOCGVERSION = 0x40044501;
constexpr unsigned EVIOCGID = 0x40084502;
constexpr unsigned EVIOCGREP = 0x40084503;
constexpr unsigned EVIOCSREP = 0x80084503;
constexpr unsigned EVIOCGKEYCODE = 0x40084504;
constexpr unsigned EVIOCGKEYCODE_V2 = 0x40284504;
constexpr unsigned EVIOCSKEYCODE = 0x80084504;
constexpr unsigned EVIOCSKEYCODE_V2 = 0x80284504;
constexpr unsigned EVIOCGNAME(unsigned len) { return input_ioc(INPUT_IOC_READ, 'E', 0x06, len); }
constexpr unsigned EVIOCGPHYS(unsigned len) { return input_ioc(INPUT_IOC_READ, 'E', 0x07, len); }
constexpr unsigned EVIOCGUNIQ(unsigned len) { return input_ioc(INPUT_IOC_READ, 'E', 0x08, len); }
constexpr unsigned EVIOCGPROP(unsigned len) { return input_ioc(INPUT_IOC_READ, 'E', 0x09, len); }
constexpr unsigned EVIOCGMTSLOTS(unsigned len) { return input_ioc(INPUT_IOC_READ, 'E', 0x0a, len); }
constexpr unsigned EVIOCGKEY(unsigned len) { return input_ioc(INPUT_IOC_READ, 'E', 0x18, len); }
constexpr unsigned EVIOCGLED(unsigned len) { return input_ioc(INPUT_IOC_READ, 'E', 0x19, len); }
constexpr unsigned EVIOCGSND(unsigned len) { return input_ioc(INPUT_IOC_READ, 'E', 0x1a, len); }
constexpr unsigned EVIOCGSW(unsigned len) { return input_ioc(INPUT_IOC_READ, 'E', 0x1b, len); }
constexpr unsigned EVIOCGBIT(unsigned ev, unsigned len) { return input_ioc(INPUT_IOC_READ, 'E', 0x20 + ev, len); }
constexpr unsigned EVIOCGABS(unsigned abs) { return input_ioc(INPUT_IOC_READ, 'E', 0x40 + abs, sizeof(input_absinfo)); }
constexpr unsigned EVIOCSABS(unsigned abs) { return input_ioc(INPUT_IOC_WRITE, 'E', 0xc0 + abs, sizeof(input_absinfo)); }
constexpr unsigned EVIOCSFF = 0x802c4580;
constexpr unsigned EVIOCRMFF = 0x80044581;
constexpr unsigned EVIOCGEFFECTS = 0x40044584;
constexpr unsigned EVIOCGRAB = 0x80044590;
constexpr unsigned EVIOCSCLOCKID = 0x800445a0;
static_assert(EVIOCGNAME(0) == 0x40004506 && EVIOCGABS(0) == 0x40184540 && EVIOCSFF == input_ioc(4, 'E', 0x80, 44));
