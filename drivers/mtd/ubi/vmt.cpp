/*
 * Volume management at run time: creating, removing, re-sizing and
 * renaming the user volumes of an attached device, and each volume's
 * driver-model device "ubiN_M" with its read-only attributes.
 *
 * Locks: the callers hold device_mutex across every changing operation.
 * The slots, the PEB accounting and the open counts are changed only in
 * sections that do not sleep, never across flash I/O. An attribute read
 * pins its volume through ref_count, so removal and re-size refuse a
 * volume whose count is above 1.
 */
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/mtd/ubi-user.h>
#include "ubi.h"

namespace {

ssize_t vol_attribute_show(device *dev, device_attribute *attr, char *buf);

constinit device_attribute attr_vol_reserved_ebs = __ATTR(reserved_ebs, 0444, vol_attribute_show, nullptr);
constinit device_attribute attr_vol_type = __ATTR(type, 0444, vol_attribute_show, nullptr);
constinit device_attribute attr_vol_name = __ATTR(name, 0444, vol_attribute_show, nullptr);
constinit device_attribute attr_vol_corrupted = __ATTR(corrupted, 0444, vol_attribute_show, nullptr);
constinit device_attribute attr_vol_alignment = __ATTR(alignment, 0444, vol_attribute_show, nullptr);
constinit device_attribute attr_vol_usable_eb_size = __ATTR(usable_eb_size, 0444, vol_attribute_show, nullptr);
constinit device_attribute attr_vol_data_bytes = __ATTR(data_bytes, 0444, vol_attribute_show, nullptr);
constinit device_attribute attr_vol_upd_marker = __ATTR(upd_marker, 0444, vol_attribute_show, nullptr);

/* In the order of creation; removal walks it backwards. */
device_attribute *const vol_attrs[] = {
	&attr_vol_reserved_ebs, &attr_vol_type,		  &attr_vol_name,	&attr_vol_corrupted,
	&attr_vol_alignment,	&attr_vol_usable_eb_size, &attr_vol_data_bytes, &attr_vol_upd_marker,
};

ubi_volume *vol_of(device *dev) { return container_of(dev, ubi_volume, dev); }

ssize_t vol_attribute_show(device *dev, device_attribute *attr, char *buf)
{
	ubi_volume *vol = vol_of(dev);
	ubi_device *ubi = ubi_get_device(vol->ubi->ubi_num);
	if (!ubi)
		return -ENODEV;
	if (!ubi->volumes[vol->vol_id]) {
		ubi_put_device(ubi);
		return -ENODEV;
	}
	vol->ref_count++;

	ssize_t ret;
	if (attr == &attr_vol_reserved_ebs)
		ret = sprintf(buf, "%d\n", vol->reserved_pebs);
	else if (attr == &attr_vol_type)
		ret = sprintf(buf, "%s\n", vol->vol_type == UBI_VTYPE_DYNAMIC ? "dynamic" : "static");
	else if (attr == &attr_vol_name)
		ret = sprintf(buf, "%s\n", vol->name);
	else if (attr == &attr_vol_corrupted)
		ret = sprintf(buf, "%d\n", vol->corrupted);
	else if (attr == &attr_vol_alignment)
		ret = sprintf(buf, "%d\n", vol->alignment);
	else if (attr == &attr_vol_usable_eb_size)
		ret = sprintf(buf, "%d\n", vol->usable_leb_size);
	else if (attr == &attr_vol_data_bytes)
		ret = sprintf(buf, "%lld\n", vol->used_bytes);
	else if (attr == &attr_vol_upd_marker)
		ret = sprintf(buf, "%d\n", vol->upd_marker);
	else
		ret = -EINVAL;

	vol->ref_count--;
	ubi_assert(vol->ref_count >= 0);
	ubi_put_device(ubi);
	return ret;
}

void vol_release(device *dev)
{
	ubi_volume *vol = vol_of(dev);
	kfree(vol->eba_table);
	kfree(vol);
}

int volume_sysfs_init(ubi_volume *vol)
{
	for (device_attribute *a : vol_attrs) {
		int err = device_create_file(&vol->dev, a);
		if (err)
			return err;
	}
	return 0;
}

void volume_sysfs_close(ubi_volume *vol)
{
	for (size_t i = ARRAY_SIZE(vol_attrs); i-- > 0;)
		device_remove_file(&vol->dev, vol_attrs[i]);
	device_unregister(&vol->dev);
}

/* The node and driver-model device share the number: the device's major, minor vol_id + 1. */
dev_t vol_devt(const ubi_device *ubi, int vol_id) { return MKDEV(MAJOR(ubi->cdev.dev), vol_id + 1); }

/* 0, or the error of naming the device (nothing to undo then). */
int vol_dev_setup(ubi_device *ubi, ubi_volume *vol)
{
	vol->dev.release = vol_release;
	vol->dev.parent = &ubi->dev;
	vol->dev.devt = vol_devt(ubi, vol->vol_id);
	vol->dev.cls = &ubi_class;
	return dev_set_name(&vol->dev, "%s_%d", ubi->ubi_name, vol->vol_id);
}

/* Dynamic volumes always hold their whole capacity. */
void set_dynamic_size(ubi_volume *vol)
{
	vol->used_ebs = vol->reserved_pebs;
	vol->last_eb_bytes = vol->usable_leb_size;
	vol->used_bytes = (long long)vol->used_ebs * vol->usable_leb_size;
}

/* The volume of this name, or null. */
ubi_volume *volume_named(ubi_device *ubi, const char *name, int name_len)
{
	for (int i = 0; i < ubi->vtbl_slots; i++) {
		ubi_volume *v = ubi->volumes[i];
		if (v && v->name_len == name_len && !strcmp(v->name, name))
			return v;
	}
	return nullptr;
}

void give_back_pebs(ubi_device *ubi, int n)
{
	ubi->total_reserved_pebs -= n;
	ubi->avail_pebs += n;
}

/* The table record of a new volume. */
void fill_vtbl_record(const ubi_volume *vol, ubi_vtbl_record *r)
{
	memset(r, 0, sizeof(*r));
	r->reserved_pebs.set(u32(vol->reserved_pebs));
	r->alignment.set(u32(vol->alignment));
	r->data_pad.set(u32(vol->data_pad));
	r->vol_type = vol->vol_type == UBI_VTYPE_DYNAMIC ? UBI_VID_DYNAMIC : UBI_VID_STATIC;
	r->name_len.set(u16(vol->name_len));
	memcpy(r->name, vol->name, size_t(vol->name_len));
}

/* The first inconsistency of a volume with its record and the device, or null. */
const char *volume_fault(const ubi_device *ubi, const ubi_volume *vol, const ubi_vtbl_record *r,
			 long long *expect)
{
	if (vol->reserved_pebs < 0 || vol->alignment < 0 || vol->data_pad < 0 || vol->name_len < 0)
		return "negative values";
	if (vol->alignment > ubi->leb_size || vol->alignment == 0)
		return "bad alignment";
	if (vol->alignment != 1 && vol->alignment % ubi->min_io_size)
		return "alignment is not multiple of min I/O unit";
	*expect = ubi->leb_size % vol->alignment;
	if (vol->data_pad != *expect)
		return "bad data_pad, has to be %lld";
	if (vol->vol_type != UBI_VTYPE_DYNAMIC && vol->vol_type != UBI_VTYPE_STATIC)
		return "bad vol_type";
	if (vol->upd_marker && vol->corrupted)
		return "update marker and corrupted simultaneously";
	if (vol->reserved_pebs > ubi->good_peb_count)
		return "too large reserved_pebs";
	*expect = ubi->leb_size - vol->data_pad;
	if (vol->usable_leb_size != *expect)
		return "bad usable_leb_size, has to be %lld";
	if (vol->name_len > UBI_MAX_VOLUME_NAME) {
		*expect = UBI_MAX_VOLUME_NAME;
		return "too long volume name, max is %lld";
	}
	*expect = vol->name_len;
	if ((long long)strnlen(vol->name, sizeof(vol->name)) != vol->name_len)
		return "bad name_len %lld";
	long long n = (long long)vol->used_ebs * vol->usable_leb_size;
	if (vol->vol_type == UBI_VTYPE_DYNAMIC) {
		if (vol->corrupted)
			return "corrupted dynamic volume";
		if (vol->used_ebs != vol->reserved_pebs)
			return "bad used_ebs";
		if (vol->last_eb_bytes != vol->usable_leb_size)
			return "bad last_eb_bytes";
		if (vol->used_bytes != n)
			return "bad used_bytes";
	} else {
		if (vol->used_ebs < 0 || vol->used_ebs > vol->reserved_pebs)
			return "bad used_ebs";
		if (vol->last_eb_bytes < 0 || vol->last_eb_bytes > vol->usable_leb_size)
			return "bad last_eb_bytes";
		if (vol->used_bytes < n - vol->usable_leb_size || vol->used_bytes > n)
			return "bad used_bytes";
	}
	int type = r->vol_type == UBI_VID_DYNAMIC ? UBI_VTYPE_DYNAMIC : UBI_VTYPE_STATIC;
	if (int(r->alignment.get()) != vol->alignment || int(r->data_pad.get()) != vol->data_pad ||
	    r->upd_marker != vol->upd_marker || type != vol->vol_type || r->name_len.get() != vol->name_len ||
	    memcmp(r->name, vol->name, size_t(vol->name_len)))
		return "volume info is different";
	return nullptr;
}

int self_check_volume(ubi_device *ubi, int vol_id)
{
	const ubi_vtbl_record *r = &ubi->vtbl[vol_id];
	ubi_volume *vol = ubi->volumes[vol_id];
	const char *fault = nullptr;
	long long expect = 0;
	if (!vol) {
		if (r->reserved_pebs.get())
			fault = "no volume info, but volume exists";
	} else {
		fault = volume_fault(ubi, vol, r, &expect);
	}
	if (!fault)
		return 0;
	char msg[96];
	snprintf(msg, sizeof(msg), fault, expect);
	ubi_err("%s", msg);
	ubi_err("self-check failed for volume %d", vol_id);
	if (vol)
		ubi_dump_vol_info(vol);
	ubi_dump_vtbl_record(r, vol_id);
	dump_stack();
	return -EINVAL;
}

/* Dormant unless the device's general checks are on; a failure is reported, never returned. */
void self_check_volumes(ubi_device *ubi)
{
	if (!ubi_dbg_chk_gen(ubi))
		return;
	for (int i = 0; i < ubi->vtbl_slots; i++)
		if (self_check_volume(ubi, i))
			break;
}

int add_vol_cdev(ubi_device *ubi, ubi_volume *vol)
{
	cdev_init(&vol->cdev, &ubi_vol_cdev_operations);
	return cdev_add(&vol->cdev, vol_devt(ubi, vol->vol_id), 1);
}

} // namespace

