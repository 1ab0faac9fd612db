/*
 * Running a user program from a test: ktest_enter_user(frame, ti) keeps
 * the caller's kernel context, makes the thread record ti (the base of an
 * 8 KB kernel stack whose top holds frame) the current one, and leaves
 * through the kernel's own return path into user mode. The program ends
 * with BREAK, whose vector entry (ktest_user_break, installed by the test)
 * stores the user registers, EPC, Hi, Lo and Status in ktest_user_regs and
 * resumes the caller, which sees ktest_enter_user return.
 */
#include <asm/ptrace.h>
#include <asm/thread_info.h>

/* Slots of ktest_kernel_ctx: s0-s7, s8, sp, gp, ra, Status, kernelsp. */
#define CTX_S(n) (4 * (n))
#define CTX_S8 32
#define CTX_SP 36
#define CTX_GP 40
#define CTX_RA 44
#define CTX_STATUS 48
#define CTX_KSP 52
#define CTX_SIZE 56

	.bss
	.align	3
	.globl	ktest_kernel_ctx
ktest_kernel_ctx:
	.space	CTX_SIZE
	.globl	ktest_user_regs
ktest_user_regs:
	.space	4 * 36		/* r0-r31, then EPC, Hi, Lo, Status */

	.text
	.set	mips32r2

	.globl	ktest_enter_user
	.ent	ktest_enter_user
ktest_enter_user:
	la	$t0, ktest_kernel_ctx
	sw	$s0, CTX_S(0)($t0)
	sw	$s1, CTX_S(1)($t0)
	sw	$s2, CTX_S(2)($t0)
	sw	$s3, CTX_S(3)($t0)
	sw	$s4, CTX_S(4)($t0)
	sw	$s5, CTX_S(5)($t0)
	sw	$s6, CTX_S(6)($t0)
	sw	$s7, CTX_S(7)($t0)
	sw	$s8, CTX_S8($t0)
	sw	$sp, CTX_SP($t0)
	sw	$gp, CTX_GP($t0)
	sw	$ra, CTX_RA($t0)
	mfc0	$t1, $12
	sw	$t1, CTX_STATUS($t0)
	la	$t1, kernelsp
	lw	$t2, 0($t1)
	sw	$t2, CTX_KSP($t0)
	/* The user task's kernel stack: its top less 32 bytes, as the context switch sets it. */
	addiu	$t2, $a1, THREAD_SIZE - 32
	sw	$t2, 0($t1)
	move	$gp, $a1
	move	$sp, $a0
	j	ret_from_exception
	.end	ktest_enter_user

	.align	5
	.globl	ktest_user_break
	.ent	ktest_user_break
ktest_user_break:
	.set	push
	.set	noat
	.set	noreorder
	lui	$k0, %hi(ktest_user_regs)
	addiu	$k0, $k0, %lo(ktest_user_regs)
	sw	$0, 0($k0)
	sw	$1, 4($k0)
	sw	$2, 8($k0)
	sw	$3, 12($k0)
	sw	$4, 16($k0)
	sw	$5, 20($k0)
	sw	$6, 24($k0)
	sw	$7, 28($k0)
	sw	$8, 32($k0)
	sw	$9, 36($k0)
	sw	$10, 40($k0)
	sw	$11, 44($k0)
	sw	$12, 48($k0)
	sw	$13, 52($k0)
	sw	$14, 56($k0)
	sw	$15, 60($k0)
	sw	$16, 64($k0)
	sw	$17, 68($k0)
	sw	$18, 72($k0)
	sw	$19, 76($k0)
	sw	$20, 80($k0)
	sw	$21, 84($k0)
	sw	$22, 88($k0)
	sw	$23, 92($k0)
	sw	$24, 96($k0)
	sw	$25, 100($k0)
	sw	$28, 112($k0)
	sw	$29, 116($k0)
	sw	$30, 120($k0)
	sw	$31, 124($k0)
	mfc0	$k1, $14
	sw	$k1, 128($k0)
	mfhi	$k1
	sw	$k1, 132($k0)
	mflo	$k1
	sw	$k1, 136($k0)
	mfc0	$k1, $12
	sw	$k1, 140($k0)

	lui	$k0, %hi(ktest_kernel_ctx)
	addiu	$k0, $k0, %lo(ktest_kernel_ctx)
	lw	$s0, CTX_S(0)($k0)
	lw	$s1, CTX_S(1)($k0)
	lw	$s2, CTX_S(2)($k0)
	lw	$s3, CTX_S(3)($k0)
	lw	$s4, CTX_S(4)($k0)
	lw	$s5, CTX_S(5)($k0)
	lw	$s6, CTX_S(6)($k0)
	lw	$s7, CTX_S(7)($k0)
	lw	$s8, CTX_S8($k0)
	lw	$sp, CTX_SP($k0)
	lw	$gp, CTX_GP($k0)
	lw	$ra, CTX_RA($k0)
	lw	$v1, CTX_KSP($k0)
	lui	$v0, %hi(kernelsp)
	sw	$v1, %lo(kernelsp)($v0)
	/* The caller's Status: EXL clear, so this is kernel code again. */
	lw	$v0, CTX_STATUS($k0)
	mtc0	$v0, $12
	ehb
	jr	$ra
	 move	$v0, $zero
	.set	pop
	.end	ktest_user_break
