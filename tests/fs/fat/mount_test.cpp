/*
 * Mounting mkfs.fat volumes: the geometry and cluster counts minfo and
 * fsck.fat report, FSINFO, statfs, the dirty bit, and boot records the
 * mount must refuse.
 */
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include "tests/fs/fat/fat_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

const fat_volume *const all[] = { &fat_vol_fat12, &fat_vol_fat12_4k, &fat_vol_fat16, &fat_vol_fat32 };

/* The state byte of the boot record on the medium. */
u8 state_byte(int fd, const fat_volume &img)
{
	u8 s[512];
	fatt::host_sector(fd, 0, s);
	return s[img.fat_width == 32 ? 0x41 : 0x25];
}

bool log_has(u64 mark, const char *text)
{
	size_t len;
	return strstr(ring_text_since(mark, &len), text) != nullptr;
}

} // namespace

KTEST(fat_mount, geometry_and_counts_match_the_host_tools)
{
	for (const fat_volume *img : all) {
		fatt::volume v(*img);
		KT_ASSERT_EQ(v.err, 0l);
		fat_sb_info *sbi = v.sbi();
		KT_EXPECT_EQ(sbi->fat_width, img->fat_width);
		KT_EXPECT_EQ(v.sb()->s_blocksize, img->sector_size);
		KT_EXPECT_EQ(sbi->cluster_sectors, img->cluster_sectors);
		KT_EXPECT_EQ(sbi->cluster_size, img->cluster_sectors * img->sector_size);
		KT_EXPECT_EQ(1u << sbi->cluster_shift, sbi->cluster_size);
		KT_EXPECT_EQ(sbi->nr_fats, img->nr_fats);
		KT_EXPECT_EQ(sbi->first_fat_sector, img->reserved_sectors);
		KT_EXPECT_EQ(sbi->sectors_per_fat, img->sectors_per_fat);
		KT_EXPECT_EQ(sbi->root_entries, img->root_entries);
		KT_EXPECT_EQ(sbi->cluster_limit - 2, img->clusters);
		KT_EXPECT_EQ(v.sb()->s_magic, 0x4D44ul);
		inode *root = v.sb()->s_root->d_inode;
		KT_EXPECT_EQ(root->i_ino, 1ul);
		if (img->fat_width == 32) {
			KT_EXPECT_EQ(sbi->root_cluster, img->root_cluster);
			KT_EXPECT_EQ(root->i_size, loff_t(img->root_clusters) * sbi->cluster_size);
			/* Loaded, not trusted without "usefree". */
			KT_EXPECT_EQ(sbi->free_count, img->fsinfo_free);
			KT_EXPECT_EQ(sbi->free_count_valid, 0u);
		} else {
			KT_EXPECT_EQ(root->i_size, loff_t(img->root_entries) * 32);
			KT_EXPECT_EQ(sbi->free_count, 0xFFFFFFFFu);
		}
		kstatfs st = {};
		KT_ASSERT_EQ(fat_statfs(v.sb()->s_root, &st), 0);
		KT_EXPECT_EQ(st.f_type, 0x4D44l);
		KT_EXPECT_EQ(st.f_bsize, long(sbi->cluster_size));
		KT_EXPECT_EQ(st.f_blocks, u64(img->clusters));
		KT_EXPECT_EQ(st.f_bfree, u64(img->clusters - img->used));
		KT_EXPECT_EQ(st.f_bavail, st.f_bfree);
		KT_EXPECT_EQ(st.f_namelen, 1530l);
		KT_EXPECT_EQ(sbi->free_count_valid, 1u);
		/* Dirty while mounted, clean after. */
		KT_EXPECT_EQ(state_byte(v.fd, *img) & 1, 1);
		v.unmount();
		KT_EXPECT_EQ(state_byte(v.fd, *img) & 1, 0);
		char report[4096];
		KT_EXPECT_EQ(v.fsck(report, sizeof(report)), 0);
	}
}

