/*
 * __strncpy_from_user_asm (dst, src, count): copies bytes up to and with
 * the NUL, at most count. Result: the bytes copied without the NUL, or
 * -EFAULT when src fails the limit test, a read faults, or the last byte
 * read lies in the other half of the address space than src (the string
 * ran into the kernel). A count of 0 or less copies nothing and gives 0.
 * The _nocheck entry skips the limit test.
 */
#include <qarno/errno.h>
#include <asm/thread_info.h>
#include <asm/uaccess.h>

	.set	noreorder
	.set	noat

	.text
	.align	2
	.globl	__strncpy_from_user_asm
	.type	__strncpy_from_user_asm, @function
	.ent	__strncpy_from_user_asm
__strncpy_from_user_asm:
	lw	$v0, TI_ADDR_LIMIT($28)
	and	$v0, $a1, $v0
	bnez	$v0, .Lfault
	 nop

	.globl	__strncpy_from_user_nocheck_asm
	.type	__strncpy_from_user_nocheck_asm, @function
__strncpy_from_user_nocheck_asm:
	move	$t0, $a1
	blez	$a2, .Ldone
	 move	$v0, $zero
1:
EXC(	lbu	$t1, 0($t0), .Lfault)
	addiu	$t0, $t0, 1
	sb	$t1, 0($a0)
	beqz	$t1, 2f
	 addiu	$a0, $a0, 1
	addiu	$v0, $v0, 1
	bne	$v0, $a2, 1b
	 nop
2:	addiu	$t0, $t0, -1
	xor	$t0, $t0, $a1
	bltz	$t0, .Lfault
	 nop
.Ldone:
	jr	$ra
	 nop
.Lfault:
	jr	$ra
	 li	$v0, -EFAULT
	.end	__strncpy_from_user_asm
	.size	__strncpy_from_user_asm, . - __strncpy_from_user_asm
