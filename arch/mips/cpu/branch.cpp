/*
 * Branch evaluation: after an emulated instruction that sat in a branch
 * delay slot, execution continues where the branch at EPC would have
 * taken it.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/uaccess.h>
#include <asm/branch.h>
#include <asm/cpu-features.h>
#include <asm/dsp.h>
#include <asm/inst.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

int read_frame_insn(const ptregs *regs, unsigned long addr, u32 &insn)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(user_mode(regs) ? USER_ADDR_LIMIT : KERNEL_ADDR_LIMIT);
	int err = user_read_value(insn, (const u32 *)addr);
	set_addr_limit(old);
	return err;
}

namespace {

const char *current_comm(char (&buf)[TASK_COMM_LEN]) { return get_task_comm(buf, get_current()); }

} // namespace

int __compute_return_epc_for_insn(ptregs *regs, u32 insn)
{
	const unsigned op = insn_op(insn), rs = insn_rs(insn), rt = insn_rt(insn);
	const unsigned rd = insn_rd(insn), func = insn_func(insn);
	const unsigned long epc = regs->cp0_epc;
	const s32 vrs = (s32)regs->regs[rs], vrt = (s32)regs->regs[rt];
	const unsigned long target = epc + 4 + ((long)insn_simm(insn) << 2);
	auto branch = [&](bool taken) { regs->cp0_epc = taken ? target : epc + 8; };

	switch (op) {
	case OP_SPECIAL:
		if (func == FUNC_JR) {
			regs->cp0_epc = regs->regs[rs];
		} else if (func == FUNC_JALR) {
			u32 dest = regs->regs[rs]; /* before the link write: rd may name rs */
			set_reg(regs, rd, epc + 8);
			regs->cp0_epc = dest;
		}
		break;
	case OP_REGIMM:
		switch (rt) {
		case RT_BLTZ:
		case RT_BLTZL:
			branch(vrs < 0);
			break;
		case RT_BGEZ:
		case RT_BGEZL:
			branch(vrs >= 0);
			break;
		case RT_BLTZAL:
		case RT_BLTZALL:
			regs->regs[31] = epc + 8;
			branch(vrs < 0);
			break;
		case RT_BGEZAL:
		case RT_BGEZALL:
			regs->regs[31] = epc + 8;
			branch(vrs >= 0);
			break;
		case RT_BPOSGE32:
			if (!cpu_has_dsp()) {
				char comm[TASK_COMM_LEN];
				printk("%s: DSP branch but not DSP ASE - sending SIGBUS.\n", current_comm(comm));
				force_sig(SIGBUS, get_current());
				return -EFAULT;
			}
			branch((read_dsp_control() & DSP_POS) >= 32);
			break;
		}
		break;
	case OP_J:
	case OP_JAL:
		if (op == OP_JAL)
			regs->regs[31] = epc + 8;
		regs->cp0_epc = insn_jump_target(epc, insn);
		break;
	case OP_BEQ:
	case OP_BEQL:
		branch(vrs == vrt);
		break;
	case OP_BNE:
	case OP_BNEL:
		branch(vrs != vrt);
		break;
	case OP_BLEZ:
	case OP_BLEZL:
		branch(vrs <= 0);
		break;
	case OP_BGTZ:
	case OP_BGTZL:
		branch(vrs > 0);
		break;
	case OP_COP1:
		if (rs == COP1_BC) {
			u32 fcr31 = test_bit(TIF_USEDFPU, &current_thread_info()->flags) ? read_fpu_fcsr()
											 : current_fpu_context()->fcr31;
			unsigned cc = (rt >> 2) & 7;
			u32 bit = cc ? 1u << (24 + cc) : FPU_CSR_COND;
			bool want_set = rt & 1; /* BC1T, BC1TL */
			branch(!!(fcr31 & bit) == want_set);
		}
		break;
	}
	return 0;
}

int __compute_return_epc(ptregs *regs)
{
	unsigned long epc = regs->cp0_epc;
	if (epc & 3) {
		char comm[TASK_COMM_LEN];
		printk("%s: unaligned epc - sending SIGBUS.\n", current_comm(comm));
		force_sig(SIGBUS, get_current());
		return -EFAULT;
	}
	u32 insn;
	if (read_frame_insn(regs, epc, insn)) {
		force_sig(SIGSEGV, get_current());
		return -EFAULT;
	}
	return __compute_return_epc_for_insn(regs, insn);
}