namespace {

/* Boot-record field writers for the refusal table. */
void put16(int fd, unsigned off, u16 v)
{
	u8 s[512];
	fatt::host_sector(fd, 0, s);
	s[off] = u8(v);
	s[off + 1] = u8(v >> 8);
	host::pwrite(fd, s, 512, 0);
}
void put8(int fd, unsigned off, u8 v)
{
	u8 s[512];
	fatt::host_sector(fd, 0, s);
	s[off] = v;
	host::pwrite(fd, s, 512, 0);
}

struct refusal {
	const char *what;
	void (*patch)(int fd);
	const char *message; /* besides "Can't find a valid FAT filesystem", or null */
};

const refusal refusals[] = {
	{ "reserved 0", [](int fd) { put16(fd, 0x0E, 0); }, "bogus number of reserved sectors" },
	{ "no FATs", [](int fd) { put8(fd, 0x10, 0); }, "bogus number of FAT structure" },
	{ "media 0xF1", [](int fd) { put8(fd, 0x15, 0xF1); }, "invalid media value (0xf1)" },
	{ "sector 384", [](int fd) { put16(fd, 0x0B, 384); }, "bogus logical sector size 384" },
	{ "3 per cluster", [](int fd) { put8(fd, 0x0D, 3); }, "bogus sectors per cluster 3" },
	{ "odd root", [](int fd) { put16(fd, 0x11, 511); }, "bogus directory-entries per block (511)" },
	/* A table of no sectors, and a data area past the volume's end. */
	{ "FAT of 0 sectors", [](int fd) { put16(fd, 0x16, 0), put16(fd, 0x24, 0), put16(fd, 0x26, 0); }, nullptr },
	{ "volume ends early", [](int fd) { put16(fd, 0x13, 20); }, nullptr },
};

} // namespace

KTEST(fat_mount, bad_boot_records_are_refused)
{
	for (const refusal &r : refusals) {
		u64 mark = ring_mark();
		fatt::volume v(fat_vol_fat12, nullptr, r.patch);
		KT_EXPECT_EQ(v.err, long(-EINVAL));
		KT_EXPECT_TRUE(log_has(mark, "FAT-fs (sdfat): Can't find a valid FAT filesystem"));
		if (r.message)
			KT_EXPECT_TRUE(log_has(mark, r.message));
		if (v.err != -EINVAL)
			printk("refusal case: %s\n", r.what);
	}
	/* 512-byte sectors on a 4096-byte device: refused even when silent. */
	u64 mark = ring_mark();
	fatt::volume v(fat_vol_fat12, nullptr, nullptr, 4096);
	KT_EXPECT_EQ(v.err, long(-EIO));
	KT_EXPECT_TRUE(log_has(mark, "logical sector size too small for device (logical sector size = 512)"));
}

namespace {

/* Total sectors giving a FAT16 volume's data area n clusters. */
template <u32 N> void clusters_to(int fd)
{
	const fat_volume &img = fat_vol_fat16;
	u32 data_start = img.reserved_sectors + img.nr_fats * img.sectors_per_fat + img.root_entries * 32 / 512;
	put16(fd, 0x13, u16(data_start + N * img.cluster_sectors));
}

} // namespace

