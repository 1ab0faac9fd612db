/*
 * Registers behind a function's BAR, for hosted tests: up to 64 words as
 * stored (the rest read 0), at a physical address or port of the
 * simulated PCI windows;
 * every write logged with its jiffy, and a hook that plays the chip's
 * answer to a write.
 */
#pragma once

#include <qarno/jiffies.h>
#include <qarno/string.h>
#include "sim/pci.h"

namespace regs {

struct write_rec {
	u32 off;
	u8 size;
	u32 value;
	unsigned long at;
};

struct model {
	sim::pci_regs_model bus;
	struct {
		bool used;
		u32 off, value;
	} words[64];
	write_rec log[64];
	unsigned int nlog;
	/* After a write has been stored; old is the word before it. */
	void (*react)(model *m, unsigned long off, u32 value, u32 old);

	/* The word at off (rounded down to a word). */
	u32 &at(unsigned long off)
	{
		off &= ~3ul;
		for (auto &w : words)
			if (w.used && w.off == off)
				return w.value;
		for (auto &w : words)
			if (!w.used) {
				w = { true, (u32)off, 0 };
				return w.value;
			}
		static u32 spill;
		return spill;
	}
};

inline model *of(sim::pci_regs_model *b) { return reinterpret_cast<model *>(b); }

inline u32 read(sim::pci_regs_model *b, unsigned long off, unsigned size)
{
	u32 w = of(b)->at(off) >> (8 * (off & 3));
	return size == 4 ? w : w & ((1u << (8 * size)) - 1);
}

inline void write(sim::pci_regs_model *b, unsigned long off, unsigned size, u32 value)
{
	model &m = *of(b);
	if (m.nlog < sizeof(m.log) / sizeof(m.log[0]))
		m.log[m.nlog++] = { (u32)off, (u8)size, value, jiffies };
	u32 mask = size == 4 ? ~0u : ((1u << (8 * size)) - 1) << (8 * (off & 3));
	u32 &w = m.at(off), old = w;
	w = (w & ~mask) | ((value << (8 * (off & 3))) & mask);
	if (m.react)
		m.react(&m, off, value, old);
}

/* m, emptied, answering size bytes at base (a port with io); the windows otherwise answer nothing. */
inline void attach(model &m, unsigned long base, unsigned long size, bool io = false)
{
	memset(&m, 0, sizeof(m));
	m.bus = { io, base, size, read, write };
	sim::pci_regs_attach(&m.bus);
}

struct expected {
	u32 off;
	u8 size;
	u32 value;
};

/* Whether the writes were exactly these, in this order. */
template <size_t N> bool wrote(const model &m, const expected (&e)[N])
{
	if (m.nlog != N)
		return false;
	for (size_t i = 0; i < N; i++)
		if (m.log[i].off != e[i].off || m.log[i].size != e[i].size || m.log[i].value != e[i].value)
			return false;
	return true;
}

} // namespace regs
