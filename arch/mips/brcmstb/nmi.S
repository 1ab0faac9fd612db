/*
 * The board's NMI body, for firmware that jumps here from the reset vector
 * (start-up places it at no vector): save the frame, leave the reset-vector
 * state, hand the frame to brcm_nmi_handler, return.
 */
#include <asm/stackframe.h>

#define ST0_BEV_BIT 0x00400000
#define ST0_ERL_EXL_IE 0x7

	.text
	.align	5
	.globl	brcm_reset_nmi_vec
	.ent	brcm_reset_nmi_vec
brcm_reset_nmi_vec:
	.set	push
	.set	noat
	SAVE_ALL
	mfc0	$t0, $12
	li	$t1, ~(ST0_BEV_BIT | ST0_ERL_EXL_IE)
	and	$t0, $t0, $t1
	mtc0	$t0, $12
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
