/*
 * The eraseblock association: which PEB holds each LEB, every read and write
 * of LEB data, the per-LEB locks and the sequence numbers of VID headers.
 */
#include "ubi.h"

#include <qarno/crc32.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* Retries on further PEBs after a failed write: four PEBs in all. */
constexpr int EBA_WRITE_RETRIES = 3;
constexpr int UBI_LEB_UNMAPPED = -1;

void ubi_ro_mode(ubi_device *ubi)
{
	if (ubi->ro_mode)
		return;
	ubi->ro_mode = 1;
	ubi_warn("switch to read-only mode");
	dump_stack();
}

u64 ubi_next_sqnum(ubi_device *ubi)
{
	return ubi->global_sqnum++;
}

/* The compat value of a volume's VID headers: only the layout volume has one. */
static int ubi_get_compat(int vol_id)
{
	return vol_id == UBI_LAYOUT_VOLUME_ID ? UBI_LAYOUT_VOLUME_COMPAT : 0;
}

static int ltree_cmp(int vol_id, int lnum, const ubi_ltree_entry *le)
{
	if (vol_id != le->vol_id)
		return vol_id < le->vol_id ? -1 : 1;
	if (lnum != le->lnum)
		return lnum < le->lnum ? -1 : 1;
	return 0;
}

static ubi_ltree_entry *ltree_lookup(ubi_device *ubi, int vol_id, int lnum)
{
	rb_node *p = ubi->ltree.node;
	while (p) {
		ubi_ltree_entry *le = rb_entry(p, ubi_ltree_entry, rb);
		int c = ltree_cmp(vol_id, lnum, le);
		if (!c)
			return le;
		p = c < 0 ? p->left : p->right;
	}
	return nullptr;
}

ubi_ltree_entry *ltree_add_entry(ubi_device *ubi, int vol_id, int lnum)
{
	/* Allocated before the tree is looked at, so the look-up never sleeps. */
	auto *le = static_cast<ubi_ltree_entry *>(kmalloc(sizeof(ubi_ltree_entry), GFP_NOFS));
	if (!le)
		return static_cast<ubi_ltree_entry *>(ERR_PTR(-ENOMEM));
	le->users = 0;
	__init_rwsem(&le->mutex, "&le->mutex", nullptr);
	le->vol_id = vol_id;
	le->lnum = lnum;

	ubi_ltree_entry *le1 = ltree_lookup(ubi, vol_id, lnum);
	if (le1) {
		kfree(le);
		le = le1;
	} else {
		rb_node **p = &ubi->ltree.node, *parent = nullptr;
		while (*p) {
			parent = *p;
			ubi_ltree_entry *le2 = rb_entry(parent, ubi_ltree_entry, rb);
			ubi_assert(ltree_cmp(vol_id, lnum, le2) != 0);
			p = ltree_cmp(vol_id, lnum, le2) < 0 ? &(*p)->left : &(*p)->right;
		}
		rb_link_node(&le->rb, parent, p);
		rb_insert_color(&le->rb, &ubi->ltree);
	}
	le->users += 1;
	return le;
}

/* Drops one user of the entry; the last one frees it. */
static void ltree_put_entry(ubi_device *ubi, ubi_ltree_entry *le)
{
	le->users -= 1;
	ubi_assert(le->users >= 0);
	if (le->users == 0) {
		rb_erase(&le->rb, &ubi->ltree);
		kfree(le);
	}
}

/* Takes the LEB's lock shared or exclusive; 0 or -ENOMEM. */
static int leb_lock(ubi_device *ubi, int vol_id, int lnum, bool exclusive)
{
	ubi_ltree_entry *le = ltree_add_entry(ubi, vol_id, lnum);
	if (IS_ERR(le))
		return PTR_ERR(le);
	if (exclusive)
		down_write(&le->mutex);
	else
		down_read(&le->mutex);
	return 0;
}

static void leb_unlock(ubi_device *ubi, int vol_id, int lnum, bool exclusive)
{
	ubi_ltree_entry *le = ltree_lookup(ubi, vol_id, lnum);
	if (exclusive)
		up_write(&le->mutex);
	else
		up_read(&le->mutex);
	ltree_put_entry(ubi, le);
}

