/*
 * Block translation layers: a layer turns every MTD device into a disk of
 * fixed-size sectors. The framework makes the disk, its request queue and
 * a worker per device, hands the layer one sector at a time from that
 * worker, and keeps the device record alive past the flash device's
 * removal while the disk is open.
 *
 * Locks: mtd_table_mutex is held while devices are added or removed;
 * each device's lock serialises every call into the layer for it.
 */
#pragma once

#include <qarno/blkdev.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>

struct attribute_group;
struct hd_geometry;
struct module;
struct mtd_info;

struct mtd_blktrans_ops;

/* One disk; a layer embeds it first in its own record, which the framework frees. */
struct mtd_blktrans_dev {
	mtd_blktrans_ops *tr;
	list_head list;
	mtd_info *mtd;          /* null once the flash device is gone */
	::mutex lock;
	int devnum;             /* -1: the first free one */
	bool bg_stop;
	u64 size;               /* in sectors of tr->blksize */
	int readonly;
	int open;
	int ref;                /* under the framework's reference mutex */
	gendisk *disk;
	const attribute_group *disk_attributes;
	workqueue *wq;
	work_item work;
	blk_queue *rq;
	blk_queue_lock queue_lock;
	void *priv;
	unsigned file_mode;     /* of the first opener */
};

struct mtd_blktrans_ops {
	const char *name;
	int major;              /* 0: a free one, then the one had */
	int part_bits;
	int blksize;
	int blkshift;

	int (*readsect)(mtd_blktrans_dev *dev, unsigned long block, char *buffer);
	int (*writesect)(mtd_blktrans_dev *dev, unsigned long block, char *buffer); /* null: read-only disks */
	int (*discard)(mtd_blktrans_dev *dev, unsigned long block, unsigned nr_blocks);
	void (*background)(mtd_blktrans_dev *dev);
	int (*getgeo)(mtd_blktrans_dev *dev, hd_geometry *geo);
	int (*flush)(mtd_blktrans_dev *dev);
	int (*open)(mtd_blktrans_dev *dev);
	int (*release)(mtd_blktrans_dev *dev);
	void (*add_mtd)(mtd_blktrans_ops *tr, mtd_info *mtd);
	void (*remove_dev)(mtd_blktrans_dev *dev);

	list_head devs;         /* ascending devnum */
	list_head list;
	module *owner;
};

/* 0 or the block-major registration's error. */
int register_mtd_blktrans(mtd_blktrans_ops *tr);
int deregister_mtd_blktrans(mtd_blktrans_ops *tr);
/* With mtd_table_mutex held: 0, -EBUSY (number taken or out of range) or -ENOMEM. */
int add_mtd_blktrans_dev(mtd_blktrans_dev *dev);
int del_mtd_blktrans_dev(mtd_blktrans_dev *dev);
bool mtd_blktrans_cease_background(mtd_blktrans_dev *dev);
void mtd_blktrans_exit();
