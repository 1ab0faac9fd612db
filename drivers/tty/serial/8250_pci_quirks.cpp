/*
 * The serial-card families: hooks that prepare a card (init), place each
 * of its ports (setup) and undo the preparation (exit), the quirk table
 * that picks them, and the identifier table that names each card's board.
 */
#include "8250_pci.h"

#include <asm/io.h>
#include <asm/ioremap.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/io.h>
#include <qarno/ioport.h>
#include <qarno/printk.h>
#include <qarno/serial_8250.h>
#include <qarno/serial_reg.h>

namespace {

/* The first len bytes of a memory BAR, or null: a card showing ports there, or fewer bytes, has not the registers sought. */
u8 *map_bar(pci_dev *dev, int bar, unsigned long len)
{
	// Callers pass a length that just covers the last register they touch, so a BAR too short for
	// it is turned away before any access.
	if (!(pci_resource_flags(dev, bar) & IORESOURCE_MEM) || pci_resource_len(dev, bar) < len)
		return nullptr;
	// The mapping is the caller's to undo with iounmap. Null also comes back when the mapping
	// itself fails, so callers can't tell that from a BAR of the wrong kind.
	return (u8 *)ioremap_nocache(pci_resource_start(dev, bar), len);
}

// Hooks that can live without the registers ask this first, so that a BAR 0 of ports becomes a
// quiet return and not the -ENOMEM that a null from map_bar leads to.
bool bar0_is_memory(pci_dev *dev) { return pci_resource_flags(dev, 0) & IORESOURCE_MEM; }

/* ADDI-DATA: ports in pairs, each pair in the next BAR; the seventh and later in the third next. */
int addidata_apci7800_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// Counting from the board's base BAR, port 3 lands in base + 1 at first_offset + uart_offset,
	// and port 7 in base + 3 at that same offset.
	unsigned int bar = FL_GET_BASE(board->flags), offset = board->first_offset;
	if (idx < 6) {
		bar += (unsigned int)idx / 2;
		offset += (unsigned int)(idx % 2) * board->uart_offset;
	} else {
		bar += 3;
		offset += (unsigned int)(idx - 6) * board->uart_offset;
	}
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

/* AFAVLAB: four ports in successive BARs, the rest in BAR 4. */
int afavlab_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// The board's first_offset plays no part here: each of the first four ports starts at the
	// beginning of its own BAR.
	unsigned int bar = FL_GET_BASE(board->flags), offset = 0;
	if (idx < 4) {
		bar += (unsigned int)idx;
	} else {
		// This BAR number is absolute, not counted from the board's base. With base 0, port 3 is
		// in BAR 3, port 4 in BAR 4 at offset 0, and port 5 in BAR 4 at uart_offset.
		bar = 4;
		offset = (unsigned int)(idx - 4) * board->uart_offset;
	}
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

/* HP Diva: the subsystem says which of the card's UARTs are there. */
int pci_hp_diva_init(pci_dev *dev)
{
	// The number returned is the port count. An unlisted subsystem gives 0, which leaves the count
	// to the board row.
	switch (dev->subsystem_device) {
	case 0x104b:
		return 4;
	case 0x1049:
	case 0x1223:
	case 0x1226:
	case 0x1282:
		return 3;
	case 0x104a:
		return 2;
	case 0x1227:
	case 0x132a:
		return 1;
	}
	return 0;
}

int pci_hp_diva_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	unsigned int offset = board->first_offset, bar = FL_GET_BASE(board->flags);
	// idx is turned from a port number into a UART number here, and the offset below is computed
	// from the changed value. Subsystems not listed use the two numbers as equal.
	switch (priv->dev->subsystem_device) {
	case 0x104b: /* the fourth port is the fifth UART */
		if (idx == 3)
			idx++;
		break;
	case 0x1282: /* the second and fourth UARTs are not ports */
		if (idx > 0)
			idx++;
		// This test sees the idx already raised above: port 1 became 2 and stops there, while port
		// 2 became 3 and now becomes 4. The ports are thus UARTs 0, 2 and 4.
		if (idx > 2)
			idx++;
		break;
	}
	// The fixed start replaces first_offset for UARTs 3 and up; it is not added to it. With a
	// uart_offset of 8, UART 4 sits at 0x18 + 0x20 = 0x38.
	if (idx > 2)
		offset = 0x18;
	offset += (unsigned int)idx * board->uart_offset;
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

/* Intel i960 cards: only those running their firmware have ports. */
int pci_inteli960ni_init(pci_dev *dev)
{
	// Subsystem devices without bit 0x1000 are refused before configuration space is read.
	if (!(dev->subsystem_device & 0x1000))
		return -ENODEV;
	u32 oldval;
	pci_read_config_dword(dev, 0x44, &oldval);
	// Only this exact value of the dword at 0x44 counts as missing firmware; any other value lets
	// the card through with the board's port count.
	if (oldval == 0x00001000) {
		printk(KERN_DEBUG "Local i960 firmware missing");
		return -ENODEV;
	}
	return 0;
}

/* Serial over LAN: the transmitter test fails on these. */
int skip_tx_en_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// The flag is or-ed in, so those kt_serial_setup has already set on the same port survive.
	// Placement is left to the board's ordinary layout.
	port->port.flags |= UART_F_NO_TXEN_TEST;
	printk(KERN_DEBUG "serial8250: skipping TxEn test for device [%04x:%04x] subsystem [%04x:%04x]\n",
	       priv->dev->vendor, priv->dev->device, priv->dev->subsystem_vendor, priv->dev->subsystem_device);
	return pci_default_setup(priv, board, port, idx);
}

int ce4100_serial_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// The port number is itself the BAR number, at offset 0; the base BAR in the board's flags is
	// not consulted.
	int ret = setup_port(priv, port, idx, 0, (int)board->reg_shift);
	// These fields are assigned after setup_port so that they hold whatever it stored. The fixed
	// type goes with the flag below, which keeps autoconfiguration from replacing it.
	port->port.iotype = UPIO_MEM32;
	port->port.type = PORT_XSCALE;
	port->port.flags |= UART_F_FIXED_PORT | UART_F_FIXED_TYPE;
	// A shift of 2 puts the registers four bytes apart, so register 3 is at byte 12.
	port->port.regshift = 2;
	return ret;
}

// Reads one UART register in the way the port was placed. The register shift applies to memory
// only: register 1 with a shift of 2 is byte 4, while in port space it is simply iobase + 1.
unsigned int port_register(uart_port *p, int offset)
{
	if (p->iotype == UPIO_PORT)
		return inb(p->iobase + (unsigned long)offset);
	return ioread8((u8 *)p->membase + (offset << p->regshift));
}

/* The KT controller's IER reads 0 while the port is in use: what the driver wrote stands for it. */
unsigned int kt_serial_in(uart_port *p, int offset)
{
	unsigned int val = port_register(p, offset);
	// If the driver itself has switched all the interrupts off, the saved copy is 0 as well, so a
	// true 0 still reads as 0. Other registers pass through unchanged.
	if (offset == UART_IER && !val)
		val = up_to_u8250p(p)->ier;
	return val;
}

/* A break leaves its receive FIFO stuck. */
void kt_handle_break(uart_port *p) { serial8250_clear_and_reinit_fifos(up_to_u8250p(p)); }

int kt_serial_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// The two callbacks replace the port's register read and break handling. The rest of the setup
	// goes through skip_tx_en_setup, so this controller gets its transmitter-test flag too.
	port->port.flags |= UART_F_THRE_TIMER;
	port->port.serial_in = kt_serial_in;
	port->port.handle_break = kt_handle_break;
	return skip_tx_en_setup(priv, board, port, idx);
}