int leb_read_lock(ubi_device *ubi, int vol_id, int lnum) { return leb_lock(ubi, vol_id, lnum, false); }
void leb_read_unlock(ubi_device *ubi, int vol_id, int lnum) { leb_unlock(ubi, vol_id, lnum, false); }
int leb_write_lock(ubi_device *ubi, int vol_id, int lnum) { return leb_lock(ubi, vol_id, lnum, true); }
void leb_write_unlock(ubi_device *ubi, int vol_id, int lnum) { leb_unlock(ubi, vol_id, lnum, true); }

int leb_write_trylock(ubi_device *ubi, int vol_id, int lnum)
{
	ubi_ltree_entry *le = ltree_add_entry(ubi, vol_id, lnum);
	if (IS_ERR(le))
		return PTR_ERR(le);
	if (down_write_trylock(&le->mutex))
		return 0;
	ltree_put_entry(ubi, le);
	return 1;
}

/*
 * The LEB's PEB goes to wear levelling for erasure later. When it cannot be
 * given back the LEB stays mapped, so that memory and flash still agree.
 */
int ubi_eba_unmap_leb(ubi_device *ubi, ubi_volume *vol, int lnum)
{
	int vol_id = vol->vol_id;
	if (ubi->ro_mode)
		return -EROFS;
	int err = leb_write_lock(ubi, vol_id, lnum);
	if (err)
		return err;
	int pnum = vol->eba_table[lnum];
	if (pnum >= 0) {
		vol->eba_table[lnum] = UBI_LEB_UNMAPPED;
		err = ubi_wl_put_peb(ubi, vol_id, lnum, pnum, 0);
		if (err)
			vol->eba_table[lnum] = pnum;
	}
	leb_write_unlock(ubi, vol_id, lnum);
	return err;
}

/* Reads the VID header of a static LEB for a checked read: its data CRC, or a negative error. */
static int checked_vid_hdr(ubi_device *ubi, int pnum, int vol_id, int lnum, int len, u32 *crc, int *scrub)
{
	ubi_vid_hdr *vid_hdr = ubi_zalloc_vid_hdr(ubi, GFP_NOFS);
	if (!vid_hdr)
		return -ENOMEM;
	int err = ubi_io_read_vid_hdr(ubi, pnum, vid_hdr, 1);
	if (err == UBI_IO_BITFLIPS) {
		*scrub = 1;
		err = 0;
	} else if (err == UBI_IO_BAD_HDR || err == UBI_IO_BAD_HDR_ECC) {
		ubi_warn("corrupted VID header at PEB %d, LEB %d:%d", pnum, vol_id, lnum);
		err = -EBADMSG;
	} else if (err == UBI_IO_EMPTY || err == UBI_IO_EMPTY_BITFLIPS) {
		/* A mapped PEB without a VID header: the map no longer matches the flash. */
		ubi_ro_mode(ubi);
		err = -EINVAL;
	}
	if (!err) {
		ubi_assert(lnum < int(vid_hdr->used_ebs.get()));
		ubi_assert(len == int(vid_hdr->data_size.get()));
		*crc = vid_hdr->data_crc.get();
	}
	ubi_free_vid_hdr(ubi, vid_hdr);
	return err;
}

int ubi_eba_read_leb(ubi_device *ubi, ubi_volume *vol, int lnum, void *buf, int offset, int len, int check)
{
	int vol_id = vol->vol_id, scrub = 0;
	u32 crc = 0;
	int err = leb_read_lock(ubi, vol_id, lnum);
	if (err)
		return err;
	int pnum = vol->eba_table[lnum];
	if (pnum < 0) {
		ubi_assert(vol->vol_type != UBI_VTYPE_STATIC);
		memset(buf, 0xff, size_t(len));
		leb_read_unlock(ubi, vol_id, lnum);
		return 0;
	}
	if (vol->vol_type == UBI_VTYPE_DYNAMIC)
		check = 0;
retry:
	if (check) {
		err = checked_vid_hdr(ubi, pnum, vol_id, lnum, len, &crc, &scrub);
		if (err)
			goto out_unlock;
	}
	err = ubi_io_read_data(ubi, buf, pnum, offset, len);
	if (err == UBI_IO_BITFLIPS) {
		scrub = 1;
	} else if (err == -EBADMSG) {
		if (vol->vol_type == UBI_VTYPE_DYNAMIC)
			goto out_unlock;
		scrub = 1;
		if (!check) {
			ubi_msg("force data checking");
			check = 1;
			goto retry;
		}
	} else if (err) {
		goto out_unlock;
	}
	if (check) {
		u32 crc1 = ubi_crc32(buf, size_t(len));
		if (crc1 != crc) {
			ubi_warn("CRC error: calculated %#08x, must be %#08x", crc1, crc);
			err = -EBADMSG;
			goto out_unlock;
		}
	}
	err = scrub ? ubi_wl_scrub_peb(ubi, pnum) : 0;
out_unlock:
	leb_read_unlock(ubi, vol_id, lnum);
	return err;
}

