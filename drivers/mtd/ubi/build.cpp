/*
 * UBI devices: start-up with the devices named by "ubi.mtd=", attaching an
 * MTD device as ubiN and detaching it, the class "ubi" with the devices'
 * attributes, references to attached devices and the volume listeners.
 *
 * Locks: ubi_devices_mutex serialises attaching, detaching and listener
 * registration and is taken before a device's device_mutex. Slot lookups
 * and ref_count changes need no lock on this one-processor kernel without
 * preemption.
 */
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/miscdevice.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/partitions.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/notifier.h>
#include <qarno/path.h>
#include <qarno/dcache.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "ubi.h"

constexpr int MTD_PARAM_MAX_COUNT = 3;
constexpr int UBI_FORMAT_VERSION = 1;

/* The "ubi.mtd=" values, kept until start-up attaches them. */
mtd_dev_param mtd_dev_param_tbl[UBI_MAX_DEVICES];
int mtd_devs;

constinit DEFINE_MUTEX(ubi_devices_mutex);
constinit BLOCKING_NOTIFIER_HEAD(ubi_notifiers);
ubi_device *ubi_devices[UBI_MAX_DEVICES];
kmem_cache *ubi_wl_entry_slab;
constinit device_class ubi_class = { .name = UBI_NAME_STR, .owner = THIS_MODULE };

constinit miscdevice ubi_ctrl_cdev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "ubi_ctrl",
	.fops = &ubi_ctrl_cdev_operations,
	.list = {},
	.parent = nullptr,
	.dev = nullptr,
	.node_name = nullptr,
	.mode = 0,
};

