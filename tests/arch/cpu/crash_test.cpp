/*
 * Crash reports: the register dump byte for byte, the stack words, call
 * traces and code words with their bad-address endings, and die's ends
 * (the task killed, or a panic in interrupt context and with
 * panic-on-oops). The console is read through sim::console_capture; die
 * runs under sim::run_until_stop, since it does not return.
 */
#include <qarno/hardirq.h>
#include <qarno/kernel.h>
#include <qarno/kallsyms.h>
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/cpu-info.h>
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include "tests/ktest/exit_recorder.h"
#include "die_fixture.h"
#include "sim/exception.h"
#include "sim/sim.h"
#include "sim/stop.h"
#include "sim/usermem.h"
#include "tests/ktest/console_text.h"

namespace {

constexpr unsigned long USER_BASE = 0x00400000;
constexpr u32 KERNEL_STATUS = 0x1000ff03;

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

/* The symbol text the dump shows for an address. */
const char *sym(unsigned long addr)
{
	static char buf[4][KSYM_SYMBOL_LEN + 8];
	static int next;
	char *b = buf[next++ % 4];
	snprintf(b, KSYM_SYMBOL_LEN + 8, "%pS", (void *)addr);
	return b;
}

/* Register i holds i in every byte; r26 and r27 never show. */
ptregs numbered_frame()
{
	ptregs r = {};
	for (int i = 0; i < 32; i++)
		r.regs[i] = 0x01010101u * i;
	r.hi = 0x0000abcd;
	r.lo = 0x12345678;
	r.cp0_epc = 0x00400010;
	r.cp0_status = KERNEL_STATUS;
	r.cp0_cause = 4 << 2; /* address error on load */
	r.cp0_badvaddr = 0xdeadbeef;
	return r;
}

/* Runs fn until the machine stops, then gives the test back the interrupt state it had. */
sim::stop_reason stopping_run(void (*fn)(void *))
{
	u32 status = read_c0_status();
	sim::stop_reason why = sim::run_until_stop(fn, nullptr);
	write_c0_status(status);
	return why;
}

/* A kernel stack for the frames: 8 KB-aligned, so the raw trace ends at its top. */
alignas(8192) unsigned long kstack[2048];

} // namespace

KTEST(arch_crash, register_dump_format)
{
	ptregs regs = numbered_frame();
	size_t mark = log_mark();
	show_regs(&regs);
	char want[1024];
	snprintf(want, sizeof(want),
		 "Cpu 0\n"
		 "$ 0   : 00000000 01010101 02020202 03030303\n"
		 "$ 4   : 04040404 05050505 06060606 07070707\n"
		 "$ 8   : 08080808 09090909 0a0a0a0a 0b0b0b0b\n"
		 "$12   : 0c0c0c0c 0d0d0d0d 0e0e0e0e 0f0f0f0f\n"
		 "$16   : 10101010 11111111 12121212 13131313\n"
		 "$20   : 14141414 15151515 16161616 17171717\n"
		 "$24   : 18181818 19191919                  \n"
		 "$28   : 1c1c1c1c 1d1d1d1d 1e1e1e1e 1f1f1f1f\n"
		 "Hi    : 0000abcd\n"
		 "Lo    : 12345678\n"
		 "epc   : 00400010 %s\n"
		 "    %s\n"
		 "ra    : 1f1f1f1f %s\n"
		 "Status: 1000ff03\tKERNEL EXL IE \n"
		 "Cause : 00000010\n"
		 "BadVA : deadbeef\n"
		 "PrId  : 00019500 (%s)\n",
		 sym(0x00400010), print_tainted(), sym(0x1f1f1f1f), __cpu_name[0]);
	KT_EXPECT_STREQ(console_since(mark), want);
	KT_EXPECT_STREQ(__cpu_name[0], "Brcm4380");
}

KTEST(arch_crash, register_zero_is_always_shown_as_zero)
{
	ptregs regs = numbered_frame();
	regs.regs[0] = 0xffffffff; /* the restart marker's slot */
	size_t mark = log_mark();
	show_regs(&regs);
	KT_EXPECT_TRUE(starts_with(console_since(mark), "Cpu 0\n$ 0   : 00000000 01010101"));
}

