/*
 * Terminals and sessions: acquiring and giving up a controlling terminal,
 * the foreground group and the background checks (ignored, caught and
 * orphaned), hang-up as the old files see it, a session leader's exit,
 * the secure attention key, console redirection and the line ioctls.
 */
#include <qarno/errno.h>
#include <qarno/ioctl.h>
#include <qarno/jiffies.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/string.h>
#include <qarno/task_work.h>
#include "tests/drivers/tty/tty_io_fixture.h"
#include "drivers/tty/tty_core.h"
#include "tests/ktest/log_text.h"

using namespace ttyio;

namespace {

pid *own_pid() { return get_current()->pids[PIDTYPE_PID].pid; }
pid *own_session() { return get_current()->pids[PIDTYPE_SID].pid; }
/* The boot task's group: everything in it has its parent there too, so it is orphaned. */
pid *orphaned_group() { return init_task.pids[PIDTYPE_PGID].pid; }

/* A user handler for sig (never run here), so that signals to process 1 are queued; put back at the end. */
struct catching {
	int sig;
	k_sigaction saved;
	explicit catching(int s, unsigned long handler = 0x400000) : sig(s)
	{
		saved = get_current()->sighand->action[sig - 1];
		get_current()->sighand->action[sig - 1].sa_handler = handler;
	}
	~catching()
	{
		get_current()->sighand->action[sig - 1] = saved;
		flush_signals(get_current());
	}
};

bool group_pending(int sig) { return sigismember(&get_current()->signal->shared_pending.signal, sig); }

u32 &uword(size_t off) { return *reinterpret_cast<u32 *>(umem + off); }

bool logged_since(u64 mark, const char *text)
{
	size_t len;
	return strstr(ring_text_since(mark, &len), text) != nullptr;
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, tty_ctty, an_open_gives_a_leader_without_one_its_controlling_terminal)
{
	struct open_case {
		int leader;
		u32 flags;
		bool acquires;
	} cases[] = {
		{ 1, O_RDWR_, true },
		{ 1, O_RDWR_ | O_NOCTTY_, false },
		{ 0, O_RDWR_, false },
	};
	for (open_case &c : cases) {
		term t;
		session_as s(c.leader, own_pid());
		long fd = t.open("q0", c.flags);
		KT_ASSERT_GE(fd, 0l);
		tty_struct *tty = t.tty(fd);
		KT_EXPECT_EQ(get_current()->signal->tty == tty, c.acquires);
		KT_EXPECT_EQ(tty->session == own_session(), c.acquires);
		KT_EXPECT_EQ(tty->pgrp == own_pid(), c.acquires);
		/* A second tty does not replace the first. */
		long other = t.open("q1");
		KT_ASSERT_GE(other, 0l);
		KT_EXPECT_EQ(t.tty(other)->session != nullptr, c.leader && !c.acquires);
	}
}

KTEST_AT(KT_STAGE_CMDLINE, tty_ctty, tiocsctty_tiocnotty_and_the_group_and_session_queries)
{
	term t;
	session_as s(0, own_pid());
	long fd = t.open("q0", O_RDWR_);
	KT_ASSERT_GE(fd, 0l);
	tty_struct *tty = t.tty(fd);
	/* Not the controlling tty. */
	KT_EXPECT_EQ(t.ioctl(fd, TIOCGPGRP, ua(1024)), -ENOTTY);
	KT_EXPECT_EQ(t.ioctl(fd, TIOCGSID, ua(1024)), -ENOTTY);
	KT_EXPECT_EQ(t.ioctl(fd, TIOCNOTTY, 0), -ENOTTY);
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSCTTY, 0), -EPERM); /* not a leader */
	s.self->signal->leader = 1;
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSCTTY, 0), 0l);
	KT_EXPECT_EQ(get_current()->signal->tty, tty);
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSCTTY, 0), 0l); /* already its session's: nothing changes */
	KT_EXPECT_EQ(tty->kref, 2);                   /* its own and the session's */
	KT_EXPECT_EQ(t.ioctl(fd, TIOCGPGRP, ua(1024)), 0l);
	KT_EXPECT_EQ(uword(1024), 1u);
	KT_EXPECT_EQ(t.ioctl(fd, TIOCGSID, ua(1024)), 0l);
	KT_EXPECT_EQ(uword(1024), (u32)pid_nr(own_session()));
	{
		/* A leader giving it up tells its foreground group. */
		catching hup(SIGHUP), cont(SIGCONT);
		KT_EXPECT_EQ(tty_ioctl(t.f(fd), TIOCNOTTY, 0), 0l);
		KT_EXPECT_TRUE(group_pending(SIGHUP));
		KT_EXPECT_TRUE(group_pending(SIGCONT));
	}
	KT_EXPECT_NULL(get_current()->signal->tty);
	KT_EXPECT_NULL(tty->session);
	KT_EXPECT_NULL(tty->pgrp);

	/* A tty of another session: taken only on request and with CAP_SYS_ADMIN. */
	group_child other;
	{
		guard<irqsave> g;
		tty->session = get_pid(other.group());
	}
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSCTTY, 0), -EPERM);
	{
		treet::caller c(0, 0);
		KT_EXPECT_EQ(t.ioctl(fd, TIOCSCTTY, 1), -EPERM);
	}
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSCTTY, 1), 0l);
	KT_EXPECT_EQ(get_current()->signal->tty, tty);
	KT_EXPECT_EQ(tty->session, own_session());
	/* A leader with a controlling tty cannot take another. */
	long fd2 = t.open("q1", O_RDWR_ | O_NOCTTY_);
	KT_EXPECT_EQ(t.ioctl(fd2, TIOCSCTTY, 0), -EPERM);
}

