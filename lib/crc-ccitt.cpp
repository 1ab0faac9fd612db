/* CRC-16-CCITT, polynomial 0x1021 reflected, one table lookup per byte. */
#include <qarno/crc-ccitt.h>
#include "crc_table.h"

constexpr u16 crc_ccitt_table[256] = CRC_TABLE(crc16_reflected_entry<0x8408>);

static_assert(crc_ccitt_table[1] == 0x1189 && crc_ccitt_table[255] == 0x0F78);

u16 crc_ccitt(u16 crc, const void *buffer, size_t len)
{
	const u8 *p = static_cast<const u8 *>(buffer);
	while (len--)
		crc = (crc >> 8) ^ crc_ccitt_table[(crc ^ *p++) & 0xFF];
	return crc;
}