namespace {

ssize_t ubi_version_show(device_class *, class_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", UBI_FORMAT_VERSION);
}

constinit class_attribute ubi_version = { { "version", 0444 }, ubi_version_show, nullptr, nullptr };

/* The device attributes, in the order they are made. */
ssize_t dev_attribute_show(device *dev, device_attribute *attr, char *buf);

constinit device_attribute dev_eraseblock_size = __ATTR(eraseblock_size, 0444, dev_attribute_show, nullptr);
constinit device_attribute dev_avail_eraseblocks = __ATTR(avail_eraseblocks, 0444, dev_attribute_show, nullptr);
constinit device_attribute dev_total_eraseblocks = __ATTR(total_eraseblocks, 0444, dev_attribute_show, nullptr);
constinit device_attribute dev_volumes_count = __ATTR(volumes_count, 0444, dev_attribute_show, nullptr);
constinit device_attribute dev_max_ec = __ATTR(max_ec, 0444, dev_attribute_show, nullptr);
constinit device_attribute dev_reserved_for_bad = __ATTR(reserved_for_bad, 0444, dev_attribute_show, nullptr);
constinit device_attribute dev_bad_peb_count = __ATTR(bad_peb_count, 0444, dev_attribute_show, nullptr);
constinit device_attribute dev_max_vol_count = __ATTR(max_vol_count, 0444, dev_attribute_show, nullptr);
constinit device_attribute dev_min_io_size = __ATTR(min_io_size, 0444, dev_attribute_show, nullptr);
constinit device_attribute dev_bgt_enabled = __ATTR(bgt_enabled, 0444, dev_attribute_show, nullptr);
constinit device_attribute dev_mtd_num = __ATTR(mtd_num, 0444, dev_attribute_show, nullptr);

constinit const device_attribute *const dev_attrs[] = {
	&dev_eraseblock_size, &dev_avail_eraseblocks, &dev_total_eraseblocks, &dev_volumes_count,
	&dev_max_ec,	      &dev_reserved_for_bad,  &dev_bad_peb_count,	&dev_max_vol_count,
	&dev_min_io_size,     &dev_bgt_enabled,	      &dev_mtd_num,
};
constexpr int DEV_ATTRS = int(ARRAY_SIZE(dev_attrs));

int dev_attr_value(const ubi_device *ubi, const device_attribute *attr, int *val)
{
	if (attr == &dev_eraseblock_size)
		*val = ubi->leb_size;
	else if (attr == &dev_avail_eraseblocks)
		*val = ubi->avail_pebs;
	else if (attr == &dev_total_eraseblocks)
		*val = ubi->good_peb_count;
	else if (attr == &dev_volumes_count)
		*val = ubi->vol_count - UBI_INT_VOL_COUNT;
	else if (attr == &dev_max_ec)
		*val = ubi->max_ec;
	else if (attr == &dev_reserved_for_bad)
		*val = ubi->reserved_for_bad;
	else if (attr == &dev_bad_peb_count)
		*val = ubi->bad_peb_count;
	else if (attr == &dev_max_vol_count)
		*val = ubi->vtbl_slots;
	else if (attr == &dev_min_io_size)
		*val = ubi->min_io_size;
	else if (attr == &dev_bgt_enabled)
		*val = ubi->thread_enabled;
	else if (attr == &dev_mtd_num)
		*val = ubi->mtd->index;
	else
		return -EINVAL;
	return 0;
}

ssize_t dev_attribute_show(device *dev, device_attribute *attr, char *buf)
{
	ubi_device *ubi = container_of(dev, ubi_device, dev);
	/* The record may be detached already while a reader holds its device. */
	ubi = ubi_get_device(ubi->ubi_num);
	if (!ubi)
		return -ENODEV;
	int val;
	ssize_t ret = dev_attr_value(ubi, attr, &val);
	if (!ret)
		ret = sprintf(buf, "%d\n", val);
	ubi_put_device(ubi);
	return ret;
}

void dev_release(device *dev)
{
	kfree(container_of(dev, ubi_device, dev));
}

/* Registers the device in class "ubi" with its attributes; from then on (*ref) the record is the device's to free. */
int ubi_sysfs_init(ubi_device *ubi, int *ref)
{
	ubi->dev.release = dev_release;
	ubi->dev.devt = ubi->cdev.dev;
	ubi->dev.cls = &ubi_class;
	int err = dev_set_name(&ubi->dev, "%s", ubi->ubi_name);
	if (err)
		return err;
	*ref = 1;
	err = device_register(&ubi->dev);
	if (err)
		return err;
	for (const device_attribute *attr : dev_attrs) {
		err = device_create_file(&ubi->dev, attr);
		if (err)
			return err;
	}
	return 0;
}

void ubi_sysfs_close(ubi_device *ubi)
{
	for (int i = DEV_ATTRS - 1; i >= 0; i--)
		device_remove_file(&ubi->dev, dev_attrs[i]);
	device_unregister(&ubi->dev);
}

/* The user volumes' devices; a volume whose device was never added keeps its slot. */
void kill_volumes(ubi_device *ubi)
{
	for (int i = 0; i < ubi->vtbl_slots; i++)
		if (ubi->volumes[i] && ubi->volumes[i]->dev.kobj.state_in_sysfs)
			ubi_free_volume(ubi, ubi->volumes[i]);
}

/* User volumes an attach made but gave no device; one whose registration failed goes by its release. */
void free_user_volumes(ubi_device *ubi)
{
	for (int i = 0; i < ubi->vtbl_slots; i++) {
		ubi_volume *vol = ubi->volumes[i];
		if (!vol)
			continue;
		ubi->volumes[i] = nullptr;
		if (vol->dev.kobj.state_initialized) {
			put_device(&vol->dev);
			continue;
		}
		kfree(vol->eba_table);
		kfree(vol);
	}
}

/* The device node, the class device with its attributes and the user volumes' devices. */
int uif_init(ubi_device *ubi, int *ref)
{
	*ref = 0;
	sprintf(ubi->ubi_name, UBI_NAME_STR "%d", ubi->ubi_num);
	dev_t dev;
	int err = alloc_chrdev_region(&dev, 0, ubi->vtbl_slots + 1, ubi->ubi_name);
	if (err) {
		ubi_err("cannot register UBI character devices");
		return err;
	}
	ubi_assert(MINOR(dev) == 0);
	cdev_init(&ubi->cdev, &ubi_cdev_operations);
	ubi->cdev.owner = THIS_MODULE;
	err = cdev_add(&ubi->cdev, dev, 1);
	if (err) {
		ubi_err("cannot add character device");
		goto out_unreg;
	}
	err = ubi_sysfs_init(ubi, ref);
	if (err)
		goto out_sysfs;
	for (int i = 0; i < ubi->vtbl_slots; i++) {
		if (!ubi->volumes[i])
			continue;
		err = ubi_add_volume(ubi, ubi->volumes[i]);
		if (err) {
			ubi_err("cannot add volume %d", i);
			goto out_volumes;
		}
	}
	return 0;

out_volumes:
	kill_volumes(ubi);
out_sysfs:
	/* The attach's failure path drops the last reference. */
	if (ubi->dev.kobj.state_in_sysfs) {
		get_device(&ubi->dev);
		ubi_sysfs_close(ubi);
	}
	cdev_del(&ubi->cdev);
out_unreg:
	unregister_chrdev_region(dev, ubi->vtbl_slots + 1);
	ubi_err("cannot initialize UBI %s, error %d", ubi->ubi_name, err);
	return err;
}

void uif_close(ubi_device *ubi)
{
	kill_volumes(ubi);
	ubi_sysfs_close(ubi);
	cdev_del(&ubi->cdev);
	unregister_chrdev_region(ubi->cdev.dev, ubi->vtbl_slots + 1);
}

/* The bad-PEB limit: max_beb_per1024 of every 1024 PEBs of the whole chip, rounded up. */
int get_bad_peb_limit(const ubi_device *ubi, int max_beb_per1024)
{
	if (!max_beb_per1024)
		return 0;
	u64 chip = mtd_get_device_size(ubi->mtd);
	int peb_count = int(chip / ubi->mtd->erasesize);
	int limit = (peb_count / 1024) * max_beb_per1024 + ((peb_count % 1024) * max_beb_per1024) / 1024;
	int covered = (limit / max_beb_per1024) * 1024 + ((limit % max_beb_per1024) * 1024) / max_beb_per1024;
	if (covered < peb_count)
		limit++;
	return limit;
}

bool is_power_of_2(u32 n) { return n && !(n & (n - 1)); }

int align_up(int v, int a) { return (v + a - 1) / a * a; }

/* The flash geometry and where the headers go: 0 or -EINVAL. */
int io_init(ubi_device *ubi, int max_beb_per1024)
{
	mtd_info *mtd = ubi->mtd;
	if (mtd->numeraseregions) {
		ubi_err("multiple regions, not implemented");
		return -EINVAL;
	}
	if (ubi->vid_hdr_offset < 0)
		return -EINVAL;

	ubi->peb_size = int(mtd->erasesize);
	ubi->peb_count = mtd_div_by_eb(mtd->size, mtd);
	ubi->flash_size = mtd->size;

	if (mtd_can_have_bb(mtd)) {
		ubi->bad_allowed = 1;
		ubi->bad_peb_limit = get_bad_peb_limit(ubi, max_beb_per1024);
	}
	if (mtd->type == MTD_TYPE_NOR) {
		ubi_assert(mtd->writesize == 1);
		ubi->nor_flash = 1;
	}

	ubi->min_io_size = int(mtd->writesize);
	ubi->subpage_size = int(mtd->writesize >> mtd->subpage_shift);
	if (!is_power_of_2(u32(ubi->min_io_size))) {
		ubi_err("min. I/O unit (%d) is not power of 2", ubi->min_io_size);
		return -EINVAL;
	}
	ubi_assert(ubi->subpage_size > 0);
	ubi_assert(ubi->subpage_size <= ubi->min_io_size);
	ubi_assert(ubi->min_io_size % ubi->subpage_size == 0);

	ubi->max_write_size = int(mtd->writebufsize);
	if (ubi->max_write_size < ubi->min_io_size || ubi->max_write_size % ubi->min_io_size ||
	    !is_power_of_2(u32(ubi->max_write_size))) {
		ubi_err("bad write buffer size %d for %d min. I/O unit", ubi->max_write_size, ubi->min_io_size);
		return -EINVAL;
	}

	ubi->ec_hdr_aligned_size = align_up(UBI_EC_HDR_SIZE, ubi->subpage_size);
	ubi->vid_hdr_aligned_size = align_up(UBI_VID_HDR_SIZE, ubi->subpage_size);
	if (ubi->vid_hdr_offset == 0) {
		ubi->vid_hdr_offset = ubi->vid_hdr_aligned_offset = ubi->ec_hdr_aligned_size;
	} else {
		ubi->vid_hdr_aligned_offset = ubi->vid_hdr_offset & ~(ubi->subpage_size - 1);
	}
	ubi->vid_hdr_shift = ubi->vid_hdr_offset - ubi->vid_hdr_aligned_offset;
	ubi->leb_start = align_up(ubi->vid_hdr_offset + UBI_VID_HDR_SIZE, ubi->min_io_size);

	if (ubi->vid_hdr_shift % 4) {
		ubi_err("unaligned VID header shift %d", ubi->vid_hdr_shift);
		return -EINVAL;
	}
	if (ubi->vid_hdr_offset < UBI_EC_HDR_SIZE || ubi->leb_start < ubi->vid_hdr_offset + UBI_VID_HDR_SIZE ||
	    ubi->leb_start > ubi->peb_size - UBI_VID_HDR_SIZE || ubi->leb_start & (ubi->min_io_size - 1)) {
		ubi_err("bad VID header (%d) or data offsets (%d)", ubi->vid_hdr_offset, ubi->leb_start);
		return -EINVAL;
	}

	ubi->max_erroneous = ubi->peb_count / 10;
	if (ubi->max_erroneous < 16)
		ubi->max_erroneous = 16;

	if (ubi->vid_hdr_offset + UBI_VID_HDR_SIZE <= ubi->subpage_size) {
		ubi_warn("EC and VID headers are in the same minimal I/O unit, switch to read-only mode");
		ubi->ro_mode = 1;
	}
	ubi->leb_size = ubi->peb_size - ubi->leb_start;
	if (!(mtd->flags & MTD_FLAG_WRITEABLE)) {
		ubi_msg("MTD device %d is write-protected, attach in read-only mode", mtd->index);
		ubi->ro_mode = 1;
	}
	return 0;
}

/* Grows the auto-resize volume over every available PEB; problems are only warned about. */
void autoresize(ubi_device *ubi, int vol_id)
{
	ubi_volume *vol = ubi->volumes[vol_id];
	if (ubi->ro_mode) {
		ubi_warn("skip auto-resize because of R/O mode");
		return;
	}
	ubi->vtbl[vol_id].flags &= ~UBI_VTBL_AUTORESIZE_FLG;
	int old_reserved_pebs = vol->reserved_pebs;
	/* Short of PEBs, a resize would shrink the volume and cut off its last LEBs: only the flag goes. */
	if (ubi->avail_pebs <= 0) {
		ubi_vtbl_record vtbl_rec = ubi->vtbl[vol_id];
		if (ubi_change_vtbl_record(ubi, vol_id, &vtbl_rec))
			ubi_warn("cannot clean auto-resize flag for volume %d", vol_id);
		return;
	}
	ubi_volume_desc desc = {};
	desc.vol = vol;
	if (ubi_resize_volume(&desc, old_reserved_pebs + ubi->avail_pebs)) {
		ubi_warn("cannot auto-resize volume %d", vol_id);
		return;
	}
	ubi_msg("volume %d (\"%s\") re-sized from %d to %d LEBs", vol_id, vol->name, old_reserved_pebs,
		vol->reserved_pebs);
}

/* What a failed attach built after the scan, freed; the MTD device stays with the caller. */
void free_attached(ubi_device *ubi)
{
	free_user_volumes(ubi);
	ubi_wl_close(ubi);
	ubi_free_internal_volumes(ubi);
	vfree(ubi->vtbl);
	ubi->vtbl = nullptr;
	vfree(ubi->peb_buf);
	ubi->peb_buf = nullptr;
}

} // namespace

