/*
 * The input consumer of HID devices: at connect every usage of the input
 * and output reports is mapped to an input event type and code, and at
 * run time every value change the report path delivers becomes input
 * events. Keyboards and TV remotes reach user space through here.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/hid.h>
#include <qarno/input.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "hid-internal.h"

namespace {

/* Key codes of the keyboard page, by usage id; 0 is no key. */
constexpr u8 hid_keyboard_low[256] = {
	0, 0, 0, 0, 30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38,
	50, 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, 2, 3,
	4, 5, 6, 7, 8, 9, 10, 11, 28, 1, 14, 15, 57, 12, 13, 26,
	27, 43, 43, 39, 40, 41, 51, 52, 53, 58, 59, 60, 61, 62, 63, 64,
	65, 66, 67, 68, 87, 88, 99, 70, 119, 110, 102, 104, 111, 107, 109, 106,
	105, 108, 103, 69, 98, 55, 74, 78, 96, 79, 80, 81, 75, 76, 77, 71,
	72, 73, 82, 83, 86, 127, 116, 117, 183, 184, 185, 186, 187, 188, 189, 190,
	191, 192, 193, 194, 134, 138, 130, 132, 128, 129, 131, 137, 133, 135, 136, 113,
	115, 114, 240, 240, 240, 121, 240, 89, 93, 124, 92, 94, 95, 240, 240, 240,
	122, 123, 90, 91, 85, 240, 240, 240, 240, 240, 240, 240, 111, 240, 240, 240,
	240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 240,
	240, 240, 240, 240, 240, 240, 179, 180, 240, 240, 240, 240, 240, 240, 240, 240,
	240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 240, 240,
	240, 240, 240, 240, 240, 240, 240, 240, 111, 240, 240, 240, 240, 240, 240, 240,
	29, 42, 56, 125, 97, 54, 100, 126, 164, 166, 165, 163, 161, 115, 114, 113,
	150, 158, 159, 128, 136, 177, 178, 176, 142, 152, 173, 140, 240, 240, 240, 240,
};

// Rows are hat directions: 0 is centred and 1 to 8 run clockwise from up, each holding an x and a
// y step. Direction 3 gives { 1, 0 }, which is right; up is a negative y.
constexpr s8 hid_hat_to_axis[9][2] = {
	{ 0, 0 }, { 0, -1 }, { 1, -1 }, { 1, 0 }, { 1, 1 }, { 0, 1 }, { -1, 1 }, { -1, 0 }, { -1, -1 },
};

/* Consumer-page keys; an absolute or relative axis where marked. */
enum : u8 { C_KEY, C_ABS, C_REL };
// Entries that leave out kind get 0, which is C_KEY, so just the entries that are not keys spell
// it out.
struct consumer_map {
	u16 id;
	u16 code;
	u8 kind;
};

// Several ids share one code on purpose, such as 0x032 and 0x034, which both give 142. Key entries
// are mapped with reuse set, so both usages send the same key.
constexpr consumer_map consumer_keys[] = {
	{ 0x030, 116 }, { 0x031, 408 }, { 0x032, 142 }, { 0x034, 142 }, { 0x035, 228 }, { 0x036, 256 },
	{ 0x040, 139 }, { 0x041, 353 }, { 0x042, 103 }, { 0x043, 108 }, { 0x044, 105 }, { 0x045, 106 },
	{ 0x046, 1 }, { 0x047, 78 }, { 0x048, 74 }, { 0x060, 358 }, { 0x061, 370 }, { 0x063, 379 },
	{ 0x065, 212 }, { 0x069, 398 }, { 0x06a, 399 }, { 0x06b, 401 }, { 0x06c, 400 }, { 0x06d, 372 },
	{ 0x082, 241 }, { 0x083, 405 }, { 0x084, 28 }, { 0x088, 376 }, { 0x089, 377 }, { 0x08a, 150 },
	{ 0x08b, 389 }, { 0x08c, 169 }, { 0x08d, 362 }, { 0x08e, 416 }, { 0x08f, 417 }, { 0x090, 396 },
	{ 0x091, 383 }, { 0x092, 379 }, { 0x093, 386 }, { 0x094, 174 }, { 0x095, 138 }, { 0x096, 384 },
	{ 0x097, 378 }, { 0x098, 381 }, { 0x09a, 366 }, { 0x09c, 402 }, { 0x09d, 403 }, { 0x0a0, 380 },
	{ 0x0b0, 207 }, { 0x0b1, 119 }, { 0x0b2, 167 }, { 0x0b3, 208 }, { 0x0b4, 168 }, { 0x0b5, 163 },
	{ 0x0b6, 165 }, { 0x0b7, 166 }, { 0x0b8, 161 }, { 0x0b9, 410 }, { 0x0bc, 439 }, { 0x0bf, 409 },
	{ 0x0cd, 164 }, { 0x0e0, 32, C_ABS }, { 0x0e2, 113 }, { 0x0e5, 209 }, { 0x0e9, 115 }, { 0x0ea, 114 },
	{ 0x0f5, 409 }, { 0x182, 156 }, { 0x183, 171 }, { 0x184, 421 }, { 0x185, 422 }, { 0x186, 423 },
	{ 0x187, 424 }, { 0x188, 425 }, { 0x189, 426 }, { 0x18a, 155 }, { 0x18b, 427 }, { 0x18c, 428 },
	{ 0x18d, 429 }, { 0x18e, 397 }, { 0x191, 219 }, { 0x192, 140 }, { 0x193, 387 }, { 0x194, 144 },
	{ 0x196, 150 }, { 0x199, 216 }, { 0x19c, 433 }, { 0x19e, 152 }, { 0x1a6, 138 }, { 0x1a7, 235 },
	{ 0x1ab, 432 }, { 0x1ae, 374 }, { 0x1b6, 442 }, { 0x1b7, 392 }, { 0x1b8, 393 }, { 0x1bc, 430 },
	{ 0x1bd, 358 }, { 0x201, 181 }, { 0x202, 134 }, { 0x203, 206 }, { 0x204, 174 }, { 0x207, 234 },
	{ 0x208, 210 }, { 0x209, 130 }, { 0x21a, 131 }, { 0x21b, 133 }, { 0x21c, 137 }, { 0x21d, 135 },
	{ 0x21f, 136 }, { 0x221, 217 }, { 0x222, 354 }, { 0x223, 172 }, { 0x224, 158 }, { 0x225, 159 },
	{ 0x226, 128 }, { 0x227, 173 }, { 0x22a, 156 }, { 0x22d, 418 }, { 0x22e, 419 }, { 0x22f, 420 },
	{ 0x233, 177 }, { 0x234, 178 }, { 0x238, 6, C_REL }, { 0x23d, 176 }, { 0x25f, 223 }, { 0x269, 110 },
	{ 0x26a, 111 }, { 0x279, 182 }, { 0x289, 232 }, { 0x28b, 233 }, { 0x28c, 231 },
};

