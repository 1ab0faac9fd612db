/*
 * Disks and their partitions, as far as the request queues need them: the
 * queue a disk's I/O goes to, and the statistics counted per partition
 * (partition 0 is the whole disk). A block device names a disk or one of
 * its partitions.
 */
#pragma once

#include <qarno/block_device.h>
#include <qarno/kdev_t.h>
#include <qarno/types.h>

struct blk_queue;
struct device;
struct hd_geometry;
struct kobject;
struct inode;
struct module;

struct disk_stats {
	unsigned long sectors[2]; /* per direction: read 0, write 1 */
	unsigned long ios[2];
	unsigned long merges[2];
	unsigned long ticks[2];   /* jiffies */
	unsigned long io_ticks;   /* jiffies busy */
	unsigned long time_in_queue;
};

struct gendisk;

struct hd_struct {
	u64 start_sect;
	u64 nr_sects;
	kobject *holder_dir;      /* "holders": links to the disks stacked on it */
	int policy;               /* read-only */
	int partno;
	unsigned long stamp;      /* jiffies of the last time-counter update */
	int in_flight[2];
	disk_stats dkstats;
	int ref;                  /* atomic */
	bool removing;            /* deleted: new I/O is charged to the whole disk */
	gendisk *disk;
};

constexpr int DISK_NAME_LEN = 32;

/* A driver's operations on its disks; any slot may be null. */
struct block_device_operations {
	int (*open)(block_device *bdev, unsigned mode);
	int (*release)(gendisk *disk, unsigned mode);
	int (*ioctl)(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg);
	int (*compat_ioctl)(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg);
	int (*direct_access)(block_device *bdev, u64 sector, void **kaddr, unsigned long *pfn);
	unsigned (*check_events)(gendisk *disk, unsigned clearing);
	int (*media_changed)(gendisk *disk);
	void (*unlock_native_capacity)(gendisk *disk);
	int (*revalidate_disk)(gendisk *disk);
	int (*getgeo)(block_device *bdev, hd_geometry *geo);
	void (*swap_slot_free_notify)(block_device *bdev, unsigned long offset);
	module *owner;
};

/* The partition slots of a disk; slot 0 is the whole disk. */
struct disk_part_table {
	int len;
	hd_struct *last_lookup;
	hd_struct *part[];
};

/* gendisk flags. */
constexpr int GENHD_FL_REMOVABLE = 0x1, GENHD_FL_CD = 0x8, GENHD_FL_UP = 0x10, GENHD_FL_SUPPRESS_PARTITION_INFO = 0x20,
	      GENHD_FL_EXT_DEVT = 0x40, GENHD_FL_NATIVE_CAPACITY = 0x80, GENHD_FL_BLOCK_EVENTS_ON_EXCL_WRITE = 0x100,
	      GENHD_FL_NO_PART_SCAN = 0x200;

struct gendisk {
	int major;
	int first_minor;
	int minors;
	char disk_name[DISK_NAME_LEN];
	char *(*devnode)(gendisk *disk, u16 *mode);
	unsigned events;
	unsigned async_events;
	disk_part_table *part_tbl;
	hd_struct part0;
	const block_device_operations *fops;
	blk_queue *queue;
	void *private_data;
	int flags;
	::device *driverfs_dev;   /* the driver's device, parent of the disk's */
	kobject *slave_dir;       /* "slaves": links to the devices it is stacked on */
	/* The partition holding a sector (the disks code fills it); null: the whole disk. */
	hd_struct *(*map_sector)(gendisk *disk, u64 sector);
};


inline u64 get_capacity(const gendisk *disk) { return disk->part0.nr_sects; }
inline void set_capacity(gendisk *disk, u64 size) { disk->part0.nr_sects = size; }
inline dev_t disk_devt(const gendisk *disk) { return MKDEV(disk->major, disk->first_minor); }
inline int disk_max_parts(const gendisk *disk) { return disk->flags & GENHD_FL_EXT_DEVT ? 256 : disk->minors; }
inline bool disk_part_scan_enabled(const gendisk *disk)
{
	return disk_max_parts(disk) > 1 && !(disk->flags & GENHD_FL_NO_PART_SCAN);
}

/* Disks and partitions (block/genhd.cpp, block/partition-generic.cpp). */
gendisk *alloc_disk(int minors);
void add_disk(gendisk *disk);
void del_gendisk(gendisk *disk);
void put_disk(gendisk *disk);
/* The disk holding the number, with a reference, and its partition number; or null. */
gendisk *get_gendisk(dev_t dev, int *partno);
block_device *bdget_disk(gendisk *disk, int partno);
/* Partition partno with a reference, or null. */
hd_struct *disk_get_part(gendisk *disk, int partno);
void disk_put_part(hd_struct *part);
/* The new partition, or an error pointer. */
hd_struct *add_partition(gendisk *disk, int partno, u64 start, u64 len, int flags, void *info);
void delete_partition(gendisk *disk, int partno);
/* Syncs and invalidates partition partno's device: its busy-inode count. */
int invalidate_partition(gendisk *disk, int partno);
/* The devices of a partition and of a disk (its partition 0). */
::device *part_to_dev(hd_struct *part);
::device *disk_to_dev(gendisk *disk);
/* The name of partition partno into buf (BDEVNAME_SIZE bytes): "sda", "sda1", "mmcblk0p1". */
char *disk_name(gendisk *disk, int partno, char *buf);
const char *bdevname(block_device *bdev, char *buf);
int rescan_partitions(gendisk *disk, block_device *bdev);
int invalidate_partitions(gendisk *disk, block_device *bdev);
void set_device_ro(block_device *bdev, int flag);
/* The read-only flag of the disk and every partition. */
void set_disk_ro(gendisk *disk, int flag);
/* Media-event polling (block/genhd.cpp). */
void disk_block_events(gendisk *disk);
void disk_unblock_events(gendisk *disk);
void disk_flush_events(gendisk *disk, unsigned mask);
unsigned disk_clear_events(gendisk *disk, unsigned mask);

inline hd_struct *disk_map_sector(gendisk *disk, u64 sector)
{
	hd_struct *part = disk->map_sector ? disk->map_sector(disk, sector) : nullptr;
	return part ? part : &disk->part0;
}
inline const char *disk_name_of(const gendisk *disk) { return disk ? disk->disk_name : "?"; }
inline void part_inc_in_flight(hd_struct *part, int rw)
{
	part->in_flight[rw]++;
	if (part->partno)
		part->disk->part0.in_flight[rw]++;
}
inline void part_dec_in_flight(hd_struct *part, int rw)
{
	part->in_flight[rw]--;
	if (part->partno)
		part->disk->part0.in_flight[rw]--;
}
/* Brings the partition's (and its disk's) time counters up to now. */
void part_round_stats(int cpu, hd_struct *part);