/*
 * Moves the data of a PEB whose write failed, with the failed write's bytes,
 * to a new PEB. Called with the LEB locked for writing.
 */
static int recover_peb(ubi_device *ubi, int pnum, int vol_id, int lnum, const void *buf, int offset, int len)
{
	ubi_volume *vol = ubi->volumes[vol_id2idx(ubi, vol_id)];
	ubi_vid_hdr *vid_hdr = ubi_zalloc_vid_hdr(ubi, GFP_NOFS);
	if (!vid_hdr)
		return -ENOMEM;
	int err, tries = 0;
retry:
	{
		int new_pnum = ubi_wl_get_peb(ubi);
		if (new_pnum < 0) {
			ubi_free_vid_hdr(ubi, vid_hdr);
			return new_pnum;
		}
		ubi_msg("recover PEB %d, move data to PEB %d", pnum, new_pnum);
		err = ubi_io_read_vid_hdr(ubi, pnum, vid_hdr, 1);
		if (err && err != UBI_IO_BITFLIPS) {
			if (err > 0)
				err = -EIO;
			goto out_put;
		}
		vid_hdr->sqnum.set(ubi_next_sqnum(ubi));
		err = ubi_io_write_vid_hdr(ubi, new_pnum, vid_hdr);
		if (err)
			goto write_error;

		mutex_lock(&ubi->buf_mutex);
		if (offset > 0) {
			err = ubi_io_read_data(ubi, ubi->peb_buf, pnum, 0, offset);
			if (err && err != UBI_IO_BITFLIPS) {
				mutex_unlock(&ubi->buf_mutex);
				goto out_put;
			}
		}
		memcpy(static_cast<u8 *>(ubi->peb_buf) + offset, buf, size_t(len));
		err = ubi_io_write_data(ubi, ubi->peb_buf, new_pnum, 0, offset + len);
		mutex_unlock(&ubi->buf_mutex);
		if (err)
			goto write_error;

		vol->eba_table[lnum] = new_pnum;
		ubi_wl_put_peb(ubi, vol_id, lnum, pnum, 1);
		ubi_free_vid_hdr(ubi, vid_hdr);
		ubi_msg("data was successfully recovered");
		return 0;

out_put:
		ubi_wl_put_peb(ubi, vol_id, lnum, new_pnum, 1);
		ubi_free_vid_hdr(ubi, vid_hdr);
		return err;

write_error:
		ubi_warn("failed to write to PEB %d", new_pnum);
		ubi_wl_put_peb(ubi, vol_id, lnum, new_pnum, 1);
		if (++tries > EBA_WRITE_RETRIES) {
			ubi_free_vid_hdr(ubi, vid_hdr);
			return err;
		}
		ubi_msg("try again");
		goto retry;
	}
}

/*
 * After a failed write to a fresh PEB: whether to try another (0, with the
 * PEB given back and a new sequence number in the header) or give up (the
 * error, read-only mode set). tries counts the PEBs that failed.
 */
