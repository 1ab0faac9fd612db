/*
 * The UBI character devices: /dev/ubi_ctrl attaches and detaches MTD
 * devices, /dev/ubiN (minor 0) manages volumes, /dev/ubiN_M (minor M + 1)
 * reads a volume as one byte stream, takes volume updates and atomic LEB
 * changes through writes, and answers the LEB commands.
 *
 * Locks: attach and detach under ubi_devices_mutex, changes of the volume
 * set under device_mutex; descriptor modes change without sleeping. An update
 * or LEB change keeps its descriptor exclusive, which shuts every other
 * descriptor of the volume out.
 */
#include <qarno/capability.h>
#include <qarno/cdev.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/math64.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/ubi-user.h>
#include "ubi.h"

namespace {

ubi_volume_desc *desc_of(file *f) { return static_cast<ubi_volume_desc *>(f->private_data); }

/* Makes desc the only descriptor of its volume; its former mode, or -EBUSY. */
int get_exclusive(ubi_volume_desc *desc)
{
	ubi_volume *vol = desc->vol;
	int users = vol->readers + vol->writers + vol->exclusive;
	ubi_assert(users > 0);
	int err;
	if (users > 1) {
		ubi_err("%d users for volume %d", users, vol->vol_id);
		err = -EBUSY;
	} else {
		vol->readers = vol->writers = 0;
		vol->exclusive = 1;
		err = desc->mode;
		desc->mode = UBI_EXCLUSIVE;
	}
	return err;
}

void revoke_exclusive(ubi_volume_desc *desc)
{
	ubi_volume *vol = desc->vol;
	ubi_assert(vol->readers == 0 && vol->writers == 0);
	ubi_assert(vol->exclusive == 1 && desc->mode == UBI_EXCLUSIVE);
	vol->exclusive = 0;
	vol->writers = 1;
	desc->mode = UBI_READWRITE;
}

int vol_cdev_open(inode *ino, file *f)
{
	int ubi_num = ubi_major2num(MAJOR(ino->i_rdev));
	if (ubi_num < 0)
		return ubi_num;
	int vol_id = int(MINOR(ino->i_rdev)) - 1;
	int mode = (f->f_mode & FMODE_WRITE) ? UBI_READWRITE : UBI_READONLY;
	ubi_volume_desc *desc = ubi_open_volume(ubi_num, vol_id, mode);
	if (IS_ERR(desc))
		return int(PTR_ERR(desc));
	f->private_data = desc;
	return 0;
}

int vol_cdev_release(inode *, file *f)
{
	ubi_volume_desc *desc = desc_of(f);
	ubi_volume *vol = desc->vol;
	if (vol->updating) {
		ubi_warn("update of volume %d not finished, volume is damaged", vol->vol_id);
		ubi_assert(!vol->changing_leb);
		vol->updating = 0;
		vfree(vol->upd_buf);
		vol->upd_buf = nullptr;
	} else if (vol->changing_leb) {
		vol->changing_leb = 0;
		vfree(vol->upd_buf);
		vol->upd_buf = nullptr;
	}
	ubi_close_volume(desc);
	return 0;
}

loff_t vol_cdev_llseek(file *f, loff_t offset, int origin)
{
	ubi_volume *vol = desc_of(f)->vol;
	if (vol->updating) {
		ubi_err("updating");
		return -EBUSY;
	}
	loff_t base;
	switch (origin) {
	case 0:
		base = 0;
		break;
	case 1:
		base = f->f_pos;
		break;
	case 2:
		base = vol->used_bytes;
		break;
	default:
		return -EINVAL;
	}
	/* The offset is the caller's: a sum past the largest position is just a bad seek. */
	loff_t pos;
	if (__builtin_add_overflow(base, offset, &pos) || pos < 0 || pos > vol->used_bytes) {
		ubi_err("bad seek %lld", pos);
		return -EINVAL;
	}
	return f->f_pos = pos;
}

int vol_cdev_fsync(file *f, loff_t, loff_t, int)
{
	ubi_volume_desc *desc = desc_of(f);
	inode *ino = file_inode(f);
	mutex_lock(&ino->i_mutex);
	int err = ubi_sync(desc->vol->ubi->ubi_num);
	mutex_unlock(&ino->i_mutex);
	return err;
}

/* One bounce buffer serves the whole call: a LEB, or less for a short transfer. */
size_t bounce_size(const ubi_device *ubi, const ubi_volume *vol, size_t count)
{
	size_t len = size_t(vol->usable_leb_size);
	return count < len ? size_t(ubi_align_io(ubi, int(count))) : len;
}

/*
 * Moves count bytes between the user's buffer and the volume from *offp
 * on, LEB by LEB through one bounce buffer. The bytes already moved count
 * for more than an error after them.
 */
ssize_t vol_transfer(ubi_volume *vol, char *buf, size_t count, loff_t *offp, bool writing)
{
	ubi_device *ubi = vol->ubi;
	size_t bufsize = bounce_size(ubi, vol, count);
	u8 *tbuf = static_cast<u8 *>(vmalloc(bufsize));
	if (!tbuf)
		return -ENOMEM;
	u32 rem;
	int lnum = int(div_u64_rem(u64(*offp), u32(vol->usable_leb_size), &rem));
	int off = int(rem);
	ssize_t done = 0;
	int err = 0;
	while (count) {
		_cond_resched();
		size_t len = min(min(size_t(vol->usable_leb_size - off), bufsize), count);
		if (writing) {
			err = user_read_block(tbuf, buf, len) ? -EFAULT
							      : ubi_eba_write_leb(ubi, vol, lnum, tbuf, off, int(len));
		} else {
			err = ubi_eba_read_leb(ubi, vol, lnum, tbuf, off, int(len), 0);
			if (!err && user_write_block(buf, tbuf, len))
				err = -EFAULT;
		}
		if (err)
			break;
		off += int(len);
		if (off == vol->usable_leb_size) {
			lnum++;
			off = 0;
		}
		*offp += loff_t(len);
		count -= len;
		buf += len;
		done += ssize_t(len);
	}
	vfree(tbuf);
	return done ? done : err;
}

ssize_t vol_cdev_read(file *f, char *buf, size_t count, loff_t *offp)
{
	ubi_volume *vol = desc_of(f)->vol;
	if (vol->updating) {
		ubi_err("updating");
		return -EBUSY;
	}
	if (vol->upd_marker) {
		ubi_err("damaged volume, update marker is set");
		return -EBADF;
	}
	if (*offp >= vol->used_bytes || !count)
		return 0;
	if (u64(count) > u64(vol->used_bytes - *offp))
		count = size_t(vol->used_bytes - *offp);
	return vol_transfer(vol, buf, count, offp, false);
}

ssize_t vol_cdev_direct_write(file *f, const char *buf, size_t count, loff_t *offp)
{
	ubi_volume *vol = desc_of(f)->vol;
	ubi_device *ubi = vol->ubi;
	if (!vol->direct_writes)
		return -EPERM;
	if (vol->vol_type == UBI_VTYPE_STATIC)
		return -EROFS;
	u32 off;
	div_u64_rem(u64(*offp), u32(vol->usable_leb_size), &off);
	if (off % u32(ubi->min_io_size)) {
		ubi_err("unaligned position");
		return -EINVAL;
	}
	if (*offp >= vol->used_bytes)
		return 0;
	if (u64(count) > u64(vol->used_bytes - *offp))
		count = size_t(vol->used_bytes - *offp);
	if (count % size_t(ubi->min_io_size)) {
		ubi_err("unaligned write length");
		return -EINVAL;
	}
	if (!count)
		return 0;
	return vol_transfer(vol, const_cast<char *>(buf), count, offp, true);
}

ssize_t vol_cdev_write(file *f, const char *buf, size_t count, loff_t *offp)
{
	ubi_volume_desc *desc = desc_of(f);
	ubi_volume *vol = desc->vol;
	ubi_device *ubi = vol->ubi;
	if (!vol->updating && !vol->changing_leb)
		return vol_cdev_direct_write(f, buf, count, offp);

	int n = count > 0x7fffffff ? 0x7fffffff : int(count);
	bool updating = vol->updating;
	int err = updating ? ubi_more_update_data(ubi, vol, buf, n) : ubi_more_leb_change_data(ubi, vol, buf, n);
	if (err < 0) {
		ubi_err("cannot accept more %zd bytes of data, error %d", count, err);
		return err;
	}
	if (!err)
		return ssize_t(count);
	/* These bytes finished the transfer. */
	ssize_t accepted = err;
	if (updating) {
		err = ubi_check_volume(ubi, vol->vol_id);
		if (err < 0)
			return err;
		if (err) {
			ubi_warn("volume %d on UBI device %d is corrupted", vol->vol_id, ubi->ubi_num);
			vol->corrupted = 1;
		}
		vol->checked = 1;
		ubi_volume_notify(ubi, vol, UBI_VOLUME_UPDATED);
	}
	revoke_exclusive(desc);
	return accepted;
}

bool writable(const ubi_volume_desc *desc)
{
	return desc->mode != UBI_READONLY && desc->vol->vol_type != UBI_VTYPE_STATIC;
}

long vol_update(ubi_volume_desc *desc, void *argp)
{
	ubi_volume *vol = desc->vol;
	ubi_device *ubi = vol->ubi;
	if (!capable(CAP_SYS_RESOURCE))
		return -EPERM;
	s64 bytes;
	if (user_read_value(bytes, static_cast<s64 *>(argp)))
		return -EFAULT;
	if (desc->mode == UBI_READONLY)
		return -EROFS;
	s64 rsvd_bytes = s64(vol->reserved_pebs) * vol->usable_leb_size;
	if (bytes < 0 || bytes > rsvd_bytes)
		return -EINVAL;
	int err = get_exclusive(desc);
	if (err < 0)
		return err;
	err = ubi_start_update(ubi, vol, bytes);
	if (!bytes)
		revoke_exclusive(desc);
	return err;
}

long vol_leb_change(ubi_volume_desc *desc, void *argp)
{
	ubi_volume *vol = desc->vol;
	ubi_change_req req;
	if (user_read_block(&req, argp, sizeof(req)))
		return -EFAULT;
	if (!writable(desc))
		return -EROFS;
	if (req.lnum < 0 || req.lnum >= vol->reserved_pebs || req.bytes < 0 || req.bytes > vol->usable_leb_size)
		return -EINVAL;
	int err = get_exclusive(desc);
	if (err < 0)
		return err;
	err = ubi_start_leb_change(vol->ubi, vol, &req);
	if (!req.bytes)
		revoke_exclusive(desc);
	return err;
}

long vol_leb_erase(ubi_volume_desc *desc, void *argp)
{
	ubi_volume *vol = desc->vol;
	s32 lnum;
	if (user_read_value(lnum, static_cast<s32 *>(argp)))
		return -EFAULT;
	if (!writable(desc))
		return -EROFS;
	if (lnum < 0 || lnum >= vol->reserved_pebs)
		return -EINVAL;
	int err = ubi_eba_unmap_leb(vol->ubi, vol, lnum);
	if (err)
		return err;
	/* The PEB is erased before the command returns. */
	return ubi_wl_flush(vol->ubi, -1, -1);
}

long vol_set_property(ubi_volume_desc *desc, void *argp)
{
	ubi_prop_req req;
	if (user_read_block(&req, argp, sizeof(req)))
		return -EFAULT;
	if (req.property != UBI_PROP_DIRECT_WRITE)
		return -EINVAL;
	ubi_device *ubi = desc->vol->ubi;
	mutex_lock(&ubi->device_mutex);
	desc->vol->direct_writes = req.value != 0;
	mutex_unlock(&ubi->device_mutex);
	return 0;
}

long vol_cdev_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	ubi_volume_desc *desc = desc_of(f);
	void *argp = reinterpret_cast<void *>(arg);
	s32 lnum;
	switch (cmd) {
	case UBI_CMD_VOLUME_UPDATE:
		return vol_update(desc, argp);
	case UBI_CMD_LEB_CHANGE:
		return vol_leb_change(desc, argp);
	case UBI_CMD_LEB_ERASE:
		return vol_leb_erase(desc, argp);
	case UBI_CMD_LEB_MAP: {
		ubi_map_req req;
		if (user_read_block(&req, argp, sizeof(req)))
			return -EFAULT;
		return ubi_leb_map(desc, req.lnum);
	}
	case UBI_CMD_LEB_UNMAP:
		if (user_read_value(lnum, static_cast<s32 *>(argp)))
			return -EFAULT;
		return ubi_leb_unmap(desc, lnum);
	case UBI_CMD_LEB_IS_MAPPED:
		if (user_read_value(lnum, static_cast<s32 *>(argp)))
			return -EFAULT;
		return ubi_is_mapped(desc, lnum);
	case UBI_CMD_SET_PROPERTY:
		return vol_set_property(desc, argp);
	default:
		return -ENOTTY;
	}
}

