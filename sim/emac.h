/*
 * The chip's on-chip 10/100 Ethernet MAC at EMAC_PHYS (interrupt
 * EMAC_IRQ), written from its register map: the MAC block with its MDIO
 * frame register and eight perfect-match entries, the DMA control block,
 * a receive and a transmit channel, and the two descriptor rings in the
 * block's own memory (104 receive descriptors at 0x2800, 152 transmit at
 * 0x2B40; 8 bytes each, word 0 flags and length, word 1 the buffer's
 * physical address).
 *
 * The engine works at once and in order: a frame from the wire goes into
 * the receive descriptor at the channel's index when the controller, the
 * channel and the MAC are enabled and the descriptor is owned (else it is
 * dropped and counted), written two bytes into the buffer with its
 * check sequence after it, the length counting both; the descriptor is
 * released with start and end of packet (and CRC error when the check
 * sequence is wrong; length error when the frame passes the receive
 * maximum, truncated to it). Setting the transmit channel's enable bit
 * sends every owned descriptor from the channel's index on, frames from
 * start to end of packet, the check sequence appended when asked, each
 * descriptor released; the channel stops (enable clear) at the first
 * descriptor it does not own. Each released descriptor sets its channel's
 * descriptor-done status. The interrupt line is asserted while a
 * channel's status meets its mask and the DMA mask has bit 1, or MDIO
 * done is pending, unmasked in the MAC and the DMA mask has bit 2.
 *
 * Ownership must pass last: giving a transmit descriptor to the engine
 * in the same store that sets its length, or any descriptor without a
 * buffer address, or changing word 1 of an owned descriptor, is counted
 * as an ownership fault (tests expect none).
 *
 * An MDIO frame (clause 22 read or write) is answered at once by the PHY
 * at its address, if any (reads elsewhere give 0xFFFF), and sets MDIO
 * done. The PHY model: control 0x3100 after reset (write 0x8000 resets
 * it, the bit self-clearing), status with link (latched low), negotiation
 * complete while the link is up and negotiation on, identifier 0x0143 /
 * 0xBC30, advertisement 0x01E1 and a partner ability set by the test.
 *
 * Switches: the MDIO never completes; the MAC never clears its disable
 * and reset bits; the transmit engine stalls (takes no descriptor until
 * released); the transmit channel ignores a halt (its enable bit stays
 * set when the driver clears it); the next received frames report
 * another length or carry error flags.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

constexpr unsigned long EMAC_PHYS = 0x10080000, EMAC_SIZE = 0x34f8;
constexpr unsigned EMAC_IRQ = 16;
constexpr int EMAC_MAX_FRAME = 2048;

/* Where transmitted frames go (with their check sequence when the descriptor asked for one). */
struct emac_wire {
	void (*transmit)(const u8 *frame, unsigned len);
};

/* Power-on: registers 0, a PHY at address 1 with its link up (100 full partner), no wire, no switches. */
void emac_reset();
void emac_attach(const emac_wire *wire);

/*
 * A frame from the wire, its 4-byte check sequence included; false when
 * the MAC dropped it (not enabled, or no descriptor owned).
 */
bool emac_receive(const u8 *frame, unsigned len);
/* The check sequence of len bytes, as the wire carries it (little-endian after the frame). */
u32 emac_fcs(const u8 *frame, unsigned len);

/* The PHY: at address addr (-1: none); the link; register values. */
void emac_phy_at(int addr);
void emac_set_link(bool up);
void emac_phy_set(int reg, u16 value);
u16 emac_phy_get(int reg);

/* Switches. */
void emac_mdio_dead(bool on);
void emac_mac_wedged(bool on);
void emac_tx_stall(bool on);
void emac_tx_no_halt(bool on);
/* The next n received frames report this length (0: their own) and these extra descriptor flags. */
void emac_rx_fault_next(unsigned n, unsigned length, u32 flags);

/* A register as the MAC holds it (offset in the block), behind the driver's back. */
u32 emac_peek(unsigned long offset);

struct emac_counts {
	unsigned rx_frames;         /* put in a descriptor */
	unsigned rx_dropped;        /* no owned descriptor or not enabled */
	unsigned tx_frames;         /* handed to the wire (or dropped with no wire) */
	unsigned tx_descs;          /* descriptors released */
	unsigned mdio_frames;
	unsigned ownership_faults;
	unsigned accesses;          /* register reads and writes */
};
extern emac_counts emac_seen;

/* The last MDIO frames written (oldest first), and the first writes of each register since reset. */
constexpr int EMAC_MDIO_LOG = 128;
extern u32 emac_mdio_log[EMAC_MDIO_LOG];
extern int emac_mdio_log_len; /* may pass EMAC_MDIO_LOG: only the first are kept */
/* Registers written since reset, in order of first write, each with the last value written. */
bool emac_written(unsigned long offset, u32 *last);

} // namespace sim
