/* Running a user program from an image test (see user_mode.h). */
#include <qarno/irqflags.h>
#include <qarno/string.h>
#include <qarno/sched.h>
#include <qarno/uaccess.h>
#include <asm/cacheflush.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/tlb.h>
#include <asm/traps.h>
#include <asm/uasm.h>
#include "user_mode.h"

extern "C" int ktest_enter_user(ptregs *frame, thread_info *ti);
extern "C" void ktest_user_break();

alignas(4096) u32 user_page[1024];

namespace {

constexpr unsigned zero = 0, sp = 29;
alignas(THREAD_SIZE) u8 user_task_stack[THREAD_SIZE];

} // namespace

thread_info *user_thread() { return reinterpret_cast<thread_info *>(user_task_stack); }

void li(u32 **p, unsigned reg, u32 value)
{
	if (value < 0x8000) {
		uasm_i_addiu(p, reg, zero, value);
	} else {
		uasm_i_lui(p, reg, (s16)(value >> 16)); /* the field is signed */
		uasm_i_ori(p, reg, reg, value & 0xffff);
	}
}

void emit_syscall(u32 **p, u32 at, u32 nr, const u32 (&args)[4], u32 sp_value)
{
	constexpr unsigned v0 = 2, a0 = 4, a3 = 7, sp = 29, fp = 30;
	li(p, sp, sp_value);
	for (unsigned i = 0; i < 4; i++)
		li(p, a0 + i, args[i]);
	li(p, v0, nr);
	uasm_i_syscall(p, 0);
	uasm_i_sw(p, v0, at, fp);
	uasm_i_sw(p, a3, at + 4, fp);
}

user_mapping::user_mapping(u32 va)
{
	unsigned long flags = local_irq_save();
	wired = read_c0_wired();
	entryhi = read_c0_entryhi();
	u32 pfn = ((unsigned long)user_page - 0x80000000u) >> 12;
	u32 page = pfn << MIPS_ENTRYLO_PFN_SHIFT | 3 << MIPS_ENTRYLO_C_SHIFT | MIPS_ENTRYLO_D | MIPS_ENTRYLO_V |
		   MIPS_ENTRYLO_G;
	bool odd = va & 0x1000;
	write_c0_index(wired);
	write_c0_entryhi(va & ~0x1fffu);
	write_c0_entrylo0(odd ? MIPS_ENTRYLO_G : page);
	write_c0_entrylo1(odd ? page : MIPS_ENTRYLO_G);
	write_c0_pagemask(PM_4K);
	mtc0_tlbw_hazard();
	tlb_write_indexed();
	write_c0_wired(wired + 1);
	write_c0_entryhi(entryhi);
	local_irq_restore(flags);
}

user_mapping::~user_mapping()
{
	unsigned long flags = local_irq_save();
	write_c0_index(wired);
	write_c0_entryhi(UNIQUE_ENTRYHI(wired));
	write_c0_entrylo0(0);
	write_c0_entrylo1(0);
	mtc0_tlbw_hazard();
	tlb_write_indexed();
	write_c0_wired(wired);
	write_c0_entryhi(entryhi);
	local_irq_restore(flags);
}

/*
 * The user page mapped, a kernel stack with a user thread record, BREAK's
 * vector pointing at the test, and no interrupt line unmasked: run the
 * program, then undo all of it.
 */
bool run_user(unsigned long flags)
{
	u32 *end = user_page + sizeof(user_page) / 4;
	if (flush_icache_range)
		flush_icache_range((unsigned long)user_page, (unsigned long)end);

	thread_info *ti = user_thread();
	const thread_info *cur = current_thread_info();
	ti->task = cur->task;
	ti->exec_domain = cur->exec_domain;
	ti->cpu = cur->cpu;
	ti->preempt_count = cur->preempt_count;
	ti->flags = flags;
	ti->addr_limit = USER_ADDR_LIMIT;
	ti->regs = nullptr;
	ptregs *frame = reinterpret_cast<ptregs *>(user_task_stack + THREAD_SIZE - 32) - 1;
	memset(frame, 0, sizeof(*frame));
	frame->regs[sp] = USER_SP;
	/* As a real thread: the kernel's DSP enable stays, so a switch during a call may save the DSP state. */
	frame->cp0_status = (read_c0_status() & ST0_MX) | ST0_EXL | KSU_USER | ST0_IE;
	frame->cp0_epc = USER_VA;

	unsigned long irqflags = local_irq_save();
	u32 status = read_c0_status();
	write_c0_status(status & ~ST0_IM);
	bool ran;
	{
		user_mapping map;
		void *old_bp = set_except_vector(EXCCODE_BP, (void *)ktest_user_break);
		ktest_user_regs[USER_EPC] = 0;
		/* The program's stack is the task's while it runs, so that a switch away during a call comes back to it. */
		void *task_stack = cur->task->stack;
		cur->task->stack = ti;
		ktest_enter_user(frame, ti);
		ti->task->stack = task_stack;
		set_except_vector(EXCCODE_BP, old_bp);
		ran = ktest_user_regs[USER_EPC] != 0;
	}
	write_c0_status(status);
	local_irq_restore(irqflags);
	return ran;
}
