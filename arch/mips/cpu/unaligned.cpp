/*
 * Address errors: misaligned loads and stores emulated a byte at a time
 * for kernel code and for tasks that asked for it (TIF_FIXADE, set by
 * sysmips), a signal for everything else; and the board's emulations of
 * misaligned FP accesses and of two instructions its processor lacks.
 */
#include <qarno/bitops.h>
#include <qarno/notifier.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/branch.h>
#include <asm/cpu-features.h>
#include <asm/fault.h>
#include <asm/inst.h>
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

int brcm_unaligned_fp_count, brcm_rdhwr_count;

namespace {

enum : unsigned {
	OP_LDL = 0x1a, OP_LDR = 0x1b, OP_LB = 0x20, OP_LH = 0x21, OP_LWL = 0x22, OP_LBU = 0x24, OP_LHU = 0x25,
	OP_LWR = 0x26, OP_SB = 0x28, OP_SH = 0x29, OP_SWL = 0x2a, OP_SDL = 0x2c, OP_SDR = 0x2d, OP_SWR = 0x2e,
	OP_LWC1 = 0x31, OP_LWC2 = 0x32, OP_LLD = 0x34, OP_LDC1 = 0x35, OP_LDC2 = 0x36, OP_SWC1 = 0x39,
	OP_SWC2 = 0x3a, OP_SCD = 0x3c, OP_SDC1 = 0x3d, OP_SDC2 = 0x3e,
};

void count(int &counter)
{
	unsigned long flags = arch_local_irq_save();
	counter++;
	arch_local_irq_restore(flags);
}

/* Little-endian bytes at addr: 0, or -EFAULT at the first that faults. */
int load_bytes(unsigned long addr, u8 *to, int n)
{
	for (int i = 0; i < n; i++)
		if (user_read_value(to[i], (const u8 *)addr + i))
			return -EFAULT;
	return 0;
}

int store_bytes(unsigned long addr, const u8 *from, int n)
{
	for (int i = 0; i < n; i++)
		if (user_write_value(from[i], (u8 *)addr + i))
			return -EFAULT;
	return 0;
}

enum class outcome { done, sigbus, sigill, fault, chained };

/* The load or store insn at BadVAddr; a load's value goes to *value. */
outcome emulate(ptregs *regs, u32 insn, bool &load, u32 &value)
{
	const unsigned long addr = regs->cp0_badvaddr;
	const u32 rt = regs->regs[insn_rt(insn)];
	u8 b[4];
	load = false;
	switch (insn_op(insn)) {
	case OP_LH:
	case OP_LHU:
	case OP_LW: {
		int n = insn_op(insn) == OP_LW ? 4 : 2;
		if (!user_range_ok((const void *)addr, n))
			return outcome::sigbus;
		if (load_bytes(addr, b, n))
			return outcome::fault;
		load = true;
		if (n == 4)
			value = b[0] | b[1] << 8 | b[2] << 16 | (u32)b[3] << 24;
		else
			value = insn_op(insn) == OP_LH ? (u32)(s16)(b[0] | b[1] << 8) : (u32)(b[0] | b[1] << 8);
		return outcome::done;
	}
	case OP_SH:
	case OP_SW: {
		int n = insn_op(insn) == OP_SW ? 4 : 2;
		if (!user_range_ok((const void *)addr, n))
			return outcome::sigbus;
		for (int i = 0; i < 4; i++)
			b[i] = (u8)(rt >> (8 * i));
		return store_bytes(addr, b, n) ? outcome::fault : outcome::done;
	}
	case OP_LWC1:
	case OP_LDC1:
	case OP_SWC1:
	case OP_SDC1: {
		int err = brcm_unaligned_fp((void *)addr, insn, regs);
		return err == -EINVAL ? outcome::sigbus : err ? outcome::fault : outcome::done;
	}
	case OP_LWC2:
	case OP_LDC2:
	case OP_SWC2:
	case OP_SDC2: {
		static const unsigned long which[] = { 1, 2, 3, 4 };
		raw_notifier_call_chain(&cu2_chain, which[(insn_op(insn) - OP_LWC2) / 4], regs);
		return outcome::chained;
	}
	case OP_LDL: case OP_LDR: case OP_LB: case OP_LWL: case OP_LBU: case OP_LWR: case OP_SB:
	case OP_SWL: case OP_SDL: case OP_SDR: case OP_SWR: case OP_LL: case OP_LLD: case OP_SC: case OP_SCD:
		return outcome::sigbus;
	}
	return outcome::sigill;
}

void emulate_at(ptregs *regs, unsigned long pc)
{
	u32 insn = 0;
	read_frame_insn(regs, pc, insn); /* an unreadable word decodes as no load or store */
	bool load;
	u32 value = 0;
	switch (emulate(regs, insn, load, value)) {
	case outcome::done:
		if (regs->cp0_cause & CAUSEF_BD) {
			if (__compute_return_epc(regs) < 0)
				return;
		} else {
			regs->cp0_epc += 4;
		}
		if (load)
			set_reg(regs, insn_rt(insn), value);
		return;
	case outcome::chained: return;
	case outcome::fault:
		if (fixup_exception(regs))
			return;
		if (!user_mode(regs))
			die("Unhandled kernel unaligned access", regs);
		force_sig(SIGSEGV, get_current());
		return;
	case outcome::sigbus:
		if (!user_mode(regs))
			die("Unhandled kernel unaligned access", regs);
		force_sig(SIGBUS, get_current());
		return;
	case outcome::sigill:
		if (!user_mode(regs))
			die("Unhandled kernel unaligned access or invalid instruction", regs);
		force_sig(SIGILL, get_current());
		return;
	}
}

} // namespace

