/*
 * One 8250/16550 port: register access by method, the type table,
 * start-up and shut-down, receive, transmit, modem status, line settings
 * and the rest of the port operations.
 */
#include <qarno/bitops.h>
#include <qarno/console.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/ioport.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/serial.h>
#include <qarno/tty.h>
#include <qarno/tty_flip.h>
#include <asm/board.h>
#include <asm/io.h>
#include <asm/ioremap.h>
#include "8250.h"

using port_lock = guard<irqsave>;

// Non-zero makes serial8250_startup skip the transmit-enable probe for each port; UQUIRK_TXEN then
// keeps whatever value it already had. Zero, the initial value, lets the probe run unless the
// port's own UART_F_NO_TXEN_TEST flag forbids it.
constinit unsigned int skip_txen_test;

// Indexed by port type. The columns are name, FIFO size, bytes loaded per transmit round, FCR
// value and capability flags. The second and third may differ: a Tegra has a 32-byte FIFO but gets
// 8 bytes at a time, and TruManage lists 1 and 1024 because UCAP_HFIFO makes the transmit loop
// check the line status after each byte.
const serial8250_config uart_config[PORT_MAX_8250 + 1] = {
	[PORT_UNKNOWN] = { "unknown", 1, 1, 0, 0 },
	[PORT_8250] = { "8250", 1, 1, 0, 0 },
	[PORT_16450] = { "16450", 1, 1, 0, 0 },
	[PORT_16550] = { "16550", 1, 1, 0, 0 },
	[PORT_16550A] = { "16550A", 16, 16, 0x81, UCAP_FIFO },
	[PORT_CIRRUS] = { "Cirrus", 1, 1, 0, 0 },
	[PORT_16650] = { "ST16650", 1, 1, 0, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP },
	[PORT_16650V2] = { "ST16650V2", 32, 16, 0x41, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP },
	[PORT_16750] = { "TI16750", 64, 64, 0xa1, UCAP_FIFO | UCAP_SLEEP | UCAP_AFE },
	[PORT_STARTECH] = { "Startech", 1, 1, 0, 0 },
	[PORT_16C950] = { "16C950/954", 128, 128, 0x81, UCAP_FIFO | UCAP_SLEEP },
	[PORT_16654] = { "ST16654", 64, 32, 0x61, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP },
	[PORT_16850] = { "XR16850", 128, 128, 0x81, UCAP_FIFO | UCAP_EFR | UCAP_SLEEP },
	[PORT_RSA] = { "RSA", 2048, 2048, 0xc1, UCAP_FIFO },
	[PORT_NS16550A] = { "NS16550A", 16, 16, 0x81, UCAP_FIFO | UCAP_NATSEMI },
	[PORT_XSCALE] = { "XScale", 32, 32, 0x81, UCAP_FIFO | UCAP_UUE | UCAP_RTOIE },
	[16] = { nullptr, 0, 0, 0, 0 },
	[PORT_OCTEON] = { "OCTEON", 64, 64, 0x81, UCAP_FIFO },
	[PORT_AR7] = { "AR7", 16, 16, 0x01, UCAP_FIFO | UCAP_AFE },
	[PORT_U6_16550A] = { "U6_16550A", 64, 64, 0x81, UCAP_FIFO | UCAP_AFE },
	[PORT_TEGRA] = { "Tegra", 32, 8, 0x51, UCAP_FIFO | UCAP_RTOIE },
	[PORT_XR17D15X] = { "XR17D15X", 64, 64, 0x81, UCAP_FIFO | UCAP_AFE | UCAP_EFR | UCAP_SLEEP },
	[PORT_LPC3220] = { "LPC3220", 64, 32, 0x09, UCAP_FIFO },
	[PORT_8250_CIR] = { "CIR port", 0, 0, 0, 0 },
	[PORT_XR17V35X] = { "XR17V35X", 256, 256, 0xf1, UCAP_FIFO | UCAP_AFE | UCAP_EFR | UCAP_SLEEP },
	[PORT_BRCM_TRUMANAGE] = { "TruManage", 1, 1024, 0, UCAP_HFIFO },
	[PORT_ALTR_16550_F32] = { "Altera 16550 FIFO32", 32, 32, 0x81, UCAP_FIFO | UCAP_AFE },
	[PORT_ALTR_16550_F64] = { "Altera 16550 FIFO64", 64, 64, 0x81, UCAP_FIFO | UCAP_AFE },
	[PORT_ALTR_16550_F128] = { "Altera 16550 FIFO128", 128, 128, 0x81, UCAP_FIFO | UCAP_AFE },
};

