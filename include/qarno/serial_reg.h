/*
 * The 16550 UART's registers: offsets in register units (multiplied by
 * the port's register spacing) and their bits.
 */
#pragma once

#include <qarno/types.h>

enum : unsigned {
	UART_RX = 0,  /* read, LCR_DLAB clear */
	UART_TX = 0,  /* write, LCR_DLAB clear */
	UART_DLL = 0, /* divisor latch low byte, LCR_DLAB set */
	UART_IER = 1, /* LCR_DLAB clear */
	UART_DLM = 1, /* divisor latch high byte, LCR_DLAB set */
	UART_IIR = 2, /* read */
	UART_FCR = 2, /* write */
	UART_LCR = 3,
	UART_MCR = 4,
	UART_LSR = 5,
	UART_MSR = 6,
	UART_SCR = 7,
};

enum : u8 {
	UART_LCR_WLEN8 = 0x03, /* 8 data bits, 1 stop bit, no parity */
	UART_LCR_DLAB = 0x80,  /* registers 0 and 1 are the divisor latch */
	UART_MCR_DTR = 0x01,
	UART_MCR_RTS = 0x02,
	UART_LSR_DR = 0x01,   /* a received byte is ready */
	UART_LSR_THRE = 0x20, /* the holding register is empty */
	UART_LSR_TEMT = 0x40, /* the holding register and the transmitter are empty */
};
constexpr u8 BOTH_EMPTY = UART_LSR_TEMT | UART_LSR_THRE;
