/*
 * Task creation and exit tests: what a creation leaves behind (pages,
 * process numbers, counters, the handler table's users) to compare before
 * and after, the removal of a child that never ran, and calls made
 * through the o32 entry by the test's process 1 posing as a user process.
 */
#pragma once

#include <qarno/fdtable.h>
#include <qarno/fs_struct.h>
#include <qarno/gfp.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/nsproxy.h>
#include <qarno/pid.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/cpu-info.h>
#include <asm/thread_info.h>
#include "kernel/sched/sched.h"
#include "mm/slab.h"
#include "sim/syscall.h"
#include "sim/usermem.h"
#include "tests/ktest/grace_period.h"

extern unsigned long kernelsp;

namespace forkt {

/* A case of clone flags and what they ask for. */
struct flag_case {
	unsigned long flags;
	const char *what;
};

using ::grace_period;

struct footprint {
	unsigned long free_pages;
	unsigned int pids_hashed;
	int first_used_pid; /* the smallest number in use above 1 */
	int threads, processes;
	int sighand_users;

	static footprint now()
	{
		grace_period();
		/* The slab keeps emptied slabs for the next allocation: hand them back first. */
		kmem_cache *c;
		list_for_each_entry(c, &slab_caches, list)
			kmem_cache_shrink(c);
		/* Slabs of caches freed by RCU go after another grace period; pages on the per-CPU lists are not counted free. */
		grace_period();
		drain_all_pages();
		return { nr_free_pages(), init_pid_ns.nr_hashed, next_pidmap(&init_pid_ns, 1), nr_threads,
			 nr_processes(), init_sighand.count };
	}
	bool operator==(const footprint &) const = default;
	/* Each measure against now, so a failing one names itself. */
	void expect_back() const
	{
		footprint n = now();
		/* Not fewer: the allocator may give a freed block back as single pages. */
		KT_EXPECT_GE(n.free_pages, free_pages);
		KT_EXPECT_EQ(n.pids_hashed, pids_hashed);
		KT_EXPECT_EQ(n.first_used_pid, first_used_pid);
		KT_EXPECT_EQ(n.threads, threads);
		KT_EXPECT_EQ(n.processes, processes);
		KT_EXPECT_EQ(n.sighand_users, sighand_users);
	}
};

/* A child that never ran, taken off the run queue and released with both its references. */
inline void reap_unrun(task_struct *p)
{
	{
		guard<irqsave> g;
		if (p->on_rq) {
			deactivate_task(task_rq(p), p, 0);
			p->on_rq = 0;
		}
		p->exit_state = EXIT_DEAD;
	}
	if (p->mm)
		mmput(p->mm); /* what its exit would have dropped */
	exit_files(p);
	exit_fs(p);
	exit_task_namespaces(p);
	release_task(p);
	put_task_struct(p); /* the one the switch away from a dead task drops */
	grace_period();
}

/* Through the o32 entry. */

constexpr u32 V0 = 2, A0 = 4, A3 = 7, S0 = 16, SP = 29, RA = 31;
constexpr unsigned long USER_BASE = 0x7f000000;
constexpr u32 USER_SP = USER_BASE + 0x100;
alignas(8) inline u32 user_words[0x200 / 4];

/*
 * The test's task posing as a user process for the call: a user task is no
 * kernel thread. The entry's program runs with Status.MX clear, so the
 * processor shows no DSP for the call (the board's programs keep MX set).
 * Its frame is where a task switched to has it, at the top of its stack.
 */
struct user_caller {
	unsigned int ases = cpu_data[0].ases;
	unsigned long saved_kernelsp = kernelsp;
	task_struct *self = get_current();
	user_caller()
	{
		kernelsp = reinterpret_cast<unsigned long>(self->stack) + THREAD_SIZE - 32;
		cpu_data[0].ases &= ~MIPS_ASE_DSP;
		usermem_reset();
		memset(user_words, 0, sizeof(user_words));
		usermem_map(USER_BASE, user_words, sizeof(user_words), ~0ul);
		self->flags &= ~PF_KTHREAD;
	}
	~user_caller()
	{
		self->flags |= PF_KTHREAD;
		cpu_data[0].ases = ases;
		kernelsp = saved_kernelsp;
		usermem_reset();
	}
	u32 *word(unsigned long uaddr) { return &user_words[(uaddr - USER_BASE) / 4]; }
};

inline sim::syscall_result call(u32 nr, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u32 stack_arg5 = 0)
{
	u32 regs[32] = {};
	for (unsigned r = 8; r < 32; r++)
		regs[r] = 0x100 * r; /* the static and temporary registers the child must inherit */
	const u32 args[] = { a0, a1, a2, a3 };
	memcpy(&regs[A0], args, sizeof(args));
	regs[V0] = nr;
	regs[SP] = USER_SP;
	user_words[(USER_SP - USER_BASE) / 4 + 4] = stack_arg5;
	return sim::syscall_from_user(regs);
}

} // namespace forkt
