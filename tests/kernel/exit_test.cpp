/*
 * Task exit and waiting, with real tasks: children of process 1 (the test
 * body, the reaper of orphans) run when it settles and come back to it
 * when they all sleep or are dead.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/personality.h>
#include <qarno/printk.h>
#include <qarno/ptrace.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include "init/internal.h"
#include "tests/block/ram_queue.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/signals.h"
#include "tests/ktest/test_module.h"
#include "fork_fixture.h"
#include "settle.h"

using namespace forkt;
using sleept::settle;

namespace {


int sleep_for_good(void *)
{
	for (;;) {
		get_current()->state = TASK_INTERRUPTIBLE;
		schedule();
	}
}

[[noreturn]] int exit_with(void *code) { do_exit((long)code); }

task_struct *spawn(int (*fn)(void *), void *arg, unsigned long flags = SIGCHLD)
{
	long nr = kernel_thread(fn, arg, flags);
	return nr > 0 ? find_task_by_pid_ns((int)nr, &init_pid_ns) : nullptr;
}

/* waitid's record, as the user sees it. */
struct child_info {
	int signo, code, err, pid, uid, status;
	long utime, stime;
	u32 pad[24];
};
static_assert(sizeof(child_info) == 128);

} // namespace

KTEST(kernel_exit, process_1_is_the_reaper_and_unkillable)
{
	task_struct *init = get_current();
	KT_EXPECT_EQ(init->pid, 1);
	KT_EXPECT_EQ(init->real_parent, &init_task);
	/* Started sharing the boot task's handler table. */
	KT_EXPECT_EQ(init->sighand, init_task.sighand);
	KT_EXPECT_EQ(init_pid_ns.child_reaper, init);
	KT_EXPECT_EQ(init->signal->flags & SIGNAL_UNKILLABLE, SIGNAL_UNKILLABLE);
}

KTEST(kernel_exit, wait_reports_the_exit_code_signal_and_core_flag)
{
	struct status_case {
		long code;
		int status, why, info_status;
	};
	static const status_case cases[] = {
		{ 0, 0, 1, 0 },               /* exit(0): CLD_EXITED */
		{ 3 << 8, 0x300, 1, 3 },      /* exit(3) */
		{ 0xff << 8, 0xff00, 1, 255 },
		{ SIGKILL, 9, 2, 9 },         /* killed: CLD_KILLED */
		{ 0x80 | SIGSEGV, 0x8b, 3, 11 }, /* killed with a core: CLD_DUMPED */
	};
	for (const status_case &c : cases) {
		printk("case: code %#lx\n", c.code);
		footprint before = footprint::now();
		/* Through wait4; the parent's SIGCHLD, caught, carries the same news. */
		get_current()->sighand->action[SIGCHLD - 1].sa_handler = 0x00400000;
		task_struct *p = spawn(exit_with, (void *)c.code);
		KT_ASSERT_NOT_NULL(p);
		int nr = p->pid;
		settle();
		KT_EXPECT_EQ(p->exit_state, EXIT_ZOMBIE);
		KT_EXPECT_EQ(p->exit_code, (int)c.code);
		siginfo chld;
		KT_EXPECT_EQ(ktsig::take(&chld), SIGCHLD);
		ktsig::reset();
		KT_EXPECT_EQ(chld.si_code & 0xffff, c.why);
		KT_EXPECT_EQ(chld.si_status, c.info_status);
		KT_EXPECT_EQ(chld.si_cpid, nr);
		KT_EXPECT_EQ(chld.si_errno, 0);
		int status = -1;
		KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);
		KT_EXPECT_EQ(status, c.status);
		KT_EXPECT_NULL(find_task_by_pid_ns(nr, &init_pid_ns));
		KT_EXPECT_EQ(sys_wait4(nr, &status, WNOHANG, nullptr), (long)-ECHILD);
		before.expect_back();

		/* Through waitid: WNOWAIT leaves it waitable, the next wait reaps. */
		p = spawn(exit_with, (void *)c.code);
		KT_ASSERT_NOT_NULL(p);
		nr = p->pid;
		settle();
		child_info info;
		memset(&info, 0xa5, sizeof(info));
		KT_EXPECT_EQ(sys_waitid(1, nr, &info, WEXITED | WNOWAIT, nullptr), 0l);
		KT_EXPECT_EQ(info.signo, SIGCHLD);
		KT_EXPECT_EQ(info.err, 0);
		KT_EXPECT_EQ(info.code, c.why);
		KT_EXPECT_EQ(info.status, c.info_status);
		KT_EXPECT_EQ(info.pid, nr);
		KT_EXPECT_EQ(p->exit_state, EXIT_ZOMBIE);
		KT_EXPECT_EQ(sys_waitid(1, nr, &info, WEXITED, nullptr), 0l);
		KT_EXPECT_EQ(info.code, c.why);
		KT_EXPECT_NULL(find_task_by_pid_ns(nr, &init_pid_ns));
		before.expect_back();
	}
}

