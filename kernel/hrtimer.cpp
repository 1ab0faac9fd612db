/*
 * High-resolution timers: three clock bases of one processor, each a
 * timer queue ordered by hard expiry. Low resolution: the tick samples
 * the clocks and runs what expired. High resolution: the clock-event
 * device is kept programmed for the earliest expiry (in monotonic time)
 * and hrtimer_interrupt runs the expired timers.
 */
#include <qarno/bug.h>
#include <qarno/clockchips.h>
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>

// Queues timers on their clock base and runs their functions once they expire. A start enqueues
// the timer and, in high resolution, reprograms the event device if the timer became the earliest;
// expiry dequeues it, calls its function and requeues it on request. Expiries are kept in the
// base's own clock, so a base's offset is subtracted to get device time and added to monotonic
// time to test a timer. The queues and the shared processor record are changed with interrupts
// masked. The system starts in low resolution, and hrtimer_run_pending makes the switch when the
// tick code allows it.
constinit hrtimer_cpu_base hrtimer_bases = {
	.expires_next = KTIME_MAX,
	.clock_base = {
		{ &hrtimer_bases, HRTIMER_BASE_MONOTONIC, CLOCK_MONOTONIC, { RB_ROOT, nullptr },
		  ktime_set(0, LOW_RES_NSEC), ktime_get, 0, 0 },
		{ &hrtimer_bases, HRTIMER_BASE_REALTIME, CLOCK_REALTIME, { RB_ROOT, nullptr },
		  ktime_set(0, LOW_RES_NSEC), ktime_get_real, 0, 0 },
		{ &hrtimer_bases, HRTIMER_BASE_BOOTTIME, CLOCK_BOOTTIME, { RB_ROOT, nullptr },
		  ktime_set(0, LOW_RES_NSEC), ktime_get_boottime, 0, 0 },
	},
};

// Set by the "highres=" boot option and consulted by hrtimer_run_pending, so it has no effect once
// the switch has been made.
constinit int hrtimer_hres_enabled = 1;

// Indexed by clock id. Ids without a base of their own fall back to the monotonic one.
constinit const int hrtimer_clock_to_base_table[MAX_CLOCKS] = {
	HRTIMER_BASE_REALTIME, HRTIMER_BASE_MONOTONIC, HRTIMER_BASE_MONOTONIC, HRTIMER_BASE_MONOTONIC,
	HRTIMER_BASE_MONOTONIC, HRTIMER_BASE_MONOTONIC, HRTIMER_BASE_MONOTONIC, HRTIMER_BASE_BOOTTIME,
	HRTIMER_BASE_MONOTONIC, HRTIMER_BASE_MONOTONIC, HRTIMER_BASE_MONOTONIC, HRTIMER_BASE_MONOTONIC,
	HRTIMER_BASE_MONOTONIC, HRTIMER_BASE_MONOTONIC, HRTIMER_BASE_MONOTONIC, HRTIMER_BASE_MONOTONIC,
};

/* ktime arithmetic on the {seconds, nanoseconds} pair. */

ktime_t ktime_add_safe(ktime_t lhs, ktime_t rhs)
{
	// Expects non-negative operands. A sum that wrapped shows as negative or smaller than an
	// operand and is replaced by a far-future time; otherwise a huge relative timeout would look
	// already expired.
	ktime_t res = ktime_add(lhs, rhs);
	if (res < 0 || res < lhs || res < rhs)
		res = ktime_set(TIME_T_MAX, 0);
	return res;
}

ktime_t ktime_add_ns(ktime_t kt, u64 nsec)
{
	if (nsec < (u64)NSEC_PER_SEC)
		return ktime_add(kt, ktime_set(0, (unsigned long)nsec));
	// ktime_set wants its nanosecond part below one second, so 2500000000 is split into 2 s and
	// 500000000 ns. Second counts above 0x7fffffff saturate to KTIME_MAX.
	u32 rem;
	u64 secs = div_u64_rem(nsec, NSEC_PER_SEC, &rem);
	if (secs > 0x7fffffffull)
		return KTIME_MAX;
	return ktime_add(kt, ktime_set((long)secs, rem));
}