int verify_mkvol_req(const ubi_device *ubi, const ubi_mkvol_req *req)
{
	int err = -EINVAL;
	if (req->bytes < 0 || req->alignment < 0 || req->vol_type < 0 || req->name_len < 0)
		goto bad;
	if ((req->vol_id < 0 || req->vol_id >= ubi->vtbl_slots) && req->vol_id != UBI_VOL_NUM_AUTO)
		goto bad;
	if (!req->alignment || !req->bytes)
		goto bad;
	if (req->vol_type != UBI_VTYPE_DYNAMIC && req->vol_type != UBI_VTYPE_STATIC)
		goto bad;
	if (req->alignment > ubi->leb_size)
		goto bad;
	if (req->alignment != 1 && req->alignment % ubi->min_io_size)
		goto bad;
	if (!req->name[0] || !req->name_len)
		goto bad;
	if (req->name_len > UBI_MAX_VOLUME_NAME) {
		err = -ENAMETOOLONG;
		goto bad;
	}
	if (int(strnlen(req->name, size_t(req->name_len) + 1)) != req->name_len)
		goto bad;
	return 0;
bad:
	ubi_err("bad volume creation request");
	ubi_dump_mkvol_req(req);
	return err;
}

long create_volume(ubi_device *ubi, void *argp)
{
	ubi_mkvol_req req;
	if (user_read_block(&req, argp, sizeof(req)))
		return -EFAULT;
	int err = verify_mkvol_req(ubi, &req);
	if (err)
		return err;
	mutex_lock(&ubi->device_mutex);
	err = ubi_create_volume(ubi, &req);
	mutex_unlock(&ubi->device_mutex);
	if (err)
		return err;
	if (user_write_value(req.vol_id, static_cast<s32 *>(argp)))
		return -EFAULT;
	return 0;
}

