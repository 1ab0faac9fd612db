/*
 * The board's two UARTs behind the 8250 driver (the board registers its
 * platform device "serial8250" at start-up), and a tty record opened on
 * a line through the serial core's operations.
 */
#pragma once

#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/platform_device.h>
#include <qarno/serial.h>
#include <qarno/serial_8250.h>
#include <qarno/serial_core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include "sim/uart.h"
#include "tests/drivers/tty/serial/serial_line.h"
#include "tests/ktest/test_cred.h"

namespace serial_test {

constexpr unsigned int BOARD_CLOCK = 81000000;
constexpr unsigned long UART0 = 0x10400b00, UART1 = 0x10400b40;

inline plat_serial8250_port board_ports[] = {
	{ .iobase = 0, .membase = nullptr, .mapbase = UART0, .irq = 22, .irqflags = 0, .uartclk = BOARD_CLOCK,
	  .private_data = nullptr, .regshift = 2, .iotype = UPIO_MEM32, .hub6 = 0,
	  .flags = UART_F_IOREMAP | UART_F_BOOT_AUTOCONF, .type = 0, .serial_in = nullptr, .serial_out = nullptr,
	  .set_termios = nullptr, .handle_irq = nullptr, .pm = nullptr, .handle_break = nullptr },
	{ .iobase = 0, .membase = nullptr, .mapbase = UART1, .irq = 66, .irqflags = 0, .uartclk = BOARD_CLOCK,
	  .private_data = nullptr, .regshift = 2, .iotype = UPIO_MEM32, .hub6 = 0,
	  .flags = UART_F_IOREMAP | UART_F_BOOT_AUTOCONF, .type = 0, .serial_in = nullptr, .serial_out = nullptr,
	  .set_termios = nullptr, .handle_irq = nullptr, .pm = nullptr, .handle_break = nullptr },
	{},
};

/* The board's device, registered by the board at start-up. */
inline platform_device *board_device()
{
	device *dev = bus_find_device_by_name(&platform_bus_type, nullptr, "serial8250.0");
	if (dev)
		put_device(dev);
	return dev ? to_platform_device(dev) : nullptr;
}

/* Registers line n's UART again as the board describes it (or polled, or on another interrupt): its line, or -errno. */
inline int register_again(int n, bool polled = false, unsigned int irq = 0)
{
	uart_8250_port up;
	memset(&up, 0, sizeof(up));
	const plat_serial8250_port &b = board_ports[n];
	up.port.mapbase = b.mapbase;
	up.port.irq = polled ? 0 : irq ? irq : b.irq;
	up.port.uartclk = b.uartclk;
	up.port.regshift = b.regshift;
	up.port.iotype = b.iotype;
	up.port.flags = b.flags;
	up.port.dev = &board_device()->dev;
	return serial8250_register_8250_port(&up);
}

/* The caller without CAP_SYS_ADMIN for a scope. */
struct unprivileged {
	kernel_cap_t saved = test_cred().cap_effective;
	unprivileged() { test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN); }
	~unprivileged() { test_cred().cap_effective = saved; }
};

inline uart_port *line(int n) { return &serial8250_get_port(n)->port; }

inline unsigned divisor(unsigned n) { return sim::uart_regs(n).dlm << 8 | sim::uart_regs(n).dll; }

} // namespace serial_test