KTEST(arch_crash, status_and_cause_lines)
{
	static const struct {
		u32 status, cause;
		bool mips1;
		const char *want; /* from the Status line on, without the PrId line */
	} cases[] = {
		{ 0x000000f8, 0, false, "Status: 000000f8\tKX SX UX BAD_MODE \nCause : 00000000\n" },
		{ 0x00000010, 1 << 2, false, "Status: 00000010\tUSER \nCause : 00000004\nBadVA : deadbeef\n" },
		{ 0x0000000c, 5 << 2, false, "Status: 0000000c\tSUPERVISOR ERL \nCause : 00000014\nBadVA : deadbeef\n" },
		{ 0x00000000, 6 << 2, false, "Status: 00000000\tKERNEL \nCause : 00000018\n" },
		{ 0x8000003f, 0x80000008, true, "Status: 8000003f\tKUo IEo KUp IEp KUc IEc \nCause : 80000008\nBadVA : deadbeef\n" },
		{ 0x00000014, 0, true, "Status: 00000014\tIEo IEp \nCause : 00000000\n" },
	};
	u32 isa = cpu_data[0].isa_level;
	for (const auto &c : cases) {
		ptregs regs = numbered_frame();
		regs.cp0_status = c.status;
		regs.cp0_cause = c.cause;
		cpu_data[0].isa_level = c.mips1 ? MIPS_CPU_ISA_I : isa;
		size_t mark = log_mark();
		show_regs(&regs);
		const char *status = strstr(console_since(mark), "Status: ");
		KT_ASSERT_NOT_NULL(status);
		char want[160];
		snprintf(want, sizeof(want), "%sPrId  : 00019500 (%s)\n", c.want, __cpu_name[0]);
		KT_EXPECT_STREQ(status, want);
	}
	cpu_data[0].isa_level = isa;
}

namespace {

/* show_stack from an address in kstack, after filling it with its own indices. */
const char *stack_dump_at(unsigned long *sp)
{
	for (unsigned i = 0; i < ARRAY_SIZE(kstack); i++)
		kstack[i] = 0x5a000000 + i;
	size_t mark = log_mark();
	show_stack(nullptr, sp);
	return console_since(mark);
}

} // namespace

KTEST(arch_crash, stack_words_end_at_the_page_boundary)
{
	/* 8 words below the boundary at 4 KB: exactly those 8, then the raw trace (EPC 0 is no text). */
	const char *text = stack_dump_at(&kstack[1024 - 8]);
	KT_EXPECT_STREQ(text, "Stack : 5a0003f8 5a0003f9 5a0003fa 5a0003fb 5a0003fc 5a0003fd 5a0003fe 5a0003ff\n"
			      "Call Trace:\n\n");

	/* At most 40 words, eight to a line. */
	text = stack_dump_at(&kstack[1]);
	KT_EXPECT_STREQ(text, "Stack : 5a000001 5a000002 5a000003 5a000004 5a000005 5a000006 5a000007 5a000008\n"
			      "\t  5a000009 5a00000a 5a00000b 5a00000c 5a00000d 5a00000e 5a00000f 5a000010\n"
			      "\t  5a000011 5a000012 5a000013 5a000014 5a000015 5a000016 5a000017 5a000018\n"
			      "\t  5a000019 5a00001a 5a00001b 5a00001c 5a00001d 5a00001e 5a00001f 5a000020\n"
			      "\t  5a000021 5a000022 5a000023 5a000024 5a000025 5a000026 5a000027 5a000028 ...\n"
			      "Call Trace:\n\n");

	/* At the boundary itself: no words. */
	text = stack_dump_at(&kstack[1024]);
	KT_EXPECT_STREQ(text, "Stack :\nCall Trace:\n\n");
}

