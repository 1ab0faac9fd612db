/*
 * FAT12, FAT16 and FAT32 volumes made by mkfs.fat and mtools list what
 * mdir lists of them, and what the kernel changes on them mdir, mtype,
 * mattrib and fsck.fat read back.
 */
#include <qarno/ktest.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/stat.h>
#include <qarno/pagemap.h>
#include <qarno/writeback.h>
#include "tests/fs/fat/fat_mount.h"

namespace {

const fat_image *const images[] = { &fat_img_fat12, &fat_img_fat16, &fat_img_fat32 };
const char *const image_names[] = { "fat12", "fat16", "fat32" };

void path_of(const fat_image_entry &e, const char *name, char *out, size_t n)
{
	snprintf(out, n, "%s%s%s", e.dir, *e.dir ? "/" : "", name);
}

/* The ASCII letters of s in upper case. */
void upper(const char *s, char *out, size_t n)
{
	size_t k = 0;
	for (; s[k] && k + 1 < n; k++)
		out[k] = char(u8(s[k]) < 0x80 ? toupper(s[k]) : s[k]);
	out[k] = 0;
}

/* Whether the file under rel holds exactly these bytes; the first difference is reported. */
bool holds(const char *rel, const void *data, size_t n)
{
	long len;
	u8 *bytes = fatm::read_all(rel, &len);
	bool same = len == long(n) && !memcmp(bytes, data, n);
	if (len == long(n))
		KT_EXPECT_MEMEQ(bytes, data, n);
	else
		KT_EXPECT_EQ(len, long(n));
	vfree(bytes);
	return same;
}

} // namespace

KTEST(fat_host_image, listings_sizes_times_and_bytes_are_those_mdir_gave)
{
	for (int n = 0; n < 3; n++) {
		const fat_image &img = *images[n];
		printk(KERN_INFO "case: %s\n", image_names[n]);
		fatm::volume v(img);
		KT_ASSERT_EQ(v.mount(MS_RDONLY), 0L);
		/* Each directory lists mdir's names and no others, with "." and "..". */
		for (u32 k = 0; k < img.entries; k++) {
			const fat_image_entry &e = img.entry[k];
			if (k && !strcmp(img.entry[k - 1].dir, e.dir))
				continue;
			fatm::listing *l = fatm::list_dir(e.dir);
			KT_ASSERT_NOT_NULL(l);
			int expected = 2;
			for (u32 j = 0; j < img.entries; j++)
				if (!strcmp(img.entry[j].dir, e.dir)) {
					expected++;
					if (!fatm::has_line(l->text, img.entry[j].name))
						KT_EXPECT_STREQ(l->text, img.entry[j].name);
				}
			KT_EXPECT_EQ(l->count, expected);
			KT_EXPECT_TRUE(fatm::has_line(l->text, ".") && fatm::has_line(l->text, ".."));
		}
		for (u32 k = 0; k < img.entries; k++) {
			const fat_image_entry &e = img.entry[k];
			char rel[600], other[600], up[300];
			path_of(e, e.name, rel, sizeof rel);
			fatm::attrs a, b;
			KT_ASSERT_TRUE(fatm::stat_of(rel, &a));
			KT_EXPECT_EQ(S_ISDIR(a.mode), e.is_dir);
			if (!e.is_dir)
				KT_EXPECT_EQ(u64(a.size), u64(e.size));
			/* mcopy -m kept the source's time to FAT's two seconds; mdir shows the minute. */
			if (e.set_time)
				KT_EXPECT_EQ(s64(a.mtime), e.set_time & ~1);
			KT_EXPECT_EQ(s64(a.mtime) / 60 * 60, e.minute);
			/* The alias and the name in other case find the same file. */
			path_of(e, e.shortname, other, sizeof other);
			KT_ASSERT_TRUE(fatm::stat_of(other, &b));
			KT_EXPECT_EQ(b.ino, a.ino);
			upper(e.name, up, sizeof up);
			path_of(e, up, other, sizeof other);
			KT_ASSERT_TRUE(fatm::stat_of(other, &b));
			KT_EXPECT_EQ(b.ino, a.ino);
			if (e.bytes)
				KT_EXPECT_TRUE(holds(rel, e.bytes, e.len));
		}
		/* Trailing dots do not count; a name FAT cannot hold is not there. */
		fatm::attrs a, b;
		KT_EXPECT_TRUE(fatm::stat_of("readme.txt...", &a) && fatm::stat_of("README.TXT", &b) && a.ino == b.ino);
		KT_EXPECT_FALSE(fatm::stat_of("nothere.txt", &a));
		KT_EXPECT_EQ(v.unmount(), 0L);
	}
}

