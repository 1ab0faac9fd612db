/*
 * A serial line's information: TIOCGSERIAL's record byte for byte,
 * TIOCSSERIAL's privilege rules, TIOCSERCONFIG, TIOCSERGETLSR and
 * TIOCMIWAIT, the /proc report and the sysfs attributes of a line.
 */
#include <qarno/capability.h>
#include <qarno/device.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/sysfs.h>
#include <qarno/timer.h>
#include <qarno/kdev_t.h>
#include <qarno/serial_reg.h>
#include <qarno/signal.h>
#include "drivers/tty/serial/serial_core_internal.h"
#include "tests/drivers/base/fixture.h"
#include "tests/drivers/tty/serial/serial_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/signals.h"
#include "tests/ktest/test_cred.h"
#include "tests/ktest/usermem_window.h"

using namespace serial_test;

namespace {

constexpr unsigned long USER_BASE = 0x10000000;
alignas(4096) u8 user_mem[4096];

struct user_window : usermem_window {
	user_window() : usermem_window(USER_BASE, user_mem, sizeof(user_mem)) {}
};

void put32(u8 *p, u32 v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (u8)(v >> (8 * i));
}

/* The /proc report as a privileged or plain reader sees it. */
const char *proc_report()
{
	static char buf[1024];
	seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf);
	m.private_data = &serial8250_reg;
	uart_proc_show(&m, nullptr);
	buf[m.count < sizeof(buf) ? m.count : sizeof(buf) - 1] = '\0';
	return buf;
}

} // namespace

KTEST(drivers_serial_info, tiocgserial_gives_the_line_record_byte_for_byte)
{
	open_line l(1);
	KT_ASSERT_EQ(l.result, 0);
	user_window w;
	memset(user_mem, 0xee, sizeof(user_mem));
	KT_ASSERT_EQ(l.ioctl(TIOCGSERIAL, USER_BASE), 0);

	u8 want[60] = {};
	put32(want + 0, 4);               /* 16550A */
	put32(want + 4, 1);               /* line */
	put32(want + 12, 66);             /* irq */
	put32(want + 16, 0x90000000);     /* UART_F_IOREMAP | UART_F_BOOT_AUTOCONF */
	put32(want + 20, 16);             /* FIFO */
	put32(want + 28, 81000000 / 16);  /* baud base */
	want[32] = 50;                    /* close delay: half a second */
	want[34] = UPIO_MEM32;
	want[40] = 3000 & 0xff;           /* closing wait: 30 s */
	want[41] = 3000 >> 8;
	put32(want + 44, 0x10400b40);
	want[48] = 2;
	KT_EXPECT_MEMEQ(user_mem, want, 60);
	KT_EXPECT_EQ(user_mem[60], 0xee);

	/* Outside user memory: -EFAULT. */
	KT_EXPECT_EQ(l.ioctl(TIOCGSERIAL, 0x7ffffff0), -EFAULT);

	/* The transmitter is idle. */
	KT_EXPECT_EQ(l.ioctl(TIOCSERGETLSR, USER_BASE + 64), 0);
	KT_EXPECT_EQ(user_mem[64], TIOCSER_TEMT);
	KT_EXPECT_EQ(l.ioctl(TIOCSERGWILD, 0), 0);
	KT_EXPECT_EQ(l.ioctl(0x54ff, 0), -ENOIOCTLCMD);
}