extern "C" void do_ade(ptregs *regs)
{
	if (regs->cp0_badvaddr == regs->cp0_epc || (regs->cp0_epc & 1)) {
		if (!user_mode(regs))
			die("Kernel unaligned instruction access", regs);
		force_sig(SIGBUS, get_current());
		return;
	}
	unsigned long pc = regs->cp0_epc + ((regs->cp0_cause & CAUSEF_BD) ? 4 : 0);
	if (user_mode(regs) && !test_bit(TIF_FIXADE, &current_thread_info()->flags)) {
		force_sig(SIGBUS, get_current());
		return;
	}
	unsigned long old = get_addr_limit();
	if (!user_mode(regs))
		set_addr_limit(KERNEL_ADDR_LIMIT);
	emulate_at(regs, pc);
	set_addr_limit(old);
}

int brcm_unaligned_fp(void *address, u32 insn, ptregs *regs)
{
	const unsigned op = insn_op(insn), ft = insn_rt(insn);
	const unsigned long addr = (unsigned long)address;
	const unsigned long size = (op == OP_LWC1 || op == OP_SWC1) ? 4 : 8;
	const bool load = op == OP_LWC1 || op == OP_LDC1;
	task_struct *me = get_current();
	thread_info *ti = current_thread_info();
	u8 bytes[8];

	if ((addr | size | (addr + size)) & get_addr_limit())
		return -EINVAL;
	/*
	 * A load's bytes are fetched before the FPU is taken: the fetch may
	 * sleep, and a task switched out meanwhile no longer owns the FPU.
	 */
	if (load && load_bytes(addr, bytes, size))
		return -EFAULT;
	if (cpu_has_fpu()) {
		if (test_bit(TIF_USEDFPU, &ti->flags)) {
			_save_fp(me);
		} else {
			write_c0_status(read_c0_status() | ST0_CU1);
			regs->cp0_status |= ST0_CU1;
			set_bit(TIF_USEDFPU, &ti->flags);
			_restore_fp(me);
		}
	}
	/* The odd single of a pair is the upper word of the even slot. */
	u8 *slot = (u8 *)&current_fpu_context()->fpr[ft & ~1u] + (size == 4 && (ft & 1) ? 4 : 0);
	if (load) {
		memcpy(slot, bytes, size);
		if (cpu_has_fpu())
			_restore_fp(me);
	} else if (store_bytes(addr, slot, size)) {
		return -EFAULT;
	}
	count(brcm_unaligned_fp_count);
	return 0;
}

int brcm_simulate_opcode(ptregs *regs, unsigned int insn)
{
	const unsigned op = insn_op(insn);
	if ((op == OP_SPECIAL3 || op == 0x3b) && insn_func(insn) == FUNC_RDHWR && insn_rd(insn) == 29) {
		set_reg(regs, insn_rt(insn), current_thread_info()->tp_value);
		count(brcm_rdhwr_count);
		return 0;
	}
	if (op == OP_COP0 && (insn & 0xffff) == 0x7800) {
		set_reg(regs, insn_rt(insn), read_c0_prid());
		return 0;
	}
	return -1;
}
