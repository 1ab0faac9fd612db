/*
 * Time on the simulated machine: the processor's Count/Compare timer, the
 * processor spinning (which is what moves the virtual clock while kernel
 * code busy-waits), and the chip's 27 MHz peripheral timers.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

/* Count/Compare, for cp0.cpp: Count runs at the count rate from its last write. */
void cp0_timer_reset();
u32 cp0_count();
void cp0_count_write(u32 value);
u32 cp0_compare();
void cp0_compare_write(u32 value);
/* Cause.TI: Count has reached Compare since Compare was last written. */
bool cp0_timer_pending();

/* Test hooks. The Count rate (half the processor clock; 200 MHz at reset). */
void cp0_set_count_hz(u64 hz);
u64 cp0_count_hz();
/* The next Compare write is followed by ns of virtual time (a stall between the kernel's reads). */
void cp0_stall_after_compare_write(u64 ns);
/* The next Compare write lands ns late (a stall between the kernel's read of Count and the write). */
void cp0_stall_before_compare_write(u64 ns);
/* A broken timer: Count reaching Compare raises nothing. */
void cp0_set_timer_dead(bool dead);

/*
 * The processor spins for ns of virtual time, taking each interrupt as it
 * becomes due (at the Count/Compare match itself); with end_at_interrupt
 * it returns right after the first one taken. Tests use it to let time
 * pass with interrupts running.
 */
void cpu_spin(u64 ns, bool end_at_interrupt = false);

/*
 * A device model's timed work: cpu_spin stops the clock at due_ns (0:
 * nothing due) and calls run, which may raise interrupts and set a new
 * due time. Registered once; at most a few.
 */
struct device_event {
	u64 due_ns;
	void (*run)();
};
void device_event_add(device_event *ev);
/*
 * While a device follows the host's clock (a host wire attached), the
 * hook is given each idle step the clock would jump and answers how far
 * it really moves: it waits up to that long in host time for its device.
 */
extern u64 (*device_idle_hook)(u64 step_ns);

/* The peripheral timer block: power-on state (all stopped, every word 0). */
void upg_reset();

} // namespace sim
