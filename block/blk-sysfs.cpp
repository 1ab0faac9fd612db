/*
 * A queue in sysfs: the directory "queue" below its disk, one file per
 * setting or limit, the scheduler's "iosched" below it, and the queue's
 * final release when the last reference on its kobject goes.
 */
#include <qarno/backing-dev.h>
#include <qarno/blkdev.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/device.h>
#include <qarno/elevator.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/idr.h>
#include <qarno/iocontext.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>
#include <qarno/sysfs.h>

// Publishes a queue's settings as text files and routes each read or write to a handler. sysfs
// calls queue_attr_show or queue_attr_store, which recover the table entry and the queue from the
// embedded members, take sysfs_lock, turn away a dying queue and then call the entry's function.
// blk_register_queue fills the attribute list, adds the kobject and then the scheduler's
// directory; blk_unregister_queue takes them down in reverse. Neither frees the queue:
// blk_release_queue does so when the last kobject reference goes, with the memory itself released
// after an RCU grace period.
struct queue_sysfs_entry {
	attribute attr;
	// Prints the value into page and returns the length; sysfs_lock is held around the call.
	ssize_t (*show)(blk_queue *q, char *page);
	// Returns the count consumed or a negative error; nullptr marks a read-only file.
	ssize_t (*store)(blk_queue *q, const char *page, size_t count);
};

static ssize_t queue_var_show(unsigned long var, char *page) { return sprintf(page, "%lu\n", var); }

/* The whole text as an unsigned decimal (a trailing newline allowed). */
static int queue_var_store(unsigned long *var, const char *page)
{
	// Every parse failure, a number too large included, reaches the writer as -EINVAL.
	return kstrtoul(page, 10, var) ? -EINVAL : 0;
}

/* A flag file's write: set on a non-zero number (or on 0 when inverted), under the queue lock. */
static ssize_t queue_flag_store(blk_queue *q, const char *page, size_t count, unsigned bit, bool inverted)
{
	unsigned long val;
	if (queue_var_store(&val, page))
		return -EINVAL;
	guard<irqsave> g;
	// Both sides are truth values: 1 on a plain flag and 0 on an inverted one set the bit, the
	// other two cases clear it.
	if (!val == inverted)
		queue_flag_set(bit, q);
	else
		queue_flag_clear(bit, q);
	return ssize_t(count);
}

static ssize_t queue_requests_show(blk_queue *q, char *page) { return queue_var_show(q->nr_requests, page); }

/* The counts already allocated are measured against the new limit at once. */
static void queue_requests_recheck(blk_queue *q, request_list *rl, int sync)
{
	// A count between the two thresholds changes nothing, which keeps the state from flapping.
	// With on at 113 and off at 103, a count of 108 leaves the queue as it was.
	if (rl->count[sync] >= int(q->nr_congestion_on))
		set_bdi_congested(&q->backing_dev_info, sync);
	else if (rl->count[sync] < int(q->nr_congestion_off))
		clear_bdi_congested(&q->backing_dev_info, sync);
}

static void queue_requests_refill(blk_queue *q, request_list *rl, int sync)
{
	unsigned full = sync ? RL_SYNCFULL : RL_ASYNCFULL;
	// Lowering the limit to 64 with 100 requests allocated marks the direction full; raising it to
	// 256 clears the mark and wakes the tasks waiting for a request.
	if (rl->count[sync] >= int(q->nr_requests)) {
		rl->flags |= full;
	} else {
		rl->flags &= ~full;
		wake_up(&rl->wait[sync]);
	}
}

static ssize_t queue_requests_store(blk_queue *q, const char *page, size_t count)
{
	unsigned long nr;
	// A queue without request_fn does not use this request pool, so there is no limit to change.
	if (!q->request_fn || queue_var_store(&nr, page))
		return -EINVAL;
	guard<irqsave> g;
	// A number that is too small is raised to the minimum, not refused, so the file may read back
	// a different value than was written.
	q->nr_requests = unsigned(nr < BLKDEV_MIN_RQ ? BLKDEV_MIN_RQ : nr);
	// The thresholds have to be renewed before the rechecks below compare the counts with them.
	blk_queue_congestion_threshold(q);
	request_list *rl = &q->root_rl;
	queue_requests_recheck(q, rl, BLK_RW_SYNC);
	queue_requests_recheck(q, rl, BLK_RW_ASYNC);
	queue_requests_refill(q, rl, BLK_RW_SYNC);
	queue_requests_refill(q, rl, BLK_RW_ASYNC);
	return ssize_t(count);
}

static ssize_t queue_ra_show(blk_queue *q, char *page)
{
	// Pages to kilobytes: with 4096-byte pages the shift is 2, so 32 pages read as 128.
	return queue_var_show(q->backing_dev_info.ra_pages << (PAGE_SHIFT - 10), page);
}

