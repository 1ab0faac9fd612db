/*
 * The partition-table scanners: check_partition runs them in turn over a
 * disk and keeps what the first one that knows the table found.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/genhd.h>
#include <qarno/types.h>

/*
 * The disk being scanned, as the scanners see it: its sizes and a way to
 * read one 512-byte sector. The disk code fills this from the block device.
 */
struct part_source {
	const char *disk_name;
	u64 capacity;		    /* in 512-byte sectors */
	u64 bytes;		    /* size of the block device */
	unsigned logical_block_size; /* 0: the disk has no queue */
	int max_parts;		    /* slots, the whole disk's included */
	void *dev;
	/* The 512 bytes of sector n, held in *p, or NULL. */
	u8 *(*read_dev_sector)(void *dev, u64 n, Sector *p);
	void (*put_dev_sector)(void *dev, Sector *p);
};

#define PART_FLAG_RAID 1

struct parsed_partition {
	u64 from;
	u64 size;
	int flags;
	bool has_info;
	part_meta_info info;
};

struct parsed_partitions {
	part_source *bdev;
	char name[32];
	parsed_partition *parts;
	int next;
	int limit;
	bool access_beyond_eod;
	char *pp_buf;
};

/* The table found, NULL when none was (or memory is short), or an error. */
parsed_partitions *check_partition(part_source *bdev);
void free_partitions(parsed_partitions *state);

/* Set by the boot option "gpt": a GUID table without a protective MBR. */
extern bool force_gpt;

/* For the scanners. */
u8 *read_part_sector(parsed_partitions *state, u64 n, Sector *p);
void put_part_sector(parsed_partitions *state, Sector *p);
void put_partition(parsed_partitions *state, int n, u64 from, u64 size);
void part_log(parsed_partitions *state, const char *fmt, ...) __printf(2, 3);
/* 512-byte sectors per logical block. */
unsigned sector_factor(const parsed_partitions *state);

int efi_partition(parsed_partitions *state);
int msdos_partition(parsed_partitions *state);
int mac_partition(parsed_partitions *state);

inline u16 get_le16(const u8 *p) { return (u16)(p[0] | p[1] << 8); }
inline u32 get_le32(const u8 *p) { return get_le16(p) | (u32)get_le16(p + 2) << 16; }
inline u64 get_le64(const u8 *p) { return get_le32(p) | (u64)get_le32(p + 4) << 32; }
inline u16 get_be16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }
inline u32 get_be32(const u8 *p) { return (u32)get_be16(p) << 16 | get_be16(p + 2); }
