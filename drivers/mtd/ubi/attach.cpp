/*
 * Attaching: read both headers of every PEB and sort the PEBs into the
 * volumes' LEB trees and the free, erase, corrupted and alien lists; of
 * two PEBs holding one LEB the newer good one wins. Then the volume
 * table, wear levelling and the eraseblock association are built from
 * what was found, and the attach information is freed again.
 */
#include <qarno/errno.h>
#include <qarno/hexdump.h>
#include <qarno/math64.h>
#include <qarno/random.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "ubi.h"

namespace {

constexpr int UBI_UNKNOWN = -1;

/* The header buffers of the scan; attaches are serialised by ubi_devices_mutex. */
constinit ubi_ec_hdr *ech;
constinit ubi_vid_hdr *vidh;

ubi_aeb *new_aeb(ubi_attach_info *ai, int pnum, int vol_id, int lnum, int ec)
{
	auto *aeb = static_cast<ubi_aeb *>(kmem_cache_alloc(ai->aeb_slab_cache, GFP_KERNEL));
	if (!aeb)
		return nullptr;
	memset(aeb, 0, sizeof(*aeb));
	aeb->pnum = pnum;
	aeb->vol_id = vol_id;
	aeb->lnum = lnum;
	aeb->ec = ec;
	return aeb;
}

int add_to_list(ubi_attach_info *ai, int pnum, int vol_id, int lnum, int ec, bool to_head, list_head *list)
{
	ubi_aeb *aeb = new_aeb(ai, pnum, vol_id, lnum, ec);
	if (!aeb)
		return -ENOMEM;
	if (to_head)
		list_add(&aeb->u.list, list);
	else
		list_add_tail(&aeb->u.list, list);
	return 0;
}

int add_to_erase(ubi_attach_info *ai, int pnum, int ec, bool to_head)
{
	return add_to_list(ai, pnum, UBI_UNKNOWN, UBI_UNKNOWN, ec, to_head, &ai->erase);
}

int add_corrupted(ubi_attach_info *ai, int pnum, int ec)
{
	int err = add_to_list(ai, pnum, UBI_UNKNOWN, UBI_UNKNOWN, ec, true, &ai->corr);
	if (!err)
		ai->corr_peb_count++;
	return err;
}

int vid_vol_type(const ubi_vid_hdr *vid_hdr)
{
	return vid_hdr->vol_type == UBI_VID_DYNAMIC ? UBI_VTYPE_DYNAMIC : UBI_VTYPE_STATIC;
}

/* Every LEB of a volume must agree with the first one found. */
int validate_vid_hdr(const ubi_vid_hdr *vid_hdr, const ubi_av *av, int pnum)
{
	if (av->leb_count == 0)
		return 0;
	if (int(vid_hdr->vol_id.get()) != av->vol_id) {
		ubi_err("inconsistent vol_id");
		goto bad;
	}
	if (vid_vol_type(vid_hdr) != av->vol_type) {
		ubi_err("inconsistent vol_type");
		goto bad;
	}
	if (int(vid_hdr->used_ebs.get()) != av->used_ebs) {
		ubi_err("inconsistent used_ebs");
		goto bad;
	}
	if (int(vid_hdr->data_pad.get()) != av->data_pad) {
		ubi_err("inconsistent data_pad");
		goto bad;
	}
	return 0;

bad:
	ubi_err("inconsistent VID header at PEB %d", pnum);
	ubi_dump_vid_hdr(vid_hdr);
	ubi_dump_av(av);
	return -EINVAL;
}

ubi_av *add_volume(ubi_attach_info *ai, int vol_id, const ubi_vid_hdr *vid_hdr)
{
	rb_node **p = &ai->volumes.node, *parent = nullptr;
	while (*p) {
		parent = *p;
		ubi_av *av = rb_entry(parent, ubi_av, rb);
		if (vol_id == av->vol_id)
			return av;
		p = vol_id < av->vol_id ? &parent->left : &parent->right;
	}

	auto *av = static_cast<ubi_av *>(kmalloc(sizeof(ubi_av), GFP_KERNEL | __GFP_ZERO));
	if (!av)
		return ERR_PTR<ubi_av>(-ENOMEM);
	av->vol_id = vol_id;
	av->root = RB_ROOT;
	av->used_ebs = int(vid_hdr->used_ebs.get());
	av->data_pad = int(vid_hdr->data_pad.get());
	av->compat = vid_hdr->compat;
	av->vol_type = vid_vol_type(vid_hdr);
	if (vol_id > ai->highest_vol_id)
		ai->highest_vol_id = vol_id;
	rb_link_node(&av->rb, parent, p);
	rb_insert_color(&av->rb, &ai->volumes);
	ai->vols_found++;
	return av;
}

/* 0 when the data area can be erased (bit-flips, ECC errors or all 0xFF), 1 when it holds data. */
int check_corruption(ubi_device *ubi, const ubi_vid_hdr *vid_hdr, int pnum)
{
	mutex_lock(&ubi->buf_mutex);
	memset(ubi->peb_buf, 0x00, size_t(ubi->leb_size));
	int err = ubi_io_read(ubi, ubi->peb_buf, pnum, ubi->leb_start, ubi->leb_size);
	if (err == UBI_IO_BITFLIPS || err == -EBADMSG) {
		/* Unstable data: most probably a write cut by a power loss. */
		err = 0;
		goto out;
	}
	if (err)
		goto out;
	if (ubi_check_pattern(ubi->peb_buf, 0xFF, ubi->leb_size))
		goto out;

	ubi_err("PEB %d contains corrupted VID header, and the data does not contain all 0xFF", pnum);
	ubi_err("this may be a non-UBI PEB or a severe VID header corruption which requires manual inspection");
	ubi_dump_vid_hdr(vid_hdr);
	printk(KERN_ERR "hexdump of PEB %d offset %d, length %d\n", pnum, ubi->leb_start, ubi->leb_size);
	print_hex_dump(KERN_DEBUG, "", DUMP_PREFIX_OFFSET, 32, 1, ubi->peb_buf, size_t(ubi->leb_size), true);
	err = 1;
out:
	mutex_unlock(&ubi->buf_mutex);
	return err;
}

/* The PEB's good EC header: its image must be the device's. */
int check_image_seq(ubi_device *ubi, int pnum)
{
	int image_seq = int(ech->image_seq.get());
	if (!ubi->image_seq)
		ubi->image_seq = image_seq;
	if (image_seq && ubi->image_seq != image_seq) {
		ubi_err("bad image sequence number %d in PEB %d, expected %d", image_seq, pnum, ubi->image_seq);
		ubi_dump_ec_hdr(ech);
		return -EINVAL;
	}
	return 0;
}

/* A PEB whose VID header is not a valid LEB: which list it goes to. */
int file_no_leb(ubi_device *ubi, ubi_attach_info *ai, int pnum, int vid_err, int ec_err, int ec, bool bitflips)
{
	switch (vid_err) {
	case UBI_IO_BAD_HDR_ECC:
	case UBI_IO_BAD_HDR:
		if (ec_err)
			return add_to_erase(ai, pnum, UBI_UNKNOWN, true);
		{
			int err = check_corruption(ubi, vidh, pnum);
			if (err < 0)
				return err;
			return err ? add_corrupted(ai, pnum, ec) : add_to_erase(ai, pnum, ec, true);
		}
	case UBI_IO_EMPTY_BITFLIPS:
		return add_to_erase(ai, pnum, ec, true);
	default: /* UBI_IO_EMPTY */
		if (ec_err || bitflips)
			return add_to_erase(ai, pnum, ec, true);
		return add_to_list(ai, pnum, UBI_UNKNOWN, UBI_UNKNOWN, ec, false, &ai->free);
	}
}

/* Internal volumes other than the layout volume: 1 when the PEB is dealt with here, 0 to go on. */
int internal_volume(ubi_device *ubi, ubi_attach_info *ai, int pnum, int ec)
{
	int vol_id = int(vidh->vol_id.get());
	int lnum = int(vidh->lnum.get());
	switch (vidh->compat) {
	case UBI_COMPAT_DELETE:
		if (vol_id != UBI_QUIET_DELETE_VOL_ID1 && vol_id != UBI_QUIET_DELETE_VOL_ID2)
			ubi_msg("\"delete\" compatible internal volume %d:%d found, will remove it", vol_id, lnum);
		return add_to_list(ai, pnum, vol_id, lnum, ec, true, &ai->erase) ?: 1;
	case UBI_COMPAT_RO:
		ubi_msg("read-only compatible internal volume %d:%d found, switch to read-only mode", vol_id, lnum);
		ubi->ro_mode = 1;
		return 0;
	case UBI_COMPAT_PRESERVE:
		ubi_msg("\"preserve\" compatible internal volume %d:%d found", vol_id, lnum);
		if (int err = add_to_list(ai, pnum, vol_id, lnum, ec, false, &ai->alien))
			return err;
		ai->alien_peb_count++;
		return 1;
	default: /* UBI_COMPAT_REJECT: the header read validated it */
		ubi_err("incompatible internal volume %d:%d found", vol_id, lnum);
		return -EINVAL;
	}
}

void count_ec(ubi_attach_info *ai, int ec)
{
	ai->ec_sum += u64(ec);
	ai->ec_count++;
	if (ec > ai->max_ec)
		ai->max_ec = ec;
}

int scan_peb(ubi_device *ubi, ubi_attach_info *ai, int pnum)
{
	int err = ubi_io_is_bad(ubi, pnum);
	if (err < 0)
		return err;
	if (err) {
		ai->bad_peb_count++;
		return 0;
	}

	bool bitflips = false;
	int ec_err = 0, ec = UBI_UNKNOWN;
	err = ubi_io_read_ec_hdr(ubi, pnum, ech, 0);
	if (err < 0)
		return err;
	switch (err) {
	case 0:
		break;
	case UBI_IO_BITFLIPS:
		bitflips = true;
		break;
	case UBI_IO_EMPTY:
	case UBI_IO_EMPTY_BITFLIPS:
		ai->empty_peb_count++;
		return add_to_erase(ai, pnum, UBI_UNKNOWN, err == UBI_IO_EMPTY_BITFLIPS);
	default: /* UBI_IO_BAD_HDR, UBI_IO_BAD_HDR_ECC */
		/* A LEB found here is moved elsewhere later: its EC header must be written again. */
		ec_err = err;
		bitflips = true;
		break;
	}

	if (!ec_err) {
		/* Validated by the read: at most UBI_MAX_ERASECOUNTER. */
		ec = int(ech->ec.get());
		err = check_image_seq(ubi, pnum);
		if (err)
			return err;
	}

	err = ubi_io_read_vid_hdr(ubi, pnum, vidh, 0);
	if (err < 0)
		return err;
	if (err == UBI_IO_BITFLIPS)
		bitflips = true;
	if (err == UBI_IO_BAD_HDR_ECC && ec_err == UBI_IO_BAD_HDR_ECC)
		ai->maybe_bad_peb_count++;
	if (err && err != UBI_IO_BITFLIPS) {
		err = file_no_leb(ubi, ai, pnum, err, ec_err, ec, bitflips);
		if (err)
			return err;
		if (!ec_err)
			count_ec(ai, ec);
		return 0;
	}

	int vol_id = int(vidh->vol_id.get());
	if (vol_id > UBI_INTERNAL_VOL_START) {
		err = internal_volume(ubi, ai, pnum, ec);
		if (err)
			return err < 0 ? err : 0;
	}

	if (ec_err)
		ubi_warn("valid VID header but corrupted EC header at PEB %d", pnum);
	err = ubi_add_to_av(ubi, ai, pnum, ec, vidh, bitflips);
	if (err)
		return err;
	if (!ec_err)
		count_ec(ai, ec);
	return 0;
}

int late_analysis(ubi_device *ubi, ubi_attach_info *ai)
{
	int usable = ubi->peb_count - ai->bad_peb_count - ai->alien_peb_count;
	int max_corr = usable / 20 ?: UBI_CORRUPTED_LIMIT_SMALL;

	if (ai->corr_peb_count) {
		ubi_err("%d PEBs are corrupted and preserved", ai->corr_peb_count);
		printk(KERN_ERR "Corrupted PEBs are:");
		ubi_aeb *aeb;
		list_for_each_entry(aeb, &ai->corr, u.list)
			printk(KERN_CONT " %d", aeb->pnum);
		printk(KERN_CONT "\n");
		/* Many corrupted PEBs: more likely a flash of something else than power cuts. */
		if (ai->corr_peb_count >= max_corr) {
			ubi_err("too many corrupted PEBs, refusing");
			return -EINVAL;
		}
	}

	if (ai->empty_peb_count + ai->maybe_bad_peb_count == usable) {
		/* A couple of unreadable PEBs do not make an erased flash something else. */
		if (ai->maybe_bad_peb_count <= 2) {
			ai->is_empty = 1;
			ubi_msg("empty MTD device detected");
			get_random_bytes(&ubi->image_seq, sizeof(ubi->image_seq));
		} else {
			ubi_err("MTD device is not UBI-formatted and possibly contains non-UBI data - refusing it");
			return -EINVAL;
		}
	}
	return 0;
}

void set_unknown_ec(list_head *list, int mean_ec)
{
	ubi_aeb *aeb;
	list_for_each_entry(aeb, list, u.list)
		if (aeb->ec == UBI_UNKNOWN)
			aeb->ec = mean_ec;
}

void fill_in_mean_ec(ubi_attach_info *ai)
{
	rb_node *rb1, *rb2;
	ubi_av *av;
	ubi_aeb *aeb;
	ubi_rb_for_each_entry(rb1, av, &ai->volumes, rb)
		ubi_rb_for_each_entry(rb2, aeb, &av->root, u.rb)
			if (aeb->ec == UBI_UNKNOWN)
				aeb->ec = ai->mean_ec;
	set_unknown_ec(&ai->free, ai->mean_ec);
	set_unknown_ec(&ai->corr, ai->mean_ec);
	set_unknown_ec(&ai->erase, ai->mean_ec);
}

int self_check_ai(ubi_device *ubi, ubi_attach_info *ai);

int scan_all(ubi_device *ubi, ubi_attach_info *ai)
{
	for (int pnum = 0; pnum < ubi->peb_count; pnum++) {
		_cond_resched();
		int err = scan_peb(ubi, ai, pnum);
		if (err < 0)
			return err;
	}
	ubi_msg("scanning is finished");

	if (ai->ec_count)
		ai->mean_ec = int(div_u64(ai->ec_sum, u32(ai->ec_count)));

	int err = late_analysis(ubi, ai);
	if (err)
		return err;
	fill_in_mean_ec(ai);
	return self_check_ai(ubi, ai);
}

ubi_attach_info *alloc_ai()
{
	auto *ai = static_cast<ubi_attach_info *>(kmalloc(sizeof(ubi_attach_info), GFP_KERNEL | __GFP_ZERO));
	if (!ai)
		return nullptr;
	INIT_LIST_HEAD(&ai->corr);
	INIT_LIST_HEAD(&ai->free);
	INIT_LIST_HEAD(&ai->erase);
	INIT_LIST_HEAD(&ai->alien);
	ai->volumes = RB_ROOT;
	ai->aeb_slab_cache = kmem_cache_create("ubi_aeb_slab_cache", sizeof(ubi_aeb), 0, 0, nullptr);
	if (!ai->aeb_slab_cache) {
		kfree(ai);
		return nullptr;
	}
	return ai;
}

void free_list(ubi_attach_info *ai, list_head *list)
{
	ubi_aeb *aeb, *tmp;
	list_for_each_entry_safe(aeb, tmp, list, u.list) {
		list_del(&aeb->u.list);
		kmem_cache_free(ai->aeb_slab_cache, aeb);
	}
}

void destroy_av(ubi_attach_info *ai, ubi_av *av)
{
	while (rb_node *rb = rb_first(&av->root)) {
		rb_erase(rb, &av->root);
		kmem_cache_free(ai->aeb_slab_cache, rb_entry(rb, ubi_aeb, u.rb));
	}
	kfree(av);
}

void destroy_ai(ubi_attach_info *ai)
{
	free_list(ai, &ai->alien);
	free_list(ai, &ai->erase);
	free_list(ai, &ai->corr);
	free_list(ai, &ai->free);
	while (rb_node *rb = rb_first(&ai->volumes)) {
		rb_erase(rb, &ai->volumes);
		destroy_av(ai, rb_entry(rb, ubi_av, rb));
	}
	kmem_cache_destroy(ai->aeb_slab_cache);
	kfree(ai);
}

int alloc_scan_buffers(const ubi_device *ubi)
{
	ech = static_cast<ubi_ec_hdr *>(kmalloc(size_t(ubi->ec_hdr_aligned_size), GFP_KERNEL | __GFP_ZERO));
	vidh = ubi_zalloc_vid_hdr(ubi, GFP_KERNEL);
	return ech && vidh ? 0 : -ENOMEM;
}

void free_scan_buffers(const ubi_device *ubi)
{
	ubi_free_vid_hdr(ubi, vidh);
	kfree(ech);
	vidh = nullptr;
	ech = nullptr;
}

/* ec is the counter after this erasure, wide enough for one past the largest a header holds. */
int early_erase_peb(ubi_device *ubi, int pnum, long long ec)
{
	/* The counter stays below UBI_MAX_ERASECOUNTER: one more erasure must still be countable. */
	if (ec >= UBI_MAX_ERASECOUNTER) {
		ubi_err("erase counter overflow at PEB %d, EC %lld", pnum, ec);
		return -EINVAL;
	}
	auto *ec_hdr = static_cast<ubi_ec_hdr *>(kmalloc(size_t(ubi->ec_hdr_aligned_size), GFP_KERNEL | __GFP_ZERO));
	if (!ec_hdr)
		return -ENOMEM;
	ec_hdr->ec.set(u64(ec));
	int err = ubi_io_sync_erase(ubi, pnum, 0);
	if (err >= 0)
		err = ubi_io_write_ec_hdr(ubi, pnum, ec_hdr);
	kfree(ec_hdr);
	return err;
}

/* Self-checks of the attach information. */

int check_av_fields(const ubi_device *ubi, const ubi_attach_info *ai, const ubi_av *av)
{
	if (av->vol_id < 0 || av->highest_lnum < 0 || av->leb_count < 0 || av->vol_type < 0 || av->used_ebs < 0 ||
	    av->data_pad < 0 || av->last_data_size < 0) {
		ubi_err("negative values");
		return -1;
	}
	if (av->vol_id >= UBI_MAX_VOLUMES && av->vol_id < UBI_INTERNAL_VOL_START) {
		ubi_err("bad vol_id");
		return -1;
	}
	if (av->vol_id > ai->highest_vol_id) {
		ubi_err("highest_vol_id is %d, but vol_id %d is there", ai->highest_vol_id, av->vol_id);
		return -1;
	}
	if (av->vol_type != UBI_VTYPE_DYNAMIC && av->vol_type != UBI_VTYPE_STATIC) {
		ubi_err("bad vol_type");
		return -1;
	}
	if (av->data_pad > ubi->leb_size / 2) {
		ubi_err("bad data_pad");
		return -1;
	}
	return 0;
}

int check_aeb_fields(const ubi_device *ubi, const ubi_attach_info *ai, const ubi_av *av, const ubi_aeb *aeb)
{
	if (aeb->pnum < 0 || aeb->ec < 0) {
		ubi_err("negative values");
		return -1;
	}
	if (aeb->ec > ai->max_ec) {
		ubi_err("bad ai->max_ec (%d), %d found", ai->max_ec, aeb->ec);
		return -1;
	}
	if (aeb->pnum >= ubi->peb_count) {
		ubi_err("too high PEB number %d, total PEBs %d", aeb->pnum, ubi->peb_count);
		return -1;
	}
	if (av->vol_type == UBI_VTYPE_STATIC) {
		if (aeb->lnum >= av->used_ebs) {
			ubi_err("bad lnum or used_ebs");
			return -1;
		}
	} else if (av->used_ebs != 0) {
		ubi_err("non-zero used_ebs");
		return -1;
	}
	if (aeb->lnum > av->highest_lnum) {
		ubi_err("incorrect highest_lnum or lnum");
		return -1;
	}
	return 0;
}

/* The PEB's VID header read again: 0, -EINVAL for a mismatch (reported), or a read error. */
int check_aeb_on_flash(ubi_device *ubi, const ubi_av *av, const ubi_aeb *aeb, const ubi_aeb *last, ubi_vid_hdr *vh)
{
	int err = ubi_io_read_vid_hdr(ubi, aeb->pnum, vh, 1);
	if (err && err != UBI_IO_BITFLIPS) {
		ubi_err("VID header is not OK (%d)", err);
		return err < 0 ? err : -EIO;
	}
	int vol_type = vid_vol_type(vh);
	if (av->vol_type != vol_type) {
		ubi_err("bad vol_type");
		goto bad;
	}
	if (aeb->sqnum != vh->sqnum.get()) {
		ubi_err("bad sqnum %llu", (unsigned long long)aeb->sqnum);
		goto bad;
	}
	if (av->vol_id != int(vh->vol_id.get())) {
		ubi_err("bad vol_id %d", av->vol_id);
		goto bad;
	}
	if (av->compat != vh->compat) {
		ubi_err("bad compat %d", vh->compat);
		goto bad;
	}
	if (aeb->lnum != int(vh->lnum.get())) {
		ubi_err("bad lnum %d", aeb->lnum);
		goto bad;
	}
	if (av->used_ebs != int(vh->used_ebs.get())) {
		ubi_err("bad used_ebs %d", av->used_ebs);
		goto bad;
	}
	if (av->data_pad != int(vh->data_pad.get())) {
		ubi_err("bad data_pad %d", av->data_pad);
		goto bad;
	}
	if (aeb == last) {
		if (av->highest_lnum != int(vh->lnum.get())) {
			ubi_err("bad highest_lnum %d", av->highest_lnum);
			goto bad;
		}
		if (av->last_data_size != int(vh->data_size.get())) {
			ubi_err("bad last_data_size %d", av->last_data_size);
			goto bad;
		}
	}
	return 0;

bad:
	ubi_err("bad attaching information about LEB %d", aeb->lnum);
	ubi_dump_aeb(aeb, 0);
	ubi_dump_av(av);
	ubi_dump_vid_hdr(vh);
	return -EINVAL;
}

int check_av(ubi_device *ubi, const ubi_attach_info *ai, const ubi_av *av, ubi_vid_hdr *vh)
{
	if (check_av_fields(ubi, ai, av))
		goto bad_av;

	{
		int leb_count = 0;
		ubi_aeb *aeb = nullptr, *last = nullptr;
		rb_node *rb;
		ubi_rb_for_each_entry(rb, aeb, &av->root, u.rb) {
			_cond_resched();
			last = aeb;
			leb_count++;
			if (check_aeb_fields(ubi, ai, av, aeb)) {
				ubi_err("bad attaching information about LEB %d", aeb->lnum);
				ubi_dump_aeb(aeb, 0);
				ubi_dump_av(av);
				return -EINVAL;
			}
		}
		if (leb_count != av->leb_count) {
			ubi_err("bad leb_count, %d objects in the tree", leb_count);
			goto bad_av;
		}
		if (!last)
			return 0;
		if (last->lnum != av->highest_lnum) {
			ubi_err("bad highest_lnum");
			goto bad_av;
		}
		ubi_rb_for_each_entry(rb, aeb, &av->root, u.rb) {
			int err = check_aeb_on_flash(ubi, av, aeb, last, vh);
			if (err)
				return err;
		}
	}
	return 0;

bad_av:
	ubi_err("bad attaching information about volume %d", av->vol_id);
	ubi_dump_av(av);
	return -EINVAL;
}

/* Every PEB must be bad or have exactly one place in the attach information. */
int check_all_referred(ubi_device *ubi, const ubi_attach_info *ai)
{
	u8 *seen = static_cast<u8 *>(kmalloc(size_t(ubi->peb_count), GFP_KERNEL | __GFP_ZERO));
	if (!seen)
		return -ENOMEM;
	int err = 0;
	for (int pnum = 0; pnum < ubi->peb_count; pnum++) {
		err = ubi_io_is_bad(ubi, pnum);
		if (err < 0)
			goto out;
		seen[pnum] = u8(err);
	}
	{
		rb_node *rb1, *rb2;
		ubi_av *av;
		ubi_aeb *aeb;
		ubi_rb_for_each_entry(rb1, av, &ai->volumes, rb)
			ubi_rb_for_each_entry(rb2, aeb, &av->root, u.rb)
				seen[aeb->pnum] = 1;
		const list_head *lists[] = { &ai->free, &ai->corr, &ai->erase, &ai->alien };
		for (const list_head *l : lists)
			list_for_each_entry(aeb, l, u.list)
				seen[aeb->pnum] = 1;
	}
	err = 0;
	for (int pnum = 0; pnum < ubi->peb_count; pnum++)
		if (!seen[pnum]) {
			ubi_err("PEB %d is not referred", pnum);
			err = -EINVAL;
		}
out:
	kfree(seen);
	return err;
}

int self_check_ai(ubi_device *ubi, ubi_attach_info *ai)
{
	if (!ubi_dbg_chk_gen(ubi))
		return 0;
	if (ai->is_empty && ai->vols_found) {
		ubi_err("bad is_empty flag");
		return -EINVAL;
	}
	ubi_vid_hdr *vh = ubi_zalloc_vid_hdr(ubi, GFP_KERNEL);
	if (!vh)
		return -ENOMEM;
	int vols_found = 0, err = 0;
	rb_node *rb;
	ubi_av *av;
	ubi_rb_for_each_entry(rb, av, &ai->volumes, rb) {
		_cond_resched();
		vols_found++;
		err = check_av(ubi, ai, av, vh);
		if (err)
			goto out;
	}
	if (vols_found != ai->vols_found) {
		ubi_err("bad ai->vols_found %d, should be %d", ai->vols_found, vols_found);
		err = -EINVAL;
		goto out;
	}
	err = check_all_referred(ubi, ai);
out:
	ubi_free_vid_hdr(ubi, vh);
	return err;
}

} // namespace

