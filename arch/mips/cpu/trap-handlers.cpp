/*
 * The trap handlers: every exception class but interrupts, system calls,
 * TLB faults and address errors. A user fault becomes a signal to the
 * current task; a kernel one without a fix-up ends in die. Reserved
 * instructions that user code may run on this processor family (LL/SC on
 * processors without them, RDHWR, SYNC) are emulated.
 */
#include <qarno/bitops.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm_types.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/uaccess.h>
#include <asm/branch.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/inst.h>
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <asm/thread_info.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>

constinit raw_notifier_head cu2_chain;
constinit unsigned int ll_bit;
constinit task_struct *ll_task;
constinit int rdhwr_noopt;
constinit int l1parity = 1, l2parity = 1;
constinit int noulri;
using be_handler_fn = int (*)(ptregs *regs, int is_fixup);
constinit be_handler_fn board_be_handler;

namespace {

constexpr unsigned long CU2_EXCEPTION = 0;

__always_inline task_struct *current_task() { return get_current(); }

bool test_thread_flag(unsigned flag) { return test_bit(flag, &current_thread_info()->flags); }

/* A fault signal with its code and address. */
void force_fault(int sig, int code, unsigned long addr)
{
	siginfo info = {};
	info.si_signo = sig;
	info.si_code = code;
	info.si_addr = (void *)addr;
	force_sig_info(sig, &info, current_task());
}

/*
 * Data accesses emulated for user code reach only the user range, even
 * when the task runs under the kernel address limit: an emulated load must
 * not read kernel memory for the program.
 */
int user_load_word(u32 &v, unsigned long addr)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	int err = user_read_value(v, (const u32 *)addr);
	set_addr_limit(old);
	return err;
}

int user_store_word(u32 v, unsigned long addr)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	int err = user_write_value(v, (u32 *)addr);
	set_addr_limit(old);
	return err;
}

/* The emulations: -1 when the instruction is not theirs, else 0 (done) or the signal to send. */

int simulate_ll(ptregs *regs, u32 insn)
{
	unsigned long vaddr = regs->regs[insn_rs(insn)] + (long)insn_simm(insn);
	if (vaddr & 3)
		return SIGBUS;
	u32 value;
	if (user_load_word(value, vaddr))
		return SIGSEGV;
	task_struct *cur = current_task();
	ll_bit = (ll_task == nullptr || ll_task == cur) ? 1 : 0;
	ll_task = cur;
	set_reg(regs, insn_rt(insn), value);
	return 0;
}

int simulate_sc(ptregs *regs, u32 insn)
{
	unsigned long vaddr = regs->regs[insn_rs(insn)] + (long)insn_simm(insn);
	unsigned rt = insn_rt(insn);
	if (vaddr & 3)
		return SIGBUS;
	if (ll_bit == 0 || ll_task != current_task()) {
		set_reg(regs, rt, 0);
		return 0;
	}
	if (user_store_word(regs->regs[rt], vaddr))
		return SIGSEGV;
	set_reg(regs, rt, 1);
	return 0;
}

int simulate_llsc(ptregs *regs, u32 insn)
{
	if (insn_op(insn) == OP_LL)
		return simulate_ll(regs, insn);
	if (insn_op(insn) == OP_SC)
		return simulate_sc(regs, insn);
	return -1;
}

int simulate_rdhwr(ptregs *regs, u32 insn)
{
	if (brcm_simulate_opcode(regs, insn) == 0)
		return 0;
	if (insn_op(insn) != OP_SPECIAL3 || insn_func(insn) != FUNC_RDHWR)
		return -1;
	const cpuinfo_mips &c = cpu_data[0];
	u32 value;
	switch (insn_rd(insn)) {
	case 0: /* CPU number */
		value = 0;
		break;
	case 1: /* SYNCI step */
		value = min(c.dcache.linesz, c.icache.linesz);
		break;
	case 2: /* cycle counter */
		value = read_c0_count();
		break;
	case 3: /* counter resolution */
		value = (c.cputype == CPU_20KC || c.cputype == CPU_25KF) ? 1 : 2;
		break;
	case 29:
		value = current_thread_info()->tp_value;
		break;
	default:
		return -1;
	}
	set_reg(regs, insn_rt(insn), value);
	return 0;
}