int ubi_create_volume(ubi_device *ubi, ubi_mkvol_req *req)
{
	if (ubi->ro_mode)
		return -EROFS;
	ubi_volume *vol = static_cast<ubi_volume *>(kmalloc(sizeof(*vol), GFP_KERNEL | __GFP_ZERO));
	if (!vol)
		return -ENOMEM;

	/* The ID, the name and the PEBs are claimed in one section that does not sleep. */
	int err = 0, vol_id = req->vol_id;
	if (vol_id == UBI_VOL_NUM_AUTO) {
		for (int i = 0; i < ubi->vtbl_slots && vol_id < 0; i++)
			if (!ubi->volumes[i])
				vol_id = i;
		if (vol_id < 0) {
			ubi_err("out of volume IDs");
			err = -ENFILE;
			goto out_claim;
		}
		req->vol_id = vol_id;
	}
	if (ubi->volumes[vol_id]) {
		ubi_err("volume %d already exists", vol_id);
		err = -EEXIST;
		goto out_claim;
	}
	if (ubi_volume *v = volume_named(ubi, req->name, req->name_len)) {
		ubi_err("volume \"%s\" exists (ID %d)", req->name, v->vol_id);
		err = -EEXIST;
		goto out_claim;
	}
	vol->usable_leb_size = ubi->leb_size - ubi->leb_size % req->alignment;
	{
		/* Counted in 64 bits: a count no int holds is no small or negative one. */
		u64 pebs = div_u64(u64(req->bytes) + vol->usable_leb_size - 1, u32(vol->usable_leb_size));
		if (ubi->avail_pebs < 0 || pebs > u64(ubi->avail_pebs)) {
			ubi_err("not enough PEBs, only %d available", ubi->avail_pebs);
			if (ubi->corr_peb_count)
				ubi_err("%d PEBs are corrupted and not used", ubi->corr_peb_count);
			err = -ENOSPC;
			goto out_claim;
		}
		vol->reserved_pebs = int(pebs);
	}
	ubi->avail_pebs -= vol->reserved_pebs;
	ubi->total_reserved_pebs += vol->reserved_pebs;
out_claim:
	vol->vol_id = vol_id;
	if (err) {
		kfree(vol);
		ubi_err("cannot create volume %d, error %d", vol_id, err);
		return err;
	}

	vol->alignment = req->alignment;
	vol->data_pad = ubi->leb_size % vol->alignment;
	vol->vol_type = req->vol_type;
	vol->name_len = req->name_len;
	memcpy(vol->name, req->name, size_t(vol->name_len));
	vol->ubi = ubi;

	/* Erasures left by an earlier volume of this ID must not hit the new one. */
	err = ubi_wl_flush(ubi, vol_id, -1);
	if (err)
		goto out_acc;
	vol->eba_table = ubi_new_eba_table(vol->reserved_pebs);
	if (!vol->eba_table) {
		err = -ENOMEM;
		goto out_acc;
	}
	if (vol->vol_type == UBI_VTYPE_DYNAMIC) {
		set_dynamic_size(vol);
	} else {
		vol->used_ebs = 0;
		vol->used_bytes = 0;
		vol->last_eb_bytes = vol->usable_leb_size;
	}

	err = add_vol_cdev(ubi, vol);
	if (err) {
		ubi_err("cannot add character device");
		goto out_table;
	}
	err = vol_dev_setup(ubi, vol);
	if (err)
		goto out_cdev;
	err = device_register(&vol->dev);
	if (err) {
		ubi_err("cannot register device");
		goto out_put;
	}
	err = volume_sysfs_init(vol);
	if (!err) {
		ubi_vtbl_record rec;
		fill_vtbl_record(vol, &rec);
		err = ubi_change_vtbl_record(ubi, vol_id, &rec);
	}
	if (err)
		goto out_sysfs;

	ubi->volumes[vol_id] = vol;
	ubi->vol_count++;
	ubi_volume_notify(ubi, vol, UBI_VOLUME_ADDED);
	self_check_volumes(ubi);
	return 0;

out_sysfs:
	/* The extra reference keeps the record until the device is gone; its release frees the rest. */
	get_device(&vol->dev);
	volume_sysfs_close(vol);
out_put:
	/* A device that failed to register still holds its name: only its release frees it. */
	cdev_del(&vol->cdev);
	give_back_pebs(ubi, vol->reserved_pebs);
	ubi_err("cannot create volume %d, error %d", vol_id, err);
	put_device(&vol->dev);
	return err;
out_cdev:
	cdev_del(&vol->cdev);
out_table:
	kfree(vol->eba_table);
out_acc:
	give_back_pebs(ubi, vol->reserved_pebs);
	kfree(vol);
	ubi_err("cannot create volume %d, error %d", vol_id, err);
	return err;
}

