/*
 * The image's first instruction and the processor's entry: keep the
 * firmware's words, leave any firmware alias for the link address, clear
 * the zero-initialised data and start the boot task.
 */
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>

	.set noreorder
	.set noat

	.section .text.head, "ax"
	.globl __kernel_entry
__kernel_entry:
	j	kernel_entry
	 nop

	.text
	.globl kernel_entry
	.ent kernel_entry
kernel_entry:
	/* The board hook may clobber the argument registers. */
	move	$s0, $a0
	move	$s1, $a1
	move	$s2, $a2
	move	$s3, $a3

	la	$t0, cfe_handle
	sw	$s0, 0($t0)
	la	$t0, cfe_entry
	sw	$s2, 0($t0)
	la	$t0, cfe_seal
	sw	$s3, 0($t0)

	jal	brcmstb_enable_xks01
	 nop

	/* Kernel mode, exceptions and interrupts off, coprocessor 0 usable. */
	mfc0	$t0, $CP0_STATUS
	li	$t1, ~(ST0_IE | ST0_EXL | ST0_ERL | ST0_KSU)
	and	$t0, $t0, $t1
	lui	$t1, ST0_CU0 >> 16
	or	$t0, $t0, $t1
	mtc0	$t0, $CP0_STATUS
	ehb

	la	$t0, 1f
	jr	$t0
	 nop
1:
	la	$t0, __bss_start
	la	$t1, __bss_stop
2:	beq	$t0, $t1, 3f
	 nop
	sw	$zero, 0($t0)
	b	2b
	 addiu	$t0, $t0, 4
3:
	la	$t0, fw_arg0
	sw	$s0, 0($t0)
	la	$t0, fw_arg1
	sw	$s1, 0($t0)
	la	$t0, fw_arg2
	sw	$s2, 0($t0)
	la	$t0, fw_arg3
	sw	$s3, 0($t0)

	mtc0	$zero, $CP0_CONTEXT
	ehb

	/* $28 holds the current thread record. */
	la	$28, init_thread_union
	addiu	$sp, $28, THREAD_SIZE - 32 - PT_SIZE
	la	$t0, kernelsp
	sw	$sp, 0($t0)
	addiu	$sp, $sp, -16
	j	start_kernel
	 nop
	.end kernel_entry
