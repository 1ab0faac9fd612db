/*
 * The dirty limits over counters set by the test: the thresholds from
 * ratios or bytes, the zone check, a device's share, the settings that
 * exclude each other, and a writer that runs free below the ceiling or is
 * held until a flusher of the test's writes its pages.
 */
#include <qarno/backing-dev.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>
#include "mm/internal.h"
#include "tests/kernel/sysctl_fixture.h"

namespace {

/* The settings and counters the limits read, restored after the test's scope. */
struct dirty_world {
	int ratio = vm_dirty_ratio, bg_ratio = dirty_background_ratio;
	unsigned long bytes = vm_dirty_bytes, bg_bytes = dirty_background_bytes;
	unsigned long reserve = dirty_balance_reserve, hard = global_dirty_limit;
	int min_free = min_free_kbytes, prio = get_current()->prio;
	int stat[NR_VM_ZONE_STAT_ITEMS];
	zone *z = &NODE_DATA(0)->node_zones[ZONE_NORMAL];
	int zstat[NR_VM_ZONE_STAT_ITEMS];
	unsigned long zreserve = z->dirty_balance_reserve;
	/* Zeroed counters fail every allocation's watermark test: none may come while they are. */
	explicit dirty_world(bool zeroed = true)
	{
		memcpy(stat, vm_stat, sizeof(stat));
		memcpy(zstat, z->vm_stat, sizeof(zstat));
		if (zeroed) {
			memset(vm_stat, 0, sizeof(stat));
			memset(z->vm_stat, 0, sizeof(zstat));
		}
	}
	~dirty_world()
	{
		memcpy(vm_stat, stat, sizeof(stat));
		memcpy(z->vm_stat, zstat, sizeof(zstat));
		vm_dirty_ratio = ratio, dirty_background_ratio = bg_ratio;
		vm_dirty_bytes = bytes, dirty_background_bytes = bg_bytes;
		dirty_balance_reserve = reserve, global_dirty_limit = hard;
		min_free_kbytes = min_free, get_current()->prio = prio;
		z->dirty_balance_reserve = zreserve;
	}
};

struct limits_case {
	int ratio, bg_ratio;
	unsigned long bytes, bg_bytes;
	int free, file;
	unsigned long reserve;
	int min_free_kbytes, prio;
	unsigned long want_bg, want_dirty;
};

/* Dirtyable memory: free 10000 + file 2000 - reserve 500 - 4000 kB / 4 + 1 = 10501 pages. */
const limits_case limit_cases[] = {
	{ 20, 10, 0, 0, 10000, 2000, 500, 4000, 120, 1050, 2100 },
	/* Bytes round up to pages; a background share above the limit is half of it. */
	{ 20, 10, 409601, 0, 10000, 2000, 500, 4000, 120, 50, 101 },
	{ 0, 0, 8192, 1, 10000, 2000, 500, 4000, 120, 1, 2 },
	{ 20, 30, 0, 0, 10000, 2000, 500, 4000, 120, 1050, 2100 },
	/* The reserve beyond all memory leaves the one page that is never taken away. */
	{ 20, 10, 0, 0, 10000, 2000, 20000, 4000, 120, 0, 0 },
	{ 50, 10, 0, 0, 100, 0, 0, 0, 120, 10, 50 },
	/* A real-time task may go a quarter further. */
	{ 20, 10, 0, 0, 10000, 2000, 500, 4000, 50, 1312, 2625 },
};

} // namespace

KTEST(mm_dirty_limits, thresholds_from_ratios_or_bytes)
{
	for (const limits_case &c : limit_cases) {
		dirty_world w;
		vm_dirty_ratio = c.ratio, dirty_background_ratio = c.bg_ratio;
		vm_dirty_bytes = c.bytes, dirty_background_bytes = c.bg_bytes;
		vm_stat[NR_FREE_PAGES] = c.free;
		vm_stat[NR_INACTIVE_FILE] = c.file;
		dirty_balance_reserve = c.reserve;
		min_free_kbytes = c.min_free_kbytes;
		get_current()->prio = c.prio;
		unsigned long bg = 7, dirty = 7;
		global_dirty_limits(&bg, &dirty);
		KT_EXPECT_EQ(bg, c.want_bg);
		KT_EXPECT_EQ(dirty, c.want_dirty);
	}
}

