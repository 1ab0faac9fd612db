/*
 * The block fill: memset, and __bzero (the user clear, and memset's path
 * for a zero byte) as a further entry point of the same code. It calls
 * nothing and needs no stack.
 *
 * Registers: a0 destination, a1 the 32-bit pattern (four equal bytes), a2
 * bytes left, v0 the result: s for memset, 0 for __bzero until a fix-up
 * sets the count not stored. In the 16-store sequence t7 is the end of the
 * stores in progress (of the 64-byte blocks, then of the remaining words)
 * and a2 the bytes after it, so one fix-up serves both.
 */
#include <asm/thread_info.h>
#include <asm/uaccess.h>

	.set	noreorder
	.set	noat

	.text
	.align	5
	.globl	memset
	.type	memset, @function
	.ent	memset
memset:
	andi	$a1, $a1, 0xff
	beqz	$a1, .Lfill
	 move	$v0, $a0
	sll	$t0, $a1, 8
	or	$a1, $a1, $t0
	sll	$t0, $a1, 16
	b	.Lfill
	 or	$a1, $a1, $t0

	.globl	__bzero
	.type	__bzero, @function
__bzero:
	move	$v0, $zero
.Lfill:
	sltiu	$t0, $a2, 4
	bnez	$t0, .Lfill_bytes
	 andi	$t0, $a0, 3
	beqz	$t0, .Lfill_aligned
	 li	$t1, 4
	/* Up to the destination's word boundary with one partial store. */
	subu	$t1, $t1, $t0
EXC(	swr	$a1, 0($a0), .Lf_exc_count)
	subu	$a2, $a2, $t1
	addu	$a0, $a0, $t1
.Lfill_aligned:
	li	$t0, -64
	and	$t7, $a2, $t0
	addu	$t7, $a0, $t7
	beq	$a0, $t7, .Lfill_rest
	 andi	$a2, $a2, 63
.Lfill_block:
	addiu	$a0, $a0, 64
EXC(	sw	$a1, -64($a0), .Lf_exc_seq)
EXC(	sw	$a1, -60($a0), .Lf_exc_seq)
EXC(	sw	$a1, -56($a0), .Lf_exc_seq)
EXC(	sw	$a1, -52($a0), .Lf_exc_seq)
EXC(	sw	$a1, -48($a0), .Lf_exc_seq)
EXC(	sw	$a1, -44($a0), .Lf_exc_seq)
EXC(	sw	$a1, -40($a0), .Lf_exc_seq)
EXC(	sw	$a1, -36($a0), .Lf_exc_seq)
EXC(	sw	$a1, -32($a0), .Lf_exc_seq)
EXC(	sw	$a1, -28($a0), .Lf_exc_seq)
EXC(	sw	$a1, -24($a0), .Lf_exc_seq)
EXC(	sw	$a1, -20($a0), .Lf_exc_seq)
EXC(	sw	$a1, -16($a0), .Lf_exc_seq)
EXC(	sw	$a1, -12($a0), .Lf_exc_seq)
EXC(	sw	$a1, -8($a0), .Lf_exc_seq)
EXC(	sw	$a1, -4($a0), .Lf_exc_seq)
.Lfill_seq_end:
	bne	$a0, $t7, .Lfill_block
	 nop
.Lfill_rest:
	/*
	 * The whole words left (0-15): enter the sequence that many stores
	 * before its end (one 4-byte instruction per 4-byte word), with a0 at
	 * their end. Back here a2 < 4, so this falls through to the tail.
	 */
	srl	$t0, $a2, 2
	beqz	$t0, .Lfill_tail
	 sll	$t0, $t0, 2
	addu	$a0, $a0, $t0
	move	$t7, $a0
	andi	$a2, $a2, 3
	la	$t1, .Lfill_seq_end
	subu	$t1, $t1, $t0
	jr	$t1
	 nop
.Lfill_tail:
	beqz	$a2, 1f
	 addu	$t0, $a0, $a2
EXC(	swl	$a1, -1($t0), .Lf_exc_count)
1:	jr	$ra
	 nop

.Lfill_bytes:
	beqz	$a2, 1b
	 nop
2:
EXC(	sb	$a1, 0($a0), .Lf_exc_count)
	addiu	$a2, $a2, -1
	bnez	$a2, 2b
	 addiu	$a0, $a0, 1
	jr	$ra
	 nop

	/* A partial or byte store faulted: nothing of a2 is stored. */
.Lf_exc_count:
	jr	$ra
	 move	$v0, $a2
	/* A sequence store faulted: from the bad address to t7, and the a2 bytes after. */
.Lf_exc_seq:
	LOAD_BAD_UADDR($t0)
	subu	$v0, $t7, $t0
	jr	$ra
	 addu	$v0, $v0, $a2
	.end	memset
	.size	memset, . - memset
