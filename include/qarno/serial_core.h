/*
 * The serial core's records and the routines serial consoles use.
 *
 * Locks: [P] the port lock (interrupts masked on this one-processor
 * system); [D] set by the UART driver before the port is added, then
 * read-only for the core.
 */
#pragma once

#include <qarno/types.h>

struct console;
struct device;
struct ktermios;
struct uart_hw_ops;
struct uart_state;

/* Access methods (uart_port.iotype). */
enum : u8 {
	UPIO_PORT = 0,   /* byte I/O ports */
	UPIO_HUB6 = 1,   /* HUB6 multiplexed I/O ports */
	UPIO_MEM = 2,    /* memory-mapped bytes */
	UPIO_MEM32 = 3,  /* memory-mapped 32-bit words */
	UPIO_AU = 4,     /* further memory-mapped kinds */
	UPIO_TSI = 5,
};

/* Port flags (uart_port.flags). */
enum : unsigned long {
	UART_F_FOURPORT = 0x2,
	UART_F_SAK = 0x4,
	UART_F_SPD_MASK = 0x1030,     /* alternate 38400: 0x10 57600, 0x20 115200, 0x1000 230400, 0x1010 460800, 0x30 custom */
	UART_F_SPD_HI = 0x10,
	UART_F_SPD_VHI = 0x20,
	UART_F_SPD_SHI = 0x1000,
	UART_F_SPD_WARP = 0x1010,
	UART_F_SPD_CUST = 0x30,
	UART_F_SKIP_TEST = 0x40,
	UART_F_AUTO_IRQ = 0x80,
	UART_F_HARDPPS_CD = 0x800,
	UART_F_LOW_LATENCY = 0x2000,
	UART_F_NO_PRESENCE_TEST = 0x4000,
	UART_F_NO_TXEN_TEST = 0x8000,
	UART_F_MAGIC_MULTIPLIER = 0x10000,
	UART_F_HARD_FLOW = 0x200000,
	UART_F_SOFT_FLOW = 0x400000,
	UART_F_CONS_FLOW = 0x800000,
	UART_F_SHARE_IRQ = 0x1000000,
	UART_F_EXAR_EFR = 0x2000000,
	UART_F_THRE_TIMER = 0x4000000,
	UART_F_FIXED_TYPE = 0x8000000,
	UART_F_BOOT_AUTOCONF = 0x10000000,
	UART_F_FIXED_PORT = 0x20000000,
	UART_F_DEAD = 0x40000000,
	UART_F_IOREMAP = 0x80000000,
	UART_F_USR_MASK = 0x3030,     /* what an unprivileged TIOCSSERIAL may change */
	UART_F_CHANGE_MASK = 0x17fff, /* what a privileged one may change */
};

struct uart_icount {
	u32 cts, dsr, rng, dcd, rx, tx, frame, overrun, parity, brk, buf_overrun;
};

/* One hardware port, owned by its UART driver. */
struct uart_port {
	unsigned long iobase; /* [D] I/O-port base (port I/O methods) */
	void *membase;        /* [D] mapped register base (memory methods); null until mapped */
	unsigned int (*serial_in)(uart_port *port, int offset);        /* [D] */
	void (*serial_out)(uart_port *port, int offset, int value);    /* [D] */
	void (*set_termios)(uart_port *port, ktermios *new_termios, ktermios *old); /* [D] may be null */
	int (*handle_irq)(uart_port *port);                            /* [D] nonzero: the port had work */
	void (*pm)(uart_port *port, unsigned int state, unsigned int old); /* [D] may be null */
	void (*handle_break)(uart_port *port);                         /* [D] may be null */
	unsigned int irq;       /* [D] 0: none, polled */
	unsigned long irqflags; /* [D] 0x80: shared */
	unsigned int uartclk;   /* [D] input clock, Hz; the baud base is uartclk / 16 */
	unsigned int fifosize;  /* [D] transmit FIFO depth, bytes */
	u8 x_char;              /* [P] pending XON/XOFF, 0: none */
	u8 regshift;            /* [D] register offsets are shifted left by this */
	u8 iotype;              /* [D] UPIO_* */
	unsigned int read_status_mask;   /* [P] */
	unsigned int ignore_status_mask; /* [P] */
	uart_state *state;      /* the line's state, set when attached */
	uart_icount icount;     /* [P] */
	console *cons;          /* the driver's console, copied when attached */
	unsigned long flags;    /* [P] UART_F_* */
	unsigned int mctrl;     /* [P] modem lines the core wants raised */
	unsigned int timeout;   /* jiffies to drain a full FIFO, plus 20 */
	unsigned int type;      /* the driver's type number; 0: no usable UART */
	const uart_hw_ops *ops; /* [D] */
	unsigned int custom_divisor;
	unsigned int line;      /* [D] index into the driver's lines */
	unsigned long mapbase;  /* [D] physical register base (memory methods) */
	device *dev;            /* [D] parent device, or null */
	u8 hub6;                /* [D] HUB6 sub-port */
	u8 suspended;
	u8 irq_wake;
	void *private_data;     /* the platform's own */
};

/*
 * Writes count bytes of s through putchar, a carriage return before each
 * newline. For console write routines; never sleeps.
 */
void uart_console_write(uart_port *port, const char *s, unsigned int count,
			void (*putchar)(uart_port *port, int ch));
