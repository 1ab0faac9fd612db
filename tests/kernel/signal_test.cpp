/*
 * Signal generation: what is queued and what is discarded, real-time order
 * and values, the per-user queue limit, stop signals against SIGCONT, the
 * fatal shortcut, the unkillable process, permissions, dequeue priority
 * and the timers' preallocated entries.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "signal_fixture.h"

using namespace sigt;

KTEST(kernel_signal, generation_rules)
{
	/*
	 * Each case: a set-up of the target (one thread), what is sent to its
	 * group, and what is then pending on the shared queue (entries or
	 * record-less bits, in order) with the results of the sends.
	 */
	struct send {
		int sig;
		int value;      /* >= 0: a sigqueue record with this value; -1: kill's special value */
		int result;
	};
	struct rule {
		const char *what;
		void (*setup)(process &p);
		send sends[4];
		int nsends;
		int pending[4];  /* signals taken, in order */
		int values[4];   /* their si_value, -1: no record (SI_USER, pid 0) or the kill record */
		int npending;
	} rules[] = {
		{ "a classic signal coalesces", nullptr,
		  { { SIGUSR1, -1, 0 }, { SIGUSR1, -1, 0 } }, 2, { SIGUSR1 }, { -1 }, 1 },
		{ "real-time signals queue in order with their values", nullptr,
		  { { SIGRTMIN + 1, 9, 0 }, { SIGRTMIN, 7, 0 }, { SIGRTMIN, 8, 0 } }, 3,
		  { SIGRTMIN, SIGRTMIN, SIGRTMIN + 1 }, { 7, 8, 9 }, 3 },
		{ "at the pending limit sigqueue fails, kill gets through without a record",
		  [](process &p) { p.sig.rlim[RLIMIT_SIGPENDING].rlim_cur = 1; },
		  { { SIGRTMIN, 5, 0 }, { SIGRTMIN + 2, 6, -EAGAIN }, { SIGRTMIN + 2, -1, 0 }, { SIGUSR2, 4, 0 } }, 4,
		  { SIGUSR2, SIGRTMIN, SIGRTMIN + 2 }, { -1, 5, -1 }, 3 },
		{ "an ignored signal is discarded at generation", [](process &p) { p.ignore(SIGUSR1); },
		  { { SIGUSR1, -1, 0 } }, 1, {}, {}, 0 },
		{ "a default-ignore signal too",
		  [](process &p) { p.sh.action[SIGCHLD - 1].sa_handler = p.sh.action[SIGWINCH - 1].sa_handler = SIG_DFL; }, { { SIGCHLD, -1, 0 }, { SIGWINCH, 3, 0 } }, 2, {}, {}, 0 },
		{ "but not when blocked", [](process &p) { p.ignore(SIGUSR1); sigaddset(&p.t()->blocked, SIGUSR1); },
		  { { SIGUSR1, -1, 0 } }, 1, { SIGUSR1 }, { -1 }, 1 },
		{ "nor when traced", [](process &p) { p.ignore(SIGUSR1); p.t()->ptrace = PT_PTRACED; },
		  { { SIGUSR1, -1, 0 } }, 1, { SIGUSR1 }, { -1 }, 1 },
		{ "SIGCONT discards pending stop signals",
		  [](process &p) { p.handle(SIGCONT); },
		  { { SIGTSTP, -1, 0 }, { SIGTTIN, -1, 0 }, { SIGCONT, -1, 0 } }, 3, { SIGCONT }, { -1 }, 1 },
		{ "a stop signal discards a pending SIGCONT",
		  [](process &p) { p.handle(SIGCONT); p.handle(SIGTSTP); },
		  { { SIGCONT, -1, 0 }, { SIGTSTP, -1, 0 } }, 2, { SIGTSTP }, { -1 }, 1 },
		{ "process 1 ignores what it does not handle",
		  [](process &p) {
			  p.sig.flags = SIGNAL_UNKILLABLE;
			  p.sh.action[SIGTERM - 1].sa_handler = p.sh.action[SIGKILL - 1].sa_handler = SIG_DFL;
		  },
		  { { SIGTERM, -1, 0 }, { SIGKILL, -1, 0 }, { SIGUSR2, -1, 0 } }, 3, { SIGUSR2 }, { -1 }, 1 },
	};
	for (auto &r : rules) {
		test_process tp;
		process &p = *tp;
		/* Handled unless the case says otherwise, so nothing takes the fatal shortcut. */
		for (int i = 0; i < r.nsends; i++)
			p.handle(r.sends[i].sig);
		if (r.setup)
			r.setup(p);
		for (int i = 0; i < r.nsends; i++) {
			const send &s = r.sends[i];
			siginfo info = queued(s.sig, s.value);
			int ret = group_send_sig_info(s.sig, s.value >= 0 ? &info : SEND_SIG_NOINFO, p.t());
			KT_EXPECT_EQ(ret, s.result);
		}
		KT_EXPECT_EQ(ktsig::queue_count(&p.sig.shared_pending), r.npending);
		for (int i = 0; i < r.npending; i++) {
			siginfo info;
			KT_EXPECT_EQ(take_from(p.t(), &info), r.pending[i]);
			KT_EXPECT_EQ(info.si_signo, r.pending[i]);
			if (r.values[i] >= 0) {
				KT_EXPECT_EQ(info.si_code, SI_QUEUE);
				KT_EXPECT_EQ(info.si_pid, 77);
				KT_EXPECT_EQ(info.si_value, r.values[i]);
			} else {
				KT_EXPECT_EQ(info.si_code, SI_USER);
			}
		}
		siginfo info;
		KT_EXPECT_EQ(take_from(p.t(), &info), 0);
		KT_EXPECT_EQ(p.t()->signal->flags & SIGNAL_GROUP_EXIT, 0u);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in: %s\n", r.what);
			return;
		}
	}
}