namespace {

/* Register access, by method; offsets are shifted by regshift. */
unsigned int io_serial_in(uart_port *p, int offset)
{
	// Port I/O is a memory access inside the window at mips_io_port_base. With regshift 2,
	// register 5 lies at iobase + 20.
	return __raw_readb(mips_io_port_base + p->iobase + ((unsigned long)offset << p->regshift));
}
void io_serial_out(uart_port *p, int offset, int value)
{
	__raw_writeb((u8)value, mips_io_port_base + p->iobase + ((unsigned long)offset << p->regshift));
}

unsigned int hub6_serial_in(uart_port *p, int offset)
{
	offset <<= p->regshift;
	// The first port takes the register index, the second carries the data, so each access is two
	// bus cycles. Another access to the same hub between them would redirect the data to the wrong
	// register.
	__raw_writeb((u8)(p->hub6 - 1 + offset), mips_io_port_base + p->iobase);
	return __raw_readb(mips_io_port_base + p->iobase + 1);
}
void hub6_serial_out(uart_port *p, int offset, int value)
{
	offset <<= p->regshift;
	__raw_writeb((u8)(p->hub6 - 1 + offset), mips_io_port_base + p->iobase);
	__raw_writeb((u8)value, mips_io_port_base + p->iobase + 1);
}

unsigned int mem_serial_in(uart_port *p, int offset)
{
	return __raw_readb((unsigned long)p->membase + ((unsigned long)offset << p->regshift));
}
void mem_serial_out(uart_port *p, int offset, int value)
{
	__raw_writeb((u8)value, (unsigned long)p->membase + ((unsigned long)offset << p->regshift));
}

/* The registers are 8 bits wide: a bus that floats high reads 0xff, as on the byte methods. */
unsigned int mem32_serial_in(uart_port *p, int offset)
{
	return __raw_readl((unsigned long)p->membase + ((unsigned long)offset << p->regshift)) & 0xff;
}
void mem32_serial_out(uart_port *p, int offset, int value)
{
	__raw_writel((u32)value, (unsigned long)p->membase + ((unsigned long)offset << p->regshift));
	// A full barrier, so that accesses issued after this one are not ordered ahead of the register
	// write.
	__sync_synchronize();
}

// DLL and DLM share their offsets with the data and interrupt-enable registers, so the caller must
// have opened the divisor latch through LCR before either divisor routine runs. A divisor of
// 0x0180 is stored as 0x80 in DLL and 0x01 in DLM.
int default_serial_dl_read(uart_8250_port *up) { return serial_in(up, UART_DLL) | serial_in(up, UART_DLM) << 8; }
void default_serial_dl_write(uart_8250_port *up, int value)
{
	serial_out(up, UART_DLL, value & 0xff);
	serial_out(up, UART_DLM, value >> 8 & 0xff);
}

/* Writes IER and reads it back on memory-mapped ports so the write has reached the UART. */
void serial_port_out_sync(uart_8250_port *up, int offset, int value)
{
	serial_out(up, offset, value);
	switch (up->port.iotype) {
	case UPIO_MEM:
	case UPIO_MEM32:
	// The value read is thrown away; the read only forces the posted write out. LCR is used
	// because reading it has no side effect, whereas reading LSR, IIR or MSR would clear status
	// that is still wanted.
	case UPIO_AU: serial_in(up, UART_LCR); break;
	default: break;
	}
}

// Writes IER directly and leaves up->ier alone, so the cached value does not reflect the sleep bit
// or the cleared interrupt enables afterwards.
void serial8250_set_sleep(uart_8250_port *p, int sleep)
{
	if (p->port.type == PORT_XR17V35X || p->port.type == PORT_XR17D15X) {
		serial_out(p, UART_EXAR_SLEEP, 0xff);
		return;
	}
	if (p->capabilities & UCAP_SLEEP) {
		if (p->capabilities & UCAP_EFR) {
			// On chips with an EFR the sleep bit in IER is locked until UART_EFR_ECB is set, and
			// EFR itself is visible only in LCR configuration mode B. Hence the order: unlock,
			// return LCR to 0 to reach IER, write it, then lock again.
			serial_out(p, UART_LCR, UART_LCR_CONF_MODE_B);
			serial_out(p, UART_EFR, UART_EFR_ECB);
			serial_out(p, UART_LCR, 0);
		}
		serial_out(p, UART_IER, sleep ? UART_IER_SLEEP : 0);
		if (p->capabilities & UCAP_EFR) {
			serial_out(p, UART_LCR, UART_LCR_CONF_MODE_B);
			serial_out(p, UART_EFR, 0);
			serial_out(p, UART_LCR, 0);
		}
	}
}

} // namespace

// Leaves the FIFOs disabled as well as empty. A caller that wants them running must write FCR
// again, as serial8250_clear_and_reinit_fifos and the line-settings code do.
void serial8250_clear_fifos(uart_8250_port *p)
{
	if (p->capabilities & UCAP_FIFO) {
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
		serial_out(p, UART_FCR, 0);
	}
}

// The indexed registers are reached through a pair: the scratch register selects the index and
// UART_ICR carries the value. Whatever SCR held before is lost.
void serial_icr_write(uart_8250_port *up, int offset, int value)
{
	serial_out(up, UART_SCR, offset);
	serial_out(up, UART_ICR, value);
}

// Reads work only while UART_ACR_ICRRD is set in ACR, so the bit is switched on around the access
// and then removed. ACR is rebuilt from up->acr, which must therefore match the chip, or the call
// would change bits such as UART_ACR_TXDIS.
unsigned int serial_icr_read(uart_8250_port *up, int offset)
{
	serial_icr_write(up, UART_ACR, up->acr | UART_ACR_ICRRD);
	serial_out(up, UART_SCR, offset);
	unsigned int value = serial_in(up, UART_ICR);
	serial_icr_write(up, UART_ACR, up->acr);
	return value;
}

void serial8250_clear_and_reinit_fifos(uart_8250_port *p)
{
	serial8250_clear_fifos(p);
	unsigned int fcr = uart_config[p->port.type].fcr;
	serial_out(p, UART_FCR, (int)fcr);
}

// Fills in only the fields that are still zero, so values set for a particular board survive and a
// second call changes nothing. A type beyond the table uses entry 0.
void serial8250_fill_from_table(uart_8250_port *up)
{
	const serial8250_config &c = uart_config[up->port.type <= PORT_MAX_8250 ? up->port.type : 0];
	if (!up->port.fifosize)
		up->port.fifosize = c.fifo_size;
	if (!up->tx_loadsz)
		up->tx_loadsz = c.tx_loadsz;
	if (!up->capabilities)
		up->capabilities = c.flags;
}

// Must run again whenever iotype changes; cur_iotype records the method the accessors were chosen
// for, and start-up compares the two. It also puts handle_irq back to the default handler, so a
// special handler has to be installed after this call.
void set_io_from_upio(uart_port *p)
{
	uart_8250_port *up = up_to_u8250p(p);
	up->dl_read = default_serial_dl_read;
	up->dl_write = default_serial_dl_write;
	switch (p->iotype) {
	case UPIO_HUB6:
		p->serial_in = hub6_serial_in;
		p->serial_out = hub6_serial_out;
		break;
	case UPIO_MEM:
		p->serial_in = mem_serial_in;
		p->serial_out = mem_serial_out;
		break;
	case UPIO_MEM32:
		p->serial_in = mem32_serial_in;
		p->serial_out = mem32_serial_out;
		break;
	default:
		p->serial_in = io_serial_in;
		p->serial_out = io_serial_out;
		break;
	}
	up->cur_iotype = p->iotype;
	p->handle_irq = serial8250_default_handle_irq;
}

