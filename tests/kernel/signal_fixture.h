/*
 * A process of up to four thread records for the signal suites: its own
 * group record, handler table and credentials, never scheduled (its
 * threads stay "running" and off the run queue, so waking them changes
 * nothing but their pending flag). The sender is the current task. The
 * records are too large for a kernel stack: one process at a time lives
 * in static storage (test_process).
 */
#pragma once

#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include "tests/ktest/signals.h"

namespace sigt {

constexpr unsigned long HANDLER = 0x00400000; /* a user address: "a handler is installed" */

struct process {
	group_signal_struct sig;
	::sighand sh;
	cred cr;
	task_struct threads[4];
	thread_info info[4];
	int n;
	const cred *sender_saved;

	explicit process(int nthreads = 1, u32 uid = 0) : n(nthreads)
	{
		memset(&sig, 0, sizeof(sig));
		memset(&sh, 0, sizeof(sh));
		sig.sigcnt = sig.live = sig.nr_threads = nthreads;
		init_sigpending(&sig.shared_pending);
		__init_waitqueue_head(&sig.wait_chldexit, "&sig->wait_chldexit", nullptr);
		for (unsigned int i = 0; i < RLIM_NLIMITS; i++)
			sig.rlim[i] = { RLIM_INFINITY, RLIM_INFINITY };
		sh.count = 1;
		sighand_ctor(&sh);
		cr = init_cred;
		cr.usage = 100;
		cr.uid = cr.euid = cr.suid = cr.fsuid = uid;
		for (int i = 0; i < 4; i++) {
			task_struct &t = threads[i];
			memset(&t, 0, sizeof(t));
			memset(&info[i], 0, sizeof(info[i]));
			info[i].task = &t;
			t.stack = &info[i];
			t.pid = 200 + i;
			t.signal = &sig;
			t.group_leader = &threads[0];
			t.sighand = &sh;
			t.real_cred = t.cred = &cr;
			t.state = TASK_RUNNING;
			init_sigpending(&t.pending);
			INIT_LIST_HEAD(&t.thread_group);
		}
		for (int i = 1; i < nthreads; i++)
			list_add_tail(&threads[i].thread_group, &threads[0].thread_group);
		sig.curr_target = &threads[0];
		ktsig::reset();
		sender_saved = get_current()->cred;
	}
	~process()
	{
		for (int i = 0; i < 4; i++)
			flush_sigqueue(&threads[i].pending);
		flush_sigqueue(&sig.shared_pending);
		ktsig::reset();
		task_struct *me = get_current();
		me->cred = me->real_cred = sender_saved;
	}
	task_struct *t(int i = 0) { return &threads[i]; }
	void handle(int s) { sh.action[s - 1].sa_handler = HANDLER; }
	void ignore(int s) { sh.action[s - 1].sa_handler = SIG_IGN; }
	/* The sender acts with these credentials (no capabilities) until the process goes. */
	static void sender_is(cred *c, u32 uid)
	{
		*c = init_cred;
		c->usage = 100;
		c->uid = c->euid = c->suid = c->fsuid = uid;
		c->cap_effective = c->cap_permitted = { { 0, 0 } };
		get_current()->cred = get_current()->real_cred = c;
	}
};

alignas(8) inline unsigned char process_store[sizeof(process)];
inline bool process_live;

/* The one process of the test, for the scope: p-> reaches it. */
struct test_process {
	process *p;
	explicit test_process(int nthreads = 1, u32 uid = 0)
	{
		BUG_ON(process_live);
		process_live = true;
		p = new (process_store) process(nthreads, uid);
	}
	~test_process()
	{
		p->~process();
		process_live = false;
	}
	process *operator->() { return p; }
	process &operator*() { return *p; }
};

/* A record as sigqueue makes one: code SI_QUEUE, the sender's value. */
inline siginfo queued(int sig, int value)
{
	siginfo i = {};
	i.si_signo = sig;
	i.si_code = SI_QUEUE;
	i.si_pid = 77;
	i.si_value = value;
	return i;
}

/* Takes t's next signal, nothing blocked, private queue first (the caller's flags are recalculated). */
inline int take_from(task_struct *t, siginfo *info)
{
	sigset_t none = {};
	*info = {};
	return dequeue_signal(t, &none, info);
}

} // namespace sigt
