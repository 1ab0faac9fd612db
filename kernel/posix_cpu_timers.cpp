/*
 * CPU-time clocks and timers: clocks of a thread's or a process's user,
 * user + system (in ticks) and run time (in ns), the POSIX timers and
 * sleeps on them, the profiling and virtual interval timers, and the CPU
 * limits. Expiry is found by the tick, for the task it interrupted.
 *
 * Each task and group keeps its armed timers in a list per kind, sorted
 * by expiry, and the earliest expiry of each kind, so a tick with nothing
 * due costs a few comparisons.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/pid.h>
#include <qarno/posix-timers.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/resource.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

// Samples CPU time and fires the timers whose expiry it has reached. posix_cpu_timer_set turns a
// setting into an absolute expiry and arm_timer links it; at the tick run_posix_cpu_timers
// compares samples with cputime_expires, moves due timers to a private list and fires them, and
// posix_cpu_timer_schedule links a periodic one again. Group timers are measured by the totals in
// signal->cputimer, started by thread_group_cputimer and stopped by check_process_timers once
// nothing is armed. A timer owns a reference to its task until it is deleted or the task is found
// dead.
constexpr int REQUEUE_PENDING = 1;
/* At most one less than this many timers of a list fire in one tick. */
constexpr int MAXFIRE = 20;

constinit u32 onecputick;

// Pid 0 means the calling task, so one constant serves every caller.
constexpr int PROCESS_CLOCK = make_process_cpuclock(0, CPUCLOCK_SCHED);
constexpr int THREAD_CLOCK = make_thread_cpuclock(0, CPUCLOCK_SCHED);

bool same_thread_group(const task_struct *a, const task_struct *b) { return a->signal == b->signal; }
bool has_group_leader_pid(const task_struct *p) { return p->pid == p->tgid; }
bool thread_group_empty(const task_struct *p) { return list_empty(&p->thread_group); }

/* The expiry cache's slot of a kind: profiling in stime, virtual in utime, run time in the ns word. */
u64 expiry(const task_cputime &c, int kind)
{
	return kind == CPUCLOCK_PROF ? c.stime : kind == CPUCLOCK_VIRT ? c.utime : c.sum_exec_runtime;
}

void set_expiry(task_cputime &c, int kind, u64 v)
{
	if (kind == CPUCLOCK_PROF)
		c.stime = (unsigned long)v;
	else if (kind == CPUCLOCK_VIRT)
		c.utime = (unsigned long)v;
	else
		c.sum_exec_runtime = v;
}

/* A cached expiry of 0 is later than anything. */
bool expires_gt(u64 expires, u64 v) { return expires == 0 || expires > v; }

// Samples hold user and system time apart, so profiling is their sum, while a cache filled by
// set_expiry keeps the profiling expiry in stime alone. Reading either struct with the other's
// accessor gives wrong times.
u64 sample_of(const task_cputime &c, int kind)
{
	return kind == CPUCLOCK_PROF ? (u64)(c.utime + c.stime) : kind == CPUCLOCK_VIRT ? (u64)c.utime : c.sum_exec_runtime;
}

// An expiry of 0 is an empty slot and skipped. User 30 and system 20 against a cached stime of 50
// make 50 >= 50, which is due.
bool cputime_expired(const task_cputime &sample, const task_cputime &exp)
{
	for (int kind = 0; kind < CPUCLOCK_MAX; kind++) {
		u64 e = expiry(exp, kind);
		if (e && sample_of(sample, kind) >= e)
			return true;
	}
	return false;
}

bool cputime_zero(const task_cputime &c) { return !c.utime && !c.stime && !c.sum_exec_runtime; }

u64 timespec_to_sample(int kind, const timespec *tp)
{
	return kind == CPUCLOCK_SCHED ? (u64)timespec_to_ns(tp) : timespec_to_jiffies(tp);
}

void sample_to_timespec(int kind, u64 v, timespec *tp)
{
	if (kind == CPUCLOCK_SCHED)
		*tp = ns_to_timespec((s64)v);
	else
		jiffies_to_timespec((unsigned long)v, tp);
}

// Pid 0 passes for any valid kind. A thread clock has to belong to the caller's own group, whereas
// a process clock may be of another process but must name its leader.
int check_clock(int which_clock)
{
	int pid = cpuclock_pid(which_clock);
	if (cpuclock_which(which_clock) >= CPUCLOCK_MAX)
		return -EINVAL;
	if (pid == 0)
		return 0;
	task_struct *p = find_task_by_vpid(pid);
	if (!p || !(cpuclock_perthread(which_clock) ? same_thread_group(p, get_current()) : has_group_leader_pid(p)))
		return -EINVAL;
	return 0;
}

