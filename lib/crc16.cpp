/* CRC-16, polynomial 0x8005 reflected, one table lookup per byte. */
#include <qarno/crc16.h>
#include "crc_table.h"

namespace {

constexpr u16 entry(u32 n)
{
	for (int i = 0; i < 8; i++)
		n = (n >> 1) ^ (n & 1 ? 0xA001 : 0);
	return (u16)n;
}

} // namespace

constexpr u16 crc16_table[256] = CRC_TABLE(entry);

static_assert(crc16_table[1] == 0xC0C1 && crc16_table[2] == 0xC181 && crc16_table[255] == 0x4040);

u16 crc16(u16 crc, const void *buffer, size_t len)
{
	const u8 *p = static_cast<const u8 *>(buffer);
	while (len--)
		crc = (crc >> 8) ^ crc16_table[(crc ^ *p++) & 0xFF];
	return crc;
}
