/*
 * The 8250 driver on the board's two UARTs (the hosted 16550A model):
 * autoconfiguration, line settings, receive with its line conditions,
 * the transmit ring and the console hand-over from the early console.
 */
#include <qarno/bitops.h>
#include <qarno/console.h>
#include <qarno/device.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/serial.h>
#include <qarno/termios.h>
#include "drivers/tty/serial/8250.h"
#include "drivers/tty/serial/8250_early.h"
#include "kernel/printk-internal.h"
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/irqdesc.h>
#include <qarno/kdev_t.h>
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/kernel/console_fixture.h"
#include "tests/drivers/tty/serial/serial_fixture.h"

using namespace serial_test;

namespace {

/* Lets pending UART interrupts be taken (tests run with interrupts off). */
void take_interrupts()
{
	unsigned long flags = local_irq_save();
	local_irq_enable();
	local_irq_restore(flags);
}

unsigned count_of(const u8 *data, size_t len, const char *text)
{
	size_t n = strlen(text);
	unsigned found = 0;
	for (size_t i = 0; i + n <= len; i++)
		if (memcmp(data + i, text, n) == 0)
			found++;
	return found;
}

} // namespace

KTEST(drivers_8250_probe, the_board_uarts_are_found_as_16550a)
{
	KT_ASSERT_NOT_NULL(board_device());
	size_t n;
	const char *log = ring_text_since(0, &n);
	KT_EXPECT_NOT_NULL(strnstr(log, "Serial: 8250/16550 driver, 4 ports, IRQ sharing disabled\n", n));
	KT_EXPECT_NOT_NULL(strnstr(log, "serial8250.0: ttyS0 at MMIO 0x10400b00 (irq = 22) is a 16550A\n", n));
	KT_EXPECT_NOT_NULL(strnstr(log, "serial8250.0: ttyS1 at MMIO 0x10400b40 (irq = 66) is a 16550A\n", n));
	KT_EXPECT_NULL(strnstr(log, "detected caps", n));
	for (int i = 0; i < 2; i++) {
		uart_8250_port *up = serial8250_get_port(i);
		KT_EXPECT_EQ(up->port.type, PORT_16550A);
		KT_EXPECT_EQ(up->port.fifosize, 16u);
		KT_EXPECT_EQ(up->tx_loadsz, 16u);
		KT_EXPECT_EQ(up->capabilities, UCAP_FIFO);
		KT_EXPECT_EQ(up->port.membase, (void *)(0xa0000000ul + (i ? UART1 : UART0)));
	}
	/* Line 1 is not open: the probe left it 8n1 with its interrupts off and no loopback. */
	KT_EXPECT_EQ(sim::uart_regs(1).ier, 0);
	KT_EXPECT_EQ(sim::uart_regs(1).mcr & UART_MCR_LOOP, 0);
	/* Lines without hardware stay empty. */
	KT_EXPECT_EQ(serial8250_get_port(2)->port.type, PORT_UNKNOWN);

	/* The receive FIFO measures 16 bytes through loopback. */
	KT_EXPECT_EQ(size_fifo(serial8250_get_port(1)), 16);
	KT_EXPECT_EQ(sim::uart_regs(1).mcr & UART_MCR_LOOP, 0);
}

KTEST(drivers_8250_probe, the_driver_registers_lines_ttys0_to_ttys3)
{
	KT_EXPECT_STREQ(serial8250_reg.tty_driver->name, "ttyS");
	KT_EXPECT_STREQ(serial8250_reg.tty_driver->driver_name, "serial");
	KT_EXPECT_EQ(serial8250_reg.tty_driver->major, 4);
	KT_EXPECT_EQ(serial8250_reg.tty_driver->minor_start, 64);
	KT_EXPECT_EQ(serial8250_reg.tty_driver->num, 4u);
	KT_EXPECT_EQ(serial8250_reg.tty_driver->init_termios.c_cflag, 0x0cbdu);
	/* The same hardware registered again takes the same line. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(register_again(1), 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "serial8250.0: ttyS1 at MMIO 0x10400b40 (irq = 66) is a 16550A\n"));
	uart_8250_port none;
	memset(&none, 0, sizeof(none));
	KT_EXPECT_EQ(serial8250_register_8250_port(&none), -EINVAL); /* no clock */
}

KTEST(drivers_8250_probe, a_uart_that_does_not_answer_stays_untyped_but_its_line_opens)
{
	sim::uart_set_fault(1, sim::uart_fault::absent);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(register_again(1), 1);
	KT_EXPECT_EQ(line(1)->type, PORT_UNKNOWN);
	KT_EXPECT_FALSE(ring_logged_since(mark, "ttyS1 at"));
	{
		open_line l(1);
		KT_EXPECT_EQ(l.result, 0);
		KT_EXPECT_TRUE(test_bit(TTY_IO_ERROR, &l.tty->flags));
		KT_EXPECT_EQ(l.tty->ops->tiocmget(l.tty), -EIO);
		KT_EXPECT_EQ(l.ioctl(TIOCSERGETLSR, 0), -EIO);
	}
	sim::uart_set_fault(1, sim::uart_fault::none);
	KT_EXPECT_EQ(register_again(1), 1);
	KT_EXPECT_EQ(line(1)->type, PORT_16550A);
}

KTEST(drivers_8250_probe, the_probe_tells_the_kinds_of_uart_apart)
{
	static const struct {
		sim::uart_kind kind;
		unsigned type, fifosize;
		u16 caps;
		const char *report, *warning;
	} cases[] = {
		{ sim::uart_kind::i8250, PORT_8250, 1, 0, "is a 8250\n", nullptr },
		{ sim::uart_kind::i16450, PORT_16450, 1, 0, "is a 16450\n", nullptr },
		{ sim::uart_kind::i16550, PORT_16550, 1, 0, "is a 16550\n", nullptr },
		{ sim::uart_kind::i16c950, PORT_16C950, 128, UCAP_FIFO | UCAP_SLEEP, "is a 16C950/954\n",
		  "ttyS1: detected caps 00000700 should be 00000500\n" },
		{ sim::uart_kind::i16550a, PORT_16550A, 16, UCAP_FIFO, "is a 16550A\n", nullptr },
	};
	for (const auto &c : cases) {
		sim::uart_set_kind(1, c.kind);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(register_again(1), 1);
		KT_EXPECT_EQ(line(1)->type, c.type);
		KT_EXPECT_EQ(line(1)->fifosize, c.fifosize);
		KT_EXPECT_EQ(serial8250_get_port(1)->capabilities, c.caps);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.report));
		KT_EXPECT_EQ(ring_logged_since(mark, "detected caps"), c.warning != nullptr);
		if (c.warning)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.warning));
		/* The probe leaves LCR and MCR as it found them and the UART's interrupts off. */
		KT_EXPECT_EQ(sim::uart_regs(1).mcr & UART_MCR_LOOP, 0);
		KT_EXPECT_EQ(sim::uart_regs(1).ier, 0);
	}
}