KTEST(arch_crash, unreadable_stack_words)
{
	/* Four words below a page end, of which the last two fault. */
	constexpr unsigned long WINDOW = USER_BASE + 4096 - 16;
	static u32 window[4] = { 0x11, 0x22, 0x33, 0x44 };
	usermem_reset();
	usermem_map(WINDOW, window, sizeof(window), WINDOW + 8);
	size_t mark = log_mark();
	show_stack(nullptr, (unsigned long *)WINDOW);
	KT_EXPECT_STREQ(console_since(mark), "Stack : 00000011 00000022 (Bad stack address)\n"
					     "Call Trace:\n (Bad stack address)\n");

	mark = log_mark();
	show_stack(nullptr, (unsigned long *)(WINDOW + 2));
	KT_EXPECT_STREQ(console_since(mark), "Stack : (Bad stack address)\nCall Trace:\n (Bad stack address)\n");
	usermem_reset();
}

KTEST(arch_crash, call_trace_forms)
{
	unsigned long text_addr = (unsigned long)&show_stack;
	unsigned long text_addr2 = (unsigned long)&dump_stack;
	ptregs regs = numbered_frame();
	regs.regs[29] = (unsigned long)&kstack[2040];
	regs.regs[31] = 0;
	auto report = [&](unsigned long epc) {
		for (unsigned i = 2040; i < 2048; i++)
			kstack[i] = 0;
		kstack[2041] = text_addr;  /* a real caller or a stale word: the raw form cannot tell */
		kstack[2046] = text_addr2;
		regs.cp0_epc = epc;
		size_t mark = log_mark();
		show_registers(&regs);
		const char *text = console_since(mark);
		const char *trace = strstr(text, "Call Trace:");
		static char got[512];
		size_t n = 0;
		if (trace) {
			const char *end = strstr(trace, "\nCode:");
			n = end ? min((size_t)(end - trace), sizeof(got) - 1) : 0;
			memcpy(got, trace, n);
		}
		got[n] = '\0';
		return (const char *)got;
	};
	char want[512];

	/* EPC outside kernel text: the raw form, every text word of the stack. */
	snprintf(want, sizeof(want), "Call Trace:\n[<%08lx>] %s\n[<%08lx>] %s\n\n", text_addr, sym(text_addr), text_addr2,
		 sym(text_addr2));
	KT_EXPECT_STREQ(report(0x00400010), want);

	/* EPC in kernel text: EPC and what the unwinder finds (the symbol lookup finds nothing yet). */
	snprintf(want, sizeof(want), "Call Trace:\n[<%08lx>] %s\n\n", text_addr2, sym(text_addr2));
	KT_EXPECT_STREQ(report(text_addr2), want);

	/* raw_show_trace: the raw form even then. */
	raw_show_trace = 1;
	snprintf(want, sizeof(want), "Call Trace:\n[<%08lx>] %s\n[<%08lx>] %s\n\n", text_addr, sym(text_addr), text_addr2,
		 sym(text_addr2));
	KT_EXPECT_STREQ(report(text_addr2), want);
	raw_show_trace = 0;
}

KTEST(arch_crash, code_words)
{
	static u32 window[16];
	for (unsigned i = 0; i < 16; i++)
		window[i] = 0xc0de0000 + i;
	usermem_reset();
	usermem_map(USER_BASE, window, sizeof(window), ~0ul);
	size_t mark = log_mark();
	show_code((unsigned int *)(USER_BASE + 16));
	KT_EXPECT_STREQ(console_since(mark), "\nCode: c0de0001  c0de0002  c0de0003 <c0de0004> c0de0005  c0de0006  "
					     "c0de0007  c0de0008  c0de0009 ");

	/* Unreadable words after the fault address end the line. */
	usermem_set_fault(USER_BASE, USER_BASE + 24);
	mark = log_mark();
	show_code((unsigned int *)(USER_BASE + 16));
	KT_EXPECT_STREQ(console_since(mark), "\nCode: c0de0001  c0de0002  c0de0003 <c0de0004> c0de0005  (Bad address in epc)\n");

	/* An odd address: 16-bit halfwords around it. */
	usermem_set_fault(USER_BASE, ~0ul);
	mark = log_mark();
	show_code((unsigned int *)(USER_BASE + 16 + 1));
	KT_EXPECT_STREQ(console_since(mark), "\nCode: c0de  0003  c0de <0004> c0de  0005  c0de  0006  c0de ");

	/* Nothing readable. */
	mark = log_mark();
	show_code((unsigned int *)(USER_BASE + 4096));
	KT_EXPECT_STREQ(console_since(mark), "\nCode: (Bad address in epc)\n");
	usermem_reset();
}