static int after_write_error(ubi_device *ubi, ubi_vid_hdr *vid_hdr, int vol_id, int lnum, int pnum, int err, int *tries)
{
	if (err != -EIO || !ubi->bad_allowed) {
		ubi_ro_mode(ubi);
		return err;
	}
	int put = ubi_wl_put_peb(ubi, vol_id, lnum, pnum, 1);
	if (put) {
		ubi_ro_mode(ubi);
		return put;
	}
	if (++*tries > EBA_WRITE_RETRIES) {
		ubi_ro_mode(ubi);
		return err;
	}
	vid_hdr->sqnum.set(ubi_next_sqnum(ubi));
	ubi_msg("try another PEB");
	return 0;
}

/* The VID header fields every write of a fresh PEB of vol shares. */
static void fill_vid_hdr(ubi_device *ubi, ubi_vid_hdr *vid_hdr, ubi_volume *vol, int lnum, u8 vid_type)
{
	vid_hdr->vol_type = vid_type;
	vid_hdr->sqnum.set(ubi_next_sqnum(ubi));
	vid_hdr->vol_id.set(u32(vol->vol_id));
	vid_hdr->lnum.set(u32(lnum));
	vid_hdr->compat = u8(ubi_get_compat(vol->vol_id));
	vid_hdr->data_pad.set(u32(vol->data_pad));
}

int ubi_eba_write_leb(ubi_device *ubi, ubi_volume *vol, int lnum, const void *buf, int offset, int len)
{
	int vol_id = vol->vol_id, tries = 0;
	if (ubi->ro_mode)
		return -EROFS;
	int err = leb_write_lock(ubi, vol_id, lnum);
	if (err)
		return err;

	int pnum = vol->eba_table[lnum];
	if (pnum >= 0) {
		err = ubi_io_write_data(ubi, buf, pnum, offset, len);
		if (err) {
			ubi_warn("failed to write data to PEB %d", pnum);
			if (err == -EIO && ubi->bad_allowed)
				err = recover_peb(ubi, pnum, vol_id, lnum, buf, offset, len);
			if (err)
				ubi_ro_mode(ubi);
		}
		leb_write_unlock(ubi, vol_id, lnum);
		return err;
	}

	ubi_vid_hdr *vid_hdr = ubi_zalloc_vid_hdr(ubi, GFP_NOFS);
	if (!vid_hdr) {
		leb_write_unlock(ubi, vol_id, lnum);
		return -ENOMEM;
	}
	fill_vid_hdr(ubi, vid_hdr, vol, lnum, UBI_VID_DYNAMIC);
	for (;;) {
		pnum = ubi_wl_get_peb(ubi);
		if (pnum < 0) {
			err = pnum;
			break;
		}
		err = ubi_io_write_vid_hdr(ubi, pnum, vid_hdr);
		if (err) {
			ubi_warn("failed to write VID header to LEB %d:%d, PEB %d", vol_id, lnum, pnum);
		} else if (len) {
			err = ubi_io_write_data(ubi, buf, pnum, offset, len);
			if (err)
				ubi_warn("failed to write %d bytes at offset %d of LEB %d:%d, PEB %d", len, offset, vol_id,
					 lnum, pnum);
		}
		if (!err) {
			vol->eba_table[lnum] = pnum;
			break;
		}
		err = after_write_error(ubi, vid_hdr, vol_id, lnum, pnum, err, &tries);
		if (err)
			break;
	}
	leb_write_unlock(ubi, vol_id, lnum);
	ubi_free_vid_hdr(ubi, vid_hdr);
	return err;
}

/*
 * Gets a PEB and writes the header and len bytes of data at the start of its
 * data area, trying further PEBs after -EIO as a fresh-LEB write does: the
 * PEB, or a negative error (read-only mode set where the write failed).
 */
static int write_fresh_peb(ubi_device *ubi, ubi_vid_hdr *vid_hdr, int vol_id, int lnum, const void *buf, int len)
{
	int tries = 0;
	for (;;) {
		int pnum = ubi_wl_get_peb(ubi);
		if (pnum < 0)
			return pnum;
		int err = ubi_io_write_vid_hdr(ubi, pnum, vid_hdr);
		if (err) {
			ubi_warn("failed to write VID header to LEB %d:%d, PEB %d", vol_id, lnum, pnum);
		} else {
			err = ubi_io_write_data(ubi, buf, pnum, 0, len);
			if (err)
				ubi_warn("failed to write %d bytes of data to PEB %d", len, pnum);
		}
		if (!err)
			return pnum;
		err = after_write_error(ubi, vid_hdr, vol_id, lnum, pnum, err, &tries);
		if (err)
			return err;
	}
}