KTEST(mm_dirty_limits, a_zone_is_ok_up_to_its_share)
{
	struct zone_case {
		unsigned long bytes;
		int zone_free, zone_file, zone_reserve, global_free, dirty, writeback;
		bool ok;
	} const cases[] = {
		/* 20 % of 1000 - 0 */
		{ 0, 800, 200, 0, 5000, 150, 50, true },
		{ 0, 800, 200, 0, 5000, 150, 51, false },
		/* The zone's reserve comes off its dirtyable pages. */
		{ 0, 800, 200, 500, 5000, 100, 0, true },
		{ 0, 800, 200, 500, 5000, 101, 0, false },
		/* 100 pages in bytes, times 1000 of 2001 dirtyable pages */
		{ 100 * 4096, 1000, 0, 0, 2000, 49, 0, true },
		{ 100 * 4096, 1000, 0, 0, 2000, 50, 0, false },
	};
	for (const zone_case &c : cases) {
		dirty_world w;
		vm_dirty_ratio = 20, vm_dirty_bytes = c.bytes;
		dirty_balance_reserve = 0, min_free_kbytes = 0;
		w.z->vm_stat[NR_FREE_PAGES] = c.zone_free;
		w.z->vm_stat[NR_ACTIVE_FILE] = c.zone_file;
		w.z->dirty_balance_reserve = c.zone_reserve;
		vm_stat[NR_FREE_PAGES] = c.global_free;
		w.z->vm_stat[NR_FILE_DIRTY] = c.dirty;
		w.z->vm_stat[NR_WRITEBACK] = c.writeback;
		KT_EXPECT_EQ(zone_dirty_ok(w.z), c.ok);
	}
}

KTEST(mm_dirty_limits, a_device_gets_its_share_of_completions)
{
	backing_dev_info a = {}, b = {};
	KT_ASSERT_EQ(bdi_init(&a), 0);
	KT_ASSERT_EQ(bdi_init(&b), 0);
	/* No completions yet: the minimum share only. */
	KT_EXPECT_EQ(bdi_dirty_limit(&a, 1000), 0ul);
	KT_EXPECT_EQ(bdi_set_min_ratio(&a, 10), 0);
	KT_EXPECT_EQ(bdi_dirty_limit(&a, 1000), 100ul);
	for (int i = 0; i < 3; i++)
		bdi_writeout_inc(&a);
	bdi_writeout_inc(&b);
	KT_EXPECT_EQ(bdi_stat(&a, BDI_WRITTEN), 3ll);
	/*
	 * Its share of all completions (which count one more than were made)
	 * of what the minimums leave, plus its own minimum: 900 * 3 / 5 + 100.
	 */
	KT_EXPECT_EQ(bdi_dirty_limit(&a, 1000), 640ul);
	KT_EXPECT_EQ(bdi_dirty_limit(&b, 1000), 180ul);
	KT_EXPECT_EQ(bdi_set_max_ratio(&a, 50), 0);
	KT_EXPECT_EQ(bdi_dirty_limit(&a, 1000), 500ul);
	/* The ratio rules. */
	KT_EXPECT_EQ(bdi_set_max_ratio(&a, 9), -EINVAL);
	KT_EXPECT_EQ(bdi_set_max_ratio(&a, 101), -EINVAL);
	KT_EXPECT_EQ(bdi_set_min_ratio(&a, 51), -EINVAL);
	KT_EXPECT_EQ(bdi_set_min_ratio(&b, 90), -EINVAL); /* the minimums would sum to 100 */
	KT_EXPECT_EQ(bdi_set_min_ratio(&b, 89), 0);
	KT_EXPECT_EQ(bdi_set_min_ratio(&b, 0), 0);
	KT_EXPECT_EQ(bdi_set_min_ratio(&a, 0), 0);
	bdi_destroy(&a);
	bdi_destroy(&b);
}