int simulate_sync(u32 insn)
{
	if (insn_op(insn) == OP_SPECIAL && insn_func(insn) == FUNC_SYNC)
		return 0;
	return -1;
}

/*
 * Steps 2-5 of a reserved or coprocessor-0 instruction: step past it,
 * emulate it, or put EPC back and signal. with_sync: SYNC is accepted.
 */
void emulate_reserved(ptregs *regs, bool with_sync)
{
	unsigned long old_epc = regs->cp0_epc;
	bool in_slot = delay_slot(regs);
	if (compute_return_epc(regs) < 0)
		return;
	int status = -1;
	u32 insn;
	if (read_frame_insn(regs, old_epc + (in_slot ? 4 : 0), insn))
		status = SIGSEGV;
	if (status < 0 && !cpu_has_llsc())
		status = simulate_llsc(regs, insn);
	if (status < 0)
		status = simulate_rdhwr(regs, insn);
	if (status < 0 && with_sync)
		status = simulate_sync(insn);
	if (status < 0)
		status = SIGILL;
	if (status > 0) {
		regs->cp0_epc = old_epc;
		force_sig(status, current_task());
	}
}

/* Take the FPU for the current task: CU1 in the live Status and in its user frame. */
void own_fpu(ptregs *regs, bool restore)
{
	if (!cpu_has_fpu() || test_thread_flag(TIF_USEDFPU))
		return;
	write_c0_status(read_c0_status() | ST0_CU1);
	regs->cp0_status |= ST0_CU1;
	set_bit(TIF_USEDFPU, &current_thread_info()->flags);
	if (restore)
		_restore_fp(current_task());
}

/* Give it up, its registers saved into the thread when save is set. */
void lose_fpu(ptregs *regs, bool save)
{
	if (test_thread_flag(TIF_USEDFPU)) {
		if (save)
			_save_fp(current_task());
		clear_bit(TIF_USEDFPU, &current_thread_info()->flags);
		regs->cp0_status &= ~ST0_CU1;
	}
	write_c0_status(read_c0_status() & ~ST0_CU1);
}

/* Delivers what the FPU emulator reported: 1 when a signal was sent. */
int process_fpemu_return(int sig, void *fault_addr)
{
	if (sig == SIGSEGV) {
		unsigned long addr = (unsigned long)fault_addr;
		mm_struct *mm = current_mm();
		vm_area_struct *vma = mm ? find_vma(mm, addr) : nullptr;
		/* find_vma also gives the next mapping above a hole; only a covering one is "mapped". */
		bool mapped = vma && vma->vm_start <= addr;
		force_fault(SIGSEGV, mapped ? SEGV_ACCERR : SEGV_MAPERR, addr);
		return 1;
	}
	if (sig == SIGBUS) {
		force_fault(SIGBUS, BUS_ADRERR, (unsigned long)fault_addr);
		return 1;
	}
	if (sig) {
		force_sig(sig, current_task());
		return 1;
	}
	return 0;
}

/* The kernel image's bus-error fix-up table, then the modules'. */
const extable_entry *search_dbe_tables(unsigned long addr)
{
	unsigned long first = (unsigned long)__start___dbe_table, end = (unsigned long)__stop___dbe_table;
	const extable_entry *e = nullptr;
	if (first != end)
		e = search_extable((const extable_entry *)first, (const extable_entry *)(end - sizeof(extable_entry)), addr);
	return e ? e : search_module_dbetables(addr);
}

} // namespace