// Jiffies between polls, a little under half the port's timeout so that the FIFO is served before
// it fills. A timeout of 20 gives 8; 7 gives 1, and anything up to 6 is held at 1 because the
// subtraction would otherwise reach zero or wrap.
unsigned long uart_poll_timeout(uart_port *port)
{
	unsigned long timeout = port->timeout;
	return timeout > 6 ? (timeout / 2 - 2) : 1;
}

namespace {

/* The transmitter itself keeps sending what its FIFO holds. */
void stop_tx_interrupt(uart_8250_port *up)
{
	if (up->ier & UART_IER_THRI) {
		up->ier &= ~UART_IER_THRI;
		serial_out(up, UART_IER, up->ier);
	}
}

void serial8250_stop_tx(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	stop_tx_interrupt(up);
	// On this type, masking the interrupt is not enough to silence the line: the transmitter is
	// also disabled through ACR, which holds back bytes already in the FIFO. serial8250_start_tx
	// undoes it.
	if (port->type == PORT_16C950) {
		up->acr |= UART_ACR_TXDIS;
		serial_icr_write(up, UART_ACR, up->acr);
	}
}

void serial8250_start_tx(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	// If the interrupt is already enabled, transmission is under way and the handler will pick up
	// new bytes by itself.
	if (!(up->ier & UART_IER_THRI)) {
		up->ier |= UART_IER_THRI;
		serial_port_out_sync(up, UART_IER, up->ier);
		// This UART does not raise an interrupt when THRI is enabled on an idle transmitter, so
		// nothing would start the transfer. The first bytes are loaded here instead, provided the
		// transmitter is completely empty.
		if (up->quirks & UQUIRK_TXEN) {
			unsigned char lsr = (unsigned char)serial_in(up, UART_LSR);
			// Reading LSR clears its break and error bits. They are kept here so that
			// serial8250_rx_chars can still attach them to the received character.
			up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
			if (lsr & UART_LSR_TEMT)
				serial8250_tx_chars(up);
		}
	}
	if (port->type == PORT_16C950 && (up->acr & UART_ACR_TXDIS)) {
		up->acr &= ~UART_ACR_TXDIS;
		serial_icr_write(up, UART_ACR, up->acr);
	}
}

void serial8250_stop_rx(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	up->ier &= ~UART_IER_RLSI;
	up->port.read_status_mask &= ~UART_LSR_DR;
	serial_out(up, UART_IER, up->ier);
}

void serial8250_enable_ms(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	if (up->quirks & UQUIRK_NOMSR)
		return;
	up->ier |= UART_IER_MSI;
	serial_out(up, UART_IER, up->ier);
}

} // namespace

// Takes the LSR value the caller has just read and returns the last one read here, so the caller
// can test for transmit space without another read. Bytes go to the tty buffer one by one and are
// pushed once at the end.
unsigned char serial8250_rx_chars(uart_8250_port *up, unsigned char lsr)
{
	uart_port *port = &up->port;
	// Bounds the time spent under the lock if the status bits never clear. The test comes after
	// the body, so at most 257 characters are taken in one call.
	int max_count = 256;
	do {
		// A break can be reported without data ready; the receive register is then left alone and
		// a zero byte stands in for the character.
		unsigned char ch = 0;
		if (lsr & UART_LSR_DR)
			ch = (unsigned char)serial_in(up, UART_RX);
		char flag = TTY_NORMAL;
		port->icount.rx++;

		// Error bits picked up by other LSR readers are merged into the first character handled
		// here, then cleared so that they are counted once.
		lsr |= up->lsr_saved_flags;
		up->lsr_saved_flags = 0;

		if (unlikely(lsr & UART_LSR_BRK_ERROR_BITS)) {
			if (lsr & UART_LSR_BI) {
				// A break also looks like a framing or parity error to the UART. Dropping those
				// bits counts the event as a break alone.
				lsr &= ~(UART_LSR_FE | UART_LSR_PE);
				port->icount.brk++;
				if (port->handle_break)
					port->handle_break(port);
				if ((port->flags & UART_F_SAK) && uart_tty(port))
					do_SAK(uart_tty(port));
			} else if (lsr & UART_LSR_PE) {
				port->icount.parity++;
			} else if (lsr & UART_LSR_FE) {
				port->icount.frame++;
			}
			if (lsr & UART_LSR_OE)
				port->icount.overrun++;

			// Applied after the counters, so errors are still counted when the line settings do
			// not ask for them to be reported. Among the reported ones, break wins over parity and
			// parity over framing.
			lsr &= (unsigned char)port->read_status_mask;
			if (lsr & UART_LSR_BI)
				flag = TTY_BREAK;
			else if (lsr & UART_LSR_PE)
				flag = TTY_PARITY;
			else if (lsr & UART_LSR_FE)
				flag = TTY_FRAME;
		}
		uart_insert_char(port, lsr, UART_LSR_OE, ch, (unsigned int)flag);
		lsr = (unsigned char)serial_in(up, UART_LSR);
	} while ((lsr & (UART_LSR_DR | UART_LSR_BI)) && (max_count-- > 0));
	if (port->state)
		tty_flip_buffer_push(&port->state->port);
	return lsr;
}

// Needs the port lock, room in the transmitter and a valid port->state. Also called from start_tx
// and the backup timer, not just from the interrupt path.
void serial8250_tx_chars(uart_8250_port *up)
{
	uart_port *port = &up->port;
	circ_buf *xmit = &port->state->xmit;

	// The flow-control character goes out ahead of the queue and before the stopped test, so it is
	// sent even while normal output is held.
	if (port->x_char) {
		serial_out(up, UART_TX, port->x_char);
		port->icount.tx++;
		port->x_char = 0;
		return;
	}
	if (uart_tx_stopped(port)) {
		serial8250_stop_tx(port);
		return;
	}
	if (uart_circ_empty(xmit)) {
		// Only the interrupt is masked here, unlike the stopped case above: the transmitter must
		// stay enabled to finish what its FIFO holds.
		stop_tx_interrupt(up);
		return;
	}

	// Must be at least 1, because the count is decremented before it is tested. With 16 loaded, up
	// to 16 bytes are written without checking for space in between.
	unsigned int count = up->tx_loadsz;
	do {
		serial_out(up, UART_TX, (unsigned char)xmit->buf[xmit->tail]);
		// The mask wraps the index, which requires UART_XMIT_SIZE to be a power of two.
		xmit->tail = (xmit->tail + 1) & (UART_XMIT_SIZE - 1);
		port->icount.tx++;
		if (uart_circ_empty(xmit))
			break;
		if ((up->capabilities & UCAP_HFIFO) &&
		    (serial_in(up, UART_LSR) & BOTH_EMPTY) != BOTH_EMPTY)
			break;
	} while (--count > 0);

	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(port);
	if (uart_circ_empty(xmit))
		stop_tx_interrupt(up);
}

