/*
 * Signal frames of the o32 ABI: the classic and the real-time frame on the
 * user stack, the handler's registers, the restore at sigreturn, the
 * signal-return page every program maps, and the o32 forms of the
 * sigaction, sigsuspend and sigaltstack calls.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/task_work.h>
#include <qarno/uaccess.h>
#include <asm/abi.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/cpu-features.h>
#include <asm/dsp.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/syscall.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

// Builds a signal frame on the user stack when a handler must run, and takes it apart again when
// the handler returns. On the way back to user mode do_notify_resume calls do_signal, and
// handle_signal picks one of two frame builders through the task's ABI table. Both builders save
// the interrupted registers with setup_sigcontext, then point the same saved registers at the
// handler and at a stub in the signal-return page. do_sigreturn and do_rt_sigreturn find the frame
// from the stack pointer and reverse the work through restore_sigcontext. init_vdso must have
// filled the shared page before arch_setup_additional_pages maps it and records its address in
// context.vdso.
extern unsigned long kernelsp;

/* The user-visible signal context. "64-bit" slots hold the register in the low word. */
struct sigcontext {
	// User programs read and write this layout, so offsets must not move; the static_asserts stop
	// the build if one does.
	u32 sc_regmask;
	u32 sc_status;
	u64 sc_pc;
	u64 sc_regs[32];
	u64 sc_fpregs[32];
	u32 sc_acx;
	u32 sc_fpc_csr;
	u32 sc_fpc_eir;
	u32 sc_used_math;
	u32 sc_dsp;
	u32 sc_pad;
	u64 sc_mdhi, sc_mdlo;
	// The order matters: restore_sigcontext reads these six words as one 24-byte block starting at
	// sc_hi1.
	u32 sc_hi1, sc_lo1, sc_hi2, sc_lo2, sc_hi3, sc_lo3;
};
static_assert(sizeof(sigcontext) == 592);
static_assert(__builtin_offsetof(sigcontext, sc_pc) == 8 && __builtin_offsetof(sigcontext, sc_regs) == 16);
static_assert(__builtin_offsetof(sigcontext, sc_fpregs) == 272 && __builtin_offsetof(sigcontext, sc_fpc_csr) == 532);
static_assert(__builtin_offsetof(sigcontext, sc_used_math) == 540 && __builtin_offsetof(sigcontext, sc_dsp) == 544);
static_assert(__builtin_offsetof(sigcontext, sc_mdhi) == 552 && __builtin_offsetof(sigcontext, sc_hi1) == 568);

struct sigframe {
	// The o32 convention has a caller reserve 16 bytes for a0-a3. The handler starts with its
	// stack pointer at the frame, so it may store its arguments here without touching the saved
	// context.
	u32 sf_ass[4];
	// Two words bring the context to offset 24, a multiple of 8 as its 64-bit slots need.
	u32 sf_pad[2];
	sigcontext sf_sc;
	sigset_t sf_mask;
};
static_assert(sizeof(sigframe) == 632 && __builtin_offsetof(sigframe, sf_mask) == 616);

struct ucontext {
	unsigned long uc_flags;
	ucontext *uc_link;
	stack_t uc_stack;
	// Flags, link and stack_t take 4 + 4 + 12 = 20 bytes; this word brings the context to offset
	// 24.
	u32 uc_pad;
	sigcontext uc_mcontext;
	sigset_t uc_sigmask;
};
struct rt_sigframe {
	u32 rs_ass[4];
	u32 rs_pad[2];
	siginfo rs_info;
	ucontext rs_uc;
};
static_assert(sizeof(rt_sigframe) == 784);
static_assert(__builtin_offsetof(rt_sigframe, rs_info) == 24 && __builtin_offsetof(rt_sigframe, rs_uc) == 152);
static_assert(__builtin_offsetof(rt_sigframe, rs_uc.uc_stack) == 160);
static_assert(__builtin_offsetof(rt_sigframe, rs_uc.uc_mcontext) == 176);
static_assert(__builtin_offsetof(rt_sigframe, rs_uc.uc_sigmask) == 768);

/* The signal-return page: "li v0, 4119; syscall" at 0, "li v0, 4193; syscall" at 8. */
constexpr u32 LI_V0 = 0x24020000, SYSCALL = 0x0000000c;
// Byte offsets into the page; a stub is two 4-byte instructions, so the second begins at 8.
constexpr u32 VDSO_SIGRETURN = 0, VDSO_RT_SIGRETURN = 8;
constinit page *vdso_page = nullptr;