KTEST(fat_host_image, changes_read_back_by_mtools_and_fsck_finds_nothing)
{
	static u8 big[7000];
	for (size_t k = 0; k < sizeof big; k++)
		big[k] = u8(k * 7 + k / 256);
	for (int n = 0; n < 3; n++) {
		printk(KERN_INFO "case: %s\n", image_names[n]);
		fatm::volume v(*images[n]);
		KT_ASSERT_EQ(v.mount(0), 0L);
		KT_EXPECT_EQ(fatm::write_file("A new long name.txt", big, sizeof big), 0L);
		KT_EXPECT_EQ(fatm::write_file("README3.TXT", "short", 5), 0L);
		KT_EXPECT_EQ(sys_mkdir(fatm::at("New dir"), 0755), 0L);
		KT_EXPECT_EQ(fatm::write_file("New dir/inner file.dat", "inner", 5), 0L);
		/* Across directories, over an existing name, and within one. */
		KT_EXPECT_EQ(sys_rename(fatm::at("a+b.txt"), fatm::at("New dir/moved a+b.txt")), 0L);
		KT_EXPECT_EQ(sys_rename(fatm::at("gap3"), fatm::at("gap1")), 0L);
		KT_EXPECT_EQ(sys_rename(fatm::at("a/b/c"), fatm::at("New dir/c moved")), 0L);
		KT_EXPECT_EQ(sys_unlink(fatm::at("frag.bin")), 0L);
		KT_EXPECT_EQ(sys_unlink(fatm::at("New dir/c moved/d/e/f/g/h/deep.txt")), 0L);
		KT_EXPECT_EQ(sys_rmdir(fatm::at("New dir/c moved/d/e/f/g/h")), 0L);
		KT_EXPECT_EQ(sys_rmdir(fatm::at("New dir/c moved/d/e/f/g")), 0L);
		KT_EXPECT_EQ(sys_rmdir(fatm::at("New dir/c moved/d")), long(-ENOTEMPTY));
		/* Without write bits the file is read-only; the read and execute bits are the mount's. */
		KT_EXPECT_EQ(sys_chmod(fatm::at("readme.txt"), 0555), 0L);
		/* Refused names. */
		KT_EXPECT_EQ(fatm::write_file("bad:name", "x", 1), long(-EINVAL));
		KT_EXPECT_EQ(fatm::write_file("space at end ", "x", 1), long(-EINVAL));
		KT_EXPECT_EQ(v.unmount(), 0L);

		const char *report = fatm::fsck(v);
		KT_EXPECT_NOT_NULL(report);
		const char *root = fatm::mdir(v, "");
		KT_ASSERT_NOT_NULL(root);
		KT_EXPECT_NOT_NULL(strstr(root, "A new long name.txt"));
		KT_EXPECT_NOT_NULL(strstr(root, "README3  TXT"));
		KT_EXPECT_NULL(strstr(root, "frag"));
		KT_EXPECT_NULL(strstr(root, "gap3"));
		KT_EXPECT_NULL(strstr(root, "a+b.txt"));
		const char *nd = fatm::mdir(v, "New dir");
		KT_ASSERT_NOT_NULL(nd);
		KT_EXPECT_NOT_NULL(strstr(nd, "inner file.dat"));
		KT_EXPECT_NOT_NULL(strstr(nd, "moved a+b.txt"));
		KT_EXPECT_NOT_NULL(strstr(nd, "c moved"));
		const char *text = fatm::mtype(v, "gap1");
		KT_EXPECT_STREQ(text, "i");
		text = fatm::mtype(v, "New dir/moved a+b.txt");
		KT_EXPECT_STREQ(text, "plus");
		text = fatm::mtype(v, "README3.TXT");
		KT_EXPECT_STREQ(text, "short");
		const char *attr = fatm::mattrib(v, "readme.txt");
		KT_ASSERT_NOT_NULL(attr);
		/* mattrib's columns: archive, system, hidden, read-only. */
		KT_EXPECT_EQ(attr[7], 'R');

		/* What the kernel wrote mounts again and reads back. */
		KT_ASSERT_EQ(v.mount(MS_RDONLY), 0L);
		KT_EXPECT_TRUE(holds("a new LONG name.txt", big, sizeof big));
		fatm::attrs a;
		KT_ASSERT_TRUE(fatm::stat_of("New dir", &a));
		KT_EXPECT_EQ(a.nlink, 3u);
		KT_ASSERT_TRUE(fatm::stat_of("a/b", &a));
		KT_EXPECT_EQ(a.nlink, 2u);
		KT_ASSERT_TRUE(fatm::stat_of("New dir/c moved/..", &a));
		fatm::attrs nd_a;
		KT_ASSERT_TRUE(fatm::stat_of("New dir", &nd_a));
		KT_EXPECT_EQ(a.ino, nd_a.ino);
		KT_EXPECT_EQ(v.unmount(), 0L);
	}
}

