/*
 * The sound timer core. Timers sit in one list ordered by (class, card,
 * device, subdevice). An instance is opened on a timer (master) or waits
 * for a master offering its slave class and id (slave). A timer's driver
 * reports elapsed ticks through snd_timer_interrupt, which counts them
 * down on every running instance and hands the expired ones their
 * callback: fast ones at once, the rest from the timer's tasklet. While
 * several instances run, the hardware is programmed for the shortest
 * remaining count; a start while the timer runs waits for the next
 * interrupt to take part in that choice (start pending).
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/timer.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>
#include <qarno/timer.h>

#include "timer_internal.h"

// Shares hardware or software tick sources among many clients. A client opens an instance, starts
// it with a tick count, and gets its callback when interrupts have counted that down; slave
// instances are driven by a master with matching class and id. Start, stop and the interrupt path
// share the running count, the active list and the flags of a timer, and together decide when its
// hardware is programmed. The register mutex guards the timer and open lists and is taken before
// interrupts are masked for the running state. The system timer at the end is a driver built on
// the same interface.
static int timer_limit = 1;
static int timer_tstamp_monotonic = 1;
kernel_param_named("snd_timer.timer_limit", timer_limit, param_ops_int, 0444);
kernel_param_named("snd_timer.timer_tstamp_monotonic", timer_tstamp_monotonic, param_ops_int, 0444);

LIST_HEAD(snd_timer_list);
// Slave instances without a master wait here, and return here when their master goes.
static LIST_HEAD(snd_timer_slave_list);
// Held across lookup and list changes, but not across module loading or client callbacks made by
// start and stop.
DEFINE_MUTEX(snd_timer_register_mutex);

/* On one processor every spin lock of the core is interrupt masking. */
using timer_lock = irqsave;
using slave_lock = irqsave;

void snd_timer_tstamp(timespec *ts)
{
	// A nonzero setting takes time stamps from the monotonic clock, which does not jump when the
	// wall clock is set.
	if (timer_tstamp_monotonic)
		ktime_get_ts(ts);
	else
		getnstimeofday(ts);
}

static snd_timer_instance *snd_timer_instance_new(const char *owner, snd_timer *timer)
{
	auto *ti = static_cast<snd_timer_instance *>(kmalloc(sizeof(snd_timer_instance), GFP_KERNEL | __GFP_ZERO));
	if (!ti)
		return nullptr;
	ti->owner = kstrdup(owner, GFP_KERNEL);
	if (!ti->owner) {
		kfree(ti);
		return nullptr;
	}
	// The links must point to themselves from the start: later code tests them with list_empty and
	// unlinks them without knowing whether they were ever queued.
	INIT_LIST_HEAD(&ti->open_list);
	INIT_LIST_HEAD(&ti->active_list);
	INIT_LIST_HEAD(&ti->ack_list);
	INIT_LIST_HEAD(&ti->slave_list_head);
	INIT_LIST_HEAD(&ti->slave_active_head);
	ti->timer = timer;
	// Each master instance pins the timer's module until close, or until the timer is freed under
	// it. A slave is created without a timer and takes no pin.
	if (timer && timer->module && !try_module_get(timer->module)) {
		kfree(ti->owner);
		kfree(ti);
		return nullptr;
	}
	return ti;
}

/* [R] held. */
snd_timer *snd_timer_find(const snd_timer_id *tid)
{
	snd_timer *timer;
	list_for_each_entry(timer, &snd_timer_list, device_list) {
		if (timer->tmr_class != tid->dev_class)
			continue;
		// The card number counts only for card and PCM timers; for other classes tid->card is
		// ignored.
		if ((timer->tmr_class == SND_TIMER_CLASS_CARD || timer->tmr_class == SND_TIMER_CLASS_PCM) &&
		    (!timer->card || timer->card->number != tid->card))
			continue;
		if (timer->tmr_device != tid->device || timer->tmr_subdevice != tid->subdevice)
			continue;
		return timer;
	}
	return nullptr;
}

static void snd_timer_request(const snd_timer_id *tid)
{
	switch (tid->dev_class) {
	case SND_TIMER_CLASS_GLOBAL:
		// With the default limit of 1, only global timer 0 leads to a module request.
		if (tid->device < timer_limit)
			request_module("snd-timer-%i", tid->device);
		break;
	case SND_TIMER_CLASS_CARD:
	case SND_TIMER_CLASS_PCM:
		if (tid->card < snd_ecards_limit)
			request_module("snd-card-%i", tid->card);
		break;
	default:
		break;
	}
}

/* A new slave looks for its master. [R] held. */
static void snd_timer_check_slave(snd_timer_instance *slave)
{
	snd_timer *timer;
	snd_timer_instance *master;
	list_for_each_entry(timer, &snd_timer_list, device_list) {
		list_for_each_entry(master, &timer->open_list_head, open_list) {
			if (slave->slave_class == master->slave_class && slave->slave_id == master->slave_id) {
				// The slave leaves the waiting list for the master's list. It was just created and
				// is not running, so it needs no place among the running slaves yet.
				list_move_tail(&slave->open_list, &master->slave_list_head);
				guard<slave_lock> g;
				slave->master = master;
				slave->timer = master->timer;
				return;
			}
		}
	}
}