int setup_frame(void *sig_return, k_sigaction *ka, ptregs *regs, int signr, sigset_t *set);
int setup_rt_frame(void *sig_return, k_sigaction *ka, ptregs *regs, int signr, sigset_t *set, siginfo *info);

// handle_signal falls back on this table when the task's thread.abi is null.
constinit struct mips_abi mips_abi = {
	.setup_frame = setup_frame,
	.signal_return_offset = VDSO_SIGRETURN,
	.setup_rt_frame = setup_rt_frame,
	.rt_signal_return_offset = VDSO_RT_SIGRETURN,
	.restart = NR_O32_RESTART,
};

int __init init_vdso()
{
	unsigned long addr = __get_free_pages(GFP_KERNEL, 0);
	if (!addr)
		panic("Cannot allocate vdso");
	vdso_page = virt_to_page(reinterpret_cast<void *>(addr));
	u32 *w = reinterpret_cast<u32 *>(addr);
	// The page becomes readable by user programs, so whatever it held before must be wiped.
	memset(w, 0, PAGE_SIZE);
	// The number fits the instruction's low 16 bits, which are zero in LI_V0: 4193 is 0x1061,
	// giving 0x24021061.
	w[VDSO_RT_SIGRETURN / 4] = LI_V0 | (NR_O32_BASE + 193);
	w[VDSO_RT_SIGRETURN / 4 + 1] = SYSCALL;
	w[VDSO_SIGRETURN / 4] = LI_V0 | (NR_O32_BASE + 119);
	w[VDSO_SIGRETURN / 4 + 1] = SYSCALL;
	// The stubs were written as data; the flush makes instruction fetch see them. 16 bytes cover
	// both stubs.
	flush_icache_range(reinterpret_cast<unsigned long>(w), reinterpret_cast<unsigned long>(w) + 16);
	return 0;
}
subsys_initcall(init_vdso, 001);

int arch_setup_additional_pages(binprm *, int)
{
	constexpr unsigned long VM_MAY = 0x70; /* may-read, may-write, may-exec */
	mm_struct *mm = get_current()->mm;
	// Held from the search to the store of context.vdso, so no other mapping can take the address
	// found in between.
	down_write(&mm->mmap_sem);
	// The address is a hint, not a demand, so the page may land elsewhere; hence the result is
	// recorded per mm.
	unsigned long addr = get_unmapped_area(nullptr, 0x7fff7000, PAGE_SIZE, 0, 0);
	// A failed search returns a negative error code dressed as an address; the cast turns it back
	// into that code.
	int ret = IS_ERR_VALUE(addr) ? (int)addr : 0;
	if (!ret) {
		// Static, so the array outlives this call; the second slot stays null. Repeated calls
		// store the same page pointer.
		static constinit page *pages[2] = {};
		pages[0] = vdso_page;
		ret = install_special_mapping(mm, addr, PAGE_SIZE, VM_READ | VM_EXEC | VM_MAY, pages);
	}
	// Recorded on success only, since handle_signal builds the handler's return address from this
	// field.
	if (!ret)
		mm->context.vdso = addr;
	up_write(&mm->mmap_sem);
	return ret;
}

const char *arch_vma_name(vm_area_struct *vma)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long vdso = mm ? mm->context.vdso : 0;
	// Zero means no page was mapped. The end is exclusive: for an area 0x7fff7000-0x7fff8000, a
	// page at 0x7fff7000 matches and one at 0x7fff8000 does not.
	return vdso && vma->vm_start <= vdso && vdso < vma->vm_end ? "[vdso]" : nullptr;
}

/* Makes the task the FPU's owner (reload: with its saved registers); the caller holds off the scheduler. */
static void own_fpu(ptregs *regs, bool reload)
{
	thread_info *ti = current_thread_info();
	// For an owner the live registers are newer than the saved ones, so reloading would lose
	// values.
	if (test_bit(TIF_USEDFPU, &ti->flags))
		return;
	// The live Status lets the kernel touch the FPU now; the saved one, changed next, keeps it
	// usable after the return to user mode.
	write_c0_status(read_c0_status() | ST0_CU1);
	regs->cp0_status |= ST0_CU1;
	set_bit(TIF_USEDFPU, &ti->flags);
	if (reload)
		_restore_fp(get_current());
}

