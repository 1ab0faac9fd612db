/*
 * select, pselect6, poll and ppoll: one wait set per call, whose entries
 * are queued on the files' wait queues during the first scan only and
 * stay there across sleeps; time limits are absolute monotonic times so
 * that a restarted call keeps its first deadline.
 */
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/hrtimer.h>
#include <qarno/ktime.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/sched/entity.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>
#include <asm/thread_info.h>

/* Personality bit: the remaining time is never written back. */
constexpr unsigned STICKY_TIMEOUTS = 0x4000000;
// Upper bound on the slack of a timed sleep: 100 ms, in nanoseconds.
constexpr unsigned long MAX_SLACK = 100 * NSEC_PER_MSEC;

// A fixed share of the time left: a thousandth, or a two-hundredth at positive nice. With 10 s
// left that is 10 ms or 50 ms; the cap is reached at 100 s or 20 s.
static unsigned long __estimate_accuracy(timespec *tv)
{
	int divfactor = task_nice(get_current()) > 0 ? 200 : 1000;
	if (tv->tv_sec < 0)
		return 0;
	/* In 64 bits: the product does not fit an unsigned long here. */
	if (tv->tv_sec > (long)((u64)MAX_SLACK * divfactor / NSEC_PER_SEC))
		return MAX_SLACK;
	u64 slack = ((u64)tv->tv_sec * NSEC_PER_SEC + tv->tv_nsec) / divfactor;
	return slack > MAX_SLACK ? MAX_SLACK : (unsigned long)slack;
}

// Real-time tasks get no slack; others get at least their own timer_slack_ns, even when end has
// already passed and the estimate is 0.
unsigned long select_estimate_accuracy(const timespec *end)
{
	task_struct *me = get_current();
	if (me->prio < MAX_RT_PRIO)
		return 0;
	timespec now;
	ktime_get_ts(&now);
	now = timespec_sub(*end, now);
	unsigned long ret = __estimate_accuracy(&now);
	return ret < me->timer_slack_ns ? me->timer_slack_ns : ret;
}

// entry points at the next free slot of this page; next leads to the page allocated before it.
struct poll_table_page {
	poll_table_page *next;
	poll_table_entry *entry;
	poll_table_entry entries[];
};

static constexpr size_t POLL_TABLE_ENTRIES = (PAGE_SIZE - sizeof(poll_table_page)) / sizeof(poll_table_entry);

static void __pollwait(file *filp, wait_queue_head *head, poll_table *p);

// Must run before the first scan and be paired with poll_freewait. polling_task is the task
// pollwake wakes later, from whatever context.
void poll_initwait(poll_wqueues *pwq)
{
	init_poll_funcptr(&pwq->pt, __pollwait);
	pwq->polling_task = get_current();
	pwq->triggered = 0;
	pwq->error = 0;
	pwq->table = nullptr;
	pwq->inline_index = 0;
}

// The queue is left first: the file reference may be what keeps the wait queue head in existence.
static void free_poll_entry(poll_table_entry *entry)
{
	remove_wait_queue(entry->wait_address, &entry->wait);
	fput(entry->filp);
}

void poll_freewait(poll_wqueues *pwq)
{
	for (int i = 0; i < pwq->inline_index; i++)
		free_poll_entry(pwq->inline_entries + i);
	poll_table_page *p = pwq->table;
	while (p) {
		for (poll_table_entry *entry = p->entry; entry > p->entries;)
			free_poll_entry(--entry);
		poll_table_page *old = p;
		p = p->next;
		free_page((unsigned long)old);
	}
}

// Inline slots go first, then the newest page; a full page gets a new one in front. Handed-out
// entries never move, as wait queues link to them. A failed allocation is left in p->error for the
// scan loops to find.
static poll_table_entry *poll_get_entry(poll_wqueues *p)
{
	if ((unsigned)p->inline_index < N_INLINE_POLL_ENTRIES)
		return p->inline_entries + p->inline_index++;
	poll_table_page *table = p->table;
	if (!table || table->entry == table->entries + POLL_TABLE_ENTRIES) {
		poll_table_page *new_table = reinterpret_cast<poll_table_page *>(__get_free_page(GFP_KERNEL));
		if (!new_table) {
			p->error = -ENOMEM;
			return nullptr;
		}
		new_table->entry = new_table->entries;
		new_table->next = table;
		p->table = new_table;
		table = new_table;
	}
	return table->entry++;
}

