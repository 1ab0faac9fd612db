/*
 * Autoconfiguration: which kind of 8250-family UART answers at a port's
 * registers, how deep its FIFO is and which capability bits follow. The
 * kind probe runs with interrupts masked and leaves LCR and MCR as it
 * found them, the FIFOs cleared and the interrupts off.
 */
#include <qarno/delay.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <asm/board.h>
#include <asm/io.h>
#include "8250.h"

namespace {

using port_lock = guard<irqsave>;

/* A UART with an enhanced feature register: a 16C950, an XR16850, an ST16654 or an ST16650V2. */
void autoconfig_has_efr(uart_8250_port *up)
{
	up->acr = 0;
	up->capabilities |= UCAP_EFR | UCAP_SLEEP;
	// EFR answers only in this LCR bank, and ECB opens the enhanced registers that the ID reads
	// below go through.
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	serial_out(up, UART_EFR, UART_EFR_ECB);
	serial_out(up, UART_LCR, 0x00);
	unsigned int id1 = serial_icr_read(up, UART_ID1);
	unsigned int id2 = serial_icr_read(up, UART_ID2);
	unsigned int id3 = serial_icr_read(up, UART_ID3);
	unsigned int rev = serial_icr_read(up, UART_REV);
	if (id1 == 0x16 && id2 == 0xc9 && (id3 == 0x50 || id3 == 0x52 || id3 == 0x54)) {
		up->port.type = PORT_16C950;
		if (id3 == 0x52 && rev == 0x01)
			up->quirks |= UQUIRK_QUOT;
		return;
	}
	// The device ID sits in the high byte: 0x1004 gives 0x10, an XR16850.
	id1 = autoconfig_read_divisor_id(up) >> 8;
	if (id1 == 0x10 || id1 == 0x12 || id1 == 0x14) {
		up->port.type = PORT_16850;
		return;
	}
	up->port.type = size_fifo(up) == 64 ? PORT_16654 : PORT_16650V2;
}

/* No FIFO enable answer: an 8250, or a 16450 when the scratch register works. */
void autoconfig_8250(uart_8250_port *up)
{
	up->port.type = PORT_8250;
	unsigned int scratch = serial_in(up, UART_SCR);
	// 0xa5 and 0x5a are complements, so each bit must hold both a 0 and a 1; a stuck or floating
	// register fails one of the two.
	serial_out(up, UART_SCR, 0xa5);
	unsigned int status1 = serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, 0x5a);
	unsigned int status2 = serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, (int)scratch);
	if (status1 == 0xa5 && status2 == 0x5a)
		up->port.type = PORT_16450;
}

