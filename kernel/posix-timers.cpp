/*
 * POSIX clocks and timers: the clock table, the per-process timers on
 * high-resolution timers with their signals and overrun counts, and the
 * system calls, which check, copy and dispatch to a clock's operations.
 *
 * A periodic timer is re-armed when its signal is delivered, not when it
 * fires, so a blocked signal never lets it run ahead; the intervals
 * skipped meanwhile are counted as overruns.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/idr.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/pid.h>
#include <qarno/posix-timers.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>

namespace {

// Routes clock and timer calls to a clock's operations by id, and carries each timer from creation
// to its RCU-delayed free. An id exists before its timer is usable: lock_timer refuses it until
// sys_timer_create sets it_signal at the end, and again once deletion clears it. Expiry in
// posix_timer_fn queues a signal stamped with it_requeue_pending, and do_schedule_next_timer
// re-arms only if the stamp still matches. Operations that meet a running callback return
// TIMER_RETRY; the caller then opens interrupts and tries again.
k_clock posix_clocks[MAX_CLOCKS];
kmem_cache *posix_timers_cache;
idr posix_timers_id;

// Low bit of it_requeue_pending, set while a signal is out whose delivery has to re-arm the timer.
// Firing takes 4 to 5 and delivery 5 to 6; a new setting meanwhile gives (5 + 2) & ~1 = 6, so the
// old signal's 5 no longer matches.
constexpr int REQUEUE_PENDING = 1;
constexpr int INT_MAX_OVERRUN = 0x7fffffff;

int notify_kind(const k_itimer *timr) { return timr->it_sigev_notify & ~SIGEV_THREAD_ID; }

// A negative id picks the operations by its bits alone; whether it names anything real is for
// those operations to find out. A slot nobody registered has a null clock_getres and gives NULL.
// Optional operations may be null, so callers test the one they need.
k_clock *clockid_to_kclock(int id)
{
	if (id < 0)
		return (id & CLOCKFD_MASK) == CLOCKFD ? &clock_posix_dynamic : &clock_posix_cpu;
	if (id >= MAX_CLOCKS || !posix_clocks[id].clock_getres)
		return nullptr;
	return &posix_clocks[id];
}

int posix_clock_realtime_get(int, timespec *tp)
{
	getnstimeofday(tp);
	return 0;
}

int posix_clock_realtime_set(int, const timespec *tp) { return do_sys_settimeofday(tp, nullptr); }

int posix_clock_realtime_adj(int, timex *t) { return do_adjtimex(t); }

int posix_ktime_get_ts(int, timespec *tp)
{
	ktime_get_ts(tp);
	return 0;
}

int posix_get_monotonic_raw(int, timespec *tp)
{
	getrawmonotonic(tp);
	return 0;
}

int posix_get_realtime_coarse(int, timespec *tp)
{
	*tp = current_kernel_time();
	return 0;
}

int posix_get_monotonic_coarse(int, timespec *tp)
{
	*tp = get_monotonic_coarse();
	return 0;
}

int posix_get_coarse_res(int, timespec *tp)
{
	*tp = ktime_to_timespec(ktime_set(0, LOW_RES_NSEC));
	return 0;
}

int posix_get_boottime(int, timespec *tp)
{
	get_monotonic_boottime(tp);
	return 0;
}

// Runs when the hrtimer expires. A one-shot timer sends its signal stamped 0 and is finished; a
// periodic one also stops here once its signal is queued, as do_schedule_next_timer starts it
// again.
hrtimer_restart posix_timer_fn(hrtimer *timer)
{
	k_itimer *timr = container_of(timer, k_itimer, it.real.timer);
	ktime_t interval = timr->it.real.interval;
	int si_private = interval ? ++timr->it_requeue_pending : 0;
	if (!posix_timer_event(timr, si_private) || !interval)
		return HRTIMER_NORESTART;
	/* Ignored: nobody will take the signal, so it runs on by itself, at most once a tick. */
	ktime_t now = hrtimer_cb_get_time(timer);
	// hrtimer_forward moves the expiry past the time it is given, so a later now keeps a very
	// short interval from firing again at once; the intervals jumped over still count as overruns.
	if (ktime_to_ns(interval) < LOW_RES_NSEC)
		now = ktime_add_ns(now, LOW_RES_NSEC);
	timr->it_overrun = add_overrun(timr->it_overrun, hrtimer_forward(timer, now, interval));
	++timr->it_requeue_pending;
	return HRTIMER_RESTART;
}

