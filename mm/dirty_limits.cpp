/*
 * Dirty limits and the writer throttle.
 *
 * The background and hard thresholds come from the vm settings, as bytes
 * or as a share of the memory that may hold dirty pages; each device gets
 * the part of them its share of recent writeback completions earns. A
 * task that dirties pages is checked every few pages; above the free-run
 * ceiling it starts background writeback and sleeps for a pause chosen so
 * that its dirtying rate follows what the device writes. Rates are fixed
 * point, 1024 = 1.0.
 */
#include <qarno/backing-dev.h>
#include <qarno/bitops.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/pagemap.h>
#include <qarno/proportions.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/swap.h>
#include <qarno/sysctl.h>
#include <qarno/timer.h>
#include <qarno/vmscan.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>

constinit int dirty_background_ratio = 10;
constinit unsigned long dirty_background_bytes;
constinit int vm_dirty_ratio = 20;
constinit unsigned long vm_dirty_bytes;
constinit unsigned dirty_expire_interval = 30 * 100;
constinit int laptop_mode;
constinit int block_dump;
constinit int dirty_throttle_leaks;
constinit unsigned long global_dirty_limit;
constinit unsigned long ratelimit_pages = 32;
constinit fprop_global writeout_completions;

namespace {

constexpr unsigned long MAX_PAUSE = HZ / 5;          /* the longest pause */
constexpr unsigned long BANDWIDTH_INTERVAL = HZ / 5; /* between updates of the estimates */
constexpr long DIRTY_POLL_THRESH = 32;               /* pages */
constexpr unsigned RATELIMIT_CALC_SHIFT = 10;
constexpr unsigned long VM_COMPLETIONS_PERIOD_LEN = 3 * HZ;
constexpr unsigned long WRITE_BW_PERIOD = 4096; /* 3 s rounded up to a power of two */
constexpr unsigned PF_LESS_THROTTLE = 0x100000;
constexpr int MAX_RT_PRIO = 100;

constinit unsigned bdi_min_ratio; /* the sum of all devices' min ratios */
constinit unsigned long writeout_period_time;
constinit timer_list writeout_period_timer;

unsigned long log2_floor(unsigned long x) { return x ? __fls(x) : 0; }

unsigned long bytes_to_pages(unsigned long bytes) { return (bytes + PAGE_SIZE - 1) / PAGE_SIZE; }

/* Less-throttled and real-time tasks may go a quarter further. */
bool boosted(const task_struct *t) { return (t->flags & PF_LESS_THROTTLE) || t->prio < MAX_RT_PRIO; }

unsigned long global_dirtyable_memory()
{
	unsigned long x = global_page_state(NR_FREE_PAGES) + global_reclaimable_pages();
	x -= min(x, dirty_balance_reserve);
	x -= min(x, (unsigned long)min_free_kbytes / 4);
	return x + 1; /* never 0: it divides */
}

unsigned long zone_dirtyable_memory(zone *z)
{
	unsigned long x = zone_page_state(z, NR_FREE_PAGES) + zone_reclaimable_pages(z);
	return x - min(x, z->dirty_balance_reserve);
}

unsigned long dirty_freerun_ceiling(unsigned long thresh, unsigned long bg_thresh) { return (thresh + bg_thresh) / 2; }

unsigned long hard_dirty_limit(unsigned long thresh) { return max(thresh, global_dirty_limit); }

void update_dirty_limit(unsigned long thresh, unsigned long dirty)
{
	unsigned long limit = global_dirty_limit;
	if (limit < thresh) {
		global_dirty_limit = thresh;
		return;
	}
	/* Down slowly, and not below the dirty pages there are. */
	thresh = max(thresh, dirty);
	if (limit > thresh)
		global_dirty_limit = limit - ((limit - thresh) >> 5);
}

void global_update_bandwidth(unsigned long thresh, unsigned long dirty, unsigned long now)
{
	static unsigned long update_time;
	if (time_before(now, update_time + BANDWIDTH_INTERVAL))
		return;
	guard<irqsave> g;
	if (time_after_eq(now, update_time + BANDWIDTH_INTERVAL)) {
		update_dirty_limit(thresh, dirty);
		update_time = now;
	}
}

unsigned long wp_next_time(unsigned long cur)
{
	cur += VM_COMPLETIONS_PERIOD_LEN;
	return cur ? cur : 1; /* 0 means the periods are stopped */
}

void writeout_period(unsigned long)
{
	long miss_periods = long(jiffies - writeout_period_time) / long(VM_COMPLETIONS_PERIOD_LEN);
	if (fprop_new_period(&writeout_completions, int(miss_periods + 1))) {
		writeout_period_time = wp_next_time(writeout_period_time + miss_periods * VM_COMPLETIONS_PERIOD_LEN);
		mod_timer(&writeout_period_timer, writeout_period_time);
	} else {
		writeout_period_time = 0;
	}
}

void bdi_update_write_bandwidth(backing_dev_info *bdi, unsigned long elapsed, unsigned long written)
{
	unsigned long avg = bdi->avg_write_bandwidth;
	unsigned long old = bdi->write_bandwidth;
	u64 bw = u64(written - bdi->written_stamp) * HZ;
	if (elapsed > WRITE_BW_PERIOD) {
		bw = div_u64(bw, u32(elapsed));
		avg = (unsigned long)bw;
	} else {
		bw += u64(bdi->write_bandwidth) * (WRITE_BW_PERIOD - elapsed);
		bw >>= 12;
		/* Follow the new figure only while it stays on the far side of the old one. */
		if (avg > old && old >= (unsigned long)bw)
			avg -= (avg - old) >> 3;
		if (avg < old && old <= (unsigned long)bw)
			avg += (old - avg) >> 3;
	}
	bdi->write_bandwidth = (unsigned long)bw;
	bdi->avg_write_bandwidth = avg;
}

void bdi_update_dirty_ratelimit(backing_dev_info *bdi, unsigned long thresh, unsigned long bg_thresh,
				unsigned long dirty, unsigned long bdi_thresh, unsigned long bdi_dirty,
				unsigned long dirtied, unsigned long elapsed)
{
	unsigned long freerun = dirty_freerun_ceiling(thresh, bg_thresh);
	unsigned long limit = hard_dirty_limit(thresh);
	unsigned long setpoint = (freerun + limit) / 2;
	unsigned long write_bw = bdi->avg_write_bandwidth;
	unsigned long dirty_ratelimit = bdi->dirty_ratelimit;

	unsigned long dirty_rate = (dirtied - bdi->dirtied_stamp) * HZ / elapsed;
	unsigned long pos_ratio = bdi_position_ratio(bdi, thresh, bg_thresh, dirty, bdi_thresh, bdi_dirty);
	unsigned long task_ratelimit = (unsigned long)((u64(dirty_ratelimit) * pos_ratio) >> RATELIMIT_CALC_SHIFT) + 1;
	unsigned long balanced = (unsigned long)div_u64(u64(task_ratelimit) * write_bw, u32(dirty_rate | 1));
	if (balanced > write_bw)
		balanced = write_bw;

	/* Step only towards the rates that all agree on a direction. */
	unsigned long step = 0;
	if (dirty < setpoint) {
		unsigned long x = min(bdi->balanced_dirty_ratelimit, min(balanced, task_ratelimit));
		if (dirty_ratelimit < x)
			step = x - dirty_ratelimit;
	} else {
		unsigned long x = max(bdi->balanced_dirty_ratelimit, max(balanced, task_ratelimit));
		if (dirty_ratelimit > x)
			step = dirty_ratelimit - x;
	}
	unsigned long shift = dirty_ratelimit / (2 * step + 1);
	step = shift < 32 ? step >> shift : 0;
	step = (step + 7) / 8;
	if (dirty_ratelimit < balanced)
		dirty_ratelimit += step;
	else
		dirty_ratelimit -= step;
	bdi->dirty_ratelimit = max(dirty_ratelimit, 1ul);
	bdi->balanced_dirty_ratelimit = balanced;
}

void bdi_update_bandwidth(backing_dev_info *bdi, unsigned long thresh, unsigned long bg_thresh, unsigned long dirty,
			  unsigned long bdi_thresh, unsigned long bdi_dirty, unsigned long start_time)
{
	if (time_before(jiffies, bdi->bw_time_stamp + BANDWIDTH_INTERVAL))
		return;
	__bdi_update_bandwidth(bdi, thresh, bg_thresh, dirty, bdi_thresh, bdi_dirty, start_time);
}

/* Pages a task below the free-run ceiling may dirty before the next check. */
unsigned long dirty_poll_interval(unsigned long dirty, unsigned long thresh)
{
	if (thresh > dirty)
		return 1ul << (log2_floor(thresh - dirty) >> 1);
	return 1;
}

long bdi_max_pause(backing_dev_info *bdi, unsigned long bdi_dirty)
{
	unsigned long t = bdi_dirty / (1 + bdi->avg_write_bandwidth / 128) + 1;
	return long(min(t, MAX_PAUSE));
}

long bdi_min_pause(backing_dev_info *bdi, long max_pause, unsigned long task_ratelimit,
		   unsigned long dirty_ratelimit, long *nr_dirtied_pause)
{
	long hi = long(log2_floor(bdi->avg_write_bandwidth));
	long lo = long(log2_floor(dirty_ratelimit));
	long t = 10; /* the target pause, jiffies */
	/* The task runs slower than the device writes: longer pauses cost it nothing. */
	if (lo < hi)
		t += (hi - lo) * (10 * long(HZ)) / 1024;
	t = min(t, 1 + max_pause / 2);
	long pages = long(dirty_ratelimit * (unsigned long)t / 1024);
	if (pages < DIRTY_POLL_THRESH) {
		t = max_pause;
		pages = long(dirty_ratelimit * (unsigned long)t / 1024);
		if (pages > DIRTY_POLL_THRESH) {
			pages = DIRTY_POLL_THRESH;
			t = long(HZ * DIRTY_POLL_THRESH / dirty_ratelimit);
		}
	}
	long pause = long(HZ * (unsigned long)pages / (task_ratelimit + 1));
	if (pause > max_pause) {
		t = max_pause;
		pages = long(task_ratelimit * (unsigned long)t / 1024);
	}
	*nr_dirtied_pause = pages;
	return pages >= DIRTY_POLL_THRESH ? 1 + t / 2 : t;
}

void balance_dirty_pages(address_space *mapping, unsigned long pages_dirtied)
{
	backing_dev_info *bdi = mapping->backing_dev_info;
	task_struct *cur = get_current();
	unsigned long start_time = jiffies;
	unsigned long nr_reclaimable, background_thresh, dirty_thresh;
	bool dirty_exceeded = false;

	for (;;) {
		unsigned long now = jiffies;
		nr_reclaimable = global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS);
		unsigned long nr_dirty = nr_reclaimable + global_page_state(NR_WRITEBACK);
		global_dirty_limits(&background_thresh, &dirty_thresh);
		if (nr_dirty <= dirty_freerun_ceiling(dirty_thresh, background_thresh)) {
			/* Below the ceiling is below every limit: an earlier pass's mark goes. */
			dirty_exceeded = false;
			cur->dirty_paused_when = now;
			cur->nr_dirtied = 0;
			cur->nr_dirtied_pause = int(dirty_poll_interval(nr_dirty, dirty_thresh));
			break;
		}
		if (!writeback_in_progress(bdi))
			bdi_start_background_writeback(bdi);

		unsigned long bdi_thresh = bdi_dirty_limit(bdi, dirty_thresh);
		unsigned long bdi_dirty =
			(unsigned long)(bdi_stat(bdi, BDI_RECLAIMABLE) + bdi_stat(bdi, BDI_WRITEBACK));
		dirty_exceeded = bdi_dirty > bdi_thresh && nr_dirty > dirty_thresh;
		if (dirty_exceeded && !bdi->dirty_exceeded)
			bdi->dirty_exceeded = 1;
		bdi_update_bandwidth(bdi, dirty_thresh, background_thresh, nr_dirty, bdi_thresh, bdi_dirty, start_time);

		unsigned long dirty_ratelimit = bdi->dirty_ratelimit;
		unsigned long pos_ratio =
			bdi_position_ratio(bdi, dirty_thresh, background_thresh, nr_dirty, bdi_thresh, bdi_dirty);
		unsigned long task_ratelimit =
			(unsigned long)((u64(dirty_ratelimit) * pos_ratio) >> RATELIMIT_CALC_SHIFT);
		long max_pause = bdi_max_pause(bdi, bdi_dirty);
		long nr_dirtied_pause;
		long min_pause = bdi_min_pause(bdi, max_pause, task_ratelimit, dirty_ratelimit, &nr_dirtied_pause);
		long pause;
		if (task_ratelimit == 0) {
			pause = max_pause;
		} else {
			long period = long(HZ * pages_dirtied / task_ratelimit);
			pause = period;
			if (cur->dirty_paused_when)
				pause -= long(now - cur->dirty_paused_when);
			/* Too short to sleep: carry it forward, or forget a debt long past. */
			if (pause < min_pause) {
				if (pause < -long(HZ)) {
					cur->dirty_paused_when = now;
					cur->nr_dirtied = 0;
				} else if (period) {
					cur->dirty_paused_when += period;
					cur->nr_dirtied = 0;
				} else if (cur->nr_dirtied_pause <= int(pages_dirtied)) {
					cur->nr_dirtied_pause += int(pages_dirtied);
				}
				break;
			}
			if (pause > max_pause) {
				now += min(pause - max_pause, max_pause);
				pause = max_pause;
			}
		}
		cur->state = TASK_KILLABLE;
		io_schedule_timeout(pause);
		cur->dirty_paused_when = now + pause;
		cur->nr_dirtied = 0;
		cur->nr_dirtied_pause = int(nr_dirtied_pause);

		/* Without a rate the task would wait for ever: until its device has (nearly) nothing dirty. */
		if (task_ratelimit || bdi_dirty <= 1 || fatal_signal_pending(cur))
			break;
	}