/* ITE 887x: the UARTs are placed by the chip's own I/O decoders, pointed at a free window. */
constexpr unsigned int ITE_887x_IOSIZE = 32;
// These are offsets in configuration space. The decoder registers follow one another at four-byte
// steps from ITE_887x_POSIO0: 0x60 is for the control window, 0x64 and 0x68 for the two UARTs.
constexpr int ITE_887x_POSIO0 = 0x60, ITE_887x_INTCBAR = 0x78, ITE_887x_UARTBAR = 0x7c, ITE_887x_MISCR = 0x9c;

/* Whether the card's bus forwards the ports [addr, addr + size): others lie outside the mapped window. */
bool bus_forwards_ports(pci_dev *dev, unsigned long addr, unsigned long size)
{
	// The end of a resource is inclusive, hence the - 1: a window of 32 ports at 0x2a0 ends at
	// 0x2bf.
	resource ports = { .start = addr, .end = addr + size - 1, .flags = IORESOURCE_IO };
	return pci_find_parent_resource(dev, &ports);
}

// Works in three steps: find a window through which the chip answers, read from it how many UARTs
// there are, then point a decoder at each UART. The window's region stays reserved while the ports
// are in use, and pci_ite887x_exit gives it back.
int pci_ite887x_init(pci_dev *dev)
{
	// Candidate windows, tried in this order; the first one that can be reserved and answers is
	// kept.
	static const u16 inta_addr[] = { 0x2a0, 0x2c0, 0x220, 0x240, 0x1e0, 0x200, 0x280 };
	resource *iobase = nullptr;
	for (u16 addr : inta_addr) {
		if (!bus_forwards_ports(dev, addr, ITE_887x_IOSIZE))
			continue;
		// A null here means that something else holds these ports, so the next candidate is tried
		// and the chip is not pointed at them.
		iobase = request_region(addr, ITE_887x_IOSIZE, "ite887x");
		if (!iobase)
			continue;
		// The decoder must be set before the read below, since until then the chip does not answer
		// at this address. The address takes the low half of the register, so 0x2a0 is written as
		// 0xe50002a0.
		pci_write_config_dword(dev, ITE_887x_POSIO0, addr | 0xe5000000);
		pci_write_config_dword(dev, ITE_887x_INTCBAR, addr);
		// All ones is what a read gives when nothing drives the bus, so any other value is taken
		// as the chip answering.
		if (inb(addr) != 0xff)
			break;
		release_region(addr, ITE_887x_IOSIZE);
		// Cleared so that running out of candidates shows as null after the loop, not as a pointer
		// to a released region.
		iobase = nullptr;
	}
	if (!iobase) {
		printk(KERN_ERR "ite887x: could not find iobase\n");
		return -ENODEV;
	}
	int ret;
	// The low four bits of the byte at 0x18 in the window tell the chip's variant, and with it the
	// number of UARTs.
	switch (inb(iobase->start + 0x18) & 0x0f) {
	case 0x2: /* parallel only */
	case 0xa:
		ret = 0;
		break;
	case 0x6:
		ret = 1;
		break;
	case 0x8:
	case 0xe:
		ret = 2;
		break;
	default:
		moan_device("Unknown ITE887x", dev);
		ret = -ENODEV;
	}
	// Runs once per UART; a count of 0 or a negative error skips it altogether.
	for (int i = 0; i < ret; i++) {
		u32 ioport, uartbar, miscr;
		pci_read_config_dword(dev, PCI_BASE_ADDRESS_1 + 4 * i, &ioport);
		// Keeps bits 8 to 15 of the BAR, which drops the flag bits at the bottom: 0xd001 becomes
		// 0xd000.
		ioport &= 0x0000ff00;
		// The decoder after the control window's own belongs to the first UART: i = 0 writes 0x64
		// and i = 1 writes 0x68.
		pci_write_config_dword(dev, ITE_887x_POSIO0 + 4 * (i + 1), ioport | 0xe3000000);
		pci_read_config_dword(dev, ITE_887x_UARTBAR, &uartbar);
		// Both UARTs share this register, one in each half, so only the half in hand is replaced.
		// For i = 1 the mask clears the upper 16 bits and the port 0xd000 goes in as 0xd0000000.
		uartbar &= ~(0xffffu << (16 * i));
		uartbar |= ioport << (16 * i);
		pci_write_config_dword(dev, ITE_887x_UARTBAR, uartbar);
		pci_read_config_dword(dev, ITE_887x_MISCR, &miscr);
		// Here too the other UART's bits must be kept. i = 0 clears bits 12 to 15 and sets bit 23;
		// i = 1 clears bits 8 to 11 and sets bit 22.
		miscr &= ~(0xfu << (12 - 4 * i));
		miscr |= 1u << (23 - i);
		pci_write_config_dword(dev, ITE_887x_MISCR, miscr);
	}
	if (ret <= 0)
		release_region(iobase->start, ITE_887x_IOSIZE);
	return ret;
}

void pci_ite887x_exit(pci_dev *dev)
{
	u32 ioport;
	// The window's address is kept nowhere but in the chip, so it is read back from the decoder
	// that pci_ite887x_init wrote. The low 16 bits of 0xe50002a0 give 0x2a0.
	pci_read_config_dword(dev, ITE_887x_POSIO0, &ioport);
	release_region(ioport & 0xffff, ITE_887x_IOSIZE);
}

/* National Instruments: the bridge's window and interrupt enables, in BAR 0. */
int ni_bar0(pci_dev *dev, u8 **p, unsigned long len)
{
	// Three outcomes: 1 with *p mapped and the caller bound to unmap it, 0 for a BAR 0 that isn't
	// memory, or -ENOMEM. Callers return anything up to 0 as it is, so a BAR of ports brings a
	// message but not a failure.
	if (!bar0_is_memory(dev)) {
		moan_device("no memory in bar", dev);
		return 0;
	}
	*p = map_bar(dev, 0, len);
	return *p ? 1 : -ENOMEM;
}

int ni8420_ram_select(pci_dev *dev, bool on)
{
	u8 *p;
	// 0x3c bytes reach just past the 32-bit register at 0x38.
	int rc = ni_bar0(dev, &p, 0x3c);
	if (rc <= 0)
		return rc;
	// Read, changed and written back, so that only bit 0x2000 differs between the card's on and
	// off states.
	u32 cr = ioread32(p + 0x38);
	iowrite32(on ? cr | 0x2000 : cr & ~0x2000u, p + 0x38);
	iounmap(p);
	return 0;
}

// Init and exit are one routine with the bit set or cleared. Success returns 0, which leaves the
// port count to the board.
int pci_ni8420_init(pci_dev *dev) { return ni8420_ram_select(dev, true); }

// The result is dropped because an exit hook has no way to report a failure.
void pci_ni8420_exit(pci_dev *dev) { ni8420_ram_select(dev, false); }

int pci_ni8430_init(pci_dev *dev)
{
	u8 *p;
	// 0xf8 bytes cover the highest register used here, the 32-bit one at 0xf4.
	int rc = ni_bar0(dev, &p, 0xf8);
	if (rc <= 0)
		return rc;
	// The bus address 0x800 into BAR 0, cut to 32 bits and rounded down to 256 bytes so that the
	// low byte is free for the control bits. A BAR at 0xfebf0000 gives 0xfebf0800, written as
	// 0xfebf088a.
	u32 window = ((u32)pci_resource_start(dev, 0) + 0x800) & 0xffffff00;
	iowrite32(window | 0x8a, p + 0xc4);
	iowrite32(ioread32(p + 0xf4) & ~1u, p + 0xf4);
	iowrite32(0x1000000, p + 0x08);
	// pci_ni8430_exit writes a different value to this same register, so the two writes must be
	// changed together.
	iowrite32(0x80000000, p + 0x10);
	iounmap(p);
	return 0;
}

