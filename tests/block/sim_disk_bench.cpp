/*
 * Sequential 4 KB blocks through the buffer cache to the host-file disk:
 * megabytes written (dirtied, then the device synced) and read (each
 * block missing the cache) per second of host processor time.
 */
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/block/sim_disk.h"

namespace {

constexpr unsigned MB = 32, BLOCKS = MB << 8;
constexpr u64 SECTORS = u64(MB) << 11;

char tag(u64 block) { return char(block * 7 + 1); }

} // namespace

KTEST(bench_sim_disk, megabytes_written_in_4k_blocks_then_synced)
{
	simdt::disk t(nullptr, SECTORS);
	KT_ASSERT_NOT_NULL(t.bdev);
	for (u64 b = 0; b < BLOCKS; b++) {
		buffer_head *bh = __getblk(t.bdev, b, 4096);
		KT_ASSERT_NOT_NULL(bh);
		memset(bh->b_data, tag(b), 4096);
		set_buffer_uptodate(bh);
		mark_buffer_dirty(bh);
		brelse(bh);
	}
	KT_EXPECT_EQ(sync_blockdev(t.bdev), 0);
	static char last[4096];
	KT_ASSERT_EQ(simdt::host_read(t.file, last, 4096, u64(BLOCKS - 1) * 4096), 4096);
	KT_EXPECT_EQ(last[0], tag(BLOCKS - 1));
	KT_EXPECT_EQ(last[4095], tag(BLOCKS - 1));
	kt_bench(MB, "MB");
}

KTEST(bench_sim_disk, megabytes_read_in_4k_blocks)
{
	simdt::disk t(nullptr, SECTORS);
	KT_ASSERT_NOT_NULL(t.bdev);
	static char block[4096];
	for (u64 b = 0; b < BLOCKS; b++) {
		memset(block, tag(b), sizeof(block));
		host::pwrite(t.file.fd, block, sizeof(block), b * 4096);
	}
	unsigned right = 0;
	for (u64 b = 0; b < BLOCKS; b++) {
		buffer_head *bh = __bread(t.bdev, b, 4096);
		KT_ASSERT_NOT_NULL(bh);
		right += bh->b_data[0] == tag(b) && bh->b_data[4095] == tag(b);
		brelse(bh);
	}
	KT_EXPECT_EQ(right, BLOCKS);
	kt_bench(MB, "MB");
}
