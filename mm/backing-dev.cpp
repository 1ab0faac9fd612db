/*
 * Backing devices: their life (init, register, unregister, destroy),
 * their sysfs devices of class "bdi", congestion and the waits on it, and
 * the forker thread of the default device.
 *
 * The forker is the only thread that creates and stops flusher threads: a
 * registered device that has dirty inodes or queued work and no flusher
 * gets one ("flush-%s"), a flusher idle for bdi_longest_inactive() is
 * stopped. BDI_pending brackets either change, and unregistering waits for
 * it. bdi_lock and the devices' own locks take no storage here: masking
 * interrupts holds off the software interrupts the wakeup timer runs in.
 */
#include <qarno/backing-dev.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/mmzone.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/sysctl.h>
#include <qarno/uaccess.h>
#include <qarno/writeback.h>
#include <asm/atomic.h>

// Links devices, their flusher threads and the processes waiting on them. A device goes through
// bdi_init, then bdi_register, and bdi_destroy does the unregistering itself if that is still to
// be done. Dirty data reaches a thread through the wakeup timer, which wakes the device's flusher
// or, when it has none, the forker, whose scan of bdi_list then makes one. The list links and
// wb.task change with interrupts masked once the forker runs, and sleeping calls stay outside
// those sections. The congestion bits and counters form a separate path, used only by the set,
// clear and wait functions near the end.
constinit backing_dev_info default_backing_dev_info = {
	.ra_pages = 32,
	.capabilities = BDI_CAP_MAP_COPY,
	.name = "default",
};
constinit backing_dev_info noop_backing_dev_info = {
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK,
	.name = "noop",
};

// Holds the registered devices: bdi_register appends to it, bdi_wb_shutdown unlinks, and the
// forker scans it from the front.
constinit LIST_HEAD(bdi_list);
constinit device_class *bdi_class;
// In hundredths of a second, hence the factor of 10 wherever it becomes milliseconds: 500 * 10 is
// 5000 ms.
constinit unsigned dirty_writeback_interval = 5 * 100;

