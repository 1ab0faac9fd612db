/*
 * The serial core's records and the routines serial consoles use.
 *
 * Locks: [P] the port lock (interrupts masked on this one-processor
 * system); [D] set by the UART driver before the port is added, then
 * read-only for the core.
 */
#pragma once

#include <qarno/console.h>
#include <qarno/tty.h>
#include <qarno/types.h>

struct console;
struct device;
struct ktermios;
struct module;
struct serial_struct;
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

/* Modem-control bits are the TIOCM_* of qarno/termios.h. */

/* tx_empty and TIOCSERGETLSR: the transmitter and its FIFO are empty. */
constexpr unsigned int TIOCSER_TEMT = 1;

/* Power states of a port. */
enum : unsigned int { UART_PM_STATE_ON = 0, UART_PM_STATE_OFF = 3, UART_PM_STATE_UNDEFINED = 4 };

/* Flags of config_port. */
enum : int { UART_CONFIG_TYPE = 1, UART_CONFIG_IRQ = 2 };

/*
 * A port's low-level operations. The port lock is held for stop_tx,
 * start_tx, set_mctrl, get_mctrl, enable_ms, stop_rx and flush_buffer;
 * the line's port mutex for the rest. The slots marked optional may be
 * null.
 */
struct uart_hw_ops {
	unsigned int (*tx_empty)(uart_port *port);               /* TIOCSER_TEMT or 0 */
	void (*set_mctrl)(uart_port *port, unsigned int mctrl);
	unsigned int (*get_mctrl)(uart_port *port);              /* CTS, CD, RI, DSR bits */
	void (*stop_tx)(uart_port *port);
	void (*start_tx)(uart_port *port);
	void (*throttle)(uart_port *port);                       /* optional */
	void (*unthrottle)(uart_port *port);                     /* optional */
	void (*send_xchar)(uart_port *port, char ch);            /* optional: else x_char and start_tx */
	void (*stop_rx)(uart_port *port);
	void (*enable_ms)(uart_port *port);
	void (*break_ctl)(uart_port *port, int ctl);             /* -1 starts a break, 0 ends it */
	int (*startup)(uart_port *port);                         /* 0 or -errno */
	void (*shutdown)(uart_port *port);
	void (*flush_buffer)(uart_port *port);                   /* optional */
	void (*set_termios)(uart_port *port, ktermios *new_termios, ktermios *old); /* old may be null */
	void (*set_ldisc)(uart_port *port, int new_ldisc);       /* optional */
	void (*pm)(uart_port *port, unsigned int state, unsigned int oldstate); /* optional */
	int (*set_wake)(uart_port *port, unsigned int state);    /* optional, never called */
	const char *(*type)(uart_port *port);                    /* null: unknown */
	void (*release_port)(uart_port *port);
	int (*request_port)(uart_port *port);                    /* 0 or -errno */
	void (*config_port)(uart_port *port, int flags);         /* UART_CONFIG_* */
	int (*verify_port)(uart_port *port, serial_struct *ser); /* optional: 0 or -errno */
	int (*ioctl)(uart_port *port, unsigned int cmd, unsigned long arg); /* optional: -ENOIOCTLCMD when not handled */
};

/* The transmit ring: one page; head and tail masked with UART_XMIT_SIZE - 1. */
constexpr unsigned int UART_XMIT_SIZE = 4096;
struct circ_buf {
	char *buf;        /* null until the line is first started */
	unsigned int head; /* [P] advanced by writers */
	unsigned int tail; /* [P] advanced by the driver */
};
inline unsigned int uart_circ_chars_pending(const circ_buf *c) { return (c->head - c->tail) & (UART_XMIT_SIZE - 1); }
inline unsigned int uart_circ_chars_free(const circ_buf *c) { return (c->tail - c->head - 1) & (UART_XMIT_SIZE - 1); }
inline bool uart_circ_empty(const circ_buf *c) { return c->head == c->tail; }
inline void uart_circ_clear(circ_buf *c) { c->head = c->tail = 0; }

/* Wake writers when fewer bytes than this are pending. */
constexpr unsigned int WAKEUP_CHARS = 256;

/* One line of a UART driver. */
struct uart_state {
	tty_port port;
	unsigned int pm_state; /* UART_PM_STATE_* */
	circ_buf xmit;
	::uart_port *uart_port; /* null: no port on this line */
};

struct uart_driver {
	module *owner;
	const char *driver_name; /* names the /proc/tty/driver file */
	const char *dev_name;    /* node names, e.g. "ttyS" */
	int major, minor;
	int nr;                  /* lines */
	console *cons;           /* may be null */
	uart_state *state;       /* the core's: nr records */
	::tty_driver *tty_driver; /* the core's */
};

int uart_register_driver(uart_driver *drv);
void uart_unregister_driver(uart_driver *drv);
/* Attaches port to its line: 0, or -EINVAL for a bad line or a line that has a port. */
int uart_add_one_port(uart_driver *drv, uart_port *port);
int uart_remove_one_port(uart_driver *drv, uart_port *port);
/* 1 when both describe the same hardware. */
int uart_match_port(uart_port *port1, uart_port *port2);
int uart_suspend_port(uart_driver *drv, uart_port *port);
int uart_resume_port(uart_driver *drv, uart_port *port);

void uart_update_timeout(uart_port *port, unsigned int cflag, unsigned int baud);
/* The rate to program within [min, max], written back into termios; 0 when none fits. */
unsigned int uart_get_baud_rate(uart_port *port, ktermios *termios, ktermios *old, unsigned int min, unsigned int max);
unsigned int uart_get_divisor(uart_port *port, unsigned int baud);

/* For interrupt handlers, with the port lock held. */
void uart_write_wakeup(uart_port *port);
void uart_insert_char(uart_port *port, unsigned int status, unsigned int overrun, unsigned int ch, unsigned int flag);
void uart_handle_dcd_change(uart_port *port, unsigned int status);
void uart_handle_cts_change(uart_port *port, unsigned int status);

/* Console helpers. */
void uart_parse_options(char *options, int *baud, int *parity, int *bits, int *flow);
int uart_set_options(uart_port *port, console *co, int baud, int parity, int bits, int flow);
tty_driver *uart_console_device(console *co, int *index);
uart_port *uart_get_console(uart_port *ports, int nr, console *co);

/* The tty of a line (the tty port's attached tty), or null. */
inline tty_struct *uart_tty(uart_port *port) { return port->state ? port->state->port.tty : nullptr; }
inline bool uart_console(const uart_port *port) { return port->cons && port->cons->index == (int)port->line; }
inline unsigned int uart_tx_stopped(uart_port *port)
{
	tty_struct *tty = uart_tty(port);
	return tty && (tty->stopped || tty->hw_stopped);
}

/*
 * Writes count bytes of s through putchar, a carriage return before each
 * newline. For console write routines; never sleeps.
 */
void uart_console_write(uart_port *port, const char *s, unsigned int count,
			void (*putchar)(uart_port *port, int ch));