static ssize_t queue_ra_store(blk_queue *q, const char *page, size_t count)
{
	unsigned long kb;
	if (queue_var_store(&kb, page))
		return -EINVAL;
	// Rounds down to whole pages: with 4096-byte pages 130 becomes 32 pages and reads back as 128,
	// and anything below 4 becomes 0.
	q->backing_dev_info.ra_pages = kb >> (PAGE_SHIFT - 10);
	return ssize_t(count);
}

static ssize_t queue_max_hw_sectors_show(blk_queue *q, char *page)
{
	// Two sectors make a kilobyte; an odd count loses its half, so 255 reads as 127.
	return queue_var_show(q->limits.max_hw_sectors >> 1, page);
}

static ssize_t queue_max_sectors_show(blk_queue *q, char *page) { return queue_var_show(q->limits.max_sectors >> 1, page); }

static ssize_t queue_max_sectors_store(blk_queue *q, const char *page, size_t count)
{
	unsigned long kb, hw_kb = q->limits.max_hw_sectors >> 1, page_kb = 1 << (PAGE_SHIFT - 10);
	// Out-of-range values are refused, not clamped. With 4096-byte pages and a hardware limit of
	// 1024 sectors, 4 to 512 is accepted. The upper bound also keeps the doubled value within an
	// unsigned.
	if (queue_var_store(&kb, page) || kb < page_kb || kb > hw_kb)
		return -EINVAL;
	guard<irqsave> g;
	q->limits.max_sectors = unsigned(kb << 1);
	return ssize_t(count);
}

static ssize_t queue_max_segments_show(blk_queue *q, char *page) { return queue_var_show(q->limits.max_segments, page); }

static ssize_t queue_max_integrity_segments_show(blk_queue *q, char *page)
{
	return queue_var_show(q->limits.max_integrity_segments, page);
}

static ssize_t queue_max_segment_size_show(blk_queue *q, char *page)
{
	// Without clustering, adjacent pages are not joined into one segment, so a page is the size
	// reported whatever the limit says.
	return queue_var_show(q->limits.cluster ? q->limits.max_segment_size : PAGE_SIZE, page);
}

static ssize_t queue_logical_block_size_show(blk_queue *q, char *page)
{
	unsigned short size = q->limits.logical_block_size;
	// A size never set reads as 512, so user space does not get a 0 to divide by.
	return queue_var_show(size ? size : 512, page);
}

static ssize_t queue_physical_block_size_show(blk_queue *q, char *page)
{
	return queue_var_show(q->limits.physical_block_size, page);
}

static ssize_t queue_io_min_show(blk_queue *q, char *page) { return queue_var_show(q->limits.io_min, page); }

static ssize_t queue_io_opt_show(blk_queue *q, char *page) { return queue_var_show(q->limits.io_opt, page); }

static ssize_t queue_discard_granularity_show(blk_queue *q, char *page)
{
	return queue_var_show(q->limits.discard_granularity, page);
}

static ssize_t queue_discard_max_show(blk_queue *q, char *page)
{
	// Widened before the shift: 8388608 sectors are 4294967296 bytes, which would wrap to 0 in 32
	// bits.
	return sprintf(page, "%llu\n", (unsigned long long)q->limits.max_discard_sectors << 9);
}

static ssize_t queue_discard_zeroes_data_show(blk_queue *q, char *page)
{
	// The promise means nothing without discard. Stacking limits start with the flag at 1 and no
	// discard sectors, and read as 0 until a bottom brings some.
	return queue_var_show(q->limits.max_discard_sectors && q->limits.discard_zeroes_data, page);
}

static ssize_t queue_write_same_max_show(blk_queue *q, char *page)
{
	return sprintf(page, "%llu\n", (unsigned long long)q->limits.max_write_same_sectors << 9);
}

static ssize_t queue_rotational_show(blk_queue *q, char *page)
{
	// The flag records the opposite of the file: a write of 0 sets QUEUE_NONROT, and the file then
	// reads 0.
	return queue_var_show(!blk_queue_flag(q, QUEUE_NONROT), page);
}

static ssize_t queue_rotational_store(blk_queue *q, const char *page, size_t count)
{
	return queue_flag_store(q, page, count, QUEUE_NONROT, true);
}

static ssize_t queue_nomerges_show(blk_queue *q, char *page)
{
	// Reads 2 when merging is off altogether, 1 when only the costlier lookups are off, and 0 when
	// neither flag is set.
	return queue_var_show((blk_queue_flag(q, QUEUE_NOMERGES) << 1) | blk_queue_flag(q, QUEUE_NOXMERGES),
			      page);
}