// Indexed by the low four bits of the usage id: 0x81 gives entry 1, code 116. The 0 in entry 0
// means no key and sends the usage to the default mapping.
constexpr u16 gendesk_system_keys[16] = { 0, 116, 142, 143, 438, 139, 148, 138, 174, 353, 106, 105, 103, 108, 356, 408 };

constexpr struct {
	u16 id;
	u16 code;
} vendor_ff7f_keys[] = {
	{ 0x021, 210 }, { 0x070, 211 }, { 0x071, 212 }, { 0x072, 213 }, { 0x073, 214 }, { 0x080, 215 },
	{ 0x081, 216 }, { 0x082, 217 }, { 0x083, 218 }, { 0x084, 219 }, { 0x085, 220 }, { 0x086, 221 },
};

constexpr struct {
	u8 id;
	u8 led;
} led_usages[] = {
	{ 0x01, 0 }, { 0x02, 1 }, { 0x03, 2 }, { 0x04, 3 }, { 0x05, 4 }, { 0x27, 5 },
	{ 0x4c, 6 }, { 0x09, 7 }, { 0x4b, 8 }, { 0x19, 9 }, { 0x4d, 10 },
};

/* More volume steps than this in one report are not believed. */
constexpr unsigned MAX_VOLUME_STEPS = 32;

/* A usage's mapping: the event, and whether the code is shared with other usages. */
struct mapping {
	u8 type;
	u16 code;
	bool reuse;
};

// MAP_NONE leaves the usage unmapped. MAP_SET hands back a mapping that still needs a free code
// and its bits. MAP_DONE means type and code already stand in the usage and no further setup is
// wanted. MAP_DEFAULT asks for the fallback of default_mapping.
enum map_result { MAP_NONE, MAP_DEFAULT, MAP_DONE, MAP_SET };

// Gives the capability bitmap for an event type and, through max, the highest code it holds. Types
// without a case here get a null bitmap and a max of 0, which makes hidinput_configure_usage stop
// before it looks for a code.
unsigned long *bitmap_of(input_dev *input, unsigned type, unsigned *max)
{
	switch (type) {
	case EV_KEY: *max = KEY_MAX; return input->keybit;
	case EV_REL: *max = REL_MAX; return input->relbit;
	case EV_ABS: *max = ABS_MAX; return input->absbit;
	case EV_LED: *max = LED_MAX; return input->ledbit;
	}
	*max = 0;
	return nullptr;
}

bool relative(const hid_field *field) { return field->flags & HID_MAIN_ITEM_RELATIVE; }

// Maps by ranges of the id, and also fills in the hat fields of the usage, which
// hidinput_configure_usage and hidinput_hid_event later read to recognise a hat.
map_result map_gendesk(hid_field *field, hid_usage *usage, unsigned id, mapping *m)
{
	// Bits 4 to 7 alone are compared, so higher bits of the id do not matter here: 0x181 picks the
	// same key as 0x81.
	if ((id >> 4 & 0xf) == 8) {
		if (!gendesk_system_keys[id & 0xf])
			return MAP_DEFAULT;
		*m = { EV_KEY, gendesk_system_keys[id & 0xf], true };
		return MAP_SET;
	}
	if ((id >> 4 & 0xf) == 9) {
		// Rows of hid_hat_to_axis for ids 0x90 to 0x93: up, down, right and left.
		static constexpr s8 dirs[4] = { 1, 5, 3, 7 };
		if (id < 0x90 || id > 0x93)
			return MAP_DEFAULT;
		usage->hat_dir = dirs[id - 0x90];
		// The directions of one field share a single pair of axes. The first direction goes
		// through the normal setup, which stores the code it got in field->dpad; the later ones
		// take that code here. Sending them through the search for a free code would give each
		// direction its own axis.
		if (field->dpad) {
			usage->type = EV_ABS;
			usage->code = field->dpad;
			return MAP_DONE;
		}
		*m = { EV_ABS, ABS_HAT0X, false };
		return MAP_SET;
	}
	// The low four bits of the id are the axis code itself, in the relative and the absolute
	// numbering alike: 0x30 gives code 0 and 0x38 gives code 8.
	if (id >= 0x30 && id <= 0x38) {
		*m = { (u8)(relative(field) ? EV_REL : EV_ABS), (u16)(id & 0xf), false };
		return MAP_SET;
	}
	// The logical range is kept in the usage so that hidinput_hid_event can scale a value to one
	// of eight directions. A minimum below the maximum is what marks this usage as a hat.
	if (id == 0x39) {
		usage->hat_min = (s8)field->logical_minimum;
		usage->hat_max = (s8)field->logical_maximum;
		*m = { EV_ABS, ABS_HAT0X, false };
		return MAP_SET;
	}
	if (id == 0x3d || id == 0x3e) {
		*m = { EV_KEY, (u16)(id == 0x3d ? 0x13b : 0x13a), true };
		return MAP_SET;
	}
	return MAP_DEFAULT;
}

