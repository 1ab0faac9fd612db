/*
 * What a FAT volume holds: the boot record of sector 0, the FSINFO sector
 * of FAT32 volumes, short directory entries and long-name slots. Every
 * number is little-endian; every multi-byte field is a byte array read
 * through get/set, since the boot record has 16-bit fields at odd offsets
 * and MIPS traps on misaligned loads.
 */
#pragma once

#include <qarno/le_field.h>

template <typename T> using fat_le = le_field<T>;
using fat_le16 = fat_le<u16>;
using fat_le32 = fat_le<u32>;
static_assert(sizeof(fat_le32) == 4 && alignof(fat_le32) == 1);

/* The state byte's volume-dirty bit. */
constexpr u8 FAT_STATE_DIRTY = 0x01;

/* The FAT12/16 continuation of the boot record. */
struct fat_boot16 {
	u8 drive_number;
	u8 state;                  /* FAT_STATE_DIRTY */
	u8 signature;
	fat_le32 volume_id;
	u8 label[11];
	u8 type_text[8];
};
static_assert(sizeof(fat_boot16) == 0x3E - 0x24);

/* The FAT32 continuation of the boot record. */
struct fat_boot32 {
	fat_le32 sectors_per_fat;
	fat_le16 flags;
	fat_le16 version;
	fat_le32 root_cluster;
	fat_le16 fsinfo_sector_nr; /* 0 is taken as 1 */
	fat_le16 backup_boot;
	u8 reserved2[12];
	u8 drive_number;
	u8 state;                  /* FAT_STATE_DIRTY */
	u8 signature;
	fat_le32 volume_id;
	u8 label[11];
	u8 type_text[8];
};
static_assert(sizeof(fat_boot32) == 0x5A - 0x24);

/* Sector 0 as far as the fields go. */
struct fat_boot_record {
	u8 jump[3];
	u8 oem_name[8];
	fat_le16 sector_size;      /* bytes per logical sector */
	u8 cluster_sectors;
	fat_le16 reserved_sectors; /* before the first FAT */
	u8 nr_fats;
	fat_le16 root_entries;     /* FAT12/16 root size */
	fat_le16 total_sectors16;  /* 0: use total_sectors32 */
	u8 media;
	fat_le16 sectors_per_fat16; /* 0 on FAT32 */
	fat_le16 sectors_per_track;
	fat_le16 heads;
	fat_le32 hidden_sectors;
	fat_le32 total_sectors32;
	union {
		fat_boot16 fat16;
		fat_boot32 fat32;
	};
};
static_assert(sizeof(fat_boot_record) == 0x5A);
static_assert(__builtin_offsetof(fat_boot_record, sector_size) == 0x0B);
static_assert(__builtin_offsetof(fat_boot_record, media) == 0x15);
static_assert(__builtin_offsetof(fat_boot_record, total_sectors32) == 0x20);
static_assert(__builtin_offsetof(fat_boot_record, fat16.state) == 0x25);
static_assert(__builtin_offsetof(fat_boot_record, fat32.root_cluster) == 0x2C);
static_assert(__builtin_offsetof(fat_boot_record, fat32.fsinfo_sector_nr) == 0x30);
static_assert(__builtin_offsetof(fat_boot_record, fat32.state) == 0x41);

constexpr u32 FAT_FSINFO_SIG1 = 0x41615252, FAT_FSINFO_SIG2 = 0x61417272;
/* 0xFFFFFFFF in free_count / next_free: not known. */
constexpr u32 FAT_FSINFO_UNKNOWN = 0xFFFFFFFF;

struct fat_fsinfo_sector {
	fat_le32 signature1;
	u8 reserved1[0x1E4 - 4];
	fat_le32 signature2;
	fat_le32 free_count;
	fat_le32 next_free;
	u8 reserved2[0x200 - 0x1F0];
};
static_assert(sizeof(fat_fsinfo_sector) == 512);
static_assert(__builtin_offsetof(fat_fsinfo_sector, signature2) == 0x1E4);
static_assert(__builtin_offsetof(fat_fsinfo_sector, free_count) == 0x1E8);
static_assert(__builtin_offsetof(fat_fsinfo_sector, next_free) == 0x1EC);

/* Attribute bits of a directory entry. */
constexpr u8 ATTR_NONE = 0x00, ATTR_RO = 0x01, ATTR_HIDDEN = 0x02, ATTR_SYS = 0x04, ATTR_VOLUME = 0x08,
	     ATTR_DIR = 0x10, ATTR_ARCH = 0x20;
/* Exactly this value marks a long-name slot. */
constexpr u8 ATTR_LONG_NAME = ATTR_RO | ATTR_HIDDEN | ATTR_SYS | ATTR_VOLUME;
/* The attributes a mode does not carry and the entry keeps. */
constexpr u8 ATTR_KEPT = ATTR_VOLUME | ATTR_ARCH | ATTR_SYS | ATTR_HIDDEN;

/* Case bits (byte 0x0C): the base / the extension shown in lower case. */
constexpr u8 CASE_LOWER_BASE = 0x08, CASE_LOWER_EXT = 0x10;

/* First name byte: 0x00 free and never used, 0xE5 deleted, 0x05 stands for a leading 0xE5. */
constexpr u8 FAT_NAME_FREE = 0x00, FAT_NAME_DELETED = 0xE5, FAT_NAME_E5 = 0x05;

constexpr int FAT_SHORT_NAME = 11;  /* base 8 + extension 3, space padded */
constexpr int FAT_DIR_ENTRY_SIZE = 32, FAT_DIR_ENTRY_BITS = 5;
constexpr const char FAT_DOT[] = ".          ", FAT_DOTDOT[] = "..         ";

struct fat_dir_entry {
	u8 name[FAT_SHORT_NAME];
	u8 attr;
	u8 case_bits;              /* CASE_LOWER_* */
	u8 ctime_hundredths;       /* 0..199 */
	fat_le16 ctime;
	fat_le16 cdate;
	fat_le16 adate;
	fat_le16 start_hi;         /* first cluster, high 16 bits (FAT32) */
	fat_le16 mtime;
	fat_le16 mdate;
	fat_le16 start_lo;         /* first cluster, low 16 bits */
	fat_le32 size;             /* bytes; 0 for directories */
};
static_assert(sizeof(fat_dir_entry) == FAT_DIR_ENTRY_SIZE);
static_assert(__builtin_offsetof(fat_dir_entry, start_hi) == 0x14);
static_assert(__builtin_offsetof(fat_dir_entry, start_lo) == 0x1A);

/* Slot sequence numbers 1..20; the last slot of a name carries this bit. */
constexpr u8 VFAT_LAST_SLOT = 0x40;
constexpr int VFAT_MAX_SLOTS = 20, VFAT_SLOT_UNITS = 13;

struct vfat_name_slot {
	u8 seq;
	u8 units1_5[10];
	u8 attr;               /* ATTR_LONG_NAME */
	u8 reserved;
	u8 checksum;
	u8 units6_11[12];
	fat_le16 start;        /* 0 */
	u8 units12_13[4];
};
static_assert(sizeof(vfat_name_slot) == FAT_DIR_ENTRY_SIZE);
static_assert(__builtin_offsetof(vfat_name_slot, checksum) == 0x0D);
static_assert(__builtin_offsetof(vfat_name_slot, units6_11) == 0x0E);
static_assert(__builtin_offsetof(vfat_name_slot, units12_13) == 0x1C);