/* The FP registers of the context (the 16 even ones of FR = 0 and the FCSR), the task made FPU owner. */
static int save_fp_to(sigcontext *sc, ptregs *regs)
{
	if (!cpu_has_fpu())
		return fpu_emulator_save_context(sc->sc_fpregs, &sc->sc_fpc_csr) ? -EFAULT : 0;
	thread_info *ti = current_thread_info();
	// The copy runs with preemption held off, so the task cannot lose the FPU midway; faults are
	// therefore handled outside that section. From sc_fpregs[0] to the end of sc_fpc_csr is 264
	// bytes, two pages at most, so touching both ends brings in all of it. The loop repeats
	// because a page may go away again before the retry.
	for (;;) {
		++ti->preempt_count;
		own_fpu(regs, true);
		int err = _save_fp_context(sc);
		--ti->preempt_count;
		if (!err)
			return 0;
		/* Fault the context in and try again; give up if that faults too. */
		if (user_write_value(0ull, &sc->sc_fpregs[0]) || user_write_value(0ull, &sc->sc_fpregs[31]) ||
		    user_write_value(0u, &sc->sc_fpc_csr))
			return -EFAULT;
	}
}

// Mirror of save_fp_to. It takes the FPU without reloading the task's saved registers, because the
// context's values are about to replace them.
static int restore_fp_from(sigcontext *sc, ptregs *regs)
{
	if (!cpu_has_fpu())
		return fpu_emulator_restore_context(sc->sc_fpregs, &sc->sc_fpc_csr) ? -EFAULT : 0;
	thread_info *ti = current_thread_info();
	for (;;) {
		++ti->preempt_count;
		own_fpu(regs, false);
		int err = _restore_fp_context(sc);
		--ti->preempt_count;
		if (!err)
			return 0;
		// The values are thrown away; the reads only fault the pages in.
		u64 v;
		u32 c;
		if (user_read_value(v, &sc->sc_fpregs[0]) || user_read_value(v, &sc->sc_fpregs[31]) ||
		    user_read_value(c, &sc->sc_fpc_csr))
			return -EFAULT;
	}
}

/* The DSP state is the task's only while its Status lets it use the extension (reading it otherwise traps). */
static bool dsp_usable() { return cpu_has_dsp() && (read_c0_status() & ST0_MX); }

// Reads the registers from regs, so callers must run it before they redirect regs to the handler.
// Errors are gathered and reported once at the end.
static int setup_sigcontext(ptregs *regs, sigcontext *sc)
{
	int err = user_write_value((u64)regs->cp0_epc, &sc->sc_pc);
	err |= user_write_value(0ull, &sc->sc_regs[0]);
	for (int i = 1; i < 32; i++)
		err |= user_write_value((u64)regs->regs[i], &sc->sc_regs[i]);
	err |= user_write_value((u64)regs->hi, &sc->sc_mdhi);
	err |= user_write_value((u64)regs->lo, &sc->sc_mdlo);
	if (dsp_usable()) {
		err |= user_write_value(read_dsp_hi<1>(), &sc->sc_hi1);
		err |= user_write_value(read_dsp_lo<1>(), &sc->sc_lo1);
		err |= user_write_value(read_dsp_hi<2>(), &sc->sc_hi2);
		err |= user_write_value(read_dsp_lo<2>(), &sc->sc_lo2);
		err |= user_write_value(read_dsp_hi<3>(), &sc->sc_hi3);
		err |= user_write_value(read_dsp_lo<3>(), &sc->sc_lo3);
		// Only the low six control bits are saved; restore_sigcontext replaces the same six and
		// keeps the rest.
		err |= user_write_value(read_dsp_control() & 0x3f, &sc->sc_dsp);
	}
	u32 math = used_math() ? 1 : 0;
	// Written even when zero, because the restore decides by this word whether there is FP state
	// to load.
	err |= user_write_value(math, &sc->sc_used_math);
	if (math && !err)
		err |= save_fp_to(sc, regs);
	return err;
}

