/* Serial-console services used during start-up. */
#pragma once

/*
 * Registers an early console on the UART the option names:
 * "uart,mmio32,<physical address>,<baud><parity><bits>". Returns 0.
 */
int setup_early_serial8250_console(char *cmdline);
