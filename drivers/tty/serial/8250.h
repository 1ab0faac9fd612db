/* The 8250 driver's insides, shared by its files. */
#pragma once

#include <qarno/serial_8250.h>
#include <qarno/serial_reg.h>

struct serial8250_config {
	const char *name; /* null: no name ("unknown") */
	u16 fifo_size;
	u16 tx_loadsz;
	u8 fcr;
	u16 flags;        /* UCAP_* */
};
extern const serial8250_config uart_config[PORT_MAX_8250 + 1];

inline unsigned int serial_in(uart_8250_port *up, int offset) { return up->port.serial_in(&up->port, offset); }
inline void serial_out(uart_8250_port *up, int offset, int value) { up->port.serial_out(&up->port, offset, value); }
inline int serial_dl_read(uart_8250_port *up) { return up->dl_read(up); }
inline void serial_dl_write(uart_8250_port *up, int value) { up->dl_write(up, value); }

/* Fills fifosize, tx_loadsz and capabilities that are 0 from the port type's row. */
void serial8250_fill_from_table(uart_8250_port *up);

/* Register routines, the default interrupt routine and divisor routines for the port's access method. */
void set_io_from_upio(uart_port *port);
int serial8250_default_handle_irq(uart_port *port);
/* Exar parts: the default routine, then their four interrupt status registers are read to clear them. */
int exar_handle_irq(uart_port *port);
/* The transmit-interrupt poll interval, jiffies. */
unsigned long uart_poll_timeout(uart_port *port);
void serial8250_timeout(unsigned long data);

/* The register window. */
int serial8250_request_std_resource(uart_8250_port *up);
void serial8250_release_std_resource(uart_8250_port *up);
int serial8250_request_rsa_resource(uart_8250_port *up);
void serial8250_release_rsa_resource(uart_8250_port *up);

/* Autoconfiguration: config_port and its parts. */
void serial8250_config_port(uart_port *port, int flags);
int size_fifo(uart_8250_port *up);
unsigned int autoconfig_read_divisor_id(uart_8250_port *p);
unsigned int serial_icr_read(uart_8250_port *up, int offset);
void serial_icr_write(uart_8250_port *up, int offset, int value);
/* Clears and disables the FIFOs of a port that has them. */
void serial8250_clear_fifos(uart_8250_port *p);

/* The interrupt chains (8250_core.cpp). */
int serial_link_irq_chain(uart_8250_port *up);
void serial_unlink_irq_chain(uart_8250_port *up);

extern const uart_hw_ops serial8250_pops;
extern unsigned int skip_txen_test;

/* Busy-waits for LSR bits (console and break paths). */
void wait_for_xmitr(uart_8250_port *up, int bits);