/* 0, a signal to send (SIGFPE for a context with pending enabled exceptions), or an error. */
static int restore_sigcontext(ptregs *regs, sigcontext *sc)
{
	// A call interrupted by the signal must not be resumed later with a restart block that the
	// handler's own calls may have made stale.
	current_thread_info()->restart_block.fn = do_no_restart_syscall;
	u64 v;
	int err = user_read_value(v, &sc->sc_pc);
	regs->cp0_epc = (u32)v;
	err |= user_read_value(v, &sc->sc_mdhi);
	regs->hi = (u32)v;
	err |= user_read_value(v, &sc->sc_mdlo);
	regs->lo = (u32)v;
	if (dsp_usable()) {
		// d[0] takes the control word, d[1] to d[6] take hi1, lo1, hi2, lo2, hi3, lo3 in the
		// context's order.
		u32 d[7];
		err |= user_read_block(d, &sc->sc_dsp, 4) ? -EFAULT : 0;
		err |= user_read_block(&d[1], &sc->sc_hi1, 24) ? -EFAULT : 0;
		// The DSP registers change only if every read so far worked.
		if (!err) {
			write_dsp_hi<1>(d[1]);
			write_dsp_lo<1>(d[2]);
			write_dsp_hi<2>(d[3]);
			write_dsp_lo<2>(d[4]);
			write_dsp_hi<3>(d[5]);
			write_dsp_lo<3>(d[6]);
			write_dsp_control((read_dsp_control() & ~0x3fu) | (d[0] & 0x3f));
		}
	}
	// Register 0 is hardwired to zero and is skipped. The loop also replaces the stack pointer, so
	// callers must have worked out the frame address already.
	for (int i = 1; i < 32; i++) {
		err |= user_read_value(v, &sc->sc_regs[i]);
		regs->regs[i] = (u32)v;
	}
	u32 math;
	err |= user_read_value(math, &sc->sc_used_math);
	if (math)
		set_used_math();
	else
		get_current()->flags &= ~PF_USED_MATH;
	if (math) {
		int sig = 0;
		if (!err) {
			// A cause bit counts as pending when its enable bit, five places lower, is set. With
			// csr 0x1080, inexact is raised and enabled: 0x1080 << 5 has bit 0x1000, so it is
			// cleared, leaving 0x80, and SIGFPE is due. With 0x1000 alone nothing is enabled and
			// nothing happens. The unimplemented-operation cause has no enable bit and always
			// counts.
			u32 csr;
			err |= user_read_value(csr, &sc->sc_fpc_csr);
			/* Pending enabled exceptions: cleared, and the task gets SIGFPE instead of a trap loop. */
			u32 pend = FPU_CSR_UNI_X | ((csr << 5) & (csr & FPU_CSR_ALL_X));
			if (!err && (csr & pend)) {
				// The cleaned value goes back to the user context because restore_fp_from loads
				// the FCSR from there.
				err |= user_write_value(csr & ~pend, &sc->sc_fpc_csr);
				sig = SIGFPE;
			}
		}
		if (!err)
			err = restore_fp_from(sc, regs);
		return err ? err : sig;
	}
	// The context holds no FP state, so the task gives up the FPU without saving it. Both Status
	// copies lose CU1, and the next FP instruction traps.
	if (test_bit(TIF_USEDFPU, &current_thread_info()->flags)) {
		regs->cp0_status &= ~ST0_CU1;
		write_c0_status(read_c0_status() & ~ST0_CU1);
		clear_bit(TIF_USEDFPU, &current_thread_info()->flags);
	}
	return err;
}

static bool on_alt_stack(unsigned long sp)
{
	task_struct *t = get_current();
	// The stack grows down, so its top address belongs to it and its base does not: with base
	// 0x10000 and size 0x2000, 0x12000 is inside and 0x10000 is not. Size 0 gives false for every
	// sp.
	return sp > t->sas_ss_sp && sp - t->sas_ss_sp <= t->sas_ss_size;
}

void *get_sigframe(k_sigaction *ka, ptregs *regs, size_t frame_size)
{
	/* Room below the stack pointer for the FPU emulator's delay-slot trampoline. */
	unsigned long sp = regs->regs[29] - 32;
	task_struct *t = get_current();
	// A signal that arrives while already on the alternate stack continues below the current
	// pointer; starting at the top again would overwrite the frame in use.
	if ((ka->sa_flags & SA_ONSTACK) && t->sas_ss_size && !on_alt_stack(sp))
		sp = t->sas_ss_sp + t->sas_ss_size;
	// Rounds down to 8 bytes. For a 632-byte frame and a user sp of 0x7fff0004: less 32 is
	// 0x7ffeffe4, less 632 is 0x7ffefd6c, rounded 0x7ffefd68.
	return reinterpret_cast<void *>((sp - frame_size) & ~7ul);
}