ubi_device *ubi_get_device(int ubi_num)
{
	ubi_device *ubi = ubi_devices[ubi_num];
	if (ubi) {
		ubi_assert(ubi->ref_count >= 0);
		ubi->ref_count++;
		get_device(&ubi->dev);
	}
	return ubi;
}

void ubi_put_device(ubi_device *ubi)
{
	ubi->ref_count--;
	put_device(&ubi->dev);
}

ubi_device *ubi_get_by_major(int major)
{
	for (ubi_device *ubi : ubi_devices)
		if (ubi && int(MAJOR(ubi->cdev.dev)) == major) {
			ubi->ref_count++;
			get_device(&ubi->dev);
			return ubi;
		}
	return nullptr;
}

int ubi_major2num(int major)
{
	for (ubi_device *ubi : ubi_devices)
		if (ubi && int(MAJOR(ubi->cdev.dev)) == major)
			return ubi->ubi_num;
	return -ENODEV;
}

/* Called with what the volume's change needs held (device_mutex or ubi_devices_mutex). */
int ubi_volume_notify(ubi_device *ubi, ubi_volume *vol, int ntype)
{
	ubi_notification nt;
	ubi_do_get_device_info(ubi, &nt.di);
	ubi_do_get_volume_info(ubi, vol, &nt.vi);
	return blocking_notifier_call_chain(&ubi_notifiers, ntype, &nt);
}