long remove_volume(ubi_device *ubi, void *argp)
{
	s32 vol_id;
	if (user_read_value(vol_id, static_cast<s32 *>(argp)))
		return -EFAULT;
	ubi_volume_desc *desc = ubi_open_volume(ubi->ubi_num, vol_id, UBI_EXCLUSIVE);
	if (IS_ERR(desc))
		return PTR_ERR(desc);
	mutex_lock(&ubi->device_mutex);
	int err = ubi_remove_volume(desc, 0);
	mutex_unlock(&ubi->device_mutex);
	/* Closing frees the record of a removed volume. */
	ubi_close_volume(desc);
	return err;
}

long resize_volume(ubi_device *ubi, void *argp)
{
	ubi_resize_req req;
	if (user_read_block(&req, argp, sizeof(req)))
		return -EFAULT;
	if (req.bytes <= 0 || req.vol_id < 0 || req.vol_id >= ubi->vtbl_slots)
		return -EINVAL;
	ubi_volume_desc *desc = ubi_open_volume(ubi->ubi_num, req.vol_id, UBI_EXCLUSIVE);
	if (IS_ERR(desc))
		return PTR_ERR(desc);
	u32 usable = u32(desc->vol->usable_leb_size);
	/* A count no int holds asks for more than any table: the largest one fails as it would. */
	u64 pebs = div_u64(u64(req.bytes) + usable - 1, usable);
	mutex_lock(&ubi->device_mutex);
	int err = ubi_resize_volume(desc, pebs > 0x7fffffff ? 0x7fffffff : int(pebs));
	mutex_unlock(&ubi->device_mutex);
	ubi_close_volume(desc);
	return err;
}