int ubi_remove_volume(ubi_volume_desc *desc, int no_vtbl)
{
	ubi_volume *vol = desc->vol;
	ubi_device *ubi = vol->ubi;
	int vol_id = vol->vol_id, reserved_pebs = vol->reserved_pebs;
	ubi_assert(desc->mode == UBI_EXCLUSIVE);
	ubi_assert(vol == ubi->volumes[vol_id]);
	if (ubi->ro_mode)
		return -EROFS;

	if (vol->ref_count > 1) {
		return -EBUSY;
	}
	ubi->volumes[vol_id] = nullptr;

	int err = 0;
	if (!no_vtbl)
		err = ubi_change_vtbl_record(ubi, vol_id, nullptr);
	for (int i = 0; !err && i < reserved_pebs; i++)
		err = ubi_eba_unmap_leb(ubi, vol, i);
	if (err) {
		ubi_err("cannot remove volume %d, error %d", vol_id, err);
		ubi->volumes[vol_id] = vol;
		return err;
	}

	cdev_del(&vol->cdev);
	volume_sysfs_close(vol);

	ubi->total_reserved_pebs -= reserved_pebs;
	ubi->avail_pebs += reserved_pebs;
	ubi_update_reserved(ubi);
	ubi->vol_count--;

	ubi_volume_notify(ubi, vol, UBI_VOLUME_REMOVED);
	if (!no_vtbl)
		self_check_volumes(ubi);
	return 0;
}

