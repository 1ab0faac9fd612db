/*
 * The o32 system-call entry and the indirect call. handle_sys saves only
 * the partial frame, advances EPC past the SYSCALL, finds the entry of the
 * number in v0, copies arguments 5-8 from the user stack when the entry
 * declares them, calls the handler with sp at the frame (its stack
 * arguments are the frame's words 4-5 and the r0/r1 slots), and applies
 * the result convention: -1133..-1 is an error (a3 = 1, v0 the positive
 * number, the call number as restart marker in the r0 slot), anything else
 * a success (a3 = 0, marker cleared).
 */
#include <qarno/errno.h>
#include <asm/stackframe.h>
#include <asm/syscall.h>

	.text
	.set	mips32r2

	/*
	 * The result in v0 into the frame. A success clears the r0 slot too:
	 * it may hold argument 7, which must not pass for a restart marker.
	 */
	.macro	O32_RESULT
	li	$t0, -(MAX_ERRNO_O32 + 1)
	sltu	$t0, $t0, $v0
	sw	$t0, PT_R(7)($sp)
	beqz	$t0, 1f
	lw	$t1, PT_R(2)($sp)
	negu	$v0, $v0
	sw	$t1, PT_R(0)($sp)
	b	2f
1:	sw	$zero, PT_R(0)($sp)
2:	sw	$v0, PT_R(2)($sp)
	.endm

	.align	5
	.globl	handle_sys
	.ent	handle_sys
handle_sys:
	.set	push
	.set	noat
	SAVE_SOME
	/* STI from the Status SAVE_SOME left in k0; v1 is EPC (+ 4 once the entry is found). */
	lui	$t1, ST0_CU0 >> 16
	or	$t0, $k0, $t1
	ori	$t0, STATMASK
	xori	$t0, STATMASK & ~1
	mtc0	$t0, $CP0_STATUS
	ehb
	.set	at
	.set	noreorder
	subu	$v0, $v0, NR_O32_BASE
	sltiu	$t0, $v0, NR_O32_CALLS
	beqz	$t0, illegal_syscall
	 sll	$t1, $v0, 3
	lui	$t0, %hi(sys_call_table)
	addu	$t1, $t1, $t0
	lw	$t2, %lo(sys_call_table)($t1)
	lw	$t3, %lo(sys_call_table)+4($t1)
	beqz	$t2, illegal_syscall
	 lw	$t0, TI_FLAGS($28)
	/* a3 as passed, for restarting; kept even when the stack arguments fail (a tracer reads it). */
	addiu	$v1, $v1, 4
	bgez	$t3, stackargs
	 sw	$a3, PT_R(26)($sp)

	/*
	 * The top flag (the trace stop) and the low ones in one test: rotated
	 * left by one, the top flag is bit 0 and the others move up one.
	 */
	.irp	mask, _TIF_WORK_SYSCALL_ENTRY, _TIF_ALLWORK_MASK
	.if	((\mask) & 0x7fff8000) || !((\mask) & 0x80000000)
	.error	"the flags are tested as the top one and the low fifteen"
	.endif
	.endr
#define ROTATED(mask) ((((mask) & 0x7fff) << 1) | 1)
stack_done:
	rotr	$t1, $t0, 31
	andi	$t1, $t1, ROTATED(_TIF_WORK_SYSCALL_ENTRY)
	bnez	$t1, syscall_trace_entry
	 sw	$v1, PT_EPC($sp)
	jalr	$t2
	 nop

	/*
	 * The result convention in registers: a3 the error flag, v0 the value
	 * or the positive error. The frame takes them only when the exit has
	 * work to do (o32_exit_work); an error also sets the restart marker.
	 */
	li	$t0, -(MAX_ERRNO_O32 + 1)
	sltu	$a3, $t0, $v0
	bnez	$a3, o32_error
	 di	$a0

/*
 * The fast exit of untraced calls, interrupts off from here (a0 is Status
 * as it was), the frame holding no callee-saved registers yet. Status goes
 * straight to the frame's, with the live interrupt masks; its EXL keeps
 * interrupts off up to the ERET. Any work takes the full exit's path.
 */
