/*
 * A single-byte character set held as its byte-to-unit table; the unit-to-
 * byte pages and the case maps are made from it at compile time, so the
 * two directions are exact inverses.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/nls.h>

namespace nls {

/* Not constexpr: a set with more pages than it declares fails to compile. */
void more_unicode_pages_than_declared();

/* The pages of the reverse direction: page_index[high byte] is 1 + a page of pages, 0 for none. */
template <int NPAGES> struct single_byte_set {
	u16 to_uni[256];
	u8 page_index[256];
	u8 pages[NPAGES][256];

	constexpr explicit single_byte_set(const u16 (&c2u)[256]) : to_uni(), page_index(), pages()
	{
		int used = 0;
		for (int b = 0; b < 256; b++) {
			to_uni[b] = c2u[b];
			if (!c2u[b])
				continue; /* no character */
			int hi = c2u[b] >> 8;
			if (!page_index[hi]) {
				if (used == NPAGES)
					more_unicode_pages_than_declared();
				page_index[hi] = u8(++used);
			}
			pages[page_index[hi] - 1][c2u[b] & 0xff] = u8(b);
		}
	}

	constexpr int char2uni(const u8 *raw, int boundlen, u16 *uni) const
	{
		if (boundlen <= 0)
			return -EINVAL; /* no byte to read is no character */
		*uni = to_uni[*raw];
		return *uni ? 1 : -EINVAL;
	}
	constexpr int uni2char(u16 uni, u8 *out, int boundlen) const
	{
		if (boundlen <= 0)
			return -ENAMETOOLONG;
		int page = page_index[uni >> 8];
		u8 c = page ? pages[page - 1][uni & 0xff] : 0;
		if (!c)
			return -EINVAL;
		*out = c;
		return 1;
	}
};

/* A DOS code page: ASCII below 0x80, then the page's own 128 units. */
struct oem_units {
	u16 v[256];
	constexpr explicit oem_units(const u16 (&high)[128]) : v()
	{
		for (int b = 0; b < 128; b++) {
			v[b] = u16(b);
			v[128 + b] = high[b];
		}
	}
};

/* Case maps: identity, with ASCII letters paired, then the set's own pairs (upper, lower). */
struct case_maps {
	u8 lower[256];
	u8 upper[256];

	constexpr case_maps() : lower(), upper()
	{
		for (int c = 0; c < 256; c++)
			lower[c] = upper[c] = u8(c);
		for (int c = 'A'; c <= 'Z'; c++) {
			lower[c] = u8(c + 'a' - 'A');
			upper[c + 'a' - 'A'] = u8(c);
		}
	}
	constexpr case_maps &pair(u8 up, u8 low)
	{
		lower[up] = low;
		upper[low] = up;
		return *this;
	}
	/* A lower-case letter whose upper case lowers to another letter: the upper map only. */
	constexpr case_maps &upper_only(u8 low, u8 up)
	{
		upper[low] = up;
		return *this;
	}
	/* Letters of one case only: 0 (no mapping) in the other map. */
	constexpr case_maps &no_upper(u8 low)
	{
		upper[low] = 0;
		return *this;
	}
	constexpr case_maps &no_lower(u8 up)
	{
		lower[up] = 0;
		return *this;
	}
};

/* The table's operations over a set known at compile time. */
template <const auto &SET> int sb_char2uni(const u8 *raw, int boundlen, u16 *uni)
{
	return SET.char2uni(raw, boundlen, uni);
}
template <const auto &SET> int sb_uni2char(u16 uni, u8 *out, int boundlen)
{
	return SET.uni2char(uni, out, boundlen);
}

} // namespace nls