KTEST(fat_host_image, aliases_and_case_bits_by_shortname_mode_as_mdir_shows_them)
{
	static const struct {
		const char *opts;
		const char *name;
		const char *mdir_line; /* the start of mdir's line: 8.3 as stored and shown */
		bool long_name;        /* mdir shows the long name after it */
	} cases[] = {
		{ "utf8,tz=UTC", "lower.txt", "LOWER    TXT", true },
		{ "utf8,tz=UTC", "UPPER.TXT", "UPPER    TXT", false },
		{ "utf8,tz=UTC,shortname=winnt", "lower.txt", "lower    txt", false },
		{ "utf8,tz=UTC,shortname=winnt", "Mixed.txt", "MIXED    TXT", true },
		{ "utf8,tz=UTC", "Long file name two.txt", "LONGFI~2 TXT", true },
		{ "utf8,tz=UTC", "x.y.z", "XY~1     Z  ", true },
		/* 13 units fill one slot exactly, 14 take a second. */
		{ "utf8,tz=UTC", "thirteen13.zz", "THIRTE~1 ZZ ", true },
		{ "utf8,tz=UTC", "fourteen14.zzz", "FOURTE~1 ZZZ", true },
	};
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s %s\n", c.opts, c.name);
		fatm::volume v(fat_img_fat16);
		KT_ASSERT_EQ(v.mount(0, c.opts), 0L);
		KT_EXPECT_EQ(fatm::write_file(c.name, "n", 1), 0L);
		KT_EXPECT_EQ(v.unmount(), 0L);
		KT_EXPECT_NOT_NULL(fatm::fsck(v));
		const char *root = fatm::mdir(v, "");
		KT_ASSERT_NOT_NULL(root);
		const char *line = strstr(root, c.mdir_line);
		KT_EXPECT_NOT_NULL(line);
		if (!line)
			continue;
		const char *eol = strchr(line, '\n');
		const char *found = strstr(line, c.name);
		KT_EXPECT_EQ(found && found < eol, c.long_name);
	}

	/* An 8.3 name equal to an alias already taken is refused. */
	fatm::volume v(fat_img_fat16);
	KT_ASSERT_EQ(v.mount(0), 0L);
	KT_EXPECT_EQ(fatm::write_file("LONGFI~1.TXT", "n", 1), 0L); /* opens the existing file */
	fatm::attrs a;
	KT_ASSERT_TRUE(fatm::stat_of("Long file name.txt", &a));
	KT_EXPECT_EQ(a.size, 1);
	/* Renamed over by its alias, the target's entries name the source from then on. */
	KT_EXPECT_EQ(sys_rename(fatm::at("README2.TXT"), fatm::at("longfi~1.txt")), 0L);
	KT_EXPECT_FALSE(fatm::stat_of("README2.TXT", &a));
	KT_ASSERT_TRUE(fatm::stat_of("Long file name.txt", &a));
	KT_EXPECT_EQ(a.size, 16);
	KT_EXPECT_EQ(v.unmount(), 0L);
	KT_EXPECT_NOT_NULL(fatm::fsck(v));
}

KTEST(fat_host_image, a_full_fixed_root_refuses_and_a_subdirectory_grows_by_clusters)
{
	fatm::volume v(fat_img_fat12);
	KT_ASSERT_EQ(v.mount(0), 0L);
	/* 64 root entries: 40-unit names take 4 entries each, until none fit. */
	char name[64];
	int made = 0;
	long err = 0;
	for (; made < 20; made++) {
		snprintf(name, sizeof name, "a long name of forty units, number %04d", made);
		err = fatm::write_file(name, "r", 1);
		if (err)
			break;
	}
	KT_EXPECT_EQ(err, long(-ENOSPC));
	KT_EXPECT_GT(made, 0);
	/* A subdirectory of 512-byte clusters takes 30 such names, 120 entries over new clusters. */
	for (int k = 0; k < 30; k++) {
		snprintf(name, sizeof name, "a/a long name of forty units, number %04d", k);
		KT_ASSERT_EQ(fatm::write_file(name, "s", 1), 0L);
	}
	fatm::listing *l = fatm::list_dir("a");
	KT_ASSERT_NOT_NULL(l);
	KT_EXPECT_EQ(l->count, 2 + 1 + 30);
	KT_EXPECT_EQ(v.unmount(), 0L);
	KT_EXPECT_NOT_NULL(fatm::fsck(v));
	const char *root = fatm::mdir(v, "");
	KT_ASSERT_NOT_NULL(root);
	snprintf(name, sizeof name, "a long name of forty units, number %04d", made - 1);
	KT_EXPECT_NOT_NULL(strstr(root, name));
	const char *sub = fatm::mdir(v, "a");
	KT_ASSERT_NOT_NULL(sub);
	KT_EXPECT_NOT_NULL(strstr(sub, "a long name of forty units, number 0029"));
	KT_EXPECT_NOT_NULL(strstr(sub, "33 files"));
}

