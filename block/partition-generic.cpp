/*
 * Partitions: the records a table scan (or the partition ioctl) adds to a
 * disk's table, each a device of type "partition" below the disk's with
 * its own number, and the rescans that replace them when a disk's table
 * is read again.
 */
#include "partitions/check.h"

#include <qarno/blkdev.h>
#include <qarno/ctype.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* sysfs attributes of a partition */

static ssize_t part_partition_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_part(dev)->partno);
}

static ssize_t part_start_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_to_part(dev)->start_sect);
}

static ssize_t part_ro_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_part(dev)->policy ? 1 : 0);
}

static ssize_t part_alignment_offset_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)dev_to_part(dev)->alignment_offset);
}

static ssize_t part_discard_alignment_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", dev_to_part(dev)->discard_alignment);
}

static ssize_t whole_disk_show(device *, device_attribute *, char *) { return 0; }

static device_attribute dev_attr_partition = __ATTR(partition, 0444, part_partition_show, nullptr);
static device_attribute dev_attr_start = __ATTR(start, 0444, part_start_show, nullptr);
static device_attribute dev_attr_size = __ATTR(size, 0444, part_size_show, nullptr);
static device_attribute dev_attr_ro = __ATTR(ro, 0444, part_ro_show, nullptr);
static device_attribute dev_attr_alignment_offset = __ATTR(alignment_offset, 0444, part_alignment_offset_show, nullptr);
static device_attribute dev_attr_discard_alignment =
	__ATTR(discard_alignment, 0444, part_discard_alignment_show, nullptr);
static device_attribute dev_attr_stat = __ATTR(stat, 0444, part_stat_show, nullptr);
static device_attribute dev_attr_inflight = __ATTR(inflight, 0444, part_inflight_show, nullptr);
static const device_attribute dev_attr_whole_disk = __ATTR(whole_disk, 0444, whole_disk_show, nullptr);

static attribute *part_attrs[] = {
	&dev_attr_partition.attr,
	&dev_attr_start.attr,
	&dev_attr_size.attr,
	&dev_attr_ro.attr,
	&dev_attr_alignment_offset.attr,
	&dev_attr_discard_alignment.attr,
	&dev_attr_stat.attr,
	&dev_attr_inflight.attr,
	nullptr,
};

static const attribute_group part_attr_group = { .attrs = part_attrs };
const attribute_group *part_attr_groups[] = { &part_attr_group, nullptr };

static void part_release(device *dev)
{
	hd_struct *p = dev_to_part(dev);
	kfree(p->info);
	kfree(p);
}

const device_type part_type = {
	.name = "partition",
	.groups = part_attr_groups,
	.release = part_release,
};

/* Creation and deletion */

static void delete_partition_rcu_cb(rcu_callback *head)
{
	hd_struct *part = container_of(head, hd_struct, rcu_head);
	part->start_sect = 0;
	part->nr_sects = 0;
	memset(&part->dkstats, 0, sizeof(part->dkstats));
	put_device(part_to_dev(part));
}

void __delete_partition(hd_struct *part) { call_rcu_sched(&part->rcu_head, delete_partition_rcu_cb); }

void delete_partition(gendisk *disk, int partno)
{
	disk_part_table *ptbl = disk->part_tbl;
	if (partno >= ptbl->len)
		return;
	hd_struct *part = ptbl->part[partno];
	if (!part)
		return;
	rcu_assign_pointer(ptbl->part[partno], nullptr);
	rcu_assign_pointer(ptbl->last_lookup, nullptr);
	kobject_put(part->holder_dir);
	device_del(part_to_dev(part));
	blk_free_devt(part_devt(part));
	hd_struct_put(part);
}

static s64 alignment_offset_at(const queue_limits *lim, u64 start)
{
	unsigned granularity = max(lim->physical_block_size, lim->io_min);
	if (granularity < 512)
		return 0;
	unsigned alignment = unsigned(start % (granularity >> 9)) << 9;
	return (granularity + lim->alignment_offset - alignment) % granularity;
}

static unsigned discard_alignment_at(const queue_limits *lim, u64 start)
{
	if (!lim->max_discard_sectors)
		return 0;
	unsigned granularity = lim->discard_granularity >> 9, alignment = lim->discard_alignment >> 9;
	if (!granularity)
		return 0;
	unsigned offset = unsigned(start % granularity);
	return ((granularity + alignment - offset) % granularity) << 9;
}