ubi_av *ubi_find_av(const ubi_attach_info *ai, int vol_id)
{
	rb_node *p = ai->volumes.node;
	while (p) {
		ubi_av *av = rb_entry(p, ubi_av, rb);
		if (vol_id == av->vol_id)
			return av;
		p = vol_id < av->vol_id ? p->left : p->right;
	}
	return nullptr;
}

void ubi_remove_av(ubi_attach_info *ai, ubi_av *av)
{
	while (rb_node *rb = rb_first(&av->root)) {
		ubi_aeb *aeb = rb_entry(rb, ubi_aeb, u.rb);
		rb_erase(rb, &av->root);
		list_add_tail(&aeb->u.list, &ai->erase);
	}
	rb_erase(&av->rb, &ai->volumes);
	kfree(av);
	ai->vols_found--;
}

int ubi_compare_lebs(ubi_device *ubi, const ubi_aeb *aeb, int pnum, const ubi_vid_hdr *vid_hdr)
{
	u64 sqnum2 = vid_hdr->sqnum.get();
	if (sqnum2 == aeb->sqnum) {
		/* Only an image without sequence numbers has two equal ones: nothing tells which is newer. */
		ubi_err("unsupported on-flash UBI format");
		return -EINVAL;
	}

	bool second_is_newer = sqnum2 > aeb->sqnum;
	ubi_vid_hdr *vh = nullptr;
	if (second_is_newer) {
		if (!vid_hdr->copy_flag)
			return 1;
	} else {
		if (!aeb->copy_flag)
			return 0;
		pnum = aeb->pnum;
		vh = ubi_zalloc_vid_hdr(ubi, GFP_KERNEL);
		if (!vh)
			return -ENOMEM;
		int err = ubi_io_read_vid_hdr(ubi, pnum, vh, 0);
		if (err && err != UBI_IO_BITFLIPS) {
			ubi_err("VID of PEB %d header is bad, but it was OK earlier, err %d", pnum, err);
			ubi_free_vid_hdr(ubi, vh);
			return err > 0 ? -EIO : err;
		}
		vid_hdr = vh;
	}

	/* A copy may have been cut short by a power loss: only its data CRC tells. */
	int len = int(vid_hdr->data_size.get());
	mutex_lock(&ubi->buf_mutex);
	int err = ubi_io_read_data(ubi, ubi->peb_buf, pnum, 0, len);
	if (err && err != UBI_IO_BITFLIPS && err != -EBADMSG) {
		mutex_unlock(&ubi->buf_mutex);
		ubi_free_vid_hdr(ubi, vh);
		return err;
	}
	bool good = ubi_crc32(ubi->peb_buf, size_t(len)) == vid_hdr->data_crc.get();
	mutex_unlock(&ubi->buf_mutex);
	ubi_free_vid_hdr(ubi, vh);

	if (!good)
		return (second_is_newer ? 0 : 1) | 4;
	return (second_is_newer ? 1 : 0) | (err ? 2 : 0);
}

