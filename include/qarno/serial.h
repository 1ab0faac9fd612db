/* Serial-console services used during start-up. */
#pragma once

/*
 * Starts the boot console "uart" on the 16550 the text names:
 * "uart,<access>,<address>[,<options>]" or "uart8250,..." with the access
 * "io", "mmio" (byte registers) or "mmio32" (32-bit registers, shift 2),
 * e.g. "uart,mmio32,0x10400b00,115200n8". Without options the speed is
 * read from the UART. Only the first successful call takes effect.
 * Returns 0 (also for a text meant for another console), -EINVAL for an
 * unknown access, -ENOMEM when the registers cannot be mapped.
 */
int setup_early_serial8250_console(char *cmdline);

/*
 * For the serial console's early set-up: renames the console option the
 * early console was chosen by ("uart" line 8250, else line 0) to the 8250
 * line at the early port's address. The entry number, -1 when no entry
 * matched, -ENODEV without an early port or such a line.
 */
int serial8250_find_port_for_earlycon();