namespace {

/* Sequence of the names bdi_setup_and_register makes. */
constinit int bdi_seq;

/* Where congestion_wait sleeps, by direction, and how many devices are congested in each. */
constinit wait_queue_head congestion_wqh[2] = {
	__WAIT_QUEUE_HEAD_INITIALIZER(congestion_wqh[0]),
	__WAIT_QUEUE_HEAD_INITIALIZER(congestion_wqh[1]),
};
constinit int nr_bdi_congested[2];

// An inode waiting for writeback sits on one of three lists, so the answer is no only when all
// three are empty.
bool wb_has_dirty_io(const bdi_writeback *wb)
{
	return !list_empty(&wb->b_dirty) || !list_empty(&wb->b_io) || !list_empty(&wb->b_more_io);
}

// The full ordering puts the state store ahead of the checks that follow it. Otherwise a waker
// could queue work and see a running task while this task saw no work and went to sleep.
void set_task_state_now(long state) { __atomic_store_n(&get_current()->state, state, __ATOMIC_SEQ_CST); }

// Clearing the record leaves wb->task null, meaning no flusher yet. The list heads must be set up
// afterwards, because an empty list points at itself and is not all zeroes.
void bdi_wb_init(bdi_writeback *wb, backing_dev_info *bdi)
{
	*wb = {};
	wb->bdi = bdi;
	wb->last_old_flush = jiffies;
	INIT_LIST_HEAD(&wb->b_dirty);
	INIT_LIST_HEAD(&wb->b_io);
	INIT_LIST_HEAD(&wb->b_more_io);
	// The timer carries the device, not wb; wakeup_timer_fn casts the number back to a
	// backing_dev_info.
	setup_timer(&wb->wakeup_timer, wakeup_timer_fn, reinterpret_cast<unsigned long>(bdi));
}

/* Super blocks written through bdi go to the default device. */
void bdi_prune_sb(backing_dev_info *bdi)
{
	super_block *sb;
	list_for_each_entry(sb, &super_blocks, s_list)
		if (sb->s_bdi == bdi)
			sb->s_bdi = &default_backing_dev_info;
}

// The order matters: off the list first, so that the forker cannot pick the device again, then
// wait for a change already begun, then stop whatever flusher is left.
void bdi_wb_shutdown(backing_dev_info *bdi)
{
	if (!bdi_cap_writeback_dirty(bdi))
		return;
	{
		guard<irqsave> g;
		list_del_init(&bdi->bdi_list);
	}
	/* The forker may still walk the list past us. */
	synchronize_sched();
	// While the bit is set the forker may still be about to store a new wb.task, or be stopping
	// the old one. Reading wb.task before it clears could miss a flusher.
	if (test_bit(BDI_pending, &bdi->state))
		out_of_line_wait_on_bit(&bdi->state, BDI_pending, bdi_sched_wait, TASK_UNINTERRUPTIBLE);
	task_struct *task;
	{
		// Taking and clearing the pointer in one masked section keeps wakeup_timer_fn from waking
		// a task that is being stopped. kthread_stop sleeps, so it has to come after the section.
		guard<irqsave> g;
		task = bdi->wb.task;
		bdi->wb.task = nullptr;
	}
	if (task)
		kthread_stop(task);
}

backing_dev_info *dev_bdi(device *dev) { return static_cast<backing_dev_info *>(dev_get_drvdata(dev)); }

ssize_t read_ahead_kb_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	unsigned long read_ahead_kb;
	int ret = _kstrtoul(buf, 10, &read_ahead_kb);
	if (ret < 0)
		return ret;
	// Kilobytes to pages, rounding down: with 4 KiB pages the shift is 2, so 128 gives 32 pages
	// and 130 does too. A value below one page gives 0.
	dev_bdi(dev)->ra_pages = read_ahead_kb >> (PAGE_SHIFT - 10);
	return count;
}

ssize_t read_ahead_kb_show(device *dev, device_attribute *, char *page)
{
	return snprintf(page, PAGE_SIZE - 1, "%lld\n", (long long)dev_bdi(dev)->ra_pages << (PAGE_SHIFT - 10));
}

// Common body of the two ratio files. A parse error or a refusal by the setter goes back to the
// writer; success returns count, which tells sysfs the whole write was consumed.
ssize_t ratio_store(device *dev, const char *buf, size_t count, int (*set)(backing_dev_info *, unsigned))
{
	unsigned ratio;
	int ret = kstrtouint(buf, 10, &ratio);
	if (ret < 0)
		return ret;
	ret = set(dev_bdi(dev), ratio);
	return ret ? ret : count;
}

ssize_t min_ratio_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	return ratio_store(dev, buf, count, bdi_set_min_ratio);
}

ssize_t min_ratio_show(device *dev, device_attribute *, char *page)
{
	return snprintf(page, PAGE_SIZE - 1, "%lld\n", (long long)dev_bdi(dev)->min_ratio);
}

ssize_t max_ratio_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	return ratio_store(dev, buf, count, bdi_set_max_ratio);
}

ssize_t max_ratio_show(device *dev, device_attribute *, char *page)
{
	return snprintf(page, PAGE_SIZE - 1, "%lld\n", (long long)dev_bdi(dev)->max_ratio);
}

ssize_t stable_pages_required_show(device *dev, device_attribute *, char *page)
{
	return snprintf(page, PAGE_SIZE - 1, "%d\n", bdi_cap_stable_pages_required(dev_bdi(dev)) ? 1 : 0);
}

// bdi_class_init hangs this table on the class, so a device created in it gets these files. The
// null entry ends the table.
constinit device_attribute bdi_dev_attrs[] = {
	__ATTR(read_ahead_kb, 0644, read_ahead_kb_show, read_ahead_kb_store),
	__ATTR(min_ratio, 0644, min_ratio_show, min_ratio_store),
	__ATTR(max_ratio, 0644, max_ratio_show, max_ratio_store),
	__ATTR(stable_pages_required, 0444, stable_pages_required_show, nullptr),
	__ATTR_NULL,
};

} // namespace