/*
 * A 255-unit name takes 21 entries. In a 512-byte cluster of 16 entries
 * whose last 5 are free those 5 take its first slots and one new cluster
 * the other 16; with 4 free the 17 left need two new clusters.
 */
KTEST(fat_host_image, a_name_of_21_entries_starts_in_the_free_tail_and_goes_on_in_new_clusters)
{
	static const struct {
		const char *dir;
		int short_files; /* after "." and "..": 16 - 2 - short_files entries stay free */
		loff_t size;
	} cases[] = { { "five", 9, 2 * 512 }, { "four", 10, 3 * 512 } };
	char name[256], rel[300];
	memset(name, 'n', 255);
	name[255] = 0;
	fatm::volume v(fat_img_fat12);
	KT_ASSERT_EQ(v.mount(0), 0L);
	for (const auto &c : cases) {
		KT_ASSERT_EQ(sys_mkdir(fatm::at(c.dir), 0755), 0L);
		for (int k = 0; k < c.short_files; k++) {
			snprintf(rel, sizeof rel, "%s/F%d.TXT", c.dir, k);
			KT_ASSERT_EQ(fatm::write_file(rel, "s", 1), 0L);
		}
		snprintf(rel, sizeof rel, "%s/%s", c.dir, name);
		KT_ASSERT_EQ(fatm::write_file(rel, "long", 4), 0L);
		fatm::attrs a;
		KT_ASSERT_TRUE(fatm::stat_of(c.dir, &a));
		KT_EXPECT_EQ(a.size, c.size);
		fatm::listing *l = fatm::list_dir(c.dir);
		KT_ASSERT_NOT_NULL(l);
		KT_EXPECT_TRUE(fatm::has_line(l->text, name));
		KT_EXPECT_EQ(l->count, 2 + c.short_files + 1);
	}
	KT_EXPECT_EQ(v.unmount(), 0L);
	KT_EXPECT_NOT_NULL(fatm::fsck(v));
	for (const auto &c : cases) {
		const char *sub = fatm::mdir(v, c.dir);
		KT_ASSERT_NOT_NULL(sub);
		KT_EXPECT_NOT_NULL(strstr(sub, name));
		snprintf(rel, sizeof rel, "%s/%s", c.dir, name);
		const char *text = fatm::mtype(v, rel);
		KT_ASSERT_NOT_NULL(text);
		KT_EXPECT_STREQ(text, "long");
	}
}

KTEST(fat_host_image, times_set_by_the_kernel_keep_two_seconds_and_mdir_reads_the_minute)
{
	fatm::volume v(fat_img_fat32);
	KT_ASSERT_EQ(v.mount(0), 0L);
	/* 2021-03-04 05:06:07 and, before 1980, 1975. */
	timeval tv[2] = { { 1614834367, 0 }, { 1614834367, 0 } };
	KT_EXPECT_EQ(sys_utimes(fatm::at("ro.txt"), tv), 0L);
	timeval old[2] = { { 170000000, 0 }, { 170000000, 0 } };
	KT_EXPECT_EQ(sys_utimes(fatm::at("gap1"), old), 0L);
	KT_EXPECT_EQ(v.unmount(), 0L);
	const char *root = fatm::mdir(v, "");
	KT_ASSERT_NOT_NULL(root);
	KT_EXPECT_NOT_NULL(strstr(root, "ro       txt         9 2021-03-04   5:06"));
	KT_EXPECT_NOT_NULL(strstr(root, "gap1               600 1980-01-01   0:00"));
	KT_ASSERT_EQ(v.mount(MS_RDONLY), 0L);
	fatm::attrs a;
	KT_ASSERT_TRUE(fatm::stat_of("ro.txt", &a));
	KT_EXPECT_EQ(a.mtime, 1614834366);
	KT_EXPECT_EQ(a.mode & 0777, 0555);
	KT_EXPECT_EQ(v.unmount(), 0L);
}