KTEST(mm_dirty_limits, the_settings_exclude_their_other_form)
{
	using namespace sysctlt;
	sysctl_user u;
	dirty_world w(false);
	ctl_table *ratio = find_in(vm_table, "dirty_ratio"), *bytes = find_in(vm_table, "dirty_bytes");
	ctl_table *bg_ratio = find_in(vm_table, "dirty_background_ratio");
	ctl_table *bg_bytes = find_in(vm_table, "dirty_background_bytes");
	KT_ASSERT_NOT_NULL(ratio);
	KT_ASSERT_NOT_NULL(bytes);
	KT_ASSERT_NOT_NULL(bg_ratio);
	KT_ASSERT_NOT_NULL(bg_bytes);
	KT_EXPECT_STREQ(read_all(ratio), "20\n");
	KT_EXPECT_STREQ(read_all(bg_ratio), "10\n");
	KT_EXPECT_STREQ(read_all(bytes), "0\n");

	KT_EXPECT_EQ(write_at(bytes, "409600"), 0);
	KT_EXPECT_EQ(vm_dirty_ratio, 0);
	/* The hard limit and rate limit follow at once: 100 pages. */
	KT_EXPECT_EQ(global_dirty_limit, 100ul);
	KT_EXPECT_EQ(ratelimit_pages, 16ul);
	/* Below two pages: refused, nothing changes. */
	KT_EXPECT_EQ(write_at(bytes, "8191"), 0);
	KT_EXPECT_EQ(vm_dirty_bytes, 409600ul);
	KT_EXPECT_EQ(write_at(ratio, "0"), 0);
	KT_EXPECT_EQ(vm_dirty_bytes, 409600ul); /* the same ratio again */
	KT_EXPECT_EQ(write_at(ratio, "101"), -EINVAL);
	KT_EXPECT_EQ(write_at(ratio, "30"), 0);
	KT_EXPECT_EQ(vm_dirty_bytes, 0ul);

	/* Out of range: the parser skips it, and the ratio stays the one in force. */
	KT_EXPECT_EQ(write_at(bg_bytes, "0"), 0);
	KT_EXPECT_EQ(dirty_background_ratio, 10);
	KT_EXPECT_EQ(dirty_background_bytes, 0ul);
	KT_EXPECT_EQ(write_at(bg_bytes, "4096"), 0);
	KT_EXPECT_EQ(dirty_background_ratio, 0);
	/* An empty write stores no ratio: the bytes stay in force. */
	KT_EXPECT_EQ(write_at(bg_ratio, ""), 0);
	KT_EXPECT_EQ(dirty_background_bytes, 4096ul);
	KT_EXPECT_EQ(write_at(bg_ratio, "5"), 0);
	KT_EXPECT_EQ(dirty_background_bytes, 0ul);
	KT_EXPECT_EQ(write_at(bg_ratio, "-1"), -EINVAL);
	KT_EXPECT_EQ(dirty_background_ratio, 5);

	/* The flusher's intervals; laptop mode is written in seconds and kept in jiffies. */
	ctl_table *wb = find_in(vm_table, "dirty_writeback_centisecs");
	KT_ASSERT_NOT_NULL(wb);
	KT_EXPECT_STREQ(read_all(wb), "500\n");
	KT_EXPECT_EQ(write_at(wb, "x"), -EINVAL);
	KT_EXPECT_STREQ(read_all(wb), "500\n");
	KT_EXPECT_STREQ(read_all(find_in(vm_table, "dirty_expire_centisecs")), "3000\n");
	ctl_table *laptop = find_in(vm_table, "laptop_mode");
	KT_ASSERT_NOT_NULL(laptop);
	KT_EXPECT_EQ(write_at(laptop, "5"), 0);
	KT_EXPECT_EQ(laptop_mode, 5000);
	KT_EXPECT_STREQ(read_all(laptop), "5\n");
	laptop_mode = 0;
}

namespace {

/* The flusher of the test: after 50 jiffies it writes the device's pages down to 600. */
struct flusher {
	backing_dev_info *bdi;
	unsigned long wrote_at;
	unsigned exceeded; /* the device's over-limit mark while the writer waited */
	static int run(void *arg)
	{
		flusher *f = static_cast<flusher *>(arg);
		schedule_timeout_uninterruptible(50);
		f->exceeded = f->bdi->dirty_exceeded;
		long written = vm_stat[NR_FILE_DIRTY] - 600;
		vm_stat[NR_FILE_DIRTY] = 600;
		f->bdi->bdi_stat[BDI_RECLAIMABLE] -= written;
		f->wrote_at = jiffies;
		return 0;
	}
};

} // namespace

