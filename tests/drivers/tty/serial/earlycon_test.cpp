/*
 * The early 8250 console: its option text, how it programs the UART, its
 * registration as the boot console "uart", and what it does when the
 * speed is unknown or the UART does not answer.
 */
#include <qarno/console.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/serial.h>
#include <qarno/serial_core.h>
#include <qarno/serial_reg.h>
#include <qarno/string.h>
#include <asm/io.h>
#include "drivers/tty/serial/8250_early.h"
#include "sim/sim.h"
#include "sim/uart.h"
#include "tests/ktest/console_text.h"
#include "tests/kernel/console_fixture.h"

namespace {

constexpr unsigned int BOARD_CLOCK = 81000000, PC_CLOCK = 1843200;
constexpr unsigned long UART0 = 0x10400b00, UART1 = 0x10400b40;

/*
 * An early console not set up yet and no console registered; the UARTs as
 * the firmware left them. Afterwards the kernel's own early console and
 * consoles come back (the console fixture ends last).
 */
struct early_fixture {
	console_fixture consoles;
	early_serial8250_device device;
	console con;
	unsigned long port_base;

	early_fixture()
	{
		/* Early options are taken before the PCI bridge maps its I/O ports. */
		port_base = mips_io_port_base;
		mips_io_port_base = 0;
		device = early_device;
		con = early_serial8250_console;
		memset(&early_device, 0, sizeof(early_device));
		early_serial8250_console.flags = CONSOLE_REPLAY | CONSOLE_BOOT;
		early_serial8250_console.index = -1;
		early_serial8250_console.next = nullptr;
		sim::uart_reset(0);
		sim::uart_reset(1);
	}

	~early_fixture()
	{
		mips_io_port_base = port_base;
		early_device = device;
		early_serial8250_console = con;
		sim::uart_reset(0);
		sim::uart_reset(1);
	}

	/* Lets the next setup take effect (the console stays registered). */
	static void again() { memset(&early_device, 0, sizeof(early_device)); }
};

int setup(const char *text, unsigned int clock = BOARD_CLOCK)
{
	static char buf[96];
	strlcpy(buf, text, sizeof(buf));
	return early_serial8250_setup(buf, clock);
}

unsigned divisor(unsigned n) { return sim::uart_regs(n).dlm << 8 | sim::uart_regs(n).dll; }

/* A "UART" in RAM: byte registers that keep what is written, without the divisor latch's banking. */
alignas(64) u8 ram_uart[64];

} // namespace

KTEST(drivers_earlycon, the_board_text_programs_uart0_and_registers_the_console)
{
	early_fixture f;
	u64 mark = ring_mark();
	unsigned long sent = sim::uart_tx_bytes(0);
	KT_EXPECT_EQ(setup("uart,mmio32,0x10400b00,115200n8"), 0);

	const uart_port &p = early_device.port;
	KT_EXPECT_EQ(p.iotype, UPIO_MEM32);
	KT_EXPECT_EQ(p.regshift, 2);
	KT_EXPECT_EQ(p.mapbase, UART0);
	KT_EXPECT_EQ(p.membase, (void *)0xb0400b00);
	KT_EXPECT_EQ(p.uartclk, BOARD_CLOCK);
	KT_EXPECT_EQ(early_device.baud, 115200u);
	KT_EXPECT_STREQ(early_device.options, "115200n8");

	const sim::uart_registers &r = sim::uart_regs(0);
	KT_EXPECT_EQ(divisor(0), 44u);
	KT_EXPECT_EQ(r.lcr, UART_LCR_WLEN8);
	KT_EXPECT_EQ(r.ier, 0);
	KT_EXPECT_EQ(r.fcr, 0);
	KT_EXPECT_EQ(r.mcr, UART_MCR_DTR | UART_MCR_RTS);

	KT_EXPECT_EQ(console_drivers, &early_serial8250_console);
	KT_EXPECT_EQ(early_serial8250_console.flags, CONSOLE_REPLAY | CONSOLE_BOOT | CONSOLE_ENABLED);
	KT_EXPECT_EQ(early_serial8250_console.index, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Early serial console at MMIO32 0x10400b00 (options '115200n8')\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "bootconsole [uart0] enabled\n"));
	/* The log stored before went out on the UART: the replay of a boot console. */
	size_t shown;
	const char *console_text = sim::console_capture(&shown);
	KT_EXPECT_NOT_NULL(strnstr(console_text, "Qarno version 3.9.6 (", shown));
	KT_EXPECT_GT(sim::uart_tx_bytes(0), sent);
	KT_EXPECT_EQ(sim::uart_tx_bytes(1), 0u);
}