// Reading MSR clears its change bits, so this routine both returns the line state and accounts for
// the changes, including those saved by wait_for_xmitr. Changes are acted on only while modem
// interrupts are enabled and the port has a state; otherwise they are discarded.
unsigned int serial8250_modem_status(uart_8250_port *up)
{
	uart_port *port = &up->port;
	unsigned int status = serial_in(up, UART_MSR);

	status |= up->msr_saved_flags;
	up->msr_saved_flags = 0;
	if ((status & UART_MSR_ANY_DELTA) && (up->ier & UART_IER_MSI) && port->state != nullptr) {
		if (status & UART_MSR_TERI)
			port->icount.rng++;
		if (status & UART_MSR_DDSR)
			port->icount.dsr++;
		if (status & UART_MSR_DDCD)
			uart_handle_dcd_change(port, status & UART_MSR_DCD);
		if (status & UART_MSR_DCTS)
			uart_handle_cts_change(port, status & UART_MSR_CTS);
		wake_up_interruptible(&port->state->port.delta_msr_wait);
	}
	return status;
}

// Returns 0 if the port had nothing pending, 1 if it was served. Beyond that the interrupt cause
// in iir is ignored: LSR and MSR decide what is done, so one call can receive, note modem changes
// and transmit.
int serial8250_handle_irq(uart_port *port, unsigned int iir)
{
	uart_8250_port *up = up_to_u8250p(port);
	if (iir & UART_IIR_NO_INT)
		return 0;

	port_lock g;
	unsigned char status = (unsigned char)serial_in(up, UART_LSR);
	if (status & (UART_LSR_DR | UART_LSR_BI))
		status = serial8250_rx_chars(up, status);
	serial8250_modem_status(up);
	if (status & UART_LSR_THRE)
		serial8250_tx_chars(up);
	return 1;
}

int serial8250_default_handle_irq(uart_port *port)
{
	// Read once and passed on, because reading IIR can itself clear a pending transmit interrupt;
	// a second read might report nothing.
	unsigned int iir = serial_in(up_to_u8250p(port), UART_IIR);
	return serial8250_handle_irq(port, iir);
}

int exar_handle_irq(uart_port *port)
{
	int ret = serial8250_default_handle_irq(port);
	uart_8250_port *up = up_to_u8250p(port);
	// The values are discarded; the four registers are read for the effect of the read alone,
	// whether or not the default handler found work.
	for (int reg = 0x80; reg <= 0x83; reg++)
		serial_in(up, reg);
	return ret;
}

// Polling handler for ports without an interrupt line. It calls the same handler an interrupt
// would and then re-arms itself, so it runs until the timer is deleted.
void serial8250_timeout(unsigned long data)
{
	uart_8250_port *up = (uart_8250_port *)data;
	up->port.handle_irq(&up->port);
	mod_timer(&up->timer, jiffies + uart_poll_timeout(&up->port));
}

namespace {

// Runs beside the real interrupt on UARTs marked UQUIRK_THRE, and restarts output that has stalled
// because a transmit interrupt was lost.
void serial8250_backup_timeout(unsigned long data)
{
	uart_8250_port *up = (uart_8250_port *)data;
	{
		port_lock g;
		unsigned int ier = 0;
		// Interrupts are masked while the status is sampled, so that the UART does not raise one
		// in the middle; the value read from IER is put back before the lock is released.
		if (up->port.irq) {
			ier = serial_in(up, UART_IER);
			serial_out(up, UART_IER, 0);
		}
		unsigned int iir = serial_in(up, UART_IIR);
		unsigned int lsr = serial_in(up, UART_LSR);
		up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
		/* The UART did not re-raise the transmit interrupt: act as if it had. */
		if ((iir & UART_IIR_NO_INT) && (up->ier & UART_IER_THRI) &&
		    (!uart_circ_empty(&up->port.state->xmit) || up->port.x_char) && (lsr & UART_LSR_THRE)) {
			iir &= ~(UART_IIR_ID | UART_IIR_NO_INT);
			iir |= 0x02;
		}
		if (!(iir & UART_IIR_NO_INT))
			serial8250_tx_chars(up);
		if (up->port.irq)
			serial_out(up, UART_IER, (int)ier);
	}
	// HZ / 5 adds 200 ms to the normal poll interval, since this is a fallback and not the main
	// path.
	mod_timer(&up->timer, jiffies + uart_poll_timeout(&up->port) + HZ / 5);
}

unsigned int serial8250_tx_empty(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	port_lock g;
	unsigned int lsr = serial_in(up, UART_LSR);
	up->lsr_saved_flags |= lsr & UART_LSR_BRK_ERROR_BITS;
	// Both the holding register and the shift register must be empty; with only the first empty, a
	// last character is still on the wire.
	return (lsr & BOTH_EMPTY) == BOTH_EMPTY ? TIOCSER_TEMT : 0;
}

unsigned int serial8250_get_mctrl(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	// Goes through the full modem status routine, so change bits cleared by this read are still
	// counted and passed on.
	unsigned int status = serial8250_modem_status(up);
	unsigned int ret = 0;
	if (status & UART_MSR_DCD)
		ret |= TIOCM_CAR;
	if (status & UART_MSR_RI)
		ret |= TIOCM_RNG;
	if (status & UART_MSR_DSR)
		ret |= TIOCM_DSR;
	if (status & UART_MSR_CTS)
		ret |= TIOCM_CTS;
	return ret;
}

void serial8250_set_mctrl(uart_port *port, unsigned int mctrl)
{
	uart_8250_port *up = up_to_u8250p(port);
	unsigned char mcr = 0;
	if (mctrl & TIOCM_RTS)
		mcr |= UART_MCR_RTS;
	if (mctrl & TIOCM_DTR)
		mcr |= UART_MCR_DTR;
	if (mctrl & TIOCM_OUT1)
		mcr |= UART_MCR_OUT1;
	if (mctrl & TIOCM_OUT2)
		mcr |= UART_MCR_OUT2;
	if (mctrl & TIOCM_LOOP)
		mcr |= UART_MCR_LOOP;
	// The mask removes requested bits the port may not set, then the forced bits and up->mcr,
	// which carries auto flow control, are added. The last two therefore cannot be turned off by
	// the caller.
	mcr = (mcr & up->mcr_mask) | up->mcr_force | up->mcr;
	serial_out(up, UART_MCR, mcr);
}

void serial8250_break_ctl(uart_port *port, int break_state)
{
	uart_8250_port *up = up_to_u8250p(port);
	port_lock g;
	// -1 starts the break and any other value ends it. The bit is kept in up->lcr so that the
	// other line settings are rewritten unchanged.
	if (break_state == -1)
		up->lcr |= UART_LCR_SBC;
	else
		up->lcr &= ~UART_LCR_SBC;
	serial_out(up, UART_LCR, up->lcr);
}

// Brings the port up in a fixed order: defaults and accessors, chip wake-up, flushing, a presence
// check, quirk probes, timer or interrupt hookup, and last the receive interrupts. An error return
// leaves no timer running and no interrupt linked.
int serial8250_startup(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);

