/*
 * The return to user mode's work (do_notify_resume) after a system call
 * through the o32 entry: the task works queued with a notification run,
 * in queue order, once: before the signal delivery when a signal is
 * pending (the delivery loop runs them first), else after it.
 */
#include <qarno/bitops.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/task_work.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include "sim/usermem.h"
#include "tests/ktest/o32_call.h"

extern unsigned long kernelsp;

namespace {

constexpr unsigned long UBASE = 0x10000000;
constexpr u32 HANDLER = 0x00410000;
alignas(4096) u32 user_stack[1024];

char ran[8];
int nran;
bool saw_the_handler_frame; /* the return frame already led to the handler when a work ran */

void note(rcu_callback *work)
{
	ran[nran++] = *reinterpret_cast<const char *>(work + 1);
	const ptregs *frame = reinterpret_cast<const ptregs *>(kernelsp - PT_SIZE);
	saw_the_handler_frame = frame->cp0_epc == HANDLER;
}

struct tagged_work {
	rcu_callback work;
	char tag;
};

sim::syscall_result getpid() { return o32_call(4020, 0, 0, 0, 0, UBASE + 4000); }

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, arch_notify_resume, task_works_run_on_the_way_back_after_the_signals)
{
	usermem_reset();
	usermem_map(UBASE, user_stack, sizeof(user_stack), ~0ul);
	task_struct *me = get_current();
	nran = 0;
	memset(ran, 0, sizeof(ran));

	/* Without a notification a work waits; the next one's notification runs both, in queue order. */
	static tagged_work a = { {}, 'a' }, b = { {}, 'b' }, c = { {}, 'c' };
	init_task_work(&a.work, note);
	init_task_work(&b.work, note);
	init_task_work(&c.work, note);
	KT_ASSERT_EQ(task_work_add(me, &a.work, false), 0);
	getpid();
	KT_EXPECT_EQ(nran, 0);
	KT_ASSERT_EQ(task_work_add(me, &b.work, true), 0);
	KT_EXPECT_TRUE(test_bit(TIF_NOTIFY_RESUME, &current_thread_info()->flags));
	getpid();
	KT_EXPECT_STREQ(ran, "ab");
	KT_EXPECT_FALSE(test_bit(TIF_NOTIFY_RESUME, &current_thread_info()->flags));
	KT_EXPECT_NULL(me->task_works);
	getpid();
	KT_EXPECT_EQ(nran, 2);

	/* A signal to a handler as well: the delivery loop runs the work before it builds the frame. */
	k_sigaction saved = me->sighand->action[SIGUSR1 - 1];
	me->sighand->action[SIGUSR1 - 1] = { 0, HANDLER, {} };
	KT_ASSERT_EQ(task_work_add(me, &c.work, true), 0);
	sim::syscall_result r = o32_call(4037, (u32)me->pid, SIGUSR1, 0, 0, UBASE + 4000); /* kill */
	KT_EXPECT_EQ(r.after.pc, HANDLER);
	KT_EXPECT_STREQ(ran, "abc");
	KT_EXPECT_FALSE(saw_the_handler_frame);
	me->sighand->action[SIGUSR1 - 1] = saved;
	sigdelset(&me->blocked, SIGUSR1);
	usermem_reset();
}