KTEST(fat_host_image, modes_follow_the_read_only_bit_under_the_masks_and_chmod_reaches_mattrib)
{
	static const struct {
		const char *opts;
		u16 ro_mode, plain_mode; /* ro.txt (mattrib +r) and README2.TXT */
		unsigned chmod_to;       /* then asked of ro.txt */
		bool ro_after;           /* mattrib's R on ro.txt after the unmount */
	} cases[] = {
		{ "utf8,tz=UTC,umask=0022", 0555, 0755, 0755, false },
		{ "utf8,tz=UTC,umask=0022,showexec", 0444, 0644, 0644, false },
		/* Write bits the mask takes away cannot carry the bit: it stays whatever the mode. */
		{ "utf8,tz=UTC,fmask=0222,dmask=0022", 0555, 0555, 0555, true },
		/* A change the mask cannot express is dropped: ro.txt stays read-only. */
		{ "utf8,tz=UTC,umask=0022", 0555, 0755, 0744, true },
	};
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s %o\n", c.opts, c.chmod_to);
		fatm::volume v(fat_img_fat16);
		KT_ASSERT_EQ(v.mount(0, c.opts), 0L);
		fatm::attrs a;
		KT_ASSERT_TRUE(fatm::stat_of("ro.txt", &a));
		KT_EXPECT_EQ(a.mode, u16(S_IFREG | c.ro_mode));
		KT_ASSERT_TRUE(fatm::stat_of("README2.TXT", &a));
		KT_EXPECT_EQ(a.mode, u16(S_IFREG | c.plain_mode));
		KT_EXPECT_EQ(sys_chmod(fatm::at("ro.txt"), c.chmod_to), 0L);
		KT_EXPECT_EQ(v.unmount(), 0L);
		const char *attr = fatm::mattrib(v, "ro.txt");
		KT_ASSERT_NOT_NULL(attr);
		KT_EXPECT_EQ(attr[7] == 'R', c.ro_after);
	}
}

KTEST(fat_host_image, truncation_keeps_the_clusters_the_size_needs_and_growth_reads_zeros)
{
	for (int n = 0; n < 3; n++) {
		printk(KERN_INFO "case: %s\n", image_names[n]);
		fatm::volume v(*images[n]);
		KT_ASSERT_EQ(v.mount(0), 0L);
		/* Inside the first cluster, to nothing, and past the end. */
		KT_EXPECT_EQ(sys_truncate(fatm::at("frag.bin"), 100), 0L);
		KT_EXPECT_EQ(sys_truncate(fatm::at("Long file name.txt"), 0), 0L);
		KT_EXPECT_EQ(sys_truncate(fatm::at("gap3"), 3000), 0L);
		KT_EXPECT_EQ(v.unmount(), 0L);
		/* fsck.fat compares every chain with its file's size. */
		KT_EXPECT_NOT_NULL(fatm::fsck(v));
		const char *root = fatm::mdir(v, "");
		KT_ASSERT_NOT_NULL(root);
		KT_EXPECT_NOT_NULL(strstr(root, "frag     bin       100 "));
		KT_EXPECT_NOT_NULL(strstr(root, "LONGFI~1 TXT         0 "));
		KT_EXPECT_NOT_NULL(strstr(root, "gap3              3000 "));
		KT_ASSERT_EQ(v.mount(MS_RDONLY), 0L);
		long len;
		u8 *bytes = fatm::read_all("gap3", &len);
		KT_ASSERT_EQ(len, 3000L);
		int nonzero = 0;
		for (long k = 1; k < len; k++)
			nonzero += bytes[k] != 0;
		KT_EXPECT_EQ(bytes[0], 'i');
		KT_EXPECT_EQ(nonzero, 0);
		vfree(bytes);
		const fat_image_entry *frag = nullptr;
		for (u32 k = 0; k < images[n]->entries; k++)
			if (!strcmp(images[n]->entry[k].name, "frag.bin"))
				frag = &images[n]->entry[k];
		KT_ASSERT_NOT_NULL(frag);
		KT_EXPECT_TRUE(holds("frag.bin", frag->bytes, 100));
		KT_EXPECT_EQ(v.unmount(), 0L);
	}
}

