/*
 * The chip's level-1 interrupt controller (96 level sources in three
 * words, all masked at power-on) and the processor's interrupt lines:
 * which Cause.IP bits the hardware drives, and taking the interrupt
 * exception when one is pending and enabled.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

/* Tests: a chip source (1-96, as the kernel numbers them) asserts or stops asserting. */
void intc_raise(unsigned irq);
void intc_lower(unsigned irq);
/* Tests: the mask-status word w (1 = masked) and every source's level, as the hardware has them. */
u32 intc_mask(unsigned w);
/* Power-on state: nothing asserting, everything masked, access log empty, no interrupt being taken. */
void intc_reset();

/* One register access, as the controller saw it (offset from 0x10001400). */
struct intc_access {
	u32 offset;
	u32 value;
	bool write;
};
/* The accesses since the last reset, oldest first (at most 64 kept; the count goes on). */
unsigned intc_accesses(const intc_access **log);

/* For cp0.cpp: Cause as it reads, the stored bits with those the hardware drives (IP2-IP7, TI). */
u32 cpu_cause();

/*
 * Takes the interrupt exception while one is pending and enabled (IE set,
 * EXL and ERL clear, Cause.IP AND Status.IM not zero); true if it took
 * one. A line that stays asserted through its handler over and over is a
 * fatal interrupt storm.
 */
bool cpu_take_interrupts();

} // namespace sim

/*
 * The interrupt exception as the processor takes it: once trap set-up has
 * installed the vectors, through the vector to the hosted interrupt entry
 * and its return path (exception.cpp); before that, the board's
 * dispatcher alone with Status.EXL set, so that the interrupt layer can be
 * tested on its own.
 */
extern "C" void sim_take_interrupt();
