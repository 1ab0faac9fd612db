/* Serial-console services used during start-up. */
#pragma once

/*
 * Starts the boot console "uart" on the 16550 the text names:
 * "uart,<access>,<address>[,<options>]" or "uart8250,..." with the access
 * "io", "mmio" (byte registers) or "mmio32" (32-bit registers, shift 2),
 * e.g. "uart,mmio32,0x10400b00,115200n8". Without options the speed is
 * read from the UART. Only the first successful call takes effect.
 * Returns 0 (also for a text meant for another console), -EINVAL for an
 * unknown access, -ENOMEM when the registers cannot be mapped.
 */
int setup_early_serial8250_console(char *cmdline);

/*
 * For the serial console's early set-up: renames the console option the
 * early console was chosen by ("uart" line 8250, else line 0) to the 8250
 * line at the early port's address. The entry number, -1 when no entry
 * matched, -ENODEV without an early port or such a line.
 */
int serial8250_find_port_for_earlycon();

#include <qarno/types.h>

/* A serial line's settings as TIOCGSERIAL and TIOCSSERIAL exchange them with user space. */
struct serial_struct {
	int type;
	int line;
	unsigned int port;
	int irq;
	int flags;
	int xmit_fifo_size;
	int custom_divisor;
	int baud_base;
	u16 close_delay;    /* hundredths of a second */
	u8 io_type;
	u8 reserved_char[1];
	int hub6;
	u16 closing_wait;   /* hundredths of a second; 65535: do not wait */
	u16 closing_wait2;
	u32 iomem_base;     /* physical register base */
	u16 iomem_reg_shift;
	unsigned int port_high;
	u32 iomap_base;
};
static_assert(sizeof(serial_struct) == 60 && __builtin_offsetof(serial_struct, close_delay) == 32 &&
	      __builtin_offsetof(serial_struct, io_type) == 34 && __builtin_offsetof(serial_struct, hub6) == 36 &&
	      __builtin_offsetof(serial_struct, closing_wait) == 40 && __builtin_offsetof(serial_struct, iomem_base) == 44 &&
	      __builtin_offsetof(serial_struct, iomem_reg_shift) == 48 && __builtin_offsetof(serial_struct, port_high) == 52 &&
	      __builtin_offsetof(serial_struct, iomap_base) == 56);

/* The line counters TIOCGICOUNT reports, in the order of uart_icount. */
struct serial_icounter_struct {
	int cts, dsr, rng, dcd, rx, tx, frame, overrun, parity, brk, buf_overrun;
};
static_assert(sizeof(serial_icounter_struct) == 44);
