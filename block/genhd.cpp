/*
 * Disks: the block majors by name, the number map that finds a disk by
 * its device number, the extended numbers of major 259 for partitions
 * beyond a driver's minors, registration and removal of disks, and the
 * files that list them (/proc/partitions, /proc/diskstats, sysfs).
 */
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/ctype.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/idr.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/kobj_map.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/random.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>

// Keeps the table of block majors and finds disks by device number, by name or by sector. A driver
// gets a disk from alloc_disk, fills it in and hands it to add_disk, which assigns the number,
// enters the disk in the number map and then shows it in sysfs; del_gendisk undoes this, and the
// memory goes in disk_release with the last reference. Partitions live in an RCU-protected table
// per disk, which the iterator walks for the listings, the read-only flags and the teardown. The
// majors are guarded by block_class_lock, the extended numbers by ext_devt_mutex.
static constinit DEFINE_MUTEX(block_class_lock);
// Parent directory of the per-disk links that register_disk makes and del_gendisk removes. It is
// created and used only when sysfs_deprecated is off.
constinit kobject *block_depr;
static constinit struct kobj_map *bdev_map;

/* Majors */

constexpr unsigned BLKDEV_MAJOR_HASH_SIZE = 255;

// One registered major, chained with the others whose number falls in the same bucket. The name
// holds at most 15 characters and the terminator; strlcpy cuts the rest.
struct major_name_entry {
	major_name_entry *next;
	unsigned major;
	char name[16];
};

// Buckets are chosen by major modulo 255, so majors 4 and 259 share bucket 4 and the major itself
// must be compared along the chain. Guarded by block_class_lock.
static constinit major_name_entry *major_names[BLKDEV_MAJOR_HASH_SIZE];

static unsigned major_to_index(unsigned major) { return major % BLKDEV_MAJOR_HASH_SIZE; }

// Prints one bucket, not one major: the caller steps slot through the table, and a slot past the
// end prints nothing.
void blkdev_show(seq_file *m, unsigned slot)
{
	if (slot >= BLKDEV_MAJOR_HASH_SIZE)
		return;
	mutex_lock(&block_class_lock);
	for (major_name_entry *n = major_names[slot]; n; n = n->next)
		seq_printf(m, "%3d %s\n", n->major, n->name);
	mutex_unlock(&block_class_lock);
}

// With major 0 a free number is picked and returned; with a given major, success is 0. Failures
// are -EBUSY or -ENOMEM, so a caller asking for a dynamic major must treat positive values as
// success.
int register_blkdev(unsigned major, const char *name)
{
	int ret = 0;
	mutex_lock(&block_class_lock);
	if (major == 0) {
		unsigned index;
		// Searches from 254 down to 1 for an empty bucket, so the index found is also a major
		// nobody holds. Bucket 0 is left out because 0 is the request for a dynamic number. An
		// occupied bucket is passed over even if its entry is a larger major, as 259 does to
		// bucket 4.
		for (index = BLKDEV_MAJOR_HASH_SIZE - 1; index > 0; index--)
			if (!major_names[index])
				break;
		if (index == 0) {
			printk("register_blkdev: failed to get major for %s\n", name);
			ret = -EBUSY;
			goto out;
		}
		major = index;
		ret = int(major);
	}
	{
		major_name_entry *p = static_cast<major_name_entry *>(kmalloc(sizeof(*p), GFP_KERNEL));
		if (!p) {
			ret = -ENOMEM;
			goto out;
		}
		p->major = major;
		strlcpy(p->name, name, sizeof(p->name));
		p->next = nullptr;
		// n points at the link rather than the entry, so after the walk it is either the link to a
		// duplicate or the null tail where the new entry is hung.
		major_name_entry **n = &major_names[major_to_index(major)];
		for (; *n; n = &(*n)->next)
			if ((*n)->major == major)
				break;
		if (*n) {
			printk("register_blkdev: cannot get major %d for %s\n", major, name);
			kfree(p);
			ret = -EBUSY;
			goto out;
		}
		*n = p;
	}
out:
	mutex_unlock(&block_class_lock);
	return ret;
}

void unregister_blkdev(unsigned major, const char *name)
{
	// Stays null when the major is unknown or held under another name; the table is then left
	// alone and the final kfree does nothing.
	major_name_entry *p = nullptr;
	mutex_lock(&block_class_lock);
	major_name_entry **n = &major_names[major_to_index(major)];
	for (; *n; n = &(*n)->next)
		if ((*n)->major == major)
			break;
	if (!WARN_ON_AT(!*n || strcmp((*n)->name, name), "block/genhd", 352)) {
		p = *n;
		*n = p->next;
	}
	mutex_unlock(&block_class_lock);
	kfree(p);
}

/* The device-number map */

void blk_register_region(dev_t devt, unsigned long range, module *owner, kobject *(*probe)(dev_t, int *, void *),
			 int (*lock)(dev_t, void *), void *data)
{
	// The range counts device numbers from devt upward. The same devt and range must be given to
	// blk_unregister_region, as add_disk and del_gendisk do.
	kobj_map(bdev_map, devt, range, owner, probe, lock, data);
}

