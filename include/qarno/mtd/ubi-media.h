/*
 * What UBI keeps on the flash: the erase-counter header at the start of
 * every physical eraseblock, the volume-identifier header after it on
 * every mapped one, and the records of the volume table in the layout
 * volume. Every number is big-endian; every record is 1-byte aligned
 * (its fields are byte arrays read through get/set), so a header may sit
 * at any offset of a buffer: MIPS traps on misaligned word loads.
 *
 * The UBI CRC is crc32_le seeded with UBI_CRC32_INIT and not inverted at
 * the end: 0xF116C36B for 168 zero bytes.
 */
#pragma once

#include <qarno/types.h>

struct ubi_be16 {
	u8 b[2];
	u16 get() const { return u16(b[0] << 8 | b[1]); }
	void set(u16 v)
	{
		b[0] = u8(v >> 8);
		b[1] = u8(v);
	}
};

struct ubi_be32 {
	u8 b[4];
	u32 get() const { return u32(b[0]) << 24 | u32(b[1]) << 16 | u32(b[2]) << 8 | b[3]; }
	void set(u32 v)
	{
		b[0] = u8(v >> 24);
		b[1] = u8(v >> 16);
		b[2] = u8(v >> 8);
		b[3] = u8(v);
	}
};

struct ubi_be64 {
	u8 b[8];
	u64 get() const
	{
		u64 v = 0;
		for (int i = 0; i < 8; i++)
			v = v << 8 | b[i];
		return v;
	}
	void set(u64 v)
	{
		for (int i = 7; i >= 0; i--, v >>= 8)
			b[i] = u8(v);
	}
};

constexpr u32 UBI_CRC32_INIT = 0xFFFFFFFF;
constexpr u8 UBI_VERSION = 1;
constexpr int UBI_MAX_ERASECOUNTER = 0x7FFFFFFF;

constexpr u32 UBI_EC_HDR_MAGIC = 0x55424923;  /* "UBI#" */
constexpr u32 UBI_VID_HDR_MAGIC = 0x55424921; /* "UBI!" */

/* vol_type of a VID header and of a volume-table record. */
constexpr u8 UBI_VID_DYNAMIC = 1, UBI_VID_STATIC = 2;

/* compat of an internal volume: what a reader that does not know it does. */
constexpr u8 UBI_COMPAT_DELETE = 1, UBI_COMPAT_RO = 2, UBI_COMPAT_PRESERVE = 4, UBI_COMPAT_REJECT = 5;

constexpr int UBI_EC_HDR_SIZE = 64, UBI_VID_HDR_SIZE = 64;
constexpr int UBI_EC_HDR_SIZE_CRC = UBI_EC_HDR_SIZE - 4, UBI_VID_HDR_SIZE_CRC = UBI_VID_HDR_SIZE - 4;

/* User volumes are 0 .. UBI_MAX_VOLUMES - 1; internal ones start at UBI_INTERNAL_VOL_START. */
constexpr int UBI_MAX_VOLUMES = 128;
constexpr int UBI_INTERNAL_VOL_START = 0x7FFFEFFF;
constexpr int UBI_INT_VOL_COUNT = 1;
constexpr int UBI_VOL_NAME_MAX = 127;

/* The layout volume: two LEBs, each a whole copy of the volume table. */
constexpr int UBI_LAYOUT_VOLUME_ID = UBI_INTERNAL_VOL_START;
constexpr int UBI_LAYOUT_VOLUME_EBS = 2;
constexpr int UBI_LAYOUT_VOLUME_ALIGN = 1;
constexpr u8 UBI_LAYOUT_VOLUME_TYPE = UBI_VID_DYNAMIC;
constexpr u8 UBI_LAYOUT_VOLUME_COMPAT = UBI_COMPAT_REJECT;
#define UBI_LAYOUT_VOLUME_NAME "layout volume"

/* Two "delete"-compatible internal volumes that are dropped without a notice. */
constexpr int UBI_QUIET_DELETE_VOL_ID1 = 0x7FFFF000, UBI_QUIET_DELETE_VOL_ID2 = 0x7FFFF001;

