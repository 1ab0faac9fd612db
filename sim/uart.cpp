/*
 * The chip's two 16550-compatible UARTs (32-bit registers, shift 2). The
 * transmitter is always ready and every byte goes to the console sink.
 */
#include "sim.h"

namespace sim {

namespace {
constexpr unsigned UART_TX = 0, UART_LSR = 5;
constexpr u32 LSR_THRE = 0x20, LSR_TEMT = 0x40;

u32 uart_read(unsigned long offset, unsigned)
{
	if ((offset >> 2) == UART_LSR)
		return LSR_THRE | LSR_TEMT;
	return 0;
}

void uart_write(unsigned long offset, unsigned, u32 value)
{
	if ((offset >> 2) == UART_TX) {
		char c = (char)value;
		console_write(&c, 1);
	}
}
} // namespace

extern const mmio_device uart0_device = { "uart0", 0x10400b00, 0x40, uart_read, uart_write };
extern const mmio_device uart1_device = { "uart1", 0x10400b40, 0x40, uart_read, uart_write };

} // namespace sim