namespace {

/* Blocks the signal, sends it to itself, unblocks it and takes it as the way back to user mode would. */
int die_by_unblocked(void *arg)
{
	int sig = (int)(long)arg;
	sigset_t set = {};
	sigaddset(&set, sig);
	sigprocmask(SIG_BLOCK, &set, nullptr);
	sys_kill(get_current()->pid, sig);
	sigprocmask(SIG_UNBLOCK, &set, nullptr);
	siginfo info;
	k_sigaction ka;
	get_signal_to_deliver(&info, &ka, nullptr, nullptr);
	do_exit(1 << 8);
}

/* Stops, then takes whatever wakes it. */
int stop_then_take_signals(void *)
{
	sys_kill(get_current()->pid, SIGSTOP);
	for (;;) {
		siginfo info;
		k_sigaction ka;
		get_signal_to_deliver(&info, &ka, nullptr, nullptr);
	}
}

} // namespace

KTEST(kernel_exit, the_highest_signals_end_the_process_and_waitid_names_them)
{
	struct signal_case {
		int sig, status;
	};
	/* The wait status has seven bits for the signal: 127 reads as a stop, 128 as bit 7 alone. */
	static const signal_case cases[] = {
		{ SIGTERM, SIGTERM },
		{ 127, 0x7f },
		{ 128, 0x80 },
	};
	for (const signal_case &c : cases) {
		printk("case: signal %d\n", c.sig);
		task_struct *p = spawn(die_by_unblocked, (void *)(long)c.sig);
		KT_ASSERT_NOT_NULL(p);
		int nr = p->pid;
		settle();
		KT_EXPECT_EQ(p->exit_state, EXIT_ZOMBIE);
		child_info info;
		memset(&info, 0xa5, sizeof(info));
		KT_EXPECT_EQ(sys_waitid(1, nr, &info, WEXITED | WNOWAIT, nullptr), 0l);
		KT_EXPECT_EQ(info.code, 2); /* CLD_KILLED */
		KT_EXPECT_EQ(info.status, c.sig);
		int status = -1;
		KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);
		KT_EXPECT_EQ(status, c.status);

		/* A stopped process takes it once continued. */
		p = spawn(stop_then_take_signals, nullptr);
		KT_ASSERT_NOT_NULL(p);
		nr = p->pid;
		settle();
		KT_EXPECT_EQ(sys_wait4(nr, &status, WUNTRACED | WNOHANG, nullptr), (long)nr);
		KT_EXPECT_EQ(status, (SIGSTOP << 8) | 0x7f);
		KT_EXPECT_EQ(sys_kill(nr, c.sig), 0l);
		settle();
		KT_EXPECT_EQ(p->exit_state, 0);
		KT_EXPECT_EQ(sys_kill(nr, SIGCONT), 0l);
		settle();
		KT_EXPECT_EQ(sys_waitid(1, nr, &info, WEXITED | WNOWAIT, nullptr), 0l);
		KT_EXPECT_EQ(info.code, 2);
		KT_EXPECT_EQ(info.status, c.sig);
		KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);
		KT_EXPECT_EQ(status, c.status);
	}
}

/* "print-fatal-signals=1" on the command line: a signal that would dump core is told, with the registers. */
KTEST(kernel_exit, print_fatal_signals_tells_of_a_dumping_signal_with_the_registers)
{
	struct option_case {
		char line[24];
		int sig;
		bool told;
	};
	option_case cases[] = {
		{ "print-fatal-signals=1", SIGSEGV, true },
		{ "print-fatal-signals=1", SIGTERM, false }, /* no core: nothing to tell */
		{ "print-fatal-signals=0", SIGSEGV, false },
	};
	for (option_case &c : cases) {
		printk("case: %s, signal %d\n", c.line, c.sig);
		parse_args("Booting kernel", c.line, __start___param, __stop___param - __start___param, -1, -1,
			   unknown_bootoption);
		u64 mark = ring_mark();
		task_struct *p = spawn(die_by_unblocked, (void *)(long)c.sig);
		KT_ASSERT_NOT_NULL(p);
		int nr = p->pid;
		settle();
		char text[64];
		snprintf(text, sizeof(text), "%s/%d: potentially unexpected fatal signal %d.\nCpu 0\n", p->comm, nr,
			 c.sig);
		KT_EXPECT_EQ(ring_logged_since(mark, text), c.told);
		KT_EXPECT_EQ(ring_logged_since(mark, "potentially unexpected"), c.told);
		int status = -1;
		KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);
		KT_EXPECT_EQ(status, c.sig);
	}
}

/* A child holds the module of the execution domain it starts in until it exits; a domain going away stops the fork. */
KTEST(kernel_exit, a_child_pins_its_execution_domain_module_until_it_exits)
{
	static ktmod::counted owner;
	static exec_domain dom = { .name = "pinned", .handler = default_handler, .pers_low = 9, .pers_high = 9 };
	dom.module = owner.live();
	thread_info *ti = current_thread_info();
	exec_domain *saved = ti->exec_domain;
	ti->exec_domain = &dom;
	task_struct *p = spawn(exit_with, (void *)0);
	KT_ASSERT_NOT_NULL(p);
	/* Made, not yet run. */
	KT_EXPECT_EQ(owner.refs(), 1);
	int nr = p->pid, status = -1;
	settle();
	KT_EXPECT_EQ(owner.refs(), 0);
	KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);

	owner.going(true);
	footprint before = footprint::now();
	KT_EXPECT_EQ(kernel_thread(exit_with, nullptr, SIGCHLD), (long)-EAGAIN);
	before.expect_back();
	KT_EXPECT_EQ(owner.refs(), 0);
	ti->exec_domain = saved;
}