u64 cpu_clock_sample(int kind, task_struct *p)
{
	if (kind == CPUCLOCK_SCHED)
		return task_sched_runtime(p);
	task_cputime c = { p->utime, p->stime, 0 };
	return sample_of(c, kind);
}

// Adds up the threads on the spot and leaves the running totals alone, so merely reading a clock
// does not start them.
u64 cpu_clock_sample_group(int kind, task_struct *p)
{
	task_cputime c;
	thread_group_cputime(p, &c);
	return sample_of(c, kind);
}

/* From the group's running totals, which this starts; the running slice is not in them yet. */
u64 cpu_timer_sample_group(int kind, task_struct *p)
{
	task_cputime c;
	thread_group_cputimer(p, &c);
	u64 v = sample_of(c, kind);
	return kind == CPUCLOCK_SCHED ? v + task_delta_exec(p) : v;
}

u64 sample_for_timer(const k_itimer *timer, task_struct *p)
{
	int kind = cpuclock_which(timer->it_clock);
	return cpuclock_perthread(timer->it_clock) ? cpu_clock_sample(kind, p) : cpu_timer_sample_group(kind, p);
}

int posix_cpu_clock_getres(int which_clock, timespec *tp)
{
	int error = check_clock(which_clock);
	// Ticks are rounded up to whole nanoseconds: at an HZ of 300 one is 3333334.
	if (!error)
		*tp = { 0, cpuclock_which(which_clock) == CPUCLOCK_SCHED ? 1 : (long)((NSEC_PER_SEC + HZ - 1) / HZ) };
	return error;
}

int posix_cpu_clock_set(int which_clock, const timespec *)
{
	int error = check_clock(which_clock);
	return error ? error : -EPERM;
}

int posix_cpu_clock_get(int which_clock, timespec *tp)
{
	int kind = cpuclock_which(which_clock);
	int pid = cpuclock_pid(which_clock);
	bool thread = cpuclock_perthread(which_clock);
	task_struct *me = get_current();
	if (kind >= CPUCLOCK_MAX)
		return -EINVAL;
	u64 v;
	if (pid == 0) {
		v = thread ? cpu_clock_sample(kind, me) : cpu_clock_sample_group(kind, me);
	} else {
		// Masked interrupts keep the task from being released between the lookup and the sampling;
		// a null sighand marks one already released.
		guard<irqsave> g;
		task_struct *p = find_task_by_vpid(pid);
		if (!p)
			return -EINVAL;
		if (thread) {
			if (!same_thread_group(p, me))
				return -EINVAL;
			v = cpu_clock_sample(kind, p);
		} else {
			if (!thread_group_leader(p) || !p->sighand)
				return -EINVAL;
			v = cpu_clock_sample_group(kind, p);
		}
	}
	sample_to_timespec(kind, v, tp);
	return 0;
}

int posix_cpu_timer_create(k_itimer *timer)
{
	int clock = timer->it_clock;
	int pid = cpuclock_pid(clock);
	task_struct *me = get_current();
	if (cpuclock_which(clock) >= CPUCLOCK_MAX)
		return -EINVAL;
	INIT_LIST_HEAD(&timer->it.cpu.entry);
	task_struct *p;
	if (cpuclock_perthread(clock)) {
		p = pid ? find_task_by_vpid(pid) : me;
		if (p && !same_thread_group(p, me))
			p = nullptr;
	} else {
		p = pid ? find_task_by_vpid(pid) : me->group_leader;
		if (p && !has_group_leader_pid(p))
			p = nullptr;
	}
	timer->it.cpu.task = p;
	if (!p)
		return -EINVAL;
	// The timer's own reference, given back by posix_cpu_timer_del or by whichever call finds the
	// task dead.
	get_task_struct(p);
	return 0;
}