ktime_t ktime_sub_ns(ktime_t kt, u64 nsec)
{
	if (nsec < (u64)NSEC_PER_SEC)
		return ktime_sub(kt, ktime_set(0, (unsigned long)nsec));
	u32 rem;
	u64 secs = div_u64_rem(nsec, NSEC_PER_SEC, &rem);
	return ktime_sub(kt, ktime_set((long)secs, rem));
}

u64 ktime_divns(ktime_t kt, s64 div)
{
	u64 dclc = (u64)ktime_to_ns(kt);
	u64 d = (u64)div;
	int sft = 0;
	// div_u64 takes a 32-bit divisor, so both numbers are halved until the divisor fits:
	// 6000000000 becomes 3000000000 with one shift. The bits shifted out can make the quotient
	// slightly inexact, which hrtimer_forward allows for.
	while (d >> 32) {
		sft++;
		d >>= 1;
	}
	dclc >>= sft;
	return div_u64(dclc, (u32)d);
}

namespace {

hrtimer_cpu_base &cpu_base() { return hrtimer_bases; }

// Refreshes the distance of the realtime and boottime clocks from monotonic time. The monotonic
// base keeps its offset of zero.
void hrtimer_update_offsets(hrtimer_cpu_base *base)
{
	ktime_t real, boot;
	ktime_get_update_offsets(&real, &boot);
	base->clock_base[HRTIMER_BASE_REALTIME].offset = real;
	base->clock_base[HRTIMER_BASE_BOOTTIME].offset = boot;
}

bool hrtimer_is_hres_active() { return hrtimer_bases.hres_active; }

timerqueue_node *base_first(hrtimer_clock_base *base) { return timerqueue_getnext(&base->active); }

// Valid only while the queue node is the first member of hrtimer.
hrtimer *node_timer(timerqueue_node *node) { return reinterpret_cast<hrtimer *>(node); }

/* The earliest expiry over the bases, in monotonic time; never negative. */
void hrtimer_force_reprogram(hrtimer_cpu_base *cpu, int skip_equal)
{
	ktime_t expires_next = KTIME_MAX;
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		hrtimer_clock_base *base = &cpu->clock_base[i];
		if (!(cpu->active_bases & (1u << i)))
			continue;
		timerqueue_node *next = base_first(base);
		/* A base whose last timer is being removed still has its bit. */
		if (!next)
			continue;
		ktime_t expires = ktime_sub(next->expires, base->offset);
		// A clock that was set forward can put an expiry before monotonic zero; 0 makes the device
		// fire as soon as it can.
		if (expires < 0)
			expires = 0;
		if (expires < expires_next)
			expires_next = expires;
	}
	// Spares the device when removing a timer left another one with the same expiry in front.
	if (skip_equal && expires_next == cpu->expires_next)
		return;
	cpu->expires_next = expires_next;
	if (expires_next != KTIME_MAX)
		tick_program_event(expires_next, 1);
}

/*
 * 0 when the device was programmed (or needs no programming); non-zero
 * when the expiry has passed. A start that wakes nothing and that the
 * device refused leaves it forced for the earliest expiry.
 */
int hrtimer_reprogram(hrtimer *timer, hrtimer_clock_base *base, int wakeup)
{
	hrtimer_cpu_base *cpu = base->cpu_base;
	WARN_ON_ONCE_AT(hrtimer_get_expires(timer) < 0, "kernel/hrtimer", 592);
	// The timer is being started from its own callback. The running interrupt pass looks at the
	// head of this base again afterwards and accounts for it there.
	if (hrtimer_callback_running(timer))
		return 0;
	ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);
	if (expires < 0)
		return -ETIME;
	// Either the device already fires early enough, or hrtimer_interrupt has imposed a pause after
	// a hang that a new timer must not cut short.
	if (expires >= cpu->expires_next || cpu->hang_detected)
		return 0;
	int res = tick_program_event(expires, 0);
	if (!res) {
		cpu->expires_next = expires;
	} else if (!wakeup) {
		/*
		 * Refused, the device may hold a match already passed, which
		 * raises nothing for a wrap of its counter, and with nothing
		 * woken only an interrupt runs the software interrupt: force
		 * an event to come.
		 */
		hrtimer_force_reprogram(cpu, 0);
	}
	return res;
}

