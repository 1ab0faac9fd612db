/*
 * Sequential 4 KB blocks through sda's buffer cache to the host model's
 * disk over a host file: megabytes written (dirtied, then the device
 * synced) and read (each block missing the cache) per second of host
 * processor time.
 */
#include <qarno/buffer_head.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/scsi/sd_fixture.h"

namespace {

constexpr unsigned MB = 32, BLOCKS = MB << 8;

char tag(u64 block) { return char(block * 7 + 1); }

sdt::opts bench_disk()
{
	sdt::opts o;
	o.bytes = u64(MB) << 20;
	o.pattern = false;
	return o;
}

} // namespace

KTEST(bench_sd, megabytes_written_in_4k_blocks_then_synced)
{
	sdt::rig r(bench_disk());
	KT_ASSERT_NOT_NULL(r.sdkp);
	block_device *bdev = sdt::open(r.disk(), 0, FMODE_READ | FMODE_WRITE);
	KT_ASSERT_NOT_NULL(bdev);
	for (u64 b = 0; b < BLOCKS; b++) {
		buffer_head *bh = __getblk(bdev, b, 4096);
		KT_ASSERT_NOT_NULL(bh);
		memset(bh->b_data, tag(b), 4096);
		set_buffer_uptodate(bh);
		mark_buffer_dirty(bh);
		brelse(bh);
	}
	KT_EXPECT_EQ(sync_blockdev(bdev), 0);
	static char last[4096];
	KT_ASSERT_EQ(r.med.read(last, 4096, u64(BLOCKS - 1) * 4096), 4096);
	KT_EXPECT_EQ(last[0], tag(BLOCKS - 1));
	KT_EXPECT_EQ(last[4095], tag(BLOCKS - 1));
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	kt_bench(MB, "MB");
}

KTEST(bench_sd, megabytes_read_in_4k_blocks)
{
	sdt::rig r(bench_disk());
	KT_ASSERT_NOT_NULL(r.sdkp);
	static char block[4096];
	for (u64 b = 0; b < BLOCKS; b++) {
		memset(block, tag(b), sizeof(block));
		host::pwrite(r.med.fd, block, sizeof(block), b * 4096);
	}
	block_device *bdev = sdt::open(r.disk(), 0, FMODE_READ);
	KT_ASSERT_NOT_NULL(bdev);
	unsigned right = 0;
	for (u64 b = 0; b < BLOCKS; b++) {
		buffer_head *bh = __bread(bdev, b, 4096);
		KT_ASSERT_NOT_NULL(bh);
		right += bh->b_data[0] == tag(b) && bh->b_data[4095] == tag(b);
		brelse(bh);
	}
	KT_EXPECT_EQ(right, BLOCKS);
	blkdev_put(bdev, FMODE_READ);
	kt_bench(MB, "MB");
}