namespace {

struct plugged {
	ramq::disk *d;
	page *data, *frag;
	ramq::done written;
};

/* Exits with a write still held in its plug and a page fragment in hand. */
int exit_plugged(void *arg)
{
	plugged *pl = static_cast<plugged *>(arg);
	blk_plug plug;
	blk_start_plug(&plug);
	submit_bio(RQ_WRITE, ramq::page_bio(pl->d, 0, &pl->data, 1, &pl->written));
	get_current()->task_frag.page = pl->frag;
	do_exit(0);
}

} // namespace

/* Exit warns of requests still plugged (they go out at its last switch) and lets go of its page fragment. */
KTEST(kernel_exit, a_plug_still_holding_requests_is_warned_of_and_the_page_fragment_freed)
{
	kt_expect_warning("do_exit");
	plugged pl = { ramq::make(64), alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL), {} };
	get_page(pl.frag);
	u64 mark = ring_mark();
	task_struct *p = spawn(exit_plugged, &pl);
	KT_ASSERT_NOT_NULL(p);
	int nr = p->pid, status = -1;
	settle();
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/kernel/exit.cpp:"));
	KT_EXPECT_EQ(pl.written.calls, 1);
	KT_EXPECT_EQ(pl.frag->_count, 1);
	KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);
	put_page(pl.frag);
	__free_page(pl.data);
	ramq::destroy(pl.d);
}

KTEST(kernel_exit, wait_without_a_waitable_child)
{
	int status = 0;
	/* Bad options and bad id kinds are refused before anything else. */
	KT_EXPECT_EQ(sys_wait4(-1, &status, 0x10, nullptr), (long)-EINVAL);
	KT_EXPECT_EQ(sys_waitid(1, 1, nullptr, 0, nullptr), (long)-EINVAL);
	KT_EXPECT_EQ(sys_waitid(3, 1, nullptr, WEXITED, nullptr), (long)-EINVAL);
	KT_EXPECT_EQ(sys_waitid(1, 0, nullptr, WEXITED, nullptr), (long)-EINVAL);
	/* waitid knows none of wait4's thread and clone options. */
	static const int wait4_only[] = { __WNOTHREAD, __WCLONE, __WALL };
	for (int opt : wait4_only)
		KT_EXPECT_EQ(sys_waitid(0, 0, nullptr, WEXITED | WNOHANG | opt, nullptr), (long)-EINVAL);
	/* No such child: -ECHILD; a live one with WNOHANG: 0, and waitid's record zeroed. */
	KT_EXPECT_EQ(sys_wait4(30000, &status, WNOHANG, nullptr), (long)-ECHILD);
	task_struct *p = spawn(sleep_for_good, nullptr);
	KT_ASSERT_NOT_NULL(p);
	settle();
	KT_EXPECT_EQ(sys_wait4(p->pid, &status, WNOHANG, nullptr), 0l);
	child_info info;
	memset(&info, 0xa5, sizeof(info));
	KT_EXPECT_EQ(sys_waitid(1, p->pid, &info, WEXITED | WNOHANG, nullptr), 0l);
	KT_EXPECT_EQ(info.signo, 0);
	KT_EXPECT_EQ(info.pid, 0);
	KT_EXPECT_EQ(info.status, 0);
	/* A child whose exit signal is not SIGCHLD is a clone child: only __WCLONE or __WALL see it. */
	task_struct *c = spawn(exit_with, (void *)(5 << 8), 0);
	KT_ASSERT_NOT_NULL(c);
	settle();
	KT_EXPECT_EQ(sys_wait4(c->pid, &status, WNOHANG, nullptr), (long)-ECHILD);
	int cnr = c->pid;
	KT_EXPECT_EQ(sys_wait4(cnr, &status, __WCLONE, nullptr), (long)cnr);
	KT_EXPECT_EQ(status, 0x500);
}

KTEST(kernel_exit, stopped_and_continued_are_reported_once)
{
	task_struct *p = spawn(sleep_for_good, nullptr);
	KT_ASSERT_NOT_NULL(p);
	settle();
	int nr = p->pid, status = 0;
	/* The state a group stop by SIGTSTP (20) leaves. */
	p->signal->flags = SIGNAL_STOP_STOPPED;
	p->signal->group_exit_code = 20;
	KT_EXPECT_EQ(sys_wait4(nr, &status, WNOHANG, nullptr), 0l); /* not asked for */
	KT_EXPECT_EQ(sys_wait4(nr, &status, WUNTRACED | WNOHANG, nullptr), (long)nr);
	KT_EXPECT_EQ(status, (20 << 8) | 0x7f);
	status = 0;
	KT_EXPECT_EQ(sys_wait4(nr, &status, WUNTRACED | WNOHANG, nullptr), 0l);
	KT_EXPECT_EQ(status, 0);
	/* Continued. */
	p->signal->flags = SIGNAL_STOP_CONTINUED;
	child_info info;
	KT_EXPECT_EQ(sys_waitid(1, nr, &info, WCONTINUED | WNOWAIT, nullptr), 0l);
	KT_EXPECT_EQ(info.code, 6);
	KT_EXPECT_EQ(info.status, SIGCONT);
	KT_EXPECT_EQ(sys_wait4(nr, &status, WCONTINUED | WNOHANG, nullptr), (long)nr);
	KT_EXPECT_EQ(status, 0xffff);
	KT_EXPECT_EQ(sys_wait4(nr, &status, WCONTINUED | WNOHANG, nullptr), 0l);
	p->signal->flags = 0;
}