int common_timer_create(k_itimer *timr)
{
	hrtimer_init(&timr->it.real.timer, timr->it_clock, HRTIMER_MODE_ABS);
	return 0;
}

void common_timer_get(k_itimer *timr, itimerspec *cur)
{
	hrtimer *timer = &timr->it.real.timer;
	ktime_t interval = timr->it.real.interval;
	bool none = notify_kind(timr) == SIGEV_NONE;
	*cur = {};
	// A one-shot timer that is not active has fired or was never set, and reads as zeros. A
	// SIGEV_NONE timer is never started, so it goes on and is worked out from its expiry.
	if (interval)
		cur->it_interval = ktime_to_timespec(interval);
	else if (!hrtimer_active(timer) && !none)
		return;
	ktime_t now = timer->base->get_time();
	// Nothing moves these timers on by themselves, so the expiry is brought up to date here. With
	// expiry 100, interval 10 and now 135 it becomes 140, 4 is added to it_overrun and 5 remain;
	// do_schedule_next_timer counts on from there.
	if (interval && ((timr->it_requeue_pending & REQUEUE_PENDING) || none))
		timr->it_overrun = add_overrun(timr->it_overrun, hrtimer_forward(timer, now, interval));
	ktime_t remaining = ktime_sub(hrtimer_get_expires(timer), now);
	if (remaining > 0)
		cur->it_value = ktime_to_timespec(remaining);
	else if (!none)
		cur->it_value.tv_nsec = 1; /* expired, its signal pending: still not disarmed */
}

int common_timer_set(k_itimer *timr, int flags, itimerspec *nv, itimerspec *old)
{
	hrtimer *timer = &timr->it.real.timer;
	if (old)
		common_timer_get(timr, old);
	// Cleared before the cancel, so a callback that starts later sees a one-shot timer. After
	// TIMER_RETRY the old interval is therefore lost, and old must not be filled a second time.
	timr->it.real.interval = 0;
	if (hrtimer_try_to_cancel(timer) < 0)
		return TIMER_RETRY;
	/* Signals queued for the old setting no longer re-arm it. */
	timr->it_requeue_pending = (timr->it_requeue_pending + 2) & ~REQUEUE_PENDING;
	timr->it_overrun_last = 0;
	if (!nv->it_value.tv_sec && !nv->it_value.tv_nsec)
		return 0;
	hrtimer_mode mode = flags & TIMER_ABSTIME ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
	hrtimer_init(timer, timr->it_clock, mode);
	timer->function = posix_timer_fn;
	hrtimer_set_expires_range_ns(timer, timespec_to_ktime(nv->it_value), 0);
	timr->it.real.interval = timespec_to_ktime(nv->it_interval);
	// Never started, only read back. common_timer_get subtracts the current time from the expiry,
	// so a relative 5 set at 100 has to be stored as 105; for other timers hrtimer_start_range_ns
	// is given the mode instead.
	if (notify_kind(timr) == SIGEV_NONE) {
		if (mode == HRTIMER_MODE_REL)
			hrtimer_set_expires_range_ns(timer, ktime_add_safe(hrtimer_get_expires(timer),
									   timer->base->get_time()), 0);
		return 0;
	}
	hrtimer_start_range_ns(timer, hrtimer_get_expires(timer), 0, mode);
	return 0;
}

int common_timer_del(k_itimer *timr)
{
	timr->it.real.interval = 0;
	return hrtimer_try_to_cancel(&timr->it.real.timer) < 0 ? TIMER_RETRY : 0;
}

int common_nsleep(int which_clock, int flags, timespec *tsave, timespec *rmtp)
{
	return (int)hrtimer_nanosleep(tsave, rmtp, flags & TIMER_ABSTIME ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL,
				      which_clock);
}

// Runs after a grace period, since lock_timer may still be reading it_signal of a timer just
// removed from the idr; its masked interrupts hold the grace period off.
void k_itimer_rcu_free(rcu_callback *head)
{
	kmem_cache_free(posix_timers_cache, container_of(head, k_itimer, rcu));
}

