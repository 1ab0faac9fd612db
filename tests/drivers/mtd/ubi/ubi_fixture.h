/*
 * UBI flash contents laid out by hand in a ramtd::dev: EC and VID headers
 * with their CRCs, LEB data, volume-table records and both layout LEBs,
 * so a test makes the flash it needs in a few lines. ubifx::device is a
 * ubi_device over such a flash with the geometry attaching gives it, not
 * registered anywhere, for the layers below attaching.
 *
 * Every number is written big-endian through the media records, the same
 * records the kernel reads; the bytes are checked once against a host
 * ubinize image (tests/drivers/mtd/ubi/media_test.cpp).
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/mtd/ubi-media.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "drivers/mtd/ubi/ubi.h"
#include "tests/drivers/mtd/ram_mtd.h"

namespace ubifx {

/* Where things sit on a PEB. */
struct layout {
	int peb_size;
	int min_io_size;
	int hdr_aligned_size; /* EC and VID header areas */
	int vid_hdr_offset;
	int vid_hdr_aligned_offset;
	int vid_hdr_shift;
	int leb_start;
	int leb_size;
};

inline int align_up(int v, int a) { return (v + a - 1) / a * a; }

/* As attaching places the headers; vid_hdr_offset 0: right after the EC header. */
inline layout layout_of(const mtd_info &mtd, int vid_hdr_offset = 0)
{
	layout l = {};
	l.peb_size = int(mtd.erasesize);
	l.min_io_size = int(mtd.writesize);
	int subpage = int(mtd.writesize >> mtd.subpage_shift);
	l.hdr_aligned_size = align_up(UBI_EC_HDR_SIZE, subpage);
	if (vid_hdr_offset) {
		l.vid_hdr_offset = vid_hdr_offset;
		l.vid_hdr_aligned_offset = vid_hdr_offset / subpage * subpage;
	} else {
		l.vid_hdr_offset = l.vid_hdr_aligned_offset = l.hdr_aligned_size;
	}
	l.vid_hdr_shift = l.vid_hdr_offset - l.vid_hdr_aligned_offset;
	l.leb_start = align_up(l.vid_hdr_offset + UBI_VID_HDR_SIZE, l.min_io_size);
	l.leb_size = l.peb_size - l.leb_start;
	return l;
}

inline u64 peb_addr(const layout &l, int pnum) { return u64(pnum) * u64(l.peb_size); }

inline void fill_ec(ubi_ec_hdr *h, const layout &l, u64 ec, u32 image_seq)
{
	memset(h, 0, sizeof(*h));
	h->magic.set(UBI_EC_HDR_MAGIC);
	h->version = UBI_VERSION;
	h->ec.set(ec);
	h->vid_hdr_offset.set(u32(l.vid_hdr_offset));
	h->data_offset.set(u32(l.leb_start));
	h->image_seq.set(image_seq);
	h->hdr_crc.set(ubi_crc32(h, UBI_EC_HDR_SIZE_CRC));
}

inline void put_ec(ramtd::dev &d, const layout &l, int pnum, u64 ec, u32 image_seq = 0)
{
	ubi_ec_hdr h;
	fill_ec(&h, l, ec, image_seq);
	d.put(peb_addr(l, pnum), &h, sizeof(h));
}

/* A VID header's fields; what is not set is 0 (a dynamic user volume's LEB). */
struct vid {
	int vol_id = 0;
	int lnum = 0;
	u8 vol_type = UBI_VID_DYNAMIC;
	u8 copy_flag = 0;
	u8 compat = 0;
	u32 data_size = 0;
	u32 used_ebs = 0;
	u32 data_pad = 0;
	u32 data_crc = 0;
	u64 sqnum = 0;
};

/* A dynamic user volume's LEB. */
inline vid leb(int vol_id, int lnum, u64 sqnum)
{
	vid v;
	v.vol_id = vol_id;
	v.lnum = lnum;
	v.sqnum = sqnum;
	return v;
}

inline void fill_vid(ubi_vid_hdr *h, const vid &v)
{
	memset(h, 0, sizeof(*h));
	h->magic.set(UBI_VID_HDR_MAGIC);
	h->version = UBI_VERSION;
	h->vol_type = v.vol_type;
	h->copy_flag = v.copy_flag;
	h->compat = v.compat;
	h->vol_id.set(u32(v.vol_id));
	h->lnum.set(u32(v.lnum));
	h->data_size.set(v.data_size);
	h->used_ebs.set(v.used_ebs);
	h->data_pad.set(v.data_pad);
	h->data_crc.set(v.data_crc);
	h->sqnum.set(v.sqnum);
	h->hdr_crc.set(ubi_crc32(h, UBI_VID_HDR_SIZE_CRC));
}

inline void put_vid(ramtd::dev &d, const layout &l, int pnum, const vid &v)
{
	ubi_vid_hdr h;
	fill_vid(&h, v);
	d.put(peb_addr(l, pnum) + u64(l.vid_hdr_offset), &h, sizeof(h));
}