namespace {

struct waiter {
	long result;
	int status;
	int child;
};

/* Makes a child and waits for it, sleeping until it is gone. */
int wait_for_a_child(void *arg)
{
	waiter *w = static_cast<waiter *>(arg);
	w->child = kernel_thread([](void *) -> int { do_exit(7 << 8); }, nullptr, SIGCHLD);
	w->result = sys_wait4(-1, &w->status, 0, nullptr);
	do_exit(0);
}

} // namespace

KTEST(kernel_exit, a_sleeping_wait_wakes_for_the_exit)
{
	waiter w = {};
	task_struct *p = spawn(wait_for_a_child, &w);
	KT_ASSERT_NOT_NULL(p);
	int nr = p->pid;
	settle();
	KT_EXPECT_GT(w.child, 0);
	KT_EXPECT_EQ(w.result, (long)w.child);
	KT_EXPECT_EQ(w.status, 7 << 8);
	KT_EXPECT_NULL(find_task_by_pid_ns(w.child, &init_pid_ns));
	int status = -1;
	KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);
	KT_EXPECT_EQ(status, 0);
}

namespace {

struct family {
	task_struct *child;
	bool own_group;  /* the child leads a process group of its own */
	bool stopped;    /* and the group is stopped */
	int pdeath;      /* the child's parent-death signal */
	int parent_pid;
};

/* Makes a sleeping child, as the family says, and exits. */
int parent_of_one(void *arg)
{
	family *f = static_cast<family *>(arg);
	long nr = kernel_thread(sleep_for_good, nullptr, SIGCHLD);
	f->child = find_task_by_pid_ns((int)nr, &init_pid_ns);
	/* Blocked, so that what the exit sends stays pending where the test reads it. */
	sigfillset(&f->child->blocked);
	f->child->pdeath_signal = f->pdeath;
	f->parent_pid = get_current()->pid;
	if (f->own_group) {
		guard<irqsave> g;
		change_pid(f->child, PIDTYPE_PGID, f->child->pids[PIDTYPE_PID].pid);
	}
	if (f->stopped)
		f->child->signal->flags = SIGNAL_STOP_STOPPED;
	do_exit(0);
}

} // namespace

KTEST(kernel_exit, orphans_go_to_process_1_and_a_stopped_orphaned_group_gets_hup_and_cont)
{
	task_struct *init = get_current();
	struct orphan_case {
		family f;
		int signals;
	};
	orphan_case cases[] = {
		{ { nullptr, true, true, 0, 0 }, 2 },   /* orphaned, stopped: SIGHUP, SIGCONT */
		{ { nullptr, true, false, 0, 0 }, 0 },  /* orphaned, nothing stopped */
		{ { nullptr, false, true, 0, 0 }, 0 },  /* still in its parent's group: not orphaned by this exit */
	};
	/* Process 1 ignores SIGCHLD for this: its exited children reap themselves and send nothing. */
	k_sigaction saved = init->sighand->action[SIGCHLD - 1];
	init->sighand->action[SIGCHLD - 1].sa_handler = SIG_IGN;
	for (orphan_case &c : cases) {
		int procs = nr_processes();
		task_struct *p = spawn(parent_of_one, &c.f);
		KT_ASSERT_NOT_NULL(p);
		int nr = p->pid;
		settle();
		task_struct *child = c.f.child;
		KT_ASSERT_NOT_NULL(child);
		/* The parent reaped itself; the child is process 1's now. */
		KT_EXPECT_NULL(find_task_by_pid_ns(nr, &init_pid_ns));
		KT_EXPECT_EQ(child->real_parent, init);
		KT_EXPECT_EQ(child->parent, init);
		KT_EXPECT_EQ(init->children.prev, &child->sibling);
		KT_EXPECT_EQ(child->exit_signal, SIGCHLD);
		/* Sent to the process group's processes: on their shared queues. */
		KT_EXPECT_EQ(ktsig::queue_count(&child->pending), 0);
		sigpending *shared = &child->signal->shared_pending;
		KT_EXPECT_EQ(ktsig::queue_count(shared), c.signals);
		if (c.signals) {
			KT_EXPECT_TRUE(sigismember(&shared->signal, SIGHUP));
			KT_EXPECT_TRUE(sigismember(&shared->signal, SIGCONT));
		}
		flush_signals(child);
		KT_EXPECT_EQ(nr_processes(), procs + 1);
		child->signal->flags = 0;
	}
	init->sighand->action[SIGCHLD - 1] = saved;
}

/* The parent-death signal comes to the child's group as one the dying parent sent. */
KTEST(kernel_exit, the_parent_death_signal_names_the_parent)
{
	family f = { nullptr, false, false, SIGUSR1, 0 };
	task_struct *p = spawn(parent_of_one, &f);
	KT_ASSERT_NOT_NULL(p);
	settle();
	KT_ASSERT_NOT_NULL(f.child);
	sigpending *shared = &f.child->signal->shared_pending;
	KT_EXPECT_EQ(ktsig::queue_count(&f.child->pending), 0);
	KT_ASSERT_EQ(ktsig::queue_count(shared), 1);
	const sigqueue *q = container_of(shared->list.next, sigqueue, list);
	KT_EXPECT_EQ(q->info.si_signo, SIGUSR1);
	KT_EXPECT_EQ(q->info.si_code, SI_USER);
	KT_EXPECT_EQ(q->info.si_pid, f.parent_pid);
	flush_signals(f.child);
	/* The child goes from process 1's children with the others of this suite. */
	f.child->pdeath_signal = 0;
}

