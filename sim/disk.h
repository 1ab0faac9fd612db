/*
 * A disk behind a request queue whose medium is a host file.
 *
 * disk_add opens the file read-write, makes a queue of the chosen logical
 * block size and flush flags, and adds a gendisk of the chosen capacity
 * (in 512-byte sectors; 0: the file's size), so the partition table on the
 * medium is read as a driver's disk is. The request function records each
 * request it fetches (start, sectors, command flags) and schedules its end
 * delay_ns of virtual time later; a high-resolution timer then hands it to
 * blk_complete_request, and the BLOCK software interrupt moves the bytes
 * with host reads and writes and ends it. While stalled, fetched requests
 * wait and no timer is armed; disk_release starts their delay.
 *
 * A faulty sector is neither read nor written in the direction it fails:
 * that sector's bytes end with -EIO, the others of the request succeed.
 * A removable disk answers media_changed with the change disk_change_media
 * made, until its revalidation.
 */
#pragma once

#include <qarno/blkdev.h>
#include <qarno/genhd.h>
#include <qarno/hrtimer.h>

namespace sim {

struct disk_config {
	const char *path;     /* the medium */
	const char *name;     /* the disk's name */
	int major;
	int minors;
	u64 sectors;          /* capacity; 0: the file's size */
	unsigned block_size;  /* logical; 0: 512 */
	unsigned flush;       /* RQ_FLUSH, RQ_FUA: what the queue announces */
	bool removable;
	u64 delay_ns;         /* from fetch to completion */
};

struct disk_seen {
	u64 sector;
	unsigned sectors;
	u32 flags;            /* the request's cmd_flags */
};

struct disk_fault {
	u64 sector;
	bool reads, writes;
};

constexpr int DISK_LOG = 64, DISK_FAULTS = 8, DISK_PENDING = 256;
/* Every request a queue can give out fits among the pending at once. */
static_assert(DISK_PENDING >= BLKDEV_MAX_RQ, "the pending ring");

struct disk {
	int fd;
	blk_queue *q;
	gendisk *gd;
	u64 delay_ns;
	bool stalled;
	bool media_changed;
	int revalidations;
	int seen;                   /* requests fetched */
	disk_seen log[DISK_LOG];    /* the first DISK_LOG of them */
	int nr_faults;
	disk_fault faults[DISK_FAULTS];
	/* Fetched and not yet handed on, oldest first (a ring). */
	struct {
		request *rq;
		u64 due_ns;
	} pending[DISK_PENDING];
	unsigned head, count;
	hrtimer timer;
};

/* The disk added, or null when the file cannot be opened or the disk made. */
disk *disk_add(const disk_config &cfg);
/* Deletes the disk and closes its medium. */
void disk_remove(disk *d);

/* Sector n fails reads and/or writes from now on. */
void disk_set_fault(disk *d, u64 sector, bool reads, bool writes);
void disk_stall(disk *d);
/* Ends the stall: each waiting request completes delay_ns from now. */
void disk_release(disk *d);
/* Requests fetched and not yet handed to their completion. */
unsigned disk_in_flight(disk *d);
/* New media: the file at path (null: the same medium) is the disk's from now on; the capacity stays. */
int disk_change_media(disk *d, const char *path);

} // namespace sim
