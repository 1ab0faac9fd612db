/*
 * The volume table: one record per user volume slot, kept twice in the
 * two LEBs of the layout volume. At attach both copies are read and
 * checked, a damaged one is written again from the other, an empty flash
 * gets a table of empty records, and the volume records are built and
 * checked against what the scan found. At run time a change rewrites LEB
 * 0 completely before LEB 1, so one good copy survives any power cut.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "ubi.h"

constinit const ubi_vtbl_record ubi_empty_vtbl_record = { .crc = { { 0xF1, 0x16, 0xC3, 0x6B } } };

namespace {

int record_int(const ubi_be32 &field) { return int(field.get()); }

/* 0 for a good table, 1 for a record with a bad CRC, -EINVAL for any other fault. */
int vtbl_check(const ubi_device *ubi, const ubi_vtbl_record *vtbl)
{
	int i, err;
	for (i = 0; i < ubi->vtbl_slots; i++) {
		_cond_resched();
		const ubi_vtbl_record *r = &vtbl[i];
		int reserved_pebs = record_int(r->reserved_pebs);
		int alignment = record_int(r->alignment);
		int data_pad = record_int(r->data_pad);
		int name_len = r->name_len.get();

		u32 crc = ubi_crc32(r, UBI_VTBL_RECORD_SIZE_CRC);
		if (r->crc.get() != crc) {
			ubi_err("bad CRC at record %u: %#08x, not %#08x", unsigned(i), crc, r->crc.get());
			ubi_dump_vtbl_record(r, i);
			return 1;
		}

		if (reserved_pebs == 0) {
			if (memcmp(r, &ubi_empty_vtbl_record, UBI_VTBL_RECORD_SIZE)) {
				err = 2;
				goto bad;
			}
			continue;
		}
		if (reserved_pebs < 0 || alignment < 0 || data_pad < 0) {
			err = 3;
			goto bad;
		}
		if (alignment > ubi->leb_size || alignment == 0) {
			err = 4;
			goto bad;
		}
		if (alignment != 1 && alignment % ubi->min_io_size) {
			err = 5;
			goto bad;
		}
		if (data_pad != ubi->leb_size % alignment) {
			ubi_err("bad data_pad, has to be %d", ubi->leb_size % alignment);
			err = 6;
			goto bad;
		}
		if (r->vol_type != UBI_VID_DYNAMIC && r->vol_type != UBI_VID_STATIC) {
			err = 7;
			goto bad;
		}
		if (r->upd_marker != 0 && r->upd_marker != 1) {
			err = 8;
			goto bad;
		}
		/* Too few PEBs is dealt with when the volumes are built. */
		if (reserved_pebs > ubi->good_peb_count)
			ubi_err("too large reserved_pebs %d, good PEBs %d", reserved_pebs, ubi->good_peb_count);
		if (name_len > UBI_VOL_NAME_MAX) {
			err = 10;
			goto bad;
		}
		if (r->name[0] == '\0') {
			err = 11;
			goto bad;
		}
		if (strnlen(r->name, size_t(name_len) + 1) != size_t(name_len)) {
			err = 12;
			goto bad;
		}
	}

	for (i = 0; i < ubi->vtbl_slots - 1; i++) {
		for (int n = i + 1; n < ubi->vtbl_slots; n++) {
			int len1 = vtbl[i].name_len.get(), len2 = vtbl[n].name_len.get();
			if (len1 > 0 && len1 == len2 && !strncmp(vtbl[i].name, vtbl[n].name, size_t(len1))) {
				ubi_err("volumes %d and %d have the same name \"%s\"", i, n, vtbl[i].name);
				ubi_dump_vtbl_record(&vtbl[i], i);
				ubi_dump_vtbl_record(&vtbl[n], n);
				return -EINVAL;
			}
		}
	}
	return 0;

bad:
	ubi_err("volume table check failed: record %d, error %d", i, err);
	ubi_dump_vtbl_record(&vtbl[i], i);
	return -EINVAL;
}

void self_vtbl_check(const ubi_device *ubi)
{
	if (!ubi_dbg_chk_gen(ubi))
		return;
	if (vtbl_check(ubi, ubi->vtbl)) {
		ubi_err("self-check failed");
		BUG();
	}
}

