/*
 * Disks and partitions, until the block layer's registry exists: added
 * disks sit in a small table that device numbers are looked up in, a
 * partition is a slot of its disk's table, a rescan finds nothing new,
 * the queue's backing device is registered while the disk is added,
 * media events are neither blocked nor polled, and no disk has a device
 * or a sysfs directory.
 */
#include <qarno/backing-dev.h>
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

constexpr int MAX_DISKS = 16;
gendisk *disks[MAX_DISKS];

disk_part_table *new_table(int len)
{
	size_t size = sizeof(disk_part_table) + size_t(len) * sizeof(hd_struct *);
	return static_cast<disk_part_table *>(kmalloc(size, GFP_KERNEL | __GFP_ZERO));
}

/* Disks are kept as long as they are added; the count only guards against puts without gets. */
int refs[MAX_DISKS];

int slot_of(gendisk *disk)
{
	for (int n = 0; n < MAX_DISKS; n++)
		if (disks[n] == disk)
			return n;
	return -1;
}

} // namespace

gendisk *alloc_disk(int minors)
{
	gendisk *disk = static_cast<gendisk *>(kmalloc(sizeof(gendisk), GFP_KERNEL | __GFP_ZERO));
	if (!disk)
		return nullptr;
	disk->part_tbl = new_table(1);
	if (!disk->part_tbl) {
		kfree(disk);
		return nullptr;
	}
	disk->part_tbl->len = 1;
	disk->part_tbl->part[0] = &disk->part0;
	disk->part0.disk = disk;
	disk->part0.ref = 1;
	disk->minors = minors;
	return disk;
}

void add_disk(gendisk *disk)
{
	int n = slot_of(nullptr);
	if (n < 0)
		return;
	disks[n] = disk;
	refs[n] = 1;
	disk->flags |= GENHD_FL_UP;
	/* Its queue's writeback gets a flusher, named by the disk's number. */
	if (disk->queue)
		bdi_register_dev(&disk->queue->backing_dev_info, disk_devt(disk));
}

void del_gendisk(gendisk *disk)
{
	for (int p = 1; p < disk->part_tbl->len; p++)
		delete_partition(disk, p);
	disk->flags &= ~GENHD_FL_UP;
	if (disk->queue)
		bdi_unregister(&disk->queue->backing_dev_info);
	int n = slot_of(disk);
	if (n >= 0)
		disks[n] = nullptr;
}

void put_disk(gendisk *disk)
{
	int n = disk ? slot_of(disk) : -1;
	if (n >= 0 && refs[n] > 0)
		refs[n]--;
}

gendisk *get_gendisk(dev_t dev, int *partno)
{
	for (int n = 0; n < MAX_DISKS; n++) {
		gendisk *disk = disks[n];
		if (!disk || int(MAJOR(dev)) != disk->major)
			continue;
		int minor = int(MINOR(dev));
		if (minor < disk->first_minor || minor >= disk->first_minor + disk->minors)
			continue;
		/* The driver's module is pinned with the disk, as the opener expects. */
		if (!try_module_get(disk->fops ? disk->fops->owner : nullptr))
			return nullptr;
		*partno = minor - disk->first_minor;
		refs[n]++;
		return disk;
	}
	return nullptr;
}

hd_struct *disk_get_part(gendisk *disk, int partno)
{
	if (partno < 0 || partno >= disk->part_tbl->len)
		return nullptr;
	hd_struct *part = disk->part_tbl->part[partno];
	if (part)
		part->ref++;
	return part;
}

void disk_put_part(hd_struct *part)
{
	if (part && --part->ref == 0 && part->partno)
		kfree(part);
}

block_device *bdget_disk(gendisk *disk, int partno)
{
	hd_struct *part = disk_get_part(disk, partno);
	if (!part)
		return nullptr;
	disk_put_part(part);
	return bdget(MKDEV(disk->major, disk->first_minor + partno));
}