hd_struct *add_partition(gendisk *disk, int partno, u64 start, u64 len, int flags, part_meta_info *info)
{
	int err = disk_expand_part_tbl(disk, partno);
	if (err)
		return ERR_PTR<hd_struct>(err);
	disk_part_table *ptbl = disk->part_tbl;
	if (ptbl->part[partno])
		return ERR_PTR<hd_struct>(-EBUSY);
	hd_struct *p = static_cast<hd_struct *>(kmalloc(sizeof(*p), GFP_KERNEL | __GFP_ZERO));
	if (!p)
		return ERR_PTR<hd_struct>(-EBUSY);

	p->start_sect = start;
	if (disk->queue) {
		p->alignment_offset = alignment_offset_at(&disk->queue->limits, start);
		p->discard_alignment = discard_alignment_at(&disk->queue->limits, start);
	}
	p->nr_sects = len;
	p->partno = partno;
	p->policy = get_disk_ro(disk);
	p->disk = disk;
	if (info) {
		p->info = static_cast<part_meta_info *>(kmalloc(sizeof(*info), GFP_KERNEL | __GFP_ZERO));
		if (!p->info) {
			kfree(p);
			return ERR_PTR<hd_struct>(-ENOMEM);
		}
		memcpy(p->info, info, sizeof(*info));
	}

	device *ddev = disk_to_dev(disk), *pdev = part_to_dev(p);
	device_initialize(pdev);
	const char *dname = dev_name(ddev);
	if (isdigit(dname[strlen(dname) - 1]))
		dev_set_name(pdev, "%sp%d", dname, partno);
	else
		dev_set_name(pdev, "%s%d", dname, partno);
	pdev->cls = &block_class;
	pdev->type = &part_type;
	pdev->parent = ddev;

	dev_t devt;
	err = blk_alloc_devt(p, &devt);
	if (err) {
		put_device(pdev);
		return ERR_PTR<hd_struct>(err);
	}
	pdev->devt = devt;
	/* The holders directory comes before anyone hears of the partition. */
	pdev->kobj.uevent_suppress = 1;
	err = device_add(pdev);
	if (err)
		goto out_put;
	err = -ENOMEM;
	p->holder_dir = kobject_create_and_add("holders", &pdev->kobj);
	if (!p->holder_dir)
		goto out_del;
	pdev->kobj.uevent_suppress = 0;
	if (flags & ADDPART_FLAG_WHOLEDISK) {
		err = device_create_file(pdev, &dev_attr_whole_disk);
		if (err)
			goto out_del;
	}
	rcu_assign_pointer(ptbl->part[partno], p);
	/* During add_disk the disk announces its partitions after itself. */
	if (!ddev->kobj.uevent_suppress)
		kobject_uevent(&pdev->kobj, KOBJ_ADD);
	p->ref = 1;
	return p;

out_del:
	kobject_put(p->holder_dir);
	device_del(pdev);
out_put:
	put_device(pdev);
	blk_free_devt(devt);
	return ERR_PTR<hd_struct>(err);
}

/* Rescans */

static bool disk_unlock_native_capacity(gendisk *disk)
{
	const block_device_operations *bdops = disk->fops;
	if (bdops && bdops->unlock_native_capacity && !(disk->flags & GENHD_FL_NATIVE_CAPACITY)) {
		printk(KERN_CONT "enabling native capacity\n");
		bdops->unlock_native_capacity(disk);
		disk->flags |= GENHD_FL_NATIVE_CAPACITY;
		return true;
	}
	printk(KERN_CONT "truncated\n");
	return false;
}

static int drop_partitions(gendisk *disk, block_device *bdev)
{
	if (bdev->bd_part_open_count)
		return -EBUSY;
	int res = invalidate_partition(disk, 0);
	if (res)
		return res;
	disk_part_iter it;
	disk_part_iter_init(&it, disk, DISK_PITER_INCL_EMPTY);
	while (hd_struct *part = disk_part_iter_next(&it))
		delete_partition(disk, part->partno);
	disk_part_iter_exit(&it);
	return 0;
}

static u8 *scan_read_sector(void *dev, u64 n, Sector *p) { return read_dev_sector(static_cast<block_device *>(dev), n, p); }
static void scan_put_sector(void *, Sector *p) { put_dev_sector(p); }

/* The disk as the scanners see it. */
static void fill_part_source(part_source *src, gendisk *disk, block_device *bdev)
{
	src->disk_name = disk->disk_name;
	src->capacity = get_capacity(disk);
	src->bytes = bdev->bd_inode ? u64(bdev->bd_inode->i_size) : get_capacity(disk) << 9;
	src->logical_block_size = disk->queue ? disk->queue->limits.logical_block_size : 0;
	src->max_parts = disk_max_parts(disk);
	src->dev = bdev;
	src->read_dev_sector = scan_read_sector;
	src->put_dev_sector = scan_put_sector;
}