	if (port->type == PORT_8250_CIR)
		return -ENODEV;
	serial8250_fill_from_table(up);
	up->mcr = 0;
	if (port->iotype != up->cur_iotype)
		set_io_from_upio(port);

	// Wakes and resets the chip: EFR is unlocked so that IER can be cleared, and CSR is written
	// through the indexed registers. The unlock is then repeated, since the reset undoes it.
	if (port->type == PORT_16C950) {
		up->acr = 0;
		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(up, UART_EFR, UART_EFR_ECB);
		serial_out(up, UART_IER, 0);
		serial_out(up, UART_LCR, 0);
		serial_icr_write(up, UART_CSR, 0);
		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(up, UART_EFR, UART_EFR_ECB);
		serial_out(up, UART_LCR, 0);
	}

	/* Clear the FIFOs and whatever the UART has pending. */
	serial8250_clear_fifos(up);
	serial_in(up, UART_LSR);
	serial_in(up, UART_RX);
	serial_in(up, UART_IIR);
	serial_in(up, UART_MSR);

	// Reads of an address where no device answers usually give all ones, and a working UART does
	// not show every LSR bit at once. Boards where this test misleads set UART_F_NO_PRESENCE_TEST.
	if (!(port->flags & UART_F_NO_PRESENCE_TEST) && serial_in(up, UART_LSR) == 0xff) {
		if (printk_ratelimit())
			printk(KERN_INFO "ttyS%d: LSR safety check engaged!\n", (int)port->line);
		return -ENODEV;
	}

	if (port->type == PORT_16850) {
		// In configuration mode B the offsets named UART_IER and UART_RX reach other registers.
		// The two rounds differ only in bit 0x80, so the same 0x60 is stored once under each
		// setting; the low seven bits read at first are carried through both.
		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		unsigned int fctr = serial_in(up, UART_IER) & 0x7f;
		serial_out(up, UART_IER, (int)(fctr | 0x30));
		serial_out(up, UART_RX, 0x60);
		serial_out(up, UART_IER, (int)(fctr | 0xb0));
		serial_out(up, UART_RX, 0x60);
		serial_out(up, UART_LCR, 0);
	}

	if (port->irq) {
		/* Does the UART re-raise the transmit interrupt after IIR has been read? */
		unsigned int iir1, iir;
		{
			port_lock g;
			// The shared line may already serve other devices. It is held off so that the
			// interrupts provoked by the probe do not reach a handler that does not yet know this
			// port.
			if (port->irqflags & IRQF_SHARED)
				disable_irq_nosync(port->irq);
			// The transmit interrupt is raised only with the holding register empty, so the probe
			// would prove nothing while a byte is still waiting.
			wait_for_xmitr(up, UART_LSR_THRE);
			serial_port_out_sync(up, UART_IER, UART_IER_THRI);
			udelay(1);
			iir1 = serial_in(up, UART_IIR);
			serial_out(up, UART_IER, 0);
			serial_port_out_sync(up, UART_IER, UART_IER_THRI);
			udelay(1);
			iir = serial_in(up, UART_IIR);
			serial_out(up, UART_IER, 0);
			if (port->irqflags & IRQF_SHARED)
				enable_irq(port->irq);
		}
		// A healthy UART reports the interrupt both times THRI is switched on. If iir1 shows it
		// pending and iir shows none, the second was lost and the backup timer is needed;
		// UART_F_THRE_TIMER asks for that timer regardless of the result.
		if ((!(iir1 & UART_IIR_NO_INT) && (iir & UART_IIR_NO_INT)) || (port->flags & UART_F_THRE_TIMER))
			up->quirks |= UQUIRK_THRE;
	}

	if (up->quirks & UQUIRK_THRE) {
		up->timer.function = serial8250_backup_timeout;
		up->timer.data = (unsigned long)up;
		mod_timer(&up->timer, jiffies + uart_poll_timeout(port) + HZ / 5);
	}
	// Sets only the timer data here: without the quirk, the function must already be
	// serial8250_timeout, which is why shutdown and the failure path below put it back.
	if (!port->irq) {
		up->timer.data = (unsigned long)up;
		mod_timer(&up->timer, jiffies + uart_poll_timeout(port));
	} else {
		int retval = serial_link_irq_chain(up);
		if (retval) {
			/* No shutdown follows a failed start: the backup timer would go on touching the port. */
			del_timer_sync(&up->timer);
			up->timer.function = serial8250_timeout;
			return retval;
		}
	}