KTEST(drivers_8250_probe, a_uart_gone_silent_fails_its_start_but_an_administrator_may_open_it)
{
	sim::uart_set_fault(1, sim::uart_fault::absent);
	{
		unprivileged u;
		u64 mark = ring_mark();
		open_line l(1);
		KT_EXPECT_EQ(l.result, -ENODEV);
		KT_EXPECT_TRUE(ring_logged_since(mark, "ttyS1: LSR safety check engaged!\n"));
	}
	{
		open_line l(1);
		KT_EXPECT_EQ(l.result, 0);
		KT_EXPECT_TRUE(test_bit(TTY_IO_ERROR, &l.tty->flags));
		KT_EXPECT_FALSE(l.state()->port.flags & ASYNC_INITIALIZED);
	}
	sim::uart_set_fault(1, sim::uart_fault::none);
}

KTEST(drivers_8250_termios, console_options_program_speed_and_fifo)
{
	board_device();
	static const struct {
		int baud;
		unsigned cflag_code, divisor;
		u8 fcr;
	} cases[] = {
		{ 115200, B115200, 44, 0x81 },
		{ 9600, B9600, 527, 0x81 },
		{ 100000, B57600, 88, 0x81 }, /* the first table rate not above it */
		{ 1200, B1200, 4219, 0x01 },  /* below 2400 the receive trigger is one byte */
		/* Below 1200 a rate keeps its own code: 600 is not run at 38400. */
		{ 600, B600, 8438, 0x01 },
		{ 300, B300, 16875, 0x01 },
		/* Below the slowest code, and a negative rate, the 38400 code. */
		{ 49, B38400, 132, 0x81 },
		{ 0, B38400, 132, 0x81 },
		{ -1, B38400, 132, 0x81 },
	};
	uart_port *p = line(1);
	for (const auto &c : cases) {
		console co = {};
		KT_EXPECT_EQ(uart_set_options(p, &co, c.baud, 'n', 8, 'n'), 0);
		KT_EXPECT_EQ((unsigned)co.cflag, CREAD | HUPCL | CLOCAL | CS8 | c.cflag_code);
		KT_EXPECT_EQ(divisor(1), c.divisor);
		KT_EXPECT_EQ(sim::uart_regs(1).fcr, c.fcr);
		/* The even-parity bit is set even without parity, where it does nothing. */
		KT_EXPECT_EQ(sim::uart_regs(1).lcr, UART_LCR_WLEN8 | UART_LCR_EPAR);
	}

	console co = {};
	uart_set_options(p, &co, 38400, 'e', 7, 'r');
	KT_EXPECT_EQ((unsigned)co.cflag, CREAD | HUPCL | CLOCAL | CS7 | PARENB | CRTSCTS | B38400);
	KT_EXPECT_EQ(sim::uart_regs(1).lcr, UART_LCR_WLEN7 | UART_LCR_PARITY | UART_LCR_EPAR);
	uart_set_options(p, &co, 9600, 'o', 8, 'n');
	KT_EXPECT_EQ(sim::uart_regs(1).lcr, UART_LCR_WLEN8 | UART_LCR_PARITY);

	/* The custom speed: 38400 asks for custom_divisor. */
	unsigned long flags = p->flags;
	p->flags |= UART_F_SPD_CUST;
	p->custom_divisor = 7;
	uart_set_options(p, nullptr, 38400, 'n', 8, 'n');
	KT_EXPECT_EQ(divisor(1), 7u);
	p->flags = flags;
	p->custom_divisor = 0;

	/* The drain time of a full FIFO at 115200 8n1, and the poll interval from it. */
	uart_set_options(p, nullptr, 115200, 'n', 8, 'n');
	KT_EXPECT_EQ(p->timeout, 21u);
	KT_EXPECT_EQ(uart_poll_timeout(p), 8ul);
}

KTEST(drivers_8250_termios, a_600_baud_console_runs_at_600_not_38400)
{
	board_device();
	console co = {};
	co.index = 1;
	char options[] = "600n8";
	KT_EXPECT_EQ(serial8250_reg.cons->setup(&co, options), 0);
	KT_EXPECT_EQ((unsigned)co.cflag & CBAUD, (unsigned)B600);
	KT_EXPECT_EQ(divisor(1), 8438u);
}

KTEST(drivers_8250_termios, option_texts_parse_into_their_parts)
{
	static const struct {
		const char *text;
		int baud, parity, bits, flow;
	} cases[] = {
		{ "115200n8", 115200, 'n', 8, 'x' },
		{ "9600", 9600, 'p', 5, 'x' },
		{ "38400e7r", 38400, 'e', 7, 'r' },
	};
	for (const auto &c : cases) {
		char text[16];
		strlcpy(text, c.text, sizeof(text));
		int baud = 0, parity = 'p', bits = 5, flow = 'x';
		uart_parse_options(text, &baud, &parity, &bits, &flow);
		KT_EXPECT_EQ(baud, c.baud);
		KT_EXPECT_EQ(parity, c.parity);
		KT_EXPECT_EQ(bits, c.bits);
		KT_EXPECT_EQ(flow, c.flow);
	}
}

