/*
 * The chip's two 16550-compatible UARTs (32-bit registers, shift 2; byte
 * accesses reach the same registers). Every byte transmitted goes to the
 * console sink. No receiver: RBR reads 0 and LSR never shows data. The
 * transmitter is always ready unless a test makes the UART fail.
 */
#include "sim.h"
#include "uart.h"

namespace sim {

namespace {

enum : unsigned { RBR_THR_DLL = 0, IER_DLM = 1, IIR_FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7 };
constexpr u8 LCR_DLAB = 0x80;
constexpr u8 LSR_THRE = 0x20, LSR_TEMT = 0x40;
constexpr u8 IIR_NO_INT = 0x01, IIR_FIFO_ON = 0xc0, FCR_ENABLE = 0x01;

struct uart_model {
	uart_registers regs;
	uart_fault fault;
	unsigned long lsr_reads;
	unsigned long tx_bytes;
};

constexpr uart_model FIRMWARE_STATE = {
	{ .ier = 0, .fcr = 0, .lcr = UART_FIRMWARE_LCR, .mcr = 0x03, .dll = UART_FIRMWARE_DIVISOR, .dlm = 0, .scr = 0 },
	uart_fault::none, 0, 0,
};

constinit uart_model uarts[2] = { FIRMWARE_STATE, FIRMWARE_STATE };

u32 all_ones(unsigned size) { return size >= 4 ? 0xffffffffu : (1u << (8 * size)) - 1; }

u32 uart_read(uart_model &u, unsigned long offset, unsigned size)
{
	unsigned reg = (offset >> 2) & 7;
	if (reg == LSR)
		u.lsr_reads++;
	if (u.fault == uart_fault::absent)
		return all_ones(size);
	uart_registers &r = u.regs;
	bool dlab = r.lcr & LCR_DLAB;
	switch (reg) {
	case RBR_THR_DLL: return dlab ? r.dll : 0;
	case IER_DLM: return dlab ? r.dlm : r.ier;
	case IIR_FCR: return IIR_NO_INT | ((r.fcr & FCR_ENABLE) ? IIR_FIFO_ON : 0);
	case LCR: return r.lcr;
	case MCR: return r.mcr;
	case LSR:
		return u.fault == uart_fault::tx_stuck ? 0 : LSR_THRE | LSR_TEMT;
	case MSR: return 0;
	default: return r.scr;
	}
}

void uart_write(uart_model &u, unsigned long offset, u32 value)
{
	if (u.fault == uart_fault::absent)
		return;
	uart_registers &r = u.regs;
	bool dlab = r.lcr & LCR_DLAB;
	u8 v = (u8)value;
	switch ((offset >> 2) & 7) {
	case RBR_THR_DLL:
		if (dlab) {
			r.dll = v;
		} else {
			char c = (char)v;
			u.tx_bytes++;
			console_write(&c, 1);
		}
		break;
	case IER_DLM:
		if (dlab)
			r.dlm = v;
		else
			r.ier = v & 0x0f;
		break;
	case IIR_FCR: r.fcr = v; break;
	case LCR: r.lcr = v; break;
	case MCR: r.mcr = v & 0x1f; break;
	case SCR: r.scr = v; break;
	default: break; /* LSR and MSR are read-only */
	}
}

u32 uart0_read(unsigned long offset, unsigned size) { return uart_read(uarts[0], offset, size); }
u32 uart1_read(unsigned long offset, unsigned size) { return uart_read(uarts[1], offset, size); }
void uart0_write(unsigned long offset, unsigned, u32 value) { uart_write(uarts[0], offset, value); }
void uart1_write(unsigned long offset, unsigned, u32 value) { uart_write(uarts[1], offset, value); }

} // namespace

extern const mmio_device uart0_device = { "uart0", 0x10400b00, 0x40, uart0_read, uart0_write };
extern const mmio_device uart1_device = { "uart1", 0x10400b40, 0x40, uart1_read, uart1_write };

void uart_reset(unsigned n) { uarts[n & 1] = FIRMWARE_STATE; }
void uart_set_fault(unsigned n, uart_fault fault) { uarts[n & 1].fault = fault; }
const uart_registers &uart_regs(unsigned n) { return uarts[n & 1].regs; }
unsigned long uart_lsr_reads(unsigned n) { return uarts[n & 1].lsr_reads; }
unsigned long uart_tx_bytes(unsigned n) { return uarts[n & 1].tx_bytes; }

} // namespace sim
