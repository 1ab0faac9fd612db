/*
 * A registered test disk: the RAM driver of ram_queue.h behind a gendisk
 * of major 240 with 16 minors, added as a driver adds its disks; the
 * driver's open, release and revalidation count their calls, its open
 * may fail and it reports a media change when told; a device node for it
 * made in the root with mknod.
 */
#pragma once

#include <qarno/block_device.h>
#include <qarno/genhd.h>
#include <qarno/syscalls.h>
#include "tests/block/ram_queue.h"

namespace gdt {

constexpr unsigned MAJ = 240;

struct driver_calls {
	int opens, releases, revalidates;
	int open_error;         /* the open's answer when not 0 */
	int media_changed;      /* what media_changed answers */
	block_device *opened;   /* the record the last open got */
};
inline driver_calls drv;

inline int drv_open(block_device *bdev, unsigned)
{
	drv.opens++;
	drv.opened = bdev;
	return drv.open_error;
}

inline int drv_release(gendisk *, unsigned)
{
	drv.releases++;
	return 0;
}

inline int drv_media_changed(gendisk *) { return drv.media_changed; }

inline int drv_revalidate(gendisk *)
{
	drv.revalidates++;
	return 0;
}

inline const block_device_operations drv_fops = {
	.open = drv_open,
	.release = drv_release,
	.media_changed = drv_media_changed,
	.revalidate_disk = drv_revalidate,
};

struct disk {
	ramq::disk *rd;
	gendisk *gd;
	/* capacity: the sectors the disk claims, when more than it stores (0: as many). */
	explicit disk(unsigned nr_sectors, const char *name = "tdisk", u64 capacity = 0)
	{
		drv = {};
		ramq::with_gendisk d =
			ramq::make_gendisk(nr_sectors, name, MAJ, 16, capacity ? capacity : nr_sectors, &drv_fops);
		rd = d.ram;
		gd = d.gd;
		add_disk(gd);
		/* Adding opened the disk once to read its table: count the test's own calls. */
		drv = {};
	}
	~disk()
	{
		ramq::remove_gendisk(gd, rd);
	}
	/* Bytes of the medium at byte offset off (contiguous within its page). */
	char *at(size_t off) { return ramq::bytes(rd, off); }
};

inline dev_t devt(int partno) { return MKDEV(MAJ, partno); }

/* A block node at path for partition partno: 0 or the error. */
inline long mknod(const char *path, int partno)
{
	return sys_mknod(path, int(S_IFBLK | 0600), new_encode_dev(devt(partno)));
}

} // namespace gdt