int ubi_notify_all(ubi_device *ubi, int ntype, notifier_block *nb)
{
	ubi_notification nt;
	int count = 0;
	ubi_do_get_device_info(ubi, &nt.di);
	mutex_lock(&ubi->device_mutex);
	for (int i = 0; i < ubi->vtbl_slots; i++) {
		/* Volumes come and go only under device_mutex, held here. */
		if (!ubi->volumes[i])
			continue;
		ubi_do_get_volume_info(ubi, ubi->volumes[i], &nt.vi);
		if (nb)
			nb->notifier_call(nb, ntype, &nt);
		else
			blocking_notifier_call_chain(&ubi_notifiers, ntype, &nt);
		count++;
	}
	mutex_unlock(&ubi->device_mutex);
	return count;
}

int ubi_enumerate_volumes(notifier_block *nb)
{
	int count = 0;
	for (int i = 0; i < UBI_MAX_DEVICES; i++) {
		ubi_device *ubi = ubi_devices[i];
		if (!ubi)
			continue;
		count += ubi_notify_all(ubi, UBI_VOLUME_ADDED, nb);
	}
	return count;
}

void ubi_free_internal_volumes(ubi_device *ubi)
{
	for (int i = ubi->vtbl_slots; i < ubi->vtbl_slots + UBI_INT_VOL_COUNT; i++) {
		if (!ubi->volumes[i])
			continue;
		kfree(ubi->volumes[i]->eba_table);
		kfree(ubi->volumes[i]);
		ubi->volumes[i] = nullptr;
	}
}