/* Both layout LEBs from the in-memory table, LEB 0 first. */
int write_both_copies(ubi_device *ubi)
{
	ubi_volume *layout_vol = ubi->volumes[vol_id2idx(ubi, UBI_LAYOUT_VOLUME_ID)];
	for (int i = 0; i < UBI_LAYOUT_VOLUME_EBS; i++) {
		int err = ubi_eba_unmap_leb(ubi, layout_vol, i);
		if (err)
			return err;
		err = ubi_eba_write_leb(ubi, layout_vol, i, ubi->vtbl, 0, ubi->vtbl_size);
		if (err)
			return err;
	}
	self_vtbl_check(ubi);
	return 0;
}

constexpr int CREATE_VTBL_RETRIES = 5;

/* Copy (LEB number) 0 or 1 of the layout volume written at attach, on a PEB of its own. */
int create_vtbl(ubi_device *ubi, ubi_attach_info *ai, int copy, const void *vtbl)
{
	ubi_vid_hdr *vid_hdr = ubi_zalloc_vid_hdr(ubi, GFP_KERNEL);
	if (!vid_hdr)
		return -ENOMEM;

	int err;
	for (int tries = 0;; tries++) {
		ubi_aeb *new_aeb = ubi_early_get_peb(ubi, ai);
		if (IS_ERR(new_aeb)) {
			err = int(PTR_ERR(new_aeb));
			break;
		}

		vid_hdr->vol_type = UBI_LAYOUT_VOLUME_TYPE;
		vid_hdr->vol_id.set(u32(UBI_LAYOUT_VOLUME_ID));
		vid_hdr->compat = UBI_LAYOUT_VOLUME_COMPAT;
		vid_hdr->data_size.set(0);
		vid_hdr->used_ebs.set(0);
		vid_hdr->data_pad.set(0);
		vid_hdr->lnum.set(u32(copy));
		vid_hdr->sqnum.set(++ai->max_sqnum);

		err = ubi_io_write_vid_hdr(ubi, new_aeb->pnum, vid_hdr);
		if (!err)
			err = ubi_io_write_data(ubi, vtbl, new_aeb->pnum, 0, ubi->vtbl_size);
		if (!err) {
			/* The highest sequence number: it supersedes any older PEB of this LEB. */
			err = ubi_add_to_av(ubi, ai, new_aeb->pnum, new_aeb->ec, vid_hdr, 0);
			kmem_cache_free(ai->aeb_slab_cache, new_aeb);
			break;
		}
		if (err == -EIO && tries < CREATE_VTBL_RETRIES) {
			/* Probably gone bad: to be erased, and another PEB tried. */
			list_add(&new_aeb->u.list, &ai->erase);
			continue;
		}
		kmem_cache_free(ai->aeb_slab_cache, new_aeb);
		break;
	}
	ubi_free_vid_hdr(ubi, vid_hdr);
	return err;
}

/* The table from the layout LEBs found, repairing a bad or missing copy; or an error pointer. */
ubi_vtbl_record *process_lvol(ubi_device *ubi, ubi_attach_info *ai, ubi_av *av)
{
	ubi_vtbl_record *leb[UBI_LAYOUT_VOLUME_EBS] = {};
	int leb_corrupted[UBI_LAYOUT_VOLUME_EBS] = { 1, 1 };
	int err;
	rb_node *rb;
	ubi_aeb *aeb;

	ubi_rb_for_each_entry(rb, aeb, &av->root, u.rb) {
		/* Only a damaged flash has more; checking the volume against its size erases them. */
		if (aeb->lnum < 0 || aeb->lnum >= UBI_LAYOUT_VOLUME_EBS)
			continue;
		leb[aeb->lnum] = static_cast<ubi_vtbl_record *>(vzalloc(size_t(ubi->vtbl_size)));
		if (!leb[aeb->lnum]) {
			err = -ENOMEM;
			goto out_free;
		}
		err = ubi_io_read_data(ubi, leb[aeb->lnum], aeb->pnum, 0, ubi->vtbl_size);
		if (err == UBI_IO_BITFLIPS || err == -EBADMSG)
			/* The record CRCs decide; the PEB is moved later. */
			aeb->scrub = 1;
		else if (err)
			goto out_free;
	}

	err = -EINVAL;
	if (leb[0]) {
		leb_corrupted[0] = vtbl_check(ubi, leb[0]);
		if (leb_corrupted[0] < 0)
			goto out_free;
	}

	if (!leb_corrupted[0]) {
		if (leb[1])
			leb_corrupted[1] = memcmp(leb[0], leb[1], size_t(ubi->vtbl_size)) != 0;
		if (leb_corrupted[1]) {
			ubi_warn("volume table copy #2 is corrupted");
			err = create_vtbl(ubi, ai, 1, leb[0]);
			if (err)
				goto out_free;
			ubi_msg("volume table was restored");
		}
		vfree(leb[1]);
		return leb[0];
	}

	if (leb[1]) {
		leb_corrupted[1] = vtbl_check(ubi, leb[1]);
		if (leb_corrupted[1] < 0)
			goto out_free;
	}
	if (leb_corrupted[1]) {
		ubi_err("both volume tables are corrupted");
		goto out_free;
	}
	ubi_warn("volume table copy #1 is corrupted");
	err = create_vtbl(ubi, ai, 0, leb[1]);
	if (err)
		goto out_free;
	ubi_msg("volume table was restored");
	vfree(leb[0]);
	return leb[1];

out_free:
	vfree(leb[0]);
	vfree(leb[1]);
	return ERR_PTR<ubi_vtbl_record>(err);
}

