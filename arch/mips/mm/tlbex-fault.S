/*
 * The slow paths of the generated TLB fast paths: the full frame of the
 * interrupted context, BadVAddr in it, kernel mode with the interrupt
 * enable as it was, then do_page_fault(frame, write, BadVAddr) returning
 * through ret_from_exception. The fast paths reach them with j, so they
 * lie in the kernel text's 256 MB segment.
 */
#include <asm/mipsregs.h>
#include <asm/stackframe.h>

	.text
	.set	mips32r2

	.macro	tlb_do_page_fault write
	.align	5
	.globl	tlb_do_page_fault_\write
	.ent	tlb_do_page_fault_\write
tlb_do_page_fault_\write:
	.set	push
	.set	noat
	SAVE_ALL
	mfc0	$a2, $CP0_BADVADDR
	KMODE
	.set	at
	move	$a0, $sp
	li	$a1, \write
	sw	$a2, PT_BVADDR($sp)
	la	$ra, ret_from_exception
	j	do_page_fault
	.set	pop
	.end	tlb_do_page_fault_\write
	.endm

	tlb_do_page_fault 0
	tlb_do_page_fault 1
