/*
 * Interim boot console: the emulator's first 16550 (the Super I/O COM1, ISA
 * port 0x3f8, byte registers), polled. It serves until the serial console
 * proper exists.
 */
#include <asm/io.h>
#include <asm/setup.h>

namespace {
constexpr unsigned long COM1 = KSEG1ADDR(0x180003f8);
constexpr unsigned UART_TX = 0, UART_LSR = 5;
constexpr u8 UART_LSR_THRE = 0x20;
constexpr unsigned TX_SPINS = 100000;

void uart_putc(char c)
{
	for (unsigned i = 0; i < TX_SPINS; i++)
		if (__raw_readb(COM1 + UART_LSR) & UART_LSR_THRE)
			break;
	__raw_writeb((u8)c, COM1 + UART_TX);
}
} // namespace

void board_early_write(const char *s, unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		if (s[i] == '\n')
			uart_putc('\r');
		uart_putc(s[i]);
	}
}