// id_set says that idr_alloc succeeded. Before that it_id is still the zero from allocation, and
// removing it would drop whichever timer owns id 0. The id goes first so that no new lookup
// reaches the dying timer.
void release_posix_timer(k_itimer *tmr, bool id_set)
{
	if (id_set) {
		guard<irqsave> g;
		idr_remove(&posix_timers_id, tmr->it_id);
	}
	put_pid(tmr->it_pid);
	sigqueue_free(tmr->sigq);
	call_rcu_sched(&tmr->rcu, k_itimer_rcu_free);
}

/* The caller's timer with interrupts masked (restore with *flags), or NULL. */
k_itimer *lock_timer(int timer_id, unsigned long *flags)
{
	if (timer_id < 0)
		return nullptr;
	*flags = local_irq_save();
	k_itimer *timr = static_cast<k_itimer *>(idr_find(&posix_timers_id, timer_id));
	// it_signal is null while a timer is being built and after it is deleted, so both are refused,
	// as are other processes' timers. On failure interrupts are already restored and the caller
	// must not restore them.
	if (timr && timr->it_signal == get_current()->signal)
		return timr;
	local_irq_restore(*flags);
	return nullptr;
}

/* The target of a timer's signal: the caller's group leader, or a named thread of the group. */
pid *good_sigevent(const sigevent *event)
{
	task_struct *rtn = get_current()->group_leader;
	if (event->sigev_notify & SIGEV_THREAD_ID) {
		rtn = find_task_by_vpid(event->sigev_notify_thread_id);
		if (!rtn || rtn->signal != get_current()->signal ||
		    (event->sigev_notify & ~SIGEV_THREAD_ID) != SIGEV_SIGNAL)
			return nullptr;
	}
	if ((event->sigev_notify & ~SIGEV_THREAD_ID) != SIGEV_NONE &&
	    (event->sigev_signo <= 0 || event->sigev_signo > _NSIG))
		return nullptr;
	return get_task_pid(rtn, PIDTYPE_PID);
}

// Without a timer_del the answer is 0, not an error, so the retry loops end and the timer is still
// unlinked.
int timer_delete_hook(k_itimer *timr)
{
	k_clock *kc = clockid_to_kclock(timr->it_clock);
	if (WARN_ON_ONCE_AT(!kc || !kc->timer_del, "kernel/posix-timers", 881))
		return 0;
	return kc->timer_del(timr);
}

} // namespace

/* Forward counts are 64-bit: the 32-bit count saturates instead of wrapping. */
int add_overrun(int overrun, u64 n)
{
	// Capping n at 2^32 keeps the cast and the sum within s64, and is still enough to saturate
	// from any int. A count starts at -1 because the first expiry is no overrun: forwarding by 4
	// intervals gives 3.
	s64 sum = (s64)overrun + (s64)(n > 0x100000000ull ? 0x100000000ull : n);
	return sum > INT_MAX_OVERRUN ? INT_MAX_OVERRUN : (int)sum;
}

// Copies the operations, so the caller's struct may be a local. The unsigned comparison also turns
// away negative ids, and clock_getres is required because clockid_to_kclock takes its absence for
// an empty slot.
void posix_timers_register_clock(int clock_id, const k_clock *new_clock)
{
	if ((unsigned)clock_id >= (unsigned)MAX_CLOCKS) {
		pr_warn("POSIX clock register failed for clock_id %d\n", clock_id);
		return;
	}
	if (!new_clock->clock_get) {
		pr_warn("POSIX clock id %d lacks clock_get()\n", clock_id);
		return;
	}
	if (!new_clock->clock_getres) {
		pr_warn("POSIX clock id %d lacks clock_getres()\n", clock_id);
		return;
	}
	posix_clocks[clock_id] = *new_clock;
}

// Nonzero only if the signal was ignored, which tells the caller to re-arm the timer itself. A
// target that is gone gives 0, so a periodic timer then stays stopped, with no delivery to restart
// it.
int posix_timer_event(k_itimer *timr, int si_private)
{
	timr->sigq->info.si_sys_private = si_private;
	task_struct *task = pid_task(timr->it_pid, PIDTYPE_PID);
	if (!task)
		return 0;
	return send_sigqueue(timr->sigq, task, !(timr->it_sigev_notify & SIGEV_THREAD_ID)) > 0;
}

