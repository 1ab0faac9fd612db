/*
 * The 32-bit CRCs. Each is pure: the seed is not complemented on entry nor
 * the result on exit, so the caller supplies the seed (0 or 0xFFFFFFFF by
 * the format) and applies any final complement. A CRC continues over a
 * further buffer by passing the previous result as the seed. Data may have
 * any alignment; length is a byte count, 0 returns the seed. Any context.
 */
#pragma once

#include <qarno/types.h>

/* Reflected CRC-32, polynomial 0xEDB88320, least significant bit first. */
u32 crc32_le(u32 crc, const void *p, size_t len);
/* Reflected CRC-32C (Castagnoli), polynomial 0x82F63B78. */
u32 __crc32c_le(u32 crc, const void *p, size_t len);
/* CRC-32 most significant bit first, polynomial 0x04C11DB7. */
u32 crc32_be(u32 crc, const void *p, size_t len);