namespace {

struct group {
	task_struct *thread;
	int runs;
};

int thread_that_waits(void *arg)
{
	group *g = static_cast<group *>(arg);
	get_current()->state = TASK_INTERRUPTIBLE;
	schedule();
	g->runs++;
	do_exit(0);
}

int leader_of_two(void *arg)
{
	group *g = static_cast<group *>(arg);
	long nr = kernel_thread(thread_that_waits, g, CLONE_SIGHAND | CLONE_THREAD);
	g->thread = find_task_by_pid_ns((int)nr, &init_pid_ns);
	do_exit(4 << 8);
}

} // namespace

KTEST(kernel_exit, a_leader_is_reported_after_its_last_thread_and_threads_reap_themselves)
{
	group g = {};
	footprint before = footprint::now();
	task_struct *leader = spawn(leader_of_two, &g);
	KT_ASSERT_NOT_NULL(leader);
	int nr = leader->pid, status = -1;
	settle();
	KT_ASSERT_NOT_NULL(g.thread);
	int tnr = g.thread->pid;
	KT_EXPECT_EQ(leader->exit_state, EXIT_ZOMBIE);
	KT_EXPECT_EQ(leader->signal->live, 1);
	/* A zombie leader with a live thread is not reaped yet. */
	KT_EXPECT_EQ(sys_wait4(nr, &status, WNOHANG, nullptr), 0l);
	wake_up_process(g.thread);
	settle();
	KT_EXPECT_EQ(g.runs, 1);
	/* The thread released itself; only the leader was left to collect. */
	KT_EXPECT_NULL(find_task_by_pid_ns(tnr, &init_pid_ns));
	KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);
	KT_EXPECT_EQ(status, 4 << 8);
	before.expect_back();
}

namespace {

int thread_ending_the_group(void *)
{
	get_current()->state = TASK_INTERRUPTIBLE;
	schedule();
	do_group_exit(3 << 8);
}

/* The leader leaves first with 0; its thread then ends the group with 3. */
int leader_leaving_first(void *arg)
{
	task_struct **thread = static_cast<task_struct **>(arg);
	long nr = kernel_thread(thread_ending_the_group, nullptr, CLONE_SIGHAND | CLONE_THREAD);
	*thread = find_task_by_pid_ns((int)nr, &init_pid_ns);
	do_exit(0);
}

} // namespace

/* waitid decodes the status wait4 would store: the group's exit code, not the leader's own. */
KTEST(kernel_exit, waitid_reports_the_group_exit_code_of_a_leader_that_left_first)
{
	task_struct *thread = nullptr;
	footprint before = footprint::now();
	task_struct *leader = spawn(leader_leaving_first, &thread);
	KT_ASSERT_NOT_NULL(leader);
	int nr = leader->pid;
	settle();
	KT_ASSERT_NOT_NULL(thread);
	wake_up_process(thread);
	settle();
	KT_EXPECT_EQ(leader->exit_code, 0);
	KT_EXPECT_EQ(leader->signal->group_exit_code, 3 << 8);
	child_info info;
	memset(&info, 0xa5, sizeof(info));
	KT_EXPECT_EQ(sys_waitid(1, nr, &info, WEXITED, nullptr), 0l);
	KT_EXPECT_EQ(info.code, CLD_EXITED & 0xffff);
	KT_EXPECT_EQ(info.status, 3);
	KT_EXPECT_EQ(info.pid, nr);
	before.expect_back();
}

namespace {

struct stopping_group {
	task_struct *thread;
	int taken; /* the signal the leader took */
	bool done;
};

int sleep_once_then_exit(void *)
{
	get_current()->state = TASK_INTERRUPTIBLE;
	schedule();
	do_exit(0);
}

/* Makes a thread, then takes each signal it is woken for until told to end. */
int leader_taking_signals(void *arg)
{
	stopping_group *g = static_cast<stopping_group *>(arg);
	task_struct *me = get_current();
	long nr = kernel_thread(sleep_once_then_exit, nullptr, CLONE_SIGHAND | CLONE_THREAD);
	g->thread = find_task_by_pid_ns((int)nr, &init_pid_ns);
	while (!g->done) {
		me->state = TASK_INTERRUPTIBLE;
		schedule();
		guard<irqsave> s;
		sigset_t none = {};
		siginfo info;
		if (int sig = dequeue_signal(me, &none, &info))
			g->taken = sig;
		recalc_sigpending();
	}
	do_exit(0);
}

} // namespace