void blk_unregister_region(dev_t devt, unsigned long range) { kobj_unmap(bdev_map, devt, range); }

// The map's callbacks for a region that belongs to one disk: data is that disk, whatever number
// within the region was asked for.
static kobject *exact_match(dev_t, int *, void *data) { return &disk_to_dev(static_cast<gendisk *>(data))->kobj; }
// Takes the module and device references through get_disk, turning its pointer into 0 for success
// and -1 for a disk that cannot be pinned.
static int exact_lock(dev_t, void *data) { return get_disk(static_cast<gendisk *>(data)) ? 0 : -1; }

/* The catch-all of the map: a driver loaded now registers its region, and the lookup tries again. */
static kobject *base_probe(dev_t devt, int *, void *)
{
	// The name with major and minor is tried first; a positive result leads to a second request by
	// major alone.
	if (request_module("block-major-%d-%d", MAJOR(devt), MINOR(devt)) > 0)
		request_module("block-major-%d", MAJOR(devt));
	return nullptr;
}

/* Extended numbers */

static constinit DEFINE_MUTEX(ext_devt_mutex);
// Maps a minor of BLOCK_EXT_MAJOR to its hd_struct. It holds a bare pointer without a reference,
// so an entry must be removed with blk_free_devt before the partition's memory goes.
static constinit DEFINE_IDR(ext_devt_idr);

// Numbers within the driver's own minors are computed, the rest are allocated. With first_minor 16
// and 16 minors, partition 3 gets minor 19, while partition 16 goes to the extended major. A disk
// with no minors sends even partition 0 there.
int blk_alloc_devt(hd_struct *part, dev_t *devt)
{
	gendisk *disk = part_to_disk(part);
	if (part->partno < disk->minors) {
		*devt = MKDEV(disk->major, disk->first_minor + part->partno);
		return 0;
	}
	mutex_lock(&ext_devt_mutex);
	// The upper bound is exclusive, hence the + 1 to make MINORMASK itself usable. A full number
	// space comes back as -ENOSPC and is reported as -EBUSY.
	int idx = idr_alloc(&ext_devt_idr, part, 0, int(MINORMASK) + 1, GFP_KERNEL);
	mutex_unlock(&ext_devt_mutex);
	if (idx < 0)
		return idx == -ENOSPC ? -EBUSY : idx;
	*devt = MKDEV(BLOCK_EXT_MAJOR, idx);
	return 0;
}

// Only extended numbers have anything to give back; the others follow from the disk's first minor.
// Number 0:0 stands for none assigned and is ignored.
void blk_free_devt(dev_t devt)
{
	if (devt == MKDEV(0, 0))
		return;
	if (MAJOR(devt) == BLOCK_EXT_MAJOR) {
		mutex_lock(&ext_devt_mutex);
		idr_remove(&ext_devt_idr, int(MINOR(devt)));
		mutex_unlock(&ext_devt_mutex);
	}
}

/* Names */

char *disk_name(gendisk *hd, int partno, char *buf)
{
	// A name ending in a digit gets a "p" before the partition number to keep the two apart: sda
	// and 1 give sda1, loop0 and 1 give loop0p1. Partition 0 is the disk itself. buf must hold
	// BDEVNAME_SIZE bytes.
	if (!partno)
		snprintf(buf, BDEVNAME_SIZE, "%s", hd->disk_name);
	else if (isdigit(hd->disk_name[strlen(hd->disk_name) - 1]))
		snprintf(buf, BDEVNAME_SIZE, "%sp%d", hd->disk_name, partno);
	else
		snprintf(buf, BDEVNAME_SIZE, "%s%d", hd->disk_name, partno);
	return buf;
}

const char *bdevname(block_device *bdev, char *buf) { return disk_name(bdev->bd_disk, bdev->bd_part->partno, buf); }

char *__bdevname(dev_t dev, char *buffer)
{
	snprintf(buffer, BDEVNAME_SIZE, "unknown-block(%u,%u)", MAJOR(dev), MINOR(dev));
	return buffer;
}

/* The partition table */

hd_struct *disk_get_part(gendisk *disk, int partno)
{
	// Returns the partition with a device reference that the caller drops with put_device, or null
	// for a number outside the table or an empty slot. The reference is taken inside the RCU
	// section, before the pointer could go stale.
	if (unlikely(partno < 0))
		return nullptr;
	hd_struct *part = nullptr;
	rcu_read_lock();
	disk_part_table *ptbl = rcu_dereference(disk->part_tbl);
	if (ptbl && partno < ptbl->len) {
		part = rcu_dereference(ptbl->part[partno]);
		if (part)
			get_device(part_to_dev(part));
	}
	rcu_read_unlock();
	return part;
}

// Sets the starting slot and takes no reference yet. Slot 0 is the whole disk, so a forward walk
// begins at 1 unless one of the PART0 flags is given; DISK_PITER_INCL_EMPTY alone does not include
// it.
void disk_part_iter_init(disk_part_iter *piter, gendisk *disk, unsigned flags)
{
	rcu_read_lock();
	disk_part_table *ptbl = rcu_dereference(disk->part_tbl);
	piter->disk = disk;
	piter->part = nullptr;
	if (flags & DISK_PITER_REVERSE)
		piter->idx = ptbl->len - 1;
	else if (flags & (DISK_PITER_INCL_PART0 | DISK_PITER_INCL_EMPTY_PART0))
		piter->idx = 0;
	else
		piter->idx = 1;
	piter->flags = flags;
	rcu_read_unlock();
}