// Picks a base code from the kind of device and adds the button number less one. The application
// collection is tried before the physical one, so button 1 of a mouse is 0x110 whatever its
// physical collection says. No code is shared: a button whose code is taken moves on to the next
// free one.
map_result map_button(hid_field *field, unsigned id, mapping *m)
{
	u16 n = (u16)(id - 1);
	u16 code;
	auto pointer = [](u32 u) { return u == HID_GD_MOUSE || u == HID_GD_POINTER; };
	if (pointer(field->application))
		code = 0x110 + n;
	else if (field->application == HID_GD_JOYSTICK)
		code = n <= 0xf ? 0x120 + n : 0x2b0 + n;
	else if (field->application == HID_GD_GAMEPAD)
		code = n <= 0xf ? 0x130 + n : 0x2b0 + n;
	else if (pointer(field->physical))
		code = 0x110 + n;
	else if (field->physical == HID_GD_JOYSTICK)
		code = 0x120 + n;
	else if (field->physical == HID_GD_GAMEPAD)
		code = 0x130 + n;
	else
		code = 0x100 + n;
	*m = { EV_KEY, code, false };
	return MAP_SET;
}

// Besides choosing a code, this settles whether touch has to be derived from pressure.
// HID_QUIRK_NOTOUCH records that, and hidinput_hid_event acts on it.
map_result map_digitizer(hid_device *hdev, input_dev *input, hid_field *field, unsigned id, mapping *m)
{
	switch (id & 0xff) {
	case 0x00:
		return MAP_NONE;
	case 0x30:
		// With no touch usage mapped so far, the device announces BTN_TOUCH anyway and the quirk
		// makes the event path compute it from pressure. A touch usage met earlier has its bit set
		// already and leaves the quirk alone.
		if (!test_bit(BTN_TOUCH, input->keybit)) {
			hdev->quirks |= HID_QUIRK_NOTOUCH;
			__set_bit(EV_KEY, input->evbit);
			__set_bit(BTN_TOUCH, input->keybit);
		}
		*m = { EV_ABS, ABS_PRESSURE, true };
		return MAP_SET;
	case 0x32:
		// The low byte of the physical collection's usage tells which tool is in range; anything
		// but the two listed values falls back to 0x140.
		switch (field->physical & 0xff) {
		case 0x21: *m = { EV_KEY, 0x146, false }; break;
		case 0x22: *m = { EV_KEY, 0x145, false }; break;
		default: *m = { EV_KEY, 0x140, false };
		}
		return MAP_SET;
	case 0x3c: *m = { EV_KEY, 0x141, true }; return MAP_SET;
	case 0x3d: *m = { EV_ABS, ABS_TILT_X, true }; return MAP_SET;
	case 0x3e: *m = { EV_ABS, ABS_TILT_Y, true }; return MAP_SET;
	case 0x33:
	case 0x42:
	case 0x43:
		// A real touch usage beats the one derived from pressure, in whichever order the two
		// appear. The code is mapped with reuse because the pressure case may have set the
		// BTN_TOUCH bit already; without it the usage would be moved to another code.
		hdev->quirks &= ~HID_QUIRK_NOTOUCH;
		*m = { EV_KEY, BTN_TOUCH, true };
		return MAP_SET;
	case 0x44: *m = { EV_KEY, 0x14b, true }; return MAP_SET;
	case 0x46: *m = { EV_KEY, 0x14c, true }; return MAP_SET;
	}
	return MAP_DEFAULT;
}

map_result map_consumer(unsigned id, mapping *m)
{
	// A linear search is enough, as this runs while a device is being set up and not for each
	// event.
	for (const consumer_map &c : consumer_keys) {
		if (c.id != id)
			continue;
		if (c.kind == C_ABS)
			*m = { EV_ABS, c.code, true };
		else if (c.kind == C_REL)
			*m = { EV_REL, c.code, false };
		else
			*m = { EV_KEY, c.code, true };
		return MAP_SET;
	}
	return MAP_NONE;
}

