/* The final mix of the Jenkins lookup3 hash, and the hash of up to three words built on it. */
#pragma once

#include <qarno/types.h>

constexpr u32 JHASH_INITVAL = 0xdeadbeef;

constexpr u32 jhash_rol32(u32 w, unsigned s) { return (w << s) | (w >> (32 - s)); }

/* Mixes a, b and c into c. */
constexpr void __jhash_final(u32 &a, u32 &b, u32 &c)
{
	c ^= b, c -= jhash_rol32(b, 14);
	a ^= c, a -= jhash_rol32(c, 11);
	b ^= a, b -= jhash_rol32(a, 25);
	c ^= b, c -= jhash_rol32(b, 16);
	a ^= c, a -= jhash_rol32(c, 4);
	b ^= a, b -= jhash_rol32(a, 14);
	c ^= b, c -= jhash_rol32(b, 24);
}

constexpr u32 jhash_3words(u32 a, u32 b, u32 c, u32 initval)
{
	a += JHASH_INITVAL;
	b += JHASH_INITVAL;
	c += initval;
	__jhash_final(a, b, c);
	return c;
}

constexpr u32 jhash_1word(u32 a, u32 initval) { return jhash_3words(a, 0, 0, initval); }