KTEST(fat_mount, the_cluster_count_chooses_fat12_or_fat16_and_fsinfo_values_are_bounded)
{
	{
		fatt::volume v(fat_vol_fat16, nullptr, clusters_to<4084>);
		KT_ASSERT_EQ(v.err, 0l);
		KT_EXPECT_EQ(v.sbi()->fat_width, 12);
		KT_EXPECT_EQ(v.sbi()->cluster_limit, 4086u);
	}
	{
		fatt::volume v(fat_vol_fat16, nullptr, clusters_to<4085>);
		KT_ASSERT_EQ(v.err, 0l);
		KT_EXPECT_EQ(v.sbi()->fat_width, 16);
	}
	{
		/* A data area of no clusters ends the volume: a FAT12 volume with nothing to allocate. */
		fatt::volume v(fat_vol_fat16, nullptr, clusters_to<0>);
		KT_ASSERT_EQ(v.err, 0l);
		KT_EXPECT_EQ(v.sbi()->fat_width, 12);
		KT_EXPECT_EQ(v.sbi()->cluster_limit, 2u);
		KT_EXPECT_EQ(v.sbi()->next_free_hint, 2u);
		kstatfs st = {};
		KT_EXPECT_EQ(fat_statfs(v.sb()->s_root, &st), 0);
		KT_EXPECT_EQ(st.f_blocks, 0u);
		KT_EXPECT_EQ(st.f_bfree, 0u);
	}
	/* FSINFO at sector 0 means sector 1; a count beyond the volume is dropped; the hint wraps. */
	struct fsinfo_case {
		u32 free, hint, want_free, want_hint;
	} cases[] = {
		{ 100, 7, 100, 7 },
		{ 80629, 7, 0xFFFFFFFF, 7 },
		{ 50, 80630, 50, 2 },
		{ 50, 80631, 50, 2 },
		{ 50, 80640, 50, 10 },
	};
	static fsinfo_case cur;
	for (const fsinfo_case &c : cases) {
		cur = c;
		fatt::volume v(fat_vol_fat32, "usefree", [](int fd) {
			put16(fd, 0x30, 0);
			u8 s[512];
			fatt::host_sector(fd, 1, s);
			for (int k = 0; k < 4; k++) {
				s[0x1E8 + k] = u8(cur.free >> (8 * k));
				s[0x1EC + k] = u8(cur.hint >> (8 * k));
			}
			host::pwrite(fd, s, 512, 512);
		});
		KT_ASSERT_EQ(v.err, 0l);
		KT_EXPECT_EQ(v.sbi()->fsinfo_sector, 1u);
		KT_EXPECT_EQ(v.sbi()->free_count, c.want_free);
		KT_EXPECT_EQ(v.sbi()->next_free_hint, c.want_hint);
		KT_EXPECT_EQ(v.sbi()->free_count_valid, 1u);
	}
}

KTEST(fat_mount, a_volume_dirty_at_mount_stays_dirty_with_a_warning)
{
	u64 mark = ring_mark();
	fatt::volume v(fat_vol_fat16, nullptr, [](int fd) { put8(fd, 0x25, 1); });
	KT_ASSERT_EQ(v.err, 0l);
	KT_EXPECT_TRUE(log_has(mark, "FAT-fs (sdfat): Volume was not properly unmounted. Some data may be corrupt. "
				     "Please run fsck."));
	v.unmount();
	KT_EXPECT_EQ(state_byte(v.fd, fat_vol_fat16) & 1, 1);
}