hd_struct *add_partition(gendisk *disk, int partno, u64 start, u64 len, int, void *)
{
	if (partno >= disk_max_parts(disk))
		return ERR_PTR<hd_struct>(-EINVAL);
	if (partno >= disk->part_tbl->len) {
		disk_part_table *t = new_table(partno + 1);
		if (!t)
			return ERR_PTR<hd_struct>(-ENOMEM);
		t->len = partno + 1;
		for (int p = 0; p < disk->part_tbl->len; p++)
			t->part[p] = disk->part_tbl->part[p];
		kfree(disk->part_tbl);
		disk->part_tbl = t;
	}
	if (disk->part_tbl->part[partno])
		return ERR_PTR<hd_struct>(-EBUSY);
	hd_struct *part = static_cast<hd_struct *>(kmalloc(sizeof(hd_struct), GFP_KERNEL | __GFP_ZERO));
	if (!part)
		return ERR_PTR<hd_struct>(-EBUSY);
	part->start_sect = start;
	part->nr_sects = len;
	part->partno = partno;
	part->policy = disk->part0.policy;
	part->disk = disk;
	part->ref = 1;
	disk->part_tbl->part[partno] = part;
	return part;
}

void delete_partition(gendisk *disk, int partno)
{
	if (partno < 1 || partno >= disk->part_tbl->len || !disk->part_tbl->part[partno])
		return;
	hd_struct *part = disk->part_tbl->part[partno];
	disk->part_tbl->part[partno] = nullptr;
	invalidate_partition(disk, partno);
	disk_put_part(part);
}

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

/* No scanner runs here: the table stays as it is. */
int rescan_partitions(gendisk *, block_device *bdev)
{
	bdev->bd_rescan_pending = 0;
	return 0;
}

int invalidate_partitions(gendisk *disk, block_device *bdev)
{
	if (!bdev->bd_rescan_pending)
		return 0;
	for (int p = 1; p < disk->part_tbl->len; p++)
		delete_partition(disk, p);
	set_capacity(disk, 0);
	check_disk_size_change(disk, bdev);
	bdev->bd_rescan_pending = 0;
	return 0;
}

void set_device_ro(block_device *bdev, int flag) { bdev->bd_part->policy = flag; }

void set_disk_ro(gendisk *disk, int flag)
{
	for (int p = 0; p < disk->part_tbl->len; p++)
		if (disk->part_tbl->part[p])
			disk->part_tbl->part[p]->policy = flag;
}

int bdev_read_only(block_device *bdev) { return bdev && bdev->bd_part ? bdev->bd_part->policy : 0; }

char *disk_name(gendisk *disk, int partno, char *buf)
{
	size_t len = strlen(disk->disk_name);
	if (!partno)
		snprintf(buf, BDEVNAME_SIZE, "%s", disk->disk_name);
	else if (len && disk->disk_name[len - 1] >= '0' && disk->disk_name[len - 1] <= '9')
		snprintf(buf, BDEVNAME_SIZE, "%sp%d", disk->disk_name, partno);
	else
		snprintf(buf, BDEVNAME_SIZE, "%s%d", disk->disk_name, partno);
	return buf;
}

const char *bdevname(block_device *bdev, char *buf) { return disk_name(bdev->bd_disk, bdev->bd_part->partno, buf); }

/* No disk has a device yet, so no "holders" or "slaves" directory either. */
device *part_to_dev(hd_struct *) { return nullptr; }
device *disk_to_dev(gendisk *disk) { return part_to_dev(&disk->part0); }

void disk_block_events(gendisk *) {}
void disk_unblock_events(gendisk *) {}
void disk_flush_events(gendisk *, unsigned) {}
unsigned disk_clear_events(gendisk *disk, unsigned mask)
{
	/* The older single-event form: a driver that reports a change has one. */
	if (!(mask & 1) || !disk->fops || !disk->fops->media_changed)
		return 0;
	return disk->fops->media_changed(disk) ? 1 : 0;
}

/* No block major is registered: /proc/devices has no block lines. */
void blkdev_show(seq_file *, unsigned) {}