int setup_frame(void *sig_return, k_sigaction *ka, ptregs *regs, int signr, sigset_t *set)
{
	auto *frame = static_cast<sigframe *>(get_sigframe(ka, regs, sizeof(sigframe)));
	if (!user_range_ok(frame, sizeof(*frame)) || setup_sigcontext(regs, &frame->sf_sc) ||
	    user_write_block(&frame->sf_mask, set, sizeof(*set))) {
		force_sigsegv(signr, get_current());
		return -EFAULT;
	}
	// From here regs describes the handler's entry, with a0-a2 as its arguments; the interrupted
	// values now live only in the frame.
	regs->regs[4] = signr;
	regs->regs[5] = 0;
	regs->regs[6] = reinterpret_cast<unsigned long>(&frame->sf_sc);
	regs->regs[29] = reinterpret_cast<unsigned long>(frame);
	regs->regs[31] = reinterpret_cast<unsigned long>(sig_return);
	// Position-independent MIPS code expects its own entry address in register 25 (t9) and derives
	// its global pointer from it.
	regs->cp0_epc = regs->regs[25] = ka->sa_handler;
	return 0;
}

int setup_rt_frame(void *sig_return, k_sigaction *ka, ptregs *regs, int signr, sigset_t *set, siginfo *info)
{
	auto *frame = static_cast<rt_sigframe *>(get_sigframe(ka, regs, sizeof(rt_sigframe)));
	int err = !user_range_ok(frame, sizeof(*frame));
	if (!err) {
		err |= copy_siginfo_to_user(&frame->rs_info, info);
		err |= user_write_value(0ul, &frame->rs_uc.uc_flags);
		err |= user_write_value(0ul, reinterpret_cast<unsigned long *>(&frame->rs_uc.uc_link));
		// regs[29] is still the interrupted stack pointer here, so this must come before it is set
		// to the frame.
		err |= __save_altstack(&frame->rs_uc.uc_stack, regs->regs[29]);
		err |= setup_sigcontext(regs, &frame->rs_uc.uc_mcontext);
		err |= user_write_block(&frame->rs_uc.uc_sigmask, set, sizeof(*set)) ? -EFAULT : 0;
	}
	if (err) {
		force_sigsegv(signr, get_current());
		return -EFAULT;
	}
	regs->regs[4] = signr;
	regs->regs[5] = reinterpret_cast<unsigned long>(&frame->rs_info);
	regs->regs[6] = reinterpret_cast<unsigned long>(&frame->rs_uc);
	regs->regs[29] = reinterpret_cast<unsigned long>(frame);
	regs->regs[31] = reinterpret_cast<unsigned long>(sig_return);
	regs->cp0_epc = regs->regs[25] = ka->sa_handler;
	return 0;
}

static void handle_signal(ksignal *ks, ptregs *regs)
{
	// Must run before the frame is built, so that the saved context already holds the restart
	// decision.
	syscall_restart(regs, true, ks->ka.sa_flags);
	thread_info *ti = current_thread_info();
	// With the flag set, blocked is a temporary mask, and the frame must carry the one to return
	// to.
	sigset_t *oldset = test_bit(TIF_RESTORE_SIGMASK, &ti->flags) ? &get_current()->saved_sigmask
								      : &get_current()->blocked;
	const struct mips_abi *abi = get_current()->thread.abi ? get_current()->thread.abi : &mips_abi;
	unsigned long vdso = get_current()->mm ? get_current()->mm->context.vdso : 0;
	int ret;
	if (ks->ka.sa_flags & SA_SIGINFO)
		ret = abi->setup_rt_frame(reinterpret_cast<void *>(vdso + abi->rt_signal_return_offset), &ks->ka, regs,
					  ks->sig, oldset, &ks->info);
	else
		ret = abi->setup_frame(reinterpret_cast<void *>(vdso + abi->signal_return_offset), &ks->ka, regs,
				       ks->sig, oldset);
	/* A failed frame has already forced SIGSEGV. */
	if (!ret)
		signal_delivered(ks->sig, &ks->info, &ks->ka, regs, 0);
}

void do_signal(ptregs *regs)
{
	ksignal ks;
	ks.sig = get_signal_to_deliver(&ks.info, &ks.ka, regs, nullptr);
	if (ks.sig > 0) {
		handle_signal(&ks, regs);
		return;
	}
	// No handler runs, so the restart is decided without any handler flags.
	syscall_restart(regs, false, 0);
	thread_info *ti = current_thread_info();
	// No frame was built to carry the saved mask, so it is put back here.
	if (test_and_clear_bit(TIF_RESTORE_SIGMASK, &ti->flags))
		set_current_blocked(&get_current()->saved_sigmask);
}