KTEST(kernel_signal, kill_record_names_the_sender_and_the_queue_charges_its_user)
{
	test_process tp;
	process &p = *tp;
	p.handle(SIGUSR1);
	p.handle(SIGUSR2);
	p.handle(SIGHUP);
	cred me;
	process::sender_is(&me, 0);
	me.cap_effective = { { ~0u, ~0u } };
	user_record *u = p.cr.user;
	int charged = u->sigpending;
	KT_ASSERT_EQ(group_send_sig_info(SIGUSR1, SEND_SIG_NOINFO, p.t()), 0);
	KT_EXPECT_EQ(u->sigpending, charged + 1); /* the target's user pays */
	KT_EXPECT_TRUE(signal_pending(p.t()));
	siginfo info;
	KT_ASSERT_EQ(take_from(p.t(), &info), SIGUSR1);
	KT_EXPECT_EQ(info.si_code, SI_USER);
	KT_EXPECT_EQ(info.si_errno, 0);
	KT_EXPECT_EQ(info.si_pid, task_tgid_nr_ns(get_current(), nullptr));
	KT_EXPECT_EQ(info.si_uid, 0u);
	KT_EXPECT_EQ(u->sigpending, charged);
	/* The kernel's own signals carry SI_KERNEL; a forced bit alone, no record. */
	KT_ASSERT_EQ(do_send_sig_info(SIGUSR2, SEND_SIG_PRIV, p.t(), false), 0);
	KT_ASSERT_EQ(do_send_sig_info(SIGHUP, SEND_SIG_FORCED, p.t(), false), 0);
	KT_EXPECT_EQ(ktsig::queue_count(&p.t()->pending), 2);
	KT_EXPECT_EQ(u->sigpending, charged + 1);
	KT_ASSERT_EQ(take_from(p.t(), &info), SIGHUP);
	KT_EXPECT_EQ(info.si_code, SI_USER);
	KT_EXPECT_EQ(info.si_pid, 0);
	KT_ASSERT_EQ(take_from(p.t(), &info), SIGUSR2);
	KT_EXPECT_EQ(info.si_code, SI_KERNEL);
	KT_EXPECT_EQ(send_sig_info(_NSIG + 1, SEND_SIG_PRIV, p.t()), -EINVAL);
}

KTEST(kernel_signal, fatal_signals_kill_the_whole_group_at_once_unless_they_dump_core)
{
	struct { int sig; bool handled; bool shortcut; } cases[] = {
		{ SIGKILL, false, true },
		{ SIGTERM, false, true },
		{ SIGRTMIN + 3, false, true },
		{ SIGSEGV, false, false }, /* one thread takes it and dumps core */
		{ SIGTERM, true, false },
	};
	for (auto &c : cases) {
		test_process tp(3);
		process &p = *tp;
		if (c.handled)
			p.handle(c.sig);
		sigaddset(&p.t(0)->blocked, c.sig == SIGKILL ? SIGUSR1 : c.sig); /* the first thread cannot take it */
		KT_ASSERT_EQ(group_send_sig_info(c.sig, SEND_SIG_NOINFO, p.t()), 0);
		KT_EXPECT_EQ((p.sig.flags & SIGNAL_GROUP_EXIT) != 0, c.shortcut);
		for (int i = 0; i < 3; i++) {
			bool killed = sigismember(&p.t(i)->pending.signal, SIGKILL);
			KT_EXPECT_EQ(killed, c.shortcut);
			/* The woken thread: every one for the shortcut, else the first that can take it. */
			KT_EXPECT_EQ(signal_pending(p.t(i)), c.shortcut || (c.sig != SIGKILL && i == 1));
		}
		if (c.shortcut)
			KT_EXPECT_EQ(p.sig.group_exit_code, c.sig);
		else
			KT_EXPECT_EQ(p.sig.curr_target, p.t(1));
	}
}

