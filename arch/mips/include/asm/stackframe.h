/*
 * Assembly macros of the exception entry and return (genex.S, entry.S,
 * scall32-o32.S): the three save steps, their restores, and the switch to
 * kernel mode in each entry flavour.
 *
 * SAVE_SOME puts the frame below the current sp when Status.CU0 shows the
 * exception came from the kernel, else below kernelsp (the top of the
 * current task's kernel stack), stores the registers every entry needs and
 * sets gp to the thread record. Only k0 and k1 are used before the frame
 * holds what it overwrites; k0 is left holding Status and v1 EPC, as the
 * exception found them.
 */
#pragma once

#ifdef __ASSEMBLY__

#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>

#define STATMASK (ST0_IE | ST0_EXL | ST0_ERL | ST0_KSU)

	.macro	SAVE_AT
	.set	push
	.set	noat
	sw	$1, PT_R(1)($sp)
	.set	pop
	.endm

	.macro	SAVE_TEMP
	mfhi	$v1
	sw	$8, PT_R(8)($sp)
	sw	$9, PT_R(9)($sp)
	sw	$v1, PT_HI($sp)
	mflo	$v1
	sw	$10, PT_R(10)($sp)
	sw	$11, PT_R(11)($sp)
	sw	$v1, PT_LO($sp)
	sw	$12, PT_R(12)($sp)
	sw	$13, PT_R(13)($sp)
	sw	$14, PT_R(14)($sp)
	sw	$15, PT_R(15)($sp)
	sw	$24, PT_R(24)($sp)
	.endm

	.macro	SAVE_STATIC
	sw	$16, PT_R(16)($sp)
	sw	$17, PT_R(17)($sp)
	sw	$18, PT_R(18)($sp)
	sw	$19, PT_R(19)($sp)
	sw	$20, PT_R(20)($sp)
	sw	$21, PT_R(21)($sp)
	sw	$22, PT_R(22)($sp)
	sw	$23, PT_R(23)($sp)
	sw	$30, PT_R(30)($sp)
	.endm

	.macro	SAVE_SOME
	.set	push
	.set	noat
	.set	noreorder
	mfc0	$k0, $CP0_STATUS
	sll	$k1, $k0, 3		/* CU0 to the sign bit */
	bltz	$k1, 8f
	 move	$k1, $sp
	lui	$k1, %hi(kernelsp)
	lw	$k1, %lo(kernelsp)($k1)
8:	subu	$k1, PT_SIZE
	sw	$sp, PT_R(29)($k1)
	move	$sp, $k1
	sw	$3, PT_R(3)($sp)
	sw	$0, PT_R(0)($sp)	/* no restart marker yet */
	sw	$2, PT_R(2)($sp)
	sw	$k0, PT_STATUS($sp)
	sw	$4, PT_R(4)($sp)
	mfc0	$v1, $CP0_CAUSE
	sw	$5, PT_R(5)($sp)
	sw	$v1, PT_CAUSE($sp)
	sw	$6, PT_R(6)($sp)
	mfc0	$v1, $CP0_EPC
	sw	$7, PT_R(7)($sp)
	sw	$v1, PT_EPC($sp)
	sw	$25, PT_R(25)($sp)
	sw	$28, PT_R(28)($sp)
	sw	$31, PT_R(31)($sp)
	ori	$28, $sp, THREAD_SIZE - 1
	xori	$28, $28, THREAD_SIZE - 1
	.set	pop
	.endm

	.macro	SAVE_ALL
	SAVE_SOME
	SAVE_AT
	SAVE_TEMP
	SAVE_STATIC
	.endm

	.macro	RESTORE_AT
	.set	push
	.set	noat
	lw	$1, PT_R(1)($sp)
	.set	pop
	.endm

	.macro	RESTORE_TEMP
	lw	$24, PT_LO($sp)
	lw	$8, PT_R(8)($sp)
	lw	$9, PT_R(9)($sp)
	mtlo	$24
	lw	$24, PT_HI($sp)
	lw	$10, PT_R(10)($sp)
	lw	$11, PT_R(11)($sp)
	mthi	$24
	lw	$12, PT_R(12)($sp)
	lw	$13, PT_R(13)($sp)
	lw	$14, PT_R(14)($sp)
	lw	$15, PT_R(15)($sp)
	lw	$24, PT_R(24)($sp)
	.endm

	.macro	RESTORE_STATIC
	lw	$16, PT_R(16)($sp)
	lw	$17, PT_R(17)($sp)
	lw	$18, PT_R(18)($sp)
	lw	$19, PT_R(19)($sp)
	lw	$20, PT_R(20)($sp)
	lw	$21, PT_R(21)($sp)
	lw	$22, PT_R(22)($sp)
	lw	$23, PT_R(23)($sp)
	lw	$30, PT_R(30)($sp)
	.endm

	/*
	 * Status from the frame (status, loaded), but with the live interrupt
	 * masks (live, the register's value; both are clobbered): a mask
	 * changed while in the kernel is not undone by an older frame. Every
	 * caller has interrupts off already, so the masks read stay current.
	 * Then EPC and the registers every exit restores but v0 and a3.
	 */
	.macro	RESTORE_SOME_BUT_RESULT live, status
	.set	push
	.set	reorder
	.set	noat
	xor	\live, \status
	andi	\live, ST0_IM
	xor	\status, \live
	mtc0	\status, $CP0_STATUS
	lw	$v1, PT_EPC($sp)
	mtc0	$v1, $CP0_EPC
	lw	$31, PT_R(31)($sp)
	lw	$28, PT_R(28)($sp)
	lw	$25, PT_R(25)($sp)
	lw	$6, PT_R(6)($sp)
	lw	$5, PT_R(5)($sp)
	lw	$4, PT_R(4)($sp)
	lw	$3, PT_R(3)($sp)
	.set	pop
	.endm

	.macro	RESTORE_SOME
	mfc0	$a0, $CP0_STATUS
	lw	$v0, PT_STATUS($sp)
	RESTORE_SOME_BUT_RESULT $a0, $v0
	lw	$7, PT_R(7)($sp)
	lw	$2, PT_R(2)($sp)
	.endm

	.macro	RESTORE_SP_AND_RET
	lw	$sp, PT_R(29)($sp)
	eret
	.endm

	.macro	RESTORE_ALL
	RESTORE_TEMP
	RESTORE_STATIC
	RESTORE_AT
	RESTORE_SOME
	lw	$sp, PT_R(29)($sp)
	.endm

	/* Kernel mode, interrupts off. */
	.macro	CLI
	mfc0	$t0, $CP0_STATUS
	li	$t1, ST0_CU0 | STATMASK
	or	$t0, $t1
	xori	$t0, STATMASK
	mtc0	$t0, $CP0_STATUS
	ehb
	.endm

	/* Kernel mode, interrupts on. */
	.macro	STI
	mfc0	$t0, $CP0_STATUS
	li	$t1, ST0_CU0 | STATMASK
	or	$t0, $t1
	xori	$t0, STATMASK & ~1
	mtc0	$t0, $CP0_STATUS
	ehb
	.endm

	/* Kernel mode, interrupts as they were before the exception. */
	.macro	KMODE
	mfc0	$t0, $CP0_STATUS
	li	$t1, ST0_CU0 | (STATMASK & ~1)
	or	$t0, $t1
	xori	$t0, STATMASK & ~1
	mtc0	$t0, $CP0_STATUS
	ehb
	.endm

#endif /* __ASSEMBLY__ */