// A key naming only events this entry does not wait for is ignored; a zero key carries no event
// information and wakes regardless.
static int pollwake(wait_queue_entry *wait, unsigned mode, int sync, void *key)
{
	poll_table_entry *entry = container_of(wait, poll_table_entry, wait);
	if (key && !((unsigned long)key & entry->key))
		return 0;
	poll_wqueues *pwq = static_cast<poll_wqueues *>(wait->private_);
	// private_ holds the wait set and not a task, so a temporary entry hands the sleeping task to
	// default_wake_function.
	wait_queue_entry dummy;
	init_waitqueue_entry(&dummy, pwq->polling_task);
	/* Seen by the sleep that follows the scan, so a wake-up during the scan is not lost. */
	__atomic_store_n(&pwq->triggered, 1, __ATOMIC_RELEASE);
	return default_wake_function(&dummy, mode, sync, key);
}

static void __pollwait(file *filp, wait_queue_head *head, poll_table *p)
{
	poll_wqueues *pwq = container_of(p, poll_wqueues, pt);
	poll_table_entry *entry = poll_get_entry(pwq);
	if (!entry)
		return;
	entry->filp = get_file(filp);
	entry->wait_address = head;
	entry->key = p->key;
	init_waitqueue_func_entry(&entry->wait, pollwake);
	entry->wait.private_ = pwq;
	// Queued last: pollwake may run from here on and reads key and private_.
	add_wait_queue(head, &entry->wait);
}

// 0 when the time ran out, else -EINTR, also when triggered was already set and no sleep took
// place; callers then scan again. A null expires means no limit.
int poll_schedule_timeout(poll_wqueues *pwq, long state, s64 *expires, unsigned long slack)
{
	int rc = -EINTR;
	task_struct *me = get_current();
	// The sleeping state is set before triggered is read, with a full fence between. A waker that
	// sets the flag after the check then finds the task marked as sleeping and can make it
	// runnable.
	me->state = state;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (!__atomic_load_n(&pwq->triggered, __ATOMIC_ACQUIRE))
		rc = schedule_hrtimeout_range(expires, slack, HRTIMER_MODE_ABS);
	me->state = TASK_RUNNING;
	__atomic_store_n(&pwq->triggered, 0, __ATOMIC_RELAXED);
	return rc;
}

// Turns a relative time into an absolute one. Zero stays zero and means scan once without
// sleeping, which the loops test for.
int poll_select_set_timeout(timespec *end, long sec, long nsec)
{
	timespec ts = { sec, nsec };
	if (!timespec_valid(&ts))
		return -EINVAL;
	if (!sec && !nsec) {
		*end = {};
	} else {
		ktime_get_ts(end);
		*end = timespec_add_safe(*end, ts);
	}
	return 0;
}

// Writes the time left until end and passes ret through. end is not touched before the null test
// on p, since callers leave it unset when no time was given.
static int poll_select_copy_remaining(timespec *end, void *p, bool timeval_form, int ret)
{
	if (!p)
		return ret;
	if (!(get_current()->personality & STICKY_TIMEOUTS)) {
		if (!end->tv_sec && !end->tv_nsec)
			return ret;
		timespec rts;
		ktime_get_ts(&rts);
		rts = timespec_sub(*end, rts);
		if (rts.tv_sec < 0)
			rts = {};
		bool fault;
		if (timeval_form) {
			timeval rtv = { rts.tv_sec, rts.tv_nsec / NSEC_PER_USEC };
			fault = user_write_block(p, &rtv, sizeof(rtv));
		} else {
			fault = user_write_block(p, &rts, sizeof(rts));
		}
		if (!fault)
			return ret;
	}
	/* Nothing could be written back: restarting would wait the whole time again. */
	if (ret == -ERESTARTNOHAND)
		ret = -EINTR;
	return ret;
}

/* select. */

struct fd_set_bits {
	u32 *in, *out, *ex, *res_in, *res_out, *res_ex;
};

constexpr unsigned long POLLIN_SET = POLLRDNORM | POLLRDBAND | POLLIN | POLLHUP | POLLERR;
constexpr unsigned long POLLOUT_SET = POLLWRBAND | POLLWRNORM | POLLOUT | POLLERR;
constexpr unsigned long POLLEX_SET = POLLPRI;