ubi_vtbl_record *create_empty_lvol(ubi_device *ubi, ubi_attach_info *ai)
{
	auto *vtbl = static_cast<ubi_vtbl_record *>(vzalloc(size_t(ubi->vtbl_size)));
	if (!vtbl)
		return ERR_PTR<ubi_vtbl_record>(-ENOMEM);
	for (int i = 0; i < ubi->vtbl_slots; i++)
		vtbl[i] = ubi_empty_vtbl_record;
	for (int i = 0; i < UBI_LAYOUT_VOLUME_EBS; i++) {
		int err = create_vtbl(ubi, ai, i, vtbl);
		if (err) {
			vfree(vtbl);
			return ERR_PTR<ubi_vtbl_record>(err);
		}
	}
	return vtbl;
}

ubi_volume *new_volume(ubi_device *ubi, int vol_id)
{
	auto *vol = static_cast<ubi_volume *>(kmalloc(sizeof(ubi_volume), GFP_KERNEL | __GFP_ZERO));
	if (!vol)
		return nullptr;
	vol->vol_id = vol_id;
	vol->ubi = ubi;
	return vol;
}

/* A static volume's size in use, from what the scan found of it. */
void set_static_usage(const ubi_attach_info *ai, ubi_volume *vol)
{
	const ubi_av *av = ubi_find_av(ai, vol->vol_id);
	if (!av || !av->leb_count)
		return; /* nothing written yet: empty */
	if (av->leb_count != av->used_ebs) {
		ubi_warn("static volume %d misses %d LEBs - corrupted", av->vol_id, av->used_ebs - av->leb_count);
		vol->corrupted = 1;
		return;
	}
	vol->used_ebs = av->used_ebs;
	vol->used_bytes = (long long)(vol->used_ebs - 1) * vol->usable_leb_size + av->last_data_size;
	vol->last_eb_bytes = av->last_data_size;
}

int add_user_volume(ubi_device *ubi, const ubi_attach_info *ai, const ubi_vtbl_record *r, int i)
{
	ubi_volume *vol = new_volume(ubi, i);
	if (!vol)
		return -ENOMEM;
	vol->reserved_pebs = record_int(r->reserved_pebs);
	vol->alignment = record_int(r->alignment);
	vol->data_pad = record_int(r->data_pad);
	vol->upd_marker = r->upd_marker;
	vol->vol_type = r->vol_type == UBI_VID_DYNAMIC ? UBI_VTYPE_DYNAMIC : UBI_VTYPE_STATIC;
	vol->name_len = r->name_len.get();
	vol->usable_leb_size = ubi->leb_size - vol->data_pad;
	memcpy(vol->name, r->name, size_t(vol->name_len));
	vol->name[vol->name_len] = '\0';

	if (r->flags & UBI_VTBL_AUTORESIZE_FLG) {
		if (ubi->autoresize_vol_id != -1) {
			ubi_err("more than one auto-resize volume (%d and %d)", ubi->autoresize_vol_id, i);
			kfree(vol);
			return -EINVAL;
		}
		ubi->autoresize_vol_id = i;
	}

	ubi_assert(!ubi->volumes[i]);
	ubi->volumes[i] = vol;
	ubi->vol_count++;

	if (vol->vol_type == UBI_VTYPE_DYNAMIC) {
		/* How much of it holds data cannot be known: all of it counts. */
		vol->used_ebs = vol->reserved_pebs;
		vol->last_eb_bytes = vol->usable_leb_size;
		vol->used_bytes = (long long)vol->used_ebs * vol->usable_leb_size;
	} else {
		set_static_usage(ai, vol);
	}
	return 0;
}