struct ubi_ec_hdr {
	ubi_be32 magic;
	u8 version;
	u8 padding1[3];
	ubi_be64 ec; /* 0 .. UBI_MAX_ERASECOUNTER */
	ubi_be32 vid_hdr_offset;
	ubi_be32 data_offset;
	ubi_be32 image_seq; /* 0: none */
	u8 padding2[32];
	ubi_be32 hdr_crc; /* of bytes 0 .. 59 */
};
static_assert(sizeof(ubi_ec_hdr) == 64 && alignof(ubi_ec_hdr) == 1);
static_assert(__builtin_offsetof(ubi_ec_hdr, ec) == 8 && __builtin_offsetof(ubi_ec_hdr, vid_hdr_offset) == 16 &&
	      __builtin_offsetof(ubi_ec_hdr, data_offset) == 20 && __builtin_offsetof(ubi_ec_hdr, image_seq) == 24 &&
	      __builtin_offsetof(ubi_ec_hdr, hdr_crc) == 60);

struct ubi_vid_hdr {
	ubi_be32 magic;
	u8 version;
	u8 vol_type;  /* UBI_VID_DYNAMIC or UBI_VID_STATIC */
	u8 copy_flag; /* written by a copy or an atomic change: the data CRC decides */
	u8 compat;    /* 0 for user volumes */
	ubi_be32 vol_id;
	ubi_be32 lnum;
	u8 padding1[4];
	ubi_be32 data_size; /* static volumes and copies, else 0 */
	ubi_be32 used_ebs;  /* static volumes, else 0 */
	ubi_be32 data_pad;
	ubi_be32 data_crc; /* of data_size bytes; static volumes and copies, else 0 */
	u8 padding2[4];
	ubi_be64 sqnum; /* the higher of two copies of a LEB is the newer */
	u8 padding3[12];
	ubi_be32 hdr_crc;
};
static_assert(sizeof(ubi_vid_hdr) == 64 && alignof(ubi_vid_hdr) == 1);
static_assert(__builtin_offsetof(ubi_vid_hdr, vol_id) == 8 && __builtin_offsetof(ubi_vid_hdr, lnum) == 12 &&
	      __builtin_offsetof(ubi_vid_hdr, data_size) == 20 && __builtin_offsetof(ubi_vid_hdr, used_ebs) == 24 &&
	      __builtin_offsetof(ubi_vid_hdr, data_pad) == 28 && __builtin_offsetof(ubi_vid_hdr, data_crc) == 32 &&
	      __builtin_offsetof(ubi_vid_hdr, sqnum) == 40 && __builtin_offsetof(ubi_vid_hdr, hdr_crc) == 60);

constexpr u8 UBI_VTBL_AUTORESIZE_FLG = 0x01;

/* One slot of the volume table; reserved_pebs 0 marks an empty slot, which holds ubi_empty_vtbl_record. */
struct ubi_vtbl_record {
	ubi_be32 reserved_pebs;
	ubi_be32 alignment; /* 1 or a multiple of the minimal I/O unit */
	ubi_be32 data_pad;  /* leb_size % alignment */
	u8 vol_type;        /* UBI_VID_DYNAMIC or UBI_VID_STATIC */
	u8 upd_marker;
	ubi_be16 name_len;
	char name[UBI_VOL_NAME_MAX + 1];
	u8 flags; /* UBI_VTBL_AUTORESIZE_FLG */
	u8 padding[23];
	ubi_be32 crc; /* of bytes 0 .. 167 */
};
constexpr int UBI_VTBL_RECORD_SIZE = 172;
constexpr int UBI_VTBL_RECORD_SIZE_CRC = UBI_VTBL_RECORD_SIZE - 4;
constexpr u32 UBI_EMPTY_VTBL_RECORD_CRC = 0xF116C36B;
static_assert(sizeof(ubi_vtbl_record) == UBI_VTBL_RECORD_SIZE && alignof(ubi_vtbl_record) == 1);
static_assert(__builtin_offsetof(ubi_vtbl_record, vol_type) == 12 && __builtin_offsetof(ubi_vtbl_record, name_len) == 14 &&
	      __builtin_offsetof(ubi_vtbl_record, name) == 16 && __builtin_offsetof(ubi_vtbl_record, flags) == 144 &&
	      __builtin_offsetof(ubi_vtbl_record, crc) == 168);
