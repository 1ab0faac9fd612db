/*
 * Damage for the decompressors' generated-input suites: data to compress
 * that is text, noise or runs, and the ways a stream is spoilt (bytes
 * changed, cut short, junk behind it), with a guard after every output.
 */
#pragma once

#include "fuzz.h"

/* Words, noise or runs; n bytes into p. */
inline void fuzz_data(fuzz_rng &r, u8 *p, size_t n)
{
	static const char *const words[] = { "the ", "box ", "decodes ", "a ", "stream ", "of ", "packets\n" };
	int kind = r.below(3);
	for (size_t i = 0; i < n;) {
		if (kind == 0) {
			for (const char *w = words[r.below(ARRAY_SIZE(words))]; *w && i < n; w++)
				p[i++] = (u8)*w;
		} else if (kind == 1) {
			p[i++] = (u8)r.next();
		} else {
			u8 b = (u8)r.next();
			for (size_t k = r.below(40); k && i < n; k--)
				p[i++] = b;
		}
	}
}

enum fuzz_damage { DAMAGE_NONE, DAMAGE_BYTES, DAMAGE_CUT, DAMAGE_JUNK };

/* Spoils the n-byte stream at p (room for n + 16 bytes) one way; the new length. */
inline size_t fuzz_spoil(fuzz_rng &r, u8 *p, size_t n, fuzz_damage how)
{
	switch (how) {
	case DAMAGE_BYTES:
		for (int k = 1 + r.below(3); k && n; k--)
			p[r.below((u32)n)] ^= (u8)(1 + r.below(255));
		return n;
	case DAMAGE_CUT: return n ? r.below((u32)n) : 0;
	case DAMAGE_JUNK: {
		size_t extra = 1 + r.below(16);
		for (size_t i = 0; i < extra; i++)
			p[n + i] = (u8)r.next();
		return n + extra;
	}
	default: return n;
	}
}

constexpr u8 FUZZ_GUARD = 0x5a;
constexpr size_t FUZZ_GUARD_SIZE = 32;

inline bool fuzz_guard_intact(const u8 *p)
{
	for (size_t i = 0; i < FUZZ_GUARD_SIZE; i++)
		if (p[i] != FUZZ_GUARD)
			return false;
	return true;
}