/* A new master adopts the slaves waiting for it. [R] held. */
static void snd_timer_check_master(snd_timer_instance *master)
{
	snd_timer_instance *slave, *tmp;
	list_for_each_entry_safe(slave, tmp, &snd_timer_slave_list, open_list) {
		if (slave->slave_class != master->slave_class || slave->slave_id != master->slave_id)
			continue;
		list_move_tail(&slave->open_list, &master->slave_list_head);
		guard<slave_lock> g;
		slave->master = master;
		slave->timer = master->timer;
		// A slave may have been started while it waited. It joins the running slaves now, because
		// its start could only set the flag.
		if ((slave->flags & SND_TIMER_IFLG_RUNNING) && list_empty(&slave->active_list))
			list_add_tail(&slave->active_list, &master->slave_active_head);
	}
}

int snd_timer_open(snd_timer_instance **ti, const char *owner, snd_timer_id *tid, unsigned int slave_id)
{
	*ti = nullptr;
	// For a slave, tid->device carries the id to match and the slave_id argument is not used. A
	// master takes its id from slave_id.
	if (tid->dev_class == SND_TIMER_CLASS_SLAVE) {
		if (tid->dev_sclass <= SND_TIMER_SCLASS_NONE || tid->dev_sclass > SND_TIMER_SCLASS_LAST)
			return -EINVAL;
		guard<mutex_held> g(&snd_timer_register_mutex);
		snd_timer_instance *timeri = snd_timer_instance_new(owner, nullptr);
		if (!timeri)
			return -ENOMEM;
		timeri->slave_class = tid->dev_sclass;
		timeri->slave_id = tid->device;
		timeri->flags |= SND_TIMER_IFLG_SLAVE;
		// Queued first even if a master exists, because the master search moves the entry from
		// this list to the master's.
		list_add_tail(&timeri->open_list, &snd_timer_slave_list);
		snd_timer_check_slave(timeri);
		*ti = timeri;
		return 0;
	}

	mutex_lock(&snd_timer_register_mutex);
	snd_timer *timer = snd_timer_find(tid);
	if (!timer) {
		// The mutex is dropped because a loading module registers its timer under the same mutex.
		// The search is then repeated from scratch.
		mutex_unlock(&snd_timer_register_mutex);
		snd_timer_request(tid);
		mutex_lock(&snd_timer_register_mutex);
		timer = snd_timer_find(tid);
	}
	if (!timer) {
		mutex_unlock(&snd_timer_register_mutex);
		return -ENODEV;
	}
	if (!list_empty(&timer->open_list_head)) {
		snd_timer_instance *first = list_first_entry(&timer->open_list_head, snd_timer_instance, open_list);
		// Only the first instance is tested: once an exclusive one heads the list, nobody else
		// gets in behind it.
		if (first->flags & SND_TIMER_IFLG_EXCLUSIVE) {
			mutex_unlock(&snd_timer_register_mutex);
			return -EBUSY;
		}
	}
	snd_timer_instance *timeri = snd_timer_instance_new(owner, timer);
	if (!timeri) {
		mutex_unlock(&snd_timer_register_mutex);
		return -ENOMEM;
	}
	timeri->slave_class = tid->dev_sclass;
	timeri->slave_id = slave_id;
	// The hardware is opened for the first instance only. The instance already exists at this
	// point, so a failed allocation leaves no hardware to close.
	if (list_empty(&timer->open_list_head) && timer->hw.open)
		timer->hw.open(timer);
	list_add_tail(&timeri->open_list, &timer->open_list_head);
	snd_timer_check_master(timeri);
	mutex_unlock(&snd_timer_register_mutex);
	*ti = timeri;
	return 0;
}

static void snd_timer_notify1(snd_timer_instance *ti, int event);

/*
 * Stop, pause and the close path. keep_flags leaves the running and
 * start-pending flags (and a slave's place among its master's running
 * slaves); event 0 (resolution) notifies nothing.
 */
static int _snd_timer_stop(snd_timer_instance *timeri, int keep_flags, int event)
{
	// With keep_flags a slave is left untouched here; the closing master unlinks it itself. Its
	// running flag survives, so a later master puts it straight back to work.
	if (timeri->flags & SND_TIMER_IFLG_SLAVE) {
		if (!keep_flags) {
			guard<slave_lock> g;
			timeri->flags &= ~SND_TIMER_IFLG_RUNNING;
			list_del_init(&timeri->active_list);
			/* An expiry may have queued it for a callback still to come. */
			list_del_init(&timeri->ack_list);
		}
	} else {
		snd_timer *timer = timeri->timer;
		if (!timer)
			return -EINVAL;
		guard<timer_lock> g;
		list_del_init(&timeri->ack_list);
		list_del_init(&timeri->active_list);
		// Only an instance marked running was counted, so stopping twice, or stopping one whose
		// start is still pending, does not lower the count again.
		if ((timeri->flags & SND_TIMER_IFLG_RUNNING) && !--timer->running) {
			timer->hw.stop(timer);
			// The last running instance is gone, but others may have been started meanwhile and be
			// waiting for an interrupt that will no longer come. They are taken in now and the
			// hardware restarted for them. Passing 0 as the old period makes any nonzero count
			// register as a change.
			if (timer->flags & SND_TIMER_FLG_RESCHED) {
				timer->flags &= ~SND_TIMER_FLG_RESCHED;
				snd_timer_reschedule(timer, 0);
				if (timer->flags & SND_TIMER_FLG_CHANGE) {
					timer->flags &= ~SND_TIMER_FLG_CHANGE;
					timer->hw.start(timer);
				}
			}
		}
		if (!keep_flags)
			timeri->flags &= ~(SND_TIMER_IFLG_RUNNING | SND_TIMER_IFLG_START);
	}
	// Sent after the interrupt guard has ended, so the instance's own ccallback does not run under
	// the lock taken here.
	if (event != SND_TIMER_EVENT_RESOLUTION)
		snd_timer_notify1(timeri, event);
	return 0;
}