int ubi_eba_write_leb_st(ubi_device *ubi, ubi_volume *vol, int lnum, const void *buf, int len, int used_ebs)
{
	int vol_id = vol->vol_id, data_size = len;
	if (ubi->ro_mode)
		return -EROFS;
	if (lnum == used_ebs - 1)
		len = ubi_align_io(ubi, data_size);
	else
		ubi_assert(!(len & (ubi->min_io_size - 1)));

	ubi_vid_hdr *vid_hdr = ubi_zalloc_vid_hdr(ubi, GFP_NOFS);
	if (!vid_hdr)
		return -ENOMEM;
	int err = leb_write_lock(ubi, vol_id, lnum);
	if (err) {
		ubi_free_vid_hdr(ubi, vid_hdr);
		return err;
	}
	fill_vid_hdr(ubi, vid_hdr, vol, lnum, UBI_VID_STATIC);
	vid_hdr->data_size.set(u32(data_size));
	vid_hdr->used_ebs.set(u32(used_ebs));
	vid_hdr->data_crc.set(ubi_crc32(buf, size_t(data_size)));

	int pnum = write_fresh_peb(ubi, vid_hdr, vol_id, lnum, buf, len);
	if (pnum >= 0) {
		ubi_assert(vol->eba_table[lnum] < 0);
		vol->eba_table[lnum] = pnum;
	}
	leb_write_unlock(ubi, vol_id, lnum);
	ubi_free_vid_hdr(ubi, vid_hdr);
	return pnum < 0 ? pnum : 0;
}

/*
 * The new PEB enters the map before the old one is given back: once it is
 * written it is the copy the next attach finds, so memory must agree with it
 * whatever happens to the old one. A failed give-back leaves the old PEB
 * behind with the lower sequence number and turns the device read-only.
 */
int ubi_eba_atomic_leb_change(ubi_device *ubi, ubi_volume *vol, int lnum, const void *buf, int len)
{
	int vol_id = vol->vol_id;
	if (ubi->ro_mode)
		return -EROFS;
	if (len == 0) {
		int err = ubi_eba_unmap_leb(ubi, vol, lnum);
		if (err)
			return err;
		return ubi_eba_write_leb(ubi, vol, lnum, nullptr, 0, 0);
	}

	ubi_vid_hdr *vid_hdr = ubi_zalloc_vid_hdr(ubi, GFP_NOFS);
	if (!vid_hdr)
		return -ENOMEM;
	mutex_lock(&ubi->alc_mutex);
	int err = leb_write_lock(ubi, vol_id, lnum);
	if (err)
		goto out_mutex;
	fill_vid_hdr(ubi, vid_hdr, vol, lnum, UBI_VID_DYNAMIC);
	vid_hdr->copy_flag = 1;
	vid_hdr->data_size.set(u32(len));
	vid_hdr->data_crc.set(ubi_crc32(buf, size_t(len)));

	{
		int pnum = write_fresh_peb(ubi, vid_hdr, vol_id, lnum, buf, len);
		if (pnum < 0) {
			err = pnum;
		} else {
			int old_pnum = vol->eba_table[lnum];
			vol->eba_table[lnum] = pnum;
			if (old_pnum >= 0) {
				err = ubi_wl_put_peb(ubi, vol_id, lnum, old_pnum, 0);
				if (err)
					ubi_ro_mode(ubi);
			}
		}
	}
	leb_write_unlock(ubi, vol_id, lnum);
out_mutex:
	mutex_unlock(&ubi->alc_mutex);
	ubi_free_vid_hdr(ubi, vid_hdr);
	return err;
}

/* The results of reading a VID header back that are real errors rather than copy outcomes. */
static int is_error_sane(int err)
{
	return !(err == -EIO || err == -ENOMEM || err == UBI_IO_BAD_HDR || err == UBI_IO_BAD_HDR_ECC ||
		 err == -ETIMEDOUT);
}