void autoconfig_16550a(uart_8250_port *up)
{
	// A provisional answer: the tests below replace it and return as soon as one matches. They may
	// leave LCR in any bank, because autoconfig restores it after the switch.
	up->port.type = PORT_16550A;
	up->capabilities |= UCAP_FIFO;

	if (up->port.flags & UART_F_EXAR_EFR) {
		unsigned int id = serial_in(up, UART_EXAR_DVID);
		if (id == 0x82 || id == 0x84 || id == 0x88) {
			up->port.type = PORT_XR17V35X;
			up->capabilities |= UCAP_AFE | UCAP_EFR | UCAP_SLEEP;
			return;
		}
	}

	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	// A zero that turns nonzero after the write is a real EFR, a 16650. A zero that stays is no
	// EFR, and the port remains a 16550A.
	if (serial_in(up, UART_EFR) == 0) {
		serial_out(up, UART_EFR, 0xa8);
		if (serial_in(up, UART_EFR) != 0) {
			up->port.type = PORT_16650;
			up->capabilities |= UCAP_EFR | UCAP_SLEEP;
		}
		serial_out(up, UART_EFR, 0);
		return;
	}

	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	// The ID is compared first, so that size_fifo with its 20 ms wait runs only for ID 0x0201.
	// That ID with a 16-byte FIFO is not taken for an EFR part and goes on to the tests below.
	if (serial_in(up, UART_EFR) == 0 && !(autoconfig_read_divisor_id(up) == 0x0201 && size_fifo(up) == 16)) {
		autoconfig_has_efr(up);
		return;
	}

	/* NatSemi: the loopback bit of MCR shows through extended control 1. */
	serial_out(up, UART_LCR, 0);
	unsigned int status1 = serial_in(up, UART_MCR);
	serial_out(up, UART_LCR, UART_LCR_NATSEMI);
	unsigned int status2 = serial_in(up, UART_NATSEMI_EXCR1);
	// One match could be chance, so the loopback bit is flipped in MCR and must flip in EXCR1 too.
	// With MCR 0x08, EXCR1 must first show the 0x10 bit clear, then set once 0x18 is written. MCR
	// is put back before the verdict.
	if (!((status2 ^ status1) & UART_MCR_LOOP)) {
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_MCR, (int)(status1 ^ UART_MCR_LOOP));
		serial_out(up, UART_LCR, UART_LCR_NATSEMI);
		status2 = serial_in(up, UART_NATSEMI_EXCR1);
		serial_out(up, UART_LCR, 0);
		serial_out(up, UART_MCR, (int)status1);
		if ((status2 ^ status1) & UART_MCR_LOOP) {
			serial_out(up, UART_LCR, UART_LCR_NATSEMI);
			// The switch to the fast clock multiplies the rate by 8, so the divisor is scaled to
			// keep the line speed: 12 on a 115200 base becomes 96 on 921600, both 9600 baud. A
			// chip already in that mode keeps its divisor.
			unsigned int quot = (unsigned int)serial_dl_read(up) << 3;
			unsigned int excr2 = serial_in(up, UART_NATSEMI_EXCR2);
			if ((excr2 & 0x30) != 0x10) {
				serial_out(up, UART_NATSEMI_EXCR2, (int)((excr2 & ~0xb0u) | 0x10));
				serial_dl_write(up, (int)quot);
			}
			serial_out(up, UART_LCR, 0);
			up->port.uartclk = 921600 * 16;
			up->port.type = PORT_NS16550A;
			up->capabilities |= UCAP_NATSEMI;
			return;
		}
	}

	/* TI16750: a 64-byte FIFO mode that only the divisor-latch bank can set. */
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
	// The top three IIR bits: 6 means FIFOs on without the 64-byte mode, 7 with it. A 16750 must
	// ignore the first request and obey the second, made with the divisor latch open.
	status1 = serial_in(up, UART_IIR) >> 5;
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR7_64BYTE);
	status2 = serial_in(up, UART_IIR) >> 5;
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, 0);
	if (status1 == 6 && status2 == 7) {
		up->port.type = PORT_16750;
		up->capabilities |= UCAP_AFE | UCAP_SLEEP;
		return;
	}

	/* XScale: the unit-enable bit of IER sticks. */
	unsigned int iersave = serial_in(up, UART_IER);
	serial_out(up, UART_IER, (int)(iersave & ~UART_IER_UUE));
	// The bit must both clear and set; a bit stuck at 1 fails here. On success it stays set, and
	// autoconfig writes it again because of UCAP_UUE.
	if (!(serial_in(up, UART_IER) & UART_IER_UUE)) {
		serial_out(up, UART_IER, (int)(iersave | UART_IER_UUE));
		if (serial_in(up, UART_IER) & UART_IER_UUE) {
			up->port.type = PORT_XSCALE;
			up->capabilities |= UCAP_UUE | UCAP_RTOIE;
			return;
		}
	}
	serial_out(up, UART_IER, (int)iersave);

	if (up->port.flags & UART_F_EXAR_EFR) {
		up->port.type = PORT_XR17D15X;
		up->capabilities |= UCAP_AFE | UCAP_EFR | UCAP_SLEEP;
		return;
	}
	// Depth is measured last, as it is the slow test and the other kinds have returned by now.
	if (up->port.type == PORT_16550A && size_fifo(up) == 64) {
		up->port.type = PORT_U6_16550A;
		up->capabilities |= UCAP_AFE;
	}
}

