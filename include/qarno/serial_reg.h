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
	UART_EFR = 2,       /* LCR 0xbf */
	UART_ICR = 5,       /* 16C950 indexed control register, value */
	UART_XR_EFR = 9,    /* Exar */
	UART_EXAR_SLEEP = 0x8b,
	UART_EXAR_DVID = 0x8d,
	UART_NATSEMI_EXCR1 = 2, /* LCR 0xe0 */
	UART_NATSEMI_EXCR2 = 4,
};

/* 16C950 indexed registers. */
enum : u8 { UART_ACR = 0x00, UART_ID1 = 0x08, UART_ID2 = 0x09, UART_ID3 = 0x0a, UART_REV = 0x0b, UART_CSR = 0x0c };
enum : u8 { UART_ACR_TXDIS = 0x02, UART_ACR_ICRRD = 0x40 };

enum : u8 {
	UART_LCR_WLEN5 = 0x00,
	UART_LCR_WLEN6 = 0x01,
	UART_LCR_WLEN7 = 0x02,
	UART_LCR_WLEN8 = 0x03, /* 8 data bits, 1 stop bit, no parity */
	UART_LCR_STOP = 0x04,
	UART_LCR_PARITY = 0x08,
	UART_LCR_EPAR = 0x10,
	UART_LCR_SPAR = 0x20,
	UART_LCR_SBC = 0x40,   /* sending a break */
	UART_LCR_DLAB = 0x80,  /* registers 0 and 1 are the divisor latch */
	UART_LCR_CONF_MODE_A = 0x80,
	UART_LCR_CONF_MODE_B = 0xbf, /* the enhanced feature register */
	UART_LCR_NATSEMI = 0xe0,

	UART_IER_RDI = 0x01,
	UART_IER_THRI = 0x02,
	UART_IER_RLSI = 0x04,
	UART_IER_MSI = 0x08,
	UART_IER_SLEEP = 0x10,
	UART_IER_RTOIE = 0x10,
	UART_IER_UUE = 0x40,

	UART_IIR_NO_INT = 0x01,
	UART_IIR_ID = 0x0e,
	UART_IIR_64BYTE_FIFO = 0x20,

	UART_FCR_ENABLE_FIFO = 0x01,
	UART_FCR_CLEAR_RCVR = 0x02,
	UART_FCR_CLEAR_XMIT = 0x04,
	UART_FCR7_64BYTE = 0x20,
	UART_FCR_TRIGGER_MASK = 0xc0,

	UART_EFR_ECB = 0x10,
	UART_EFR_CTS = 0x80,

	UART_MCR_DTR = 0x01,
	UART_MCR_RTS = 0x02,
	UART_MCR_OUT1 = 0x04,
	UART_MCR_OUT2 = 0x08,
	UART_MCR_LOOP = 0x10,
	UART_MCR_AFE = 0x20,

	UART_LSR_DR = 0x01,   /* a received byte is ready */
	UART_LSR_OE = 0x02,
	UART_LSR_PE = 0x04,
	UART_LSR_FE = 0x08,
	UART_LSR_BI = 0x10,
	UART_LSR_THRE = 0x20, /* the holding register is empty */
	UART_LSR_TEMT = 0x40, /* the holding register and the transmitter are empty */
	UART_LSR_BRK_ERROR_BITS = 0x1e,

	UART_MSR_DCTS = 0x01,
	UART_MSR_DDSR = 0x02,
	UART_MSR_TERI = 0x04,
	UART_MSR_DDCD = 0x08,
	UART_MSR_ANY_DELTA = 0x0f,
	UART_MSR_CTS = 0x10,
	UART_MSR_DSR = 0x20,
	UART_MSR_RI = 0x40,
	UART_MSR_DCD = 0x80,
};
constexpr u8 BOTH_EMPTY = UART_LSR_TEMT | UART_LSR_THRE;