bool same_name(const char *a, int alen, const char *b, int blen) { return alen == blen && !memcmp(a, b, size_t(alen)); }

/* The entries' own checks; the name of each is made a string. */
int check_rename_entries(ubi_device *ubi, ubi_rename_req *req)
{
	if (req->count < 0 || req->count > UBI_MAX_RENAMES)
		return -EINVAL;
	for (int i = 0; i < req->count; i++) {
		ubi_rename_entry *e = &req->ents[i];
		if (e->vol_id < 0 || e->vol_id >= ubi->vtbl_slots || e->name_len < 0)
			return -EINVAL;
		if (e->name_len > UBI_MAX_VOLUME_NAME)
			return -ENAMETOOLONG;
		e->name[e->name_len] = '\0';
		if (int(strlen(e->name)) != e->name_len)
			return -EINVAL;
	}
	return 0;
}

/* Whether a volume on the list, other than a removal, now has this name (it gets another). */
bool renamed_away(list_head *rename_list, const char *name, int name_len)
{
	ubi_rename_item *re;
	list_for_each_entry(re, rename_list, list) {
		ubi_volume *v = re->desc->vol;
		if (!re->remove && same_name(name, name_len, v->name, v->name_len))
			return true;
	}
	return false;
}

void free_rename_list(list_head *rename_list)
{
	ubi_rename_item *re, *next;
	list_for_each_entry_safe(re, next, rename_list, list) {
		ubi_close_volume(re->desc);
		list_del(&re->list);
		kfree(re);
	}
}

