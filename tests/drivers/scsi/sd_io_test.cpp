/*
 * Data through a SCSI disk against its host file: the partitions of
 * images the host's sfdisk, fdisk and sgdisk made appear with the starts
 * and sizes partx reports, and reads and writes through sdX move exactly
 * the host file's bytes, on 512- and 4096-byte blocks.
 */
#include <qarno/genhd.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/scsi/sd.h>
#include "tests/block/partitions/part_images.h"
#include "tests/drivers/scsi/sd_fixture.h"

namespace {

const part_image *loading;

/* The image alone: the sectors it does not store are zeros, not the medium's pattern. */
void load_image(int fd)
{
	host::ftruncate(fd, 0);
	host::ftruncate(fd, loading->sectors * 512);
	for (u32 i = 0; i < loading->stored; i++)
		host::pwrite(fd, loading->data + size_t(i) * 512, 512, u64(loading->index[i]) * 512);
}

u8 buf[64 * 1024] __attribute__((aligned(4096)));
u8 host_buf[64 * 1024];

} // namespace

KTEST(scsi_sd_io, partitions_of_host_made_tables_appear_as_the_host_reports_them)
{
	static const struct {
		const char *what;
		const part_image *img;
	} images[] = {{"sfdisk dos label", &part_img_mbr}, {"fdisk dos label on 4096-byte blocks", &part_img_mbr4k},
		      {"sgdisk GPT", &part_img_gpt}};
	for (const auto &im : images) {
		printk(KERN_INFO "image: %s\n", im.what);
		loading = im.img;
		sdt::opts o;
		o.bytes = im.img->sectors * 512;
		o.block_size = im.img->block_size;
		o.load = load_image;
		sdt::rig r(o);
		KT_ASSERT_NOT_NULL(r.sdkp);
		KT_EXPECT_EQ(get_capacity(r.disk()), im.img->sectors);
		for (u32 i = 0; i < im.img->entries; i++) {
			const part_image_entry &e = im.img->entry[i];
			hd_struct *part = disk_get_part(r.disk(), e.slot);
			KT_ASSERT_NOT_NULL(part);
			KT_EXPECT_EQ(part->start_sect, e.start);
			/* Of an extended partition only its boot record is a partition: 2 sectors, or 1 block of 4 KB. */
			u64 size = !strcmp(e.type, "5") ? (im.img->block_size == 4096 ? 8 : 2) : e.size;
			KT_EXPECT_EQ(part->nr_sects, size);
			char name[16];
			snprintf(name, sizeof(name), "sda%d", e.slot);
			KT_EXPECT_STREQ(dev_name(part_to_dev(part)), name);
			disk_put_part(part);
		}
		/* No partition beyond those the host reports. */
		hd_struct *extra = disk_get_part(r.disk(), int(im.img->entry[im.img->entries - 1].slot) + 1);
		KT_EXPECT_NULL(extra);
		disk_put_part(extra);
	}
}

KTEST(scsi_sd_io, reads_and_writes_move_the_host_files_bytes)
{
	static const unsigned sizes[] = {512, 4096};
	for (unsigned bs : sizes) {
		sdt::opts o;
		o.bytes = 4 << 20;
		o.block_size = bs;
		sdt::rig r(o);
		KT_ASSERT_NOT_NULL(r.sdkp);
		block_device *bdev = sdt::open(r.disk(), 0, FMODE_READ | FMODE_WRITE);
		KT_ASSERT_NOT_NULL(bdev);
		/* A read: the pattern the host wrote. */
		KT_ASSERT_EQ(sdt::io(bdev, 1000, 128, 0, buf), 0);
		KT_ASSERT_EQ(r.med.read(host_buf, sizeof(host_buf), 1000 * 512), long(sizeof(host_buf)));
		KT_EXPECT_MEMEQ(buf, host_buf, sizeof(buf));
		/* A write lands where the host finds it, and nothing around it changes. */
		for (unsigned i = 0; i < sizeof(buf); i++)
			buf[i] = u8(i * 13 + bs);
		static u8 before[4096], after[4096];
		KT_ASSERT_EQ(r.med.read(before, 4096, 40 * 512 - 4096), 4096);
		KT_ASSERT_EQ(sdt::io(bdev, 40, 128, RQ_WRITE, buf), 0);
		KT_ASSERT_EQ(r.med.read(host_buf, sizeof(host_buf), 40 * 512), long(sizeof(host_buf)));
		KT_EXPECT_MEMEQ(host_buf, buf, sizeof(buf));
		KT_ASSERT_EQ(r.med.read(after, 4096, 40 * 512 - 4096), 4096);
		KT_EXPECT_MEMEQ(after, before, 4096);
		blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	}
}