int ubi_attach_mtd_dev(mtd_info *mtd, int ubi_num, int vid_hdr_offset, int max_beb_per1024)
{
	if (max_beb_per1024 < 0 || max_beb_per1024 > UBI_MAX_BEB_PER1024)
		return -EINVAL;

	for (ubi_device *ubi : ubi_devices)
		if (ubi && mtd->index == ubi->mtd->index) {
			ubi_err("mtd%d is already attached to ubi%d", mtd->index, ubi->ubi_num);
			return -EEXIST;
		}
	/* Attaching a volume's own emulated MTD device would loop. */
	if (mtd->type == MTD_TYPE_UBI) {
		ubi_err("refuse attaching mtd%d - it is already emulated on top of UBI", mtd->index);
		return -EINVAL;
	}

	if (ubi_num == UBI_DEV_NUM_AUTO) {
		for (ubi_num = 0; ubi_num < UBI_MAX_DEVICES; ubi_num++)
			if (!ubi_devices[ubi_num])
				break;
		if (ubi_num == UBI_MAX_DEVICES) {
			ubi_err("only %d UBI devices may be created", UBI_MAX_DEVICES);
			return -ENFILE;
		}
	} else {
		if (ubi_num >= UBI_MAX_DEVICES)
			return -EINVAL;
		if (ubi_devices[ubi_num]) {
			ubi_err("ubi%d already exists", ubi_num);
			return -EEXIST;
		}
	}

	ubi_device *ubi = static_cast<ubi_device *>(kmalloc(sizeof(ubi_device), GFP_KERNEL | __GFP_ZERO));
	if (!ubi)
		return -ENOMEM;
	ubi->mtd = mtd;
	ubi->ubi_num = ubi_num;
	ubi->vid_hdr_offset = vid_hdr_offset;
	ubi->autoresize_vol_id = -1;
	mutex_init(&ubi->buf_mutex);
	mutex_init(&ubi->ckvol_mutex);
	mutex_init(&ubi->device_mutex);
	ubi_msg("attaching mtd%d to ubi%d", mtd->index, ubi_num);

	int ref = 0;
	int err = io_init(ubi, max_beb_per1024);
	if (err)
		goto out_free;
	err = -ENOMEM;
	ubi->peb_buf = vmalloc(size_t(ubi->peb_size));
	if (!ubi->peb_buf)
		goto out_free;

	err = ubi_attach(ubi, 0);
	if (err) {
		ubi_err("failed to attach mtd%d, error %d", mtd->index, err);
		goto out_free;
	}
	if (ubi->autoresize_vol_id != -1)
		autoresize(ubi, ubi->autoresize_vol_id);

	err = uif_init(ubi, &ref);
	if (err)
		goto out_detach;

	if (!ubi->bgt_name[0])
		sprintf(ubi->bgt_name, "ubi_bgt%dd", ubi->ubi_num);
	ubi->bgt_thread = kthread_create(ubi_thread, ubi, "%s", ubi->bgt_name);
	if (IS_ERR(ubi->bgt_thread)) {
		err = int(PTR_ERR(ubi->bgt_thread));
		ubi_err("cannot spawn \"%s\", error %d", ubi->bgt_name, err);
		goto out_uif;
	}

	ubi_msg("attached mtd%d (name \"%s\", size %llu MiB) to ubi%d", mtd->index, mtd->name,
		ubi->flash_size >> 20, ubi_num);
	ubi_msg("PEB size: %d bytes (%d KiB), LEB size: %d bytes", ubi->peb_size, ubi->peb_size >> 10,
		ubi->leb_size);
	ubi_msg("min./max. I/O unit sizes: %d/%d, sub-page size %d", ubi->min_io_size, ubi->max_write_size,
		ubi->subpage_size);
	ubi_msg("VID header offset: %d (aligned %d), data offset: %d", ubi->vid_hdr_offset, ubi->vid_hdr_aligned_offset,
		ubi->leb_start);
	ubi_msg("good PEBs: %d, bad PEBs: %d, corrupted PEBs: %d", ubi->good_peb_count, ubi->bad_peb_count,
		ubi->corr_peb_count);
	ubi_msg("user volume: %d, internal volumes: %d, max. volumes count: %d", ubi->vol_count - UBI_INT_VOL_COUNT,
		UBI_INT_VOL_COUNT, ubi->vtbl_slots);
	ubi_msg("max/mean erase counter: %d/%d, WL threshold: %d, image sequence number: %u", ubi->max_ec,
		ubi->mean_ec, UBI_WL_THRESHOLD, ubi->image_seq);
	ubi_msg("available PEBs: %d, total reserved PEBs: %d, PEBs reserved for bad PEB handling: %d",
		ubi->avail_pebs, ubi->total_reserved_pebs, ubi->reserved_for_bad);

	ubi->thread_enabled = 1;
	wake_up_process(ubi->bgt_thread);

	ubi_devices[ubi_num] = ubi;
	ubi_notify_all(ubi, UBI_VOLUME_ADDED, nullptr);
	return ubi_num;

out_uif:
	get_device(&ubi->dev);
	uif_close(ubi);
out_detach:
	free_attached(ubi);
	if (ref) {
		put_device(&ubi->dev);
		return err;
	}
out_free:
	vfree(ubi->peb_buf);
	kfree(ubi);
	return err;
}

