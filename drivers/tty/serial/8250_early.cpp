/*
 * The early 8250 console: a boot console named "uart" that polls a
 * 16550-compatible UART at the address an option text gives, from the
 * first moments of start-up until the real serial console takes over.
 *
 * Lifecycle: set up at most once (the first successful setup), then
 * registered until the console layer retires boot consoles. The write path
 * and the records stay resident: with "keep_bootcon" the console outlives
 * start-up memory.
 */
#include <qarno/console.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/serial.h>
#include <qarno/serial_8250.h>
#include <qarno/serial_core.h>
#include <qarno/serial_reg.h>
#include <qarno/string.h>
#include <asm/io.h>
#include <asm/board.h>
#include "8250_early.h"

namespace {

constexpr unsigned long MAP_SIZE = 64;

/*
 * The registers, uncached. Until kernel mappings exist only the uncached
 * direct map is at hand, so a UART above 512 MB cannot be reached.
 */
void *map_registers(unsigned long phys)
{
	if (phys >= HIGHMEM_START || HIGHMEM_START - phys < MAP_SIZE)
		return nullptr;
	return reinterpret_cast<void *>(KSEG1ADDR(phys));
}

/*
 * Waits until the holding register and the transmitter are empty, at most
 * EARLY_XMIT_SPINS reads 1 us apart (about 10 ms) as the serial console
 * does: an absent or stuck UART slows the output but cannot stop start-up.
 */
void wait_for_xmitr(uart_port *port)
{
	for (unsigned int i = 0; i < EARLY_XMIT_SPINS; i++) {
		if ((serial8250_early_in(port, UART_LSR) & BOTH_EMPTY) == BOTH_EMPTY)
			return;
		udelay(1);
	}
}

void serial_putc(uart_port *port, int c)
{
	wait_for_xmitr(port);
	serial8250_early_out(port, UART_TX, c);
}

void early_serial8250_write(console *, const char *s, unsigned int count)
{
	uart_port *port = &early_device.port;
	if (!port->membase && !port->iobase)
		return; /* not set up (again) yet */
	unsigned int ier = serial8250_early_in(port, UART_IER);
	serial8250_early_out(port, UART_IER, 0);
	uart_console_write(port, s, count, serial_putc);
	wait_for_xmitr(port);
	serial8250_early_out(port, UART_IER, (int)ier);
}

/* The baud rate the divisor latch is set to; 0 when it holds 0 (no rate set). */
unsigned int __init probe_baud(uart_port *port)
{
	unsigned int lcr = serial8250_early_in(port, UART_LCR);
	serial8250_early_out(port, UART_LCR, (int)(lcr | UART_LCR_DLAB));
	unsigned int dll = serial8250_early_in(port, UART_DLL) & 0xff;
	unsigned int dlm = serial8250_early_in(port, UART_DLM) & 0xff;
	serial8250_early_out(port, UART_LCR, (int)lcr);
	unsigned int quot = (dlm << 8) | dll;
	if (!quot)
		return 0;
	return (port->uartclk / 16) / quot;
}

/* uartclk / (16 x baud) to the nearest integer, at most the latch's 16 bits; 0 when baud is 0 or too fast. */
unsigned int __init divisor_for(unsigned int uartclk, unsigned int baud)
{
	if (!baud)
		return 0;
	u64 step = 16ull * baud;
	u64 divisor = div64_u64(uartclk + step / 2, step);
	return divisor > 0xffff ? 0xffff : (unsigned int)divisor;
}

void __init init_port(early_serial8250_device *device)
{
	uart_port *port = &device->port;
	serial8250_early_out(port, UART_LCR, UART_LCR_WLEN8);
	serial8250_early_out(port, UART_IER, 0);
	serial8250_early_out(port, UART_FCR, 0);
	serial8250_early_out(port, UART_MCR, UART_MCR_DTR | UART_MCR_RTS);

	/* An unknown speed (0) would divide by zero: the UART keeps the divisor it has. */
	unsigned int divisor = divisor_for(port->uartclk, device->baud);
	if (!divisor)
		return;
	unsigned int c = serial8250_early_in(port, UART_LCR);
	serial8250_early_out(port, UART_LCR, (int)(c | UART_LCR_DLAB));
	serial8250_early_out(port, UART_DLL, (int)(divisor & 0xff));
	serial8250_early_out(port, UART_DLM, (int)((divisor >> 8) & 0xff));
	serial8250_early_out(port, UART_LCR, (int)(c & ~UART_LCR_DLAB));
}

int __init parse_options(early_serial8250_device *device, char *options, unsigned int uartclk)
{
	uart_port *port = &device->port;
	/* Only reached while the port has no address: nothing of an earlier failed attempt stays. */
	memset(device, 0, sizeof(*device));
	port->uartclk = uartclk;

	bool mmio32 = false;
	if (!strncmp(options, "mmio,", 5)) {
		port->iotype = UPIO_MEM;
		port->mapbase = simple_strtoul(options + 5, &options, 0);
	} else if (!strncmp(options, "mmio32,", 7)) {
		port->iotype = UPIO_MEM32;
		port->regshift = 2;
		port->mapbase = simple_strtoul(options + 7, &options, 0);
		mmio32 = true;
	} else if (!strncmp(options, "io,", 3)) {
		port->iotype = UPIO_PORT;
		port->iobase = simple_strtoul(options + 3, &options, 0);
		/* Without an I/O-port window the registers cannot be reached. */
		if (!mips_io_port_base) {
			port->iobase = 0;
			return -ENOMEM;
		}
	} else {
		return -EINVAL;
	}

	if (port->iotype != UPIO_PORT) {
		port->membase = map_registers(port->mapbase);
		if (!port->membase) {
			printk(KERN_ERR "%s: Couldn't ioremap 0x%llx\n", "parse_options", (unsigned long long)port->mapbase);
			return -ENOMEM;
		}
	}

	options = strchr(options, ',');
	if (options) {
		options++;
		device->baud = (unsigned int)simple_strtoul(options, nullptr, 0);
		size_t length = min(strcspn(options, " ") + 1, sizeof(device->options));
		strlcpy(device->options, options, length);
	} else {
		device->baud = probe_baud(port);
		snprintf(device->options, sizeof(device->options), "%u", device->baud);
	}

	if (port->iotype == UPIO_PORT)
		printk(KERN_INFO "Early serial console at I/O port 0x%lx (options '%s')\n", port->iobase,
		       device->options);
	else
		printk(KERN_INFO "Early serial console at MMIO%s 0x%llx (options '%s')\n", mmio32 ? "32" : "",
		       (unsigned long long)port->mapbase, device->options);
	return 0;
}

} // namespace