/* A callback running from the tasklet or an interrupt finishes before its instance goes. */
static void snd_timer_wait_callback(snd_timer_instance *timeri)
{
	// The flag is cleared only after the callback has returned, so closing an instance from its
	// own callback would spin here without end.
	while (__atomic_load_n(&timeri->flags, __ATOMIC_RELAXED) & SND_TIMER_IFLG_CALLBACK)
		udelay(10);
}

int snd_timer_close(snd_timer_instance *timeri)
{
	if (!timeri)
		return -ENXIO;
	// Stopping comes first, as it unlinks the instance from the acknowledge list; after that only
	// a callback already under way is left to wait for.
	snd_timer_stop(timeri);

	snd_timer *timer = nullptr;
	if (timeri->flags & SND_TIMER_IFLG_SLAVE) {
		snd_timer_wait_callback(timeri);
		guard<mutex_held> g(&snd_timer_register_mutex);
		list_del(&timeri->open_list);
	} else if ((timer = timeri->timer)) {
		snd_timer_wait_callback(timeri);
		guard<mutex_held> g(&snd_timer_register_mutex);
		list_del(&timeri->open_list);
		// The counterpart of the first open: the hardware is closed when the last instance leaves.
		if (list_empty(&timer->open_list_head) && timer->hw.close)
			timer->hw.close(timer);
		snd_timer_instance *slave, *tmp;
		// The slaves outlive their master. They go back to the waiting list with master and timer
		// cleared, since both pointers would otherwise refer to memory that may be freed.
		list_for_each_entry_safe(slave, tmp, &timeri->slave_list_head, open_list) {
			_snd_timer_stop(slave, 1, SND_TIMER_EVENT_RESOLUTION);
			guard<slave_lock> sg;
			list_del_init(&slave->active_list);
			list_del_init(&slave->ack_list);
			list_move_tail(&slave->open_list, &snd_timer_slave_list);
			slave->master = nullptr;
			slave->timer = nullptr;
		}
	}
	/* else: its timer was freed under it and detached it already. */
	if (timeri->private_free)
		timeri->private_free(timeri);
	kfree(timeri->owner);
	kfree(timeri);
	// timer stays null for a slave and for an instance whose timer was freed, so only a master
	// still holding its pin drops it, after its private data has been released.
	if (timer && timer->module)
		module_put(timer->module);
	return 0;
}

unsigned long snd_timer_resolution(snd_timer_instance *timeri)
{
	if (!timeri)
		return 0;
	snd_timer *timer = timeri->timer;
	if (!timer)
		return 0;
	// A driver whose rate can vary supplies the function, which wins over the fixed value.
	return timer->hw.c_resolution ? timer->hw.c_resolution(timer) : timer->hw.resolution;
}

static void snd_timer_notify1(snd_timer_instance *ti, int event)
{
	if (event < SND_TIMER_EVENT_START || event > SND_TIMER_EVENT_PAUSE)
		return;
	timespec tstamp;
	snd_timer_tstamp(&tstamp);
	unsigned long resolution = 0;
	// Stop and pause report a resolution of 0.
	if (event == SND_TIMER_EVENT_START || event == SND_TIMER_EVENT_CONTINUE)
		resolution = snd_timer_resolution(ti);
	if (ti->ccallback)
		ti->ccallback(ti, event, &tstamp, resolution);
	if (ti->flags & SND_TIMER_IFLG_SLAVE)
		return;
	snd_timer *timer = ti->timer;
	// On a hardware slave timer the slaves are not told here; that timer's driver reports its
	// events through snd_timer_notify.
	if (!timer || (timer->hw.flags & SND_TIMER_HW_SLAVE))
		return;
	guard<timer_lock> g;
	snd_timer_instance *ts;
	// Slaves see the master's event shifted by an offset, so they can tell it from one of their
	// own. Their ccallback runs with interrupts masked and must not sleep.
	list_for_each_entry(ts, &ti->slave_active_head, active_list)
		if (ts->ccallback)
			ts->ccallback(ts, event + SND_TIMER_EVENT_SLAVE_OFFSET, &tstamp, resolution);
}

/* [T] held. */
static int snd_timer_start1(snd_timer *timer, snd_timer_instance *timeri, unsigned long sticks)
{
	list_move_tail(&timeri->active_list, &timer->active_list_head);
	// Hardware already counting is not reprogrammed in mid-period. The start stays pending, and 1
	// tells the caller so; the next interrupt, or the stop of the last running instance, completes
	// it.
	if (timer->running) {
		if (!(timer->hw.flags & SND_TIMER_HW_SLAVE)) {
			timer->flags |= SND_TIMER_FLG_RESCHED;
			timeri->flags |= SND_TIMER_IFLG_START;
			return 1;
		}
	} else {
		timer->sticks = sticks;
		timer->hw.start(timer);
	}
	// Restarting an instance that already runs must not raise the count, or the hardware would
	// never see it fall to zero.
	if (!(timeri->flags & SND_TIMER_IFLG_RUNNING)) {
		timer->running++;
		timeri->flags |= SND_TIMER_IFLG_RUNNING;
	}
	return 0;
}

