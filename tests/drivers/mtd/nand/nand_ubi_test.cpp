/* UBI on the NAND layer: a host-made image written page by page, as a NAND writer tool would, attaches and reads back. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/ubi.h>
#include <qarno/string.h>
#include "nand_sim_ctrl.h"
#include "tests/drivers/mtd/ubi/ubi_images.h"
#include "tests/drivers/mtd/ubi/ubi_images_fixture.h"

namespace {

/* The image's pages that hold anything, programmed through the device with its ECC. */
int write_image(mtd_info *mtd, const ubi_image &img)
{
	static u8 page[2048];
	u32 per_page = 2048 / img.chunk;
	for (u32 i = 0; i < img.stored;) {
		u32 p = img.index[i] / per_page;
		memset(page, 0xff, sizeof(page));
		for (; i < img.stored && img.index[i] / per_page == p; i++)
			memcpy(page + img.index[i] % per_page * img.chunk, img.data + size_t(i) * img.chunk, img.chunk);
		size_t retlen;
		int ret = mtd_write(mtd, u64(p) * 2048, 2048, &retlen, page);
		if (ret)
			return ret;
	}
	return 0;
}

} // namespace

KTEST(nand_ubi, host_image_attaches_with_the_chip_geometry_and_reads_back)
{
	nandt::boxed d;
	mtd_info *mtd = &d->mtd;
	KT_ASSERT_EQ(d->scan_result, 0);
	const ubi_image &img = ubi_img_nand2k;
	KT_ASSERT_EQ(write_image(mtd, img), 0);
	KT_ASSERT_EQ(add_mtd_device(mtd), 0);

	int num = ubiimg::attach(mtd);
	KT_ASSERT_GE(num, 0);
	const ubi_device *ubi = ubi_devices[num];
	KT_EXPECT_EQ(ubi->min_io_size, 2048);
	KT_EXPECT_EQ(ubi->subpage_size, 512);
	KT_EXPECT_EQ(ubi->vid_hdr_offset, 512);
	KT_EXPECT_EQ(ubi->leb_start, 2048);
	KT_EXPECT_EQ(ubi->good_peb_count, 1024);
	KT_EXPECT_EQ(ubi->bad_peb_count, 0);

	ubi_volume_desc *v = ubi_open_volume(num, 0, UBI_READWRITE);
	KT_ASSERT_FALSE(IS_ERR(v));
	static char buf[5000];
	KT_EXPECT_EQ(ubi_leb_read(v, 0, buf, 0, 5000, 0), 0);
	KT_EXPECT_MEMEQ(buf, img.volume[0].bytes, 5000);

	/* A LEB written now is found again by a second attach. */
	static char page[2048];
	memset(page, 0x3c, sizeof(page));
	KT_ASSERT_EQ(ubi_leb_write(v, 5, page, 0, 2048), 0);
	ubi_close_volume(v);
	KT_EXPECT_EQ(ubiimg::detach(num, 1), 0);

	num = ubiimg::attach(mtd);
	KT_ASSERT_GE(num, 0);
	v = ubi_open_volume(num, 0, UBI_READONLY);
	KT_ASSERT_FALSE(IS_ERR(v));
	KT_EXPECT_EQ(ubi_leb_read(v, 5, buf, 0, 2048, 0), 0);
	KT_EXPECT_MEMEQ(buf, page, 2048);
	ubi_close_volume(v);
	KT_EXPECT_EQ(ubiimg::detach(num, 1), 0);
	KT_EXPECT_EQ(del_mtd_device(mtd), 0);
}