extern "C" void do_be(ptregs *regs)
{
	bool data = trap_number(regs) == EXCCODE_DBE; /* else EXCCODE_IBE, on fetch */
	const extable_entry *fixup = nullptr;
	int action = MIPS_BE_FATAL;

	if (data && !user_mode(regs)) {
		fixup = search_dbe_tables(exception_epc(regs));
		if (fixup)
			action = MIPS_BE_FIXUP;
	}
	if (board_be_handler)
		action = board_be_handler(regs, fixup != nullptr);

	switch (action) {
	case MIPS_BE_DISCARD:
		return;
	case MIPS_BE_FIXUP:
		if (fixup) {
			regs->cp0_epc = fixup->fixup;
			return;
		}
		break;
	default:
		break;
	}

	printk(KERN_ALERT "%s bus error, epc == %0*lx, ra == %0*lx\n", data ? "Data" : "Instruction", FIELD,
	       (unsigned long)regs->cp0_epc, FIELD, (unsigned long)regs->regs[31]);
	if (notify_die(DIE_OOPS, "bus error", regs, 0, trap_number(regs), SIGBUS) == NOTIFY_STOP)
		return;
	die_if_kernel("Oops", regs);
	force_sig(SIGBUS, current_task());
}

extern "C" void do_ov(ptregs *regs)
{
	die_if_kernel("Integer overflow", regs);
	force_fault(SIGFPE, FPE_INTOVF, regs->cp0_epc);
}

extern "C" void do_fpe(ptregs *regs, unsigned long fcr31)
{
	if (notify_die(DIE_FP, "FP exception", regs, 0, trap_number(regs), SIGFPE) == NOTIFY_STOP)
		return;
	die_if_kernel("FP exception in kernel code", regs);

	if (fcr31 & FPU_CSR_UNI_X) {
		/* The emulator works on the thread's copy, and stops after this one instruction. */
		lose_fpu(regs, true);
		void *fault_addr = nullptr;
		int sig = fpu_emulator_cop1Handler(regs, current_fpu_context(), 1, &fault_addr);
		current_fpu_context()->fcr31 &= ~FPU_CSR_ALL_X;
		own_fpu(regs, true);
		process_fpemu_return(sig, fault_addr);
		return;
	}

	int code = __SI_FAULT;
	if (fcr31 & FPU_CSR_INV_X)
		code = FPE_FLTINV;
	else if (fcr31 & FPU_CSR_DIV_X)
		code = FPE_FLTDIV;
	else if (fcr31 & FPU_CSR_OVF_X)
		code = FPE_FLTOVF;
	else if (fcr31 & FPU_CSR_UDF_X)
		code = FPE_FLTUND;
	else if (fcr31 & FPU_CSR_INE_X)
		code = FPE_FLTRES;
	force_fault(SIGFPE, code, regs->cp0_epc);
}

void do_trap_or_bp(ptregs *regs, unsigned int code, const char *word)
{
	char msg[40];
	if (notify_die(DIE_TRAP, word, regs, code, trap_number(regs), SIGTRAP) == NOTIFY_STOP)
		return;

	switch (code) {
	case BRK_OVERFLOW:
	case BRK_DIVZERO:
		scnprintf(msg, sizeof(msg), "%s instruction in kernel code", word);
		die_if_kernel(msg, regs);
		force_fault(SIGFPE, code == BRK_DIVZERO ? FPE_INTDIV : FPE_INTOVF, regs->cp0_epc);
		break;
	case BRK_BUG:
		die_if_kernel("Kernel bug detected", regs);
		force_sig(SIGTRAP, current_task());
		break;
	case BRK_MEMU:
		if (do_dsemulret(regs))
			return;
		die_if_kernel("Math emu break/trap", regs);
		force_sig(SIGTRAP, current_task());
		break;
	default:
		scnprintf(msg, sizeof(msg), "%s instruction in kernel code", word);
		die_if_kernel(msg, regs);
		force_sig(SIGTRAP, current_task());
	}
}

