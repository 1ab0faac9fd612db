/*
 * Crash reports: die (the oops) and its parts, the register dump, the
 * stack words, the call trace and the instruction words around the fault;
 * show_stack and dump_stack, the kernel's general means of showing where
 * it is.
 *
 * Every read of the stack or of instruction words goes through the
 * exception table, so a bad address ends that part of the report with a
 * note instead of faulting again.
 */
#include <qarno/delay.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/uaccess.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <asm/page.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

constinit int die_counter;
constinit int raw_show_trace;

namespace {

constexpr unsigned STACK_WORDS_MAX = 40;
constexpr unsigned STACK_WORDS_PER_LINE = 8;

/* One value at addr, wherever it lies: 0, or -EFAULT when it cannot be read. */
template <typename T> int read_any(T &v, const T *addr)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	int err = user_read_value(v, addr);
	set_addr_limit(old);
	return err;
}

void print_ip_sym(unsigned long ip) { printk("[<%p>] %pS\n", (void *)ip, (void *)ip); }

/* Every kernel-text word from sp to the end of its 8 KB stack, spurious ones included. */
void show_raw_backtrace(unsigned long reg29)
{
	const unsigned long *sp = (const unsigned long *)(reg29 & ~3ul);
	printk("Call Trace:");
	printk("\n");
	while ((unsigned long)sp & (THREAD_SIZE - 1)) {
		unsigned long addr;
		if (read_any(addr, sp++)) {
			printk(" (Bad stack address)");
			break;
		}
		if (__kernel_text_address(addr))
			print_ip_sym(addr);
	}
	printk("\n");
}

void show_backtrace(task_struct *task, const ptregs *regs)
{
	unsigned long sp = regs->regs[29], ra = regs->regs[31], pc = regs->cp0_epc;
	if (!task)
		task = get_current();
	if (raw_show_trace || !__kernel_text_address(pc)) {
		show_raw_backtrace(sp);
		return;
	}
	printk("Call Trace:\n");
	do {
		print_ip_sym(pc);
		pc = unwind_stack(task, &sp, pc, &ra);
	} while (pc);
	printk("\n");
}

/* The words from sp up to the next page boundary, at most 40, then the call trace. */
void show_stacktrace(task_struct *task, const ptregs *regs)
{
	const unsigned long *sp = (const unsigned long *)(unsigned long)regs->regs[29];
	printk("Stack :");
	/* A misaligned word read would be an address error inside the report. */
	if ((unsigned long)sp & 3) {
		printk(" (Bad stack address)");
		sp = nullptr;
	}
	for (unsigned i = 0; sp && ((unsigned long)sp & (PAGE_SIZE - 1)); i++) {
		if (i == STACK_WORDS_MAX) {
			printk(" ...");
			break;
		}
		if (i && i % STACK_WORDS_PER_LINE == 0)
			printk("\n\t ");
		unsigned long data;
		if (read_any(data, sp++)) {
			printk(" (Bad stack address)");
			break;
		}
		printk(" %0*lx", FIELD, data);
	}
	printk("\n");
	show_backtrace(task, regs);
}

void __show_regs(const ptregs *regs)
{
	const u32 status = regs->cp0_status, cause = regs->cp0_cause;

	printk("Cpu %d\n", 0);
	for (int i = 0; i < 32; i++) {
		if (i % 4 == 0)
			printk("$%2d   :", i);
		if (i == 0)
			printk(" %0*lx", FIELD, 0ul);
		else if (i == 26 || i == 27)
			printk(" %*s", FIELD, "");
		else
			printk(" %0*lx", FIELD, (unsigned long)regs->regs[i]);
		if (i % 4 == 3)
			printk("\n");
	}
	printk("Hi    : %0*lx\n", FIELD, (unsigned long)regs->hi);
	printk("Lo    : %0*lx\n", FIELD, (unsigned long)regs->lo);
	printk("epc   : %0*lx %pS\n", FIELD, (unsigned long)regs->cp0_epc, (void *)(unsigned long)regs->cp0_epc);
	printk("    %s\n", print_tainted());
	printk("ra    : %0*lx %pS\n", FIELD, (unsigned long)regs->regs[31], (void *)(unsigned long)regs->regs[31]);

	printk("Status: %08x\t", status);
	if (cpu_data[0].isa_level == MIPS_CPU_ISA_I) {
		static const char *const names[] = { "IEc ", "KUc ", "IEp ", "KUp ", "IEo ", "KUo " };
		for (int b = 5; b >= 0; b--)
			if (status & (1u << b))
				printk("%s", names[b]);
	} else {
		if (status & ST0_KX)
			printk("KX ");
		if (status & ST0_SX)
			printk("SX ");
		if (status & ST0_UX)
			printk("UX ");
		static const char *const modes[] = { "KERNEL ", "SUPERVISOR ", "USER ", "BAD_MODE " };
		printk("%s", modes[(status & ST0_KSU) >> 3]);
		if (status & ST0_ERL)
			printk("ERL ");
		if (status & ST0_EXL)
			printk("EXL ");
		if (status & ST0_IE)
			printk("IE ");
	}
	printk("\n");

	unsigned exccode = (cause & CAUSEF_EXCCODE) >> CAUSEB_EXCCODE;
	printk("Cause : %08x\n", cause);
	if (exccode >= 1 && exccode <= 5) /* TLB and address errors */
		printk("BadVA : %0*lx\n", FIELD, (unsigned long)regs->cp0_badvaddr);
	printk("PrId  : %08x (%s)\n", read_c0_prid(), __cpu_name[0]);
}