int enqueue_hrtimer(hrtimer *timer, hrtimer_clock_base *base)
{
	timerqueue_add(&base->active, &timer->node);
	base->cpu_base->active_bases |= 1u << base->index;
	timer->state |= HRTIMER_STATE_ENQUEUED;
	// Only a new head of the queue can need an earlier device event, so callers use this result to
	// decide whether to reprogram.
	return base_first(base) == &timer->node;
}

void __remove_hrtimer(hrtimer *timer, hrtimer_clock_base *base, unsigned long newstate, int reprogram)
{
	if (timer->state & HRTIMER_STATE_ENQUEUED) {
		timerqueue_node *first = base_first(base);
		timerqueue_del(&base->active, &timer->node);
		// Marks the node as unqueued. Its expiry has to survive this, as it is read again just
		// below.
		timerqueue_init(&timer->node);
		if (&timer->node == first && reprogram && hrtimer_is_hres_active()) {
			ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);
			// The device needs a new event only if it was set for this very timer; another base
			// may hold the earlier expiry.
			if (base->cpu_base->expires_next == expires)
				hrtimer_force_reprogram(base->cpu_base, 1);
		}
		if (!base_first(base))
			base->cpu_base->active_bases &= ~(1u << base->index);
	}
	timer->state = newstate;
}

int remove_hrtimer(hrtimer *timer, hrtimer_clock_base *base)
{
	if (!hrtimer_is_queued(timer))
		return 0;
	// The callback bit is carried over, so a timer restarted from its own function is still seen
	// as running by hrtimer_try_to_cancel.
	__remove_hrtimer(timer, base, timer->state & HRTIMER_STATE_CALLBACK, 1);
	return 1;
}

void __run_hrtimer(hrtimer *timer, ktime_t *)
{
	hrtimer_clock_base *base = timer->base;
	WARN_ON_AT(!irqs_disabled(), "kernel/hrtimer", 1221);
	// The state becomes "callback only" before the function runs, which lets the function start
	// its timer again. No reprogramming here: the caller deals with the device after its pass.
	__remove_hrtimer(timer, base, HRTIMER_STATE_CALLBACK, 0);
	hrtimer_restart restart;
	// Does the same steps as hrtimer_wakeup without going through the function pointer, so a
	// change to one belongs in the other too. The task pointer is cleared before the wake-up, so
	// the sleeper can tell that the timer fired.
	if (timer->function == hrtimer_wakeup) {
		hrtimer_sleeper *t = reinterpret_cast<hrtimer_sleeper *>(timer);
		task_struct *task = t->task;
		t->task = nullptr;
		if (task)
			wake_up_process(task);
		restart = HRTIMER_NORESTART;
	} else {
		restart = timer->function(timer);
	}
	if (restart != HRTIMER_NORESTART) {
		// A function that asks for a restart must not have queued the timer itself, or it would be
		// inserted twice.
		BUG_ON(timer->state != HRTIMER_STATE_CALLBACK);
		enqueue_hrtimer(timer, base);
	}
	WARN_ON_ONCE_AT(!(timer->state & HRTIMER_STATE_CALLBACK), "kernel/hrtimer", 1249);
	timer->state &= ~HRTIMER_STATE_CALLBACK;
}

/* One pass over the bases at now; the next expiry left (KTIME_MAX when none). */
ktime_t hrtimer_interrupt_pass(hrtimer_cpu_base *cpu, ktime_t now)
{
	ktime_t expires_next = KTIME_MAX;
	cpu->expires_next = KTIME_MAX;
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		if (!(cpu->active_bases & (1u << i)))
			continue;
		hrtimer_clock_base *base = &cpu->clock_base[i];
		ktime_t basenow = ktime_add(now, base->offset);
		timerqueue_node *node;
		while ((node = base_first(base))) {
			hrtimer *timer = node_timer(node);
			// The queue is ordered by hard expiry but a timer may run from its soft expiry on.
			// With soft 100 and hard 150, an interrupt at 120 for another timer runs this one as
			// well; without such an interrupt the device fires at 150.
			if (basenow < hrtimer_get_softexpires(timer)) {
				ktime_t expires = ktime_sub(hrtimer_get_expires(timer), base->offset);
				if (expires < 0)
					expires = KTIME_MAX;
				if (expires < expires_next)
					expires_next = expires;
				break;
			}
			__run_hrtimer(timer, &basenow);
		}
	}
	return expires_next;
}