KTEST(drivers_earlycon, the_divisor_follows_the_clock_and_the_speed)
{
	static const struct {
		unsigned int clock;
		const char *text;
		unsigned baud, divisor;
	} cases[] = {
		{ BOARD_CLOCK, "uart,mmio32,0x10400b00,115200n8", 115200, 44 },
		{ BOARD_CLOCK, "uart,mmio32,0x10400b00,9600", 9600, 527 },
		{ PC_CLOCK, "uart,mmio32,0x10400b00,115200n8", 115200, 1 },
		{ PC_CLOCK, "uart8250,mmio32,0x10400b00,9600n8", 9600, 12 },
		{ BOARD_CLOCK, "uart,mmio32,0x10400b00,0x4b00", 19200, 264 },
		/* Below what the 16-bit latch reaches: the slowest it can do. */
		{ BOARD_CLOCK, "uart,mmio32,0x10400b00,50", 50, 0xffff },
	};
	early_fixture f;
	for (const auto &c : cases) {
		early_fixture::again();
		sim::uart_reset(0);
		KT_EXPECT_EQ(setup(c.text, c.clock), 0);
		KT_EXPECT_EQ(early_device.baud, c.baud);
		KT_EXPECT_EQ(divisor(0), c.divisor);
		KT_EXPECT_EQ(sim::uart_regs(0).lcr, UART_LCR_WLEN8);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %s at %u Hz\n", c.text, c.clock);
			return;
		}
	}
}

KTEST(drivers_earlycon, byte_registers_without_options_keep_the_speed_they_have)
{
	early_fixture f;
	memset(ram_uart, 0, sizeof(ram_uart));
	ram_uart[UART_DLL] = 12; /* 9600 baud of 1.8432 MHz */
	ram_uart[UART_LSR] = BOTH_EMPTY;
	unsigned long phys = (unsigned long)ram_uart - KSEG0;
	char text[48], line[96];
	snprintf(text, sizeof(text), "uart,mmio,0x%lx", phys);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(setup(text, PC_CLOCK), 0);

	KT_EXPECT_EQ(early_device.port.iotype, UPIO_MEM);
	KT_EXPECT_EQ(early_device.port.regshift, 0);
	KT_EXPECT_EQ(early_device.baud, 9600u);
	KT_EXPECT_STREQ(early_device.options, "9600");
	snprintf(line, sizeof(line), "Early serial console at MMIO 0x%lx (options '9600')\n", phys);
	KT_EXPECT_TRUE(ring_logged_since(mark, line));
	/* Byte registers: LCR, MCR and FCR at offsets 3, 4 and 2, nothing at the word offsets. */
	KT_EXPECT_EQ(ram_uart[UART_LCR], UART_LCR_WLEN8);
	KT_EXPECT_EQ(ram_uart[UART_MCR], UART_MCR_DTR | UART_MCR_RTS);
	KT_EXPECT_EQ(ram_uart[UART_FCR], 0);
	KT_EXPECT_EQ(ram_uart[UART_LCR << 2], 0);
	KT_EXPECT_EQ(ram_uart[UART_MCR << 2], 0);
}

/* A speed of 0, given or read from an empty divisor latch, would divide by zero. */
KTEST(drivers_earlycon, a_zero_speed_keeps_the_uarts_setting)
{
	early_fixture f;
	KT_EXPECT_EQ(setup("uart,mmio32,0x10400b00,0n8"), 0);
	KT_EXPECT_EQ(early_device.baud, 0u);
	KT_EXPECT_STREQ(early_device.options, "0n8");
	KT_EXPECT_EQ(divisor(0), (unsigned)sim::UART_FIRMWARE_DIVISOR);
	KT_EXPECT_EQ(sim::uart_regs(0).lcr, UART_LCR_WLEN8);

	/* A divisor latch holding 0. */
	early_fixture::again();
	unsigned long base = KSEG1ADDR(UART0);
	__raw_writel(UART_LCR_DLAB | UART_LCR_WLEN8, base + (UART_LCR << 2));
	__raw_writel(0, base + (UART_DLL << 2));
	__raw_writel(0, base + (UART_DLM << 2));
	__raw_writel(UART_LCR_WLEN8, base + (UART_LCR << 2));
	KT_EXPECT_EQ(setup("uart,mmio32,0x10400b00"), 0);
	KT_EXPECT_EQ(early_device.baud, 0u);
	KT_EXPECT_STREQ(early_device.options, "0");
	KT_EXPECT_EQ(divisor(0), 0u);
	KT_EXPECT_EQ(sim::uart_regs(0).lcr, UART_LCR_WLEN8);
}

/* An absent UART must not hang start-up: every transmitter wait gives up after its reads. */
KTEST(drivers_earlycon, an_absent_uart_slows_the_console_but_never_stops_it)
{
	early_fixture f;
	/* Nothing answers: reads are all ones, so the latch gives the slowest speed. */
	sim::uart_set_fault(1, sim::uart_fault::absent);
	KT_EXPECT_EQ(setup("uart,mmio32,0x10400b40"), 0);
	KT_EXPECT_EQ(early_device.baud, BOARD_CLOCK / 16 / 0xffff);
	KT_EXPECT_STREQ(early_device.options, "77");
	unsigned long reads = sim::uart_lsr_reads(1);
	early_serial8250_console.write(&early_serial8250_console, "ab\n", 3);
	KT_EXPECT_EQ(sim::uart_lsr_reads(1) - reads, 5u); /* a, b, CR, LF, then the final wait */
	KT_EXPECT_EQ(sim::uart_tx_bytes(1), 0u);

	/* A transmitter that never gets ready: each of the five waits reads LSR its full count. */
	sim::uart_set_fault(1, sim::uart_fault::tx_stuck);
	reads = sim::uart_lsr_reads(1);
	unsigned long sent = sim::uart_tx_bytes(1);
	early_serial8250_console.write(&early_serial8250_console, "ab\n", 3);
	KT_EXPECT_EQ(sim::uart_lsr_reads(1) - reads, 5u * EARLY_XMIT_SPINS);
	KT_EXPECT_EQ(sim::uart_tx_bytes(1) - sent, 4u);
	KT_EXPECT_EQ(sim::uart_regs(1).ier, 0);
	sim::uart_set_fault(1, sim::uart_fault::none);
}

