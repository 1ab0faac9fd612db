/*
 * The status files of a process or thread: "status" (labelled lines),
 * "stat" (one line of 52 numbers) and "statm" (sizes in pages). Their
 * texts are read by process listers and must not change.
 */
#include <qarno/bitmap.h>
#include <qarno/bootmem.h>
#include <qarno/cred.h>
#include <qarno/fdtable.h>
#include <qarno/jiffies.h>
#include <qarno/kdev_t.h>
#include <qarno/mm.h>
#include <qarno/pid.h>
#include <qarno/proc_fs.h>
#include <qarno/ptrace.h>
#include <qarno/resource.h>
#include <qarno/sched.h>
#include <qarno/sched/entity.h>
#include <qarno/seq_file.h>
#include <qarno/signal.h>
#include <qarno/tty.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include "internal.h"

// Formats a task's identity, memory, signal and scheduling figures into a seq_file in a fixed
// field order. proc_pid_status calls one helper per block of lines, while do_task_stat, behind
// both stat entry points, fills a stat_figures first and then prints it. Figures from the signal
// structures are copied out under the sighand lock; if that lock cannot be had, the zero or -1
// defaults are printed instead. The mm is pinned with get_task_mm and dropped with mmput; a task
// without one gets zeros, or no Vm lines in status.
constexpr unsigned long PAGE_MASK = ~(PAGE_SIZE - 1);
// Rounds up to a page boundary: with 4096-byte pages, 4097 becomes 8192 and 4096 stays.
constexpr unsigned long PAGE_ALIGN(unsigned long a) { return (a + PAGE_SIZE - 1) & PAGE_MASK; }
// Turns pages into kB by shifting: a PAGE_SHIFT of 12 gives 2, so 3 pages are 12 kB.
constexpr unsigned KB_SHIFT = PAGE_SHIFT - 10;

// Indexed by the highest set state bit plus one, so the order is fixed. The first letter of each
// entry is also the state field of "stat".
static const char *const task_state_array[] = {
	"R (running)",	"S (sleeping)", "D (disk sleep)", "T (stopped)", "t (tracing stop)", "Z (zombie)",
	"X (dead)",	"x (dead)",	"K (wakekill)",   "W (waking)",	 "P (parked)",
};

static const char *get_task_state(const task_struct *tsk)
{
	// State bits above the low four are dropped, so 0x82 still reads as 2, "D (disk sleep)". An
	// exit_state of 16 outranks them and gives index 5, "Z (zombie)".
	unsigned v = unsigned(tsk->state & 0xf) | unsigned(tsk->exit_state);
	// Zero means running and is tested apart because __builtin_clz(0) is undefined.
	unsigned i = v ? unsigned(32 - __builtin_clz(v)) : 0;
	return task_state_array[i];
}

/* The command name with backslash and newline escaped, as far as the buffer reaches. */
static void task_name(seq_file *m, task_struct *p)
{
	char name[sizeof(p->comm)];
	get_task_comm(name, p);
	seq_puts(m, "Name:\t");
	for (size_t i = 0; i < sizeof(name) && name[i]; i++) {
		char c = name[i];
		// Doubling the backslash keeps an escaped newline distinct from a name that really holds a
		// backslash and an n.
		if (c == '\\')
			seq_puts(m, "\\\\");
		else if (c == '\n')
			seq_puts(m, "\\n");
		else
			seq_putc(m, c);
	}
	seq_putc(m, '\n');
}

static pid_t tracer_of(task_struct *p, pid_ns *ns)
{
	// While a task is traced, parent is its tracer; PPid uses real_parent and so is not changed by
	// tracing.
	return p->pids[PIDTYPE_PID].pid && p->ptrace ? __task_pid_nr_ns(p->parent, PIDTYPE_PID, ns) : 0;
}