// An early return (no address, or a failed presence or loopback test) leaves port->type as it was
// but capabilities and quirks at 0. Interrupts stay masked until the function returns, through the
// waits in size_fifo too.
void autoconfig(uart_8250_port *up)
{
	uart_port *port = &up->port;
	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	port_lock g;
	up->capabilities = 0;
	up->quirks = 0;

	if (!(port->flags & UART_F_NO_PRESENCE_TEST)) {
		/* IER keeps what is written to its low four bits only on a real UART. */
		unsigned int scratch = serial_in(up, UART_IER);
		serial_out(up, UART_IER, 0);
		unsigned int scratch2 = serial_in(up, UART_IER) & 0x0f;
		serial_out(up, UART_IER, 0x0f);
		unsigned int scratch3 = serial_in(up, UART_IER) & 0x0f;
		serial_out(up, UART_IER, (int)scratch);
		if (scratch2 != 0 || scratch3 != 0x0f)
			return;
	}

	unsigned int save_mcr = serial_in(up, UART_MCR);
	unsigned int save_lcr = serial_in(up, UART_LCR);

	if (!(port->flags & UART_F_SKIP_TEST)) {
		/* In loopback RTS shows as CTS and OUT2 as DCD. */
		serial_out(up, UART_MCR, UART_MCR_LOOP | 0x0a);
		// 0x0a is RTS 0x02 plus OUT2 0x08, so a working chip shows CTS 0x10 plus DCD 0x80, that is
		// 0x90. The low four bits are change flags and are masked off.
		unsigned int status1 = serial_in(up, UART_MSR) & 0xf0;
		serial_out(up, UART_MCR, (int)save_mcr);
		if (status1 != 0x90)
			return;
	}

	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	serial_out(up, UART_EFR, 0);
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	// The top two IIR bits tell how the chip took the FIFO enable: 3 is a working FIFO, 2 the
	// 16550 whose FIFO is not used, 0 no FIFO at all.
	switch (serial_in(up, UART_IIR) >> 6) {
	case 0: autoconfig_8250(up); break;
	case 1: port->type = PORT_UNKNOWN; break;
	case 2: port->type = PORT_16550; break;
	case 3: autoconfig_16550a(up); break;
	}
	serial_out(up, UART_LCR, (int)save_lcr);

	// The table row of the type decides the final capabilities; what the probe gathered is kept
	// only to report a difference.
	u16 probed = up->capabilities;
	port->fifosize = uart_config[port->type].fifo_size;
	up->capabilities = uart_config[port->type].flags;
	up->tx_loadsz = uart_config[port->type].tx_loadsz;
	if (port->type == PORT_UNKNOWN)
		goto out;

	serial_out(up, UART_MCR, (int)save_mcr);
	serial8250_clear_fifos(up);
	serial_in(up, UART_RX);
	// The unit-enable bit stays on where it exists, since clearing it would switch the whole UART
	// off.
	serial_out(up, UART_IER, (up->capabilities & UCAP_UUE) ? UART_IER_UUE : 0);
out:
	if (up->capabilities != probed)
		printk(KERN_WARNING "ttyS%d: detected caps %08x should be %08x\n", (int)port->line, (unsigned)probed,
		       (unsigned)up->capabilities);
}

/* Finds the interrupt line by making the UART raise it. */
void autoconfig_irq(uart_8250_port *up)
{
	uart_port *port = &up->port;
	unsigned char save_ICP = 0;
	unsigned long ICP = 0;
	if (port->flags & UART_F_FOURPORT) {
		// For example, iobase 0x2a8 gives 0x2a0 | 0x1f, port 0x2bf.
		ICP = mips_io_port_base + ((port->iobase & 0xfe0) | 0x1f);
		save_ICP = __raw_readb(ICP);
		__raw_writeb(0x80, ICP);
		__raw_readb(ICP);
	}

	// An empty first round, its result dropped, discards interrupts that were already pending.
	probe_irq_off(probe_irq_on());
	unsigned int save_mcr = serial_in(up, UART_MCR);
	unsigned int save_ier = serial_in(up, UART_IER);
	serial_out(up, UART_MCR, UART_MCR_OUT1 | UART_MCR_OUT2);
	unsigned long irqs = probe_irq_on();
	serial_out(up, UART_MCR, 0);
	udelay(10);
	if (port->flags & UART_F_FOURPORT)
		serial_out(up, UART_MCR, UART_MCR_DTR | UART_MCR_RTS);
	else
		serial_out(up, UART_MCR, UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2);
	serial_out(up, UART_IER, 0x0f);
	// These reads clear the pending causes, so that the byte sent next raises a fresh interrupt.
	serial_in(up, UART_LSR);
	serial_in(up, UART_RX);
	serial_in(up, UART_IIR);
	serial_in(up, UART_MSR);
	serial_out(up, UART_TX, 0xff);
	udelay(20);
	int irq = probe_irq_off(irqs);

	serial_out(up, UART_MCR, (int)save_mcr);
	serial_out(up, UART_IER, (int)save_ier);
	if (port->flags & UART_F_FOURPORT)
		__raw_writeb(save_ICP, ICP);
	// Zero means no line fired and a negative value that several did; both leave the port without
	// an interrupt.
	port->irq = irq > 0 ? (unsigned int)irq : 0;
}

} // namespace

