/*
 * The block copy: memcpy, and the user copies __copy_user and
 * __copy_user_inatomic as further entry points of the same code. It calls
 * nothing and needs no stack.
 *
 * Registers: a0 destination, a1 source, a2 bytes left, a3 the source end
 * (read only by the load fix-up), t9 non-zero for the in-atomic entry, v0
 * the result: dst for memcpy, 0 for the user copies until a fix-up sets the
 * count not copied.
 *
 * Every load and store is in the exception table. At each of them a0 and
 * a1 are at the first byte of the current block, and a2 counts the bytes
 * after the block: it is decremented before the block's stores, so a store
 * fix-up adds back what the block has not stored. Every load fix-up first
 * copies the block's bytes below the bad address one at a time, since the
 * address a faulting partial load reports may lie up to 3 bytes past the
 * first unreadable one.
 */
#include <asm/thread_info.h>
#include <asm/uaccess.h>

	.set	noreorder
	.set	noat

	.text
	.align	5
	.globl	memcpy
	.type	memcpy, @function
	.ent	memcpy
memcpy:
	move	$v0, $a0
	addu	$a3, $a1, $a2
	b	.Lcopy
	 move	$t9, $zero

	.globl	__copy_user_inatomic
	.type	__copy_user_inatomic, @function
__copy_user_inatomic:
	li	$t9, 1
	b	.Lcopy
	 move	$v0, $zero

	.globl	__copy_user
	.type	__copy_user, @function
__copy_user:
	move	$t9, $zero
	move	$v0, $zero
.Lcopy:
	sltiu	$t8, $a2, 4
	bnez	$t8, .Lcopy_bytes
	 andi	$t1, $a0, 3
	beqz	$t1, .Ldst_aligned
	 li	$t2, 4
	/* 1-3 bytes up to the destination's word boundary: one unaligned load, one partial store. */
	subu	$t2, $t2, $t1
EXC(	lwr	$t0, 0($a1), .Ll_exc_copy)
EXC(	lwl	$t0, 3($a1), .Ll_exc_copy)
	subu	$a2, $a2, $t2
EXC(	swr	$t0, 0($a0), .Ls_exc_head)
	addu	$a0, $a0, $t2
	beqz	$a2, .Ldone
	 addu	$a1, $a1, $t2

.Ldst_aligned:
	andi	$t1, $a1, 3
	bnez	$t1, .Lsrc_unaligned
	 srl	$t8, $a2, 5
	beqz	$t8, .Lboth_16
	 nop
.Lboth_32:
EXC(	lw	$t0, 0($a1), .Ll_exc_copy)
EXC(	lw	$t1, 4($a1), .Ll_exc_copy)
	subu	$a2, $a2, 32
EXC(	lw	$t2, 8($a1), .Ll_exc_copy)
EXC(	sw	$t0, 0($a0), .Ls_exc_32)
EXC(	lw	$t3, 12($a1), .Ll_exc_copy)
EXC(	sw	$t1, 4($a0), .Ls_exc_28)
EXC(	lw	$t4, 16($a1), .Ll_exc_copy)
EXC(	sw	$t2, 8($a0), .Ls_exc_24)
EXC(	lw	$t5, 20($a1), .Ll_exc_copy)
EXC(	sw	$t3, 12($a0), .Ls_exc_20)
EXC(	lw	$t6, 24($a1), .Ll_exc_copy)
EXC(	sw	$t4, 16($a0), .Ls_exc_16)
EXC(	lw	$t7, 28($a1), .Ll_exc_copy)
EXC(	sw	$t5, 20($a0), .Ls_exc_12)
EXC(	sw	$t6, 24($a0), .Ls_exc_8)
EXC(	sw	$t7, 28($a0), .Ls_exc_4)
	addiu	$t8, $t8, -1
	addiu	$a0, $a0, 32
	bnez	$t8, .Lboth_32
	 addiu	$a1, $a1, 32
.Lboth_16:
	sltiu	$t8, $a2, 16
	bnez	$t8, .Lboth_words
	 nop
EXC(	lw	$t0, 0($a1), .Ll_exc_copy)
EXC(	lw	$t1, 4($a1), .Ll_exc_copy)
EXC(	lw	$t2, 8($a1), .Ll_exc_copy)
EXC(	lw	$t3, 12($a1), .Ll_exc_copy)
	subu	$a2, $a2, 16
EXC(	sw	$t0, 0($a0), .Ls_exc_16)
EXC(	sw	$t1, 4($a0), .Ls_exc_12)
EXC(	sw	$t2, 8($a0), .Ls_exc_8)
EXC(	sw	$t3, 12($a0), .Ls_exc_4)
	addiu	$a0, $a0, 16
	addiu	$a1, $a1, 16
.Lboth_words:
	sltiu	$t8, $a2, 4
	bnez	$t8, .Lboth_tail
	 nop
.Lboth_word:
EXC(	lw	$t0, 0($a1), .Ll_exc_copy)
	subu	$a2, $a2, 4
