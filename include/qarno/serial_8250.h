/* The 8250 driver's services for the early console. */
#pragma once

struct uart_port;

/* The 8250 line whose hardware is port's, or -ENODEV. */
int serial8250_find_port(uart_port *port);