// Result in jiffies, with a floor of five minutes. The default interval of 500 gives 5 s and so
// the floor; only an interval above 30000 raises the result.
unsigned long bdi_longest_inactive()
{
	unsigned long ret = msecs_to_jiffies(dirty_writeback_interval * 10);
	return ret > 5 * 60 * HZ ? ret : 5 * 60 * HZ;
}

int bdi_has_dirty_io(backing_dev_info *bdi) { return wb_has_dirty_io(&bdi->wb); }

void __add_bdi_stat(backing_dev_info *bdi, bdi_stat_item item, s64 amount)
{
	// The 64-bit add takes several instructions on a 32-bit machine, and an interrupt updating the
	// same counter in between would lose one of the amounts.
	guard<irqsave> g;
	bdi->bdi_stat[item] += amount;
}

void bdi_lock_two(bdi_writeback *, bdi_writeback *) {}

// Action routine for out_of_line_wait_on_bit. Returning 0 makes the waiter test the bit again; any
// other value would end the wait early.
int bdi_sched_wait(void *)
{
	schedule();
	return 0;
}

void bdi_clear_pending(backing_dev_info *bdi)
{
	// The bit is cleared before the wake, or a woken waiter could find it still set and sleep
	// again with no further wake to come.
	clear_bit(BDI_pending, &bdi->state);
	wake_up_bit(&bdi->state, BDI_pending);
}

void wakeup_timer_fn(unsigned long data)
{
	backing_dev_info *bdi = reinterpret_cast<backing_dev_info *>(data);
	// Runs from the timer. bdi->dev is tested before the forker is woken, since the forker names
	// the new flusher after that device.
	guard<irqsave> g;
	if (bdi->wb.task)
		wake_up_process(bdi->wb.task);
	else if (bdi->dev && default_backing_dev_info.wb.task)
		/* The forker makes it a flusher. */
		wake_up_process(default_backing_dev_info.wb.task);
}

// Arming a timer that is already pending moves its expiry to one interval from now.
void bdi_wakeup_thread_delayed(backing_dev_info *bdi)
{
	unsigned long timeout = msecs_to_jiffies(dirty_writeback_interval * 10);
	mod_timer(&bdi->wb.wakeup_timer, jiffies + timeout);
}

