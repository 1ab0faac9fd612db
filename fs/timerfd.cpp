/*
 * timerfd descriptors. The timer function only counts and wakes: readers
 * re-arm periodic timers, so a tiny period cannot flood the machine with
 * timer interrupts. Every field but the cancel link is guarded by the
 * wait queue's lock (interrupt masking), as the timer function runs in
 * interrupt context. The clock-set walk reads cancel_list under
 * read-copy update, hence the delayed free.
 */
#include <qarno/anon_inodes.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/hrtimer.h>
#include <qarno/irqflags.h>
#include <qarno/namei.h>
#include <qarno/list.h>
#include <qarno/poll.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/timekeeping.h>
#include <qarno/timerfd.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

namespace {

// One exists per descriptor, held in the file's private_data from sys_timerfd_create until
// release. The timer function sets expired and raises ticks; a read collects the ticks, clears
// both and starts a periodic timer again. For a periodic timer, expired means that a restart is
// still owed. The clock-set walk raises ticks without setting expired, so that a waiting reader
// wakes and learns of the cancellation through moffs.
struct timerfd_ctx {
	hrtimer tmr;
	ktime_t tintv;     /* 0: one-shot */
	ktime_t moffs;     /* monotonic-to-real offset seen last; KTIME_MAX once cancelled */
	wait_queue_head wqh;
	u64 ticks;         /* expirations not yet read */
	int expired;
	int clockid;
	rcu_callback rcu;
	list_head clist;   /* on cancel_list while might_cancel */
	bool might_cancel;
};

LIST_HEAD(cancel_list);

constexpr unsigned TFD_SHARED_FCNTL_FLAGS = TFD_CLOEXEC | TFD_NONBLOCK;
constexpr unsigned TFD_SETTIME_FLAGS = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;

hrtimer_restart timerfd_tmrproc(hrtimer *t)
{
	timerfd_ctx *ctx = container_of(t, timerfd_ctx, tmr);
	unsigned long fl = local_irq_save();
	ctx->expired = 1;
	ctx->ticks++;
	__wake_up_locked(&ctx->wqh, WAKE_NORMAL, 1);
	local_irq_restore(fl);
	return HRTIMER_NORESTART;
}

/* [Q] A cancelled timer reports it once: true, with the offset taken anew. */
bool timerfd_canceled(timerfd_ctx *ctx)
{
	if (!ctx->might_cancel || ctx->moffs != KTIME_MAX)
		return false;
	ctx->moffs = ktime_get_monotonic_offset();
	return true;
}

void timerfd_remove_cancel(timerfd_ctx *ctx)
{
	// Lets release and settime call this whatever the state; unlinking an entry twice would damage
	// the list.
	if (!ctx->might_cancel)
		return;
	ctx->might_cancel = false;
	unsigned long fl = local_irq_save();
	list_del(&ctx->clist);
	local_irq_restore(fl);
}

void timerfd_setup_cancel(timerfd_ctx *ctx, unsigned flags)
{
	// Only an absolute timer on the real-time clock can be upset by setting that clock. Any other
	// setting takes the timer off the list, even if an earlier one had put it there.
	if (ctx->clockid == CLOCK_REALTIME && (flags & TFD_TIMER_ABSTIME) && (flags & TFD_TIMER_CANCEL_ON_SET)) {
		// A timer set again with the same flags is already linked and must not be added twice.
		if (!ctx->might_cancel) {
			ctx->might_cancel = true;
			unsigned long fl = local_irq_save();
			list_add(&ctx->clist, &cancel_list);
			local_irq_restore(fl);
		}
	} else {
		timerfd_remove_cancel(ctx);
	}
}

ktime_t timerfd_get_remaining(const timerfd_ctx *ctx)
{
	ktime_t r = hrtimer_get_remaining(&ctx->tmr);
	// The expiry of a timer that has fired and not been restarted lies in the past; it is reported
	// as 0, not as a negative time.
	return r < 0 ? 0 : r;
}

/* [Q] An expired periodic timer moves past now and runs again: the intervals it moved. */
u64 timerfd_forward_restart(timerfd_ctx *ctx)
{
	// With an expiry at 100 ms, a 10 ms interval and the time now 135 ms, the expiry moves to 140
	// ms and the result is 4, for 100, 110, 120 and 130. The callers subtract 1, as the timer
	// function has counted the first.
	u64 n = hrtimer_forward(&ctx->tmr, hrtimer_cb_get_time(&ctx->tmr), ctx->tintv);
	hrtimer_start_range_ns(&ctx->tmr, hrtimer_get_softexpires(&ctx->tmr), 0, HRTIMER_MODE_ABS);
	return n;
}

/* [Q] */
int timerfd_setup(timerfd_ctx *ctx, unsigned flags, const itimerspec *k)
{
	hrtimer_mode mode = flags & TFD_TIMER_ABSTIME ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL;
	ktime_t texp = timespec_to_ktime(k->it_value);
	// Expirations of the previous setting that nobody has read are dropped here.
	ctx->expired = 0;
	ctx->ticks = 0;
	ctx->tintv = timespec_to_ktime(k->it_interval);
	// The timer is set up anew because the mode may differ from last time; the caller must have
	// cancelled it before.
	hrtimer_init(&ctx->tmr, ctx->clockid, mode);
	hrtimer_set_expires_range_ns(&ctx->tmr, texp, 0);
	ctx->tmr.function = timerfd_tmrproc;
	// A zero it_value disarms the timer: nothing is started, whatever the interval says.
	if (texp != 0) {
		hrtimer_start(&ctx->tmr, texp, mode);
		// A clock change not yet reported is reported now, although the new timer has been started
		// and keeps running.
		if (timerfd_canceled(ctx))
			return -ECANCELED;
	}
	return 0;
}

int timerfd_release(inode *, file *f)
{
	timerfd_ctx *ctx = static_cast<timerfd_ctx *>(f->private_data);
	// The order matters: first no new walk can find the context, then the timer function can no
	// longer run, and only then is the memory given up, after walks already under way have ended.
	timerfd_remove_cancel(ctx);
	hrtimer_cancel(&ctx->tmr);
	call_rcu_sched(&ctx->rcu, [](rcu_callback *h) { kfree(container_of(h, timerfd_ctx, rcu)); });
	return 0;
}

unsigned timerfd_poll(file *f, poll_table *wait)
{
	timerfd_ctx *ctx = static_cast<timerfd_ctx *>(f->private_data);
	// The waiter is registered before ticks is looked at, so an expiry between the two steps still
	// wakes it.
	poll_wait(f, &ctx->wqh, wait);
	unsigned long fl = local_irq_save();
	unsigned events = ctx->ticks ? POLLIN : 0;
	local_irq_restore(fl);
	return events;
}

bool ticked(const void *ctx, u64) { return static_cast<const timerfd_ctx *>(ctx)->ticks; }

ssize_t timerfd_read(file *f, char *buf, size_t count, loff_t *)
{
	timerfd_ctx *ctx = static_cast<timerfd_ctx *>(f->private_data);
	if (count < sizeof(u64))
		return -EINVAL;
	unsigned long fl = local_irq_save();
	ssize_t res = 0;
	// The wait gives up the interrupt masking while asleep and has it back on return, so ticks can
	// be tested again below. An interrupted wait leaves its error in res.
	if (!ctx->ticks)
		res = f->f_flags & O_NONBLOCK ? -EAGAIN : wait_event_locked_irq(&ctx->wqh, &fl, ticked, ctx, 0);
	// The walk raised ticks merely to wake the reader; clearing it keeps that wake-up from being
	// returned as an expiration.
	if (timerfd_canceled(ctx)) {
		ctx->ticks = 0;
		ctx->expired = 0;
		res = -ECANCELED;
	}
	u64 ticks = 0;
	if (ctx->ticks) {
		ticks = ctx->ticks;
		/* Intervals missed while nobody read: the first of them is already counted. */
		if (ctx->expired && ctx->tintv)
			ticks += timerfd_forward_restart(ctx) - 1;
		ctx->expired = 0;
		ctx->ticks = 0;
	}
	local_irq_restore(fl);
	// Copied only once interrupts are back on, since touching user memory may fault. With no
	// ticks, res still holds the error from above.
	if (ticks)
		res = user_write_block(buf, &ticks, sizeof(ticks)) ? -EFAULT : (ssize_t)sizeof(ticks);
	return res;
}

constinit const file_operations timerfd_fops = {
	.llseek = noop_llseek,
	.read = timerfd_read,
	.poll = timerfd_poll,
	.release = timerfd_release,
};


bool itimerspec_valid(const itimerspec *t)
{
	// Nanoseconds must stay below one full second: 999999999 passes and 1000000000 is refused.
	auto ok = [](const timespec &ts) { return ts.tv_sec >= 0 && ts.tv_nsec >= 0 && ts.tv_nsec < 1000000000; };
	return ok(t->it_value) && ok(t->it_interval);
}

itimerspec timerfd_setting(const timerfd_ctx *ctx)
{
	return { ktime_to_timespec(ctx->tintv), ktime_to_timespec(timerfd_get_remaining(ctx)) };
}

} // namespace

