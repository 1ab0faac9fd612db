/*
 * Ethernet frames, and the programs the host's tcpdump compiled for a
 * table of expressions with what libpcap's own filtering kept of each
 * frame (tests/vectors/filter-vectors), to check the filter interpreter against;
 * and random programs of the machine's instructions with what libpcap's
 * own interpreter returns for each frame.
 */
#pragma once

#include <qarno/filter.h>
#include <qarno/types.h>

namespace filtervec {

struct frame {
	const u8 *bytes;
	unsigned len;
};

struct program {
	const char *expr;
	unsigned len;
	const filter_insn *insns; /* as tcpdump -dd gives them */
	const u32 *caps;          /* per frame: the bytes kept, 0 when dropped */
};

struct machine_program {
	unsigned len;
	const filter_insn *insns;
	const u32 *results; /* per frame: what libpcap's bpf_filter returned */
};

extern const frame frames[];
extern const unsigned frame_count;
extern const program programs[];
extern const unsigned program_count;
extern const machine_program machine_programs[];
extern const unsigned machine_program_count;

} // namespace filtervec