/* Into its list after every timer due no later; the first of a list sets the cache. */
void arm_timer(k_itimer *timer)
{
	task_struct *p = timer->it.cpu.task;
	int kind = cpuclock_which(timer->it_clock);
	bool thread = cpuclock_perthread(timer->it_clock);
	list_head *head = (thread ? p->cpu_timers : p->signal->cpu_timers) + kind;
	task_cputime &cache = thread ? p->cputime_expires : p->signal->cputime_expires;
	list_head *pos = head;
	k_itimer *next;
	list_for_each_entry(next, head, it.cpu.entry) {
		if (timer->it.cpu.expires < next->it.cpu.expires)
			break;
		pos = &next->it.cpu.entry;
	}
	list_add(&timer->it.cpu.entry, pos);
	// Only a new head can bring the earliest expiry forward. The cache may already hold something
	// earlier, since interval timers and the CPU limit use the same slots, so it is only ever
	// lowered here.
	if (pos == head && expires_gt(expiry(cache, kind), timer->it.cpu.expires))
		set_expiry(cache, kind, timer->it.cpu.expires);
}

/* Past now by whole intervals, each skipped one an overrun; no division. */
void bump_cpu_timer(k_itimer *timer, u64 now)
{
	u64 incr = timer->it.cpu.incr;
	if (!incr || now < timer->it.cpu.expires)
		return;
	// One interval is added so that the result lies beyond now. With incr 10, expires 100 and now
	// 135 delta is 45; incr doubles to 40, is taken once and counted as 4, and 20 and 10 no longer
	// fit in the 5 left. expires becomes 140 and it_overrun goes from -1 to 3.
	u64 delta = now + incr - timer->it.cpu.expires;
	int i = 0;
	// Compared with delta - incr instead of doubling first, which could overflow.
	for (; incr < delta - incr; i++)
		incr <<= 1;
	for (; i >= 0; incr >>= 1, i--) {
		if (delta < incr)
			continue;
		timer->it.cpu.expires += incr;
		timer->it_overrun = add_overrun(timer->it_overrun, 1ull << i);
		delta -= incr;
	}
}

/* The task is gone: the timer keeps only what was left, and can only be read or deleted. */
void clear_dead_task(k_itimer *timer, u64 now)
{
	list_del_init(&timer->it.cpu.entry);
	put_task_struct(timer->it.cpu.task);
	timer->it.cpu.task = nullptr;
	// From now on expires is the time left and not a point on the clock: 140 at time 135 becomes
	// 5, which posix_cpu_timer_get hands out unchanged. 0 means it was due.
	u64 e = timer->it.cpu.expires;
	timer->it.cpu.expires = e > now ? e - now : 0;
}