static ssize_t queue_nomerges_store(blk_queue *q, const char *page, size_t count)
{
	unsigned long val;
	if (queue_var_store(&val, page))
		return -EINVAL;
	guard<irqsave> g;
	// Both flags are cleared first so that at most one is set afterwards. Writing 2 sets
	// QUEUE_NOMERGES, while any other non-zero number, say 5, sets QUEUE_NOXMERGES and reads back
	// as 1.
	queue_flag_clear(QUEUE_NOMERGES, q);
	queue_flag_clear(QUEUE_NOXMERGES, q);
	if (val == 2)
		queue_flag_set(QUEUE_NOMERGES, q);
	else if (val)
		queue_flag_set(QUEUE_NOXMERGES, q);
	return ssize_t(count);
}

static ssize_t queue_rq_affinity_show(blk_queue *q, char *page)
{
	bool set = blk_queue_flag(q, QUEUE_SAME_COMP), force = blk_queue_flag(q, QUEUE_SAME_FORCE);
	// Gives 0, 1 or 2: set alone is 1, set with force is 1 << 1 = 2, and force without set stays
	// 0.
	return queue_var_show(unsigned(set) << unsigned(force), page);
}

/* One processor: there is no other one to complete on. */
static ssize_t queue_rq_affinity_store(blk_queue *, const char *, size_t) { return -EINVAL; }

static ssize_t queue_iostats_show(blk_queue *q, char *page)
{
	return queue_var_show(blk_queue_flag(q, QUEUE_IO_STAT), page);
}

static ssize_t queue_iostats_store(blk_queue *q, const char *page, size_t count)
{
	return queue_flag_store(q, page, count, QUEUE_IO_STAT, false);
}

static ssize_t queue_random_show(blk_queue *q, char *page)
{
	return queue_var_show(blk_queue_flag(q, QUEUE_ADD_RANDOM), page);
}

static ssize_t queue_random_store(blk_queue *q, const char *page, size_t count)
{
	return queue_flag_store(q, page, count, QUEUE_ADD_RANDOM, false);
}

// The file mode and the handlers have to agree: a read-only entry has mode 0444 and no store
// function.
#define QUEUE_RO(name, fn) { { name, 0444 }, fn, nullptr }
#define QUEUE_RW(name, fn, store) { { name, 0644 }, fn, store }

// The order here is the order of default_attrs, whose length follows this table, so a new file
// needs only a new row. Two names share the logical block size handler and always read alike.
static queue_sysfs_entry queue_entries[] = {
	QUEUE_RW("nr_requests", queue_requests_show, queue_requests_store),
	QUEUE_RW("read_ahead_kb", queue_ra_show, queue_ra_store),
	QUEUE_RO("max_hw_sectors_kb", queue_max_hw_sectors_show),
	QUEUE_RW("max_sectors_kb", queue_max_sectors_show, queue_max_sectors_store),
	QUEUE_RO("max_segments", queue_max_segments_show),
	QUEUE_RO("max_integrity_segments", queue_max_integrity_segments_show),
	QUEUE_RO("max_segment_size", queue_max_segment_size_show),
	QUEUE_RW("scheduler", elv_iosched_show, elv_iosched_store),
	QUEUE_RO("hw_sector_size", queue_logical_block_size_show),
	QUEUE_RO("logical_block_size", queue_logical_block_size_show),
	QUEUE_RO("physical_block_size", queue_physical_block_size_show),
	QUEUE_RO("minimum_io_size", queue_io_min_show),
	QUEUE_RO("optimal_io_size", queue_io_opt_show),
	QUEUE_RO("discard_granularity", queue_discard_granularity_show),
	QUEUE_RO("discard_max_bytes", queue_discard_max_show),
	QUEUE_RO("discard_zeroes_data", queue_discard_zeroes_data_show),
	QUEUE_RO("write_same_max_bytes", queue_write_same_max_show),
	QUEUE_RW("rotational", queue_rotational_show, queue_rotational_store),
	QUEUE_RW("nomerges", queue_nomerges_show, queue_nomerges_store),
	QUEUE_RW("rq_affinity", queue_rq_affinity_show, queue_rq_affinity_store),
	QUEUE_RW("iostats", queue_iostats_show, queue_iostats_store),
	QUEUE_RW("add_random", queue_random_show, queue_random_store),
};

// The extra slot stays null and ends the list for sysfs.
static attribute *default_attrs[ARRAY_SIZE(queue_entries) + 1];

static ssize_t queue_attr_show(kobject *kobj, attribute *attr, char *page)
{
	queue_sysfs_entry *entry = container_of(attr, queue_sysfs_entry, attr);
	blk_queue *q = container_of(kobj, blk_queue, kobj);
	if (!entry->show)
		return -EIO;
	mutex_lock(&q->sysfs_lock);
	// The test is made with sysfs_lock held, so a handler that waited for the lock sees a queue
	// marked dying in the meantime and does not run.
	ssize_t res = blk_queue_dying(q) ? -ENOENT : entry->show(q, page);
	mutex_unlock(&q->sysfs_lock);
	return res;
}

