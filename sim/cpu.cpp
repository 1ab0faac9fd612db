/*
 * The processor's entry steps and its wait instruction, for the hosted
 * build. Kernel code runs on its own stacks inside the simulated RAM.
 */
#include "host.h"
#include "sim.h"
#include "stop.h"
#include "switch.h"
#include "timers.h"
#include <qarno/start_kernel.h>
#include <qarno/string.h>
#include <asm/mipsregs.h>
#include <asm/board.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>

extern "C" char __bss_start[], __bss_stop[];
extern unsigned long kernelsp;

extern "C" void sim_kernel_entry(u32 a0, u32 a1, u32 a2, u32 a3)
{
	cfe_handle = a0;
	cfe_entry = a2;
	cfe_seal = a3;
	brcmstb_enable_xks01();
	write_c0_status((read_c0_status() & ~(ST0_IE | ST0_EXL | ST0_ERL | ST0_KSU)) | ST0_CU0);
	sim::ram_clear(__bss_start, __bss_stop - __bss_start);
	fw_arg0 = a0;
	fw_arg1 = a1;
	fw_arg2 = a2;
	fw_arg3 = a3;
	write_c0_context(0);

	unsigned long sp = (unsigned long)&init_thread_union + THREAD_SIZE - 32 - PT_SIZE;
	kernelsp = sp;
	sp -= 16;
	asm volatile("mov %0, %%esp\n\t"
		     "call start_kernel\n\t"
		     "ud2"
		     :
		     : "r"(sp)
		     : "memory");
	__builtin_unreachable();
}

/*
 * With interrupts enabled the wait lasts until the next interrupt is
 * taken: the virtual clock jumps to the next timer event, the tick at
 * most a period away. When none comes within the horizon, nothing ever
 * will; when the tick goes on but no task has run or woken for as long
 * while the test waits or a task sleeps uninterruptibly, nothing will
 * happen either. Both are deadlocks, reported with the tasks. With
 * interrupts disabled (a halt) the machine stops.
 */
extern "C" void sim_wait()
{
	constexpr u64 WAIT_HORIZON_NS = 30ull * 1000 * 1000 * 1000;
	u32 status = read_c0_status();
	if ((status & (ST0_IE | ST0_EXL | ST0_ERL)) == ST0_IE) {
		u64 start = sim::clock_ns();
		sim::cpu_spin(WAIT_HORIZON_NS, true);
		if (sim::clock_ns() - start >= WAIT_HORIZON_NS)
			sim::report_deadlock(sim::DEADLOCK_NO_INTERRUPT);
		if (sim::tasks_stalled(start, WAIT_HORIZON_NS))
			sim::report_deadlock(sim::DEADLOCK_STALLED);
		return;
	}
	if (sim::stop_catch_armed())
		sim::stop_catch_return(sim::STOP_HALT);
	if (sim::runner_in_suite())
		sim::runner_suite_halted();
	sim_boot_end();
}

extern "C" void sim_boot_end() { sim::runner_main(); }

namespace sim {

void fatal(const char *what, unsigned long value)
{
	char num[24];
	const char *hex = host::utoa(num + sizeof(num), value, 16);
	const char *parts[] = { "sim: ", what, " 0x", hex, "\n" };
	for (const char *p : parts)
		console_write(p, strlen(p));
	if (runner_in_suite())
		runner_suite_halted();
	size_t len;
	const char *log = console_boot_log(&len);
	if (!opts.verbose)
		host::write_all(2, log, len);
	host::exit(2);
}

} // namespace sim