KTEST(mm_dirty_limits, a_writer_runs_free_below_the_ceiling_and_waits_above_the_limit)
{
	dirty_world w(false);
	task_struct *cur = get_current();
	cur->prio = 120;
	/* Thresholds 1000 and 500 pages: the free run ends at 750, the hard limit is 1000. */
	vm_dirty_bytes = 1000 * 4096, dirty_background_bytes = 500 * 4096;
	writeback_set_ratelimit();
	vm_stat[NR_WRITEBACK] = vm_stat[NR_UNSTABLE_NFS] = 0;
	backing_dev_info bdi = {};
	KT_ASSERT_EQ(bdi_init(&bdi), 0);
	address_space mapping = {};
	mapping.backing_dev_info = &bdi;
	bdp_ratelimits = 0;

	/* Below its budget a task is not checked. */
	vm_stat[NR_FILE_DIRTY] = 100;
	cur->nr_dirtied = 5, cur->nr_dirtied_pause = 16;
	balance_dirty_pages_ratelimited(&mapping);
	KT_EXPECT_EQ(cur->nr_dirtied, 5);

	/* At its budget, below the ceiling: no sleep, and the next check after 2^(log2(1000 - 100) / 2) pages. */
	cur->nr_dirtied = 32, cur->nr_dirtied_pause = 32;
	unsigned long start = jiffies;
	balance_dirty_pages_ratelimited(&mapping);
	KT_EXPECT_EQ(jiffies, start);
	KT_EXPECT_EQ(cur->nr_dirtied, 0);
	KT_EXPECT_EQ(cur->nr_dirtied_pause, 16);
	KT_EXPECT_EQ(cur->dirty_paused_when, start);

	/* Above the hard limit it sleeps until the flusher has written enough. */
	vm_stat[NR_FILE_DIRTY] = 1200;
	bdi.bdi_stat[BDI_RECLAIMABLE] = 1200;
	flusher f = { &bdi, 0, 0 };
	task_struct *t = kthread_create(flusher::run, &f, "test_flusher");
	KT_ASSERT_FALSE(IS_ERR(t));
	wake_up_process(t);
	cur->nr_dirtied = 32;
	start = jiffies;
	balance_dirty_pages_ratelimited(&mapping);
	KT_EXPECT_NE(f.wrote_at, 0ul);
	KT_EXPECT_EQ(vm_stat[NR_FILE_DIRTY], 600);
	KT_EXPECT_GE(jiffies - start, 50ul);
	/* Woken by one of its short pauses (7 jiffies: 1200 / (1 + 25600 / 128) + 1), not the longest of 200. */
	KT_EXPECT_LT(jiffies - f.wrote_at, 50ul);
	KT_EXPECT_EQ(cur->nr_dirtied, 0);
	KT_EXPECT_EQ(cur->nr_dirtied_pause, 16);
	/*
	 * Over its share and over the limit the device is marked (its tasks
	 * check every 8 pages); the last pass, back in the free run, clears it.
	 */
	KT_EXPECT_EQ(f.exceeded, 1u);
	KT_EXPECT_EQ(bdi.dirty_exceeded, 0);
	bdi.bdi_stat[BDI_RECLAIMABLE] = 0;
	bdi_destroy(&bdi);
}

KTEST(mm_dirty_limits, the_position_ratio)
{
	dirty_world w(false);
	backing_dev_info bdi = {};
	KT_ASSERT_EQ(bdi_init(&bdi), 0); /* writes 25600 pages a second */
	/* Thresholds 1000 and 500: the free run ends at 750, the setpoint is 875, the hard limit 1000. */
	global_dirty_limit = 1000;
	struct ratio_case {
		unsigned long dirty, bdi_thresh, bdi_dirty, want;
	} const cases[] = {
		{ 875, 1000, 875, 1023 },  /* at the setpoint: 1.0, a hair less on the device's line */
		{ 750, 1000, 750, 2022 },  /* at the ceiling: about 2.0 */
		{ 1000, 1000, 1000, 0 },   /* at the hard limit */
		{ 875, 100, 20, 2567 },    /* a small device under half its threshold: raised by 50 / 20 */
		{ 875, 100, 5, 8224 },     /* below an eighth of that: by 8 */
	};
	for (const ratio_case &c : cases)
		KT_EXPECT_EQ(bdi_position_ratio(&bdi, 1000, 500, c.dirty, c.bdi_thresh, c.bdi_dirty), c.want);
	bdi_destroy(&bdi);
}

namespace {
int dirty_five_and_exit(void *)
{
	get_current()->nr_dirtied = 5;
	return 0;
}
} // namespace

