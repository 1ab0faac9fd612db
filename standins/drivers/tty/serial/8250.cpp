/* The 8250 driver, until it exists: it has no lines, so none shares the early console's port. */
#include <qarno/errno.h>
#include <qarno/serial_8250.h>

int serial8250_find_port(uart_port *) { return -ENODEV; }