void do_schedule_next_timer(siginfo *info)
{
	unsigned long flags;
	k_itimer *timr = lock_timer(info->si_tid, &flags);
	if (!timr)
		return;
	// A mismatch means the timer was set again or already re-armed since this signal was queued,
	// and the signal is left as it is.
	if (timr->it_requeue_pending == info->si_sys_private) {
		// CPU timers made through CLOCK_PROCESS_CPUTIME_ID or CLOCK_THREAD_CPUTIME_ID come here
		// too, as their creation rewrites it_clock to a negative id.
		if (timr->it_clock < 0) {
			posix_cpu_timer_schedule(timr);
		} else if (timr->it.real.interval) {
			hrtimer *timer = &timr->it.real.timer;
			// The expiry is still that of the firing: with 100, interval 10 and delivery at 135 it
			// moves to 140 and n is 4, so -1 + 4 = 3 overruns are reported.
			u64 n = hrtimer_forward(timer, timer->base->get_time(), timr->it.real.interval);
			/* A clock set back before the expiry forwards nothing: no overrun, not -1. */
			int last = add_overrun(timr->it_overrun, n);
			timr->it_overrun_last = last < 0 ? 0 : last;
			timr->it_overrun = -1;
			++timr->it_requeue_pending;
			hrtimer_start_range_ns(timer, hrtimer_get_expires(timer), 0, HRTIMER_MODE_ABS);
		}
		info->si_overrun = add_overrun(info->si_overrun, (u64)timr->it_overrun_last);
	}
	local_irq_restore(flags);
}

void exit_itimers(group_signal_struct *sig)
{
	while (!list_empty(&sig->posix_timers)) {
		k_itimer *tmr = container_of(sig->posix_timers.next, k_itimer, list);
		{
			guard<irqsave> g;
			// Opening interrupts for a moment lets the running callback finish; without that the
			// retry could go on forever.
			while (timer_delete_hook(tmr) == TIMER_RETRY) {
				local_irq_enable();
				local_irq_disable();
			}
			list_del(&tmr->list);
			tmr->it_signal = nullptr;
		}
		release_posix_timer(tmr, true);
	}
}

long clock_nanosleep_restart(restart_block *restart)
{
	k_clock *kc = clockid_to_kclock(restart->nanosleep.clockid);
	if (WARN_ON_ONCE_AT(!kc || !kc->nsleep_restart, "kernel/posix-timers", 1070))
		return -EINVAL;
	return kc->nsleep_restart(restart);
}

long sys_timer_create(int which_clock, sigevent *timer_event_spec, int *created_timer_id)
{
	k_clock *kc = clockid_to_kclock(which_clock);
	if (!kc)
		return -EINVAL;
	if (!kc->timer_create)
		return -EOPNOTSUPP;
	k_itimer *timr = static_cast<k_itimer *>(kmem_cache_alloc(posix_timers_cache, GFP_KERNEL | __GFP_ZERO));
	if (!timr)
		return -EAGAIN;
	timr->sigq = sigqueue_alloc();
	if (!timr->sigq) {
		kmem_cache_free(posix_timers_cache, timr);
		return -EAGAIN;
	}
	memset(&timr->sigq->info, 0, sizeof(timr->sigq->info));

	idr_preload(GFP_KERNEL);
	int id;
	{
		guard<irqsave> g;
		id = idr_alloc(&posix_timers_id, timr, 0, 0, GFP_ATOMIC);
	}
	idr_preload_end();
	if (id < 0) {
		release_posix_timer(timr, false);
		return id == -ENOSPC ? -EAGAIN : id;
	}
	timr->it_id = id;
	timr->it_clock = which_clock;
	timr->it_overrun = -1;

	sigevent event;
	int error = 0;
	if (timer_event_spec) {
		if (user_read_block(&event, timer_event_spec, sizeof(event))) {
			error = -EFAULT;
			goto out;
		}
		timr->it_pid = good_sigevent(&event);
		if (!timr->it_pid) {
			error = -EINVAL;
			goto out;
		}
	} else {
		event.sigev_notify = SIGEV_SIGNAL;
		event.sigev_signo = SIGALRM;
		event.sigev_value = id;
		timr->it_pid = get_task_pid(get_current()->group_leader, PIDTYPE_PID);
	}
	timr->it_sigev_notify = event.sigev_notify;
	timr->sigq->info.si_signo = event.sigev_signo;
	timr->sigq->info.si_timer_value = event.sigev_value;
	timr->sigq->info.si_tid = id;
	timr->sigq->info.si_code = SI_TIMER;

	// Written before the timer is published, so a bad pointer needs no more undoing than the other
	// errors. Another thread that reads the id early gets -EINVAL.
	if (user_write_block(created_timer_id, &id, sizeof(id))) {
		error = -EFAULT;
		goto out;
	}
	error = kc->timer_create(timr);
	if (error)
		goto out;
	{
		guard<irqsave> g;
		timr->it_signal = get_current()->signal;
		list_add(&timr->list, &get_current()->signal->posix_timers);
	}
	return 0;
out:
	release_posix_timer(timr, true);
	return error;
}