// Each pass writes the default device's own data, scans for at most one device needing a change,
// and acts on it. After a change it loops without sleeping, so further devices are picked up by
// the next passes.
int bdi_forker_thread(void *ptr)
{
	bdi_writeback *me = static_cast<bdi_writeback *>(ptr);
	get_current()->flags |= PF_SWAPWRITE;
	set_user_nice(get_current(), 0);
	for (;;) {
		enum { NO_ACTION, FORK_THREAD, KILL_THREAD } action = NO_ACTION;
		task_struct *task = nullptr;
		backing_dev_info *bdi = nullptr;

		// The forker doubles as the default device's flusher. Its timer is dropped because the
		// work it would announce is being done now.
		if (wb_has_dirty_io(me) || !list_empty(&me->bdi->work_list)) {
			del_timer(&me->wakeup_timer);
			wb_do_writeback(me, 0);
		}
		{
			guard<irqsave> g;
			// The state is set before the scan, so a wake arriving during it turns the task back
			// to running and the schedule_timeout below does not lose it.
			set_task_state_now(TASK_INTERRUPTIBLE);
			backing_dev_info *b;
			list_for_each_entry(b, &bdi_list, bdi_list) {
				// The default device is skipped because its wb.task is the forker, which would
				// otherwise end up stopping itself.
				if (!bdi_cap_writeback_dirty(b) || b == me->bdi)
					continue;
				if (!test_bit(BDI_registered, &b->state))
					warn_slowpath_fmt(WARN_SITE("mm/backing-dev"), 382, "bdi %p/%s is not registered!\n",
							  b, b->name);
				bool have_dirty_io = !list_empty(&b->work_list) || wb_has_dirty_io(&b->wb);
				if (!b->wb.task && have_dirty_io) {
					// The bit is set in the same masked section that finds the device on the list,
					// so bdi_wb_shutdown, which unlinks first and then tests it, cannot overlook
					// this change.
					set_bit(BDI_pending, &b->state);
					bdi = b;
					action = FORK_THREAD;
					break;
				}
				// time_after copes with jiffies wrapping, and a flusher idle for exactly the limit
				// is still kept.
				if (b->wb.task && !have_dirty_io &&
				    time_after(jiffies, b->wb.last_active + bdi_longest_inactive())) {
					task = b->wb.task;
					// With the pointer gone, a timer that fires from here on wakes the forker and
					// not the flusher being stopped.
					b->wb.task = nullptr;
					set_bit(BDI_pending, &b->state);
					bdi = b;
					action = KILL_THREAD;
					break;
				}
			}
		}
		/* Work queued for the default device meanwhile: no sleep. */
		if (!list_empty(&me->bdi->work_list))
			get_current()->state = TASK_RUNNING;

		switch (action) {
		case FORK_THREAD:
			get_current()->state = TASK_RUNNING;
			task = kthread_create(bdi_writeback_thread, &bdi->wb, "flush-%s", dev_name(bdi->dev));
			if (IS_ERR(task)) {
				/* No flusher: write some of its pages from here and try again later. */
				writeback_inodes_wb(&bdi->wb, 1024, WB_REASON_FORKER_THREAD);
			} else {
				{
					// A thread from kthread_create does not run until woken, so wb.task is in
					// place before the flusher executes anything.
					guard<irqsave> g;
					bdi->wb.task = task;
				}
				wake_up_process(task);
			}
			bdi_clear_pending(bdi);
			break;
		case KILL_THREAD:
			get_current()->state = TASK_RUNNING;
			// kthread_stop returns only once the flusher has exited. Clearing the bit earlier
			// would let an unregister go on while that thread still used the device.
			kthread_stop(task);
			bdi_clear_pending(bdi);
			break;
		case NO_ACTION:
			// An interval of 0 must take the long sleep: a timeout of 0 jiffies would return at
			// once and turn the loop into a spin.
			if (!wb_has_dirty_io(me) || !dirty_writeback_interval)
				schedule_timeout(bdi_longest_inactive());
			else
				schedule_timeout(msecs_to_jiffies(dirty_writeback_interval * 10));
			break;
		}
	}
	return 0;
}

// Must run before the device is registered or its lists are used. It leaves state, name,
// capabilities and ra_pages as the caller set them.
int bdi_init(backing_dev_info *bdi)
{
	bdi->dev = nullptr;
	bdi->min_ratio = 0;
	bdi->max_ratio = 100;
	bdi->max_prop_frac = FPROP_FRAC_BASE;
	INIT_LIST_HEAD(&bdi->bdi_list);
	INIT_LIST_HEAD(&bdi->work_list);
	bdi_wb_init(&bdi->wb, bdi);
	setup_timer(&bdi->laptop_mode_wb_timer, laptop_mode_timer_fn, reinterpret_cast<unsigned long>(bdi));
	for (s64 &stat : bdi->bdi_stat)
		stat = 0;
	bdi->dirty_exceeded = 0;
	bdi->bw_time_stamp = jiffies;
	bdi->written_stamp = 0;
	bdi->balanced_dirty_ratelimit = INIT_BW;
	bdi->dirty_ratelimit = INIT_BW;
	bdi->write_bandwidth = INIT_BW;
	bdi->avg_write_bandwidth = INIT_BW;
	return fprop_local_init_percpu(&bdi->completions);
}