namespace {

/* Growing (the caller saw the PEBs are there): they are taken and the larger table installed before the record is written. */
int grow_volume(ubi_device *ubi, ubi_volume *vol, int *new_table, int pebs)
{
	int o = vol->reserved_pebs;
	ubi->avail_pebs -= pebs - o;
	ubi->total_reserved_pebs += pebs - o;
	memcpy(new_table, vol->eba_table, size_t(o) * sizeof(int));
	int *old = vol->eba_table;
	vol->eba_table = new_table;
	kfree(old);

	ubi_vtbl_record rec = ubi->vtbl[vol->vol_id];
	rec.reserved_pebs.set(u32(pebs));
	int err = ubi_change_vtbl_record(ubi, vol->vol_id, &rec);
	if (err)
		give_back_pebs(ubi, pebs - o);
	return err;
}

/*
 * Shrinking: the LEBs beyond the new size are unmapped and their PEBs
 * erased before the smaller record goes to flash, so no PEB of a LEB past
 * the recorded size survives a power cut to confuse the next attach.
 */
int shrink_volume(ubi_device *ubi, ubi_volume *vol, int *new_table, int pebs)
{
	int o = vol->reserved_pebs;
	for (int i = pebs; i < o; i++) {
		int err = ubi_eba_unmap_leb(ubi, vol, i);
		if (err)
			return err;
	}
	int err = ubi_wl_flush(ubi, vol->vol_id, -1);
	if (err)
		return err;
	ubi_vtbl_record rec = ubi->vtbl[vol->vol_id];
	rec.reserved_pebs.set(u32(pebs));
	err = ubi_change_vtbl_record(ubi, vol->vol_id, &rec);
	if (err)
		return err;

	ubi->total_reserved_pebs -= o - pebs;
	ubi->avail_pebs += o - pebs;
	ubi_update_reserved(ubi);
	memcpy(new_table, vol->eba_table, size_t(pebs) * sizeof(int));
	int *old = vol->eba_table;
	vol->eba_table = new_table;
	kfree(old);
	return 0;
}

} // namespace