KTEST(fat_host_image, growth_writes_the_new_zeros_at_once_only_on_a_synchronous_mount)
{
	/* A directory-synchronous mount writes entries at once, not a file's data. */
	static const struct {
		unsigned long flags;
		bool dirty_after;
	} cases[] = { { 0, true }, { MS_DIRSYNC, true }, { MS_SYNCHRONOUS, false } };
	for (const auto &c : cases) {
		printk(KERN_INFO "case: flags %#lx\n", c.flags);
		fatm::volume v(fat_img_fat16);
		KT_ASSERT_EQ(v.mount(c.flags), 0L);
		KT_EXPECT_EQ(sys_truncate(fatm::at("gap3"), 3000), 0L);
		file *f = filp_open(fatm::at("gap3"), O_RDONLY, 0);
		KT_ASSERT_FALSE(IS_ERR(f));
		KT_EXPECT_EQ(mapping_tagged(file_inode(f)->i_mapping, PAGECACHE_TAG_DIRTY) != 0, c.dirty_after);
		fatm::close(f);
		KT_EXPECT_EQ(v.unmount(), 0L);
		KT_EXPECT_NOT_NULL(fatm::fsck(v));
	}
}

KTEST(fat_host_image, a_name_looked_up_before_it_exists_is_found_once_made_in_other_case)
{
	static const struct {
		const char *opts;
		bool found; /* "later.txt" after "LATER.TXT" was made */
	} cases[] = { { "utf8,tz=UTC", true }, { "utf8,tz=UTC,check=s", false } };
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s\n", c.opts);
		fatm::volume v(fat_img_fat16);
		KT_ASSERT_EQ(v.mount(0, c.opts), 0L);
		fatm::attrs a;
		KT_EXPECT_FALSE(fatm::stat_of("later.txt", &a));
		KT_EXPECT_EQ(fatm::write_file("LATER.TXT", "l", 1), 0L);
		KT_EXPECT_EQ(fatm::stat_of("later.txt", &a), c.found);
		KT_EXPECT_TRUE(fatm::stat_of("LATER.TXT", &a));
		KT_EXPECT_EQ(v.unmount(), 0L);
	}
}

/* A file found by its alias keeps one dentry, moved to the long name; a moved directory takes a link along. */
KTEST(fat_host_image, the_alias_and_the_long_name_share_a_dentry_and_a_moved_directory_moves_a_link)
{
	fatm::volume v(fat_img_fat16);
	KT_ASSERT_EQ(v.mount(0), 0L);
	path by_alias, by_long;
	KT_ASSERT_EQ(kern_path(fatm::at("a_b~1.txt"), WALK_FOLLOW, &by_alias), 0);
	KT_ASSERT_EQ(kern_path(fatm::at("a+b.txt"), WALK_FOLLOW, &by_long), 0);
	KT_EXPECT_TRUE(by_alias.dentry == by_long.dentry);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(by_long.dentry->d_name.name), "a+b.txt");
	path_put(&by_alias);
	path_put(&by_long);

	KT_ASSERT_EQ(sys_mkdir(fatm::at("dst"), 0755), 0L);
	fatm::attrs a, dst;
	KT_ASSERT_TRUE(fatm::stat_of("a", &a));
	KT_ASSERT_TRUE(fatm::stat_of("dst", &dst));
	KT_EXPECT_EQ(sys_rename(fatm::at("a/b"), fatm::at("dst/b")), 0L);
	fatm::attrs a2, dst2, b;
	KT_ASSERT_TRUE(fatm::stat_of("a", &a2));
	KT_ASSERT_TRUE(fatm::stat_of("dst", &dst2));
	KT_EXPECT_EQ(a2.nlink, a.nlink - 1);
	KT_EXPECT_EQ(dst2.nlink, dst.nlink + 1);
	KT_EXPECT_EQ(v.unmount(), 0L);

	/* The counts come back from the medium, and the moved ".." names its new parent. */
	KT_ASSERT_EQ(v.mount(0), 0L);
	KT_ASSERT_TRUE(fatm::stat_of("a", &a2));
	KT_ASSERT_TRUE(fatm::stat_of("dst", &dst2));
	KT_ASSERT_TRUE(fatm::stat_of("dst/b/..", &b));
	KT_EXPECT_EQ(a2.nlink, a.nlink - 1);
	KT_EXPECT_EQ(dst2.nlink, dst.nlink + 1);
	KT_EXPECT_EQ(b.ino, dst2.ino);
	KT_EXPECT_EQ(v.unmount(), 0L);
	KT_EXPECT_NOT_NULL(fatm::fsck(v));
}

KTEST(fat_host_image, a_read_only_directory_keeps_its_write_bits_unless_rodir)
{
	static const struct {
		const char *opts;
		u16 mode;
	} cases[] = { { "utf8,tz=UTC,umask=0022", 0755 }, { "utf8,tz=UTC,umask=0022,rodir", 0555 } };
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s\n", c.opts);
		fatm::volume v(fat_img_fat16);
		const char *argv[] = { fat_tool_mattrib, "-i", v.path, "+r", "::/a", nullptr };
		KT_ASSERT_NOT_NULL(fatm::run(argv));
		KT_ASSERT_EQ(v.mount(MS_RDONLY, c.opts), 0L);
		fatm::attrs a;
		KT_ASSERT_TRUE(fatm::stat_of("a", &a));
		KT_EXPECT_EQ(a.mode, u16(S_IFDIR | c.mode));
		KT_ASSERT_TRUE(fatm::stat_of("a/b", &a));
		KT_EXPECT_EQ(a.mode, u16(S_IFDIR | 0755));
		KT_EXPECT_EQ(v.unmount(), 0L);
	}
}

