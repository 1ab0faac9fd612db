/*
 * Thread set-up: a new task's kernel stack and saved context (copy_thread),
 * and the registers of a freshly executed program (start_thread); the
 * processor state loaded after each switch is finish_arch_switch in
 * asm/switch_to.h.
 *
 * A new task's stack block holds its thread record at the base and its
 * user frame at the top (8192 - 32 - frame size); its saved sp is that
 * frame and its saved ra where the first switch to it lands:
 * ret_from_kernel_thread (s0 the function, s1 its argument) or
 * ret_from_fork. The hosted switch (sim/switch.cpp) reads the same fields.
 */
#include <qarno/bitops.h>
#include <qarno/mm.h>
#include <qarno/random.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/bitops.h>
#include <asm/cpu-features.h>
#include <asm/dsp.h>
#include <asm/fpu.h>
#include <asm/inst.h>
#include <asm/mipsregs.h>
#include <asm/switch_to.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

namespace {

/* What a new program keeps of Status: all but the coprocessor enables, FR and the mode. */
constexpr u32 START_THREAD_STATUS_MASK = ~(ST0_CU0 | ST0_CU1 | ST0_FR | ST0_KSU);

} // namespace

unsigned long ret_from_fork_pc() { return reinterpret_cast<unsigned long>(&ret_from_fork); }
unsigned long ret_from_kernel_thread_pc() { return reinterpret_cast<unsigned long>(&ret_from_kernel_thread); }

ptregs *task_user_frame(task_struct *t)
{
	return reinterpret_cast<ptregs *>(reinterpret_cast<char *>(t->stack) + THREAD_SIZE - 32) - 1;
}

int copy_thread(unsigned long clone_flags, unsigned long usp, unsigned long arg, task_struct *p)
{
	thread_info *ti = task_thread_info(p);
	task_struct *cur = get_current();

	p->set_child_tid = p->clear_child_tid = nullptr;
	/* The child inherits the live registers, not the possibly stale record. */
	if (test_bit(TIF_USEDFPU, &current_thread_info()->flags))
		fpu_save_regs(&p->thread.fpu);
	if (cpu_has_dsp()) {
		/* Of DSPControl the child keeps only the position field. */
		save_dsp(p);
		p->thread.dsp.dspcontrol &= DSP_POS;
	}

	ptregs *childregs = task_user_frame(p);
	p->thread.cp0_status = read_c0_status() & ~(ST0_CU2 | ST0_CU1);

	if (p->flags & PF_KTHREAD) {
		memset(childregs, 0, sizeof(*childregs));
		ti->addr_limit = 0;
		p->thread.reg16 = usp;
		p->thread.reg17 = arg;
		p->thread.reg29 = reinterpret_cast<unsigned long>(childregs);
		p->thread.reg31 = ret_from_kernel_thread_pc();
		childregs->cp0_status = p->thread.cp0_status | ST0_EXL;
		return 0;
	}

	const ptregs *regs = task_user_frame(cur);
	*childregs = *regs;
	childregs->regs[2] = 0; /* the child's return value */
	childregs->regs[7] = 0; /* no error */
	if (usp)
		childregs->regs[29] = usp;
	ti->addr_limit = 0x80000000;
	p->thread.reg29 = reinterpret_cast<unsigned long>(childregs);
	p->thread.reg31 = ret_from_fork_pc();
	childregs->cp0_status &= ~(ST0_CU2 | ST0_CU1);
	clear_bit(TIF_USEDFPU, &ti->flags);
	if (clone_flags & CLONE_SETTLS)
		ti->tp_value = regs->regs[7];
	return 0;
}

void start_thread(ptregs *regs, unsigned long pc, unsigned long sp)
{
	regs->cp0_status = (regs->cp0_status & START_THREAD_STATUS_MASK) | KSU_USER;
	get_current()->flags &= ~PF_USED_MATH;
	clear_bit(TIF_USEDFPU, &current_thread_info()->flags);
	if (cpu_has_dsp())
		__init_dsp();
	regs->cp0_epc = pc;
	regs->regs[29] = sp;
}