/* The return to user mode, interrupts disabled: signals first, then the task works queued for it. */
extern "C" void do_notify_resume(ptregs *regs, void *, u32 thread_info_flags)
{
	local_irq_enable();
	if (thread_info_flags & _TIF_SIGPENDING)
		do_signal(regs);
	if (thread_info_flags & _TIF_NOTIFY_RESUME) {
		// Cleared before the works run, so a request made meanwhile sets the flag again and is not
		// lost.
		clear_bit(TIF_NOTIFY_RESUME, &current_thread_info()->flags);
		if (get_current()->task_works)
			task_work_run();
	}
}

/* sigreturn: the frame the trampoline's call entered with. */
static void bad_frame() { force_sig(SIGSEGV, get_current()); }

extern "C" void do_sigreturn(ptregs *regs)
{
	// The builders set the handler's stack pointer to the frame, and the stub does not move it.
	auto *frame = reinterpret_cast<sigframe *>(regs->regs[29]);
	sigset_t blocked;
	if (!user_range_ok(frame, sizeof(*frame)) || user_read_block(&blocked, &frame->sf_mask, sizeof(blocked)))
		return bad_frame();
	set_current_blocked(&blocked);
	int sig = restore_sigcontext(regs, &frame->sf_sc);
	// Negative means the context could not be read; a positive value is a signal to send after a
	// completed restore.
	if (sig < 0)
		return bad_frame();
	if (sig)
		force_sig(sig, get_current());
}

extern "C" void do_rt_sigreturn(ptregs *regs)
{
	auto *frame = reinterpret_cast<rt_sigframe *>(regs->regs[29]);
	sigset_t blocked;
	if (!user_range_ok(frame, sizeof(*frame)) ||
	    user_read_block(&blocked, &frame->rs_uc.uc_sigmask, sizeof(blocked)))
		return bad_frame();
	set_current_blocked(&blocked);
	int sig = restore_sigcontext(regs, &frame->rs_uc.uc_mcontext);
	if (sig < 0)
		return bad_frame();
	if (sig)
		force_sig(sig, get_current());
	// regs[29] now holds the restored stack pointer, so the call sees the stack the task returns
	// to, not the frame's.
	if (restore_altstack(&frame->rs_uc.uc_stack, regs->regs[29]))
		return bad_frame();
}

/* The o32 calls. */

static ptregs *user_frame() { return reinterpret_cast<ptregs *>(kernelsp - PT_SIZE); }

struct o32_sigaction {
	u32 sa_flags;
	u32 sa_handler;
	u32 sa_mask[4];
};
static_assert(sizeof(o32_sigaction) == 24);

long sys_sigaction(int sig, const o32_sigaction *act, o32_sigaction *oact)
{
	k_sigaction n = {}, o;
	if (act) {
		o32_sigaction a;
		// Checks all 24 bytes but reads 12: flags, handler and the first mask word. The other mask
		// words stay zero from the initialiser of n.
		if (!user_range_ok(act, sizeof(*act)) || user_read_block(&a, act, 8 + 4))
			return -EFAULT;
		n.sa_handler = a.sa_handler;
		n.sa_flags = a.sa_flags;
		n.sa_mask.sig[0] = a.sa_mask[0];
	}
	int ret = do_sigaction(sig, act ? &n : nullptr, oact ? &o : nullptr);
	if (!ret && oact) {
		// One mask word is reported, and the other three are written as zero.
		o32_sigaction a = { o.sa_flags, (u32)o.sa_handler, { (u32)o.sa_mask.sig[0], 0, 0, 0 } };
		if (!user_range_ok(oact, sizeof(*oact)) || user_write_block(oact, &a, sizeof(a)))
			return -EFAULT;
	}
	return ret;
}

long sys_sigsuspend(const sigset_t *uset)
{
	sigset_t set;
	if (user_read_block(&set, uset, sizeof(set)))
		return -EFAULT;
	return sigsuspend(&set);
}

long sys_rt_sigsuspend(const sigset_t *uset, size_t sigsetsize)
{
	// The set is 16 bytes, and no other size is accepted.
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	return sys_sigsuspend(uset);
}

long sys_sigaltstack(const stack_t *uss, stack_t *uoss)
{
	// The caller's registers lie PT_SIZE below kernelsp; slot 29 is its user stack pointer.
	return do_sigaltstack(uss, uoss, user_frame()->regs[29]);
}