// Releases the partition returned by the previous call and pins the next, so a result is valid
// only until the following call unless the caller takes its own reference. Null means the walk is
// over.
hd_struct *disk_part_iter_next(disk_part_iter *piter)
{
	put_device(piter->part ? part_to_dev(piter->part) : nullptr);
	piter->part = nullptr;
	rcu_read_lock();
	disk_part_table *ptbl = rcu_dereference(piter->disk->part_tbl);
	int inc, end;
	if (piter->flags & DISK_PITER_REVERSE) {
		inc = -1;
		// The end is exclusive: -1 lets a reverse walk reach slot 0, while 0 stops it after slot
		// 1.
		end = piter->flags & (DISK_PITER_INCL_PART0 | DISK_PITER_INCL_EMPTY_PART0) ? -1 : 0;
	} else {
		inc = 1;
		// Read afresh at each call because the table may have been replaced by a longer one
		// between calls.
		end = ptbl->len;
	}
	for (; piter->idx != end; piter->idx += inc) {
		hd_struct *part = rcu_dereference(ptbl->part[piter->idx]);
		if (!part)
			continue;
		// Partitions without sectors are passed over unless empty ones are wanted;
		// DISK_PITER_INCL_EMPTY_PART0 makes the exception for slot 0 alone.
		if (!part->nr_sects && !(piter->flags & DISK_PITER_INCL_EMPTY) &&
		    !(piter->flags & DISK_PITER_INCL_EMPTY_PART0 && piter->idx == 0))
			continue;
		get_device(part_to_dev(part));
		piter->part = part;
		// The break skips the loop's own step, so the index moves on here; otherwise the next call
		// would return the same partition again.
		piter->idx += inc;
		break;
	}
	rcu_read_unlock();
	return piter->part;
}

// Drops the reference still held when a loop is left early. After a walk that ran to its end there
// is none, and the call is harmless.
void disk_part_iter_exit(disk_part_iter *piter)
{
	put_device(piter->part ? part_to_dev(piter->part) : nullptr);
	piter->part = nullptr;
}

static bool sector_in_part(hd_struct *part, u64 sector)
{
	// Subtracting after the first test avoids an overflow of start plus length. With start 2048
	// and length 100, sector 2147 is inside and 2148 is not; a partition of length 0 contains
	// nothing.
	return part->start_sect <= sector && sector - part->start_sect < part->nr_sects;
}

// Must be called within an RCU read section, and the result is good only there since no reference
// is taken. A sector in no partition, such as one holding the partition table, maps to part0.
hd_struct *disk_map_sector_rcu(gendisk *disk, u64 sector)
{
	disk_part_table *ptbl = rcu_dereference(disk->part_tbl);
	if (!ptbl)
		return &disk->part0;
	// Requests tend to fall in the same partition as the one before, so the last hit is tried
	// ahead of the scan. It is only a hint and is checked against the sector again.
	hd_struct *part = rcu_dereference(ptbl->last_lookup);
	if (part && sector_in_part(part, sector))
		return part;
	for (int i = 1; i < ptbl->len; i++) {
		part = rcu_dereference(ptbl->part[i]);
		if (part && sector_in_part(part, sector)) {
			rcu_assign_pointer(ptbl->last_lookup, part);
			return part;
		}
	}
	return &disk->part0;
}

static void free_part_tbl(rcu_callback *head) { kfree(container_of(head, disk_part_table, rcu_head)); }

// Publishes the new table, or none, before retiring the old one. Readers may still be walking the
// old table, so it is freed from an RCU callback and not at once. The partitions it points to are
// not touched.
static void disk_replace_part_tbl(gendisk *disk, disk_part_table *new_ptbl)
{
	disk_part_table *old_ptbl = disk->part_tbl;
	rcu_assign_pointer(disk->part_tbl, new_ptbl);
	if (old_ptbl) {
		rcu_assign_pointer(old_ptbl->last_lookup, nullptr);
		call_rcu_sched(&old_ptbl->rcu_head, free_part_tbl);
	}
}

// Makes sure slot partno exists, growing to exactly partno + 1 slots and never shrinking. From a
// table of 1, asking for 4 gives 5 slots: slot 0 copied, 1 to 4 null from the zeroed allocation.
// No lock is taken here, so callers must keep two expansions of one disk apart.
int disk_expand_part_tbl(gendisk *disk, int partno)
{
	disk_part_table *old_ptbl = disk->part_tbl;
	int target = partno + 1;
	// A maximum of 0 sets no limit in this test.
	if (disk_max_parts(disk) && target > disk_max_parts(disk))
		return -EINVAL;
	int len = old_ptbl ? old_ptbl->len : 0;
	if (target <= len)
		return 0;
	size_t size = sizeof(disk_part_table) + size_t(target) * sizeof(hd_struct *);
	disk_part_table *new_ptbl = static_cast<disk_part_table *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
	if (!new_ptbl)
		return -ENOMEM;
	// Length and slots are filled in before the table is published, so a reader sees either the
	// old table or a complete new one.
	new_ptbl->len = target;
	for (int i = 0; i < len; i++)
		rcu_assign_pointer(new_ptbl->part[i], old_ptbl->part[i]);
	disk_replace_part_tbl(disk, new_ptbl);
	return 0;
}

