#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/fat/fat.h"
#include "tests/fs/fat/fat_images.h"

namespace {

const u8 *image_sector(const fat_image &img, u32 n)
{
	for (u32 i = 0; i < img.stored; i++)
		if (img.index[i] == n)
			return img.data + 512 * i;
	return nullptr;
}

/* The short entry of an 11-byte name in the FAT16 image's root, as mkfs.fat and mcopy left it. */
const fat_dir_entry *host_entry(const char *name11)
{
	const fat_image &img = fat_img_fat16;
	auto *boot = reinterpret_cast<const fat_boot_record *>(image_sector(img, 0));
	u32 root = boot->reserved_sectors.get() + boot->nr_fats * boot->sectors_per_fat16.get();
	for (u32 s = root; s < root + boot->root_entries.get() / 16; s++) {
		auto *de = reinterpret_cast<const fat_dir_entry *>(image_sector(img, s));
		for (int i = 0; de && i < 16; i++)
			if (!memcmp(de[i].name, name11, FAT_SHORT_NAME))
				return &de[i];
	}
	return nullptr;
}

} // namespace

KTEST(fat_time, times_mcopy_stored_read_back_to_the_even_second_and_are_written_alike)
{
	static const struct {
		const char *name11;
		s64 set_time;
	} files[] = {
		{ "README  TXT", 1715000889 }, { "README2 TXT", 1715000890 }, { "RO      TXT", 1600000013 },
		{ "FRAG    BIN", 1600000021 },
	};
	fat_sb_info sbi = {};
	sbi.options.offset_set = 1; /* tz=UTC: mtools wrote UTC */
	for (const auto &f : files) {
		const fat_dir_entry *de = host_entry(f.name11);
		KT_ASSERT_NOT_NULL(de);
		timespec ts;
		fat_time_fat2unix(&sbi, &ts, de->mtime, de->mdate, 0);
		KT_EXPECT_EQ(s64(ts.tv_sec), f.set_time & ~1);
		KT_EXPECT_EQ(ts.tv_nsec, 0);
		fat_le16 t, d;
		timespec in = { time_t(f.set_time), 0 };
		fat_time_unix2fat(&sbi, &in, &t, &d, nullptr);
		KT_EXPECT_EQ(t.get(), de->mtime.get());
		KT_EXPECT_EQ(d.get(), de->mdate.get());
	}

	/* An hour east: the words say an hour later, and read back to the same second. */
	sbi.options.time_offset = 60;
	const fat_dir_entry *de = host_entry("README  TXT");
	fat_le16 t, d;
	timespec in = { 1715000889, 0 }, out;
	fat_time_unix2fat(&sbi, &in, &t, &d, nullptr);
	KT_EXPECT_EQ(t.get(), u16(de->mtime.get() + (1 << 11)));
	fat_time_fat2unix(&sbi, &out, t, d, 0);
	KT_EXPECT_EQ(out.tv_sec, 1715000888);
}

KTEST(fat_time, before_1980_clamps_a_zero_date_is_1980_and_hundredths_count_10ms)
{
	fat_sb_info sbi = {};
	sbi.options.offset_set = 1;
	fat_le16 t, d;
	u8 cs = 0xaa;
	timespec in = { 0, 0 }, out;
	fat_time_unix2fat(&sbi, &in, &t, &d, &cs);
	KT_EXPECT_EQ(t.get(), 0);
	KT_EXPECT_EQ(d.get(), 0x0021);
	KT_EXPECT_EQ(cs, 0);

	fat_le16 zero_t, zero_d;
	zero_t.set(0);
	zero_d.set(0);
	fat_time_fat2unix(&sbi, &out, zero_t, zero_d, 0);
	KT_EXPECT_EQ(out.tv_sec, 315532800); /* 1980-01-01 00:00:00 */

	/* An odd second with 0.57 s goes to hundredths 157, and reads back with them. */
	in = { 1715000889, 570000000 };
	fat_time_unix2fat(&sbi, &in, &t, &d, &cs);
	KT_EXPECT_EQ(cs, 157);
	fat_time_fat2unix(&sbi, &out, t, d, cs);
	KT_EXPECT_EQ(out.tv_sec, 1715000889);
	KT_EXPECT_EQ(out.tv_nsec, 570000000);

	/* 2024-02-29 (a leap day) and 2023-03-01 come back whole. */
	static const time_t days[] = { 1709164800, 1677628800, 2147483646 };
	for (time_t s : days) {
		in = { s, 0 };
		fat_time_unix2fat(&sbi, &in, &t, &d, nullptr);
		fat_time_fat2unix(&sbi, &out, t, d, 0);
		KT_EXPECT_EQ(out.tv_sec, s);
	}
}

/* The month field holds 0 to 15: past December the table of days before each month ends. */
KTEST(fat_time, months_13_to_15_read_past_the_month_table)
{
	fat_sb_info sbi = {};
	sbi.options.offset_set = 1;
	fat_le16 t, d;
	t.set(0);
	timespec out;
	for (u16 month = 12; month <= 15; month++) {
		d.set(u16(44 << 9 | month << 5 | 1)); /* 2024, the first of the month */
		fat_time_fat2unix(&sbi, &out, t, d, 0);
		KT_EXPECT_EQ(out.tv_sec, 1733011200); /* 2024-12-01 00:00:00 */
	}
}
