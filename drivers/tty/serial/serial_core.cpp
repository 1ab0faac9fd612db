/* The serial core: for now the routine serial consoles write through. */
#include <qarno/serial_core.h>

void uart_console_write(uart_port *port, const char *s, unsigned int count, void (*putchar)(uart_port *, int))
{
	for (unsigned int i = 0; i < count; i++, s++) {
		if (*s == '\n')
			putchar(port, '\r');
		putchar(port, *s);
	}
}
