/* Hooks between the shared start-up code and the board layers. */
#pragma once

#include <qarno/types.h>

/* Board hook called first at entry, with no stack to rely on. */
extern "C" void brcmstb_enable_xks01();

/* The input clock of the UART the board's boot console prints on, Hz. */
extern const unsigned int early_uart_clock;

/*
 * The processor address of the I/O-port window: port p is the byte at
 * mips_io_port_base + p. 0 while the board has none (until its PCI bridge
 * is set up).
 */
extern unsigned long mips_io_port_base;
