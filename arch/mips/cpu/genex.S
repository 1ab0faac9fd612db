/*
 * Exception vectors and the exception entries: the vector code trap_init
 * copies to ebase, the handle_* family (one pattern: full save, the row's
 * extra step, its interrupt state, the routine with the frame, return
 * through ret_from_exception), the interrupt entry with the idle-wait
 * rollback, the RDHWR fast path, and the NMI and EJTAG debug entries.
 */
#include <asm/cacheops.h>
#include <asm/inst.h>
#include <asm/mipsregs.h>
#include <asm/stackframe.h>

	.text
	.set	mips32r2

/*
 * The general exception vector (0x80 bytes at ebase + 0x180): Cause's
 * code field, already times four, indexes exception_handlers.
 */
	.align	5
	.globl	except_vec3_generic
	.ent	except_vec3_generic
except_vec3_generic:
	.set	push
	.set	noat
	.set	noreorder
	mfc0	$k1, $CP0_CAUSE
	andi	$k1, $k1, 0x7c
	lui	$k0, %hi(exception_handlers)
	addu	$k0, $k0, $k1
	lw	$k0, %lo(exception_handlers)($k0)
	jr	$k0
	 nop
	.set	pop
	.end	except_vec3_generic

/*
 * The general vector of processors with virtual-coherency exceptions
 * (0x100 bytes): codes 31 and 14 invalidate the lines of BadVAddr here
 * and return; every other code dispatches as above.
 */
	.align	5
	.globl	except_vec3_r4000
	.ent	except_vec3_r4000
except_vec3_r4000:
	.set	push
	.set	noat
	.set	noreorder
	mfc0	$k1, $CP0_CAUSE
	li	$k0, 31 << 2
	andi	$k1, $k1, 0x7c
	beq	$k1, $k0, 1f
	 li	$k0, 14 << 2
	beq	$k1, $k0, 2f
	 lui	$k0, %hi(exception_handlers)
	addu	$k0, $k0, $k1
	lw	$k0, %lo(exception_handlers)($k0)
	jr	$k0
	 nop
1:	mfc0	$k0, $CP0_BADVADDR
	li	$k1, -4
	and	$k0, $k0, $k1
	mtc0	$zero, $CP0_TAGLO
	cache	Index_Store_Tag_D, 0($k0)
	cache	Hit_Writeback_Inv_SD, 0($k0)
	lui	$k0, %hi(vced_count)
	lw	$k1, %lo(vced_count)($k0)
	addiu	$k1, $k1, 1
	sw	$k1, %lo(vced_count)($k0)
	eret
2:	mfc0	$k0, $CP0_BADVADDR
	li	$k1, -4
	and	$k0, $k0, $k1
	mtc0	$zero, $CP0_TAGLO
	cache	Index_Store_Tag_D, 0($k0)
	cache	Hit_Writeback_Inv_SD, 0($k0)
	lui	$k0, %hi(vcei_count)
	lw	$k1, %lo(vcei_count)($k0)
	addiu	$k1, $k1, 1
	sw	$k1, %lo(vcei_count)($k0)
	eret
	.set	pop
	.end	except_vec3_r4000

/* The dedicated interrupt vector's placeholder until trap_init writes the jump (8 bytes). */
	.align	3
	.globl	except_vec4
	.ent	except_vec4
except_vec4:
	.set	push
	.set	noreorder
1:	b	1b
	 nop
	.set	pop
	.end	except_vec4

/* Stubs of the old vector layout (never installed on this processor). */
	.section .rodata.str1.4, "aMS", @progbits, 1
vec0_msg:
	.asciz	"Exception vector 0 called"
vec1_msg:
	.asciz	"Exception vector 1 called"
	.text

/* panic has C++ linkage. */
#define PANIC _Z5panicPKcz

	.align	5
	.globl	except_vec0_generic
	.ent	except_vec0_generic
except_vec0_generic:
	la	$a0, vec0_msg
	j	PANIC
	.end	except_vec0_generic

	.globl	except_vec1_generic
	.ent	except_vec1_generic
