/*
 * The timer wheel, the tick's per-tick hook, expiry rounding and the
 * millisecond sleeps.
 *
 * A timer sits in the slot chosen from how far its expiry lies ahead of
 * the wheel's clock (timer_jiffies): tv1 by the expiry's low 8 bits for
 * the next 256 jiffies, then tv2..tv5 by the next 6-bit fields. When the
 * clock's low 8 bits wrap, one tv2 slot is re-sorted into tv1 (and, when
 * that slot index wraps too, one tv3 slot into tv2, and so on), so a timer
 * always reaches tv1 before its jiffy is processed. Placement and the
 * expiry loop use differences, never absolute values, so the 32-bit wrap
 * of jiffies needs no special case.
 */
#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/hardirq.h>
#include <qarno/hrtimer.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/irq_work.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/timer.h>
#include <qarno/wait.h>
#include <asm/thread_info.h>

namespace {

/* Every slot list starts empty, so timers can be armed before init_timers. */
constexpr tvec_base empty_base(tvec_base *self, unsigned long now)
{
	tvec_base b{};
	b.running_timer = nullptr;
	b.timer_jiffies = now;
	for (int i = 0; i < TVR_SIZE; i++)
		b.tv1[i] = { &self->tv1[i], &self->tv1[i] };
	for (int i = 0; i < TVN_SIZE; i++) {
		b.tv2[i] = { &self->tv2[i], &self->tv2[i] };
		b.tv3[i] = { &self->tv3[i], &self->tv3[i] };
		b.tv4[i] = { &self->tv4[i], &self->tv4[i] };
		b.tv5[i] = { &self->tv5[i], &self->tv5[i] };
	}
	return b;
}

} // namespace

constinit tvec_base boot_tvec_bases = empty_base(&boot_tvec_bases, INITIAL_JIFFIES);
constinit tvec_base *tvec_bases = &boot_tvec_bases;

static tvec_base *tbase_get_base(const timer_list *timer)
{
	return reinterpret_cast<tvec_base *>(reinterpret_cast<unsigned long>(timer->base) & ~TIMER_FLAG_MASK);
}

static unsigned tbase_get_flags(const timer_list *timer)
{
	return reinterpret_cast<unsigned long>(timer->base) & TIMER_FLAG_MASK;
}

void init_timer_key(timer_list *timer, unsigned flags, const char *, lock_class_key *)
{
	timer->entry.next = nullptr;
	timer->entry.prev = nullptr;
	timer->base = reinterpret_cast<tvec_base *>(reinterpret_cast<unsigned long>(tvec_bases) | (flags & TIMER_FLAG_MASK));
	timer->slack = -1;
}

void set_timer_slack(timer_list *timer, int slack_hz) { timer->slack = slack_hz; }

static void internal_add_timer(tvec_base *base, timer_list *timer)
{
	unsigned long expires = timer->expires;
	unsigned long idx = expires - base->timer_jiffies;
	list_head *vec;
	if (idx < TVR_SIZE) {
		vec = &base->tv1[expires & TVR_MASK];
	} else if (idx < 1ul << (TVR_BITS + TVN_BITS)) {
		vec = &base->tv2[(expires >> TVR_BITS) & TVN_MASK];
	} else if (idx < 1ul << (TVR_BITS + 2 * TVN_BITS)) {
		vec = &base->tv3[(expires >> (TVR_BITS + TVN_BITS)) & TVN_MASK];
	} else if (idx < 1ul << (TVR_BITS + 3 * TVN_BITS)) {
		vec = &base->tv4[(expires >> (TVR_BITS + 2 * TVN_BITS)) & TVN_MASK];
	} else if (static_cast<long>(idx) < 0) {
		/* Already due: the next jiffy the wheel processes runs it. */
		vec = &base->tv1[base->timer_jiffies & TVR_MASK];
	} else {
		vec = &base->tv5[(expires >> (TVR_BITS + 3 * TVN_BITS)) & TVN_MASK];
	}
	list_add_tail(&timer->entry, vec);
}

static void detach_timer(timer_list *timer)
{
	__list_del(timer->entry.prev, timer->entry.next);
	timer->entry.next = nullptr;
	timer->entry.prev = LIST_POISON2;
}

/* The latest expiry within the slack that has the most trailing zero bits. */
static unsigned long apply_slack(const timer_list *timer, unsigned long expires)
{
	unsigned long limit;
	if (timer->slack >= 0) {
		limit = expires + static_cast<unsigned long>(timer->slack);
	} else {
		long delta = static_cast<long>(expires - jiffies);
		if (delta < 256)
			return expires;
		limit = expires + (static_cast<unsigned long>(delta) >> 8);
	}
	if (limit == expires)
		return expires;
	unsigned long bit = __fls(expires ^ limit);
	return limit & ~((1ul << bit) - 1);
}

static int __mod_timer(timer_list *timer, unsigned long expires, bool pending_only)
{
	BUG_ON(!timer->function);
	guard<irqsave> g;
	int ret = 0;
	if (timer_pending(timer)) {
		detach_timer(timer);
		ret = 1;
	} else if (pending_only) {
		return 0;
	}
	timer->expires = expires;
	internal_add_timer(tbase_get_base(timer), timer);
	return ret;
}

