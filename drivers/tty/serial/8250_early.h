/* The early 8250 console's insides, for its tests. */
#pragma once

#include <qarno/console.h>
#include <qarno/serial_core.h>

struct early_serial8250_device {
	uart_port port;   /* only iobase, membase, uartclk, regshift, iotype and mapbase are used */
	char options[16]; /* as given (e.g. "115200n8"), or the probed baud in decimal */
	unsigned int baud; /* 0: unknown; the UART keeps its own divisor */
};

/* Set up once, by the first successful setup; the port has an address from then on. */
extern early_serial8250_device early_device;
extern console early_serial8250_console;

/* setup_early_serial8250_console with the UART's input clock given (the board's, normally). */
int early_serial8250_setup(char *cmdline, unsigned int uartclk);

/* Register access of the early port by its access method; an unknown method reads 0, writes nothing. */
unsigned int serial8250_early_in(uart_port *port, int offset);
void serial8250_early_out(uart_port *port, int offset, int value);

/* LSR reads a transmitter wait makes before it gives up and writes anyway. */
constexpr unsigned int EARLY_XMIT_SPINS = 10000;