/* Read-only flags */

void set_device_ro(block_device *bdev, int flag) { bdev->bd_part->policy = flag; }

void set_disk_ro(gendisk *disk, int flag)
{
	// The event goes out only when the flag of the whole disk changes, but the partitions are set
	// in either case, since set_device_ro may have given one of them a different flag.
	if (flag != disk->part0.policy) {
		char event[] = "DISK_RO=1";
		char *envp[] = { event, nullptr };
		// Index 8 is the digit after the eight characters of "DISK_RO=". The string is a local
		// array so that it can be changed.
		if (!flag)
			event[8] = '0';
		kobject_uevent_env(&disk_to_dev(disk)->kobj, KOBJ_CHANGE, envp);
		disk->part0.policy = flag;
	}
	disk_part_iter it;
	// Covers slots 1 and up, including partitions without sectors; part0 was dealt with above.
	disk_part_iter_init(&it, disk, DISK_PITER_INCL_EMPTY);
	while (hd_struct *part = disk_part_iter_next(&it))
		part->policy = flag;
	disk_part_iter_exit(&it);
}

int bdev_read_only(block_device *bdev) { return bdev ? bdev->bd_part->policy : 0; }

// Writes dirty data out before the cached state is dropped. A partition that does not exist, or
// has no block device, counts as success.
int invalidate_partition(gendisk *disk, int partno)
{
	block_device *bdev = bdget_disk(disk, partno);
	if (!bdev)
		return 0;
	fsync_bdev(bdev);
	int res = __invalidate_device(bdev, true);
	bdput(bdev);
	return res;
}

/* Disks */

static char *block_devnode(device *dev, umode_t *mode)
{
	gendisk *disk = dev_to_disk(dev);
	return disk->devnode ? disk->devnode(disk, mode) : nullptr;
}

static void free_part_info(hd_struct *part)
{
	kfree(part->info);
	part->info = nullptr;
}

// Called by the device core when the last reference goes, which may be long after del_gendisk. The
// disk contains part0 and its device, so it is freed last.
static void disk_release(device *dev)
{
	gendisk *disk = dev_to_disk(dev);
	disk_release_events(disk);
	kfree(disk->random);
	disk_replace_part_tbl(disk, nullptr);
	free_part_info(&disk->part0);
	// Pairs with the reference that add_disk takes through blk_get_queue.
	if (disk->queue)
		blk_put_queue(disk->queue);
	kfree(disk);
}

gendisk *alloc_disk(int minors) { return alloc_disk_node(minors, -1); }

// The memory is zeroed, so fops is null and get_disk refuses the disk until the driver sets it.
// The caller owns the first reference and gives it back with put_disk.
gendisk *alloc_disk_node(int minors, int node_id)
{
	gendisk *disk = static_cast<gendisk *>(kmalloc(sizeof(gendisk), GFP_KERNEL | __GFP_ZERO));
	if (!disk)
		return nullptr;
	disk->node_id = node_id;
	disk->part0.disk = disk;
	// The table with slot 0 must exist before part0 is stored in it. Up to here the device is not
	// initialised, so a failure frees the memory directly; after device_initialize it has to go
	// through put_disk.
	if (disk_expand_part_tbl(disk, 0)) {
		kfree(disk);
		return nullptr;
	}
	disk->part_tbl->part[0] = &disk->part0;
	disk->part0.ref = 1;
	disk->minors = minors;
	rand_initialize_disk(disk);
	disk_to_dev(disk)->cls = &block_class;
	disk_to_dev(disk)->type = &disk_type;
	device_initialize(disk_to_dev(disk));
	return disk;
}

// Pins the driver's module first and the disk's device second, undoing the first if the second
// fails. Success therefore leaves two references, of which put_disk drops only the device's; the
// module's needs its own module_put.
kobject *get_disk(gendisk *disk)
{
	if (!disk->fops)
		return nullptr;
	module *owner = disk->fops->owner;
	if (owner && !try_module_get(owner))
		return nullptr;
	kobject *kobj = kobject_get(&disk_to_dev(disk)->kobj);
	if (!kobj) {
		module_put(owner);
		return nullptr;
	}
	return kobj;
}

void put_disk(gendisk *disk)
{
	if (disk)
		kobject_put(&disk_to_dev(disk)->kobj);
}

// Finds the disk for a number and stores the partition number in *partno. For ordinary majors the
// number map does the work, with exact_lock taking the references for disks added by add_disk.
gendisk *get_gendisk(dev_t devt, int *partno)
{
	gendisk *disk = nullptr;
	if (MAJOR(devt) != BLOCK_EXT_MAJOR) {
		kobject *kobj = kobj_lookup(bdev_map, devt, partno);
		if (kobj)
			disk = dev_to_disk(kobj_to_dev(kobj));
	} else {
		// The mutex is held across both the lookup and get_disk, so blk_free_devt cannot remove
		// the entry in between. *partno is left unwritten when nothing is found.
		mutex_lock(&ext_devt_mutex);
		hd_struct *part = static_cast<hd_struct *>(idr_find(&ext_devt_idr, int(MINOR(devt))));
		if (part && get_disk(part_to_disk(part))) {
			*partno = part->partno;
			disk = part_to_disk(part);
		}
		mutex_unlock(&ext_devt_mutex);
	}
	return disk;
}