KTEST(drivers_8250_rx, line_conditions_reach_the_flip_buffer_with_their_flags)
{
	open_line l(1);
	KT_ASSERT_EQ(l.result, 0);
	ktermios old = l.tty->termios;
	l.tty->termios.c_iflag |= INPCK | BRKINT;
	l.tty->ops->set_termios(l.tty, &old);
	uart_port *p = line(1);
	KT_EXPECT_EQ(sim::uart_regs(1).ier, UART_IER_RLSI | UART_IER_RDI);

	sim::uart_receive(1, 'a');
	sim::uart_receive(1, 'p', sim::UART_RX_PARITY);
	sim::uart_receive(1, 'f', sim::UART_RX_FRAME);
	sim::uart_receive(1, 0, sim::UART_RX_BREAK | sim::UART_RX_FRAME);
	sim::uart_receive(1, 'b', sim::UART_RX_OVERRUN);
	take_interrupts();
	KT_EXPECT_FALSE(sim::uart_irq_asserted(1));

	u8 chars[16];
	char flags[16];
	KT_ASSERT_EQ(flip_contents(p, chars, flags, 16), 6);
	static const u8 want_chars[] = { 'a', 'p', 'f', 0, 'b', 0 };
	static const char want_flags[] = { TTY_NORMAL, TTY_PARITY, TTY_FRAME, TTY_BREAK, TTY_NORMAL, TTY_OVERRUN };
	KT_EXPECT_MEMEQ(chars, want_chars, 6);
	KT_EXPECT_MEMEQ(flags, want_flags, 6);
	KT_EXPECT_EQ(p->icount.rx, 5u);
	KT_EXPECT_EQ(p->icount.parity, 1u);
	KT_EXPECT_EQ(p->icount.frame, 1u);
	KT_EXPECT_EQ(p->icount.brk, 1u);
	KT_EXPECT_EQ(p->icount.overrun, 1u);
}

KTEST(drivers_8250_rx, an_ignored_break_is_not_passed_on_as_a_nul_byte)
{
	open_line l(1);
	ktermios old = l.tty->termios;
	l.tty->termios.c_iflag |= IGNPAR | IGNBRK | INPCK;
	l.tty->ops->set_termios(l.tty, &old);
	uart_port *p = line(1);
	tty_port_destroy(&p->state->port);

	sim::uart_receive(1, 'p', sim::UART_RX_PARITY);
	sim::uart_receive(1, 0, sim::UART_RX_BREAK);
	sim::uart_receive(1, 'k');
	take_interrupts();
	u8 chars[8];
	char flags[8];
	KT_ASSERT_EQ(flip_contents(p, chars, flags, 8), 1);
	KT_EXPECT_EQ(chars[0], 'k');
	KT_EXPECT_EQ(flags[0], TTY_NORMAL);
}

KTEST(drivers_8250_rx, a_port_without_interrupt_is_polled_every_few_ticks)
{
	KT_ASSERT_EQ(register_again(1, true), 1);
	{
		open_line l(1);
		KT_ASSERT_EQ(l.result, 0);
		uart_port *p = line(1);
		KT_EXPECT_EQ(p->irq, 0u);
		/* 9600 8n1: a full FIFO drains in 16 + 20 jiffies; polled every half of that less 2. */
		KT_EXPECT_EQ(p->timeout, 36u);
		KT_EXPECT_EQ(uart_poll_timeout(p), 16ul);
		tickt::spin_until(get_jiffies_64() + 10);
		sim::uart_receive(1, 'q');
		take_interrupts();
		u8 chars[4];
		char flags[4];
		KT_EXPECT_EQ(flip_contents(p, chars, flags, 4), 0);
		tickt::spin_until(get_jiffies_64() + uart_poll_timeout(p));
		KT_ASSERT_EQ(flip_contents(p, chars, flags, 4), 1);
		KT_EXPECT_EQ(chars[0], 'q');
	}
	KT_EXPECT_EQ(register_again(1), 1);
}

KTEST(drivers_8250_rx, two_ports_on_one_interrupt_share_its_request)
{
	/* Line 1 said to be on UART 0's interrupt, 22 (its own UART stays wired to 66). */
	KT_ASSERT_EQ(register_again(1, false, 22), 1);
	irq_desc *desc = irq_to_desc(22);
	{
		open_line l1(1);
		KT_ASSERT_NOT_NULL(desc->action);
		irqaction *first = desc->action;
		{
			open_line l0(0);
			KT_EXPECT_EQ(desc->action, first);
			KT_EXPECT_NULL(desc->action->next);
			/* The handler walks the chain past line 1, which has no work, to line 0. */
			sim::uart_receive(0, 'z');
			take_interrupts();
			KT_EXPECT_FALSE(sim::uart_irq_asserted(0));
			u8 chars[4];
			char flags[4];
			KT_ASSERT_EQ(flip_contents(line(0), chars, flags, 4), 1);
			KT_EXPECT_EQ(chars[0], 'z');
		}
		KT_EXPECT_EQ(desc->action, first);
	}
	/* Freed with the last port's shut-down. */
	KT_EXPECT_NULL(desc->action);
	KT_EXPECT_EQ(register_again(1), 1);
}

KTEST(drivers_8250_tx, a_suspended_line_is_shut_down_and_started_again_on_resume)
{
	open_line l(1);
	KT_ASSERT_EQ(l.result, 0);
	tty_port *port = &l.state()->port;
	KT_EXPECT_EQ(sim::uart_regs(1).ier, UART_IER_RLSI | UART_IER_RDI);

	serial8250_suspend_port(1);
	KT_EXPECT_EQ(line(1)->suspended, 1);
	KT_EXPECT_TRUE(port->flags & ASYNC_SUSPENDED);
	KT_EXPECT_FALSE(port->flags & ASYNC_INITIALIZED);
	KT_EXPECT_EQ(l.state()->pm_state, (unsigned)UART_PM_STATE_OFF);
	KT_EXPECT_EQ(sim::uart_regs(1).ier, 0);
	KT_EXPECT_EQ(sim::uart_regs(1).mcr & UART_MCR_OUT2, 0);

	serial8250_resume_port(1);
	take_interrupts(); /* the restart's transmit interrupt finds nothing to send */
	KT_EXPECT_EQ(line(1)->suspended, 0);
	KT_EXPECT_FALSE(port->flags & ASYNC_SUSPENDED);
	KT_EXPECT_TRUE(port->flags & ASYNC_INITIALIZED);
	KT_EXPECT_EQ(l.state()->pm_state, (unsigned)UART_PM_STATE_ON);
	KT_EXPECT_EQ(sim::uart_regs(1).ier, UART_IER_RLSI | UART_IER_RDI);
	KT_EXPECT_EQ(divisor(1), 527u); /* the tty's 9600 applied again */
	KT_EXPECT_EQ(sim::uart_regs(1).mcr & UART_MCR_OUT2, UART_MCR_OUT2);
}