// One more than the highest descriptor asked for, so the scan can stop early, or -EBADF if one of
// them is not open. With bits 0 and 2 set in word 1, clz is 29 and max is 32 + 31 - 29 = 34,
// giving 35.
static int max_select_fd(unsigned long n, fd_set_bits *fds)
{
	fdtable *fdt = files_fdtable(get_current()->files);
	const unsigned long *open_fds = fdt->open_fds;
	unsigned long words = (n + 31) / 32;
	int max = -1;
	for (unsigned long w = 0; w < words; w++) {
		u32 set = fds->in[w] | fds->out[w] | fds->ex[w];
		// Bits at n and above are ignored: n = 35 leaves 3 bits of the second word, mask 7.
		if (w == words - 1 && n % 32)
			set &= (1u << (n % 32)) - 1;
		if (!set)
			continue;
		if (set & ~open_fds[w])
			return -EBADF;
		max = w * 32 + 31 - __builtin_clz(set);
	}
	return max + 1;
}

// The key filters wake-ups in pollwake. POLLEX_SET is always in it, so such an event may wake a
// reader, who just scans again.
static inline void wait_key_set(poll_table *wait, u32 in, u32 out, u32 bit)
{
	wait->key = POLLEX_SET;
	if (in & bit)
		wait->key |= POLLIN_SET;
	if (out & bit)
		wait->key |= POLLOUT_SET;
}

// A time-out is followed by one more full scan, so an event arriving at the very end still counts.
// The result counts bits over the three sets: a descriptor ready for reading and writing adds 2.
static int do_select(int n, fd_set_bits *fds, timespec *end_time)
{
	int retval = max_select_fd(n, fds);
	if (retval < 0)
		return retval;
	n = retval;
	poll_wqueues table;
	poll_initwait(&table);
	poll_table *wait = &table.pt;
	bool timed_out = false;
	ktime_t expire, *to = nullptr;
	unsigned long slack = 0;
	if (end_time && !end_time->tv_sec && !end_time->tv_nsec) {
		wait->qproc = nullptr;
		timed_out = true;
	}
	if (end_time && !timed_out)
		slack = select_estimate_accuracy(end_time);
	retval = 0;
	for (;;) {
		for (int i = 0; i < n; i += 32) {
			unsigned w = i / 32;
			u32 in = fds->in[w], out = fds->out[w], ex = fds->ex[w];
			u32 all = in | out | ex, res_in = 0, res_out = 0, res_ex = 0;
			if (!all)
				continue;
			for (int j = 0; j < 32 && i + j < n; j++) {
				u32 bit = 1u << j;
				if (!(bit & all))
					continue;
				int fput_needed;
				file *f = fget_light(i + j, &fput_needed);
				// Closed since max_select_fd checked it: left out, without failing the call.
				if (!f)
					continue;
				unsigned mask = DEFAULT_POLLMASK;
				if (f->f_op && f->f_op->poll) {
					wait_key_set(wait, in, out, bit);
					mask = f->f_op->poll(f, wait);
				}
				fput_light(f, fput_needed);
				if ((mask & POLLIN_SET) && (in & bit)) {
					res_in |= bit;
					retval++;
					wait->qproc = nullptr;
				}
				if ((mask & POLLOUT_SET) && (out & bit)) {
					res_out |= bit;
					retval++;
					wait->qproc = nullptr;
				}
				if ((mask & POLLEX_SET) && (ex & bit)) {
					res_ex |= bit;
					retval++;
					wait->qproc = nullptr;
				}
			}
			if (res_in)
				fds->res_in[w] = res_in;
			if (res_out)
				fds->res_out[w] = res_out;
			if (res_ex)
				fds->res_ex[w] = res_ex;
			_cond_resched();
		}
		wait->qproc = nullptr;
		// Ready descriptors win over a queueing error. A pending signal leaves retval at 0;
		// core_sys_select tells that from a time-out.
		if (retval || timed_out || signal_pending(get_current()))
			break;
		if (table.error) {
			retval = table.error;
			break;
		}
		if (end_time && !to) {
			expire = timespec_to_ktime(*end_time);
			to = &expire;
		}
		if (!poll_schedule_timeout(&table, TASK_INTERRUPTIBLE, to, slack))
			timed_out = true;
	}
	poll_freewait(&table);
	return retval;
}

/* Each array of a small call fits the stack when it needs at most 42 bytes. */
constexpr size_t FRONTEND_STACK_ALLOC = 256;

