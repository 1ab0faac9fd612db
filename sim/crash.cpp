/*
 * Host signals for faults the simulated machine cannot take (a kernel bug
 * in the hosted build): report where, then end the suite or the boot.
 */
#include "host.h"
#include "sim.h"

namespace sim {

namespace {

struct kernel_sigaction {
	void (*handler)(int, void *, void *);
	unsigned long flags;
	void (*restorer)();
	u32 mask[2];
};

struct stack_t32 {
	void *sp;
	int flags;
	size_t size;
};

constexpr unsigned long SA_SIGINFO = 4, SA_ONSTACK = 0x08000000, SA_RESTORER = 0x04000000;
constexpr unsigned long SA_RESETHAND = 0x80000000;
constexpr int UC_EIP = 20 + 14 * 4; /* uc_mcontext.gregs[REG_EIP] */

alignas(16) constinit char alt_stack[64 * 1024];

/* Back from a handler that returns: rt_sigreturn. */
extern "C" void sim_sigreturn();
asm(".text\n"
    "sim_sigreturn:\n"
    "	mov $173, %eax\n"
    "	int $0x80\n");

constexpr int SIGSEGV = 11, SEGV_ACCERR = 2;

void on_fault(int sig, void *info, void *uc)
{
	unsigned long addr = ((unsigned long *)info)[3];
	/* A suite's first write to a page it still shares with the booted RAM: retried on its own copy. */
	if (sig == SIGSEGV && ((int *)info)[2] == SEGV_ACCERR && ram_write_fault(addr))
		return;
	unsigned long eip = *(unsigned long *)((char *)uc + UC_EIP);
	char a[24], b[24], c[24];
	const char *parts[] = { "sim: host signal ", host::utoa(a + sizeof(a), sig, 10), " at eip 0x",
				host::utoa(b + sizeof(b), eip, 16), ", address 0x",
				host::utoa(c + sizeof(c), addr, 16), "\n" };
	for (const char *p : parts) {
		size_t n = 0;
		while (p[n])
			n++;
		console_write(p, n);
	}
	if (runner_in_suite())
		runner_suite_halted();
	size_t len;
	const char *log = console_boot_log(&len);
	if (!opts.verbose)
		host::write_all(2, log, len);
	host::exit(2);
}

} // namespace

void install_crash_handlers()
{
	stack_t32 ss = { alt_stack, 0, sizeof(alt_stack) };
	host::sys(host::NR_sigaltstack, (long)&ss, 0);
	static constexpr int signals[] = { 4 /* ILL */, 5 /* TRAP */, 7 /* BUS */, 8 /* FPE */, SIGSEGV };
	for (int sig : signals) {
		unsigned long once = sig == SIGSEGV ? 0 : SA_RESETHAND;
		kernel_sigaction sa = { on_fault, SA_SIGINFO | SA_ONSTACK | SA_RESTORER | once, sim_sigreturn, { 0, 0 } };
		host::sys(host::NR_rt_sigaction, sig, (long)&sa, 0, 8);
	}
}

} // namespace sim
