/*
 * What user programs see of the MTD character devices: the control
 * commands and their records, little-endian in the o32 layout. Flash tools
 * depend on every byte.
 */
#pragma once

#include <qarno/types.h>

struct mtd_user_info {
	u8 type;
	u8 pad[3];
	u32 flags;
	u32 size; /* the low 32 bits of the device size */
	u32 erasesize;
	u32 writesize;
	u32 oobsize;
	u64 padding;
};
static_assert(sizeof(mtd_user_info) == 32 && __builtin_offsetof(mtd_user_info, flags) == 4 &&
	      __builtin_offsetof(mtd_user_info, oobsize) == 20);

struct mtd_user_erase {
	u32 start;
	u32 length;
};
static_assert(sizeof(mtd_user_erase) == 8);

struct mtd_user_erase64 {
	u64 start;
	u64 length;
};
static_assert(sizeof(mtd_user_erase64) == 16);

struct mtd_user_oob_buf {
	u32 start;
	u32 length;
	u32 ptr; /* user address of the OOB bytes */
};
static_assert(sizeof(mtd_user_oob_buf) == 12);

struct mtd_user_oob_buf64 {
	u64 start;
	u32 pad;
	u32 length;
	u64 usr_ptr;
};
static_assert(sizeof(mtd_user_oob_buf64) == 24 && __builtin_offsetof(mtd_user_oob_buf64, length) == 12 &&
	      __builtin_offsetof(mtd_user_oob_buf64, usr_ptr) == 16);

struct mtd_user_region_info {
	u32 offset;
	u32 erasesize;
	u32 numblocks;
	u32 regionindex; /* in */
};
static_assert(sizeof(mtd_user_region_info) == 16);

struct mtd_user_oobfree {
	u32 offset;
	u32 length;
};

struct mtd_user_oob_selection {
	u32 useecc; /* always 2: automatic placement */
	u32 eccbytes;
	mtd_user_oobfree oobfree[8];
	u32 eccpos[32];
};
static_assert(sizeof(mtd_user_oob_selection) == 200 && __builtin_offsetof(mtd_user_oob_selection, eccpos) == 72);

struct mtd_user_ecc_layout {
	u32 eccbytes;
	u32 eccpos[64];
	u32 oobavail;
	mtd_user_oobfree oobfree[8];
};
static_assert(sizeof(mtd_user_ecc_layout) == 328 && __builtin_offsetof(mtd_user_ecc_layout, oobavail) == 260);

struct mtd_user_ecc_stats {
	u32 corrected;
	u32 failed;
	u32 badblocks;
	u32 bbtblocks;
};
static_assert(sizeof(mtd_user_ecc_stats) == 16);

struct mtd_user_write_request {
	u64 start;
	u64 len;
	u64 ooblen;
	u64 usr_data; /* 0: none */
	u64 usr_oob;  /* 0: none */
	u8 mode;      /* MTD_OOB_MODE_* */
	u8 padding[7];
};
static_assert(sizeof(mtd_user_write_request) == 48 && __builtin_offsetof(mtd_user_write_request, mode) == 40);

/* File modes of MTDIOC_FILEMODE; only normal and raw can be chosen. */
constexpr unsigned MTDCHAR_MODE_NORMAL = 0, MTDCHAR_MODE_OTP_FACTORY = 1, MTDCHAR_MODE_OTP_USER = 2,
		   MTDCHAR_MODE_RAW = 3;

constexpr unsigned MTDIOC_GETINFO = 0x40204d01, MTDIOC_ERASE = 0x80084d02, MTDIOC_WRITEOOB = 0xc00c4d03,
		   MTDIOC_READOOB = 0xc00c4d04, MTDIOC_LOCK = 0x80084d05, MTDIOC_UNLOCK = 0x80084d06,
		   MTDIOC_GETREGIONCOUNT = 0x40044d07, MTDIOC_GETREGIONINFO = 0xc0104d08,
		   MTDIOC_GETOOBSEL = 0x40c84d0a, MTDIOC_GETBADBLOCK = 0x80084d0b, MTDIOC_SETBADBLOCK = 0x80084d0c,
		   MTDIOC_GETECCLAYOUT = 0x41484d11, MTDIOC_GETECCSTATS = 0x40104d12, MTDIOC_FILEMODE = 0x20004d13,
		   MTDIOC_ERASE64 = 0x80104d14, MTDIOC_WRITEOOB64 = 0xc0184d15, MTDIOC_READOOB64 = 0xc0184d16,
		   MTDIOC_ISLOCKED = 0x40084d17, MTDIOC_WRITE = 0xc0304d18;
/* The block layer's partition commands, which the character devices answer themselves. */
constexpr unsigned MTDIOC_BLKPG = 0x20001269, MTDIOC_BLKRRPART = 0x2000125f;