int pci_ni8430_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// A port beyond the board's count is turned down with a plain 1, before its offset is used to
	// size a mapping.
	if ((unsigned int)idx >= board->num_ports)
		return 1;
	unsigned int bar = FL_GET_BASE(board->flags), offset = board->first_offset + (unsigned int)idx * board->uart_offset;
	// A short-lived mapping, apart from the port's own. Its length reaches exactly to the register
	// wanted: a port at offset 0x20 maps 0x30 bytes and touches byte 0x2f.
	u8 *p = map_bar(priv->dev, (int)bar, offset + 0x10);
	if (!p)
		return -ENOMEM;
	/* The port's transceiver on. */
	iowrite8((u8)(ioread8(p + offset + 0x0f) | 0x08), p + offset + 0x0f);
	// Unmapped before setup_port, which places the port on its own account.
	iounmap(p);
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

void pci_ni8430_exit(pci_dev *dev)
{
	if (!bar0_is_memory(dev))
		return;
	// 0x14 bytes cover the 32-bit register at 0x10, the one touched here. If the mapping fails,
	// the exit does nothing.
	if (u8 *p = map_bar(dev, 0, 0x14)) {
		iowrite32(0x40000000, p + 0x10);
		iounmap(p);
	}
}

/* Quatech: which cards have the bridge whose interrupt routing must be set. */
const struct {
	u16 devid;
	// Decides whether pci_quatech_init writes the bridge registers. A card listed with false needs
	// its row all the same, or it is reported as unknown.
	bool amcc;
} quatech_cards[] = {
	{ 0x0010, true },  { 0x0020, true },  { 0x0030, true },  { 0x0050, true },  { 0x0060, true },
	{ 0x0120, true },  { 0x0130, true },  { 0x0140, true },  { 0x0150, true },  { 0x0181, false },
	{ 0x01b1, false }, { 0x01e0, false }, { 0x0170, false }, { 0x0180, false }, { 0x0190, false },
	{ 0x01a0, false }, { 0x01b0, false }, { 0x01c0, false }, { 0x0278, false },
};

int pci_quatech_init(pci_dev *dev)
{
	for (auto &q : quatech_cards) {
		if (q.devid != dev->device)
			continue;
		unsigned long base = pci_resource_start(dev, 0);
		// The accesses below are port instructions, so they need a BAR of ports with an address
		// assigned; otherwise the routing step is skipped and the card is still accepted.
		if (q.amcc && base && (pci_resource_flags(dev, 0) & IORESOURCE_IO)) {
			outl(inl(base + 0x38), base + 0x38);
			// One reading serves both writes below: bit 24 is set and then cleared, and the other
			// bits keep the value read here.
			u32 tmp = inl(base + 0x3c);
			outl(tmp | 0x01000000, base + 0x3c);
			outl(tmp & ~0x01000000u, base + 0x3c);
		}
		return 0;
	}
	printk(KERN_ERR "quatech: unknown port type '0x%04X'.\n", dev->device);
	// An unknown card is only reported. The 0 lets it go on with the port count of its board row.
	return 0;
}

/* The option register: the scratch register while LCR holds 0xbf. */
u8 quatech_rqopr(unsigned long base)
{
	// LCR is saved and put back because 0xbf makes other registers appear at the UART's addresses.
	// Left so, later accesses would reach the wrong registers and the line settings would be lost.
	u8 lcr = inb(base + UART_LCR);
	outb(0xbf, base + UART_LCR);
	u8 val = inb(base + UART_SCR);
	outb(lcr, base + UART_LCR);
	return val;
}

void quatech_wqopr(unsigned long base, u8 qopr)
{
	// The same bracket as in quatech_rqopr, with a write in the middle.
	u8 lcr = inb(base + UART_LCR);
	outb(0xbf, base + UART_LCR);
	outb(qopr, base + UART_SCR);
	outb(lcr, base + UART_LCR);
}

/* The mode-control register: MCR while the option register has bit 4. */
u8 quatech_rqmcr(unsigned long base)
{
	// Two switches are nested: LCR opens the option register, and bit 4 of that opens the mode
	// control. They are undone in reverse, since the option register can be restored only while
	// LCR still holds 0xbf.
	u8 lcr = inb(base + UART_LCR);
	outb(0xbf, base + UART_LCR);
	u8 qopr = inb(base + UART_SCR);
	outb(qopr | 0x10, base + UART_SCR);
	u8 qmcr = inb(base + UART_MCR);
	outb(qopr, base + UART_SCR);
	outb(lcr, base + UART_LCR);
	return qmcr;
}

void quatech_wqmcr(unsigned long base, u8 qmcr)
{
	// The nesting and the order of undoing must match quatech_rqmcr; only the innermost access
	// differs.
	u8 lcr = inb(base + UART_LCR);
	outb(0xbf, base + UART_LCR);
	u8 qopr = inb(base + UART_SCR);
	outb(qopr | 0x10, base + UART_SCR);
	outb(qmcr, base + UART_MCR);
	outb(qopr, base + UART_SCR);
	outb(lcr, base + UART_LCR);
}

bool quatech_has_qmcr(unsigned long base)
{
	u8 lcr = inb(base + UART_LCR);
	bool has = false;
	outb(0xbf, base + UART_LCR);
	// Bit 0x20 has to be set with LCR at 0xbf and clear with LCR at 0x80. An ordinary scratch
	// register gives the same value both times, so it fails one of the two tests.
	if (inb(base + UART_SCR) & 0x20) {
		outb(0x80, base + UART_LCR);
		has = !(inb(base + UART_SCR) & 0x20);
	}
	outb(lcr, base + UART_LCR);
	return has;
}

bool quatech_test422(unsigned long base)
{
	// Comes first because without a mode-control register the writes below would land in the
	// ordinary MCR.
	if (!quatech_has_qmcr(base))
		return false;
	u8 qmcr = quatech_rqmcr(base);
	// Writes all ones and looks whether any bit stays. The value found before is put back, so the
	// test leaves the mode as it was.
	quatech_wqmcr(base, 0xff);
	bool rs422 = quatech_rqmcr(base) != 0;
	quatech_wqmcr(base, qmcr);
	return rs422;
}

/* Whether the option register's top two bits behave as on cards with a clock select. */
bool quatech_has_qopr(unsigned long base)
{
	u8 qopr = quatech_rqopr(base);
	static const struct {
		// set is written to the top two bits and want is what must be read back. A plain scratch
		// register returns what was written, so it passes the first two steps and fails the third,
		// where 0x80 must read as 0x40.
		u8 set, want;
	} steps[] = { { 0x00, 0x00 }, { 0x40, 0x40 }, { 0x80, 0x40 }, { 0xc0, 0x80 } };
	for (auto &s : steps) {
		// The low six bits keep the value read at the start; only the top two are exercised.
		quatech_wqopr(base, s.set == 0xc0 ? qopr | 0xc0 : (u8)((qopr & 0x3f) | s.set));
		if ((quatech_rqopr(base) & 0xc0) != s.want)
			return false;
	}
	quatech_wqopr(base, qopr);
	return true;
}

unsigned int quatech_clock(unsigned long base)
{
	// Without a working option register the standard UART clock is assumed.
	if (!quatech_has_qopr(base))
		return 1843200;
	u8 qopr = quatech_rqopr(base);
	quatech_wqopr(base, qopr & 0xfc);
	// The low two bits are the clock select. If they can't be cleared they aren't a select, and
	// the standard clock is assumed.
	if (quatech_rqopr(base) & 0x03)
		return 1843200;
	quatech_wqopr(base, qopr | 0x03);
	// Both bits were asked for, and those that stay show the fastest setting the card has. If only
	// bit 0 stays, set is 1 and the clock is 3685400; if both stay, it is 14745600.
	u8 set = quatech_rqopr(base) & 0x03;
	static const unsigned int clocks[] = { 1843200, 3685400, 7372800, 14745600 };
	// The setting found is left in force, so the hardware runs at the clock returned here.
	quatech_wqopr(base, (u8)((qopr & 0xfc) | set));
	return clocks[set];
}