KTEST(fat_mount, options_are_parsed_and_bad_ones_refused)
{
	struct opt_case {
		const char *options;
		long err;
	} cases[] = {
		{ "time_offset=720", 0 },
		{ "time_offset=-720", 0 },
		{ "time_offset=721", -EINVAL },
		{ "uid=-1", -EINVAL },
		{ "gid=4294967295", -EINVAL },
		{ "nosuchoption", -EINVAL },
		{ "uid=abc", -EINVAL },
		{ "codepage=850", -EINVAL },
		{ "iocharset=nosuch", -EINVAL },
		{ "conv=binary,,shortname=winnt,utf8,errors=continue", 0 },
	};
	for (const opt_case &c : cases) {
		fatt::volume v(fat_vol_fat12, c.options);
		KT_EXPECT_EQ(v.err, c.err);
		if (v.err != c.err)
			printk("option case: %s\n", c.options);
	}
	/* The report quotes the piece whole, however long. */
	char piece[231], want[300];
	memset(piece, 'x', sizeof(piece) - 1);
	piece[sizeof(piece) - 1] = '\0';
	snprintf(want, sizeof(want), "FAT-fs (sdfat): Unrecognized mount option \"%s\" or missing value\n", piece);
	u64 mark = ring_mark();
	{
		fatt::volume lv(fat_vol_fat12, piece);
		KT_EXPECT_EQ(lv.err, long(-EINVAL));
	}
	KT_EXPECT_TRUE(log_has(mark, want));

	fatt::volume v(fat_vol_fat12, "uid=5,umask=007,shortname=winnt,uni_xlate,utf8,nonumtail,errors=continue");
	KT_ASSERT_EQ(v.err, 0l);
	const fat_options &o = v.sbi()->options;
	KT_EXPECT_EQ(o.uid, 5u);
	KT_EXPECT_EQ(o.fmask, 007);
	KT_EXPECT_EQ(o.dmask, 007);
	KT_EXPECT_EQ(o.allow_utime, 0020); /* (NOT dmask) AND 0022 */
	KT_EXPECT_EQ(o.shortname, 0x0204);
	KT_EXPECT_EQ(o.utf8, 0u);           /* uni_xlate clears it */
	KT_EXPECT_EQ(o.numeric_tail, 0u);
	KT_EXPECT_EQ(o.errors, FAT_ERRORS_CONT);
	KT_EXPECT_EQ(v.sb()->s_root->d_inode->i_mode, S_IFDIR | 0770);
}

KTEST(fat_mount, the_option_listing_names_every_option_in_order)
{
	struct listing {
		const char *options;
		const char *text;
	} cases[] = {
		{ "uid=0,gid=0,umask=022", ",fmask=0022,dmask=0022,codepage=437,iocharset=iso8859-1,shortname=mixed,"
					   "errors=remount-ro" },
		{ "uid=7,gid=8,fmask=0133,dmask=0022,allow_utime=0002,codepage=437,iocharset=utf8,shortname=lower,"
		  "check=s,usefree,quiet,nfs,showexec,sys_immutable,utf8,nonumtail,rodir,flush,time_offset=-90,"
		  "errors=panic,discard",
		  ",uid=7,gid=8,fmask=0133,dmask=0022,allow_utime=0002,codepage=437,iocharset=utf8,shortname=lower,"
		  "check=s,usefree,quiet,nfs,showexec,sys_immutable,utf8,nonumtail,rodir,flush,time_offset=-90,"
		  "errors=panic,discard" },
		{ "uid=0,gid=0,umask=002,tz=UTC,nocase,errors=continue",
		  ",fmask=0002,dmask=0002,allow_utime=0020,codepage=437,iocharset=iso8859-1,shortname=win95,tz=UTC,"
		  "errors=continue" },
	};
	for (const listing &c : cases) {
		fatt::volume v(fat_vol_fat12, c.options);
		KT_ASSERT_EQ(v.err, 0l);
		char text[512] = {};
		seq_file m = {};
		m.buf = text;
		m.size = sizeof(text) - 1;
		KT_ASSERT_EQ(fat_show_options(&m, v.sb()->s_root), 0);
		KT_EXPECT_STREQ(text, c.text);
	}
	/* Ids without a mapping show as the overflow id of their own kind. */
	fatt::volume v(fat_vol_fat12, "uid=0,gid=0,umask=022");
	KT_ASSERT_EQ(v.err, 0l);
	v.sbi()->options.uid = v.sbi()->options.gid = 0xFFFFFFFF;
	int saved = overflowgid;
	overflowgid = 65533;
	char text[512] = {};
	seq_file m = {};
	m.buf = text;
	m.size = sizeof(text) - 1;
	KT_EXPECT_EQ(fat_show_options(&m, v.sb()->s_root), 0);
	overflowgid = saved;
	KT_EXPECT_EQ(strncmp(text, ",uid=65534,gid=65533,fmask=", 27), 0);
}

