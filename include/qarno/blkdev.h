/*
 * The block layer, as far as page writeback and readahead call into it:
 * a plug gathers the requests a task submits until it is finished, so that
 * they reach the device as one batch.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/kdev_t.h>

struct blk_plug {
	list_head list;    /* requests held back */
	list_head cb_list; /* callbacks run when the plug is flushed */
};

/* Plugs the current task (an outer plug stays in charge). */
void blk_start_plug(blk_plug *plug);
/* Submits what the plug gathered and unplugs the task. */
void blk_finish_plug(blk_plug *plug);

/* A block device (not built yet: standins/block/genhd.cpp). Whether it may only be read. */
struct block_device;
struct inode;
int bdev_read_only(block_device *bdev);
/* Detaches a block-device inode that goes from its device. */
void bd_forget(inode *i);
/* Drops the device's clean cached pages. */
void invalidate_bdev(block_device *bdev);

/* The /proc/devices lines of the block majors in one slot (0-254). */
struct seq_file;
void blkdev_show(seq_file *m, unsigned slot);

/* Pages of block devices' own page caches (fs/block_dev.cpp when it exists). */
long nr_blockdev_pages();

/* The class of disks and the type of partitions, as the device core tells them apart (standins/block/class.cpp). */
struct device_class;
struct device_type;
extern device_class block_class;
extern const device_type part_type;

/* What root mounting asks of disks and partitions (standins/block/root_devices.cpp until the block layer exists). */
struct device;
constexpr int BDEVNAME_SIZE = 32;
/* The number of partition partno (0: the whole disk) of the registered disk name, or 0. */
dev_t blk_lookup_devt(const char *name, int partno);
/* The unique identifier text of the partition dev, NULL when it is none or has none. */
const char *part_uuid(device *dev);
/* The number of partition partno of the disk holding the partition dev, 0 when it does not exist. */
dev_t part_of_same_disk(device *dev, int partno);
/* A line for every registered disk and partition. */
void printk_all_partitions();
/* "unknown-block(major,minor)" into buffer (BDEVNAME_SIZE bytes); returns buffer. */
char *__bdevname(dev_t dev, char *buffer);
/* Loads the default I/O scheduler's module when it is not built in. */
void load_default_elevator_module();