namespace {

/* The tty device of a board line (a child of the board's device), held for a scope. */
struct board_tty_device {
	dev_t devt;
	device *dev;
	explicit board_tty_device(int n) : devt(MKDEV(4, 64 + (u32)n))
	{
		dev = device_find_child(&board_device()->dev, &devt, device_match_devt);
	}
	~board_tty_device()
	{
		if (dev) {
			dev->should_wakeup = 0;
			put_device(dev);
		}
	}
};

/* Wake-up arming that succeeds on an interrupt line, for a scope (the board's controller has no wake control). */
struct wake_armable {
	irq_chip *chip;
	u32 flags;
	explicit wake_armable(unsigned irq) : chip(irq_to_desc(irq)->irq_data.chip), flags(chip->flags)
	{
		chip->flags |= IRQCHIP_SKIP_SET_WAKE;
	}
	~wake_armable() { chip->flags = flags; }
};

struct kept_console {
	bool saved = console_suspend_enabled;
	kept_console() { console_suspend_enabled = false; }
	~kept_console() { console_suspend_enabled = saved; }
};

} // namespace

KTEST(drivers_8250_tx, a_line_whose_tty_may_wake_the_system_stays_live_with_its_interrupt_armed)
{
	open_line l(1);
	KT_ASSERT_EQ(l.result, 0);
	tty_port *port = &l.state()->port;
	board_tty_device tty_dev(1);
	KT_ASSERT_NOT_NULL(tty_dev.dev);
	KT_EXPECT_TRUE(device_can_wakeup(tty_dev.dev));
	tty_dev.dev->should_wakeup = 1;
	wake_armable w(66);
	irq_desc *desc = irq_to_desc(66);

	serial8250_suspend_port(1);
	KT_EXPECT_EQ(line(1)->irq_wake, 1);
	KT_EXPECT_EQ(desc->wake_depth, 1u);
	KT_EXPECT_EQ(line(1)->suspended, 0);
	KT_EXPECT_FALSE(port->flags & ASYNC_SUSPENDED);
	KT_EXPECT_TRUE(port->flags & ASYNC_INITIALIZED);
	KT_EXPECT_EQ(sim::uart_regs(1).ier, UART_IER_RLSI | UART_IER_RDI);

	serial8250_resume_port(1);
	KT_EXPECT_EQ(line(1)->irq_wake, 0);
	KT_EXPECT_EQ(desc->wake_depth, 0u);
	KT_EXPECT_TRUE(port->flags & ASYNC_INITIALIZED);
}

KTEST(drivers_8250_tx, a_kept_console_is_not_suspended_but_its_transmitter_is_drained)
{
	open_line l(0);
	KT_ASSERT_EQ(l.result, 0);
	tty_port *port = &l.state()->port;
	u64 mark = ring_mark();
	{
		kept_console k;
		sim::uart_set_fault(0, sim::uart_fault::tx_stuck);
		serial8250_suspend_port(0);
		sim::uart_set_fault(0, sim::uart_fault::none);
		KT_EXPECT_TRUE(ring_logged_since(mark, "serial8250.0: ttyS0: Unable to drain transmitter\n"));
		KT_EXPECT_EQ(line(0)->suspended, 0);
		KT_EXPECT_TRUE(port->flags & ASYNC_INITIALIZED);
		KT_EXPECT_FALSE(port->flags & ASYNC_SUSPENDED);
		KT_EXPECT_EQ(l.state()->pm_state, (unsigned)UART_PM_STATE_ON);
		KT_EXPECT_EQ(sim::uart_regs(0).ier, UART_IER_RLSI | UART_IER_RDI);
		serial8250_resume_port(0);
		KT_EXPECT_TRUE(port->flags & ASYNC_INITIALIZED);
	}
	/* Draining in time says nothing, also when it empties at the last look, three waits on. */
	static int looks;
	static uart_hw_ops late = *line(0)->ops;
	late.tx_empty = [](uart_port *) -> unsigned { return ++looks >= 4; };
	const uart_hw_ops *ops = line(0)->ops;
	for (int at_last = 0; at_last < 2; at_last++) {
		mark = ring_mark();
		looks = 0;
		if (at_last)
			line(0)->ops = &late;
		{
			kept_console k;
			serial8250_suspend_port(0);
			line(0)->ops = ops;
			serial8250_resume_port(0);
		}
		KT_EXPECT_FALSE(ring_logged_since(mark, "Unable to drain"));
		if (at_last)
			KT_EXPECT_EQ(looks, 4);
	}
}

KTEST(drivers_8250_tx, hardware_flow_control_stops_and_restarts_output_with_cts)
{
	open_line l(1);
	KT_ASSERT_EQ(l.result, 0);
	ktermios old = l.tty->termios;
	l.tty->termios.c_cflag |= CRTSCTS;
	l.tty->ops->set_termios(l.tty, &old);
	KT_EXPECT_TRUE(l.state()->port.flags & ASYNC_CTS_FLOW);
	KT_EXPECT_TRUE(sim::uart_regs(1).ier & UART_IER_MSI);
	sim::uart_tx_log_clear(1);

	sim::uart_set_modem_inputs(1, sim::UART_DSR | sim::UART_DCD);
	take_interrupts();
	KT_EXPECT_EQ(l.tty->hw_stopped, 1u);
	KT_EXPECT_EQ(l.tty->ops->write(l.tty, (const u8 *)"abc", 3), 3);
	take_interrupts();
	size_t len;
	sim::uart_tx_log(1, &len);
	KT_EXPECT_EQ(len, 0u);

	sim::uart_set_modem_inputs(1, sim::UART_CTS | sim::UART_DSR | sim::UART_DCD);
	take_interrupts();
	KT_EXPECT_EQ(l.tty->hw_stopped, 0u);
	const u8 *sent = sim::uart_tx_log(1, &len);
	KT_ASSERT_EQ(len, 3u);
	KT_EXPECT_MEMEQ(sent, "abc", 3);
	KT_EXPECT_EQ(line(1)->icount.cts, 2u);
}