int pci_quatech_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	int bar = (int)FL_GET_BASE(board->flags);
	// The probing below talks to the UART at the start of this BAR, not at the offset of port idx.
	unsigned long base = pci_resource_start(priv->dev, bar);
	port->port.iobase = base;
	/* The hidden registers are reached through the UART's ports: a card showing memory there is not probed. */
	bool ports = pci_resource_flags(priv->dev, bar) & IORESOURCE_IO;
	port->port.uartclk = ports ? quatech_clock(base) : 1843200;
	// Only a warning: the port is set up the same way whether or not the card has the feature.
	if (ports && quatech_test422(base))
		printk(KERN_WARNING "quatech: software control of RS422 features not currently supported.\n");
	return pci_default_setup(priv, board, port, idx);
}

// pci_quatech_init leaves nothing mapped or reserved, so there is nothing to give back.
void pci_quatech_exit(pci_dev *) {}

/* PLX 9050 bridges: interrupts of the local bus routed to the card's line. */
int pci_plx9050_init(pci_dev *dev)
{
	// A bridge whose BAR 0 isn't memory is only complained about; the card goes on with the
	// board's port count and its interrupt routing untouched.
	if (!bar0_is_memory(dev)) {
		moan_device("no memory in bar 0", dev);
		return 0;
	}
	// The default, replaced in turn by the tests below, the last match winning. Vendor 0x14d4 gets
	// 0x43, card 10b5:106a gets 0x5b, and 10b5:9050 with subsystem vendor 0x11a9 keeps 0x41.
	u32 irq_config = 0x41;
	if (dev->vendor == 0x14d4 || dev->subsystem_vendor == 0xd84d)
		irq_config = 0x43;
	if (dev->vendor == 0x10b5 && dev->device == 0x106a)
		irq_config = 0x5b;
	u8 *p = map_bar(dev, 0, 0x80);
	if (!p)
		return -ENOMEM;
	iowrite32(irq_config, p + 0x4c);
	// Writes to PCI memory may be held back in a bridge; reading the same register forces this one
	// through to the card before the mapping goes.
	ioread32(p + 0x4c);
	iounmap(p);
	return 0;
}

void pci_plx9050_exit(pci_dev *dev)
{
	if (!bar0_is_memory(dev))
		return;
	if (u8 *p = map_bar(dev, 0, 0x80)) {
		// Zero takes back the routing that init set. The read after it again makes sure that the
		// write has arrived.
		iowrite32(0, p + 0x4c);
		ioread32(p + 0x4c);
		iounmap(p);
	}
}

/* SBS octal cards: the octal UART pair is reset and its interrupts turned on. */
constexpr unsigned int OCT_REG_CR_OFF = 0x500;

int sbs_init(pci_dev *dev)
{
	u8 *p = map_bar(dev, 0, OCT_REG_CR_OFF + 1);
	if (!p)
		return -ENOMEM;
	// The order matters: 0x10 is held for 50 microseconds, 0x0 ends it, and 0x4 comes last because
	// a later 0x0 would clear it again.
	iowrite8(0x10, p + OCT_REG_CR_OFF);
	udelay(50);
	iowrite8(0x0, p + OCT_REG_CR_OFF);
	iowrite8(0x4, p + OCT_REG_CR_OFF);
	iounmap(p);
	return 0;
}

int sbs_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// The card has eight ports; a higher number is turned down with 1.
	if (idx >= 8)
		return 1;
	unsigned int offset = board->first_offset + (unsigned int)idx * board->uart_offset;
	// The second group of four lies 0xc00 further on, on top of the ordinary step. With a
	// uart_offset of 0x100 and a first_offset of 0, port 3 is at 0x300 and port 4 at 0x400 + 0xc00
	// = 0x1000.
	if (idx >= 4)
		offset += 0xc00;
	return setup_port(priv, port, 0, (int)offset, (int)board->reg_shift);
}

void sbs_exit(pci_dev *dev)
{
	// The control byte goes back to 0, which drops the 0x4 that init left there. If the BAR can't
	// be mapped, nothing is done.
	if (u8 *p = map_bar(dev, 0, OCT_REG_CR_OFF + 1)) {
		iowrite8(0, p + OCT_REG_CR_OFF);
		iounmap(p);
	}
}

/* SIIG: the bridge's local-bus settings, by family. */
int pci_siig10x_init(pci_dev *dev)
{
	u16 data;
	// The low three bits are masked off, so eight neighbouring device numbers share a case: 0x1030
	// to 0x1037 all become 0x1030. Device 0x1050 takes the default.
	switch (dev->device & 0xfff8) {
	case 0x1000: /* 1S */
		data = 0xffdf;
		break;
	case 0x1030: /* 2S, 2S1P */
		data = 0xf7ff;
		break;
	default:
		data = 0xfffb;
	}
	u8 *p = map_bar(dev, 0, 0x80);
	if (!p)
		return -ENOMEM;
	// Each mask has a single zero, so exactly one bit is cleared: bit 5, 11 or 2, by family. The
	// read below pushes the write out to the card.
	iowrite16((u16)(ioread16(p + 0x28) & data), p + 0x28);
	ioread16(p + 0x28);
	iounmap(p);
	return 0;
}

int pci_siig20x_init(pci_dev *dev)
{
	u8 data;
	pci_read_config_byte(dev, 0x6f, &data);
	// Clears bit 4 and keeps the others. This family is set through configuration space, so no BAR
	// is mapped and no mapping can fail.
	pci_write_config_byte(dev, 0x6f, data & 0xef);
	// The two low bits are ignored: 0x2030 to 0x2033 and 0x2060 to 0x2063 have the same bit
	// cleared in a second register.
	if ((dev->device & 0xfffc) == 0x2030 || (dev->device & 0xfffc) == 0x2060) {
		pci_read_config_byte(dev, 0x73, &data);
		pci_write_config_byte(dev, 0x73, data & 0xef);
	}
	return 0;
}

int pci_siig_init(pci_dev *dev)
{
	// The high byte of the device number picks the family: 0x1050 goes to the first routine and
	// 0x2050 to the second. Anything else is refused, since neither routine's registers can be
	// assumed.
	unsigned int type = dev->device & 0xff00;
	if (type == 0x1000)
		return pci_siig10x_init(dev);
	if (type == 0x2000)
		return pci_siig20x_init(dev);
	moan_device("Unknown SIIG card", dev);
	return -ENODEV;
}

int pci_siig_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// Ports 0 to 3 take successive BARs from the board's base. From port 4 on they share BAR 4,
	// eight bytes apart, so port 5 is at offset 8. The board's offsets and register shift are not
	// used.
	unsigned int bar = FL_GET_BASE(board->flags) + (unsigned int)idx, offset = 0;
	if (idx > 3) {
		bar = 4;
		offset = (unsigned int)(idx - 4) * 8;
	}
	return setup_port(priv, port, (int)bar, (int)offset, 0);
}

int titan_400l_800l_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// For ports 0 and 1 the subtraction wraps round, but the branch below replaces the result.
	// Ports 0 and 1 are in BARs 1 and 2; port 2 starts BAR 4 and port 3 follows at uart_offset.
	// The board's base BAR is not used.
	unsigned int bar = 4, offset = (unsigned int)(idx - 2) * board->uart_offset;
	if (idx < 2) {
		bar = 1 + (unsigned int)idx;
		offset = 0;
	}
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