inline void put_data(ramtd::dev &d, const layout &l, int pnum, int offset, const void *buf, size_t len)
{
	d.put(peb_addr(l, pnum) + u64(l.leb_start + offset), buf, len);
}

/* A PEB holding a LEB: EC header, VID header, and data when given. */
inline void put_leb(ramtd::dev &d, const layout &l, int pnum, u64 ec, const vid &v, const void *data = nullptr,
		    size_t len = 0)
{
	put_ec(d, l, pnum, ec);
	put_vid(d, l, pnum, v);
	if (data)
		put_data(d, l, pnum, 0, data, len);
}

/* The same with data_size and data_crc of the data, as a static LEB or a copy carries them. */
inline void put_leb_with_crc(ramtd::dev &d, const layout &l, int pnum, u64 ec, vid v, const void *data, size_t len)
{
	v.data_size = u32(len);
	v.data_crc = ubi_crc32(data, len);
	put_leb(d, l, pnum, ec, v, data, len);
}

/* Slots of the volume table, and the bytes of each layout LEB that hold it. */
inline int vtbl_slots(const layout &l) { return min(l.leb_size / UBI_VTBL_RECORD_SIZE, UBI_MAX_VOLUMES); }
inline int vtbl_size(const layout &l) { return align_up(vtbl_slots(l) * UBI_VTBL_RECORD_SIZE, l.min_io_size); }

inline ubi_vtbl_record empty_record()
{
	ubi_vtbl_record r;
	memset(&r, 0, sizeof(r));
	r.crc.set(ubi_crc32(&r, UBI_VTBL_RECORD_SIZE_CRC));
	return r;
}

inline void seal(ubi_vtbl_record *r) { r->crc.set(ubi_crc32(r, UBI_VTBL_RECORD_SIZE_CRC)); }

/* A sealed record of a volume; data_pad is leb_size % alignment unless the test wants a wrong one. */
inline ubi_vtbl_record record(const char *name, int reserved_pebs, u8 vol_type = UBI_VID_DYNAMIC,
			      int alignment = 1, int data_pad = 0, u8 flags = 0)
{
	ubi_vtbl_record r;
	memset(&r, 0, sizeof(r));
	r.reserved_pebs.set(u32(reserved_pebs));
	r.alignment.set(u32(alignment));
	r.data_pad.set(u32(data_pad));
	r.vol_type = vol_type;
	r.name_len.set(u16(strlen(name)));
	strlcpy(r.name, name, sizeof(r.name));
	r.flags = flags;
	seal(&r);
	return r;
}

/*
 * A whole table: recs for slots 0 .. n - 1 (a record with reserved_pebs 0
 * left as it is), the empty record after. vmalloc'd, vtbl_size bytes.
 */
inline ubi_vtbl_record *table(const layout &l, const ubi_vtbl_record *recs, int n)
{
	int size = vtbl_size(l);
	auto *t = static_cast<ubi_vtbl_record *>(vzalloc(size_t(size)));
	if (!t)
		return nullptr;
	for (int i = 0; i < vtbl_slots(l); i++)
		t[i] = i < n ? recs[i] : empty_record();
	return t;
}

/* One layout LEB (copy 0 or 1) holding t on pnum. */
inline void put_layout_leb(ramtd::dev &d, const layout &l, int pnum, int copy, const ubi_vtbl_record *t, u64 sqnum,
			   u64 ec = 0)
{
	vid v;
	v.vol_id = UBI_LAYOUT_VOLUME_ID;
	v.lnum = copy;
	v.compat = UBI_LAYOUT_VOLUME_COMPAT;
	v.sqnum = sqnum;
	put_leb(d, l, pnum, ec, v, t, size_t(vtbl_size(l)));
}

/* Both layout LEBs: copy 0 on pnum0 with sqnum, copy 1 on pnum1 with sqnum + 1. */
inline bool put_layout(ramtd::dev &d, const layout &l, int pnum0, int pnum1, const ubi_vtbl_record *recs, int n,
		       u64 sqnum = 1)
{
	ubi_vtbl_record *t = table(l, recs, n);
	if (!t)
		return false;
	put_layout_leb(d, l, pnum0, 0, t, sqnum);
	put_layout_leb(d, l, pnum1, 1, t, sqnum + 1);
	vfree(t);
	return true;
}

/* Every PEB from first to the end gets an EC header and nothing else: free PEBs. */
inline void put_free(ramtd::dev &d, const layout &l, int first, u64 ec = 0)
{
	for (int p = first; u64(p) * u64(l.peb_size) < d.mtd.size; p++)
		put_ec(d, l, p, ec);
}

/*
 * A RAM flash for UBI: ramtd::dev with the UBI layout of its geometry, and
 * a result per PEB for every read that touches it, given after the data:
 * a count of corrected flips (1 or more: -EUCLEAN) or an error such as
 * -EBADMSG. The ECC strength is set so that one flip counts.
 */
struct flash : ramtd::dev {
	layout l;
	int *peb_result;

