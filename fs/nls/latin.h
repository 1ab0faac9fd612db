/* The Latin-1 byte-to-unit identity and its case pairs, shared by the ISO 8859 sets. */
#pragma once

#include "nls_single.h"

namespace nls {

struct latin1_units {
	u16 v[256];
	constexpr latin1_units() : v()
	{
		for (int b = 0; b < 256; b++)
			v[b] = u16(b);
	}
};

/* ASCII and the accented letters 0xC0-0xDE / 0xE0-0xFE but the signs 0xD7 and 0xF7. */
constexpr case_maps latin1_case_maps()
{
	case_maps m;
	for (int c = 0xc0; c <= 0xde; c++)
		if (c != 0xd7)
			m.pair(u8(c), u8(c + 0x20));
	m.no_upper(0xb5).no_upper(0xff);
	return m;
}

} // namespace nls