/* Timedia: port counts by subsystem device. */
const u16 timedia_single_port[] = { 0x4025, 0x4027, 0x4028, 0x5025, 0x5027 };
// No number stands in two of the four lists, so the order in which pci_timedia_init searches them
// doesn't matter.
const u16 timedia_dual_port[] = {
	0x0002, 0x4036, 0x4037, 0x4038, 0x4078, 0x4079, 0x4085, 0x4088, 0x4089, 0x5037,
	0x5078, 0x5079, 0x5085, 0x6079, 0x7079, 0x8079, 0x8137, 0x8138, 0x8237, 0x8238,
	0x9079, 0x9137, 0x9138, 0x9237, 0x9238, 0xa079, 0xb079, 0xc079, 0xd079,
};
const u16 timedia_quad_port[] = {
	0x4055, 0x4056, 0x4095, 0x4096, 0x5056, 0x8156, 0x8157, 0x8256, 0x8257, 0x9056, 0x9156,
	0x9157, 0x9158, 0x9159, 0x9256, 0x9257, 0xa056, 0xa157, 0xa158, 0xa159, 0xb056, 0xb157,
};
const u16 timedia_eight_port[] = {
	0x4065, 0x4066, 0x5065, 0x5066, 0x8166, 0x9066, 0x9166, 0x9167, 0x9168, 0xa066, 0xa167, 0xa168,
};

// The length comes from the array's type, so a list can grow without a count being kept beside it.
template <size_t N> bool listed(const u16 (&ids)[N], u16 id)
{
	for (u16 i : ids)
		if (i == id)
			return true;
	return false;
}

/* Subdevices with a parallel port belong to the combined serial/parallel driver. */
int pci_timedia_probe(pci_dev *dev)
{
	// Looks at the second-lowest hex digit: 0x4079 gives 0x70 and is refused, while 0x4056 gives
	// 0x50 and passes. The quirk row for vendor 0x1fd4 has no probe, so numbers such as 0x4079 in
	// the lists still count there.
	if ((dev->subsystem_device & 0x00f0) >= 0x70) {
		dev_info(&dev->dev, "ignoring Timedia subdevice %04x for parport_serial\n", dev->subsystem_device);
		return -ENODEV;
	}
	return 0;
}

int pci_timedia_init(pci_dev *dev)
{
	u16 id = dev->subsystem_device;
	if (listed(timedia_single_port, id))
		return 1;
	if (listed(timedia_dual_port, id))
		return 2;
	if (listed(timedia_quad_port, id))
		return 4;
	if (listed(timedia_eight_port, id))
		return 8;
	// An unlisted subsystem is not an error: 0 leaves the count to the board row.
	return 0;
}

int pci_timedia_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	unsigned int bar = 0, offset = board->first_offset;
	// Ports 0 and 1 share BAR 0, ports 2 and 3 share BAR 1, and from port 4 on each has a BAR to
	// itself: port 4 is in BAR 2 and port 7 in BAR 5. Ports 1 and 3 take uart_offset in place of
	// first_offset, not on top of it.
	switch (idx) {
	case 0:
		break;
	case 1:
		offset = board->uart_offset;
		break;
	case 2:
		bar = 1;
		break;
	case 3:
		bar = 1;
		offset = board->uart_offset;
		break;
	default:
		bar = (unsigned int)idx - 2;
	}
	return setup_port(priv, port, (int)bar, (int)offset, (int)board->reg_shift);
}

int pci_xr17c154_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// The layout is the board's own; this hook adds only the flag, as the other Exar hooks do
	// after mapping BAR 0.
	port->port.flags |= UART_F_EXAR_EFR;
	return pci_default_setup(priv, board, port, idx);
}

/* Exar's shared registers: FIFO trigger levels, clock mode, and the multipurpose pins (once, as inputs). */
constexpr unsigned long EXAR_SHARED_END = 0x9b;

void exar_fifo_setup(u8 *p, u8 trigger)
{
	iowrite8(0x00, p + 0x88); /* 8XMODE */
	iowrite8(0xc0, p + 0x08); /* FCTR: trigger table D */
	// Both trigger registers get the same level: 128 from pci_xr17v35x_setup and 32 from
	// pci_fastcom335_setup.
	iowrite8(trigger, p + 0x0a);
	iowrite8(trigger, p + 0x0b);
}

int pci_xr17v35x_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// The length 0x9b takes in the last pin register, at 0x9a. The mapping serves these writes
	// only and is gone before the port is placed.
	u8 *p = map_bar(priv->dev, 0, EXAR_SHARED_END);
	if (!p)
		return -ENOMEM;
	port->port.flags |= UART_F_EXAR_EFR;
	// The pins belong to the whole card, so they are set along with port 0 and left alone for
	// later ports. The loop clears the twelve registers from 0x8f to 0x9a.
	if (idx == 0)
		for (unsigned int reg = 0x8f; reg <= 0x9a; reg++)
			iowrite8(0, p + reg);
	exar_fifo_setup(p, 128);
	iounmap(p);
	return pci_default_setup(priv, board, port, idx);
}

int pci_fastcom335_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	u8 *p = map_bar(priv->dev, 0, EXAR_SHARED_END);
	if (!p)
		return -ENOMEM;
	port->port.flags |= UART_F_EXAR_EFR;
	if (idx == 0) {
		/* The pins that select each port's transceiver. */
		u8 mpio_lvl = 0, mpio_inv = 0;
		// The pins are wired differently by model. A device outside these cases leaves the
		// register at 0x90 as it was and gets zeros for level and inversion.
		switch (priv->dev->device) {
		case 0x0002:
		case 0x0004:
			iowrite8(0x78, p + 0x90);
			break;
		case 0x000a:
		case 0x000b:
			iowrite8(0x00, p + 0x90);
			// On these two models the top two pins get both a level and an inversion bit; the
			// other models keep 0 for both.
			mpio_lvl = mpio_inv = 0xc0;
			break;
		}
		iowrite8(mpio_lvl, p + 0x92);
		iowrite8(mpio_inv, p + 0x93);
		iowrite8(0x00, p + 0x8f);
		iowrite8(0x00, p + 0x91);
		iowrite8(0x00, p + 0x94);
	}
	exar_fifo_setup(p, 32);
	iounmap(p);
	return pci_default_setup(priv, board, port, idx);
}

/* The modem's UART needs time after power-up. */
int pci_xircom_init(pci_dev *)
{
	// msleep gives up the processor, so this hook may run only where sleeping is allowed.
	msleep(100);
	return 0;
}

int pci_netmos_9900_numports(pci_dev *dev)
{
	// The lowest byte of the class code is the programming interface, which here tells a one-port
	// function from one that may have several.
	unsigned int pi = dev->class_code & 0xff;
	if (pi == 2)
		return 1;
	if (pi == 0 && dev->device == 0x9900) {
		// The low hex digit of the subsystem device is the port count: 0x3002 means two ports. A 0
		// there doesn't say what the card is, so it is refused and not guessed.
		int sub_serports = dev->subsystem_device & 0xf;
		if (sub_serports > 0)
			return sub_serports;
		printk(KERN_NOTICE "NetMos/Mostech serial driver ignoring port on ambiguous config.\n");
		return -ENODEV;
	}
	moan_device("unknown NetMos/Mostech program interface", dev);
	return -ENODEV;
}

int pci_netmos_init(pci_dev *dev)
{
	/* Parallel-only functions, and one board whose ports another driver takes. */
	if (dev->device == 0x9901 || dev->device == 0x9865)
		return 0;
	if (dev->subsystem_vendor == 0x1014 && dev->subsystem_device == 0x0299)
		return 0;
	// These chips go by their programming interface, so they must be taken out before the general
	// rule below, which looks at the subsystem alone.
	switch (dev->device) {
	case 0x9900:
	case 0x9904:
	case 0x9912:
	case 0x9922:
		return pci_netmos_9900_numports(dev);
	}
	// The low hex digit counts the serial ports: a subsystem device of 0x0012 means two. Zero is
	// refused.
	int num_serial = dev->subsystem_device & 0xf;
	if (!num_serial) {
		moan_device("unknown NetMos/Mostech device", dev);
		return -ENODEV;
	}
	return num_serial;
}

