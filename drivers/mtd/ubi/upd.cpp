/*
 * Volume updates and atomic LEB changes: a command announces the size,
 * then ordinary writes bring the data in pieces of any size, staged in
 * upd_buf and written one whole LEB at a time.
 *
 * An update is safe against power cuts through the update marker in the
 * volume's table record: set before the old contents are unmapped,
 * cleared only after the new data are written and the old PEBs erased.
 * An LEB change needs no marker: the new PEB is written before the old
 * one is given back.
 *
 * The caller holds an exclusive descriptor of the volume, so the
 * transfer state needs no lock of its own.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/mutex.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>
#include <qarno/mtd/ubi-user.h>
#include "ubi.h"

namespace {

int set_update_marker(ubi_device *ubi, ubi_volume *vol)
{
	if (vol->upd_marker) {
		ubi_assert(ubi->vtbl[vol->vol_id].upd_marker);
		return 0;
	}
	ubi_vtbl_record rec = ubi->vtbl[vol->vol_id];
	rec.upd_marker = 1;
	mutex_lock(&ubi->device_mutex);
	int err = ubi_change_vtbl_record(ubi, vol->vol_id, &rec);
	vol->upd_marker = 1;
	mutex_unlock(&ubi->device_mutex);
	return err;
}

int clear_update_marker(ubi_device *ubi, ubi_volume *vol, long long bytes)
{
	ubi_vtbl_record rec = ubi->vtbl[vol->vol_id];
	ubi_assert(vol->upd_marker && rec.upd_marker);
	rec.upd_marker = 0;
	if (vol->vol_type == UBI_VTYPE_STATIC) {
		vol->corrupted = 0;
		vol->used_bytes = bytes;
		u32 rem;
		vol->used_ebs = int(div_u64_rem(u64(bytes), u32(vol->usable_leb_size), &rem));
		if (rem) {
			vol->used_ebs++;
			vol->last_eb_bytes = int(rem);
		} else {
			vol->last_eb_bytes = vol->usable_leb_size;
		}
	}
	mutex_lock(&ubi->device_mutex);
	int err = ubi_change_vtbl_record(ubi, vol->vol_id, &rec);
	vol->upd_marker = 0;
	mutex_unlock(&ubi->device_mutex);
	return err;
}

int write_leb(ubi_device *ubi, ubi_volume *vol, int lnum, u8 *buf, int len, int used_ebs)
{
	if (vol->vol_type == UBI_VTYPE_DYNAMIC) {
		int l = ubi_align_io(ubi, len);
		memset(buf + len, 0xFF, size_t(l - len));
		/* Trailing erased bytes are never programmed; an all-0xFF LEB stays unmapped. */
		len = ubi_calc_data_len(ubi, buf, l);
		if (!len)
			return 0;
		return ubi_eba_write_leb(ubi, vol, lnum, buf, 0, len);
	}
	memset(buf + len, 0, size_t(vol->usable_leb_size - len));
	return ubi_eba_write_leb_st(ubi, vol, lnum, buf, len, used_ebs);
}

/* Copies count bytes of the user's data into upd_buf at offs and writes the LEB once it is full or the last. */
int take_piece(ubi_device *ubi, ubi_volume *vol, int lnum, int offs, const char *buf, int count)
{
	if (user_read_block(static_cast<u8 *>(vol->upd_buf) + offs, buf, size_t(count)))
		return -EFAULT;
	int filled = offs + count;
	if (filled == vol->usable_leb_size || vol->upd_received + count == vol->upd_bytes)
		return write_leb(ubi, vol, lnum, static_cast<u8 *>(vol->upd_buf), filled, vol->upd_leb_count);
	return 0;
}

} // namespace