KTEST(kernel_signal, process_one_dies_only_of_what_the_kernel_forces)
{
	test_process tp;
	process &p = *tp;
	p.sig.flags = SIGNAL_UNKILLABLE;
	/*
	 * Only the kernel's forced sends get a default-handled signal through;
	 * a kernel send with a record (the CPU-time hard limit's SIGKILL) is
	 * discarded like a user's kill.
	 */
	const struct {
		int sig;
		siginfo *info;
		int queued;
	} sends[] = {
		{ SIGKILL, SEND_SIG_NOINFO, 0 },
		{ SIGKILL, SEND_SIG_PRIV, 0 },
		{ SIGTERM, SEND_SIG_PRIV, 0 },
		{ SIGTERM, SEND_SIG_FORCED, 1 },
		{ SIGKILL, SEND_SIG_FORCED, 1 },
	};
	for (const auto &s : sends) {
		KT_EXPECT_EQ(do_send_sig_info(s.sig, s.info, p.t(), true), 0);
		KT_EXPECT_EQ((int)sigismember(&p.sig.shared_pending.signal, s.sig), s.queued);
		KT_EXPECT_EQ(p.sig.flags, SIGNAL_UNKILLABLE); /* no shortcut for it */
		sigdelset(&p.sig.shared_pending.signal, s.sig);
	}
	KT_EXPECT_EQ(ktsig::queue_count(&p.sig.shared_pending), 0);
	KT_EXPECT_EQ(unhandled_signal(p.t(), SIGTERM), 1);

	/* A fault it does not handle, even blocked and ignored: it dies of it. */
	p.ignore(SIGSEGV);
	sigaddset(&p.t()->blocked, SIGSEGV);
	siginfo fault = {};
	fault.si_signo = SIGSEGV;
	fault.si_code = SEGV_MAPERR;
	fault.si_addr = reinterpret_cast<void *>(0x1234);
	KT_EXPECT_EQ(force_sig_info(SIGSEGV, &fault, p.t()), 0);
	KT_EXPECT_EQ(p.sig.flags & SIGNAL_UNKILLABLE, 0u);
	KT_EXPECT_FALSE(sigismember(&p.t()->blocked, SIGSEGV));
	KT_EXPECT_EQ(p.sh.action[SIGSEGV - 1].sa_handler, SIG_DFL);
	siginfo info;
	KT_EXPECT_EQ(take_from(p.t(), &info), SIGSEGV); /* synchronous signals first */
	KT_EXPECT_EQ(info.si_code, SEGV_MAPERR);
	KT_EXPECT_EQ(info.si_addr, (void *)0x1234);
}

KTEST(kernel_signal, dequeue_takes_synchronous_signals_first_then_the_lowest)
{
	test_process tp;
	process &p = *tp;
	for (int s = 1; s <= _NSIG; s++)
		p.handle(s);
	const int sent[] = { SIGINT, SIGRTMIN + 40, SIGHUP, SIGSEGV, SIGRTMIN, SIGILL };
	for (int s : sent)
		do_send_sig_info(s, SEND_SIG_PRIV, p.t(), false);
	const int order[] = { SIGILL, SIGSEGV, SIGHUP, SIGINT, SIGRTMIN, SIGRTMIN + 40 };
	for (int want : order) {
		siginfo info;
		KT_EXPECT_EQ(take_from(p.t(), &info), want);
	}
	/* A blocked signal stays for later. */
	do_send_sig_info(SIGUSR1, SEND_SIG_PRIV, p.t(), false);
	sigset_t mask = {};
	sigaddset(&mask, SIGUSR1);
	siginfo info;
	KT_EXPECT_EQ(dequeue_signal(p.t(), &mask, &info), 0);
	KT_EXPECT_TRUE(sigismember(&p.t()->pending.signal, SIGUSR1));
}