int add_layout_volume(ubi_device *ubi)
{
	ubi_volume *vol = new_volume(ubi, UBI_LAYOUT_VOLUME_ID);
	if (!vol)
		return -ENOMEM;
	vol->reserved_pebs = UBI_LAYOUT_VOLUME_EBS;
	vol->alignment = UBI_LAYOUT_VOLUME_ALIGN;
	vol->vol_type = UBI_VTYPE_DYNAMIC;
	vol->name_len = sizeof(UBI_LAYOUT_VOLUME_NAME) - 1;
	memcpy(vol->name, UBI_LAYOUT_VOLUME_NAME, sizeof(UBI_LAYOUT_VOLUME_NAME));
	vol->usable_leb_size = ubi->leb_size;
	vol->used_ebs = vol->reserved_pebs;
	vol->last_eb_bytes = vol->usable_leb_size;
	vol->used_bytes = (long long)vol->used_ebs * vol->usable_leb_size;
	vol->ref_count = 1;
	ubi->volumes[vol_id2idx(ubi, vol->vol_id)] = vol;
	ubi->vol_count++;
	return 0;
}

int init_volumes(ubi_device *ubi, const ubi_attach_info *ai, const ubi_vtbl_record *vtbl)
{
	int reserved_pebs = 0;
	for (int i = 0; i < ubi->vtbl_slots; i++) {
		_cond_resched();
		if (vtbl[i].reserved_pebs.get() == 0)
			continue;
		int err = add_user_volume(ubi, ai, &vtbl[i], i);
		if (err)
			return err;
		reserved_pebs += ubi->volumes[i]->reserved_pebs;
	}

	int err = add_layout_volume(ubi);
	if (err)
		return err;
	reserved_pebs += UBI_LAYOUT_VOLUME_EBS;

	/* Attaching goes on: the volumes may still be read. */
	if (reserved_pebs > ubi->avail_pebs) {
		ubi_err("not enough PEBs, required %d, available %d", reserved_pebs, ubi->avail_pebs);
		if (ubi->corr_peb_count)
			ubi_err("%d PEBs are corrupted and not used", ubi->corr_peb_count);
	}
	ubi->avail_pebs -= reserved_pebs;
	ubi->total_reserved_pebs += reserved_pebs;
	return 0;
}

/*
 * LEBs at or above the volume's size are left from a shrink whose
 * erasures a power cut or a failure stopped: they go to be erased.
 */
void drop_lebs_beyond(ubi_attach_info *ai, ubi_av *av, int reserved_pebs)
{
	rb_node *rb = rb_first(&av->root);
	while (rb) {
		rb_node *next = rb_next(rb);
		ubi_aeb *aeb = rb_entry(rb, ubi_aeb, u.rb);
		if (aeb->lnum >= reserved_pebs) {
			ubi_warn("PEB %d holds LEB %d:%d beyond the volume's %d PEBs, it will be erased", aeb->pnum,
				 av->vol_id, aeb->lnum, reserved_pebs);
			rb_erase(rb, &av->root);
			list_add_tail(&aeb->u.list, &ai->erase);
			av->leb_count--;
		}
		rb = next;
	}
	rb_node *last = rb_last(&av->root);
	av->highest_lnum = last ? rb_entry(last, ubi_aeb, u.rb)->lnum : 0;
}

int check_av(ubi_attach_info *ai, const ubi_volume *vol, ubi_av *av)
{
	int err;
	/* A static volume never holds LEBs past its size: its used_ebs would not fit either. */
	if (av->highest_lnum >= vol->reserved_pebs) {
		if (vol->vol_type == UBI_VTYPE_STATIC) {
			err = 1;
			goto bad;
		}
		drop_lebs_beyond(ai, av, vol->reserved_pebs);
	}
	if (av->leb_count > vol->reserved_pebs) {
		err = 2;
		goto bad;
	}
	if (av->vol_type != vol->vol_type) {
		err = 3;
		goto bad;
	}
	if (av->used_ebs > vol->reserved_pebs) {
		err = 4;
		goto bad;
	}
	if (av->data_pad != vol->data_pad) {
		err = 5;
		goto bad;
	}
	return 0;

bad:
	ubi_err("bad attaching information, error %d", err);
	ubi_dump_av(av);
	ubi_dump_vol_info(vol);
	return -EINVAL;
}

/* A volume the table lists must agree with what was found; one it does not list is erased. */
int check_volume_found(ubi_attach_info *ai, int vol_id, const ubi_volume *vol)
{
	ubi_av *av = ubi_find_av(ai, vol_id);
	if (!av)
		return 0;
	if (!vol) {
		ubi_remove_av(ai, av);
		return 0;
	}
	return check_av(ai, vol, av);
}