	if (!dirty_exceeded && bdi->dirty_exceeded)
		bdi->dirty_exceeded = 0;
	if (writeback_in_progress(bdi) || laptop_mode)
		return;
	if (nr_reclaimable > background_thresh)
		bdi_start_background_writeback(bdi);
}

} // namespace

void __init page_writeback_init()
{
	writeback_set_ratelimit();
	fprop_global_init(&writeout_completions);
	setup_timer(&writeout_period_timer, writeout_period, 0);
}

void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty)
{
	unsigned long available = vm_dirty_bytes && dirty_background_bytes ? 0 : global_dirtyable_memory();
	unsigned long dirty = vm_dirty_bytes ? bytes_to_pages(vm_dirty_bytes)
					     : (unsigned long)vm_dirty_ratio * available / 100;
	unsigned long background = dirty_background_bytes ? bytes_to_pages(dirty_background_bytes)
							   : (unsigned long)dirty_background_ratio * available / 100;
	if (background >= dirty)
		background = dirty / 2;
	if (boosted(get_current())) {
		background += background / 4;
		dirty += dirty / 4;
	}
	*pbackground = background;
	*pdirty = dirty;
}

bool zone_dirty_ok(zone *z)
{
	unsigned long dirtyable = zone_dirtyable_memory(z);
	unsigned long limit;
	if (vm_dirty_bytes)
		limit = (unsigned long)(u64(bytes_to_pages(vm_dirty_bytes)) * dirtyable /
					global_dirtyable_memory());
	else
		limit = (unsigned long)vm_dirty_ratio * dirtyable / 100;
	if (boosted(get_current()))
		limit += limit / 4;
	return zone_page_state(z, NR_FILE_DIRTY) + zone_page_state(z, NR_UNSTABLE_NFS) +
		       zone_page_state(z, NR_WRITEBACK) <=
	       limit;
}

