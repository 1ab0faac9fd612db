/*
 * Stand-ins for the serial console services that later work provides (see
 * the README's list of what the system does not do yet). Until the 8250
 * driver exists, printk reaches the UART through the interim boot console.
 */
#include <qarno/serial.h>
#include <qarno/string.h>
#include "standins.h"

char early_serial8250_options[64];

/* Keeps the option text; no console is started. */
int setup_early_serial8250_console(char *cmdline)
{
	strlcpy(early_serial8250_options, cmdline, sizeof(early_serial8250_options));
	return 0;
}