static ssize_t queue_attr_store(kobject *kobj, attribute *attr, const char *page, size_t length)
{
	queue_sysfs_entry *entry = container_of(attr, queue_sysfs_entry, attr);
	blk_queue *q = container_of(kobj, blk_queue, kobj);
	// A write that gets past the file mode still fails with -EIO when the entry has no store
	// function.
	if (!entry->store)
		return -EIO;
	mutex_lock(&q->sysfs_lock);
	ssize_t res = blk_queue_dying(q) ? -ENOENT : entry->store(q, page, length);
	mutex_unlock(&q->sysfs_lock);
	return res;
}

static void blk_free_queue_rcu(rcu_callback *head)
{
	kmem_cache_free(blk_requestq_cachep, container_of(head, blk_queue, rcu_head));
}

/* Readers that found the queue under RCU may still look at it: the record outlives a grace period. */
static void blk_release_queue(kobject *kobj)
{
	blk_queue *q = container_of(kobj, blk_queue, kobj);
	// Comes first, so that no deferred work of the queue is running while its parts are taken
	// down.
	blk_sync_queue(q);
	if (q->elevator) {
		{
			guard<irqsave> g;
			// The io contexts' ties to this queue are cut while its scheduler still exists;
			// elevator_exit follows once the guard's scope has ended.
			ioc_clear_queue(q);
		}
		elevator_exit(q->elevator);
	}
	blk_exit_rl(&q->root_rl);
	if (q->queue_tags)
		__blk_queue_free_tags(q);
	bdi_destroy(&q->backing_dev_info);
	ida_simple_remove(&blk_queue_ida, q->id);
	// Has to be the last step: the callback frees the record that holds rcu_head, so q must not be
	// touched after this.
	call_rcu_sched(&q->rcu_head, blk_free_queue_rcu);
}

static const sysfs_ops queue_sysfs_ops = { queue_attr_show, queue_attr_store, nullptr };

// The list is still empty when this is built, so queue_default_attrs has to run before a kobject
// of this type is added to sysfs.
kobj_type blk_queue_ktype = { blk_release_queue, &queue_sysfs_ops, default_attrs, nullptr, nullptr };

/* The attribute list the kobject type hands to sysfs, filled from the table once. */
static attribute **queue_default_attrs()
{
	// A null first slot means the list was never filled; later registrations reuse it.
	if (!default_attrs[0])
		for (size_t i = 0; i < ARRAY_SIZE(queue_entries); i++)
			default_attrs[i] = &queue_entries[i].attr;
	return default_attrs;
}

static bool queue_missing(gendisk *disk)
{
	// Yields the tested condition, so callers get the warning and the early return from one call.
	return WARN_ON_AT(!disk || !disk->queue, "block/blk-sysfs", __LINE__);
}

int blk_register_queue(gendisk *disk)
{
	if (queue_missing(disk))
		return -ENXIO;
	blk_queue *q = disk->queue;
	/* Only the first registration ends the bypass the queue was born in: a driver bound again adds a disk on it again. */
	if (!blk_queue_flag(q, QUEUE_INIT_DONE)) {
		queue_flag_set(QUEUE_INIT_DONE, q);
		blk_queue_bypass_end(q);
	}
	queue_default_attrs();
	device *dev = get_device(disk_to_dev(disk));
	int ret = kobject_add(&q->kobj, &dev->kobj, "%s", "queue");
	if (ret < 0)
		return ret;
	kobject_uevent(&q->kobj, KOBJ_ADD);
	// A queue without request_fn has no scheduler to show, and registration is complete at this
	// point.
	if (!q->request_fn)
		return 0;
	ret = elv_register_queue(q);
	// Without its scheduler directory the queue is not left half visible: the removal is announced
	// and the directory taken out again.
	if (ret) {
		kobject_uevent(&q->kobj, KOBJ_REMOVE);
		kobject_del(&q->kobj);
	}
	return ret;
}

void blk_unregister_queue(gendisk *disk)
{
	if (queue_missing(disk))
		return;
	blk_queue *q = disk->queue;
	// The scheduler's directory lies below the queue's and goes first, under the same condition
	// that blk_register_queue used to add it.
	if (q->request_fn)
		elv_unregister_queue(q);
	kobject_uevent(&q->kobj, KOBJ_REMOVE);
	// Only takes the directory out of sysfs; the queue lives on until its last reference is
	// dropped.
	kobject_del(&q->kobj);
	// Drops the device reference taken in blk_register_queue. It comes last because the device's
	// directory is the parent of the one just removed.
	put_device(disk_to_dev(disk));
}