/* Writes the copy to the target and reads it back; 0, an outcome code or a negative error. */
static int copy_to_target(ubi_device *ubi, int to, ubi_vid_hdr *vid_hdr, int aldata_size, int data_size,
			  u32 crc)
{
	int err = ubi_io_write_vid_hdr(ubi, to, vid_hdr);
	if (err)
		return err == -EIO ? COPY_TARGET_WRITE_ERROR : err;
	_cond_resched();

	err = ubi_io_read_vid_hdr(ubi, to, vid_hdr, 1);
	if (err) {
		if (err != UBI_IO_BITFLIPS) {
			ubi_warn("error %d while reading VID header back from PEB %d", err, to);
			if (is_error_sane(err))
				err = COPY_TARGET_READ_ERROR;
			else if (err == UBI_IO_BAD_HDR)
				err = COPY_TARGET_READ_ERROR;
			else if (err == UBI_IO_BAD_HDR_ECC)
				err = COPY_TARGET_WRITE_ERROR;
		} else {
			err = COPY_TARGET_BITFLIPS;
		}
		return err;
	}
	if (data_size == 0)
		return 0;

	err = ubi_io_write_data(ubi, ubi->peb_buf, to, 0, aldata_size);
	if (err)
		return err == -EIO ? COPY_TARGET_WRITE_ERROR : err;
	_cond_resched();

	memset(ubi->peb_buf, 0xff, size_t(aldata_size));
	err = ubi_io_read_data(ubi, ubi->peb_buf, to, 0, aldata_size);
	if (err) {
		if (err != UBI_IO_BITFLIPS) {
			ubi_warn("error %d while reading data back from PEB %d", err, to);
			if (is_error_sane(err))
				err = COPY_TARGET_READ_ERROR;
		} else {
			err = COPY_TARGET_BITFLIPS;
		}
		return err;
	}
	_cond_resched();
	if (crc != ubi_crc32(ubi->peb_buf, size_t(data_size))) {
		ubi_warn("read data back from PEB %d and it is different", to);
		return -EINVAL;
	}
	return 0;
}

int ubi_eba_copy_leb(ubi_device *ubi, int from, int to, ubi_vid_hdr *vid_hdr)
{
	int vol_id = int(vid_hdr->vol_id.get()), lnum = int(vid_hdr->lnum.get());
	int data_size, aldata_size;
	if (vid_hdr->vol_type == UBI_VID_STATIC) {
		data_size = int(vid_hdr->data_size.get());
		aldata_size = ubi_align_io(ubi, data_size);
	} else {
		data_size = aldata_size = ubi->leb_size - int(vid_hdr->data_pad.get());
	}

	/* The header was read from the flash: a volume or LEB we do not have is no LEB to move. */
	int idx = vol_id2idx(ubi, vol_id);
	if (idx < 0 || idx >= ubi->vtbl_slots + UBI_INT_VOL_COUNT)
		return COPY_CANCELLED;
	ubi_volume *vol = ubi->volumes[idx];
	if (!vol)
		return COPY_CANCELLED;

	/* Never wait here: an unmapper holds the LEB while waiting for this move. */
	int err = leb_write_trylock(ubi, vol_id, lnum);
	if (err)
		return COPY_RETRY;
	if (lnum < 0 || lnum >= vol->reserved_pebs || vol->eba_table[lnum] != from) {
		leb_write_unlock(ubi, vol_id, lnum);
		return COPY_CANCELLED;
	}

	mutex_lock(&ubi->buf_mutex);
	err = ubi_io_read_data(ubi, ubi->peb_buf, from, 0, aldata_size);
	if (err && err != UBI_IO_BITFLIPS) {
		ubi_warn("error %d while reading data from PEB %d", err, from);
		err = COPY_SOURCE_READ_ERROR;
		goto out_unlock_buf;
	}
	if (vid_hdr->vol_type == UBI_VID_DYNAMIC)
		aldata_size = data_size = ubi_calc_data_len(ubi, ubi->peb_buf, data_size);

	_cond_resched();
	{
		u32 crc = ubi_crc32(ubi->peb_buf, size_t(data_size));
		_cond_resched();
		/* An erased LEB is copied as its header alone, which keeps its fields. */
		if (data_size > 0) {
			vid_hdr->copy_flag = 1;
			vid_hdr->data_size.set(u32(data_size));
			vid_hdr->data_crc.set(crc);
		}
		vid_hdr->sqnum.set(ubi_next_sqnum(ubi));
		err = copy_to_target(ubi, to, vid_hdr, aldata_size, data_size, crc);
	}
	if (!err) {
		ubi_assert(vol->eba_table[lnum] == from);
		vol->eba_table[lnum] = to;
	}
out_unlock_buf:
	mutex_unlock(&ubi->buf_mutex);
	leb_write_unlock(ubi, vol_id, lnum);
	return err;
}