// The timer must be off its list, as an ignored periodic one is armed again right here. A periodic
// timer whose signal was queued stays unlinked until delivery; the other cases disarm it with
// expires 0.
void cpu_timer_fire(k_itimer *timer)
{
	if ((timer->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE) {
		timer->it.cpu.expires = 0;
	} else if (!timer->sigq) {
		// No sigq marks a timer of do_cpu_nanosleep, whose loop takes expires 0 as the end of the
		// sleep.
		wake_up_process(timer->it_process);
		timer->it.cpu.expires = 0;
	} else if (!timer->it.cpu.incr) {
		posix_timer_event(timer, 0);
		timer->it.cpu.expires = 0;
	} else if (posix_timer_event(timer, ++timer->it_requeue_pending)) {
		/* Ignored: nobody will take it, so it is re-armed now. */
		posix_cpu_timer_schedule(timer);
	}
}

int posix_cpu_timer_set(k_itimer *timer, int flags, itimerspec *nv, itimerspec *old)
{
	BUG_ON(!irqs_disabled());
	task_struct *p = timer->it.cpu.task;
	int kind = cpuclock_which(timer->it_clock);
	if (!p)
		return -ESRCH;
	if (!p->sighand) {
		put_task_struct(p);
		timer->it.cpu.task = nullptr;
		return -ESRCH;
	}
	u64 new_expires = timespec_to_sample(kind, &nv->it_value);
	u64 old_incr = timer->it.cpu.incr, old_expires = timer->it.cpu.expires;
	int ret = 0;
	// run_posix_cpu_timers has it on its private list, so it may not be unlinked here. The -1
	// tells that loop not to fire it, and the caller has to try again.
	if (timer->it.cpu.firing) {
		timer->it.cpu.firing = -1;
		ret = TIMER_RETRY;
	} else {
		list_del_init(&timer->it.cpu.entry);
	}
	// For a process clock this also starts the group's totals, without which the tick would not
	// look at the group's timers.
	u64 val = sample_for_timer(timer, p);
	if (old) {
		if (!old_expires) {
			old->it_value = {};
		} else {
			bump_cpu_timer(timer, val);
			if (val < timer->it.cpu.expires)
				sample_to_timespec(kind, timer->it.cpu.expires - val, &old->it_value);
			else
				old->it_value = { 0, 1 }; /* about to fire */
		}
	}
	if (!ret) {
		// Relative settings count from the sample: 50 at 200 expires at 250. Zero stays zero and
		// means disarmed.
		if (new_expires && !(flags & TIMER_ABSTIME))
			new_expires += val;
		timer->it.cpu.expires = new_expires;
		if (new_expires && val < new_expires)
			arm_timer(timer);
		// Set before cpu_timer_fire, which tells a periodic timer from a one-shot by it.
		timer->it.cpu.incr = timespec_to_sample(kind, &nv->it_interval);
		timer->it_requeue_pending = (timer->it_requeue_pending + 2) & ~REQUEUE_PENDING;
		timer->it_overrun_last = 0;
		timer->it_overrun = -1;
		/* Already due: now, as the clock may never move again. */
		if (new_expires && !(val < new_expires))
			cpu_timer_fire(timer);
	}
	// Filled even on TIMER_RETRY, because sys_timer_settime asks for old only on its first round.
	if (old)
		sample_to_timespec(kind, old_incr, &old->it_interval);
	return ret;
}

void posix_cpu_timer_get(k_itimer *timer, itimerspec *itp)
{
	int kind = cpuclock_which(timer->it_clock);
	task_struct *p = timer->it.cpu.task;
	sample_to_timespec(kind, timer->it.cpu.incr, &itp->it_interval);
	itp->it_value = {};
	if (!timer->it.cpu.expires)
		return;
	if (p) {
		u64 now;
		bool dead;
		if (cpuclock_perthread(timer->it_clock)) {
			now = cpu_clock_sample(kind, p);
			dead = p->exit_state;
		} else if (!p->sighand) {
			/* Reaped: no sample can be taken any more; call it disarmed. */
			put_task_struct(p);
			timer->it.cpu.task = nullptr;
			timer->it.cpu.expires = 0;
			return;
		} else {
			now = cpu_timer_sample_group(kind, p);
			// A group lives on after its leader exits, as long as another thread is left.
			dead = p->exit_state && thread_group_empty(p);
		}
		if (!dead) {
			if (now < timer->it.cpu.expires)
				sample_to_timespec(kind, timer->it.cpu.expires - now, &itp->it_value);
			else
				itp->it_value = { 0, 1 };
			return;
		}
		clear_dead_task(timer, now);
	}
	sample_to_timespec(kind, timer->it.cpu.expires, &itp->it_value);
}

int posix_cpu_timer_del(k_itimer *timer)
{
	task_struct *p = timer->it.cpu.task;
	if (!p)
		return 0;
	if (!p->sighand) {
		/* Its release detached the timer already. */
		BUG_ON(!list_empty(&timer->it.cpu.entry));
	} else if (timer->it.cpu.firing) {
		// Still on the private list of run_posix_cpu_timers, which has yet to walk over it; only a
		// 0 lets the caller release the timer.
		return TIMER_RETRY;
	} else {
		list_del_init(&timer->it.cpu.entry);
	}
	put_task_struct(p);
	timer->it.cpu.task = nullptr;
	return 0;
}

/* A released task's timers: detached, holding what was left of each. */
void cleanup_timers(list_head *heads, const task_cputime &now)
{
	for (int kind = 0; kind < CPUCLOCK_MAX; kind++) {
		k_itimer *timer, *next;
		list_for_each_entry_safe(timer, next, &heads[kind], it.cpu.entry)
			clear_dead_task(timer, sample_of(now, kind));
	}
}

/* Moves the due timers of a list (at most MAXFIRE - 1) to firing; the first one not due, or 0. */
u64 check_timers_list(list_head *head, list_head *firing, u64 now)
{
	int maxfire = MAXFIRE;
	while (!list_empty(head)) {
		k_itimer *t = list_first_entry(head, k_itimer, it.cpu.entry);
		// The twentieth timer ends the round even if due. Its past expiry goes into the cache, so
		// the next tick carries on with it.
		if (!--maxfire || now < t->it.cpu.expires)
			return t->it.cpu.expires;
		t->it.cpu.firing = 1;
		list_move_tail(&t->it.cpu.entry, firing);
	}
	return 0;
}

unsigned long usecs_to_ticks_up(unsigned long us) { return (us + USEC_PER_SEC / HZ - 1) / (USEC_PER_SEC / HZ); }

void check_thread_timers(task_struct *tsk, list_head *firing)
{
	task_cputime sample = { tsk->utime, tsk->stime, tsk->se.sum_exec_runtime };
	for (int kind = 0; kind < CPUCLOCK_MAX; kind++)
		set_expiry(tsk->cputime_expires, kind,
			   check_timers_list(&tsk->cpu_timers[kind], firing, sample_of(sample, kind)));

	/* A real-time thread running too long without sleeping. */
	group_signal_struct *sig = tsk->signal;
	unsigned long soft = sig->rlim[RLIMIT_RTTIME].rlim_cur;
	if (soft == RLIM_INFINITY)
		return;
	unsigned long hard = sig->rlim[RLIMIT_RTTIME].rlim_max;
	if (hard != RLIM_INFINITY && tsk->rt.timeout > usecs_to_ticks_up(hard)) {
		__group_send_sig_info(SIGKILL, SEND_SIG_PRIV, tsk);
		return;
	}
	if (tsk->rt.timeout > usecs_to_ticks_up(soft)) {
		// Moving the soft limit on by a second spaces the warnings, instead of one each tick.
		if (soft < hard)
			sig->rlim[RLIMIT_RTTIME].rlim_cur = soft + USEC_PER_SEC;
		printk(KERN_INFO "RT Watchdog Timeout: %s[%d]\n", tsk->comm, tsk->pid);
		__group_send_sig_info(SIGXCPU, SEND_SIG_PRIV, tsk);
	}
}

void check_cpu_itimer(task_struct *tsk, cpu_itimer *it, u64 *expires, u64 now, int signo)
{
	if (!it->expires)
		return;
	if (now >= it->expires) {
		if (it->incr) {
			it->expires += it->incr;
			/* The interval was rounded up to ticks: take a tick back once that adds up to one. */
			it->error += it->incr_error;
			// With a tick of 10000000 ns and an error of 2500000 per interval, every fourth expiry
			// is brought a tick forward and the timer keeps its average rate.
			if (it->error >= onecputick) {
				it->expires -= 1;
				it->error -= onecputick;
			}
		} else {
			it->expires = 0;
		}
		__group_send_sig_info(signo, SEND_SIG_PRIV, tsk);
	}
	if (it->expires && expires_gt(*expires, it->expires))
		*expires = it->expires;
}

void check_process_timers(task_struct *tsk, list_head *firing)
{
	group_signal_struct *sig = tsk->signal;
	task_cputime now;
	thread_group_cputimer(tsk, &now);
	u64 exp[CPUCLOCK_MAX];
	// Gathered in a local array, because interval timers and the CPU limit may lower the values
	// before they are stored.
	for (int kind = 0; kind < CPUCLOCK_MAX; kind++)
		exp[kind] = check_timers_list(&sig->cpu_timers[kind], firing, sample_of(now, kind));
	u64 ptime = sample_of(now, CPUCLOCK_PROF);
	check_cpu_itimer(tsk, &sig->it[CPUCLOCK_PROF], &exp[CPUCLOCK_PROF], ptime, SIGPROF);
	check_cpu_itimer(tsk, &sig->it[CPUCLOCK_VIRT], &exp[CPUCLOCK_VIRT], now.utime, SIGVTALRM);

	unsigned long soft = sig->rlim[RLIMIT_CPU].rlim_cur;
	if (soft != RLIM_INFINITY) {
		unsigned long psecs = (unsigned long)(ptime / HZ);
		unsigned long hard = sig->rlim[RLIMIT_CPU].rlim_max;
		if (psecs >= hard) {
			__group_send_sig_info(SIGKILL, SEND_SIG_PRIV, tsk);
			return;
		}
		if (psecs >= soft) {
			__group_send_sig_info(SIGXCPU, SEND_SIG_PRIV, tsk);
			/* Once more each CPU second, up to the hard limit. */
			if (soft < hard)
				sig->rlim[RLIMIT_CPU].rlim_cur = ++soft;
		}
		// With a soft limit of 10 just reached and a higher hard one, soft is now 11 and the next
		// check falls due at 11 * HZ ticks.
		u64 x = (u64)soft * HZ;
		if (expires_gt(exp[CPUCLOCK_PROF], x))
			exp[CPUCLOCK_PROF] = x;
	}
	for (int kind = 0; kind < CPUCLOCK_MAX; kind++)
		set_expiry(sig->cputime_expires, kind, exp[kind]);
	// Nothing is left to expire for the group; fastpath_timer_check then skips it until
	// thread_group_cputimer starts the totals again.
	if (cputime_zero(sig->cputime_expires))
		sig->cputimer.running = 0;
}

// Takes no lock and changes nothing. The group is compared by its running totals alone, not by a
// walk over its threads.
bool fastpath_timer_check(task_struct *tsk)
{
	if (!cputime_zero(tsk->cputime_expires)) {
		task_cputime sample = { tsk->utime, tsk->stime, tsk->se.sum_exec_runtime };
		if (cputime_expired(sample, tsk->cputime_expires))
			return true;
	}
	group_signal_struct *sig = tsk->signal;
	return sig->cputimer.running && cputime_expired(sig->cputimer.cputime, sig->cputime_expires);
}

int do_cpu_nanosleep(int which_clock, int flags, timespec *rqtp, itimerspec *it)
{
	// Lives on this stack, so each way out after its creation must delete it first. With no sigq,
	// expiry wakes it_process instead of sending a signal.
	k_itimer timer;
	memset(&timer, 0, sizeof(timer));
	timer.it_clock = which_clock;
	timer.it_overrun = -1;
	if (posix_cpu_timer_create(&timer))
		return -EINVAL;
	task_struct *me = get_current();
	timer.it_process = me;
	*it = {};
	it->it_value = *rqtp;
	guard<irqsave> g;
	int error = posix_cpu_timer_set(&timer, flags, it, nullptr);
	if (error) {
		posix_cpu_timer_del(&timer);
		return error;
	}
	while (!signal_pending(me)) {
		if (!timer.it.cpu.expires) {
			posix_cpu_timer_del(&timer);
			return 0;
		}
		// State is set while interrupts are still masked since the test of expires: a tick in
		// between would wake a task not yet asleep, and the sleep would miss it.
		me->state = TASK_INTERRUPTIBLE;
		local_irq_enable();
		schedule();
		local_irq_disable();
	}
	/* Interrupted: the absolute expiry for a restart, and what was left. */
	sample_to_timespec(cpuclock_which(which_clock), timer.it.cpu.expires, rqtp);
	itimerspec zero = {};
	// Setting zero disarms the timer and leaves the remaining time in it, even when the answer is
	// TIMER_RETRY.
	posix_cpu_timer_set(&timer, 0, &zero, it);
	while (posix_cpu_timer_del(&timer) == TIMER_RETRY) {
		local_irq_enable();
		local_irq_disable();
	}
	// Expired after all before it could be disarmed, so the sleep is complete.
	if (!it->it_value.tv_sec && !it->it_value.tv_nsec)
		return 0;
	return -ERESTART_RESTARTBLOCK;
}

long posix_cpu_nsleep_restart(restart_block *restart);

/* Leaves the remaining time for the caller and the absolute expiry for the restart. */
int interrupted_sleep(int which_clock, timespec *abs, const itimerspec *it, timespec *rmtp)
{
	if (rmtp && user_write_block(rmtp, &it->it_value, sizeof(*rmtp)))
		return -EFAULT;
	restart_block *restart = &current_thread_info()->restart_block;
	restart->fn = posix_cpu_nsleep_restart;
	restart->nanosleep.clockid = which_clock;
	restart->nanosleep.rmtp = rmtp;
	restart->nanosleep.expires = (u64)timespec_to_ns(abs);
	return -ERESTART_RESTARTBLOCK;
}

int posix_cpu_nsleep(int which_clock, int flags, timespec *rqtp, timespec *rmtp)
{
	/* The sleeping thread's own clock would never move. */
	int pid = cpuclock_pid(which_clock);
	if (cpuclock_perthread(which_clock) && (pid == 0 || pid == get_current()->pid))
		return -EINVAL;
	itimerspec it;
	int error = do_cpu_nanosleep(which_clock, flags, rqtp, &it);
	if (error != -ERESTART_RESTARTBLOCK)
		return error;
	// An absolute expiry stays valid, so the call can simply be repeated with the same arguments;
	// neither the remaining time nor the restart block is needed.
	if (flags & TIMER_ABSTIME)
		return -ERESTARTNOHAND;
	return interrupted_sleep(which_clock, rqtp, &it, rmtp);
}

long posix_cpu_nsleep_restart(restart_block *restart)
{
	int which_clock = restart->nanosleep.clockid;
	timespec t = ns_to_timespec((s64)restart->nanosleep.expires);
	itimerspec it;
	int error = do_cpu_nanosleep(which_clock, TIMER_ABSTIME, &t, &it);
	if (error != -ERESTART_RESTARTBLOCK)
		return error;
	return interrupted_sleep(which_clock, &t, &it, restart->nanosleep.rmtp);
}

int process_cpu_clock_getres(int, timespec *tp) { return posix_cpu_clock_getres(PROCESS_CLOCK, tp); }
int process_cpu_clock_get(int, timespec *tp) { return posix_cpu_clock_get(PROCESS_CLOCK, tp); }
// Rewrites the id to the negative one, so later calls on the timer go to clock_posix_cpu; that is
// why the tables registered below have no timer_set, timer_get or timer_del.
int process_cpu_timer_create(k_itimer *timer)
{
	timer->it_clock = PROCESS_CLOCK;
	return posix_cpu_timer_create(timer);
}
int process_cpu_nsleep(int, int flags, timespec *rqtp, timespec *rmtp)
{
	return posix_cpu_nsleep(PROCESS_CLOCK, flags, rqtp, rmtp);
}
long process_cpu_nsleep_restart(restart_block *) { return -EINVAL; }

int thread_cpu_clock_getres(int, timespec *tp) { return posix_cpu_clock_getres(THREAD_CLOCK, tp); }
int thread_cpu_clock_get(int, timespec *tp) { return posix_cpu_clock_get(THREAD_CLOCK, tp); }
int thread_cpu_timer_create(k_itimer *timer)
{
	timer->it_clock = THREAD_CLOCK;
	return posix_cpu_timer_create(timer);
}

} // namespace