KTEST(arch_crash, process_line_and_hardware_tls)
{
	ptregs regs = numbered_frame();
	regs.regs[29] = (unsigned long)&kstack[1024 - 1];
	thread_info *ti = current_thread_info();
	ti->tp_value = 0x2aabc000;
	char line[160];
	snprintf(line, sizeof(line), "Modules linked in:\nProcess swapper (pid: 1, threadinfo=%p, task=%p, tls=2aabc000)\nStack :",
		 (void *)ti, (void *)get_current());

	size_t mark = log_mark();
	show_registers(&regs);
	KT_EXPECT_NOT_NULL(strstr(console_since(mark), line));

	/* With the user-local register, a value differing from the thread's shows. */
	u32 options = cpu_data[0].options;
	cpu_data[0].options |= MIPS_CPU_ULRI;
	sim::cp0_poke(CP0_CONTEXT, 2, 0x2aabd000);
	mark = log_mark();
	show_registers(&regs);
	KT_EXPECT_NOT_NULL(strstr(console_since(mark), "tls=2aabc000)\n*HwTLS: 2aabd000\nStack :"));
	sim::cp0_poke(CP0_CONTEXT, 2, 0x2aabc000);
	mark = log_mark();
	show_registers(&regs);
	KT_EXPECT_NOT_NULL(strstr(console_since(mark), "tls=2aabc000)\nStack :"));
	cpu_data[0].options = options;
	sim::cp0_poke(CP0_CONTEXT, 2, 0);
}

KTEST(arch_crash, show_stack_and_dump_stack_of_the_caller)
{
	size_t mark = log_mark();
	show_stack(nullptr, nullptr);
	const char *text = console_since(mark);
	KT_EXPECT_TRUE(starts_with(text, "Stack :"));
	/* The return point inside show_stack is kernel text: the unwinding form. */
	const char *trace = strstr(text, "\nCall Trace:\n[<");
	KT_ASSERT_NOT_NULL(trace);
	unsigned long pc = 0;
	for (const char *p = trace + 15; *p != '>'; p++)
		pc = pc * 16 + (*p <= '9' ? *p - '0' : *p - 'a' + 10);
	KT_EXPECT_TRUE(__kernel_text_address(pc));

	mark = log_mark();
	dump_stack();
	text = console_since(mark);
	KT_EXPECT_TRUE(starts_with(text, "Call Trace:\n[<"));
	KT_EXPECT_NULL(strstr(text, "Stack :"));
	KT_EXPECT_EQ(text[strlen(text) - 1], '\n');
	KT_EXPECT_EQ(text[strlen(text) - 2], '\n');
}

namespace {

u32 kcode[12];

/* A kernel BREAK 12 (the fatal-inconsistency trap) at kcode[4], with sp 8 words below a page end. */
void kernel_bug(void *)
{
	for (unsigned i = 0; i < ARRAY_SIZE(kcode); i++)
		kcode[i] = 0x24020000 + i; /* li v0, i */
	kcode[4] = 12u << 16 | 0x0d;
	for (unsigned i = 0; i < ARRAY_SIZE(kstack); i++)
		kstack[i] = 0;
	ptregs regs = numbered_frame();
	regs.cp0_epc = (unsigned long)&kcode[4];
	regs.cp0_cause = 9 << 2;
	regs.regs[29] = (unsigned long)&kstack[1024 - 8];
	do_bp(&regs);
}

} // namespace