void writeback_set_ratelimit()
{
	unsigned long background_thresh, dirty_thresh;
	global_dirty_limits(&background_thresh, &dirty_thresh);
	global_dirty_limit = dirty_thresh;
	ratelimit_pages = max(dirty_thresh / 32, 16ul);
}

void bdi_writeout_inc(backing_dev_info *bdi)
{
	guard<irqsave> g;
	__add_bdi_stat(bdi, BDI_WRITTEN, 1);
	__fprop_inc_percpu_max(&writeout_completions, &bdi->completions, bdi->max_prop_frac);
	if (!writeout_period_time) {
		writeout_period_time = wp_next_time(jiffies);
		mod_timer(&writeout_period_timer, writeout_period_time);
	}
}

unsigned long bdi_dirty_limit(backing_dev_info *bdi, unsigned long dirty)
{
	unsigned long numerator, denominator;
	fprop_fraction_percpu(&writeout_completions, &bdi->completions, &numerator, &denominator);
	u64 bdi_dirty = u64(dirty) * (100 - bdi_min_ratio) / 100 * numerator;
	bdi_dirty = div_u64(bdi_dirty, u32(denominator));
	bdi_dirty += u64(dirty) * bdi->min_ratio / 100;
	u64 most = u64(dirty) * bdi->max_ratio / 100;
	return (unsigned long)min(bdi_dirty, most);
}

