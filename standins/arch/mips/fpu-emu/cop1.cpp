/*
 * The FPU instruction emulator, until it exists: an instruction the FPU
 * cannot complete cannot be completed, so the answer is SIGILL.
 */
#include <qarno/signal.h>
#include <asm/traps.h>

int fpu_emulator_cop1Handler(ptregs *, mips_fpu_struct *, int, void **fault_addr)
{
	*fault_addr = nullptr;
	return SIGILL;
}
