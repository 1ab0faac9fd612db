/* The partition-change ioctl's records, as user space passes them. */
#pragma once

#include <qarno/types.h>

constexpr int BLKPG_ADD_PARTITION = 1, BLKPG_DEL_PARTITION = 2, BLKPG_RESIZE_PARTITION = 3;

struct blkpg_ioctl_arg {
	int op;
	int flags;
	int datalen;
	void *data;
};
static_assert(sizeof(blkpg_ioctl_arg) == 16);

struct blkpg_partition {
	s64 start;  /* bytes */
	s64 length; /* bytes */
	int pno;
	char devname[64];
	char volname[64];
};
static_assert(sizeof(blkpg_partition) == 152 && __builtin_offsetof(blkpg_partition, devname) == 20 &&
	      __builtin_offsetof(blkpg_partition, volname) == 84);

/* The names the flash character devices use for the same two records. */
using blkpg_request = blkpg_ioctl_arg;
using blkpg_part_record = blkpg_partition;