void run_hrtimer_softirq(softirq_action *)
{
	hrtimer_cpu_base *cpu = &cpu_base();
	if (cpu->clock_was_set) {
		// Cleared before the call, so a request arriving meanwhile is kept for the next run.
		cpu->clock_was_set = 0;
		clock_was_set();
	}
	hrtimer_peek_ahead_timers();
}

/* Interrupts masked: refresh the offsets and program for the earliest expiry. */
void retrigger_next_event()
{
	hrtimer_cpu_base *cpu = &cpu_base();
	// In low resolution there is nothing to program; the tick samples the clocks afresh.
	if (!hrtimer_is_hres_active())
		return;
	hrtimer_update_offsets(cpu);
	hrtimer_force_reprogram(cpu, 0);
}

} // namespace

void hrtimer_init(hrtimer *timer, int clock_id, hrtimer_mode mode)
{
	memset(timer, 0, sizeof(*timer));
	// A relative timeout must not stretch or shrink when the wall clock is set, so it is moved to
	// the monotonic base.
	if (clock_id == CLOCK_REALTIME && mode != HRTIMER_MODE_ABS)
		clock_id = CLOCK_MONOTONIC;
	// The unsigned comparison sends negative clock ids to the monotonic base along with those that
	// are too large.
	int index = (unsigned)clock_id < (unsigned)MAX_CLOCKS ? hrtimer_clock_to_base_table[clock_id]
							     : HRTIMER_BASE_MONOTONIC;
	timer->base = &cpu_base().clock_base[index];
	timerqueue_init(&timer->node);
}

int __hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, unsigned long delta_ns, hrtimer_mode mode,
			     int wakeup)
{
	guard<irqsave> guard;
	hrtimer_clock_base *base = timer->base;
	// Dequeued first because the expiry is the sort key and must not change while the node is in
	// the tree. The result, 1 if the timer was queued and 0 if not, is what the caller gets back.
	int ret = remove_hrtimer(timer, base);
	// From here on the time is absolute in the base's clock. The saturating addition keeps very
	// long timeouts in the future.
	if (mode & HRTIMER_MODE_REL)
		tim = ktime_add_safe(tim, base->get_time());
	hrtimer_set_expires_range_ns(timer, tim, delta_ns);
	int leftmost = enqueue_hrtimer(timer, base);
	if (leftmost && hrtimer_is_hres_active() && hrtimer_reprogram(timer, base, wakeup)) {
		/* Already past: the HRTIMER software interrupt runs it. */
		if (wakeup)
			raise_softirq_irqoff(HRTIMER_SOFTIRQ);
		else
			__raise_softirq_irqoff(HRTIMER_SOFTIRQ);
	}
	return ret;
}

int hrtimer_start_range_ns(hrtimer *timer, ktime_t tim, unsigned long delta_ns, hrtimer_mode mode)
{
	return __hrtimer_start_range_ns(timer, tim, delta_ns, mode, 1);
}

int hrtimer_start(hrtimer *timer, ktime_t tim, hrtimer_mode mode)
{
	return __hrtimer_start_range_ns(timer, tim, 0, mode, 1);
}

// Returns -1 while the callback runs, 0 if the timer was not queued and 1 if it was removed.
int hrtimer_try_to_cancel(hrtimer *timer)
{
	guard<irqsave> guard;
	if (hrtimer_callback_running(timer))
		return -1;
	return remove_hrtimer(timer, timer->base);
}

// Spins until the callback has finished, so calling it from the timer's own callback would never
// return.
int hrtimer_cancel(hrtimer *timer)
{
	for (;;) {
		int ret = hrtimer_try_to_cancel(timer);
		if (ret >= 0)
			return ret;
		cpu_relax();
	}
}