/* A frame for the caller: its stack, its return address, and a point inside the caller's caller. */
#define PREPARE_FRAMETRACE(regs)                                                          \
	do {                                                                              \
		(regs).regs[29] = (unsigned long)__builtin_frame_address(0);              \
		(regs).regs[31] = (unsigned long)__builtin_return_address(0);             \
		(regs).cp0_epc = (unsigned long)&&here_;                                  \
	here_:;                                                                           \
	} while (0)

} // namespace

void show_regs(ptregs *regs) { __show_regs(regs); }

void show_code(unsigned int *pc)
{
	printk("\nCode:");
	unsigned long addr = (unsigned long)pc;
	if (addr & 1) {
		/* 16-bit instructions */
		const u16 *pc16 = (const u16 *)(addr & ~1ul);
		for (long i = -3; i < 6; i++) {
			u16 insn;
			if (read_any(insn, pc16 + i)) {
				printk(" (Bad address in epc)\n");
				break;
			}
			printk("%c%0*x%c", i ? ' ' : '<', 4, insn, i ? ' ' : '>');
		}
		return;
	}
	/* A misaligned word read would be an address error inside the report. */
	if (addr & 2) {
		printk(" (Bad address in epc)\n");
		return;
	}
	for (long i = -3; i < 6; i++) {
		u32 insn;
		if (read_any(insn, pc + i)) {
			printk(" (Bad address in epc)\n");
			break;
		}
		printk("%c%0*x%c", i ? ' ' : '<', FIELD, insn, i ? ' ' : '>');
	}
}

void show_registers(ptregs *regs)
{
	__show_regs(regs);
	print_modules();

	task_struct *tsk = get_current();
	thread_info *ti = current_thread_info();
	char comm[TASK_COMM_LEN];
	printk("Process %s (pid: %d, threadinfo=%p, task=%p, tls=%0*lx)\n", get_task_comm(comm, tsk),
	       task_pid_nr(tsk), (void *)ti, (void *)tsk, FIELD, ti->tp_value);
	if (cpu_has_userlocal()) {
		unsigned long tls = read_c0_userlocal();
		if (tls != ti->tp_value)
			printk("*HwTLS: %0*lx\n", FIELD, tls);
	}
	show_stacktrace(tsk, regs);
	show_code((unsigned int *)(unsigned long)regs->cp0_epc);
	printk("\n");
}

void die(const char *str, ptregs *regs)
{
	int sig = SIGSEGV;

	oops_enter();
	if (notify_die(DIE_OOPS, str, regs, 0, trap_number(regs), SIGSEGV) == NOTIFY_STOP)
		sig = 0;

	if (console_loglevel)
		console_loglevel = 15;
	arch_local_irq_disable();
	bust_spinlocks(1);

	printk("%s[#%d]:\n", str, ++die_counter);
	show_registers(regs);

	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	arch_local_irq_enable();
	oops_exit();
	/* The report is out: leave oops mode, so later messages take the console lock again. */
	bust_spinlocks(0);

	if (in_interrupt())
		panic("Fatal exception in interrupt");
	if (panic_on_oops) {
		printk(KERN_EMERG "Fatal exception: panic in 5 seconds");
		msleep(5000);
		panic("Fatal exception");
	}
	do_exit(sig);
}

void die_if_kernel(const char *str, ptregs *regs)
{
	if (!user_mode(regs))
		die(str, regs);
}

void show_stack(task_struct *task, unsigned long *sp)
{
	ptregs regs = {};
	if (sp) {
		regs.regs[29] = (unsigned long)sp;
	} else if (task && task != get_current()) {
		regs.regs[29] = task_saved_sp(task);
		regs.cp0_epc = task_saved_ra(task);
	} else {
		PREPARE_FRAMETRACE(regs);
	}
	show_stacktrace(task, &regs);
}

void dump_stack()
{
	ptregs regs = {};
	PREPARE_FRAMETRACE(regs);
	show_backtrace(get_current(), &regs);
}

static int __init set_raw_show_trace(char *)
{
	raw_show_trace = 1;
	return 1;
}
__setup("raw_show_trace", set_raw_show_trace, 030);
