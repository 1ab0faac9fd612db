/*
 * Disks and their partitions: a driver allocates a gendisk, fills it and
 * hands it to add_disk; from then on it has a device of class "block", a
 * number in the block device-number map, lines in /proc/partitions and
 * /proc/diskstats, and the partitions its table names (slot 0 of the
 * partition table is the whole disk). A block device names a disk or one
 * of its partitions.
 *
 * Locks: block_class_lock guards the majors and the number map; the
 * partition table is read under RCU and replaced, never shrunk, by its
 * writer (a rescan or partition change, under the block device's open
 * mutex); partitions found in it are pinned with device references.
 */
#pragma once

#include <qarno/block_device.h>
#include <qarno/device.h>
#include <qarno/kdev_t.h>
#include <qarno/kobject.h>
#include <qarno/rcupdate.h>
#include <qarno/types.h>

struct blk_queue;
struct inode;
struct module;
struct block_device;
struct gendisk;
struct hd_geometry;
struct timer_rand_state;
struct disk_event_state;
struct seq_file;

struct disk_stats {
	unsigned long sectors[2]; /* per direction: read 0, write 1 */
	unsigned long ios[2];
	unsigned long merges[2];
	unsigned long ticks[2];   /* jiffies */
	unsigned long io_ticks;   /* jiffies busy */
	unsigned long time_in_queue;
};

/* What a table says of a partition beyond its place: its identifier text and its name. */
struct part_meta_info {
	char uuid[37];
	u8 volname[64];
};

/* A partition, or (partno 0, embedded in its gendisk) the whole disk. */
struct hd_struct {
	u64 start_sect;
	u64 nr_sects;
	s64 alignment_offset;     /* bytes */
	unsigned discard_alignment; /* bytes */
	device __dev;
	kobject *holder_dir;
	int policy;               /* read-only */
	int partno;
	part_meta_info *info;
	unsigned long stamp;      /* jiffies of the last time-counter update */
	int in_flight[2];
	disk_stats dkstats;
	int ref;                  /* atomic; 0: deleted, new I/O is charged to the whole disk */
	rcu_callback rcu_head;
	gendisk *disk;
};

/* Partition flags of a scan. */
constexpr int ADDPART_FLAG_NONE = 0, ADDPART_FLAG_RAID = 1, ADDPART_FLAG_WHOLEDISK = 2;

constexpr int DISK_NAME_LEN = 32;
constexpr int DISK_MAX_PARTS = 256;
constexpr unsigned BLOCK_EXT_MAJOR = 259;

/* gendisk flags */
constexpr int GENHD_FL_REMOVABLE = 1, GENHD_FL_CD = 8, GENHD_FL_UP = 0x10, GENHD_FL_SUPPRESS_PARTITION_INFO = 0x20,
	      GENHD_FL_EXT_DEVT = 0x40, GENHD_FL_NATIVE_CAPACITY = 0x80, GENHD_FL_BLOCK_EVENTS_ON_EXCL_WRITE = 0x100,
	      GENHD_FL_NO_PART_SCAN = 0x200;

/* Media events. */
constexpr unsigned DISK_EVENT_MEDIA_CHANGE = 1, DISK_EVENT_EJECT_REQUEST = 2;

struct disk_part_table {
	rcu_callback rcu_head;
	int len;
	hd_struct *last_lookup;
	hd_struct *part[];        /* len slots; slot 0 the whole disk */
};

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

struct gendisk {
	int major;
	int first_minor;
	int minors;               /* 1: no partitions */
	char disk_name[DISK_NAME_LEN];
	char *(*devnode)(gendisk *gd, umode_t *mode);
	unsigned events;          /* DISK_EVENT_* the disk can report */
	unsigned async_events;    /* those it reports by itself */
	disk_part_table *part_tbl;  /* RCU */
	hd_struct part0;
	const block_device_operations *fops;
	blk_queue *queue;
	void *private_data;
	int flags;                /* GENHD_FL_* */
	device *driverfs_dev;     /* the driver's device: the parent of the disk's */
	kobject *slave_dir;
	timer_rand_state *random;
	int sync_io;              /* atomic */
	disk_event_state *ev;
	int node_id;
};

/* A block device: a disk or one of its partitions, opened through its number. */
inline device *disk_to_dev(gendisk *disk) { return &disk->part0.__dev; }
inline device *part_to_dev(hd_struct *part) { return &part->__dev; }
inline hd_struct *dev_to_part(device *dev) { return container_of(dev, hd_struct, __dev); }
inline gendisk *dev_to_disk(device *dev) { return dev_to_part(dev)->disk; }
inline gendisk *part_to_disk(hd_struct *part) { return part->disk; }
inline dev_t disk_devt(gendisk *disk) { return disk_to_dev(disk)->devt; }
inline dev_t part_devt(hd_struct *part) { return part_to_dev(part)->devt; }
inline u64 get_capacity(gendisk *disk) { return disk->part0.nr_sects; }
inline void set_capacity(gendisk *disk, u64 size) { disk->part0.nr_sects = size; }
inline int get_disk_ro(gendisk *disk) { return disk->part0.policy; }
inline int disk_max_parts(gendisk *disk) { return disk->flags & GENHD_FL_EXT_DEVT ? DISK_MAX_PARTS : disk->minors; }
inline bool disk_part_scan_enabled(gendisk *disk)
{
	return disk_max_parts(disk) > 1 && !(disk->flags & GENHD_FL_NO_PART_SCAN);
}
inline const char *disk_name_of(const gendisk *disk) { return disk ? disk->disk_name : "?"; }

extern device_class block_class;
/* The top-level "block" directory of links to the disks, without the deprecated sysfs layout. */
extern kobject *block_depr;
extern const device_type disk_type, part_type;

