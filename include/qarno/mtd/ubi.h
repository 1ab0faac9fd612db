/*
 * UBI's interface for kernel users (filesystems on UBI volumes): open a
 * volume by number, name or node path, read and write its logical
 * eraseblocks, and listen for volumes coming and going.
 *
 * A descriptor holds the volume, its UBI device and their driver-model
 * devices until it is closed; any number of read-only descriptors, at most
 * one read-write, and an exclusive one only alone.
 */
#pragma once

#include <qarno/kdev_t.h>
#include <qarno/notifier.h>
#include <qarno/types.h>

struct ubi_volume;

/* In-memory volume types (the on-flash records say 1 and 2). */
constexpr int UBI_VTYPE_DYNAMIC = 3, UBI_VTYPE_STATIC = 4;

/* Open modes of a descriptor. */
constexpr int UBI_READONLY = 1, UBI_READWRITE = 2, UBI_EXCLUSIVE = 3;

struct ubi_volume_desc {
	ubi_volume *vol;
	int mode; /* UBI_READONLY, UBI_READWRITE or UBI_EXCLUSIVE */
};

struct ubi_device_info {
	int ubi_num;
	int leb_size;
	int leb_start;
	int min_io_size;
	int max_write_size;
	int ro_mode;
	dev_t cdev; /* of the device node */
};

struct ubi_volume_info {
	int ubi_num;
	int vol_id;
	int size; /* reserved PEBs */
	long long used_bytes;
	int vol_type; /* UBI_VTYPE_* */
	int corrupted;
	int upd_marker;
	int alignment;
	int usable_leb_size;
	int name_len;
	const char *name; /* the volume's own; valid while the descriptor is open */
	dev_t cdev;       /* of the volume node */
};

/* Volume notifications: what a listener on the chain is told, with a ubi_notification. */
enum {
	UBI_VOLUME_ADDED = 0,
	UBI_VOLUME_REMOVED = 1,
	UBI_VOLUME_RESIZED = 2,
	UBI_VOLUME_RENAMED = 3,
	UBI_VOLUME_UPDATED = 4,
};

struct ubi_notification {
	ubi_device_info di;
	ubi_volume_info vi;
};

/* Descriptors, or error pointers. */
ubi_volume_desc *ubi_open_volume(int ubi_num, int vol_id, int mode);
ubi_volume_desc *ubi_open_volume_nm(int ubi_num, const char *name, int mode);
ubi_volume_desc *ubi_open_volume_path(const char *pathname, int mode);
void ubi_close_volume(ubi_volume_desc *desc);

int ubi_register_volume_notifier(notifier_block *nb, int ignore_existing);
int ubi_unregister_volume_notifier(notifier_block *nb);

int ubi_get_device_info(int ubi_num, ubi_device_info *di);
void ubi_get_volume_info(ubi_volume_desc *desc, ubi_volume_info *vi);

int ubi_leb_read(ubi_volume_desc *desc, int lnum, char *buf, int offset, int len, int check);
int ubi_leb_write(ubi_volume_desc *desc, int lnum, const void *buf, int offset, int len);
int ubi_leb_change(ubi_volume_desc *desc, int lnum, const void *buf, int len);
int ubi_leb_erase(ubi_volume_desc *desc, int lnum);
int ubi_leb_unmap(ubi_volume_desc *desc, int lnum);
int ubi_leb_map(ubi_volume_desc *desc, int lnum);
int ubi_is_mapped(ubi_volume_desc *desc, int lnum);
int ubi_sync(int ubi_num);
int ubi_flush(int ubi_num, int vol_id, int lnum);

inline int ubi_read(ubi_volume_desc *desc, int lnum, char *buf, int offset, int len)
{
	return ubi_leb_read(desc, lnum, buf, offset, len, 0);
}