int ubi_detach_mtd_dev(int ubi_num, int anyway)
{
	if (ubi_num < 0 || ubi_num >= UBI_MAX_DEVICES)
		return -EINVAL;
	ubi_device *ubi = ubi_get_device(ubi_num);
	if (!ubi)
		return -EINVAL;
	ubi_put_device(ubi);
	if (ubi->ref_count) {
		if (!anyway)
			return -EBUSY;
		ubi_err("%s reference count %d, destroy anyway", ubi->ubi_name, ubi->ref_count);
	}
	ubi_assert(ubi_num == ubi->ubi_num);
	ubi_devices[ubi_num] = nullptr;

	ubi_notify_all(ubi, UBI_VOLUME_REMOVED, nullptr);
	ubi_msg("detaching mtd%d from ubi%d", ubi->mtd->index, ubi_num);

	if (ubi->bgt_thread)
		kthread_stop(ubi->bgt_thread);

	/* The record must outlive uif_close, which drops the device's own reference. */
	get_device(&ubi->dev);
	uif_close(ubi);

	ubi_wl_close(ubi);
	ubi_free_internal_volumes(ubi);
	vfree(ubi->vtbl);
	put_mtd_device(ubi->mtd);
	vfree(ubi->peb_buf);
	ubi_msg("mtd%d is detached from ubi%d", ubi->mtd->index, ubi_num);
	put_device(&ubi->dev);
	return 0;
}

