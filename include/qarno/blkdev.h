/*
 * The block layer, as far as page writeback and readahead call into it:
 * a plug gathers the requests a task submits until it is finished, so that
 * they reach the device as one batch.
 */
#pragma once

#include <qarno/list.h>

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

/* Pages of block devices' own page caches (fs/block_dev.cpp when it exists). */
long nr_blockdev_pages();

/* The class of disks and the type of partitions, as the device core tells them apart (standins/block/class.cpp). */
struct device_class;
struct device_type;
extern device_class block_class;
extern const device_type part_type;