int ubi_add_to_av(ubi_device *ubi, ubi_attach_info *ai, int pnum, int ec, const ubi_vid_hdr *vid_hdr, int bitflips)
{
	int vol_id = int(vid_hdr->vol_id.get());
	int lnum = int(vid_hdr->lnum.get());
	u64 sqnum = vid_hdr->sqnum.get();

	ubi_av *av = add_volume(ai, vol_id, vid_hdr);
	if (IS_ERR(av))
		return int(PTR_ERR(av));
	if (ai->max_sqnum < sqnum)
		ai->max_sqnum = sqnum;

	rb_node **p = &av->root.node, *parent = nullptr;
	while (*p) {
		parent = *p;
		ubi_aeb *aeb = rb_entry(parent, ubi_aeb, u.rb);
		if (lnum != aeb->lnum) {
			p = lnum < aeb->lnum ? &parent->left : &parent->right;
			continue;
		}

		/* Two PEBs hold this LEB: a copy or an atomic change that was cut. */
		if (aeb->sqnum == sqnum && sqnum != 0) {
			ubi_err("two LEBs with same sequence number %llu", (unsigned long long)sqnum);
			ubi_dump_aeb(aeb, 0);
			ubi_dump_vid_hdr(vid_hdr);
			return -EINVAL;
		}
		int cmp_res = ubi_compare_lebs(ubi, aeb, pnum, vid_hdr);
		if (cmp_res < 0)
			return cmp_res;
		bool corrupted = cmp_res & 4;
		if (!(cmp_res & 1))
			return add_to_list(ai, pnum, vol_id, lnum, ec, corrupted, &ai->erase);

		int err = validate_vid_hdr(vid_hdr, av, pnum);
		if (err)
			return err;
		err = add_to_list(ai, aeb->pnum, aeb->vol_id, aeb->lnum, aeb->ec, corrupted, &ai->erase);
		if (err)
			return err;
		aeb->ec = ec;
		aeb->pnum = pnum;
		aeb->vol_id = vol_id;
		aeb->lnum = lnum;
		aeb->scrub = (cmp_res & 2) || bitflips;
		aeb->copy_flag = vid_hdr->copy_flag;
		aeb->sqnum = sqnum;
		if (av->highest_lnum == lnum)
			av->last_data_size = int(vid_hdr->data_size.get());
		return 0;
	}

	int err = validate_vid_hdr(vid_hdr, av, pnum);
	if (err)
		return err;
	ubi_aeb *aeb = new_aeb(ai, pnum, vol_id, lnum, ec);
	if (!aeb)
		return -ENOMEM;
	aeb->scrub = bitflips;
	aeb->copy_flag = vid_hdr->copy_flag;
	aeb->sqnum = sqnum;
	if (av->highest_lnum <= lnum) {
		av->highest_lnum = lnum;
		av->last_data_size = int(vid_hdr->data_size.get());
	}
	av->leb_count++;
	rb_link_node(&aeb->u.rb, parent, p);
	rb_insert_color(&aeb->u.rb, &av->root);
	return 0;
}