/* Adds what the scan found; true when the disk's native capacity was unlocked and the scan must start again. */
static bool add_scanned_partitions(gendisk *disk, parsed_partitions *state)
{
	int p;
	for (p = state->limit - 1; p > 0 && state->parts[p].size == 0; p--)
		;
	disk_expand_part_tbl(disk, p);
	for (p = 1; p < state->limit; p++) {
		u64 size = state->parts[p].size, from = state->parts[p].from, capacity = get_capacity(disk);
		if (!size)
			continue;
		if (from >= capacity) {
			printk(KERN_WARNING "%s: p%d start %llu is beyond EOD, ", disk->disk_name, p,
			       (unsigned long long)from);
			if (disk_unlock_native_capacity(disk))
				return true;
			continue;
		}
		/* Compared as a length: a start and size from the medium may sum past 2^64. */
		if (size > capacity - from) {
			printk(KERN_WARNING "%s: p%d size %llu extends beyond EOD, ", disk->disk_name, p,
			       (unsigned long long)size);
			if (disk_unlock_native_capacity(disk))
				return true;
			size = capacity - from;
		}
		parsed_partition *pp = &state->parts[p];
		hd_struct *part = add_partition(disk, p, from, size, pp->flags, pp->has_info ? &pp->info : nullptr);
		if (IS_ERR(part))
			printk(KERN_ERR " %s: p%d could not be added: %ld\n", disk->disk_name, p, -PTR_ERR(part));
	}
	return false;
}

int rescan_partitions(gendisk *disk, block_device *bdev)
{
	for (;;) {
		int res = drop_partitions(disk, bdev);
		if (res)
			return res;
		if (disk->fops && disk->fops->revalidate_disk)
			disk->fops->revalidate_disk(disk);
		check_disk_size_change(disk, bdev);
		bdev->bd_rescan_pending = 0;
		if (!get_capacity(disk))
			return 0;
		part_source src;
		fill_part_source(&src, disk, bdev);
		parsed_partitions *state = check_partition(&src);
		if (!state)
			return 0;
		if (IS_ERR(state)) {
			if (PTR_ERR(state) != -ENOSPC)
				return -EIO;
			printk(KERN_WARNING "%s: partition table beyond EOD, ", disk->disk_name);
			if (disk_unlock_native_capacity(disk))
				continue;
			return -EIO;
		}
		if (state->access_beyond_eod) {
			printk(KERN_WARNING "%s: partition table partially beyond EOD, ", disk->disk_name);
			if (disk_unlock_native_capacity(disk)) {
				free_partitions(state);
				continue;
			}
		}
		kobject_uevent(&disk_to_dev(disk)->kobj, KOBJ_CHANGE);
		bool again = add_scanned_partitions(disk, state);
		free_partitions(state);
		if (!again)
			return 0;
	}
}

int invalidate_partitions(gendisk *disk, block_device *bdev)
{
	if (!bdev->bd_rescan_pending)
		return 0;
	int res = drop_partitions(disk, bdev);
	if (res)
		return res;
	set_capacity(disk, 0);
	check_disk_size_change(disk, bdev);
	bdev->bd_rescan_pending = 0;
	kobject_uevent(&disk_to_dev(disk)->kobj, KOBJ_CHANGE);
	return 0;
}

/* Single sectors through the block device's page cache */

u8 *read_dev_sector(block_device *bdev, u64 n, Sector *p)
{
	address_space *mapping = bdev->bd_inode->i_mapping;
	constexpr unsigned SECTORS_PER_PAGE = PAGE_SIZE / 512;
	page *pg = read_cache_page(mapping, pgoff_t(n / SECTORS_PER_PAGE),
				   reinterpret_cast<filler_t *>(mapping->a_ops->readpage), nullptr);
	if (!IS_ERR(pg)) {
		if (!test_page_bit(pg, PG_error)) {
			p->v = pg;
			return static_cast<u8 *>(page_address(pg)) + (n % SECTORS_PER_PAGE) * 512;
		}
		page_cache_release(pg);
	}
	p->v = nullptr;
	return nullptr;
}

void put_dev_sector(Sector *p)
{
	if (p->v)
		page_cache_release(static_cast<page *>(p->v));
	p->v = nullptr;
}
