/*
 * Disks and their partitions, as far as the request queues need them: the
 * queue a disk's I/O goes to, and the statistics counted per partition
 * (partition 0 is the whole disk). A block device names a disk or one of
 * its partitions.
 */
#pragma once

#include <qarno/kdev_t.h>
#include <qarno/types.h>

struct blk_queue;
struct inode;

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
	int partno;
	unsigned long stamp;      /* jiffies of the last time-counter update */
	int in_flight[2];
	disk_stats dkstats;
	int ref;                  /* atomic */
	bool removing;            /* deleted: new I/O is charged to the whole disk */
	gendisk *disk;
};

constexpr int DISK_NAME_LEN = 32;

struct gendisk {
	int major;
	int first_minor;
	int minors;
	char disk_name[DISK_NAME_LEN];
	hd_struct part0;
	blk_queue *queue;
	void *private_data;
	/* The partition holding a sector (the disks code fills it); null: the whole disk. */
	hd_struct *(*map_sector)(gendisk *disk, u64 sector);
};

struct block_device {
	dev_t bd_dev;
	inode *bd_inode;          /* its size bounds the device's I/O; null or 0: unbounded */
	block_device *bd_contains; /* the whole disk's device; itself for a disk */
	hd_struct *bd_part;
	gendisk *bd_disk;
	void *bd_private;         /* the owner's */
};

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