KTEST_AT(KT_STAGE_CMDLINE, tty_ctty, background_callers_are_stopped_unless_they_ignore_sigttou_or_are_orphaned)
{
	term t;
	session_as s(1, own_pid());
	long fd = t.open("q0", O_RDWR_);
	KT_ASSERT_GE(fd, 0l);
	tty_struct *tty = t.tty(fd);
	group_child fg;
	int fg_nr = pid_nr(fg.group());
	uword(1024) = (u32)-1;
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSPGRP, ua(1024)), -EINVAL);
	uword(1024) = 30000;
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSPGRP, ua(1024)), -ESRCH);
	uword(1024) = (u32)fg_nr;
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSPGRP, ua(1024)), 0l);
	KT_EXPECT_EQ(tty->pgrp, fg.group());
	KT_EXPECT_EQ(t.ioctl(fd, TIOCGPGRP, ua(1028)), 0l);
	KT_EXPECT_EQ(uword(1028), (u32)fg_nr);

	/* Now in the background, in a group with a parent elsewhere in the session. */
	file *f = t.f(fd);
	{
		catching c(SIGTTOU);
		KT_EXPECT_EQ(tty_ioctl(f, TCSBRK, 1), -ERESTARTSYS);
		KT_EXPECT_TRUE(group_pending(SIGTTOU));
		KT_EXPECT_TRUE(signal_pending(get_current()));
		KT_EXPECT_EQ(ttyq::lines[0].nbreaks, 0);
	}
	{
		catching c(SIGTTOU, SIG_IGN);
		uword(1024) = 1;
		KT_EXPECT_EQ(t.ioctl(fd, TIOCSPGRP, ua(1024)), 0l);
		KT_EXPECT_EQ(tty->pgrp, own_pid());
		KT_EXPECT_FALSE(group_pending(SIGTTOU));
	}
	/* Orphaned: refused without a signal. */
	uword(1024) = (u32)fg_nr;
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSPGRP, ua(1024)), 0l);
	s.set_pgrp(orphaned_group());
	{
		catching c(SIGTTOU);
		KT_EXPECT_EQ(tty_check_change(tty), -EIO);
		KT_EXPECT_EQ(tty_ioctl(f, TCSBRK, 1), -EIO);
		uword(1024) = 1;
		KT_EXPECT_EQ(t.ioctl(fd, TIOCSPGRP, ua(1024)), -ENOTTY);
		KT_EXPECT_FALSE(group_pending(SIGTTOU));
	}
	/* A group of another session is refused. */
	s.set_pgrp(own_pid());
	catching quiet(SIGTTOU, SIG_IGN);
	{
		guard<irqsave> g;
		change_pid(fg.p, PIDTYPE_SID, fg.group());
	}
	uword(1024) = 1;
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSPGRP, ua(1024)), 0l);
	uword(1024) = (u32)fg_nr;
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSPGRP, ua(1024)), -EPERM);
	{
		guard<irqsave> g;
		change_pid(fg.p, PIDTYPE_SID, own_session());
	}
}

