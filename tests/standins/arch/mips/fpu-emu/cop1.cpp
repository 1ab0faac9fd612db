/* The FPU emulator stand-in, answering what a test chose (SIGILL by default) and its fault address. */
#include <qarno/signal.h>
#include <asm/traps.h>
#include "cop1.h"

constinit int stand_in_fpemu_signal = SIGILL;
constinit void *stand_in_fpemu_fault;

int fpu_emulator_cop1Handler(ptregs *, mips_fpu_struct *, int, void **fault_addr)
{
	*fault_addr = stand_in_fpemu_fault;
	return stand_in_fpemu_signal;
}
