/*
 * The chip's two 16550A UARTs (32-bit registers, shift 2): 16-byte
 * transmit and receive FIFOs, the interrupt identification with its
 * priorities, line and modem status with their delta bits, loopback,
 * scratch and the divisor latch. UART 0 drives chip interrupt 22, UART 1
 * interrupt 66. Tests feed the receiver, set the modem inputs, hold the
 * transmitter and read what was sent through these hooks.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

/* The UARTs as the boot firmware leaves them: 8n1 at 115200 baud (divisor 44 of 81 MHz). */
constexpr u8 UART_FIRMWARE_DIVISOR = 44;
constexpr u8 UART_FIRMWARE_LCR = 0x03;
constexpr unsigned UART_IRQ[2] = { 22, 66 };
constexpr unsigned UART_FIFO_SIZE = 16;

/* fcr: the last value written to the FIFO control register (it cannot be read back). */
struct uart_registers {
	u8 ier, fcr, lcr, mcr, dll, dlm, scr;
};

enum class uart_fault : u8 {
	none,
	absent,   /* nothing answers: every read gives all ones, writes are lost */
	tx_stuck, /* the transmitter never gets ready: LSR reads 0, bytes still go out */
};

/*
 * What answers at the registers: the board's 16550A, or, for the
 * driver's probe, an older part (no FIFO; no scratch register on the
 * 8250; a FIFO that does not work on the 16550) or a 16C950 (enhanced
 * feature register behind LCR 0xbf, indexed registers with its
 * identification; the additional control register's transmitter disable
 * holds the transmitter as uart_hold_tx does, and 0 written to the
 * indexed CSR resets that register).
 */
enum class uart_kind : u8 { i16550a, i8250, i16450, i16550, i16c950 };
void uart_set_kind(unsigned n, uart_kind kind);

/* Line conditions of a received byte, as LSR reports them with it. */
enum : u8 {
	UART_RX_OVERRUN = 0x02, /* a byte before this one was lost: shown with this one */
	UART_RX_PARITY = 0x04,
	UART_RX_FRAME = 0x08,
	UART_RX_BREAK = 0x10,
};

/* Modem-status inputs (MSR bits); at reset a terminal is attached: CTS, DSR and DCD up. */
enum : u8 { UART_CTS = 0x10, UART_DSR = 0x20, UART_RI = 0x40, UART_DCD = 0x80 };

/* n: 0 or 1. The firmware's state, a 16550A without fault, FIFOs and logs empty, counters cleared. */
void uart_reset(unsigned n);
void uart_set_fault(unsigned n, uart_fault fault);
const uart_registers &uart_regs(unsigned n);
/* LSR reads and bytes transmitted since the last reset. */
unsigned long uart_lsr_reads(unsigned n);
unsigned long uart_tx_bytes(unsigned n);

/*
 * A byte arrives on the line with the given UART_RX_* conditions. Into a
 * full receiver it is lost and the overrun bit is set. The receive
 * time-out of a FIFO holding fewer bytes than its trigger level is due at
 * once (the model has no character timing).
 */
void uart_receive(unsigned n, u8 byte, u8 conditions = 0);
/* The external modem inputs (UART_CTS | ...); changes set the delta bits. */
void uart_set_modem_inputs(unsigned n, u8 inputs);
/*
 * A held transmitter never shows its holding register empty (no THRE, no
 * transmit interrupt) and keeps what is written in its FIFO; releasing it
 * sends them and raises the transmit interrupt.
 */
void uart_hold_tx(unsigned n, bool hold);
/* The bytes sent on the line since power-on, the last reset or clear (the first 64 KB are kept). */
const u8 *uart_tx_log(unsigned n, size_t *len);
void uart_tx_log_clear(unsigned n);
/* Whether the UART's interrupt output is asserted. */
bool uart_irq_asserted(unsigned n);

} // namespace sim