KTEST(arch_crash, kernel_bug_oops_report)
{
	kt_expect_taint(TAINT_DIE);
	int oopses = die_counter, exits = nr_task_exits;
	current_thread_info()->tp_value = 0;
	char taint_before[32];
	strlcpy(taint_before, print_tainted(), sizeof(taint_before));
	size_t mark = log_mark();
	KT_ASSERT_EQ(stopping_run(kernel_bug), sim::STOP_HALT);
	const char *text = console_since(mark);

	char want[2048];
	unsigned long epc = (unsigned long)&kcode[4];
	snprintf(want, sizeof(want),
		 "Kernel bug detected[#%d]:\n"
		 "Cpu 0\n"
		 "$ 0   : 00000000 01010101 02020202 03030303\n"
		 "$ 4   : 04040404 05050505 06060606 07070707\n"
		 "$ 8   : 08080808 09090909 0a0a0a0a 0b0b0b0b\n"
		 "$12   : 0c0c0c0c 0d0d0d0d 0e0e0e0e 0f0f0f0f\n"
		 "$16   : 10101010 11111111 12121212 13131313\n"
		 "$20   : 14141414 15151515 16161616 17171717\n"
		 "$24   : 18181818 19191919                  \n"
		 "$28   : 1c1c1c1c %08lx 1e1e1e1e 1f1f1f1f\n"
		 "Hi    : 0000abcd\n"
		 "Lo    : 12345678\n"
		 "epc   : %08lx %s\n"
		 "    %s\n"
		 "ra    : 1f1f1f1f %s\n"
		 "Status: 1000ff03\tKERNEL EXL IE \n"
		 "Cause : 00000024\n"
		 "PrId  : 00019500 (%s)\n"
		 "Modules linked in:\n"
		 "Process swapper (pid: 1, threadinfo=%p, task=%p, tls=00000000)\n"
		 "Stack : 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000\n"
		 "Call Trace:\n"
		 "\n"
		 "\n"
		 "Code: 24020001  24020002  24020003 <000c000d> 24020005  24020006  24020007  24020008  24020009 \n",
		 oopses + 1, (unsigned long)&kstack[1024 - 8], epc, sym(epc), taint_before, sym(0x1f1f1f1f),
		 __cpu_name[0], (void *)current_thread_info(), (void *)get_current());
	KT_EXPECT_TRUE(starts_with(text, want));
	/* The report's end, and the task killed with SIGSEGV; the kernel is tainted. */
	KT_EXPECT_NOT_NULL(strstr(text, "---[ end trace "));
	KT_EXPECT_EQ(die_counter, oopses + 1);
	KT_EXPECT_EQ(nr_task_exits, exits + 1);
	KT_EXPECT_EQ(last_exit_code, (long)SIGSEGV);
	KT_EXPECT_EQ(test_taint(TAINT_DIE), 1);
	/* Oops mode ended with the report. */
	KT_EXPECT_EQ(oops_in_progress, 0);
}

KTEST(arch_crash, second_oops_shows_counter_2_and_the_taint)
{
	kt_expect_taint(TAINT_DIE);
	die_counter = 1;
	size_t mark = log_mark();
	KT_ASSERT_EQ(stopping_run(kernel_bug), sim::STOP_HALT);
	const char *text = console_since(mark);
	KT_EXPECT_TRUE(starts_with(text, "Kernel bug detected[#2]:\n"));
	char taint[64];
	snprintf(taint, sizeof(taint), "\n    %s\nra    : ", print_tainted());
	KT_EXPECT_NOT_NULL(strstr(text, taint));
	KT_EXPECT_NOT_NULL(strstr(print_tainted(), "D"));
}

KTEST(arch_crash, oops_in_interrupt_context_panics)
{
	kt_expect_taint(TAINT_DIE);
	int timeout = panic_timeout, exits = nr_task_exits;
	panic_timeout = -1;
	preempt_count_add(HARDIRQ_OFFSET);
	size_t mark = log_mark();
	sim::stop_reason why = stopping_run(kernel_bug);
	preempt_count_sub(HARDIRQ_OFFSET);
	panic_timeout = timeout;
	KT_EXPECT_NE(why, sim::STOP_NONE);
	const char *text = console_since(mark);
	KT_EXPECT_TRUE(starts_with(text, "Kernel bug detected[#"));
	KT_EXPECT_NOT_NULL(strstr(text, "Kernel panic - not syncing: Fatal exception in interrupt\n"));
	KT_EXPECT_EQ(nr_task_exits, exits);

	/* A soft interrupt too. */
	panic_timeout = -1;
	preempt_count_add(SOFTIRQ_OFFSET);
	mark = log_mark();
	stopping_run(kernel_bug);
	preempt_count_sub(SOFTIRQ_OFFSET);
	panic_timeout = timeout;
	KT_EXPECT_NOT_NULL(strstr(console_since(mark), "Kernel panic - not syncing: Fatal exception in interrupt\n"));
	KT_EXPECT_EQ(nr_task_exits, exits);
}