static int snd_timer_start_slave(snd_timer_instance *timeri)
{
	guard<slave_lock> g;
	timeri->flags |= SND_TIMER_IFLG_RUNNING;
	// Without a master only the flag is set, and adoption does the linking. The list test keeps a
	// second start from queuing the slave twice.
	if (timeri->master && list_empty(&timeri->active_list))
		list_add_tail(&timeri->active_list, &timeri->master->slave_active_head);
	return 1;
}

int snd_timer_start(snd_timer_instance *timeri, unsigned int ticks)
{
	if (!timeri || ticks < 1)
		return -EINVAL;
	int result;
	if (timeri->flags & SND_TIMER_IFLG_SLAVE) {
		result = snd_timer_start_slave(timeri);
	} else {
		snd_timer *timer = timeri->timer;
		if (!timer)
			return -EINVAL;
		guard<timer_lock> g;
		// ticks is the full period for reloading, cticks what is left of it, and pticks what has
		// passed since the last callback.
		timeri->ticks = timeri->cticks = ticks;
		timeri->pticks = 0;
		result = snd_timer_start1(timer, timeri, ticks);
	}
	snd_timer_notify1(timeri, SND_TIMER_EVENT_START);
	return result;
}

int snd_timer_stop(snd_timer_instance *timeri)
{
	if (!timeri)
		return -ENXIO;
	int err = _snd_timer_stop(timeri, 0, SND_TIMER_EVENT_STOP);
	if (err < 0)
		return err;
	// A slave still waiting for a master has been stopped by now but has no timer, so it ends here
	// with an error.
	if (!timeri->timer)
		return -EINVAL;
	guard<timer_lock> g;
	// Stop rewinds to the full count, which is how it differs from pause: after stopping 3 ticks
	// into 10, continue waits for 10, after pausing for 7.
	timeri->cticks = timeri->ticks;
	timeri->pticks = 0;
	return 0;
}

int snd_timer_continue(snd_timer_instance *timeri)
{
	if (!timeri)
		return -EINVAL;
	// A slave has no count of its own, so continuing only marks it running, without the
	// notification that a start sends.
	if (timeri->flags & SND_TIMER_IFLG_SLAVE)
		return snd_timer_start_slave(timeri);
	snd_timer *timer = timeri->timer;
	if (!timer)
		return -EINVAL;
	int result;
	{
		guard<timer_lock> g;
		// A one-shot instance that has expired has 0 left; raising it to 1 lets it expire at the
		// next tick.
		if (!timeri->cticks)
			timeri->cticks = 1;
		timeri->pticks = 0;
		// If the hardware is idle it resumes with the period last stored in sticks, which a
		// driver's stop may have cut to the unspent part.
		result = snd_timer_start1(timer, timeri, timer->sticks);
	}
	snd_timer_notify1(timeri, SND_TIMER_EVENT_CONTINUE);
	return result;
}

int snd_timer_pause(snd_timer_instance *timeri)
{
	if (!timeri)
		return -EINVAL;
	return _snd_timer_stop(timeri, 0, SND_TIMER_EVENT_PAUSE);
}

/*
 * The next period: the shortest count left among the running instances,
 * after the pending starts join them. [T] held.
 */
void snd_timer_reschedule(snd_timer *timer, unsigned long ticks_left)
{
	unsigned long ticks = ~0ul;
	bool any_running = false;
	snd_timer_instance *ti;
	// With 5 and 3 left on running instances and a pending start of 8, the pending one joins the
	// count and the next period becomes 3.
	list_for_each_entry(ti, &timer->active_list_head, active_list) {
		if (ti->flags & SND_TIMER_IFLG_START) {
			ti->flags &= ~SND_TIMER_IFLG_START;
			/* A second start of a running instance must not count it twice. */
			if (!(ti->flags & SND_TIMER_IFLG_RUNNING)) {
				ti->flags |= SND_TIMER_IFLG_RUNNING;
				timer->running++;
			}
		}
		if (!(ti->flags & SND_TIMER_IFLG_RUNNING))
			continue;
		/* Any count is possible, ~0 included: it is no mark of "none running". */
		any_running = true;
		if (ticks > ti->cticks)
			ticks = ti->cticks;
	}
	if (!any_running) {
		// The request is withdrawn here only when nothing runs. Otherwise it stays set, so later
		// interrupts keep choosing the shortest count afresh.
		timer->flags &= ~SND_TIMER_FLG_RESCHED;
		return;
	}
	// Hardware has a longest period. A larger count is reached over several interrupts, each
	// taking off the ticks that passed.
	if (ticks > timer->hw.ticks)
		ticks = timer->hw.ticks;
	// The caller passes the period in force; a differing choice is flagged so that hardware which
	// reloads by itself gets reprogrammed.
	if (ticks_left != ticks)
		timer->flags |= SND_TIMER_FLG_CHANGE;
	timer->sticks = ticks;
}

