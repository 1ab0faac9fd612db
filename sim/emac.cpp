/* The Ethernet MAC, its DMA engine and its PHY (emac.h). */
#include "emac.h"
#include "intc.h"
#include "sim.h"
#include <qarno/crc32.h>
#include <qarno/string.h>

namespace sim {

namespace {

// Models the MAC as one array of register and descriptor words that reacts at once to each store
// or incoming frame, with no clock or queue. Register accesses enter through emac_device. A store
// to the transmit channel's configuration or to DMA_CFG runs the transmit engine, an MDIO store
// runs the PHY, and emac_receive fills receive descriptors. Code that changes status or masks ends
// in update_irq, which compares the line with its last state. emac_reset must come first, because
// it sets the channel offsets and PHY defaults.
constexpr unsigned long MAC_RX_CONTROL = 0x00, MAC_RX_MAX = 0x04, MAC_MDIO_DATA = 0x14, MAC_INT_MASK = 0x18,
			MAC_INT_STATUS = 0x1c, MAC_CONTROL = 0x2c;
constexpr unsigned long DMA = 0x2400, DMA_CFG = DMA + 0x00, DMA_INT_STATUS = DMA + 0x20, DMA_INT_MASK = DMA + 0x24,
			DMA_SELECT = DMA + 0x28, DMA_STATE = DMA + 0x2c;
constexpr unsigned long RXCH = 0x2500, TXCH = 0x2580;
constexpr unsigned long CH_CONFIG = 0x00, CH_INT_STATUS = 0x04, CH_INT_MASK = 0x08, CH_START = 0x10;
constexpr unsigned long RX_RING = 0x2800, TX_RING = 0x2b40, RINGS_END = 0x3000;

constexpr u32 OWN = 0x8000, EOP = 0x4000, SOP = 0x2000, WRAP = 0x1000, APPEND_CRC = 0x0100, RX_LG = 0x0010,
	      RX_CRC = 0x0002;
constexpr u32 MAC_EN = 1, MAC_DISABLE = 2, MAC_RESET = 4;
constexpr unsigned NWORDS = (EMAC_SIZE + 3) / 4;

struct channel {
	unsigned long regs; /* offset of the channel's registers */
	// Moves only through advance, and returns to 0 on a WRAP descriptor or emac_reset; halting the
	// channel or storing CH_START leaves it alone.
	unsigned idx;       /* the descriptor the engine is at */
};

struct phy {
	int addr;
	bool link, latched_low;
	u16 regs[32];
	u16 lpa;
};

struct model {
	u32 words[NWORDS];
	u32 last_written[NWORDS];
	u8 written[NWORDS];
	const emac_wire *wire;
	channel rx, tx;
	bool irq_up;
	phy ph;
	bool mdio_dead, wedged, tx_stalled, tx_no_halt;
	unsigned fault_n, fault_len;
	u32 fault_flags;
	// The spare 8 bytes let the 4-byte check sequence follow a frame that already fills
	// EMAC_MAX_FRAME.
	u8 txbuf[EMAC_MAX_FRAME + 8];
	unsigned txlen;
};

constinit model m;

u32 &reg(unsigned long off) { return m.words[off / 4]; }

void phy_defaults()
{
	memset(m.ph.regs, 0, sizeof(m.ph.regs));
	m.ph.regs[0] = 0x3100;
	m.ph.regs[2] = 0x0143;
	m.ph.regs[3] = 0xbc30;
	m.ph.regs[4] = 0x01e1;
}

u16 phy_read(int r)
{
	phy &p = m.ph;
	switch (r) {
	case 1: {
		u16 v = 0x7809;
		// A link that dropped and came back reads as down once, then up: with negotiation on,
		// 0x7829 and then 0x782d. The latch clears only on a read made while the link is up.
		if (p.link && !p.latched_low)
			v |= 0x0004;
		if (p.link && (p.regs[0] & 0x1000))
			v |= 0x0020;
		if (p.link)
			p.latched_low = false;
		return v;
	}
	case 5:
		return p.link ? p.lpa : 0;
	default:
		return p.regs[r];
	}
}

void phy_write(int r, u16 v)
{
	if (r == 0 && (v & 0x8000)) {
		phy_defaults();
		return;
	}
	if (r == 1 || r == 2 || r == 3)
		return;
	if (r == 0)
		v &= ~0x0200; /* restart self-clears: the partner is there at once */
	m.ph.regs[r] = v;
}

bool chan_pending(const channel &c) { return (reg(c.regs + CH_INT_STATUS) & reg(c.regs + CH_INT_MASK)) != 0; }
bool mac_pending() { return (reg(MAC_INT_STATUS) & reg(MAC_INT_MASK) & 1) != 0; }

void update_irq()
{
	u32 mask = reg(DMA_INT_MASK);
	bool line = ((chan_pending(m.rx) || chan_pending(m.tx)) && (mask & 2)) || (mac_pending() && (mask & 4));
	// Only a change reaches the interrupt controller, so callers may call this after every store.
	if (line == m.irq_up)
		return;
	m.irq_up = line;
	if (line)
		intc_raise(EMAC_IRQ);
	else
		intc_lower(EMAC_IRQ);
}

/* The descriptor at the channel's index: its offset in the block. */
unsigned long desc_at(const channel &c)
{
	u32 start = reg(c.regs + CH_START);
	// The index counts 8-byte descriptors from the physical start address: start 0x10082b40 with
	// index 3 gives offset 0x2b58. A start below the block would wrap in the subtraction, hence
	// its own test.
	unsigned long off = (unsigned long)(start - EMAC_PHYS) + 8ul * c.idx;
	if (start < EMAC_PHYS || off < RX_RING || off + 8 > RINGS_END)
		fatal("emac: descriptor outside the rings at", EMAC_PHYS + off);
	return off;
}

void advance(channel &c, u32 w0) { c.idx = (w0 & WRAP) ? 0 : c.idx + 1; }

u8 *ram_at(u32 phys, unsigned len)
{
	// Compared by subtraction so that a large phys plus len cannot overflow past the check.
	if (phys >= RAM_SIZE || len > RAM_SIZE - phys)
		fatal("emac: DMA outside RAM at", phys);
	return reinterpret_cast<u8 *>(RAM_CACHED + phys);
}

bool enabled(const channel &c) { return (reg(DMA_CFG) & 1) && (reg(c.regs + CH_CONFIG) & 1); }

void run_tx()
{
	// Ends even on a ring that is wholly owned, since each pass releases one descriptor and a
	// second lap meets the first one released.
	while (enabled(m.tx) && !m.tx_stalled) {
		unsigned long d = desc_at(m.tx);
		u32 w0 = reg(d);
		if (!(w0 & OWN)) {
			// The index stays on this descriptor, so setting the enable bit again resumes here.
			reg(m.tx.regs + CH_CONFIG) &= ~1u;
			break;
		}
		unsigned len = (w0 >> 16) & 0xfff;
		if (w0 & SOP)
			m.txlen = 0;
		// Bytes beyond EMAC_MAX_FRAME are dropped: after 1500 bytes, a 1000-byte descriptor adds
		// only 548.
		unsigned room = EMAC_MAX_FRAME - m.txlen;
		unsigned n = len < room ? len : room;
		memcpy(m.txbuf + m.txlen, ram_at(reg(d + 4), n), n);
		m.txlen += n;
		if (w0 & EOP) {
			if (w0 & APPEND_CRC) {
				u32 fcs = emac_fcs(m.txbuf, m.txlen);
				memcpy(m.txbuf + m.txlen, &fcs, 4);
				m.txlen += 4;
			}
			emac_seen.tx_frames++;
			// With the MAC off or no wire the frame is still counted and its descriptors released.
			// The callback runs while the last descriptor is still owned.
			if ((reg(MAC_CONTROL) & MAC_EN) && m.wire)
				m.wire->transmit(m.txbuf, m.txlen);
			m.txlen = 0;
		}
		reg(d) = w0 & ~OWN;
		emac_seen.tx_descs++;
		reg(m.tx.regs + CH_INT_STATUS) |= 2;
		advance(m.tx, w0);
	}
	update_irq();
}

void mdio_frame(u32 v)
{
	emac_seen.mdio_frames++;
	if (emac_mdio_log_len < EMAC_MDIO_LOG)
		emac_mdio_log[emac_mdio_log_len] = v;
	emac_mdio_log_len++;
	reg(MAC_MDIO_DATA) = v;
	// A dead MDIO still logs and stores the frame but never sets the done bit.
	if (m.mdio_dead)
		return;
	unsigned op = (v >> 28) & 3, addr = (v >> 23) & 31, r = (v >> 18) & 31;
	// The frame needs start bits 01, turnaround 10 and the PHY's address. For example 0x608a0000
	// reads register 2 at address 1 and leaves 0x608a0143.
	bool ours = (v >> 30) == 1 && ((v >> 16) & 3) == 2 && m.ph.addr == (int)addr;
	if (op == 2)
		reg(MAC_MDIO_DATA) = (v & 0xffff0000) | (ours ? phy_read((int)r) : 0xffff);
	else if (op == 1 && ours)
		phy_write((int)r, (u16)v);
	reg(MAC_INT_STATUS) |= 1;
	update_irq();
}

/* Ownership handed over with the fields still being filled. */
void check_desc_write(unsigned long off, u32 v)
{
	// Must run before the store, because it compares the new word with the old ones.
	unsigned long base = off & ~7ul;
	u32 w0 = reg(base), w1 = reg(base + 4);
	if (off & 4) {
		if ((w0 & OWN) && v != w1)
			emac_seen.ownership_faults++;
		return;
	}
	if ((w0 & OWN) || !(v & OWN))
		return;
	// For transmit, the length must already be in place: 0x003c0000 then 0x003c8000 passes, while
	// 0x00408000 in its stead counts as a fault.
	if (!w1 || (off >= TX_RING && ((w0 ^ v) & 0x0fff0000)))
		emac_seen.ownership_faults++;
}

u32 emac_read(unsigned long off, unsigned size)
{
	if (size != 4 || (off & 3))
		fatal("emac: access that is not a 32-bit word at", EMAC_PHYS + off);
	emac_seen.accesses++;
	switch (off) {
	case DMA_INT_STATUS:
		// Computed from the channel and MAC state on each read, so it clears only when those
		// sources are acknowledged or masked; DMA_INT_MASK plays no part.
		return (chan_pending(m.rx) || chan_pending(m.tx) ? 2u : 0u) | (mac_pending() ? 4u : 0u);
	case DMA_STATE:
		// Receive index from bit 1, transmit index from bit 17: indexes 3 and 5 read as
		// 0x000a0006.
		return reg(DMA_SELECT) == 0x100 ? (m.rx.idx & 0xff) << 1 | (m.tx.idx & 0xff) << 17 : 0;
	default:
		return reg(off);
	}
}

void emac_write(unsigned long off, unsigned size, u32 v)
{
	if (size != 4 || (off & 3))
		fatal("emac: access that is not a 32-bit word at", EMAC_PHYS + off);
	emac_seen.accesses++;
	m.written[off / 4] = 1;
	// Recorded before any effect, so emac_written reports what was stored even where the register
	// clears bits itself.
	m.last_written[off / 4] = v;
	if (off >= RX_RING && off < RINGS_END) {
		check_desc_write(off, v);
		reg(off) = v;
		return;
	}
	switch (off) {
	case MAC_CONTROL:
		if (!m.wedged) {
			// Disable completes at once, taking the enable bit with it; a wedged MAC keeps the
			// bits as written.
			if (v & MAC_DISABLE)
				v &= ~(MAC_DISABLE | MAC_EN);
			v &= ~MAC_RESET;
		}
		reg(off) = v;
		return;
	case MAC_INT_STATUS:
		// Writing 1 clears a status bit.
		reg(off) &= ~v;
		update_irq();
		return;
	case MAC_MDIO_DATA:
		mdio_frame(v);
		return;
	case RXCH + CH_INT_STATUS:
	case TXCH + CH_INT_STATUS:
		reg(off) &= ~v;
		update_irq();
		return;
	case DMA_INT_STATUS:
		return;
	case TXCH + CH_CONFIG:
		/* A channel that ignores a halt keeps its enable bit. */
		if (m.tx_no_halt)
			v |= reg(off) & 1u;
		reg(off) = v;
		break;
	default:
		reg(off) = v;
		break;
	}
	// Either store can complete the pair of enable bits that the engine needs. run_tx updates the
	// line itself.
	if (off == TXCH + CH_CONFIG || off == DMA_CFG)
		run_tx();
	else
		update_irq();
}

} // namespace

constinit emac_counts emac_seen;
constinit u32 emac_mdio_log[EMAC_MDIO_LOG];
constinit int emac_mdio_log_len;

extern const mmio_device emac_device = { "emac", EMAC_PHYS, EMAC_SIZE, emac_read, emac_write };

u32 emac_fcs(const u8 *frame, unsigned len) { return ~crc32_le(~0u, frame, len); }

void emac_reset()
{
	// The line must drop before the memset, which forgets that it was up. The wire and switches
	// are cleared too, so set them after a reset.
	if (m.irq_up)
		intc_lower(EMAC_IRQ);
	memset(&m, 0, sizeof(m));
	m.rx.regs = RXCH;
	m.tx.regs = TXCH;
	m.ph.addr = 1;
	m.ph.link = true;
	m.ph.lpa = 0x45e1;
	phy_defaults();
	emac_seen = {};
	emac_mdio_log_len = 0;
}

void emac_attach(const emac_wire *wire) { m.wire = wire; }

bool emac_receive(const u8 *frame, unsigned len)
{
	if (!enabled(m.rx) || !(reg(MAC_CONTROL) & MAC_EN)) {
		emac_seen.rx_dropped++;
		return false;
	}
	unsigned long d = desc_at(m.rx);
	u32 w0 = reg(d);
	// A drop leaves the index in place, so the next frame tries this same descriptor.
	if (!(w0 & OWN)) {
		emac_seen.rx_dropped++;
		return false;
	}
	unsigned buflen = (w0 >> 16) & 0xfff, max = reg(MAC_RX_MAX);
	// A receive maximum of 0 means no limit beyond the descriptor's own length.
	if (max && max < buflen)
		buflen = max;
	u32 flags = SOP | EOP;
	unsigned total = 2 + len;
	if (total > buflen) {
		total = buflen;
		flags |= RX_LG;
	}
	u32 fcs;
	// Checked over the whole frame as it arrived, even when the buffer gets a truncated copy;
	// under 4 bytes there is no check sequence to compare.
	if (len < 4 || (memcpy(&fcs, frame + len - 4, 4), fcs != emac_fcs(frame, len - 4)))
		flags |= RX_CRC;
	unsigned reported = total;
	if (m.fault_n) {
		m.fault_n--;
		// Changes only the length reported; the bytes copied stay the same. Dropped frames do not
		// use up a fault.
		if (m.fault_len)
			reported = m.fault_len;
		flags |= m.fault_flags;
	}
	u8 *buf = ram_at(reg(d + 4), total);
	buf[0] = buf[1] = 0;
	memcpy(buf + 2, frame, total - 2);
	// Rebuilt without OWN, which releases the descriptor; WRAP is kept so the ring still closes. A
	// good 64-byte frame in a large enough buffer gives 0x00426000.
	reg(d) = (reported & 0xfff) << 16 | flags | (w0 & WRAP);
	advance(m.rx, w0);
	emac_seen.rx_frames++;
	reg(m.rx.regs + CH_INT_STATUS) |= 2;
	update_irq();
	return true;
}

void emac_phy_at(int addr) { m.ph.addr = addr; }

void emac_set_link(bool up)
{
	if (!up && m.ph.link)
		m.ph.latched_low = true;
	m.ph.link = up;
}

void emac_phy_set(int reg_no, u16 value)
{
	// The partner ability lives outside regs, so it survives a PHY reset. This also sets registers
	// that phy_write refuses.
	if (reg_no == 5)
		m.ph.lpa = value;
	else
		m.ph.regs[reg_no & 31] = value;
}

u16 emac_phy_get(int reg_no) { return reg_no == 5 ? m.ph.lpa : m.ph.regs[reg_no & 31]; }

void emac_mdio_dead(bool on) { m.mdio_dead = on; }
void emac_mac_wedged(bool on) { m.wedged = on; }

void emac_tx_no_halt(bool on) { m.tx_no_halt = on; }

void emac_tx_stall(bool on)
{
	m.tx_stalled = on;
	// Sends at once whatever was handed over during the stall.
	if (!on)
		run_tx();
}

void emac_rx_fault_next(unsigned n, unsigned length, u32 flags)
{
	m.fault_n = n;
	m.fault_len = length;
	m.fault_flags = flags;
}

// Goes through emac_read, so it shows computed registers as the driver would see them and adds to
// the access count.
u32 emac_peek(unsigned long offset) { return offset < EMAC_SIZE ? emac_read(offset & ~3ul, 4) : 0; }

bool emac_written(unsigned long offset, u32 *last)
{
	if (offset >= EMAC_SIZE || !m.written[offset / 4])
		return false;
	if (last)
		*last = m.last_written[offset / 4];
	return true;
}

} // namespace sim
