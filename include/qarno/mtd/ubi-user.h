/*
 * What user programs see of the UBI character devices: the control,
 * device and volume node commands and their records, packed, in the
 * processor's byte order. The flash tools depend on every byte.
 */
#pragma once

#include <qarno/types.h>

constexpr int UBI_VOL_NUM_AUTO = -1, UBI_DEV_NUM_AUTO = -1;
constexpr int UBI_MAX_VOLUME_NAME = 127;
constexpr int UBI_MAX_RENAMES = 32;

/* Volume types as user programs give them (the media numbers differ). */
constexpr int UBI_DYNAMIC_VOLUME = 3, UBI_STATIC_VOLUME = 4;

/* The one volume property: direct writes through the volume node. */
constexpr u8 UBI_PROP_DIRECT_WRITE = 1;

struct ubi_attach_req {
	s32 ubi_num;
	s32 mtd_num;
	s32 vid_hdr_offset;
	s16 max_beb_per1024;
	s8 padding[10];
} __attribute__((packed));
static_assert(sizeof(ubi_attach_req) == 24 && __builtin_offsetof(ubi_attach_req, max_beb_per1024) == 12);

struct ubi_mkvol_req {
	s32 vol_id;
	s32 alignment;
	s64 bytes;
	s8 vol_type;
	s8 padding1;
	s16 name_len;
	s8 padding2[4];
	char name[UBI_MAX_VOLUME_NAME + 1];
} __attribute__((packed));
static_assert(sizeof(ubi_mkvol_req) == 152 && __builtin_offsetof(ubi_mkvol_req, bytes) == 8 &&
	      __builtin_offsetof(ubi_mkvol_req, vol_type) == 16 && __builtin_offsetof(ubi_mkvol_req, name_len) == 18 &&
	      __builtin_offsetof(ubi_mkvol_req, name) == 24);

struct ubi_resize_req {
	s64 bytes;
	s32 vol_id;
} __attribute__((packed));
static_assert(sizeof(ubi_resize_req) == 12 && __builtin_offsetof(ubi_resize_req, vol_id) == 8);

struct ubi_rename_entry {
	s32 vol_id;
	s16 name_len;
	s8 padding[2];
	char name[UBI_MAX_VOLUME_NAME + 1];
} __attribute__((packed));
static_assert(sizeof(ubi_rename_entry) == 136 && __builtin_offsetof(ubi_rename_entry, name) == 8);

struct ubi_rename_req {
	s32 count;
	s8 padding1[12];
	ubi_rename_entry ents[UBI_MAX_RENAMES];
} __attribute__((packed));
static_assert(sizeof(ubi_rename_req) == 4368 && __builtin_offsetof(ubi_rename_req, ents) == 16);

struct ubi_change_req {
	s32 lnum;
	s32 bytes;
	s8 dtype; /* not read */
	s8 padding[7];
} __attribute__((packed));
static_assert(sizeof(ubi_change_req) == 16 && __builtin_offsetof(ubi_change_req, dtype) == 8);

struct ubi_map_req {
	s32 lnum;
	s8 dtype; /* not read */
	s8 padding[3];
} __attribute__((packed));
static_assert(sizeof(ubi_map_req) == 8);

struct ubi_prop_req {
	u8 property;
	u8 padding[7];
	u64 value;
} __attribute__((packed));
static_assert(sizeof(ubi_prop_req) == 16 && __builtin_offsetof(ubi_prop_req, value) == 8);

/* Control node ('o', 0x40...). */
constexpr unsigned UBI_CMD_ATTACH = 0x80186F40, UBI_CMD_DETACH = 0x80046F41;
/* Device node ('o', 0x00...). */
constexpr unsigned UBI_CMD_CREATE_VOLUME = 0x80986F00, UBI_CMD_REMOVE_VOLUME = 0x80046F01,
		   UBI_CMD_RESIZE_VOLUME = 0x800C6F02, UBI_CMD_RENAME_VOLUMES = 0x91106F03;
/* Volume node ('O'). The change command's number encodes 4 bytes, yet 16 are read. */
constexpr unsigned UBI_CMD_VOLUME_UPDATE = 0x80084F00, UBI_CMD_LEB_ERASE = 0x80044F01,
		   UBI_CMD_LEB_CHANGE = 0x80044F02, UBI_CMD_LEB_MAP = 0x80084F03, UBI_CMD_LEB_UNMAP = 0x80044F04,
		   UBI_CMD_LEB_IS_MAPPED = 0x40044F05, UBI_CMD_SET_PROPERTY = 0x80104F06;