namespace {

/* As the kernel runs (MX with the DSP): the panic's wait sleeps, and the switch saves the DSP state. */
constexpr u32 BUG_STATUS = ST0_CU0 | ST0_MX | ST0_IM | ST0_IE;
int bug_line;

/* BUG() in kernel code, with a known Status. */
__attribute__((noinline)) void kernel_code_with_a_bug(void *)
{
	write_c0_status(BUG_STATUS);
	bug_line = __LINE__ + 1;
	BUG();
}

} // namespace

/* Both the frame built by hand for do_bp and a BUG() in kernel code. */
KTEST(arch_crash, panic_on_oops_waits_five_seconds_then_panics)
{
	kt_expect_taint(TAINT_DIE);
	void (*const oopses[])(void *) = { kernel_bug, kernel_code_with_a_bug };
	for (auto oops : oopses) {
		int timeout = panic_timeout, exits = nr_task_exits;
		unsigned long lpj = cpu_data[0].udelay_val;
		cpu_data[0].udelay_val = 200000; /* one jiffy of loops at the counter's 200 MHz */
		panic_timeout = -1;
		panic_on_oops = 1;
		size_t mark = log_mark();
		u64 start = sim::clock_ns();
		sim::stop_reason why = stopping_run(oops);
		u64 waited = sim::clock_ns() - start;
		panic_on_oops = 0;
		panic_timeout = timeout;
		cpu_data[0].udelay_val = lpj;
		KT_EXPECT_NE(why, sim::STOP_NONE);
		const char *text = console_since(mark);
		KT_EXPECT_TRUE(starts_with(text, "Kernel bug detected[#"));
		const char *notice = strstr(text, "Fatal exception: panic in 5 seconds");
		KT_ASSERT_NOT_NULL(notice);
		KT_EXPECT_NOT_NULL(strstr(notice, "Kernel panic - not syncing: Fatal exception\n"));
		KT_EXPECT_GE(waited, 5000000000ull);
		KT_EXPECT_EQ(nr_task_exits, exits);
	}
}

namespace {

void die_directly(void *)
{
	ptregs regs = numbered_frame();
	regs.regs[29] = (unsigned long)&kstack[1024 - 1];
	die("Test", &regs);
}

} // namespace

KTEST(arch_crash, a_die_chain_stop_makes_the_task_exit_with_0)
{
	kt_expect_taint(TAINT_DIE);
	int exits = nr_task_exits;
	die_recorder die;
	die.answer = NOTIFY_STOP;
	sim::stop_reason why = stopping_run(die_directly);
	KT_ASSERT_EQ(why, sim::STOP_HALT);
	KT_EXPECT_EQ(nr_task_exits, exits + 1);
	KT_EXPECT_EQ(last_exit_code, 0l);
	/* The report still goes out; the offer was the oops event with SIGSEGV. */
	KT_ASSERT_EQ(die.nr, 1);
	KT_EXPECT_EQ(die.offers[0].val, (int)DIE_OOPS);
	KT_EXPECT_STREQ(die.offers[0].str, "Test");
	KT_EXPECT_EQ(die.offers[0].sig, SIGSEGV);
}

