/*
 * Checks the UBI media records byte for byte, first one empty volume-table record, then a whole
 * host-made image loaded into a RAM flash. Expected headers and tables are built with the ubifx
 * helpers and compared with the flash at fixed PEB offsets. The same flash is then scanned and its
 * volume table read into an unregistered ubi_device, whose fields must agree with the values used
 * for the comparison.
 */
#include <qarno/ktest.h>
#include "tests/drivers/mtd/ubi/ubi_fixture.h"
#include "tests/drivers/mtd/ubi/ubi_images_fixture.h"

namespace {

constexpr u32 PEB = 128 * 1024;

bool flash_holds(const ubifx::flash &f, u64 addr, const void *want, size_t len)
{
	for (size_t i = 0; i < len; i++)
		if (f.byte(addr + i) != static_cast<const u8 *>(want)[i])
			return false;
	return true;
}

} // namespace

KTEST(ubi_media, empty_record_crc_is_the_uninverted_crc32)
{
	ubi_vtbl_record r = ubifx::empty_record();
	KT_EXPECT_EQ(r.crc.get(), UBI_EMPTY_VTBL_RECORD_CRC);
	// Compared as raw bytes because get() alone would not show the storage order: the CRC must lie
	// most significant byte first.
	static const u8 want[4] = { 0xF1, 0x16, 0xC3, 0x6B };
	KT_EXPECT_MEMEQ(r.crc.b, want, 4);
	KT_EXPECT_MEMEQ(&r, &ubi_empty_vtbl_record, sizeof(r));
}

/* What ubinize wrote is what the fixture lays out and what attaching reads. */
KTEST(ubi_media, headers_and_table_match_a_host_made_image)
{
	const ubi_image &img = ubi_img_nor128;
	KT_ASSERT_EQ(img.peb_size, PEB);
	ubifx::flash f(int(img.device_size / PEB), PEB);
	KT_ASSERT_TRUE(f.ok());
	ubiimg::load(f, img);
	const ubifx::layout &l = f.l;

	ubi_ec_hdr ec;
	ubifx::fill_ec(&ec, l, 5, 7);
	for (int p = 0; p < 4; p++)
		KT_EXPECT_TRUE(flash_holds(f, ubifx::peb_addr(l, p), &ec, sizeof(ec)));
	KT_EXPECT_EQ(f.byte(ubifx::peb_addr(l, 4)), 0xff);

	ubi_vid_hdr vid;
	for (int copy = 0; copy < 2; copy++) {
		ubifx::vid v = ubifx::leb(UBI_LAYOUT_VOLUME_ID, copy, 0);
		v.compat = UBI_COMPAT_REJECT;
		ubifx::fill_vid(&vid, v);
		// With a write size of 1 nothing is padded: the VID header follows the 64-byte EC header,
		// and data starts at 128, leaving 131072 - 128 = 130944 bytes per LEB.
		KT_EXPECT_TRUE(flash_holds(f, ubifx::peb_addr(l, copy) + 64, &vid, sizeof(vid)));
	}
	ubifx::fill_vid(&vid, ubifx::leb(0, 0, 0));
	KT_EXPECT_TRUE(flash_holds(f, ubifx::peb_addr(l, 2) + 64, &vid, sizeof(vid)));

	/* The static volume's one LEB: the bytes it was given, with their CRC as ubinize computed it. */
	const ubi_image_volume &blob = img.volume[1];
	KT_ASSERT_EQ(blob.vol_id, 3);
	KT_ASSERT_EQ(blob.len, u32(l.leb_size));
	ubifx::vid v = ubifx::leb(3, 0, 0);
	v.vol_type = UBI_VID_STATIC;
	v.used_ebs = 1;
	v.data_size = blob.len;
	// Set before fill_vid, whose header CRC covers this field too.
	v.data_crc = ubi_crc32(blob.bytes, blob.len);
	ubifx::fill_vid(&vid, v);
	KT_EXPECT_TRUE(flash_holds(f, ubifx::peb_addr(l, 3) + 64, &vid, sizeof(vid)));
	KT_EXPECT_TRUE(flash_holds(f, ubifx::peb_addr(l, 3) + 128, blob.bytes, blob.len));

	// The index is the volume ID, so empty records must fill slots 1 and 2 to put blob in slot 3.
	ubi_vtbl_record recs[4] = {
		ubifx::record("rootfs", 5, UBI_VID_DYNAMIC, 1, 0, UBI_VTBL_AUTORESIZE_FLG),
		ubifx::empty_record(),
		ubifx::empty_record(),
		ubifx::record("blob", 1, UBI_VID_STATIC),
	};
	ubi_vtbl_record *t = ubifx::table(l, recs, 4);
	KT_ASSERT_NOT_NULL(t);
	for (int copy = 0; copy < 2; copy++)
		KT_EXPECT_TRUE(flash_holds(f, ubifx::peb_addr(l, copy) + 128, t, size_t(ubifx::vtbl_size(l))));
	vfree(t);

	ubifx::device u(f.mtd);
	KT_ASSERT_TRUE(u.ok());
	ubi_attach_info *ai = ubi_scan(u.ubi);
	KT_ASSERT_FALSE(IS_ERR(ai));
	KT_EXPECT_EQ(ubi_read_volume_table(u.ubi, ai), 0);
	// The volume records belong to the device, so the checks below can outlive the scan result.
	ubi_destroy_ai(ai);
	KT_EXPECT_EQ(u->image_seq, 7);
	KT_EXPECT_EQ(u->mean_ec, 5);
	// The device starts with -1 here; 0 comes from the autoresize flag in slot 0.
	KT_EXPECT_EQ(u->autoresize_vol_id, 0);
	KT_ASSERT_TRUE(u->volumes[0] && u->volumes[3]);
	KT_EXPECT_STREQ(u->volumes[0]->name, "rootfs");
	KT_EXPECT_EQ(u->volumes[0]->reserved_pebs, 5);
	KT_EXPECT_EQ(u->volumes[3]->vol_type, UBI_VTYPE_STATIC);
	KT_EXPECT_EQ(u->volumes[3]->used_bytes, (long long)l.leb_size);
	KT_EXPECT_FALSE(u->volumes[3]->corrupted);
}
