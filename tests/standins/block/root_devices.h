/* What the recording root-lookup stand-in serves: the disks a test names, and what was asked of it. */
#pragma once

#include <qarno/kdev_t.h>

struct standin_disk {
	const char *name; /* as the block layer names it ('!' for '/'); NULL ends the table */
	dev_t devt;       /* the whole disk's; partition n is devt + n */
	int partitions;
};
extern const standin_disk *standin_disks;
extern int standin_lookups;        /* blk_lookup_devt calls */
extern int standin_hidden_lookups; /* how many of the first calls find nothing (a disk still probing) */
extern int standin_partition_lists; /* printk_all_partitions calls */
