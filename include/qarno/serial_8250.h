/*
 * The 8250/16550 driver: its port record, the board's platform data and
 * the services other 8250 front ends use.
 *
 * Locks: [P] the port lock (interrupt masking), [S] serial_mutex.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/serial_core.h>
#include <qarno/timer.h>
#include <qarno/types.h>

struct ktermios;

/*
 * One UART in the platform data of a "serial8250" device; a list of them
 * ends with an entry whose flags are 0.
 */
struct plat_serial8250_port {
	unsigned long iobase;  /* I/O-port base */
	void *membase;         /* mapped register base */
	unsigned long mapbase; /* physical register base */
	unsigned int irq;
	unsigned long irqflags;
	unsigned int uartclk;  /* Hz */
	void *private_data;
	u8 regshift;
	u8 iotype;             /* UPIO_* */
	u8 hub6;
	unsigned long flags;   /* UART_F_* */
	unsigned int type;     /* 0: probe it */
	unsigned int (*serial_in)(uart_port *port, int offset);
	void (*serial_out)(uart_port *port, int offset, int value);
	void (*set_termios)(uart_port *port, ktermios *new_termios, ktermios *old);
	int (*handle_irq)(uart_port *port);
	void (*pm)(uart_port *port, unsigned int state, unsigned int old);
	void (*handle_break)(uart_port *port);
};

/* The 8250 line whose hardware is port's, or -ENODEV. */
int serial8250_find_port(uart_port *port);

/* Capability bits (uart_8250_port.capabilities). */
enum : u16 {
	UCAP_NATSEMI = 0x8,
	UCAP_FIFO = 0x100,
	UCAP_EFR = 0x200,
	UCAP_SLEEP = 0x400,
	UCAP_AFE = 0x800,
	UCAP_UUE = 0x1000,
	UCAP_RTOIE = 0x2000,
	UCAP_HFIFO = 0x4000,
};

/* Quirk bits (uart_8250_port.quirks). */
enum : u16 {
	UQUIRK_QUOT = 0x1,
	UQUIRK_TXEN = 0x2,
	UQUIRK_NOMSR = 0x4,
	UQUIRK_THRE = 0x8,
	UQUIRK_PARITY = 0x10,
};

/* Port types: rows of the driver's type table. */
enum : unsigned int {
	PORT_UNKNOWN = 0,
	PORT_8250 = 1,
	PORT_16450 = 2,
	PORT_16550 = 3,
	PORT_16550A = 4,
	PORT_CIRRUS = 5,
	PORT_16650 = 6,
	PORT_16650V2 = 7,
	PORT_16750 = 8,
	PORT_STARTECH = 9,
	PORT_16C950 = 10,
	PORT_16654 = 11,
	PORT_16850 = 12,
	PORT_RSA = 13,
	PORT_NS16550A = 14,
	PORT_XSCALE = 15,
	PORT_OCTEON = 17,
	PORT_AR7 = 18,
	PORT_U6_16550A = 19,
	PORT_TEGRA = 20,
	PORT_XR17D15X = 21,
	PORT_LPC3220 = 22,
	PORT_8250_CIR = 23,
	PORT_XR17V35X = 24,
	PORT_BRCM_TRUMANAGE = 25,
	PORT_ALTR_16550_F32 = 26,
	PORT_ALTR_16550_F64 = 27,
	PORT_ALTR_16550_F128 = 28,
	PORT_MAX_8250 = 28,
};

struct uart_8250_dma;

struct uart_8250_port {
	uart_port port;
	timer_list timer;       /* polls a port without interrupt, or the transmit backup timer */
	list_head list;         /* [S] in its interrupt's chain */
	u16 capabilities;       /* UCAP_* */
	u16 quirks;             /* UQUIRK_* */
	unsigned int tx_loadsz; /* bytes written per transmit interrupt */
	u8 acr;                 /* 16C950 additional control shadow */
	u8 ier, lcr, mcr;       /* [P] shadows; mcr holds only the driver's own bits */
	u8 mcr_mask, mcr_force; /* bits allowed from mctrl, bits always set */
	u8 cur_iotype;          /* the method the register routines were chosen for; 0xff: none */
	u8 lsr_saved_flags;     /* [P] LSR error bits seen but not acted on */
	u8 msr_saved_flags;     /* [P] MSR delta bits seen but not acted on */
	uart_8250_dma *dma;     /* never used: dropped at startup */
	int (*dl_read)(uart_8250_port *up);
	void (*dl_write)(uart_8250_port *up, int value);
};

inline uart_8250_port *up_to_u8250p(uart_port *port) { return container_of(port, uart_8250_port, port); }

/* The board's platform device "serial8250" carries a plat_serial8250_port list as its data. */
constexpr unsigned int UART_NR = 4;

/* The driver's table entry of a line (below 4). */
uart_8250_port *serial8250_get_port(int line);
/* The driver's serial-core record ("serial", "ttyS", major 4, minors 64-67). */
extern uart_driver serial8250_reg;

/* Registers or replaces a port: its line, -EINVAL without a clock, -ENOSPC without a free line. */
int serial8250_register_8250_port(uart_8250_port *up);
void serial8250_unregister_port(int line);
void serial8250_suspend_port(int line);
void serial8250_resume_port(int line);
/* A board port before the driver starts: 0, or -ENODEV for a line above 3. */
int early_serial_setup(uart_port *port);

/* A hook called with each port registered: its line, the port and its capability bits. */
void serial8250_set_isa_configurator(void (*v)(int port, uart_port *up, unsigned short *capabilities));

int serial8250_handle_irq(uart_port *port, unsigned int iir);
unsigned char serial8250_rx_chars(uart_8250_port *up, unsigned char lsr);
void serial8250_tx_chars(uart_8250_port *up);
unsigned int serial8250_modem_status(uart_8250_port *up);
void serial8250_do_set_termios(uart_port *port, ktermios *termios, ktermios *old);
void serial8250_do_pm(uart_port *port, unsigned int state, unsigned int oldstate);
void serial8250_clear_and_reinit_fifos(uart_8250_port *p);