KTEST_AT(KT_STAGE_CMDLINE, tty_hangup, old_files_read_nothing_and_fail_everything_else)
{
	/* Hung up at once, and queued by a carrier drop. */
	static const bool carrier_cases[] = { false, true };
	for (bool by_carrier : carrier_cases) {
		term t;
		session_as s(1, own_pid());
		long fd = t.open("q0"), fd2 = t.open("q0", O_RDWR_ | O_NONBLOCK_);
		KT_ASSERT_GE(fd2, 0l);
		tty_struct *tty = t.tty(fd);
		t.record(fd);
		{
			/* The session's leader is told (checked before any call could deliver). */
			catching hup(SIGHUP), cont(SIGCONT);
			if (by_carrier) {
				ttyq::set_carrier(0, false);
				KT_EXPECT_EQ(ttyq::lines[0].hangups, 0);
				sleept::settle();
			} else {
				tty_vhangup(tty);
			}
			KT_EXPECT_TRUE(group_pending(SIGHUP));
			KT_EXPECT_TRUE(group_pending(SIGCONT));
		}
		KT_EXPECT_EQ(ttyq::lines[0].hangups, 1);
		KT_EXPECT_TRUE(test_bit(TTY_HUPPED, &tty->flags));
		KT_EXPECT_FALSE(test_bit(TTY_HUPPING, &tty->flags));
		const long fds[] = { fd, fd2 };
		for (long d : fds) {
			KT_EXPECT_EQ(t.f(d)->f_op, &hung_up_tty_fops);
			KT_EXPECT_TRUE(tty_hung_up_p(t.f(d)));
			KT_EXPECT_EQ(call(NR_READ, d, ua(1024), 4), 0l);
			KT_EXPECT_EQ(call(NR_WRITE, d, ua(1024), 4), -EIO);
			KT_EXPECT_EQ(t.f(d)->f_op->poll(t.f(d), nullptr), 0x5du);
			KT_EXPECT_EQ(t.ioctl(d, TIOCSPGRP, ua(1024)), -ENOTTY);
			KT_EXPECT_EQ(t.ioctl(d, TIOCGPGRP, ua(1024)), -EIO);
		}
		KT_EXPECT_EQ(rec.writes, 0);
		/* The session lost its terminal; its leader keeps the old foreground group. */
		KT_EXPECT_NULL(get_current()->signal->tty);
		KT_EXPECT_NULL(tty->session);
		KT_EXPECT_NULL(tty->pgrp);
		KT_EXPECT_EQ(get_current()->signal->tty_old_pgrp, own_pid());
		/* The line opens again, on the same tty while the old files hold it. */
		long again = t.open("q0", O_RDWR_ | O_NOCTTY_);
		KT_ASSERT_GE(again, 0l);
		KT_EXPECT_EQ(t.tty(again), tty);
		KT_EXPECT_EQ(t.f(again)->f_op, &tty_fops);
		KT_EXPECT_EQ(tty->count, 3);
		put_pid(get_current()->signal->tty_old_pgrp);
		get_current()->signal->tty_old_pgrp = nullptr;
		ttyq::set_carrier(0, true);
	}
}