// Moves the expiry past now in whole intervals and returns how many were added, 0 if it has not
// expired yet. With expiry 100, now 350 and interval 100, the division gives 2 and moves it to
// 300; the final step makes it 400 and the result 3. The timer must not be queued, as its sort key
// changes.
u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval)
{
	ktime_t delta = ktime_sub(now, hrtimer_get_expires(timer));
	if (delta < 0)
		return 0;
	// Also keeps a zero interval from reaching the division.
	if (interval < timer->base->resolution)
		interval = timer->base->resolution;

	u64 orun = 1;
	if (delta >= interval) {
		s64 incr = ktime_to_ns(interval);
		orun = ktime_divns(delta, incr);
		timer->_softexpires = ktime_add_ns(timer->_softexpires, (u64)incr * orun);
		timer->node.expires = ktime_add_ns(timer->node.expires, (u64)incr * orun);
		// Whole intervals normally end at or before now; an inexact quotient from ktime_divns can
		// overshoot, and then no further step is due.
		if (hrtimer_get_expires(timer) > now)
			return orun;
		orun++;
	}
	timer->_softexpires = ktime_add_safe(timer->_softexpires, interval);
	timer->node.expires = ktime_add_safe(timer->node.expires, interval);
	return orun;
}

ktime_t hrtimer_get_remaining(const hrtimer *timer)
{
	guard<irqsave> guard;
	// Negative once the expiry has passed.
	return ktime_sub(hrtimer_get_expires(timer), timer->base->get_time());
}

int hrtimer_get_res(int which_clock, timespec *tp)
{
	int index = (unsigned)which_clock < (unsigned)MAX_CLOCKS ? hrtimer_clock_to_base_table[which_clock]
								  : HRTIMER_BASE_MONOTONIC;
	*tp = ktime_to_timespec(cpu_base().clock_base[index].resolution);
	return 0;
}

hrtimer_restart hrtimer_wakeup(hrtimer *timer)
{
	hrtimer_sleeper *t = reinterpret_cast<hrtimer_sleeper *>(timer);
	task_struct *task = t->task;
	t->task = nullptr;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

void hrtimer_init_sleeper(hrtimer_sleeper *sl, task_struct *task)
{
	sl->timer.function = hrtimer_wakeup;
	sl->task = task;
}

void hrtimer_interrupt(clock_event_device *dev)
{
	hrtimer_cpu_base *cpu = &cpu_base();
	BUG_ON(!cpu->hres_active);
	cpu->nr_events++;
	dev->next_event = KTIME_MAX;

	ktime_t real, boot;
	ktime_t entry_time = ktime_get_update_offsets(&real, &boot);
	cpu->clock_base[HRTIMER_BASE_REALTIME].offset = real;
	cpu->clock_base[HRTIMER_BASE_BOOTTIME].offset = boot;
	ktime_t now = entry_time;
	int retries = 0;
	for (;;) {
		ktime_t expires_next = hrtimer_interrupt_pass(cpu, now);
		cpu->expires_next = expires_next;
		// Programming without force fails when the expiry has passed while callbacks ran. The
		// clock is then read again and another pass made, up to three in all.
		if (expires_next == KTIME_MAX || !tick_program_event(expires_next, 0)) {
			cpu->hang_detected = 0;
			return;
		}
		now = ktime_get_update_offsets(&real, &boot);
		cpu->clock_base[HRTIMER_BASE_REALTIME].offset = real;
		cpu->clock_base[HRTIMER_BASE_BOOTTIME].offset = boot;
		cpu->nr_retries++;
		if (++retries >= 3)
			break;
	}

	/* Three passes and still behind: give the system 100 ms at most to breathe. */
	cpu->nr_hangs++;
	// From now on hrtimer_reprogram leaves the device alone, until a later interrupt gets through
	// its passes and clears this.
	cpu->hang_detected = 1;
	ktime_t delta = ktime_sub(now, entry_time);
	if (delta > cpu->max_hang_time)
		cpu->max_hang_time = delta;
	// The pause equals the time just spent: 30 ms of callbacks give a 30 ms pause, while 250 ms
	// are cut to 100 ms.
	if (delta > ktime_set(0, 100 * NSEC_PER_MSEC))
		delta = ktime_set(0, 100 * NSEC_PER_MSEC);
	tick_program_event(ktime_add(now, delta), 1);
	static constinit bool warned;
	if (!warned) {
		warned = true;
		printk(KERN_WARNING "hrtimer: interrupt took %llu ns\n",
		       (unsigned long long)ktime_to_ns(ktime_sub(now, entry_time)));
	}
}

// Runs the interrupt handler by hand, with interrupts masked as it expects, for expiries that the
// device could not be programmed for.
void hrtimer_peek_ahead_timers()
{
	guard<irqsave> guard;
	if (!hrtimer_is_hres_active())
		return;
	clock_event_device *dev = tick_get_device(0)->evtdev;
	if (dev)
		hrtimer_interrupt(dev);
}

void hrtimer_run_queues()
{
	hrtimer_cpu_base *cpu = &cpu_base();
	if (hrtimer_is_hres_active())
		return;
	guard<irqsave> guard;
	bool sampled = false;
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		hrtimer_clock_base *base = &cpu->clock_base[i];
		if (!base_first(base))
			continue;
		// One sample serves all the bases, and it is taken only if some timer is queued.
		if (!sampled) {
			timespec xts, tom, slp;
			get_xtime_and_monotonic_and_sleep_offset(&xts, &tom, &slp);
			ktime_t xtim = timespec_to_ktime(xts);
			ktime_t mono = ktime_add(xtim, timespec_to_ktime(tom));
			cpu->clock_base[HRTIMER_BASE_REALTIME].softirq_time = xtim;
			cpu->clock_base[HRTIMER_BASE_MONOTONIC].softirq_time = mono;
			cpu->clock_base[HRTIMER_BASE_BOOTTIME].softirq_time =
				ktime_add(mono, timespec_to_ktime(slp));
			sampled = true;
		}
		timerqueue_node *node;
		while ((node = base_first(base))) {
			hrtimer *timer = node_timer(node);
			// Low resolution uses the hard expiry, and a timer due exactly at the sampled time
			// waits for the next tick.
			if (base->softirq_time <= hrtimer_get_expires(timer))
				break;
			__run_hrtimer(timer, &base->softirq_time);
		}
	}
}