/* Majors. */
int register_blkdev(unsigned major, const char *name);
void unregister_blkdev(unsigned major, const char *name);
/* The /proc/devices lines of the block majors in one slot (0-254). */
void blkdev_show(seq_file *m, unsigned slot);
void blk_register_region(dev_t devt, unsigned long range, module *owner, kobject *(*probe)(dev_t, int *, void *),
			 int (*lock)(dev_t, void *), void *data);
void blk_unregister_region(dev_t devt, unsigned long range);

/* Disks. */
gendisk *alloc_disk(int minors);
gendisk *alloc_disk_node(int minors, int node_id);
void add_disk(gendisk *disk);
void del_gendisk(gendisk *disk);
kobject *get_disk(gendisk *disk);
void put_disk(gendisk *disk);
gendisk *get_gendisk(dev_t dev, int *partno);
block_device *bdget_disk(gendisk *disk, int partno);
hd_struct *disk_get_part(gendisk *disk, int partno);
inline void disk_put_part(hd_struct *part)
{
	if (part)
		put_device(part_to_dev(part));
}
/*
 * Media-event polling of a disk (block/genhd_events.cpp): blocked while
 * the count is above 0; flushing asks for the mask to be checked again at
 * once.
 */
void disk_block_events(gendisk *disk);
void disk_unblock_events(gendisk *disk);
void disk_flush_events(gendisk *disk, unsigned mask);
/* The events in mask that occurred, cleared. */
unsigned disk_clear_events(gendisk *disk, unsigned mask);
/* The event state's steps in add_disk, del_gendisk and the disk's release. */
void disk_alloc_events(gendisk *disk);
void disk_add_events(gendisk *disk);
void disk_del_events(gendisk *disk);
void disk_release_events(gendisk *disk);
void set_device_ro(block_device *bdev, int flag);
void set_disk_ro(gendisk *disk, int flag);
int bdev_read_only(block_device *bdev);
int invalidate_partition(gendisk *disk, int partno);
int disk_expand_part_tbl(gendisk *disk, int partno);
int blk_alloc_devt(hd_struct *part, dev_t *devt);
void blk_free_devt(dev_t devt);
/* The partition holding sector, else the whole disk; under rcu_read_lock. */
hd_struct *disk_map_sector_rcu(gendisk *disk, u64 sector);
inline hd_struct *disk_map_sector(gendisk *disk, u64 sector) { return disk_map_sector_rcu(disk, sector); }

/* The partitions of a disk in turn, each held by a device reference until the next step. */
struct disk_part_iter {
	gendisk *disk;
	hd_struct *part;
	int idx;
	unsigned flags;
};
constexpr unsigned DISK_PITER_REVERSE = 1, DISK_PITER_INCL_EMPTY = 2, DISK_PITER_INCL_PART0 = 4,
		   DISK_PITER_INCL_EMPTY_PART0 = 8;
void disk_part_iter_init(disk_part_iter *piter, gendisk *disk, unsigned flags);
hd_struct *disk_part_iter_next(disk_part_iter *piter);
void disk_part_iter_exit(disk_part_iter *piter);

/* Names. */
constexpr int BDEVNAME_SIZE = 32;
char *disk_name(gendisk *hd, int partno, char *buf);
const char *bdevname(block_device *bdev, char *buf);
/* "unknown-block(major,minor)" into buffer (BDEVNAME_SIZE bytes); returns buffer. */
char *__bdevname(dev_t dev, char *buffer);
/* The number of partition partno (0: the whole disk) of the registered disk name, or 0. */
dev_t blk_lookup_devt(const char *name, int partno);
/* A line for every registered disk and partition. */
void printk_all_partitions();

/* Partitions (block/partition-generic.cpp). */
hd_struct *add_partition(gendisk *disk, int partno, u64 start, u64 len, int flags, part_meta_info *info);
void delete_partition(gendisk *disk, int partno);
int rescan_partitions(gendisk *disk, block_device *bdev);
int invalidate_partitions(gendisk *disk, block_device *bdev);
/* A sector held by read_dev_sector until put_dev_sector lets it go. */
struct Sector {
	void *v;
};
/* The 512 bytes of sector n of bdev through its page cache, the page held in *p; null on failure. */
u8 *read_dev_sector(block_device *bdev, u64 n, Sector *p);
void put_dev_sector(Sector *p);
void __delete_partition(hd_struct *part);
extern const attribute_group *part_attr_groups[];

/* The partition references of I/O: a deleted partition (ref 0) takes no new ones. */
inline void hd_struct_get(hd_struct *part) { __atomic_add_fetch(&part->ref, 1, __ATOMIC_RELAXED); }
inline bool hd_struct_try_get(hd_struct *part)
{
	int ref = __atomic_load_n(&part->ref, __ATOMIC_RELAXED);
	while (ref)
		if (__atomic_compare_exchange_n(&part->ref, &ref, ref + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
			return true;
	return false;
}
inline void hd_struct_put(hd_struct *part)
{
	if (!__atomic_sub_fetch(&part->ref, 1, __ATOMIC_ACQ_REL))
		__delete_partition(part);
}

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
inline int part_in_flight(hd_struct *part) { return part->in_flight[0] + part->in_flight[1]; }
/* Brings the partition's (and its disk's) time counters up to now. */
void part_round_stats(int cpu, hd_struct *part);

/* The sysfs files shared by disks and partitions. */
ssize_t part_size_show(device *dev, device_attribute *attr, char *buf);
ssize_t part_stat_show(device *dev, device_attribute *attr, char *buf);
ssize_t part_inflight_show(device *dev, device_attribute *attr, char *buf);

/* Start-up: the block class, the number map and the request-queue core. */
int genhd_device_init();
int blk_dev_init();
