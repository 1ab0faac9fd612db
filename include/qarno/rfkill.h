/*
 * The RF-kill records programs read from and write to /dev/rfkill.
 */
#pragma once

#include <qarno/types.h>

enum rfkill_type : u8 {
	RFKILL_TYPE_ALL = 0,
	RFKILL_TYPE_WLAN,
	RFKILL_TYPE_BLUETOOTH,
	RFKILL_TYPE_UWB,
	RFKILL_TYPE_WIMAX,
	RFKILL_TYPE_WWAN,
	RFKILL_TYPE_GPS,
	RFKILL_TYPE_FM,
	NUM_RFKILL_TYPES,
};

enum rfkill_operation : u8 {
	RFKILL_OP_ADD = 0,
	RFKILL_OP_DEL,
	RFKILL_OP_CHANGE,
	RFKILL_OP_CHANGE_ALL,
};

/* One record, host byte order. soft and hard are 1 when blocked so. */
struct rfkill_event_record {
	u32 idx;
	u8 type;
	u8 op;
	u8 soft;
	u8 hard;
} __attribute__((packed));
static_assert(sizeof(rfkill_event_record) == 8 && __builtin_offsetof(rfkill_event_record, type) == 4 &&
	      __builtin_offsetof(rfkill_event_record, hard) == 7);

/* A write must carry at least the bytes before hard. */
constexpr unsigned RFKILL_EVENT_SIZE_V1 = 8;
constexpr unsigned RFKILL_EVENT_SIZE_MIN = 7;

/* Keeps the input handler off while the file is open; only the low 16 bits are compared. */
constexpr unsigned RFKILL_IOCTL_NOINPUT = (1u << 29) | ('R' << 8) | 1; /* MIPS "none" direction */
constexpr unsigned RFKILL_IOCTL_NOINPUT_LOW = 0x5201;