int ubi_resize_volume(ubi_volume_desc *desc, int reserved_pebs)
{
	ubi_volume *vol = desc->vol;
	ubi_device *ubi = vol->ubi;
	if (ubi->ro_mode)
		return -EROFS;
	if (vol->vol_type == UBI_VTYPE_STATIC && reserved_pebs < vol->used_ebs) {
		ubi_err("too small size %d, %d LEBs contain data", reserved_pebs, vol->used_ebs);
		return -EINVAL;
	}
	if (reserved_pebs == vol->reserved_pebs)
		return 0;

	int *new_table = ubi_new_eba_table(reserved_pebs);
	if (!new_table)
		return -ENOMEM;
	bool busy = vol->ref_count > 1;
	if (busy) {
		kfree(new_table);
		return -EBUSY;
	}
	int more = reserved_pebs - vol->reserved_pebs;
	/* Only growth takes PEBs: a shrink goes through even with the count below zero. */
	if (more > 0 && more > ubi->avail_pebs) {
		ubi_err("not enough PEBs: requested %d, available %d", more, ubi->avail_pebs);
		if (ubi->corr_peb_count)
			ubi_err("%d PEBs are corrupted and not used", ubi->corr_peb_count);
		kfree(new_table);
		return -ENOSPC;
	}

	int err = reserved_pebs > vol->reserved_pebs ? grow_volume(ubi, vol, new_table, reserved_pebs)
						     : shrink_volume(ubi, vol, new_table, reserved_pebs);
	if (err) {
		if (vol->eba_table != new_table)
			kfree(new_table);
		return err;
	}
	vol->reserved_pebs = reserved_pebs;
	if (vol->vol_type == UBI_VTYPE_DYNAMIC)
		set_dynamic_size(vol);
	ubi_volume_notify(ubi, vol, UBI_VOLUME_RESIZED);
	self_check_volumes(ubi);
	return 0;
}

int ubi_rename_volumes(ubi_device *ubi, list_head *rename_list)
{
	int err = ubi_vtbl_rename_volumes(ubi, rename_list);
	if (err)
		return err;
	ubi_rename_item *re;
	list_for_each_entry(re, rename_list, list) {
		if (re->remove) {
			err = ubi_remove_volume(re->desc, 1);
			if (err)
				return err;
			continue;
		}
		ubi_volume *vol = re->desc->vol;
		vol->name_len = re->name_len;
		memcpy(vol->name, re->name, size_t(re->name_len) + 1);
		ubi_volume_notify(ubi, vol, UBI_VOLUME_RENAMED);
	}
	self_check_volumes(ubi);
	return 0;
}

int ubi_add_volume(ubi_device *ubi, ubi_volume *vol)
{
	int err = add_vol_cdev(ubi, vol);
	if (err) {
		ubi_err("cannot add character device for volume %d, error %d", vol->vol_id, err);
		return err;
	}
	err = vol_dev_setup(ubi, vol);
	if (!err)
		err = device_register(&vol->dev);
	if (err) {
		cdev_del(&vol->cdev);
		return err;
	}
	err = volume_sysfs_init(vol);
	if (err) {
		/* Unregistering frees the record: the attach's clean-up must not find it. */
		ubi->volumes[vol->vol_id] = nullptr;
		cdev_del(&vol->cdev);
		volume_sysfs_close(vol);
		return err;
	}
	self_check_volumes(ubi);
	return 0;
}

void ubi_free_volume(ubi_device *ubi, ubi_volume *vol)
{
	ubi->volumes[vol->vol_id] = nullptr;
	cdev_del(&vol->cdev);
	volume_sysfs_close(vol);
}