KTEST(drivers_8250_tx, the_ring_holds_4095_bytes_and_drains_them_in_order)
{
	static u8 data[5000];
	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = (u8)(i * 7 + i / 256);
	open_line l(1);
	KT_ASSERT_EQ(l.result, 0);
	uart_port *p = line(1);
	u32 sent = p->icount.tx;

	sim::uart_tx_log_clear(1);
	sim::uart_hold_tx(1, true);
	KT_EXPECT_EQ(l.tty->ops->write(l.tty, data, sizeof(data)), 4095);
	KT_EXPECT_EQ(l.tty->ops->write_room(l.tty), 0);
	KT_EXPECT_EQ(l.tty->ops->chars_in_buffer(l.tty), 4095);
	KT_EXPECT_EQ(l.tty->ops->write(l.tty, data, 10), 0);

	sim::uart_hold_tx(1, false);
	take_interrupts();
	size_t len;
	const u8 *log = sim::uart_tx_log(1, &len);
	KT_ASSERT_EQ(len, 4095u);
	KT_EXPECT_MEMEQ(log, data, 4095);
	KT_EXPECT_EQ(p->icount.tx - sent, 4095u);
	KT_EXPECT_EQ(l.tty->ops->chars_in_buffer(l.tty), 0);
	/* An empty ring turns the transmit interrupt off. */
	KT_EXPECT_EQ(sim::uart_regs(1).ier & UART_IER_THRI, 0);
}

/*
 * A 16C950's drained ring turns off the transmit interrupt only: what its
 * FIFO still holds goes out without waiting for the next write. Stopping
 * the tty disables the transmitter itself until the tty starts again.
 */
KTEST(drivers_8250_tx, a_drained_ring_leaves_the_16c950_transmitter_sending_its_fifo)
{
	sim::uart_set_kind(1, sim::uart_kind::i16c950);
	KT_ASSERT_EQ(register_again(1), 1);
	KT_ASSERT_EQ(line(1)->type, PORT_16C950);
	{
		open_line l(1);
		KT_ASSERT_EQ(l.result, 0);
		uart_8250_port *up = serial8250_get_port(1);
		size_t len;
		sim::uart_tx_log_clear(1);
		/* The bytes are in the FIFO, not yet on the line, when the ring runs empty. */
		sim::uart_hold_tx(1, true);
		KT_EXPECT_EQ(l.tty->ops->write(l.tty, (const u8 *)"abc", 3), 3);
		serial8250_tx_chars(up);
		KT_EXPECT_EQ(l.tty->ops->chars_in_buffer(l.tty), 0);
		KT_EXPECT_EQ(sim::uart_regs(1).ier & UART_IER_THRI, 0);
		sim::uart_hold_tx(1, false);
		take_interrupts();
		const u8 *sent = sim::uart_tx_log(1, &len);
		KT_EXPECT_EQ(len, 3u);
		KT_EXPECT_MEMEQ(sent, "abc", 3);

		stop_tty(l.tty);
		KT_EXPECT_EQ(l.tty->ops->write(l.tty, (const u8 *)"de", 2), 2);
		take_interrupts();
		sim::uart_tx_log(1, &len);
		KT_EXPECT_EQ(len, 3u);
		start_tty(l.tty);
		take_interrupts();
		sent = sim::uart_tx_log(1, &len);
		KT_EXPECT_EQ(len, 5u);
		KT_EXPECT_MEMEQ(sent, "abcde", 5);
	}
	sim::uart_set_kind(1, sim::uart_kind::i16550a);
	KT_EXPECT_EQ(register_again(1), 1);
	KT_EXPECT_EQ(line(1)->type, PORT_16550A);
}

/*
 * The hand-over as at start-up, on the board's UART 0: the early console
 * "uart", the command line asking for ttyS0, then ttyS0 registering. The kernel's own
 * consoles come back at the end.
 */
struct hand_over_fixture {
	console_fixture consoles;
	early_serial8250_device early = early_device;
	console early_con = early_serial8250_console;
	console serial_con = *serial8250_reg.cons;

	hand_over_fixture()
	{
		memset(&early_device, 0, sizeof(early_device));
		early_serial8250_console.flags = CONSOLE_REPLAY | CONSOLE_BOOT;
		early_serial8250_console.index = -1;
		early_serial8250_console.next = nullptr;
		serial8250_reg.cons->flags = CONSOLE_REPLAY | CONSOLE_ANYTIME;
		serial8250_reg.cons->index = -1;
		serial8250_reg.cons->next = nullptr;
	}
	~hand_over_fixture()
	{
		early_device = early;
		early_serial8250_console = early_con;
		*serial8250_reg.cons = serial_con;
	}
};

KTEST(drivers_8250_console, the_early_console_hands_over_without_losing_or_doubling_a_line)
{
	hand_over_fixture f;
	static char text[] = "uart,mmio32,0x10400b00,115200n8";
	KT_ASSERT_EQ(early_serial8250_setup(text, BOARD_CLOCK), 0);
	/* Then the command line is read: console=ttyS0,115200n8. */
	static char options[] = "115200n8";
	add_preferred_console("ttyS", 0, options);
	sim::uart_tx_log_clear(0);
	printk(KERN_INFO "before the hand-over\n");
	register_console(serial8250_reg.cons);
	printk(KERN_INFO "after the hand-over\n");

	size_t len;
	const u8 *log = sim::uart_tx_log(0, &len);
	KT_EXPECT_EQ(count_of(log, len, "before the hand-over\r\n"), 1u);
	KT_EXPECT_EQ(count_of(log, len, "console [ttyS0] enabled, bootconsole disabled\r\n"), 1u);
	KT_EXPECT_EQ(count_of(log, len, "after the hand-over\r\n"), 1u);
	KT_EXPECT_EQ(console_drivers, serial8250_reg.cons);
	KT_EXPECT_NULL(console_drivers->next);
	KT_EXPECT_EQ(serial8250_reg.cons->flags, CONSOLE_ANYTIME | CONSOLE_ENABLED | CONSOLE_PREFERRED);
	/* The console's options: 115200 8n1; it polls, the UART's interrupts stay off. */
	KT_EXPECT_EQ(divisor(0), 44u);
	KT_EXPECT_EQ(sim::uart_regs(0).lcr, UART_LCR_WLEN8 | UART_LCR_EPAR);
	KT_EXPECT_EQ(sim::uart_regs(0).ier, 0);
}