extern "C" void do_bp(ptregs *regs)
{
	u32 insn;
	if (read_frame_insn(regs, exception_epc(regs), insn)) {
		force_sig(SIGSEGV, current_task());
		return;
	}
	/* The code field is bits 6-25; toolchains that put the code in bits 16-25 give values of 1024 and up. */
	unsigned int bcode = (insn >> 6) & ((1u << 20) - 1);
	if (bcode >= (1u << 10))
		bcode >>= 10;

	switch (bcode) {
	case BRK_KPROBE_BP:
		if (notify_die(DIE_BREAK, "debug", regs, bcode, trap_number(regs), SIGTRAP) == NOTIFY_STOP)
			return;
		break;
	case BRK_KPROBE_SSTEPBP:
		if (notify_die(DIE_SSTEPBP, "single_step", regs, bcode, trap_number(regs), SIGTRAP) ==
		    NOTIFY_STOP)
			return;
		break;
	}
	do_trap_or_bp(regs, bcode, "Break");
}

extern "C" void do_tr(ptregs *regs)
{
	u32 insn;
	if (read_frame_insn(regs, exception_epc(regs), insn)) {
		force_sig(SIGSEGV, current_task());
		return;
	}
	/* Register forms (TEQ, TNE, ...) carry a code; the immediate forms none. */
	unsigned int tcode = insn_op(insn) == OP_SPECIAL ? (insn >> 6) & 0x3ff : 0;
	do_trap_or_bp(regs, tcode, "Trap");
}

extern "C" void do_ri(ptregs *regs)
{
	if (notify_die(DIE_RI, "RI Fault", regs, 0, trap_number(regs), SIGILL) == NOTIFY_STOP)
		return;
	die_if_kernel("Reserved instruction in kernel code", regs);
	emulate_reserved(regs, true);
}

extern "C" void do_cpu(ptregs *regs)
{
	die_if_kernel("do_cpu invoked from kernel context!", regs);

	switch ((regs->cp0_cause & CAUSEF_CE) >> CAUSEB_CE) {
	case 0: /* a CP0 instruction in user mode */
		emulate_reserved(regs, false);
		return;
	case 3: /* COP1X: without an FPU it is an FP instruction like any other */
		if (cpu_has_fpu()) {
			force_sig(SIGILL, current_task());
			return;
		}
		[[fallthrough]];
	case 1:
		if (used_math()) {
			own_fpu(regs, true);
		} else {
			if (cpu_has_fpu()) {
				own_fpu(regs, false);
				_init_fpu();
			} else {
				fpu_emulator_init_fpu();
			}
			set_used_math();
		}
		if (!cpu_has_fpu()) {
			void *fault_addr = nullptr;
			int sig = fpu_emulator_cop1Handler(regs, current_fpu_context(), 0, &fault_addr);
			process_fpemu_return(sig, fault_addr);
		}
		return;
	case 2:
		raw_notifier_call_chain(&cu2_chain, CU2_EXCEPTION, regs);
		return;
	}
}

extern "C" void do_mdmx(ptregs *) { force_sig(SIGILL, current_task()); }

extern "C" void do_watch(ptregs *)
{
	/* A deferred watch would raise the exception again as soon as EXL clears. */
	write_c0_cause(read_c0_cause() & ~CAUSEF_WP);
	if (test_thread_flag(TIF_LOAD_WATCH)) {
		mips_read_watch_registers();
		arch_local_irq_enable();
		force_sig(SIGTRAP, current_task());
	} else {
		/* Left set by another thread. */
		mips_clear_watch_registers();
		arch_local_irq_enable();
	}
}

extern "C" void do_mcheck(ptregs *regs)
{
	bool multi_match = regs->cp0_status & ST0_TS;
	show_regs(regs);
	if (multi_match) {
		printk("Index\t: %0x\n", read_c0_index());
		printk("Pagemask: %0x\n", read_c0_pagemask());
		printk("EntryHi : %0*lx\n", FIELD, (unsigned long)read_c0_entryhi());
		printk("EntryLo0: %0*lx\n", FIELD, (unsigned long)read_c0_entrylo0());
		printk("EntryLo1: %0*lx\n", FIELD, (unsigned long)read_c0_entrylo1());
		printk("\n");
		dump_tlb_all();
	}
	show_code((unsigned int *)regs->cp0_epc);
	panic("Caught Machine Check exception - %scaused by multiple matching entries in the TLB.",
	      multi_match ? "" : "not ");
}

