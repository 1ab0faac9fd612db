/*
 * A block-device node used as a user program uses it, through the file
 * calls: what a write leaves in the device's cache reaches the disk from
 * the disk's flusher thread once it is as old as the dirty-expire
 * interval, or at once through fsync.
 */
#include <qarno/fcntl.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <qarno/writeback.h>
#include "sim/sim.h" /* hosted only: the wait for the flusher is tens of seconds */
#include "tests/block/gendisk_fixture.h"
#include "tests/fs/proc/proc_fixture.h"

namespace {

/* Who ran the driver when it first took a write, and when. */
struct first_write {
	int requests;
	unsigned long when;
	char comm[16];
} fw;

void recording_request_fn(blk_queue *q)
{
	ramq::disk *d = static_cast<ramq::disk *>(q->queuedata);
	int before = d->seen;
	ramq::request_fn(q);
	if (d->seen > before && !fw.requests++) {
		fw.when = jiffies;
		strlcpy(fw.comm, get_current()->comm, sizeof(fw.comm));
	}
}

/* Sleeps until jiffies - t0 reaches ms milliseconds. */
void sleep_until(unsigned long t0, unsigned ms)
{
	unsigned long until = t0 + msecs_to_jiffies(ms);
	while (time_before(jiffies, until))
		schedule_timeout_uninterruptible(until - jiffies);
}

bool zeros(const char *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (p[i])
			return false;
	return true;
}

char data[8192];

} // namespace

/*
 * fsync first: besides showing that it does not wait, it gives the fresh
 * disk its share of the recent completions, without which any dirty page
 * of it is over its background threshold and goes out at the flusher's
 * first wake-up, 5 s after the write.
 */
KTEST(fs_block_dev_writeback, fsync_writes_at_once_and_the_flusher_once_expired)
{
	proct::mounted m;
	gdt::disk d(256);
	d.rd->q->request_fn = recording_request_fn;
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = char(i * 13 + 1);
	KT_ASSERT_EQ(dirty_expire_interval, 3000u);
	long fd = sys_open("/bd0", O_RDWR, 0);
	KT_ASSERT_GE(fd, 0l);

	fw = {};
	unsigned long t0 = jiffies;
	KT_EXPECT_EQ(sys_write(unsigned(fd), data, sizeof(data)), long(sizeof(data)));
	KT_EXPECT_TRUE(zeros(d.at(0), sizeof(data)));
	KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0l);
	KT_EXPECT_EQ(fw.requests, 1);
	KT_EXPECT_EQ(fw.when, t0);
	KT_EXPECT_STREQ(fw.comm, get_current()->comm);
	KT_EXPECT_MEMEQ(d.at(0), data, 4096);
	KT_EXPECT_MEMEQ(d.at(4096), data + 4096, 4096);

	/* Kept open, as the last close writes the cache out. */
	fw = {};
	for (size_t i = 0; i < sizeof(data); i++)
		data[i] = char(i * 7 + 3);
	KT_EXPECT_EQ(sys_lseek(unsigned(fd), 0, SEEK_SET), 0l);
	t0 = jiffies;
	KT_EXPECT_EQ(sys_write(unsigned(fd), data, sizeof(data)), long(sizeof(data)));
	sleep_until(t0, 29000);
	KT_EXPECT_EQ(fw.requests, 0);
	KT_EXPECT_EQ(*d.at(0), char(1)); /* still the first write's */
	sleep_until(t0, 35000);
	KT_ASSERT_EQ(fw.requests, 1);
	KT_EXPECT_GE(fw.when - t0, msecs_to_jiffies(30000));
	KT_EXPECT_STREQ(fw.comm, "flush-240:0");
	KT_EXPECT_MEMEQ(d.at(0), data, 4096);
	KT_EXPECT_MEMEQ(d.at(4096), data + 4096, 4096);
	KT_EXPECT_TRUE(zeros(d.at(8192), 512));

	KT_EXPECT_EQ(sys_close(unsigned(fd)), 0l);
	task_work_run();
	sys_unlink("/bd0");
}
