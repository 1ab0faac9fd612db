/*
 * Block-device nodes used as a user program uses them, through the file
 * calls on a disk registered with add_disk: the bytes a read gives and a
 * write leaves, where a partition's lie on the whole disk, and what the
 * disk statistics count for each.
 */
#include <qarno/fcntl.h>
#include <qarno/genhd.h>
#include <qarno/ktest.h>
#include <qarno/syscalls.h>
#include "tests/block/disk_fixture.h"

using namespace diskt;

namespace {

constexpr int POSIX_FADV_RANDOM = 1;

/* Partition scanning off, so that the counters start at 0: nothing read the disk at adding. */
tdisk unscanned(const char *name, u64 sectors) { return added(name, 8, 16, nullptr, sectors, GENHD_FL_NO_PART_SCAN); }

char buf[4096];

bool zeros(const char *sector)
{
	for (int i = 0; i < 512; i++)
		if (sector[i])
			return false;
	return true;
}

/*
 * The diskstats text with the four time columns (milliseconds reading,
 * writing, busy and weighted) shown as "-": a tick may fall inside a
 * request on the emulator, and the counts are what these tests check.
 */
const char *counts_of(const char *stats)
{
	static char out[512];
	size_t n = 0;
	int field = 0;
	for (const char *p = stats; *p && n < sizeof(out) - 2; p++) {
		bool starts = *p != ' ' && *p != '\n' && (p == stats || p[-1] == ' ');
		if (starts)
			field++;
		/* Fields 1-3 are major, minor and name; the times are 7, 11, 13 and 14. */
		if (starts && (field == 7 || field == 11 || field == 13 || field == 14)) {
			out[n++] = '-';
			while (p[1] && p[1] != ' ' && p[1] != '\n')
				p++;
			continue;
		}
		out[n++] = *p;
		if (*p == '\n')
			field = 0;
	}
	out[n] = '\0';
	return out;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_block_dev_node, an_eight_sector_read_gives_the_disk_bytes_and_counts_once)
{
	mounts m;
	tdisk d = unscanned("sdn", 64);
	for (int s = 0; s < 9; s++)
		for (int i = 0; i < 512; i++)
			ramq::sector(d.ram, s, true)[i] = char(s * 31 + i);
	KT_ASSERT_EQ(sys_mknod("/sdn", int(S_IFBLK | 0600), new_encode_dev(MKDEV(8, 0))), 0l);
	long fd = sys_open("/sdn", O_RDONLY, 0);
	KT_ASSERT_GE(fd, 0l);
	/* Without readahead the read is the 8 sectors it asks for. */
	KT_EXPECT_EQ(sys_fadvise64_64(int(fd), 0, 0, POSIX_FADV_RANDOM), 0l);
	KT_EXPECT_EQ(sys_read(unsigned(fd), buf, sizeof(buf)), 4096l);
	for (int s = 0; s < 8; s++)
		KT_EXPECT_MEMEQ(buf + s * 512, ramq::sector(d.ram, s, false), 512);
	KT_EXPECT_EQ(d.ram->seen, 1);
	KT_EXPECT_STREQ(counts_of(past_boot_disks(text("/proc/diskstats"))), "   8       0 sdn 1 0 8 - 0 0 0 - 0 - -\n");
	KT_EXPECT_EQ(sys_close(unsigned(fd)), 0l);
	task_work_run();
	sys_unlink("/sdn");
	remove(d);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_block_dev_node, a_partition_write_lands_at_its_start_and_counts_on_both_rows)
{
	mounts m;
	tdisk d = unscanned("sdn", 256);
	/* An old-style first partition at sector 63: not on a page boundary of the whole disk. */
	KT_ASSERT_TRUE(!IS_ERR(add_partition(d.gd, 1, 63, 64, 0, nullptr)));
	KT_ASSERT_EQ(sys_mknod("/sdn1", int(S_IFBLK | 0600), new_encode_dev(MKDEV(8, 1))), 0l);
	for (int i = 0; i < 4096; i++)
		buf[i] = char(i * 5 + 1);
	long fd = sys_open("/sdn1", O_WRONLY, 0);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(sys_write(unsigned(fd), buf, sizeof(buf)), 4096l);
	KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0l);
	for (int s = 0; s < 8; s++)
		KT_EXPECT_MEMEQ(ramq::sector(d.ram, 63 + s, false), buf + s * 512, 512);
	KT_EXPECT_TRUE(zeros(ramq::sector(d.ram, 62, true)));
	KT_EXPECT_TRUE(zeros(ramq::sector(d.ram, 71, true)));
	KT_EXPECT_STREQ(counts_of(past_boot_disks(text("/proc/diskstats"))),
			"   8       0 sdn 0 0 0 - 1 0 8 - 0 - -\n"
			"   8       1 sdn1 0 0 0 - 1 0 8 - 0 - -\n");
	KT_EXPECT_EQ(sys_close(unsigned(fd)), 0l);
	task_work_run();
	sys_unlink("/sdn1");
	remove(d);
}
