/*
 * The 8250 driver on whichever board runs the tests (the hosted model or
 * the emulator's COM1): ttyS0 found as a 16550A and the console, and a
 * line that sends and receives through the UART's own loopback with its
 * interrupts.
 */
#include <qarno/console.h>
#include <qarno/delay.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include "tests/drivers/tty/serial/serial_line.h"

using namespace serial_test;

KTEST(drivers_8250_board, ttys0_is_a_16550a_and_the_console)
{
	uart_8250_port *up = serial8250_get_port(0);
	KT_EXPECT_EQ(up->port.type, PORT_16550A);
	KT_EXPECT_EQ(up->port.fifosize, 16u);
	KT_EXPECT_EQ(up->capabilities, UCAP_FIFO);
	KT_EXPECT_NE(up->port.irq, 0u);
	KT_EXPECT_TRUE(serial8250_reg.cons->flags & CONSOLE_ENABLED);
	KT_EXPECT_EQ(serial8250_reg.cons->index, 0);
	KT_EXPECT_EQ(console_drivers, serial8250_reg.cons);
}

KTEST(drivers_8250_board, ttys0_sends_and_receives_through_loopback)
{
	open_line l(0);
	KT_ASSERT_EQ(l.result, 0);
	uart_port *p = &serial8250_get_port(0)->port;
	u32 rx = p->icount.rx, tx = p->icount.tx;
	u8 chars[8];
	char flags[8];
	int n;
	{
		/* No printing meanwhile: the console's bytes would loop back too. */
		l.tty->ops->tiocmset(l.tty, TIOCM_LOOP, 0);
		KT_EXPECT_EQ(l.tty->ops->write(l.tty, (const u8 *)"loop", 4), 4);
		unsigned long f = local_irq_save();
		local_irq_enable();
		for (int ms = 0; ms < 200 && (n = flip_contents(p, chars, flags, 8)) < 4; ms++)
			mdelay(1);
		local_irq_restore(f);
		l.tty->ops->tiocmset(l.tty, 0, TIOCM_LOOP);
	}
	KT_ASSERT_EQ(n, 4);
	KT_EXPECT_MEMEQ(chars, "loop", 4);
	static const char normal[4] = {};
	KT_EXPECT_MEMEQ(flags, normal, 4);
	KT_EXPECT_EQ(p->icount.rx - rx, 4u);
	KT_EXPECT_EQ(p->icount.tx - tx, 4u);
}
