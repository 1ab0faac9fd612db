/*
 * Directory entries mtools would not write, laid by hand into the FAT16
 * image's root after its last entry: a name whose first byte is 0xE5, a
 * long-name group whose slots disagree on the checksum, and short names
 * with and without the lower-case bit, listed by each display mode; mdir
 * reads the same entries the same way.
 */
#include <qarno/ktest.h>
#include "fs/fat/fat_media.h"
#include "fs/fat/vfat_names.h"
#include "tests/fs/fat/fat_mount.h"

namespace {

/* The byte offset of the FAT16 image's first free root entry, from its boot sector. */
u64 first_free_root_entry(const fatm::volume &v)
{
	fat_boot_record b;
	host::pread(v.fd, &b, sizeof b, 0);
	u64 root = u64(b.reserved.get() + b.fats * b.fat_length.get()) * 512;
	u8 first = 1;
	for (u64 off = root;; off += 32) {
		host::pread(v.fd, &first, 1, off);
		if (!first)
			return off;
	}
}

void put_short(const fatm::volume &v, u64 off, const char *name11, u8 lcase)
{
	fat_dir_entry de = {};
	memcpy(de.name, name11, FAT_SHORT_NAME);
	de.attr = ATTR_ARCH;
	de.lcase = lcase;
	de.date.set(0x0021);
	host::pwrite(v.fd, &de, sizeof de, off);
}

void put_slot(const fatm::volume &v, u64 off, u8 id, const char *units, u8 checksum)
{
	vfat_name_slot s = {};
	s.id = id;
	s.attr = ATTR_EXT;
	s.alias_checksum = checksum;
	u16 u[13];
	int n = int(strlen(units));
	for (int k = 0; k < 13; k++)
		u[k] = k < n ? u16(units[k]) : k == n ? 0 : 0xffff;
	for (int k = 0; k < 5; k++)
		s.name0_4[2 * k] = u8(u[k]), s.name0_4[2 * k + 1] = u8(u[k] >> 8);
	for (int k = 0; k < 6; k++)
		s.name5_10[2 * k] = u8(u[5 + k]), s.name5_10[2 * k + 1] = u8(u[5 + k] >> 8);
	for (int k = 0; k < 2; k++)
		s.name11_12[2 * k] = u8(u[11 + k]), s.name11_12[2 * k + 1] = u8(u[11 + k] >> 8);
	host::pwrite(v.fd, &s, sizeof s, off);
}

} // namespace

KTEST(fat_dir_entries, hand_laid_entries_list_by_display_mode_as_mdir_reads_them)
{
	static const struct {
		const char *opts;
		const char *names[4]; /* the 0x05 entry, the broken group, FOO, BAR with the lower-case bit */
	} cases[] = {
		{ "utf8,tz=UTC", { "\xcf\x83" "BC.TXT", "TWOSLO~1", "FOO", "bar" } },
		{ "utf8,tz=UTC,shortname=win95", { "\xcf\x83" "BC.TXT", "TWOSLO~1", "FOO", "BAR" } },
		{ "utf8,tz=UTC,shortname=lower", { "\xcf\x83" "bc.txt", "twoslo~1", "foo", "bar" } },
	};
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s\n", c.opts);
		fatm::volume v(fat_img_fat16);
		u64 off = first_free_root_entry(v);
		const char alias[] = "TWOSLO~1   ";
		u8 sum = fat_checksum(reinterpret_cast<const u8 *>(alias));
		put_short(v, off, "\x05" "BC     TXT", 0);
		put_slot(v, off + 32, 0x42, "e-x", sum);
		put_slot(v, off + 64, 0x01, "twoslots-name", u8(sum ^ 1));
		put_short(v, off + 96, alias, 0);
		put_short(v, off + 128, "FOO        ", 0);
		put_short(v, off + 160, "BAR        ", CASE_LOWER_BASE);
		KT_ASSERT_EQ(v.mount(MS_RDONLY, c.opts), 0L);
		fatm::listing *l = fatm::list_dir("");
		KT_ASSERT_NOT_NULL(l);
		for (const char *name : c.names)
			if (!fatm::has_line(l->text, name))
				KT_EXPECT_STREQ(l->text, name);
		KT_EXPECT_FALSE(fatm::has_line(l->text, "twoslots-name-x"));
		int in_root = 0;
		for (u32 k = 0; k < fat_img_fat16.entries; k++)
			in_root += !*fat_img_fat16.entry[k].dir;
		KT_EXPECT_EQ(l->count, 2 + in_root + 4);
		KT_EXPECT_EQ(v.unmount(), 0L);
	}

	/* mdir too skips the broken group's long name and shows BAR in lower case. */
	fatm::volume v(fat_img_fat16);
	u64 off = first_free_root_entry(v);
	const char alias[] = "TWOSLO~1   ";
	u8 sum = fat_checksum(reinterpret_cast<const u8 *>(alias));
	put_slot(v, off, 0x42, "e-x", sum);
	put_slot(v, off + 32, 0x01, "twoslots-name", u8(sum ^ 1));
	put_short(v, off + 64, alias, 0);
	put_short(v, off + 96, "BAR        ", CASE_LOWER_BASE);
	const char *root = fatm::mdir(v, "");
	KT_ASSERT_NOT_NULL(root);
	KT_EXPECT_NULL(strstr(root, "twoslots"));
	KT_EXPECT_NOT_NULL(strstr(root, "TWOSLO~1 "));
	KT_EXPECT_NOT_NULL(strstr(root, "\nbar "));
}