// The partition is held only long enough to read its number; the caller gets the block device and
// drops it with bdput.
block_device *bdget_disk(gendisk *disk, int partno)
{
	hd_struct *part = disk_get_part(disk, partno);
	if (!part)
		return nullptr;
	block_device *bdev = bdget(part_devt(part));
	put_device(part_to_dev(part));
	return bdev;
}

/* Shows the disk and its partitions; opens the whole disk once so that its table is read. */
static void register_disk(gendisk *disk)
{
	device *ddev = disk_to_dev(disk);
	ddev->parent = disk->driverfs_dev;
	dev_set_name(ddev, "%s", disk->disk_name);
	/* The partitions are announced after the disk. */
	ddev->kobj.uevent_suppress = 1;
	if (device_add(ddev))
		return;
	// If the link fails the device is removed again, so del_gendisk sees a disk that is not in
	// sysfs and leaves its links alone.
	if (!sysfs_deprecated && sysfs_create_link(block_depr, &ddev->kobj, kobject_name(&ddev->kobj))) {
		device_del(ddev);
		return;
	}
	disk->part0.holder_dir = kobject_create_and_add("holders", &ddev->kobj);
	disk->slave_dir = kobject_create_and_add("slaves", &ddev->kobj);

	// Without a capacity there is nothing to read a partition table from, so the open is skipped.
	if (disk_part_scan_enabled(disk) && get_capacity(disk)) {
		block_device *bdev = bdget_disk(disk, 0);
		if (bdev) {
			bdev->bd_rescan_pending = 1;
			if (blkdev_get(bdev, FMODE_READ, nullptr) >= 0)
				blkdev_put(bdev, FMODE_READ);
		}
	}

	// The scan is done by now, so whoever reacts to the disk's event can already find its
	// partitions. The walk with flags 0 then leaves out part0, just announced, and partitions
	// without sectors.
	ddev->kobj.uevent_suppress = 0;
	kobject_uevent(&ddev->kobj, KOBJ_ADD);
	disk_part_iter it;
	disk_part_iter_init(&it, disk, 0);
	while (hd_struct *part = disk_part_iter_next(&it))
		kobject_uevent(&part_to_dev(part)->kobj, KOBJ_ADD);
	disk_part_iter_exit(&it);
}

// The driver must have set the queue, the capacity, fops and the numbers beforehand, as the disk
// can be opened before this returns. Nothing is returned: failures only warn, or leave the disk
// out of sysfs.
void add_disk(gendisk *disk)
{
	static constinit bool queue_ref_warned __warn_once_flag;
	// A disk with minors of its own needs a major or first minor; one without must allow extended
	// numbers, as blk_alloc_devt will give it one.
	WARN_ON_AT(disk->minors && !(disk->major || disk->first_minor), "block/genhd", 590);
	WARN_ON_AT(!disk->minors && !(disk->flags & GENHD_FL_EXT_DEVT), "block/genhd", 591);
	disk->flags |= GENHD_FL_UP;

	dev_t devt;
	if (blk_alloc_devt(&disk->part0, &devt)) {
		WARN_ON_AT(1, "block/genhd", 597);
		return;
	}
	disk_to_dev(disk)->devt = devt;
	// Written back for disks numbered from the extended major, which learn their major and minor
	// only here. For the others the values stay the same.
	disk->major = int(MAJOR(devt));
	disk->first_minor = int(MINOR(devt));
	disk_alloc_events(disk);

	backing_dev_info *bdi = &disk->queue->backing_dev_info;
	bdi_register_dev(bdi, disk_devt(disk));
	// Has to come before register_disk, whose open of the disk finds it again through its number.
	blk_register_region(disk_devt(disk), unsigned(disk->minors), nullptr, exact_match, exact_lock, disk);
	register_disk(disk);
	blk_register_queue(disk);
	// The disk keeps the queue alive on its own account until disk_release, even if the driver
	// lets go of it earlier.
	if (!blk_get_queue(disk->queue))
		warn_once_at(queue_ref_warned, WARN_SITE("block/genhd"), 623);
	int err = bdi->dev ? sysfs_create_link(&disk_to_dev(disk)->kobj, &bdi->dev->kobj, "bdi") : -ENODEV;
	WARN_ON_AT(err, "block/genhd", 627);
	disk_add_events(disk);
}

