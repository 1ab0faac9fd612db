/* Test data of the checksum suites. */
#pragma once

#include <qarno/types.h>

namespace csumt {

constexpr size_t MAX = 1500;

/* Irregular bytes, with runs of 0xFF that carry out of every lane. */
inline void fill_pattern(u8 *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		p[i] = (i / 64) % 3 == 1 ? 0xFF : (u8)(i * 151 + 7 + (i >> 5));
}

} // namespace csumt