KTEST(drivers_serial_info, tiocsserial_lets_a_plain_user_change_only_the_speed_part)
{
	open_line l(1);
	KT_ASSERT_EQ(l.result, 0);
	user_window w;
	serial_struct *ss = (serial_struct *)user_mem;
	KT_ASSERT_EQ(l.ioctl(TIOCGSERIAL, USER_BASE), 0);
	serial_struct orig = *ss;
	uart_port *p = line(1);
	unprivileged u;

	ss->flags |= UART_F_SPD_CUST;
	ss->custom_divisor = 7;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(l.ioctl(TIOCSSERIAL, USER_BASE), 0);
	char text[80];
	snprintf(text, sizeof(text), "%s sets custom speed on ttyS1. This is deprecated.\n", get_current()->comm);
	KT_EXPECT_TRUE(ring_logged_since(mark, text));
	KT_EXPECT_EQ(p->flags & UART_F_SPD_MASK, (unsigned long)UART_F_SPD_CUST);
	KT_EXPECT_EQ(p->custom_divisor, 7u);

	static const struct {
		const char *what;
		int serial_struct::*field;
		int value;
	} refused[] = {
		{ "irq", &serial_struct::irq, 5 },
		{ "baud base", &serial_struct::baud_base, 115200 },
		{ "fifo", &serial_struct::xmit_fifo_size, 64 },
		{ "other flags", &serial_struct::flags, (int)(0x90000000u | UART_F_SAK) },
	};
	for (const auto &c : refused) {
		*ss = orig;
		ss->*c.field = c.value;
		KT_EXPECT_EQ(l.ioctl(TIOCSSERIAL, USER_BASE), -EPERM);
	}
	*ss = orig;
	ss->close_delay = 10;
	KT_EXPECT_EQ(l.ioctl(TIOCSSERIAL, USER_BASE), -EPERM);
	KT_EXPECT_EQ(p->irq, 66u);
	KT_EXPECT_EQ(l.ioctl(TIOCSERCONFIG, 0), -EPERM);

	p->flags &= ~UART_F_SPD_MASK;
	p->custom_divisor = 0;
}

KTEST(drivers_serial_info, tiocsserial_by_an_administrator_checks_and_applies_the_settings)
{
	open_line l(1);
	KT_ASSERT_EQ(l.result, 0);
	user_window w;
	serial_struct *ss = (serial_struct *)user_mem;
	KT_ASSERT_EQ(l.ioctl(TIOCGSERIAL, USER_BASE), 0);
	serial_struct orig = *ss;
	tty_port *port = &l.state()->port;

	ss->baud_base = 4800;
	KT_EXPECT_EQ(l.ioctl(TIOCSSERIAL, USER_BASE), -EINVAL);
	*ss = orig;
	ss->irq = -1;
	KT_EXPECT_EQ(l.ioctl(TIOCSSERIAL, USER_BASE), -EINVAL);
	*ss = orig;
	ss->type = 5; /* Cirrus: refused by the driver */
	KT_EXPECT_EQ(l.ioctl(TIOCSSERIAL, USER_BASE), -EINVAL);

	*ss = orig;
	ss->close_delay = 20;
	ss->closing_wait = 65535;
	KT_EXPECT_EQ(l.ioctl(TIOCSSERIAL, USER_BASE), 0);
	KT_EXPECT_EQ(port->close_delay, 200u);
	KT_EXPECT_EQ(port->closing_wait, (unsigned)ASYNC_CLOSING_WAIT_NONE);

	/* A second opener makes the line shared: moving it is refused. */
	port->count++;
	*ss = orig;
	ss->irq = 5;
	KT_EXPECT_EQ(l.ioctl(TIOCSSERIAL, USER_BASE), -EBUSY);
	KT_EXPECT_EQ(l.ioctl(TIOCSERCONFIG, 0), -EBUSY);
	port->count--;

	/* Open once: the line is probed again and comes back as it was. */
	KT_EXPECT_EQ(l.ioctl(TIOCSERCONFIG, 0), 0);
	KT_EXPECT_EQ(line(1)->type, PORT_16550A);
	KT_EXPECT_TRUE(port->flags & ASYNC_INITIALIZED);

	/* Moving the line onto UART 0's claimed registers fails, and the old ones are taken back. */
	*ss = orig;
	ss->iomem_base = 0x10400b00;
	KT_EXPECT_EQ(l.ioctl(TIOCSSERIAL, USER_BASE), -EBUSY);
	KT_EXPECT_EQ(line(1)->mapbase, 0x10400b40ul);
	KT_EXPECT_EQ(line(1)->type, PORT_16550A);
	KT_EXPECT_NOT_NULL(line(1)->membase);

	*ss = orig;
	KT_EXPECT_EQ(l.ioctl(TIOCSSERIAL, USER_BASE), 0);
	KT_EXPECT_EQ(port->close_delay, 500u);
	/* The line works after it was shut down for the move: it was started again. */
	KT_EXPECT_TRUE(port->flags & ASYNC_INITIALIZED);
	KT_EXPECT_EQ(sim::uart_regs(1).ier, UART_IER_RLSI | UART_IER_RDI);
}