int bdi_set_min_ratio(backing_dev_info *bdi, unsigned min_ratio)
{
	guard<irqsave> g;
	if (min_ratio > bdi->max_ratio)
		return -EINVAL;
	if (min_ratio > bdi->min_ratio) {
		if (bdi_min_ratio + (min_ratio - bdi->min_ratio) >= 100)
			return -EINVAL;
		bdi_min_ratio += min_ratio - bdi->min_ratio;
	} else {
		bdi_min_ratio -= bdi->min_ratio - min_ratio;
	}
	bdi->min_ratio = min_ratio;
	return 0;
}

int bdi_set_max_ratio(backing_dev_info *bdi, unsigned max_ratio)
{
	guard<irqsave> g;
	if (max_ratio > 100 || bdi->min_ratio > max_ratio)
		return -EINVAL;
	bdi->max_ratio = max_ratio;
	bdi->max_prop_frac = (FPROP_FRAC_BASE * max_ratio) / 100;
	return 0;
}

unsigned long bdi_position_ratio(backing_dev_info *bdi, unsigned long thresh, unsigned long bg_thresh,
				 unsigned long dirty, unsigned long bdi_thresh, unsigned long bdi_dirty)
{
	unsigned long write_bw = bdi->avg_write_bandwidth;
	unsigned long freerun = dirty_freerun_ceiling(thresh, bg_thresh);
	unsigned long limit = hard_dirty_limit(thresh);
	if (dirty >= limit)
		return 0;

	/* The global control line: a cubic through the setpoint, 2.0 at the free-run ceiling, 0 at the limit. */
	unsigned long setpoint = (freerun + limit) / 2;
	s64 x = div_s64((s64(setpoint) - s64(dirty)) << RATELIMIT_CALC_SHIFT, s32(limit - setpoint + 1));
	s64 pos_ratio = x;
	pos_ratio = pos_ratio * x >> RATELIMIT_CALC_SHIFT;
	pos_ratio = pos_ratio * x >> RATELIMIT_CALC_SHIFT;
	pos_ratio += 1 << RATELIMIT_CALC_SHIFT;

	/* The device's line: falls to a quarter past its own setpoint, steeper for small shares. */
	bdi_thresh = min(bdi_thresh, thresh);
	bdi_thresh = max(bdi_thresh, (limit - dirty) / 8);
	u64 f = div_u64(u64(bdi_thresh) << 16, u32(thresh + 1));
	unsigned long bdi_setpoint = (unsigned long)(u64(setpoint) * f >> 16);
	unsigned long span = (unsigned long)(u64(thresh - bdi_thresh + 8 * write_bw) * f >> 16);
	unsigned long x_intercept = bdi_setpoint + span;
	if (bdi_dirty < x_intercept - span / 4)
		pos_ratio = s64(div_u64(u64(pos_ratio) * (x_intercept - bdi_dirty), u32(span + 1)));
	else
		pos_ratio /= 4;

	/* A device with few dirty pages of its own must not starve: push them up. */
	unsigned long reserve = bdi_thresh / 2;
	if (bdi_dirty < reserve) {
		if (bdi_dirty > reserve / 8)
			pos_ratio = s64(div_u64(u64(pos_ratio) * reserve, u32(bdi_dirty)));
		else
			pos_ratio *= 8;
	}
	return (unsigned long)pos_ratio;
}

