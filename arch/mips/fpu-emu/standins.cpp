/*
 * Stand-ins for the FPU instruction emulator, which later work provides
 * (see the README's list of what the system does not do yet).
 */
#include <qarno/signal.h>
#include <asm/traps.h>

/*
 * No emulator: an instruction the FPU cannot complete cannot be completed,
 * so the answer is SIGILL, unless a test chooses another (and the fault
 * address that goes with it).
 */
constinit int stand_in_fpemu_signal = SIGILL;
constinit void *stand_in_fpemu_fault;

int fpu_emulator_cop1Handler(ptregs *, mips_fpu_struct *, int, void **fault_addr)
{
	*fault_addr = stand_in_fpemu_fault;
	return stand_in_fpemu_signal;
}

/* The context the emulator would start from: every slot a signalling NaN, FCSR 0. */
void fpu_emulator_init_fpu()
{
	mips_fpu_struct *ctx = current_fpu_context();
	for (u64 &r : ctx->fpr)
		r = 0x7ff800007ff80000ull;
	ctx->fcr31 = 0;
}

/* No emulated delay slots are ever set up, so no break returns from one. */
int do_dsemulret(ptregs *) { return 0; }