KTEST(kernel_exit, a_counted_thread_that_exits_completes_the_group_stop_and_passes_on_shared_signals)
{
	stopping_group g = {};
	get_current()->sighand->action[SIGCHLD - 1].sa_handler = 0x00400000;
	task_struct *leader = spawn(leader_taking_signals, &g);
	KT_ASSERT_NOT_NULL(leader);
	settle();
	task_struct *t = g.thread;
	KT_ASSERT_NOT_NULL(t);
	group_signal_struct *sig = leader->signal;
	{
		/* The leader has stopped already; the thread is the one left to count, and SIGUSR1 was aimed at it. */
		guard<irqsave> s;
		sig->group_stop_count = 1;
		sig->group_exit_code = SIGTSTP;
		t->jobctl = JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME | SIGTSTP;
		sigaddset(&sig->shared_pending.signal, SIGUSR1);
		task_thread_info(t)->flags |= _TIF_SIGPENDING;
	}
	ktsig::reset();
	get_current()->sighand->action[SIGCHLD - 1].sa_handler = 0x00400000;
	wake_up_process(t);
	settle();
	KT_EXPECT_EQ(sig->group_stop_count, 0);
	KT_EXPECT_EQ(sig->flags, SIGNAL_STOP_STOPPED);
	KT_EXPECT_EQ(g.taken, SIGUSR1);
	siginfo chld;
	KT_EXPECT_EQ(ktsig::take(&chld), SIGCHLD);
	KT_EXPECT_EQ(chld.si_code, CLD_STOPPED);
	KT_EXPECT_EQ(chld.si_status, SIGTSTP);
	KT_EXPECT_EQ(chld.si_cpid, leader->pid);
	int nr = leader->pid, status = 0;
	KT_EXPECT_EQ(sys_wait4(nr, &status, WUNTRACED | WNOHANG, nullptr), (long)nr);
	KT_EXPECT_EQ(status, (SIGTSTP << 8) | 0x7f);

	ktsig::reset();
	sig->flags = 0;
	sig->group_stop_count = 0;
	sigemptyset(&sig->shared_pending.signal);
	g.done = true;
	wake_up_process(leader);
	settle();
	KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);
}

namespace {

/* Takes its signals as a user thread does on its way out of the kernel. */
int thread_taking_signals(void *)
{
	for (;;) {
		get_current()->state = TASK_INTERRUPTIBLE;
		schedule();
		siginfo info;
		k_sigaction ka;
		get_signal_to_deliver(&info, &ka, nullptr, nullptr);
	}
}

/* Makes a thread, puts it in a group stop not yet taken, and ends the group. */
int leader_exiting_in_a_group_stop(void *arg)
{
	task_struct **thread = static_cast<task_struct **>(arg);
	long nr = kernel_thread(thread_taking_signals, nullptr, CLONE_SIGHAND | CLONE_THREAD);
	task_struct *t = find_task_by_pid_ns((int)nr, &init_pid_ns);
	get_task_struct(t);
	*thread = t;
	{
		guard<irqsave> s;
		t->signal->group_stop_count = 1;
		t->signal->group_exit_code = SIGTSTP;
		t->jobctl = JOBCTL_STOP_PENDING | JOBCTL_STOP_CONSUME | SIGTSTP;
	}
	do_group_exit(3 << 8);
}

} // namespace

/* A group exit cancels the group stop: the other thread dies instead of stopping. */
KTEST(kernel_exit, a_group_exit_cancels_a_group_stop_in_progress)
{
	task_struct *thread = nullptr;
	ktsig::reset();
	/* A handler, so that the group's SIGCHLDs stay queued to be read. */
	get_current()->sighand->action[SIGCHLD - 1].sa_handler = 0x00400000;
	task_struct *leader = spawn(leader_exiting_in_a_group_stop, &thread);
	KT_ASSERT_NOT_NULL(leader);
	int nr = leader->pid, status = 0;
	settle();
	KT_ASSERT_NOT_NULL(thread);
	KT_EXPECT_EQ(thread->exit_state, EXIT_DEAD);
	KT_EXPECT_EQ(sys_wait4(nr, &status, WNOHANG, nullptr), (long)nr);
	KT_EXPECT_EQ(status, 3 << 8);
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), SIGCHLD);
	KT_EXPECT_EQ(info.si_code, CLD_EXITED);
	KT_EXPECT_EQ(ktsig::take(&info), 0);
	ktsig::reset();
	put_task_struct(thread);
}

namespace {

int order[4], nr_ran;

rcu_callback works[3];

void first_work(rcu_callback *) { order[nr_ran++] = 1; }
void second_work(rcu_callback *) { order[nr_ran++] = 2; }
void third_work(rcu_callback *) { order[nr_ran++] = 3; }

/* Queues three works, cancels the later of two with one function, exits; a work added after sees -ESRCH. */
int exit_with_works(void *)
{
	task_struct *me = get_current();
	init_task_work(&works[0], first_work);
	init_task_work(&works[1], third_work);
	init_task_work(&works[2], third_work);
	task_work_add(me, &works[0], false);
	task_work_add(me, &works[1], false);
	task_work_add(me, &works[2], false);
	KT_EXPECT_EQ(task_work_cancel(me, third_work), &works[2]);
	static rcu_callback extra = { nullptr, second_work };
	task_work_add(me, &extra, false);
	do_exit(0);
}

} // namespace

KTEST(kernel_exit, task_works_run_in_queue_order_at_exit_then_the_list_closes)
{
	nr_ran = 0;
	task_struct *p = spawn(exit_with_works, nullptr);
	KT_ASSERT_NOT_NULL(p);
	int nr = p->pid;
	get_task_struct(p);
	settle();
	KT_EXPECT_EQ(nr_ran, 3);
	KT_EXPECT_EQ(order[0], 1);
	KT_EXPECT_EQ(order[1], 3);
	KT_EXPECT_EQ(order[2], 2);
	static rcu_callback late = { nullptr, first_work };
	KT_EXPECT_EQ(task_work_add(p, &late, false), -ESRCH);
	int status;
	KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);
	put_task_struct(p);
}

