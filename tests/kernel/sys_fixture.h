/*
 * What the identity and limit call tests share: a started program
 * (tests/mm/program_calls.h) with a scratch page, and children of it that
 * run one step and then wait until told to exit.
 */
#pragma once

#include <qarno/completion.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include "tests/kernel/settle.h"
#include "tests/mm/program_calls.h"

namespace syst {

using namespace execctx;
using namespace progcalls;

constexpr u32 NR_SETUID = 4023, NR_UMASK = 4060, NR_TIMES = 4043, NR_SETPGID = 4057, NR_OLDUNAME = 4059,
	      NR_GETPGRP = 4065, NR_SETSID = 4066, NR_SETHOSTNAME = 4074, NR_SETRLIMIT = 4075,
	      NR_GETRLIMIT = 4076, NR_GETRUSAGE = 4077, NR_GETPRIORITY = 4096, NR_SETPRIORITY = 4097,
	      NR_UNAME = 4109, NR_SYSINFO = 4116, NR_SETDOMAINNAME = 4121, NR_NEWUNAME = 4122, NR_GETPGID = 4132,
	      NR_GETSID = 4151, NR_SETRESUID = 4185, NR_PRCTL = 4192, NR_GETCPU = 4312, NR_PRLIMIT64 = 4338,
	      NR_NICE = 4034, NR_GETPID = 4020;

/* A read-write page of the program, present and zeroed: its address. */
inline u32 scratch(program &p)
{
	u32 v = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	for (u32 i = 0; i < PG; i += 4)
		store(v + i, 0);
	return v;
}

/* An address every call refuses: the kernel's half. */
constexpr u32 BAD = 0x80000000;

/* A child of the caller that runs step (if any) at once, then sleeps until released. */
struct kid {
	completion go;
	long (*step)();
	long result;
	int nr;
	static int body(void *arg)
	{
		kid *k = static_cast<kid *>(arg);
		if (k->step)
			k->result = k->step();
		wait_for_completion(&k->go);
		do_exit(0);
	}
	explicit kid(long (*fn)() = nullptr) : step(fn), result(0)
	{
		init_completion(&go);
		/* Made as from a kernel thread although the caller is a user program. */
		task_struct *self = get_current();
		unsigned saved = self->flags;
		self->flags |= PF_KTHREAD;
		nr = (int)kernel_thread(body, this, SIGCHLD);
		self->flags = saved;
		sleept::settle();
	}
	task_struct *task() { return find_task_by_vpid(nr); }
	~kid()
	{
		complete(&go);
		sys_wait4(nr, nullptr, 0, nullptr);
	}
};

} // namespace syst
