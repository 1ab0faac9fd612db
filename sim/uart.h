/*
 * The chip's two 16550-compatible UARTs (32-bit registers, shift 2): the
 * registers a polling console uses, with the divisor latch behind LCR bit
 * 7. Tests read the register state and make a UART fail through these
 * hooks.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

/* The UARTs as the boot firmware leaves them: 8n1 at 115200 baud (divisor 44 of 81 MHz). */
constexpr u8 UART_FIRMWARE_DIVISOR = 44;
constexpr u8 UART_FIRMWARE_LCR = 0x03;

struct uart_registers {
	u8 ier, fcr, lcr, mcr, dll, dlm, scr;
};

enum class uart_fault : u8 {
	none,
	absent,   /* nothing answers: every read gives all ones, writes are lost */
	tx_stuck, /* the transmitter never gets ready: LSR reads 0, bytes still go out */
};

/* n: 0 or 1. The firmware's state, no fault, counters cleared. */
void uart_reset(unsigned n);
void uart_set_fault(unsigned n, uart_fault fault);
const uart_registers &uart_regs(unsigned n);
/* LSR reads and bytes transmitted since the last reset. */
unsigned long uart_lsr_reads(unsigned n);
unsigned long uart_tx_bytes(unsigned n);

} // namespace sim
