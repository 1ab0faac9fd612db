/*
 * A serial line as user space reaches it: the node of ttyS1 opened
 * through the o32 entry, its received bytes and their flags reaching the
 * line discipline, its serial ioctls through the tty core.
 */
#include <qarno/irqflags.h>
#include <qarno/serial.h>
#include <qarno/serial_8250.h>
#include "tests/drivers/tty/serial/serial_fixture.h"
#include "tests/drivers/tty/tty_io_fixture.h"

using namespace ttyio;

KTEST(drivers_8250_file, ttys1_hands_received_bytes_and_their_flags_to_its_discipline)
{
	term t;
	call(NR_MKNOD, filet::user_string("ttyS1"), S_IFCHR | 0666, user_dev(MKDEV(4, 65)));
	long fd = t.open("ttyS1", O_RDWR_ | O_NOCTTY_ | O_NONBLOCK_);
	KT_ASSERT_GE(fd, 0l);
	tty_struct *tty = t.tty(fd);
	KT_EXPECT_EQ(tty->driver, serial8250_reg.tty_driver);
	KT_EXPECT_EQ(tty->index, 1);
	KT_EXPECT_EQ(tty->driver_data, (void *)&serial8250_reg.state[1]);
	t.record(fd);
	ktermios old = tty->termios;
	tty->termios.c_iflag |= INPCK | BRKINT;
	tty->ops->set_termios(tty, &old);

	sim::uart_receive(1, 'x');
	sim::uart_receive(1, 0, sim::UART_RX_BREAK);
	sim::uart_receive(1, 'p', sim::UART_RX_PARITY);
	{
		unsigned long flags = local_irq_save();
		local_irq_enable();
		local_irq_restore(flags);
	}
	sleept::settle();
	KT_ASSERT_EQ(rec.received, 3);
	static const u8 want_chars[] = { 'x', 0, 'p' };
	static const char want_flags[] = { TTY_NORMAL, TTY_BREAK, TTY_PARITY };
	KT_EXPECT_MEMEQ(rec.last_in, want_chars, 3);
	KT_EXPECT_MEMEQ(rec.last_flags, want_flags, 3);

	/* The serial ioctls come through the tty core to the line. */
	KT_EXPECT_EQ(t.ioctl(fd, TIOCGSERIAL, ua(1024)), 0);
	const serial_struct *ss = reinterpret_cast<const serial_struct *>(filet::umem + 1024);
	KT_EXPECT_EQ(ss->type, 4);
	KT_EXPECT_EQ(ss->line, 1);
	KT_EXPECT_EQ(ss->irq, 66);
	KT_EXPECT_EQ(ss->iomem_base, 0x10400b40u);
}

KTEST(drivers_8250_file, ttys1_echoes_a_typed_line_and_reads_it_back)
{
	term t;
	call(NR_MKNOD, filet::user_string("ttyS1"), S_IFCHR | 0666, user_dev(MKDEV(4, 65)));
	long fd = t.open("ttyS1", O_RDWR_ | O_NOCTTY_ | O_NONBLOCK_);
	KT_ASSERT_GE(fd, 0l);
	sim::uart_tx_log_clear(1);
	for (const char *c = "hi\r"; *c; c++)
		sim::uart_receive(1, (u8)*c);
	{
		unsigned long flags = local_irq_save();
		local_irq_enable();
		local_irq_restore(flags);
	}
	sleept::settle();
	{
		unsigned long flags = local_irq_save();
		local_irq_enable();
		local_irq_restore(flags);
	}
	size_t len;
	const u8 *sent = sim::uart_tx_log(1, &len);
	KT_EXPECT_EQ(len, 4u);
	KT_EXPECT_MEMEQ(sent, "hi\r\n", 4);
	KT_EXPECT_EQ(call(NR_READ, (u32)fd, ua(2048), 16), 3u);
	KT_EXPECT_MEMEQ(filet::umem + 2048, "hi\n", 3);
}
