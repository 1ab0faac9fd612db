/*
 * Loop devices: block devices whose blocks are the bytes of a backing
 * file. The records below are what the ioctls of a loop device copy to
 * and from user space, in the o32 layout; loop transfer kinds register
 * through loop_register_transfer.
 */
#pragma once

#include <qarno/types.h>

constexpr unsigned LOOP_MAJOR = 7;
constexpr int LOOP_CTRL_MINOR = 237;

/* Device flags. */
constexpr u32 LO_READ_ONLY = 1, LO_AUTOCLEAR = 4, LO_PARTSCAN = 8;

constexpr int LO_NAME_BYTES = 64, LO_KEY_BYTES = 32;

/* Transfer types. */
constexpr int LO_TRANSFER_PLAIN = 0, LO_TRANSFER_XOR = 1, LO_TRANSFER_NAMED = 18, LO_TRANSFER_SLOTS = 20;

/* Ioctls of a loop device and of the control device. */
constexpr unsigned LOOP_SET_FD = 0x4C00, LOOP_CLR_FD = 0x4C01, LOOP_SET_STATUS = 0x4C02, LOOP_GET_STATUS = 0x4C03,
		   LOOP_SET_STATUS64 = 0x4C04, LOOP_GET_STATUS64 = 0x4C05, LOOP_CHANGE_FD = 0x4C06,
		   LOOP_SET_CAPACITY = 0x4C07;
constexpr unsigned LOOP_CTL_ADD = 0x4C80, LOOP_CTL_REMOVE = 0x4C81, LOOP_CTL_GET_FREE = 0x4C82;

/* The old status record: 32-bit fields; the name is the transfer's for type 18, else the file's. */
struct loop_status_old {
	s32 lo_number;
	u32 lo_device;  /* encoded device number */
	u32 lo_inode;
	u32 lo_rdevice; /* encoded */
	s32 lo_offset;
	s32 lo_transfer_type;
	s32 lo_key_size;
	s32 lo_flags;
	char lo_name[LO_NAME_BYTES];
	u8 lo_key[LO_KEY_BYTES];
	u32 lo_init[2];
	char reserved[4];
};
static_assert(sizeof(loop_status_old) == 140 && __builtin_offsetof(loop_status_old, lo_offset) == 16 &&
		      __builtin_offsetof(loop_status_old, lo_flags) == 28 && __builtin_offsetof(loop_status_old, lo_name) == 32 &&
		      __builtin_offsetof(loop_status_old, lo_key) == 96 && __builtin_offsetof(loop_status_old, lo_init) == 128,
	      "the old loop status record");

struct loop_status64 {
	u64 lo_device;  /* encoded */
	u64 lo_inode;
	u64 lo_rdevice; /* encoded */
	u64 lo_offset;
	u64 lo_sizelimit; /* bytes; 0: up to the end of the file */
	u32 lo_number;
	u32 lo_transfer_type;
	u32 lo_key_size;
	u32 lo_flags;
	u8 lo_file_name[LO_NAME_BYTES];
	u8 lo_transfer_name[LO_NAME_BYTES];
	u8 lo_key[LO_KEY_BYTES];
	u64 lo_init[2];
};
static_assert(sizeof(loop_status64) == 232 && __builtin_offsetof(loop_status64, lo_sizelimit) == 32 &&
		      __builtin_offsetof(loop_status64, lo_number) == 40 &&
		      __builtin_offsetof(loop_status64, lo_flags) == 52 &&
		      __builtin_offsetof(loop_status64, lo_file_name) == 56 &&
		      __builtin_offsetof(loop_status64, lo_transfer_name) == 120 &&
		      __builtin_offsetof(loop_status64, lo_key) == 184 &&
		      __builtin_offsetof(loop_status64, lo_init) == 216,
	      "the loop status record");

struct loop_dev;
struct module;
struct page;

/* A transfer kind: a byte transformation between the device's pages and the file's. */
struct loop_transfer_ops {
	int number; /* the transfer type */
	/* cmd READ: file page -> device page; WRITE: the other way; block: 512-byte units of the first byte. */
	int (*transfer)(loop_dev *lo, int cmd, page *raw_page, unsigned raw_off, page *loop_page,
			unsigned loop_off, int size, u64 block);
	int (*init)(loop_dev *lo, const loop_status64 *info);
	int (*release)(loop_dev *lo);
	int (*ioctl)(loop_dev *lo, int cmd, unsigned long arg);
	module *owner;
};

/* 0, or -EINVAL for a type out of range or taken. */
int loop_register_transfer(loop_transfer_ops *funcs);
/* 0, or -EINVAL for type 0, out of range or not registered. */
int loop_unregister_transfer(int number);
