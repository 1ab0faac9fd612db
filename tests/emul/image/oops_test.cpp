/*
 * A trap in kernel code on the emulated processor: a BREAK 12 (the
 * fatal-inconsistency trap) in a kernel function goes through the real
 * exception vector and entry to do_bp, which reports it with die. die does
 * not return; the task-exit stand-in's hook brings the test back to a
 * context it saved, and the report is read from the kernel log.
 */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <asm/traps.h>
#include "../../../kernel/printk-internal.h"
#include "../../standins/kernel/exit.h"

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

/* The kernel log from sequence number mark on, NUL-terminated. */
const char *log_since(u64 mark)
{
	static char text[LOG_BUF_LEN_DEFAULT];
	size_t n = 0;
	unsigned long flags = arch_local_irq_save();
	u64 seq = log_first_seq;
	u32 idx = log_first_idx;
	u8 prev = 0;
	for (; seq < log_next_seq; seq++, idx = log_next(idx)) {
		const log_record *msg = log_from_idx(idx);
		if (seq >= mark)
			n += msg_print_text(msg, prev, false, text + n, sizeof(text) - 1 - n);
		prev = msg->flags;
	}
	arch_local_irq_restore(flags);
	text[n] = '\0';
	return text;
}

} // namespace

KTEST(emul_oops, kernel_break_is_reported_as_an_oops)
{
	if (exception_handlers[EXCCODE_BP] != (unsigned long)handle_bp) {
		kt_skip("the breakpoint entry is not installed");
		return;
	}
	u32 status = read_c0_status();
	int level = console_loglevel;
	int oopses = die_counter, exits = nr_task_exits;
	u64 mark = log_next_seq;

	standin_exit_hook = back_to_the_test;
	if (save_context(&test_context) == 0)
		oops_kernel_break();
	standin_exit_hook = nullptr;
	write_c0_status(status);
	console_loglevel = level;

	KT_EXPECT_EQ(die_counter, oopses + 1);
	KT_EXPECT_EQ(nr_task_exits, exits + 1);
	KT_EXPECT_EQ(last_exit_code, (long)SIGSEGV);
	KT_EXPECT_EQ(oops_in_progress, 0);

	const char *text = log_since(mark);
	char line[96];
	snprintf(line, sizeof(line), "Kernel bug detected[#%d]:\nCpu 0\n$ 0   : 00000000 ", oopses + 1);
	KT_EXPECT_NOT_NULL(strstr(text, line));
	snprintf(line, sizeof(line), "\nepc   : %08lx ", (unsigned long)oops_break_insn);
	KT_EXPECT_NOT_NULL(strstr(text, line));
	KT_EXPECT_NOT_NULL(strstr(text, "\nStatus: "));
	KT_EXPECT_NOT_NULL(strstr(text, "KERNEL "));
	/* The exception code is the breakpoint's; other Cause bits (pending lines) may be set. */
	const char *cause = strstr(text, "\nCause : ");
	KT_ASSERT_NOT_NULL(cause);
	u32 cause_value = 0;
	for (const char *p = cause + 9; p < cause + 17; p++)
		cause_value = cause_value << 4 | (u32)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
	KT_EXPECT_EQ(cause_value & CAUSEF_EXCCODE, 9u << CAUSEB_EXCCODE);
	KT_EXPECT_NOT_NULL(strstr(text, "\nPrId  : 00019500 (Brcm4380)\n"));
	KT_EXPECT_NOT_NULL(strstr(text, "\nModules linked in:\nProcess swapper (pid: 0, threadinfo="));
	KT_EXPECT_NOT_NULL(strstr(text, "\nStack : "));
	snprintf(line, sizeof(line), "\nCall Trace:\n[<%08lx>] ", (unsigned long)oops_break_insn);
	KT_EXPECT_NOT_NULL(strstr(text, line));
	KT_EXPECT_NOT_NULL(strstr(text, " <000c000d> 03e00008  00000000 "));
	KT_EXPECT_NOT_NULL(strstr(text, "---[ end trace "));
}
