/* Starting the program: its arguments survive wherever the host puts the first run's stack. */
#include <qarno/ktest.h>
#include "sim/host.h"

namespace {

/* This program run afresh on one small suite, address randomisation on as from a shell: its wait status. */
int run_self_randomised(const char *glob)
{
	long pid = host::fork();
	if (pid == 0) {
		long null = host::open("/dev/null", 1);
		host::sys(host::NR_dup2, null, 1);
		host::sys(host::NR_dup2, null, 2);
		long pers = host::sys(host::NR_personality, 0xffffffff);
		host::sys(host::NR_personality, pers & ~host::ADDR_NO_RANDOMIZE);
		const char *argv[] = { "qarno-sim", "-j", "1", glob, nullptr };
		const char *envp[] = { nullptr };
		host::sys(host::NR_execve, (long)"/proc/self/exe", (long)argv, (long)envp);
		host::exit(127);
	}
	int status = -1;
	if (pid < 0 || host::wait4(pid, &status, 0) != pid)
		return -1;
	return status;
}

/* The stack moves by up to 8 MB from run to run: enough runs meet each place the layer's memory could reach. */
void runs_survive(int runs)
{
	int failed = 0;
	for (int i = 0; i < runs; i++)
		failed += run_self_randomised("sim_ram") != 0;
	KT_EXPECT_EQ(failed, 0);
}

} // namespace

/* 24 runs in all, shared out over four suites that run side by side. */
KTEST_LONG(sim_start_0, arguments_survive_a_randomised_first_stack) { runs_survive(6); }
KTEST_LONG(sim_start_1, arguments_survive_a_randomised_first_stack) { runs_survive(6); }
KTEST_LONG(sim_start_2, arguments_survive_a_randomised_first_stack) { runs_survive(6); }
KTEST_LONG(sim_start_3, arguments_survive_a_randomised_first_stack) { runs_survive(6); }