namespace {

plugged late_io;
rcu_callback write_work;

/* What a deferred final close does: a write, which gives the task an I/O context. */
void write_at_exit(rcu_callback *)
{
	submit_bio(RQ_WRITE, ramq::page_bio(late_io.d, 0, &late_io.data, 1, &late_io.written));
}

int exit_writing_from_a_task_work(void *)
{
	init_task_work(&write_work, write_at_exit);
	task_work_add(get_current(), &write_work, false);
	do_exit(0);
}

} // namespace

/* I/O from the exit's task works still ends with the task: its context goes with it. */
KTEST(kernel_exit, a_write_from_a_task_work_at_exit_leaves_no_io_context)
{
	late_io = { ramq::make(64), alloc_page(GFP_KERNEL), nullptr, {} };
	task_struct *p = spawn(exit_writing_from_a_task_work, nullptr);
	KT_ASSERT_NOT_NULL(p);
	int nr = p->pid, status;
	get_task_struct(p);
	settle();
	KT_EXPECT_EQ(late_io.written.calls, 1);
	KT_EXPECT_NULL(p->io_context);
	KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);
	put_task_struct(p);
	__free_page(late_io.data);
	ramq::destroy(late_io.d);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_exit, wait4_and_the_id_calls_through_the_o32_entry)
{
	task_struct *p = spawn(exit_with, (void *)(9 << 8));
	KT_ASSERT_NOT_NULL(p);
	int nr = p->pid;
	settle();
	user_caller uc;
	constexpr u32 STATUS = USER_BASE + 0x40;
	*uc.word(STATUS) = 0xdeadbeef;
	sim::syscall_result r = call(4114, nr, STATUS, 0, 0); /* wait4 */
	KT_EXPECT_EQ(r.after.r.gpr[V0], (u32)nr);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
	KT_EXPECT_EQ(*uc.word(STATUS), 9u << 8);
	r = call(4114, nr, STATUS, 0, 0);
	KT_EXPECT_EQ(r.after.r.gpr[V0], (u32)ECHILD);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 1u);
	/* Process 1, the boot task's child. */
	static const struct {
		u32 nr, id;
	} id_calls[] = { { 4020, 1 }, { 4064, 0 }, { 4222, 1 } }; /* getpid, getppid, gettid */
	for (auto c : id_calls) {
		r = call(c.nr);
		KT_EXPECT_EQ(r.after.r.gpr[V0], c.id);
		KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
	}
}

namespace {

struct vforker {
	bool child_gone_first; /* the child had exited when the parent went on */
	bool kill_parent;      /* the parent gets SIGKILL while it waits */
	task_struct *child;
	long result;
};

int vfork_child(void *arg)
{
	vforker *v = static_cast<vforker *>(arg);
	if (v->kill_parent) {
		/* Stays until the test ends it: the parent must not wait for it. */
		get_current()->state = TASK_INTERRUPTIBLE;
		schedule();
	}
	do_exit(0);
}

int vfork_parent(void *arg)
{
	vforker *v = static_cast<vforker *>(arg);
	v->result = do_fork(CLONE_VFORK | CLONE_VM | CLONE_UNTRACED | SIGCHLD, (unsigned long)vfork_child,
			    (unsigned long)v, nullptr, nullptr);
	v->child = find_task_by_pid_ns((int)v->result, &init_pid_ns);
	v->child_gone_first = !v->child || v->child->exit_state;
	do_exit(0);
}

} // namespace

KTEST(kernel_exit, a_vfork_parent_waits_for_the_child_to_let_go_unless_killed)
{
	/* Process 1 ignores SIGCHLD here, so the tasks of this test reap themselves. */
	k_sigaction *chld = &get_current()->sighand->action[SIGCHLD - 1];
	k_sigaction saved = *chld;
	chld->sa_handler = SIG_IGN;

	vforker v = {};
	KT_ASSERT_NOT_NULL(spawn(vfork_parent, &v));
	settle();
	KT_EXPECT_GT(v.result, 0l);
	KT_EXPECT_TRUE(v.child_gone_first);

	/* SIGKILL ends the wait; the child's pointer to the dead wait is cleared. */
	vforker k = { false, true, nullptr, 0 };
	task_struct *parent = spawn(vfork_parent, &k);
	KT_ASSERT_NOT_NULL(parent);
	get_task_struct(parent);
	settle();
	KT_EXPECT_EQ(parent->state, TASK_KILLABLE);
	parent->pending.signal.sig[0] |= 1ul << (SIGKILL - 1);
	task_thread_info(parent)->flags |= _TIF_SIGPENDING;
	wake_up_state(parent, TASK_WAKEKILL);
	settle();
	KT_EXPECT_EQ(parent->exit_state, EXIT_DEAD);
	KT_ASSERT_NOT_NULL(k.child);
	KT_EXPECT_FALSE(k.child_gone_first);
	KT_EXPECT_NULL(k.child->vfork_done);
	put_task_struct(parent);
	wake_up_process(k.child);
	settle();
	*chld = saved;
}