// Chosen by clockid_to_kclock for negative ids without the CLOCKFD mark, and so not registered in
// the table.
k_clock clock_posix_cpu = {
	.clock_getres = posix_cpu_clock_getres,
	.clock_set = posix_cpu_clock_set,
	.clock_get = posix_cpu_clock_get,
	.clock_adj = nullptr,
	.timer_create = posix_cpu_timer_create,
	.nsleep = posix_cpu_nsleep,
	.nsleep_restart = posix_cpu_nsleep_restart,
	.timer_set = posix_cpu_timer_set,
	.timer_del = posix_cpu_timer_del,
	.timer_get = posix_cpu_timer_get,
};

void thread_group_cputimer(task_struct *tsk, task_cputime *times)
{
	auto *ct = &tsk->signal->cputimer;
	if (!ct->running) {
		/* Started from the sums now; a total kept from an earlier run never goes down. */
		task_cputime sum;
		thread_group_cputime(tsk, &sum);
		ct->running = 1;
		if (sum.utime > ct->cputime.utime)
			ct->cputime.utime = sum.utime;
		if (sum.stime > ct->cputime.stime)
			ct->cputime.stime = sum.stime;
		if (sum.sum_exec_runtime > ct->cputime.sum_exec_runtime)
			ct->cputime.sum_exec_runtime = sum.sum_exec_runtime;
	}
	*times = ct->cputime;
}