long sys_timer_settime(int timer_id, int flags, const itimerspec *new_setting, itimerspec *old_setting)
{
	if (!new_setting)
		return -EINVAL;
	itimerspec nv, old;
	if (user_read_block(&nv, new_setting, sizeof(nv)))
		return -EFAULT;
	if (!timespec_valid(&nv.it_interval) || !timespec_valid(&nv.it_value))
		return -EINVAL;
	itimerspec *rtn = old_setting ? &old : nullptr;
	int error;
	// Looked up afresh on each round, as the timer may be deleted while interrupts are open.
	for (;;) {
		unsigned long fl;
		k_itimer *timr = lock_timer(timer_id, &fl);
		if (!timr)
			return -EINVAL;
		k_clock *kc = clockid_to_kclock(timr->it_clock);
		if (WARN_ON_ONCE_AT(!kc || !kc->timer_set, "kernel/posix-timers", 850))
			error = -EINVAL;
		else
			error = kc->timer_set(timr, flags, &nv, rtn);
		local_irq_restore(fl);
		if (error != TIMER_RETRY)
			break;
		// The first round filled old before the operation gave up, and may have cleared the
		// interval; a second reading would replace the true old setting.
		rtn = nullptr;
	}
	if (old_setting && !error && user_write_block(old_setting, &old, sizeof(old)))
		error = -EFAULT;
	return error;
}

long sys_timer_gettime(int timer_id, itimerspec *setting)
{
	unsigned long fl;
	k_itimer *timr = lock_timer(timer_id, &fl);
	if (!timr)
		return -EINVAL;
	k_clock *kc = clockid_to_kclock(timr->it_clock);
	itimerspec cur;
	int ret = 0;
	if (WARN_ON_ONCE_AT(!kc || !kc->timer_get, "kernel/posix-timers", 734))
		ret = -EINVAL;
	else
		kc->timer_get(timr, &cur);
	local_irq_restore(fl);
	if (!ret && user_write_block(setting, &cur, sizeof(cur)))
		ret = -EFAULT;
	return ret;
}

long sys_timer_getoverrun(int timer_id)
{
	unsigned long fl;
	k_itimer *timr = lock_timer(timer_id, &fl);
	if (!timr)
		return -EINVAL;
	int overrun = timr->it_overrun_last;
	local_irq_restore(fl);
	return overrun;
}

long sys_timer_delete(int timer_id)
{
	unsigned long fl;
	k_itimer *timr;
	for (;;) {
		timr = lock_timer(timer_id, &fl);
		if (!timr)
			return -EINVAL;
		if (timer_delete_hook(timr) != TIMER_RETRY)
			break;
		local_irq_restore(fl);
	}
	list_del(&timr->list);
	timr->it_signal = nullptr;
	local_irq_restore(fl);
	release_posix_timer(timr, true);
	return 0;
}

long sys_clock_settime(int which_clock, const timespec *tp)
{
	k_clock *kc = clockid_to_kclock(which_clock);
	if (!kc || !kc->clock_set)
		return -EINVAL;
	timespec new_tp;
	if (user_read_block(&new_tp, tp, sizeof(new_tp)))
		return -EFAULT;
	return kc->clock_set(which_clock, &new_tp);
}

long sys_clock_gettime(int which_clock, timespec *tp)
{
	k_clock *kc = clockid_to_kclock(which_clock);
	if (!kc || !kc->clock_get)
		return -EINVAL;
	timespec kernel_tp;
	int error = kc->clock_get(which_clock, &kernel_tp);
	if (!error && user_write_block(tp, &kernel_tp, sizeof(kernel_tp)))
		error = -EFAULT;
	return error;
}