int mod_timer(timer_list *timer, unsigned long expires)
{
	expires = apply_slack(timer, expires);
	if (timer_pending(timer) && timer->expires == expires)
		return 1;
	return __mod_timer(timer, expires, false);
}

int mod_timer_pinned(timer_list *timer, unsigned long expires)
{
	if (timer->expires == expires && timer_pending(timer))
		return 1;
	return __mod_timer(timer, expires, false);
}

int mod_timer_pending(timer_list *timer, unsigned long expires) { return __mod_timer(timer, expires, true); }

void add_timer(timer_list *timer)
{
	BUG_ON(timer_pending(timer));
	mod_timer(timer, timer->expires);
}

void add_timer_on(timer_list *timer, int)
{
	BUG_ON(timer_pending(timer) || !timer->function);
	guard<irqsave> g;
	internal_add_timer(tbase_get_base(timer), timer);
}

int del_timer(timer_list *timer)
{
	int ret = 0;
	guard<irqsave> g;
	if (timer_pending(timer)) {
		detach_timer(timer);
		ret = 1;
	}
	return ret;
}

int try_to_del_timer_sync(timer_list *timer)
{
	guard<irqsave> g;
	tvec_base *base = tbase_get_base(timer);
	int ret = -1;
	if (base->running_timer != timer) {
		ret = 0;
		if (timer_pending(timer)) {
			detach_timer(timer);
			ret = 1;
		}
	}
	return ret;
}

/* Moves a whole slot list onto head (uninitialised before) and leaves the slot empty. */
static void take_slot(list_head *slot, list_head *head)
{
	INIT_LIST_HEAD(head);
	if (list_empty(slot))
		return;
	head->next = slot->next;
	head->prev = slot->prev;
	head->next->prev = head;
	head->prev->next = head;
	INIT_LIST_HEAD(slot);
}

/* Re-sorts one coarse slot into the finer arrays; returns index (0: the next array is due too). */
static unsigned long cascade(tvec_base *base, list_head *tv, unsigned long index)
{
	list_head tv_list;
	take_slot(&tv[index], &tv_list);
	while (!list_empty(&tv_list)) {
		timer_list *timer = list_first_entry(&tv_list, timer_list, entry);
		BUG_ON(tbase_get_base(timer) != base);
		list_del(&timer->entry);
		internal_add_timer(base, timer);
	}
	return index;
}

static void call_timer_fn(void (*fn)(unsigned long), unsigned long data)
{
	static constinit bool warned __warn_once_flag;
	u32 count = preempt_count();
	fn(data);
	if (count != preempt_count()) {
		if (!warned) {
			warned = true;
			warn_slowpath_fmt(WARN_SITE("kernel/timer"), 1120, "timer: %pF preempt leak: %08x -> %08x\n",
					  reinterpret_cast<void *>(fn), count, preempt_count());
		}
		/* Repaired, so the rest of the loop runs with the count it started with. */
		current_thread_info()->preempt_count = static_cast<int>(count);
	}
}

static unsigned long tv_index(unsigned long j, int level)
{
	return (j >> (TVR_BITS + level * TVN_BITS)) & TVN_MASK;
}

static void __run_timers(tvec_base *base)
{
	local_irq_disable();
	while (static_cast<long>(jiffies - base->timer_jiffies) >= 0) {
		unsigned long now = base->timer_jiffies;
		unsigned long index = now & TVR_MASK;
		if (!index && !cascade(base, base->tv2, tv_index(now, 0)) && !cascade(base, base->tv3, tv_index(now, 1)) &&
		    !cascade(base, base->tv4, tv_index(now, 2)))
			cascade(base, base->tv5, tv_index(now, 3));
		base->timer_jiffies++;
		list_head work_list;
		list_head *head = &work_list;
		take_slot(&base->tv1[index], head);
		while (!list_empty(head)) {
			timer_list *timer = list_first_entry(head, timer_list, entry);
			void (*fn)(unsigned long) = timer->function;
			unsigned long data = timer->data;
			bool irqsafe = tbase_get_flags(timer) & TIMER_IRQSAFE;
			base->running_timer = timer;
			detach_timer(timer);
			if (irqsafe) {
				call_timer_fn(fn, data);
			} else {
				local_irq_enable();
				call_timer_fn(fn, data);
				local_irq_disable();
			}
		}
	}
	base->running_timer = nullptr;
	local_irq_enable();
}

/* The TIMER software interrupt. */
static void run_timer_softirq(softirq_action *)
{
	tvec_base *base = tvec_bases;
	hrtimer_run_pending();
	if (static_cast<long>(jiffies - base->timer_jiffies) >= 0)
		__run_timers(base);
}

void run_local_timers()
{
	hrtimer_run_queues();
	raise_softirq(TIMER_SOFTIRQ);
}