// Splits the 32-bit usage into its page (upper half) and id (lower half) and picks the mapping by
// page: 0x00070004 is page 7, id 4, and gives hid_keyboard_low[4] = 30. Pages without a case end
// in MAP_DEFAULT, whereas a known page that lacks the id mostly gives MAP_NONE, so the usage sends
// nothing.
map_result map_by_page(hid_device *hdev, input_dev *input, hid_field *field, hid_usage *usage, mapping *m)
{
	unsigned page = usage->hid >> 16, id = usage->hid & HID_USAGE;
	switch (page) {
	case 0x0000:
		return MAP_NONE;
	case 0x0007:
		// Autorepeat is switched on as soon as a usage of this page is seen, even if the usage
		// itself then maps to no key.
		__set_bit(EV_REP, input->evbit);
		// The table has 256 entries, so larger ids must be turned away before it is indexed.
		if (id >= 256) {
			*m = { EV_KEY, KEY_UNKNOWN, false };
			return MAP_SET;
		}
		if (!hid_keyboard_low[id])
			return MAP_NONE;
		*m = { EV_KEY, hid_keyboard_low[id], true };
		return MAP_SET;
	case 0x0009:
		return map_button(field, id, m);
	case 0x0002: {
		static constexpr struct { u16 id; u8 axis; } sim[] = {
			{ 0xba, ABS_RUDDER }, { 0xbb, ABS_THROTTLE }, { 0xc4, ABS_GAS }, { 0xc5, ABS_BRAKE }, { 0xc8, ABS_WHEEL },
		};
		for (const auto &s : sim)
			if (s.id == id) {
				*m = { EV_ABS, s.axis, false };
				return MAP_SET;
			}
		return MAP_NONE;
	}
	case 0x0001:
		return map_gendesk(field, usage, id, m);
	case 0x0008:
		for (const auto &l : led_usages)
			if (l.id == id) {
				*m = { EV_LED, l.led, true };
				return MAP_SET;
			}
		return MAP_NONE;
	case 0x000d:
		return map_digitizer(hdev, input, field, id, m);
	case 0x000c:
		return map_consumer(id, m);
	case 0xff7f:
		__set_bit(EV_REP, input->evbit);
		for (const auto &k : vendor_ff7f_keys)
			if (k.id == id) {
				*m = { EV_KEY, k.code, true };
				return MAP_SET;
			}
		return MAP_NONE;
	case 0xff01:
		__set_bit(EV_REP, input->evbit);
		if (id == 3 || id == 4) {
			*m = { EV_KEY, (u16)(id == 3 ? 224 : 225), true };
			return MAP_SET;
		}
		return MAP_NONE;
	case 0x00ff:
		__set_bit(EV_REP, input->evbit);
		return MAP_NONE;
	case 0xff00:
	case 0xffbc:
		return MAP_NONE;
	case 0x000f:
		if (id == 0xa4) {
			*m = { EV_KEY, 0x12f, true };
			return MAP_SET;
		}
		return MAP_NONE;
	}
	return MAP_DEFAULT;
}

// The fallback goes by the shape of the field: a single bit becomes a button or, in an output
// report, a LED; wider fields become a relative or an absolute axis. None of these codes is
// shared, so several such usages spread over the codes that follow.
void default_mapping(const hid_field *field, mapping *m)
{
	if (field->report_size == 1)
		*m = field->report->type == HID_OUTPUT_REPORT ? mapping{ EV_LED, LED_MISC, false }
							      : mapping{ EV_KEY, BTN_MISC, false };
	else if (relative(field))
		*m = { EV_REL, REL_MISC, false };
	else
		*m = { EV_ABS, ABS_MISC, false };
}

// Covers both kinds of hat: one usage with a range of positions, and separate direction usages.
// Ordinary usages have neither a range nor a direction.
bool hat_usage(const hid_usage *usage) { return usage->hat_min < usage->hat_max || usage->hat_dir; }

// Maps one usage in stages: the driver's input_mapping hook or the page tables choose type and
// code, the input_mapped hook may veto, then a free code is claimed in the bitmap and axis ranges
// are set. An early return leaves the rest undone; a usage whose type is still 0 by then sends no
// events later.
void hidinput_configure_usage(hid_input *hidinput, hid_field *field, hid_usage *usage)
{
	input_dev *input = hidinput->input;
	hid_device *hdev = static_cast<hid_device *>(input_get_drvdata(input));
	// Set ahead of the early returns: this link is how hidinput_hid_event finds the input device
	// from a field.
	field->hidinput = hidinput;
	if (field->flags & HID_MAIN_ITEM_CONSTANT)
		return;
	// Of the output reports just the LED usages are of interest, since they are what the input
	// side can switch.
	if (field->report_type == HID_OUTPUT_REPORT && (usage->hid & HID_USAGE_PAGE) != HID_UP_LED)
		return;

	hid_driver *hdrv = hdev->driver;
	unsigned long *bit = nullptr;
	int max = 0;
	// The hook decides by sign: negative drops the usage, 0 leaves the choice to the tables here,
	// and positive means the driver has filled in type, code, bit and max itself.
	int chosen = hdrv && hdrv->input_mapping ? hdrv->input_mapping(hdev, hidinput, field, usage, &bit, &max) : 0;
	if (chosen < 0)
		return;
	if (!chosen) {
		mapping m;
		switch (map_by_page(hdev, input, field, usage, &m)) {
		case MAP_NONE:
		case MAP_DONE:
			return;
		case MAP_DEFAULT:
			default_mapping(field, &m);
			break;
		case MAP_SET:
			break;
		}
		unsigned limit;
		bit = bitmap_of(input, m.type, &limit);
		max = (int)limit;
		usage->type = m.type;
		usage->code = m.code;
		// Freeing the code first makes the search below stop at it at once, which is how several
		// usages come to share one code. Without this the second usage for volume up would be
		// pushed to some unrelated free key.
		if (m.reuse && bit && m.code <= limit)
			__clear_bit(m.code, bit);
	}
	if (hdrv && hdrv->input_mapped && hdrv->input_mapped(hdev, hidinput, field, usage, &bit, &max) < 0)
		return;

	__set_bit(usage->type, input->evbit);
	if (!bit)
		return;
	// A taken code moves up to the next free one: with ABS_X and ABS_Y in use, a second ABS_X
	// lands on ABS_Z if that is free. When nothing is free the search gives max + 1, and the usage
	// keeps that code without getting a bit.
	while ((int)usage->code <= max && test_bit(usage->code, bit))
		usage->code = find_next_zero_bit(bit, max + 1, usage->code);
	if ((int)usage->code > max)
		return;
	__set_bit(usage->code, bit);

	if (usage->type == EV_ABS) {
		s32 a = field->logical_minimum, b = field->logical_maximum;
		if ((hdev->quirks & HID_QUIRK_BADPAD) && (usage->code == ABS_X || usage->code == ABS_Y)) {
			// The range is replaced in the field as well, because the resolution below and the
			// range check in hidinput_hid_event read it from there.
			a = field->logical_minimum = 0;
			b = field->logical_maximum = 255;
		}
		// Sticks jitter and rarely rest at exact centre, so they get a noise filter and a dead
		// zone in proportion to their range: 0 to 1023 gives a fuzz of 3 and a flat of 63. Other
		// devices report exact values.
		if (field->application == HID_GD_GAMEPAD || field->application == HID_GD_JOYSTICK)
			input_set_abs_params(input, usage->code, a, b, (b - a) >> 8, (b - a) >> 4);
		else
			input_set_abs_params(input, usage->code, a, b, 0, 0);
		input_abs_set_res(input, usage->code, hidinput_calc_abs_res(field, usage->code));
		if (usage->code == ABS_MT_POSITION_X && !input->hint_events_per_packet)
			input->hint_events_per_packet = 60;
	}
	if (usage->type == EV_ABS && hat_usage(usage)) {
		// A hat is sent as two axes with the values -1, 0 and 1, so this overrides the logical
		// range set above and covers the following code for the y axis too.
		for (unsigned c = usage->code; c <= usage->code + 1u && c <= ABS_MAX; c++)
			input_set_abs_params(input, c, -1, 1, 0, 0);
		if (usage->hat_dir && !field->dpad)
			field->dpad = usage->code;
	}
	if (usage->type == EV_ABS && usage->code == ABS_VOLUME && relative(field)) {
		// Relative volume is sent as key presses by hidinput_hid_event, so both keys must be
		// announced although no usage maps to them.
		__set_bit(KEY_VOLUMEUP, input->keybit);
		__set_bit(KEY_VOLUMEDOWN, input->keybit);
	}
	if (usage->type == EV_KEY) {
		// Key changes are preceded by a scan code event that carries the HID usage, so that type
		// has to be announced too.
		__set_bit(EV_MSC, input->evbit);
		__set_bit(MSC_SCAN, input->mscbit);
	}
}

