/*
 * The host-made FAT16 image with damage laid into it by hand: chains that
 * loop, cluster numbers past the table, a size far beyond the chain. The
 * volume mounts; reads and removals end, with the errors the policy
 * reports, and the next mount of the same damage behaves the same.
 */
#include <qarno/block_device.h>
#include <qarno/ktest.h>
#include "fs/fat/fat.h"
#include "tests/fs/fat/fat_mount.h"
#include "tests/ktest/log_text.h"

namespace {

/* The first cluster of the root entry of this 8.3 name. */
u32 first_cluster(const fatm::volume &v, const char *name11)
{
	fat_dir_entry de;
	host::pread(v.fd, &de, sizeof de, fatm::root_entry_of(v, name11));
	return de.start_lo.get();
}

void put_size(const fatm::volume &v, const char *name11, u32 size)
{
	u8 le[4] = { u8(size), u8(size >> 8), u8(size >> 16), u8(size >> 24) };
	host::pwrite(v.fd, le, 4, fatm::root_entry_of(v, name11) + 28);
}

void put_start(const fatm::volume &v, const char *name11, u16 cluster)
{
	u8 le[2] = { u8(cluster), u8(cluster >> 8) };
	host::pwrite(v.fd, le, 2, fatm::root_entry_of(v, name11) + 26);
}

constexpr const char *FRAG = "FRAG    BIN", *README = "README  TXT", *GAP1 = "GAP1       ", *DIR_A = "A          ";
/* Far past the 16 MiB volume's 8 thousand clusters, below the bad and end marks. */
constexpr u16 PAST = 0xFF00;

struct damage {
	const char *what;
	void (*lay)(const fatm::volume &v);
	const char *rel;   /* the file read, or the directory looked up */
	loff_t at;         /* where 4096 bytes are read */
	long result;       /* of the read or, for a directory, the lookup */
	const char *log;   /* what the errors policy reported, or null */
	bool unlink;       /* then removed: must end */
};

const damage damages[] = {
	/* No file has more clusters than the largest file size: within that, a loop reads as data. */
	{ "a file's chain loops on itself, its size the largest",
	  [](const fatm::volume &v) {
		  fatm::put_fat16_entry(v, first_cluster(v, FRAG), u16(first_cluster(v, FRAG)));
		  put_size(v, FRAG, 0xFFFFFFFF);
	  },
	  "frag.bin", 0x80000000, 4096, nullptr, true },
	{ "a directory's chain loops on itself",
	  [](const fatm::volume &v) { fatm::put_fat16_entry(v, first_cluster(v, DIR_A), u16(first_cluster(v, DIR_A))); },
	  "a", 0, -EIO, "error, fat_get_cluster: detected the cluster chain loop", false },
	{ "the next cluster is past the table",
	  [](const fatm::volume &v) { fatm::put_fat16_entry(v, first_cluster(v, FRAG), PAST); },
	  "frag.bin", 2048, -EIO, "error, fat_get_cluster: invalid cluster chain", true },
	/* Only the cluster asked for is refused so: one on the way is a bad table access when it is read. */
	{ "the next cluster is past the table, a later one is read",
	  [](const fatm::volume &v) { fatm::put_fat16_entry(v, first_cluster(v, FRAG), PAST); },
	  "frag.bin", 4096, -EIO, "error, invalid access to FAT (entry 0x0000ff00)", true },
	{ "the first cluster is past the table",
	  [](const fatm::volume &v) { put_start(v, GAP1, PAST); },
	  "gap1", 0, -EIO, "error, fat_get_cluster: invalid cluster chain", true },
	{ "a free entry inside the chain",
	  [](const fatm::volume &v) { fatm::put_fat16_entry(v, first_cluster(v, FRAG), 0); },
	  "frag.bin", 2048, -EIO, "error, fat_get_cluster: invalid cluster chain", true },
	{ "a size far beyond the one cluster",
	  [](const fatm::volume &v) { put_size(v, README, 0xFFFFFFFF); },
	  "readme.txt", 4096, -EIO, "error, fat_bmap_cluster: request beyond EOF", true },
};

long read_at(const char *rel, loff_t at)
{
	static char buf[4096];
	file *f = filp_open(fatm::at(rel), O_RDONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	long n = kernel_read(f, at, buf, sizeof buf);
	fatm::close(f);
	return n;
}

/* Clears the directory bit of every short entry in the first cluster of a FAT16 directory. */
void clear_dir_bits(const fatm::volume &v, u32 cluster)
{
	fat_boot_record b;
	host::pread(v.fd, &b, sizeof b, 0);
	u32 bytes = b.cluster_sectors * 512u;
	u64 at = fatm::root_dir_offset(v) + u64(b.root_entries.get()) * 32 + u64(cluster - 2) * bytes;
	for (u32 k = 0; k < bytes; k += 32) {
		fat_dir_entry de;
		host::pread(v.fd, &de, sizeof de, at + k);
		if (de.attr != ATTR_LONG_NAME && (de.attr & ATTR_DIR)) {
			de.attr &= u8(~ATTR_DIR);
			host::pwrite(v.fd, &de, sizeof de, at + k);
		}
	}
}

u16 fat16_entry(const fatm::volume &v, u32 cluster)
{
	fat_boot_record b;
	host::pread(v.fd, &b, sizeof b, 0);
	u8 le[2];
	host::pread(v.fd, le, 2, u64(b.reserved_sectors.get()) * 512 + 2 * cluster);
	return u16(le[0] | le[1] << 8);
}

/* FNV-1a over the whole medium. */
u64 medium_hash(const fatm::volume &v)
{
	static u8 buf[65536];
	u64 h = 0xcbf29ce484222325ull;
	for (u64 off = 0; off < u64(fat_img_fat16.sectors) * 512; off += sizeof buf) {
		host::pread(v.fd, buf, sizeof buf, off);
		for (u8 c : buf)
			h = (h ^ c) * 0x100000001b3ull;
	}
	return h;
}

} // namespace

/*
 * A directory none of whose entries ("." and ".." among them) has the
 * directory bit counted no links, so its chain was freed when its inode
 * left memory: a stat on a read-only mount wrote the table, and the next
 * read-write mount handed the directory's clusters to new files.
 */
KTEST(fat_damaged, a_directory_without_directory_entries_had_no_links_and_lost_its_clusters)
{
	fatm::volume v(fat_img_fat16);
	const u32 a = first_cluster(v, DIR_A);
	KT_ASSERT_NE(fat16_entry(v, a), 0);
	clear_dir_bits(v, a);
	const u64 before = medium_hash(v);
	KT_ASSERT_EQ(v.mount(MS_RDONLY), 0L);
	fatm::attrs at;
	KT_ASSERT_TRUE(fatm::stat_of("a", &at));
	KT_EXPECT_TRUE(S_ISDIR(at.mode));
	KT_EXPECT_EQ(at.nlink, 2u);
	KT_EXPECT_EQ(v.unmount(), 0L);
	KT_EXPECT_EQ(medium_hash(v), before);

	KT_ASSERT_EQ(v.mount(), 0L);
	KT_ASSERT_TRUE(fatm::stat_of("a", &at));
	KT_EXPECT_EQ(at.nlink, 2u);
	KT_EXPECT_EQ(v.unmount(), 0L);
	KT_EXPECT_NE(fat16_entry(v, a), 0);
	const char *root = fatm::mdir(v, "a");
	KT_ASSERT_NOT_NULL(root);
	KT_EXPECT_NOT_NULL(strstr(root, "\nb "));
}

/* The errors policy made the volume read-only while a removed file was open: its last close freed the chain. */
KTEST(fat_damaged, a_file_removed_while_open_freed_its_chain_after_the_volume_went_read_only)
{
	fatm::volume v(fat_img_fat16);
	const u32 c = first_cluster(v, FRAG);
	KT_ASSERT_NE(fat16_entry(v, c), 0);
	KT_ASSERT_EQ(v.mount(), 0L);
	file *f = filp_open(fatm::at("frag.bin"), O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	super_block *sb = file_inode(f)->i_sb;
	KT_EXPECT_EQ(sys_unlink(fatm::at("frag.bin")), 0L);
	fat_fs_error(sb, "made read-only by the test");
	KT_EXPECT_TRUE(sb->s_flags & MS_RDONLY);
	fatm::close(f);
	/* Whatever the close left dirty reaches the medium. */
	KT_EXPECT_EQ(sync_blockdev(sb->s_bdev), 0);
	KT_EXPECT_NE(fat16_entry(v, c), 0);
	KT_EXPECT_EQ(v.unmount(), 0L);
}

KTEST(fat_damaged, damaged_chains_and_sizes_give_errors_and_never_stop_or_hang)
{
	for (const damage &d : damages) {
		printk(KERN_INFO "case: %s\n", d.what);
		fatm::volume v(fat_img_fat16);
		d.lay(v);
		KT_ASSERT_EQ(v.mount(0, "utf8,tz=UTC,errors=continue"), 0L);
		u64 mark = ring_mark();
		fatm::attrs a;
		if (d.unlink) {
			KT_ASSERT_TRUE(fatm::stat_of(d.rel, &a));
			KT_EXPECT_EQ(read_at(d.rel, d.at), d.result);
		} else {
			file *f = filp_open(fatm::at(d.rel), O_RDONLY | O_DIRECTORY, 0);
			KT_EXPECT_EQ(IS_ERR(f) ? PTR_ERR(f) : 0L, d.result);
			if (!IS_ERR(f))
				fatm::close(f);
		}
		size_t len;
		const char *log = ring_text_since(mark, &len);
		/* Nothing outside the data area was asked of the disk. */
		KT_EXPECT_NULL(strstr(log, "beyond end of device"));
		if (d.log)
			KT_EXPECT_NOT_NULL(strstr(log, d.log));
		else
			KT_EXPECT_NULL(strstr(log, "FAT-fs"));
		/* Removing the file frees what of its chain can be freed, and ends. */
		if (d.unlink)
			KT_EXPECT_EQ(sys_unlink(fatm::at(d.rel)), 0L);
		KT_EXPECT_EQ(v.unmount(), 0L);
		if (d.unlink) {
			const char *root = fatm::mdir(v, "");
			KT_ASSERT_NOT_NULL(root);
			KT_EXPECT_NULL(strstr(root, d.rel));
		}
		KT_EXPECT_EQ(v.mount(MS_RDONLY), 0L);
		KT_EXPECT_EQ(v.unmount(), 0L);
	}
}

KTEST(fat_damaged, a_rename_refused_by_the_medium_before_the_source_is_touched_reports_no_corruption)
{
	fatm::volume v(fat_img_fat16);
	KT_ASSERT_EQ(v.mount(MS_DIRSYNC), 0L);
	KT_ASSERT_EQ(sys_mkdir(fatm::at("x"), 0755), 0L);
	KT_ASSERT_EQ(sys_mkdir(fatm::at("y"), 0755), 0L);
	KT_ASSERT_EQ(sys_mkdir(fatm::at("y/t"), 0755), 0L);
	file *f = filp_open(fatm::at("y/t"), O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *t = file_inode(f);
	const u64 sector = u64(FAT_I(t)->entry_pos) >> FAT_SB(t->i_sb)->entries_per_block_shift;
	fatm::close(f);

	/* Moving x over the empty y/t writes x's entry where t's was first: the medium refuses that block. */
	sim::disk_set_fault(v.d, sector, false, true);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(sys_renameat(AT_FDCWD, fatm::at("x"), AT_FDCWD, fatm::at("y/t")), long(-EIO));
	v.d->nr_faults = 0;
	/* Nothing of the source was changed yet: put back, nothing is corrupt. */
	KT_EXPECT_FALSE(ring_logged_since(mark, "Filesystem corrupted"));
	/* Both directories are where they were. */
	fatm::attrs a;
	KT_EXPECT_TRUE(fatm::stat_of("x", &a) && S_ISDIR(a.mode));
	KT_EXPECT_TRUE(fatm::stat_of("y/t", &a) && S_ISDIR(a.mode));
	KT_EXPECT_EQ(v.unmount(), 0L);
}

/*
 * The root's free entries end one block, the next block cannot be read
 * and the one after it is free: a name of five entries has no room
 * around the unreadable block. Taking two entries before it and three
 * after it wrote a group whose slots are cut apart.
 */
KTEST(fat_damaged, a_new_name_is_refused_rather_than_laid_across_an_unreadable_directory_block)
{
	fatm::volume v(fat_img_fat16);
	const u64 root = fatm::root_dir_offset(v);
	u64 off = fatm::first_free_root_entry(v);
	char name11[12];
	for (int n = 0; (off - root) / 32 % 16 != 14; n++, off += 32) {
		snprintf(name11, sizeof name11, "FILL%04d   ", n);
		fatm::put_short(v, off, name11, 0);
	}
	const u64 unreadable = off / 512 + 1;
	sim::disk_set_fault(v.d, unreadable, true, false);
	KT_ASSERT_EQ(v.mount(), 0L);
	u64 mark = ring_mark();
	/* 42 units: four slots and the short entry. */
	const char *name = "a name long enough for four slots of 13.txt";
	file *f = filp_open(fatm::at(name), O_WRONLY | O_CREAT, 0644);
	KT_EXPECT_TRUE(IS_ERR(f));
	KT_EXPECT_EQ(IS_ERR(f) ? PTR_ERR(f) : 0L, long(-EIO));
	if (!IS_ERR(f))
		fatm::close(f);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Directory bread(block"));
	KT_EXPECT_EQ(v.unmount(), 0L);
	v.d->nr_faults = 0;
	/* Nothing was written: the host finds the root whole. */
	KT_EXPECT_NOT_NULL(fatm::fsck(v));
	const char *listing = fatm::mdir(v, "");
	KT_ASSERT_NOT_NULL(listing);
	KT_EXPECT_NULL(strstr(listing, "four slots"));
}