static void task_state(seq_file *m, pid_ns *ns, pid *pid, task_struct *p)
{
	const cred *c = get_task_cred(p);
	bool alive = p->pids[PIDTYPE_PID].pid;
	seq_printf(m,
		   "State:\t%s\nTgid:\t%d\nPid:\t%d\nPPid:\t%d\nTracerPid:\t%d\nUid:\t%d\t%d\t%d\t%d\nGid:\t%d\t%d\t%d\t%d\n",
		   get_task_state(p), task_tgid_nr_ns(p, ns), pid_nr_ns(pid, ns),
		   alive ? task_tgid_nr_ns(p->real_parent, ns) : 0, tracer_of(p, ns), uid_out(c->uid), uid_out(c->euid),
		   uid_out(c->suid), uid_out(c->fsuid), gid_out(c->gid), gid_out(c->egid), gid_out(c->sgid),
		   gid_out(c->fsgid));
	// The capacity of the descriptor table, not the number of open files.
	int fdsize = p->files ? int(files_fdtable(p->files)->max_fds) : 0;
	seq_printf(m, "FDSize:\t%d\nGroups:\t", fdsize);
	supplementary_groups *g = c->group_info;
	for (int i = 0; g && i < g->ngroups; i++)
		seq_printf(m, "%d ", gid_out(group_at(g, i)));
	// The group list belongs to the cred, so the reference is held until the loop is done.
	put_cred(c);
	seq_putc(m, '\n');
}

static void task_mem(seq_file *m, mm_struct *mm)
{
	unsigned long total_rss = get_mm_rss(mm);
	// The stored peaks can lag behind the current sizes, so the larger of the two is shown and a
	// peak is never below the present value.
	unsigned long hiwater_vm = mm->hiwater_vm > mm->total_vm ? mm->hiwater_vm : mm->total_vm;
	unsigned long hiwater_rss = mm->hiwater_rss > total_rss ? mm->hiwater_rss : total_rss;
	unsigned long data = mm->total_vm - mm->shared_vm - mm->stack_vm;
	// Whole pages touched by the code, already in kB. With 4096-byte pages, code from 0x400100 to
	// 0x402010 spans 0x400000 to 0x403000, which is 12 kB.
	unsigned long text = (PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK)) >> 10;
	unsigned long lib = (mm->exec_vm << KB_SHIFT) - text;
	auto kb = [](unsigned long pages) { return pages << KB_SHIFT; };
	seq_printf(m,
		   "VmPeak:\t%8lu kB\nVmSize:\t%8lu kB\nVmLck:\t%8lu kB\nVmPin:\t%8lu kB\nVmHWM:\t%8lu kB\n"
		   "VmRSS:\t%8lu kB\nVmData:\t%8lu kB\nVmStk:\t%8lu kB\nVmExe:\t%8lu kB\nVmLib:\t%8lu kB\n"
		   "VmPTE:\t%8lu kB\nVmSwap:\t%8lu kB\n",
		   kb(hiwater_vm), kb(mm->total_vm), kb(mm->locked_vm), kb(mm->pinned_vm), kb(hiwater_rss),
		   kb(total_rss), kb(data), kb(mm->stack_vm), text, lib, kb(mm->nr_ptes),
		   kb(get_mm_counter(mm, MM_SWAPENTS)));
}

// Only adds to the sets, so both must start empty, and the caller holds the sighand lock. Signals
// left at their default action go into neither set.
static void collect_sigign_sigcatch(task_struct *p, sigset_t *ign, sigset_t *catch_)
{
	const k_sigaction *k = p->sighand->action;
	// Signal numbers start at 1 but the action table at 0, hence the two counters.
	for (int i = 1; i <= _NSIG; ++i, ++k) {
		if (k->sa_handler == SIG_IGN)
			sigaddset(ign, i);
		else if (k->sa_handler != SIG_DFL)
			sigaddset(catch_, i);
	}
}

/* 32 hexadecimal digits, signals 125-128 first. */
void render_sigset_t(seq_file *m, const char *header, const sigset_t *set)
{
	seq_puts(m, header);
	for (int i = _NSIG - 4; i >= 0; i -= 4) {
		// Signal n is bit n-1. Signal 9 alone is bit 8, found at i = 8, and prints a 1 as the
		// third digit from the right.
		unsigned x = (set->sig[i / 32] >> (i % 32)) & 0xf;
		seq_putc(m, "0123456789abcdef"[x]);
	}
	seq_putc(m, '\n');
}