int bdi_register(backing_dev_info *bdi, device *parent, const char *fmt, ...)
{
	// Registering a device twice is harmless: the second call reports success and changes nothing.
	if (bdi->dev)
		return 0;
	va_list args;
	va_start(args, fmt);
	device *dev = device_create_vargs(bdi_class, parent, MKDEV(0, 0), bdi, fmt, args);
	va_end(args);
	if (IS_ERR(dev))
		return PTR_ERR(dev);
	bdi->dev = dev;
	if (bdi == &default_backing_dev_info) {
		/* The forker serves every other device; it stays in sysfs even if it cannot start. */
		task_struct *task = kthread_create(bdi_forker_thread, &bdi->wb, "bdi-%s", dev_name(dev));
		if (IS_ERR(task))
			return PTR_ERR(task);
		bdi->wb.task = task;
		wake_up_process(task);
	}
	// The bit goes on before the device is listed, because the forker warns about a listed device
	// without it.
	set_bit(BDI_registered, &bdi->state);
	guard<irqsave> g;
	list_add_tail(&bdi->bdi_list, &bdi_list);
	return 0;
}

// Splits a device number into its 12-bit major and 20-bit minor: 0x800001 is named "8:1".
int bdi_register_dev(backing_dev_info *bdi, u32 dev) { return bdi_register(bdi, nullptr, "%u:%u", dev >> 20, dev & 0xfffff); }

int bdi_setup_and_register(backing_dev_info *bdi, const char *name, unsigned capabilities)
{
	bdi->name = name;
	bdi->capabilities = capabilities;
	int err = bdi_init(bdi);
	if (err)
		return err;
	/* The name is the caller's text, never a format: a '%' in it stays a '%'. */
	char tmp[32];
	// The counter is raised before it is read, so the first suffix is "-1". At most 28 characters
	// of the name are kept in front of it.
	snprintf(tmp, sizeof(tmp), "-%d", atomic_add_return(1, &bdi_seq));
	err = bdi_register(bdi, nullptr, "%.28s%s", name, tmp);
	// bdi_destroy undoes bdi_init here, so a caller that gets an error has nothing to clean up.
	if (err) {
		bdi_destroy(bdi);
		return err;
	}
	return 0;
}

void bdi_unregister(backing_dev_info *bdi)
{
	// A device that was not registered, or is already unregistered, has no dev and is left alone,
	// which lets bdi_destroy call this unconditionally.
	if (!bdi->dev)
		return;
	bdi_set_min_ratio(bdi, 0);
	bdi_prune_sb(bdi);
	del_timer_sync(&bdi->wb.wakeup_timer);
	if (bdi != &default_backing_dev_info)
		bdi_wb_shutdown(bdi);
	device *dev;
	{
		// dev is cleared with interrupts masked because the timer handler reads it; the saved
		// pointer is what gets unregistered.
		guard<irqsave> g;
		dev = bdi->dev;
		bdi->dev = nullptr;
	}
	device_unregister(dev);
}

void bdi_destroy(backing_dev_info *bdi)
{
	/* Its dirty inodes are written through the default device from now on. */
	if (bdi_has_dirty_io(bdi)) {
		bdi_writeback *dst = &default_backing_dev_info.wb;
		bdi_lock_two(&bdi->wb, dst);
		// Lists are joined like to like, so an inode keeps its place in the writeback cycle, and
		// the source lists are left empty and usable.
		list_splice_init(&bdi->wb.b_dirty, &dst->b_dirty);
		list_splice_init(&bdi->wb.b_io, &dst->b_io);
		list_splice_init(&bdi->wb.b_more_io, &dst->b_more_io);
	}
	bdi_unregister(bdi);
	// Needed even after bdi_unregister, which returns before its own del_timer_sync when the
	// device has no dev.
	del_timer_sync(&bdi->wb.wakeup_timer);
	del_timer_sync(&bdi->laptop_mode_wb_timer);
	fprop_local_destroy_percpu(&bdi->completions);
}

