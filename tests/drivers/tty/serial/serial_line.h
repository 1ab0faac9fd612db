/*
 * A tty record opened on a serial line through the serial core's
 * operations, as the tty core would open it, and the line's flip chunks
 * as a test reads them. Both builds.
 */
#pragma once

#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/serial_8250.h>
#include <qarno/serial_core.h>
#include <qarno/slab.h>
#include <qarno/tty.h>

namespace serial_test {

/* A tty of line n opened through the serial core, closed and freed at the end. */
struct open_line {
	tty_struct *tty;
	int result;

	explicit open_line(int n)
	{
		tty = (tty_struct *)kmalloc(sizeof(tty_struct), GFP_KERNEL | __GFP_ZERO);
		tty->magic = TTY_MAGIC;
		tty->driver = serial8250_reg.tty_driver;
		tty->ops = tty->driver->ops;
		tty->index = n;
		tty->port = &serial8250_reg.state[n].port;
		tty->termios = tty->driver->init_termios;
		snprintf(tty->name, sizeof(tty->name), "ttyS%d", n);
		init_waitqueue_head(&tty->write_wait);
		init_waitqueue_head(&tty->read_wait);
		mutex_init(&tty->legacy_mutex);
		mutex_init(&tty->termios_mutex);
		tty->count = 1;
		tty->kref = 1;
		result = tty->ops->open(tty, &filp);
	}
	~open_line()
	{
		tty_lock(tty);
		tty->ops->close(tty, &filp);
		tty_unlock(tty);
		kfree(tty);
	}
	/* Opened without waiting for carrier. */
	file filp = { .f_flags = O_NONBLOCK };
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

} // namespace serial_test