static void task_sig(seq_file *m, task_struct *p)
{
	sigset_t pending = {}, shpending = {}, blocked = {}, ignored = {}, caught = {};
	int num_threads = 0;
	unsigned long qsize = 0, qlim = 0;
	unsigned long flags;
	// Everything is copied under the lock and printed after it is released. If the lock fails, the
	// lines still appear, with zeros.
	if (__lock_task_sighand(p, &flags)) {
		pending = p->pending.signal;
		shpending = p->signal->shared_pending.signal;
		blocked = p->blocked;
		collect_sigign_sigcatch(p, &ignored, &caught);
		num_threads = p->signal->nr_threads;
		qsize = unsigned(p->real_cred->user->sigpending);
		qlim = p->signal->rlim[RLIMIT_SIGPENDING].rlim_cur;
		unlock_task_sighand(p, &flags);
	}
	seq_printf(m, "Threads:\t%d\n", num_threads);
	seq_printf(m, "SigQ:\t%lu/%lu\n", qsize, qlim);
	render_sigset_t(m, "SigPnd:\t", &pending);
	render_sigset_t(m, "ShdPnd:\t", &shpending);
	render_sigset_t(m, "SigBlk:\t", &blocked);
	render_sigset_t(m, "SigIgn:\t", &ignored);
	render_sigset_t(m, "SigCgt:\t", &caught);
}

static void render_cap_t(seq_file *m, const char *header, const kernel_cap_t *a)
{
	// High word first, cut to capabilities 32-36: a set with all bits on prints 0000001fffffffff.
	seq_printf(m, "%s%08x%08x\n", header, a->cap[1] & 0x1f, a->cap[0]);
}

static void task_cap(seq_file *m, task_struct *p)
{
	const cred *c = get_task_cred(p);
	render_cap_t(m, "CapInh:\t", &c->cap_inheritable);
	render_cap_t(m, "CapPrm:\t", &c->cap_permitted);
	render_cap_t(m, "CapEff:\t", &c->cap_effective);
	render_cap_t(m, "CapBnd:\t", &c->cap_bset);
	put_cred(c);
}

static void task_cpus_allowed(seq_file *m, task_struct *p)
{
	char buf[16];
	// Only bit 0 is formatted below: when set, the mask line shows 1 and the list line shows 0.
	unsigned long mask = p->cpus_allowed.bits[0];
	bitmap_scnprintf(buf, sizeof(buf), &mask, 1);
	seq_printf(m, "Cpus_allowed:\t%s\n", buf);
	bitmap_scnlistprintf(buf, sizeof(buf), &mask, 1);
	seq_printf(m, "Cpus_allowed_list:\t%s\n", buf);
}

int proc_pid_status(seq_file *m, pid_ns *ns, pid *pid, task_struct *task)
{
	mm_struct *mm = get_task_mm(task);
	task_name(m, task);
	task_state(m, ns, pid, task);
	if (mm)
		task_mem(m, mm);
	task_sig(m, task);
	task_cap(m, task);
	task_cpus_allowed(m, task);
	seq_printf(m, "voluntary_ctxt_switches:\t%lu\nnonvoluntary_ctxt_switches:\t%lu\n", task->nvcsw, task->nivcsw);
	if (mm)
		mmput(mm);
	return 0;
}

/* What "stat" prints, gathered before printing. */
struct stat_figures {
	char state;
	// Whether the reader may see addresses and the exit code; the size and time figures do not
	// depend on it.
	bool permitted;
	unsigned long vsize, eip, esp, wchan, rsslim;
	long priority, nice;
	int tty_pgrp, tty_nr, num_threads;
	pid_t ppid, pgid, sid;
	sigset_t sigign, sigcatch;
	unsigned long cmin_flt, cmaj_flt, min_flt, maj_flt;
	unsigned long cutime, cstime, utime, stime, gtime, cgtime;
};

