/*
 * Interim boot console: UART 0 of the chip, polled, 32-bit registers. It
 * serves until the serial console proper exists.
 */
#include <asm/io.h>
#include <asm/setup.h>

namespace {
constexpr unsigned long UART0 = KSEG1ADDR(0x10400b00);
constexpr unsigned REG_SHIFT = 2;
constexpr unsigned UART_TX = 0, UART_LSR = 5;
constexpr u32 UART_LSR_THRE = 0x20;
constexpr unsigned TX_SPINS = 100000; /* an absent UART must not hang start-up */

void uart_putc(char c)
{
	for (unsigned i = 0; i < TX_SPINS; i++)
		if (__raw_readl(UART0 + (UART_LSR << REG_SHIFT)) & UART_LSR_THRE)
			break;
	__raw_writel((u8)c, UART0 + (UART_TX << REG_SHIFT));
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
