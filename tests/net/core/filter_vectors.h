/*
 * Ethernet frames, and the programs the host's tcpdump compiled for a
 * table of expressions with what libpcap's own filtering kept of each
 * frame (scripts/filter-vectors), to check the filter interpreter against.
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

extern const frame frames[];
extern const unsigned frame_count;
extern const program programs[];
extern const unsigned program_count;

} // namespace filtervec