int ubi_start_update(ubi_device *ubi, ubi_volume *vol, long long bytes)
{
	ubi_assert(!vol->updating && !vol->changing_leb);
	vol->updating = 1;
	int err = set_update_marker(ubi, vol);
	for (int i = 0; !err && i < vol->reserved_pebs; i++)
		err = ubi_eba_unmap_leb(ubi, vol, i);
	if (!err && !bytes) {
		err = ubi_wl_flush(ubi, -1, -1);
		if (!err)
			err = clear_update_marker(ubi, vol, 0);
	} else if (!err) {
		vol->upd_buf = vmalloc(size_t(ubi->leb_size));
		if (!vol->upd_buf)
			err = -ENOMEM;
	}
	/* A start that failed leaves no transfer behind: later writes would find no buffer. */
	if (err || !bytes) {
		vol->updating = 0;
		return err;
	}
	vol->upd_leb_count = int(div_u64(u64(bytes) + vol->usable_leb_size - 1, u32(vol->usable_leb_size)));
	vol->upd_bytes = bytes;
	vol->upd_received = 0;
	return 0;
}

int ubi_start_leb_change(ubi_device *ubi, ubi_volume *vol, const ubi_change_req *req)
{
	ubi_assert(!vol->updating && !vol->changing_leb);
	if (!req->bytes)
		return ubi_eba_atomic_leb_change(ubi, vol, req->lnum, nullptr, 0);
	vol->upd_buf = vmalloc(size_t(ubi_align_io(ubi, req->bytes)));
	if (!vol->upd_buf)
		return -ENOMEM;
	vol->upd_bytes = req->bytes;
	vol->upd_received = 0;
	vol->changing_leb = 1;
	vol->change_lnum = req->lnum;
	return 0;
}

int ubi_more_update_data(ubi_device *ubi, ubi_volume *vol, const void *data, int count)
{
	const char *buf = static_cast<const char *>(data);
	if (ubi->ro_mode)
		return -EROFS;
	u32 rem;
	int lnum = int(div_u64_rem(u64(vol->upd_received), u32(vol->usable_leb_size), &rem));
	int offs = int(rem);
	if (vol->upd_received + count > vol->upd_bytes)
		count = int(vol->upd_bytes - vol->upd_received);
	int consumed = count;
	int err = 0;

	if (offs) {
		int len = min(vol->usable_leb_size - offs, count);
		err = take_piece(ubi, vol, lnum, offs, buf, len);
		if (err)
			return err;
		vol->upd_received += len;
		count -= len;
		buf += len;
		lnum++;
	}
	while (count) {
		int len = min(vol->usable_leb_size, count);
		err = take_piece(ubi, vol, lnum, 0, buf, len);
		if (err)
			break;
		vol->upd_received += len;
		count -= len;
		buf += len;
		lnum++;
	}

	ubi_assert(vol->upd_received <= vol->upd_bytes);
	if (err || vol->upd_received != vol->upd_bytes)
		return err;
	/* The old PEBs must be erased before the marker goes. */
	err = ubi_wl_flush(ubi, -1, -1);
	if (!err)
		err = clear_update_marker(ubi, vol, vol->upd_bytes);
	if (err)
		return err;
	vol->updating = 0;
	vfree(vol->upd_buf);
	vol->upd_buf = nullptr;
	return consumed;
}

int ubi_more_leb_change_data(ubi_device *ubi, ubi_volume *vol, const void *buf, int count)
{
	if (ubi->ro_mode)
		return -EROFS;
	if (vol->upd_received + count > vol->upd_bytes)
		count = int(vol->upd_bytes - vol->upd_received);
	u8 *ubuf = static_cast<u8 *>(vol->upd_buf);
	if (user_read_block(ubuf + vol->upd_received, buf, size_t(count)))
		return -EFAULT;
	vol->upd_received += count;
	if (vol->upd_received != vol->upd_bytes)
		return 0;

	int len = int(vol->upd_bytes), l = ubi_align_io(ubi, len);
	memset(ubuf + len, 0xFF, size_t(l - len));
	len = ubi_calc_data_len(ubi, ubuf, l);
	int err = ubi_eba_atomic_leb_change(ubi, vol, vol->change_lnum, ubuf, len);
	if (err)
		return err;
	vol->changing_leb = 0;
	vfree(vol->upd_buf);
	vol->upd_buf = nullptr;
	return count;
}