static void gather_signal_figures(stat_figures &s, task_struct *task, pid_ns *ns, bool whole)
{
	unsigned long flags;
	// On failure the caller's presets stay: -1 for pgid, sid and tty_pgrp, 0 for the rest.
	if (!__lock_task_sighand(task, &flags))
		return;
	group_signal_struct *sig = task->signal;
	if (sig->tty) {
		if (pid *pgrp = tty_get_pgrp(sig->tty)) {
			s.tty_pgrp = pid_nr_ns(pgrp, ns);
			// tty_get_pgrp returned a reference, which is dropped here.
			put_pid(pgrp);
		}
		s.tty_nr = int(new_encode_dev(tty_devnum(sig->tty)));
	}
	s.num_threads = sig->nr_threads;
	collect_sigign_sigcatch(task, &s.sigign, &s.sigcatch);
	s.cmin_flt = sig->cmin_flt;
	s.cmaj_flt = sig->cmaj_flt;
	s.cutime = sig->cutime;
	s.cstime = sig->cstime;
	s.cgtime = sig->cgtime;
	s.rsslim = sig->rlim[RLIMIT_RSS].rlim_cur;
	if (whole) {
		// Walks the ring of threads once, from task back to task, then adds the totals kept in the
		// signal struct for threads that have gone.
		task_struct *t = task;
		do {
			s.min_flt += t->min_flt;
			s.maj_flt += t->maj_flt;
			s.gtime += t->gtime;
			t = container_of(t->thread_group.next, task_struct, thread_group);
		} while (t != task);
		s.min_flt += sig->min_flt;
		s.maj_flt += sig->maj_flt;
		s.gtime += sig->gtime;
		thread_group_cputime_adjusted(task, &s.utime, &s.stime);
	}
	s.sid = __task_pid_nr_ns(task, PIDTYPE_SID, ns);
	s.ppid = task_tgid_nr_ns(task->real_parent, ns);
	s.pgid = __task_pid_nr_ns(task, PIDTYPE_PGID, ns);
	unlock_task_sighand(task, &flags);
}

static void put_u(seq_file *m, unsigned long long v) { seq_put_decimal_ull(m, ' ', v); }
static void put_s(seq_file *m, long long v) { seq_put_decimal_ll(m, ' ', v); }