	serial_out(up, UART_LCR, UART_LCR_WLEN8);
	{
		port_lock g;
		if (port->flags & UART_F_FOURPORT) {
			if (!port->irq)
				port->mctrl |= TIOCM_OUT1;
		} else if (port->irq) {
			// On PC-style boards OUT2 gates the UART's interrupt output onto the line, so without
			// it no interrupt would arrive. Four-port boards are handled apart, with OUT1 set only
			// when the port is polled.
			port->mctrl |= TIOCM_OUT2;
		}
		serial8250_set_mctrl(port, port->mctrl);

		if (!skip_txen_test && !(port->flags & UART_F_NO_TXEN_TEST)) {
			/* Does enabling the transmit interrupt on an idle transmitter raise it? */
			serial_out(up, UART_IER, UART_IER_THRI);
			unsigned int lsr = serial_in(up, UART_LSR);
			unsigned int iir = serial_in(up, UART_IIR);
			serial_out(up, UART_IER, 0);
			// An empty transmitter with no interrupt reported means that enabling THRI does not
			// raise one, and serial8250_start_tx must load the first bytes itself. The quirk is
			// cleared on a good result, so each start decides afresh.
			if ((lsr & UART_LSR_TEMT) && (iir & UART_IIR_NO_INT))
				up->quirks |= UQUIRK_TXEN;
			else
				up->quirks &= ~UQUIRK_TXEN;
		}
	}

	// The probes and set-up may have left status behind. Reading the registers clears it, and the
	// saved copies are dropped too, so that old errors are not charged to the first new character.
	serial_in(up, UART_LSR);
	serial_in(up, UART_RX);
	serial_in(up, UART_IIR);
	serial_in(up, UART_MSR);
	up->lsr_saved_flags = 0;
	up->msr_saved_flags = 0;
	if (up->dma) {
		if (printk_ratelimit())
			printk(KERN_WARNING "ttyS%d - failed to request DMA\n", (int)port->line);
		// Without a DMA descriptor the port carries on with byte-wise transfers; start-up does not
		// fail for this.
		up->dma = nullptr;
	}

	// Receive interrupts come on last, once the handler or timer is in place and stale status is
	// gone. The transmit interrupt stays off until serial8250_start_tx has data.
	up->ier = UART_IER_RLSI | UART_IER_RDI;
	serial_out(up, UART_IER, up->ier);

	if (port->flags & UART_F_FOURPORT) {
		// Ports in the same 32-byte block share one control register at its end: an iobase of
		// 0x1a8 gives 0x1a0 | 0x1f, that is 0x1bf.
		unsigned long icp = (port->iobase & 0xfe0) | 0x01f;
		__raw_writeb(0x80, mips_io_port_base + icp);
		__raw_readb(mips_io_port_base + icp);
	}
	return 0;
}

void serial8250_shutdown(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);

	// The cached value is cleared along with the register, so a later write of up->ier cannot turn
	// an interrupt back on.
	up->ier = 0;
	serial_out(up, UART_IER, 0);
	{
		port_lock g;
		if (port->flags & UART_F_FOURPORT) {
			__raw_readb(mips_io_port_base + ((port->iobase & 0xfe0) | 0x1f));
			port->mctrl |= TIOCM_OUT1;
		} else {
			port->mctrl &= ~TIOCM_OUT2;
		}
		serial8250_set_mctrl(port, port->mctrl);
	}
	// Ends a break still in progress; otherwise the line would stay held after the port is closed.
	serial_out(up, UART_LCR, serial_in(up, UART_LCR) & ~UART_LCR_SBC);
	serial8250_clear_fifos(up);
	serial_in(up, UART_RX);

	// Waits for a running handler as well, which matters because both timer functions re-arm
	// themselves. The function then goes back to plain polling for the next start.
	del_timer_sync(&up->timer);
	up->timer.function = serial8250_timeout;
	if (port->irq)
		serial_unlink_irq_chain(up);
}

} // namespace

