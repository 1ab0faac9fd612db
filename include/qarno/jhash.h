/* The Jenkins lookup3 hash: its final mix, the hash of up to three words, and of a word array. */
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

/* Mixes three words reversibly. */
constexpr void __jhash_mix(u32 &a, u32 &b, u32 &c)
{
	a -= c, a ^= jhash_rol32(c, 4), c += b;
	b -= a, b ^= jhash_rol32(a, 6), a += c;
	c -= b, c ^= jhash_rol32(b, 8), b += a;
	a -= c, a ^= jhash_rol32(c, 16), c += b;
	b -= a, b ^= jhash_rol32(a, 19), a += c;
	c -= b, c ^= jhash_rol32(b, 4), b += a;
}

/* lookup3's hash of length words. */
constexpr u32 jhash2(const u32 *k, u32 length, u32 initval)
{
	u32 a = JHASH_INITVAL + (length << 2) + initval, b = a, c = a;
	while (length > 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		__jhash_mix(a, b, c);
		length -= 3;
		k += 3;
	}
	switch (length) {
	case 3:
		c += k[2];
		[[fallthrough]];
	case 2:
		b += k[1];
		[[fallthrough]];
	case 1:
		a += k[0];
		__jhash_final(a, b, c);
		break;
	}
	return c;
}