// With oldval, newval is relative: at 480 an old 500 becomes 20 left and a new 30 becomes 510.
// Without it newval is absolute. An old expiry already due reads as 1, because 0 means disarmed.
// Only the cache is lowered here; the sampling also starts the totals that make the tick look at
// it.
void set_process_cpu_timer(task_struct *tsk, unsigned int clock_idx, unsigned long *newval, unsigned long *oldval)
{
	BUG_ON(clock_idx == CPUCLOCK_SCHED);
	unsigned long now = (unsigned long)cpu_timer_sample_group(clock_idx, tsk);
	if (oldval) {
		if (*oldval)
			*oldval = *oldval <= now ? 1 : *oldval - now;
		if (!*newval)
			return;
		*newval += now;
	}
	task_cputime &cache = tsk->signal->cputime_expires;
	if (expires_gt(expiry(cache, clock_idx), *newval))
		set_expiry(cache, clock_idx, *newval);
}

void update_rlimit_cpu(task_struct *task, unsigned long rlim_new)
{
	// The limit is on the CPU time of the whole process life, so it is passed as an absolute
	// expiry, with no oldval.
	unsigned long ticks = rlim_new * HZ;
	guard<irqsave> g;
	set_process_cpu_timer(task, CPUCLOCK_PROF, &ticks, nullptr);
}