int rename_volumes(ubi_device *ubi, ubi_rename_req *req)
{
	int err = check_rename_entries(ubi, req);
	if (err || !req->count)
		return err;
	for (int i = 0; i < req->count - 1; i++) {
		for (int n = i + 1; n < req->count; n++) {
			ubi_rename_entry *a = &req->ents[i], *b = &req->ents[n];
			if (a->vol_id == b->vol_id) {
				ubi_err("duplicated volume id %d", a->vol_id);
				return -EINVAL;
			}
			if (!strcmp(a->name, b->name)) {
				ubi_err("duplicated volume name \"%s\"", a->name);
				return -EINVAL;
			}
		}
	}

	list_head rename_list;
	INIT_LIST_HEAD(&rename_list);
	/* Each renamed volume, opened exclusively; an entry that changes nothing is dropped. */
	for (int i = 0; i < req->count; i++) {
		ubi_rename_entry *e = &req->ents[i];
		ubi_rename_item *re = static_cast<ubi_rename_item *>(kmalloc(sizeof(*re), GFP_KERNEL | __GFP_ZERO));
		if (!re) {
			err = -ENOMEM;
			goto out;
		}
		re->desc = ubi_open_volume(ubi->ubi_num, e->vol_id, UBI_EXCLUSIVE);
		if (IS_ERR(re->desc)) {
			err = int(PTR_ERR(re->desc));
			ubi_err("cannot open volume %d, error %d", e->vol_id, err);
			kfree(re);
			goto out;
		}
		ubi_volume *vol = re->desc->vol;
		if (same_name(vol->name, vol->name_len, e->name, e->name_len)) {
			ubi_close_volume(re->desc);
			kfree(re);
			continue;
		}
		re->name_len = e->name_len;
		memcpy(re->name, e->name, size_t(e->name_len));
		list_add_tail(&re->list, &rename_list);
	}
	if (list_empty(&rename_list))
		return 0;

	/* A volume that holds a new name and gets no other one is removed, first. */
	ubi_rename_item *re;
	list_for_each_entry(re, &rename_list, list) {
		if (re->remove || renamed_away(&rename_list, re->name, re->name_len))
			continue;
		ubi_volume_desc *desc = ubi_open_volume_nm(ubi->ubi_num, re->name, UBI_EXCLUSIVE);
		if (IS_ERR(desc)) {
			err = int(PTR_ERR(desc));
			if (err == -ENODEV) {
				err = 0;
				continue;
			}
			ubi_err("cannot open volume \"%s\", error %d", re->name, err);
			goto out;
		}
		ubi_rename_item *rm = static_cast<ubi_rename_item *>(kmalloc(sizeof(*rm), GFP_KERNEL | __GFP_ZERO));
		if (!rm) {
			ubi_close_volume(desc);
			err = -ENOMEM;
			goto out;
		}
		rm->remove = 1;
		rm->desc = desc;
		list_add(&rm->list, &rename_list);
	}

	mutex_lock(&ubi->device_mutex);
	err = ubi_rename_volumes(ubi, &rename_list);
	mutex_unlock(&ubi->device_mutex);
out:
	free_rename_list(&rename_list);
	return err;
}