/* Keycode lookups: key and unmapped usages of the input, then the output reports, counted in order. */
hid_usage *usage_by(hid_device *hdev, const input_keymap_entry *ke, unsigned *index)
{
	unsigned scancode = 0;
	bool by_index = ke->flags & INPUT_KEYMAP_BY_INDEX;
	if (!by_index && input_scancode_to_scalar(ke, &scancode))
		return nullptr;
	unsigned n = 0;
	for (unsigned t = HID_INPUT_REPORT; t <= HID_OUTPUT_REPORT; t++) {
		hid_report *report;
		list_for_each_entry(report, &hdev->report_enum[t].report_list, list) {
			for (unsigned i = 0; i < report->maxfield; i++) {
				hid_field *field = report->field[i];
				for (unsigned j = 0; j < field->maxusage; j++) {
					hid_usage *usage = &field->usage[j];
					// Unmapped usages count as well, so that a keymap tool can see them. Axes and
					// LEDs are passed over and use up no index.
					if (usage->type != EV_KEY && usage->type != 0)
						continue;
					// The scancode is the full 32-bit usage, page included. When several fields
					// carry the same usage, the first one wins.
					if (by_index ? n == ke->index : usage->hid == scancode) {
						*index = n;
						return usage;
					}
					n++;
				}
			}
		}
	}
	return nullptr;
}

// Answers with both ways of naming the entry, index and scancode, whichever the caller used, so it
// can go on with either. An unmapped usage reports keycode 0.
int hidinput_getkeycode(input_dev *dev, input_keymap_entry *ke)
{
	auto *hdev = static_cast<hid_device *>(input_get_drvdata(dev));
	unsigned index;
	hid_usage *usage = usage_by(hdev, ke, &index);
	if (!usage)
		return -EINVAL;
	ke->keycode = usage->type == EV_KEY ? usage->code : 0u;
	ke->index = index;
	ke->len = sizeof(usage->hid);
	memcpy(ke->scancode, &usage->hid, sizeof(usage->hid));
	return 0;
}

// Asks for index 0, 1, 2 and so on until usage_by runs out. Each step walks the reports from the
// start, so the cost grows with the square of the number of usages; that is tolerable for a rare
// keymap change.
bool key_still_used(hid_device *hdev, unsigned code)
{
	input_keymap_entry ke = {};
	ke.flags = INPUT_KEYMAP_BY_INDEX;
	unsigned index;
	for (ke.index = 0;; ke.index++) {
		hid_usage *usage = usage_by(hdev, &ke, &index);
		if (!usage)
			return false;
		if (usage->type == EV_KEY && usage->code == code)
			return true;
	}
}

int hidinput_setkeycode(input_dev *dev, const input_keymap_entry *ke, unsigned *old_keycode)
{
	auto *hdev = static_cast<hid_device *>(input_get_drvdata(dev));
	unsigned index;
	hid_usage *usage = usage_by(hdev, ke, &index);
	if (!usage)
		return -EINVAL;
	*old_keycode = usage->type == EV_KEY ? usage->code : 0u;
	// The new code is stored before key_still_used runs below; otherwise this usage would itself
	// count as a user of the old key.
	usage->code = ke->keycode;
	/* A usage that found no free code holds one past the last key: it has no bit to clear. */
	bool old_is_key = *old_keycode <= KEY_MAX;
	if (old_is_key)
		__clear_bit(*old_keycode, dev->keybit);
	__set_bit(usage->code, dev->keybit);
	dbg_hid("Assigned keycode %d to HID usage code %x\n", usage->code, usage->hid);
	// Another usage may still send the old key, in which case its bit must come back. This also
	// covers a keycode replaced by itself.
	if (old_is_key && key_still_used(hdev, *old_keycode))
		__set_bit(*old_keycode, dev->keybit);
	return 0;
}