// Takes the disk out of use but does not free it; the driver's own reference is still to be
// dropped with put_disk.
void del_gendisk(gendisk *disk)
{
	disk_del_events(disk);
	disk_part_iter it;
	// Partitions go from the highest number down to 1, empty ones included, before the whole disk
	// is invalidated.
	disk_part_iter_init(&it, disk, DISK_PITER_INCL_EMPTY | DISK_PITER_REVERSE);
	while (hd_struct *part = disk_part_iter_next(&it)) {
		invalidate_partition(disk, part->partno);
		delete_partition(disk, part->partno);
	}
	disk_part_iter_exit(&it);

	invalidate_partition(disk, 0);
	// With no capacity the disk also drops out of /proc/partitions, whose show function skips such
	// disks.
	set_capacity(disk, 0);
	disk->flags &= ~GENHD_FL_UP;

	/* A disk whose device could not be added was left without it: no directory, links or device to take down. */
	bool shown = disk_to_dev(disk)->kobj.state_in_sysfs;
	if (shown)
		sysfs_remove_link(&disk_to_dev(disk)->kobj, "bdi");
	bdi_unregister(&disk->queue->backing_dev_info);
	blk_unregister_queue(disk);
	blk_unregister_region(disk_devt(disk), unsigned(disk->minors));

	kobject_put(disk->part0.holder_dir);
	kobject_put(disk->slave_dir);
	// The structure may outlive this call through other references, so the pointers to the
	// released directories are cleared.
	disk->part0.holder_dir = nullptr;
	disk->slave_dir = nullptr;
	if (shown && !sysfs_deprecated)
		sysfs_remove_link(block_depr, dev_name(disk_to_dev(disk)));
	if (shown)
		device_del(disk_to_dev(disk));
	// Released last, so that no new disk can receive an extended number while this one is still
	// shown under it.
	blk_free_devt(disk_to_dev(disk)->devt);
}

/* Lookups by name for the root mount */

dev_t blk_lookup_devt(const char *name, int partno)
{
	dev_t devt = MKDEV(0, 0);
	// The class has no private data until it is registered; a lookup that early finds nothing and
	// returns 0:0.
	if (!block_class.p)
		return devt;
	class_dev_iter iter;
	class_dev_iter_init(&iter, &block_class, nullptr, &disk_type);
	while (device *dev = class_dev_iter_next(&iter)) {
		gendisk *disk = dev_to_disk(dev);
		if (strcmp(dev_name(dev), name))
			continue;
		// For a disk at 8:0 with 16 minors, partition 3 gives 8:3 by arithmetic, whereas partition
		// 20 must be present in the table to have a number.
		if (partno < disk->minors) {
			/* The partition may not exist yet: its number is known all the same. */
			devt = MKDEV(MAJOR(dev->devt), MINOR(dev->devt) + unsigned(partno));
			break;
		}
		hd_struct *part = disk_get_part(disk, partno);
		if (part) {
			devt = part_devt(part);
			put_device(part_to_dev(part));
			break;
		}
	}
	class_dev_iter_exit(&iter);
	return devt;
}

void printk_all_partitions()
{
	if (!block_class.p)
		return;
	class_dev_iter iter;
	class_dev_iter_init(&iter, &block_class, nullptr, &disk_type);
	while (device *dev = class_dev_iter_next(&iter)) {
		gendisk *disk = dev_to_disk(dev);
		if (get_capacity(disk) == 0 || (disk->flags & GENHD_FL_SUPPRESS_PARTITION_INFO))
			continue;
		disk_part_iter it;
		disk_part_iter_init(&it, disk, DISK_PITER_INCL_PART0);
		while (hd_struct *part = disk_part_iter_next(&it)) {
			bool is_part0 = part == &disk->part0;
			char name_buf[BDEVNAME_SIZE], devt_buf[BDEVNAME_SIZE];
			dev_t devt = part_devt(part);
			// Small numbers are printed as four hex digits, larger ones in a wider form: 8:1 gives
			// 0801, 259:0 gives 103:00000.
			if (MAJOR(devt) <= 0xff && MINOR(devt) <= 0xff)
				snprintf(devt_buf, sizeof(devt_buf), "%02x%02x", MAJOR(devt), MINOR(devt));
			else
				snprintf(devt_buf, sizeof(devt_buf), "%03x:%05x", MAJOR(devt), MINOR(devt));
			// Sizes are kept in sectors of 512 bytes; the shift by one prints KiB. The line is
			// left open and finished by the KERN_CONT calls below, with the driver's name for the
			// whole disk.
			printk("%s%-9s %10llu %s %s", is_part0 ? "" : "  ", devt_buf,
			       (unsigned long long)part->nr_sects >> 1, disk_name(disk, part->partno, name_buf),
			       part->info ? part->info->uuid : "");
			if (is_part0) {
				if (disk->driverfs_dev && disk->driverfs_dev->driver)
					printk(KERN_CONT " driver: %s\n", disk->driverfs_dev->driver->name);
				else
					printk(KERN_CONT " (driver?)\n");
			} else {
				printk(KERN_CONT "\n");
			}
		}
		disk_part_iter_exit(&it);
	}
	class_dev_iter_exit(&iter);
}

/* /proc/partitions and /proc/diskstats: the disks in registration order */

