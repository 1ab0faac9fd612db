/*
 * A disk's "queue" directory: every file's text and mode on a fresh RAM
 * queue, the writes with their refusals, the scheduler's "iosched" kept
 * across a switch, a dying queue, and the directory going with the disk.
 */
#include <qarno/ktest.h>

#include <qarno/elevator.h>
#include <qarno/errno.h>
#include "tests/block/disk_fixture.h"
#include "tests/ktest/log_text.h"

using namespace diskt;

namespace {

// The path lives in one static buffer that the next call overwrites, so a result has to be used
// before qfile is called again. The disk name is fixed, which is why the tests here add their disk
// as sqa.
const char *qfile(const char *name)
{
	static char path[96];
	snprintf(path, sizeof(path), "/sys/block/sqa/queue/%s", name);
	return path;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, block_sysfs, every_file_with_its_text_and_mode)
{
	mounts m;
	tdisk d = added("sqa", 8, 16, nullptr);
	blk_queue *q = d.gd->queue;
	/* Limits that show each file reads its own field. */
	blk_queue_max_hw_sectors(q, 200);
	blk_queue_max_discard_sectors(q, 8);
	blk_queue_max_write_same_sectors(q, 3);
	q->limits.max_integrity_segments = 5;
	// Written straight into the limits, since blk_queue_io_min would raise 1024 to the physical
	// 4096 and the two files could no longer be told apart.
	q->limits.physical_block_size = 4096;
	q->limits.io_min = 1024;
	q->limits.io_opt = 8192;
	q->limits.discard_granularity = 2048;
	q->limits.discard_zeroes_data = 1;
	// Sector limits are shown in other units: 200 sectors are 100 KB, 8 discard sectors 4096
	// bytes, 3 write-same sectors 1536 bytes.
	static const struct {
		const char *file, *text;
		int mode;
	} files[] = {
		{ "nr_requests", "128\n", 0644 },
		{ "read_ahead_kb", "128\n", 0644 },
		{ "max_hw_sectors_kb", "100\n", 0444 },
		{ "max_sectors_kb", "100\n", 0644 },
		{ "max_segments", "128\n", 0444 },
		{ "max_integrity_segments", "5\n", 0444 },
		{ "max_segment_size", "65536\n", 0444 },
		{ "scheduler", "noop [cfq] \n", 0644 },
		{ "hw_sector_size", "512\n", 0444 },
		{ "logical_block_size", "512\n", 0444 },
		{ "physical_block_size", "4096\n", 0444 },
		{ "minimum_io_size", "1024\n", 0444 },
		{ "optimal_io_size", "8192\n", 0444 },
		{ "discard_granularity", "2048\n", 0444 },
		{ "discard_max_bytes", "4096\n", 0444 },
		{ "discard_zeroes_data", "1\n", 0444 },
		{ "write_same_max_bytes", "1536\n", 0444 },
		{ "rotational", "1\n", 0644 },
		{ "nomerges", "0\n", 0644 },
		{ "rq_affinity", "1\n", 0644 },
		{ "iostats", "1\n", 0644 },
		{ "add_random", "1\n", 0644 },
	};
	for (const auto &f : files) {
		// On a mismatch the check below compares two strings that always differ, so its failure
		// names the file.
		if (strcmp(text(qfile(f.file)), f.text))
			KT_EXPECT_STREQ(f.file, f.text);
		KT_EXPECT_EQ(sysfst::mode_of(qfile(f.file)), f.mode);
	}
	KT_EXPECT_STREQ(sysfs_tree::names("devices/virtual/block/sqa/queue/iosched"),
			" back_seek_max back_seek_penalty fifo_expire_async fifo_expire_sync group_idle low_latency quantum"
			" slice_async slice_async_rq slice_idle slice_sync target_latency");

	/* Fallbacks: no logical size shows 512, unclustered segments a page, zeroing needs discard. */
	q->limits.logical_block_size = 0;
	q->limits.cluster = 0;
	// The discard_zeroes_data limit is still 1, so the 0 read below comes from the missing discard
	// alone.
	q->limits.max_discard_sectors = 0;
	KT_EXPECT_STREQ(text(qfile("hw_sector_size")), "512\n");
	KT_EXPECT_STREQ(text(qfile("logical_block_size")), "512\n");
	KT_EXPECT_STREQ(text(qfile("max_segment_size")), "4096\n");
	KT_EXPECT_STREQ(text(qfile("discard_zeroes_data")), "0\n");
	queue_flag_set(QUEUE_SAME_FORCE, q);
	KT_EXPECT_STREQ(text(qfile("rq_affinity")), "2\n");

	/* Read-only files have no store. */
	KT_EXPECT_EQ(sysfst::write_file(qfile("max_segments"), "4"), -EACCES);
	remove(d);
}

KTEST_AT(KT_STAGE_MOUNTS, block_sysfs, writes_and_their_refusals)
{
	mounts m;
	tdisk d = added("sqa", 8, 16, nullptr);
	blk_queue_max_hw_sectors(d.gd->queue, 200);
	// The rows run in order on one disk, so a refused write must read back what an earlier row
	// left. A result is the byte count, newline included, or a negative errno. An nr_requests of 1
	// is raised to 4; read-ahead is cut to whole pages, so 6 KB becomes 4; max_sectors_kb must lie
	// between 4, one page, and the hardware's 100.
	static const struct {
		const char *file, *write;
		long result;
		const char *reads;
	} cases[] = {
		{ "nr_requests", "1", 1, "4\n" },
		{ "nr_requests", "300\n", 4, "300\n" },
		{ "nr_requests", "12x", -EINVAL, "300\n" },
		{ "nr_requests", "x", -EINVAL, "300\n" },
		{ "read_ahead_kb", "512", 3, "512\n" },
		{ "read_ahead_kb", "6", 1, "4\n" },
		{ "read_ahead_kb", "-1", -EINVAL, "4\n" },
		{ "max_sectors_kb", "4", 1, "4\n" },
		{ "max_sectors_kb", "3", -EINVAL, "4\n" },
		{ "max_sectors_kb", "101", -EINVAL, "4\n" },
		{ "max_sectors_kb", "100", 3, "100\n" },
		{ "rotational", "0", 1, "0\n" },
		{ "rotational", "7", 1, "1\n" },
		{ "nomerges", "2", 1, "2\n" },
		{ "nomerges", "1", 1, "1\n" },
		{ "nomerges", "5", 1, "1\n" },
		{ "nomerges", "0", 1, "0\n" },
		{ "rq_affinity", "0", -EINVAL, "1\n" },
		{ "rq_affinity", "1", -EINVAL, "1\n" },
		{ "iostats", "0", 1, "0\n" },
		{ "iostats", "3", 1, "1\n" },
		{ "add_random", "0", 1, "0\n" },
		{ "add_random", "1 ", -EINVAL, "0\n" },
		{ "scheduler", "noop", 4, "[noop] cfq \n" },
		{ "scheduler", "cfq\n", 4, "noop [cfq] \n" },
	};
	for (const auto &c : cases) {
		long got = sysfst::write_file(qfile(c.file), c.write);
		if (got != c.result)
			KT_EXPECT_STREQ(c.write, c.file);
		KT_EXPECT_EQ(got, c.result);
		KT_EXPECT_STREQ(text(qfile(c.file)), c.reads);
	}
	blk_queue *q = d.gd->queue;
	// The same settings in the queue's own units: 4 KB of read-ahead is one page, and 100 KB is
	// 200 sectors.
	KT_EXPECT_EQ(q->backing_dev_info.ra_pages, 1ul);
	KT_EXPECT_EQ(q->limits.max_sectors, 200u);
	remove(d);
}

/* A new limit is measured against what is already allocated, per direction. */
KTEST_AT(KT_STAGE_MOUNTS, block_sysfs, nr_requests_rechecks_full_and_congested)
{
	mounts m;
	tdisk d = added("sqa", 8, 16, nullptr);
	blk_queue *q = d.gd->queue;
	request_list *rl = &q->root_rl;
	// Planted by hand, as no request is allocated. Writing the limit already in force still
	// repeats the checks: 130 exceeds 128, so the synchronous side turns full and congested, while
	// the asynchronous count of 0 leaves writes alone.
	rl->count[BLK_RW_SYNC] = 130;
	KT_EXPECT_EQ(sysfst::write_file(qfile("nr_requests"), "128"), 3);
	KT_EXPECT_EQ(rl->flags, RL_SYNCFULL);
	KT_EXPECT_TRUE(bdi_read_congested(&q->backing_dev_info));
	KT_EXPECT_TRUE(!bdi_write_congested(&q->backing_dev_info));
	rl->count[BLK_RW_SYNC] = 0;
	KT_EXPECT_EQ(sysfst::write_file(qfile("nr_requests"), "128"), 3);
	KT_EXPECT_EQ(rl->flags, 0u);
	KT_EXPECT_TRUE(!bdi_read_congested(&q->backing_dev_info));
	remove(d);
}

KTEST_AT(KT_STAGE_MOUNTS, block_sysfs, a_scheduler_switch_keeps_iosched)
{
	mounts m;
	tdisk d = added("sqa", 8, 16, nullptr);
	// Kept for comparing addresses only; after a successful switch the old instance must not be
	// read through it.
	elevator_instance *before = d.gd->queue->elevator;
	KT_EXPECT_TRUE(before->registered);
	/* A leading blank is no name match: a fresh instance replaces the old. */
	KT_EXPECT_EQ(sysfst::write_file(qfile("scheduler"), " noop"), 5);
	elevator_instance *after = d.gd->queue->elevator;
	KT_EXPECT_TRUE(after != before);
	KT_EXPECT_TRUE(after->registered);
	KT_EXPECT_TRUE(sysfs_tree::exists("devices/virtual/block/sqa/queue/iosched"));
	u64 mark = ring_mark();
	KT_EXPECT_EQ(sysfst::write_file(qfile("scheduler"), "nosuch\n"), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "elevator: type nosuch not found\n"));
	// The failure message echoes the written text with its newline, while the one about the type
	// has the newline stripped.
	KT_EXPECT_TRUE(ring_logged_since(mark, "elevator: switch to nosuch\n failed\n"));
	KT_EXPECT_TRUE(d.gd->queue->elevator == after);
	KT_EXPECT_TRUE(sysfs_tree::exists("devices/virtual/block/sqa/queue/iosched"));
	remove(d);
}

