/*
 * resume (asm/switch_to.h): a0 prev's thread record, a1 next's, a2 next's
 * thread_info, a3 nonzero when prev owned the FPU. Interrupts are off.
 * Only callee-saved registers move; the caller's frame holds the rest.
 */
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/switch_to.h>

	.text
	.set	mips32r2
	.set	noreorder

	.align	5
	.globl	resume
	.ent	resume
resume:
	mfc0	$t1, $CP0_STATUS
	sw	$t1, THREAD_STATUS($a0)
	sw	$s0, THREAD_REG16 + 0($a0)
	sw	$s1, THREAD_REG16 + 4($a0)
	sw	$s2, THREAD_REG16 + 8($a0)
	sw	$s3, THREAD_REG16 + 12($a0)
	sw	$s4, THREAD_REG16 + 16($a0)
	sw	$s5, THREAD_REG16 + 20($a0)
	sw	$s6, THREAD_REG16 + 24($a0)
	sw	$s7, THREAD_REG16 + 28($a0)
	sw	$sp, THREAD_REG29($a0)
	sw	$fp, THREAD_REG30($a0)
	beqz	$a3, 1f
	 sw	$ra, THREAD_REG31($a0)

	/* prev's user frame sits at the top of its stack; gp is still prev's. */
	lw	$t0, THREAD_SIZE - 32 - PT_SIZE + PT_STATUS($28)
	li	$t1, ~ST0_CU1
	and	$t0, $t0, $t1
	sw	$t0, THREAD_SIZE - 32 - PT_SIZE + PT_STATUS($28)

	/* Status.FR = 0: each even register's 64-bit move carries its odd partner. */
	.set	push
	.set	hardfloat
	cfc1	$t1, $31
	sw	$t1, THREAD_FCR31($a0)
	sdc1	$f0, THREAD_FPU + 0($a0)
	sdc1	$f2, THREAD_FPU + 16($a0)
	sdc1	$f4, THREAD_FPU + 32($a0)
	sdc1	$f6, THREAD_FPU + 48($a0)
	sdc1	$f8, THREAD_FPU + 64($a0)
	sdc1	$f10, THREAD_FPU + 80($a0)
	sdc1	$f12, THREAD_FPU + 96($a0)
	sdc1	$f14, THREAD_FPU + 112($a0)
	sdc1	$f16, THREAD_FPU + 128($a0)
	sdc1	$f18, THREAD_FPU + 144($a0)
	sdc1	$f20, THREAD_FPU + 160($a0)
	sdc1	$f22, THREAD_FPU + 176($a0)
	sdc1	$f24, THREAD_FPU + 192($a0)
	sdc1	$f26, THREAD_FPU + 208($a0)
	sdc1	$f28, THREAD_FPU + 224($a0)
	sdc1	$f30, THREAD_FPU + 240($a0)
	.set	pop

1:	move	$28, $a2
	lw	$s0, THREAD_REG16 + 0($a1)
	lw	$s1, THREAD_REG16 + 4($a1)
	lw	$s2, THREAD_REG16 + 8($a1)
	lw	$s3, THREAD_REG16 + 12($a1)
	lw	$s4, THREAD_REG16 + 16($a1)
	lw	$s5, THREAD_REG16 + 20($a1)
	lw	$s6, THREAD_REG16 + 24($a1)
	lw	$s7, THREAD_REG16 + 28($a1)
	lw	$sp, THREAD_REG29($a1)
	lw	$fp, THREAD_REG30($a1)
	lw	$ra, THREAD_REG31($a1)
	addiu	$t0, $a2, THREAD_SIZE - 32
	lui	$t1, %hi(kernelsp)
	sw	$t0, %lo(kernelsp)($t1)

	/* next's Status with the live interrupt mask and IE. */
	mfc0	$t1, $CP0_STATUS
	li	$t2, ST0_IM | ST0_IE
	and	$t1, $t1, $t2
	lw	$t0, THREAD_STATUS($a1)
	nor	$t2, $zero, $t2
	and	$t0, $t0, $t2
	or	$t0, $t0, $t1
	mtc0	$t0, $CP0_STATUS
	ehb
	jr	$ra
	 move	$v0, $a0
	.end	resume