// Writes 0 to the divisor latch and reads it back: an ordinary UART returns 0, one with an ID
// returns that instead, DLM in the high byte (DLL 0x01 and DLM 0x02 give 0x0201). LCR is restored
// last, because the divisor can be reached only in the bank selected here.
unsigned int autoconfig_read_divisor_id(uart_8250_port *p)
{
	unsigned int old_lcr = serial_in(p, UART_LCR);
	serial_out(p, UART_LCR, UART_LCR_CONF_MODE_A);
	unsigned int old_dll = serial_in(p, UART_DLL);
	unsigned int old_dlm = serial_in(p, UART_DLM);
	serial_out(p, UART_DLL, 0);
	serial_out(p, UART_DLM, 0);
	unsigned int id = serial_in(p, UART_DLL) | serial_in(p, UART_DLM) << 8;
	serial_out(p, UART_DLL, (int)old_dll);
	serial_out(p, UART_DLM, (int)old_dlm);
	serial_out(p, UART_LCR, (int)old_lcr);
	return id;
}

// Measures the receive FIFO by sending 256 bytes to itself in loopback and counting those that
// were kept. It overwrites the divisor and drops queued data, so the port must not be in use.
int size_fifo(uart_8250_port *up)
{
	unsigned int old_lcr = serial_in(up, UART_LCR);
	serial_out(up, UART_LCR, 0);
	unsigned int old_fcr = serial_in(up, UART_FCR);
	unsigned int old_mcr = serial_in(up, UART_MCR);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
	serial_out(up, UART_MCR, UART_MCR_LOOP);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	int old_dl = serial_dl_read(up);
	serial_dl_write(up, 0x0001);
	serial_out(up, UART_LCR, 0x03);
	for (int count = 0; count < 256; count++)
		serial_out(up, UART_TX, count);
	// Time for the bytes to go round: at 115200 baud, 64 characters of 10 bits take about 5.6 ms.
	mdelay(20);
	int count;
	// The limit of 256 also ends the loop on a chip whose data-ready bit never clears.
	for (count = 0; (serial_in(up, UART_LSR) & UART_LSR_DR) && count < 256; count++)
		serial_in(up, UART_RX);
	serial_out(up, UART_FCR, (int)old_fcr);
	serial_out(up, UART_MCR, (int)old_mcr);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	serial_dl_write(up, old_dl);
	serial_out(up, UART_LCR, (int)old_lcr);
	return count;
}

// Claims the register window before the first access, probes as flags ask, then gives back what
// the type found does not need: the RSA range unless it is PORT_RSA, the whole window when nothing
// was found.
void serial8250_config_port(uart_port *port, int flags)
{
	uart_8250_port *up = up_to_u8250p(port);
	if (port->type == PORT_8250_CIR)
		return;
	if (serial8250_request_std_resource(up) < 0)
		return;
	bool probeflag = serial8250_request_rsa_resource(up) == 0;

	if (port->iotype != up->cur_iotype)
		set_io_from_upio(port);
	if (flags & UART_CONFIG_TYPE)
		autoconfig(up);
	if (port->type == PORT_16550A && port->iotype == UPIO_AU)
		up->quirks |= UQUIRK_NOMSR;
	// Needs a live UART, as the search makes the chip raise its own interrupt.
	if (port->type != PORT_UNKNOWN && (flags & UART_CONFIG_IRQ))
		autoconfig_irq(up);
	if (probeflag && port->type != PORT_RSA)
		serial8250_release_rsa_resource(up);
	if (port->type == PORT_UNKNOWN)
		serial8250_release_std_resource(up);
	if (port->type == PORT_XR17V35X || port->type == PORT_XR17D15X)
		port->handle_irq = exar_handle_irq;
}