long rename_ioctl(ubi_device *ubi, void *argp)
{
	ubi_rename_req *req = static_cast<ubi_rename_req *>(kmalloc(sizeof(*req), GFP_KERNEL));
	if (!req)
		return -ENOMEM;
	int err = -EFAULT;
	if (!user_read_block(req, argp, sizeof(*req)))
		err = rename_volumes(ubi, req);
	kfree(req);
	return err;
}

long ubi_cdev_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	if (!capable(CAP_SYS_RESOURCE))
		return -EPERM;
	ubi_device *ubi = ubi_get_by_major(MAJOR(file_inode(f)->i_rdev));
	if (!ubi)
		return -ENODEV;
	void *argp = reinterpret_cast<void *>(arg);
	long err;
	switch (cmd) {
	case UBI_CMD_CREATE_VOLUME:
		err = create_volume(ubi, argp);
		break;
	case UBI_CMD_REMOVE_VOLUME:
		err = remove_volume(ubi, argp);
		break;
	case UBI_CMD_RESIZE_VOLUME:
		err = resize_volume(ubi, argp);
		break;
	case UBI_CMD_RENAME_VOLUMES:
		err = rename_ioctl(ubi, argp);
		break;
	default:
		err = -ENOTTY;
		break;
	}
	ubi_put_device(ubi);
	return err;
}

long ctrl_attach(void *argp)
{
	ubi_attach_req req;
	if (user_read_block(&req, argp, sizeof(req)))
		return -EFAULT;
	if (req.mtd_num < 0 || (req.ubi_num < 0 && req.ubi_num != UBI_DEV_NUM_AUTO))
		return -EINVAL;
	mtd_info *mtd = get_mtd_device(nullptr, req.mtd_num);
	if (IS_ERR(mtd))
		return PTR_ERR(mtd);
	mutex_lock(&ubi_devices_mutex);
	int ret = ubi_attach_mtd_dev(mtd, req.ubi_num, req.vid_hdr_offset, req.max_beb_per1024);
	mutex_unlock(&ubi_devices_mutex);
	if (ret < 0) {
		put_mtd_device(mtd);
		return ret;
	}
	if (user_write_value(s32(ret), static_cast<s32 *>(argp)))
		return -EFAULT;
	return 0;
}

long ctrl_cdev_ioctl(file *, unsigned cmd, unsigned long arg)
{
	if (!capable(CAP_SYS_RESOURCE))
		return -EPERM;
	void *argp = reinterpret_cast<void *>(arg);
	switch (cmd) {
	case UBI_CMD_ATTACH:
		return ctrl_attach(argp);
	case UBI_CMD_DETACH: {
		s32 ubi_num;
		if (user_read_value(ubi_num, static_cast<s32 *>(argp)))
			return -EFAULT;
		mutex_lock(&ubi_devices_mutex);
		int err = ubi_detach_mtd_dev(ubi_num, 0);
		mutex_unlock(&ubi_devices_mutex);
		return err;
	}
	default:
		return -ENOTTY;
	}
}

} // namespace

constinit const file_operations ubi_ctrl_cdev_operations = {
	.llseek = no_llseek,
	.unlocked_ioctl = ctrl_cdev_ioctl,
};

constinit const file_operations ubi_cdev_operations = {
	.llseek = no_llseek,
	.unlocked_ioctl = ubi_cdev_ioctl,
};

constinit const file_operations ubi_vol_cdev_operations = {
	.llseek = vol_cdev_llseek,
	.read = vol_cdev_read,
	.write = vol_cdev_write,
	.unlocked_ioctl = vol_cdev_ioctl,
	.open = vol_cdev_open,
	.release = vol_cdev_release,
	.fsync = vol_cdev_fsync,
};