namespace {

/* A process leading a session of its own, with tty as its controlling terminal. */
struct leader_child {
	static inline tty_struct *tty;
	static inline bool go;
	static inline int sleeps;
	task_struct *p;
	int nr;
	static int body(void *)
	{
		task_struct *me = get_current();
		{
			guard<irqsave> g;
			change_pid(me, PIDTYPE_SID, me->pids[PIDTYPE_PID].pid);
			change_pid(me, PIDTYPE_PGID, me->pids[PIDTYPE_PID].pid);
		}
		me->signal->leader = 1;
		__proc_set_tty(me, tty);
		while (!go && !signal_pending(me)) {
			sleeps++;
			me->state = TASK_INTERRUPTIBLE;
			schedule();
		}
		do_exit(0);
	}
	explicit leader_child(tty_struct *t)
	{
		tty = t;
		go = false;
		sleeps = 0;
		nr = spawn_child(body);
		p = find_task_by_pid_ns(nr, &init_pid_ns);
		sleept::settle();
	}
	void finish()
	{
		go = true;
		wake_up_process(p);
		sleept::settle();
	}
	~leader_child() { sys_wait4(nr, nullptr, 0, nullptr); }
};

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, tty_hangup, a_session_leaders_exit_hangs_up_its_terminal)
{
	term t;
	long fd = t.open("q2", O_RDWR_ | O_NOCTTY_);
	KT_ASSERT_GE(fd, 0l);
	tty_struct *tty = t.tty(fd);
	int refs = tty->kref;
	group_child fg;
	{
		leader_child c(tty);
		KT_EXPECT_EQ(c.p->signal->tty, tty);
		KT_EXPECT_EQ(tty->session, c.p->pids[PIDTYPE_PID].pid);
		KT_EXPECT_EQ(tty->kref, refs + 1);
		{
			guard<irqsave> g;
			tty_pid_set(&tty->pgrp, get_pid(fg.group()));
		}
		c.finish();
	}
	/* The foreground group hears SIGHUP only. */
	KT_EXPECT_TRUE(sigismember(&fg.p->signal->shared_pending.signal, SIGHUP));
	KT_EXPECT_FALSE(sigismember(&fg.p->signal->shared_pending.signal, SIGCONT));
	KT_EXPECT_EQ(ttyq::lines[2].hangups, 1);
	KT_EXPECT_EQ(t.f(fd)->f_op, &hung_up_tty_fops);
	KT_EXPECT_NULL(tty->session);
	KT_EXPECT_NULL(tty->pgrp);
	KT_EXPECT_EQ(tty->kref, refs);
}