KTEST(drivers_earlycon, bad_texts_register_nothing)
{
	static const struct {
		const char *text;
		int result;
		const char *message; /* logged, or nullptr */
	} cases[] = {
		{ "uart,pio,0x10400b00,115200n8", -EINVAL, nullptr },
		{ "uart,mmio32,0x20000000,115200n8", -ENOMEM, "parse_options: Couldn't ioremap 0x20000000\n" },
		{ "uart,mmio,0x1ffffff0,115200n8", -ENOMEM, "parse_options: Couldn't ioremap 0x1ffffff0\n" },
		/* This board has no I/O-port window. */
		{ "uart,io,0x3f8,115200n8", -ENOMEM, nullptr },
		/* Another console's option: not this one's business. */
		{ "ttyS0,115200n8", 0, nullptr },
		{ "uart8250", 0, nullptr },
	};
	early_fixture f;
	for (const auto &c : cases) {
		early_fixture::again();
		u64 mark = ring_mark();
		KT_EXPECT_EQ(setup(c.text), c.result);
		KT_EXPECT_NULL(console_drivers);
		KT_EXPECT_NULL(early_device.port.membase);
		KT_EXPECT_EQ(early_device.port.iobase, 0u);
		if (c.message)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
		KT_EXPECT_FALSE(ring_logged_since(mark, "Early serial console"));
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %s\n", c.text);
			return;
		}
	}
	KT_EXPECT_EQ(early_serial8250_setup(nullptr, BOARD_CLOCK), 0);
}

KTEST(drivers_earlycon, the_first_setup_stays_in_force)
{
	early_fixture f;
	KT_EXPECT_EQ(setup("uart,mmio32,0x10400b00,115200n8"), 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(setup("uart8250,mmio32,0x10400b40,9600n8"), 0);
	KT_EXPECT_EQ(early_device.port.mapbase, UART0);
	KT_EXPECT_STREQ(early_device.options, "115200n8");
	KT_EXPECT_EQ(divisor(1), (unsigned)sim::UART_FIRMWARE_DIVISOR);
	KT_EXPECT_FALSE(ring_logged_since(mark, "Early serial console"));
	KT_EXPECT_EQ(console_place(&early_serial8250_console), 0);
	KT_EXPECT_NULL(early_serial8250_console.next);
}

KTEST(drivers_earlycon, the_earlycon_option_sets_it_up_at_the_boards_clock)
{
	early_fixture f;
	char line[] = "earlycon=uart8250,mmio32,0x10400b40,38400n8 quiet";
	parse_early_options(line);
	KT_EXPECT_EQ(early_device.port.mapbase, UART1);
	KT_EXPECT_EQ(early_device.port.uartclk, BOARD_CLOCK);
	KT_EXPECT_STREQ(early_device.options, "38400n8");
	KT_EXPECT_EQ(divisor(1), 132u);
	KT_EXPECT_EQ(console_drivers, &early_serial8250_console);
	console_loglevel = 7; /* "quiet" lowered it */
}

KTEST(drivers_earlycon, the_hand_over_names_the_8250_line_at_the_early_ports_address)
{
	early_fixture f;
	KT_EXPECT_EQ(serial8250_find_port_for_earlycon(), -ENODEV);
	setup("uart,mmio32,0x10400b40,9600n8");
	static char opts[] = "9600n8";
	add_preferred_console("uart", 8250, opts);
	KT_EXPECT_EQ(serial8250_find_port_for_earlycon(), 0);
	KT_EXPECT_STREQ(console_cmdline[0].name, "ttyS");
	KT_EXPECT_EQ(console_cmdline[0].index, 1);
	KT_EXPECT_STREQ(console_cmdline[0].options, "9600n8");

	/* No 8250 line with that access at the address: nothing changes. */
	early_fixture::again();
	setup("uart,mmio,0x10400b00,9600n8");
	KT_EXPECT_EQ(serial8250_find_port_for_earlycon(), -ENODEV);
}

KTEST(drivers_earlycon, console_writes_put_a_carriage_return_before_each_newline)
{
	static char out[32];
	static size_t n;
	n = 0;
	auto put = [](uart_port *, int c) {
		if (n < sizeof(out) - 1)
			out[n++] = (char)c;
	};
	uart_console_write(nullptr, "a\nb\n\n", 5, put);
	out[n] = 0;
	KT_EXPECT_STREQ(out, "a\r\nb\r\n\r\n");
}
