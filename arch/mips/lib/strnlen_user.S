/*
 * __strnlen_user_asm (s, n): the length with the NUL when a NUL lies in
 * the first n bytes, else n; 0 when s fails the limit test or a read
 * faults, and for an n of 0 or less. The _nocheck entry skips the limit
 * test.
 */
#include <asm/thread_info.h>
#include <asm/uaccess.h>

	.set	noreorder
	.set	noat

	.text
	.align	2
	.globl	__strnlen_user_asm
	.type	__strnlen_user_asm, @function
	.ent	__strnlen_user_asm
__strnlen_user_asm:
	lw	$v0, TI_ADDR_LIMIT($28)
	and	$v0, $a0, $v0
	bnez	$v0, .Lfault
	 nop

	.globl	__strnlen_user_nocheck_asm
	.type	__strnlen_user_nocheck_asm, @function
__strnlen_user_nocheck_asm:
	blez	$a1, .Lfault
	 move	$v0, $a0
	addu	$a1, $a0, $a1
1:	beq	$v0, $a1, 2f
	 nop
EXC(	lbu	$t0, 0($v0), .Lfault)
	bnez	$t0, 1b
	 addiu	$v0, $v0, 1
2:	jr	$ra
	 subu	$v0, $v0, $a0
.Lfault:
	jr	$ra
	 move	$v0, $zero
	.end	__strnlen_user_asm
	.size	__strnlen_user_asm, . - __strnlen_user_asm