int check_attaching_info(const ubi_device *ubi, ubi_attach_info *ai)
{
	if (ai->vols_found > UBI_INT_VOL_COUNT + ubi->vtbl_slots) {
		ubi_err("found %d volumes while attaching, maximum is %d + %d", ai->vols_found, UBI_INT_VOL_COUNT,
			ubi->vtbl_slots);
		return -EINVAL;
	}
	/* Every user volume, not only the highest ID: the layout volume's ID is higher than all. */
	rb_node *rb;
	ubi_av *av;
	ubi_rb_for_each_entry(rb, av, &ai->volumes, rb) {
		if (av->vol_id >= ubi->vtbl_slots + UBI_INT_VOL_COUNT && av->vol_id < UBI_INTERNAL_VOL_START) {
			ubi_err("too large volume ID %d found", av->vol_id);
			return -EINVAL;
		}
	}

	for (int i = 0; i < ubi->vtbl_slots; i++) {
		_cond_resched();
		int err = check_volume_found(ai, i, ubi->volumes[i]);
		if (err)
			return err;
	}
	/* The last index holds the layout volume: its own LEBs are checked against it. */
	_cond_resched();
	int err = check_volume_found(ai, ubi->vtbl_slots, nullptr);
	if (err)
		return err;
	return check_volume_found(ai, UBI_LAYOUT_VOLUME_ID, ubi->volumes[ubi->vtbl_slots]);
}

} // namespace

void ubi_free_volume_records(ubi_device *ubi)
{
	for (ubi_volume *&vol : ubi->volumes) {
		if (!vol)
			continue;
		kfree(vol->eba_table);
		kfree(vol);
		vol = nullptr;
	}
	ubi->vol_count = 0;
	vfree(ubi->vtbl);
	ubi->vtbl = nullptr;
}

int ubi_read_volume_table(ubi_device *ubi, ubi_attach_info *ai)
{
	ubi->vtbl_slots = min(ubi->leb_size / UBI_VTBL_RECORD_SIZE, UBI_MAX_VOLUMES);
	ubi->vtbl_size = (ubi->vtbl_slots * UBI_VTBL_RECORD_SIZE + ubi->min_io_size - 1) / ubi->min_io_size *
			 ubi->min_io_size;

	ubi_av *av = ubi_find_av(ai, UBI_LAYOUT_VOLUME_ID);
	ubi_vtbl_record *vtbl;
	if (!av) {
		if (!ai->is_empty) {
			ubi_err("the layout volume was not found");
			return -EINVAL;
		}
		vtbl = create_empty_lvol(ubi, ai);
	} else {
		if (av->leb_count > UBI_LAYOUT_VOLUME_EBS) {
			ubi_err("too many LEBs (%d) in layout volume", av->leb_count);
			return -EINVAL;
		}
		vtbl = process_lvol(ubi, ai, av);
	}
	if (IS_ERR(vtbl))
		return int(PTR_ERR(vtbl));
	ubi->vtbl = vtbl;

	ubi->avail_pebs = ubi->good_peb_count - ubi->corr_peb_count;
	int err = init_volumes(ubi, ai, ubi->vtbl);
	if (!err)
		err = check_attaching_info(ubi, ai);
	if (err)
		ubi_free_volume_records(ubi);
	return err;
}

int ubi_change_vtbl_record(ubi_device *ubi, int idx, ubi_vtbl_record *vtbl_rec)
{
	ubi_assert(idx >= 0 && idx < ubi->vtbl_slots);
	if (vtbl_rec) {
		vtbl_rec->crc.set(ubi_crc32(vtbl_rec, UBI_VTBL_RECORD_SIZE_CRC));
		ubi->vtbl[idx] = *vtbl_rec;
	} else {
		ubi->vtbl[idx] = ubi_empty_vtbl_record;
	}
	return write_both_copies(ubi);
}

int ubi_vtbl_rename_volumes(ubi_device *ubi, list_head *rename_list)
{
	ubi_rename_item *re;
	list_for_each_entry(re, rename_list, list) {
		ubi_vtbl_record *r = &ubi->vtbl[re->desc->vol->vol_id];
		if (re->remove) {
			*r = ubi_empty_vtbl_record;
			continue;
		}
		r->name_len.set(u16(re->name_len));
		memset(r->name, 0, sizeof(r->name));
		memcpy(r->name, re->name, size_t(re->name_len));
		r->crc.set(ubi_crc32(r, UBI_VTBL_RECORD_SIZE_CRC));
	}
	return write_both_copies(ubi);
}
