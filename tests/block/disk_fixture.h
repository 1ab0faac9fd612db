/*
 * Registered disks for the disk and partition suites: a gendisk on the RAM
 * queue of ram_queue.h, its sectors loaded from a host-made partition
 * image (or left zero), added with add_disk and taken down again; whole
 * reads of /proc and sysfs files (both mounted for the fixture's scope);
 * and opening a disk or partition by number.
 */
#pragma once

#include <qarno/blkdev.h>
#include <qarno/genhd.h>
#include <qarno/string.h>
#include "tests/block/partitions/part_images.h"
#include "tests/block/ram_queue.h"
#include "tests/drivers/base/fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

namespace diskt {

inline const block_device_operations plain_fops = {};

using tdisk = ramq::with_gendisk;

/* The sectors of img written into the RAM disk (its size: the image's, or nr_sectors when given). */
inline void load(ramq::disk *ram, const part_image *img)
{
	for (u32 i = 0; i < img->stored; i++)
		if (img->index[i] < ram->nr_sectors)
			memcpy(ramq::sector(ram, img->index[i], true), img->data + size_t(i) * 512, 512);
}

/* A disk named name with major and minors over img (null: zeros), of capacity sectors (0: the image's). */
inline tdisk make(const char *name, int major, int minors, const part_image *img, u64 capacity = 0,
		  int flags = 0, const block_device_operations *fops = &plain_fops)
{
	u64 size = capacity ? capacity : img ? img->sectors : 2048;
	tdisk d = ramq::make_gendisk(unsigned(img && img->sectors > size ? img->sectors : size), name, major, minors,
				     size, fops, flags);
	if (img)
		load(d.ram, img);
	return d;
}

inline tdisk added(const char *name, int major, int minors, const part_image *img, u64 capacity = 0,
		   int flags = 0, const block_device_operations *fops = &plain_fops)
{
	tdisk d = make(name, major, minors, img, capacity, flags, fops);
	add_disk(d.gd);
	return d;
}

inline void remove(tdisk &d)
{
	ramq::remove_gendisk(d.gd, d.ram);
	d = {};
}

/* Partition partno of d opened for reading, or null. */
inline block_device *open_part(tdisk &d, int partno)
{
	block_device *bdev = bdget_disk(d.gd, partno);
	if (!bdev)
		return nullptr;
	/* The open takes over the reference, and a failed one gives it back. */
	return blkdev_get(bdev, FMODE_READ | FMODE_WRITE, nullptr) ? nullptr : bdev;
}

inline void close_part(block_device *bdev) { blkdev_put(bdev, FMODE_READ | FMODE_WRITE); }

/* /proc and /sys mounted for a scope. */
struct mounts {
	proct::mounted proc;
	sysfst::mounted sys;
};

/* The whole text of the file at path (a static buffer), "" when it cannot be read. */
inline const char *text(const char *path)
{
	static char buf[4096];
	if (proct::read_file(path, buf, sizeof(buf)) < 0)
		buf[0] = '\0';
	return buf;
}

/* Whether a /proc/diskstats or /proc/partitions row is of a disk start-up made: loop0 to loop7 (major 7) or the board flash's mtdblock0 to mtdblock2 (major 31). */
inline bool boot_disk_row(const char *row)
{
	return !strncmp(row, "   7 ", 5) || !strncmp(row, "  31 ", 5);
}

/* A /proc/diskstats text (or the rows of /proc/partitions) past the lines of the disks start-up made. */
inline const char *past_boot_disks(const char *stats)
{
	while (boot_disk_row(stats)) {
		const char *end = strchr(stats, '\n');
		if (!end)
			break;
		stats = end + 1;
	}
	return stats;
}

/* /proc/partitions without the rows of the disks start-up made (a static buffer). */
inline const char *partitions_past_boot()
{
	static char buf[4096];
	const char *t = text("/proc/partitions"), *rows = strstr(t, "\n\n");
	if (!rows)
		return t;
	size_t head = rows + 2 - t;
	memcpy(buf, t, head);
	strlcpy(buf + head, past_boot_disks(rows + 2), sizeof(buf) - head);
	return buf;
}

} // namespace diskt