/*
 * Callbacks of one acknowledge list. [T] held as *flags says, and
 * released around each callback: the in-callback flag is what close
 * waits on.
 */
static void snd_timer_serve(list_head *head, unsigned long resolution, bool stored_resolution, unsigned long *flags)
{
	while (!list_empty(head)) {
		snd_timer_instance *ti = list_first_entry(head, snd_timer_instance, ack_list);
		// Unlinked and emptied before interrupts return, so a new expiry during the callback can
		// queue the instance again with a fresh tick count.
		list_del_init(&ti->ack_list);
		unsigned long ticks = ti->pticks;
		ti->pticks = 0;
		ti->flags |= SND_TIMER_IFLG_CALLBACK;
		local_irq_restore(*flags);
		// Deferred callbacks use the resolution saved at expiry, as the timer's current one may
		// have changed since.
		if (ti->callback)
			ti->callback(ti, stored_resolution ? ti->resolution : resolution, ticks);
		*flags = local_irq_save();
		ti->flags &= ~SND_TIMER_IFLG_CALLBACK;
	}
}

static void snd_timer_tasklet(unsigned long arg)
{
	auto *timer = reinterpret_cast<snd_timer *>(arg);
	unsigned long flags = local_irq_save();
	// The list is served with the resolution stored in each instance, so the 0 passed here is not
	// used.
	snd_timer_serve(&timer->sack_list_head, 0, true, &flags);
	local_irq_restore(flags);
}

void snd_timer_interrupt(snd_timer *timer, unsigned long ticks_left)
{
	if (!timer)
		return;
	bool use_tasklet;
	{
		unsigned long flags = local_irq_save();
		unsigned long resolution = timer->hw.c_resolution ? timer->hw.c_resolution(timer)
								    : timer->hw.resolution;
		snd_timer_instance *ti, *tmp, *ts;
		list_for_each_entry_safe(ti, tmp, &timer->active_list_head, active_list) {
			if (!(ti->flags & SND_TIMER_IFLG_RUNNING))
				continue;
			// Ticks add up until a callback collects them. If two expiries of 4 ticks pass before
			// the tasklet runs, the single callback is told 8.
			ti->pticks += ticks_left;
			ti->resolution = resolution;
			// Held at zero rather than wrapping: 3 left with 5 ticks passed gives 0, an expiry,
			// and not a huge count.
			ti->cticks = ti->cticks < ticks_left ? 0 : ti->cticks - ticks_left;
			if (ti->cticks)
				continue;
			if (ti->flags & SND_TIMER_IFLG_AUTO) {
				// The next period starts in full; ticks beyond the expiry are not carried into it.
				ti->cticks = ti->ticks;
			} else {
				ti->flags &= ~SND_TIMER_IFLG_RUNNING;
				if (--timer->running)
					list_del_init(&ti->active_list);
			}
			// Timers with the tasklet flag and fast instances are called from this function; the
			// others wait for the timer's own tasklet.
			list_head *ack = (timer->hw.flags & SND_TIMER_HW_TASKLET) || (ti->flags & SND_TIMER_IFLG_FAST)
						 ? &timer->ack_list_head
						 : &timer->sack_list_head;
			// An instance whose earlier callback is still waiting stays queued once, and pticks
			// carries the extra time.
			if (list_empty(&ti->ack_list))
				list_add_tail(&ti->ack_list, ack);
			list_for_each_entry(ts, &ti->slave_active_head, active_list) {
				// Running slaves expire along with the master and report its ticks. They go on the
				// same list, after it, so the master's callback comes first.
				ts->pticks = ti->pticks;
				ts->resolution = resolution;
				if (list_empty(&ts->ack_list))
					list_add_tail(&ts->ack_list, ack);
			}
		}
		// Run after the countdown, so the choice rests on what is left now and on reloaded
		// periods.
		if (timer->flags & SND_TIMER_FLG_RESCHED)
			snd_timer_reschedule(timer, timer->sticks);
		if (timer->running) {
			// Some hardware has to be stopped before it can be started again; flagging a change
			// makes the start below certain.
			if (timer->hw.flags & SND_TIMER_HW_STOP) {
				timer->hw.stop(timer);
				timer->flags |= SND_TIMER_FLG_CHANGE;
			}
			// Hardware that repeats by itself is left alone while the period is unchanged; the
			// rest is started again after each interrupt.
			if (!(timer->hw.flags & SND_TIMER_HW_AUTO) || (timer->flags & SND_TIMER_FLG_CHANGE)) {
				timer->flags &= ~SND_TIMER_FLG_CHANGE;
				timer->hw.start(timer);
			}
		} else {
			timer->hw.stop(timer);
		}
		// Callbacks come after the hardware is programmed, so a slow one does not delay the next
		// period. Interrupts are let in around each callback.
		snd_timer_serve(&timer->ack_list_head, resolution, false, &flags);
		// Read before interrupts are restored, while the list cannot change; the tasklet is
		// scheduled only if something waits.
		use_tasklet = !list_empty(&timer->sack_list_head);
		local_irq_restore(flags);
	}
	if (use_tasklet)
		tasklet_schedule(&timer->task_queue);
}