KTEST(mm_dirty_limits, what_an_exiting_task_dirtied_goes_to_the_next_dirtier)
{
	dirty_world w(false);
	backing_dev_info bdi = {};
	KT_ASSERT_EQ(bdi_init(&bdi), 0);
	address_space mapping = {};
	mapping.backing_dev_info = &bdi;
	int before = dirty_throttle_leaks;
	task_struct *t = kthread_create(dirty_five_and_exit, nullptr, "test_dirtier");
	KT_ASSERT_FALSE(IS_ERR(t));
	wake_up_process(t);
	schedule_timeout_uninterruptible(1);
	KT_EXPECT_EQ(dirty_throttle_leaks, before + 5);
	task_struct *cur = get_current();
	cur->nr_dirtied = 30, cur->nr_dirtied_pause = 32;
	dirty_throttle_leaks = 5;
	/* Taken up to its budget only, which brings on the check. */
	vm_stat[NR_FILE_DIRTY] = vm_stat[NR_WRITEBACK] = vm_stat[NR_UNSTABLE_NFS] = 0;
	balance_dirty_pages_ratelimited(&mapping);
	KT_EXPECT_EQ(dirty_throttle_leaks, 3);
	KT_EXPECT_EQ(cur->nr_dirtied, 0); /* the check ran: below the ceiling */
	dirty_throttle_leaks = before;
	bdi_destroy(&bdi);
}

KTEST(mm_dirty_limits, pauses_are_cut_to_200_jiffies_and_short_ones_carried_forward)
{
	dirty_world w(false);
	task_struct *cur = get_current();
	cur->prio = 120;
	/*
	 * Thresholds 100000 and 50000 pages, 80000 dirty on a device without
	 * completions: its task rate is 25600 * 311 / 1024 = 7775 pages a
	 * second, so 32000 pages take 4115 jiffies; the longest pause is 200.
	 */
	vm_dirty_bytes = 100000ul * 4096, dirty_background_bytes = 50000ul * 4096;
	writeback_set_ratelimit();
	vm_stat[NR_FILE_DIRTY] = 80000;
	vm_stat[NR_WRITEBACK] = vm_stat[NR_UNSTABLE_NFS] = 0;
	backing_dev_info bdi = {};
	KT_ASSERT_EQ(bdi_init(&bdi), 0);
	bdi.bdi_stat[BDI_RECLAIMABLE] = 80000;
	address_space mapping = {};
	mapping.backing_dev_info = &bdi;
	KT_EXPECT_EQ(bdi_position_ratio(&bdi, 100000, 50000, 80000, 0, 80000), 311ul);

	struct pause_case {
		long paused_ago; /* the end of its last pause, jiffies before now; -1: none */
		unsigned long slept;
		long pause_end;  /* from the start */
	} const cases[] = {
		/* 4115 jiffies owed: a pause of 200, the rest of the next 200 counted as served. */
		{ -1, 200, 400 },
		/* Busy for 5000 jiffies meanwhile: the 885 still ahead are carried in the pause end. */
		{ 5000, 0, -885 },
		/* More than a second past: the debt is forgotten. */
		{ 6000, 0, 0 },
	};
	for (const pause_case &c : cases) {
		unsigned long start = jiffies;
		cur->dirty_paused_when = c.paused_ago < 0 ? 0 : start - (unsigned long)c.paused_ago;
		cur->nr_dirtied = 32000, cur->nr_dirtied_pause = 32;
		balance_dirty_pages_ratelimited(&mapping);
		unsigned long slept = jiffies - start;
		KT_EXPECT_GE(slept, c.slept);
		KT_EXPECT_LE(slept, c.slept + 20);
		long end = long(cur->dirty_paused_when - start);
		KT_EXPECT_GE(end, c.pause_end);
		KT_EXPECT_LE(end, c.pause_end + 2);
		KT_EXPECT_EQ(cur->nr_dirtied, 0);
	}

	/* The estimates are brought up to date once 200 jiffies have passed, not only after 201. */
	unsigned long start = jiffies;
	bdi.bw_time_stamp = start - 200;
	cur->dirty_paused_when = start - 6000, cur->nr_dirtied = 32000;
	balance_dirty_pages_ratelimited(&mapping);
	KT_EXPECT_TRUE(time_after_eq(bdi.bw_time_stamp, start));
	bdi.bdi_stat[BDI_RECLAIMABLE] = 0;
	bdi_destroy(&bdi);
}