// Six bit arrays share one block, three inputs and then three results. 320 descriptors take 40
// bytes per array, 240 in all, and stay on the stack; 321 take 44 and go to kmalloc.
int core_sys_select(int n, u32 *inp, u32 *outp, u32 *exp, timespec *end_time)
{
	if (n < 0)
		return -EINVAL;
	int max_fds = files_fdtable(get_current()->files)->max_fds;
	if (n > max_fds)
		n = max_fds;
	size_t size = 4 * ((n + 31) / 32);
	u32 stack_fds[FRONTEND_STACK_ALLOC / sizeof(u32)];
	u32 *bits = stack_fds;
	if (size > FRONTEND_STACK_ALLOC / 6) {
		bits = static_cast<u32 *>(kmalloc(6 * size, GFP_KERNEL));
		if (!bits)
			return -ENOMEM;
	}
	size_t words = size / 4;
	fd_set_bits fds = { bits, bits + words, bits + 2 * words, bits + 3 * words, bits + 4 * words,
			    bits + 5 * words };
	int ret = -EFAULT;
	u32 *user[3] = { inp, outp, exp };
	u32 *kin[3] = { fds.in, fds.out, fds.ex };
	for (int k = 0; k < 3; k++) {
		if (!user[k])
			memset(kin[k], 0, size);
		else if (user_read_block(kin[k], user[k], size))
			goto out;
	}
	// do_select stores only non-zero result words, so these must start cleared.
	memset(fds.res_in, 0, 3 * size);
	ret = do_select(n, &fds, end_time);
	if (ret < 0)
		goto out;
	if (!ret) {
		ret = -ERESTARTNOHAND;
		// Interrupted: the user's sets stay unwritten, as a restarted call reads them again.
		if (signal_pending(get_current()))
			goto out;
		ret = 0;
	}
	{
		u32 *kres[3] = { fds.res_in, fds.res_out, fds.res_ex };
		for (int k = 0; k < 3; k++)
			if (user[k] && user_write_block(user[k], kres[k], size))
				ret = -EFAULT;
	}
out:
	if (bits != stack_fds)
		kfree(bits);
	return ret;
}

long sys_select(int n, u32 *inp, u32 *outp, u32 *exp, timeval *tvp)
{
	timespec end_time, *to = nullptr;
	if (tvp) {
		timeval tv;
		if (user_read_block(&tv, tvp, sizeof(tv)))
			return -EFAULT;
		to = &end_time;
		// Whole seconds are carried out of tv_usec: 1 s and 2,500,000 us become 3 s and
		// 500,000,000 ns.
		if (poll_select_set_timeout(to, tv.tv_sec + tv.tv_usec / USEC_PER_SEC,
					    (tv.tv_usec % USEC_PER_SEC) * NSEC_PER_USEC))
			return -EINVAL;
	}
	int ret = core_sys_select(n, inp, outp, exp, to);
	return poll_select_copy_remaining(&end_time, tvp, true, ret);
}

/* The end time of a user timespec, or none for a null pointer: 0, -EFAULT or -EINVAL. */
static int user_end_time(const timespec *tsp, timespec *end, timespec **to)
{
	if (!tsp)
		return 0;
	timespec ts;
	if (user_read_block(&ts, tsp, sizeof(ts)))
		return -EFAULT;
	*to = end;
	return poll_select_set_timeout(end, ts.tv_sec, ts.tv_nsec);
}

// SIGKILL and SIGSTOP are taken out because they cannot be blocked. On an error the mask is
// unchanged and saved is unset, so end_call_sigmask must not follow.
int set_call_sigmask(const void *umask, size_t sigsetsize, sigset_t *saved)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	sigset_t ksigmask;
	if (user_read_block(&ksigmask, umask, sizeof(ksigmask)))
		return -EFAULT;
	sigdelsetmask(&ksigmask, sigmask(SIGKILL) | sigmask(SIGSTOP));
	*saved = get_current()->blocked;
	set_current_blocked(&ksigmask);
	return 0;
}

// After an interruption the temporary mask stays until the signal is delivered, since the old one
// might block that very signal. The flag has the old one put back on the way to user space.
void end_call_sigmask(const sigset_t *saved, bool interrupted)
{
	if (interrupted) {
		get_current()->saved_sigmask = *saved;
		set_bit(TIF_RESTORE_SIGMASK, &current_thread_info()->flags);
	} else {
		sigset_t s = *saved;
		set_current_blocked(&s);
	}
}