KTEST_AT(KT_STAGE_CMDLINE, tty_hangup, the_secure_attention_key_kills_the_session)
{
	term t;
	/* Outside the descriptor table: a holder of the terminal's files would be killed too. */
	file *f = filp_open("q2", O_RDWR_ | O_NOCTTY_, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	tty_struct *tty = file_tty(f);
	u64 mark = ring_mark();
	leader_child c(tty);
	char want[96];
	snprintf(want, sizeof(want), "SAK: killed process %d (%s): task_session(p)==tty->session\n", c.nr, c.p->comm);
	do_SAK(tty);
	KT_EXPECT_FALSE(logged_since(mark, want));
	sleept::settle();
	KT_EXPECT_TRUE(logged_since(mark, want));
	/* Killed, not woken by the test. */
	KT_EXPECT_EQ(c.p->exit_state, EXIT_ZOMBIE);
	KT_EXPECT_FALSE(leader_child::go);
	fput(f);
	task_work_run();
}

namespace {

/* A process whose second thread, not its leader, holds the terminal, in a descriptor table of its own. */
struct thread_holder {
	static inline file *held;
	static inline bool go;
	static inline int fd;
	static inline task_struct *thread;
	task_struct *p;
	int nr;
	static void wait_for_go()
	{
		while (!go && !signal_pending(get_current())) {
			get_current()->state = TASK_INTERRUPTIBLE;
			schedule();
		}
	}
	static int thread_body(void *)
	{
		fd = get_unused_fd();
		fd_install(fd, get_file(held));
		wait_for_go();
		do_exit(0);
	}
	static int body(void *)
	{
		proc_clear_tty(get_current());
		thread = find_task_by_pid_ns(kernel_thread(thread_body, nullptr, CLONE_THREAD | CLONE_SIGHAND | CLONE_FS),
					     &init_pid_ns);
		wait_for_go();
		do_exit(0);
	}
	explicit thread_holder(file *f)
	{
		held = f;
		go = false;
		fd = -1;
		thread = nullptr;
		nr = spawn_child(body);
		p = find_task_by_pid_ns(nr, &init_pid_ns);
		sleept::settle();
	}
	~thread_holder()
	{
		go = true;
		wake_up_process(p);
		if (thread)
			wake_up_process(thread);
		sys_wait4(nr, nullptr, 0, nullptr);
	}
};

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, tty_hangup, the_secure_attention_key_kills_a_process_whose_thread_alone_holds_the_terminal)
{
	term t;
	file *f = filp_open("q2", O_RDWR_ | O_NOCTTY_, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	tty_struct *tty = file_tty(f);
	{
		thread_holder h(f);
		KT_ASSERT_NOT_NULL(h.thread);
		KT_ASSERT_GE(h.fd, 0);
		KT_ASSERT_NE(h.thread->files, h.p->files);
		KT_EXPECT_EQ(fcheck_files(h.thread->files, (unsigned)h.fd), f);
		char want[96];
		snprintf(want, sizeof(want), "SAK: killed process %d (%s): fd#%d opened to the tty\n", task_pid_nr(h.thread),
			 h.thread->comm, h.fd);
		u64 mark = ring_mark();
		__do_SAK(tty);
		KT_EXPECT_TRUE(logged_since(mark, want));
		sleept::settle();
		/* Killed, not let go by the test. */
		KT_EXPECT_EQ(h.p->exit_state, EXIT_ZOMBIE);
		KT_EXPECT_FALSE(thread_holder::go);
	}
	fput(f);
	task_work_run();
}

KTEST_AT(KT_STAGE_CMDLINE, tty_ioctl, console_redirection_takes_one_file_and_a_hang_up_ends_it)
{
	term t;
	long a = t.open("q0", O_RDWR_ | O_NOCTTY_), b = t.open("q1", O_RDWR_ | O_NOCTTY_);
	KT_ASSERT_GE(b, 0l);
	{
		treet::caller c(0, 0);
		KT_EXPECT_EQ(t.ioctl(a, TIOCCONS, 0), -EPERM);
	}
	int count = t.f(a)->f_count;
	KT_EXPECT_EQ(t.ioctl(a, TIOCCONS, 0), 0l);
	KT_EXPECT_EQ(t.f(a)->f_count, count + 1);
	KT_EXPECT_EQ(t.ioctl(b, TIOCCONS, 0), -EBUSY);
	tty_vhangup(t.tty(a));
	KT_EXPECT_EQ(t.f(a)->f_count, count);
	KT_EXPECT_EQ(t.ioctl(b, TIOCCONS, 0), 0l);
	tty_vhangup(t.tty(b));
}

KTEST_AT(KT_STAGE_CMDLINE, tty_ioctl, modem_lines_breaks_and_the_device_number)
{
	term t;
	long fd = t.open("q3", O_RDWR_ | O_NOCTTY_);
	KT_ASSERT_GE(fd, 0l);
	ttyq::line &l = ttyq::lines[3];
	struct tiocm_case {
		u32 cmd, arg, set, clear;
	} cases[] = {
		{ TIOCMBIS, 0xffff, 0xe006, 0 },
		{ TIOCMBIC, 0xffff, 0, 0xe006 },
		{ TIOCMSET, 0x2002, 0x2002, 0xc004 },
	};
	for (tiocm_case &c : cases) {
		uword(1024) = c.arg;
		KT_EXPECT_EQ(t.ioctl(fd, c.cmd, ua(1024)), 0l);
		KT_EXPECT_EQ(l.tiocm_set, c.set);
		KT_EXPECT_EQ(l.tiocm_clear, c.clear);
	}
	KT_EXPECT_EQ(t.ioctl(fd, TIOCMGET, ua(1024)), -EINVAL); /* the driver has no tiocmget */

	/* The counter record: eleven counts and nine reserved words, zeroed; -EINVAL goes on to the discipline. */
	struct icount_case {
		int driver_error;
		long ret;
	} icounts[] = { { 0, 0 }, { -EINVAL, -ENOTTY }, { -EIO, -EIO } };
	for (icount_case &c : icounts) {
		l.icount_error = c.driver_error;
		memset(umem + 1024, 0xff, 84);
		KT_EXPECT_EQ(t.ioctl(fd, TIOCGICOUNT, ua(1024)), c.ret);
		bool record = true;
		for (u32 i = 0; i < 20; i++)
			record &= uword(1024 + 4 * i) == (c.ret ? 0xffffffffu : i < 11 ? i + 1 : 0);
		KT_EXPECT_TRUE(record);
		KT_EXPECT_EQ(uword(1024 + 80), 0xffffffffu);
	}
	l.icount_error = 0;

	/* Breaks: state -1, a sleep of the duration on the virtual clock, then 0. */
	struct break_case {
		u32 cmd, arg;
		unsigned long ms;
	} breaks[] = { { TCSBRKP, 0, 250 }, { TCSBRKP, 3, 300 }, { TCSBRK, 0, 250 } };
	for (break_case &c : breaks) {
		l.nbreaks = 0;
		unsigned long start = jiffies;
		KT_EXPECT_EQ(t.ioctl(fd, c.cmd, c.arg), 0l);
		KT_EXPECT_EQ(l.nbreaks, 2);
		KT_EXPECT_EQ(l.breaks[0], -1);
		KT_EXPECT_EQ(l.breaks[1], 0);
		KT_EXPECT_GE(jiffies - start, c.ms);
		KT_EXPECT_LE(jiffies - start, c.ms + 2);
	}
	l.nbreaks = 0;
	KT_EXPECT_EQ(t.ioctl(fd, TCSBRK, 1), 0l);
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSBRK, 0), 0l);
	KT_EXPECT_EQ(t.ioctl(fd, TIOCCBRK, 0), 0l);
	KT_EXPECT_EQ(l.nbreaks, 2);
	KT_EXPECT_EQ(l.breaks[0], -1);
	KT_EXPECT_EQ(l.breaks[1], 0);

	KT_EXPECT_EQ(t.ioctl(fd, TIOCGDEV, ua(1024)), 0l);
	u32 dev = ttyq::devt(3);
	KT_EXPECT_EQ(uword(1024), (MAJOR(dev) << 8) | (MINOR(dev) & 0xff));
	/* TIOCSTI feeds one byte to the discipline as received. */
	t.record(fd);
	umem[1100] = 'x';
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSTI, ua(1100)), 0l);
	KT_EXPECT_EQ(rec.received, 1);
	KT_EXPECT_EQ(rec.last_in[0], 'x');
	/* Injected input arrives with its flag. */
	ttyq::inject(3, "b", 1, TTY_BREAK);
	sleept::settle();
	KT_EXPECT_EQ(rec.received, 2);
	KT_EXPECT_EQ(rec.last_in[1], 'b');
	KT_EXPECT_EQ(rec.last_flags[1], TTY_BREAK);
	/* What neither the core nor the driver knows goes to the discipline: none here. */
	KT_EXPECT_EQ(t.ioctl(fd, 0x5499, 0), -EINVAL);
	KT_EXPECT_EQ(t.ioctl(fd, TIOCGETD, ua(1024)), 0l);
	KT_EXPECT_EQ(uword(1024), (u32)N_QREC);
	uword(1024) = 0;
	KT_EXPECT_EQ(t.ioctl(fd, TIOCSETD, ua(1024)), 0l);
	KT_EXPECT_EQ(t.ioctl(fd, TIOCGETD, ua(1024)), 0l);
	KT_EXPECT_EQ(uword(1024), 0u);
	uword(1024) = 1;
	KT_EXPECT_EQ(t.ioctl(fd, FIONBIO, ua(1024)), 0l);
	KT_EXPECT_EQ(t.f(fd)->f_flags & O_NONBLOCK_, O_NONBLOCK_);
}