long sys_clock_adjtime(int which_clock, timex *utx)
{
	k_clock *kc = clockid_to_kclock(which_clock);
	if (!kc)
		return -EINVAL;
	if (!kc->clock_adj)
		return -EOPNOTSUPP;
	timex *ktx = static_cast<timex *>(kmalloc(sizeof(*ktx), GFP_KERNEL));
	if (!ktx)
		return -ENOMEM;
	int err = -EFAULT;
	if (!user_read_block(ktx, utx, sizeof(*ktx))) {
		err = kc->clock_adj(which_clock, ktx);
		if (err >= 0 && user_write_block(utx, ktx, sizeof(*ktx)))
			err = -EFAULT;
	}
	kfree(ktx);
	return err;
}

long sys_clock_getres(int which_clock, timespec *tp)
{
	k_clock *kc = clockid_to_kclock(which_clock);
	if (!kc || !kc->clock_getres)
		return -EINVAL;
	timespec rtn_tp;
	int error = kc->clock_getres(which_clock, &rtn_tp);
	// A null tp only asks whether the clock exists.
	if (!error && tp && user_write_block(tp, &rtn_tp, sizeof(rtn_tp)))
		error = -EFAULT;
	return error;
}

long sys_clock_nanosleep(int which_clock, int flags, const timespec *rqtp, timespec *rmtp)
{
	k_clock *kc = clockid_to_kclock(which_clock);
	if (!kc)
		return -EINVAL;
	if (!kc->nsleep)
		return -EOPNOTSUPP;
	timespec t;
	if (user_read_block(&t, rqtp, sizeof(t)))
		return -EFAULT;
	if (!timespec_valid(&t))
		return -EINVAL;
	// t is a private copy, and the operation may change it: the CPU clocks store the absolute
	// expiry there for a restart.
	return kc->nsleep(which_clock, flags, &t, rmtp);
}

static int init_posix_timers()
{
	k_clock clock_realtime = {
		.clock_getres = hrtimer_get_res,
		.clock_set = posix_clock_realtime_set,
		.clock_get = posix_clock_realtime_get,
		.clock_adj = posix_clock_realtime_adj,
		.timer_create = common_timer_create,
		.nsleep = common_nsleep,
		.nsleep_restart = hrtimer_nanosleep_restart,
		.timer_set = common_timer_set,
		.timer_del = common_timer_del,
		.timer_get = common_timer_get,
	};
	// Copies take over the timer and sleep operations. With no clock_set sys_clock_settime answers
	// -EINVAL, and with no clock_adj sys_clock_adjtime answers -EOPNOTSUPP.
	k_clock clock_monotonic = clock_realtime;
	clock_monotonic.clock_set = nullptr;
	clock_monotonic.clock_adj = nullptr;
	clock_monotonic.clock_get = posix_ktime_get_ts;
	k_clock clock_boottime = clock_monotonic;
	clock_boottime.clock_get = posix_get_boottime;
	k_clock clock_monotonic_raw = { .clock_getres = hrtimer_get_res, .clock_get = posix_get_monotonic_raw };
	k_clock clock_realtime_coarse = { .clock_getres = posix_get_coarse_res,
					  .clock_get = posix_get_realtime_coarse };
	k_clock clock_monotonic_coarse = { .clock_getres = posix_get_coarse_res,
					   .clock_get = posix_get_monotonic_coarse };

	posix_timers_register_clock(CLOCK_REALTIME, &clock_realtime);
	posix_timers_register_clock(CLOCK_MONOTONIC, &clock_monotonic);
	posix_timers_register_clock(CLOCK_MONOTONIC_RAW, &clock_monotonic_raw);
	posix_timers_register_clock(CLOCK_REALTIME_COARSE, &clock_realtime_coarse);
	posix_timers_register_clock(CLOCK_MONOTONIC_COARSE, &clock_monotonic_coarse);
	posix_timers_register_clock(CLOCK_BOOTTIME, &clock_boottime);

	posix_timers_cache = kmem_cache_create("posix_timers_cache", sizeof(k_itimer), 0, SLAB_PANIC, nullptr);
	idr_init(&posix_timers_id);
	return 0;
}
device_initcall(init_posix_timers, 020);