	flash(int pebs, u32 peb_size, u32 writesize = 1)
		: ramtd::dev(u64(pebs) * peb_size, peb_size, "ubiflash", writesize), l(layout_of(mtd))
	{
		peb_result = static_cast<int *>(kmalloc(size_t(pebs) * sizeof(int), GFP_KERNEL | __GFP_ZERO));
		mtd.ecc_strength = 4;
		mtd.bitflip_threshold = 1;
		mtd.read = read_peb;
	}
	~flash() { kfree(peb_result); }

	bool ok() const { return ramtd::dev::ok() && peb_result; }
	int pebs() const { return int(mtd.size / mtd.erasesize); }

	static int read_peb(mtd_info *m, u64 from, size_t len, size_t *retlen, u8 *buf)
	{
		int ret = ramtd::dev::read(m, from, len, retlen, buf);
		if (ret || !len)
			return ret;
		const flash *f = static_cast<const flash *>(of(m));
		int worst = 0;
		for (u64 p = from / m->erasesize; p <= (from + len - 1) / m->erasesize; p++) {
			int r = f->peb_result[p];
			if (r < 0)
				return r;
			worst = max(worst, r);
		}
		return worst;
	}
};

/*
 * A ubi_device over an MTD device, with the geometry, the buffers and the
 * locks attaching sets up; freed with whatever the volume table built.
 */
struct device {
	ubi_device *ubi = nullptr;

	explicit device(mtd_info &mtd, int vid_hdr_offset = 0)
	{
		ubi = static_cast<ubi_device *>(kmalloc(sizeof(*ubi), GFP_KERNEL | __GFP_ZERO));
		if (!ubi)
			return;
		layout l = layout_of(mtd, vid_hdr_offset);
		ubi->mtd = &mtd;
		ubi->ubi_num = 0;
		strlcpy(ubi->ubi_name, "ubi0", sizeof(ubi->ubi_name));
		ubi->autoresize_vol_id = -1;
		mutex_init(&ubi->buf_mutex);
		mutex_init(&ubi->ckvol_mutex);
		mutex_init(&ubi->device_mutex);
		ubi->peb_size = l.peb_size;
		ubi->peb_count = int(mtd.size / mtd.erasesize);
		ubi->flash_size = mtd.size;
		ubi->bad_allowed = mtd_can_have_bb(&mtd);
		ubi->nor_flash = mtd.type == MTD_TYPE_NOR;
		ubi->min_io_size = l.min_io_size;
		ubi->subpage_size = int(mtd.writesize >> mtd.subpage_shift);
		ubi->max_write_size = int(mtd.writebufsize);
		ubi->ec_hdr_aligned_size = ubi->vid_hdr_aligned_size = l.hdr_aligned_size;
		ubi->vid_hdr_offset = l.vid_hdr_offset;
		ubi->vid_hdr_aligned_offset = l.vid_hdr_aligned_offset;
		ubi->vid_hdr_shift = l.vid_hdr_shift;
		ubi->leb_start = l.leb_start;
		ubi->leb_size = l.leb_size;
		ubi->max_erroneous = ubi->peb_count < 160 ? 16 : ubi->peb_count / 10;
		ubi->peb_buf = vmalloc(size_t(l.peb_size));
		if (!ubi->peb_buf) {
			kfree(ubi);
			ubi = nullptr;
		}
	}
	~device()
	{
		if (!ubi)
			return;
		if (ubi->lookup_table)
			ubi_wl_close(ubi); /* attached with ubi_attach */
		drop_volumes();
		vfree(ubi->peb_buf);
		kfree(ubi);
	}
	device(const device &) = delete;
	device &operator=(const device &) = delete;

	/* Frees the volume records and the table that reading the volume table made. */
	void drop_volumes() { ubi_free_volume_records(ubi); }

	bool ok() const { return ubi; }
	ubi_device *operator->() const { return ubi; }
};

/*
 * A flash and a ubi_device over it; attach() scans and reads the volume
 * table (no wear levelling or association) and keeps what the scan found
 * in ai until the end of the scope.
 */
struct rig {
	flash f;
	device u;
	ubi_attach_info *ai = nullptr;

	explicit rig(int pebs, u32 peb_size, u32 writesize = 1) : f(pebs, peb_size, writesize), u(f.mtd) {}
	~rig()
	{
		if (ai && !IS_ERR(ai))
			ubi_destroy_ai(ai);
	}
	rig(const rig &) = delete;
	rig &operator=(const rig &) = delete;

	bool ok() const { return f.ok() && u.ok(); }
	const layout &l() const { return f.l; }

	/* The table's result, or the scan's error. */
	int attach()
	{
		ai = ubi_scan(u.ubi);
		if (IS_ERR(ai))
			return int(PTR_ERR(ai));
		return ubi_read_volume_table(u.ubi, ai);
	}
};

/* The PEB numbers of a list of the attach information, in list order ("10 6 5"); the buffer is reused. */
inline const char *pnums(list_head *list)
{
	static char text[256];
	size_t n = 0;
	text[0] = '\0';
	ubi_aeb *aeb;
	list_for_each_entry(aeb, list, u.list)
		n += size_t(snprintf(text + n, sizeof(text) - n, n ? " %d" : "%d", aeb->pnum));
	return text;
}

} // namespace ubifx