/* Warns when PEBs for bad-PEB handling fall short, unless the device is old and nearly there. */
static void print_rsvd_warning(ubi_device *ubi, ubi_attach_info *ai)
{
	if (ai->max_sqnum > (1 << 18)) {
		int min = ubi->reserved_for_bad_level / 10;
		if (!min)
			min = 1;
		if (ubi->reserved_for_bad > min)
			return;
	}
	ubi_warn("cannot reserve enough PEBs for bad PEB handling, reserved %d, need %d", ubi->reserved_for_bad,
		 ubi->reserved_for_bad_level);
	if (ubi->corr_peb_count)
		ubi_warn("%d PEBs are corrupted and not used", ubi->corr_peb_count);
}

int *ubi_new_eba_table(int n)
{
	size_t bytes;
	if (n < 0 || __builtin_mul_overflow(size_t(n > 0 ? n : 1), sizeof(int), &bytes))
		return nullptr;
	int *t = static_cast<int *>(kmalloc(bytes, GFP_KERNEL));
	if (t)
		for (int i = 0; i < n; i++)
			t[i] = UBI_LEB_UNMAPPED;
	return t;
}

/* Fills a volume's map from what the scan found; LEBs past its size go to the erase list. */
static void enter_av(ubi_volume *vol, ubi_attach_info *ai, ubi_av *av)
{
	rb_node *rb = rb_first(&av->root);
	while (rb) {
		ubi_aeb *aeb = rb_entry(rb, ubi_aeb, u.rb);
		rb = rb_next(rb);
		if (aeb->lnum >= vol->reserved_pebs) {
			rb_erase(&aeb->u.rb, &av->root);
			list_add_tail(&aeb->u.list, &ai->erase);
		} else {
			vol->eba_table[aeb->lnum] = aeb->pnum;
		}
	}
}

int ubi_eba_init(ubi_device *ubi, ubi_attach_info *ai)
{
	int num_volumes = ubi->vtbl_slots + UBI_INT_VOL_COUNT;
	__mutex_init(&ubi->alc_mutex, "&ubi->alc_mutex", nullptr);
	ubi->ltree = RB_ROOT;
	ubi->global_sqnum = ai->max_sqnum + 1;

	for (int i = 0; i < num_volumes; i++) {
		ubi_volume *vol = ubi->volumes[i];
		if (!vol)
			continue;
		_cond_resched();
		vol->eba_table = ubi_new_eba_table(vol->reserved_pebs);
		if (!vol->eba_table) {
			for (int j = 0; j < i; j++) {
				if (!ubi->volumes[j])
					continue;
				kfree(ubi->volumes[j]->eba_table);
				ubi->volumes[j]->eba_table = nullptr;
			}
			return -ENOMEM;
		}
		ubi_av *av = ubi_find_av(ai, idx2vol_id(ubi, i));
		if (av)
			enter_av(vol, ai, av);
	}

	ubi_take_reserve(ubi, EBA_RESERVED_PEBS, __func__);

	if (ubi->bad_allowed) {
		ubi_calculate_reserved(ubi);
		if (ubi->avail_pebs < ubi->reserved_for_bad_level) {
			ubi->reserved_for_bad = ubi->avail_pebs;
			print_rsvd_warning(ubi, ai);
		} else {
			ubi->reserved_for_bad = ubi->reserved_for_bad_level;
		}
		ubi->avail_pebs -= ubi->reserved_for_bad;
		ubi->total_reserved_pebs += ubi->reserved_for_bad;
	}
	return 0;
}
