/*
 * The record of a block device (a whole disk or one partition), allocated
 * with an inode of the internal "bdev" filesystem whose page cache is the
 * device's block cache (fs/block_dev.cpp).
 *
 * Lifecycle: a record lives while its inode is referenced (bound device
 * nodes, opens, short lookups); the last reference evicts it. Open:
 * bd_disk, bd_part, bd_queue and bd_whole set. Claimed: bd_holder set.
 *
 * Locks: bd_mutex serialises open, close, size changes and holder links;
 * a partition's is taken before its whole disk's. The global block-device
 * lock of the claim fields and lists is empty on this processor.
 */
#pragma once

#include <qarno/kdev_t.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/types.h>

struct blk_queue;
struct file;
struct gendisk;
struct hd_struct;
struct inode;
struct super_block;

struct block_device {
	dev_t bd_dev;              /* [C] the lookup key */
	int bd_open_count;
	inode *bd_inode;           /* its size is the device's in bytes */
	super_block *bd_super;     /* mounted from it, set by mount_bdev */
	mutex bd_mutex;
	list_head bd_node_inodes;  /* device-node inodes bound to the record */
	void *bd_claimer;          /* holder whose claim is in progress */
	void *bd_holder;           /* exclusive holder, or the claim marker on a whole disk */
	int bd_holder_count;
	bool bd_write_held;        /* an exclusive writer blocked media-event polling */
	list_head bd_holder_links; /* bd_holder_link records of disks stacked on it */
	block_device *bd_whole;    /* the whole disk's record (itself for a disk), while open */
	unsigned bd_block_size;
	hd_struct *bd_part;        /* while open, with a reference */
	unsigned bd_part_open_count; /* on a whole disk: opens made for its partitions */
	int bd_rescan_pending;
	gendisk *bd_disk;
	blk_queue *bd_queue;
	list_head bd_all_link;     /* in all_bdevs */
	unsigned long bd_private;  /* the exclusive holder's */
	int bd_fsfreeze_count;
	mutex bd_fsfreeze_mutex;
};

/* One disk stacked on a device. */
struct bd_holder_link {
	list_head list;
	gendisk *disk;
	int refcnt;
};

/* Open-mode bits beside FMODE_READ, FMODE_WRITE and FMODE_EXCL. */
constexpr unsigned FMODE_NDELAY = 0x40, FMODE_WRITE_IOCTL = 0x100;

extern super_block *blockdev_superblock;

block_device *I_BDEV(inode *i);
inline unsigned block_size(const block_device *bdev) { return bdev->bd_block_size; }
/* The record with a new reference, or null. */
block_device *bdget(dev_t dev);
block_device *bdgrab(block_device *bdev);
void bdput(block_device *bdev);
/* 0, or a negative error after which the caller's reference is gone. */
int blkdev_get(block_device *bdev, unsigned mode, void *holder);
block_device *blkdev_get_by_path(const char *path, unsigned mode, void *holder);
block_device *blkdev_get_by_dev(dev_t dev, unsigned mode, void *holder);
int blkdev_put(block_device *bdev, unsigned mode);
/* The node's record, referenced, or an error pointer. */
block_device *lookup_bdev(const char *path);
void bd_set_size(block_device *bdev, loff_t size);
int set_blocksize(block_device *bdev, int size);
int sb_set_blocksize(super_block *sb, int size);
int sb_min_blocksize(super_block *sb, int size);
int sync_blockdev(block_device *bdev);
int __sync_blockdev(block_device *bdev, int wait);
int fsync_bdev(block_device *bdev);
void kill_bdev(block_device *bdev);
int __invalidate_device(block_device *bdev, bool kill_dirty);
void check_disk_size_change(gendisk *disk, block_device *bdev);
int revalidate_disk(gendisk *disk);
int check_disk_change(block_device *bdev);
/* The mounted super block (maybe null) or an error pointer. */
super_block *freeze_bdev(block_device *bdev);
int thaw_bdev(block_device *bdev, super_block *sb);
int bd_link_disk_holder(block_device *bdev, gendisk *disk);
void bd_unlink_disk_holder(block_device *bdev, gendisk *disk);
int ioctl_by_bdev(block_device *bdev, unsigned cmd, unsigned long arg);
/* Calls fn on every device with cached pages. */
void iterate_bdevs(void (*fn)(block_device *, void *), void *arg);
/* The block-device ioctls (block/ioctl.cpp). */
int blkdev_ioctl(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg);
/* The disk driver's ioctl operation, or -ENOTTY when it has none. */
int __blkdev_driver_ioctl(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg);