KTEST(kernel_signal, permission_to_signal_another_users_process)
{
	/*
	 * A second thread as target keeps the session its process had when it
	 * was made: the session that counts is the one the leader is in now.
	 */
	struct { u32 sender, target_uid, target_suid; int sig; bool same_session, to_thread; int ret; } cases[] = {
		{ 1000, 2000, 2000, SIGTERM, false, false, -EPERM },
		{ 1000, 2000, 1000, SIGTERM, false, false, 0 },   /* a set-uid program its user started */
		{ 1000, 1000, 2000, SIGTERM, false, false, 0 },
		{ 1000, 2000, 2000, SIGCONT, true, false, 0 },    /* continuing a job of its own session */
		{ 1000, 2000, 2000, SIGCONT, false, false, -EPERM },
		{ 1000, 2000, 2000, 0, false, false, -EPERM },    /* the existence probe is checked too */
		{ 1000, 2000, 2000, SIGCONT, true, true, 0 },
		{ 1000, 2000, 2000, SIGCONT, false, true, -EPERM },
	};
	for (auto &c : cases) {
		test_process tp(2, c.target_uid);
		process &p = *tp;
		p.handle(SIGTERM);
		p.cr.suid = c.target_suid;
		::pid other_session = {};
		::pid *mine = get_current()->pids[PIDTYPE_SID].pid;
		p.t(0)->pids[PIDTYPE_SID].pid = c.same_session ? mine : &other_session;
		p.t(1)->pids[PIDTYPE_SID].pid = c.same_session ? &other_session : mine;
		task_struct *target = p.t(c.to_thread ? 1 : 0);
		cred me;
		process::sender_is(&me, c.sender);
		KT_EXPECT_EQ(group_send_sig_info(c.sig, SEND_SIG_NOINFO, target), c.ret);
		/* The kernel, or a record with a positive code, is never refused. */
		KT_EXPECT_EQ(check_kill_permission(SIGTERM, SEND_SIG_PRIV, target), 0);
		/* CAP_KILL overrides. */
		me.cap_effective.cap[0] = 1u << CAP_KILL;
		KT_EXPECT_EQ(check_kill_permission(c.sig, SEND_SIG_NOINFO, target), 0);
	}
}

KTEST(kernel_signal, a_timer_entry_queued_twice_counts_an_overrun)
{
	test_process tp;
	process &p = *tp;
	p.handle(SIGALRM);
	rlimit saved = get_current()->signal->rlim[RLIMIT_SIGPENDING];
	get_current()->signal->rlim[RLIMIT_SIGPENDING].rlim_cur = 8;
	sigqueue *q = sigqueue_alloc();
	get_current()->signal->rlim[RLIMIT_SIGPENDING] = saved;
	KT_ASSERT_NOT_NULL(q);
	q->info = {};
	q->info.si_signo = SIGALRM;
	q->info.si_code = SI_TIMER;
	KT_EXPECT_EQ(send_sigqueue(q, p.t(), true), 0);
	KT_EXPECT_EQ(send_sigqueue(q, p.t(), true), 0);
	KT_EXPECT_EQ(send_sigqueue(q, p.t(), true), 0);
	KT_EXPECT_EQ(q->info.si_overrun, 2);
	KT_EXPECT_EQ(ktsig::queue_count(&p.sig.shared_pending), 1);
	/* Flushing the timer's signals takes the entry back but leaves it to the timer. */
	flush_sigqueue(&p.sig.shared_pending);
	KT_EXPECT_TRUE(list_empty(&q->list));
	p.ignore(SIGALRM);
	KT_EXPECT_EQ(send_sigqueue(q, p.t(), true), 1);
	sigqueue_free(q);
}

/*
 * Exec's reset of the handler table: caught signals go back to the default
 * and ignored ones stay ignored unless forced; flags and masks are emptied
 * in every entry, the first and the last included.
 */
KTEST(kernel_signal, flushing_the_handlers_keeps_ignored_signals_unless_forced)
{
	static const struct {
		bool force;
		unsigned long ignored_after;
	} cases[] = { { false, SIG_IGN }, { true, SIG_DFL } };
	static const int caught[] = { 1, 64, _NSIG };
	for (const auto &c : cases) {
		test_process tp;
		process &p = *tp;
		for (int s : caught) {
			p.handle(s);
			p.sh.action[s - 1].sa_flags = SA_NODEFER;
			sigfillset(&p.sh.action[s - 1].sa_mask);
		}
		p.ignore(2);
		p.ignore(_NSIG - 1);
		flush_signal_handlers(p.t(), c.force);
		for (int s : caught) {
			const k_sigaction &ka = p.sh.action[s - 1];
			KT_EXPECT_EQ(ka.sa_handler, (unsigned long)SIG_DFL);
			KT_EXPECT_EQ(ka.sa_flags, 0u);
			KT_EXPECT_TRUE(sigisemptyset(&ka.sa_mask));
		}
		KT_EXPECT_EQ(p.sh.action[1].sa_handler, c.ignored_after);
		KT_EXPECT_EQ(p.sh.action[_NSIG - 2].sa_handler, c.ignored_after);
	}
}
