/*
 * __strlen_user_asm (s): the length with the NUL, scanning without bound;
 * 0 when s fails the limit test or a read faults. The _nocheck entry skips
 * the limit test.
 */
#include <asm/thread_info.h>
#include <asm/uaccess.h>

	.set	noreorder
	.set	noat

	.text
	.align	2
	.globl	__strlen_user_asm
	.type	__strlen_user_asm, @function
	.ent	__strlen_user_asm
__strlen_user_asm:
	lw	$v0, TI_ADDR_LIMIT($28)
	and	$v0, $a0, $v0
	bnez	$v0, .Lfault
	 nop

	.globl	__strlen_user_nocheck_asm
	.type	__strlen_user_nocheck_asm, @function
__strlen_user_nocheck_asm:
	move	$v0, $a0
1:
EXC(	lbu	$t0, 0($v0), .Lfault)
	bnez	$t0, 1b
	 addiu	$v0, $v0, 1
	jr	$ra
	 subu	$v0, $v0, $a0
.Lfault:
	jr	$ra
	 move	$v0, $zero
	.end	__strlen_user_asm
	.size	__strlen_user_asm, . - __strlen_user_asm