void snd_timer_notify(snd_timer *timer, int event, timespec *tstamp)
{
	// Meant for drivers of hardware slave timers; other timers produce their events through start
	// and stop.
	if (!timer || !(timer->hw.flags & SND_TIMER_HW_SLAVE))
		return;
	if (event < SND_TIMER_EVENT_MSTART || event > SND_TIMER_EVENT_MRESUME)
		return;
	unsigned long resolution = 0;
	if (event == SND_TIMER_EVENT_MSTART || event == SND_TIMER_EVENT_MCONTINUE ||
	    event == SND_TIMER_EVENT_MRESUME)
		resolution = timer->hw.c_resolution ? timer->hw.c_resolution(timer) : timer->hw.resolution;
	// The callbacks below run with interrupts masked, for each active instance and then for its
	// running slaves.
	guard<timer_lock> g;
	snd_timer_instance *ti, *ts;
	list_for_each_entry(ti, &timer->active_list_head, active_list) {
		if (ti->ccallback)
			ti->ccallback(ti, event, tstamp, resolution);
		list_for_each_entry(ts, &ti->slave_active_head, active_list)
			if (ts->ccallback)
				ts->ccallback(ts, event, tstamp, resolution);
	}
}

/*
 * Timers.
 */
static int snd_timer_dev_free(snd_device *device);
static int snd_timer_dev_register(snd_device *device);
static int snd_timer_dev_disconnect(snd_device *device);

static const snd_device_ops snd_timer_dev_ops = {
	.dev_free = snd_timer_dev_free,
	.dev_register = snd_timer_dev_register,
	.dev_disconnect = snd_timer_dev_disconnect,
};

static int snd_timer_free(snd_timer *timer);

int snd_timer_new(snd_card *card, const char *id, snd_timer_id *tid, snd_timer **rtimer)
{
	if (!tid || !rtimer)
		return -EINVAL;
	*rtimer = nullptr;
	auto *timer = static_cast<snd_timer *>(kmalloc(sizeof(snd_timer), GFP_KERNEL | __GFP_ZERO));
	if (!timer) {
		pr_err("timer: cannot allocate\n");
		return -ENOMEM;
	}
	timer->tmr_class = tid->dev_class;
	timer->card = card;
	timer->tmr_device = tid->device;
	timer->tmr_subdevice = tid->subdevice;
	if (id)
		strlcpy(timer->id, id, sizeof(timer->id));
	// All lists are set up before the device is attached, as a failure there goes straight to
	// snd_timer_free, which walks and unlinks them.
	INIT_LIST_HEAD(&timer->device_list);
	INIT_LIST_HEAD(&timer->open_list_head);
	INIT_LIST_HEAD(&timer->active_list_head);
	INIT_LIST_HEAD(&timer->ack_list_head);
	INIT_LIST_HEAD(&timer->sack_list_head);
	tasklet_init(&timer->task_queue, snd_timer_tasklet, reinterpret_cast<unsigned long>(timer));
	if (card) {
		// A card's timer is pinned through the card's module and freed along with the card's
		// devices. Without a card the module stays null and the creator frees the timer.
		timer->module = card->owner;
		int err = snd_device_new(card, SND_DEV_TIMER, timer, &snd_timer_dev_ops);
		if (err < 0) {
			snd_timer_free(timer);
			return err;
		}
	}
	*rtimer = timer;
	return 0;
}

static int snd_timer_free(snd_timer *timer)
{
	if (!timer)
		return 0;
	{
		guard<mutex_held> g(&snd_timer_register_mutex);
		// Instances still open are detached, not freed: each owner still holds a pointer and will
		// close it later, when a null timer tells close to skip the timer.
		if (!list_empty(&timer->open_list_head)) {
			pr_warn("timer %p is busy?\n", timer);
			snd_timer_instance *ti, *n;
			list_for_each_entry_safe(ti, n, &timer->open_list_head, open_list) {
				list_del_init(&ti->open_list);
				guard<timer_lock> tg;
				list_del_init(&ti->active_list);
				list_del_init(&ti->ack_list);
				ti->timer = nullptr;
				/* Its close no longer knows the timer: the pin on the driver goes now. */
				if (timer->module)
					module_put(timer->module);
				/* Its slaves wait for another master, as when it closes. */
				snd_timer_instance *slave, *tmp;
				list_for_each_entry_safe(slave, tmp, &ti->slave_list_head, open_list) {
					// The running flag is left set, so the next matching master takes the slave in
					// as already running.
					list_del_init(&slave->active_list);
					list_del_init(&slave->ack_list);
					list_move_tail(&slave->open_list, &snd_timer_slave_list);
					slave->master = nullptr;
					slave->timer = nullptr;
				}
			}
		}
		list_del_init(&timer->device_list);
	}
	// The tasklet was given the timer's address, so it has to be finished before the memory goes.
	tasklet_kill(&timer->task_queue);
	if (timer->private_free)
		timer->private_free(timer);
	kfree(timer);
	return 0;
}

static int snd_timer_dev_free(snd_device *device) { return snd_timer_free(static_cast<snd_timer *>(device->device_data)); }