// Works out the register values first, then takes the lock and programs the chip. The lock is held
// to the end of the function, so no interrupt handler sees the divisor latch open or the masks
// half updated.
void serial8250_do_set_termios(uart_port *port, ktermios *termios, ktermios *old)
{
	uart_8250_port *up = up_to_u8250p(port);
	unsigned char cval, fcr = 0;

	switch (termios->c_cflag & CSIZE) {
	case CS5: cval = UART_LCR_WLEN5; break;
	case CS6: cval = UART_LCR_WLEN6; break;
	case CS7: cval = UART_LCR_WLEN7; break;
	default: cval = UART_LCR_WLEN8; break;
	}
	if (termios->c_cflag & CSTOPB)
		cval |= UART_LCR_STOP;
	if (termios->c_cflag & PARENB) {
		cval |= UART_LCR_PARITY;
		if (up->quirks & UQUIRK_PARITY)
			fcr = 0x01; /* trigger level 1 */
	}
	if (!(termios->c_cflag & PARODD))
		cval |= UART_LCR_EPAR;
	if (termios->c_cflag & CMSPAR)
		cval |= UART_LCR_SPAR;

	// The limits are what a 16-bit divisor can express. A 1843200 Hz clock allows at most 115200
	// baud, with divisor 1, and the integer division gives a lower limit of 1.
	unsigned int baud = uart_get_baud_rate(port, termios, old, port->uartclk / 16 / 0xffff, port->uartclk / 16);
	unsigned int quot;
	if ((port->flags & UART_F_MAGIC_MULTIPLIER) && baud == port->uartclk / 4)
		quot = 0x8001;
	else if ((port->flags & UART_F_MAGIC_MULTIPLIER) && baud == port->uartclk / 8)
		quot = 0x8002;
	else
		quot = uart_get_divisor(port, baud);
	// These UARTs cannot take a divisor whose low byte is zero. One step up is close enough: 0x100
	// becomes 0x101, an error of about 0.4 percent.
	if ((up->quirks & UQUIRK_QUOT) && (quot & 0xff) == 0)
		quot++;

	if ((up->capabilities & UCAP_FIFO) && port->fifosize > 1) {
		bool level1 = fcr != 0;
		fcr = uart_config[port->type].fcr;
		// At low speed, or with the parity quirk, the trigger bits are dropped so that each byte
		// raises an interrupt: 0x81 becomes 0x01. At 2400 baud a ten-bit character takes about 4
		// ms, so waiting for a fuller FIFO would delay input noticeably.
		if (baud < 2400 || level1)
			fcr &= ~UART_FCR_TRIGGER_MASK;
	} else {
		fcr = 0;
	}

	// With automatic flow control the far end may send several more bytes after RTS drops, so it
	// is used only with a FIFO of 32 or more. An AR7, with 16, lists the capability but does not
	// get it. The bit reaches the chip in serial8250_set_mctrl at the end.
	if ((up->capabilities & UCAP_AFE) && port->fifosize >= 32) {
		up->mcr &= ~UART_MCR_AFE;
		if (termios->c_cflag & CRTSCTS)
			up->mcr |= UART_MCR_AFE;
	}

	port_lock g;
	uart_update_timeout(port, termios->c_cflag, baud);

	// Overrun and data-ready are reported under any settings; parity, framing and break only on
	// request. serial8250_rx_chars applies this mask before it picks the tty flag.
	port->read_status_mask = UART_LSR_OE | UART_LSR_THRE | UART_LSR_DR;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= UART_LSR_FE | UART_LSR_PE;
	/* Also for IGNBRK: a break the mask does not report would pass as a NUL byte. */
	if (termios->c_iflag & (IGNBRK | BRKINT | PARMRK))
		port->read_status_mask |= UART_LSR_BI;

	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= UART_LSR_PE | UART_LSR_FE;
	if (termios->c_iflag & IGNBRK) {
		port->ignore_status_mask |= UART_LSR_BI;
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= UART_LSR_OE;
	}
	// With the receiver turned off by CREAD, marking data-ready as ignored makes every received
	// character a discarded one, while the UART itself keeps receiving.
	if (!(termios->c_cflag & CREAD))
		port->ignore_status_mask |= UART_LSR_DR;

	// Modem interrupts are decided anew each time: wanted for hardware flow control, for carrier
	// detection when CLOCAL is off, or for pulse timing on the carrier line. A UART with
	// UQUIRK_NOMSR gets none.
	up->ier &= ~UART_IER_MSI;
	if (!(up->quirks & UQUIRK_NOMSR) &&
	    ((port->flags & UART_F_HARDPPS_CD) || (termios->c_cflag & CRTSCTS) || !(termios->c_cflag & CLOCAL)))
		up->ier |= UART_IER_MSI;
	if (up->capabilities & UCAP_UUE)
		up->ier |= UART_IER_UUE;
	if (up->capabilities & UCAP_RTOIE)
		up->ier |= UART_IER_RTOIE;
	serial_out(up, UART_IER, up->ier);

	if (up->capabilities & UCAP_EFR) {
		unsigned char efr = (termios->c_cflag & CRTSCTS) ? UART_EFR_CTS : 0;
		// EFR is visible only in this mode. The LCR write that opens the divisor latch follows at
		// once and leaves the mode again.
		serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(up, (port->flags & UART_F_EXAR_EFR) ? UART_XR_EFR : UART_EFR, efr);
	}

	serial_out(up, UART_LCR, (up->capabilities & UCAP_NATSEMI) ? UART_LCR_NATSEMI : (cval | UART_LCR_DLAB));
	serial_dl_write(up, (int)quot);
	// The 16750 accepts its 64-byte FIFO setting only while the divisor latch is open, so FCR is
	// written before LCR returns to normal. Other types get theirs after it.
	if (port->type == PORT_16750)
		serial_out(up, UART_FCR, fcr);
	serial_out(up, UART_LCR, cval);
	up->lcr = cval;
	if (port->type != PORT_16750) {
		// The FIFO is enabled by itself first, because the remaining FCR bits take effect only
		// while the enable bit is set.
		if (fcr & UART_FCR_ENABLE_FIFO)
			serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_out(up, UART_FCR, fcr);
	}
	serial8250_set_mctrl(port, port->mctrl);

	// Writes back the rate actually chosen, so the user sees it if the request could not be met. A
	// rate of 0 means hang up and is left as it is.
	if (tty_termios_baud_rate(termios))
		tty_termios_encode_baud_rate(termios, baud, baud);
}

void serial8250_do_pm(uart_port *port, unsigned int state, unsigned int)
{
	serial8250_set_sleep(up_to_u8250p(port), state != 0);
}

namespace {

void serial8250_set_termios(uart_port *port, ktermios *termios, ktermios *old)
{
	if (port->set_termios)
		port->set_termios(port, termios, old);
	else
		serial8250_do_set_termios(port, termios, old);
}

void serial8250_set_ldisc(uart_port *port, int new_ldisc)
{
	constexpr int N_PPS = 18;
	// The pulse-per-second discipline needs carrier changes even on a CLOCAL line. The flag makes
	// serial8250_do_set_termios keep the modem interrupt on; clearing it here takes effect at the
	// next change of settings.
	if (new_ldisc == N_PPS) {
		port->flags |= UART_F_HARDPPS_CD;
		serial8250_enable_ms(port);
	} else {
		port->flags &= ~UART_F_HARDPPS_CD;
	}
}

void serial8250_pm(uart_port *port, unsigned int state, unsigned int oldstate)
{
	if (port->pm)
		port->pm(port, state, oldstate);
	else
		serial8250_do_pm(port, state, oldstate);
}

// Eight registers, spread by regshift: a shift of 2 covers 32 bytes. Request and release both call
// this, so iotype and regshift must not change while the range is held.
unsigned int serial8250_port_size(uart_8250_port *pt)
{
	if (pt->port.iotype == UPIO_AU)
		return 0x1000;
	return 8u << pt->port.regshift;
}

void serial8250_release_port(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	/* Never claimed: the range is the infrared driver's. */
	if (port->type == PORT_8250_CIR)
		return;
	serial8250_release_std_resource(up);
	if (port->type == PORT_RSA)
		serial8250_release_rsa_resource(up);
}

int serial8250_request_port(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	if (port->type == PORT_8250_CIR)
		return -ENODEV;
	// The RSA range is claimed second and the standard one is given back if that fails, so the
	// caller gets both or neither.
	int ret = serial8250_request_std_resource(up);
	if (ret == 0 && port->type == PORT_RSA) {
		ret = serial8250_request_rsa_resource(up);
		if (ret < 0)
			serial8250_release_std_resource(up);
	}
	return ret;
}

int serial8250_verify_port(uart_port *, serial_struct *ser)
{
	// Checks a user's requested settings before they are used. The bounds on type keep it inside
	// uart_config, and two types that are in the table are refused all the same.
	if (ser->irq < 0 || (unsigned int)ser->irq >= nr_irqs || ser->baud_base < 9600 || ser->type < (int)PORT_UNKNOWN ||
	    ser->type > (int)PORT_MAX_8250 || ser->type == PORT_CIRRUS || ser->type == PORT_STARTECH)
		return -EINVAL;
	return 0;
}

const char *serial8250_type(uart_port *port)
{
	unsigned int type = port->type;
	if (type > PORT_MAX_8250)
		type = 0;
	return uart_config[type].name;
}

} // namespace