void update_process_times(int user_tick)
{
	task_struct *p = get_current();
	account_process_tick(p, user_tick);
	run_local_timers();
	rcu_check_callbacks(0, user_tick);
	if (in_irq())
		irq_work_run();
	scheduler_tick();
	run_posix_cpu_timers(p);
}

void __init init_timers()
{
	tvec_base *base = tvec_bases;
	{
		guard<irqsave> g;
		for (list_head &l : base->tv1)
			INIT_LIST_HEAD(&l);
		for (int i = 0; i < TVN_SIZE; i++) {
			INIT_LIST_HEAD(&base->tv2[i]);
			INIT_LIST_HEAD(&base->tv3[i]);
			INIT_LIST_HEAD(&base->tv4[i]);
			INIT_LIST_HEAD(&base->tv5[i]);
		}
		base->running_timer = nullptr;
		base->timer_jiffies = jiffies;
	}
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}

/*
 * The earliest jiffy a pending timer runs at, measured from the wheel's
 * clock (a timer already behind it runs at the clock itself). A scan of
 * every slot, never on the tick's path.
 */
static bool next_timer_expiry(const tvec_base *base, unsigned long *next)
{
	unsigned long best = ~0ul;
	bool found = false;
	auto scan = [&](const list_head *slots, int n) {
		for (int i = 0; i < n; i++) {
			for (const list_head *pos = slots[i].next; pos != &slots[i]; pos = pos->next) {
				const timer_list *t = list_entry(pos, timer_list, entry);
				long ahead = static_cast<long>(t->expires - base->timer_jiffies);
				unsigned long d = ahead < 0 ? 0 : static_cast<unsigned long>(ahead);
				if (d < best)
					best = d;
				found = true;
			}
		}
	};
	scan(base->tv1, TVR_SIZE);
	scan(base->tv2, TVN_SIZE);
	scan(base->tv3, TVN_SIZE);
	scan(base->tv4, TVN_SIZE);
	scan(base->tv5, TVN_SIZE);
	if (found)
		*next = base->timer_jiffies + best;
	return found;
}

unsigned long get_next_timer_interrupt(unsigned long now)
{
	unsigned long next;
	bool found;
	{
		guard<irqsave> g;
		found = next_timer_expiry(tvec_bases, &next);
	}
	if (!found)
		return now + NEXT_TIMER_MAX_DELTA;
	return time_before(next, now) ? now : next;
}

/* Rounding to whole seconds. */

static unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	/* Processors are skewed by 3 jiffies each, so their rounded timers do not all fire at once. */
	j += static_cast<unsigned long>(cpu) * 3;
	unsigned long rem = j % HZ;
	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= static_cast<unsigned long>(cpu) * 3;
	return j <= jiffies ? original : j;
}

unsigned long __round_jiffies(unsigned long j, int cpu) { return round_jiffies_common(j, cpu, false); }
unsigned long __round_jiffies_up(unsigned long j, int cpu) { return round_jiffies_common(j, cpu, true); }

static unsigned long round_relative(unsigned long delta, int cpu, bool force_up)
{
	unsigned long now = jiffies;
	unsigned long rounded = round_jiffies_common(now + delta, cpu, force_up);
	return jiffies < rounded ? rounded - now : delta;
}

unsigned long __round_jiffies_relative(unsigned long j, int cpu) { return round_relative(j, cpu, false); }
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu) { return round_relative(j, cpu, true); }
unsigned long round_jiffies(unsigned long j) { return __round_jiffies(j, 0); }
unsigned long round_jiffies_relative(unsigned long j) { return __round_jiffies_relative(j, 0); }
unsigned long round_jiffies_up(unsigned long j) { return __round_jiffies_up(j, 0); }
unsigned long round_jiffies_up_relative(unsigned long j) { return __round_jiffies_up_relative(j, 0); }

/* Sleeps. */

void process_timeout(unsigned long data) { wake_up_process(reinterpret_cast<task_struct *>(data)); }

void msleep(unsigned int msecs)
{
	/*
	 * The idle task cannot sleep (its schedule returns at once, with a
	 * complaint each time): an oops there with panic_on_oops waits here,
	 * so it waits by the clock instead.
	 */
	if (get_current()->pid == 0) {
		mdelay(msecs);
		return;
	}
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;
	while (timeout) {
		get_current()->state = TASK_UNINTERRUPTIBLE;
		timeout = static_cast<unsigned long>(schedule_timeout(static_cast<long>(timeout)));
	}
}

unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;
	while (timeout && !signal_pending(get_current())) {
		get_current()->state = TASK_INTERRUPTIBLE;
		timeout = static_cast<unsigned long>(schedule_timeout(static_cast<long>(timeout)));
	}
	return jiffies_to_msecs(timeout);
}

void usleep_range(unsigned long min, unsigned long max)
{
	/* Meant for less than a second: the microseconds go unnormalised into the nanosecond word. */
	ktime_t kmin = ktime_set(0, static_cast<u32>(min * 1000));
	unsigned long delta = static_cast<u32>((max - min) * 1000);
	get_current()->state = TASK_UNINTERRUPTIBLE;
	schedule_hrtimeout_range(&kmin, delta, HRTIMER_MODE_REL);
}