namespace {

/* An MTD device by number, by name, or by the path of its read-write character node. */
mtd_info *open_mtd_by_chdev(const char *mtd_dev)
{
	path p;
	int err = kern_path(mtd_dev, WALK_FOLLOW, &p);
	if (err)
		return ERR_PTR<mtd_info>(err);
	inode *i = p.dentry->d_inode;
	umode_t mode = i->i_mode;
	dev_t rdev = i->i_rdev;
	path_put(&p);
	/* Odd minors are the read-only nodes. */
	if (MAJOR(rdev) != MTD_CHAR_MAJOR || !S_ISCHR(mode) || (MINOR(rdev) & 1))
		return ERR_PTR<mtd_info>(-EINVAL);
	return get_mtd_device(nullptr, int(MINOR(rdev) / 2));
}

mtd_info *open_mtd_device(const char *mtd_dev)
{
	char *endp;
	simple_strtoull(mtd_dev, &endp, 0);
	if (endp != mtd_dev && *endp == '\0') {
		/* A number past any device's names none, rather than wrapping onto a small one. */
		unsigned long long mtd_num;
		if (kstrtoull(mtd_dev, 0, &mtd_num) || mtd_num > 0x7fffffffu)
			return ERR_PTR<mtd_info>(-ENODEV);
		return get_mtd_device(nullptr, int(mtd_num));
	}
	mtd_info *mtd = get_mtd_device_nm(mtd_dev);
	if (IS_ERR(mtd) && PTR_ERR(mtd) == -ENODEV)
		mtd = open_mtd_by_chdev(mtd_dev);
	return mtd;
}

void detach_all()
{
	for (int k = 0; k < UBI_MAX_DEVICES; k++)
		if (ubi_devices[k]) {
			mutex_lock(&ubi_devices_mutex);
			ubi_detach_mtd_dev(ubi_devices[k]->ubi_num, 1);
			mutex_unlock(&ubi_devices_mutex);
		}
}

} // namespace

int __init ubi_init()
{
	int err;
	err = class_register(&ubi_class);
	if (err) {
		ubi_err("cannot create UBI class");
		goto out;
	}
	err = class_create_file(&ubi_class, &ubi_version);
	if (err) {
		ubi_err("cannot create sysfs file");
		goto out_class;
	}
	err = misc_register(&ubi_ctrl_cdev);
	if (err) {
		ubi_err("cannot register device");
		goto out_version;
	}
	ubi_wl_entry_slab = kmem_cache_create("ubi_wl_entry_slab", sizeof(ubi_wl_entry), 0, 0, nullptr);
	if (!ubi_wl_entry_slab) {
		err = -ENOMEM;
		goto out_dev_unreg;
	}

	for (int i = 0; i < mtd_devs; i++) {
		mtd_dev_param *p = &mtd_dev_param_tbl[i];
		_cond_resched();
		mtd_info *mtd = open_mtd_device(p->name);
		if (IS_ERR(mtd)) {
			err = int(PTR_ERR(mtd));
			goto out_detach;
		}
		mutex_lock(&ubi_devices_mutex);
		err = ubi_attach_mtd_dev(mtd, UBI_DEV_NUM_AUTO, p->vid_hdr_offs, p->max_beb_per1024);
		mutex_unlock(&ubi_devices_mutex);
		if (err < 0) {
			ubi_err("cannot attach mtd%d", mtd->index);
			put_mtd_device(mtd);
		}
	}
	return 0;

out_detach:
	detach_all();
	kmem_cache_destroy(ubi_wl_entry_slab);
out_dev_unreg:
	misc_deregister(&ubi_ctrl_cdev);
out_version:
	class_remove_file(&ubi_class, &ubi_version);
out_class:
	class_unregister(&ubi_class);
out:
	ubi_err("UBI error: cannot initialize UBI, error %d", err);
	return err;
}
late_initcall(ubi_init, 011);

