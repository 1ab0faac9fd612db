/*
 * How fast a kernel-only task is made, run to its exit and reaped, in the
 * hosted build: printed on standard error beside the test output, never
 * judged. The count is kept small: the page allocator in use keeps no
 * freed stack block for the next one.
 */
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include "sim/host.h"
#include "tests/ktest/bench_rate.h"
#include "fork_fixture.h"

using namespace forkt;

namespace {

[[noreturn]] int exit_at_once(void *) { do_exit(0); }

} // namespace

KTEST(bench_fork, fork_exit_and_wait_of_a_kernel_task_per_second)
{
	constexpr int ROUNDS = 200;
	int reaped = 0;
	u64 start = host::monotonic_ns();
	for (int i = 0; i < ROUNDS; i++) {
		long nr = kernel_thread(exit_at_once, nullptr, 18);
		if (nr <= 0)
			break;
		schedule();
		int status;
		reaped += sys_wait4(nr, &status, 0, nullptr) == nr;
		if (i % 16 == 15)
			grace_period();
	}
	u64 ns = host::monotonic_ns() - start;
	KT_EXPECT_EQ(reaped, ROUNDS);
	bench_print_rate("fork+exit+wait of a kernel task", (u64)ROUNDS, ns);
}