static void *disk_seqf_start(seq_file *seqf, loff_t *pos)
{
	// The iterator must last from start through next to stop, so it is allocated and kept in
	// private_data; stop ends and frees it, also when start ran out of disks.
	class_dev_iter *iter = static_cast<class_dev_iter *>(kmalloc(sizeof(*iter), GFP_KERNEL));
	if (!iter)
		return ERR_PTR<void>(-ENOMEM);
	seqf->private_data = iter;
	class_dev_iter_init(iter, &block_class, nullptr, &disk_type);
	device *dev;
	loff_t skip = *pos;
	// Fetches *pos + 1 disks and keeps the last: position 0 takes the first, position 2 the third.
	do {
		dev = class_dev_iter_next(iter);
		if (!dev)
			return nullptr;
	} while (skip--);
	return dev_to_disk(dev);
}

static void *disk_seqf_next(seq_file *seqf, void *, loff_t *pos)
{
	++*pos;
	device *dev = class_dev_iter_next(static_cast<class_dev_iter *>(seqf->private_data));
	return dev ? dev_to_disk(dev) : nullptr;
}

static void disk_seqf_stop(seq_file *seqf, void *)
{
	class_dev_iter *iter = static_cast<class_dev_iter *>(seqf->private_data);
	// Null when start could not allocate the iterator, as stop is called after a failed start too.
	if (iter) {
		class_dev_iter_exit(iter);
		kfree(iter);
		seqf->private_data = nullptr;
	}
}

static void *show_partition_start(seq_file *seqf, loff_t *pos)
{
	void *p = disk_seqf_start(seqf, pos);
	// The heading belongs to the first position only, so a read continued at a later one does not
	// repeat it. Without disks it is not printed at all.
	if (p && !IS_ERR(p) && !*pos)
		seq_puts(seqf, "major minor  #blocks  name\n\n");
	return p;
}

static int show_partition(seq_file *seqf, void *v)
{
	gendisk *sgp = static_cast<gendisk *>(v);
	// Leaves out disks without capacity and removable ones that cannot have partitions.
	if (!get_capacity(sgp) || (!disk_max_parts(sgp) && (sgp->flags & GENHD_FL_REMOVABLE)))
		return 0;
	if (sgp->flags & GENHD_FL_SUPPRESS_PARTITION_INFO)
		return 0;
	disk_part_iter it;
	disk_part_iter_init(&it, sgp, DISK_PITER_INCL_PART0);
	char buf[BDEVNAME_SIZE];
	while (hd_struct *part = disk_part_iter_next(&it))
		seq_printf(seqf, "%4d  %7d %10llu %s\n", MAJOR(part_devt(part)), MINOR(part_devt(part)),
			   (unsigned long long)part->nr_sects >> 1, disk_name(sgp, part->partno, buf));
	disk_part_iter_exit(&it);
	return 0;
}

static constinit const seq_operations partitions_op = {
	.start = show_partition_start,
	.stop = disk_seqf_stop,
	.next = disk_seqf_next,
	.show = show_partition,
};

static int diskstats_show(seq_file *seqf, void *v)
{
	gendisk *gp = static_cast<gendisk *>(v);
	char buf[BDEVNAME_SIZE];
	disk_part_iter it;
	// The whole disk gets a line even with no capacity, while empty partitions are left out.
	disk_part_iter_init(&it, gp, DISK_PITER_INCL_EMPTY_PART0);
	while (hd_struct *hd = disk_part_iter_next(&it)) {
		// Brings the time counters up to the present before they are read, since they otherwise
		// advance only as requests come and go. Index 0 of the counters is reads, 1 is writes.
		part_round_stats(0, hd);
		const disk_stats &s = hd->dkstats;
		seq_printf(seqf, "%4d %7d %s %lu %lu %lu %u %lu %lu %lu %u %u %u %u\n", MAJOR(part_devt(hd)),
			   MINOR(part_devt(hd)), disk_name(gp, hd->partno, buf), s.ios[0], s.merges[0], s.sectors[0],
			   jiffies_to_msecs(s.ticks[0]), s.ios[1], s.merges[1], s.sectors[1],
			   jiffies_to_msecs(s.ticks[1]), unsigned(part_in_flight(hd)), jiffies_to_msecs(s.io_ticks),
			   jiffies_to_msecs(s.time_in_queue));
	}
	disk_part_iter_exit(&it);
	return 0;
}

static constinit const seq_operations diskstats_op = {
	.start = disk_seqf_start,
	.stop = disk_seqf_stop,
	.next = disk_seqf_next,
	.show = diskstats_show,
};

static int partitions_open(inode *, file *f) { return seq_open(f, &partitions_op); }
static int diskstats_open(inode *, file *f) { return seq_open(f, &diskstats_op); }
static constexpr file_operations proc_partitions_operations = seq_file_operations(partitions_open);
static constexpr file_operations proc_diskstats_operations = seq_file_operations(diskstats_open);

/* sysfs attributes of a disk */

static ssize_t disk_range_show(device *dev, device_attribute *, char *buf)
{
	// Counts the driver's own minors, while ext_range shows the largest number of partitions
	// including those with extended numbers.
	return sprintf(buf, "%d\n", dev_to_disk(dev)->minors);
}

static ssize_t disk_ext_range_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", disk_max_parts(dev_to_disk(dev)));
}

static ssize_t disk_removable_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_disk(dev)->flags & GENHD_FL_REMOVABLE ? 1 : 0);
}

static ssize_t disk_ro_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", get_disk_ro(dev_to_disk(dev)) ? 1 : 0);
}

