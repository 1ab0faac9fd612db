/*
 * The board's NMI body, for firmware that jumps here from the reset vector
 * (start-up places it at no vector): save the frame, leave the reset-vector
 * state, hand the frame to brcm_nmi_handler, return.
 */
#include <asm/mipsregs.h>
#include <asm/stackframe.h>

	.text
	.align	5
	.globl	brcm_reset_nmi_vec
	.ent	brcm_reset_nmi_vec
brcm_reset_nmi_vec:
	.set	push
	.set	noat
	SAVE_ALL
	mfc0	$t0, $CP0_STATUS
	li	$t1, ~(ST0_BEV | ST0_ERL | ST0_EXL | ST0_IE)
	and	$t0, $t0, $t1
	mtc0	$t0, $CP0_STATUS
	ehb
	.set	at
	move	$a0, $sp
	lw	$t9, brcm_nmi_handler
	jalr	$t9
	.set	noat
	/* The saved Status is restored with the live interrupt-mask bits. */
	RESTORE_ALL
	eret
	.set	pop
	.end	brcm_reset_nmi_vec
