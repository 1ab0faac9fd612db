/*
 * A taskfile controller channel as the SFF helpers see it, for hosted
 * tests: the command block (8 ports), the control block (alternate status
 * and device control at +2) and a bus-master block (8 ports), in the
 * simulated PCI port window. Registers keep what is written; the status is
 * what the test sets and reading it (not the alternate status) counts as an
 * acknowledgement; the data port reads bytes from a test buffer and stores
 * what is written, counting 16- and 32-bit accesses; every write is logged
 * in order across the three blocks. Writing the device control register
 * with HOB set makes the address registers read their previous contents.
 */
#pragma once

#include <qarno/io.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include "sim/pci.h"

namespace sff {

constexpr unsigned long CMD = 0x400, CTL = 0x40c, BMDMA = 0x420;
/* Log offsets: command block 0-7, device control 0x12, bus-master 0x20 + register. */
constexpr u32 LOG_CTL = 0x12, LOG_BM = 0x20;

struct wr {
	u32 reg;
	u32 value;
};

struct model {
	sim::pci_regs_model cmd_bus, ctl_bus, bm_bus;
	u8 reg[8];      /* 1 error, 2-6 address and device; 0 and 7 unused */
	u8 hob[8];      /* the previous contents of 1-5 */
	u8 status;
	u8 ctl;
	u8 bm[8];
	unsigned status_reads, altstatus_reads;
	const u8 *in;   /* data the device gives */
	unsigned in_len, in_pos;
	u8 out[1024];   /* data the host wrote */
	unsigned out_len;
	unsigned data16, data32;
	/* the status after the data port has given this many bytes (0: never) */
	unsigned drq_bytes;
	u8 status_after_drq;
	wr log[128];
	unsigned nlog;
	void (*on_command)(model *m, u8 cmd);

	void note(u32 r, u32 v)
	{
		if (nlog < sizeof(log) / sizeof(log[0]))
			log[nlog++] = {r, v};
	}
	unsigned count_writes(u32 r) const
	{
		unsigned n = 0;
		for (unsigned i = 0; i < nlog; i++)
			n += log[i].reg == r;
		return n;
	}
	int find_write(u32 r, unsigned from = 0) const
	{
		for (unsigned i = from; i < nlog; i++)
			if (log[i].reg == r)
				return (int)i;
		return -1;
	}
};

inline model *of_cmd(sim::pci_regs_model *b) { return reinterpret_cast<model *>(b); }
inline model *of_ctl(sim::pci_regs_model *b) { return reinterpret_cast<model *>(reinterpret_cast<char *>(b) - sizeof(sim::pci_regs_model)); }
inline model *of_bm(sim::pci_regs_model *b) { return reinterpret_cast<model *>(reinterpret_cast<char *>(b) - 2 * sizeof(sim::pci_regs_model)); }

inline void data_moved(model &m)
{
	if (m.drq_bytes && m.in_pos + m.out_len >= m.drq_bytes)
		m.status = m.status_after_drq;
}

inline u32 cmd_read(sim::pci_regs_model *b, unsigned long off, unsigned size)
{
	model &m = *of_cmd(b);
	if (off == 0) {
		u32 v = 0;
		for (unsigned i = 0; i < size; i++)
			v |= (u32)(m.in_pos < m.in_len ? m.in[m.in_pos++] : 0) << (8 * i);
		(size == 4 ? m.data32 : m.data16)++;
		data_moved(m);
		return v;
	}
	if (off == 7) {
		m.status_reads++;
		return m.status;
	}
	if ((m.ctl & ATA_HOB) && off >= 1 && off <= 5)
		return m.hob[off];
	return m.reg[off];
}

inline void cmd_write(sim::pci_regs_model *b, unsigned long off, unsigned size, u32 value)
{
	model &m = *of_cmd(b);
	m.note((u32)off, value);
	if (off == 0) {
		for (unsigned i = 0; i < size && m.out_len < sizeof(m.out); i++)
			m.out[m.out_len++] = (u8)(value >> (8 * i));
		(size == 4 ? m.data32 : m.data16)++;
		data_moved(m);
		return;
	}
	if (off == 7) {
		if (m.on_command)
			m.on_command(&m, (u8)value);
		return;
	}
	if (off >= 1 && off <= 5)
		m.hob[off] = m.reg[off];
	m.reg[off] = (u8)value;
}

inline u32 ctl_read(sim::pci_regs_model *b, unsigned long off, unsigned)
{
	model &m = *of_ctl(b);
	if (off == 2) {
		m.altstatus_reads++;
		return m.status;
	}
	return 0xff;
}

inline void ctl_write(sim::pci_regs_model *b, unsigned long off, unsigned, u32 value)
{
	model &m = *of_ctl(b);
	if (off != 2)
		return;
	m.note(LOG_CTL, value);
	m.ctl = (u8)value;
}

inline u32 bm_read(sim::pci_regs_model *b, unsigned long off, unsigned size)
{
	model &m = *of_bm(b);
	u32 v = 0;
	for (unsigned i = 0; i < size && off + i < 8; i++)
		v |= (u32)m.bm[off + i] << (8 * i);
	return v;
}

inline void bm_write(sim::pci_regs_model *b, unsigned long off, unsigned size, u32 value)
{
	model &m = *of_bm(b);
	m.note(LOG_BM + (u32)off, value);
	for (unsigned i = 0; i < size && off + i < 8; i++) {
		u8 byte = (u8)(value >> (8 * i));
		if (off + i == ATA_DMA_STATUS) /* interrupt and error clear when written as 1 */
			m.bm[2] = (m.bm[2] & ~(byte & (ATA_DMA_ERR | ATA_DMA_INTR)) & ~0x60) | (byte & 0x60);
		else
			m.bm[off + i] = byte;
	}
}

/* m emptied and answering; the port's addresses point at it. */
inline void attach(model &m, ata_port *ap, bool with_ctl = true)
{
	memset(&m, 0, sizeof(m));
	m.cmd_bus = {true, CMD, 8, cmd_read, cmd_write};
	m.ctl_bus = {true, CTL, 4, ctl_read, ctl_write};
	m.bm_bus = {true, BMDMA, 8, bm_read, bm_write};
	sim::pci_regs_attach(&m.cmd_bus);
	sim::pci_regs_attach(&m.ctl_bus);
	sim::pci_regs_attach(&m.bm_bus);
	memset(&ap->ioaddr, 0, sizeof(ap->ioaddr));
	ap->ioaddr.cmd_addr = ioport_map(CMD, 8);
	ata_sff_std_ports(&ap->ioaddr);
	if (with_ctl)
		ap->ioaddr.ctl_addr = ap->ioaddr.altstatus_addr = static_cast<char *>(ioport_map(CTL, 4)) + 2;
	ap->ioaddr.bmdma_addr = ioport_map(BMDMA, 8);
}

inline void detach() { sim::pci_regs_clear(); }

} // namespace sff