static ssize_t disk_capability_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%x\n", dev_to_disk(dev)->flags);
}

static ssize_t disk_alignment_offset_show(device *dev, device_attribute *, char *buf)
{
	blk_queue *q = dev_to_disk(dev)->queue;
	// The value -1 tells user space that the alignment is inconsistent and no offset applies.
	return sprintf(buf, "%d\n", q->limits.misaligned ? -1 : int(q->limits.alignment_offset));
}

static ssize_t disk_discard_alignment_show(device *dev, device_attribute *, char *buf)
{
	blk_queue *q = dev_to_disk(dev)->queue;
	return sprintf(buf, "%d\n", q->limits.discard_misaligned ? -1 : int(q->limits.discard_alignment));
}

// Given in 512-byte sectors, unlike the KiB of /proc/partitions. A disk's device is that of its
// part0, so this function and the two below serve whole disks as well as partitions.
ssize_t part_size_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_to_part(dev)->nr_sects);
}

ssize_t part_stat_show(device *dev, device_attribute *, char *buf)
{
	hd_struct *p = dev_to_part(dev);
	part_round_stats(0, p);
	const disk_stats &s = p->dkstats;
	return sprintf(buf, "%8lu %8lu %8llu %8u %8lu %8lu %8llu %8u %8u %8u %8u\n", s.ios[0], s.merges[0],
		       (unsigned long long)s.sectors[0], jiffies_to_msecs(s.ticks[0]), s.ios[1], s.merges[1],
		       (unsigned long long)s.sectors[1], jiffies_to_msecs(s.ticks[1]), unsigned(part_in_flight(p)),
		       jiffies_to_msecs(s.io_ticks), jiffies_to_msecs(s.time_in_queue));
}

ssize_t part_inflight_show(device *dev, device_attribute *, char *buf)
{
	hd_struct *p = dev_to_part(dev);
	return sprintf(buf, "%8u %8u\n", unsigned(p->in_flight[0]), unsigned(p->in_flight[1]));
}

static device_attribute dev_attr_range = __ATTR(range, 0444, disk_range_show, nullptr);
static device_attribute dev_attr_ext_range = __ATTR(ext_range, 0444, disk_ext_range_show, nullptr);
static device_attribute dev_attr_removable = __ATTR(removable, 0444, disk_removable_show, nullptr);
static device_attribute dev_attr_ro = __ATTR(ro, 0444, disk_ro_show, nullptr);
static device_attribute dev_attr_size = __ATTR(size, 0444, part_size_show, nullptr);
static device_attribute dev_attr_alignment_offset =
	__ATTR(alignment_offset, 0444, disk_alignment_offset_show, nullptr);
static device_attribute dev_attr_discard_alignment =
	__ATTR(discard_alignment, 0444, disk_discard_alignment_show, nullptr);
static device_attribute dev_attr_capability = __ATTR(capability, 0444, disk_capability_show, nullptr);
static device_attribute dev_attr_stat = __ATTR(stat, 0444, part_stat_show, nullptr);
static device_attribute dev_attr_inflight = __ATTR(inflight, 0444, part_inflight_show, nullptr);

// The null entry ends the list; a new attribute has to go before it.
static attribute *disk_attrs[] = {
	&dev_attr_range.attr,
	&dev_attr_ext_range.attr,
	&dev_attr_removable.attr,
	&dev_attr_ro.attr,
	&dev_attr_size.attr,
	&dev_attr_alignment_offset.attr,
	&dev_attr_discard_alignment.attr,
	&dev_attr_capability.attr,
	&dev_attr_stat.attr,
	&dev_attr_inflight.attr,
	nullptr,
};

static const attribute_group disk_attr_group = { .attrs = disk_attrs };
static const attribute_group *disk_attr_groups[] = { &disk_attr_group, nullptr };

// Holds disks and partitions alike, which is why the class walks here filter by disk_type before
// calling dev_to_disk.
constinit device_class block_class = { .name = "block" };

const device_type disk_type = {
	.name = "disk",
	.groups = disk_attr_groups,
	.devnode = block_devnode,
	.release = disk_release,
};

/* Start-up */

int __init genhd_device_init()
{
	// Must be set before class_register, which puts the class to use.
	block_class.dev_kobj = sysfs_dev_block_kobj;
	int error = class_register(&block_class);
	if (unlikely(error))
		return error;
	// Must exist before the first blk_register_region or get_gendisk. The map shares
	// block_class_lock with the table of majors.
	bdev_map = kobj_map_init(base_probe, &block_class_lock);
	blk_dev_init();
	register_blkdev(BLOCK_EXT_MAJOR, "blkext");
	if (!sysfs_deprecated)
		block_depr = kobject_create_and_add("block", nullptr);
	return 0;
}
// Runs at the subsystem level, ahead of the device level at which drivers usually add their disks.
subsys_initcall(genhd_device_init, 011);

static int __init proc_genhd_init()
{
	proc_create("diskstats", 0, nullptr, &proc_diskstats_operations);
	proc_create("partitions", 0, nullptr, &proc_partitions_operations);
	return 0;
}
device_initcall(proc_genhd_init, 420);