// Opening the input device starts the transport below it. A transport without an open hook counts
// as success.
int hidinput_open(input_dev *dev)
{
	auto *hdev = static_cast<hid_device *>(input_get_drvdata(dev));
	return hdev->ll_driver && hdev->ll_driver->open ? hdev->ll_driver->open(hdev) : 0;
}

void hidinput_close(input_dev *dev)
{
	auto *hdev = static_cast<hid_device *>(input_get_drvdata(dev));
	if (hdev->ll_driver && hdev->ll_driver->close)
		hdev->ll_driver->close(hdev);
}

// Events sent to the device, such as LED changes, are passed to the transport driver. Without a
// hook for them they are dropped and success is returned.
int hidinput_input_event(input_dev *dev, unsigned type, unsigned code, int value)
{
	auto *hdev = static_cast<hid_device *>(input_get_drvdata(dev));
	if (hdev->ll_driver && hdev->ll_driver->hidinput_input_event)
		return hdev->ll_driver->hidinput_input_event(dev, type, code, value);
	return 0;
}

// Builds one input device that is not registered yet; the caller still has to map its usages and
// register it. Returns null when any allocation fails, with nothing added to the device's list.
hid_input *hidinput_allocate(hid_device *hdev)
{
	auto *hidinput = static_cast<hid_input *>(kmalloc(sizeof(hid_input), GFP_KERNEL | __GFP_ZERO));
	input_dev *input = input_allocate_device();
	/* The driver data needs a record of its own: without it every mapping would find no device. */
	if (!hidinput || !input || input_set_drvdata(input, hdev)) {
		kfree(hidinput);
		input_free_device(input);
		hid_err(hdev, "Out of memory during hid input probe\n");
		return nullptr;
	}
	input->event = hidinput_input_event;
	input->open = hidinput_open;
	input->close = hidinput_close;
	input->setkeycode = hidinput_setkeycode;
	input->getkeycode = hidinput_getkeycode;
	input->name = hdev->name;
	input->phys = hdev->phys;
	input->uniq = hdev->uniq;
	input->id.bustype = hdev->bus;
	input->id.vendor = (u16)hdev->vendor;
	input->id.product = (u16)hdev->product;
	input->id.version = (u16)hdev->version;
	input->dev.parent = hdev->dev.parent;
	hidinput->input = input;
	// Joins the list before registration, so that hidinput_disconnect also finds a half-built
	// input when connecting fails.
	list_add_tail(&hidinput->list, &hdev->inputs);
	return hidinput;
}

// One matching collection is enough. Logical collections are passed over, as are the others that
// are neither physical nor application collections.
bool input_application(const hid_device *hdev)
{
	for (unsigned i = 0; i < hdev->maxcollection; i++) {
		const hid_collection *col = &hdev->collection[i];
		if (col->type != HID_COLLECTION_PHYSICAL && col->type != HID_COLLECTION_APPLICATION)
			continue;
		if (hid_is_input_application(col->usage))
			return true;
	}
	return false;
}

/* Registers hidinput's device; on failure the caller unwinds every input of the device. */
int hidinput_register(hid_device *hdev, hid_input *hidinput)
{
	if (hdev->driver && hdev->driver->input_configured)
		hdev->driver->input_configured(hdev, hidinput);
	if (input_register_device(hidinput->input))
		return -1;
	// hidinput_disconnect reads this flag to choose between unregistering and plain freeing, so it
	// may be set only after registration has succeeded.
	hidinput->registered = true;
	return 0;
}

} // namespace

// Computes logical steps per millimetre for lengths and per radian for angles. For example unit
// 0x11 (centimetres) with exponent -2, logical 0 to 4000 and physical 0 to 1000 leaves exp at -1,
// so 40000 / 1000 = 40 steps per millimetre. A result of 0 means unknown: an empty range, an
// unsuitable unit or a value that grew too large.
int hidinput_calc_abs_res(const hid_field *field, unsigned code)
{
	s64 logical = (s64)field->logical_maximum - field->logical_minimum;
	s64 physical = (s64)field->physical_maximum - field->physical_minimum;
	if (logical <= 0 || physical <= 0)
		return 0;
	s32 exp = field->unit_exponent;
	u32 unit = field->unit;
	switch (code) {
	case ABS_X: case ABS_Y: case ABS_Z:
	case ABS_MT_TOUCH_MAJOR: case ABS_MT_TOUCH_MINOR:
	case ABS_MT_POSITION_X: case ABS_MT_POSITION_Y:
	case ABS_MT_TOOL_X: case ABS_MT_TOOL_Y:
		if (unit > 0xff)
			return 0;
		// The second nibble is the signed power of the length. For a plain length it is 1 and adds
		// nothing.
		exp += hid_snto32(unit >> 4 & 0xf, 4) - 1;
		if ((unit & 0xf) == 1) {
			// One centimetre is ten millimetres, hence one more power of ten.
			exp += 1;
		} else if ((unit & 0xf) == 3) {
			// An inch is 25.4 millimetres, done in integers as times 254 and one power of ten
			// less.
			physical *= 254;
			if (physical > 0x7fffffff)
				return 0;
			exp -= 1;
		} else {
			return 0;
		}
		break;
	case ABS_RX: case ABS_RY: case ABS_RZ: case ABS_TILT_X: case ABS_TILT_Y:
		if (unit == 0x14) {
			// A radian is about 57.3 degrees, done as 573 with the physical side multiplied by
			// ten. With logical 0 to 3600 over 360 degrees this gives 2062800 / 3600 = 573.
			logical *= 573;
			if (logical > 0x7fffffff)
				return 0;
			exp += 1;
		} else if (unit != 0x12) {
			return 0;
		}
		break;
	default:
		return 0;
	}
	// A negative exponent scales the logical side up rather than the physical side down, which
	// would lose digits. Both values are positive here, so at most ten rounds pass the 31-bit
	// limit, and even an absurd exponent ends the loop quickly.
	for (; exp < 0; exp++) {
		logical *= 10;
		if (logical > 0x7fffffff)
			return 0;
	}
	for (; exp > 0; exp--) {
		physical *= 10;
		if (physical > 0x7fffffff)
			return 0;
	}
	return (int)(logical / physical);
}

