/* CRC-16-CCITT, polynomial 0x1021 reflected, one table lookup per byte. */
#include <qarno/crc-ccitt.h>

namespace {

constexpr u16 entry(u32 n)
{
	for (int i = 0; i < 8; i++)
		n = (n >> 1) ^ (n & 1 ? 0x8408 : 0);
	return (u16)n;
}

} // namespace

#define T4(n) entry(n), entry(n + 1), entry(n + 2), entry(n + 3)
#define T16(n) T4(n), T4(n + 4), T4(n + 8), T4(n + 12)
#define T64(n) T16(n), T16(n + 16), T16(n + 32), T16(n + 48)
constexpr u16 crc_ccitt_table[256] = { T64(0), T64(64), T64(128), T64(192) };
#undef T64
#undef T16
#undef T4

static_assert(crc_ccitt_table[1] == 0x1189 && crc_ccitt_table[255] == 0x0F78);

u16 crc_ccitt(u16 crc, const void *buffer, size_t len)
{
	const u8 *p = static_cast<const u8 *>(buffer);
	while (len--)
		crc = (crc >> 8) ^ crc_ccitt_table[(crc ^ *p++) & 0xFF];
	return crc;
}
