/* The FPU emulator stand-in's settings: its answer (SIGILL unless a test sets another) and fault address. */
#pragma once

extern int stand_in_fpemu_signal;
extern void *stand_in_fpemu_fault;