KTEST(drivers_8250_console, registering_the_console_port_again_keeps_the_console_printing_once)
{
	u64 mark = ring_mark();
	sim::uart_tx_log_clear(0);
	KT_EXPECT_EQ(register_again(0), 0);
	printk(KERN_INFO "still printing\n");
	size_t len;
	const u8 *log = sim::uart_tx_log(0, &len);
	KT_EXPECT_EQ(count_of(log, len, "serial8250.0: ttyS0 at MMIO 0x10400b00 (irq = 22) is a 16550A\r\n"), 1u);
	KT_EXPECT_EQ(count_of(log, len, "still printing\r\n"), 1u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "still printing\n"));
}

KTEST(drivers_8250_console, the_serial_console_is_enabled_at_start_up)
{
	size_t n;
	const char *log = ring_text_since(0, &n);
	KT_EXPECT_NOT_NULL(strnstr(log, "console [ttyS0] enabled, bootconsole disabled\n", n));
	KT_EXPECT_TRUE(serial8250_reg.cons->flags & CONSOLE_ENABLED);
	KT_EXPECT_EQ(serial8250_reg.cons->index, 0);
	int index = -1;
	KT_EXPECT_EQ(serial8250_reg.cons->device(serial8250_reg.cons, &index), serial8250_reg.tty_driver);
	KT_EXPECT_EQ(index, 0);
}

namespace {

/* A register block of the test's: the NatSemi bank's second extended control register behind LCR 0xE0. */
struct fake_uart {
	u8 regs[8], lcr, excr2;
};
constinit fake_uart fake;

unsigned fake_in(uart_port *, int offset)
{
	if (offset == UART_LCR)
		return fake.lcr;
	if (fake.lcr == UART_LCR_NATSEMI && offset == UART_NATSEMI_EXCR2)
		return fake.excr2;
	return fake.regs[offset & 7];
}

void fake_out(uart_port *, int offset, int value)
{
	if (offset == UART_LCR)
		fake.lcr = (u8)value;
	else if (fake.lcr == UART_LCR_NATSEMI && offset == UART_NATSEMI_EXCR2)
		fake.excr2 = (u8)value;
	else
		fake.regs[offset & 7] = (u8)value;
}

using serial_in_fn = unsigned (*)(uart_port *, int);
using serial_out_fn = void (*)(uart_port *, int, int);

/*
 * Registers the fake block at an I/O base as a port of a fixed type (or,
 * given a membase, a memory-mapped one reached through other routines):
 * its line, or -errno.
 */
int register_fake(unsigned long iobase, unsigned type, u8 *membase = nullptr, unsigned irq = 0,
		  serial_in_fn in = fake_in, serial_out_fn out = fake_out)
{
	uart_8250_port up;
	memset(&up, 0, sizeof(up));
	up.port.iobase = iobase;
	up.port.membase = membase;
	up.port.irq = irq;
	up.port.uartclk = 1843200;
	up.port.iotype = membase ? UPIO_MEM : UPIO_PORT;
	up.port.type = type;
	up.port.flags = UART_F_FIXED_TYPE;
	up.port.serial_in = in;
	up.port.serial_out = out;
	return serial8250_register_8250_port(&up);
}

constinit int hook_calls, hook_index;
constinit uart_port *hook_port;

void record_hook(int index, uart_port *port, unsigned short *)
{
	hook_calls++;
	hook_index = index;
	hook_port = port;
}

/* Whether the I/O ports [start, start + n) are free. */
bool ports_free(unsigned long start, unsigned long n)
{
	if (!request_region(start, n, "probe"))
		return false;
	release_region(start, n);
	return true;
}

} // namespace

KTEST(drivers_8250_ports, the_configuration_hook_is_given_the_line_being_registered)
{
	serial8250_set_isa_configurator(record_hook);
	int l = register_fake(0x2f8, PORT_16550A);
	serial8250_set_isa_configurator(nullptr);
	KT_ASSERT_EQ(l, 2);
	KT_EXPECT_EQ(hook_calls, 1);
	KT_EXPECT_EQ(hook_index, 2);
	KT_EXPECT_EQ(hook_port, line(2));
	serial8250_unregister_port(l);
}