void ubi_exit()
{
	detach_all();
	kmem_cache_destroy(ubi_wl_entry_slab);
	misc_deregister(&ubi_ctrl_cdev);
	class_remove_file(&ubi_class, &ubi_version);
	class_unregister(&ubi_class);
}

namespace {

/* A byte count with an optional K, M or G: the value, or -1 after the message. */
int bytes_str_to_int(const char *str)
{
	char *endp;
	/* A long is 32 bits here: a larger count must not wrap into range. */
	u64 result = simple_strtoull(str, &endp, 0);
	if (str == endp || result >= 0x7FFFFFFF) {
		ubi_err("UBI error: incorrect bytes count: \"%s\"\n", str);
		return -1;
	}
	switch (*endp) {
	case 'G':
		result *= 1024;
		[[fallthrough]];
	case 'M':
		result *= 1024;
		[[fallthrough]];
	case 'K':
		result *= 1024;
		break;
	case '\0':
		break;
	default:
		ubi_err("UBI error: incorrect bytes count: \"%s\"\n", str);
		return -1;
	}
	if (result >= 0x7FFFFFFF) {
		ubi_err("UBI error: incorrect bytes count: \"%s\"\n", str);
		return -1;
	}
	return int(result);
}

} // namespace

int ubi_mtd_param_parse(const char *val, const kernel_param *)
{
	if (!val)
		return -EINVAL;
	if (mtd_devs == UBI_MAX_DEVICES) {
		ubi_err("UBI error: too many parameters, max. is %d\n", UBI_MAX_DEVICES);
		return -EINVAL;
	}
	size_t len = strnlen(val, UBI_MTD_PARAM_LEN_MAX);
	if (len == UBI_MTD_PARAM_LEN_MAX) {
		ubi_err("UBI error: parameter \"%s\" is too long, max. is %d\n", val, UBI_MTD_PARAM_LEN_MAX);
		return -EINVAL;
	}
	if (!len) {
		printk(KERN_WARNING "UBI warning: empty 'mtd=' parameter - ignored\n");
		return 0;
	}

	char buf[UBI_MTD_PARAM_LEN_MAX];
	strcpy(buf, val);
	if (buf[len - 1] == '\n')
		buf[len - 1] = '\0';

	char *pbuf = buf;
	char *tokens[MTD_PARAM_MAX_COUNT];
	for (char *&t : tokens)
		t = strsep(&pbuf, ",");
	if (pbuf) {
		ubi_err("UBI error: too many arguments at \"%s\"\n", val);
		return -EINVAL;
	}

	mtd_dev_param *p = &mtd_dev_param_tbl[mtd_devs];
	strcpy(p->name, tokens[0]);
	p->vid_hdr_offs = 0;
	p->max_beb_per1024 = 0;
	if (tokens[1]) {
		p->vid_hdr_offs = bytes_str_to_int(tokens[1]);
		if (p->vid_hdr_offs < 0)
			return -EINVAL;
	}
	if (tokens[2] && kstrtoint(tokens[2], 10, &p->max_beb_per1024)) {
		ubi_err("UBI error: bad value for max_beb_per1024 parameter: %s", tokens[2]);
		return -EINVAL;
	}
	mtd_devs++;
	return 0;
}

namespace {

constinit const param_ops ubi_mtd_param_ops = { .set = ubi_mtd_param_parse, .get = nullptr, .free = nullptr };

} // namespace

kernel_param_named("ubi.mtd", mtd_devs, ubi_mtd_param_ops, 0000);
