/*
 * How fast a signal is sent and delivered, in the hosted build: kill of
 * the caller's own process through the o32 entry, and the handler's frame
 * built on the way back to user mode. The handler does not block its own
 * signal, so every round delivers; its frame lands at the same place on
 * the user stack each time.
 */
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include "sim/usermem.h"
#include "tests/ktest/o32_call.h"

namespace {

constexpr unsigned long UBASE = 0x10000000;
constexpr u32 HANDLER = 0x00410000;
alignas(4096) u32 user_stack[1024];

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, bench_signal, kill_of_the_own_process_and_delivery_to_its_handler)
{
	constexpr unsigned long ROUNDS = 50000;
	usermem_reset();
	usermem_map(UBASE, user_stack, sizeof(user_stack), ~0ul);
	task_struct *me = get_current();
	k_sigaction saved = me->sighand->action[SIGUSR1 - 1];
	me->sighand->action[SIGUSR1 - 1] = { SA_NODEFER, HANDLER, {} };
	unsigned long delivered = 0;
	for (unsigned long i = 0; i < ROUNDS; i++) {
		sim::syscall_result r = o32_call(4037, (u32)me->pid, SIGUSR1, 0, 0, UBASE + 4000); /* kill */
		delivered += r.after.pc == HANDLER;
	}
	me->sighand->action[SIGUSR1 - 1] = saved;
	usermem_reset();
	KT_EXPECT_EQ(delivered, ROUNDS);
	kt_bench(ROUNDS, "signals");
}