KTEST(fat_host_image, a_direct_write_past_the_allocated_clusters_goes_through_the_page_cache)
{
	static u8 block[4096] __attribute__((aligned(4096)));
	for (size_t k = 0; k < sizeof block; k++)
		block[k] = u8(k ^ (k >> 8));
	fatm::volume v(fat_img_fat32);
	KT_ASSERT_EQ(v.mount(0), 0L);
	file *f = filp_open(fatm::at("direct.bin"), O_WRONLY | O_CREAT | O_DIRECT, 0644);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(kernel_write(f, reinterpret_cast<const char *>(block), sizeof block, 0), ssize_t(sizeof block));
	fatm::close(f);
	KT_EXPECT_EQ(v.unmount(), 0L);
	KT_EXPECT_NOT_NULL(fatm::fsck(v));
	KT_ASSERT_EQ(v.mount(MS_RDONLY), 0L);
	KT_EXPECT_TRUE(holds("direct.bin", block, sizeof block));
	KT_EXPECT_EQ(v.unmount(), 0L);
}

KTEST(fat_host_image, names_reach_readdir_through_the_code_page_and_the_io_charset_and_back)
{
	static const struct {
		const char *opts;
		const char *put;     /* a name mcopy (its own code page is 850) wrote first, as one short entry, or none */
		const char *listed;
		u32 size;
		const char *other;   /* another spelling */
		bool other_found;
	} cases[] = {
		/* mtools stored "Ünïcödé 日本.txt": its Latin-1 bytes, the two CJK units as the charset allows. */
		{ "iocharset=iso8859-1,tz=UTC", nullptr, "\xdcn\xef" "c\xf6" "d\xe9 ??.txt", 8, "READme.txt", true },
		{ "iocharset=iso8859-1,uni_xlate,tz=UTC", nullptr, "\xdcn\xef" "c\xf6" "d\xe9 :65e5:672c.txt", 8, "READme.txt",
		  true },
		{ "iocharset=ascii,tz=UTC", nullptr, "?n?c?d? ??.txt", 8, "READme.txt", true },
		/* The charset has no case: lookups are exact. */
		{ "iocharset=utf8,tz=UTC", nullptr, "\xc3\x9cn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", 8,
		  "READme.txt", false },
		/* The short name through code page 437, and in lower case through the charset's case map. */
		{ "iocharset=iso8859-1,tz=UTC", "\xc3\x84RE.TXT", "\xc4RE.TXT", 4, "\xe4re.txt", true },
		/* Lower-case display goes through the code page's case map. */
		{ "iocharset=iso8859-1,tz=UTC,shortname=lower", "\xc3\x84RE.TXT", "\xe4re.txt", 4, "\xc4RE.TXT", true },
		/* 0x9D, mcopy's own Ø, is the yen sign in 437, which has no lower case. */
		{ "utf8,tz=UTC", "\xc3\x98RE.TXT", "\xc2\xa5RE.TXT", 4, "\xc2\xa5re.txt", true },
	};
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s\n", c.opts);
		fatm::volume v(fat_img_fat16);
		if (c.put) {
			int src = int(host::memfd_create("fatsrc"));
			host::pwrite(src, "850\n", 4, 0);
			bool copied = fatm::mcopy_to(v, src, c.put);
			host::close(src);
			KT_ASSERT_TRUE(copied);
		}
		KT_ASSERT_EQ(v.mount(MS_RDONLY, c.opts), 0L);
		fatm::listing *l = fatm::list_dir("");
		KT_ASSERT_NOT_NULL(l);
		if (!fatm::has_line(l->text, c.listed))
			KT_EXPECT_STREQ(l->text, c.listed);
		/* Lookups compare names in the charset's form, so the listed name finds the file. */
		fatm::attrs a;
		KT_ASSERT_TRUE(fatm::stat_of(c.listed, &a));
		KT_EXPECT_EQ(a.size, loff_t(c.size));
		KT_EXPECT_EQ(fatm::stat_of(c.other, &a), c.other_found);
		KT_EXPECT_EQ(v.unmount(), 0L);
	}
}