KTEST(arch_crash, bug_is_the_breakpoint_trap_reported_as_an_oops)
{
	kt_expect_taint(TAINT_DIE);
	int oopses = die_counter, exits = nr_task_exits;
	current_thread_info()->tp_value = 0;
	char taint_before[32];
	strlcpy(taint_before, print_tainted(), sizeof(taint_before));
	die_recorder die;
	size_t mark = log_mark();
	KT_ASSERT_EQ(stopping_run(kernel_code_with_a_bug), sim::STOP_HALT);
	const char *text = console_since(mark);

	/* The BREAK's frame: sp, ra and gp of the BUG() site; the exception code is the breakpoint's. */
	char gp_line[32];
	snprintf(gp_line, sizeof(gp_line), "$28   : %08lx ", (unsigned long)current_thread_info());
	unsigned long sp = hex_after(text, gp_line), ra = hex_after(text, "\nra    : ");
	unsigned long cause = hex_after(text, "\nCause : ");
	KT_EXPECT_TRUE(__kernel_text_address(ra));
	KT_EXPECT_LT(sp, (unsigned long)__builtin_frame_address(0));
	KT_EXPECT_GT(sp + THREAD_SIZE, (unsigned long)__builtin_frame_address(0));
	KT_EXPECT_EQ(cause & (CAUSEF_EXCCODE | CAUSEF_BD), 9u << CAUSEB_EXCCODE);
	unsigned long epc = (unsigned long)&sim::bug_code[3];
	char want[2048];
	snprintf(want, sizeof(want),
		 "Kernel bug detected[#%d]:\n"
		 "Cpu 0\n"
		 "$ 0   : 00000000 00000000 00000000 00000000\n"
		 "$ 4   : 00000000 00000000 00000000 00000000\n"
		 "$ 8   : 00000000 00000000 00000000 00000000\n"
		 "$12   : 00000000 00000000 00000000 00000000\n"
		 "$16   : 00000000 00000000 00000000 00000000\n"
		 "$20   : 00000000 00000000 00000000 00000000\n"
		 "$24   : 00000000 00000000                  \n"
		 "$28   : %08lx %08lx 00000000 %08lx\n"
		 "Hi    : 00000000\n"
		 "Lo    : 00000000\n"
		 "epc   : %08lx %s\n"
		 "    %s\n"
		 "ra    : %08lx %s\n"
		 "Status: %08x\tKERNEL EXL IE \n"
		 "Cause : %08lx\n"
		 "PrId  : 00019500 (%s)\n"
		 "Modules linked in:\n"
		 "Process swapper (pid: 1, threadinfo=%p, task=%p, tls=00000000)\n"
		 "Stack : ",
		 oopses + 1, (unsigned long)current_thread_info(), sp, ra, epc, sym(epc), taint_before, ra, sym(ra),
		 BUG_STATUS | ST0_EXL, cause, __cpu_name[0], (void *)current_thread_info(), (void *)get_current());
	KT_EXPECT_TRUE(starts_with(text, want));
	KT_EXPECT_NOT_NULL(strstr(text, "\nCode: 00000000  00000000  00000000 <000c000d> 00000000  00000000  "
					"00000000  00000000  00000000 \n"));
	KT_EXPECT_NOT_NULL(strstr(text, "---[ end trace "));
	/* Offered as a break with the bug code, then as the oops. */
	KT_ASSERT_EQ(die.nr, 2);
	KT_EXPECT_EQ(die.offers[0].val, (int)DIE_TRAP);
	KT_EXPECT_STREQ(die.offers[0].str, "Break");
	KT_EXPECT_EQ(die.offers[0].err, 12l);
	KT_EXPECT_EQ(die.offers[0].trap, 9);
	KT_EXPECT_EQ(die.offers[1].val, (int)DIE_OOPS);
	KT_EXPECT_STREQ(die.offers[1].str, "Kernel bug detected");
	KT_EXPECT_EQ(die.offers[1].sig, SIGSEGV);
	/* The task dies with SIGSEGV; the simulation kept where the BUG() was. */
	KT_EXPECT_EQ(die_counter, oopses + 1);
	KT_EXPECT_EQ(nr_task_exits, exits + 1);
	KT_EXPECT_EQ(last_exit_code, (long)SIGSEGV);
	KT_EXPECT_NOT_NULL(strstr(sim::last_bug.file, "/tests/arch/cpu/crash_test.cpp"));
	KT_EXPECT_EQ(sim::last_bug.line, bug_line);
}
