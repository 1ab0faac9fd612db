/*
 * The kernel's interface to UBI volumes: descriptors opened by ID, name or
 * node path, LEB operations checked against the descriptor and the
 * volume's state, device and volume information, volume listeners.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/notifier.h>
#include <qarno/path.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "ubi.h"

void ubi_do_get_device_info(const ubi_device *ubi, ubi_device_info *di)
{
	di->ubi_num = ubi->ubi_num;
	di->leb_size = ubi->leb_size;
	di->leb_start = ubi->leb_start;
	di->min_io_size = ubi->min_io_size;
	di->max_write_size = ubi->max_write_size;
	di->ro_mode = ubi->ro_mode;
	di->cdev = ubi->cdev.dev;
}

namespace {

/* The attached device of that number, referenced; null for none or a number out of range. */
ubi_device *attached(int ubi_num)
{
	return ubi_num >= 0 && ubi_num < UBI_MAX_DEVICES ? ubi_get_device(ubi_num) : nullptr;
}

} // namespace

int ubi_get_device_info(int ubi_num, ubi_device_info *di)
{
	if (ubi_num < 0 || ubi_num >= UBI_MAX_DEVICES)
		return -EINVAL;
	ubi_device *ubi = attached(ubi_num);
	if (!ubi)
		return -ENODEV;
	ubi_do_get_device_info(ubi, di);
	ubi_put_device(ubi);
	return 0;
}

void ubi_do_get_volume_info(const ubi_device *ubi, const ubi_volume *vol, ubi_volume_info *vi)
{
	vi->vol_id = vol->vol_id;
	vi->ubi_num = ubi->ubi_num;
	vi->size = vol->reserved_pebs;
	vi->used_bytes = vol->used_bytes;
	vi->vol_type = vol->vol_type;
	vi->corrupted = vol->corrupted;
	vi->upd_marker = vol->upd_marker;
	vi->alignment = vol->alignment;
	vi->usable_leb_size = vol->usable_leb_size;
	vi->name_len = vol->name_len;
	vi->name = vol->name;
	vi->cdev = vol->cdev.dev;
}

void ubi_get_volume_info(ubi_volume_desc *desc, ubi_volume_info *vi)
{
	ubi_do_get_volume_info(desc->vol->ubi, desc->vol, vi);
}

namespace {

/* Takes the mode's count on the volume: 0, or -EBUSY when it conflicts with the open descriptors. */
int take_mode(ubi_volume *vol, int mode)
{
	switch (mode) {
	case UBI_READONLY:
		if (vol->exclusive)
			return -EBUSY;
		vol->readers++;
		break;
	case UBI_READWRITE:
		if (vol->exclusive || vol->writers > 0)
			return -EBUSY;
		vol->writers++;
		break;
	case UBI_EXCLUSIVE:
		if (vol->exclusive || vol->writers || vol->readers)
			return -EBUSY;
		vol->exclusive = 1;
		break;
	}
	return 0;
}

void drop_mode(ubi_volume *vol, int mode)
{
	switch (mode) {
	case UBI_READONLY:
		vol->readers--;
		break;
	case UBI_READWRITE:
		vol->writers--;
		break;
	case UBI_EXCLUSIVE:
		vol->exclusive = 0;
		break;
	}
}

} // namespace

ubi_volume_desc *ubi_open_volume(int ubi_num, int vol_id, int mode)
{
	if (ubi_num < 0 || ubi_num >= UBI_MAX_DEVICES)
		return ERR_PTR<ubi_volume_desc>(-EINVAL);
	if (mode != UBI_READONLY && mode != UBI_READWRITE && mode != UBI_EXCLUSIVE)
		return ERR_PTR<ubi_volume_desc>(-EINVAL);
	ubi_device *ubi = ubi_get_device(ubi_num);
	if (!ubi)
		return ERR_PTR<ubi_volume_desc>(-ENODEV);

	int err;
	ubi_volume *vol;
	ubi_volume_desc *desc;
	if (vol_id < 0 || vol_id >= ubi->vtbl_slots) {
		err = -EINVAL;
		goto out_put_ubi;
	}
	desc = static_cast<ubi_volume_desc *>(kmalloc(sizeof(ubi_volume_desc), GFP_KERNEL));
	if (!desc) {
		err = -ENOMEM;
		goto out_put_ubi;
	}
	err = -ENODEV;
	if (!try_module_get(THIS_MODULE))
		goto out_free;

	vol = ubi->volumes[vol_id];
	if (!vol)
		goto out_unlock;
	err = take_mode(vol, mode);
	if (err)
		goto out_unlock;
	get_device(&vol->dev);
	vol->ref_count++;
	desc->vol = vol;
	desc->mode = mode;

	mutex_lock(&ubi->ckvol_mutex);
	if (!vol->checked) {
		err = ubi_check_volume(ubi, vol_id);
		if (err < 0) {
			mutex_unlock(&ubi->ckvol_mutex);
			ubi_close_volume(desc);
			return ERR_PTR<ubi_volume_desc>(err);
		}
		if (err == 1) {
			ubi_warn("volume %d on UBI device %d is corrupted", vol_id, ubi->ubi_num);
			vol->corrupted = 1;
		}
		vol->checked = 1;
	}
	mutex_unlock(&ubi->ckvol_mutex);
	return desc;

out_unlock:
	module_put(THIS_MODULE);
out_free:
	kfree(desc);
out_put_ubi:
	ubi_put_device(ubi);
	ubi_err("cannot open device %d, volume %d, error %d", ubi_num, vol_id, err);
	return ERR_PTR<ubi_volume_desc>(err);
}