namespace {

// This init hook refuses each queue, so a switch to the scheduler fails after it was found by
// name. The other two hooks only fill their slots, since no request gets that far.
int refusing_init(blk_queue *) { return -ENOMEM; }
int no_dispatch(blk_queue *, int) { return 0; }
void no_add(blk_queue *, request *) {}

constexpr elevator_kind refusing_kind()
{
	elevator_kind k = {};
	k.ops.dispatch = no_dispatch;
	k.ops.add_req = no_add;
	k.ops.init = refusing_init;
	k.name[0] = 'b', k.name[1] = 'a', k.name[2] = 'd';
	return k;
}

constinit elevator_kind refusing = refusing_kind();

} // namespace

/* A switch that fails after the old directory went puts the old scheduler back with its directory and tunables. */
KTEST_AT(KT_STAGE_MOUNTS, block_sysfs, a_failed_switch_restores_iosched)
{
	mounts m;
	KT_ASSERT_EQ(elv_register(&refusing), 0);
	tdisk d = added("sqa", 8, 16, nullptr);
	elevator_instance *before = d.gd->queue->elevator;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(sysfst::write_file(qfile("scheduler"), "bad"), -ENOMEM);
	KT_EXPECT_TRUE(ring_logged_since(mark, "elevator: switch to bad failed\n"));
	// The very same instance has to return, not a new one of the same kind, or its tunable values
	// would be lost.
	KT_EXPECT_TRUE(d.gd->queue->elevator == before);
	KT_EXPECT_TRUE(before->registered);
	KT_EXPECT_STREQ(sysfs_tree::names("devices/virtual/block/sqa/queue/iosched"),
			" back_seek_max back_seek_penalty fifo_expire_async fifo_expire_sync group_idle low_latency quantum"
			" slice_async slice_async_rq slice_idle slice_sync target_latency");
	char buf[64];
	// Two bytes are one digit and the newline; reading them shows that the restored file reaches a
	// live scheduler.
	KT_EXPECT_EQ(proct::read_file(qfile("iosched/quantum"), buf, sizeof(buf)), 2);
	// A failed switch must also leave bypass mode, or the queue would stay in it.
	KT_EXPECT_EQ(d.gd->queue->bypass_depth, 0);
	remove(d);
	elv_unregister(&refusing);
}