static int snd_timer_register(snd_timer *newtimer)
{
	// Clients need the length of a tick, so a fixed or computed resolution is required; a hardware
	// slave timer is exempt.
	if (!(newtimer->hw.flags & SND_TIMER_HW_SLAVE) && !newtimer->hw.resolution && !newtimer->hw.c_resolution)
		return -EINVAL;
	guard<mutex_held> g(&snd_timer_register_mutex);
	snd_timer *timer;
	list_for_each_entry(timer, &snd_timer_list, device_list) {
		if (timer->tmr_class > newtimer->tmr_class)
			break;
		if (timer->tmr_class < newtimer->tmr_class)
			continue;
		// Cards are compared only if both timers have one; otherwise the device number decides
		// next.
		if (timer->card && newtimer->card) {
			if (timer->card->number > newtimer->card->number)
				break;
			if (timer->card->number < newtimer->card->number)
				continue;
		}
		if (timer->tmr_device > newtimer->tmr_device)
			break;
		if (timer->tmr_device < newtimer->tmr_device)
			continue;
		if (timer->tmr_subdevice > newtimer->tmr_subdevice)
			break;
		if (timer->tmr_subdevice < newtimer->tmr_subdevice)
			continue;
		// Reached only when class, card, device and subdevice all match: such a timer exists
		// already.
		return -EBUSY;
	}
	// Adding at the tail of an entry's link places the new timer just before that entry. If the
	// loop ran to its end, timer->device_list is the list head itself, and the new timer becomes
	// the last.
	list_add_tail(&newtimer->device_list, &timer->device_list);
	return 0;
}

static int snd_timer_dev_register(snd_device *device)
{
	return snd_timer_register(static_cast<snd_timer *>(device->device_data));
}

static int snd_timer_dev_disconnect(snd_device *device)
{
	auto *timer = static_cast<snd_timer *>(device->device_data);
	guard<mutex_held> g(&snd_timer_register_mutex);
	// New opens can no longer find the timer, while instances already open keep it until it is
	// freed. The link is reset, so unlinking again at that point does no harm.
	list_del_init(&timer->device_list);
	return 0;
}

int snd_timer_global_new(const char *id, int device, snd_timer **rtimer)
{
	snd_timer_id tid = {
		.dev_class = SND_TIMER_CLASS_GLOBAL,
		.dev_sclass = SND_TIMER_SCLASS_NONE,
		.card = -1,
		.device = device,
		.subdevice = 0,
	};
	return snd_timer_new(nullptr, id, &tid, rtimer);
}

int snd_timer_global_free(snd_timer *timer) { return snd_timer_free(timer); }

int snd_timer_global_register(snd_timer *timer) { return snd_timer_register(timer); }

/*
 * The system timer: the kernel's timer wheel, one tick a jiffy. A late
 * expiry is owed back: the following periods are shortened (to one jiffy
 * at least) until the lateness is made up.
 */
struct snd_timer_system_private {
	timer_list tlist;
	unsigned long last_expires;
	unsigned long last_jiffies;
	unsigned long correction;
};

static void snd_timer_s_function(unsigned long data)
{
	auto *timer = reinterpret_cast<snd_timer *>(data);
	auto *priv = static_cast<snd_timer_system_private *>(timer->private_data);
	unsigned long jiff = jiffies;
	// Set for 5 ticks at jiffy 1000, the timer is due at 1005. Running at 1007, it adds 2 to the
	// correction and reports 7 elapsed ticks.
	if (time_after(jiff, priv->last_expires))
		priv->correction += jiff - priv->last_expires;
	snd_timer_interrupt(timer, jiff - priv->last_jiffies);
}

static int snd_timer_s_start(snd_timer *timer)
{
	auto *priv = static_cast<snd_timer_system_private *>(timer->private_data);
	unsigned long njiff = priv->last_jiffies = jiffies;
	// A period can give up all but one tick. With sticks 5 and 2 jiffies owed, the next expiry is
	// 3 away and the debt is cleared; with 6 owed, it is 1 away and 2 remain owed.
	if (priv->correction > timer->sticks - 1) {
		priv->correction -= timer->sticks - 1;
		njiff++;
	} else {
		njiff += timer->sticks - priv->correction;
		priv->correction = 0;
	}
	// Kept so that the expiry can measure its lateness and stop can work out the unspent part.
	priv->last_expires = njiff;
	mod_timer(&priv->tlist, njiff);
	return 0;
}

static int snd_timer_s_stop(snd_timer *timer)
{
	auto *priv = static_cast<snd_timer_system_private *>(timer->private_data);
	del_timer(&priv->tlist);
	unsigned long jiff = jiffies;
	// Stopped at 1007 with expiry due at 1010, the timer keeps 3 ticks for a later continue; at or
	// past the expiry it keeps 1, since a period of 0 is not usable.
	timer->sticks = time_before(jiff, priv->last_expires) ? priv->last_expires - jiff : 1;
	priv->correction = 0;
	return 0;
}

// The auto flag is absent, so snd_timer_interrupt calls start after each expiry, which re-arms the
// one-shot kernel timer. Resolution is in nanoseconds a jiffy: 4000000 with HZ at 250.
static const snd_timer_hardware snd_timer_system = {
	.flags = SND_TIMER_HW_FIRST | SND_TIMER_HW_TASKLET,
	.resolution = 1000000000ul / HZ,
	.ticks = 10000000ul,
	.start = snd_timer_s_start,
	.stop = snd_timer_s_stop,
};