KTEST_AT(KT_STAGE_CMDLINE, tty_ctty, replacing_a_controlling_terminal_drops_the_old_reference_even_for_none)
{
	term t;
	session_as s(1, own_pid());
	long a = t.open("q0"), b = t.open("q1", O_RDWR_ | O_NOCTTY_);
	KT_ASSERT_GE(b, 0l);
	tty_struct *ta = t.tty(a), *tb = t.tty(b);
	int ra = ta->kref, rb = tb->kref;
	KT_EXPECT_EQ(get_current()->signal->tty, ta);
	u64 mark = ring_mark();
	__proc_set_tty(get_current(), tb);
	KT_EXPECT_TRUE(logged_since(mark, "tty not NULL!!\n"));
	KT_EXPECT_EQ(ta->kref, ra - 1);
	KT_EXPECT_EQ(tb->kref, rb + 1);
	__proc_set_tty(get_current(), nullptr);
	KT_EXPECT_NULL(get_current()->signal->tty);
	KT_EXPECT_EQ(tb->kref, rb);
}

KTEST_AT(KT_STAGE_CMDLINE, tty_ctty, a_background_writer_with_tostop_is_stopped_or_refused_when_orphaned)
{
	term t;
	session_as s(1, own_pid());
	long fd = t.open("q0", O_RDWR_);
	KT_ASSERT_GE(fd, 0l);
	tty_struct *tty = t.tty(fd);
	tty->termios.c_lflag |= TOSTOP;
	tty->termios.c_oflag &= ~OPOST;
	group_child fg;
	uword(1024) = (u32)pid_nr(fg.group());
	KT_ASSERT_EQ(t.ioctl(fd, TIOCSPGRP, ua(1024)), 0l);
	file *f = t.f(fd);
	memcpy(umem + 2048, "abc", 3);
	loff_t pos = 0;
	{
		catching c(SIGTTOU);
		KT_EXPECT_EQ(f->f_op->write(f, (const char *)(uintptr_t)ua(2048), 3, &pos), -ERESTARTSYS);
		KT_EXPECT_TRUE(group_pending(SIGTTOU));
	}
	s.set_pgrp(orphaned_group());
	{
		catching c(SIGTTOU);
		KT_EXPECT_EQ(f->f_op->write(f, (const char *)(uintptr_t)ua(2048), 3, &pos), -EIO);
		KT_EXPECT_FALSE(group_pending(SIGTTOU));
	}
	KT_EXPECT_EQ(ttyq::lines[0].out_len, 0);
	/* Without TOSTOP the background writes. */
	tty->termios.c_lflag &= ~TOSTOP;
	KT_EXPECT_EQ(f->f_op->write(f, (const char *)(uintptr_t)ua(2048), 3, &pos), 3l);
	KT_EXPECT_EQ(ttyq::lines[0].out_len, 3);
	KT_EXPECT_MEMEQ(ttyq::lines[0].out, "abc", 3);
	s.set_pgrp(own_pid());
}