// Claims the address range and, with UART_F_IOREMAP, maps it. A zero mapbase means there is
// nothing to claim and counts as success; the release routine makes the same test, so the two stay
// paired.
int serial8250_request_std_resource(uart_8250_port *up)
{
	unsigned int size = serial8250_port_size(up);
	uart_port *port = &up->port;
	switch (port->iotype) {
	case UPIO_AU:
	case UPIO_TSI:
	case UPIO_MEM32:
	case UPIO_MEM:
		if (!port->mapbase)
			return 0;
		if (!request_mem_region(port->mapbase, size, "serial"))
			return -EBUSY;
		if (port->flags & UART_F_IOREMAP) {
			port->membase = ioremap_nocache(port->mapbase, size);
			if (!port->membase) {
				// The claim is undone when mapping fails, so an error return leaves nothing held.
				release_mem_region(port->mapbase, size);
				return -ENOMEM;
			}
		}
		return 0;
	case UPIO_HUB6:
	case UPIO_PORT:
		if (!request_region(port->iobase, size, "serial"))
			return -EBUSY;
		return 0;
	}
	return 0;
}

void serial8250_release_std_resource(uart_8250_port *up)
{
	unsigned int size = serial8250_port_size(up);
	uart_port *port = &up->port;
	switch (port->iotype) {
	case UPIO_AU:
	case UPIO_TSI:
	case UPIO_MEM32:
	case UPIO_MEM:
		if (!port->mapbase)
			break;
		if (port->flags & UART_F_IOREMAP) {
			// Unmapped before the range is released, in the reverse order of the request, so that
			// no mapping outlives the claim.
			iounmap(port->membase);
			port->membase = nullptr;
		}
		release_mem_region(port->mapbase, size);
		break;
	case UPIO_HUB6:
	case UPIO_PORT: release_region(port->iobase, size); break;
	}
}

// With iobase 0x3f8 and no shift this claims 0x3f0 to 0x3f7. Only port I/O is supported; other
// access methods get -EINVAL.
int serial8250_request_rsa_resource(uart_8250_port *up)
{
	unsigned int size = 8u << up->port.regshift;
	uart_port *port = &up->port;
	switch (port->iotype) {
	case UPIO_HUB6:
	case UPIO_PORT:
		/* The RSA's own registers sit just below the standard ones. */
		return request_region(port->iobase - size, size, "serial-rsa") ? 0 : -EBUSY;
	}
	return -EINVAL;
}

void serial8250_release_rsa_resource(uart_8250_port *up)
{
	unsigned int size = 8u << up->port.regshift;
	uart_port *port = &up->port;
	switch (port->iotype) {
	case UPIO_HUB6:
	case UPIO_PORT: release_region(port->iobase - size, size); break;
	}
}

// Busy-waits until all the given LSR bits are set, for about 10 ms at most, and returns with no
// sign of a timeout. Error and modem change bits cleared by the polling are saved for the receive
// and modem status code.
void wait_for_xmitr(uart_8250_port *up, int bits)
{
	unsigned int status;
	unsigned int tmout = 10000;
	for (;;) {
		status = serial_in(up, UART_LSR);
		up->lsr_saved_flags |= status & UART_LSR_BRK_ERROR_BITS;
		if ((status & (unsigned int)bits) == (unsigned int)bits)
			break;
		if (--tmout == 0)
			break;
		udelay(1);
	}
	// With console flow control it also waits for CTS, for up to about a second, then goes on
	// regardless so that an unplugged terminal cannot hang the system.
	if (up->port.flags & UART_F_CONS_FLOW) {
		for (unsigned int t = 1000000; t; t--) {
			unsigned int msr = serial_in(up, UART_MSR);
			up->msr_saved_flags |= msr & UART_MSR_ANY_DELTA;
			if (msr & UART_MSR_CTS)
				break;
			udelay(1);
		}
	}
}

// The operations the serial core calls for a port. Line settings and power changes go through
// small wrappers that prefer the port's own hook; such a hook can call the serial8250_do_ versions
// for the standard part of the work.
const uart_hw_ops serial8250_pops = {
	.tx_empty = serial8250_tx_empty,
	.set_mctrl = serial8250_set_mctrl,
	.get_mctrl = serial8250_get_mctrl,
	.stop_tx = serial8250_stop_tx,
	.start_tx = serial8250_start_tx,
	.stop_rx = serial8250_stop_rx,
	.enable_ms = serial8250_enable_ms,
	.break_ctl = serial8250_break_ctl,
	.startup = serial8250_startup,
	.shutdown = serial8250_shutdown,
	.set_termios = serial8250_set_termios,
	.set_ldisc = serial8250_set_ldisc,
	.pm = serial8250_pm,
	.type = serial8250_type,
	.release_port = serial8250_release_port,
	.request_port = serial8250_request_port,
	.config_port = serial8250_config_port,
	.verify_port = serial8250_verify_port,
};