/* What another 8250 front end (a PCI card's driver, a board's hook) in a module calls of the driver. */
KTEST(drivers_8250_ports, the_calls_other_front_ends_make_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(serial8250_handle_irq), OFFERED(serial8250_rx_chars), OFFERED(serial8250_tx_chars),
		OFFERED(serial8250_modem_status), OFFERED(serial8250_do_set_termios), OFFERED(serial8250_do_pm),
		OFFERED(serial8250_clear_and_reinit_fifos), OFFERED(serial8250_register_8250_port),
		OFFERED(serial8250_unregister_port), OFFERED(serial8250_suspend_port), OFFERED(serial8250_resume_port),
		OFFERED(serial8250_set_isa_configurator), OFFERED(serial8250_find_port),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(drivers_8250_ports, a_port_is_refused_without_a_free_line_or_on_an_infrared_line)
{
	/* Lines 0 and 1 hold the board's UARTs. */
	int a = register_fake(0x2f8, PORT_16550A), b = register_fake(0x3e8, PORT_16550A);
	KT_EXPECT_EQ(a, 2);
	KT_EXPECT_EQ(b, 3);
	KT_EXPECT_EQ(register_fake(0x2e8, PORT_16550A), -ENOSPC);
	serial8250_unregister_port(b);

	/* An infrared port's registers belong to its own driver: the 8250 driver neither claims nor frees them. */
	KT_ASSERT_TRUE(request_region(0x3e8, 8, "cir"));
	int c = register_fake(0x3e8, PORT_8250_CIR);
	KT_ASSERT_EQ(c, 3);
	uart_port *port = line(c);
	KT_EXPECT_EQ(register_fake(0x3e8, PORT_16550A), -ENOSPC); /* the same hardware: its entry is the infrared one */
	KT_EXPECT_EQ(port->ops->startup(port), -ENODEV);
	KT_EXPECT_EQ(port->ops->request_port(port), -ENODEV);
	serial8250_unregister_port(c);
	KT_EXPECT_FALSE(ports_free(0x3e8, 8));
	release_region(0x3e8, 8);
	serial8250_unregister_port(a);
}

KTEST(drivers_8250_ports, a_hub6_port_keeps_its_selector)
{
	uart_8250_port up;
	memset(&up, 0, sizeof(up));
	up.port.iobase = 0x2a0;
	up.port.hub6 = 3;
	up.port.uartclk = 1843200;
	up.port.iotype = UPIO_HUB6;
	up.port.type = PORT_16550A;
	up.port.flags = UART_F_FIXED_TYPE;
	up.port.serial_in = fake_in;
	up.port.serial_out = fake_out;
	u64 mark = ring_mark();
	int l = serial8250_register_8250_port(&up);
	KT_ASSERT_GE(l, 0);
	KT_EXPECT_EQ(line(l)->hub6, 3);
	KT_EXPECT_TRUE(ring_logged_since(mark, "ttyS2 at I/O 0x2a0 offset 0x3 (irq = 0) is a 16550A\n"));
	/* The selector is part of what makes it the same hardware. */
	KT_EXPECT_EQ(serial8250_register_8250_port(&up), l);
	serial8250_unregister_port(l);
}

KTEST(drivers_8250_ports, an_rsa_port_also_holds_the_eight_ports_below_its_registers)
{
	int l = register_fake(0x1008, PORT_RSA);
	KT_ASSERT_GE(l, 0);
	KT_EXPECT_EQ(line(l)->type, (unsigned)PORT_RSA);
	KT_EXPECT_FALSE(ports_free(0x1008, 8));
	KT_EXPECT_FALSE(ports_free(0x1000, 8));
	KT_EXPECT_TRUE(ports_free(0x1010, 8));
	serial8250_unregister_port(l);
	KT_EXPECT_TRUE(ports_free(0x1000, 16));
}

namespace {

/* A memory-mapped register block of the test's that logs every access: LSR reads 0x60, IIR follows a script. */
struct traced_uart {
	struct access {
		char dir;
		u8 reg, value;
	};
	access log[64];
	unsigned n;
	u8 regs[8];
	const u8 *iir; /* successive IIR values; 0x01 (none pending) once past the end */
	unsigned iir_left;
};
constinit traced_uart traced;

void traced_note(char dir, int reg, unsigned value)
{
	if (traced.n < ARRAY_SIZE(traced.log))
		traced.log[traced.n] = { dir, (u8)reg, (u8)value };
	traced.n++;
}

unsigned traced_in(uart_port *, int offset)
{
	unsigned v = 0;
	if (offset == UART_LSR)
		v = UART_LSR_TEMT | UART_LSR_THRE;
	else if (offset == UART_IIR)
		if (traced.iir_left) {
			traced.iir_left--;
			v = *traced.iir++;
		} else {
			v = UART_IIR_NO_INT;
		}
	else if (offset == UART_LCR || offset == UART_MCR)
		v = traced.regs[offset];
	traced_note('R', offset, v);
	return v;
}

void traced_out(uart_port *, int offset, int value)
{
	traced.regs[offset & 7] = (u8)value;
	traced_note('W', offset, (unsigned)value);
}

} // namespace

KTEST(drivers_8250_ports, start_up_and_shut_down_access_the_registers_in_order)
{
	using A = traced_uart::access;
	static const u8 pending_then_none[] = { 0x01, 0x02, 0x01, 0x01 };
	static const u8 txen_pending[] = { 0x01, 0x02 };
	/* Steps common to every start: FIFOs cleared, conditions read, presence. */
	static const A head[] = {
		{ 'W', UART_FCR, 0x01 }, { 'W', UART_FCR, 0x07 }, { 'W', UART_FCR, 0x00 },
		{ 'R', UART_LSR, 0x60 }, { 'R', UART_RX, 0 },	  { 'R', UART_IIR, 0x01 },
		{ 'R', UART_MSR, 0 },	 { 'R', UART_LSR, 0x60 },
	};
	/* The interrupt test: each IER write read back through LCR, IIR read twice. */
	static const A thre_test[] = {
		{ 'R', UART_LSR, 0x60 }, { 'W', UART_IER, 0x02 }, { 'R', UART_LCR, 0x00 }, { 'R', UART_IIR, 0x02 },
		{ 'W', UART_IER, 0x00 }, { 'W', UART_IER, 0x02 }, { 'R', UART_LCR, 0x00 }, { 'R', UART_IIR, 0x01 },
		{ 'W', UART_IER, 0x00 },
	};
	static const A polled_tail[] = {
		{ 'W', UART_LCR, 0x03 }, { 'W', UART_MCR, 0x00 }, { 'W', UART_IER, 0x02 }, { 'R', UART_LSR, 0x60 },
		{ 'R', UART_IIR, 0x01 }, { 'W', UART_IER, 0x00 }, { 'R', UART_LSR, 0x60 }, { 'R', UART_RX, 0 },
		{ 'R', UART_IIR, 0x01 }, { 'R', UART_MSR, 0 },	  { 'W', UART_IER, 0x05 },
	};
	static const A irq_tail[] = {
		{ 'W', UART_LCR, 0x03 }, { 'W', UART_MCR, 0x08 }, { 'W', UART_IER, 0x02 }, { 'R', UART_LSR, 0x60 },
		{ 'R', UART_IIR, 0x01 }, { 'W', UART_IER, 0x00 }, { 'R', UART_LSR, 0x60 }, { 'R', UART_RX, 0 },
		{ 'R', UART_IIR, 0x01 }, { 'R', UART_MSR, 0 },	  { 'W', UART_IER, 0x05 },
	};
	static const A txen_tail[] = {
		{ 'W', UART_LCR, 0x03 }, { 'W', UART_MCR, 0x00 }, { 'W', UART_IER, 0x02 }, { 'R', UART_LSR, 0x60 },
		{ 'R', UART_IIR, 0x02 }, { 'W', UART_IER, 0x00 }, { 'R', UART_LSR, 0x60 }, { 'R', UART_RX, 0 },
		{ 'R', UART_IIR, 0x01 }, { 'R', UART_MSR, 0 },	  { 'W', UART_IER, 0x05 },
	};
	static const struct {
		unsigned irq;
		const u8 *iir;
		unsigned iirs;
		const A *middle;
		unsigned middles;
		const A *tail;
		u16 quirks; /* of UQUIRK_THRE | UQUIRK_TXEN */
	} cases[] = {
		/* Polled, idle transmitter silent when its interrupt is enabled. */
		{ 0, nullptr, 0, nullptr, 0, polled_tail, UQUIRK_TXEN },
		/* On a line whose transmit interrupt is not raised again: the backup timer. */
		{ 66, pending_then_none, 4, thre_test, ARRAY_SIZE(thre_test), irq_tail, UQUIRK_THRE | UQUIRK_TXEN },
		/* An idle transmitter that does interrupt when enabled. */
		{ 0, txen_pending, 2, nullptr, 0, txen_tail, 0 },
	};
	static const A shutdown[] = {
		{ 'W', UART_IER, 0x00 }, { 'W', UART_MCR, 0x00 }, { 'R', UART_LCR, 0x03 }, { 'W', UART_LCR, 0x03 },
		{ 'W', UART_FCR, 0x01 }, { 'W', UART_FCR, 0x07 }, { 'W', UART_FCR, 0x00 }, { 'R', UART_RX, 0 },
	};
	auto expect_log = [](unsigned from, const A *want, unsigned n) {
		for (unsigned i = 0; i < n; i++) {
			const A &got = traced.log[from + i];
			KT_EXPECT_EQ(got.dir, want[i].dir);
			KT_EXPECT_EQ(got.reg, want[i].reg);
			KT_EXPECT_EQ(got.value, want[i].value);
		}
	};
	for (const auto &c : cases) {
		/* The membase is reached only through the test's routines. */
		int l = register_fake(0, PORT_16550A, traced.regs, c.irq, traced_in, traced_out);
		KT_ASSERT_GE(l, 0);
		uart_port *port = line(l);
		memset(traced.regs, 0, sizeof(traced.regs));
		traced.n = 0;
		traced.iir = c.iir;
		traced.iir_left = c.iirs;
		KT_EXPECT_EQ(port->ops->startup(port), 0);
		unsigned tail = ARRAY_SIZE(polled_tail);
		KT_EXPECT_EQ(traced.n, ARRAY_SIZE(head) + c.middles + tail);
		if (traced.n == ARRAY_SIZE(head) + c.middles + tail) {
			expect_log(0, head, ARRAY_SIZE(head));
			expect_log(ARRAY_SIZE(head), c.middle, c.middles);
			expect_log(ARRAY_SIZE(head) + c.middles, c.tail, tail);
		}
		KT_EXPECT_EQ(serial8250_get_port(l)->quirks & (UQUIRK_THRE | UQUIRK_TXEN), c.quirks);
		KT_EXPECT_EQ(serial8250_get_port(l)->ier, UART_IER_RLSI | UART_IER_RDI);
		KT_EXPECT_TRUE(timer_pending(&serial8250_get_port(l)->timer));

		traced.n = 0;
		port->ops->shutdown(port);
		KT_EXPECT_EQ(traced.n, ARRAY_SIZE(shutdown));
		if (traced.n == ARRAY_SIZE(shutdown))
			expect_log(0, shutdown, ARRAY_SIZE(shutdown));
		KT_EXPECT_FALSE(timer_pending(&serial8250_get_port(l)->timer));
		serial8250_unregister_port(l);
	}
}

KTEST(drivers_8250_ports, resume_restores_the_natsemi_high_speed_clock)
{
	static const struct {
		u8 excr2, restored;
	} cases[] = {
		{ 0xa5, 0x15 }, /* another prescaler: 0xb0 cleared, 0x10 set */
		{ 0x9f, 0x9f }, /* already the high-speed prescaler */
	};
	for (const auto &c : cases) {
		int l = register_fake(0x3e8, PORT_NS16550A);
		KT_ASSERT_GE(l, 0);
		KT_EXPECT_TRUE(serial8250_get_port(l)->capabilities & UCAP_NATSEMI);
		fake.excr2 = c.excr2;
		fake.lcr = 0x03;
		serial8250_resume_port(l);
		KT_EXPECT_EQ(fake.excr2, c.restored);
		KT_EXPECT_EQ(fake.lcr, 0);
		KT_EXPECT_EQ(line(l)->uartclk, 14745600u);
		serial8250_unregister_port(l);
	}
}

KTEST(drivers_8250_ports, a_port_that_fails_to_start_keeps_no_timer_running)
{
	/* Its transmit interrupt is not raised again, so the start arms the backup timer before the line is requested. */
	static const u8 pending_then_none[] = { 0x01, 0x02, 0x01, 0x01 };
	int l = register_fake(0, PORT_16550A, traced.regs, nr_irqs, traced_in, traced_out);
	KT_ASSERT_GE(l, 0);
	uart_8250_port *up = serial8250_get_port(l);
	traced.iir = pending_then_none;
	traced.iir_left = ARRAY_SIZE(pending_then_none);
	KT_EXPECT_EQ(up->port.ops->startup(&up->port), -EINVAL); /* no such interrupt line */
	KT_EXPECT_TRUE(up->quirks & UQUIRK_THRE);
	KT_EXPECT_FALSE(timer_pending(&up->timer));
	KT_EXPECT_EQ(up->timer.function, serial8250_timeout);
	serial8250_unregister_port(l);
}