namespace {

int statfs_of_mount(kstatfs *st)
{
	path p;
	int err = kern_path(fatm::MNT, WALK_FOLLOW, &p);
	if (err)
		return err;
	err = vfs_statfs(&p, st);
	path_put(&p);
	return err;
}

} // namespace

KTEST(fat_host_image, a_volume_filled_to_the_last_cluster_refuses_more_and_fsck_and_mdir_agree)
{
	static u8 chunk[64 << 10];
	for (int n = 0; n < 2; n++) {
		printk(KERN_INFO "case: %s\n", image_names[n]);
		fatm::volume v(*images[n]);
		KT_ASSERT_EQ(v.mount(0), 0L);
		kstatfs st = {};
		KT_ASSERT_EQ(statfs_of_mount(&st), 0);
		const u64 free_clusters = st.f_bfree, cluster = u64(st.f_bsize);
		file *f = filp_open(fatm::at("fill.bin"), O_WRONLY | O_CREAT, 0644);
		KT_ASSERT_FALSE(IS_ERR(f));
		/*
		 * 64 KB writes stop at the last page whose clusters all fit;
		 * writes of a cluster then take the rest, to the byte.
		 */
		u64 total = 0;
		unsigned k = 0;
		const size_t sizes[] = { sizeof chunk, size_t(cluster) };
		for (size_t size : sizes) {
			ssize_t got;
			for (;; k++) {
				memset(chunk, int(k * 13 + 5), size);
				got = kernel_write(f, reinterpret_cast<const char *>(chunk), size, loff_t(total));
				if (got <= 0)
					break;
				total += u64(got);
			}
			KT_EXPECT_EQ(got, ssize_t(-ENOSPC));
		}
		fatm::close(f);
		KT_EXPECT_EQ(total, free_clusters * cluster);
		KT_EXPECT_EQ(fatm::write_file("one more.txt", "x", 1), long(-ENOSPC));
		KT_ASSERT_EQ(statfs_of_mount(&st), 0);
		KT_EXPECT_EQ(st.f_bfree, 0ull);
		KT_EXPECT_EQ(v.unmount(), 0L);
		KT_EXPECT_NOT_NULL(fatm::fsck(v));
		const char *root = fatm::mdir(v, "");
		KT_ASSERT_NOT_NULL(root);
		char line[64];
		snprintf(line, sizeof line, "FILL     BIN %9llu ", (unsigned long long)total);
		KT_EXPECT_NOT_NULL(strstr(root, line));
		KT_EXPECT_NOT_NULL(strstr(root, " 0 bytes free"));
		/* Removed, it gives every cluster back. */
		KT_ASSERT_EQ(v.mount(0), 0L);
		KT_EXPECT_EQ(sys_unlink(fatm::at("fill.bin")), 0L);
		KT_ASSERT_EQ(statfs_of_mount(&st), 0);
		KT_EXPECT_EQ(st.f_bfree, free_clusters);
		KT_EXPECT_EQ(v.unmount(), 0L);
		KT_EXPECT_NOT_NULL(fatm::fsck(v));
	}
}

KTEST(fat_host_image, every_file_belongs_to_the_mount_s_owner_and_other_owners_are_refused_unless_quiet)
{
	static const struct {
		const char *opts;
		long chown_result; /* of giving readme.txt to uid 99 */
	} cases[] = {
		{ "utf8,tz=UTC,uid=1234,gid=4321,umask=077", -EPERM },
		{ "utf8,tz=UTC,uid=1234,gid=4321,umask=077,quiet", 0 },
	};
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s\n", c.opts);
		fatm::volume v(fat_img_fat16);
		KT_ASSERT_EQ(v.mount(0, c.opts), 0L);
		const char *const paths[] = { "readme.txt", "a/b", "" };
		for (const char *p : paths) {
			fatm::attrs a;
			KT_ASSERT_TRUE(fatm::stat_of(p, &a));
			KT_EXPECT_EQ(a.uid, 1234u);
			KT_EXPECT_EQ(a.gid, 4321u);
			KT_EXPECT_EQ(a.mode & 0777, 0700);
		}
		KT_EXPECT_EQ(sys_chown(fatm::at("readme.txt"), 99, u32(-1)), c.chown_result);
		KT_EXPECT_EQ(sys_chown(fatm::at("readme.txt"), u32(-1), 98), c.chown_result);
		/* Nothing changed either way: the owner is the mount's. */
		fatm::attrs a;
		KT_ASSERT_TRUE(fatm::stat_of("readme.txt", &a));
		KT_EXPECT_EQ(a.uid, 1234u);
		KT_EXPECT_EQ(a.gid, 4321u);
		KT_EXPECT_EQ(v.unmount(), 0L);
	}
}