ubi_volume_desc *ubi_open_volume_nm(int ubi_num, const char *name, int mode)
{
	if (!name)
		return ERR_PTR<ubi_volume_desc>(-EINVAL);
	size_t len = strnlen(name, UBI_VOL_NAME_MAX + 1);
	if (len > UBI_VOL_NAME_MAX)
		return ERR_PTR<ubi_volume_desc>(-EINVAL);
	if (ubi_num < 0 || ubi_num >= UBI_MAX_DEVICES)
		return ERR_PTR<ubi_volume_desc>(-EINVAL);
	ubi_device *ubi = ubi_get_device(ubi_num);
	if (!ubi)
		return ERR_PTR<ubi_volume_desc>(-ENODEV);

	int vol_id = -1;
	for (int i = 0; i < ubi->vtbl_slots; i++) {
		ubi_volume *vol = ubi->volumes[i];
		if (vol && size_t(vol->name_len) == len && !memcmp(name, vol->name, len)) {
			vol_id = i;
			break;
		}
	}
	ubi_volume_desc *ret = vol_id >= 0 ? ubi_open_volume(ubi_num, vol_id, mode) : ERR_PTR<ubi_volume_desc>(-ENODEV);
	ubi_put_device(ubi);
	return ret;
}

ubi_volume_desc *ubi_open_volume_path(const char *pathname, int mode)
{
	if (!pathname || !*pathname)
		return ERR_PTR<ubi_volume_desc>(-EINVAL);
	path p;
	int error = kern_path(pathname, WALK_FOLLOW, &p);
	if (error)
		return ERR_PTR<ubi_volume_desc>(error);
	umode_t imode = p.dentry->d_inode->i_mode;
	dev_t rdev = p.dentry->d_inode->i_rdev;
	path_put(&p);
	if (!S_ISCHR(imode))
		return ERR_PTR<ubi_volume_desc>(-EINVAL);
	int ubi_num = ubi_major2num(int(MAJOR(rdev)));
	if (ubi_num < 0 || MINOR(rdev) == 0)
		return ERR_PTR<ubi_volume_desc>(-ENODEV);
	return ubi_open_volume(ubi_num, int(MINOR(rdev)) - 1, mode);
}

void ubi_close_volume(ubi_volume_desc *desc)
{
	ubi_volume *vol = desc->vol;
	ubi_device *ubi = vol->ubi;
	drop_mode(vol, desc->mode);
	vol->ref_count--;
	kfree(desc);
	put_device(&vol->dev);
	ubi_put_device(ubi);
	module_put(THIS_MODULE);
}

namespace {

/* The checks every write-side LEB operation shares. */
int check_writable(const ubi_volume_desc *desc, int lnum)
{
	const ubi_volume *vol = desc->vol;
	if (desc->mode == UBI_READONLY || vol->vol_type == UBI_VTYPE_STATIC)
		return -EROFS;
	if (lnum < 0 || lnum >= vol->reserved_pebs)
		return -EINVAL;
	if (vol->upd_marker)
		return -EBADF;
	return 0;
}

/* A write range within the LEB's usable area, on minimal I/O units. */
int check_write_range(const ubi_device *ubi, const ubi_volume *vol, int offset, int len)
{
	if (offset < 0 || len < 0 || len > vol->usable_leb_size - offset || offset & (ubi->min_io_size - 1) ||
	    len & (ubi->min_io_size - 1))
		return -EINVAL;
	return 0;
}

} // namespace