KTEST(fat_mount, a_fat32_root_cluster_outside_the_table_fails_the_mount)
{
	static u32 root;
	const u32 roots[] = { 0, 1, fat_vol_fat32.clusters + 2 };
	for (u32 r : roots) {
		root = r;
		u64 mark = ring_mark();
		fatt::volume v(fat_vol_fat32, nullptr, [](int fd) {
			put16(fd, 0x2C, u16(root));
			put16(fd, 0x2E, u16(root >> 16));
		});
		KT_EXPECT_EQ(v.err, long(-EIO));
		char want[64];
		snprintf(want, sizeof(want), "error, invalid access to FAT (entry 0x%08x)", r);
		KT_EXPECT_TRUE(log_has(mark, want));
	}
}

KTEST(fat_mount, a_fat32_root_whose_chain_loops_or_stops_at_a_free_entry_fails_the_mount)
{
	static u32 next;
	/* A number past the table on the way is a bad table access when the walk reads it. */
	char bad_access[64];
	snprintf(bad_access, sizeof bad_access, "error, invalid access to FAT (entry 0x%08x)", fat_vol_fat32.clusters + 2);
	const struct {
		u32 next; /* written into the root cluster's entry, in every FAT */
		const char *log;
	} cases[] = {
		{ fat_vol_fat32.root_cluster, "error, fat_get_cluster: detected the cluster chain loop (i_pos 0)" },
		{ 0, "error, fat_get_cluster: invalid cluster chain (i_pos 0)" },
		{ fat_vol_fat32.clusters + 2, bad_access },
	};
	for (const auto &c : cases) {
		next = c.next;
		u64 mark = ring_mark();
		fatt::volume v(fat_vol_fat32, nullptr, [](int fd) {
			const fat_volume &img = fat_vol_fat32;
			u8 le[4] = { u8(next), u8(next >> 8), u8(next >> 16), u8(next >> 24) };
			for (u32 k = 0; k < img.nr_fats; k++)
				host::pwrite(fd, le, 4,
					     (u64(img.reserved_sectors) + u64(k) * img.sectors_per_fat) * img.sector_size +
						     4 * img.root_cluster);
		});
		KT_EXPECT_EQ(v.err, long(-EIO));
		KT_EXPECT_TRUE(log_has(mark, c.log));
	}
}

KTEST(fat_mount, read_only_mounts_leave_the_dirty_bit_and_remounts_move_it)
{
	fatt::volume v(fat_vol_fat32, nullptr);
	KT_ASSERT_EQ(v.err, 0l);
	v.unmount();
	v.mount(nullptr, MS_RDONLY);
	KT_ASSERT_EQ(v.err, 0l);
	KT_EXPECT_EQ(state_byte(v.fd, fat_vol_fat32) & 1, 0);
	/* To read-write: set even though the super block is still read-only. */
	int flags = 0;
	KT_EXPECT_EQ(fat_remount(v.sb(), &flags, nullptr), 0);
	KT_EXPECT_EQ(flags, int(MS_NODIRATIME));
	KT_EXPECT_EQ(state_byte(v.fd, fat_vol_fat32) & 1, 1);
	v.sb()->s_flags &= ~MS_RDONLY;
	flags = MS_RDONLY;
	KT_EXPECT_EQ(fat_remount(v.sb(), &flags, nullptr), 0);
	KT_EXPECT_EQ(state_byte(v.fd, fat_vol_fat32) & 1, 0);
}