// sig points at two 32-bit words, the mask's address and its size; a null sig leaves both 0 and
// the mask alone. The time is read before the mask is installed, so a bad one leaves nothing to
// undo.
long sys_pselect6(int n, u32 *inp, u32 *outp, u32 *exp, timespec *tsp, void *sig)
{
	u32 pair[2] = {};
	if (sig && user_read_block(pair, sig, sizeof(pair)))
		return -EFAULT;
	timespec end_time, *to = nullptr;
	int terr = user_end_time(tsp, &end_time, &to);
	if (terr)
		return terr;
	const void *sigmask = reinterpret_cast<const void *>((uintptr_t)pair[0]);
	sigset_t saved;
	if (sigmask) {
		int err = set_call_sigmask(sigmask, pair[1], &saved);
		if (err)
			return err;
	}
	int ret = core_sys_select(n, inp, outp, exp, to);
	ret = poll_select_copy_remaining(&end_time, tsp, false, ret);
	if (sigmask)
		end_call_sigmask(&saved, ret == -ERESTARTNOHAND);
	return ret;
}

/* poll. */

struct poll_list {
	poll_list *next;
	int len;
	pollfd entries[];
};

constexpr int N_STACK_PPS = 31;
constexpr int POLLFD_PER_PAGE = (PAGE_SIZE - sizeof(poll_list)) / sizeof(pollfd);
static_assert(POLLFD_PER_PAGE == 511);

// Returns what it stores in revents. A negative descriptor gives 0, one that is not open POLLNVAL;
// POLLERR and POLLHUP are reported even when not asked for.
static unsigned do_pollfd(pollfd *pollfd, poll_table *pwait)
{
	int fd = pollfd->fd;
	unsigned mask = 0;
	if (fd >= 0) {
		int fput_needed;
		file *f = fget_light(fd, &fput_needed);
		mask = POLLNVAL;
		if (f) {
			mask = DEFAULT_POLLMASK;
			if (f->f_op && f->f_op->poll) {
				pwait->key = pollfd->events | POLLERR | POLLHUP;
				mask = f->f_op->poll(f, pwait);
			}
			mask &= (u16)pollfd->events | POLLERR | POLLHUP;
			fput_light(f, fput_needed);
		}
	}
	pollfd->revents = mask;
	return mask;
}

// count is the number of entries with non-zero revents. Only when it is 0 do errors show, and
// -EINTR replaces a queueing error.
static int do_poll(poll_list *list, poll_wqueues *wait, timespec *end_time)
{
	poll_table *pt = &wait->pt;
	ktime_t expire, *to = nullptr;
	bool timed_out = false;
	unsigned long slack = 0;
	int count = 0;
	if (end_time && !end_time->tv_sec && !end_time->tv_nsec) {
		pt->qproc = nullptr;
		timed_out = true;
	}
	if (end_time && !timed_out)
		slack = select_estimate_accuracy(end_time);
	for (;;) {
		for (poll_list *walk = list; walk; walk = walk->next) {
			for (pollfd *p = walk->entries; p != walk->entries + walk->len; p++) {
				if (do_pollfd(p, pt)) {
					count++;
					pt->qproc = nullptr;
				}
			}
		}
		pt->qproc = nullptr;
		if (!count) {
			count = wait->error;
			if (signal_pending(get_current()))
				count = -EINTR;
		}
		if (count || timed_out)
			break;
		if (end_time && !to) {
			expire = timespec_to_ktime(*end_time);
			to = &expire;
		}
		if (!poll_schedule_timeout(wait, TASK_INTERRUPTIBLE, to, slack))
			timed_out = true;
	}
	return count;
}