o32_syscall_exit:
	ehb
	lw	$a2, TI_FLAGS($28)
	rotr	$t0, $a2, 31
	andi	$t0, $t0, ROTATED(_TIF_ALLWORK_MASK)
	bnez	$t0, o32_exit_work
	 lw	$t1, PT_STATUS($sp)
	RESTORE_SOME_BUT_RESULT $a0, $t1
	RESTORE_SP_AND_RET

/* The error's number is positive, and the call's number is kept as the restart marker. */
o32_error:
	lw	$t1, PT_R(2)($sp)
	negu	$v0, $v0
	sw	$t1, PT_R(0)($sp)
	sw	$v0, PT_R(2)($sp)
	b	o32_syscall_exit
	 sw	$a3, PT_R(7)($sp)

/* The result into the frame (a success clears the r0 slot, which may hold argument 7), a2 the flags. */
o32_exit_work:
	sw	$v0, PT_R(2)($sp)
	bnez	$a3, 1f
	 sw	$a3, PT_R(7)($sp)
	sw	$zero, PT_R(0)($sp)
1:	j	syscall_exit_partial_work
	 nop
	.set	reorder

/*
 * The tracer may rewrite a0-a3 in the frame while the task is stopped;
 * the handler and the stack arguments are the ones chosen before.
 */
syscall_trace_entry:
	SAVE_STATIC
	move	$s0, $t2
	move	$a0, $sp
	jal	syscall_trace_enter
	move	$t0, $s0
	RESTORE_STATIC
	lw	$a0, PT_R(4)($sp)
	lw	$a1, PT_R(5)($sp)
	lw	$a2, PT_R(6)($sp)
	lw	$a3, PT_R(7)($sp)
	jalr	$t0
	O32_RESULT
	j	syscall_exit

/*
 * Five or more arguments. One test of the top bit of (usp | (usp + 32)) &
 * limit covers the whole argument area: both its ends lie below the
 * kernel boundary, so it neither reaches the kernel nor wraps round the
 * top of the address space into it. Argument 5 is always loaded; t3 = (n - 5) * 4
 * is the bytes of loads for arguments 8, 7, 6 that the entry needs, so the
 * sequence is entered t3 bytes before its end; the stores mirror it.
 */
stackargs:
	lw	$t0, PT_R(29)($sp)
	lw	$t5, TI_ADDR_LIMIT($28)
	addu	$t4, $t0, 32
	or	$t4, $t4, $t0
	and	$t5, $t5, $t4
	bltz	$t5, bad_stack
	la	$t1, 5f
	subu	$t1, $t1, $t3
1:	lw	$t5, 16($t0)
	.set	push
	.set	noreorder
	.set	nomacro
	jr	$t1
	 addiu	$t1, $t1, 6f - 5f
2:	lw	$t8, 28($t0)
3:	lw	$t7, 24($t0)
4:	lw	$t6, 20($t0)
5:	jr	$t1
	 sw	$t5, 16($sp)
	sw	$t8, 28($sp)
	sw	$t7, 24($sp)
	sw	$t6, 20($sp)
6:	j	stack_done
	 lw	$t0, TI_FLAGS($28)
	.set	pop

	.section __ex_table, "a"
	.word	1b, bad_stack
	.word	2b, bad_stack
	.word	3b, bad_stack
	.word	4b, bad_stack
	.previous

/*
 * Neither sets the restart marker: the r0 slot keeps SAVE_SOME's zero. v1
 * is EPC, + 4 past stackargs. A traced task stops on entry here too, so
 * that its tracer sees every exit stop paired with an entry stop.
 */
bad_stack:
	li	$v0, EFAULT
	b	1f
illegal_syscall:
	addiu	$v1, $v1, 4
	li	$v0, ENOSYS
1:	sw	$v1, PT_EPC($sp)
	lw	$t0, TI_FLAGS($28)
	rotr	$t1, $t0, 31
	andi	$t1, $t1, ROTATED(_TIF_WORK_SYSCALL_ENTRY)
	bnez	$t1, refused_trace_entry
	li	$a3, 1
	sw	$v0, PT_R(2)($sp)
	sw	$a3, PT_R(7)($sp)
	di	$a0
	b	o32_syscall_exit

