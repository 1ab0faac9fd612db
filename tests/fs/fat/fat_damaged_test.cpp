/*
 * The host-made FAT16 image with damage laid into it by hand: chains that
 * loop, cluster numbers past the table, a size far beyond the chain. The
 * volume mounts; reads and removals end, with the errors the policy
 * reports, and the next mount of the same damage behaves the same.
 */
#include <qarno/ktest.h>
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

} // namespace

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