namespace {

struct sibling_maker {
	int tid_word;
	long nr;
};

int make_a_sibling(void *arg)
{
	auto *s = static_cast<sibling_maker *>(arg);
	s->nr = do_fork(CLONE_PARENT | CLONE_CHILD_SETTID | CLONE_VM | CLONE_UNTRACED | SIGCHLD,
			(unsigned long)exit_with, 0, nullptr, &s->tid_word);
	do_exit(0);
}

} // namespace

KTEST(kernel_exit, clone_parent_makes_a_sibling_that_stores_its_id_when_it_first_runs)
{
	sibling_maker s = { -1, 0 };
	task_struct *maker = spawn(make_a_sibling, &s);
	KT_ASSERT_NOT_NULL(maker);
	int mnr = maker->pid;
	settle();
	KT_ASSERT_GT(s.nr, 0l);
	KT_EXPECT_EQ(s.tid_word, (int)s.nr);
	/* Both are process 1's children: it collects them both. */
	int status = -1;
	KT_EXPECT_EQ(sys_wait4((int)s.nr, &status, 0, nullptr), s.nr);
	KT_EXPECT_EQ(sys_wait4(mnr, &status, 0, nullptr), (long)mnr);
}

namespace {

int traced_exit(void *)
{
	sys_ptrace(PTRACE_TRACEME, 0, 0, 0);
	get_current()->ptrace |= PTRACE_O_TRACEEXIT << PT_OPT_FLAG_SHIFT; /* as PTRACE_SETOPTIONS would */
	do_exit(6 << 8);
}

} // namespace

KTEST(kernel_exit, a_tracer_that_asked_for_exit_events_gets_one_with_the_code)
{
	task_struct *p = spawn(traced_exit, nullptr);
	KT_ASSERT_NOT_NULL(p);
	int nr = p->pid, status = 0;
	settle();
	KT_ASSERT_EQ(sys_wait4(nr, &status, __WALL | WNOHANG, nullptr), (long)nr);
	KT_EXPECT_EQ(status, (((6 << 8) | SIGTRAP) << 8) | 0x7f);
	u32 message = 0;
	KT_EXPECT_EQ(sys_ptrace(PTRACE_GETEVENTMSG, nr, 0, (unsigned long)&message), 0);
	KT_EXPECT_EQ(message, 6u << 8);
	KT_EXPECT_EQ(sys_ptrace(PTRACE_CONT, nr, 0, 0), 0);
	settle();
	KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);
	KT_EXPECT_EQ(status, 6 << 8);
}

/* A kernel thread takes a signal it allowed, loses it again when it disallows it, and nothing outside 1..128. */
KTEST(kernel_exit, allow_and_disallow_signal_for_a_kernel_thread)
{
	task_struct *me = get_current();
	const k_sigaction saved = me->sighand->action[SIGUSR1 - 1];
	const sigset_t saved_blocked = me->blocked;
	static const int bad_signals[] = { 0, -1, _NSIG + 1 };
	for (int bad : bad_signals) {
		KT_EXPECT_EQ(allow_signal(bad), -EINVAL);
		KT_EXPECT_EQ(disallow_signal(bad), -EINVAL);
	}
	sigaddset(&me->blocked, SIGUSR1);
	KT_EXPECT_EQ(allow_signal(SIGUSR1), 0);
	KT_EXPECT_FALSE(sigismember(&me->blocked, SIGUSR1));
	KT_EXPECT_EQ(me->sighand->action[SIGUSR1 - 1].sa_handler, 2ul);
	send_sig(SIGUSR1, me, 1);
	KT_EXPECT_TRUE(signal_pending(me));
	siginfo info;
	sigset_t none = {};
	{
		guard<irqsave> g;
		KT_EXPECT_EQ(dequeue_signal(me, &none, &info), SIGUSR1);
	}
	KT_EXPECT_EQ(disallow_signal(SIGUSR1), 0);
	KT_EXPECT_EQ(me->sighand->action[SIGUSR1 - 1].sa_handler, SIG_IGN);
	send_sig(SIGUSR1, me, 1);
	KT_EXPECT_FALSE(signal_pending(me));
	me->sighand->action[SIGUSR1 - 1] = saved;
	me->blocked = saved_blocked;
	recalc_sigpending();
}

/* The session of a group is its first member's; a number that names only a task gives that task's; a gone one none. */
KTEST(kernel_exit, session_of_pgrp_by_group_then_by_task)
{
	task_struct *me = get_current();
	KT_EXPECT_EQ(session_of_pgrp(me->pids[PIDTYPE_PGID].pid), me->pids[PIDTYPE_SID].pid);
	task_struct *c = spawn(exit_with, nullptr);
	KT_ASSERT_NOT_NULL(c);
	pid *cp = get_pid(c->pids[PIDTYPE_PID].pid);
	/* No group is numbered as the child, which leads none. */
	KT_EXPECT_NE(c->pids[PIDTYPE_PGID].pid, cp);
	KT_EXPECT_EQ(session_of_pgrp(cp), c->pids[PIDTYPE_SID].pid);
	int nr = c->pid, status = 0;
	KT_EXPECT_EQ(sys_wait4(nr, &status, 0, nullptr), (long)nr);
	KT_EXPECT_NULL(session_of_pgrp(cp));
	put_pid(cp);
}
