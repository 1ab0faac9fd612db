/* How fast a pipe moves 64 MB in 4 KB writes from a kernel task to the test task. */
#include <qarno/ktest.h>
#include "tests/fs/pipe_fixture.h"

using namespace pipet;

KTEST_AT(KT_STAGE_MOUNTS, bench_pipe, megabytes_in_4k_writes_between_two_tasks)
{
	pipes_up up;
	file *files[2];
	KT_ASSERT_EQ(create_pipe_files(files, 0), 0);
	constexpr size_t TOTAL = 64u << 20;
	writer_job job = { files[1], TOTAL, 4096, 0 };
	long nr = start_writer(&job);
	KT_ASSERT_TRUE(nr > 0);
	static char buf[4096];
	size_t got = 0;
	for (;;) {
		loff_t pos = 0;
		ssize_t r = vfs_read(files[0], buf, sizeof(buf), &pos);
		if (r <= 0)
			break;
		got += r;
		if (got == TOTAL)
			break;
	}
	KT_EXPECT_TRUE(reap(nr));
	KT_EXPECT_EQ(got, TOTAL);
	KT_EXPECT_EQ(job.written, (ssize_t)TOTAL);
	fput(files[0]);
	fput(files[1]);
	flush_delayed_fput();
	kt_bench(TOTAL >> 20, "MB");
}