extern "C" void do_mt(ptregs *regs)
{
	static const char *const subcodes[] = {
		"Thread Underflow\n", "Thread Overflow\n", "Invalid YIELD Qualifier\n",
		"Gating Storage Exception\n", "YIELD Scheduler Exception\n",
		"Gating Storage Scheduler Exception\n",
	};
	int subcode = (read_c0_vpecontrol() >> VPECONTROL_EXCPT_SHIFT) & VPECONTROL_EXCPT_MASK;
	if (subcode < (int)ARRAY_SIZE(subcodes))
		printk(KERN_DEBUG "%s", subcodes[subcode]);
	else
		printk(KERN_DEBUG "*** UNKNOWN THREAD EXCEPTION %d ***\n", subcode);
	die_if_kernel("MIPS MT Thread exception in kernel", regs);
	force_sig(SIGILL, current_task());
}

extern "C" void do_dsp(ptregs *)
{
	if (cpu_has_dsp())
		panic("Unexpected DSP exception");
	force_sig(SIGILL, current_task());
}

extern "C" void do_reserved(ptregs *regs)
{
	show_regs(regs);
	panic("Caught reserved exception %ld - should not happen.", (long)trap_number(regs));
}

extern "C" void cache_parity_error()
{
	u32 reg = read_c0_cacheerr();
	auto bit = [reg](int n, const char *s) { return reg & (1u << n) ? s : ""; };

	printk("Cache error exception:\n");
	printk("cp0_errorepc == %0*lx\n", FIELD, (unsigned long)read_c0_errorepc());
	printk("c0_cacheerr == %08x\n", reg);
	printk("Decoded c0_cacheerr: %s cache fault in %s reference.\n", reg & (1u << 30) ? "secondary" : "primary",
	       reg & (1u << 31) ? "data" : "insn");
	printk("Error bits: %s%s%s%s%s%s%s\n", bit(29, "ED "), bit(28, "ET "), bit(26, "EE "), bit(25, "EB "),
	       bit(24, "EI "), bit(23, "E1 "), bit(22, "E0 "));
	printk("IDX: 0x%08x\n", reg & ((1u << 22) - 1));
	if (reg & (1u << 22))
		printk("DErrAddr0: 0x%0*lx\n", FIELD, (unsigned long)read_c0_derraddr0());
	if (reg & (1u << 23))
		printk("DErrAddr1: 0x%0*lx\n", FIELD, (unsigned long)read_c0_derraddr1());
	panic("Can't handle the cache error!");
}

int default_cu2_call(notifier_block *, unsigned long action, void *data)
{
	ptregs *regs = static_cast<ptregs *>(data);
	if (action != CU2_EXCEPTION && !user_mode(regs))
		die("Unhandled kernel unaligned access or invalid instruction", regs);
	force_sig(SIGILL, current_task());
	return NOTIFY_OK;
}

int register_cu2_notifier(notifier_block *nb) { return raw_notifier_chain_register(&cu2_chain, nb); }

int cu2_notifier_call_chain(unsigned long val, void *v) { return raw_notifier_call_chain(&cu2_chain, val, v); }

/* Options. */

static int __init set_rdhwr_noopt(char *)
{
	rdhwr_noopt = 1;
	return 1;
}
__setup("rdhwr_noopt", set_rdhwr_noopt, 026);

static int __init ulri_disable(char *)
{
	pr_info("Disabling ulri\n");
	noulri = 1;
	return 1;
}
__setup("noulri", ulri_disable, 027);

static int __init nol2parity(char *)
{
	l2parity = 0;
	return 1;
}
__setup("nol2par", nol2parity, 028);

static int __init nol1parity(char *)
{
	l1parity = 0;
	return 1;
}
__setup("nol1par", nol1parity, 029);