int pci_netmos_9900_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// Cards with subsystem 0x30xx keep their ports three BARs apart: port 0 in BAR 0, port 1 in
	// BAR 3. The quirk row takes in all devices of this vendor, and the rest use the board's
	// layout.
	if ((priv->dev->subsystem_device & 0xff00) == 0x3000)
		return setup_port(priv, port, 3 * idx, 0, (int)board->reg_shift);
	return pci_default_setup(priv, board, port, idx);
}

/* Oxford Tornado: the chip reports its own number of UARTs. */
int pci_oxsemi_tornado_init(pci_dev *dev)
{
	// Among this vendor's own devices only those numbered 0xc000 to 0xcfff are asked: 0xc158 is,
	// 0x9501 keeps its board's count. The other vendors that use this hook have no such test.
	if (dev->vendor == 0x1415 && (dev->device & 0xf000) != 0xc000)
		return 0;
	/* The count is read from memory only: a BAR of ports keeps the board's count. */
	if (!bar0_is_memory(dev))
		return 0;
	// Five bytes: the 32-bit word at 0 and the count in the byte after it.
	u8 *p = map_bar(dev, 0, 5);
	if (!p)
		return -ENOMEM;
	int number_uarts = 0;
	// The count is believed only behind this exact word. With any other value 0 is returned, and
	// the board's count stands.
	if (ioread32(p) == 0x07000200) {
		number_uarts = ioread8(p + 4);
		printk(KERN_DEBUG "%d ports detected on Oxford PCI Express device\n", number_uarts);
	}
	iounmap(p);
	return number_uarts;
}

// Nothing to prepare; 0 leaves the port count to the board row.
int pci_eg20t_init(pci_dev *) { return 0; }

int pci_omegapci_setup(serial_private *priv, const pciserial_board *, uart_8250_port *port, int idx)
{
	// The place is fixed and owes nothing to the board: BAR 2, eight bytes per port, no register
	// shift, so port 3 is at offset 24.
	return setup_port(priv, port, 2, idx * 8, 0);
}

/* Its autoconfiguration finds the wrong kind. */
int pci_wch_ch353_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// The flag and the type belong together: without the flag, autoconfiguration would replace the
	// type set below.
	port->port.flags |= UART_F_FIXED_TYPE;
	port->port.type = PORT_16550A;
	return pci_default_setup(priv, board, port, idx);
}

int pci_asix_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	port->quirks |= UQUIRK_PARITY;
	return pci_default_setup(priv, board, port, idx);
}

int pci_brcm_trumanage_setup(serial_private *priv, const pciserial_board *board, uart_8250_port *port, int idx)
{
	// The board's layout comes first and the type after it, so the type holds whatever the default
	// setup stored. Its result is returned unchanged, even when it failed.
	int ret = pci_default_setup(priv, board, port, idx);
	port->port.type = PORT_BRCM_TRUMANAGE;
	port->port.flags |= UART_F_FIXED_PORT | UART_F_FIXED_TYPE;
	return ret;
}

constexpr u32 ANY = PCI_ANY_ID;

/* A row of the quirk table: identifiers and hooks. */
constexpr pci_serial_quirk Q(u32 vendor, u32 device, u32 subvendor, u32 subdevice, decltype(pci_serial_quirk::init) init,
			     decltype(pci_serial_quirk::setup) setup, decltype(pci_serial_quirk::exit) exit = nullptr,
			     decltype(pci_serial_quirk::probe) probe = nullptr)
{
	// The record is filled by position, and its order differs from the parameters': probe comes
	// first in the record but last here, so that rows without an exit or a probe can leave them
	// off.
	return { vendor, device, subvendor, subdevice, probe, init, setup, exit };
}