except_vec1_generic:
	la	$a0, vec1_msg
	j	PANIC
	.end	except_vec1_generic

/* One-jump stubs for the firmware's NMI and debug vectors. */
	.globl	except_vec_nmi
	.ent	except_vec_nmi
except_vec_nmi:
	.set	push
	.set	noreorder
	j	nmi_handler
	 nop
	.set	pop
	.end	except_vec_nmi

	.globl	except_vec_ejtag_debug
	.ent	except_vec_ejtag_debug
except_vec_ejtag_debug:
	.set	push
	.set	noreorder
	j	ejtag_debug_handler
	 nop
	.set	pop
	.end	except_vec_ejtag_debug

/*
 * The idle wait: one aligned 32-byte block, the flag test first and WAIT
 * its last instruction. An interrupt inside the block resumes at its
 * start (rollback_handle_int), so a reschedule raised by that interrupt
 * is seen before the processor sleeps.
 */
	.align	5
	.globl	r4k_wait
	.ent	r4k_wait
r4k_wait:
	.set	push
	.set	noreorder
	lw	$t0, TI_FLAGS($28)
	nop
	andi	$t0, $t0, _TIF_NEED_RESCHED
	bnez	$t0, 1f
	 nop
	nop
	nop
	wait
1:	jr	$ra
	 nop
	.set	pop
	.end	r4k_wait

/*
 * The interrupt entry, and in front of it the rollback variant used when
 * the idle wait is r4k_wait: before anything is saved, an EPC inside the
 * wait's block goes back to the block's start.
 */
	.align	5
	.globl	rollback_handle_int
	.ent	rollback_handle_int
rollback_handle_int:
	.set	push
	.set	noat
	.set	noreorder
	lui	$k1, %hi(r4k_wait)
	addiu	$k1, $k1, %lo(r4k_wait)
	mfc0	$k0, $CP0_EPC
	ori	$k0, $k0, 0x1f
	xori	$k0, $k0, 0x1f
	bne	$k0, $k1, handle_int
	 nop
	mtc0	$k0, $CP0_EPC
	ehb
	.set	pop
	.end	rollback_handle_int

	.globl	handle_int
	.ent	handle_int
handle_int:
	.set	push
	.set	noat
	SAVE_ALL
	CLI
	.set	at
	/* s0 keeps the previous current-frame pointer for ret_from_irq. */
	lw	$s0, TI_REGS($28)
	sw	$sp, TI_REGS($28)
	la	$ra, ret_from_irq
	j	plat_irq_dispatch
	.set	pop
	.end	handle_int

/* The steps of the handle_* rows after the full save. */
	.macro	__BUILD_clear_cli
	CLI
	.endm

	.macro	__BUILD_clear_sti
	STI
	.endm

	.macro	__BUILD_clear_kmode
	KMODE
	.endm

	/* Address errors keep BadVAddr in the frame. */
	.macro	__BUILD_clear_ade
	mfc0	$t0, $CP0_BADVADDR
	sw	$t0, PT_BVADDR($sp)
	KMODE
	.endm

	/* FP exceptions: clear the FCSR cause bits, pass the FCSR as it was. */
	.macro	__BUILD_clear_fpe
	.set	push
	.set	hardfloat
	cfc1	$a1, $31
	li	$a2, ~(0x3f << 12)
	and	$a2, $a2, $a1
	ctc1	$a2, $31
	.set	pop
	STI
	.endm

	.macro	__BUILD_silent exception
	.endm

	/* "Got <exception> at <EPC>" */
	.macro	__BUILD_verbose exception
	.section .rodata.str1.4, "aMS", @progbits, 1
8:	.asciz	"Got \exception at %08lx\n"
	.text
	lw	$a1, PT_EPC($sp)
	la	$a0, 8b
	jal	printk
	.endm

	.macro	BUILD_HANDLER exception handler clear verbose
	.align	5
	.globl	handle_\exception
	.ent	handle_\exception
handle_\exception:
	.set	push
	.set	noat
	SAVE_ALL
	.globl	handle_\exception\()_int