void __bdi_update_bandwidth(backing_dev_info *bdi, unsigned long thresh, unsigned long bg_thresh,
			    unsigned long dirty, unsigned long bdi_thresh, unsigned long bdi_dirty,
			    unsigned long start_time)
{
	unsigned long now = jiffies;
	unsigned long elapsed = now - bdi->bw_time_stamp;
	if (elapsed < BANDWIDTH_INTERVAL)
		return;
	unsigned long dirtied = (unsigned long)bdi_stat(bdi, BDI_DIRTIED);
	unsigned long written = (unsigned long)bdi_stat(bdi, BDI_WRITTEN);
	/* Idle for a while: what it did then says nothing of its rates. */
	if (!(elapsed > HZ && time_before(bdi->bw_time_stamp, start_time))) {
		if (thresh) {
			global_update_bandwidth(thresh, dirty, now);
			bdi_update_dirty_ratelimit(bdi, thresh, bg_thresh, dirty, bdi_thresh, bdi_dirty, dirtied,
						   elapsed);
		}
		bdi_update_write_bandwidth(bdi, elapsed, written);
	}
	bdi->dirtied_stamp = dirtied;
	bdi->written_stamp = written;
	bdi->bw_time_stamp = now;
}

void balance_dirty_pages_ratelimited(address_space *mapping)
{
	backing_dev_info *bdi = mapping->backing_dev_info;
	if (!bdi_cap_account_dirty(bdi))
		return;
	task_struct *cur = get_current();
	int ratelimit = cur->nr_dirtied_pause;
	if (bdi->dirty_exceeded)
		ratelimit = min(ratelimit, 32 >> (PAGE_SHIFT - 10));

	/* Many tasks each dirtying a little still add up to a check. */
	if (cur->nr_dirtied >= ratelimit) {
		bdp_ratelimits = 0;
	} else if ((unsigned long)bdp_ratelimits >= ratelimit_pages) {
		bdp_ratelimits = 0;
		ratelimit = 0;
	}
	if (dirty_throttle_leaks > 0 && cur->nr_dirtied < ratelimit) {
		int nr = min(dirty_throttle_leaks, ratelimit - cur->nr_dirtied);
		dirty_throttle_leaks -= nr;
		cur->nr_dirtied += nr;
	}
	if (cur->nr_dirtied >= ratelimit)
		balance_dirty_pages(mapping, (unsigned long)cur->nr_dirtied);
}