// Entries are copied in blocks: 600 of them make 31 on the stack, then 511 and 58 from kmalloc.
// Only revents is written back. err stays -EFAULT until all results are stored, so a failed copy
// can jump straight out.
int do_sys_poll(pollfd *ufds, unsigned nfds, timespec *end_time)
{
	if (nfds > task_rlimit(get_current(), RLIMIT_NOFILE))
		return -EINVAL;
	alignas(poll_list) char stack_pps[sizeof(poll_list) + N_STACK_PPS * sizeof(pollfd)];
	poll_list *const head = reinterpret_cast<poll_list *>(stack_pps);
	poll_list *walk = head;
	unsigned long todo = nfds;
	int len = nfds < (unsigned)N_STACK_PPS ? nfds : N_STACK_PPS;
	int err = -EFAULT;
	for (;;) {
		// Cleared before anything can fail, since the cleanup follows the chain from head->next.
		walk->next = nullptr;
		walk->len = len;
		if (!len)
			break;
		if (user_read_block(walk->entries, ufds + nfds - todo, sizeof(pollfd) * walk->len))
			goto out_fds;
		todo -= walk->len;
		if (!todo)
			break;
		len = todo < (unsigned long)POLLFD_PER_PAGE ? todo : POLLFD_PER_PAGE;
		walk->next = static_cast<poll_list *>(kmalloc(sizeof(poll_list) + sizeof(pollfd) * len, GFP_KERNEL));
		walk = walk->next;
		if (!walk) {
			err = -ENOMEM;
			goto out_fds;
		}
	}
	{
		poll_wqueues table;
		poll_initwait(&table);
		int fdcount = do_poll(head, &table, end_time);
		poll_freewait(&table);
		for (walk = head; walk; walk = walk->next) {
			pollfd *fds = walk->entries;
			for (int j = 0; j < walk->len; j++, ufds++)
				if (user_write_value(fds[j].revents, &ufds->revents))
					goto out_fds;
		}
		err = fdcount;
	}
out_fds:
	walk = head->next;
	while (walk) {
		poll_list *pos = walk;
		walk = walk->next;
		kfree(pos);
	}
	return err;
}

// The saved end time is absolute and goes in as it is; poll_select_set_timeout would add the
// current time again. fn is set anew so that a further interruption comes back here.
static long do_restart_poll(restart_block *restart_block)
{
	pollfd *ufds = restart_block->poll.ufds;
	int nfds = restart_block->poll.nfds;
	timespec end_time, *to = nullptr;
	if (restart_block->poll.has_timeout) {
		end_time.tv_sec = restart_block->poll.tv_sec;
		end_time.tv_nsec = restart_block->poll.tv_nsec;
		to = &end_time;
	}
	int ret = do_sys_poll(ufds, nfds, to);
	if (ret == -EINTR) {
		restart_block->fn = do_restart_poll;
		ret = -ERESTART_RESTARTBLOCK;
	}
	return ret;
}

// A negative timeout means no limit; 2500 ms gives 2 s and 500,000,000 ns before the current time
// is added.
long sys_poll(pollfd *ufds, unsigned nfds, long timeout_msecs)
{
	timespec end_time, *to = nullptr;
	if (timeout_msecs >= 0) {
		to = &end_time;
		poll_select_set_timeout(to, timeout_msecs / MSEC_PER_SEC,
					NSEC_PER_MSEC * (timeout_msecs % MSEC_PER_SEC));
	}
	int ret = do_sys_poll(ufds, nfds, to);
	if (ret == -EINTR) {
		restart_block *restart = &current_thread_info()->restart_block;
		restart->fn = do_restart_poll;
		restart->poll.ufds = ufds;
		restart->poll.nfds = nfds;
		if (timeout_msecs >= 0) {
			restart->poll.tv_sec = end_time.tv_sec;
			restart->poll.tv_nsec = end_time.tv_nsec;
			restart->poll.has_timeout = 1;
		} else {
			restart->poll.has_timeout = 0;
		}
		ret = -ERESTART_RESTARTBLOCK;
	}
	return ret;
}

// An interrupted call is restarted from its arguments, so the time left that is written to tsp
// becomes the next run's limit.
long sys_ppoll(pollfd *ufds, unsigned nfds, timespec *tsp, const void *sigmask, size_t sigsetsize)
{
	timespec end_time, *to = nullptr;
	int terr = user_end_time(tsp, &end_time, &to);
	if (terr)
		return terr;
	sigset_t saved;
	if (sigmask) {
		int err = set_call_sigmask(sigmask, sigsetsize, &saved);
		if (err)
			return err;
	}
	int ret = do_sys_poll(ufds, nfds, to);
	if (ret == -EINTR)
		ret = -ERESTARTNOHAND;
	if (sigmask)
		end_call_sigmask(&saved, ret == -ERESTARTNOHAND);
	return poll_select_copy_remaining(&end_time, tsp, false, ret);
}