// Called for a delivered signal, or at once for an ignored one. The timer must be unlinked, and is
// moved past now before arm_timer sorts it in by its new expiry.
void posix_cpu_timer_schedule(k_itimer *timer)
{
	task_struct *p = timer->it.cpu.task;
	int kind = cpuclock_which(timer->it_clock);
	if (p) {
		if (cpuclock_perthread(timer->it_clock)) {
			u64 now = cpu_clock_sample(kind, p);
			bump_cpu_timer(timer, now);
			if (p->exit_state)
				clear_dead_task(timer, now);
			else
				arm_timer(timer);
		} else if (!p->sighand) {
			put_task_struct(p);
			timer->it.cpu.task = nullptr;
			timer->it.cpu.expires = 0;
		} else if (p->exit_state && thread_group_empty(p)) {
			clear_dead_task(timer, cpu_clock_sample_group(kind, p));
		} else {
			BUG_ON(!irqs_disabled());
			bump_cpu_timer(timer, cpu_timer_sample_group(kind, p));
			arm_timer(timer);
		}
	}
	/* Not advanced (its task gone): no interval was skipped, not -1 of them. */
	timer->it_overrun_last = timer->it_overrun < 0 ? 0 : timer->it_overrun;
	timer->it_overrun = -1;
	++timer->it_requeue_pending;
}