/* v0 the error; the full exit restores the static registers from the frame. */
refused_trace_entry:
	SAVE_STATIC
	move	$s0, $v0
	move	$a0, $sp
	jal	syscall_trace_enter
	li	$a3, 1
	sw	$s0, PT_R(2)($sp)
	sw	$a3, PT_R(7)($sp)
	j	syscall_exit
	.set	pop
	.end	handle_sys

/*
 * The indirect call, entered like any handler (sp at the frame, all eight
 * arguments fetched): arguments move down one place, in the frame too (a3
 * also into the r26 slot for restarting), and the target runs with
 * handle_sys's return address, so its result goes straight to the result
 * convention. The target's argument count is not consulted.
 */
	.align	5
	.globl	sys_syscall
	.ent	sys_syscall
sys_syscall:
	subu	$t0, $a0, NR_O32_BASE
	sltiu	$v0, $t0, NR_O32_CALLS
	beqz	$t0, 1f
	beqz	$v0, 1f
	sll	$t1, $t0, 3
	la	$t2, sys_call_table
	addu	$t1, $t1, $t2
	lw	$t2, 0($t1)
	move	$a0, $a1
	move	$a1, $a2
	move	$a2, $a3
	lw	$a3, 16($sp)
	lw	$t4, 20($sp)
	lw	$t5, 24($sp)
	lw	$t6, 28($sp)
	sw	$t4, 16($sp)
	sw	$t5, 20($sp)
	sw	$t6, 24($sp)
	sw	$a0, PT_R(4)($sp)
	sw	$a1, PT_R(5)($sp)
	sw	$a2, PT_R(6)($sp)
	sw	$a3, PT_R(7)($sp)
	sw	$a3, PT_R(26)($sp)
	jr	$t2
1:	li	$v0, -ENOSYS
	jr	$ra
	.end	sys_syscall

/*
 * Task creation copies the caller's whole frame: the static registers go
 * into it before the handler runs (sp is still the frame).
 */
	.macro	SAVE_STATIC_THEN name
	.globl	__\name
	.ent	__\name
__\name:
	SAVE_STATIC
	j	\name
	.end	__\name
	.endm

	SAVE_STATIC_THEN sys_fork
	SAVE_STATIC_THEN sys_clone

/*
 * sysmips, entered like any handler (sp at the frame). The static
 * registers go into the frame first: an atomic set leaves through the
 * full exit, which restores them, with its result already in the frame.
 */
	.globl	sys_sysmips
	.ent	sys_sysmips
sys_sysmips:
	SAVE_STATIC
	move	$a3, $sp
	subu	$sp, $sp, 24
	sw	$ra, 20($sp)
	jal	do_sysmips
	lw	$ra, 20($sp)
	addu	$sp, $sp, 24
	li	$t0, SYSMIPS_RESULT_IN_FRAME
	beq	$v0, $t0, 1f
	jr	$ra
1:	j	syscall_exit
	.end	sys_sysmips

/*
 * execve, entered like any handler (sp at the frame). A started program
 * leaves through the full exit: the frame holds the registers exec gave
 * it, cleared but for sp, and its result 0. A failure returns to the
 * entry's result convention as any call's.
 */
	.globl	__sys_execve
	.ent	__sys_execve
__sys_execve:
	subu	$sp, $sp, 24
	sw	$ra, 20($sp)
	jal	sys_execve
	lw	$ra, 20($sp)
	addu	$sp, $sp, 24
	bnez	$v0, 1f
	sw	$zero, PT_R(0)($sp)
	sw	$zero, PT_R(2)($sp)
	sw	$zero, PT_R(7)($sp)
	j	syscall_exit
1:	jr	$ra
	.end	__sys_execve

/*
 * sigreturn and rt_sigreturn: sp is the call's frame, which the user
 * context replaces whole (callee-saved registers included), and the exit
 * restores it without the result convention.
 */
	.globl	sys_sigreturn
	.ent	sys_sigreturn
sys_sigreturn:
	SAVE_STATIC
	move	$a0, $sp
	jal	do_sigreturn
	j	syscall_exit
	.end	sys_sigreturn

	.globl	sys_rt_sigreturn
	.ent	sys_rt_sigreturn
sys_rt_sigreturn:
	SAVE_STATIC
	move	$a0, $sp
	jal	do_rt_sigreturn
	j	syscall_exit
	.end	sys_rt_sigreturn