void throttle_vm_writeout(gfp_t gfp)
{
	for (;;) {
		unsigned long background_thresh, dirty_thresh;
		global_dirty_limits(&background_thresh, &dirty_thresh);
		dirty_thresh = hard_dirty_limit(dirty_thresh);
		/* Some room above the limit, so that a flood of writeback does not stop reclaim at once. */
		dirty_thresh += dirty_thresh / 10;
		if (global_page_state(NR_UNSTABLE_NFS) + global_page_state(NR_WRITEBACK) <= dirty_thresh)
			break;
		congestion_wait(BLK_RW_ASYNC, HZ / 10);
		/* Callers that may not do I/O would wait on their own writeback. */
		if ((gfp & (__GFP_FS | __GFP_IO)) != (__GFP_FS | __GFP_IO))
			break;
	}
}

void laptop_io_completion(backing_dev_info *info) { mod_timer(&info->laptop_mode_wb_timer, jiffies + laptop_mode); }

void laptop_mode_timer_fn(unsigned long data)
{
	backing_dev_info *bdi = reinterpret_cast<backing_dev_info *>(data);
	long nr_pages = long(global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS));
	if (bdi_has_dirty_io(bdi))
		bdi_start_writeback(bdi, nr_pages, WB_REASON_LAPTOP_TIMER);
}

void laptop_sync_completion()
{
	backing_dev_info *bdi;
	guard<irqsave> g;
	list_for_each_entry(bdi, &bdi_list, bdi_list)
		del_timer(&bdi->laptop_mode_wb_timer);
}

/* The settings: a ratio and its bytes form exclude each other. */

int dirty_background_ratio_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	/* an empty write stores no ratio, so the bytes form stays in force */
	if (ret == 0 && write && *lenp)
		dirty_background_bytes = 0;
	return ret;
}

/*
 * A bytes setting is parsed into a copy first: the parser skips a number
 * out of its range, and a skipped write must not switch the ratio off.
 * 0 is below both minimums, so a copy still 0 took no value. *stored
 * tells whether one was stored.
 */
static int bytes_setting(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos, bool *stored)
{
	*stored = false;
	if (!write)
		return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	unsigned long value = 0;
	ctl_table copy = *table;
	copy.data = &value;
	int ret = proc_doulongvec_minmax(&copy, write, buffer, lenp, ppos);
	if (ret == 0 && value) {
		*static_cast<unsigned long *>(table->data) = value;
		*stored = true;
	}
	return ret;
}

int dirty_background_bytes_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	bool stored;
	int ret = bytes_setting(table, write, buffer, lenp, ppos, &stored);
	if (stored)
		dirty_background_ratio = 0;
	return ret;
}

int dirty_ratio_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int old_ratio = vm_dirty_ratio;
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write && vm_dirty_ratio != old_ratio) {
		writeback_set_ratelimit();
		vm_dirty_bytes = 0;
	}
	return ret;
}

int dirty_bytes_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	unsigned long old_bytes = vm_dirty_bytes;
	bool stored;
	int ret = bytes_setting(table, write, buffer, lenp, ppos, &stored);
	if (stored && vm_dirty_bytes != old_bytes) {
		writeback_set_ratelimit();
		vm_dirty_ratio = 0;
	}
	return ret;
}

/* A write that does not parse is refused, not reported as done. */
int dirty_writeback_centisecs_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_dointvec(table, write, buffer, lenp, ppos);
}