void timerfd_clock_was_set()
{
	ktime_t moffs = ktime_get_monotonic_offset();
	rcu_read_lock();
	timerfd_ctx *ctx;
	list_for_each_entry(ctx, &cancel_list, clist) {
		// Passes over a context that was withdrawn while the walk was under way.
		if (!ctx->might_cancel)
			continue;
		unsigned long fl = local_irq_save();
		// An unchanged offset means the clock was not really moved, so the timer is left alone.
		if (ctx->moffs != moffs) {
			ctx->moffs = KTIME_MAX;
			ctx->ticks++;
			__wake_up_locked(&ctx->wqh, WAKE_NORMAL, 1);
		}
		local_irq_restore(fl);
	}
	rcu_read_unlock();
}

long sys_timerfd_create(int clockid, int flags)
{
	if (((unsigned)flags & ~TFD_SHARED_FCNTL_FLAGS) || (clockid != CLOCK_MONOTONIC && clockid != CLOCK_REALTIME))
		return -EINVAL;
	timerfd_ctx *ctx = static_cast<timerfd_ctx *>(kmalloc(sizeof(timerfd_ctx), GFP_KERNEL | __GFP_ZERO));
	if (!ctx)
		return -ENOMEM;
	init_waitqueue_head(&ctx->wqh);
	INIT_LIST_HEAD(&ctx->clist);
	ctx->clockid = clockid;
	// The descriptor can be queried or closed before it is ever set, and both paths need an
	// initialised timer.
	hrtimer_init(&ctx->tmr, clockid, HRTIMER_MODE_ABS);
	// The baseline against which timerfd_clock_was_set detects a change.
	ctx->moffs = ktime_get_monotonic_offset();
	int ufd = anon_inode_getfd("[timerfd]", &timerfd_fops, ctx, O_RDWR | (flags & TFD_SHARED_FCNTL_FLAGS));
	// Without a descriptor no release will ever run, so the context is freed here.
	if (ufd < 0)
		kfree(ctx);
	return ufd;
}