int ubi_leb_read(ubi_volume_desc *desc, int lnum, char *buf, int offset, int len, int check)
{
	ubi_volume *vol = desc->vol;
	ubi_device *ubi = vol->ubi;
	int vol_id = vol->vol_id;
	/* Compared as differences: a sum of two large lengths would wrap past the bound. */
	if (vol_id < 0 || vol_id >= ubi->vtbl_slots || lnum < 0 || lnum >= vol->used_ebs || offset < 0 || len < 0 ||
	    len > vol->usable_leb_size - offset)
		return -EINVAL;
	if (vol->vol_type == UBI_VTYPE_STATIC) {
		if (vol->used_ebs == 0)
			return -EINVAL;
		if (lnum == vol->used_ebs - 1 && len > vol->last_eb_bytes - offset)
			return -EINVAL;
	}
	if (vol->upd_marker)
		return -EBADF;
	if (len == 0)
		return 0;
	int err = ubi_eba_read_leb(ubi, vol, lnum, buf, offset, len, check);
	if (err && err == -EBADMSG && vol->vol_type == UBI_VTYPE_STATIC) {
		ubi_warn("mark volume %d as corrupted", vol_id);
		vol->corrupted = 1;
	}
	return err;
}

int ubi_leb_write(ubi_volume_desc *desc, int lnum, const void *buf, int offset, int len)
{
	ubi_volume *vol = desc->vol;
	ubi_device *ubi = vol->ubi;
	if (vol->vol_id < 0 || vol->vol_id >= ubi->vtbl_slots)
		return -EINVAL;
	if (desc->mode == UBI_READONLY || vol->vol_type == UBI_VTYPE_STATIC)
		return -EROFS;
	if (lnum < 0 || lnum >= vol->reserved_pebs || check_write_range(ubi, vol, offset, len))
		return -EINVAL;
	if (vol->upd_marker)
		return -EBADF;
	if (len == 0)
		return 0;
	return ubi_eba_write_leb(ubi, vol, lnum, buf, offset, len);
}

int ubi_leb_change(ubi_volume_desc *desc, int lnum, const void *buf, int len)
{
	ubi_volume *vol = desc->vol;
	ubi_device *ubi = vol->ubi;
	if (vol->vol_id < 0 || vol->vol_id >= ubi->vtbl_slots)
		return -EINVAL;
	if (desc->mode == UBI_READONLY || vol->vol_type == UBI_VTYPE_STATIC)
		return -EROFS;
	if (lnum < 0 || lnum >= vol->reserved_pebs || check_write_range(ubi, vol, 0, len))
		return -EINVAL;
	if (vol->upd_marker)
		return -EBADF;
	if (len == 0)
		return 0;
	return ubi_eba_atomic_leb_change(ubi, vol, lnum, buf, len);
}

int ubi_leb_erase(ubi_volume_desc *desc, int lnum)
{
	int err = check_writable(desc, lnum);
	if (err)
		return err;
	ubi_volume *vol = desc->vol;
	err = ubi_eba_unmap_leb(vol->ubi, vol, lnum);
	if (err)
		return err;
	return ubi_wl_flush(vol->ubi, vol->vol_id, lnum);
}

int ubi_leb_unmap(ubi_volume_desc *desc, int lnum)
{
	int err = check_writable(desc, lnum);
	if (err)
		return err;
	return ubi_eba_unmap_leb(desc->vol->ubi, desc->vol, lnum);
}

int ubi_leb_map(ubi_volume_desc *desc, int lnum)
{
	int err = check_writable(desc, lnum);
	if (err)
		return err;
	ubi_volume *vol = desc->vol;
	if (vol->eba_table[lnum] >= 0)
		return -EBADMSG;
	return ubi_eba_write_leb(vol->ubi, vol, lnum, nullptr, 0, 0);
}

int ubi_is_mapped(ubi_volume_desc *desc, int lnum)
{
	ubi_volume *vol = desc->vol;
	if (lnum < 0 || lnum >= vol->reserved_pebs)
		return -EINVAL;
	if (vol->upd_marker)
		return -EBADF;
	return vol->eba_table[lnum] >= 0;
}

int ubi_sync(int ubi_num)
{
	ubi_device *ubi = attached(ubi_num);
	if (!ubi)
		return -ENODEV;
	mtd_sync(ubi->mtd);
	ubi_put_device(ubi);
	return 0;
}

int ubi_flush(int ubi_num, int vol_id, int lnum)
{
	ubi_device *ubi = attached(ubi_num);
	if (!ubi)
		return -ENODEV;
	int err = ubi_wl_flush(ubi, vol_id, lnum);
	ubi_put_device(ubi);
	return err;
}

int ubi_register_volume_notifier(notifier_block *nb, int ignore_existing)
{
	/* No attach may come between joining the chain and the walk: the listener would hear of it twice. */
	mutex_lock(&ubi_devices_mutex);
	int err = blocking_notifier_chain_register(&ubi_notifiers, nb);
	if (!err && !ignore_existing)
		ubi_enumerate_volumes(nb);
	mutex_unlock(&ubi_devices_mutex);
	return err;
}

int ubi_unregister_volume_notifier(notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&ubi_notifiers, nb);
}
