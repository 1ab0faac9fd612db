/*
 * User-level input devices through /dev/uinput: the records a program
 * writes and exchanges with the kernel, and the ioctl numbers.
 */
#pragma once

#include <qarno/input.h>

constexpr int UINPUT_MINOR = 223;
constexpr unsigned UINPUT_MAX_NAME_SIZE = 80;
constexpr unsigned UINPUT_NUM_REQUESTS = 16;
constexpr unsigned UINPUT_BUFFER_SIZE = 16;
/* The type of the records that announce a force-feedback request to the program. */
constexpr unsigned EV_UINPUT = 0x0101;
constexpr unsigned UI_FF_UPLOAD = 1, UI_FF_ERASE = 2;

struct uinput_user_dev {
	char name[UINPUT_MAX_NAME_SIZE];
	input_id id;
	u32 ff_effects_max;
	s32 absmax[ABS_CNT];
	s32 absmin[ABS_CNT];
	s32 absfuzz[ABS_CNT];
	s32 absflat[ABS_CNT];
};
static_assert(sizeof(uinput_user_dev) == 1116 && __builtin_offsetof(uinput_user_dev, absmax) == 92 &&
	      __builtin_offsetof(uinput_user_dev, absflat) == 860);

struct uinput_ff_upload {
	u32 request_id;
	s32 retval;
	ff_effect effect;
	ff_effect old;
};
static_assert(sizeof(uinput_ff_upload) == 96);

struct uinput_ff_erase {
	u32 request_id;
	s32 retval;
	u32 effect_id;
};
static_assert(sizeof(uinput_ff_erase) == 12);

constexpr unsigned UI_DEV_CREATE = 0x20005501;
constexpr unsigned UI_DEV_DESTROY = 0x20005502;
constexpr unsigned UI_SET_EVBIT = 0x80045564;
constexpr unsigned UI_SET_KEYBIT = 0x80045565;
constexpr unsigned UI_SET_RELBIT = 0x80045566;
constexpr unsigned UI_SET_ABSBIT = 0x80045567;
constexpr unsigned UI_SET_MSCBIT = 0x80045568;
constexpr unsigned UI_SET_LEDBIT = 0x80045569;
constexpr unsigned UI_SET_SNDBIT = 0x8004556a;
constexpr unsigned UI_SET_FFBIT = 0x8004556b;
constexpr unsigned UI_SET_PHYS = 0x8004556c;
constexpr unsigned UI_SET_SWBIT = 0x8004556d;
constexpr unsigned UI_SET_PROPBIT = 0x8004556e;
constexpr unsigned UI_BEGIN_FF_UPLOAD = 0xc06055c8;
constexpr unsigned UI_END_FF_UPLOAD = 0x806055c9;
constexpr unsigned UI_BEGIN_FF_ERASE = 0xc00c55ca;
constexpr unsigned UI_END_FF_ERASE = 0x800c55cb;
