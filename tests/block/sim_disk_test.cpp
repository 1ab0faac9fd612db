/* The host-file disk through the block layer and the buffer cache. */
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/block/sim_disk.h"
#include "tests/ktest/log_text.h"

namespace {

unsigned char pattern(u64 off, int seed) { return (unsigned char)(off * 13 + (off >> 9) + seed); }

void fill(char *p, size_t n, u64 off, int seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = char(pattern(off + i, seed));
}

bool matches(const char *p, size_t n, u64 off, int seed)
{
	for (size_t i = 0; i < n; i++)
		if ((unsigned char)p[i] != pattern(off + i, seed))
			return false;
	return true;
}

char host_buf[4096];

} // namespace

KTEST(sim_disk, buffer_writes_reach_the_file_and_file_bytes_are_read)
{
	simdt::disk t(nullptr, 2048);
	KT_ASSERT_NOT_NULL(t.bdev);
	buffer_head *bh = __getblk(t.bdev, 3, 4096);
	KT_ASSERT_NOT_NULL(bh);
	fill(bh->b_data, 4096, 3 * 4096, 1);
	set_buffer_uptodate(bh);
	mark_buffer_dirty(bh);
	KT_EXPECT_EQ(sync_dirty_buffer(bh), 0);
	brelse(bh);
	KT_ASSERT_EQ(simdt::host_read(t.file, host_buf, 4096, 3 * 4096), 4096);
	KT_EXPECT_TRUE(matches(host_buf, 4096, 3 * 4096, 1));
	/* The write was one request of the block's 8 sectors. */
	KT_ASSERT_EQ(t.d->seen, 1);
	KT_EXPECT_EQ(t.d->log[0].sector, 24u);
	KT_EXPECT_EQ(t.d->log[0].sectors, 8u);
	KT_EXPECT_TRUE(t.d->log[0].flags & RQ_WRITE);

	fill(host_buf, 4096, 5 * 4096, 2);
	KT_ASSERT_EQ(host::pwrite(t.file.fd, host_buf, 4096, 5 * 4096), 4096);
	bh = __bread(t.bdev, 5, 4096);
	KT_ASSERT_NOT_NULL(bh);
	KT_EXPECT_TRUE(matches(bh->b_data, 4096, 5 * 4096, 2));
	brelse(bh);
	KT_EXPECT_EQ(t.d->log[1].sector, 40u);
	KT_EXPECT_FALSE(t.d->log[1].flags & RQ_WRITE);
}