static void snd_timer_free_system(snd_timer *timer)
{
	auto *priv = static_cast<snd_timer_system_private *>(timer->private_data);
	// The kernel timer points at this private data and must be off the wheel before it is freed.
	if (priv)
		del_timer(&priv->tlist);
	kfree(priv);
}

static int snd_timer_register_system()
{
	snd_timer *timer;
	int err = snd_timer_global_new("system", SND_TIMER_GLOBAL_SYSTEM, &timer);
	if (err < 0)
		return err;
	strcpy(timer->name, "system timer");
	// Set before registration, which refuses a timer without a resolution.
	timer->hw = snd_timer_system;
	auto *priv = static_cast<snd_timer_system_private *>(kmalloc(sizeof(snd_timer_system_private), GFP_KERNEL | __GFP_ZERO));
	if (!priv) {
		snd_timer_free(timer);
		return -ENOMEM;
	}
	setup_timer(&priv->tlist, snd_timer_s_function, reinterpret_cast<unsigned long>(timer));
	timer->private_data = priv;
	// Installed once the private data exists, so the allocation failure above frees the timer
	// without it, while a failed registration releases both.
	timer->private_free = snd_timer_free_system;
	err = snd_timer_global_register(timer);
	if (err < 0)
		snd_timer_free(timer);
	return err;
}

/* /proc/asound/timers */
static void snd_timer_proc_read(snd_info_entry *, snd_info_buffer *buffer)
{
	// Keeps timers and their clients from being freed while the lists are printed.
	guard<mutex_held> g(&snd_timer_register_mutex);
	snd_timer *timer;
	list_for_each_entry(timer, &snd_timer_list, device_list) {
		switch (timer->tmr_class) {
		case SND_TIMER_CLASS_GLOBAL:
			snd_iprintf(buffer, "G%i: ", timer->tmr_device);
			break;
		case SND_TIMER_CLASS_CARD:
			snd_iprintf(buffer, "C%i-%i: ", timer->card->number, timer->tmr_device);
			break;
		case SND_TIMER_CLASS_PCM:
			snd_iprintf(buffer, "P%i-%i-%i: ", timer->card->number, timer->tmr_device,
				    timer->tmr_subdevice);
			break;
		default:
			snd_iprintf(buffer, "?%i-%i-%i-%i: ", timer->tmr_class, timer->card ? timer->card->number : -1,
				    timer->tmr_device, timer->tmr_subdevice);
			break;
		}
		snd_iprintf(buffer, "%s :", timer->name);
		// Nanoseconds shown as microseconds with three decimals: 999848 prints as 999.848us.
		if (timer->hw.resolution)
			snd_iprintf(buffer, " %lu.%03luus (%lu ticks)", timer->hw.resolution / 1000,
				    timer->hw.resolution % 1000, timer->hw.ticks);
		if (timer->hw.flags & SND_TIMER_HW_SLAVE)
			snd_iprintf(buffer, " SLAVE");
		snd_iprintf(buffer, "\n");
		snd_timer_instance *ti;
		// A client whose start is still pending is shown as running too.
		list_for_each_entry(ti, &timer->open_list_head, open_list)
			snd_iprintf(buffer, "  Client %s : %s\n", ti->owner ? ti->owner : "unknown",
				    ti->flags & (SND_TIMER_IFLG_START | SND_TIMER_IFLG_RUNNING) ? "running"
												 : "stopped");
	}
}

static snd_info_entry *snd_timer_proc_entry;

static void snd_timer_proc_init()
{
	snd_info_entry *entry = snd_info_create_module_entry(THIS_MODULE, "timers", nullptr);
	if (!entry)
		return;
	entry->text.read = snd_timer_proc_read;
	// An entry that cannot be registered is freed and the pointer left null: the timers work
	// without the listing.
	if (snd_info_register(entry) < 0) {
		snd_info_free_entry(entry);
		entry = nullptr;
	}
	snd_timer_proc_entry = entry;
}

int tovra_timer_init()
{
	snd_oss_info_register(SND_OSS_INFO_DEV_TIMERS, SND_OSS_INFO_SLOTS - 1, "system timer");
	// Failures here and below are logged and initialisation goes on, so timers registered by other
	// drivers stay usable without the system timer.
	int err = snd_timer_register_system();
	if (err < 0)
		pr_err("unable to register system timer (%i)\n", err);
	err = snd_register_device(SND_DEVICE_TYPE_TIMER, nullptr, 0, &snd_timer_f_ops, nullptr, "timer");
	if (err < 0)
		pr_err("unable to register timer device (%i)\n", err);
	snd_timer_proc_init();
	return 0;
}
device_initcall(tovra_timer_init, 640);

void tovra_timer_exit()
{
	snd_unregister_device(SND_DEVICE_TYPE_TIMER, nullptr, 0);
	// snd_timer_free unlinks the timer it is given, so the loop ends. It takes the register mutex
	// itself, which must therefore not be held here.
	while (!list_empty(&snd_timer_list))
		snd_timer_free(list_first_entry(&snd_timer_list, snd_timer, device_list));
	snd_info_free_entry(snd_timer_proc_entry);
	snd_timer_proc_entry = nullptr;
	snd_oss_info_register(SND_OSS_INFO_DEV_TIMERS, SND_OSS_INFO_SLOTS - 1, nullptr);
}
