/*
 * The FPU emulator's context and delay slots, until the emulator exists:
 * the context it would start from has every slot a signalling NaN and
 * FCSR 0; no emulated delay slot is ever set up, so no break returns from
 * one.
 */
#include <asm/traps.h>

void fpu_emulator_init_fpu()
{
	mips_fpu_struct *ctx = current_fpu_context();
	for (u64 &r : ctx->fpr)
		r = 0x7ff800007ff80000ull;
	ctx->fcr31 = 0;
}

int do_dsemulret(ptregs *) { return 0; }