// With whole set, faults and times cover the thread group; otherwise they are the task's own.
static int do_task_stat(seq_file *m, pid_ns *ns, pid *pid, task_struct *task, bool whole)
{
	stat_figures s = {};
	s.state = *get_task_state(task);
	s.permitted = ptrace_may_access(task, PTRACE_MODE_READ | PTRACE_MODE_NOAUDIT);
	s.tty_pgrp = -1;
	s.pgid = -1;
	s.sid = -1;
	mm_struct *mm = get_task_mm(task);
	if (mm) {
		// In bytes, whereas the resident size is printed in pages.
		s.vsize = mm->total_vm << PAGE_SHIFT;
		if (s.permitted) {
			if (ptregs *regs = task_user_frame(task)) {
				s.eip = regs->cp0_epc;
				s.esp = regs->regs[29];
			}
		}
	}
	char tcomm[sizeof(task->comm)];
	get_task_comm(tcomm, task);
	// Must come before the wchan choice, which reads num_threads.
	gather_signal_figures(s, task, ns, whole);
	// A process with several threads has no single wait address, so it gets the filler value, as
	// does a reader without permission.
	if (s.permitted && (!whole || s.num_threads < 2))
		s.wchan = get_wchan(task);
	else
		s.wchan = 0xffffffff;
	if (!whole) {
		s.min_flt = task->min_flt;
		s.maj_flt = task->maj_flt;
		task_cputime_adjusted(task, &s.utime, &s.stime);
		s.gtime = task->gtime;
	}
	// With a MAX_RT_PRIO of 100, a prio of 120 prints 20, and realtime tasks come out negative.
	s.priority = task->prio - MAX_RT_PRIO;
	s.nice = PRIO_TO_NICE(task->static_prio);
	u64 start_time = nsec_to_clock_t(u64(task->real_start_time.tv_sec) * 1000000000ull +
					 u64(task->real_start_time.tv_nsec));

	// The name is printed unescaped and may itself hold spaces or parentheses, so a parser should
	// look for the last ')'. Later fields each bring their own leading space.
	seq_printf(m, "%d (%s) %c", pid_nr_ns(pid, ns), tcomm, s.state);
	put_s(m, s.ppid);
	put_s(m, s.pgid);
	put_s(m, s.sid);
	put_s(m, s.tty_nr);
	put_s(m, s.tty_pgrp);
	put_u(m, task->flags);
	put_u(m, s.min_flt);
	put_u(m, s.cmin_flt);
	put_u(m, s.maj_flt);
	put_u(m, s.cmaj_flt);
	put_u(m, u64(jiffies_to_clock_t(s.utime)));
	put_u(m, u64(jiffies_to_clock_t(s.stime)));
	put_s(m, jiffies_to_clock_t(s.cutime));
	put_s(m, jiffies_to_clock_t(s.cstime));
	put_s(m, s.priority);
	put_s(m, s.nice);
	put_s(m, s.num_threads);
	// Constant zeros like this one hold a position, here field 21; removing one would shift every
	// later field.
	put_u(m, 0);
	put_u(m, start_time);
	put_u(m, s.vsize);
	put_u(m, mm ? get_mm_rss(mm) : 0);
	put_u(m, s.rsslim);
	// 1 tells a reader without permission that an address exists but is withheld; 0 means there is
	// no mm.
	put_u(m, mm ? (s.permitted ? mm->start_code : 1) : 0);
	put_u(m, mm ? (s.permitted ? mm->end_code : 1) : 0);
	put_u(m, s.permitted && mm ? mm->start_stack : 0);
	put_u(m, s.esp);
	put_u(m, s.eip);
	// The mask keeps signals 1-31; the full sets are in "status".
	put_u(m, task->pending.signal.sig[0] & 0x7fffffff);
	put_u(m, task->blocked.sig[0] & 0x7fffffff);
	put_u(m, s.sigign.sig[0] & 0x7fffffff);
	put_u(m, s.sigcatch.sig[0] & 0x7fffffff);
	put_u(m, s.wchan);
	put_u(m, 0);
	put_u(m, 0);
	put_s(m, task->exit_signal);
	put_s(m, 0);
	put_u(m, task->rt_priority);
	put_u(m, task->policy);
	put_u(m, 0);
	put_u(m, u64(jiffies_to_clock_t(s.gtime)));
	put_s(m, jiffies_to_clock_t(s.cgtime));
	bool addresses = mm && s.permitted;
	put_u(m, addresses ? mm->start_data : 0);
	put_u(m, addresses ? mm->end_data : 0);
	put_u(m, addresses ? mm->start_brk : 0);
	put_u(m, addresses ? mm->arg_start : 0);
	put_u(m, addresses ? mm->arg_end : 0);
	put_u(m, addresses ? mm->env_start : 0);
	put_u(m, addresses ? mm->env_end : 0);
	put_s(m, s.permitted ? task->exit_code : 0);
	seq_putc(m, '\n');
	if (mm)
		mmput(mm);
	return 0;
}

// The counts for waited-for children, the thread count and the rss limit still come from the
// shared signal struct, even for one thread.
int proc_tid_stat(seq_file *m, pid_ns *ns, pid *pid, task_struct *task)
{
	return do_task_stat(m, ns, pid, task, false);
}

int proc_tgid_stat(seq_file *m, pid_ns *ns, pid *pid, task_struct *task)
{
	return do_task_stat(m, ns, pid, task, true);
}

int proc_pid_statm(seq_file *m, pid_ns *, pid *, task_struct *task)
{
	unsigned long size = 0, resident = 0, shared = 0, text = 0, data = 0;
	if (mm_struct *mm = get_task_mm(task)) {
		size = mm->total_vm;
		shared = get_mm_counter(mm, MM_FILEPAGES);
		text = (PAGE_ALIGN(mm->end_code) - (mm->start_code & PAGE_MASK)) >> PAGE_SHIFT;
		// Includes the stack, unlike VmData in "status".
		data = mm->total_vm - mm->shared_vm;
		resident = shared + get_mm_counter(mm, MM_ANONPAGES);
		mmput(mm);
	}
	// The first number takes no separator, hence 0 in place of the space put_u writes.
	seq_put_decimal_ull(m, 0, size);
	put_u(m, resident);
	put_u(m, shared);
	put_u(m, text);
	put_u(m, 0);
	put_u(m, data);
	put_u(m, 0);
	seq_putc(m, '\n');
	return 0;
}