KTEST_AT(KT_STAGE_MOUNTS, block_sysfs, dying_queue_and_removal)
{
	mounts m;
	tdisk d = added("sqa", 8, 16, nullptr);
	blk_queue *q = d.gd->queue;
	// Taken while the queue is still live; it lets q be read after put_disk.
	KT_ASSERT_EQ(blk_get_queue(q), 1);
	char buf[64];
	queue_flag_set(QUEUE_DYING, q);
	KT_EXPECT_EQ(proct::read_file(qfile("nr_requests"), buf, sizeof(buf)), -ENOENT);
	KT_EXPECT_EQ(sysfst::write_file(qfile("rotational"), "0"), -ENOENT);
	// Writing 0 to rotational would set this flag, so its absence shows that the write was stopped
	// before the setter ran.
	KT_EXPECT_TRUE(!blk_queue_flag(q, QUEUE_NONROT));
	// Set by hand for the checks above, and cleared so that removal starts from a normal queue.
	queue_flag_clear(QUEUE_DYING, q);

	del_gendisk(d.gd);
	KT_EXPECT_TRUE(!sysfs_tree::exists("devices/virtual/block/sqa/queue"));
	KT_EXPECT_TRUE(!sysfs_tree::exists("devices/virtual/block/sqa"));
	put_disk(d.gd);
	/* The driver's reference and the one taken above keep the queue. */
	KT_EXPECT_EQ(q->kobj.kref, 2);
	blk_put_queue(q);
	KT_EXPECT_EQ(q->kobj.kref, 1);
	// Gives up the driver's reference, the last one, so q must not be used afterwards.
	ramq::destroy(d.ram);
}