// Maps the input reports, then the output reports, and registers the result. Normally all reports
// share one input device; with HID_QUIRK_MULTI_INPUT each report that has fields gets its own.
// Returns 0 on success and -1 if the device is no input device or something failed.
int hidinput_connect(hid_device *hdev, unsigned force)
{
	// Done before the first return, so the list can be walked even when the device is turned down
	// here.
	INIT_LIST_HEAD(&hdev->inputs);
	if (!force && !input_application(hdev))
		return -1;
	hid_driver *hdrv = hdev->driver;
	if (hdrv && hdrv->feature_mapping) {
		hid_report *report;
		list_for_each_entry(report, &hdev->report_enum[HID_FEATURE_REPORT].report_list, list)
			for (unsigned i = 0; i < report->maxfield; i++)
				for (unsigned j = 0; j < report->field[i]->maxusage; j++)
					hdrv->feature_mapping(hdev, report->field[i], &report->field[i]->usage[j]);
	}
	hid_input *hidinput = nullptr;
	for (unsigned t = HID_INPUT_REPORT; t <= HID_OUTPUT_REPORT; t++) {
		if (t == HID_OUTPUT_REPORT && (hdev->quirks & HID_QUIRK_SKIP_OUTPUT_REPORTS))
			continue;
		hid_report *report;
		list_for_each_entry(report, &hdev->report_enum[t].report_list, list) {
			if (!report->maxfield)
				continue;
			if (!hidinput) {
				hidinput = hidinput_allocate(hdev);
				if (!hidinput)
					goto out_unwind;
			}
			for (unsigned i = 0; i < report->maxfield; i++)
				for (unsigned j = 0; j < report->field[i]->maxusage; j++)
					hidinput_configure_usage(hidinput, report->field[i], &report->field[i]->usage[j]);
			if (hdev->quirks & HID_QUIRK_MULTI_INPUT) {
				hidinput->report = report;
				if (hidinput_register(hdev, hidinput))
					goto out_unwind;
				// This input is finished; clearing the pointer makes the next report allocate
				// another and keeps the final registration from repeating this one.
				hidinput = nullptr;
			}
		}
	}
	if (hidinput && hidinput_register(hdev, hidinput))
		goto out_unwind;
	return 0;

// The inputs registered by earlier reports are removed as well, so a failed connect leaves none
// behind.
out_unwind:
	hidinput_disconnect(hdev);
	return -1;
}

void hidinput_disconnect(hid_device *hdev)
{
	hid_input *hidinput, *next;
	// The safe form of the walk is needed because each entry is freed inside the loop.
	list_for_each_entry_safe(hidinput, next, &hdev->inputs, list) {
		list_del(&hidinput->list);
		/* Devices never registered are only freed. */
		if (hidinput->registered)
			input_unregister_device(hidinput->input);
		else
			input_free_device(hidinput->input);
		kfree(hidinput);
	}
}