void exit_thread() {}
void flush_thread() {}

unsigned long arch_align_stack(unsigned long sp)
{
	if (!(current_personality() & ADDR_NO_RANDOMIZE) && randomize_va_space)
		sp -= get_random_int() & 0xfff;
	return sp & ~7ul;
}

unsigned long task_saved_sp(task_struct *task) { return task->thread.reg29; }
unsigned long task_saved_ra(task_struct *task) { return task->thread.reg31; }

/* The board's hooks, set by the board layer; without one the call returns. */
#include <asm/reboot.h>

void (*_machine_restart)(char *command);
void (*_machine_halt)();
void (*pm_power_off)();

void machine_restart(char *command)
{
	if (_machine_restart)
		_machine_restart(command);
}

void machine_halt()
{
	if (_machine_halt)
		_machine_halt();
}

void machine_power_off()
{
	if (pm_power_off)
		pm_power_off();
}

/* Core-dump register sets. */
void elf_dump_regs(u32 *buf, const ptregs *regs)
{
	memset(buf, 0, ELF_NGREG * sizeof(u32));
	for (int i = 1; i < 32; i++)
		buf[ELF_R0 + i] = regs->regs[i];
	buf[ELF_R0 + 26] = 0;
	buf[ELF_R0 + 27] = 0;
	buf[ELF_LO] = regs->lo;
	buf[ELF_HI] = regs->hi;
	buf[ELF_EPC] = regs->cp0_epc;
	buf[ELF_BADVADDR] = regs->cp0_badvaddr;
	buf[ELF_STATUS] = regs->cp0_status;
	buf[ELF_CAUSE] = regs->cp0_cause;
}

int dump_task_regs(task_struct *task, u32 *buf)
{
	elf_dump_regs(buf, task_user_frame(task));
	return 1;
}

int dump_fpu(ptregs *, void *buf)
{
	memcpy(buf, &get_current()->thread.fpu, sizeof(mips_fpu_struct));
	return 1;
}

int dump_task_fpu(task_struct *task, void *buf)
{
	memcpy(buf, &task->thread.fpu, sizeof(mips_fpu_struct));
	return 1;
}

/* Stack unwinding: reading a function's prologue. */
namespace {

constexpr unsigned long MAX_PROLOGUE_INSNS = 128;

bool is_jump(u32 insn)
{
	if (insn_op(insn) == OP_JAL)
		return true;
	/* The field masked in place lets the compiler fold both compares into one. */
	return insn_op(insn) == OP_SPECIAL && ((insn & FUNC_FIELD) == FUNC_JR || (insn & FUNC_FIELD) == FUNC_JALR);
}

bool is_sp_move(u32 insn)
{
	return (insn_op(insn) == OP_ADDIU || insn_op(insn) == OP_DADDIU) && insn_rs(insn) == REG_SP && insn_rt(insn) == REG_SP;
}

bool is_ra_save(u32 insn)
{
	return (insn_op(insn) == OP_SW || insn_op(insn) == OP_SD) && insn_rs(insn) == REG_SP && insn_rt(insn) == REG_RA;
}

} // namespace

int get_frame_info(mips_frame_info *info)
{
	info->pc_offset = -1;
	info->frame_size = 0;
	const u32 *ip = static_cast<const u32 *>(info->func);
	if (!ip)
		return -1;
	unsigned long max = info->func_size / 4;
	if (max == 0 || max > MAX_PROLOGUE_INSNS)
		max = MAX_PROLOGUE_INSNS;
	for (unsigned long i = 0; i < max; i++) {
		u32 insn = ip[i];
		if (is_jump(insn))
			break;
		if (!info->frame_size) {
			if (is_sp_move(insn))
				info->frame_size = -insn_simm(insn);
			continue;
		}
		if (is_ra_save(insn)) {
			info->pc_offset = insn_simm(insn) / (int)sizeof(long);
			break;
		}
	}
	return (info->frame_size && info->pc_offset >= 0) ? 0 : 1;
}
