/*
 * The cache-error vector, copied to offset 0x100 of the uncached exception
 * base. It runs uncached: it makes KSEG0 uncached too (Config K0 = 2),
 * waits out the hazard and jumps to cache_parity_error, which reports and
 * stops. The jump stays in the vector's KSEG1 segment, so the report runs
 * uncached as well. Never returns.
 */
#include <asm/mipsregs.h>

	.set	push
	.set	noreorder
	.set	noat
	.set	mips32r2

	.text
	.align	5
	.globl	except_vec2_generic
	.type	except_vec2_generic, @function
except_vec2_generic:
	mfc0	$26, $CP0_CONFIG
	li	$27, ~CONF_CM_CMASK
	and	$26, $26, $27
	ori	$26, $26, CONF_CM_UNCACHED
	mtc0	$26, $CP0_CONFIG
	sll	$0, $0, 1
	sll	$0, $0, 1
	sll	$0, $0, 1
	j	cache_parity_error
	 nop
	/* The copy takes 128 bytes. */
	.fill	(0x80 - (. - except_vec2_generic)) / 4, 4, 0
	.size	except_vec2_generic, . - except_vec2_generic

	.set	pop