/* The first row whose identifiers all match wins; the last matches every card. */
const pci_serial_quirk pci_serial_quirks[] = {
	Q(0x10e8, 0x818e, ANY, ANY, nullptr, addidata_apci7800_setup),
	Q(0x14db, ANY, ANY, ANY, nullptr, afavlab_setup),
	Q(0x103c, 0x1048, ANY, ANY, pci_hp_diva_init, pci_hp_diva_setup),
	Q(0x8086, 0x1960, 0xe4bf, ANY, pci_inteli960ni_init, pci_default_setup),
	Q(0x8086, 0x1062, ANY, ANY, nullptr, skip_tx_en_setup),
	Q(0x8086, 0x108f, ANY, ANY, nullptr, skip_tx_en_setup),
	Q(0x8086, 0x1085, ANY, ANY, nullptr, skip_tx_en_setup),
	Q(0x8086, 0x2e66, ANY, ANY, nullptr, ce4100_serial_setup),
	Q(0x8086, 0x1d3d, ANY, ANY, nullptr, kt_serial_setup),
	Q(0x1283, 0x8872, ANY, ANY, pci_ite887x_init, pci_default_setup, pci_ite887x_exit),
	Q(0x1093, 0xd2b0, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit),
	Q(0x1093, 0xd150, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit),
	Q(0x1093, 0xd140, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit),
	Q(0x1093, 0xd130, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit),
	Q(0x1093, 0xd270, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit),
	Q(0x1093, 0xd250, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit),
	Q(0x1093, 0xd1f1, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit),
	Q(0x1093, 0xd1f0, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit),
	Q(0x1093, 0xd1e0, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit),
	Q(0x1093, 0xd1d0, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit),
	Q(0x1093, 0xd1a0, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit),
	Q(0x1093, 0xd190, ANY, ANY, pci_ni8420_init, pci_default_setup, pci_ni8420_exit),
	Q(0x1093, ANY, ANY, ANY, pci_ni8430_init, pci_ni8430_setup, pci_ni8430_exit),
	Q(0x135c, ANY, ANY, ANY, pci_quatech_init, pci_quatech_setup, pci_quatech_exit),
	Q(0x14d4, 0x0400, ANY, ANY, pci_plx9050_init, pci_default_setup, pci_plx9050_exit),
	Q(0x14d4, 0x0402, ANY, ANY, pci_plx9050_init, pci_default_setup, pci_plx9050_exit),
	Q(0x10b5, 0x9030, 0x155f, ANY, nullptr, pci_default_setup),
	Q(0x10b5, 0x9050, 0xd84d, 0x4055, pci_plx9050_init, pci_default_setup, pci_plx9050_exit),
	Q(0x10b5, 0x9050, 0x11a9, 0x5334, pci_plx9050_init, pci_default_setup, pci_plx9050_exit),
	Q(0x10b5, 0x106a, 0x10b5, 0x106a, pci_plx9050_init, pci_default_setup, pci_plx9050_exit),
	Q(0x124b, 0x0001, 0x124b, 0x0108, sbs_init, sbs_setup, sbs_exit),
	Q(0x124b, 0x0001, 0x124b, 0x0208, sbs_init, sbs_setup, sbs_exit),
	Q(0x124b, 0x0001, 0x124b, 0x0308, sbs_init, sbs_setup, sbs_exit),
	Q(0x124b, 0x0001, 0x124b, 0x0408, sbs_init, sbs_setup, sbs_exit),
	Q(0x131f, ANY, ANY, ANY, pci_siig_init, pci_siig_setup),
	Q(0x14d2, 0x8040, ANY, ANY, nullptr, titan_400l_800l_setup),
	Q(0x14d2, 0x8080, ANY, ANY, nullptr, titan_400l_800l_setup),
	Q(0x1409, 0x7168, 0x1409, ANY, pci_timedia_init, pci_timedia_setup, nullptr, pci_timedia_probe),
	Q(0x1409, ANY, ANY, ANY, nullptr, pci_timedia_setup),
	Q(0x1fd4, 0x1999, 0x1fd4, ANY, pci_timedia_init, pci_timedia_setup),
	Q(0x13a8, 0x0152, ANY, ANY, nullptr, pci_xr17c154_setup),
	Q(0x13a8, 0x0154, ANY, ANY, nullptr, pci_xr17c154_setup),
	Q(0x13a8, 0x0158, ANY, ANY, nullptr, pci_xr17c154_setup),
	Q(0x13a8, 0x0352, ANY, ANY, nullptr, pci_xr17v35x_setup),
	Q(0x13a8, 0x0354, ANY, ANY, nullptr, pci_xr17v35x_setup),
	Q(0x13a8, 0x0358, ANY, ANY, nullptr, pci_xr17v35x_setup),
	Q(0x115d, 0x0103, ANY, ANY, pci_xircom_init, pci_default_setup),
	Q(0x9710, ANY, ANY, ANY, pci_netmos_init, pci_netmos_9900_setup),
	Q(0x1415, ANY, ANY, ANY, pci_oxsemi_tornado_init, pci_default_setup),
	Q(0x1522, ANY, ANY, ANY, pci_oxsemi_tornado_init, pci_default_setup),
	Q(0x114f, 0x00f6, 0x1014, ANY, pci_oxsemi_tornado_init, pci_default_setup),
	Q(0x8086, 0x8811, ANY, ANY, pci_eg20t_init, pci_default_setup),
	Q(0x8086, 0x8812, ANY, ANY, pci_eg20t_init, pci_default_setup),
	Q(0x8086, 0x8813, ANY, ANY, pci_eg20t_init, pci_default_setup),
	Q(0x8086, 0x8814, ANY, ANY, pci_eg20t_init, pci_default_setup),
	Q(0x10db, 0x8027, ANY, ANY, pci_eg20t_init, pci_default_setup),
	Q(0x10db, 0x8028, ANY, ANY, pci_eg20t_init, pci_default_setup),
	Q(0x10db, 0x8029, ANY, ANY, pci_eg20t_init, pci_default_setup),
	Q(0x10db, 0x800c, ANY, ANY, pci_eg20t_init, pci_default_setup),
	Q(0x10db, 0x800d, ANY, ANY, pci_eg20t_init, pci_default_setup),
	Q(0x10b5, 0xc001, ANY, ANY, nullptr, pci_omegapci_setup),
	Q(0x4348, 0x7053, ANY, ANY, nullptr, pci_wch_ch353_setup),
	Q(0x4348, 0x3453, ANY, ANY, nullptr, pci_wch_ch353_setup),
	Q(0x4348, 0x5046, ANY, ANY, nullptr, pci_wch_ch353_setup),
	Q(0x4348, 0x3253, ANY, ANY, nullptr, pci_wch_ch353_setup),
	Q(0x9710, ANY, ANY, ANY, nullptr, pci_asix_setup), /* after NetMos's row: never chosen */
	Q(0x18f7, 0x0004, ANY, ANY, nullptr, pci_fastcom335_setup),
	Q(0x18f7, 0x0002, ANY, ANY, nullptr, pci_fastcom335_setup),
	Q(0x18f7, 0x000a, ANY, ANY, nullptr, pci_fastcom335_setup),
	Q(0x18f7, 0x000b, ANY, ANY, nullptr, pci_fastcom335_setup),
	Q(0x18f7, 0x0022, ANY, ANY, nullptr, pci_xr17v35x_setup),
	Q(0x18f7, 0x0020, ANY, ANY, nullptr, pci_xr17v35x_setup),
	Q(0x18f7, 0x0021, ANY, ANY, nullptr, pci_xr17v35x_setup),
	Q(0x14e4, 0x160a, ANY, ANY, nullptr, pci_brcm_trumanage_setup),
	Q(ANY, ANY, ANY, ANY, nullptr, pci_default_setup),
};

// The wildcard counts on the table's side only. Card identifiers are 16 bits wide, so a real one
// does not equal the wildcard.
bool quirk_id_matches(u32 quirk_id, u32 dev_id) { return quirk_id == PCI_ANY_ID || quirk_id == dev_id; }

} // namespace

const pci_serial_quirk *find_quirk(pci_dev *dev)
{
	// Since the first match wins, a vendor's specific rows must stand above its general one. Card
	// 1093:d190 stops at its own row and gets the 8420 hooks; 1093:7142 has none and falls to the
	// vendor's wildcard row with the 8430 hooks.
	for (const pci_serial_quirk &q : pci_serial_quirks)
		if (quirk_id_matches(q.vendor, dev->vendor) && quirk_id_matches(q.device, dev->device) &&
		    quirk_id_matches(q.subvendor, dev->subsystem_vendor) &&
		    quirk_id_matches(q.subdevice, dev->subsystem_device))
			return &q;
	// The same row the loop ends on, so the result is not null and callers need not test it. A new
	// row must go above that last one.
	return &pci_serial_quirks[sizeof(pci_serial_quirks) / sizeof(pci_serial_quirks[0]) - 1];
}

// The count includes the final row that matches every card.
size_t pci_serial_quirk_count() { return sizeof(pci_serial_quirks) / sizeof(pci_serial_quirks[0]); }

// The two zeros are the class and its mask; a zero mask means that the class isn't compared. The
// last field carries the board number, an index into pci_boards.
#define CARD(vendor, device, board) { vendor, device, PCI_ANY_ID, PCI_ANY_ID, 0, 0, board }
// For cards that share a bridge's vendor and device numbers, where only the subsystem tells them
// apart. In the table these must stand above the class rows at the end, which would match them
// too, and the empty entry must stay last because it ends the search.
#define CARD_SUB(vendor, device, subvendor, subdevice, board) { vendor, device, subvendor, subdevice, 0, 0, board }

