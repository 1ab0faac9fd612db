/* The 8250 driver's services for the early console. */
#pragma once

#include <qarno/types.h>

struct ktermios;
struct uart_port;

/*
 * One UART in the platform data of a "serial8250" device; a list of them
 * ends with an entry whose flags are 0.
 */
struct plat_serial8250_port {
	unsigned long iobase;  /* I/O-port base */
	void *membase;         /* mapped register base */
	unsigned long mapbase; /* physical register base */
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;  /* Hz */
	void *private_data;
	u8 regshift;
	u8 iotype;             /* UPIO_* */
	u8 hub6;
	unsigned long flags;   /* UART_F_* */
	unsigned int type;     /* 0: probe it */
	unsigned int (*serial_in)(uart_port *port, int offset);
	void (*serial_out)(uart_port *port, int offset, int value);
	void (*set_termios)(uart_port *port, ktermios *new_termios, ktermios *old);
	int (*handle_irq)(uart_port *port);
	void (*pm)(uart_port *port, unsigned int state, unsigned int old);
	void (*handle_break)(uart_port *port);
};

/* The 8250 line whose hardware is port's, or -ENODEV. */
int serial8250_find_port(uart_port *port);