void hrtimer_run_pending()
{
	if (hrtimer_is_hres_active())
		return;
	if (!tick_check_oneshot_change(!hrtimer_hres_enabled))
		return;
	{
		// Interrupts stay masked over the whole switch so that none sees it half done. hres_active
		// is set before the tick's own timer is set up, so that starting it can program the
		// device; the retrigger then picks the earliest timer of all bases.
		guard<irqsave> g;
		if (!tick_init_highres()) {
			hrtimer_cpu_base *cpu = &cpu_base();
			cpu->hres_active = 1;
			for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++)
				cpu->clock_base[i].resolution = ktime_set(0, 1);
			tick_setup_sched_timer();
			retrigger_next_event();
			return;
		}
	}
	printk(KERN_WARNING "Could not switch to high resolution mode on CPU %d\n", 0);
}

// Setting the wall clock moves realtime expiries relative to the device: 10 s forward brings an
// absolute realtime timer 10 s closer. The offsets are therefore reread and the device
// reprogrammed before timerfd is told.
void clock_was_set()
{
	{
		guard<irqsave> guard;
		retrigger_next_event();
	}
	timerfd_clock_was_set();
}

// Only records the request; run_hrtimer_softirq does the work later.
void clock_was_set_delayed()
{
	cpu_base().clock_was_set = 1;
	__raise_softirq_irqoff(HRTIMER_SOFTIRQ);
}

void hrtimers_resume()
{
	WARN_ONCE_AT(!irqs_disabled(), "kernel/hrtimer", 768, KERN_INFO "hrtimers_resume() called with IRQs enabled!");
	// Takes no guard of its own, hence the check above that interrupts are already masked.
	retrigger_next_event();
	timerfd_clock_was_set();
}

static int setup_hrtimer_hres(char *str)
{
	if (!strcmp(str, "off"))
		hrtimer_hres_enabled = 0;
	else if (!strcmp(str, "on"))
		hrtimer_hres_enabled = 1;
	else
		return 0;
	return 1;
}
__setup("highres=", setup_hrtimer_hres, 045);

void __init hrtimers_init()
{
	hrtimer_cpu_base *cpu = &cpu_base();
	for (int i = 0; i < HRTIMER_MAX_CLOCK_BASES; i++) {
		cpu->clock_base[i].cpu_base = cpu;
		timerqueue_init_head(&cpu->clock_base[i].active);
	}
	cpu->active_bases = 0;
	cpu->expires_next = KTIME_MAX;
	cpu->hres_active = 0;
	open_softirq(HRTIMER_SOFTIRQ, run_hrtimer_softirq);
}