namespace {

/*
 * A thread of the test's process made before the process moved into a
 * session and group numbered as itself and became the session's leader:
 * the thread's own links still name the old ones. run() lets it call fn.
 */
struct thread_before_move {
	static inline long (*fn)();
	static inline long result;
	static inline bool go, ran;
	task_struct *self = get_current();
	pid *session = self->pids[PIDTYPE_SID].pid, *pgrp = self->pids[PIDTYPE_PGID].pid;
	int leader = self->signal->leader;
	task_struct *thread;
	static int body(void *)
	{
		while (!go) {
			get_current()->state = TASK_INTERRUPTIBLE;
			schedule();
		}
		result = fn();
		ran = true;
		do_exit(0);
	}
	thread_before_move()
	{
		go = ran = false;
		unsigned saved = self->flags;
		self->flags |= PF_KTHREAD;
		thread = find_task_by_pid_ns(kernel_thread(body, nullptr, CLONE_THREAD | CLONE_SIGHAND | CLONE_FILES | CLONE_FS),
					     &init_pid_ns);
		self->flags = saved;
		guard<irqsave> g;
		change_pid(self, PIDTYPE_SID, own_pid());
		change_pid(self, PIDTYPE_PGID, own_pid());
		self->signal->leader = 1;
	}
	long run(long (*f)())
	{
		fn = f;
		go = true;
		wake_up_process(thread);
		sleept::settle();
		return result;
	}
	~thread_before_move()
	{
		if (!ran)
			run([]() { return 0l; });
		proc_clear_tty(self);
		guard<irqsave> g;
		change_pid(self, PIDTYPE_SID, session);
		change_pid(self, PIDTYPE_PGID, pgrp);
		self->signal->leader = leader;
	}
};

/* What the thread works on. */
file *ctty_file, *other_file;
group_child *session_member;

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, tty_ctty, a_thread_acts_in_the_session_and_group_its_process_is_in_now)
{
	struct thread_case {
		const char *what;
		long (*in_thread)();
		long ret;
		bool (*after)(tty_struct *ctty, tty_struct *other);
	} cases[] = {
		{ "the foreground check passes",
		  []() { return (long)tty_check_change(file_tty(ctty_file)); }, 0,
		  [](tty_struct *, tty_struct *) { return !group_pending(SIGTTOU); } },
		{ "TIOCSCTTY on its session's terminal changes nothing",
		  []() { return tty_ioctl(ctty_file, TIOCSCTTY, 0); }, 0,
		  [](tty_struct *ctty, tty_struct *) { return get_current()->signal->tty == ctty; } },
		{ "TIOCSCTTY gives the terminal the process's session and group",
		  []() {
			  proc_clear_tty(get_current());
			  return tty_ioctl(other_file, TIOCSCTTY, 0);
		  },
		  0,
		  [](tty_struct *, tty_struct *other) {
			  return other->session == own_pid() && other->pgrp == own_pid() &&
				 get_current()->signal->tty == other;
		  } },
		{ "TIOCSPGRP takes a group of the process's session",
		  []() {
			  uword(1024) = (u32)pid_nr(session_member->group());
			  return tty_ioctl(ctty_file, TIOCSPGRP, ua(1024));
		  },
		  0, [](tty_struct *ctty, tty_struct *) { return ctty->pgrp == session_member->group(); } },
		{ "TIOCNOTTY takes the terminal from every process of the session",
		  []() { return tty_ioctl(ctty_file, TIOCNOTTY, 0); }, 0,
		  [](tty_struct *ctty, tty_struct *) {
			  return !session_member->p->signal->tty && !ctty->session && !get_current()->signal->tty;
		  } },
	};
	for (thread_case &c : cases) {
		term t;
		thread_before_move th;
		catching hup(SIGHUP), cont(SIGCONT), ttou(SIGTTOU);
		/* The process, as leader, takes q0; q1 is nobody's. */
		long fd = t.open("q0"), other = t.open("q1", O_RDWR_ | O_NOCTTY_);
		KT_ASSERT_GE(other, 0l);
		ctty_file = t.f(fd);
		other_file = t.f(other);
		tty_struct *ctty = t.tty(fd), *o = t.tty(other);
		KT_ASSERT_EQ(ctty->session, own_pid());
		/* A process of the session, with the terminal from its fork. */
		group_child member;
		session_member = &member;
		KT_ASSERT_EQ(member.p->signal->tty, ctty);
		KT_EXPECT_EQ(th.run(c.in_thread), c.ret);
		KT_EXPECT_TRUE(th.ran);
		KT_EXPECT_TRUE(c.after(ctty, o));
		proc_clear_tty(member.p);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in: %s\n", c.what);
			return;
		}
	}
}