constinit early_serial8250_device early_device;

constinit console early_serial8250_console = {
	.name = "uart",
	.write = early_serial8250_write,
	.read = nullptr,
	.device = nullptr,
	.unblank = nullptr,
	.setup = nullptr,
	.early_setup = nullptr,
	.flags = CONSOLE_REPLAY | CONSOLE_BOOT,
	.index = -1,
	.cflag = 0,
	.data = nullptr,
	.next = nullptr,
};

unsigned int serial8250_early_in(uart_port *port, int offset)
{
	unsigned long base = reinterpret_cast<unsigned long>(port->membase);
	switch (port->iotype) {
	case UPIO_MEM: return __raw_readb(base + offset);
	case UPIO_MEM32: return __raw_readl(base + (offset << port->regshift));
	case UPIO_PORT: return __raw_readb(mips_io_port_base + port->iobase + offset);
	default: return 0;
	}
}

void serial8250_early_out(uart_port *port, int offset, int value)
{
	unsigned long base = reinterpret_cast<unsigned long>(port->membase);
	switch (port->iotype) {
	case UPIO_MEM: __raw_writeb((u8)value, base + offset); break;
	case UPIO_MEM32: __raw_writel((u32)value, base + (offset << port->regshift)); break;
	case UPIO_PORT: __raw_writeb((u8)value, mips_io_port_base + port->iobase + offset); break;
	default: break;
	}
}

int __init early_serial8250_setup(char *cmdline, unsigned int uartclk)
{
	if (!cmdline || (!strstr(cmdline, "uart8250,") && !strstr(cmdline, "uart,")))
		return 0;
	char *options = strchr(cmdline, ',') + 1;

	/* The first setup stays in force. */
	if (early_device.port.membase || early_device.port.iobase)
		return 0;

	int err = parse_options(&early_device, options, uartclk);
	if (err < 0)
		return err;
	init_port(&early_device);
	register_console(&early_serial8250_console);
	return 0;
}

int __init setup_early_serial8250_console(char *cmdline)
{
	return early_serial8250_setup(cmdline, early_uart_clock);
}
early_param("earlycon", setup_early_serial8250_console, 070);

int serial8250_find_port_for_earlycon()
{
	uart_port *port = &early_device.port;
	if (!port->membase && !port->iobase)
		return -ENODEV;
	int line = serial8250_find_port(port);
	if (line < 0)
		return -ENODEV;
	int ret = update_console_cmdline("uart", 8250, "ttyS", line, early_device.options);
	if (ret < 0)
		ret = update_console_cmdline("uart", 0, "ttyS", line, early_device.options);
	return ret;
}