handle_\exception\()_int:
	__BUILD_clear_\clear
	.set	at
	__BUILD_\verbose \exception
	move	$a0, $sp
	la	$ra, ret_from_exception
	j	do_\handler
	.set	pop
	.end	handle_\exception
	.endm

	BUILD_HANDLER adel ade ade silent
	BUILD_HANDLER ades ade ade silent
	BUILD_HANDLER ibe be cli silent
	BUILD_HANDLER dbe be cli silent
	BUILD_HANDLER bp bp sti silent
	BUILD_HANDLER ri ri sti silent
	BUILD_HANDLER cpu cpu sti silent
	BUILD_HANDLER ov ov sti silent
	BUILD_HANDLER tr tr sti silent
	BUILD_HANDLER fpe fpe fpe silent
	BUILD_HANDLER mdmx mdmx sti silent
	BUILD_HANDLER watch watch cli silent
	BUILD_HANDLER mcheck mcheck cli verbose
	BUILD_HANDLER mt mt sti silent
	BUILD_HANDLER dsp dsp sti silent
	BUILD_HANDLER reserved reserved sti verbose

/*
 * RDHWR v1, $29 answered without a frame: the TLS value of the current
 * thread (its record found from kernelsp), EPC past the instruction. Any
 * other reserved instruction (and RDHWR in a delay slot, where EPC names
 * the branch) goes to handle_ri.
 */
	.align	5
	.globl	handle_ri_rdhwr
	.ent	handle_ri_rdhwr
handle_ri_rdhwr:
	.set	push
	.set	noat
	.set	noreorder
	mfc0	$k1, $CP0_EPC
	lui	$k0, INSN_RDHWR_V1_29 >> 16
	lw	$k1, 0($k1)
	ori	$k0, $k0, INSN_RDHWR_V1_29 & 0xffff
	bne	$k0, $k1, handle_ri
	 nop
	lui	$k1, %hi(kernelsp)
	lw	$k1, %lo(kernelsp)($k1)
	ori	$k1, $k1, THREAD_SIZE - 1
	xori	$k1, $k1, THREAD_SIZE - 1
	mfc0	$k0, $CP0_EPC
	lw	$v1, TI_TP_VALUE($k1)
	addiu	$k0, $k0, 4
	mtc0	$k0, $CP0_EPC
	ehb
	eret
	.set	pop
	.end	handle_ri_rdhwr

/* NMI: full save, the report (which does not return), full restore. */
	.align	5
	.globl	nmi_handler
	.ent	nmi_handler
nmi_handler:
	.set	push
	.set	noat
	SAVE_ALL
	.set	at
	move	$a0, $sp
	jal	nmi_exception_handler
	.set	noat
	RESTORE_ALL
	eret
	.set	pop
	.end	nmi_handler

/*
 * EJTAG debug: only SDBBP (Debug bit 1) is reported; k0 waits in DESAVE,
 * k1 in ejtag_debug_buffer, while the frame is in use.
 */
	.align	5
	.globl	ejtag_debug_handler
	.ent	ejtag_debug_handler
ejtag_debug_handler:
	.set	push
	.set	noat
	.set	noreorder
	mtc0	$k0, $CP0_DESAVE
	mfc0	$k0, $CP0_DEBUG
	sll	$k0, $k0, 30		/* SDBBP to the sign bit */
	bgez	$k0, 1f
	 nop
	lui	$k0, %hi(ejtag_debug_buffer)
	sw	$k1, %lo(ejtag_debug_buffer)($k0)
	.set	reorder
	SAVE_ALL
	.set	at
	move	$a0, $sp
	jal	ejtag_exception_handler
	.set	noat
	RESTORE_ALL
	lui	$k0, %hi(ejtag_debug_buffer)
	lw	$k1, %lo(ejtag_debug_buffer)($k0)
1:	mfc0	$k0, $CP0_DESAVE
	.set	noreorder
	deret
	 nop
	.set	pop
	.end	ejtag_debug_handler

/* Return through a hazard barrier. */
	.globl	mips_ihb
	.ent	mips_ihb
mips_ihb:
	.set	push
	.set	noreorder
	jr.hb	$ra
	 nop
	.set	pop
	.end	mips_ihb
