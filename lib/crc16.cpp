/* CRC-16, polynomial 0x8005 reflected, one table lookup per byte. */
#include <qarno/crc16.h>
#include "crc_table.h"

constexpr u16 crc16_table[256] = CRC_TABLE(crc16_reflected_entry<0xA001>);

static_assert(crc16_table[1] == 0xC0C1 && crc16_table[2] == 0xC181 && crc16_table[255] == 0x4040);

u16 crc16(u16 crc, const void *buffer, size_t len)
{
	const u8 *p = static_cast<const u8 *>(buffer);
	while (len--)
		crc = (crc >> 8) ^ crc16_table[(crc ^ *p++) & 0xFF];
	return crc;
}