// Turns one changed value into input events. The special usages come first and mostly return
// early; what remains is range-checked and sent with the type and code chosen at connect. No sync
// is sent here except for volume steps: hidinput_report_event closes the report.
void hidinput_hid_event(hid_device *hdev, hid_field *field, hid_usage *usage, s32 value)
{
	if (!field->hidinput || !usage->type)
		return;
	input_dev *input = field->hidinput->input;
	if (!input)
		return;
	if (hat_usage(usage)) {
		int hat_dir = usage->hat_dir;
		// Scales the value to directions 1 to 8. For a range of 0 to 7, value 2 gives 2 * 8 / 8 +
		// 1 = 3, right. The value 8, outside the range, gives 9 and is turned into 0, centred, by
		// the check below.
		if (!hat_dir)
			hat_dir = (int)(((s64)value - usage->hat_min) * 8 / (usage->hat_max - usage->hat_min + 1) + 1);
		if (hat_dir < 0 || hat_dir > 8)
			hat_dir = 0;
		input_event(input, usage->type, usage->code, hid_hat_to_axis[hat_dir][0]);
		input_event(input, usage->type, usage->code + 1, hid_hat_to_axis[hat_dir][1]);
		return;
	}
	// This usage sends no event of its own. It sets a state that the in-range usage 0x000d0032
	// reads to choose the tool, so it takes effect for in-range values handled after it.
	if (usage->hid == 0x000d003c) {
		if (value)
			hdev->quirks |= HID_QUIRK_INVERT;
		else
			hdev->quirks &= ~HID_QUIRK_INVERT;
		return;
	}
	if (usage->hid == 0x000d0032) {
		if (value) {
			input_event(input, usage->type, (hdev->quirks & HID_QUIRK_INVERT) ? 0x141 : usage->code, 1);
			return;
		}
		// Both tools are released, since the invert state may have changed after one of them was
		// reported.
		input_event(input, usage->type, usage->code, 0);
		input_event(input, usage->type, 0x141, 0);
		return;
	}
	if (usage->hid == 0x000d0030 && (hdev->quirks & HID_QUIRK_NOTOUCH)) {
		// Touch begins above an eighth of the pressure range: for 0 to 1023 that is any value over
		// 127. The pressure itself is still sent further down.
		s32 a = field->logical_minimum, b = field->logical_maximum;
		input_event(input, EV_KEY, BTN_TOUCH, value > a + ((b - a) >> 3));
	}
	if (usage->hid == 0x000f0083) {
		dbg_hid("Maximum Effects - %d\n", value);
		return;
	}
	if (usage->hid == 0x000f007f) {
		dbg_hid("PID Pool Report\n");
		return;
	}
	if (usage->type == EV_KEY && !usage->code)
		return;
	if (usage->type == EV_ABS && usage->code == ABS_VOLUME && relative(field)) {
		/* A device can send anything: a 32-bit step count must not hold the interrupt for long. */
		unsigned steps = value < 0 ? 0u - (u32)value : (u32)value;
		// A relative value of -3 becomes three full presses of volume down, and 0 sends nothing.
		// Each press and release gets its own sync, so that the steps stay separate key strokes.
		unsigned code = value > 0 ? KEY_VOLUMEUP : KEY_VOLUMEDOWN;
		for (unsigned i = 0; i < min(steps, MAX_VOLUME_STEPS); i++) {
			input_event(input, EV_KEY, code, 1);
			input_sync(input);
			input_event(input, EV_KEY, code, 0);
			input_sync(input);
		}
		return;
	}
	// The range is checked just for variable fields, where the value is a reading of the usage
	// itself. A value outside the range is dropped, not clamped.
	bool variable = field->flags & HID_MAIN_ITEM_VARIABLE;
	if (variable && (value < field->logical_minimum || value > field->logical_maximum)) {
		dbg_hid("Ignoring out-of-range value %x\n", value);
		return;
	}
	// The scan code is sent only when the key changes state, so a held key does not repeat it. The
	// comparison needs the old state and must come before the key event.
	if (usage->type == EV_KEY && !!test_bit(usage->code, input->key) != !!value)
		input_event(input, EV_MSC, MSC_SCAN, (int)usage->hid);
	input_event(input, usage->type, usage->code, value);
	// A relative field reports that a key was struck but not its release, so the release is sent
	// right away; otherwise the key would stay down.
	if (usage->type == EV_KEY && relative(field))
		input_event(input, usage->type, usage->code, 0);
}

// Ends the packet on each input of the device, whichever report came in. A driver that sets
// HID_QUIRK_NO_INPUT_SYNC has to send the syncs itself.
void hidinput_report_event(hid_device *hdev, hid_report *)
{
	if (hdev->quirks & HID_QUIRK_NO_INPUT_SYNC)
		return;
	hid_input *hidinput;
	list_for_each_entry(hidinput, &hdev->inputs, list)
		input_sync(hidinput->input);
}

// Returns 1 if a key is down on any of the device's inputs, testing whole words of the key state
// at a time. The claimed flag is checked first, before the list of inputs is touched.
int hid_check_keys_pressed(hid_device *hdev)
{
	if (!(hdev->claimed & HID_CLAIMED_INPUT))
		return 0;
	hid_input *hidinput;
	list_for_each_entry(hidinput, &hdev->inputs, list)
		for (unsigned i = 0; i < BITS_TO_LONGS(KEY_CNT); i++)
			if (hidinput->input->key[i])
				return 1;
	return 0;
}

// Finds the first output usage mapped to this type and code. Returns its index within the field
// and stores the field; when nothing matches it returns -1 and leaves field as it was.
int hidinput_find_field(hid_device *hdev, unsigned type, unsigned code, hid_field **field)
{
	hid_report *report;
	list_for_each_entry(report, &hdev->report_enum[HID_OUTPUT_REPORT].report_list, list) {
		for (unsigned i = 0; i < report->maxfield; i++) {
			hid_field *f = report->field[i];
			for (unsigned j = 0; j < f->maxusage; j++) {
				if (f->usage[j].type == type && f->usage[j].code == code) {
					*field = f;
					return j;
				}
			}
		}
	}
	return -1;
}

// Returns the first output field with a LED usage, or null if there is none. LEDs spread over
// further fields are not looked for.
hid_field *hidinput_get_led_field(hid_device *hdev)
{
	hid_report *report;
	list_for_each_entry(report, &hdev->report_enum[HID_OUTPUT_REPORT].report_list, list) {
		for (unsigned i = 0; i < report->maxfield; i++) {
			hid_field *f = report->field[i];
			for (unsigned j = 0; j < f->maxusage; j++)
				if (f->usage[j].type == EV_LED)
					return f;
		}
	}
	return nullptr;
}

// Counts the LEDs that are lit, going by the stored output values, not the LEDs the device has.
unsigned hidinput_count_leds(hid_device *hdev)
{
	unsigned count = 0;
	hid_report *report;
	list_for_each_entry(report, &hdev->report_enum[HID_OUTPUT_REPORT].report_list, list) {
		for (unsigned i = 0; i < report->maxfield; i++) {
			hid_field *f = report->field[i];
			// A field can list more usages than it has values, so the index is checked against
			// report_count before the value is read.
			for (unsigned j = 0; j < f->maxusage; j++)
				if (f->usage[j].type == EV_LED && j < f->report_count && f->value[j])
					count++;
		}
	}
	return count;
}