void run_posix_cpu_timers(task_struct *tsk)
{
	BUG_ON(!irqs_disabled());
	if (!fastpath_timer_check(tsk))
		return;
	unsigned long flags;
	if (!__lock_task_sighand(tsk, &flags))
		return;
	LIST_HEAD(firing);
	check_thread_timers(tsk, &firing);
	if (tsk->signal->cputimer.running)
		check_process_timers(tsk, &firing);
	unlock_task_sighand(tsk, &flags);
	/* Fired with the lock dropped; one set meanwhile is not fired. */
	k_itimer *timer, *next;
	list_for_each_entry_safe(timer, next, &firing, it.cpu.entry) {
		// Unlinked and unmarked before it fires, as firing may put it back into its sorted list.
		list_del_init(&timer->it.cpu.entry);
		int was_firing = timer->it.cpu.firing;
		timer->it.cpu.firing = 0;
		if (was_firing >= 0)
			cpu_timer_fire(timer);
	}
}

void posix_cpu_timers_exit(task_struct *tsk)
{
	add_device_randomness(&tsk->se.sum_exec_runtime, sizeof(tsk->se.sum_exec_runtime));
	cleanup_timers(tsk->cpu_timers, { tsk->utime, tsk->stime, tsk->se.sum_exec_runtime });
}

void posix_cpu_timers_exit_group(task_struct *tsk)
{
	group_signal_struct *sig = tsk->signal;
	// Adds this thread's own time to what the group has collected in sig.
	cleanup_timers(sig->cpu_timers, { tsk->utime + sig->utime, tsk->stime + sig->stime,
					  tsk->se.sum_exec_runtime + sig->sum_sched_runtime });
}

static int init_posix_cpu_timers()
{
	k_clock process = { .clock_getres = process_cpu_clock_getres, .clock_get = process_cpu_clock_get,
			    .timer_create = process_cpu_timer_create, .nsleep = process_cpu_nsleep,
			    .nsleep_restart = process_cpu_nsleep_restart };
	// No nsleep: a thread's own clock stands still while it sleeps, so sys_clock_nanosleep answers
	// -EOPNOTSUPP.
	k_clock thread = { .clock_getres = thread_cpu_clock_getres, .clock_get = thread_cpu_clock_get,
			   .timer_create = thread_cpu_timer_create };
	posix_timers_register_clock(CLOCK_PROCESS_CPUTIME_ID, &process);
	posix_timers_register_clock(CLOCK_THREAD_CPUTIME_ID, &thread);
	timespec ts;
	jiffies_to_timespec(1, &ts);
	// Only tv_nsec is kept, so a tick must be shorter than a second.
	WARN_ON_AT(ts.tv_sec, "kernel/posix-cpu-timers", 1614);
	onecputick = (u32)ts.tv_nsec;
	return 0;
}
device_initcall(init_posix_cpu_timers, 025);