long sys_timerfd_settime(int ufd, int flags, const itimerspec *utmr, itimerspec *otmr)
{
	itimerspec knew;
	if (user_read_block(&knew, utmr, sizeof(knew)))
		return -EFAULT;
	if (((unsigned)flags & ~TFD_SETTIME_FLAGS) || !itimerspec_valid(&knew))
		return -EINVAL;
	file *f = fget_of_kind(ufd, &timerfd_fops);
	if (IS_ERR(f))
		return PTR_ERR(f);
	timerfd_ctx *ctx = static_cast<timerfd_ctx *>(f->private_data);
	timerfd_setup_cancel(ctx, (unsigned)flags);
	unsigned long fl;
	// A negative result means the timer function is running right now. Interrupts are let in
	// between attempts so that it can finish; the loop ends with them masked, and they stay so
	// until the new setting is in place, so that no tick of the old one slips in.
	for (;;) {
		fl = local_irq_save();
		if (hrtimer_try_to_cancel(&ctx->tmr) >= 0)
			break;
		local_irq_restore(fl);
	}
	/* The old setting names the next expiry of a periodic timer, not a past one. */
	if (ctx->expired && ctx->tintv)
		hrtimer_forward(&ctx->tmr, hrtimer_cb_get_time(&ctx->tmr), ctx->tintv);
	itimerspec kold = timerfd_setting(ctx);
	int ret = timerfd_setup(ctx, (unsigned)flags, &knew);
	local_irq_restore(fl);
	fput(f);
	// The old setting is copied out only on success. A bad otmr gives -EFAULT even though the new
	// setting is already in force.
	if (!ret && otmr && user_write_block(otmr, &kold, sizeof(kold)))
		return -EFAULT;
	return ret;
}

long sys_timerfd_gettime(int ufd, itimerspec *otmr)
{
	file *f = fget_of_kind(ufd, &timerfd_fops);
	if (IS_ERR(f))
		return PTR_ERR(f);
	timerfd_ctx *ctx = static_cast<timerfd_ctx *>(f->private_data);
	unsigned long fl = local_irq_save();
	// Restarts an overdue periodic timer so that the remaining time refers to its next expiry. The
	// missed intervals are added to ticks and expired is cleared, so a later read returns them
	// once and does not forward again.
	if (ctx->expired && ctx->tintv) {
		ctx->expired = 0;
		ctx->ticks += timerfd_forward_restart(ctx) - 1;
	}
	itimerspec kcur = timerfd_setting(ctx);
	local_irq_restore(fl);
	fput(f);
	return user_write_block(otmr, &kcur, sizeof(kcur)) ? -EFAULT : 0;
}