namespace {

/* FNV-1a over the whole medium. */
u64 medium_hash(int fd, const fat_volume &img)
{
	static u8 chunk[65536];
	u64 h = 1469598103934665603ull;
	for (u64 off = 0; off < u64(img.chunks) << 9; off += sizeof chunk) {
		long n = host::pread(fd, chunk, sizeof chunk, off);
		for (long k = 0; k < n; k++)
			h = (h ^ chunk[k]) * 1099511628211ull;
	}
	return h;
}

/* FSINFO's first signature broken and its free count wrong, so that a rewrite would show. */
void bad_fsinfo(int fd)
{
	u8 s[512];
	fatt::host_sector(fd, 1, s);
	s[0] ^= 1;
	s[0x1E8] = 5, s[0x1E9] = s[0x1EA] = s[0x1EB] = 0;
	host::pwrite(fd, s, 512, 512);
}

/* The root cluster's entry freed in every FAT of the FAT32 image. */
void root_chain_freed(int fd)
{
	const fat_volume &img = fat_vol_fat32;
	u8 le[4] = {};
	for (u32 k = 0; k < img.nr_fats; k++)
		host::pwrite(fd, le, 4,
			     (u64(img.reserved_sectors) + u64(k) * img.sectors_per_fat) * img.sector_size + 4 * img.root_cluster);
}

} // namespace

/*
 * Volumes the mount may not write keep every byte: refused by a check
 * that comes after FSINFO is read, refused by the root's chain whatever
 * the errors policy, mounted read-only and counted, or mounted read-write
 * with an FSINFO sector whose signature is wrong (its count is never
 * rewritten; the dirty bit set at mount is cleared at unmount).
 */
KTEST(fat_mount, volumes_the_mount_may_not_write_keep_every_byte)
{
	static const struct {
		const char *what;
		void (*patch)(int fd);
		const char *options;
		int flags;
		long err;
	} cases[] = {
		{ "FAT32 root entries not whole blocks", [](int fd) { put16(fd, 0x11, 1); }, nullptr, 0, -EINVAL },
		{ "root chain freed, errors=continue", root_chain_freed, "errors=continue", 0, -EIO },
		{ "root chain freed, errors=remount-ro", root_chain_freed, "errors=remount-ro", 0, -EIO },
		{ "read-only", nullptr, nullptr, MS_RDONLY, 0 },
		{ "bad FSINFO, read-write", bad_fsinfo, nullptr, 0, 0 },
		{ "bad FSINFO, read-only", bad_fsinfo, nullptr, MS_RDONLY, 0 },
	};
	static void (*patch)(int fd);
	static u64 before;
	for (const auto &c : cases) {
		patch = c.patch;
		/* Hashed as laid, before the fixture's own mount. */
		fatt::volume v(fat_vol_fat32, nullptr, [](int fd) {
			if (patch)
				patch(fd);
			before = medium_hash(fd, fat_vol_fat32);
		});
		v.unmount();
		KT_EXPECT_EQ(medium_hash(v.fd, fat_vol_fat32), before);
		v.mount(c.options, c.flags);
		KT_EXPECT_EQ(v.err, c.err);
		if (!v.err) {
			kstatfs st = {};
			KT_EXPECT_EQ(fat_statfs(v.sb()->s_root, &st), 0);
			KT_EXPECT_EQ(st.f_bfree, u64(fat_vol_fat32.clusters - fat_vol_fat32.used));
		}
		v.unmount();
		if (medium_hash(v.fd, fat_vol_fat32) != before)
			printk(KERN_ERR "case \"%s\" wrote the medium\n", c.what);
		KT_EXPECT_EQ(medium_hash(v.fd, fat_vol_fat32), before);
	}
}

/* Stopping waits for the inodes freed after a grace period, so that both caches go empty; starting makes them again. */
KTEST(fat_mount, stopping_waits_for_inodes_still_being_freed)
{
	u64 mark = ring_mark();
	{
		fatt::volume v(fat_vol_fat16);
		KT_ASSERT_EQ(v.err, 0l);
		/* At once after the unmount, before anything lets a grace period pass. */
		v.unmount();
		exit_fat_fs();
	}
	KT_EXPECT_FALSE(ring_logged_since(mark, "still has objects"));
	KT_EXPECT_NULL(fat_inode_cachep);
	KT_ASSERT_EQ(init_fat_fs(), 0);
	fatt::volume v(fat_vol_fat16);
	KT_EXPECT_EQ(v.err, 0l);
}
