/*
 * A trap in kernel code on the emulated processor: a BREAK 12 (the
 * fatal-inconsistency trap) in a kernel function goes through the real
 * exception vector and entry to do_bp, which reports it with die. die does
 * not return; the do_exit wrapper's hook (exit_recorder.h) brings the test
 * back to a context it saved, and the report is read from the kernel log.
 * BUG() compiles to that same BREAK.
 */
#include <qarno/bug.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <asm/mipsregs.h>
#include <asm/traps.h>
#include "kernel/printk-internal.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/exit_recorder.h"

namespace {

/* The callee-saved state of a C++ context, and the stack and return address. */
struct saved_context {
	u32 s[8];
	u32 fp, sp, ra, gp;
};

} // namespace

/* 0 when saving; 1 when resumed by resume_context. */
extern "C" __attribute__((returns_twice)) int save_context(saved_context *ctx);
extern "C" __noreturn void resume_context(saved_context *ctx);
/* Executes BREAK 12 at oops_break_insn. */
extern "C" void oops_kernel_break();
extern "C" const u32 oops_break_insn[];

asm(".text\n"
    ".set push\n"
    ".set noreorder\n"
    ".globl save_context\n"
    ".type save_context, @function\n"
    "save_context:\n"
    "	sw $16, 0($4)\n	sw $17, 4($4)\n	sw $18, 8($4)\n	sw $19, 12($4)\n"
    "	sw $20, 16($4)\n	sw $21, 20($4)\n	sw $22, 24($4)\n	sw $23, 28($4)\n"
    "	sw $30, 32($4)\n	sw $29, 36($4)\n	sw $31, 40($4)\n	sw $28, 44($4)\n"
    "	jr $31\n"
    "	move $2, $0\n"
    ".globl resume_context\n"
    ".type resume_context, @function\n"
    "resume_context:\n"
    "	lw $16, 0($4)\n	lw $17, 4($4)\n	lw $18, 8($4)\n	lw $19, 12($4)\n"
    "	lw $20, 16($4)\n	lw $21, 20($4)\n	lw $22, 24($4)\n	lw $23, 28($4)\n"
    "	lw $30, 32($4)\n	lw $29, 36($4)\n	lw $31, 40($4)\n	lw $28, 44($4)\n"
    "	jr $31\n"
    "	li $2, 1\n"
    ".globl oops_kernel_break\n"
    ".type oops_kernel_break, @function\n"
    "oops_kernel_break:\n"
    ".globl oops_break_insn\n"
    "oops_break_insn:\n"
    "	break 12\n"
    "	jr $31\n"
    "	nop\n"
    ".set pop\n");

namespace {

constinit saved_context test_context;

void back_to_the_test(long) { resume_context(&test_context); }

/* trap_init has run on this image: the breakpoint vector is the real one. */
bool breakpoint_entry_installed() { return exception_handlers[EXCCODE_BP] == (unsigned long)handle_bp; }

/* Runs fn, which oopses, and comes back here when die ends the task; the log since then. */
const char *oops_of(void (*fn)())
{
	u32 status = read_c0_status();
	int level = console_loglevel;
	u64 mark = ring_mark();
	exit_hook = back_to_the_test;
	if (save_context(&test_context) == 0)
		fn();
	exit_hook = nullptr;
	write_c0_status(status);
	console_loglevel = level;
	size_t len;
	return ring_text_since(mark, &len);
}

} // namespace

KTEST(emul_oops, kernel_break_is_reported_as_an_oops)
{
	kt_expect_taint(TAINT_DIE);
	KT_ASSERT_TRUE(breakpoint_entry_installed());
	int oopses = die_counter, exits = nr_task_exits;
	const char *text = oops_of(oops_kernel_break);
	KT_EXPECT_EQ(die_counter, oopses + 1);
	KT_EXPECT_EQ(nr_task_exits, exits + 1);
	KT_EXPECT_EQ(last_exit_code, (long)SIGSEGV);
	KT_EXPECT_EQ(oops_in_progress, 0);

	char line[96];
	snprintf(line, sizeof(line), "Kernel bug detected[#%d]:\nCpu 0\n$ 0   : 00000000 ", oopses + 1);
	KT_EXPECT_NOT_NULL(strstr(text, line));
	snprintf(line, sizeof(line), "\nepc   : %08lx ", (unsigned long)oops_break_insn);
	KT_EXPECT_NOT_NULL(strstr(text, line));
	KT_EXPECT_NOT_NULL(strstr(text, "\nStatus: "));
	KT_EXPECT_NOT_NULL(strstr(text, "KERNEL "));
	/* The exception code is the breakpoint's; other Cause bits (pending lines) may be set. */
	KT_ASSERT_NOT_NULL(strstr(text, "\nCause : "));
	KT_EXPECT_EQ(hex_after(text, "\nCause : ") & CAUSEF_EXCCODE, 9u << CAUSEB_EXCCODE);
	KT_EXPECT_NOT_NULL(strstr(text, "\nPrId  : 00019500 (Brcm4380)\n"));
	KT_EXPECT_NOT_NULL(strstr(text, "\nModules linked in:\nProcess swapper (pid: 1, threadinfo="));
	KT_EXPECT_NOT_NULL(strstr(text, "\nStack : "));
	snprintf(line, sizeof(line), "\nCall Trace:\n[<%08lx>] ", (unsigned long)oops_break_insn);
	KT_EXPECT_NOT_NULL(strstr(text, line));
	KT_EXPECT_NOT_NULL(strstr(text, " <000c000d> 03e00008  00000000 "));
	KT_EXPECT_NOT_NULL(strstr(text, "---[ end trace "));
}

namespace {

__attribute__((noinline)) void kernel_code_with_a_bug() { BUG(); }

} // namespace

KTEST(emul_oops, bug_is_the_break_with_the_bug_code)
{
	kt_expect_taint(TAINT_DIE);
	KT_ASSERT_TRUE(breakpoint_entry_installed());
	int oopses = die_counter, exits = nr_task_exits;
	const char *text = oops_of(kernel_code_with_a_bug);
	KT_EXPECT_EQ(die_counter, oopses + 1);
	KT_EXPECT_EQ(nr_task_exits, exits + 1);
	KT_EXPECT_EQ(last_exit_code, (long)SIGSEGV);
	char line[48];
	snprintf(line, sizeof(line), "Kernel bug detected[#%d]:\nCpu 0\n", oopses + 1);
	KT_EXPECT_NOT_NULL(strstr(text, line));
	/* The break is in the function, and it is BREAK 12 as do_bp decodes it. */
	unsigned long epc = hex_after(text, "\nepc   : ");
	KT_EXPECT_GE(epc, (unsigned long)&kernel_code_with_a_bug);
	KT_EXPECT_LT(epc, (unsigned long)&kernel_code_with_a_bug + 16);
	KT_EXPECT_EQ(*(const u32 *)epc, 0x000c000du);
	KT_EXPECT_NOT_NULL(strstr(text, " <000c000d> "));
}