// sync indexes two-element arrays and must be 0 or 1. Only the change from clear to set is
// counted, so a device marked twice adds 1 and a single clear takes it off again.
void set_bdi_congested(backing_dev_info *bdi, int sync)
{
	unsigned bit = sync ? BDI_sync_congested : BDI_async_congested;
	if (!test_and_set_bit(bit, &bdi->state))
		atomic_add_return(1, &nr_bdi_congested[sync]);
}

void clear_bdi_congested(backing_dev_info *bdi, int sync)
{
	unsigned bit = sync ? BDI_sync_congested : BDI_async_congested;
	if (test_and_clear_bit(bit, &bdi->state))
		atomic_sub_return(1, &nr_bdi_congested[sync]);
	// The wake comes after the counter has dropped, and also when the bit was already clear.
	if (waitqueue_active(&congestion_wqh[sync]))
		wake_up(&congestion_wqh[sync]);
}

long congestion_wait(int sync, long timeout)
{
	wait_queue_head *wqh = &congestion_wqh[sync];
	DEFINE_WAIT(wait);
	// Queueing before the sleep means a wake between the two is not lost. The wait ends by wake or
	// timeout, not by a signal, and the result is the time left.
	prepare_to_wait(wqh, &wait, TASK_UNINTERRUPTIBLE);
	long ret = io_schedule_timeout(timeout);
	finish_wait(wqh, &wait);
	return ret;
}

long wait_iff_congested(zone *z, int sync, long timeout)
{
	// Sleeping pays only if some device is congested in this direction and the zone is marked as
	// well; otherwise the CPU is merely offered to others.
	if (__atomic_load_n(&nr_bdi_congested[sync], __ATOMIC_RELAXED) == 0 || !test_bit(ZONE_CONGESTED, &z->flags)) {
		unsigned long start = jiffies;
		_cond_resched();
		// The time spent is charged to the timeout: of 25 jiffies, 3 spent leave 22, while 30
		// spent give -5, reported as 0. The unsigned subtraction survives a wrap of jiffies.
		long ret = timeout - long(jiffies - start);
		return ret < 0 ? 0 : ret;
	}
	return congestion_wait(sync, timeout);
}

int pdflush_proc_obsolete(ctl_table *table, int, void *buffer, size_t *lenp, loff_t *ppos)
{
	static const char kbuf[] = "0\n";
	// A reader that has already had the text gets length 0, which is end of file.
	if (*ppos) {
		*lenp = 0;
		return 0;
	}
	/* The text and its terminator, but never past what the reader asked for. */
	size_t copy = min(*lenp, sizeof(kbuf)), n = min(*lenp, sizeof(kbuf) - 1);
	// A reader asking for 100 bytes gets 3 copied but only 2 counted, as the terminator is not
	// part of the length.
	if (user_write_block(buffer, kbuf, copy))
		return -EFAULT;
	static bool warned;
	// One flag serves all tables that use this handler, so only the first one read is named in the
	// log.
	if (!warned) {
		warned = true;
		printk(KERN_WARNING "%s exported in /proc is scheduled for removal\n", table->procname);
	}
	*lenp = n;
	*ppos += n;
	return n;
}

int bdi_class_init()
{
	bdi_class = class_create(nullptr, "bdi");
	if (IS_ERR(bdi_class))
		return PTR_ERR(bdi_class);
	// The attributes must be in place before a device of the class is created. This runs at the
	// postcore level, ahead of the subsys level where the default device registers.
	bdi_class->dev_attrs = bdi_dev_attrs;
	return 0;
}
postcore_initcall(bdi_class_init, 000);

int default_bdi_init()
{
	int err = bdi_init(&default_backing_dev_info);
	if (!err)
		bdi_register(&default_backing_dev_info, nullptr, "default");
	// The no-op device is only initialised here, not registered, so this gives it no sysfs entry
	// and no place on bdi_list.
	return bdi_init(&noop_backing_dev_info);
}
subsys_initcall(default_bdi_init, 003);
