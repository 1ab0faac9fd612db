/*
 * The board's two UARTs behind the 8250 driver: the platform device
 * "serial8250" with the board's data, registered once per suite (its
 * ports are never removed: the console keeps using line 0), and a tty
 * record opened on a line through the serial core's operations.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/platform_device.h>
#include <qarno/serial.h>
#include <qarno/serial_8250.h>
#include <qarno/serial_core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include "sim/uart.h"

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

/* Registers the board's device once; before that, a test may make a UART fail. */
inline platform_device *board_device()
{
	static platform_device *pdev;
	if (!pdev)
		pdev = platform_device_register_data(nullptr, "serial8250", 0, board_ports, sizeof(board_ports));
	return pdev;
}

inline uart_port *line(int n) { return &serial8250_get_port(n)->port; }

/* A tty of line n opened through the serial core, closed and freed at the end. */
struct open_line {
	tty_struct *tty;
	int result;

	explicit open_line(int n)
	{
		board_device();
		tty = (tty_struct *)kmalloc(sizeof(tty_struct), GFP_KERNEL | __GFP_ZERO);
		tty->magic = TTY_MAGIC;
		tty->driver = serial8250_reg.tty_driver;
		tty->ops = tty->driver->ops;
		tty->index = n;
		tty->termios = tty->driver->init_termios;
		snprintf(tty->name, sizeof(tty->name), "ttyS%d", n);
		init_waitqueue_head(&tty->write_wait);
		init_waitqueue_head(&tty->read_wait);
		result = tty->ops->open(tty, nullptr);
	}
	~open_line()
	{
		tty->ops->close(tty, nullptr);
		kfree(tty);
	}
	uart_state *state() { return (uart_state *)tty->driver_data; }
	int ioctl(unsigned int cmd, unsigned long arg) { return tty->ops->ioctl(tty, cmd, arg); }
	open_line(const open_line &) = delete;
	open_line &operator=(const open_line &) = delete;
};

/* The bytes and flags in the line's flip chunks, oldest first; count of pairs. */
inline int flip_contents(uart_port *port, u8 *chars, char *flags, int max)
{
	int n = 0;
	for (tty_buffer *b = port->state->port.buf.head; b; b = b->next)
		for (int i = b->read; i < b->commit && n < max; i++, n++) {
			chars[n] = b->char_buf_ptr[i];
			flags[n] = b->flag_buf_ptr[i];
		}
	return n;
}

inline unsigned divisor(unsigned n) { return sim::uart_regs(n).dlm << 8 | sim::uart_regs(n).dll; }

} // namespace serial_test
