/*
 * CRC-16-CCITT, polynomial 0x1021 reflected (0x8408), least significant bit
 * first. Pure: no complement of seed or result. Data at any alignment;
 * length 0 returns the seed. Any context.
 */
#pragma once

#include <qarno/types.h>

/* Entry n: the register after feeding byte n into a zero register. */
extern const u16 crc_ccitt_table[256];

u16 crc_ccitt(u16 crc, const void *buffer, size_t len);
