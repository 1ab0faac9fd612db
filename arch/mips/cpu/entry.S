/*
 * The exception return paths. Each is entered by a jump with sp at the
 * frame; each samples the thread flags with interrupts disabled and keeps
 * them disabled up to the ERET, so a flag an interrupt sets after a sample
 * is seen on the next pass or the next entry. On the way to user mode the
 * work comes in this order: the system-call trace stop (after system calls
 * only), rescheduling while it is requested, then signals and
 * notify-resume work, then the whole check again. A return to kernel mode
 * does none of it: the kernel is not preemptible.
 */
#include <asm/mipsregs.h>
#include <asm/stackframe.h>

	.text
	.set	mips32r2

	.align	5
	.globl	ret_from_exception
	.ent	ret_from_exception
ret_from_exception:
	CLI
	b	__ret_from_irq

	/* s0: the current-frame pointer the interrupt entry kept. */
	.globl	ret_from_irq
ret_from_irq:
	sw	$s0, TI_REGS($28)

	.globl	__ret_from_irq
__ret_from_irq:
	lw	$t0, PT_STATUS($sp)
	andi	$t0, $t0, KSU_USER
	beqz	$t0, restore_all

	.globl	resume_userspace
resume_userspace:
	CLI
	lw	$a2, TI_FLAGS($28)
	andi	$t0, $a2, _TIF_WORK_MASK
	bnez	$t0, work_pending
	j	restore_all
	.end	ret_from_exception

/* A new kernel thread: v0 the previous task, s0 the thread function, s1 its argument. */
	.globl	ret_from_kernel_thread
	.ent	ret_from_kernel_thread
ret_from_kernel_thread:
	move	$a0, $v0
	jal	schedule_tail
	move	$a0, $s1
	jalr	$s0
	j	syscall_exit
	.end	ret_from_kernel_thread

	.globl	ret_from_fork
	.ent	ret_from_fork
ret_from_fork:
	move	$a0, $v0
	jal	schedule_tail

	.globl	syscall_exit
syscall_exit:
	CLI
	lw	$a2, TI_FLAGS($28)
	li	$t0, _TIF_ALLWORK_MASK
	and	$t0, $t0, $a2
	bnez	$t0, syscall_exit_work

	.globl	restore_all
restore_all:
	.set	push
	.set	noat
	RESTORE_TEMP
	RESTORE_AT
	RESTORE_STATIC
	RESTORE_SOME
	RESTORE_SP_AND_RET
	.set	pop

/* a2: the flags as last sampled. */
work_pending:
	andi	$t0, $a2, _TIF_NEED_RESCHED
	beqz	$t0, work_notifysig
work_resched:
	jal	schedule
	CLI
	lw	$a2, TI_FLAGS($28)
	andi	$t0, $a2, _TIF_WORK_MASK
	beqz	$t0, restore_all
	andi	$t0, $a2, _TIF_NEED_RESCHED
	bnez	$t0, work_resched
work_notifysig:
	move	$a0, $sp
	li	$a1, 0
	jal	do_notify_resume
	j	resume_userspace

/* The fast exit's work (a2 the flags, interrupts off): the frame holds no callee-saved registers yet. */
	.globl	syscall_exit_partial_work
syscall_exit_partial_work:
	SAVE_STATIC

syscall_exit_work:
	lw	$t0, PT_STATUS($sp)
	andi	$t0, $t0, KSU_USER
	beqz	$t0, restore_all
	li	$t0, _TIF_WORK_SYSCALL_EXIT
	and	$t0, $t0, $a2
	beqz	$t0, work_pending
	ei
	ehb
	move	$a0, $sp
	jal	syscall_trace_leave
	b	resume_userspace
	.end	ret_from_fork
