/*
 * The ABI record of a task (thread.abi): how its signal frames are built
 * and where in the signal-return page its trampolines are.
 */
#pragma once

#include <qarno/types.h>

struct k_sigaction;
struct ptregs;
struct sigset_t;
struct siginfo;

struct mips_abi {
	int (*setup_frame)(void *sig_return, k_sigaction *ka, ptregs *regs, int signr, sigset_t *set);
	unsigned long signal_return_offset;
	int (*setup_rt_frame)(void *sig_return, k_sigaction *ka, ptregs *regs, int signr, sigset_t *set,
			      siginfo *info);
	unsigned long rt_signal_return_offset;
	unsigned long restart; /* the restart call's number */
};

/* The o32 record; tasks without one of their own use it. */
extern struct mips_abi mips_abi;
/* The signal-return page, made by init_vdso at start-up. */
struct page;
extern page *vdso_page;
int init_vdso();
/*
 * exec's extra pages: the signal-return page mapped read and execute at
 * the free address for the hint 0x7fff7000, recorded in mm->context.vdso.
 * 0 or a negative error.
 */
struct binprm;
int arch_setup_additional_pages(binprm *bprm, int uses_interp);
/* "[vdso]" for the signal-return page of its address space, else null; a named area is dumped whole. */
struct vm_area_struct;
const char *arch_vma_name(vm_area_struct *vma);

/* The return path's signal work on the frame: a handler's frame, or the restart rules without one. */
void do_signal(ptregs *regs);
/* sigreturn's restore of the frame at the user sp (SIGSEGV for a bad one). */
extern "C" void do_sigreturn(ptregs *regs);
extern "C" void do_rt_sigreturn(ptregs *regs);
/*
 * The sigreturn calls (scall32-o32.S; hosted: sim/syscall.cpp): entered
 * with the call's frame, they restore it whole from the user context and
 * leave through syscall_exit, so v0 and a3 come back as the context held
 * them; they never return to the entry (the hosted ones return with the
 * frame marked final, and the entry takes that exit). Their type is the
 * table's own, so the entry calls them directly, sp at the frame.
 */
extern "C" long sys_sigreturn(long, long, long, long, long, long, long, long);
extern "C" long sys_rt_sigreturn(long, long, long, long, long, long, long, long);
void *get_sigframe(k_sigaction *ka, ptregs *regs, size_t frame_size);

/* The o32 forms: the 24-byte action with a one-word mask, sigsuspend's mask at a0, sigaltstack with the user sp. */
struct o32_sigaction;
struct stack_t;
long sys_sigaction(int sig, const o32_sigaction *act, o32_sigaction *oact);
long sys_sigsuspend(const sigset_t *uset);
long sys_rt_sigsuspend(const sigset_t *uset, size_t sigsetsize);
long sys_sigaltstack(const stack_t *uss, stack_t *uoss);
