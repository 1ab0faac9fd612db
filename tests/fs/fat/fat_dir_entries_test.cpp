/*
 * Directory entries mtools would not write, laid by hand into the FAT16
 * image's root after its last entry: a name whose first byte is 0xE5, a
 * long-name group whose slots disagree on the checksum, one whose slots
 * agree but not with their alias, and short names
 * with and without the lower-case bit, listed by each display mode; mdir
 * reads the same entries the same way.
 */
#include <qarno/ktest.h>
#include "fs/fat/vfat_names.h"
#include "tests/fs/fat/fat_mount.h"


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
		u64 off = fatm::first_free_root_entry(v);
		const char alias[] = "TWOSLO~1   ";
		u8 sum = fat_checksum(reinterpret_cast<const u8 *>(alias));
		fatm::put_short(v, off, "\x05" "BC     TXT", 0);
		fatm::put_slot(v, off + 32, 0x42, "e-x", sum);
		fatm::put_slot(v, off + 64, 0x01, "twoslots-name", u8(sum ^ 1));
		fatm::put_short(v, off + 96, alias, 0);
		fatm::put_short(v, off + 128, "FOO        ", 0);
		fatm::put_short(v, off + 160, "BAR        ", CASE_LOWER_BASE);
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
	u64 off = fatm::first_free_root_entry(v);
	const char alias[] = "TWOSLO~1   ";
	u8 sum = fat_checksum(reinterpret_cast<const u8 *>(alias));
	fatm::put_slot(v, off, 0x42, "e-x", sum);
	fatm::put_slot(v, off + 32, 0x01, "twoslots-name", u8(sum ^ 1));
	fatm::put_short(v, off + 64, alias, 0);
	fatm::put_short(v, off + 96, "BAR        ", CASE_LOWER_BASE);
	const char *root = fatm::mdir(v, "");
	KT_ASSERT_NOT_NULL(root);
	KT_EXPECT_NULL(strstr(root, "twoslots"));
	KT_EXPECT_NOT_NULL(strstr(root, "TWOSLO~1 "));
	KT_EXPECT_NOT_NULL(strstr(root, "\nbar "));
}

/* Slots that agree with each other but not with the short entry after them name nothing: the alias stands alone. */
KTEST(fat_dir_entries, a_long_name_whose_checksum_is_not_its_alias_s_is_not_joined_to_it)
{
	fatm::volume v(fat_img_fat16);
	u64 off = fatm::first_free_root_entry(v);
	const char alias[] = "ORPHAN~1TXT";
	u8 other = u8(fat_checksum(reinterpret_cast<const u8 *>(alias)) ^ 0x5a);
	fatm::put_slot(v, off, 0x42, "txt", other);
	fatm::put_slot(v, off + 32, 0x01, "orphaned-name", other);
	fatm::put_short(v, off + 64, alias, 0);
	const char *root = fatm::mdir(v, "");
	KT_ASSERT_NOT_NULL(root);
	KT_EXPECT_NULL(strstr(root, "orphaned-name"));
	KT_EXPECT_NOT_NULL(strstr(root, "\nORPHAN~1 TXT "));

	KT_ASSERT_EQ(v.mount(0), 0L);
	fatm::listing *l = fatm::list_dir("");
	KT_ASSERT_NOT_NULL(l);
	KT_EXPECT_TRUE(fatm::has_line(l->text, "ORPHAN~1.TXT"));
	KT_EXPECT_NULL(strstr(l->text, "orphaned-name"));
	fatm::attrs a;
	KT_EXPECT_FALSE(fatm::stat_of("orphaned-name.txt", &a));
	KT_EXPECT_TRUE(fatm::stat_of("orphan~1.txt", &a));
	/* The name is free to take, and the alias goes with its short entry alone. */
	KT_EXPECT_EQ(fatm::write_file("orphaned-name.txt", "new", 3), 0L);
	KT_EXPECT_EQ(sys_unlink(fatm::at("ORPHAN~1.TXT")), 0L);
	KT_EXPECT_TRUE(fatm::stat_of("orphaned-name.txt", &a));
	KT_EXPECT_EQ(a.size, 3);
	KT_EXPECT_EQ(v.unmount(), 0L);
	root = fatm::mdir(v, "");
	KT_ASSERT_NOT_NULL(root);
	KT_EXPECT_NOT_NULL(strstr(root, "orphaned-name.txt"));
	KT_EXPECT_NULL(strstr(root, "ORPHAN~1 TXT "));
}
