/* CRC-16-CCITT most significant bit first, one table lookup per byte. */
#include <qarno/crc-itu-t.h>
#include "crc_table.h"

namespace {

// Shifts n, placed in the high byte, out through bit 15 in eight steps. Entry 1 reaches 0x8000
// after seven shifts, so the eighth leaves 0x1021.
constexpr u16 entry(u32 n)
{
	n <<= 8;
	for (int i = 0; i < 8; i++)
		n = ((n << 1) ^ (n & 0x8000 ? 0x1021 : 0)) & 0xFFFF;
	return (u16)n;
}

} // namespace

constexpr u16 crc_itu_t_table[256] = CRC_TABLE(entry);

static_assert(crc_itu_t_table[1] == 0x1021 && crc_itu_t_table[255] == 0x1EF0);

// The result can be passed back in as crc to continue over the next piece.
u16 crc_itu_t(u16 crc, const void *buffer, size_t len)
{
	const u8 *p = static_cast<const u8 *>(buffer);
	while (len--)
		crc = (u16)(crc << 8) ^ crc_itu_t_table[(crc >> 8) ^ *p++];
	return crc;
}
