/*
 * Exec with each of its allocations failing in turn: a clean error, with
 * the caller left as it was before the point of no return and killed
 * after it, never a crash, until there is no allocation left to fail.
 */
#include <qarno/binfmts.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include "tests/fs/elf_image.h"
/* Hosted only: the wrapped allocators are the hosted program's. */
#include "sim/sim.h"
#include "tests/kernel/alloc_fault.h"

namespace {

constinit execfx::image im;
const char *const argv[] = { "prog", "x", nullptr };
const char *const envp[] = { "E=1", nullptr };

struct outcome {
	int result, allocations;
	bool had_mm_before, has_mm, killed;
};
constinit outcome seen;
constinit int fail_at;

int exec_failing(void *)
{
	task_struct *me = get_current();
	me->personality |= ADDR_NO_RANDOMIZE;
	set_addr_limit(KERNEL_ADDR_LIMIT);
	seen.had_mm_before = me->mm;
	allocfault::allocations = 0;
	allocfault::fail_at = fail_at;
	seen.result = do_execve("/e/prog", argv, envp);
	allocfault::fail_at = 0;
	seen.allocations = allocfault::allocations;
	seen.has_mm = me->mm;
	seen.killed = fatal_signal_pending(me) || sigismember(&me->pending.signal, SIGSEGV);
	do_exit(0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_exec_fault, each_failing_allocation_gives_a_clean_error)
{
	execfx::mkdir("/e");
	im.make();
	KT_ASSERT_EQ(im.put("/e/prog"), 0);
	int n;
	for (n = 1; n < 400; n++) {
		seen = {};
		fail_at = n;
		long pid = kernel_thread(exec_failing, nullptr, SIGCHLD);
		KT_ASSERT_GT(pid, 0l);
		sys_wait4((int)pid, nullptr, 0, nullptr);
		if (seen.allocations < n) {
			KT_EXPECT_EQ(seen.result, 0); /* nothing failed */
			break;
		}
		if (!seen.result)
			continue; /* the failure was one the exec could do without */
		bool clean = seen.result == -ENOMEM || seen.result == -E2BIG || seen.result == -EFAULT;
		/* Before the point of no return the caller keeps its (lack of an) address space; after it, it dies. */
		bool state = seen.has_mm ? seen.killed : !seen.had_mm_before;
		if (!clean || !state)
			printk("allocation %d: result %d, mm %d, killed %d\n", n, seen.result, seen.has_mm, seen.killed);
		KT_EXPECT_TRUE(clean);
		KT_EXPECT_TRUE(state);
	}
	KT_EXPECT_LT(n, 400);
}