/* Cards by identifier, then any function of the serial, modem or multiport class. */
const pci_device_id serial_pci_tbl[] = {
	CARD(0x10e8, 0x818e, pbn_b2_8_115200),                      /* ADDI-DATA APCI-7800 */
	CARD(0x14db, 0x2180, pbn_b0_bt_4_115200),                   /* AFAVLAB P028 */
	CARD(0x14db, 0x2130, pbn_b0_bt_8_115200),
	CARD(0x103c, 0x1048, pbn_b1_1_115200),                      /* HP Diva: the subsystem counts */
	CARD_SUB(0x8086, 0x1960, 0xe4bf, PCI_ANY_ID, pbn_intel_i960),
	CARD(0x8086, 0x1062, pbn_b0_1_115200),                      /* serial over LAN */
	CARD(0x8086, 0x108f, pbn_b0_1_115200),
	CARD(0x8086, 0x1085, pbn_b0_1_115200),
	CARD(0x8086, 0x2e66, pbn_ce4100_1_115200),
	CARD(0x8086, 0x1d3d, pbn_b0_1_115200),
	CARD(0x1283, 0x8872, pbn_b1_bt_1_115200),                   /* ITE 887x: the chip counts */
	CARD(0x1093, 0xd130, pbn_b1_2_1382400),                     /* National Instruments 8420 */
	CARD(0x1093, 0xd150, pbn_b1_2_1382400),
	CARD(0x1093, 0xd190, pbn_b1_4_1382400),
	CARD(0x1093, 0xd1a0, pbn_b1_4_1382400),
	CARD(0x1093, 0xd1d0, pbn_b1_8_1382400),
	CARD(0x1093, 0xd1e0, pbn_b1_8_1382400),
	CARD(0x1093, 0xd1f0, pbn_b1_2_1382400),
	CARD(0x1093, 0xd1f1, pbn_b1_4_1382400),
	CARD(0x1093, 0xd250, pbn_b1_2_1382400),
	CARD(0x1093, 0xd270, pbn_b1_4_1382400),
	CARD(0x1093, 0xd140, pbn_b1_8_1382400),
	CARD(0x1093, 0xd2b0, pbn_b1_4_1382400),
	CARD(0x1093, 0x7142, pbn_ni8430_2),                         /* National Instruments 8430 */
	CARD(0x1093, 0x7144, pbn_ni8430_4),
	CARD(0x1093, 0x7148, pbn_ni8430_8),
	CARD(0x1093, 0x7150, pbn_ni8430_16),
	CARD(0x135c, 0x0010, pbn_b1_4_115200),                      /* Quatech */
	CARD(0x135c, 0x0020, pbn_b1_2_115200),
	CARD(0x135c, 0x0050, pbn_b1_8_115200),
	CARD(0x135c, 0x0170, pbn_b2_4_115200),
	CARD(0x135c, 0x0180, pbn_b2_2_115200),
	CARD(0x14d4, 0x0400, pbn_panacom2),                         /* Panacom */
	CARD(0x14d4, 0x0402, pbn_panacom4),
	CARD_SUB(0x10b5, 0x9030, 0x155f, PCI_ANY_ID, pbn_b2_4_115200),
	CARD_SUB(0x10b5, 0x9050, 0xd84d, 0x4055, pbn_b2_4_115200),  /* Exsys */
	CARD_SUB(0x10b5, 0x9050, 0x11a9, 0x5334, pbn_b2_2_115200),
	CARD_SUB(0x10b5, 0x106a, 0x10b5, 0x106a, pbn_plx_romulus),
	CARD_SUB(0x124b, 0x0001, 0x124b, 0x0108, pbn_sbsxrsio),     /* SBS octal */
	CARD_SUB(0x124b, 0x0001, 0x124b, 0x0208, pbn_sbsxrsio),
	CARD_SUB(0x124b, 0x0001, 0x124b, 0x0308, pbn_sbsxrsio),
	CARD_SUB(0x124b, 0x0001, 0x124b, 0x0408, pbn_sbsxrsio),
	CARD(0x131f, 0x1000, pbn_b2_1_115200),                      /* SIIG */
	CARD(0x131f, 0x1030, pbn_b2_bt_2_115200),
	CARD(0x131f, 0x1050, pbn_b2_bt_4_115200),
	CARD(0x131f, 0x2000, pbn_b0_1_921600),
	CARD(0x131f, 0x2030, pbn_b0_bt_2_921600),
	CARD(0x131f, 0x2050, pbn_b0_bt_4_921600),
	CARD(0x14d2, 0x8040, pbn_b0_4_921600),                      /* Titan */
	CARD(0x14d2, 0x8080, pbn_b2_8_921600),
	CARD_SUB(0x1409, 0x7168, 0x1409, PCI_ANY_ID, pbn_b0_bt_1_115200), /* Timedia: the subsystem counts */
	CARD(0x13a8, 0x0152, pbn_exar_XR17C152),                    /* Exar */
	CARD(0x13a8, 0x0154, pbn_exar_XR17C154),
	CARD(0x13a8, 0x0158, pbn_exar_XR17C158),
	CARD(0x13a8, 0x0352, pbn_exar_XR17V352),
	CARD(0x13a8, 0x0354, pbn_exar_XR17V354),
	CARD(0x13a8, 0x0358, pbn_exar_XR17V358),
	CARD(0x115d, 0x0103, pbn_b0_1_115200),                      /* Xircom modem */
	CARD(0x9710, 0x9835, pbn_b0_bt_2_115200),                   /* NetMos: the subsystem counts */
	CARD(0x9710, 0x9845, pbn_b0_bt_4_115200),
	CARD(0x9710, 0x9855, pbn_b0_bt_4_115200),
	CARD(0x9710, 0x9865, pbn_b0_bt_1_115200),
	CARD(0x9710, 0x9900, pbn_NETMOS9900_2s_115200),
	CARD(0x9710, 0x9912, pbn_NETMOS9900_2s_115200),
	CARD(0x9710, 0x9922, pbn_NETMOS9900_2s_115200),
	CARD(0x9710, 0x9904, pbn_NETMOS9900_2s_115200),
	CARD(0x1415, 0x9501, pbn_b0_4_115200),                      /* Oxford */
	CARD(0x1415, 0x950a, pbn_b0_2_1130000),
	CARD(0x1415, 0xc138, pbn_oxsemi_4_3906250),
	CARD(0x1415, 0xc158, pbn_oxsemi_8_3906250),
	CARD(0x1415, 0xc101, pbn_oxsemi_1_3906250),
	CARD(0x1415, 0xc120, pbn_oxsemi_2_3906250),
	CARD(0x1522, 0x0100, pbn_oxsemi_4_3906250),                 /* Mainpine, Tornado inside */
	CARD_SUB(0x114f, 0x00f6, 0x1014, PCI_ANY_ID, pbn_oxsemi_8_3906250),
	CARD(0x8086, 0x8811, pbn_b1_1_115200),                      /* EG20T */
	CARD(0x8086, 0x8812, pbn_b1_1_115200),
	CARD(0x8086, 0x8813, pbn_b1_1_115200),
	CARD(0x8086, 0x8814, pbn_b1_1_115200),
	CARD(0x10db, 0x8027, pbn_b1_1_115200),
	CARD(0x10db, 0x8028, pbn_b1_1_115200),
	CARD(0x10db, 0x8029, pbn_b1_1_115200),
	CARD(0x10db, 0x800c, pbn_b1_1_115200),
	CARD(0x10db, 0x800d, pbn_b1_1_115200),
	CARD(0x10b5, 0xc001, pbn_omegapci),
	CARD(0x4348, 0x3453, pbn_b0_bt_4_115200),                   /* WCH */
	CARD(0x4348, 0x5046, pbn_b0_bt_2_115200),
	CARD(0x4348, 0x3253, pbn_b0_bt_2_115200),
	CARD(0x18f7, 0x0002, pbn_exar_XR17C152),                    /* Commtech */
	CARD(0x18f7, 0x0004, pbn_exar_XR17C154),
	CARD(0x18f7, 0x000a, pbn_exar_XR17C154),
	CARD(0x18f7, 0x000b, pbn_exar_XR17C158),
	CARD(0x18f7, 0x0020, pbn_exar_XR17V352),
	CARD(0x18f7, 0x0021, pbn_exar_XR17V354),
	CARD(0x18f7, 0x0022, pbn_exar_XR17V358),
	CARD(0x14e4, 0x160a, pbn_brcm_trumanage),
	CARD(0x1959, 0xa007, pbn_pasemi_1682M),
	CARD(0x10a9, 0x0003, pbn_sgi_ioc3),
	/* Timedia's 1999 parts answer only in the serial and multiport classes. */
	{ 0x1fd4, 0x1999, 0x1fd4, PCI_ANY_ID, PCI_CLASS_COMMUNICATION_SERIAL << 8, 0xffff00, pbn_b0_bt_8_921600 },
	{ 0x1fd4, 0x1999, 0x1fd4, PCI_ANY_ID, PCI_CLASS_COMMUNICATION_MULTISERIAL << 8, 0xffff00, pbn_b0_bt_8_921600 },
	/* Any other serial or modem function: its layout is guessed. */
	{ PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_CLASS_COMMUNICATION_SERIAL << 8, 0xffff00, pbn_default },
	{ PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_CLASS_COMMUNICATION_MODEM << 8, 0xffff00, pbn_default },
	{ PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_ANY_ID, PCI_CLASS_COMMUNICATION_MULTISERIAL << 8, 0xffff00,
	  pbn_default },
	{},
};