ubi_aeb *ubi_early_get_peb(ubi_device *ubi, ubi_attach_info *ai)
{
	if (!list_empty(&ai->free)) {
		ubi_aeb *aeb = list_first_entry(&ai->free, ubi_aeb, u.list);
		list_del(&aeb->u.list);
		return aeb;
	}

	/* Erase from the head: the PEBs put there first are the ones that most need it. */
	ubi_aeb *aeb, *tmp;
	list_for_each_entry_safe(aeb, tmp, &ai->erase, u.list) {
		if (aeb->ec == UBI_UNKNOWN)
			aeb->ec = ai->mean_ec;
		long long ec = (long long)aeb->ec + 1;
		if (early_erase_peb(ubi, aeb->pnum, ec))
			continue;
		aeb->ec = int(ec);
		list_del(&aeb->u.list);
		return aeb;
	}

	ubi_err("no free eraseblocks");
	return ERR_PTR<ubi_aeb>(-ENOSPC);
}

ubi_attach_info *ubi_scan(ubi_device *ubi)
{
	ubi_attach_info *ai = alloc_ai();
	if (!ai)
		return ERR_PTR<ubi_attach_info>(-ENOMEM);
	int err = alloc_scan_buffers(ubi);
	if (!err)
		err = scan_all(ubi, ai);
	free_scan_buffers(ubi);
	if (err) {
		destroy_ai(ai);
		return ERR_PTR<ubi_attach_info>(err);
	}
	ubi->bad_peb_count = ai->bad_peb_count;
	ubi->good_peb_count = ubi->peb_count - ubi->bad_peb_count;
	ubi->corr_peb_count = ai->corr_peb_count;
	ubi->max_ec = ai->max_ec;
	ubi->mean_ec = ai->mean_ec;
	return ai;
}

void ubi_destroy_ai(ubi_attach_info *ai) { destroy_ai(ai); }

int ubi_attach(ubi_device *ubi, int)
{
	ubi_attach_info *ai = ubi_scan(ubi);
	if (IS_ERR(ai))
		return int(PTR_ERR(ai));

	int err = ubi_read_volume_table(ubi, ai);
	if (err)
		goto out_ai;
	err = ubi_wl_init(ubi, ai);
	if (err)
		goto out_vtbl;
	err = ubi_eba_init(ubi, ai);
	if (err)
		goto out_wl;
	destroy_ai(ai);
	return 0;

out_wl:
	ubi_wl_close(ubi);
out_vtbl:
	ubi_free_volume_records(ubi);
out_ai:
	destroy_ai(ai);
	return err;
}