EXC(	sw	$t0, 0($a0), .Ls_exc_4)
	addiu	$a0, $a0, 4
	sltiu	$t8, $a2, 4
	beqz	$t8, .Lboth_word
	 addiu	$a1, $a1, 4
.Lboth_tail:
	beqz	$a2, .Ldone
	 sll	$t1, $a2, 3
	/*
	 * 1-3 bytes: the whole aligned source word (it cannot straddle a page),
	 * shifted so that one partial store ending at the last byte writes its
	 * first bytes.
	 */
EXC(	lw	$t0, 0($a1), .Ll_exc_copy)
	li	$t2, 32
	subu	$t2, $t2, $t1
	sllv	$t0, $t0, $t2
	addu	$t3, $a0, $a2
EXC(	swl	$t0, -1($t3), .Ls_exc_0)
	jr	$ra
	 nop

.Lsrc_unaligned:
	srl	$t8, $a2, 4
	beqz	$t8, .Lu_words
	 nop
.Lu_16:
EXC(	lwr	$t0, 0($a1), .Ll_exc_copy)
EXC(	lwl	$t0, 3($a1), .Ll_exc_copy)
EXC(	lwr	$t1, 4($a1), .Ll_exc_copy)
EXC(	lwl	$t1, 7($a1), .Ll_exc_copy)
EXC(	lwr	$t2, 8($a1), .Ll_exc_copy)
EXC(	lwl	$t2, 11($a1), .Ll_exc_copy)
EXC(	lwr	$t3, 12($a1), .Ll_exc_copy)
EXC(	lwl	$t3, 15($a1), .Ll_exc_copy)
	subu	$a2, $a2, 16
EXC(	sw	$t0, 0($a0), .Ls_exc_16)
EXC(	sw	$t1, 4($a0), .Ls_exc_12)
EXC(	sw	$t2, 8($a0), .Ls_exc_8)
EXC(	sw	$t3, 12($a0), .Ls_exc_4)
	addiu	$t8, $t8, -1
	addiu	$a0, $a0, 16
	bnez	$t8, .Lu_16
	 addiu	$a1, $a1, 16
.Lu_words:
	sltiu	$t8, $a2, 4
	bnez	$t8, .Lcopy_bytes
	 nop
.Lu_word:
EXC(	lwr	$t0, 0($a1), .Ll_exc_copy)
EXC(	lwl	$t0, 3($a1), .Ll_exc_copy)
	subu	$a2, $a2, 4
EXC(	sw	$t0, 0($a0), .Ls_exc_4)
	addiu	$a0, $a0, 4
	sltiu	$t8, $a2, 4
	beqz	$t8, .Lu_word
	 addiu	$a1, $a1, 4

.Lcopy_bytes:
	beqz	$a2, .Ldone
	 nop
.Lbyte:
EXC(	lbu	$t0, 0($a1), .Ll_exc_copy)
	addiu	$a2, $a2, -1
EXC(	sb	$t0, 0($a0), .Ls_exc_1)
	addiu	$a0, $a0, 1
	bnez	$a2, .Lbyte
	 addiu	$a1, $a1, 1
.Ldone:
	jr	$ra
	 nop

	/* A load faulted: copy the block's bytes below the bad address; a faulting one ends that. */
.Ll_exc_copy:
	LOAD_BAD_UADDR($t0)
1:	sltu	$t1, $a1, $t0
	beqz	$t1, .Ll_exc
	 nop
EXC(	lbu	$t1, 0($a1), .Ll_exc)
	sb	$t1, 0($a0)
	addiu	$a1, $a1, 1
	b	1b
	 addiu	$a0, $a0, 1
	/* a0 now corresponds to the bad address; the rest is not copied. */
.Ll_exc:
	LOAD_BAD_UADDR($t0)
	bnez	$t9, .Ldone
	 subu	$v0, $a3, $t0
	beqz	$v0, .Ldone
	 move	$t1, $v0
2:	sb	$zero, 0($a0)
	addiu	$t1, $t1, -1
	bnez	$t1, 2b
	 addiu	$a0, $a0, 1
	jr	$ra
	 nop

	/* A store faulted: a2 plus the bytes of its block not yet stored. */
.Ls_exc_head:
	jr	$ra
	 addu	$v0, $a2, $t2
.Ls_exc_32:
	jr	$ra
	 addiu	$v0, $a2, 32
.Ls_exc_28:
	jr	$ra
	 addiu	$v0, $a2, 28
.Ls_exc_24:
	jr	$ra
	 addiu	$v0, $a2, 24
.Ls_exc_20:
	jr	$ra
	 addiu	$v0, $a2, 20
.Ls_exc_16:
	jr	$ra
	 addiu	$v0, $a2, 16
.Ls_exc_12:
	jr	$ra
	 addiu	$v0, $a2, 12
.Ls_exc_8:
	jr	$ra
	 addiu	$v0, $a2, 8
.Ls_exc_4:
	jr	$ra
	 addiu	$v0, $a2, 4
.Ls_exc_1:
	jr	$ra
	 addiu	$v0, $a2, 1
.Ls_exc_0:
	jr	$ra
	 move	$v0, $a2
	.end	memcpy
	.size	memcpy, . - memcpy