KTEST(drivers_serial_info, tiocmiwait_returns_when_the_carrier_changes)
{
	open_line l(1);
	KT_ASSERT_EQ(l.result, 0);
	timer_list t;
	setup_timer(&t, [](unsigned long) { sim::uart_set_modem_inputs(1, sim::UART_CTS | sim::UART_DSR); }, 0);
	mod_timer(&t, jiffies + 5);
	KT_EXPECT_EQ(l.ioctl(TIOCMIWAIT, TIOCM_CD), 0);
	KT_EXPECT_EQ(line(1)->icount.dcd, 1u);
	KT_EXPECT_EQ(line(1)->icount.cts, 0u);
	del_timer(&t);
	sim::uart_set_modem_inputs(1, sim::UART_CTS | sim::UART_DSR | sim::UART_DCD);
	/* What the lines show now: the open raised DTR and RTS, the port OUT2; the inputs as set. */
	KT_EXPECT_EQ(l.tty->ops->tiocmget(l.tty),
		     (int)(TIOCM_DTR | TIOCM_RTS | TIOCM_OUT2 | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR));
}

KTEST(drivers_serial_info, tiocmiwait_gives_up_on_a_signal)
{
	open_line l(1);
	KT_ASSERT_EQ(l.result, 0);
	ktsig::reset();
	ktsig::handled usr1(SIGUSR1);
	send_sig(SIGUSR1, get_current(), 1);
	KT_EXPECT_EQ(l.ioctl(TIOCMIWAIT, TIOCM_CD | TIOCM_CTS), -ERESTARTSYS);
	ktsig::reset();
	/* The wait enabled modem-status interrupts on the line. */
	KT_EXPECT_TRUE(sim::uart_regs(1).ier & UART_IER_MSI);
}

KTEST(drivers_serial_info_report, the_proc_report_shows_each_line_and_more_to_an_administrator)
{
	board_device();
	{
		unprivileged u;
		KT_EXPECT_STREQ(proc_report(), "serinfo:1.0 driver revision:\n"
					       "0: uart:16550A mmio:0x10400B00 irq:22\n"
					       "1: uart:16550A mmio:0x10400B40 irq:66\n"
					       "2: uart:unknown port:00000000 irq:0\n"
					       "3: uart:unknown port:00000000 irq:0\n");
	}
	const char *text = proc_report();
	KT_EXPECT_NOT_NULL(strstr(text, "\n1: uart:16550A mmio:0x10400B40 irq:66 tx:0 rx:0 CTS|DSR|CD\n"));
	KT_EXPECT_NOT_NULL(strstr(text, "\n2: uart:unknown port:00000000 irq:0\n"));
}

KTEST(drivers_serial_info_report, each_line_device_has_its_thirteen_attributes)
{
	KT_EXPECT_STREQ(sysfs_tree::names("devices/platform/serial8250.0/tty/ttyS1"),
			" close_delay closing_wait custom_divisor dev device flags io_type iomem_base iomem_reg_shift irq"
			" line port subsystem type uartclk uevent xmit_fifo_size");
	dev_t devt = MKDEV(4, 65);
	device *dev = class_find_device(tty_class, nullptr, &devt,
					[](device *d, void *data) { return (int)(d->devt == *(dev_t *)data); });
	KT_ASSERT_NOT_NULL(dev);
	static const struct {
		const char *name, *text;
	} cases[] = {
		{ "type", "4\n" },        { "line", "1\n" },           { "port", "0x0\n" },
		{ "irq", "66\n" },        { "flags", "0x90000000\n" }, { "xmit_fifo_size", "16\n" },
		{ "uartclk", "81000000\n" }, { "close_delay", "50\n" }, { "closing_wait", "3000\n" },
		{ "custom_divisor", "0\n" }, { "io_type", "3\n" },     { "iomem_base", "0x10400B40\n" },
		{ "iomem_reg_shift", "2\n" },
	};
	static char buf[4096];
	for (const auto &c : cases) {
		device_attribute *found = nullptr;
		for (attribute **a = uart_dev_attr_groups[0]->attrs; *a; a++)
			if (strcmp((*a)->name, c.name) == 0)
				found = container_of(*a, device_attribute, attr);
		KT_ASSERT_NOT_NULL(found);
		KT_EXPECT_EQ(found->attr.mode, 0440);
		ssize_t n = found->show(dev, found, buf);
		KT_EXPECT_EQ(n, (ssize_t)strlen(c.text));
		buf[n > 0 ? n : 0] = '\0';
		KT_EXPECT_STREQ(buf, c.text);
	}
	put_device(dev);
}
